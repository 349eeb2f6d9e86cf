/*
 * Carries out the object requests of a PTP session: handles, object information, downloads and
 * uploads. A function checks its arguments, fills s->request through PTPBuildRequest, passes it to
 * an ICA transport call and merges transport and camera status with PTPResult. Answers arrive as a
 * data block or as response parameters, which have to be read before another request is made. Two
 * pieces of session state outlive a call: the object cache behind GetObject, and the upload handle
 * and byte count that SendObjectInfo starts and the send functions advance.
 */
#include "VKSDK_Source/PTPObjects.h"

#include "VKSDK_Source/ICATransport.h"

#include "ptp/PTPCodes.h"
#include "toolbox/MacErrors.h"

#include <cstring>
#include <vector>

namespace {

// A match makes SendObjectInfo zero the storage and parent; any other format keeps the destination
// the caller chose.
bool PlacedByCamera(UInt16 format) {
    return format == 0x3801 || format == 0x300A || format == 0xB101 || format == 0x3006 || format == 0xBF01;
}

// Run when sending data fails, so that a later SendPartialObject cannot report the handle of the
// failed upload in lastHandle.
void ClearUpload(PTPSession* s) {
    s->uploadHandle = 0;
    s->uploadSent = 0;
}

// The pointer has to become null along with the free, because ReleaseAll frees cacheBuffer again
// at session end. Calling this with no cache is harmless.
void DropCache(PTPSession* s) {
    PTPDisposePtr(s->cacheBuffer);
    s->cacheBuffer = nullptr;
    s->cacheHandle = 0;
    s->cacheReceived = 0;
}

} // namespace

SInt16 GetObjectHandles(PTPSession* s, const PTPObjectFilter* filter, ObjectHandleArray* handles) {
    if (!s || !handles)
        return kPTPStatusBadArgument;
    // In PTP the storage ID 0xFFFFFFFF stands for all storages, and zeros leave format and parent
    // unrestricted.
    UInt32 params[3] = {0xFFFFFFFF, 0, 0};
    if (filter) {
        params[0] = filter->storageID;
        params[1] = filter->format;
        params[2] = filter->parent;
    }
    PTPBuildRequest(s, ptp::op::GetObjectHandles, params, 3);
    UInt8* data = nullptr;
    UInt32 size = 0;
    SInt16 st = PTPResult(s, ConvertGetDataCmd_ICA(s, nullptr, &size, &data, 3, 0));
    if (st != SInt16(kPTPStatusOK))
        return st;
    // A PTP handle list starts with its count even when it is empty, so a reply without data is an
    // error and not "no objects".
    if (size == 0)
        return kPTPStatusMalformed;
    UInt16 parsed = UnpackObjectHandles(data, size, handles);
    return parsed == kPTPStatusOK ? st : SInt16(parsed);
}

SInt16 GetObjectInfo(PTPSession* s, UInt32 handle, UInt32* storageID, PTPObjectInfoIn* info) {
    if (!s || !info)
        return kPTPStatusBadArgument;
    PTPBuildRequest(s, ptp::op::GetObjectInfo, &handle, 1);
    UInt8 buffer[kObjectInfoBufferSize];
    // Goes in as the room in the buffer and comes back as the number of bytes received, which
    // bounds the parsing below.
    UInt32 size = sizeof buffer;
    SInt16 st = PTPResult(s, ConvertGetDataCmd_ICA(s, buffer, &size, nullptr, 1, 0));
    if (st != SInt16(kPTPStatusOK))
        return st;
    UInt32 storage = 0;
    UInt16 parsed = UnpackObjectInfo(buffer, size, handle, &storage, info);
    if (parsed == kPTPStatusOK && storageID)
        *storageID = storage;
    return parsed == kPTPStatusOK ? st : SInt16(parsed);
}

SInt16 GetThumb(PTPSession* s, UInt32 handle, void* destination, UInt32* size) {
    if (!s || !destination || !size)
        return kPTPStatusBadArgument;
    PTPBuildRequest(s, ptp::op::GetThumb, &handle, 1);
    return PTPResult(s, ConvertGetDataCmd_ICA(s, destination, size, nullptr, 1, 0));
}

SInt16 GetObject(PTPSession* s, PTPGetObject* r) {
    if (!s || !r || (!r->destination && r->length))
        return kPTPStatusBadArgument;
    // Only a miss talks to the camera. Asking for another handle discards the cached object, so
    // alternating between two objects reads each of them whole again.
    if (s->cacheHandle != r->handle || !s->cacheBuffer) {
        DropCache(s);
        // PTPNewPtrClear gives null for a size of zero or less. An empty object therefore goes on
        // without a buffer, while a size of 0x80000000 or more turns negative in the cast and ends
        // as memFullErr.
        s->cacheBuffer = static_cast<UInt8*>(PTPNewPtrClear(SInt32(r->objectSize)));
        if (!s->cacheBuffer && r->objectSize)
            return memFullErr;
        PTPBuildRequest(s, ptp::op::GetObject, &r->handle, 1);
        UInt32 size = r->objectSize;
        UInt8 none = 0;
        // An empty object has no cache block, so the transport gets the address of a dummy byte
        // with size 0 instead of a null destination.
        SInt16 st = PTPResult(s, ConvertGetDataCmd_ICA(s, s->cacheBuffer ? s->cacheBuffer : &none, &size, nullptr, 1, 0));
        if (st != SInt16(kPTPStatusOK)) {
            DropCache(s);
            r->outLength = 0;
            return st;
        }
        s->cacheHandle = r->handle;
        s->cacheReceived = size;
    }
    // Checked against what arrived, not against objectSize, and in 64 bits so that offset plus
    // length cannot wrap. A range outside the object also costs the cache.
    if (UInt64(r->offset) + r->length > s->cacheReceived) {
        DropCache(s);
        r->outLength = 0;
        return kPTPStatusBadArgument;
    }
    if (r->length)
        std::memcpy(r->destination, s->cacheBuffer + r->offset, r->length);
    r->outLength = r->length;
    // With 1000 bytes received, a read of 600 at offset 0 keeps the cache; the next, 400 at offset
    // 600, reaches 1000 and frees it.
    if (r->offset + r->length == s->cacheReceived)
        DropCache(s);
    return 0;
}

SInt16 GetPartialObject(PTPSession* s, PTPGetPartialObject* r) {
    if (!s || !r)
        return kPTPStatusBadArgument;
    r->received = 0;
    std::vector<UInt8> block;
    try {
        // At least one byte, so that data() is not null when size is 0.
        block.resize(r->size ? r->size : 1);
    } catch (...) {
        return memFullErr;
    }
    UInt32 params[3] = {r->handle, r->offset, r->size};
    PTPBuildRequest(s, ptp::op::GetPartialObject, params, 3);
    UInt32 size = r->size;
    SInt16 st = PTPResult(s, ConvertGetDataCmd_ICA(s, block.data(), &size, nullptr, 3, 1));
    if (st == SInt16(kPTPStatusOK)) {
        r->received = size;
        if (r->destination && size <= r->size)
            std::memcpy(r->destination, block.data(), size);
    }
    return st;
}

SInt16 GetPartialObjectEx(PTPSession* s, PTPGetPartialObjectEx* r) {
    if (!s || !r)
        return kPTPStatusBadArgument;
    std::vector<UInt8> block;
    try {
        block.resize(r->size ? r->size : 1);
    } catch (...) {
        return memFullErr;
    }
    UInt32 params[4] = {r->handle, r->offset, r->size, r->flag};
    PTPBuildRequest(s, ptp::op::GetPartialObjectEx, params, 4);
    UInt32 size = r->size;
    SInt16 st = PTPResult(s, ConvertGetDataCmd_ICA(s, block.data(), &size, nullptr, 4, 1));
    if (st == SInt16(kPTPStatusOK)) {
        UInt32 sent = PTPResponseParam(s, 0);
        // The smallest of three counts wins: asked 4096, camera reports 1000, transport delivered
        // 1200, so size becomes 1000. After a failure size still holds the requested value.
        r->size = std::min({r->size, sent, size});
        if (r->destination && r->size)
            std::memcpy(r->destination, block.data(), r->size);
    }
    return st;
}

SInt16 SendObjectInfo(PTPSession* s, PTPSendObjectInfo* r) {
    if (!s || !r)
        return kPTPStatusBadArgument;
    // The camera places pictures, movies, raw files and mark files itself.
    if (PlacedByCamera(r->info.ObjectFormat)) {
        r->storageID = r->parent = 0;
        r->info.StorageID = r->info.ParentObject = 0;
    }
    std::vector<UInt8> data = PackObjectInfo(r->info);
    UInt32 params[2] = {r->storageID, r->parent};
    // Without a storage the parent is not sent either: the request then carries the single
    // parameter 0.
    UInt32 count = r->storageID ? 2 : 1;
    PTPBuildRequest(s, ptp::op::SendObjectInfo, params, count);
    SInt16 st = PTPResult(s, ConvertSetDataCmd_ICA(s, data.data(), UInt32(data.size()), count, 3));
    if (st == SInt16(kPTPStatusOK)) {
        r->storageID = PTPResponseParam(s, 0);
        r->parent = PTPResponseParam(s, 1);
        r->handle = PTPResponseParam(s, 2);
        // Remembered for SendPartialObject, which returns it as lastHandle. The byte count
        // restarts below whether or not the camera accepted the object.
        s->uploadHandle = r->handle;
    } else {
        s->uploadHandle = 0;
    }
    s->uploadSent = 0;
    return st;
}

SInt16 SendObject(PTPSession* s, PTPSendObject* r) {
    if (!s || !r || (!r->data && r->dataSize))
        return kPTPStatusBadArgument;
    r->outLength = 0;
    // The sum is taken in 64 bits: offset 0xFFFFFFFF with length 2 would wrap to 1 and pass the
    // test.
    if (UInt64(r->offset) + r->length > r->dataSize)
        return kPTPStatusBadArgument;
    PTPBuildRequest(s, ptp::op::SendObject, nullptr, 0);
    SInt16 st = PTPResult(s,
        ConvertSetDataCmd_ICA(s, static_cast<const UInt8*>(r->data) + r->offset, r->length, 0, 0));
    if (st == SInt16(kPTPStatusOK)) {
        s->uploadSent += r->length;
        r->outLength = r->length;
    } else {
        ClearUpload(s);
    }
    return st;
}

SInt16 SendPartialObject(PTPSession* s, PTPSendPartialObject* r, UInt32* sent) {
    if (!s || !r || !sent)
        return kPTPStatusBadArgument;
    *sent = 0;
    UInt32 params[3] = {r->handle, r->size, r->flag};
    PTPBuildRequest(s, 0x9019, params, 3);
    SInt16 st = PTPResult(s, ConvertSetDataCmd_ICA(s, r->data, r->size, 3, 0));
    if (st != SInt16(kPTPStatusOK)) {
        ClearUpload(s);
        r->lastHandle = 0;
        return st;
    }
    *sent = r->size;
    r->lastHandle = s->uploadHandle;
    s->uploadSent += r->size;
    // Pieces of 100 bytes with flags 1, 2 and 3 take uploadSent to 100, 200 and 300, and the last
    // then resets it to 0. uploadHandle stays set.
    if (r->flag == 3 || r->flag == 0)
        s->uploadSent = 0;
    return st;
}

SInt16 GetObjectHandleByName(PTPSession* s, const char* path, UInt32* handle) {
    if (!s || !path || !handle)
        return kPTPStatusBadArgument;
    // Two bytes for each character and a terminator, plus one more: a path of 4 characters gets 11
    // bytes. The path travels as data, not as a parameter.
    std::vector<UInt8> text(2 * (std::strlen(path) + 1) + 1, 0);
    size_t n = CStr2TwoBytePStr(path, text.data(), text.size());
    PTPBuildRequest(s, ptp::op::GetObjectHandleByName, nullptr, 0);
    SInt16 st = PTPResult(s, ConvertSetDataCmd_ICA(s, text.data(), UInt32(n), 0, 1));
    if (st == SInt16(kPTPStatusOK))
        *handle = PTPResponseParam(s, 0);
    return st;
}

SInt16 GetObjectInfoEx(PTPSession* s, const PTPObjectFilter* filter, UInt32 handle, UInt32* capacity,
    PTPObjectInfoExEntry* entries) {
    if (!s || !capacity || (!entries && *capacity))
        return kPTPStatusBadArgument;
    UInt32 params[4] = {0, 0, 0, handle};
    if (filter) {
        params[0] = filter->storageID;
        params[1] = filter->format;
        params[2] = filter->parent;
        params[3] = 0;
    }
    std::vector<UInt8> block;
    try {
        // 30 bytes for each entry, so a capacity of 10 offers the transport 300 bytes. The extra
        // byte keeps data() valid at capacity 0 and is left out of size.
        block.resize(size_t(30) * *capacity + 1);
    } catch (...) {
        return kPTPStatusTooLong;
    }
    PTPBuildRequest(s, ptp::op::GetObjectInfoEx, params, 4);
    UInt32 size = UInt32(block.size() - 1);
    SInt16 st = PTPResult(s, ConvertGetDataCmd_ICA(s, block.data(), &size, nullptr, 4, 1));
    if (st != SInt16(kPTPStatusOK))
        return st;
    UInt16 parsed = UnpackObjectInfoEx(block.data(), size, PTPResponseParam(s, 0), capacity, entries);
    return parsed == kPTPStatusOK ? st : SInt16(parsed);
}
