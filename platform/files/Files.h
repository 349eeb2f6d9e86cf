// File Manager on Linux: FSRef/FSSpec values naming entries of a process-wide path table,
// catalog information, exclusive creation, deletion, renaming, exchange, forks and
// Finder information kept in AppleDouble sidecars ("._name" beside the file).
//
// Names given as Pascal strings (FSSpec, FSMakeFSSpec) are UTF-8 bytes; Unicode names are
// UTF-16. A name may not contain '/' or be "." or ".." (bdNamErr). Linux names need not be
// UTF-8: in Unicode names a byte that is not part of valid UTF-8 is reported as the lone
// surrogate U+DC80..U+DCFF (U+DC00 + the byte), as Python's surrogateescape does, and such a
// surrogate given in a name becomes that byte again, so every reported name finds its file.
#pragma once

#include "toolbox/MacTypes.h"
#include "toolbox/MacErrors.h"

typedef SInt16 FSVolumeRefNum;
typedef SInt16 FSIORefNum;
typedef UInt32 FSCatalogInfoBitmap;
typedef SInt8 SignedByte;

// 80 opaque bytes: a table index plus the entry's device and inode. Copy it freely.
struct FSRef {
    UInt8 hidden[80];
};
typedef FSRef* FSRefPtr;
static_assert(sizeof(FSRef) == 80);

#pragma pack(push, 2)
// Volume, parent directory ID and leaf name: may name a file that does not exist yet.
struct FSSpec {
    FSVolumeRefNum vRefNum;
    SInt32 parID;
    Str63 name;
};
#pragma pack(pop)
typedef FSSpec* FSSpecPtr;
static_assert(sizeof(FSSpec) == 70);

struct HFSUniStr255 {
    UInt16 length;
    UniChar unicode[255];
};
typedef const HFSUniStr255* ConstHFSUniStr255Param;

#pragma pack(push, 2)
struct FInfo {
    OSType fdType;
    OSType fdCreator;
    UInt16 fdFlags;
    Point fdLocation;
    SInt16 fdFldr;
};
static_assert(sizeof(FInfo) == 16);

struct FXInfo {
    SInt16 fdIconID;
    SInt16 fdReserved[3];
    SInt8 fdScript;
    SInt8 fdXFlags;
    SInt16 fdComment;
    SInt32 fdPutAway;
};
static_assert(sizeof(FXInfo) == 16);

struct FSCatalogInfo {
    UInt16 nodeFlags;
    FSVolumeRefNum volume;
    UInt32 parentDirID;
    UInt32 nodeID;
    UInt8 sharingFlags;
    UInt8 userPrivileges;
    UInt8 reserved1;
    UInt8 reserved2;
    UTCDateTime createDate;
    UTCDateTime contentModDate;
    UTCDateTime attributeModDate;
    UTCDateTime accessDate;
    UTCDateTime backupDate;
    UInt32 permissions[4];  // owner uid, group gid, mode bits, 0
    UInt8 finderInfo[16];   // an FInfo for files
    UInt8 extFinderInfo[16];
    UInt64 dataLogicalSize;
    UInt64 dataPhysicalSize;
    UInt64 rsrcLogicalSize;
    UInt64 rsrcPhysicalSize;
    UInt32 valence;          // entries of a folder
    TextEncoding textEncodingHint;
};
#pragma pack(pop)
typedef FSCatalogInfo* FSCatalogInfoPtr;

enum : FSCatalogInfoBitmap {
    kFSCatInfoNone = 0,
    kFSCatInfoTextEncoding = 0x00000001,
    kFSCatInfoNodeFlags = 0x00000002,
    kFSCatInfoVolume = 0x00000004,
    kFSCatInfoParentDirID = 0x00000008,
    kFSCatInfoNodeID = 0x00000010,
    kFSCatInfoCreateDate = 0x00000020,
    kFSCatInfoContentMod = 0x00000040,
    kFSCatInfoAttrMod = 0x00000080,
    kFSCatInfoAccessDate = 0x00000100,
    kFSCatInfoBackupDate = 0x00000200,
    kFSCatInfoPermissions = 0x00000400,
    kFSCatInfoFinderInfo = 0x00000800,
    kFSCatInfoFinderXInfo = 0x00001000,
    kFSCatInfoValence = 0x00002000,
    kFSCatInfoDataSizes = 0x00004000,
    kFSCatInfoRsrcSizes = 0x00008000,
    kFSCatInfoSharingFlags = 0x00010000,
    kFSCatInfoUserPrivs = 0x00020000,
    kFSCatInfoUserAccess = 0x00080000,
    kFSCatInfoAllDates = 0x000003E0,
    kFSCatInfoGettableInfo = 0x0003FFFF,
    kFSCatInfoSettableInfo = 0x00001FE3,
};

enum : UInt16 {
    kFSNodeLockedBit = 0,
    kFSNodeLockedMask = 0x0001,
    kFSNodeIsDirectoryBit = 4,
    kFSNodeIsDirectoryMask = 0x0010,
    kFSNodeForkOpenBit = 7,
    kFSNodeForkOpenMask = 0x0080,
};

// userPrivileges bits (set bits deny).
enum : UInt8 {
    kioACUserNoSeeFolderMask = 0x01,
    kioACUserNoSeeFilesMask = 0x02,
    kioACUserNoMakeChangesMask = 0x04,
    kioACUserNotOwnerMask = 0x80,
};

// Finder flags.
enum : UInt16 {
    kIsOnDesk = 0x0001,
    kHasBeenInited = 0x0100,
    kHasCustomIcon = 0x0400,
    kIsStationery = 0x0800,
    kNameLocked = 0x1000,
    kHasBundle = 0x2000,
    kIsInvisible = 0x4000,
    kIsAlias = 0x8000,
};

// Permissions of FSOpenFork / FSpOpenDF.
enum : SInt8 {
    fsCurPerm = 0,
    fsRdPerm = 1,
    fsWrPerm = 2,
    fsRdWrPerm = 3,
    fsRdWrShPerm = 4,
};

// Position modes; the cache hints above bit 1 are accepted and ignored.
enum : UInt16 {
    fsAtMark = 0,
    fsFromStart = 1,
    fsFromLEOF = 2,
    fsFromMark = 3,
    pleaseCacheMask = 0x0010,
    noCacheMask = 0x0020,
};

inline constexpr TextEncoding kTextEncodingUnknown = 0xFFFF;
inline constexpr FSVolumeRefNum kFSInvalidVolumeRefNum = 0;
inline constexpr SInt32 fsRtParID = 1;
inline constexpr SInt32 fsRtDirID = 2;

// ---- references ---------------------------------------------------------------------

// Reference of an existing object by POSIX path (the leaf is not followed if it is a
// symbolic link, so a link is an alias file). isDirectory may be null.
OSStatus FSPathMakeRef(const UInt8* path, FSRef* ref, Boolean* isDirectory);
// POSIX path of a reference, zero-terminated into maxPathSize bytes (-37 when too small).
OSStatus FSRefMakePath(const FSRef* ref, UInt8* path, UInt32 maxPathSize);
// Reference of the child `name` of parentRef; -43 when it does not exist.
OSErr FSMakeFSRefUnicode(const FSRef* parentRef, UniCharCount nameLength, const UniChar* name,
                         TextEncoding textEncodingHint, FSRef* newRef);
// FSSpec of `fileName` in directory dirID on volume vRefNum. A zero dirID takes fileName as
// a POSIX path. -43 (with a valid spec) when the leaf does not exist; -120 when the folder is
// missing.
OSErr FSMakeFSSpec(SInt16 vRefNum, SInt32 dirID, ConstStr255Param fileName, FSSpec* spec);
OSErr FSpMakeFSRef(const FSSpec* source, FSRef* newRef);
// 0 when both name the same object (device and inode), errFSRefsDifferent otherwise.
OSErr FSCompareFSRefs(const FSRef* ref1, const FSRef* ref2);
// True when the reference still names an existing object of the same identity.
Boolean FSIsFSRefValid(const FSRef* ref);

// ---- catalog information ------------------------------------------------------------

OSErr FSGetCatalogInfo(const FSRef* ref, FSCatalogInfoBitmap whichInfo, FSCatalogInfo* catalogInfo,
                       HFSUniStr255* outName, FSSpec* fsSpec, FSRef* parentRef);
// Settable: Finder info, dates (content modification and access), permissions (mode bits).
OSErr FSSetCatalogInfo(const FSRef* ref, FSCatalogInfoBitmap whichInfo, const FSCatalogInfo* catalogInfo);
OSErr FSGetDataForkName(HFSUniStr255* dataForkName);
OSErr FSGetResourceForkName(HFSUniStr255* resourceForkName);

// ---- creation, deletion, renaming, exchange -----------------------------------------

// Creates exclusively: an existing name gives -48 and leaves the object alone.
OSErr FSCreateFileUnicode(const FSRef* parentRef, UniCharCount nameLength, const UniChar* name,
                          FSCatalogInfoBitmap whichInfo, const FSCatalogInfo* catalogInfo,
                          FSRef* newRef, FSSpec* newSpec);
OSErr FSCreateDirectoryUnicode(const FSRef* parentRef, UniCharCount nameLength, const UniChar* name,
                               FSCatalogInfoBitmap whichInfo, const FSCatalogInfo* catalogInfo,
                               FSRef* newRef, FSSpec* newSpec, UInt32* newDirID);
OSErr FSpCreate(const FSSpec* spec, OSType creator, OSType fileType, ScriptCode scriptTag);
OSErr FSpDirCreate(const FSSpec* spec, ScriptCode scriptTag, SInt32* createdDirID);
// Refuses a non-empty folder (-47) and a file this process holds open (-47); a locked file
// gives -45. The sidecar goes with the file.
OSErr FSDeleteObject(const FSRef* ref);
OSErr FSpDelete(const FSSpec* spec);
// Renames within the folder (-48 when the new name exists); the sidecar follows.
OSErr FSRenameUnicode(const FSRef* ref, UniCharCount nameLength, const UniChar* name,
                      TextEncoding textEncodingHint, FSRef* newRef);
OSErr FSpRename(const FSSpec* spec, ConstStr255Param newName);
// Swaps the contents (data, resource fork and Finder information) of two files on one
// volume: each name keeps its reference and now holds the other's data. Different volumes
// give diffVolErr.
OSErr FSExchangeObjects(const FSRef* ref, const FSRef* destRef);
OSErr FSpExchangeFiles(const FSSpec* source, const FSSpec* dest);
// The compatible form: also hands back references for both names afterwards.
OSErr FSExchangeObjectsCompat(const FSRef* sourceRef, const FSRef* destRef, FSRef* newSourceRef,
                              FSRef* newDestRef);

// ---- Finder information -------------------------------------------------------------

OSErr FSpGetFInfo(const FSSpec* spec, FInfo* fndrInfo);
OSErr FSpSetFInfo(const FSSpec* spec, const FInfo* fndrInfo);
// Locking clears the write permission bits; unlocking gives the owner write permission back.
OSErr FSpSetFLock(const FSSpec* spec);
OSErr FSpRstFLock(const FSSpec* spec);

// ---- forks --------------------------------------------------------------------------

OSErr FSOpenFork(const FSRef* ref, UniCharCount forkNameLength, const UniChar* forkName,
                 SInt8 permissions, FSIORefNum* forkRefNum);
OSErr FSpOpenDF(const FSSpec* spec, SInt8 permission, FSIORefNum* refNum);
OSErr FSpOpenRF(const FSSpec* spec, SInt8 permission, FSIORefNum* refNum);
// -39 when the fork ends first; actualCount then holds the bytes read.
OSErr FSReadFork(FSIORefNum forkRefNum, UInt16 positionMode, SInt64 positionOffset, ByteCount requestCount,
                 void* buffer, ByteCount* actualCount);
OSErr FSWriteFork(FSIORefNum forkRefNum, UInt16 positionMode, SInt64 positionOffset, ByteCount requestCount,
                  const void* buffer, ByteCount* actualCount);
OSErr FSGetForkPosition(FSIORefNum forkRefNum, SInt64* position);
// Beyond the end: -39; before the start: -40.
OSErr FSSetForkPosition(FSIORefNum forkRefNum, UInt16 positionMode, SInt64 positionOffset);
OSErr FSGetForkSize(FSIORefNum forkRefNum, SInt64* forkSize);
OSErr FSSetForkSize(FSIORefNum forkRefNum, UInt16 positionMode, SInt64 positionOffset);
OSErr FSFlushFork(FSIORefNum forkRefNum);
OSErr FSCloseFork(FSIORefNum forkRefNum);
OSErr FSGetTotalForkSizes(const FSRef* ref, UInt64* totalLogicalSize, UInt64* totalPhysicalSize,
                          ItemCount* forkCount);
// Reads a whole range of a file's data fork: open, position from the start, read, close.
OSErr FSpReadFileDF(const FSSpec* spec, SInt64 offset, ByteCount* size, void* buffer);

// Older forms over the same open forks.
OSErr FSRead(FSIORefNum refNum, SInt32* count, void* buffPtr);
OSErr FSWrite(FSIORefNum refNum, SInt32* count, const void* buffPtr);
OSErr FSClose(FSIORefNum refNum);
OSErr GetFPos(FSIORefNum refNum, SInt32* filePos);
OSErr SetFPos(FSIORefNum refNum, SInt16 posMode, SInt32 posOff);
OSErr GetEOF(FSIORefNum refNum, SInt32* logEOF);
OSErr SetEOF(FSIORefNum refNum, SInt32 logEOF);

// ---- volumes ------------------------------------------------------------------------
//
// A volume is a mounted file system (one st_dev). Its reference number is stable for the
// process. "Ejectable" means the block device under the mount reports removable media
// (/sys/dev/block/MAJ:MIN/removable, or its parent disk's); long names are always supported.

#pragma pack(push, 2)
struct GetVolParmsInfoBuffer {
    SInt16 vMVersion;
    SInt32 vMAttrib;
    Handle vMLocalHand;
    SInt32 vMServerAdr;
    SInt32 vMVolumeGrade;
    SInt16 vMForeignPrivID;
    SInt32 vMExtendedAttributes;
    void* vMDeviceID;
};

struct FSVolumeInfo {
    UTCDateTime createDate;
    UTCDateTime modifyDate;
    UTCDateTime backupDate;
    UTCDateTime checkedDate;
    UInt32 fileCount;
    UInt32 folderCount;
    UInt64 totalBytes;
    UInt64 freeBytes;
    UInt32 blockSize;
    UInt32 totalBlocks;
    UInt32 freeBlocks;
    UInt32 nextAllocation;
    UInt32 rsrcClumpSize;
    UInt32 dataClumpSize;
    UInt32 nextCatalogID;
    UInt8 finderInfo[32];
    UInt16 flags;
    UInt16 filesystemID;
    UInt16 signature;
    UInt16 driveNumber;
    SInt16 driverRefNum;
};
#pragma pack(pop)

typedef UInt32 FSVolumeInfoBitmap;
enum : FSVolumeInfoBitmap {
    kFSVolInfoNone = 0,
    kFSVolInfoCreateDate = 0x0001,
    kFSVolInfoSizes = 0x0040,
    kFSVolInfoBlocks = 0x0080,
    kFSVolInfoFlags = 0x8000,
    kFSVolInfoGettableInfo = 0x0001FFFF,
};
enum : UInt16 {
    kFSVolFlagHardwareLockedBit = 7,
    kFSVolFlagHardwareLockedMask = 0x0080,
    kFSVolFlagSoftwareLockedBit = 15,
    kFSVolFlagSoftwareLockedMask = 0x8000,
};
// vMAttrib bits and vMExtendedAttributes bits used here.
enum : SInt32 {
    bHasExtFSVol = 16,
    bHasFileIDs = 17,
    bHasCatSearch = 18,
    bNoDeskItems = 20,
    bHasDesktopMgr = 21,
    bHasMoveRename = 19,
};
enum : SInt32 {
    bIsEjectable = 0,
    bSupportsHFSPlusAPIs = 1,
    bSupportsFSCatalogSearch = 2,
    bSupportsFSExchangeObjects = 3,
    bSupports2TBFiles = 4,
    bSupportsLongNames = 5,
    bSupportsMultiScriptNames = 6,
    bSupportsNamedForks = 7,
    bSupportsSubtreeIterators = 8,
    bL2PCanMapFileBlocks = 9,
    bIsOnInternalBus = 16,
    bIsCaseSensitive = 17,
    bIsCasePreserving = 18,
    bDoNotDisplay = 19,
    bIsRemovable = 20,
    bNoRootTimes = 21,
    bIsOnExternalBus = 22,
    bSupportsExtendedFileSecurity = 23,
};

// volumeIndex 0 with a volume number, or 1-based index over the mounted file systems.
OSErr FSGetVolumeInfo(FSVolumeRefNum volume, ItemCount volumeIndex, FSVolumeRefNum* actualVolume,
                      FSVolumeInfoBitmap whichInfo, FSVolumeInfo* info, HFSUniStr255* volumeName,
                      FSRef* rootDirectory);
// Fills at most bufferSize bytes of the record (version 3).
OSErr FSGetVolParms(FSVolumeRefNum volRefNum, UInt32 bufferSize, GetVolParmsInfoBuffer* volParmsInfo,
                    UInt32* actualInfoSize);
OSErr FSGetVRefNum(const FSRef* ref, FSVolumeRefNum* vRefNum);
// Mount point of a volume (the layer's own helper; the volume's root folder).
OSErr FSGetVolumeMountPoint(FSVolumeRefNum volume, FSRef* root);
// Writes the volume's cached data to its disk (syncfs on its mount point). The name is not
// read: the volume number alone says which volume; nsvErr for an unknown one.
OSErr FlushVol(ConstStr255Param volName, FSVolumeRefNum vRefNum);

// Change notices to the file viewer: there is none to notify, so every message answers 0.
typedef UInt32 FNMessage;
enum : FNMessage { kFNDirectoryModifiedMessage = 1 };
OSStatus FNNotify(const FSRef* ref, FNMessage message, OptionBits flags);
