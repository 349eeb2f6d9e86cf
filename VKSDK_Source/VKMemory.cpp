/*
 * Manages three kinds of SDK memory: one shared work buffer, growable lists of block addresses
 * kept in Handles, and temporary blocks described by a TempMemory record. The buffer and the
 * free-block figures are globals without any locking here. GetSDKBuffer gives null and size 0
 * until InitSDKMemory has succeeded, and again after TermSDKMemory.
 */
#include "VKSDK_Source/VKMemory.h"

#include "toolbox/MacErrors.h"
#include "toolbox/MacMemory.h"

#include <cstring>

namespace {

Ptr gSDKBuffer = nullptr;
UInt32 gApplicationFree = 17u << 20;
UInt32 gTemporaryFree = 0;

constexpr UInt32 kHeapReserve = 1048576;
constexpr UInt32 kTemporaryReserve = 10485760;
constexpr Size kSlot = sizeof(void*);

} // namespace

// Repeated calls keep the existing buffer, and one TermSDKMemory frees it however often this was
// called.
OSErr InitSDKMemory() {
    if (gSDKBuffer)
        return noErr;
    gSDKBuffer = NewPtrClear(kSDKBufferSize);
    return gSDKBuffer ? noErr : memFullErr;
}

void TermSDKMemory() {
    if (gSDKBuffer)
        DisposePtr(gSDKBuffer);
    gSDKBuffer = nullptr;
}

Ptr GetSDKBuffer(UInt32* size) {
    if (size)
        *size = gSDKBuffer ? kSDKBufferSize : 0;
    return gSDKBuffer;
}

Handle NewSDKMemory() { return NewHandleClear(0); }

void FreeNewSDKMemory(Handle list) {
    if (list)
        DisposeHandle(list);
}

UInt32 GetAdressCount(Handle list) { return list ? UInt32(GetHandleSize(list) / kSlot) : 0; }

// The index must be below GetAdressCount, as it is not checked here. Null means a free slot or no
// list.
void* GetAdress(Handle list, UInt32 index) {
    if (!list)
        return nullptr;
    void* a;
    std::memcpy(&a, *list + index * kSlot, kSlot);
    return a;
}

// A null address is accepted but not stored, because 0 marks a free slot. Free slots are filled
// before the list grows: adding D to A, 0, C gives A, D, C.
OSErr AddAdress(Handle list, void* address) {
    if (!address)
        return noErr;
    if (!list)
        return memFullErr;
    UInt32 n = GetAdressCount(list);
    for (UInt32 i = 0; i < n; ++i) {
        if (!GetAdress(list, i)) {
            std::memcpy(*list + i * kSlot, &address, kSlot);
            return noErr;
        }
    }
    return PtrAndHand(&address, list, kSlot);
}

// Clears every slot holding the address but neither shrinks the list nor frees the block, so other
// entries keep their index. An address not found still gives noErr.
OSErr RemoveAdress(Handle list, void* address) {
    if (!list)
        return memFullErr;
    UInt32 n = GetAdressCount(list);
    for (UInt32 i = 0; i < n; ++i) {
        if (GetAdress(list, i) == address)
            std::memset(*list + i * kSlot, 0, kSlot);
    }
    return noErr;
}

// Bit 7 of the handle state is the Memory Manager's lock flag.
UInt8 IsHandleLock(Handle handle) { return (UInt8(HGetState(handle)) & 0x80) ? 1 : 0; }

void NSDKU_SetFreeBlockSizes(UInt32 applicationHeap, UInt32 temporaryMemory) {
    gApplicationFree = applicationHeap;
    gTemporaryFree = temporaryMemory;
}

// With the default figures the candidate is 17825792 - 1048576 = 16777216 bytes. If that does not
// exceed the minimum, or NewHandle fails, the record still comes back with a null handle and size
// 0, so callers must test the handle as well as the record.
TempMemory* NewTempMemory(UInt32 minimum) {
    auto* record = reinterpret_cast<TempMemory*>(NewPtrClear(sizeof(TempMemory)));
    if (!record)
        return nullptr;
    UInt32 candidate = gApplicationFree > kHeapReserve ? gApplicationFree - kHeapReserve : 0;
    UInt32 temporary = gTemporaryFree > kTemporaryReserve ? gTemporaryFree - kTemporaryReserve : 0;
    if (temporary > candidate) {
        candidate = temporary;
        record->fromTemporary = 1;
    }
    if (candidate > minimum) {
        record->handle = NewHandle(candidate);
        if (record->handle)
            record->size = candidate;
    }
    return record;
}

// Locks are not counted: a second call does nothing, and one HandleUnlock undoes them all.
void HandleLock(TempMemory* record) {
    if (!record || !record->handle || record->locked)
        return;
    HLock(record->handle);
    record->locked = 1;
}

void HandleUnlock(TempMemory* record) {
    if (!record || !record->handle || !record->locked)
        return;
    HUnlock(record->handle);
    record->locked = 0;
}

void FreeTempMemory(TempMemory* record) {
    if (!record)
        return;
    HandleUnlock(record);
    if (record->handle)
        DisposeHandle(record->handle);
    record->handle = nullptr;
    record->size = 0;
    DisposePtr(reinterpret_cast<Ptr>(record));
}
