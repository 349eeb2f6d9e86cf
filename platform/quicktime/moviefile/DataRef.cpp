/*
 * Turns data references (alias records, file URLs and handles) into stores that read and write
 * bytes at an offset, in a file or in memory. ResolveDataRef decodes a reference into a path or a
 * handle; stores for files are shared by path and open their descriptor at first use, going from
 * reading to writing when asked. Append puts a movie file's sample bytes into an open 'mdat' atom,
 * whose final size CloseMediaData writes, so that call must come before Reopen or Truncate. The
 * first failed read reported is kept for the whole process until cleared.
 */
#include "quicktime/DataRef.h"

#include "files/FileBridge.h"

#include "toolbox/Endian.h"
#include "toolbox/MacErrors.h"
#include "toolbox/MacMemory.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace vardo::qt::dataref {

DataStore::~DataStore() {
    // The open 'mdat' atom gets its size first, because that write needs the descriptor. A handle
    // passed in by a caller is left alone.
    if (fFd >= 0) {
        CloseMediaData();
        ::close(fFd);
    }
    if (fOwnsHandle) DisposeHandle(fHandle);
}

std::shared_ptr<DataStore> DataStore::ForFile(const std::string& path) {
    // One store per path, so that every media reading a file shares its descriptor and a
    // movie file being written is appended to through one place.
    // Never destroyed: stores released by static objects at exit still come here.
    static std::mutex registryLock;
    static auto& registry = *new std::map<std::string, std::weak_ptr<DataStore>>;
    std::lock_guard<std::mutex> guard(registryLock);
    // The registry holds weak references: a store lives as long as its users, and a dead entry is
    // refilled here. The key is the path's spelling, so "/a/b" and "/a/./b" give two stores.
    auto& slot = registry[path];
    if (auto existing = slot.lock()) return existing;
    std::shared_ptr<DataStore> store(new DataStore());
    store->fPath = path;
    slot = store;
    return store;
}

// Handle stores are not shared: each call makes a new one. A null handle is replaced by an empty
// one the store owns; a handle passed in stays the caller's and must outlive the store.
std::shared_ptr<DataStore> DataStore::ForHandle(Handle h) {
    std::shared_ptr<DataStore> store(new DataStore());
    if (!h) {
        h = NewHandle(0);
        store->fOwnsHandle = true;
    }
    store->fHandle = h;
    return store;
}

OSErr DataStore::OpenFd(bool write) {
    // A writable descriptor serves reads as well, so it is not swapped back.
    if (fFd >= 0 && (fWritable || !write)) return noErr;
    int fd = -1;
    if (OSErr err = vardo::files::OpenRegularFile(fPath, write ? O_RDWR : O_RDONLY, &fd)) return err;
    // The old descriptor is closed after the new one is open, so a file that may not be written
    // can still be read once the attempt has failed.
    if (fFd >= 0) ::close(fFd);
    fFd = fd;
    fWritable = write;
    return noErr;
}

namespace {

std::mutex gFailedReadLock;
FailedRead gFailedRead;

} // namespace

// Keeps the first error and its path; later ones do not replace it until ClearFailedRead. It
// returns err unchanged, so a caller can report and return in one expression.
OSErr NoteFailedRead(OSErr err, const std::string& path) {
    std::lock_guard<std::mutex> guard(gFailedReadLock);
    if (err != noErr && gFailedRead.error == noErr) gFailedRead = {err, path};
    return err;
}

FailedRead FirstFailedRead() {
    std::lock_guard<std::mutex> guard(gFailedReadLock);
    return gFailedRead;
}

void ClearFailedRead() {
    std::lock_guard<std::mutex> guard(gFailedReadLock);
    gFailedRead = {};
}

OSErr DataStore::Read(SInt64 offset, void* out, size_t n) {
    if (offset < 0) return paramErr;
    std::lock_guard<std::mutex> guard(fLock);
    if (fHandle) {
        Size size = GetHandleSize(fHandle);
        // Testing offset first keeps size - offset from going negative, and the subtraction avoids
        // overflow in offset + n. With size 100, offset 90 and n 20, 20 > 10 gives eofErr, and
        // nothing is copied.
        if (offset > size || SInt64(n) > size - offset) return eofErr;
        if (n) std::memcpy(out, *fHandle + offset, n);
        return noErr;
    }
    if (OSErr err = OpenFd(false)) return err;
    return vardo::files::ReadFully(fFd, out, n, off_t(offset));
}

// For callers that need no reason: -1 stands for any failure, and an empty file gives 0.
SInt64 DataStore::Length() {
    SInt64 length = -1;
    return GetLength(&length) == noErr ? length : -1;
}

OSErr DataStore::GetLength(SInt64* length) {
    if (fHandle) {
        *length = GetHandleSize(fHandle);
        return noErr;
    }
    if (OSErr err = OpenFd(false)) return err;
    struct stat st;
    if (::fstat(fFd, &st) != 0) return vardo::files::ErrnoToOSErr(errno);
    *length = st.st_size;
    return noErr;
}

OSErr DataStore::WriteAt(SInt64 offset, const void* data, size_t n) {
    std::lock_guard<std::mutex> guard(fLock);
    if (fHandle) {
        Size size = GetHandleSize(fHandle);
        // Writing past the end grows the handle: 4 bytes at offset 8 of a 10-byte handle make it
        // 12. SetHandleSize returns nothing, so its failure is read from MemError.
        if (offset + SInt64(n) > size) {
            SetHandleSize(fHandle, Size(offset + n));
            if (OSErr err = MemError()) return err;
        }
        std::memcpy(*fHandle + offset, data, n);
        return noErr;
    }
    if (OSErr err = OpenFd(true)) return err;
    // A negative offset would write at the descriptor's position: pwrite refuses it.
    return offset < 0 ? paramErr : vardo::files::WriteFully(fFd, data, n, off_t(offset));
}

// Adds bytes at the end and reports where they start. In a movie file whose end is at 1000, the
// first call writes a 16-byte atom header there, sets fMdatStart to 1000 and returns offset 1016;
// later calls go on in the same atom.
OSErr DataStore::Append(const void* data, size_t n, SInt64* offset) {
    SInt64 end = 0;
    if (OSErr err = GetLength(&end)) return err;
    if (fMovieFile && fMdatStart < 0) {
        // Sample bytes of a movie file live inside 'mdat' atoms; the 64-bit size is filled
        // in when the atom is closed.
        UInt8 head[16];
        // A 32-bit size of 1 says that the real size is the 64-bit field after the type. Until the
        // atom is closed that field says 16, an atom with no contents.
        endian::WriteBE32(head, 1);
        endian::WriteBE32(head + 4, 'mdat');
        endian::WriteBE64(head + 8, 16);
        if (OSErr err = WriteAt(end, head, sizeof head)) return err;
        fMdatStart = end;
        end += 16;
    }
    if (OSErr err = WriteAt(end, data, n)) return err;
    *offset = end;
    return noErr;
}

OSErr DataStore::CloseMediaData() {
    if (fMdatStart < 0) return noErr;
    SInt64 end = 0;
    if (OSErr err = GetLength(&end)) return err;
    UInt8 size[8];
    // The atom is taken to reach the end of the file, so nothing else may be written behind it
    // before this call. With the start at 1000 and 500 sample bytes, the end is 1516, and 516 is
    // written at 1008.
    endian::WriteBE64(size, UInt64(end - fMdatStart));
    OSErr err = WriteAt(fMdatStart + 8, size, 8);
    fMdatStart = -1;
    return err;
}

// Drops the descriptor so that the next access opens the path afresh, whatever file is there by
// then. An open 'mdat' atom is forgotten without its size being written.
void DataStore::Reopen() {
    std::lock_guard<std::mutex> guard(fLock);
    if (fFd >= 0) ::close(fFd);
    fFd = -1;
    fWritable = false;
    fMdatStart = -1;
}

OSErr DataStore::Truncate(SInt64 size) {
    std::lock_guard<std::mutex> guard(fLock);
    // The atom's start may lie beyond the new end, so the next Append begins a new atom.
    fMdatStart = -1;
    if (fHandle) {
        SetHandleSize(fHandle, Size(size));
        return MemError();
    }
    if (OSErr err = OpenFd(true)) return err;
    return ::ftruncate(fFd, size) == 0 ? noErr : vardo::files::ErrnoToOSErr(errno);
}

// --- references

namespace {
constexpr size_t kAliasFixed = 150;
constexpr int kAliasPosixPath = 18;
constexpr int kAliasAbsolutePath = 2;
} // namespace

// Builds a zeroed fixed part, then the path as a tagged extra, then an end marker, and stores the
// total length at byte 4. For "/a/clip.mov" that is 150 + (4 + 11 + 1 pad) + 4 = 170 bytes.
std::vector<UInt8> MakeAliasRecord(const std::string& absolutePath) {
    std::vector<UInt8> r(kAliasFixed, 0);
    endian::WriteBE16(&r[6], 2);  // version
    // Without a slash, find_last_of gives npos, and npos + 1 wraps to 0: the whole string is the
    // name.
    std::string name = absolutePath.substr(absolutePath.find_last_of('/') + 1);
    if (name.size() > 63) name.resize(63);
    r[50] = UInt8(name.size());
    std::memcpy(&r[51], name.data(), name.size());
    endian::WriteBE16(&r[130], 0xFFFF);
    endian::WriteBE16(&r[132], 0xFFFF);
    auto extra = [&](int type, const std::string& data) {
        size_t at = r.size();
        // Extras are padded to an even length, but the stored length leaves the pad out.
        // AliasRecordPath has to step over it in the same way.
        r.resize(at + 4 + data.size() + (data.size() & 1), 0);
        endian::WriteBE16(&r[at], UInt16(type));
        endian::WriteBE16(&r[at + 2], UInt16(data.size()));
        std::memcpy(&r[at + 4], data.data(), data.size());
    };
    extra(kAliasPosixPath, absolutePath);
    size_t at = r.size();
    r.resize(at + 4, 0);
    endian::WriteBE16(&r[at], 0xFFFF);
    endian::WriteBE16(&r[4], UInt16(r.size()));
    return r;
}

// Walks the tagged extras after the fixed part. A POSIX path ends the search at once; a colon path
// is remembered and used if the walk ends without one.
bool AliasRecordPath(const UInt8* bytes, size_t size, std::string* path) {
    if (size < kAliasFixed) return false;
    size_t at = kAliasFixed;
    std::string colonPath;
    while (at + 4 <= size) {
        // Read as signed, so the end marker 0xFFFF comes out as -1.
        int type = SInt16(endian::ReadBE16(bytes + at));
        size_t len = endian::ReadBE16(bytes + at + 2);
        if (type == -1) break;
        // An extra that runs past the record makes the whole record invalid, even if a colon path
        // was found before it.
        if (at + 4 + len > size) return false;
        std::string data(reinterpret_cast<const char*>(bytes + at + 4), len);
        if (type == kAliasPosixPath && !data.empty()) {
            *path = data[0] == '/' ? data : "/" + data;
            return true;
        }
        if (type == kAliasAbsolutePath) colonPath = data;
        at += 4 + len + (len & 1);
    }
    if (colonPath.empty()) return false;
    // "Volume:dir:file" names /dir/file.
    size_t colon = colonPath.find(':');
    std::string rest = colon == std::string::npos ? colonPath : colonPath.substr(colon + 1);
    for (char& c : rest)
        if (c == ':') c = '/';
    *path = "/" + rest;
    return true;
}

bool URLRefPath(const UInt8* bytes, size_t size, std::string* path) {
    // The URL ends at the first NUL or at size, so the reference need not be terminated.
    std::string url(reinterpret_cast<const char*>(bytes), strnlen(reinterpret_cast<const char*>(bytes), size));
    const std::string prefix = "file://";
    if (url.compare(0, prefix.size(), prefix) != 0) return false;
    std::string raw = url.substr(prefix.size());
    size_t slash = raw.find('/');
    if (slash == std::string::npos) return false;
    raw = raw.substr(slash);  // drop the host part
    std::string out;
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '%' && i + 2 < raw.size() && isxdigit(UInt8(raw[i + 1])) && isxdigit(UInt8(raw[i + 2]))) {
            out += char(std::stoi(raw.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += raw[i];
        }
    }
    *path = out;
    return true;
}

void FileDataRef(const std::string& path, std::vector<UInt8>* ref, OSType* type) {
    *ref = MakeAliasRecord(path);
    *type = 'alis';
}

// Decodes the reference without touching the file, so a path that does not exist still resolves
// and fails at the first access. On an error *store is left as it was.
OSErr ResolveDataRef(const std::vector<UInt8>& ref, OSType type, std::shared_ptr<DataStore>* store) {
    std::string path;
    switch (type) {
    case 'alis':
        if (!AliasRecordPath(ref.data(), ref.size(), &path)) return invalidDataRef;
        *store = DataStore::ForFile(path);
        return noErr;
    case 'url ':
        if (!URLRefPath(ref.data(), ref.size(), &path)) return invalidDataRef;
        *store = DataStore::ForFile(path);
        return noErr;
    case 'hndl': {
        Handle h = nullptr;
        bool zero = true;
        // The bytes are the handle's own value in memory, so they mean something just within the
        // process that made them. An empty or all-zero reference stands for no handle, and
        // ForHandle then makes an empty one.
        for (UInt8 b : ref) zero = zero && b == 0;
        if (!zero) {
            if (ref.size() != sizeof(Handle)) return invalidDataRef;
            std::memcpy(&h, ref.data(), sizeof h);
        }
        *store = DataStore::ForHandle(h);
        return noErr;
    }
    default: return invalidDataRef;
    }
}

} // namespace vardo::qt::dataref
