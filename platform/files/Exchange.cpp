// Exchanging two files: one atomic renameat2(RENAME_EXCHANGE) where the file system
// offers it; otherwise a hard link (or copy) of the destination, an atomic rename of the
// source over it, and a rename back, so the destination name never goes missing. A destination
// that is a symbolic link is followed to the file it names, which is the one exchanged.
#include "files/FileBridge.h"
#include "files/FilesInternal.h"
#include "files/Sidecar.h"
#include "files/WorkFile.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace vardo::files {
namespace {

int gFaultAfterStep = 0;
OSErr gFaultError = noErr;
int gSidecarFault = 0;
OSErr gSidecarFaultError = noErr;

// The names were checked as files before, but what stands there now is told by what opens.
OSErr CopyFile(const std::string& from, const std::string& to) {
    int in = -1;
    if (OSErr err = OpenRegularFile(from, O_RDONLY, &in))
        return err;
    int out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0) {
        int e = errno;
        close(in);
        return ErrnoToOSErr(e);
    }
    OSErr err = noErr;
    char buf[1 << 16];
    for (;;) {
        ssize_t n = read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n < 0)
                err = ErrnoToOSErr(errno);
            break;
        }
        for (ssize_t off = 0; off < n;) {
            ssize_t w = write(out, buf + off, size_t(n - off));
            if (w < 0 && errno == EINTR)
                continue;
            if (w < 0) {
                err = ErrnoToOSErr(errno);
                break;
            }
            off += w;
        }
        if (err)
            break;
    }
    struct stat st;
    if (err == noErr && fstat(in, &st) == 0)
        fchmod(out, st.st_mode & 07777);
    close(in);
    if (close(out) != 0 && err == noErr)
        err = ErrnoToOSErr(errno);
    if (err != noErr)
        unlink(to.c_str());
    return err;
}

// Keeps a second name for `path` under an unpredictable name in the same folder; link and
// O_EXCL never follow or replace anything planted there.
OSErr KeepAside(const std::string& path, std::string* aside) {
    for (int attempt = 0; attempt < 16; ++attempt) {
        UInt32 r = 0;
        if (getrandom(&r, sizeof r, 0) != sizeof r)
            r = UInt32(attempt) * 2654435761u ^ UInt32(getpid());
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, ".exchange-%08x", r);
        *aside = JoinPath(ParentPath(path), "." + LeafName(path).substr(0, 200) + suffix);
        if (link(path.c_str(), aside->c_str()) == 0)
            return noErr;
        if (errno == EEXIST)
            continue;
        if (errno != EPERM && errno != EOPNOTSUPP && errno != EMLINK && errno != EXDEV)
            return ErrnoToOSErr(errno);
        OSErr err = CopyFile(path, *aside);
        if (err == dupFNErr)
            continue;
        return err;
    }
    return dupFNErr;
}

bool Fault(int step, OSErr* err) {
    if (gFaultAfterStep != step)
        return false;
    *err = gFaultError;
    return true;
}

OSErr ExchangeByRenames(const std::string& src, const std::string& dst) {
    std::string aside;
    OSErr err = KeepAside(dst, &aside);  // step 1: dst's data now has a second name
    if (err == noErr && Fault(1, &err)) {
    }
    if (err != noErr) {
        if (!aside.empty())
            unlink(aside.c_str());
        return err;
    }
    if (rename(src.c_str(), dst.c_str()) != 0)  // step 2: atomic replace of dst
        err = ErrnoToOSErr(errno);
    else
        Fault(2, &err);
    if (err != noErr) {
        struct stat st;
        if (lstat(src.c_str(), &st) != 0) {
            // src's data already sits at dst: give it back its name, then restore dst.
            if (link(dst.c_str(), src.c_str()) != 0)
                CopyFile(dst, src);
            rename(aside.c_str(), dst.c_str());
        } else {
            unlink(aside.c_str());
        }
        return err;
    }
    if (rename(aside.c_str(), src.c_str()) != 0) {  // step 3
        err = ErrnoToOSErr(errno);
        if (link(dst.c_str(), src.c_str()) != 0)
            CopyFile(dst, src);
        rename(aside.c_str(), dst.c_str());
        return err;
    }
    return noErr;
}

// Two names on one file system but under different mounts cannot be exchanged (EXDEV). When
// one of the mounts is read-only that is what stops the exchange (a read-only bind mount of a
// folder of a writable disk), and the answer says so as a new file there is told (-44).
int CrossMountError(const std::string& src, const std::string& dst) {
    for (const std::string* path : {&dst, &src}) {
        struct statvfs vfs {};
        if (statvfs(path->c_str(), &vfs) == 0 && (vfs.f_flag & ST_RDONLY))
            return EROFS;
    }
    return EXDEV;
}

// Exchanges the data of the two names, atomically where the file system can.
OSErr ExchangeData(const std::string& src, const std::string& dst, bool faults) {
    const bool fallback = faults && gFaultAfterStep != 0;
    if (!fallback && renameat2(AT_FDCWD, src.c_str(), AT_FDCWD, dst.c_str(), RENAME_EXCHANGE) == 0)
        return noErr;
    if (!fallback && errno == EXDEV)
        return ErrnoToOSErr(CrossMountError(src, dst));
    if (!fallback && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        return ErrnoToOSErr(errno);
    if (faults)
        return ExchangeByRenames(src, dst);
    const int step = gFaultAfterStep;
    gFaultAfterStep = 0;
    OSErr err = ExchangeByRenames(src, dst);
    gFaultAfterStep = step;
    return err;
}

// The nth sidecar write of an exchange (1: the destination's, 2: the source's).
OSErr WriteExchangedSidecar(int nth, const std::string& path, const SidecarData& data) {
    if (gSidecarFault == nth)
        return gSidecarFaultError;
    return WriteSidecar(path, data);
}

// A destination that is a symbolic link is written through: the file it names takes the new
// data and the link stays, as work files treat links.
OSErr ExchangePaths(const std::string& src, const std::string& destination) {
    const std::string dst = ResolveLinks(destination);
    struct stat a, b;
    if (lstat(src.c_str(), &a) != 0 || lstat(dst.c_str(), &b) != 0)
        return ErrnoToOSErr(errno);
    if (!S_ISREG(a.st_mode) || !S_ISREG(b.st_mode))
        return notAFileErr;
    if (a.st_dev != b.st_dev)
        return ErrnoToOSErr(CrossMountError(src, dst));
    if (a.st_ino == b.st_ino)
        return noErr;
    SidecarData sideA, sideB;
    if (OSErr err = ReadSidecar(src, &sideA))
        return err;
    if (OSErr err = ReadSidecar(dst, &sideB))
        return err;
    if (OSErr err = ExchangeData(src, dst, true))
        return err;
    NoteReplaced(src);
    NoteReplaced(dst);
    // Finder information and resource forks travel with their data. Should either sidecar not
    // be written, the data go back as well: an exchange is whole or did not happen, and the
    // answer says which.
    OSErr err = WriteExchangedSidecar(1, dst, sideA);
    if (err == noErr)
        err = WriteExchangedSidecar(2, src, sideB);
    if (err == noErr)
        return noErr;
    if (ExchangeData(src, dst, false) == noErr) {
        NoteReplaced(src);
        NoteReplaced(dst);
        WriteSidecar(src, sideA);
        WriteSidecar(dst, sideB);
    }
    return err;
}

} // namespace

void SetExchangeFaultForTesting(int afterStep, OSErr err) {
    gFaultAfterStep = afterStep;
    gFaultError = err;
}

void SetExchangeSidecarFaultForTesting(int nth, OSErr err) {
    gSidecarFault = nth;
    gSidecarFaultError = err;
}

} // namespace vardo::files

using namespace vardo::files;

OSErr FSExchangeObjects(const FSRef* ref, const FSRef* destRef) {
    Entry a, b;
    if (OSErr err = ResolveRef(ref, &a))
        return err;
    if (OSErr err = ResolveRef(destRef, &b))
        return err;
    return ExchangePaths(a.path, b.path);
}

OSErr FSpExchangeFiles(const FSSpec* source, const FSSpec* dest) {
    std::string a, b;
    if (OSErr err = SpecPath(source, &a))
        return err;
    if (OSErr err = SpecPath(dest, &b))
        return err;
    return ExchangePaths(a, b);
}

OSErr FSExchangeObjectsCompat(const FSRef* sourceRef, const FSRef* destRef, FSRef* newSourceRef,
                              FSRef* newDestRef) {
    Entry a, b;
    if (OSErr err = ResolveRef(sourceRef, &a))
        return err;
    if (OSErr err = ResolveRef(destRef, &b))
        return err;
    if (OSErr err = ExchangePaths(a.path, b.path))
        return err;
    if (newSourceRef)
        if (OSErr err = MakeRef(a.path, newSourceRef))
            return err;
    if (newDestRef)
        if (OSErr err = MakeRef(b.path, newDestRef))
            return err;
    return noErr;
}
