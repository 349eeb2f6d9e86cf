// Open forks: data forks are file descriptors read and written at 64-bit positions;
// resource forks are held in memory and written back into the sidecar.
#include "files/FileBridge.h"
#include "files/FilesInternal.h"
#include "files/Sidecar.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace vardo::files {
namespace {

struct Fork {
    std::string path;
    Identity id;
    int fd = -1;              // data fork
    bool resource = false;
    std::string rsrc;         // resource fork contents
    bool dirty = false;
    bool canRead = false;
    bool canWrite = false;
    bool shared = false;
    SInt64 mark = 0;
};

struct Forks {
    std::mutex lock;
    std::map<FSIORefNum, Fork> open;
    std::set<FSIORefNum> used;
    FSIORefNum next = 100;
};

Forks& F() {
    static Forks* f = new Forks;
    return *f;
}

OSErr ForkSize(const Fork& f, SInt64* size) {
    if (f.resource) {
        *size = SInt64(f.rsrc.size());
        return noErr;
    }
    struct stat st;
    if (fstat(f.fd, &st) != 0)
        return ErrnoToOSErr(errno);
    *size = st.st_size;
    return noErr;
}

OSErr Position(const Fork& f, UInt16 mode, SInt64 offset, SInt64* pos) {
    SInt64 size = 0;
    switch (mode & 3) {
    case fsAtMark: *pos = f.mark; return noErr;
    case fsFromStart: *pos = offset; break;
    case fsFromLEOF:
        if (OSErr err = ForkSize(f, &size))
            return err;
        *pos = size + offset;
        break;
    case fsFromMark: *pos = f.mark + offset; break;
    }
    return *pos < 0 ? posErr : noErr;
}

OSErr FlushResource(Fork& f) {
    if (!f.resource || !f.dirty)
        return noErr;
    if (OSErr err = WriteResourceFork(f.path, f.rsrc))
        return err;
    f.dirty = false;
    return noErr;
}

// Runs op on the open fork under the table lock; unknown numbers give rfNumErr.
template <typename Op>
OSErr WithFork(FSIORefNum refNum, Op op) {
    Forks& forks = F();
    std::lock_guard g(forks.lock);
    auto it = forks.open.find(refNum);
    if (it == forks.open.end())
        return rfNumErr;
    return op(it->second);
}

// Repeats a positioned read or write until the count is done, the file ends (0) or an
// error other than an interruption happens.
template <typename Op>
OSErr Transfer(ByteCount count, ByteCount* done, Op op) {
    while (*done < count) {
        ssize_t n = op(*done, std::min<ByteCount>(count - *done, ByteCount(1) << 30));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return ErrnoToOSErr(errno);
        }
        if (n == 0)
            break;
        *done += ByteCount(n);
    }
    return noErr;
}

bool IsResourceForkName(UniCharCount length, const UniChar* name) {
    static const char kName[] = "RESOURCE_FORK";
    if (length != sizeof kName - 1 || !name)
        return false;
    for (size_t i = 0; i < length; ++i)
        if (name[i] != UniChar(kName[i]))
            return false;
    return true;
}

OSErr OpenForkAt(const std::string& path, bool resource, SInt8 permissions, FSIORefNum* refNum) {
    if (!refNum)
        return paramErr;
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return ErrnoToOSErr(errno);
    if (!S_ISREG(st.st_mode))
        return notAFileErr;
    Fork f;
    f.path = path;
    f.id = IdentityOf(st);
    f.resource = resource;
    f.shared = permissions == fsRdWrShPerm;
    bool wantWrite = permissions == fsWrPerm || permissions == fsRdWrPerm || permissions == fsRdWrShPerm;
    bool locked = (st.st_mode & 0222) == 0;
    if (wantWrite && locked)
        return permErr;
    bool tryWrite = wantWrite || (permissions == fsCurPerm && !locked);
    f.canRead = permissions != fsWrPerm;
    f.canWrite = tryWrite;
    {
        Forks& forks = F();
        std::lock_guard g(forks.lock);
        for (auto& [n, other] : forks.open)
            if (other.id == f.id && other.resource == resource && other.canWrite && wantWrite &&
                !(other.shared && f.shared))
                return opWrErr;
    }
    if (resource) {
        if (OSErr err = ReadResourceFork(path, &f.rsrc))
            return err;
    } else {
        // Opened without waiting: what the name stands for may have become a FIFO or a device
        // since the look above.
        OSErr err = OpenRegularFile(path, tryWrite ? O_RDWR : O_RDONLY, &f.fd);
        if (err && permissions == fsCurPerm && tryWrite && (err == afpAccessDenied || err == wPrErr)) {
            f.canWrite = false;
            err = OpenRegularFile(path, O_RDONLY, &f.fd);
        }
        if (err)
            return err == afpAccessDenied && wantWrite ? permErr : err;
    }
    FSIORefNum n = AllocateRefNum();
    if (n == 0) {
        if (f.fd >= 0)
            close(f.fd);
        return tmfoErr;
    }
    NoteOpened(f.id);
    {
        Forks& forks = F();
        std::lock_guard g(forks.lock);
        forks.open.emplace(n, std::move(f));
    }
    *refNum = n;
    return noErr;
}

} // namespace

FSIORefNum AllocateRefNum() {
    Forks& forks = F();
    std::lock_guard g(forks.lock);
    for (int tries = 0; tries < 32000; ++tries) {
        FSIORefNum n = forks.next;
        forks.next = FSIORefNum(forks.next >= 32000 ? 100 : forks.next + 1);
        if (forks.used.insert(n).second)
            return n;
    }
    return 0;
}

void ReleaseRefNum(FSIORefNum refNum) {
    Forks& forks = F();
    std::lock_guard g(forks.lock);
    forks.used.erase(refNum);
}

int ForkDescriptor(FSIORefNum refNum) {
    int fd = -1;
    WithFork(refNum, [&](Fork& f) {
        fd = f.fd;
        return noErr;
    });
    return fd;
}

OSErr ReadResourceFork(const std::string& path, std::string* bytes) {
    SidecarData side;
    if (OSErr err = ReadSidecar(path, &side, kSidecarResourceFork))
        return err;
    *bytes = std::move(side.resourceFork);
    return noErr;
}

OSErr WriteResourceFork(const std::string& path, const std::string& bytes) {
    // The old fork is replaced whole: only the Finder information is kept.
    SidecarData side;
    if (OSErr err = ReadSidecar(path, &side, kSidecarFinderInfo))
        return err;
    side.resourceFork = bytes;
    return WriteSidecar(path, side);
}

} // namespace vardo::files

using namespace vardo::files;

OSErr FSOpenFork(const FSRef* ref, UniCharCount forkNameLength, const UniChar* forkName, SInt8 permissions,
                 FSIORefNum* forkRefNum) {
    Entry e;
    if (OSErr err = ResolveRef(ref, &e))
        return err;
    bool resource = false;
    if (forkNameLength != 0) {
        if (!IsResourceForkName(forkNameLength, forkName))
            return errFSForkNotFound;
        resource = true;
    }
    return OpenForkAt(e.path, resource, permissions, forkRefNum);
}

OSErr FSpOpenDF(const FSSpec* spec, SInt8 permission, FSIORefNum* refNum) {
    std::string path;
    if (OSErr err = SpecPath(spec, &path))
        return err;
    return OpenForkAt(path, false, permission, refNum);
}

OSErr FSpOpenRF(const FSSpec* spec, SInt8 permission, FSIORefNum* refNum) {
    std::string path;
    if (OSErr err = SpecPath(spec, &path))
        return err;
    return OpenForkAt(path, true, permission, refNum);
}

OSErr FSReadFork(FSIORefNum forkRefNum, UInt16 positionMode, SInt64 positionOffset, ByteCount requestCount,
                 void* buffer, ByteCount* actualCount) {
    if (actualCount)
        *actualCount = 0;
    if (!buffer && requestCount)
        return paramErr;
    return WithFork(forkRefNum, [&](Fork& f) -> OSErr {
        if (!f.canRead)
            return afpAccessDenied;
        SInt64 pos;
        if (OSErr err = Position(f, positionMode, positionOffset, &pos))
            return err;
        ByteCount done = 0;
        OSErr result = noErr;
        if (f.resource) {
            SInt64 avail = std::max<SInt64>(0, SInt64(f.rsrc.size()) - pos);
            done = ByteCount(std::min<SInt64>(avail, SInt64(requestCount)));
            if (done)
                std::memcpy(buffer, f.rsrc.data() + pos, done);
        } else {
            result = Transfer(requestCount, &done, [&](size_t at, size_t chunk) {
                return pread(f.fd, static_cast<char*>(buffer) + at, chunk, off_t(pos + SInt64(at)));
            });
        }
        if (result == noErr && done < requestCount)
            result = eofErr;
        f.mark = pos + SInt64(done);
        if (actualCount)
            *actualCount = done;
        return result;
    });
}

OSErr FSWriteFork(FSIORefNum forkRefNum, UInt16 positionMode, SInt64 positionOffset, ByteCount requestCount,
                  const void* buffer, ByteCount* actualCount) {
    if (actualCount)
        *actualCount = 0;
    if (!buffer && requestCount)
        return paramErr;
    return WithFork(forkRefNum, [&](Fork& f) -> OSErr {
        if (!f.canWrite)
            return wrPermErr;
        SInt64 pos;
        if (OSErr err = Position(f, positionMode, positionOffset, &pos))
            return err;
        ByteCount done = 0;
        OSErr result = noErr;
        if (f.resource) {
            if (UInt64(pos) + requestCount > 0x7FFFFFFFull)
                return dskFulErr;
            if (f.rsrc.size() < size_t(pos) + requestCount)
                f.rsrc.resize(size_t(pos) + requestCount);
            std::memcpy(f.rsrc.data() + pos, buffer, requestCount);
            f.dirty = true;
            done = requestCount;
        } else {
            result = Transfer(requestCount, &done, [&](size_t at, size_t chunk) {
                return pwrite(f.fd, static_cast<const char*>(buffer) + at, chunk, off_t(pos + SInt64(at)));
            });
            if (result == noErr && done < requestCount)
                result = ioErr;  // the file system took nothing more
        }
        f.mark = pos + SInt64(done);
        if (actualCount)
            *actualCount = done;
        return result;
    });
}

OSErr FSGetForkPosition(FSIORefNum forkRefNum, SInt64* position) {
    if (!position)
        return paramErr;
    return WithFork(forkRefNum, [&](Fork& f) {
        *position = f.mark;
        return noErr;
    });
}

OSErr FSSetForkPosition(FSIORefNum forkRefNum, UInt16 positionMode, SInt64 positionOffset) {
    return WithFork(forkRefNum, [&](Fork& f) -> OSErr {
        SInt64 pos, size;
        if (OSErr err = Position(f, positionMode, positionOffset, &pos))
            return err;
        if (OSErr err = ForkSize(f, &size))
            return err;
        if (pos > size)
            return eofErr;
        f.mark = pos;
        return noErr;
    });
}

OSErr FSGetForkSize(FSIORefNum forkRefNum, SInt64* forkSize) {
    if (!forkSize)
        return paramErr;
    return WithFork(forkRefNum, [&](Fork& f) { return ForkSize(f, forkSize); });
}

OSErr FSSetForkSize(FSIORefNum forkRefNum, UInt16 positionMode, SInt64 positionOffset) {
    return WithFork(forkRefNum, [&](Fork& f) -> OSErr {
        if (!f.canWrite)
            return wrPermErr;
        SInt64 size;
        if (OSErr err = Position(f, positionMode, positionOffset, &size))
            return err;
        if (f.resource) {
            if (size > 0x7FFFFFFF)
                return dskFulErr;
            f.rsrc.resize(size_t(size));
            f.dirty = true;
        } else if (ftruncate(f.fd, off_t(size)) != 0) {
            return ErrnoToOSErr(errno);
        }
        if (f.mark > size)
            f.mark = size;
        return noErr;
    });
}

OSErr FSFlushFork(FSIORefNum forkRefNum) {
    return WithFork(forkRefNum, [&](Fork& f) -> OSErr {
        if (f.resource)
            return FlushResource(f);
        if (f.canWrite && fdatasync(f.fd) != 0 && errno != EINVAL)
            return ErrnoToOSErr(errno);
        return noErr;
    });
}

OSErr FSCloseFork(FSIORefNum forkRefNum) {
    Fork f;
    {
        Forks& forks = F();
        std::lock_guard g(forks.lock);
        auto it = forks.open.find(forkRefNum);
        if (it == forks.open.end())
            return rfNumErr;
        f = std::move(it->second);
        forks.open.erase(it);
        forks.used.erase(forkRefNum);
    }
    OSErr err = FlushResource(f);
    if (f.fd >= 0 && close(f.fd) != 0 && err == noErr)
        err = ErrnoToOSErr(errno);
    NoteClosed(f.id);
    return err;
}

OSErr FSGetTotalForkSizes(const FSRef* ref, UInt64* totalLogicalSize, UInt64* totalPhysicalSize,
                          ItemCount* forkCount) {
    FSCatalogInfo info;
    if (OSErr err = FSGetCatalogInfo(ref, kFSCatInfoDataSizes | kFSCatInfoRsrcSizes, &info, nullptr, nullptr,
                                     nullptr))
        return err;
    if (totalLogicalSize)
        *totalLogicalSize = info.dataLogicalSize + info.rsrcLogicalSize;
    if (totalPhysicalSize)
        *totalPhysicalSize = info.dataPhysicalSize + info.rsrcPhysicalSize;
    if (forkCount)
        *forkCount = 1 + (info.rsrcLogicalSize ? 1 : 0);
    return noErr;
}

OSErr FSpReadFileDF(const FSSpec* spec, SInt64 offset, ByteCount* size, void* buffer) {
    if (!size)
        return paramErr;
    FSIORefNum ref;
    if (OSErr err = FSpOpenDF(spec, fsRdPerm, &ref))
        return err;
    ByteCount actual = 0;
    OSErr err = FSReadFork(ref, fsFromStart, offset, *size, buffer, &actual);
    *size = actual;
    OSErr closeErr = FSCloseFork(ref);
    return err != noErr ? err : closeErr;
}

OSErr FSRead(FSIORefNum refNum, SInt32* count, void* buffPtr) {
    if (!count || *count < 0)
        return paramErr;
    ByteCount actual = 0;
    OSErr err = FSReadFork(refNum, fsAtMark, 0, ByteCount(*count), buffPtr, &actual);
    *count = SInt32(actual);
    return err;
}

OSErr FSWrite(FSIORefNum refNum, SInt32* count, const void* buffPtr) {
    if (!count || *count < 0)
        return paramErr;
    ByteCount actual = 0;
    OSErr err = FSWriteFork(refNum, fsAtMark, 0, ByteCount(*count), buffPtr, &actual);
    *count = SInt32(actual);
    return err;
}

OSErr FSClose(FSIORefNum refNum) { return FSCloseFork(refNum); }

OSErr GetFPos(FSIORefNum refNum, SInt32* filePos) {
    SInt64 pos;
    OSErr err = FSGetForkPosition(refNum, &pos);
    if (err == noErr && filePos)
        *filePos = pos > INT32_MAX ? INT32_MAX : SInt32(pos);
    return err;
}

OSErr SetFPos(FSIORefNum refNum, SInt16 posMode, SInt32 posOff) {
    return FSSetForkPosition(refNum, UInt16(posMode), posOff);
}

OSErr GetEOF(FSIORefNum refNum, SInt32* logEOF) {
    SInt64 size;
    OSErr err = FSGetForkSize(refNum, &size);
    if (err == noErr && logEOF)
        *logEOF = size > INT32_MAX ? INT32_MAX : SInt32(size);
    return err;
}

OSErr SetEOF(FSIORefNum refNum, SInt32 logEOF) { return FSSetForkSize(refNum, fsFromStart, logEOF); }
