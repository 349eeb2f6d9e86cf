#include "files/FileBridge.h"

#include "files/FilesInternal.h"
#include "files/Sidecar.h"

#include "toolbox/Endian.h"
#include "toolbox/MacErrors.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vardo::files {

// Where callers' habits differed, the File Manager's answers won, as the programs' error
// tables name them: access denied is -5000 (the movie programs' "Insufficient access
// privileges"), a file past the file system's limit -1310 ("file is too big"), a missing
// folder on the way -120.
OSErr ErrnoToOSErr(int err) {
    switch (err) {
    case 0: return noErr;
    case ENOENT: return fnfErr;
    case ENOTDIR: return dirNFErr;
    case EEXIST: return dupFNErr;
    case ENOTEMPTY: return fBsyErr;
    case EBUSY: return fBsyErr;
    case ETXTBSY: return fBsyErr;
    case EACCES: return afpAccessDenied;
    case EPERM: return afpAccessDenied;
    case EROFS: return wPrErr;
    case ENOSPC: return dskFulErr;
    case EDQUOT: return dskFulErr;
    case EFBIG: return fsDataTooBigErr; // past the file system's largest file, not out of space
    case EMFILE: return tmfoErr;
    case ENFILE: return tmfoErr;
    case ENAMETOOLONG: return bdNamErr;
    case ENOMEM: return memFullErr;
    case EXDEV: return diffVolErr;
    case EISDIR: return notAFileErr;
    case EBADF: return rfNumErr;
    case EINVAL: return paramErr;
    case ELOOP: return fnfErr;
    case ENXIO: return nsvErr;
    case ENODEV: return nsvErr;
    case EOVERFLOW: return posErr;
    default: return ioErr;
    }
}

OSErr PathOfRef(const FSRef* ref, std::string* path) { return RefPath(ref, path); }

OSErr PathOfSpec(const FSSpec* spec, std::string* path) { return SpecPath(spec, path); }

OSErr PathOfChild(const FSRef* folder, UniCharCount nameLength, const UniChar* name, std::string* path) {
    return ChildPath(folder, nameLength, name, path);
}

OSErr SetNewFileType(const std::string& path, OSType type, OSType creator) {
    if (path.empty())
        return paramErr;
    SidecarData side;
    endian::WriteBE32(side.finderInfo, type);
    endian::WriteBE32(side.finderInfo + 4, creator);
    return WriteNewSidecar(path, side);
}

OSErr OpenRegularFile(const std::string& path, int flags, int* fd) {
    return OpenRegularFileAt(AT_FDCWD, path.c_str(), flags, fd);
}

OSErr OpenRegularFileAt(int folder, const char* name, int flags, int* fd) {
    *fd = ::openat(folder, name, flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (*fd < 0)  // ENXIO: a FIFO opened for writing that nobody reads, or a device gone
        return errno == ENXIO ? notAFileErr : ErrnoToOSErr(errno);
    struct stat st {};
    OSErr err = noErr;
    if (::fstat(*fd, &st) != 0)
        err = ErrnoToOSErr(errno);
    else if (!S_ISREG(st.st_mode))
        err = notAFileErr;
    else if (::fcntl(*fd, F_SETFL, ::fcntl(*fd, F_GETFL) & ~O_NONBLOCK) != 0)
        err = ErrnoToOSErr(errno);
    if (err) {
        ::close(*fd);
        *fd = -1;
    }
    return err;
}

namespace {

template <typename Bytes>
OSErr ReadRegular(const std::string& path, size_t limit, Bytes* out, int flags) {
    out->clear();
    int fd = -1;
    if (OSErr err = OpenRegularFile(path, O_RDONLY | (flags & O_NOFOLLOW), &fd))
        return err;
    struct stat st {};
    OSErr err = ::fstat(fd, &st) != 0 ? ErrnoToOSErr(errno) : noErr;
    if (!err && uint64_t(st.st_size) > limit)
        err = fsDataTooBigErr;
    // The size read first, then whatever more is there up to the limit: a file growing while
    // it is read is refused, not cut.
    size_t got = 0;
    if (!err) {
        out->resize(size_t(st.st_size));
        err = ReadFully(fd, out->data(), out->size(), -1, &got);
        if (err == eofErr) {  // shrank meanwhile: what is there
            out->resize(got);
            err = noErr;
        }
    }
    if (!err && got == size_t(st.st_size)) {
        std::string rest;
        if ((err = ReadToEnd(fd, &rest, limit - got)) == noErr)
            out->insert(out->end(), rest.begin(), rest.end());
    }
    ::close(fd);
    if (err)
        out->clear();
    return err;
}

} // namespace

OSErr ReadRegularFile(const std::string& path, size_t limit, std::string* out, int flags) {
    return ReadRegular(path, limit, out, flags);
}

OSErr ReadRegularFile(const std::string& path, size_t limit, std::vector<UInt8>* out, int flags) {
    return ReadRegular(path, limit, out, flags);
}

// One call moves at most this much, below what read and write may do at once.
constexpr size_t kMaxTransfer = size_t(1) << 30;

OSErr ReadFully(int fd, void* buffer, size_t size, off_t offset, size_t* done) {
    size_t got = 0;
    OSErr err = noErr;
    while (got < size) {
        size_t ask = std::min(size - got, kMaxTransfer);
        ssize_t n = offset < 0 ? ::read(fd, static_cast<char*>(buffer) + got, ask)
                               : ::pread(fd, static_cast<char*>(buffer) + got, ask, offset + off_t(got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            err = ErrnoToOSErr(errno);
            break;
        }
        if (n == 0) {
            err = eofErr;
            break;
        }
        got += size_t(n);
    }
    if (done)
        *done = got;
    return err;
}

OSErr WriteFully(int fd, const void* data, size_t size, off_t offset, size_t* done) {
    size_t put = 0;
    OSErr err = noErr;
    while (put < size) {
        size_t ask = std::min(size - put, kMaxTransfer);
        ssize_t n = offset < 0 ? ::write(fd, static_cast<const char*>(data) + put, ask)
                               : ::pwrite(fd, static_cast<const char*>(data) + put, ask, offset + off_t(put));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // Nothing taken and no reason given: the disk is full.
            err = n < 0 ? ErrnoToOSErr(errno) : dskFulErr;
            break;
        }
        put += size_t(n);
    }
    if (done)
        *done = put;
    return err;
}

OSErr ReadToEnd(int fd, std::string* out, size_t limit) {
    out->clear();
    char buf[65536];
    for (;;) {
        // One byte past the limit is asked for, so a source of exactly `limit` bytes is whole.
        const size_t ask = std::min(sizeof buf, limit - std::min(limit, out->size()) + 1);
        ssize_t n = ::read(fd, buf, ask);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return ErrnoToOSErr(errno);
        if (n == 0)
            return noErr;
        if (size_t(n) > limit - out->size()) {
            out->append(buf, limit - out->size());
            return fsDataTooBigErr;
        }
        out->append(buf, size_t(n));
    }
}

OSErr MakeFolders(const std::string& path, mode_t mode) {
    for (size_t i = 1; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != '/')
            continue;
        if (::mkdir(path.substr(0, i).c_str(), mode) != 0 && errno != EEXIST)
            return ErrnoToOSErr(errno);
    }
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return ErrnoToOSErr(errno);
    return S_ISDIR(st.st_mode) ? noErr : dirNFErr;
}

bool IsPrivateFolder(const std::string& path, bool fixMode) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return false;
    if ((st.st_mode & 077) != 0) {
        if (!fixMode || ::chmod(path.c_str(), 0700) != 0)
            return false;
    }
    return true;
}

bool MakePrivateFolder(const std::string& path) {
    if (path.empty() || (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST))
        return false;
    return IsPrivateFolder(path);
}

namespace {

// Answers of copy_file_range that mean "not between these files" rather than a failure of
// the files themselves: other file systems, a kind of file it cannot copy, an older kernel.
bool KernelCopyRefused(int err) {
    return err == EXDEV || err == EINVAL || err == ENOSYS || err == EOPNOTSUPP || err == EBADF || err == ETXTBSY;
}

constexpr size_t kCopyBuffer = size_t(1) << 20;

} // namespace

OSErr CopyFully(int from, off_t fromOffset, int to, size_t size, size_t* done) {
    size_t copied = 0;
    OSErr err = noErr;
    bool inKernel = true;
    std::vector<char> buffer;
    while (copied < size && err == noErr) {
        size_t ask = std::min(size - copied, kMaxTransfer);
        if (inKernel) {
            loff_t in = fromOffset + off_t(copied);
            ssize_t n = ::copy_file_range(from, &in, to, nullptr, ask, 0);
            if (n > 0) {
                copied += size_t(n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && !KernelCopyRefused(errno)) {
                err = ErrnoToOSErr(errno);
                break;
            }
            // Refused, or nothing copied (the source's end, or a file system that copies
            // nothing without saying why): the buffer takes the rest and finds which.
            inKernel = false;
            continue;
        }
        if (buffer.empty())
            buffer.resize(std::min(size - copied, kCopyBuffer));
        size_t got = 0;
        err = ReadFully(from, buffer.data(), std::min(ask, buffer.size()), fromOffset + off_t(copied), &got);
        size_t put = 0;
        OSErr written = got > 0 ? WriteFully(to, buffer.data(), got, -1, &put) : noErr;
        copied += put;
        if (written != noErr)
            err = written;
    }
    if (done)
        *done = copied;
    return err;
}

OSErr CreateExclusive(const std::string& path, mode_t mode, int* fd) {
    *fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (*fd < 0 && errno == ENOENT && RemakeTemporaryItemsFolderFor(path))
        *fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (*fd < 0)
        return ErrnoToOSErr(errno);
    RemoveStaleSidecar(path);
    return noErr;
}

OSErr CreateTemporaryFile(const std::string& folder, const std::string& prefix, const std::string& suffix,
                          int* fd, std::string* path) {
    std::string pattern = folder + "/" + prefix + "XXXXXX" + suffix;
    *fd = ::mkostemps(pattern.data(), int(suffix.size()), O_CLOEXEC);
    if (*fd < 0)
        return ErrnoToOSErr(errno);
    *path = pattern;
    return noErr;
}

} // namespace vardo::files
