// Catalog information from lstat, the sidecar and access(2).
#include "files/FileBridge.h"
#include "files/FilesInternal.h"
#include "files/Sidecar.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace vardo::files {

// Seconds between 1904-01-01 and 1970-01-01.
inline constexpr SInt64 kMacEpochOffset = 2082844800;

// Splits the seconds since 1904 into 16 high and 32 low bits. A tv_sec of 0 gives highSeconds 0
// and lowSeconds 2082844800; at tv_sec 2212122496 the sum reaches 2^32, so highSeconds becomes 1
// and lowSeconds 0.
UTCDateTime ToUTCDateTime(const struct timespec& ts) {
    UInt64 secs = UInt64(SInt64(ts.tv_sec) + kMacEpochOffset);
    UTCDateTime d;
    d.highSeconds = UInt16(secs >> 32);
    d.lowSeconds = UInt32(secs);
    // The fraction counts 1/65536 s: 500000000 ns gives 32768, and 999999999 ns gives 65535, so it
    // never carries into the seconds.
    d.fraction = UInt16((UInt64(ts.tv_nsec) << 16) / 1000000000ull);
    return d;
}

struct timespec FromUTCDateTime(const UTCDateTime& d) {
    // The subtraction is signed so that dates before 1970 come out as negative tv_sec; an all-zero
    // date gives -2082844800.
    SInt64 secs = SInt64((UInt64(d.highSeconds) << 32) | d.lowSeconds) - kMacEpochOffset;
    struct timespec ts;
    ts.tv_sec = time_t(secs);
    // Both directions round down, so a round trip can lose up to about 15 microseconds: 1 ns
    // becomes fraction 0 and returns as 0.
    ts.tv_nsec = long((UInt64(d.fraction) * 1000000000ull) >> 16);
    return ts;
}

namespace {

UInt32 CountEntries(const std::string& path) {
    DIR* d = opendir(path.c_str());
    // A folder that cannot be opened counts as empty; the caller gets no error.
    if (!d)
        return 0;
    UInt32 n = 0;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        // AppleDouble companions ("._" names) are left out, so a file and its companion count as
        // one item.
        if (name != "." && name != ".." && name.compare(0, 2, "._") != 0)
            ++n;
    }
    closedir(d);
    return n;
}

} // namespace
} // namespace vardo::files

using namespace vardo::files;

// The sidecar keeps Finder info big-endian, as every AppleDouble reader expects; catalog info
// hands it over in host order, field by field, as FSpGetFInfo does.
static void SwapFinderFields(UInt8* bytes, bool isDir, bool extended) {
    // Field widths in bytes, in order. Each table must add up to 16, the size of the block that is
    // swapped in place.
    static const int kFileInfo[] = {4, 4, 2, 2, 2, 2};
    static const int kFolderInfo[] = {2, 2, 2, 2, 2, 2, 2, 2};
    static const int kFileXInfo[] = {2, 2, 2, 2, 2, 2, 4};
    static const int kFolderXInfo[] = {2, 2, 4, 2, 2, 4};
    const int* sizes = extended ? (isDir ? kFolderXInfo : kFileXInfo) : (isDir ? kFolderInfo : kFileInfo);
    const int count = extended ? (isDir ? 6 : 7) : (isDir ? 8 : 6);
    // Reversing a field twice restores it, so the same call serves reading and writing.
    if constexpr (std::endian::native == std::endian::little) {
        for (int i = 0; i < count; ++i) {
            std::reverse(bytes, bytes + sizes[i]);
            bytes += sizes[i];
        }
    }
}

OSErr FSGetCatalogInfo(const FSRef* ref, FSCatalogInfoBitmap whichInfo, FSCatalogInfo* info,
                       HFSUniStr255* outName, FSSpec* fsSpec, FSRef* parentRef) {
    Entry e;
    if (OSErr err = ResolveRef(ref, &e))
        return err;
    struct stat st;
    // lstat describes a symbolic link itself, so a link to a folder is treated as a non-folder
    // below.
    if (lstat(e.path.c_str(), &st) != 0)
        return ErrnoToOSErr(errno);
    bool isDir = S_ISDIR(st.st_mode);
    if (info && whichInfo != kFSCatInfoNone) {
        // Clearing first means that fields not filled in below, such as valence when it wasn't
        // asked for, read as zero. Most other fields are set whichever bits whichInfo holds.
        std::memset(info, 0, sizeof(*info));
        // Locked means that no one has write permission: mode 0444 is locked, 0644 is not.
        info->nodeFlags = UInt16((isDir ? kFSNodeIsDirectoryMask : 0) |
                                 ((st.st_mode & 0222) == 0 ? kFSNodeLockedMask : 0) |
                                 (IsHeldOpen(e.id) ? kFSNodeForkOpenMask : 0));
        info->volume = VolumeOfItem(e.path, UInt64(st.st_dev));
        info->parentDirID = e.path == "/" ? UInt32(fsRtParID) : DirIDForPath(ParentPath(e.path));
        // A folder's ID comes from the same function as parentDirID above, so a child's
        // parentDirID can be matched with its folder's nodeID. Other items give the low 32 bits of
        // their inode number.
        info->nodeID = isDir ? DirIDForPath(e.path) : UInt32(st.st_ino);
        UInt8 privs = 0;
        if (access(e.path.c_str(), W_OK) != 0)
            privs |= kioACUserNoMakeChangesMask;
        // Listing a folder and reaching its items needs both read and search permission; lacking
        // either sets both bits.
        if (isDir && access(e.path.c_str(), R_OK | X_OK) != 0)
            privs |= kioACUserNoSeeFolderMask | kioACUserNoSeeFilesMask;
        if (st.st_uid != geteuid())
            privs |= kioACUserNotOwnerMask;
        info->userPrivileges = privs;
        info->createDate = ToUTCDateTime(st.st_ctim);  // Linux keeps no birth time in stat
        info->contentModDate = ToUTCDateTime(st.st_mtim);
        info->attributeModDate = ToUTCDateTime(st.st_ctim);
        info->accessDate = ToUTCDateTime(st.st_atim);
        info->permissions[0] = st.st_uid;
        info->permissions[1] = st.st_gid;
        info->permissions[2] = st.st_mode & 07777;
        if (whichInfo & (kFSCatInfoFinderInfo | kFSCatInfoFinderXInfo | kFSCatInfoRsrcSizes)) {
            SidecarData side;
            // If the sidecar can't be read, the Finder information and fork sizes stay zero and
            // the call still goes on.
            if (ReadSidecar(e.path, &side, kSidecarFinderInfo) == noErr) {
                std::memcpy(info->finderInfo, side.finderInfo, 16);
                std::memcpy(info->extFinderInfo, side.finderInfo + 16, 16);
                SwapFinderFields(info->finderInfo, isDir, false);
                SwapFinderFields(info->extFinderInfo, isDir, true);
                info->rsrcLogicalSize = side.resourceForkSize;
                info->rsrcPhysicalSize = side.resourceForkSize;
            }
        }
        if (!isDir) {
            info->dataLogicalSize = UInt64(st.st_size);
            // st_blocks counts 512-byte units whatever the file system's block size: 8 blocks give
            // 4096. A sparse file can have less here than its logical size.
            info->dataPhysicalSize = UInt64(st.st_blocks) * 512;
        } else if (whichInfo & kFSCatInfoValence) {
            // Counting reads the whole folder, so it is done only on request.
            info->valence = CountEntries(e.path);
        }
        info->textEncodingHint = 0x08000100;  // UTF-8
    }
    if (outName)
        NameToHFSUni(e.path == "/" ? "/" : LeafName(e.path), outName);
    // A failure from here on returns an error although info and outName are already filled in.
    if (fsSpec)
        if (OSErr err = MakeSpec(e.path, fsSpec))
            return err;
    if (parentRef)
        if (OSErr err = MakeRef(ParentPath(e.path), parentRef))
            return err;
    return noErr;
}

// Applies Finder information, then dates, then permissions; other bits in whichInfo are ignored. A
// failure stops the sequence, and the steps already done are not undone.
OSErr FSSetCatalogInfo(const FSRef* ref, FSCatalogInfoBitmap whichInfo, const FSCatalogInfo* info) {
    if (!info)
        return paramErr;
    Entry e;
    if (OSErr err = ResolveRef(ref, &e))
        return err;
    if (whichInfo & (kFSCatInfoFinderInfo | kFSCatInfoFinderXInfo)) {
        SidecarData side;
        // The current sidecar is read first because both halves of the Finder information are
        // written back together: setting one must keep the other.
        if (OSErr err = ReadSidecar(e.path, &side))
            return err;
        struct stat st {};
        const bool isDir = stat(e.path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        if (whichInfo & kFSCatInfoFinderInfo) {
            std::memcpy(side.finderInfo, info->finderInfo, 16);
            // The swap works on the sidecar's copy, leaving the caller's info in host order.
            SwapFinderFields(side.finderInfo, isDir, false);
        }
        if (whichInfo & kFSCatInfoFinderXInfo) {
            std::memcpy(side.finderInfo + 16, info->extFinderInfo, 16);
            SwapFinderFields(side.finderInfo + 16, isDir, true);
        }
        if (OSErr err = WriteSidecar(e.path, side))
            return err;
    }
    if (whichInfo & (kFSCatInfoContentMod | kFSCatInfoAccessDate)) {
        struct timespec times[2];
        // times[0] is access and times[1] modification. UTIME_OMIT makes utimensat leave that time
        // alone and ignore its tv_sec, so a date that wasn't asked for keeps its value.
        times[0].tv_nsec = UTIME_OMIT;
        times[1].tv_nsec = UTIME_OMIT;
        if (whichInfo & kFSCatInfoAccessDate)
            times[0] = FromUTCDateTime(info->accessDate);
        if (whichInfo & kFSCatInfoContentMod)
            times[1] = FromUTCDateTime(info->contentModDate);
        if (utimensat(AT_FDCWD, e.path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
            return ErrnoToOSErr(errno);
    }
    if (whichInfo & kFSCatInfoPermissions) {
        // Only the mode in permissions[2] is applied; the owner and group in [0] and [1] are not.
        // The mask drops any file-type bits.
        if (chmod(e.path.c_str(), mode_t(info->permissions[2] & 07777)) != 0)
            return ErrnoToOSErr(errno);
    }
    return noErr;
}

namespace {
// Widens each byte to one UniChar, which is right only for ASCII. No terminator is written; length
// alone marks the end.
void SetUni(HFSUniStr255* out, const char* ascii) {
    out->length = UInt16(std::strlen(ascii));
    for (size_t i = 0; i < out->length; ++i)
        out->unicode[i] = UniChar(ascii[i]);
}
} // namespace

OSErr FSGetDataForkName(HFSUniStr255* dataForkName) {
    if (!dataForkName)
        return paramErr;
    // The data fork's name is the empty string, so only the length is set and the unicode array is
    // left as it was.
    dataForkName->length = 0;
    return noErr;
}

OSErr FSGetResourceForkName(HFSUniStr255* resourceForkName) {
    if (!resourceForkName)
        return paramErr;
    SetUni(resourceForkName, "RESOURCE_FORK");
    return noErr;
}
