/*
 * Presents the camera's PTP storages and objects as enumerations of volumes and items, and
 * describes, locates or formats them. A Reset call builds an array of vkObjectRecord, hands it to
 * the source's address list and wraps it in an enumeration handle; the Next calls then lend out
 * pointers into that array, which the info calls accept as handles. The exported calls that talk
 * to the camera share the session gPTPBlock and keep the source handle locked meanwhile. Files
 * whose names share a DCF stem are merged into one item while the array is built.
 */
#include "VKSDK_Source/VKItems.h"

#include "VKSDK_Source/NSDKUtil.h"
#include "VKSDK_Source/PTPObjects.h"
#include "VKSDK_Source/PropDescCache.h"
#include "VKSDK_Source/VKConvert.h"
#include "VKSDK_Source/VKErrors.h"
#include "VKSDK_Source/VKHandles.h"
#include "VKSDK_Source/VKMemory.h"

#include "toolbox/MacMemory.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr UInt16 kFolderFormat = 0x3001;

// Success comes in two forms, a plain 0 and the PTP response code for OK, so a status is tested
// through this function rather than against 0.
bool Ok(SInt32 status) { return status == 0 || status == kPTPStatusOK; }

// The magic has to stay the first field, since validation compares the first word of the block and
// NSDKU_ClearMagic zeroes that same word.
struct VolumeEnumRecord {
    OSType magic;
    UInt32 position;
    UInt32 count;
    vkObjectRecord* entries;
    vkHSource source;
    UInt32 reserved;
};

struct ItemEnumRecord {
    OSType magic;
    UInt32 position;
    UInt32 count;
    vkObjectRecord* entries;
    vkHSource source;
    // Bit 0 means that the enumeration itself owns entries and EnumRelease frees them.
    // CollectObjectItem stores 0 because the source's address list holds the array.
    UInt32 flags;
    UInt32 reserved;
};

// Keeps a source locked for the life of a call and puts its state back after.
class SourceLock {
public:
    // The state is read before HLock, so a source that an outer caller had already locked is still
    // locked when this object goes. The lock keeps the block from moving while operator-> hands
    // out its address.
    explicit SourceLock(vkHSource source) : fSource(source), fState(HGetState(source)) { HLock(source); }
    ~SourceLock() { HSetState(fSource, fState); }
    VKSourceRecord* operator->() const { return reinterpret_cast<VKSourceRecord*>(*fSource); }

private:
    vkHSource fSource;
    SInt8 fState;
};

// Copies a record built on the stack into a new handle. The result is null when no handle could be
// allocated, which the callers report as kVKErrMemoryFull.
vkEnumHandle NewEnumRecord(const void* record, size_t size) {
    Handle h = NewHandleClear(Size(size));
    if (h)
        std::memcpy(*h, record, size);
    return h;
}

// An item being put together. Either folder is set, or main holds the item's file and second, with
// its information entry, a companion file of the same stem.
struct WorkEntry {
    std::string name;
    UInt8 flags = 0;  // bit 0 keep, bit 1 unfiltered
    UInt32 main = 0;
    UInt32 second = 0;
    PTPObjectInfoExEntry secondInfo{};
    UInt32 folder = 0;
};

// The 0x10 bit is the one GetItemInfo sets for association type 7; here it comes from the short
// entry's flags. A request that fails counts as no.
bool IsImageGroupFolder(PTPSession* s, UInt32 handle) {
    PTPObjectInfoExEntry e{};
    return Ok(GetOneObjectInfoExProcess(s, handle, &e)) && (ConvertAttributePTPToVK(e.flags) & 0x10);
}

// False means the camera gave no answer and *thumbFormat was left alone; true with a format of 0
// means the object has no thumbnail. Callers have to keep the two apart.
bool ThumbFormatOf(PTPSession* s, UInt32 handle, UInt16* thumbFormat) {
    PTPObjectInfoIn info{};
    UInt32 storage = 0;
    if (!Ok(GetObjectInfo(s, handle, &storage, &info)))
        return false;
    *thumbFormat = info.ThumbFormat;
    return true;
}

// The handles directly under an object (a volume's root when it has no main handle), and
// those of its sub-folders down to depth, image-group folders staying closed.
std::vector<UInt32> HandlesUnder(PTPSession* s, UInt32 storageID, UInt32 parent, UInt32 depth) {
    std::vector<UInt32> out;
    ObjectHandleArray handles{};
    PTPObjectFilter filter{storageID, 0, parent};
    if (!Ok(GetObjectHandles(s, &filter, &handles)))
        return out;
    out.assign(handles.handles, handles.handles + handles.count);
    DeleteObjectHandles(&handles);
    if (!parent) {
        // Cameras differ in what the root filter returns, so the parents are checked here.
        std::vector<UInt32> root;
        for (UInt32 h : out) {
            PTPObjectInfoIn info{};
            UInt32 storage = 0;
            // One unreadable object empties the whole root list instead of dropping just that
            // object.
            if (!Ok(GetObjectInfo(s, h, &storage, &info)))
                return {};
            if (info.ParentObject == 0)
                root.push_back(h);
        }
        out = root;
    }
    // Depth 0 stops at this level. Depth 1 adds the contents of each open sub-folder, because the
    // recursion then runs with depth 0.
    if (depth == 0)
        return out;
    // The handles of this level come first and those of the sub-folders follow. A sub-folder's own
    // handle stays in the list, even when its contents are not read.
    std::vector<UInt32> all = out;
    for (UInt32 h : out) {
        PTPObjectInfoExEntry e{};
        if (!Ok(GetOneObjectInfoExProcess(s, h, &e)) || e.format != kFolderFormat)
            continue;
        if (IsImageGroupFolder(s, h))
            continue;
        std::vector<UInt32> below = HandlesUnder(s, storageID, h, depth - 1);
        all.insert(all.end(), below.begin(), below.end());
    }
    return all;
}

vkResult EnumNext(vkEnumHandle enumeration, vkHandle* object) {
    vkResult check = NSDKU_IsValidvkEnumHandle(enumeration, kVKMagicItemEnum);
    if (check)
        return check;
    if (!object)
        return kVKErrInvalidArgument;
    auto* rec = reinterpret_cast<ItemEnumRecord*>(*enumeration);
    // The end is reported once and the position goes back to 0, so the next call starts over. With
    // two items the calls give first, second, end, first. VKEnumVolumeNext behaves differently and
    // stays at the end.
    if (rec->position >= rec->count) {
        rec->position = 0;
        return kVKErrEnumEnd;
    }
    if (!rec->entries)
        return kVKErrInvalidArgument;
    *object = &rec->entries[rec->position++];
    return 0;
}

vkResult EnumCount(vkEnumHandle enumeration, UInt32* count) {
    vkResult check = NSDKU_IsValidvkEnumHandle(enumeration, kVKMagicItemEnum);
    if (check)
        return check;
    if (!count)
        return kVKErrInvalidArgument;
    *count = reinterpret_cast<ItemEnumRecord*>(*enumeration)->count;
    return 0;
}

vkResult EnumRelease(vkEnumHandle enumeration) {
    vkResult check = NSDKU_IsValidvkEnumHandle(enumeration, kVKMagicItemEnum);
    if (check)
        return check;
    auto* rec = reinterpret_cast<ItemEnumRecord*>(*enumeration);
    if (rec->flags & 1)
        std::free(rec->entries);
    // rec points straight into the handle's block, so it must not be used once DisposeHandle has
    // run.
    NSDKU_ClearMagic(rec);
    DisposeHandle(enumeration);
    return 0;
}

// The record of one extended information entry: kind, counters, time, size, name, attributes.
void FillFromEntry(PTPSession* s, const PTPObjectInfoExEntry& e, vkItemInfo* info) {
    // A folder gets nothing but its kind here; VKGetItemInfo takes the rest from GetItemInfo. The
    // caller has to pass a zeroed record, because fields that do not apply are left as they are.
    if (e.format == kFolderFormat) {
        info->kind = 1;
        return;
    }
    UInt32 kind = NSDKU_ConvObjectFormatCodes(e.format);
    // Movies, sounds and unknown files all become kind 3, and the counters tell them apart: format
    // 0x300A converts to 2, giving kind 3 with movieCount 1.
    info->kind = kind == 1 ? 2 : 3;
    info->imageCount = kind == 1;
    info->movieCount = kind == 2;
    info->soundCount = kind == 3;
    info->timeStamp = e.time;
    info->size = e.size;
    // The entry's name can fill its array without a terminator, so one is placed right after the
    // copied bytes.
    std::memcpy(info->name, e.name, sizeof e.name);
    info->name[sizeof e.name] = 0;
    info->attributes = ConvertAttributePTPToVK(e.flags);
    // The first four formats count as having a thumbnail without asking the camera. For the next
    // three the ThumbFormat of the object's full dataset decides, and a failed request leaves the
    // count at 0, as any other format does.
    switch (e.format) {
    case 0x3801:
    case 0x3802:
    case 0x380D:
    case 0x380E:
        info->thumbnailCount = 1;
        break;
    case 0xB101:
    case 0xB103:
    case 0x300A: {
        UInt16 thumb = 0;
        if (ThumbFormatOf(s, e.handle, &thumb) && thumb != 0)
            info->thumbnailCount = 1;
        break;
    }
    default:
        break;
    }
}

bool IsGroupImageFormat(UInt16 format) { return format == 0x3801 || format == 0xB101 || format == 0xB103; }

} // namespace

vkResult GetItemInfo(PTPSession* s, UInt32 handle, vkItemInfo* info) {
    if (!s || !info)
        return kVKErrInvalidArgument;
    PTPObjectInfoIn oi{};
    UInt32 storage = 0;
    SInt16 st = GetObjectInfo(s, handle, &storage, &oi);
    if (!Ok(st))
        return PTPResponseCodeToVKErrorCode(st);
    // Clearing waits until the camera has answered, so a failed request leaves the caller's record
    // as it was.
    std::memset(info, 0, sizeof *info);
    UInt32 kind = NSDKU_ConvObjectFormatCodes(oi.ObjectFormat);
    info->kind = oi.ObjectFormat == kFolderFormat ? 1 : kind == 1 ? 2 : 3;
    info->timeStamp = CaptureDateToTimeStamp(oi.CaptureDate);
    // The file name may lack a terminator, hence strnlen; the zeros from the memset above end the
    // copy.
    size_t n = strnlen(oi.Filename, sizeof oi.Filename);
    std::memcpy(info->name, oi.Filename, n);
    info->size = oi.ObjectCompressedSize;
    info->thumbnailCount = oi.ThumbFormat != 0;
    // Bit 0 is set in both cases, and bit 1 is missing when the object is read-only. A read-only
    // object of association type 7 ends up with 1 | 0x10 = 0x11.
    UInt32 attributes = oi.ProtectionStatus == 1 ? 1 : 3;
    if (oi.AssociationType == 7)
        attributes |= 0x10;
    else if (oi.AssociationType == 1)
        attributes |= 0x40;
    else if (oi.AssociationType == 0) {
        // A failed request here only leaves the 0x20 mark out; the call as a whole still succeeds.
        UInt32 vendor = 0;
        if (Ok(GetObjectAttributes(s, handle, &vendor)) && (vendor & 0x20))
            attributes |= 0x20;
    }
    info->attributes = attributes;
    return 0;
}

vkResult GetPlusSoundItemInfo(PTPSession* s, UInt32 storageID, UInt32 folder, vkItemInfo* info) {
    if (!s || !info)
        return kVKErrInvalidArgument;
    ObjectHandleArray handles{};
    PTPObjectFilter filter{storageID, 0, folder};
    SInt16 st = GetObjectHandles(s, &filter, &handles);
    if (!Ok(st))
        return PTPResponseCodeToVKErrorCode(st);
    PTPObjectInfoExEntry image{};
    bool found = false;
    UInt32 sounds = 0;
    // Each image overwrites the one before it and unreadable objects are passed over. A folder
    // with images A and B and two sounds is described by B's entry with a soundCount of 2.
    for (UInt32 i = 0; i < handles.count; ++i) {
        PTPObjectInfoExEntry e{};
        if (!Ok(GetOneObjectInfoExProcess(s, handles.handles[i], &e)))
            continue;
        if (IsGroupImageFormat(e.format)) {
            image = e;
            found = true;
        }
        if (NSDKU_ConvObjectFormatCodes(e.format) == 3)
            ++sounds;
    }
    DeleteObjectHandles(&handles);
    // VKGetItemInfo calls this with the folder's own data already in the record. Without the
    // clearing, the folder's values would show through wherever FillFromEntry sets nothing.
    std::memset(info, 0, sizeof *info);
    if (!found)
        return 0;
    FillFromEntry(s, image, info);
    info->soundCount += sounds;
    return 0;
}

UInt32 NSDKU_ConvObjectFormatCodes(UInt16 format) {
    if (format >= 0x3007 && format <= 0x3009)
        return 3;
    // 0x300C lies between two movie codes but falls through to 0. So does the folder format, which
    // FillFromEntry and GetItemInfo therefore test separately.
    if (format == 0x300A || format == 0x300B || format == 0x300D)
        return 2;
    if ((format >= 0x3800 && format <= 0x3810) || (format >= 0xB101 && format <= 0xB103))
        return 1;
    return 0;
}

Boolean SameDCFStem(const char* a, const char* b) {
    size_t la = std::strlen(a), lb = std::strlen(b);
    // A stem of at least a one-character prefix and the file number, then ".EXT". An 8-character
    // name has no file number to agree on and so belongs to no other file.
    if (la != lb || la <= 8 || a[la - 4] != '.' || b[lb - 4] != '.')
        return false;
    // IMG_0001.JPG and IMG_0001.WAV are both 12 characters long, so their first 8 bytes are
    // compared and agree. The comparison is case-sensitive, and the extensions play no part.
    return std::memcmp(a, b, la - 4) == 0;
}

SInt16 GetStorageInfoData(PTPSession* session, UInt32 storageID, PTPStorageInfo* info) {
    if (!session || !info)
        return 0x60;
    std::memset(info, 0, sizeof *info);
    if (!Ok(GetStorageInfo(session, storageID, info)))
        return 0x40;
    char label[64];
    NSDKU_PStrToCStr(info->VolumeLabel, label);
    // A storage labelled V: is treated like one that cannot be read: VKEnumVolumeReset leaves it
    // out and VKGetVolumeInfo returns 0x40 for it.
    if (std::strcmp(label, "V:") == 0)
        return 0x40;
    return 0;
}

VK_EXPORT vkResult VKEnumVolumeReset(vkHSource source, vkEnumHandle* enumeration) {
    // Whatever is thrown inside ends as kVKErrMemoryFull, so no C++ exception leaves this exported
    // call. SourceLock has put the handle's state back by then.
    try {
        vkResult check = NSDKU_IsValidvkHSource(source);
        if (check)
            return check;
        if (!enumeration)
            return kVKErrInvalidArgument;
        *enumeration = nullptr;
        SourceLock rec(source);
        if (rec->info.SurceType != 2)
            return kVKErrNotPTPCamera;
        PTPSession* s = &gPTPBlock;
        PTPStorageIDs ids{};
        if (!Ok(GetStorageIDs(s, &ids)))
            return kVKErrGeneral;
        // calloc may return null for a count of 0, which would look like a lack of memory, so room
        // for at least one entry is requested.
        auto* entries = static_cast<vkObjectRecord*>(std::calloc(ids.count ? ids.count : 1, sizeof(vkObjectRecord)));
        if (!entries) {
            DeleteStorageIDs(&ids);
            return kVKErrMemoryFull;
        }
        UInt32 filled = 0;
        for (UInt32 i = 0; i < ids.count; ++i) {
            PTPStorageInfo info{};
            // Refused storages leave no gap. With three storages and the second refused, entries 0
            // and 1 hold the first and the third, and filled is 2.
            if (GetStorageInfoData(s, ids.ids[i], &info) != 0)
                continue;
            entries[filled++] = vkObjectRecord{kVKMagicObject, source, ids.ids[i], 0, 0, {}, 0, nullptr, 0};
        }
        DeleteStorageIDs(&ids);
        // Until this succeeds the array belongs to this function and has to be freed here.
        // Afterwards the address list holds it, so a failing NewEnumRecord must not free it.
        if (AddAdress(rec->addressList, entries) != noErr) {
            std::free(entries);
            return kVKErrMemoryFull;
        }
        VolumeEnumRecord record{kVKMagicVolumeEnum, 0, filled, entries, source, 0};
        *enumeration = NewEnumRecord(&record, sizeof record);
        return *enumeration ? 0 : kVKErrMemoryFull;
    } catch (...) {
        return kVKErrMemoryFull;
    }
}

VK_EXPORT vkResult VKEnumVolumeNext(vkEnumHandle enumeration, vkHandle* object) {
    vkResult check = NSDKU_IsValidvkEnumHandle(enumeration, kVKMagicVolumeEnum);
    if (check)
        return check;
    auto* rec = reinterpret_cast<VolumeEnumRecord*>(*enumeration);
    if (!object || !rec->entries)
        return kVKErrInvalidArgument;
    // The position keeps going past the end, so every later call ends too.
    UInt32 at = rec->position;
    // Stops at the highest value instead of wrapping to 0, which would start the volumes over.
    if (rec->position < 0xFFFFFFFFu)
        ++rec->position;
    if (at >= rec->count)
        return kVKErrEnumEnd;
    *object = &rec->entries[at];
    return 0;
}

VK_EXPORT vkResult VKGetVolumeCount(vkEnumHandle enumeration, UInt32* count) {
    vkResult check = NSDKU_IsValidvkEnumHandle(enumeration, kVKMagicVolumeEnum);
    if (check)
        return check;
    if (!count)
        return kVKErrInvalidArgument;
    *count = reinterpret_cast<VolumeEnumRecord*>(*enumeration)->count;
    return 0;
}

VK_EXPORT vkResult VKEnumVolumeRelease(vkEnumHandle enumeration) {
    vkResult check = NSDKU_IsValidvkEnumHandle(enumeration, kVKMagicVolumeEnum);
    if (check)
        return check;
    // Only the enumeration goes. The volume records stay with the source's address list, so volume
    // handles already given out keep working.
    NSDKU_ClearMagic(*enumeration);
    DisposeHandle(enumeration);
    return 0;
}

VK_EXPORT vkResult VKGetVolumeInfo(vkHandle volume, vkVolumeInfo* out) {
    vkResult check = NSDKU_IsValidvkHandle(volume, kVKMagicObject);
    if (check)
        return check;
    auto* obj = static_cast<vkObjectRecord*>(volume);
    // Every failure of the source check is reported as kVKErrNullHandle, including a wrong magic.
    if (NSDKU_IsValidvkHSource(obj->source))
        return kVKErrNullHandle;
    // Held for its lock alone; nothing is read through rec in this function.
    SourceLock rec(obj->source);
    PTPStorageInfo info{};
    SInt16 status = GetStorageInfoData(&gPTPBlock, obj->storageID, &info);
    if (status != 0)
        return vkResult(UInt16(status));
    if (!out)
        return kVKErrInvalidArgument;
    std::memset(out, 0, sizeof *out);
    // In PTP, storage types 1 and 2 are fixed and removable ROM and 4 is removable RAM, and access
    // capability 1 is read-only. A writable memory card (type 4, capability 0) gives access 1 and
    // removable 1.
    out->access = (info.StorageType == 1 || info.StorageType == 2 || info.AccessCapability == 1) ? 5 : 1;
    out->removable = (info.StorageType == 4 || info.StorageType == 2) ? 1 : 0;
    // The 64-bit sizes are split into halves: 6 GiB is 0x180000000, so the high part is 1 and the
    // low part 0x80000000.
    out->maxCapacityHigh = UInt32(info.MaxCapacity >> 32);
    out->maxCapacityLow = UInt32(info.MaxCapacity);
    out->freeSpaceHigh = UInt32(info.FreeSpaceInBytes >> 32);
    out->freeSpaceLow = UInt32(info.FreeSpaceInBytes);
    NSDKU_PStrToCStr(info.VolumeLabel, out->label);
    return 0;
}

// Works in three steps: list the handles, merge them into work entries by stem, then copy the
// entries to keep into the array the client walks. A file is compared only with entries made
// before it, so the camera's order decides which file starts an item.
vkResult CollectObjectItem(vkHandle object, UInt32 depth, UInt32 options, Boolean imagesOnly,
    vkEnumHandle* enumeration) {
    if (!object)
        return kVKErrNullHandle;
    if (NSDKU_IsValidvkHandle(object, kVKMagicObject))
        return kVKErrInvalidArgument;
    if (!enumeration)
        return kVKErrInvalidArgument;
    *enumeration = nullptr;
    auto* obj = static_cast<vkObjectRecord*>(object);
    if (NSDKU_IsValidvkHSource(obj->source))
        return kVKErrNullHandle;
    SourceLock rec(obj->source);
    PTPSession* s = &gPTPBlock;
    // A failed listing also yields no handles, and the call then succeeds with an empty
    // enumeration.
    std::vector<UInt32> handles = HandlesUnder(s, obj->storageID, obj->mainHandle, depth);
    std::vector<WorkEntry> work;
    work.reserve(handles.size());
    for (UInt32 h : handles) {
        PTPObjectInfoExEntry e{};
        if (!Ok(GetOneObjectInfoExProcess(s, h, &e)))
            continue;
        char name[sizeof e.name + 1];
        std::memcpy(name, e.name, sizeof e.name);
        name[sizeof e.name] = 0;
        if (e.format == kFolderFormat) {
            // A folder is left out when bit 1 of its flags is set, when only movies are wanted, or
            // when images are wanted and it is not an image-group folder. Plain folders are thus
            // searched for images by HandlesUnder without being listed themselves. The group test
            // comes last because it needs another request.
            if ((e.flags & 2) || (options & kVKItemMoviesOnly) || (imagesOnly && !IsImageGroupFolder(s, h)))
                continue;
            WorkEntry w;
            w.name = name;
            w.folder = h;
            work.push_back(w);
            continue;
        }
        WorkEntry* match = nullptr;
        for (WorkEntry& w : work)
            if (!w.folder && SameDCFStem(name, w.name.c_str())) {
                match = &w;
                break;
            }
        // A JPEG (0x3801) or WAV (0x3008) joins the item already there without passing the option
        // filters. Only one companion is kept, so a later one replaces it. Setting flags to 1 also
        // brings back an item that was to be dropped for its missing thumbnail.
        if (match && (e.format == 0x3801 || e.format == 0x3008)) {
            match->second = h;
            match->secondInfo = e;
            match->flags = 1;
            continue;
        }
        UInt8 keep = 3;
        UInt32 kind = NSDKU_ConvObjectFormatCodes(e.format);
        // With this option, files other than images pass all the filters below, so a movie is
        // listed even without kVKItemMovies.
        if (!((options & kVKItemOthersUnfiltered) && kind != 1)) {
            if ((options & kVKItemDCFOnly) && !CheckDCFFile(name, nullptr))
                continue;
            if (kind == 2 && !(options & (kVKItemMovies | kVKItemMoviesOnly)))
                continue;
            if (kind != 2 && (options & kVKItemMoviesOnly))
                continue;
            UInt16 thumb = 0;
            if ((options & kVKItemWithThumbnail) && ThumbFormatOf(s, h, &thumb) && thumb == 0) {
                // A file without a thumbnail cannot change an item that exists. A lone one is
                // still recorded, with flags going from 3 to 2, so that it is dropped at the end
                // unless a file of the same stem arrives and sets flags to 1.
                if (match)
                    continue;
                keep &= ~1;
            }
        }
        if (!match) {
            WorkEntry w;
            w.name = name;
            w.flags = keep;
            w.main = h;
            work.push_back(w);
        } else {
            // The newcomer takes over as main file and the former one becomes its companion. If a
            // JPEG comes first and a 0xB101 file of the same stem second, the item ends with the
            // 0xB101 file as main and the JPEG as second. The former entry is requested again
            // because WorkEntry does not keep the main file's.
            PTPObjectInfoExEntry former{};
            if (Ok(GetOneObjectInfoExProcess(s, match->main, &former))) {
                match->second = match->main;
                match->secondInfo = former;
            }
            match->name = name;
            match->flags = 1;
            match->main = h;
        }
    }
    // kept holds addresses inside work, so it is filled only after the last push_back; further
    // growth could move the entries.
    std::vector<const WorkEntry*> kept;
    for (const WorkEntry& w : work)
        if (w.folder || (w.flags & 1))
            kept.push_back(&w);
    auto* entries = static_cast<vkObjectRecord*>(std::calloc(kept.empty() ? 1 : kept.size(), sizeof(vkObjectRecord)));
    if (!entries)
        return kVKErrMemoryFull;
    for (size_t i = 0; i < kept.size(); ++i) {
        const WorkEntry& w = *kept[i];
        entries[i] = vkObjectRecord{kVKMagicObject, obj->source, obj->storageID, w.folder ? w.folder : w.main,
            w.second, w.secondInfo, 0, nullptr, 0};
    }
    if (AddAdress(rec->addressList, entries) != noErr) {
        std::free(entries);
        return kVKErrMemoryFull;
    }
    ItemEnumRecord record{kVKMagicItemEnum, 0, UInt32(kept.size()), entries, obj->source, 0, 0};
    *enumeration = NewEnumRecord(&record, sizeof record);
    return *enumeration ? 0 : kVKErrMemoryFull;
}

VK_EXPORT vkResult VKEnumItemReset(vkHandle object, UInt32 options, vkEnumHandle* enumeration) {
    try {
        return CollectObjectItem(object, 0, options, false, enumeration);
    } catch (...) {
        return kVKErrMemoryFull;
    }
}

VK_EXPORT vkResult VKEnumImageItemReset(vkHandle object, UInt32 depth, UInt32 options, vkEnumHandle* enumeration) {
    try {
        // The option that exempts files other than images from the filters is masked out here.
        // Depth comes from the client, while VKEnumItemReset stays on one level.
        return CollectObjectItem(object, depth, options & ~kVKItemOthersUnfiltered, true, enumeration);
    } catch (...) {
        return kVKErrMemoryFull;
    }
}

VK_EXPORT vkResult VKEnumItemNext(vkEnumHandle enumeration, vkHandle* object) { return EnumNext(enumeration, object); }
VK_EXPORT vkResult VKGetItemCount(vkEnumHandle enumeration, UInt32* count) { return EnumCount(enumeration, count); }
VK_EXPORT vkResult VKEnumItemRelease(vkEnumHandle enumeration) { return EnumRelease(enumeration); }
VK_EXPORT vkResult VKEnumImageItemNext(vkEnumHandle enumeration, vkHandle* object) {
    return EnumNext(enumeration, object);
}
VK_EXPORT vkResult VKGetImageItemCount(vkEnumHandle enumeration, UInt32* count) {
    return EnumCount(enumeration, count);
}
VK_EXPORT vkResult VKEnumImageItemRelease(vkEnumHandle enumeration) { return EnumRelease(enumeration); }

VK_EXPORT vkResult VKGetItemInfo(vkHandle item, vkItemInfo* info) {
    try {
        if (!info)
            return kVKErrInvalidArgument;
        vkResult check = NSDKU_IsValidvkHandle(item, kVKMagicObject);
        if (check)
            return check;
        auto* obj = static_cast<vkObjectRecord*>(item);
        if (NSDKU_IsValidvkHSource(obj->source))
            return kVKErrNullHandle;
        SourceLock rec(obj->source);
        PTPSession* s = &gPTPBlock;
        std::memset(info, 0, sizeof *info);
        PTPObjectInfoExEntry e{};
        SInt16 status = GetOneObjectInfoExProcess(s, obj->mainHandle, &e);
        // The status goes to the client without conversion. The step through UInt16 keeps a code
        // with its top bit set from being sign-extended.
        if (!Ok(status))
            return vkResult(UInt16(status));
        FillFromEntry(s, e, info);
        if (e.format == kFolderFormat) {
            // The standard dataset describes a folder more fully than the short entry; an
            // image-group folder is shown as the picture it holds.
            if (vkResult r = GetItemInfo(s, obj->mainHandle, info))
                return r;
            if (info->attributes & 0x10)
                return GetPlusSoundItemInfo(s, obj->storageID, obj->mainHandle, info);
            return 0;
        }
        // Only the counters are added up; kind, name, size and time remain those of the main file.
        // An image with a WAV companion shows imageCount 1 and soundCount 1. The companion's entry
        // was stored during the enumeration.
        if (obj->secondHandle) {
            vkItemInfo other{};
            FillFromEntry(s, obj->second, &other);
            info->thumbnailCount += other.thumbnailCount;
            info->imageCount += other.imageCount;
            info->movieCount += other.movieCount;
            info->soundCount += other.soundCount;
        }
        return 0;
    } catch (...) {
        return kVKErrMemoryFull;
    }
}

// A folder without an image also returns 0, so the caller has to look at *image and not only at
// the result.
vkResult GetHandleFromHiddenFolder(PTPSession* s, UInt32 storageID, UInt32 folder, UInt32* image) {
    if (!s || !image)
        return 0x60;
    *image = 0;
    ObjectHandleArray handles{};
    PTPObjectFilter filter{storageID, 0, folder};
    SInt16 st = GetObjectHandles(s, &filter, &handles);
    if (!Ok(st))
        return PTPResponseCodeToVKErrorCode(st);
    for (UInt32 i = 0; i < handles.count && !*image; ++i) {
        PTPObjectInfoExEntry e{};
        if (Ok(GetOneObjectInfoExProcess(s, handles.handles[i], &e)) && IsGroupImageFormat(e.format))
            *image = handles.handles[i];
    }
    DeleteObjectHandles(&handles);
    return 0;
}

vkResult CreateDCIMFullPathFromHandle(PTPSession* s, UInt32 storageID, UInt32 handle, char* path, UInt32 pathSize) {
    if (!s || !path || pathSize == 0)
        return 0x60;
    path[0] = 0;
    auto nameOf = [&](UInt32 h, PTPObjectInfoExEntry* e) {
        if (!Ok(GetOneObjectInfoExProcess(s, h, e)))
            return std::string();
        return std::string(e->name, strnlen(e->name, sizeof e->name));
    };
    ObjectHandleArray folders{};
    PTPObjectFilter all{storageID, kFolderFormat, 0};
    SInt16 st = GetObjectHandles(s, &all, &folders);
    if (!Ok(st))
        return PTPResponseCodeToVKErrorCode(st);
    std::vector<UInt32> list(folders.handles, folders.handles + folders.count);
    DeleteObjectHandles(&folders);
    // Parents come before their children, so one walk from the last folder back climbs the tree.
    std::string built;
    UInt32 target = handle;
    // For a file in DCIM\100VARDO the list is DCIM, 100VARDO. The walk finds the file under
    // 100VARDO and builds "100VARDO\", then looks for 100VARDO itself, finds it under DCIM and
    // puts "DCIM\" in front.
    for (size_t i = list.size(); i-- > 0;) {
        ObjectHandleArray children{};
        PTPObjectFilter under{storageID, 0, list[i]};
        if (!Ok(GetObjectHandles(s, &under, &children)))
            continue;
        bool found = std::find(children.handles, children.handles + children.count, target) !=
            children.handles + children.count;
        DeleteObjectHandles(&children);
        if (!found)
            continue;
        PTPObjectInfoExEntry e{};
        built = nameOf(list[i], &e) + "\\" + built;
        target = list[i];
    }
    PTPObjectInfoExEntry e{};
    std::string leaf = nameOf(handle, &e);
    vkResult result = 0;
    if (e.format == kFolderFormat) {
        // A plain folder is refused, yet the path of its parents is still written: asking for
        // 100VARDO returns kVKErrFileNotFound with "DCIM\" in the buffer.
        if (!(ConvertAttributePTPToVK(e.flags) & 0x10)) {
            result = kVKErrFileNotFound;
            leaf.clear();
        } else {
            UInt32 image = 0;
            // The result is not needed, since image stays 0 on failure. The path then ends with
            // the backslash after the parent folder.
            GetHandleFromHiddenFolder(s, storageID, handle, &image);
            leaf = image ? nameOf(image, &e) : std::string();
        }
    }
    built += leaf;
    // One byte is kept for the terminator. With a pathSize of 10, "DCIM\100VARDO\" is cut to
    // "DCIM\100V" and a zero.
    size_t n = std::min<size_t>(built.size(), pathSize - 1);
    std::memcpy(path, built.data(), n);
    path[n] = 0;
    return result;
}

vkResult FormatVol(PTPSession* s, const char* label) {
    if (!s || !label)
        return 0x60;
    PTPStorageInfo info{};
    // Formatting is reached only after the storage has been read, found writable and its label
    // compared exactly, case included.
    if (!Ok(GetStorageInfo(s, s->firstStorageID, &info)) || info.AccessCapability == 1)
        return 0x60;
    char current[64];
    NSDKU_PStrToCStr(info.VolumeLabel, current);
    if (std::strcmp(current, label) != 0)
        return 0x60;
    // The file system type just read is handed back, so the request names the type the storage
    // already has.
    SInt16 st = FormatStore(s, s->firstStorageID, info.FilesystemType);
    return Ok(st) ? 0 : PTPResponseCodeToVKErrorCode(st);
}
