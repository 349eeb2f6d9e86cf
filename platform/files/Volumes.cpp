// Volumes are mounted file systems, found through /proc/self/mountinfo.
#include "files/FileBridge.h"
#include "files/FilesInternal.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <vector>

namespace vardo::files {
namespace {

using Mount = MountInfo;

std::string Unescape(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 3 < s.size()) {
            int v = (s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0');
            out.push_back(char(v));
            i += 3;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

} // namespace

std::vector<MountInfo> Mounts() {
    std::vector<Mount> out;
    std::ifstream in("/proc/self/mountinfo");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string id, parent, majmin, root, point, options;
        ls >> id >> parent >> majmin >> root >> point >> options;
        std::string tok, fsType;
        while (ls >> tok && tok != "-") {
        }
        ls >> fsType;
        unsigned maj = 0, min = 0;
        if (std::sscanf(majmin.c_str(), "%u:%u", &maj, &min) != 2)
            continue;
        point = Unescape(point);
        // Use the device the kernel reports for the mounted root (it differs from the
        // mountinfo numbers on some file systems).
        struct stat st;
        UInt64 dev = stat(point.c_str(), &st) == 0 ? UInt64(st.st_dev) : UInt64(makedev(maj, min));
        bool ro = (options + ",").find("ro,") == 0 || options.find(",ro,") != std::string::npos;
        // A later mount on the same point hides the earlier one.
        for (auto& m : out)
            if (m.point == point)
                m.dev = ~UInt64(0);
        out.push_back(Mount{dev, point, fsType, ro});
    }
    return out;
}

namespace {

bool FindMount(UInt64 dev, Mount* mount) {
    for (const auto& m : Mounts())
        if (m.dev == dev) {
            *mount = m;
            return true;
        }
    struct stat st;
    if (stat("/", &st) == 0 && UInt64(st.st_dev) == dev) {
        *mount = Mount{dev, "/", "", false};
        return true;
    }
    return false;
}

bool ReadFlag(const std::string& path) {
    std::ifstream in(path);
    int v = 0;
    return (in >> v) && v != 0;
}

bool IsRemovable(UInt64 dev) {
    char base[64];
    std::snprintf(base, sizeof base, "/sys/dev/block/%u:%u", major(dev_t(dev)), minor(dev_t(dev)));
    return ReadFlag(std::string(base) + "/removable") || ReadFlag(std::string(base) + "/../removable");
}

OSErr VolumeMount(FSVolumeRefNum volume, Mount* m) {
    UInt64 dev;
    if (!DeviceForVolume(volume, &dev))
        return nsvErr;
    if (!FindMount(dev, m))
        return nsvErr;
    return noErr;
}

} // namespace
} // namespace vardo::files

using namespace vardo::files;

OSErr FSGetVRefNum(const FSRef* ref, FSVolumeRefNum* vRefNum) {
    if (!vRefNum)
        return paramErr;
    Entry e;
    if (OSErr err = ResolveRef(ref, &e))
        return err;
    *vRefNum = VolumeForDevice(e.id.dev);
    return noErr;
}

OSErr FSGetVolumeMountPoint(FSVolumeRefNum volume, FSRef* root) {
    Mount m;
    if (OSErr err = VolumeMount(volume, &m))
        return err;
    return MakeRef(m.point, root);
}

OSErr FSGetVolumeInfo(FSVolumeRefNum volume, ItemCount volumeIndex, FSVolumeRefNum* actualVolume,
                      FSVolumeInfoBitmap whichInfo, FSVolumeInfo* info, HFSUniStr255* volumeName,
                      FSRef* rootDirectory) {
    Mount m;
    if (volumeIndex > 0) {
        std::vector<Mount> all;
        for (const auto& x : Mounts())
            if (x.dev != ~UInt64(0))
                all.push_back(x);
        if (size_t(volumeIndex) > all.size())
            return nsvErr;
        m = all[size_t(volumeIndex) - 1];
        volume = VolumeForDevice(m.dev);
    } else if (OSErr err = VolumeMount(volume, &m)) {
        return err;
    }
    if (actualVolume)
        *actualVolume = volume;
    if (info && whichInfo != kFSVolInfoNone) {
        std::memset(info, 0, sizeof(*info));
        struct statvfs vs;
        if (statvfs(m.point.c_str(), &vs) == 0) {
            info->blockSize = UInt32(vs.f_frsize);
            info->totalBytes = UInt64(vs.f_blocks) * vs.f_frsize;
            info->freeBytes = UInt64(vs.f_bavail) * vs.f_frsize;
            info->totalBlocks = UInt32(std::min<UInt64>(vs.f_blocks, 0xFFFFFFFFu));
            info->freeBlocks = UInt32(std::min<UInt64>(vs.f_bavail, 0xFFFFFFFFu));
            info->fileCount = UInt32(std::min<UInt64>(vs.f_files - vs.f_ffree, 0xFFFFFFFFu));
            if (vs.f_flag & ST_RDONLY)
                info->flags |= kFSVolFlagSoftwareLockedMask;
        }
        if (m.readOnly)
            info->flags |= kFSVolFlagSoftwareLockedMask;
        info->signature = 0x482B;  // reported as an extended-format volume
    }
    if (volumeName)
        NameToHFSUni(m.point == "/" ? "/" : LeafName(m.point), volumeName);
    if (rootDirectory)
        if (OSErr err = MakeRef(m.point, rootDirectory))
            return err;
    return noErr;
}

OSErr FSGetVolParms(FSVolumeRefNum volRefNum, UInt32 bufferSize, GetVolParmsInfoBuffer* volParmsInfo,
                    UInt32* actualInfoSize) {
    if (!volParmsInfo)
        return paramErr;
    Mount m;
    if (OSErr err = VolumeMount(volRefNum, &m))
        return err;
    GetVolParmsInfoBuffer full{};
    full.vMVersion = 3;
    full.vMAttrib = SInt32((1 << bHasExtFSVol) | (1 << bHasMoveRename) | (1 << bNoDeskItems));
    full.vMExtendedAttributes = SInt32((1 << bSupportsHFSPlusAPIs) | (1 << bSupportsFSExchangeObjects) |
                                       (1 << bSupports2TBFiles) | (1 << bSupportsLongNames) |
                                       (1 << bSupportsMultiScriptNames) | (1 << bIsCasePreserving));
    if (m.fsType != "vfat" && m.fsType != "exfat" && m.fsType != "msdos")
        full.vMExtendedAttributes |= 1 << bIsCaseSensitive;
    if (IsRemovable(m.dev))
        full.vMExtendedAttributes |= (1 << bIsEjectable) | (1 << bIsRemovable) | (1 << bIsOnExternalBus);
    else
        full.vMExtendedAttributes |= 1 << bIsOnInternalBus;
    UInt32 n = std::min<UInt32>(bufferSize, sizeof full);
    std::memcpy(volParmsInfo, &full, n);
    if (actualInfoSize)
        *actualInfoSize = n;
    return noErr;
}
