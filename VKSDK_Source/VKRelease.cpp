/*
 * Runs remote shooting and the live view finder on a camera source and delivers what they produce
 * to the client. VKEnterReleaseControl switches the camera over and prepares the source's release
 * state; AddReleasedObject then lists announced handles, and GetAllTransferData downloads them to
 * temporary files and empties the list. GetReleasedData later copies one such file into the
 * client's stream or file by way of CopyTransferData. For the view finder, VKStartViewfinder
 * stores a callback and raises a flag, after which GetViewFinderData assembles one frame per call
 * and passes it on. Both states hang off the source record, and NSDKU_DisposeReleaseState frees
 * them.
 */
#include "VKSDK_Source/VKRelease.h"

#include "VKSDK_Source/PTPObjects.h"
#include "VKSDK_Source/PropDescCache.h"
#include "VKSDK_Source/VKConvert.h"
#include "VKSDK_Source/VKErrors.h"
#include "VKSDK_Source/VKEvents.h"
#include "VKSDK_Source/VKHandles.h"
#include "VKSDK_Source/VKTempFiles.h"

#include "files/FileBridge.h"
#include "files/WorkFile.h"
#include "ptp/PTPCodes.h"
#include "toolbox/Clock.h"
#include "toolbox/MacMemory.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <unistd.h>

namespace {

// Keeps a source locked for the life of a call and puts its state back after.
class SourceLock {
public:
    // The state is read before HLock, so a nested SourceLock on the same source puts back "locked"
    // and the outer one keeps its hold. While it lives the record cannot move, which is what lets
    // callers keep raw pointers to it across camera calls.
    explicit SourceLock(vkHSource source) : fSource(source), fState(HGetState(source)) { HLock(source); }
    ~SourceLock() { HSetState(fSource, fState); }
    VKSourceRecord* operator->() const { return Get(); }
    VKSourceRecord* Get() const { return reinterpret_cast<VKSourceRecord*>(*fSource); }

private:
    vkHSource fSource;
    SInt8 fState;
};

vkResult Mapped(SInt32 status) { return PTPResponseCodeToVKErrorCode(status); }

// Null until MakeState has run for this source, so callers test the result before use.
VKReleaseState* State(VKSourceRecord* rec) { return static_cast<VKReleaseState*>(rec->releaseControl); }
VKViewFinderState* ViewFinder(VKSourceRecord* rec) { return static_cast<VKViewFinderState*>(rec->viewFinder); }

// The release state of a source, made on first need; null only when memory ran out.
VKReleaseState* MakeState(VKSourceRecord* rec) {
    if (!rec->releaseControl)
        rec->releaseControl = new (std::nothrow) VKReleaseState;
    return State(rec);
}

// The source handle is checked as every entry point does; camera sources only.
vkResult CheckSource(vkHSource source) {
    if (vkResult check = NSDKU_IsValidvkHSource(source))
        return check;
    return reinterpret_cast<VKSourceRecord*>(*source)->info.SurceType == 2 ? 0 : kVKErrNotForSource;
}

// Resets the records only: the strings are released, but the files they name stay on disk and the
// vector keeps its size for the next capture.
void ClearObjects(VKReleaseState* st) {
    for (UInt32 i = 0; i < st->objectCount && i < st->objects.size(); ++i)
        st->objects[i] = {};
    if (st->objectCount < st->objects.size())
        st->objects[st->objectCount] = {};  // a thumbnail listed into the next entry, uncounted
    st->objectCount = 0;
}

// Leaves release control locally: callback, cache and flag, whatever the camera answered.
void ClearReleaseControl(VKSourceRecord* rec) {
    rec->releaseCallback = nullptr;
    rec->releaseContext = 0;
    // The state object itself survives with its dataKinds, so a choice of data outlasts the exit.
    // The cache's files have to be deleted before its entries are freed, because the entries hold
    // the only numbers by which those files are found.
    if (VKReleaseState* st = State(rec)) {
        ReleaseCacheClear(&st->cache);
        std::free(st->cache.entries);
        st->cache = {};
        ClearObjects(st);
        st->on = 0;
    }
}

vkResult FetchListed(vkHSource source);
vkResult FetchFrame(vkHSource source);

// Keeps exceptions from leaving through the C-style entry points. Whatever is thrown inside, by a
// string, a vector or make_unique for instance, comes back as kVKErrMemoryFull, and locks taken in
// the body are undone on the way out.
template <class F>
vkResult Guarded(F f) {
    try {
        return f();
    } catch (...) {
        return kVKErrMemoryFull;
    }
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Operations

vkResult InitiateReleaseControl_Operation(PTPSession* s) {
    return s ? Mapped(InitiateReleaseControl(s)) : kVKErrInvalidArgument;
}

vkResult TerminateReleaseControl_Operation(PTPSession* s) {
    return s ? Mapped(TerminateReleaseControl(s)) : kVKErrInvalidArgument;
}

vkResult Release_Operation(PTPSession* s) { return s ? Mapped(RC_Capture(s)) : kVKErrInvalidArgument; }

vkResult InitiateViewFinder_Operation(PTPSession* s) {
    return s ? Mapped(RC_InitiateViewFinder(s)) : kVKErrInvalidArgument;
}

vkResult TerminateViewFinder_Operation(PTPSession* s) {
    return s ? Mapped(RC_TerminateViewFinder(s)) : kVKErrInvalidArgument;
}

// Adds one piece of a frame behind the pieces already there. *size goes in as the room left and
// comes back as the bytes received; *offset moves on by that amount only on success. With *offset
// 32768 and 20000 bytes received, the data lands at buffer + 32768 and *offset becomes 52768. The
// caller makes sure that the buffer has the room it states.
vkResult TransferViewFinderData_Operation(PTPSession* s, void* buffer, UInt32* size, UInt32* total, UInt32* offset) {
    if (!s || !buffer || !size || !total || !offset)
        return kVKErrInvalidArgument;
    SInt16 st = RC_GetViewFinderData(s, static_cast<UInt8*>(buffer) + *offset, size, total);
    if (st != SInt16(kPTPStatusOK)) {
        *size = 0;
        return Mapped(st);
    }
    *offset += *size;
    return 0;
}

vkResult SetTransferMode_Operation(PTPSession* s, UInt16 mode) {
    if (!s)
        return kVKErrInvalidArgument;
    PTPPropValue value{};
    value.dataType = ptp::dt::UINT16;
    value.value.u16 = mode;
    return Mapped(SetDevicePropValueProcess(s, &value, kVKRelTransMode));
}

vkResult GetTransferMode_Operation(PTPSession* s, UInt16* mode) {
    if (!s || !mode)
        return kVKErrInvalidArgument;
    PTPPropValue value{};
    value.dataType = ptp::dt::UINT16;
    // Any status but 0 stores 0 in *mode, so the caller must look at the result before believing a
    // mode of 0.
    SInt16 st = GetDevicePropValueProcess(s, &value, kVKRelTransMode);
    *mode = st == 0 ? value.value.u16 : 0;
    return Mapped(st);
}

vkResult GetCaptureMode_Operation(PTPSession* s, UInt8* mode) {
    if (!s || !mode)
        return kVKErrInvalidArgument;
    PTPPropValue value{};
    value.dataType = ptp::dt::UINT8;
    SInt16 st = GetDevicePropValueProcess(s, &value, kVKCaptureMode);
    *mode = st == 0 ? value.value.u8 : 0;
    return Mapped(st);
}

vkResult TransferReleasedData_Operation(PTPSession* s, UInt16 kind, UInt32 handle, std::string* file, UInt32* size,
    UInt32 requested) {
    // Other kinds count as nothing to do: the result is 0 and the outputs are left untouched.
    if (kind != kVKReleasedThumbnail && kind != kVKReleasedImage)
        return 0;
    if (!s || !file || !size || handle == 0)
        return kVKErrInvalidArgument;
    // Cleared before the camera is asked, so after a failure *size reads 0 and no size from an
    // earlier fetch is left beside this object.
    file->clear();
    *size = 0;
    PTPObjectInfoIn info{};
    UInt32 storage = 0;
    SInt16 st = GetObjectInfo(s, handle, &storage, &info);
    if (st != SInt16(kPTPStatusOK))
        return Mapped(st);
    // A thumbnail takes its announced size and ignores `requested`; an image takes `requested`
    // when that is not 0. With an announced image of 3000000 bytes, 0 gives 3000000 and 65536
    // gives 65536.
    UInt32 bytes = kind == kVKReleasedThumbnail ? info.ThumbCompressedSize
                   : requested                  ? requested
                                                : info.ObjectCompressedSize;
    // The sizes are the camera's word; the transport refuses more data than they announce.
    if (bytes > 0x7FFF0000u)
        return kVKErrMemoryFull;
    // A size of 0 still gets one byte, so the buffer is a real one and a null pointer means only
    // that memory ran out.
    std::unique_ptr<UInt8[]> data(new (std::nothrow) UInt8[bytes ? bytes : 1]);
    if (!data)
        return kVKErrMemoryFull;
    UInt32 got = bytes;
    if (kind == kVKReleasedThumbnail) {
        st = GetThumb(s, handle, data.get(), &got);
    } else {
        PTPGetObject request{handle, bytes, data.get(), 0, bytes, 0};
        st = GetObject(s, &request);
        got = request.outLength;
    }
    // The fetch calls may report success either as 0 or as the PTP OK code, so both are let
    // through.
    if (st != SInt16(kPTPStatusOK) && st != 0)
        return Mapped(st);
    // SaveTempFile makes the file anew, exclusively, in the SDK's own folder, so nothing planted
    // at the name is ever written through.
    char text[16];
    // The longest name is three letters and ten digits, 13 characters, which fits in text with its
    // terminator. The Pascal string built from it carries its length first: image handle 42 gives
    // a 5 followed by "Img42".
    int n = std::snprintf(text, sizeof text, "%s%u", kind == kVKReleasedThumbnail ? "Thm" : "Img", handle);
    Str255 name;
    name[0] = UInt8(n);
    std::memcpy(name + 1, text, size_t(n));
    if (OSErr err = SaveTempFile(name, data.get(), got, file))
        return MacErrorTovkError(err);
    *size = got;
    return 0;
}

// A failed thumbnail does not stop the image from being fetched; both are tried and the earlier
// failure is the one returned. Handles of 0 are skipped.
vkResult GetTransferData(PTPSession* s, vkReleasedObject* e) {
    if (!s || !e)
        return kVKErrInvalidArgument;
    vkResult first = 0;
    if (e->thumbHandle) {
        vkResult r = TransferReleasedData_Operation(s, kVKReleasedThumbnail, e->thumbHandle, &e->thumbFile, &e->thumbSize);
        if (r && !first)
            first = r;
    }
    if (e->imageHandle) {
        vkResult r = TransferReleasedData_Operation(s, kVKReleasedImage, e->imageHandle, &e->imageFile, &e->imageSize);
        if (r && !first)
            first = r;
    }
    return first;
}

// Works whether or not release control is on, since the state is made on demand. Once
// kVKReleasedObjectSlots objects are listed, further announcements are dropped without a report.
void AddReleasedObject(vkHSource source, UInt16 event, UInt32 handle) {
    if (NSDKU_IsValidvkHSource(source) != 0)
        return;
    VKReleaseState* st = MakeState(reinterpret_cast<VKSourceRecord*>(*source));
    if (!st || st->objectCount >= kVKReleasedObjectSlots)
        return;
    try {
        // The vector grows to its full length in one step, so adding an object later never
        // reallocates it and pointers to entries, such as those FetchListed passes on, stay valid.
        if (st->objects.size() < kVKReleasedObjectSlots)
            st->objects.resize(kVKReleasedObjectSlots);
    } catch (...) {
        // Without room the release goes unrecorded, as when every slot is taken.
        return;
    }
    // With dataKinds 0, thumbnail 5 followed by image 6 fills entry 0 with both and the count goes
    // from 0 to 1. With dataKinds 1, thumbnail 5 takes entry 0 and image 6 takes entry 1, leaving
    // the count at 2.
    vkReleasedObject& e = st->objects[st->objectCount];
    if (event == 0xC009) {
        e.thumbHandle = handle;
        // A thumbnail makes an entry of its own only when the client chose such data; else
        // the image that follows shares its entry.
        if (st->dataKinds & (1 | 4))
            ++st->objectCount;
    } else {
        e.imageHandle = handle;
        ++st->objectCount;
    }
}

vkResult GetAllTransferData(vkHSource source) {
    return Guarded([&] { return FetchListed(source); });
}

vkResult GetViewFinderData(vkHSource source) {
    return Guarded([&] { return FetchFrame(source); });
}

namespace {

// A source without release state has nothing listed and gives 0. One object's failure does not
// keep the rest from being fetched, but a failed object leaves the list with the others and is not
// tried again.
vkResult FetchListed(vkHSource source) {
    if (vkResult check = NSDKU_IsValidvkHSource(source))
        return check;
    SourceLock rec(source);
    VKReleaseState* st = State(rec.Get());
    if (!st)
        return 0;
    vkResult first = 0;
    for (UInt32 i = 0; i < st->objectCount && i < st->objects.size(); ++i) {
        vkResult r = GetTransferData(rec->session, &st->objects[i]);
        if (r && !first)
            first = r;
    }
    // Fetched objects leave the list, so the next capture fetches only its own.
    ClearObjects(st);
    return first;
}

// Builds a whole frame from several transfers, the first of which also tells the total. For a
// total of 70000, the first may bring 32768 bytes; the loop then asks for 37232, and if 30000
// arrive, for the last 7232. A source whose view finder is off gives 0 without asking the camera.
vkResult FetchFrame(vkHSource source) {
    if (vkResult check = NSDKU_IsValidvkHSource(source))
        return check;
    SourceLock rec(source);
    if (!rec->viewFinderOn)
        return 0;
    PTPSession* s = rec->session;
    std::unique_ptr<UInt8[]> first(new (std::nothrow) UInt8[kVKViewFinderChunk]);
    if (!first)
        return kVKErrMemoryFull;
    UInt32 size = kVKViewFinderChunk, total = 0, offset = 0;
    if (vkResult r = TransferViewFinderData_Operation(s, first.get(), &size, &total, &offset))
        return r;
    // A frame the camera cannot describe consistently is dropped without calling the client.
    if (total == 0 || size > total || total > kVKViewFinderMaxFrame)
        return 0;
    std::unique_ptr<UInt8[]> frame(new (std::nothrow) UInt8[total]);
    if (!frame)
        return kVKErrMemoryFull;
    // The test above has shown size to be no larger than total, so this copy stays inside the
    // frame.
    std::memcpy(frame.get(), first.get(), size);
    while (offset < total) {
        UInt32 room = total - offset, whole = 0;
        if (vkResult r = TransferViewFinderData_Operation(s, frame.get(), &room, &whole, &offset))
            return r;
        // An empty piece would keep the loop turning forever, and a changed total means the pieces
        // no longer belong to one frame. Either way the frame is dropped and the result is 0.
        if (room == 0 || whole != total)
            return 0;
    }
    VKViewFinderState* vf = ViewFinder(rec.Get());
    if (!vf || !vf->callback)
        return 0;
    vkViewFinderFrame block{frame.get(), total, vf->kind, vf->context};
    // The client's answer becomes the result of the call. The frame is freed on return, so the
    // callback has to copy what it wants to keep.
    return vf->callback(&block);
}

} // namespace

// Empties the entries but does not free the array; callers that are finished with it call free
// afterwards. A file that cannot be found or deleted is passed over, and its entry is cleared all
// the same.
void ReleaseCacheClear(vkReleaseCache* cache) {
    if (!cache)
        return;
    for (UInt32 i = 0; cache->entries && i < cache->count && i < kVKReleaseCacheEntries; ++i) {
        vkReleaseCacheEntry& e = cache->entries[i];
        std::string path;
        if (e.tempFile != 0 && GetTempSpec(e.tempFile, &path) == noErr)
            ::unlink(path.c_str());
        e = {};
    }
    cache->count = 0;
    cache->second = 0;
}

// Frees memory and temporary cache files without talking to the camera. The view finder's stream
// is deleted before the state that holds it, and the record's pointers are set to null so that a
// second call finds nothing to free.
void NSDKU_DisposeReleaseState(VKSourceRecord* rec) {
    if (!rec)
        return;
    if (VKReleaseState* st = State(rec)) {
        ReleaseCacheClear(&st->cache);
        std::free(st->cache.entries);
        delete st;
    }
    if (VKViewFinderState* vf = ViewFinder(rec))
        DeletevkStream(&vf->stream, false);
    delete ViewFinder(rec);
    rec->releaseControl = nullptr;
    rec->viewFinder = nullptr;
    rec->viewFinderOn = 0;
}

// ---------------------------------------------------------------------------------------------
// Waiting for a release and copying released data

namespace {

// The wait in progress on this thread: the client's callback it stands in for, and what ended it.
struct SyncWait {
    vkEventCallback client = nullptr;
    Boolean passThrough = false;
    bool done = false;
    vkResult result = 0;
};
// Points at the SyncWait on WaitReleaseComplete's stack, and is null when this thread is not
// waiting. Being per thread, it keeps waits on different threads from ending each other.
thread_local SyncWait* tSyncWait = nullptr;

// A file medium as a callback-convention stream over a work file, put in place by Commit only.
struct WorkFileCallStream {
    vardo::files::WorkFile file;
    FSSpec spec{};
    // Whether the target was there before the copy began; the commit is told of it.
    bool existed = false;
};

// The work file has already been created by GetReleasedData, so opening only checks the direction.
// The outcome goes through the block's result, while the function itself returns 0.
UInt32 WorkCallOpen(vkEventParam* p) {
    auto* b = p && p->data ? static_cast<vkStreamOpenBlock*>(p->data) : nullptr;
    if (b && b->result)
        *b->result = b->mode == kVKStreamWrite ? 0 : kVKErrNotSupported;
    return 0;
}

// Closing does not put the file in place. Only GetReleasedData knows whether the whole copy
// succeeded, so the commit is left to it.
UInt32 WorkCallClose(vkEventParam* p) {
    auto* b = p && p->data ? static_cast<vkStreamCloseBlock*>(p->data) : nullptr;
    if (b && b->result)
        *b->result = 0;
    return 0;
}

UInt32 WorkCallWrite(vkEventParam* p) {
    auto* b = p && p->data ? static_cast<vkStreamIOBlock*>(p->data) : nullptr;
    if (!b || !b->size || !b->result)
        return 0;
    auto* w = static_cast<WorkFileCallStream*>(b->context);
    size_t done = 0;
    // The bytes actually written are reported even on an error, so CopyTransferData can compare
    // them with what it sent. A full disk gets a code of its own, kVKErrNoRoom.
    OSErr err = vardo::files::WriteFully(w->file.descriptor(), b->buffer, *b->size, -1, &done);
    *b->size = UInt32(done);
    *b->result = err == noErr ? 0 : err == dskFulErr ? kVKErrNoRoom : kVKErrFileWrite;
    return 0;
}

} // namespace

// Stands in as the source's release callback during a wait. The first ending notification fixes
// the result and later ones cannot change it. Without passThrough, 28 and 29 stop here; a cancel
// (10) ends the wait and still reaches the client, as do the other codes.
UInt32 SyncReleaseCallback(vkEventParam* param) {
    SyncWait* wait = tSyncWait;
    if (!param || !wait)
        return 0;
    if (!wait->done && (param->code == kVKReleaseObjectsFetched || param->code == kVKReleaseCancelled)) {
        wait->done = true;
        wait->result = param->code == kVKReleaseCancelled ? kVKErrCancelled : 0;
    }
    bool progress = param->code == kVKReleaseCaptureStarted || param->code == kVKReleaseObjectsFetched;
    if (progress && !wait->passThrough)
        return 0;
    return CallCallBack(wait->client, param);
}

vkResult WaitReleaseComplete(vkHSource source, UInt32 ticks, Boolean passThrough) {
    return Guarded([&]() -> vkResult {
        if (vkResult check = CheckSource(source))
            return check;
        SourceLock rec(source);
        SyncWait wait;
        wait.client = rec->releaseCallback;
        wait.passThrough = passThrough;
        // The client's callback goes back in place however the wait ends, unless release control
        // ended meanwhile and took the callback with it.
        struct Restore {
            VKSourceRecord* rec;
            SyncWait* wait;
            SyncWait* outer;
            // Declared after the lock and the wait, this object is destroyed before them, so the
            // record is still locked and the wait still exists when the callback is put back.
            ~Restore() {
                if (rec->releaseCallback == &SyncReleaseCallback)
                    rec->releaseCallback = wait->client;
                tSyncWait = outer;
            }
        } restore{rec.Get(), &wait, tSyncWait};
        tSyncWait = &wait;
        rec->releaseCallback = &SyncReleaseCallback;
        // The sum may wrap round, so time is judged by the signed difference. Started at
        // 0xFFFFFFF0 with 32 ticks, the deadline is 0x10; at 0xFFFFFFF8 the difference is -24 and
        // the wait goes on, at 0x10 it is 0 and the wait ends. This holds for ticks up to
        // 0x7FFFFFFF.
        UInt32 deadline = TickCount() + ticks;
        for (;;) {
            // Idling comes before the time check, so even 0 ticks gives the camera one turn.
            vkResult r = VKIdle(source);
            // Looked at before r, so an end noticed during this idle call outranks an error from
            // the same call.
            if (wait.done)
                return wait.result;
            if (r)
                return r;
            if (SInt32(TickCount() - deadline) >= 0)
                return kVKErrReleaseTimeout;
        }
    });
}

vkResult ReleaseCacheGetData(vkHSource source) {
    return Guarded([&]() -> vkResult {
        if (vkResult check = CheckSource(source))
            return check;
        SourceLock rec(source);
        VKReleaseState* st = State(rec.Get());
        if (!st || !st->on || !st->cache.entries)
            return kVKErrNotForSource;
        // The object list is only counted, not changed. With 8 entries used and 3 objects listed,
        // two get files and the third gives kVKErrMemoryFull with the count at 10; files already
        // recorded stay in the cache until it is cleared.
        for (UInt32 i = 0; i < st->objectCount && i < st->objects.size(); ++i) {
            if (st->cache.count >= kVKReleaseCacheEntries)
                return kVKErrMemoryFull;
            std::string path;
            UInt32 number = 0;
            if (OSErr err = GetCreateTempSpec(&path, &number))
                return MacErrorTovkError(err);
            // The count rises only once the file exists, so a failure above leaves no entry
            // without a file.
            st->cache.entries[st->cache.count++].tempFile = number;
        }
        return 0;
    });
}

vkResult CopyReleasedData_Operation(const std::string& file, UInt32 offset, UInt32* size, void* buffer) {
    if (file.empty() || !size || !buffer)
        return kVKErrInvalidArgument;
    UInt32 wanted = *size;
    OSErr err = FSpReadFileDF(file, offset, size, buffer);
    // Reaching the end of the file is not an error yet; the comparison of sizes below decides
    // whether enough was read.
    if (err != noErr && err != eofErr)
        return MacErrorTovkError(err);
    // The file was written with the size recorded beside it; less means it changed since.
    return *size == wanted ? 0 : kVKErrIO;
}

// Moves the file in pieces of kVKReleasedDataChunk: 150000 bytes go as 66048, 66048 and 17904,
// each followed by a report of the bytes done out of 150000. The buffer is allocated before the
// stream is opened, so running out of memory leaves nothing to close.
vkResult CopyTransferData(vkEventCallback progress, UInt32 context, UInt32 progressMode, const std::string& file,
    UInt32 size, const vkCallStream* stream) {
    if (!stream)
        return kVKErrInvalidArgument;
    std::unique_ptr<UInt8[]> chunk(new (std::nothrow) UInt8[kVKReleasedDataChunk]);
    if (!chunk)
        return kVKErrMemoryFull;
    if (vkResult r = CallvkStreamOpenCall(stream, kVKStreamWrite))
        return r;
    vkResult result = 0;
    CallvkProgressCall(progress, context, progressMode, kVKProgressTransfer, 0, 100);
    for (UInt32 done = 0; done < size && !result;) {
        UInt32 n = std::min(size - done, kVKReleasedDataChunk);
        result = CopyReleasedData_Operation(file, done, &n, chunk.get());
        if (result)
            break;
        UInt32 written = n;
        result = CallvkStreamWriteCall(stream, chunk.get(), &written);
        // A stream that takes fewer bytes than offered without reporting an error still fails the
        // copy, since the rest of the piece would be missing from the output.
        if (!result && written != n)
            result = kVKErrFileWrite;
        done += n;
        if (!result)
            result = CallvkProgressCall(progress, context, progressMode, kVKProgressTransfer, done, size);
    }
    // An opened stream is closed after a failure too. The copy's own error is returned in
    // preference to one from closing.
    vkResult closed = CallvkStreamCloseCall(stream);
    return result ? result : closed;
}

vkResult GetReleasedData(vkHSource source, vkEventCallback progress, UInt32 context, UInt32 progressMode,
    const vkReleasedObject* entry, vkReleasedDataInfo* info, const vkStgMedium* medium) {
    return Guarded([&]() -> vkResult {
        if (vkResult check = CheckSource(source))
            return check;
        if (!entry || !info || !medium)
            return kVKErrInvalidArgument;
        *info = {};
        // Data counts as fetched only when there is both a handle and a file name. With both an
        // image and a thumbnail present, the image is taken.
        bool image = entry->imageHandle && !entry->imageFile.empty();
        bool thumb = entry->thumbHandle && !entry->thumbFile.empty();
        if (!image && !thumb)
            return kVKErrFileNotFound;
        UInt32 handle = image ? entry->imageHandle : entry->thumbHandle;
        // This is a reference into the caller's entry, so the entry must stay alive and unchanged
        // until the copy ends, the progress callbacks included.
        const std::string& file = image ? entry->imageFile : entry->thumbFile;
        UInt32 size = image ? entry->imageSize : entry->thumbSize;
        SourceLock rec(source);
        PTPObjectInfoIn object{};
        UInt32 storage = 0;
        // The bytes come from the temporary file, but the object's format comes from the camera,
        // so the session must still be able to answer for this handle.
        SInt16 st = GetObjectInfo(rec->session, handle, &storage, &object);
        if (st != SInt16(kPTPStatusOK) && st != 0)
            return Mapped(st);

        vkCallStream stream{};
        std::unique_ptr<WorkFileCallStream> work;
        if (medium->kind == kVKMediumFile) {
            auto* spec = static_cast<const FSSpec*>(medium->pointer);
            std::string target;
            if (!spec || vardo::files::PathOfSpec(spec, &target) != noErr)
                return kVKErrFileOpen;
            if (IsLockedFile(spec))
                return MacErrorTovkError(permErr);
            work = std::make_unique<WorkFileCallStream>();
            work->spec = *spec;
            FInfo before{};
            // Noted before any work file is made, so that the answer describes the client's file
            // as it was.
            work->existed = FSpGetFInfo(spec, &before) == noErr;
            if (OSErr err = work->file.Create(target))
                return err == dskFulErr ? kVKErrNoRoom : kVKErrFileOpen;
            // The slots left null are not needed, since the copy only opens, writes and closes.
            stream = vkCallStream{work.get(), WorkCallOpen, WorkCallClose, nullptr, WorkCallWrite, nullptr, nullptr};
        } else if (vkResult r = NewGetvkStreamCall(medium, &stream, true)) {
            return r;
        }
        vkResult result = CopyTransferData(progress, context, progressMode, file, size, &stream);
        if (work) {
            // The commit runs only after copying and closing have both succeeded, and a failure to
            // commit becomes the result. A copy stopped by the client therefore never reaches the
            // target.
            if (!result)
                result = CommitMediumWorkFile(&work->file, &work->spec, work->existed);
            work->file.Discard();
        } else {
            FreeGetvkStreamCall(medium, &stream, false);
        }
        // The info is filled in last, so after a failed copy the client finds it zeroed.
        if (result)
            return result;
        *info = {handle, object.ObjectFormat == 0x3801 ? 1u : 2u, size};
        return 0;
    });
}

// ---------------------------------------------------------------------------------------------
// Entry points

VK_EXPORT vkResult VKEnterReleaseControl(vkHSource source, vkEventCallback callback, UInt32 context) {
    return Guarded([&]() -> vkResult {
        if (vkResult check = CheckSource(source))
            return check;
        SourceLock rec(source);
        PTPSession* s = rec->session;
        // The camera is asked first; when it refuses, the callback and any existing cache are left
        // as they were.
        if (vkResult r = InitiateReleaseControl_Operation(s))
            return r;
        rec->releaseCallback = callback;
        rec->releaseContext = context;
        VKReleaseState* st = MakeState(rec.Get());
        if (st) {
            // Entering again while a cache exists deletes its files and frees it before a new one
            // is made. The new entries come zeroed from calloc, and a tempFile of 0 means no file.
            ReleaseCacheClear(&st->cache);
            std::free(st->cache.entries);
            st->cache = {};
            st->cache.entries =
                static_cast<vkReleaseCacheEntry*>(std::calloc(kVKReleaseCacheEntries, sizeof(vkReleaseCacheEntry)));
        }
        if (!st || !st->cache.entries) {
            // The camera has already entered release control, so it is taken out again before the
            // local state is cleared.
            TerminateReleaseControl_Operation(s);
            ClearReleaseControl(rec.Get());
            return kVKErrMemoryFull;
        }
        st->on = 1;
        // Release-control parameters are described only from now on.
        ResetAllDeviceProp(s);
        // If this fails, the error is returned with release control already on, and
        // VKExitReleaseControl is still needed to leave it.
        return SetTransferMode_Operation(s, 2);
    });
}

VK_EXPORT vkResult VKExitReleaseControl(vkHSource source) {
    return Guarded([&]() -> vkResult {
        if (vkResult check = CheckSource(source))
            return check;
        SourceLock rec(source);
        VKReleaseState* st = State(rec.Get());
        if (!st || !st->on)
            return kVKErrNotForSource;
        // The local state is cleared even when the camera reports an error; that error is still
        // returned, but a second call then gives kVKErrNotForSource.
        vkResult r = TerminateReleaseControl_Operation(rec->session);
        ClearReleaseControl(rec.Get());
        return r;
    });
}

VK_EXPORT vkResult VKSelectReleaseDataKind(vkHSource source, UInt16 kinds) {
    return Guarded([&]() -> vkResult {
        if (vkResult check = CheckSource(source))
            return check;
        if (kinds == 0)
            return kVKErrInvalidArgument;
        SourceLock rec(source);
        VKReleaseState* st = MakeState(rec.Get());
        if (!st)
            return kVKErrMemoryFull;
        // The choice is recorded only once the camera has accepted it, because AddReleasedObject
        // groups thumbnails and images by dataKinds and has to match what the camera sends.
        vkResult r = SetTransferMode_Operation(rec->session, ConvertRelTransModeVKToPTP(kinds));
        if (r == 0)
            st->dataKinds = kinds;
        return r;
    });
}

VK_EXPORT vkResult VKStartViewfinder(vkHSource source, UInt32 kind, vkViewFinderCallback callback, UInt32 context) {
    return Guarded([&]() -> vkResult {
        if (vkResult check = CheckSource(source))
            return check;
        if (kind != 0)
            return kVKErrNotSupported;
        SourceLock rec(source);
        if (!rec->viewFinder)
            rec->viewFinder = new (std::nothrow) VKViewFinderState;
        VKViewFinderState* vf = ViewFinder(rec.Get());
        if (!vf)
            return kVKErrMemoryFull;
        // The camera starts before the stored settings are touched, so a refusal leaves the
        // earlier callback and stream in place.
        if (vkResult r = InitiateViewFinder_Operation(rec->session))
            return r;
        // The old stream goes first, since the assignment below overwrites the only reference to
        // it.
        DeletevkStream(&vf->stream, false);
        *vf = {callback, kind, context, {}};
        if (vkResult r = NewMemvkStream(kVKViewFinderStreamSize, kVKViewFinderStreamValue, &vf->stream)) {
            // The camera's view finder is not left running for a client that was told it failed.
            TerminateViewFinder_Operation(rec->session);
            *vf = {};
            return r;
        }
        // Raised last, so FetchFrame asks for no frames until the callback and stream are in
        // place.
        rec->viewFinderOn = 1;
        return 0;
    });
}

VK_EXPORT vkResult VKTermViewfinder(vkHSource source) {
    return Guarded([&]() -> vkResult {
        if (vkResult check = CheckSource(source))
            return check;
        SourceLock rec(source);
        if (!rec->viewFinderOn)
            return kVKErrNotForSource;
        vkResult r = TerminateViewFinder_Operation(rec->session);
        // The flag drops whatever the camera answered, which stops further frame requests. The
        // state object is emptied but kept for the next start.
        rec->viewFinderOn = 0;
        if (VKViewFinderState* vf = ViewFinder(rec.Get())) {
            DeletevkStream(&vf->stream, false);
            *vf = {};
        }
        return r;
    });
}
