// FSRef and FSSpec: making, comparing and turning them into paths.
#include "files/FileBridge.h"
#include "files/FilesInternal.h"

#include "toolbox/Endian.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

namespace vardo::files {
namespace {

// Translates between paths, FSRefs and FSSpecs for the public calls, on top of the path table. An
// FSSpec is a parent directory ID plus a short name, so MakeSpec registers the parent folder and
// SpecPath looks it up again. A leaf too long for the name field is registered under an ID of its
// own, and that ID is written into the shortened name. SpecPath and MakeSpec accept an object that
// does not exist yet, as creating one needs, whereas the calls that produce an FSRef require it on
// disk.
constexpr size_t kSpecNameMax = 63;
// A long leaf name is kept in the path table; the FSSpec holds a cut name that ends in
// "#" and the table index in hexadecimal.
constexpr size_t kLongTagSize = 9;

// Steps back while the first byte left out is a UTF-8 continuation byte. Cutting 61 62 C3 A9 at 3
// would split the last character, so only 61 62 is kept.
std::string CutAtCharBoundary(const std::string& s, size_t max) {
    size_t n = std::min(s.size(), max);
    while (n < s.size() && n > 0 && (UInt8(s[n]) & 0xC0) == 0x80)
        --n;
    return s.substr(0, n);
}

// Accepts just what MakeSpec writes: "#" and eight upper-case hexadecimal digits, which always fit
// 32 bits. "#0000001A" gives 26. The value is a directory ID, so PathForDirID still takes off its
// offset.
bool LongNameIndex(const std::string& name, UInt32* index) {
    if (name.size() < kLongTagSize || name[name.size() - kLongTagSize] != '#')
        return false;
    unsigned value = 0;
    for (size_t i = name.size() - 8; i < name.size(); ++i) {
        char c = name[i];
        int digit = (c >= '0' && c <= '9') ? c - '0' : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
        if (digit < 0)
            return false;
        value = value * 16 + unsigned(digit);
    }
    *index = value;
    return true;
}

} // namespace

OSErr ChildPath(const FSRef* parentRef, UniCharCount nameLength, const UniChar* name, std::string* path) {
    Entry parent;
    // What is missing here is the parent, so fnfErr is turned into dirNFErr; the caller's own name
    // has not been looked at yet.
    if (OSErr err = ResolveRef(parentRef, &parent))
        return err == fnfErr ? dirNFErr : err;
    // ResolveRef does not follow links, so a link to a folder is not accepted as a parent.
    if (!parent.isDirectory)
        return dirNFErr;
    std::string leaf;
    if (!NameFromUnicode(nameLength, name, &leaf))
        return bdNamErr;
    if (OSErr err = CheckName(leaf))
        return err;
    *path = JoinPath(parent.path, leaf);
    return noErr;
}

// Builds the path without asking whether the object exists. The volume number is not consulted,
// because the directory ID alone finds the folder.
OSErr SpecPath(const FSSpec* spec, std::string* path) {
    if (!spec)
        return paramErr;
    std::string name = PascalToString(spec->name);
    std::string dir;
    // A parent ID of 0 means that the name holds a whole path, absolute or relative to the current
    // directory.
    if (spec->parID == 0) {
        if (name.empty())
            return bdNamErr;
        *path = NormalisePath(name);
        return noErr;
    }
    if (!PathForDirID(UInt32(spec->parID), &dir))
        return dirNFErr;
    if (name.empty()) {
        *path = dir;  // the folder itself
        return noErr;
    }
    UInt32 index;
    // Only a name of exactly 63 bytes can carry a tag, so a shorter real name that happens to end
    // in "#" and eight digits is taken literally.
    if (name.size() == kSpecNameMax && LongNameIndex(name, &index)) {
        std::string full;
        if (PathForDirID(index, &full) && ParentPath(full) == dir &&
            LeafName(full).compare(0, kSpecNameMax - kLongTagSize,
                                   name.substr(0, name.size() - kLongTagSize)) == 0) {
            *path = full;
            return noErr;
        }
    }
    if (OSErr err = CheckName(name))
        return err;
    *path = JoinPath(dir, name);
    return noErr;
}

// Only the parent folder has to exist; the object itself is not looked up, so a spec can be made
// for a file about to be created.
OSErr MakeSpec(const std::string& rawPath, FSSpec* spec) {
    if (!spec)
        return paramErr;
    std::string path = NormalisePath(rawPath);
    std::memset(spec, 0, sizeof(*spec));
    std::string parent = ParentPath(path);
    struct stat st;
    if (stat(parent.c_str(), &st) != 0)
        return errno == ENOENT ? dirNFErr : ErrnoToOSErr(errno);
    if (!S_ISDIR(st.st_mode))
        return dirNFErr;
    // The volume is that of the parent folder, which also works when the object is not there yet.
    spec->vRefNum = VolumeForDevice(UInt64(st.st_dev));
    if (path == "/") {
        spec->parID = fsRtParID;
        NameToPascal("/", spec->name, sizeof spec->name);
        return noErr;
    }
    spec->parID = SInt32(DirIDForPath(parent));
    std::string name = LeafName(path);
    if (name.size() > kSpecNameMax) {
        UInt32 index = DirIDForPath(path);  // registers the full path
        char tag[16];
        // Fixed width and upper case are what LongNameIndex expects. An entry at index 10 has ID
        // 26 and yields "#0000001A"; with the 54 bytes left before it, the name comes to 63.
        std::snprintf(tag, sizeof tag, "#%08X", index);
        name = CutAtCharBoundary(name, kSpecNameMax - kLongTagSize);
        name.append(kSpecNameMax - kLongTagSize - name.size(), '_');
        name += tag;
    }
    NameToPascal(name, spec->name, sizeof spec->name);
    return noErr;
}

} // namespace vardo::files

using namespace vardo::files;

OSStatus FSPathMakeRef(const UInt8* path, FSRef* ref, Boolean* isDirectory) {
    // An empty path is refused here because NormalisePath would turn it into the current
    // directory.
    if (!path || !ref || !*path)
        return paramErr;
    bool dir = false;
    OSErr err = MakeRef(reinterpret_cast<const char*>(path), ref, &dir);
    if (err == noErr && isDirectory)
        *isDirectory = dir;
    return err;
}

OSStatus FSRefMakePath(const FSRef* ref, UInt8* path, UInt32 maxPathSize) {
    if (!path || maxPathSize == 0)
        return paramErr;
    Entry e;
    if (OSErr err = ResolveRef(ref, &e))
        return err;
    // The extra byte is for the terminating zero: "/tmp/a" needs a buffer of 7. Nothing is written
    // when the buffer is too small.
    if (e.path.size() + 1 > maxPathSize)
        return bdNamErr;
    std::memcpy(path, e.path.c_str(), e.path.size() + 1);
    return noErr;
}

OSErr FSMakeFSRefUnicode(const FSRef* parentRef, UniCharCount nameLength, const UniChar* name,
                         TextEncoding, FSRef* newRef) {
    std::string path;
    if (OSErr err = ChildPath(parentRef, nameLength, name, &path))
        return err;
    return MakeRef(path, newRef);
}

OSErr FSMakeFSSpec(SInt16 vRefNum, SInt32 dirID, ConstStr255Param fileName, FSSpec* spec) {
    if (!spec)
        return paramErr;
    std::string path;
    (void)vRefNum;  // directory IDs are unique across volumes
    std::string name = PascalToString(fileName);
    // Absolute and relative paths are accepted only with dirID 0; a plain name otherwise.
    if (dirID != 0 && name.size() > 255)
        return bdNamErr;
    if (dirID == 0) {
        if (name.empty())
            return bdNamErr;
        // Made absolute now, so a later change of the current directory does not alter what the
        // spec names.
        path = NormalisePath(name);
    } else {
        std::string dir;
        if (!PathForDirID(UInt32(dirID), &dir))
            return dirNFErr;
        if (name.empty()) {
            path = dir;
        } else {
            if (OSErr err = CheckName(name))
                return err;
            path = JoinPath(dir, name);
        }
    }
    // The spec is filled in before the object is looked for. A caller that gets fnfErr therefore
    // holds a usable spec, which it can pass to FSpCreate.
    if (OSErr err = MakeSpec(path, spec))
        return err;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return errno == ENOENT ? fnfErr : ErrnoToOSErr(errno);
    return noErr;
}

OSErr FSpMakeFSRef(const FSSpec* source, FSRef* newRef) {
    std::string path;
    if (OSErr err = SpecPath(source, &path))
        return err;
    return MakeRef(path, newRef);
}

OSErr FSCompareFSRefs(const FSRef* ref1, const FSRef* ref2) {
    Entry a, b;
    if (OSErr err = ResolveRef(ref1, &a))
        return err;
    if (OSErr err = ResolveRef(ref2, &b))
        return err;
    // Compares device and inode rather than paths, so two hard links to one file count as the same
    // object.
    return a.id == b.id ? noErr : errFSRefsDifferent;
}

// Looks at the disk on each call, so the answer can change once the object is removed or replaced.
Boolean FSIsFSRefValid(const FSRef* ref) {
    return ResolveRef(ref, nullptr) == noErr;
}
