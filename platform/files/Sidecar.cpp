#include "files/Sidecar.h"

#include "files/FileBridge.h"
#include "files/FilesInternal.h"
#include "files/WorkFile.h"
#include "toolbox/Endian.h"
#include "toolbox/MacErrors.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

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

OSErr ReadAll(int fd, std::string* out) {
    out->clear();
    char buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return ErrnoToOSErr(errno);
        }
        if (n == 0)
            return noErr;
        out->append(buf, size_t(n));
    }
}

OSErr WriteAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return ErrnoToOSErr(errno);
        }
        done += size_t(n);
    }
    return noErr;
}

} // namespace

std::string SidecarPath(const std::string& filePath) {
    return JoinPath(ParentPath(filePath), "._" + LeafName(filePath));
}

OSErr ParseAppleDouble(const std::string& bytes, SidecarData* data) {
    *data = SidecarData{};
    const UInt8* p = reinterpret_cast<const UInt8*>(bytes.data());
    if (bytes.size() < kHeaderSize || endian::ReadBE32(p) != kAppleDoubleMagic)
        return paramErr;
    UInt32 version = endian::ReadBE32(p + 4);
    if (version != kAppleDoubleVersion && version != 0x00010000)
        return paramErr;
    size_t count = endian::ReadBE16(p + 24);
    if (bytes.size() < kHeaderSize + count * kEntrySize)
        return eofErr;
    for (size_t i = 0; i < count; ++i) {
        const UInt8* e = p + kHeaderSize + i * kEntrySize;
        UInt32 id = endian::ReadBE32(e);
        UInt64 offset = endian::ReadBE32(e + 4);
        UInt64 length = endian::ReadBE32(e + 8);
        if (offset > bytes.size() || length > bytes.size() - offset)
            return eofErr;
        if (id == kEntryFinderInfo)
            std::memcpy(data->finderInfo, p + offset, std::min<UInt64>(length, 32));
        else if (id == kEntryResourceFork)
            data->resourceFork.assign(bytes, size_t(offset), size_t(length));
    }
    data->present = true;
    return noErr;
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

OSErr ReadSidecar(const std::string& filePath, SidecarData* data) {
    *data = SidecarData{};
    int fd = open(SidecarPath(filePath).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return errno == ENOENT ? noErr : ErrnoToOSErr(errno);
    std::string bytes;
    OSErr err = ReadAll(fd, &bytes);
    close(fd);
    if (err != noErr)
        return err;
    return ParseAppleDouble(bytes, data);
}

OSErr WriteSidecar(const std::string& filePath, const SidecarData& data) {
    std::string target = SidecarPath(filePath);
    if (AllZero(data.finderInfo, 32) && data.resourceFork.empty()) {
        if (unlink(target.c_str()) != 0 && errno != ENOENT)
            return ErrnoToOSErr(errno);
        return noErr;
    }
    if (data.resourceFork.size() > 0xFFFFFFFFu - 256)
        return dskFulErr;
    WorkFile work;
    if (OSErr err = work.CreateBeside(target))
        return err;
    if (OSErr err = WriteAll(work.descriptor(), FormatAppleDouble(data)))
        return err;  // the work file goes with `work`
    return work.Commit();
}

OSErr WriteNewSidecar(const std::string& filePath, const SidecarData& data) {
    if ((AllZero(data.finderInfo, 32) && data.resourceFork.empty()) || data.resourceFork.size() > 0xFFFFFFFFu - 256)
        return WriteSidecar(filePath, data);
    WorkFile work;
    if (OSErr err = work.CreateNewBeside(SidecarPath(filePath)))
        return err;
    if (OSErr err = WriteAll(work.descriptor(), FormatAppleDouble(data)))
        return err;  // the unnamed file goes with `work`
    const OSErr err = work.Commit();
    return err == dupFNErr ? WriteSidecar(filePath, data) : err;
}

void RemoveStaleSidecar(const std::string& filePath) {
    unlink(SidecarPath(filePath).c_str());
}

} // namespace vardo::files
