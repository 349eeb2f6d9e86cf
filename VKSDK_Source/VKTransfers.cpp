/*
 * Carries out file transfers and object changes on the camera: listing an item's files,
 * downloading, uploading, deleting and setting attributes. The exported VK calls check their
 * handles, lock the source handle and pass the work to an item-level helper, which issues PTP
 * operations through the shared session gPTPBlock. Transfers run block by block, and each block
 * tells the camera its place in the sequence, so a transfer stopped midway has to be ended with a
 * cancel request. The session also holds the transfer buffer, the block sizes and the state of the
 * current upload. PTP statuses become vkResult codes on the way out, and exported calls that may
 * allocate turn C++ exceptions into a memory error.
 */
#include "VKSDK_Source/VKTransfers.h"

#include "VKSDK_Source/ICATransport.h"
#include "VKSDK_Source/NSDKUtil.h"
#include "VKSDK_Source/PTPObjects.h"
#include "VKSDK_Source/PropDescCache.h"
#include "VKSDK_Source/VKConvert.h"
#include "VKSDK_Source/VKErrors.h"
#include "VKSDK_Source/VKHandles.h"
#include "VKSDK_Source/VKMemory.h"

#include "files/FileBridge.h"
#include "files/WorkFile.h"
#include "ptp/PTPCodes.h"
#include "toolbox/MacMemory.h"
#include "toolbox/Processes.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr UInt16 kFolderFormat = 0x3001;
// Size both of the closing read request and of the scratch buffer that receives it; the two must
// stay equal, since the reply is written into that buffer.
constexpr UInt32 kCancelBlock = 1024;
// Room in bytes (32,768) that must remain on the card beyond the file's own size before an upload
// starts.
constexpr UInt64 kUploadHeadroom = 0x8000;

// Success arrives in two forms, a plain 0 and the PTP OK response code, so statuses are tested
// here rather than against 0 alone.
bool Ok(SInt32 status) { return status == 0 || status == kPTPStatusOK; }

vkResult Mapped(SInt32 status) { return Ok(status) ? 0 : PTPResponseCodeToVKErrorCode(status); }

// Lives in a Memory Manager handle. The entries of files point into the block owned by the item's
// fileList, so the enumeration borrows them and must not outlive that block. position is the index
// of the next file to return and never exceeds count.
struct FileEnumRecord {
    OSType magic;
    UInt32 position;
    UInt32 count;
    vkFileObject* files[kVKMaxFilesInItem];
    vkHSource source;
};

// Locks the source handle so that pointers into its record stay valid during the work. The former
// state is restored rather than simply unlocked, which lets a lock nest inside a caller's own. The
// handle must have been checked before, because operator-> dereferences it directly.
class SourceLock {
public:
    explicit SourceLock(vkHSource source) : fSource(source), fState(HGetState(source)) { HLock(source); }
    ~SourceLock() { HSetState(fSource, fState); }
    VKSourceRecord* operator->() const { return reinterpret_cast<VKSourceRecord*>(*fSource); }

private:
    vkHSource fSource;
    SInt8 fState;
};

// The wireless check around one piece of camera work: its finding replaces the work's result.
template <class F>
vkResult Watched(vkHSource source, F work) {
    // The check is armed before the work and read after it, whether the work succeeded or not, so
    // a lost connection is reported instead of the secondary error it caused.
    SetNeedCheck(source);
    vkResult r = work();
    SInt32 lost = CheckDisconnected(source);
    return lost ? PTPResponseCodeToVKErrorCode(lost) : r;
}

// Returns null with *error set, or the record with *error 0, so callers need to test only one of
// the two.
vkObjectRecord* ValidObject(vkHandle object, vkResult* error) {
    *error = NSDKU_IsValidvkHandle(object, kVKMagicObject);
    return *error ? nullptr : static_cast<vkObjectRecord*>(object);
}

// The 0x10 bit is tested after conversion to VK attributes, not in the camera's raw flags. A
// folder without it is an ordinary folder, whose contents are not treated as one item's files.
bool IsImageGroup(const PTPObjectInfoExEntry& e) {
    return e.format == kFolderFormat && (ConvertAttributePTPToVK(e.flags) & 0x10);
}

// The handles of a folder's objects.
vkResult FolderHandles(PTPSession* s, UInt32 storageID, UInt32 folder, std::vector<UInt32>* out) {
    ObjectHandleArray handles{};
    vkResult r = GetObjectHandles_Operation(s, storageID, 0, folder, &handles);
    if (r)
        return r;
    // The handles are copied out before the array is released, so the caller's vector does not
    // depend on the session's memory.
    out->assign(handles.handles, handles.handles + handles.count);
    DeleteObjectHandles(&handles);
    return 0;
}

// A file medium downloads into a work file beside the client's file, put in its place only
// when the whole part arrived; the stream the download writes to is the work file's.
struct WorkFileStream {
    vardo::files::WorkFile file;
    std::string target;
    FSSpec spec{};
    // Taken before the download and handed to the commit, which thereby knows whether it replaces
    // a file or makes a new one.
    bool existed = false;
    UInt64 written = 0;
    // End of the range already handed to the disk; written minus flushedTo is what still waits,
    // and flushedTo never passes written.
    UInt64 flushedTo = 0;
};

// Written data is handed to the disk while the download goes on, so the flush that makes the
// file whole before it is put in place has little left to wait for.
constexpr UInt64 kWritebackStep = 4 << 20;

// Cuts the work file to nothing and rewinds it, so a stream opened again starts from an empty file
// and fresh counters.
void WorkOpen(void* context, UInt16 mode, vkResult* result) {
    auto* w = static_cast<WorkFileStream*>(context);
    w->written = w->flushedTo = 0;
    *result = ftruncate(w->file.descriptor(), 0) == 0 && lseek(w->file.descriptor(), 0, SEEK_SET) == 0
        ? 0
        : kVKErrFileOpen;
}

// The descriptor stays open on purpose: RecordItem still has to commit or discard the work file
// after the stream is closed.
void WorkClose(void*, vkResult* result) { *result = 0; }

// *size goes in as the bytes offered and comes out as the bytes written, also when the write
// fails. A full disk keeps its own result code, so the client can tell it from other write errors.
void WorkWrite(void* context, const void* buffer, UInt32* size, vkResult* result) {
    auto* w = static_cast<WorkFileStream*>(context);
    size_t done = 0;
    OSErr err = vardo::files::WriteFully(w->file.descriptor(), buffer, *size, -1, &done);
    *size = UInt32(done);
    w->written += done;
    if (w->written - w->flushedTo >= kWritebackStep) {
        // Only starts the write-out and does not wait for its completion. The result is ignored
        // because this is a head start, not a guarantee. With writes of 1 MiB, the fourth one
        // reaches the 4 MiB step and hands over all four.
        sync_file_range(w->file.descriptor(), off64_t(w->flushedTo), off64_t(w->written - w->flushedTo),
            SYNC_FILE_RANGE_WRITE);
        w->flushedTo = w->written;
    }
    *result = err == noErr ? 0 : err == dskFulErr ? kVKErrNoRoom : kVKErrFileWrite;
}

// Puts a finished download in place; the client's former file stays until then.
vkResult CommitWorkFile(WorkFileStream* w) { return CommitMediumWorkFile(&w->file, &w->spec, w->existed); }

UInt32 NowCameraSeconds() {
    unsigned long mac = 0;
    GetDateTime(&mac);
    return ChangeMacToQmTime(UInt32(mac));
}

} // namespace

// The copy stops one byte short of the source field, and the cleared structure supplies the
// terminator. The name has to be in place before the format is set, because the format is derived
// from the name, not taken from the image record.
void NSDKU_ConvImageInfoToFileInfo(const vkImageInfo* image, vkFileInfo* file) {
    if (!image || !file)
        return;
    std::memset(file, 0, sizeof *file);
    size_t n = strnlen(image->name, sizeof image->name - 1);
    std::memcpy(file->name, image->name, n);
    file->format = GetNameToImageFormat(file->name);
    file->attributes = image->attributes;
    file->size = image->size;
    file->timeStamp = image->timeStamp;
}

// Tells the camera where a block stands: 0 is the only block, 1 the first of several, 2 a middle
// one, 3 the last. With total 2500 and blocks of 1000, offsets 0, 1000 and 2000 give 1, 2 and 3; a
// total of 800 gives 0. The sum is made in 64 bits, since near 4 GiB a 32-bit sum would wrap and
// turn a last block into a middle one. offset counts from the start of the transfer.
UInt32 PartialPhase(UInt32 offset, UInt32 block, UInt32 total) {
    if (offset == 0)
        return block >= total ? 0 : 1;
    return UInt64(offset) + block < total ? 2 : 3;
}

// ---- operations ----

vkResult GetObjectHandles_Operation(PTPSession* s, UInt32 storageID, UInt32 format, UInt32 parent,
    ObjectHandleArray* handles) {
    if (!s || !handles)
        return 0x60;
    *handles = ObjectHandleArray{};
    PTPObjectFilter filter{storageID, format, parent};
    return Mapped(GetObjectHandles(s, &filter, handles));
}

vkResult GetObjectInfo_Operation(PTPSession* s, UInt32 handle, PTPObjectInfoIn* info) {
    if (!s || !info)
        return 0x60;
    UInt32 storage = 0;
    return Mapped(GetObjectInfo(s, handle, &storage, info));
}

vkResult GetPartialObjectInfo_Operation(PTPSession* s, UInt32 handle, UInt32 part, UInt32* size, UInt32* offset) {
    if (!s || !size || !offset)
        return 0x60;
    return Mapped(GetPartialObjectInfo(s, handle, part, size, offset));
}

namespace {

// One block into *data: the caller's buffer, or (none given) the session's shared buffer,
// which saves a copy of every block the download writes straight on.
vkResult GetPartialBlock(PTPSession* s, UInt32 handle, UInt32* offset, UInt32 wanted, UInt32 total, void* buffer,
    const UInt8** data, UInt32* got, UInt32 start) {
    *got = 0;
    // The session's block size may be below what the caller wants, so callers must go by *got and
    // loop.
    UInt32 block = std::min(wanted, s->downloadBlockSize);
    // The request carries the absolute offset in the object, but the phase is reckoned from the
    // start of the part, and total is the part's size. A part beginning at 5000 therefore still
    // has its first block at relative offset 0.
    UInt32 phase = PartialPhase(*offset - start, block, total);
    UInt32 params[4] = {handle, *offset, block, phase};
    PTPBuildRequest(s, ptp::op::GetPartialObjectEx, params, 4);
    UInt32 size = block;
    UInt8* shared = nullptr;
    // The shared pointer is requested only when there is no caller buffer. Data handed back
    // through it belongs to the session, so it has to be used before the next request may
    // overwrite it.
    SInt16 st = PTPResult(s, ConvertGetDataCmd_ICA(s, buffer, &size, buffer ? nullptr : &shared, 4, 1));
    *data = buffer ? static_cast<const UInt8*>(buffer) : shared;
    if (!Ok(st))
        return Mapped(st);
    // The camera's count must be what arrived, no more than was asked for, and something while
    // bytes remain (else the same bytes would be asked for forever). A sequence the camera
    // holds open is ended before the block is refused.
    if (PTPResponseParam(s, 0) != size || size > block || (size == 0 && block != 0)) {
        // Phases 0 and 3 have already told the camera that the sequence ends, so only the first
        // and middle blocks need closing. *offset has not been advanced yet, hence the added size.
        if (phase == 1 || phase == 2)
            GetPartialObjectExCancel_Operation(s, handle, *offset + size);
        return kVKErrGeneral;
    }
    *got = size;
    *offset += size;
    return 0;
}

} // namespace

vkResult GetPartialObjectEx_Operation(PTPSession* s, UInt32 handle, UInt32* offset, UInt32 wanted, UInt32 total,
    void* buffer, UInt32* got, UInt32 start) {
    if (!s || !offset || !buffer || !got)
        return 0x60;
    // The caller's buffer is mandatory here, so the data pointer that comes back equals it and is
    // dropped. RecordItem calls GetPartialBlock itself in order to use the shared buffer.
    const UInt8* data = nullptr;
    return GetPartialBlock(s, handle, offset, wanted, total, buffer, &data, got, start);
}

// Ends an open download by asking for one more small block marked as the last (phase 3). The bytes
// that arrive are thrown away; only the status matters.
vkResult GetPartialObjectExCancel_Operation(PTPSession* s, UInt32 handle, UInt32 offset) {
    if (!s)
        return 0x60;
    UInt8 scratch[kCancelBlock];
    UInt32 params[4] = {handle, offset, kCancelBlock, 3};
    PTPBuildRequest(s, ptp::op::GetPartialObjectEx, params, 4);
    UInt32 size = sizeof scratch;
    return Mapped(PTPResult(s, ConvertGetDataCmd_ICA(s, scratch, &size, nullptr, 4, 1)));
}

// Announces a new object; its data follows through SendPartialObject_Operation. The handle the
// camera assigns is kept in the session, because the later blocks do not name the object. Storage
// and parent travel as request parameters, the rest as the packed data set.
vkResult SendObjectInfo_Operation(PTPSession* s, UInt32 storageID, UInt32 parent, const char* name, UInt32 size,
    UInt32* newHandle) {
    if (!s || !name)
        return 0x60;
    PTPObjectInfoOut info{};
    info.StorageID = storageID;
    info.ObjectFormat = ConvertObjFormatNameToPTP(name);
    info.ObjectCompressedSize = size;
    // At most 63 characters are copied, so a longer name reaches the camera cut short.
    std::strncpy(info.Filename, name, 63);
    unsigned long mac = 0;
    GetDateTime(&mac);
    NSDKU_DateTimeRec now{};
    NSDKU_SecondsToDate(UInt32(mac), &now);
    TimeRecToCaptureDate(&now, info.CaptureDate);
    TimeRecToCaptureDate(&now, info.ModificationDate);
    // For formats in this range the announcement carries fixed thumbnail and image dimensions;
    // they are not measured from the data about to be sent.
    if (info.ObjectFormat >= 0x3801 && info.ObjectFormat <= 0x3810) {
        info.ThumbFormat = 0x3801;
        info.ThumbCompressedSize = 1024;
        info.ThumbPixWidth = 160;
        info.ThumbPixHeight = 120;
        info.ImagePixWidth = 160;
        info.ImagePixHeight = 120;
        info.ImageBitDepth = 1;
    }
    std::vector<UInt8> data = PackObjectInfo(info);
    UInt32 params[2] = {storageID, parent};
    PTPBuildRequest(s, ptp::op::SendObjectInfo, params, 2);
    SInt16 st = PTPResult(s, ConvertSetDataCmd_ICA(s, data.data(), UInt32(data.size()), 2, 3));
    // A refused announcement clears the handle, so that no later block can report the object of an
    // earlier upload as its own.
    if (!Ok(st)) {
        s->uploadHandle = 0;
        return Mapped(st);
    }
    s->uploadHandle = PTPResponseParam(s, 2);
    s->uploadSent = 0;
    if (newHandle)
        *newHandle = s->uploadHandle;
    return 0;
}

// Sends one block and, on success only, advances *offset by it. The phase is worked out from the
// offset directly, since an upload always covers the whole object from 0. At most uploadBlockSize
// bytes go out per call, so callers continue from *sent.
vkResult SendPartialObject_Operation(PTPSession* s, UInt32* newHandle, UInt32* offset, UInt32 wanted, UInt32 total,
    const void* buffer, UInt32* sent) {
    if (!s || !offset || !sent || (!buffer && wanted))
        return 0x60;
    *sent = 0;
    UInt32 block = std::min(wanted, s->uploadBlockSize);
    UInt32 params[3] = {*offset, block, PartialPhase(*offset, block, total)};
    PTPBuildRequest(s, ptp::op::SendPartialObject, params, 3);
    SInt16 st = PTPResult(s, ConvertSetDataCmd_ICA(s, buffer, block, 3, 1));
    if (!Ok(st))
        return Mapped(st);
    // A nonzero handle in the answer takes precedence; otherwise the one remembered from the
    // announcement is reported.
    UInt32 answered = PTPResponseParam(s, 0);
    if (newHandle)
        *newHandle = answered ? answered : s->uploadHandle;
    *sent = block;
    *offset += block;
    s->uploadSent += block;
    return 0;
}

// Ends an open upload with an empty block marked as the last. The session's upload state is
// cleared whatever the camera answers, because the upload is given up either way.
vkResult SendPartialObjectCancel_Operation(PTPSession* s, UInt32 offset) {
    if (!s)
        return 0x60;
    UInt32 params[3] = {offset, 0, 3};
    PTPBuildRequest(s, ptp::op::SendPartialObject, params, 3);
    vkResult r = Mapped(PTPResult(s, ConvertSetDataCmd_ICA(s, nullptr, 0, 3, 0)));
    s->uploadHandle = 0;
    s->uploadSent = 0;
    return r;
}

// Deletes any object by its handle, not just a folder; RemoveItem uses it for images and sounds
// too.
vkResult RemoveDirectory_Operation(PTPSession* s, UInt32 handle) {
    if (!s)
        return 0x60;
    return Mapped(DeleteObject(s, handle));
}

vkResult SetFileTime_Operation(PTPSession* s, UInt32 handle, UInt32 time) {
    if (!s)
        return 0x60;
    return Mapped(SetObjectTime(s, handle, time, 0));
}

// Bit 0x20 sets or clears the archive mark on each call. Protection depends on the two low bits:
// both set remove it, bit 1 alone sets it, and with bit 1 clear it is left as it is. So 0x21
// archives and protects, 0x23 archives and unprotects, and 0 clears the archive mark without
// touching protection.
vkResult SetFileAttributes_Operation(PTPSession* s, UInt32 handle, UInt32 attributes) {
    if (!s)
        return 0x60;
    vkResult r = Mapped(SetObjectArchive(s, handle, (attributes & 0x20) ? 1 : 0));
    // A refused archive mark is reported, not hidden behind a protection change that worked.
    if (r)
        return r;
    if ((attributes & 3) == 3)
        r = Mapped(SetObjectProtection(s, handle, 0));
    else if (attributes & 1)
        r = Mapped(SetObjectProtection(s, handle, 1));
    return r;
}

// ---- the item's files ----

vkResult GetAllHandleDataOfItem(vkObjectRecord* item, vkFileObject** files, UInt32* count) {
    if (!item || !files || !count)
        return kVKErrInvalidArgument;
    *files = nullptr;
    *count = 0;
    // The list is built once per item and kept, so file handles given out earlier stay the same
    // objects on later calls.
    if (item->fileList) {
        *files = static_cast<vkFileObject*>(item->fileList);
        *count = item->fileCount;
        return 0;
    }
    // The NSDKU_IsValid checks return an error code, so a nonzero answer means the handle is not
    // valid.
    if (NSDKU_IsValidvkHSource(item->source))
        return kVKErrInvalidArgument;
    SourceLock rec(item->source);
    PTPSession* s = &gPTPBlock;
    PTPObjectInfoExEntry e{};
    SInt16 st = GetOneObjectInfoExProcess(s, item->mainHandle, &e);
    if (!Ok(st))
        return Mapped(st);
    std::vector<UInt32> handles;
    // An image-group folder yields the objects inside it, an ordinary folder yields none, and a
    // plain file yields itself plus its second object when there is one.
    if (e.format == kFolderFormat) {
        PTPObjectInfoIn info{};
        if (GetObjectInfo_Operation(s, item->mainHandle, &info) == 0 && IsImageGroup(e)) {
            vkResult r = FolderHandles(s, item->storageID, item->mainHandle, &handles);
            if (r)
                return r;
        }
    } else {
        handles.push_back(item->mainHandle);
        if (item->secondHandle)
            handles.push_back(item->secondHandle);
    }
    // No files is a success with a null list and count 0. Nothing is stored on the item, so the
    // next call asks the camera again.
    if (handles.empty())
        return 0;
    auto* block = static_cast<vkFileObject*>(std::calloc(handles.size(), sizeof(vkFileObject)));
    if (!block)
        return kVKErrMemoryFull;
    // Each record points back to its item, through which the file calls later find the source; the
    // item must therefore outlive its file objects.
    for (size_t i = 0; i < handles.size(); ++i)
        block[i] = vkFileObject{kVKMagicFileObject, item, handles[i], 0};
    // The block is entered in the source's address list before the item refers to it. If that
    // fails it can be freed at once, and the item is left without a list, ready for another try.
    if (AddAdress(rec->addressList, block) != noErr) {
        std::free(block);
        return kVKErrMemoryFull;
    }
    item->fileList = block;
    item->fileCount = UInt32(handles.size());
    *files = block;
    *count = item->fileCount;
    return 0;
}

VK_EXPORT vkResult VKEnumFileInItemReset(vkHandle item, vkEnumHandle* enumeration) {
    try {
        vkResult check = 0;
        vkObjectRecord* obj = ValidObject(item, &check);
        if (!obj)
            return check;
        if (!enumeration)
            return kVKErrInvalidArgument;
        *enumeration = nullptr;
        vkFileObject* files = nullptr;
        UInt32 count = 0;
        vkResult r = GetAllHandleDataOfItem(obj, &files, &count);
        // The enumeration is made even when listing the files failed. The caller then receives the
        // error together with an empty enumeration, which still has to be released.
        Handle h = NewHandleClear(sizeof(FileEnumRecord));
        if (!h)
            return kVKErrMemoryFull;
        auto* rec = reinterpret_cast<FileEnumRecord*>(*h);
        rec->magic = kVKMagicFileEnum;
        // The record has a fixed number of slots, so files beyond kVKMaxFilesInItem are not
        // enumerated, and VKGetFileInItemCount reports the capped number.
        rec->count = r ? 0 : std::min(count, kVKMaxFilesInItem);
        for (UInt32 i = 0; i < rec->count; ++i)
            rec->files[i] = &files[i];
        rec->source = obj->source;
        *enumeration = h;
        return r;
    } catch (...) {
        return kVKErrMemoryFull;
    }
}

VK_EXPORT vkResult VKEnumFileInItemNext(vkEnumHandle enumeration, vkHandle* file) {
    vkResult check = NSDKU_IsValidvkEnumHandle(enumeration, kVKMagicFileEnum);
    if (check)
        return check;
    if (!file)
        return kVKErrInvalidArgument;
    auto* rec = reinterpret_cast<FileEnumRecord*>(*enumeration);
    // Reaching the end also rewinds. With two files, successive calls give the first, the second,
    // kVKErrEnumEnd, and then the first again.
    if (rec->position >= rec->count) {
        rec->position = 0;
        return kVKErrEnumEnd;
    }
    *file = rec->files[rec->position++];
    return 0;
}

VK_EXPORT vkResult VKGetFileInItemCount(vkEnumHandle enumeration, UInt32* count) {
    vkResult check = NSDKU_IsValidvkEnumHandle(enumeration, kVKMagicFileEnum);
    if (check)
        return check;
    if (!count)
        return kVKErrInvalidArgument;
    *count = reinterpret_cast<FileEnumRecord*>(*enumeration)->count;
    return 0;
}

VK_EXPORT vkResult VKEnumFileInItemRelease(vkEnumHandle enumeration) {
    vkResult check = NSDKU_IsValidvkEnumHandle(enumeration, kVKMagicFileEnum);
    if (check)
        return check;
    // The magic goes before the memory does, so leftover contents no longer pass for a live
    // enumeration. The file objects are not freed, as they belong to the item.
    NSDKU_ClearMagic(*enumeration);
    DisposeHandle(enumeration);
    return 0;
}

VK_EXPORT vkResult VKGetFileInItemInfo(vkHandle file, vkFileInfo* info) {
    try {
        vkResult check = NSDKU_IsValidvkHandle(file, kVKMagicFileObject);
        if (check)
            return check;
        auto* f = static_cast<vkFileObject*>(file);
        if (!info || !f->item || NSDKU_IsValidvkHSource(f->item->source))
            return kVKErrInvalidArgument;
        SourceLock rec(f->item->source);
        PTPObjectInfoExEntry e{};
        SInt16 st = GetOneObjectInfoExProcess(&gPTPBlock, f->handle, &e);
        if (!Ok(st))
            return Mapped(st);
        std::memset(info, 0, sizeof *info);
        // The camera's name may fill its field, so the last byte is forced to zero before the
        // format is looked up from the name.
        std::memcpy(info->name, e.name, sizeof e.name);
        info->name[sizeof info->name - 1] = 0;
        info->format = GetNameToImageFormat(info->name);
        info->attributes = ConvertAttributePTPToVK(e.flags);
        info->size = e.size;
        info->timeStamp = e.time;
        return 0;
    } catch (...) {
        return kVKErrMemoryFull;
    }
}

// ---- download ----

vkResult RecordItem(PTPSession* s, UInt32 handle, UInt32 part, const vkStgMedium* medium, vkEventCallback progress,
    UInt32 context, UInt32 progressMode) {
    if (!s || !medium)
        return kVKErrInvalidArgument;
    // A file medium is written through a work file; a client's own stream is the client's to
    // discard when the result says the download failed.
    std::unique_ptr<WorkFileStream> work;
    vkStream stream{};
    if (medium->kind == kVKMediumFile) {
        auto* spec = static_cast<const FSSpec*>(medium->pointer);
        work = std::make_unique<WorkFileStream>();
        if (!spec || vardo::files::PathOfSpec(spec, &work->target) != noErr)
            return kVKErrFileOpen;
        // A locked target is refused before any work file is made or a byte is downloaded.
        if (IsLockedFile(spec))
            return MacErrorTovkError(permErr);
        work->spec = *spec;
        // Whether the file is there, not whether its Finder information could be read: an old
        // file whose sidecar is unreadable keeps its type and creator.
        FSRef before{};
        work->existed = FSpMakeFSRef(spec, &before) != fnfErr;
        OSErr err = work->file.Create(work->target);
        if (err != noErr)
            return err == dskFulErr ? kVKErrNoRoom : kVKErrFileOpen;
        // A download needs just open, close and write, so the remaining callbacks stay null.
        stream = vkStream{work.get(), WorkOpen, WorkClose, nullptr, WorkWrite, nullptr, nullptr};
    } else {
        vkResult r = NewGetvkStream(medium, &stream, true);
        if (r)
            return r;
    }

    // From here on errors are gathered in result instead of being returned, so that closing the
    // stream, discarding the work file and freeing the medium's stream at the end are reached on
    // each of these paths.
    vkResult result = 0;
    UInt32 size = 0, start = 0;
    PTPObjectInfoExEntry e{};
    SInt16 st = GetOneObjectInfoExProcess(s, handle, &e);
    if (!Ok(st))
        result = Mapped(st);
    if (!result)
        result = GetPartialObjectInfo_Operation(s, handle, part, &size, &start);
    // The part must lie inside the object.
    if (!result && UInt64(start) + size > e.size)
        result = kVKErrGeneral;
    if (!result && (!s->transferBuffer || !s->transferSize))
        result = kVKErrMemoryFull;
    bool opened = false;
    if (!result) {
        result = CallvkStreamOpen(&stream, kVKStreamWrite);
        // Remembered apart from result, because a later failure must still close the stream, while
        // a failed open must not be followed by a close.
        opened = result == 0;
    }
    if (!result) {
        // Shows the client a start before the first block arrives. This call counts 0 of 100,
        // whereas those in the loop count bytes out of the part's size.
        CallvkProgressCall(progress, context, progressMode, kVKProgressTransfer, 0, 100);
        // offset is the absolute position in the object, done the bytes received of this part. A
        // part of size 0 skips the loop and leaves an empty file.
        UInt32 offset = start, done = 0;
        while (done < size) {
            // With 2,500,000 bytes, a transfer buffer of 1,048,576 and camera blocks of 524,288,
            // four full blocks (phases 1, 2, 2, 2) are followed by one of 402,848 (phase 3).
            UInt32 wanted = std::min(size - done, s->transferSize);
            UInt32 got = 0;
            const UInt8* data = nullptr;
            // Blocks that fit the shared buffer are written from there.
            void* into = std::min(wanted, s->downloadBlockSize) <= kPTPSharedRoom ? nullptr : s->transferBuffer;
            result = GetPartialBlock(s, handle, &offset, wanted, size, into, &data, &got, start);
            if (result)
                break;
            // The stream overwrites this count with what it took; fewer bytes than offered counts
            // as a write error even if the callback reported success.
            UInt32 written = got;
            vkResult w = CallvkStreamWrite(&stream, data, &written);
            if (!w && written != got)
                w = kVKErrFileWrite;
            done += got;
            vkResult p = CallvkProgressCall(progress, context, progressMode, kVKProgressTransfer, done, size);
            // While bytes remain the camera still holds the sequence open and has to be told to
            // end it. A write error takes precedence over a cancel by the client.
            if ((w || p) && done < size) {
                GetPartialObjectExCancel_Operation(s, handle, offset);
                result = w ? w : p;
                break;
            }
            // After the last block the sequence is already complete, so a write error needs no
            // cancel request. A client's cancel at this point is ignored, since all the data is
            // there.
            if (w) {
                result = w;
                break;
            }
        }
    }
    if (opened) {
        // A close error counts only if all went well before, so the first cause is the one
        // reported.
        vkResult c = CallvkStreamClose(&stream);
        if (!result)
            result = c;
    }
    if (work) {
        // The commit comes after the close and only on success; until then the client's path has
        // not been touched.
        if (!result)
            result = CommitWorkFile(work.get());
        work->file.Discard();
    } else {
        FreeGetvkStream(medium, &stream, false);
    }
    return result;
}

VK_EXPORT vkResult VKGetFile(vkHandle file, const vkStgMedium* medium, vkEventCallback progress, UInt32 context,
    UInt32 progressMode) {
    try {
        vkResult check = NSDKU_IsValidvkHandle(file, kVKMagicFileObject);
        if (check)
            return check;
        auto* f = static_cast<vkFileObject*>(file);
        if (!f->item || NSDKU_IsValidvkHSource(f->item->source))
            return kVKErrInvalidArgument;
        if (!medium)
            return kVKErrInvalidArgument;
        vkHSource source = f->item->source;
        SourceLock rec(source);
        // The source stays locked for the whole transfer, including the progress callbacks made
        // during it.
        return Watched(source,
            [&] { return RecordItem(&gPTPBlock, f->handle, kVKPartWhole, medium, progress, context, progressMode); });
    } catch (...) {
        return kVKErrMemoryFull;
    }
}

VK_EXPORT vkResult VKGetImagePropertyPart(vkHandle item, const vkStgMedium* medium) {
    try {
        vkResult check = 0;
        vkObjectRecord* obj = ValidObject(item, &check);
        if (!obj)
            return check;
        if (!medium)
            return kVKErrInvalidArgument;
        if (NSDKU_IsValidvkHSource(obj->source))
            return kVKErrNullHandle;
        vkHSource source = obj->source;
        SourceLock rec(source);
        PTPSession* s = &gPTPBlock;
        return Watched(source, [&]() -> vkResult {
            PTPObjectInfoExEntry e{};
            SInt16 st = GetOneObjectInfoExProcess(s, obj->mainHandle, &e);
            if (!Ok(st))
                return Mapped(st);
            if (IsImageGroup(e)) {
                UInt32 image = 0;
                // When the group's folder holds an image, e is overwritten with that image's
                // entry. When none is found, e still describes the folder and the format test
                // below refuses it.
                if (GetHandleFromHiddenFolder(s, obj->storageID, obj->mainHandle, &image) == 0 && image &&
                    !Ok(GetOneObjectInfoExProcess(s, image, &e)))
                    return kVKErrNullHandle;
            }
            if (e.format == kFolderFormat)
                return kVKErrNullHandle;
            // The kind of property part depends on the object's format; formats not named here are
            // asked for the ordinary image part.
            UInt32 part = (e.format == 0xB101 || e.format == 0xB103) ? kVKPartRAWProperty
                : e.format == 0x300A                                  ? kVKPartMovieProperty
                                                                      : kVKPartImageProperty;
            // e.handle rather than the item's main handle, because for an image group e now
            // describes the image inside the folder.
            return RecordItem(s, e.handle, part, medium, nullptr, 0, kVKProgressNever);
        });
    } catch (...) {
        return kVKErrMemoryFull;
    }
}

// ---- upload ----

vkResult SendItem(PTPSession* s, UInt32 storageID, UInt32 parent, const char* name, const vkStgMedium* medium,
    vkEventCallback progress, UInt32 context, UInt32 progressMode) {
    if (!s || !name || !medium)
        return kVKErrInvalidArgument;
    vkStream stream{};
    vkResult result = NewGetvkStream(medium, &stream, false);
    if (result)
        return result;
    UInt32 size = 0;
    bool opened = false;
    // A block size of 0 would make the loop below send empty blocks forever without advancing, so
    // it is refused here along with a missing buffer.
    if (!s->transferBuffer || !s->transferSize || !s->uploadBlockSize)
        result = kVKErrMemoryFull;
    if (!result) {
        result = CallvkStreamOpen(&stream, kVKStreamRead);
        opened = result == 0;
    }
    // The size is learned by seeking to the end and asking the position, then rewinding. The
    // medium must therefore support seeking, and the size is fixed before the camera is told of
    // it.
    if (!result)
        result = CallvkStreamSeek(&stream, kVKSeekFromEnd, 0);
    if (!result)
        result = CallvkStreamTell(&stream, &size);
    if (!result)
        result = CallvkStreamSeek(&stream, kVKSeekFromStart, 0);
    if (!result) {
        PTPStorageInfo info{};
        SInt16 st = GetStorageInfoData(s, storageID, &info);
        if (st != 0) {
            // This status is passed on as its 16-bit value rather than through the response-code
            // map. The UInt16 step prevents sign extension: -50 becomes 65486.
            result = vkResult(UInt16(st));
        } else {
            // When the high word is nonzero at least 4 GiB is free and the comparison is skipped.
            // Otherwise a file of 1,000,000 bytes needs more than 1,032,768 free; exactly that
            // amount is refused.
            if ((info.FreeSpaceInBytes >> 32) == 0 && UInt64(size) + kUploadHeadroom >= (info.FreeSpaceInBytes & 0xFFFFFFFF))
                result = kVKErrCameraFull;
            // Tested last so that a read-only card is reported as such even when it is also full.
            if (info.AccessCapability == 1)
                result = kVKErrFileWrite;
        }
    }
    UInt32 newHandle = 0;
    if (!result)
        result = SendObjectInfo_Operation(s, storageID, parent, name, size, &newHandle);
    if (!result) {
        UInt32 offset = 0, done = 0;
        // Each block is read into the transfer buffer and sent from it whole, so it may exceed
        // neither the buffer nor the upload block size.
        UInt32 block = std::min(s->uploadBlockSize, s->transferSize);
        // The body runs at least once, so an empty file still sends one block of 0 bytes with
        // phase 0, which completes the announced object.
        do {
            UInt32 n = std::min(size - done, block);
            UInt32 want = n;
            vkResult r = n ? CallvkStreamRead(&stream, s->transferBuffer, &n) : 0;
            if (!r && n != want)
                r = kVKErrIO;  // the stream ended before the size it told
            if (r) {
                // The object has been announced by now, so a source that fails or ends early must
                // close the upload on the camera, even before the first block.
                SendPartialObjectCancel_Operation(s, offset);
                result = r;
                break;
            }
            UInt32 sent = 0;
            result = SendPartialObject_Operation(s, &newHandle, &offset, n, size, s->transferBuffer, &sent);
            if (result)
                break;
            done += sent;
            vkResult p = CallvkProgressCall(progress, context, progressMode, kVKProgressTransfer, done, size);
            // A cancel that arrives with the last block is ignored, as the object is already
            // complete on the camera.
            if (p && done < size) {
                SendPartialObjectCancel_Operation(s, offset);
                result = p;
                break;
            }
        } while (done < size);
    }
    if (opened) {
        vkResult c = CallvkStreamClose(&stream);
        if (!result)
            result = c;
    }
    // The time is set once the data is complete. The results of these two calls are not looked at,
    // so a camera that refuses the time does not turn a finished upload into a failure.
    if (!result && newHandle) {
        PTPObjectInfoIn info{};
        GetObjectInfo_Operation(s, newHandle, &info);
        SetFileTime_Operation(s, newHandle, NowCameraSeconds());
    }
    FreeGetvkStream(medium, &stream, false);
    return result;
}

VK_EXPORT vkResult VKPutFile(vkHandle folderOrVolume, const char* name, const vkStgMedium* medium,
    vkEventCallback progress, UInt32 context, UInt32 progressMode) {
    try {
        vkResult check = 0;
        vkObjectRecord* obj = ValidObject(folderOrVolume, &check);
        if (!obj)
            return check;
        if (NSDKU_IsValidvkHSource(obj->source) || !name || !medium)
            return kVKErrInvalidArgument;
        vkHSource source = obj->source;
        SourceLock rec(source);
        return Watched(source, [&] {
            // The chosen folder or volume supplies both the storage and the parent under which the
            // new object is made.
            return SendItem(&gPTPBlock, obj->storageID, obj->mainHandle, name, medium, progress, context, progressMode);
        });
    } catch (...) {
        return kVKErrMemoryFull;
    }
}

// ---- delete and attributes ----

vkResult RemoveItem(PTPSession* s, UInt32 storageID, UInt32 handle) {
    // The storage is asked before each deletion; if it cannot be read, or is read-only, no delete
    // request is sent.
    PTPStorageInfo info{};
    if (GetStorageInfoData(s, storageID, &info) != 0 || info.AccessCapability == 1)
        return kVKErrGeneral;
    return RemoveDirectory_Operation(s, handle);
}

VK_EXPORT vkResult VKDeleteItem(vkHandle volume, vkHandle item) {
    try {
        vkResult check = 0;
        // The volume is only checked for validity; the storage to delete from is taken from the
        // item itself.
        if (!ValidObject(volume, &check))
            return check;
        vkObjectRecord* obj = ValidObject(item, &check);
        if (!obj)
            return check;
        if (NSDKU_IsValidvkHSource(obj->source))
            return kVKErrInvalidArgument;
        SourceLock rec(obj->source);
        PTPSession* s = &gPTPBlock;
        PTPObjectInfoExEntry e{};
        SInt16 st = GetOneObjectInfoExProcess(s, obj->mainHandle, &e);
        if (!Ok(st))
            return Mapped(st);
        // For a plain file the second object is deleted only after the main one is gone, so a
        // refused main deletion leaves the pair together.
        if (e.format != kFolderFormat) {
            vkResult r = RemoveItem(s, obj->storageID, obj->mainHandle);
            if (!r && obj->secondHandle)
                r = RemoveItem(s, obj->storageID, obj->secondHandle);
            return r;
        }
        // Only an image-group folder's image and sound are the item's own files; an ordinary
        // folder's pictures belong to items of their own.
        if (!IsImageGroup(e))
            return kVKErrNotSupported;
        std::vector<UInt32> handles;
        vkResult r = FolderHandles(s, obj->storageID, obj->mainHandle, &handles);
        if (r)
            return r;
        UInt32 image = 0, sound = 0;
        // Objects whose information cannot be read are passed over. If several of one kind exist,
        // the last one found is the one deleted. No delete request is sent for the folder object
        // itself.
        for (UInt32 h : handles) {
            PTPObjectInfoExEntry f{};
            if (!Ok(GetOneObjectInfoExProcess(s, h, &f)))
                continue;
            UInt32 kind = NSDKU_ConvObjectFormatCodes(f.format);
            if (kind == 1)
                image = h;
            else if (kind == 3)
                sound = h;
        }
        if (image)
            r = RemoveItem(s, obj->storageID, image);
        if (sound)
            r = RemoveItem(s, obj->storageID, sound);
        return r;
    } catch (...) {
        return kVKErrMemoryFull;
    }
}

// A plain file takes the attributes directly and an image group passes them to the objects in its
// folder. An ordinary folder returns success with nothing changed, so its items keep their own
// attributes.
vkResult AttributesItem(PTPSession* s, UInt32 storageID, UInt32 handle, UInt32 attributes) {
    PTPStorageInfo info{};
    if (GetStorageInfoData(s, storageID, &info) != 0 || info.AccessCapability == 1)
        return kVKErrGeneral;
    PTPObjectInfoExEntry e{};
    SInt16 st = GetOneObjectInfoExProcess(s, handle, &e);
    if (!Ok(st))
        return Mapped(st);
    if (e.format != kFolderFormat)
        return SetFileAttributes_Operation(s, handle, attributes);
    if (!IsImageGroup(e))
        return 0;
    std::vector<UInt32> handles;
    vkResult r = FolderHandles(s, storageID, handle, &handles);
    // Stops at the first failure, including a failed listing; objects already changed keep their
    // new attributes.
    for (UInt32 h : handles) {
        if (r)
            break;
        r = SetFileAttributes_Operation(s, h, attributes);
    }
    return r;
}

VK_EXPORT vkResult VKSetItemAttributes(vkHandle item, UInt32 attributes) {
    try {
        vkResult check = 0;
        vkObjectRecord* obj = ValidObject(item, &check);
        if (!obj)
            return check;
        if (NSDKU_IsValidvkHSource(obj->source))
            return kVKErrInvalidArgument;
        SourceLock rec(obj->source);
        vkResult r = AttributesItem(&gPTPBlock, obj->storageID, obj->mainHandle, attributes);
        // The second object follows only when the first succeeded, so the error returned belongs
        // to the step that stopped the work.
        if (!r && obj->secondHandle)
            r = AttributesItem(&gPTPBlock, obj->storageID, obj->secondHandle, attributes);
        return r;
    } catch (...) {
        return kVKErrMemoryFull;
    }
}
