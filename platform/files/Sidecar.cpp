#include "files/Sidecar.h"

#include "files/FileBridge.h"
#include "files/FilesInternal.h"
#include "files/ResourceFork.h"
#include "files/WorkFile.h"
#include "toolbox/Endian.h"
#include "toolbox/MacErrors.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace vardo::files {
namespace {

constexpr UInt32 kAppleDoubleMagic = 0x00051607;
constexpr UInt32 kAppleDoubleVersion = 0x00020000;
constexpr UInt32 kEntryResourceFork = 2;
constexpr UInt32 kEntryFinderInfo = 9;
constexpr size_t kHeaderSize = 26;
constexpr size_t kEntrySize = 12;

bool AllZero(const UInt8* p, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (p[i])
            return false;
    return true;
}

std::atomic<bool> gAttributesRefused{false};

// Errors that say this file cannot carry the attribute, where a sidecar still can: a file
// system without user attributes (ENOTSUP), an object of a kind that takes none (EPERM: links
// and devices), a file this process may not change (EACCES), a name not there (ENOENT).
bool AttributeNotHere(int e) { return e == ENOTSUP || e == EOPNOTSUPP || e == EPERM || e == EACCES || e == ENOENT; }

// Reads the attribute of the object at path: 0 (and *found), or the errno.
int GetFinderInfoAttribute(const std::string& path, UInt8* finderInfo, bool* found) {
    *found = false;
    if (gAttributesRefused)
        return ENOTSUP;
    UInt8 buffer[32] = {};
    const ssize_t n = ::lgetxattr(path.c_str(), kFinderInfoAttribute, buffer, sizeof buffer);
    if (n < 0)
        return errno == ENODATA ? 0 : errno == ERANGE ? EINVAL : errno;
    // Fewer bytes than the record: what is there, the rest zero (as the sidecar reads them).
    std::memcpy(finderInfo, buffer, 32);
    *found = true;
    return 0;
}

// Sets (or, all zero, removes) the attribute of the object at path: 0, or the errno.
int SetFinderInfoAttributeAt(const std::string& path, const UInt8* finderInfo) {
    if (gAttributesRefused)
        return ENOTSUP;
    if (AllZero(finderInfo, 32))
        return ::lremovexattr(path.c_str(), kFinderInfoAttribute) == 0 || errno == ENODATA ? 0 : errno;
    return ::lsetxattr(path.c_str(), kFinderInfoAttribute, finderInfo, 32, 0) == 0 ? 0 : errno;
}

// Puts the Finder information in the attribute where the file can carry it. *done false: the
// sidecar is to hold it (the file carries no attribute that would hide it).
OSErr WriteFinderInfoAttribute(const std::string& filePath, const UInt8* finderInfo, bool* done) {
    *done = false;
    const int e = SetFinderInfoAttributeAt(filePath, finderInfo);
    if (e == 0) {
        *done = true;
        return noErr;
    }
    if (!AttributeNotHere(e))
        return ErrnoToOSErr(e);
    // An attribute this process may not change would be read before the sidecar.
    UInt8 old[32];
    bool found = false;
    if (e != ENOTSUP && e != EOPNOTSUPP && GetFinderInfoAttribute(filePath, old, &found) == 0 && found)
        return ErrnoToOSErr(e);
    return noErr;
}

} // namespace

void SetFinderInfoAttributesRefusedForTesting(bool refused) { gAttributesRefused = refused; }

bool FolderKeepsFinderInfoInAttributes(const std::string& folder) {
    if (gAttributesRefused)
        return false;
    UInt8 info[32];
    const ssize_t n = ::getxattr(folder.c_str(), kFinderInfoAttribute, info, sizeof info);
    return n >= 0 || (errno != ENOTSUP && errno != EOPNOTSUPP);
}

size_t LongestNameWithFinderInfo(const std::string& folder) {
    return FolderKeepsFinderInfoInAttributes(folder) ? 255 : 255 - 2;
}

int SetFinderInfoAttribute(int fd, const UInt8 finderInfo[32]) {
    if (gAttributesRefused)
        return ENOTSUP;
    if (AllZero(finderInfo, 32))
        return ::fremovexattr(fd, kFinderInfoAttribute) == 0 || errno == ENODATA ? 0 : errno;
    return ::fsetxattr(fd, kFinderInfoAttribute, finderInfo, 32, 0) == 0 ? 0 : errno;
}

OSErr CopyFinderInfoAttribute(const std::string& path, int fd) {
    UInt8 info[32];
    bool found = false;
    if (GetFinderInfoAttribute(path, info, &found) != 0 || !found)
        return noErr;
    const int e = SetFinderInfoAttribute(fd, info);
    return e == 0 || AttributeNotHere(e) ? noErr : ErrnoToOSErr(e);
}

OSErr CopyFinderInfoAttribute(int from, int to) {
    if (gAttributesRefused)
        return noErr;
    UInt8 info[32] = {};
    if (::fgetxattr(from, kFinderInfoAttribute, info, sizeof info) < 0)
        return noErr;  // none, or none to be had here
    const int e = SetFinderInfoAttribute(to, info);
    return e == 0 || AttributeNotHere(e) ? noErr : ErrnoToOSErr(e);
}

bool IsSidecarName(const std::string& leaf) { return leaf.size() > 2 && leaf.compare(0, 2, "._") == 0; }

std::string SidecarPath(const std::string& filePath) {
    return JoinPath(ParentPath(filePath), "._" + LeafName(filePath));
}

namespace {

// Walks an AppleDouble layout of `size` bytes that `read(offset, length, destination)` copies
// from (0, or the error of a read), taking only the entries in `parts`: the header and the
// entry table (at most 65535 entries of 12 bytes) are all it reads besides them.
template <typename Read>
OSErr WalkAppleDouble(UInt64 size, unsigned parts, SidecarData* data, Read&& read) {
    *data = SidecarData{};
    UInt8 header[kHeaderSize];
    if (size < kHeaderSize)
        return paramErr;
    if (OSErr err = read(0, kHeaderSize, header))
        return err;
    if (endian::ReadBE32(header) != kAppleDoubleMagic)
        return paramErr;
    UInt32 version = endian::ReadBE32(header + 4);
    if (version != kAppleDoubleVersion && version != 0x00010000)
        return paramErr;
    size_t count = endian::ReadBE16(header + 24);
    if (size < kHeaderSize + count * kEntrySize)
        return eofErr;
    std::vector<UInt8> table(count * kEntrySize);
    if (OSErr err = read(kHeaderSize, table.size(), table.data()))
        return err;
    for (size_t i = 0; i < count; ++i) {
        const UInt8* e = table.data() + i * kEntrySize;
        UInt32 id = endian::ReadBE32(e);
        UInt64 offset = endian::ReadBE32(e + 4);
        UInt64 length = endian::ReadBE32(e + 8);
        if (offset > size || length > size - offset)
            return eofErr;
        if (id == kEntryFinderInfo && (parts & kSidecarFinderInfo)) {
            if (OSErr err = read(offset, size_t(std::min<UInt64>(length, 32)), data->finderInfo))
                return err;
        } else if (id == kEntryResourceFork) {
            data->resourceForkSize = length;
            if (!(parts & kSidecarResourceFork))
                continue;
            if (length > kMaxResourceForkBytes)
                return fsDataTooBigErr;
            data->resourceFork.resize(size_t(length));
            if (OSErr err = read(offset, size_t(length), reinterpret_cast<UInt8*>(data->resourceFork.data())))
                return err;
        }
    }
    data->present = true;
    return noErr;
}

} // namespace

OSErr ParseAppleDouble(const std::string& bytes, SidecarData* data) {
    return WalkAppleDouble(bytes.size(), kSidecarWhole, data, [&](UInt64 offset, size_t length, UInt8* to) {
        std::memcpy(to, bytes.data() + offset, length);
        return noErr;
    });
}

std::string FormatAppleDouble(const SidecarData& data) {
    const size_t entries = 2;
    const size_t finderOffset = kHeaderSize + entries * kEntrySize;
    const size_t rsrcOffset = finderOffset + 32;
    std::string out(rsrcOffset, '\0');
    UInt8* p = reinterpret_cast<UInt8*>(out.data());
    endian::WriteBE32(p, kAppleDoubleMagic);
    endian::WriteBE32(p + 4, kAppleDoubleVersion);
    endian::WriteBE16(p + 24, UInt16(entries));
    UInt8* e = p + kHeaderSize;
    endian::WriteBE32(e, kEntryFinderInfo);
    endian::WriteBE32(e + 4, UInt32(finderOffset));
    endian::WriteBE32(e + 8, 32);
    endian::WriteBE32(e + 12, kEntryResourceFork);
    endian::WriteBE32(e + 16, UInt32(rsrcOffset));
    endian::WriteBE32(e + 20, UInt32(data.resourceFork.size()));
    std::memcpy(p + finderOffset, data.finderInfo, 32);
    out += data.resourceFork;
    return out;
}

namespace {

OSErr ReadSidecarFile(const std::string& filePath, unsigned parts, SidecarData* data) {
    *data = SidecarData{};
    int fd = -1;
    OSErr err = OpenRegularFile(SidecarPath(filePath), O_RDONLY | O_NOFOLLOW, &fd);
    // Nothing there, a name too long to have one beside it, or something else under its name
    // (a link, a FIFO, a device, a folder) that this system never wrote: the file has none.
    if (err == fnfErr || err == bdNamErr || err == notAFileErr)
        return noErr;
    if (err != noErr)
        return err;
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        err = ErrnoToOSErr(errno);
    else
        // A sidecar that shrinks while read ends short: damaged (eofErr).
        err = WalkAppleDouble(UInt64(st.st_size), parts, data, [fd](UInt64 offset, size_t length, UInt8* to) {
            return ReadFully(fd, to, length, off_t(offset));
        });
    ::close(fd);
    if (err)
        *data = SidecarData{};
    return err;
}

} // namespace

OSErr ReadSidecar(const std::string& filePath, SidecarData* data, unsigned parts) {
    *data = SidecarData{};
    UInt8 info[32] = {};
    bool found = false;
    const int e = GetFinderInfoAttribute(filePath, info, &found);
    if (e != 0 && !AttributeNotHere(e))
        return ErrnoToOSErr(e);
    if (OSErr err = ReadSidecarFile(filePath, parts, data))
        return err;
    if (found) {
        data->present = true;
        std::memcpy(data->finderInfo, info, 32);
    }
    return noErr;
}

OSErr WriteSidecar(const std::string& filePath, const SidecarData& data) {
    std::string target = SidecarPath(filePath);
    bool inAttribute = false;
    if (OSErr err = WriteFinderInfoAttribute(filePath, data.finderInfo, &inAttribute))
        return err;
    if ((inAttribute || AllZero(data.finderInfo, 32)) && data.resourceFork.empty()) {
        // A name too long for a sidecar beside it has none.
        if (unlink(target.c_str()) != 0 && errno != ENOENT && errno != ENAMETOOLONG)
            return ErrnoToOSErr(errno);
        return noErr;
    }
    if (data.resourceFork.size() > 0xFFFFFFFFu - 256)
        return dskFulErr;
    WorkFile work;
    if (OSErr err = work.CreateBeside(target))
        return err;
    const std::string bytes = FormatAppleDouble(data);
    if (OSErr err = WriteFully(work.descriptor(), bytes.data(), bytes.size()))
        return err;  // the work file goes with `work`
    return work.Commit();
}

OSErr WriteNewSidecar(const std::string& filePath, const SidecarData& data) {
    bool inAttribute = false;
    if (OSErr err = WriteFinderInfoAttribute(filePath, data.finderInfo, &inAttribute))
        return err;
    if (inAttribute && data.resourceFork.empty()) {
        RemoveStaleSidecar(filePath);
        return noErr;
    }
    if ((AllZero(data.finderInfo, 32) && data.resourceFork.empty()) || data.resourceFork.size() > 0xFFFFFFFFu - 256)
        return WriteSidecar(filePath, data);
    WorkFile work;
    if (OSErr err = work.CreateNewBeside(SidecarPath(filePath)))
        return err;
    const std::string bytes = FormatAppleDouble(data);
    if (OSErr err = WriteFully(work.descriptor(), bytes.data(), bytes.size()))
        return err;  // the unnamed file goes with `work`
    const OSErr err = work.Commit();
    return err == dupFNErr ? WriteSidecar(filePath, data) : err;
}

void RemoveStaleSidecar(const std::string& filePath) {
    unlink(SidecarPath(filePath).c_str());
}

} // namespace vardo::files
