// The process-wide table that FSRef and FSSpec values index, and name conversion.
#include "files/FileBridge.h"
#include "files/FilesInternal.h"

#include "toolbox/Endian.h"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace vardo::files {
namespace {

// Keeps one process-wide table of paths and hands out positions in it, so that small fixed-size
// values can stand for files. An FSRef carries a table index plus the device and inode seen when
// it was made; a directory ID is the index plus an offset. MakeRef and DirIDForPath add entries,
// ResolveRef and PathForDirID turn the values back into paths, and NoteRename and NoteReplaced
// keep the table in step with changes on disk. Volume numbers and the identities of open files
// share the same lock. The name functions convert between file name bytes, UTF-16 and Pascal
// strings.
constexpr UInt32 kRefMagic = 'vFSR';
// Directory IDs start above the reserved root values.
constexpr UInt32 kFirstDirID = 16;

// The lock guards each of the other fields. Entries are only appended, never removed, because
// indexes live on inside FSRef and FSSpec values outside; byPath finds the entry that currently
// owns a path.
struct Table {
    std::mutex lock;
    std::vector<Entry> entries;
    std::unordered_map<std::string, UInt32> byPath;
    std::vector<UInt64> volumes;  // st_dev by volume index
    // A multiset, since one file may be open several times and counts as open until the last of
    // them is closed.
    std::multiset<std::pair<UInt64, UInt64>> open;
};

Table& T() {
    static Table* t = new Table;  // never destroyed: static destructors may still use it
    return *t;
}

// The caller must hold the lock. A known path keeps its index and only has its identity and folder
// flag refreshed, so values handed out earlier stay usable.
UInt32 IndexForPathLocked(Table& t, const std::string& path, const Identity& id, bool isDir) {
    auto it = t.byPath.find(path);
    if (it != t.byPath.end()) {
        Entry& e = t.entries[it->second];
        e.id = id;
        e.isDirectory = isDir;
        return it->second;
    }
    t.entries.push_back(Entry{path, id, isDir});
    UInt32 index = UInt32(t.entries.size() - 1);
    t.byPath.emplace(path, index);
    return index;
}

// Layout: mark at byte 0, index at 4, device at 8 and inode at 16, all big-endian. The memset
// comes first so that bytes outside these fields do not hold leftovers.
void FillRef(FSRef* ref, UInt32 index, const Identity& id) {
    std::memset(ref, 0, sizeof(*ref));
    endian::WriteBE32(ref->hidden, kRefMagic);
    endian::WriteBE32(ref->hidden + 4, index);
    endian::WriteBE64(ref->hidden + 8, id.dev);
    endian::WriteBE64(ref->hidden + 16, id.ino);
}

} // namespace

Identity IdentityOf(const struct stat& st) {
    return Identity{UInt64(st.st_dev), UInt64(st.st_ino)};
}

// Works on the text alone: links are not followed, so ".." simply drops the part before it.
// "/a/./b//../c" becomes "/a/c", and ".." at the root is ignored. The table is keyed by exact
// string, so one place needs one spelling.
std::string NormalisePath(const std::string& in) {
    std::string path = in;
    if (path.empty() || path[0] != '/') {
        char cwd[4096];
        if (getcwd(cwd, sizeof cwd))
            path = std::string(cwd) + "/" + path;
    }
    std::vector<std::string> parts;
    size_t i = 0;
    // The bound includes path.size() so that the last part is handled as well; i then becomes size
    // + 1 and the loop ends.
    while (i <= path.size()) {
        size_t j = path.find('/', i);
        if (j == std::string::npos)
            j = path.size();
        std::string part = path.substr(i, j - i);
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        i = j + 1;
    }
    std::string out;
    for (const auto& p : parts)
        out += "/" + p;
    return out.empty() ? "/" : out;
}

// The root is special because it already ends in a slash; "//name" would be a second key for the
// same file.
std::string JoinPath(const std::string& dir, const std::string& name) {
    return dir == "/" ? "/" + name : dir + "/" + name;
}

// Expects a normalised path: "/a/b" gives "/a", while "/a" and "/" both give "/".
std::string ParentPath(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0)
        return "/";
    return path.substr(0, slash);
}

std::string LeafName(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Accepts a single path component. A slash would reach into another folder, and a zero byte would
// cut the path short at c_str(). The limit of 255 counts bytes, not characters.
OSErr CheckName(const std::string& name) {
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.find('\0') != std::string::npos)
        return bdNamErr;
    if (name.size() > 255)
        return errFSNameTooLong;
    return noErr;
}

// The object must exist, since its identity goes into the reference. lstat makes a reference to a
// link stand for the link itself.
OSErr MakeRef(const std::string& rawPath, FSRef* ref, bool* isDirectory) {
    if (!ref)
        return paramErr;
    std::string path = NormalisePath(rawPath);
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return ErrnoToOSErr(errno);
    bool dir = S_ISDIR(st.st_mode);
    Identity id = IdentityOf(st);
    Table& t = T();
    UInt32 index;
    {
        std::lock_guard g(t.lock);
        index = IndexForPathLocked(t, path, id, dir);
    }
    FillRef(ref, index, id);
    if (isDirectory)
        *isDirectory = dir;
    return noErr;
}

// Reads the table without looking at the disk, so the path may no longer exist. ResolveRef is the
// one that checks.
OSErr RefPath(const FSRef* ref, std::string* path) {
    if (!ref || endian::ReadBE32(ref->hidden) != kRefMagic)
        return paramErr;
    UInt32 index = endian::ReadBE32(ref->hidden + 4);
    Table& t = T();
    std::lock_guard g(t.lock);
    if (index >= t.entries.size())
        return paramErr;
    *path = t.entries[index].path;
    return noErr;
}

// Turns a reference into a path that is known to hold the expected object at the time of the call.
// The entry is copied under the lock, and the disk is asked only after the lock is released.
OSErr ResolveRef(const FSRef* ref, Entry* entry) {
    if (!ref || endian::ReadBE32(ref->hidden) != kRefMagic)
        return paramErr;
    UInt32 index = endian::ReadBE32(ref->hidden + 4);
    Identity want{endian::ReadBE64(ref->hidden + 8), endian::ReadBE64(ref->hidden + 16)};
    Entry e;
    {
        Table& t = T();
        std::lock_guard g(t.lock);
        if (index >= t.entries.size())
            return paramErr;
        e = t.entries[index];
    }
    struct stat st;
    if (lstat(e.path.c_str(), &st) != 0)
        return fnfErr;
    // The entry's identity follows exchanges done through the layer; a reference made
    // before such an exchange still names the path.
    Identity now = IdentityOf(st);
    // If the path was deleted and reused without the table being told, the inode found normally
    // matches neither identity and the reference is refused.
    if (now != want && now != e.id)
        return fnfErr;
    e.id = now;
    e.isDirectory = S_ISDIR(st.st_mode);
    // The entry is optional: FSIsFSRefValid passes null and uses only the result.
    if (entry)
        *entry = e;
    return noErr;
}

// Registers the path if it is new, even when stat fails. MakeSpec also calls this for files with
// long names, so an ID does not prove that its path is a folder.
UInt32 DirIDForPath(const std::string& path) {
    if (path == "/")
        return fsRtDirID;
    struct stat st;
    Identity id;
    if (stat(path.c_str(), &st) == 0)
        id = IdentityOf(st);
    Table& t = T();
    std::lock_guard g(t.lock);
    // The offset keeps IDs clear of the reserved values: index 0 becomes ID 16, index 10 becomes
    // 26.
    return IndexForPathLocked(t, path, id, true) + kFirstDirID;
}

bool PathForDirID(UInt32 dirID, std::string* path) {
    if (dirID == UInt32(fsRtDirID)) {
        *path = "/";
        return true;
    }
    // Besides refusing reserved values, this keeps the unsigned subtraction below from wrapping
    // round to a huge index.
    if (dirID < kFirstDirID)
        return false;
    Table& t = T();
    std::lock_guard g(t.lock);
    UInt32 index = dirID - kFirstDirID;
    if (index >= t.entries.size())
        return false;
    *path = t.entries[index].path;
    return true;
}

// Moves the entry of the renamed object and those of everything known below it. From "/a" to "/b",
// "/a/x" becomes "/b/x", while "/ab" stays because the prefix tested is "/a/".
void NoteRename(const std::string& from, const std::string& to) {
    Table& t = T();
    std::lock_guard g(t.lock);
    std::string prefix = from + "/";
    // Moved entries are collected first and put back afterwards: inserting during the walk could
    // rehash the map and invalidate the iterator.
    std::vector<std::pair<std::string, UInt32>> moved;
    for (auto it = t.byPath.begin(); it != t.byPath.end();) {
        const std::string& p = it->first;
        if (p == from || p.compare(0, prefix.size(), prefix) == 0) {
            moved.emplace_back(to + p.substr(from.size()), it->second);
            it = t.byPath.erase(it);
        } else {
            ++it;
        }
    }
    for (auto& [newPath, index] : moved) {
        // An entry already at the new path (a replaced object) gives way to the moved one.
        t.byPath.erase(newPath);
        // The index stays the same and only its path changes, which is how existing references and
        // directory IDs follow the rename.
        t.entries[index].path = newPath;
        t.byPath.emplace(newPath, index);
    }
}

// Gives the path's entry the identity of what is there now. Older references to the path then pass
// the second comparison in ResolveRef. If nothing is there, the table is left alone.
void NoteReplaced(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return;
    Table& t = T();
    std::lock_guard g(t.lock);
    IndexForPathLocked(t, path, IdentityOf(st), S_ISDIR(st.st_mode));
}

// Volume numbers are negative and given in order of first use: the first device is -1, the second
// -2. They hold only within this process.
FSVolumeRefNum VolumeForDevice(UInt64 dev) {
    Table& t = T();
    std::lock_guard g(t.lock);
    for (size_t i = 0; i < t.volumes.size(); ++i)
        if (t.volumes[i] == dev)
            return FSVolumeRefNum(-1 - SInt32(i));
    t.volumes.push_back(dev);
    // After the push the size is the new index plus one, so this agrees with the formula in the
    // loop.
    return FSVolumeRefNum(-SInt32(t.volumes.size()));
}

bool DeviceForVolume(FSVolumeRefNum vol, UInt64* dev) {
    Table& t = T();
    std::lock_guard g(t.lock);
    // Reverses VolumeForDevice: -2 gives index 1. Zero and positive numbers are refused below,
    // before the index is used.
    SInt32 index = -1 - SInt32(vol);
    if (vol >= 0 || index >= SInt32(t.volumes.size()))
        return false;
    *dev = t.volumes[size_t(index)];
    return true;
}

void NoteOpened(const Identity& id) {
    Table& t = T();
    std::lock_guard g(t.lock);
    t.open.insert({id.dev, id.ino});
}

void NoteClosed(const Identity& id) {
    Table& t = T();
    std::lock_guard g(t.lock);
    // Erasing through the iterator removes one entry; erasing by key would drop them all and make
    // a file that is still open elsewhere look closed.
    auto it = t.open.find({id.dev, id.ino});
    if (it != t.open.end())
        t.open.erase(it);
}

bool IsHeldOpen(const Identity& id) {
    Table& t = T();
    std::lock_guard g(t.lock);
    return t.open.count({id.dev, id.ino}) != 0;
}

// ---- names -----------------------------------------------------------------------------

// Names are bytes on Linux and need not be UTF-8. A byte that is not part of a valid UTF-8
// sequence is reported as the lone surrogate U+DC80..U+DCFF (U+DC00 + the byte), and such a
// surrogate turns back into that byte, so every name the layer reports finds its file again.
// Valid UTF-8 never yields a lone surrogate, so the mapping is reversible both ways.
bool UTF16ToUTF8(const UniChar* chars, size_t count, std::string* out) {
    // On a false return, out may hold the part converted so far.
    out->clear();
    for (size_t i = 0; i < count; ++i) {
        UInt32 c = chars[i];
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 >= count || chars[i + 1] < 0xDC00 || chars[i + 1] > 0xDFFF)
                return false;
            // Joins a surrogate pair: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (chars[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xDC80 && c <= 0xDCFF) {
            out->push_back(char(c - 0xDC00));  // an escaped byte of a non-UTF-8 name
            continue;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            // U+DC00 to U+DC7F are refused: bytes below 0x80 are valid UTF-8 by themselves and are
            // never escaped, so no reported name contains these.
            return false;
        }
        if (c < 0x80) {
            out->push_back(char(c));
        } else if (c < 0x800) {
            out->push_back(char(0xC0 | (c >> 6)));
            out->push_back(char(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            // For example, 0x20AC gives E2 82 AC.
            out->push_back(char(0xE0 | (c >> 12)));
            out->push_back(char(0x80 | ((c >> 6) & 0x3F)));
            out->push_back(char(0x80 | (c & 0x3F)));
        } else {
            out->push_back(char(0xF0 | (c >> 18)));
            out->push_back(char(0x80 | ((c >> 12) & 0x3F)));
            out->push_back(char(0x80 | ((c >> 6) & 0x3F)));
            out->push_back(char(0x80 | (c & 0x3F)));
        }
    }
    return true;
}

namespace {
// Length of the valid UTF-8 sequence at s[i] (shortest form, no surrogates, at most U+10FFFF)
// and its code point; 0 when the byte there starts none.
size_t ValidSequence(const std::string& s, size_t i, UInt32* code) {
    const UInt8 b = UInt8(s[i]);
    size_t n;
    UInt32 c, min;
    if (b < 0x80) {
        *code = b;
        return 1;
    } else if ((b & 0xE0) == 0xC0) {
        // min is the smallest code point that needs this length. It serves to reject overlong
        // forms: C0 80 decodes to 0, which is below 0x80.
        c = b & 0x1F, n = 2, min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
        c = b & 0x0F, n = 3, min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
        c = b & 0x07, n = 4, min = 0x10000;
    } else {
        return 0;
    }
    // Checked before the loop, so a sequence cut off by the end of the string is not read past it.
    if (i + n > s.size())
        return 0;
    for (size_t k = 1; k < n; ++k) {
        const UInt8 cb = UInt8(s[i + k]);
        if ((cb & 0xC0) != 0x80)
            return 0;
        c = (c << 6) | (cb & 0x3F);
    }
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        return 0;
    *code = c;
    return n;
}
} // namespace

bool UTF8ToUTF16(const std::string& s, std::u16string* out) {
    out->clear();
    size_t i = 0;
    while (i < s.size()) {
        UInt32 c = 0;
        const size_t n = ValidSequence(s, i, &c);
        if (n == 0) {
            // Bytes below 0x80 never get here, so the result lies in U+DC80 to U+DCFF; the byte FF
            // becomes U+DCFF.
            out->push_back(char16_t(0xDC00 + UInt8(s[i])));
            // Moves on by one byte only, so the next byte is judged afresh: a name ending in E2 82
            // yields U+DCE2 and U+DC82.
            ++i;
            continue;
        }
        if (c >= 0x10000) {
            c -= 0x10000;
            out->push_back(char16_t(0xD800 + (c >> 10)));
            out->push_back(char16_t(0xDC00 + (c & 0x3FF)));
        } else {
            out->push_back(char16_t(c));
        }
        i += n;
    }
    return true;
}

// The limit here is 255 UTF-16 units; CheckName limits the bytes separately. A hundred U+20AC pass
// here but make 300 bytes, which CheckName rejects.
bool NameFromUnicode(UniCharCount length, const UniChar* name, std::string* out) {
    if (length > 255 || (length && !name))
        return false;
    return UTF16ToUTF8(name, length, out);
}

void NameToHFSUni(const std::string& name, HFSUniStr255* out) {
    std::u16string u;
    UTF8ToUTF16(name, &u);
    // A name of up to 255 bytes fits whole, because a byte never yields more than one UTF-16 unit.
    size_t n = std::min<size_t>(u.size(), 255);
    out->length = UInt16(n);
    for (size_t i = 0; i < n; ++i)
        out->unicode[i] = u[i];
}

// The capacity includes the length byte and must be at least 1, or the subtraction wraps. A longer
// name is cut without notice, and no zero byte is added.
void NameToPascal(const std::string& name, unsigned char* out, size_t capacity) {
    size_t max = std::min<size_t>(capacity - 1, 255);
    size_t n = std::min(name.size(), max);
    // Never split a UTF-8 sequence.
    while (n < name.size() && n > 0 && (UInt8(name[n]) & 0xC0) == 0x80)
        --n;
    out[0] = UInt8(n);
    std::memcpy(out + 1, name.data(), n);
}

// The bytes are taken as they stand, without conversion from another encoding; null gives an empty
// string.
std::string PascalToString(ConstStr255Param s) {
    return s ? std::string(reinterpret_cast<const char*>(s + 1), s[0]) : std::string();
}

} // namespace vardo::files
