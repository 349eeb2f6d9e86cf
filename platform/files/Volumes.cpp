// Volumes are mounted file systems, found through /proc/self/mountinfo.
#include "files/FileBridge.h"
#include "files/FilesInternal.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <vector>

namespace vardo::files {
namespace {

using Mount = MountInfo;

// Turns the octal escapes of mountinfo back into bytes: in "\040" the digits give 0*64 + 4*8 + 0 =
// 32, a space. A backslash with fewer than three characters after it is copied as it stands.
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

// Reads the kernel's table afresh on each call, so a mount made or removed since the last call is
// seen. If the table can't be opened the list is empty. A hidden mount stays in the list with its
// device set to all ones, and callers have to pass over that value.
std::vector<MountInfo> Mounts() {
    std::vector<Mount> out;
    std::ifstream in("/proc/self/mountinfo");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string id, parent, majmin, root, point, options;
        ls >> id >> parent >> majmin >> root >> point >> options;
        std::string tok, fsType;
        // The number of optional fields varies from line to line; a lone "-" ends them, and the
        // file system type follows it.
        while (ls >> tok && tok != "-") {
        }
        ls >> fsType;
        unsigned maj = 0, min = 0;
        if (std::sscanf(majmin.c_str(), "%u:%u", &maj, &min) != 2)
            continue;
        // Unescaping has to wait until the line is split: a space in the mount point would
        // otherwise break it into two fields.
        point = Unescape(point);
        // Use the device the kernel reports for the mounted root (it differs from the
        // mountinfo numbers on some file systems).
        struct stat st;
        UInt64 dev = stat(point.c_str(), &st) == 0 ? UInt64(st.st_dev) : UInt64(makedev(maj, min));
        // Matches "ro" as a whole option, so "ro,relatime" counts and "errors=remount-ro" does
        // not. The added comma lets "ro" match when it is the only option.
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

// Device keys of substituted volumes: st_dev never has the top bit set.
constexpr UInt64 kSubstitute = UInt64(1) << 63;
// More volumes than this is no machine's: a substitute's list is cut there.
constexpr size_t kMaxVolumes = 512;

// Guards gSource, which may be set on one thread while another lists volumes.
std::mutex gSourceLock;
std::function<std::vector<VolumeEntry>()> gSource;

// False means no source is set and out is untouched. A source that returns an empty list still
// counts as substituted, and the machine then has no volumes.
bool Substituted(std::vector<VolumeEntry>* out) {
    std::function<std::vector<VolumeEntry>()> source;
    {
        // The source is copied under the lock and called after it is released, so a source that
        // itself calls SetVolumeSource does not deadlock.
        std::lock_guard g(gSourceLock);
        source = gSource;
    }
    if (!source)
        return false;
    *out = source();
    if (out->size() > kMaxVolumes)
        out->resize(kMaxVolumes);
    return true;
}

// Several mount points can share one device, as bind mounts do; the first in the kernel's order
// stands for it.
bool FindMount(UInt64 dev, Mount* mount) {
    for (const auto& m : Mounts())
        if (m.dev == dev) {
            *mount = m;
            return true;
        }
    struct stat st;
    // The root file system is still found when the table has no entry with its device. Its type is
    // then empty and it counts as writable.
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

// A partition has no "removable" file of its own in sysfs. Its entry is a link into the disk's
// folder, so ".." reaches the flag of the whole disk. A device without such an entry, such as a
// network mount's, reads as not removable.
bool IsRemovable(UInt64 dev) {
    char base[64];
    std::snprintf(base, sizeof base, "/sys/dev/block/%u:%u", major(dev_t(dev)), minor(dev_t(dev)));
    return ReadFlag(std::string(base) + "/removable") || ReadFlag(std::string(base) + "/../removable");
}

// The kernel's own file systems, and what is mounted in its device and run-time folders, are
// no volumes a person keeps files on.
bool KernelOwn(const Mount& m) {
    static const char* const kTypes[] = {"proc", "sysfs", "devtmpfs", "devpts", "cgroup", "cgroup2",
                                         "securityfs", "pstore", "bpf", "debugfs", "tracefs", "mqueue",
                                         "hugetlbfs", "configfs", "fusectl", "autofs", "binfmt_misc",
                                         "rpc_pipefs", "nsfs", "efivarfs", "selinuxfs"};
    for (const char* t : kTypes)
        if (m.fsType == t)
            return true;
    // The slash is part of the comparison, so "/dev/shm" is left out while "/devices" is kept.
    for (const char* folder : {"/proc", "/sys", "/dev", "/run"})
        if (m.point == folder || m.point.compare(0, std::strlen(folder) + 1, std::string(folder) + "/") == 0)
            return true;
    return false;
}

VolumeEntry EntryOf(const Mount& m) {
    return VolumeEntry{m.point, m.point == "/" ? std::string("/") : LeafName(m.point), m.fsType, m.readOnly,
                       IsRemovable(m.dev)};
}

// Looks up the volume behind a reference number, for real devices and substitutes alike. nsvErr
// means the number is unknown or its volume is gone.
OSErr VolumeMount(FSVolumeRefNum volume, VolumeEntry* v) {
    UInt64 dev;
    if (!DeviceForVolume(volume, &dev))
        return nsvErr;
    if (dev & kSubstitute) {
        std::vector<VolumeEntry> all;
        // The key without its top bit is the position in the source's list: 2^63 + 2 is the third
        // entry. The source is asked again on each lookup, so it must keep its order for a number
        // to go on naming the same volume.
        const size_t index = size_t(dev & ~kSubstitute);
        if (!Substituted(&all) || index >= all.size())
            return nsvErr;
        *v = all[index];
        return noErr;
    }
    Mount m;
    if (!FindMount(dev, &m))
        return nsvErr;
    *v = EntryOf(m);
    return noErr;
}

// The character after the root must be a slash: "/mnt/a" holds "/mnt/a/x" but not "/mnt/ab".
bool Holds(const std::string& root, const std::string& path) {
    return root == "/" || path == root || (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
                                           path[root.size()] == '/');
}

} // namespace

// A substitute's list is returned as given; the filter for hidden and kernel mounts applies to
// real ones only.
std::vector<VolumeEntry> Volumes() {
    std::vector<VolumeEntry> out;
    if (Substituted(&out))
        return out;
    for (const auto& m : Mounts())
        if (m.dev != ~UInt64(0) && !KernelOwn(m))
            out.push_back(EntryOf(m));
    return out;
}

// An empty function brings back the machine's own mounts.
void SetVolumeSource(std::function<std::vector<VolumeEntry>()> source) {
    std::lock_guard g(gSourceLock);
    gSource = std::move(source);
}

// With roots "/" and "/mnt/a", the item "/mnt/a/x" belongs to the second, the longer match. An
// item outside the substituted roots falls back to its real device.
FSVolumeRefNum VolumeOfItem(const std::string& path, UInt64 dev) {
    std::vector<VolumeEntry> all;
    if (Substituted(&all)) {
        // The innermost substituted root holding the item.
        size_t best = all.size();
        for (size_t i = 0; i < all.size(); ++i)
            if (Holds(all[i].point, path) && (best == all.size() || all[i].point.size() > all[best].point.size()))
                best = i;
        if (best < all.size())
            return VolumeForDevice(kSubstitute | best);
    }
    return VolumeForDevice(dev);
}

} // namespace vardo::files

using namespace vardo::files;

OSErr FSGetVRefNum(const FSRef* ref, FSVolumeRefNum* vRefNum) {
    if (!vRefNum)
        return paramErr;
    Entry e;
    if (OSErr err = ResolveRef(ref, &e))
        return err;
    *vRefNum = VolumeOfItem(e.path, e.id.dev);
    return noErr;
}

OSErr FSGetVolumeMountPoint(FSVolumeRefNum volume, FSRef* root) {
    VolumeEntry v;
    if (OSErr err = VolumeMount(volume, &v))
        return err;
    return MakeRef(v.point, root);
}

// The name is ignored; the reference number alone picks the volume.
OSErr FlushVol(ConstStr255Param, FSVolumeRefNum vRefNum) {
    VolumeEntry v;
    if (OSErr err = VolumeMount(vRefNum, &v))
        return err;
    // syncfs takes any descriptor on the file system, so the root folder opened for reading is
    // enough.
    int fd = open(v.point.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return ErrnoToOSErr(errno);
    // The error is taken before close, which could overwrite errno.
    OSErr result = syncfs(fd) == 0 ? noErr : ErrnoToOSErr(errno);
    close(fd);
    return result;
}

OSStatus FNNotify(const FSRef*, FNMessage, OptionBits) { return noErr; }

// A volumeIndex above zero picks from Volumes(), counting from 1, and volume is then ignored; with
// zero, volume decides. Each output may be null.
OSErr FSGetVolumeInfo(FSVolumeRefNum volume, ItemCount volumeIndex, FSVolumeRefNum* actualVolume,
                      FSVolumeInfoBitmap whichInfo, FSVolumeInfo* info, HFSUniStr255* volumeName,
                      FSRef* rootDirectory) {
    VolumeEntry m;
    if (volumeIndex > 0) {
        std::vector<VolumeEntry> all = Volumes();
        if (size_t(volumeIndex) > all.size())
            return nsvErr;
        m = all[size_t(volumeIndex) - 1];
        struct stat st;
        if (stat(m.point.c_str(), &st) != 0)
            return nsvErr;
        // The number comes from the same function FSGetVRefNum uses, so both calls give one volume
        // the same number.
        volume = VolumeOfItem(m.point, UInt64(st.st_dev));
    } else if (OSErr err = VolumeMount(volume, &m)) {
        return err;
    }
    if (actualVolume)
        *actualVolume = volume;
    if (info && whichInfo != kFSVolInfoNone) {
        // whichInfo only decides whether info is filled, not which fields. If statvfs fails, the
        // sizes stay zero and the call still succeeds.
        std::memset(info, 0, sizeof(*info));
        struct statvfs vs;
        if (statvfs(m.point.c_str(), &vs) == 0) {
            info->blockSize = UInt32(vs.f_frsize);
            info->totalBytes = UInt64(vs.f_blocks) * vs.f_frsize;
            // f_bavail leaves out the blocks reserved for root, so this is the space an ordinary
            // process can use.
            info->freeBytes = UInt64(vs.f_bavail) * vs.f_frsize;
            // Block counts are capped at 32 bits while the byte totals stay exact: at 4096 bytes a
            // block the cap is reached at 16 TiB.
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
        NameToHFSUni(m.name, volumeName);
    // The other outputs are already filled if making this reference fails.
    if (rootDirectory)
        if (OSErr err = MakeRef(m.point, rootDirectory))
            return err;
    return noErr;
}

OSErr FSGetVolParms(FSVolumeRefNum volRefNum, UInt32 bufferSize, GetVolParmsInfoBuffer* volParmsInfo,
                    UInt32* actualInfoSize) {
    if (!volParmsInfo)
        return paramErr;
    VolumeEntry m;
    if (OSErr err = VolumeMount(volRefNum, &m))
        return err;
    GetVolParmsInfoBuffer full{};
    full.vMVersion = 3;
    full.vMAttrib = SInt32((1 << bHasExtFSVol) | (1 << bHasMoveRename) | (1 << bNoDeskItems));
    full.vMExtendedAttributes = SInt32((1 << bSupportsHFSPlusAPIs) | (1 << bSupportsFSExchangeObjects) |
                                       (1 << bSupports2TBFiles) | (1 << bSupportsLongNames) |
                                       (1 << bSupportsMultiScriptNames) | (1 << bIsCasePreserving));
    // Any type outside the FAT family is reported as case-sensitive, an empty type included.
    if (m.fsType != "vfat" && m.fsType != "exfat" && m.fsType != "msdos")
        full.vMExtendedAttributes |= 1 << bIsCaseSensitive;
    if (m.ejectable)
        full.vMExtendedAttributes |= (1 << bIsEjectable) | (1 << bIsRemovable) | (1 << bIsOnExternalBus);
    else
        full.vMExtendedAttributes |= 1 << bIsOnInternalBus;
    // A short buffer gets the leading bytes of the record, and actualInfoSize tells how many. A
    // size of zero copies nothing and is no error.
    UInt32 n = std::min<UInt32>(bufferSize, sizeof full);
    std::memcpy(volParmsInfo, &full, n);
    if (actualInfoSize)
        *actualInfoSize = n;
    return noErr;
}
