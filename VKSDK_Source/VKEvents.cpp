/*
 * Turns the camera's queued events into calls on the client's callbacks. VKIdle drives the work:
 * its first run on a source reports the mode, and later runs drain the queue through
 * GetNotification, which has each container checked and then translated by
 * DivideEventPTPToVK_Operation. Translated codes leave through EventNotification, which walks the
 * source's callback list, or ReleaseNotification, which serves the single release callback.
 * Callbacks run synchronously, and the source record, which lives in a relocatable handle, is
 * locked meanwhile.
 */
#include "VKSDK_Source/VKEvents.h"

#include "VKSDK_Source/ICATransport.h"
#include "VKSDK_Source/PropDescCache.h"
#include "VKSDK_Source/VKErrors.h"
#include "VKSDK_Source/VKHandles.h"
#include "VKSDK_Source/VKRelease.h"

#include "toolbox/Endian.h"
#include "toolbox/MacMemory.h"

#include <cstring>

namespace {

// A camera that never stops reporting must not hold VKIdle for ever.
constexpr int kMaxEventsPerIdle = 1000;

// The pointer holds only while the handle's block stays put, so code that calls out while using it
// needs the record locked.
VKSourceRecord* Record(vkHSource h) { return reinterpret_cast<VKSourceRecord*>(*h); }

UInt32 LE32(const UInt8* p) { return endian::ReadLE32(p); }

// Locks the record for the length of a scope and restores the state it found.
class LockScope {
public:
    // Scopes nest: inside VKIdle an inner scope saves the already locked state, so leaving it
    // keeps the record locked for the outer one.
    explicit LockScope(Handle h) : fHandle(h), fState(HGetState(h)) { HLock(h); }
    ~LockScope() { HSetState(fHandle, fState); }

private:
    Handle fHandle;
    SInt8 fState;
};

UInt32 SendWord(vkHSource source, UInt32 code, UInt32 value, bool release) {
    PTPSession* s = Record(source)->session;
    UInt8 local[4];
    // In the event buffer the word overwrites the container's length field, which has been read by
    // then; the parameters start at offset 12 and stay intact. Either way the data is good only
    // during the callback.
    UInt8* at = s->eventBuffer ? s->eventBuffer : local;
    std::memcpy(at, &value, 4);
    return release ? ReleaseNotification(code, at, 4, source) : EventNotification(code, at, 4, source);
}

// Sends code 28 once per capture. The flag is set only when the callback answers 0, so a refused
// start is announced again at the next object event; 0x400D clears it once the capture is
// delivered.
UInt32 StartCapture(vkHSource source) {
    VKSourceRecord* rec = Record(source);
    if (rec->captureStarted)
        return 0;
    UInt32 r = ReleaseNotification(28, nullptr, 0, source);
    if (r == 0)
        rec->captureStarted = 1;
    return r;
}

} // namespace

UInt32 CallCallBack(vkEventCallback callback, vkEventParam* param) { return callback ? callback(param) : 0; }

UInt32 EventNotification(UInt32 code, void* data, UInt32 size, vkHSource source) {
    if (!source)
        return 0;
    vkResult check = NSDKU_IsValidvkHSource(source);
    if (check)
        return check;
    LockScope lock(source);
    VKSourceRecord* rec = Record(source);
    UInt32 result = 0;
    // Newest registration first, and the first nonzero answer ends the walk. The count is read
    // once, so a callback registered during the walk is not called for this event.
    for (UInt32 i = std::min(rec->eventCount, kVKCallbackSlots); i-- > 0;) {
        // Copied, so a callback that unregisters itself does not change the entry in use.
        vkCallbackEntry e = rec->events[i];
        if (!e.callback)
            continue;
        vkEventParam p{code, data, size, e.context};
        result = CallCallBack(e.callback, &p);
        if (result != 0)
            break;
    }
    return result;
}

UInt32 ReleaseNotification(UInt32 code, void* data, UInt32 size, vkHSource source) {
    if (!source)
        return 0;
    vkResult check = NSDKU_IsValidvkHSource(source);
    if (check)
        return check;
    // Only 10 and 27 to 33 belong to the release callback; other codes go to the event callbacks.
    if (code != 10 && (code < 27 || code > 33))
        return EventNotification(code, data, size, source);
    LockScope lock(source);
    VKSourceRecord* rec = Record(source);
    if (!rec->releaseCallback)
        return 0;
    UInt8 copy[4] = {};
    void* payload = nullptr;
    UInt32 length = 0;
    // The callback gets a private copy instead of the caller's buffer. Codes 10 and 31 carry the
    // caller's word, 29 always carries a zero word, and the rest get null with length 0.
    if ((code == 10 || code == 31) && data && size >= 4) {
        std::memcpy(copy, data, 4);
        payload = copy;
        length = 4;
    } else if (code == 29) {
        payload = copy;
        length = 4;
    }
    vkEventParam p{code, payload, length, rec->releaseContext};
    return CallCallBack(rec->releaseCallback, &p);
}

void CallDeviceRemovedNotification(vkHSource source) { EventNotification(kVKEventCameraLost, nullptr, 0, source); }

// Translates one event and returns the callback's answer. It takes no lock itself but uses the
// record after callbacks have run, so the caller must hold one, as VKIdle does.
SInt32 DivideEventPTPToVK_Operation(vkHSource source, UInt16 code, const UInt8* params, UInt32* size) {
    UInt32 count = size ? *size / 4 : 0;
    // Parameters the camera left out read as 0: with a size of 8, param(0) and param(1) are read
    // and param(2) is 0.
    auto param = [&](UInt32 i) { return i < count ? LE32(params + 4 * i) : 0u; };
    VKSourceRecord* rec = Record(source);
    PTPSession* s = rec->session;
    switch (code) {
    case 0x4002:
        return SInt32(SendWord(source, kVKEventContents, 1, false));
    case 0x4003:
        return SInt32(SendWord(source, kVKEventContents, 2, false));
    case 0x4005:
        return SInt32(SendWord(source, kVKEventContents, 256, false));
    case 0x400D: {
        // The client must see 28 before any transfer and 29 after it. A refused start or a failed
        // transfer returns early, without 29.
        UInt32 r = StartCapture(source);
        if (r != 0)
            return SInt32(r);
        if (vkResult fetched = GetAllTransferData(source))
            return SInt32(fetched);
        r = SendWord(source, 29, 0, true);
        rec->captureStarted = 0;
        return SInt32(r);
    }
    case 0xC001:
        return SInt32(SendWord(source, kVKEventVendorC001, 0, false));
    case 0xC005: {
        UInt32 reason = param(0) == 0xA007 ? 1 : param(0) == 0xA006 ? 2 : 0;
        return SInt32(SendWord(source, 10, reason, true));
    }
    case 0xC006:
        return SInt32(ReleaseNotification(32, nullptr, 0, source));
    case 0xC007:
        return SInt32(ReleaseNotification(33, nullptr, 0, source));
    case 0xC008:
    case 0xC009: {
        UInt32 r = StartCapture(source);
        // Runs whatever the client answered to 28; that answer is only passed back.
        AddReleasedObject(source, code, param(0));
        return SInt32(r);
    }
    case 0xC00A: {
        // Parameters 3 and 2 give 0x30000000 | 3 = 0x30000003. A value outside the known range
        // leaves its part 0.
        UInt32 level = param(0) >= 1 && param(0) <= 5 ? param(0) << 28 : 0;
        UInt32 kind = param(1) == 1 ? 6 : param(1) == 2 ? 3 : param(1) == 3 ? 2 : 0;
        return SInt32(SendWord(source, kVKEventBattery, level | kind, false));
    }
    case 0xC00B:
        return SInt32(ReleaseNotification(30, nullptr, 0, source));
    case 0xC00C: {
        // The client hears 27 before the device information is read again, and its answer is the
        // result even if that reading fails. Cached property descriptions are dropped only after
        // both refresh steps succeed.
        UInt32 r = ReleaseNotification(27, nullptr, 0, source);
        if (PTPResponseCodeToVKErrorCode(GetDeviceInfo(s, &s->deviceInfo)) != 0)
            return SInt32(r);
        if (SetDeviceSupportInfo(s, &s->deviceInfo) != 0)
            return SInt32(r);
        for (UInt32 i = 0; i < kPTPPropDescSlots; ++i)
            ResetDevicePropDesc(s, UInt16(0xD000 + i));
        return SInt32(r);
    }
    case 0xC00D: {
        UInt32 state = param(0) == 1 ? 1 : param(0) == 3 ? 3 : 0;
        return SInt32(SendWord(source, 31, state, true));
    }
    case 0xC00E:
        RC_GetChangedReleasePramsListProcess(s);
        return 0;
    case 0xC014:
        return SInt32(SendWord(source, kVKEventMode, param(0) ? kVKModeShooting : kVKModePlayback, false));
    default:
        return 0;
    }
}

SInt32 GetNotificationData_Operation(vkHSource source, const UInt8* container, UInt32 received) {
    if (received < 12)
        return -1;
    UInt32 length = LE32(container);
    UInt16 type = UInt16(container[4] | container[5] << 8);
    UInt16 code = UInt16(container[6] | container[7] << 8);
    // Both bounds matter: a length under 12 would wrap the subtraction below, and one above
    // received would let parameters be read past the data. A length of 20 leaves 8 bytes, two
    // parameters.
    if (length > received || length < 12)
        return -1;
    if (type == 4) {
        UInt32 size = length - 12;
        // The result is dropped, so a client's nonzero answer does not end the draining; only a
        // malformed container gives -1.
        DivideEventPTPToVK_Operation(source, code, container + 12, &size);
    }
    return 0;
}

SInt32 GetNotification(vkHSource source) {
    VKSourceRecord* rec = Record(source);
    PTPSession* s = rec->session;
    if (!s->eventBuffer)
        return SInt32(kVKErrMemoryFull);
    SInt32 result = 0;
    for (int i = 0; i < kMaxEventsPerIdle; ++i) {
        // Reset on every pass, because the fetch overwrites it with the number of bytes received.
        UInt32 size = kPTPEventBufferSize;
        SInt16 st = GetEventBufProcess(s, s->eventBuffer, &size);
        // Data is handled before the status is looked at, so an event that arrives along with an
        // error still reaches the client. The result kept is that of the last container.
        if (size)
            result = GetNotificationData_Operation(source, s->eventBuffer, size);
        if (st == kPTPStatusNoDevice) {
            // The client is told first, while the device has not yet been passed to
            // PTP_DeviceRemoved.
            CallDeviceRemovedNotification(source);
            PTP_DeviceRemoved(s->device);
        }
        // A failed fetch is the caller's to know about, not only a removal.
        if (st != 0)
            return st;
        if (size == 0)
            break;
    }
    return result;
}

VK_EXPORT vkResult VKIdle(vkHSource source) {
    vkResult check = NSDKU_IsValidvkHSource(source);
    if (check)
        return check;
    LockScope lock(source);
    VKSourceRecord* rec = Record(source);
    PTPSession* s = rec->session;
    SetNeedCheck(source);
    SInt32 result = 0;
    // The first run only reports the current mode and leaves the queue for the next call. The flag
    // is cleared even if the mode could not be read.
    if (rec->firstIdle) {
        UInt8 mode = 0;
        if (GetRapPapModeStatus(s, &mode) == 0)
            SendWord(source, kVKEventMode, mode ? kVKModeShooting : kVKModePlayback, false);
        rec->firstIdle = 0;
    } else {
        result = GetNotification(source);
    }
    if (result == 0 && rec->viewFinderOn)
        result = SInt32(GetViewFinderData(source));
    // Checked even after an earlier failure, and a lost connection replaces that result.
    SInt32 lost = CheckDisconnected(source);
    if (lost != 0)
        result = lost;
    return vkResult(result);
}

VK_EXPORT vkResult VKRegisterEventCallbackFunction(vkHSource source, vkEventCallback callback, UInt32 context,
    UInt32* number) {
    if (number)
        *number = 0;
    vkResult check = NSDKU_IsValidvkHSource(source);
    if (check)
        return check;
    VKSourceRecord* rec = Record(source);
    if (rec->info.SurceType != 2)
        return kVKErrInvalidArgument;
    if (rec->eventCount >= kVKCallbackSlots)
        return kVKErrNotForSource;
    // The number handed out is the index plus one, so 0, stored on entry, means nothing was
    // registered.
    rec->events[rec->eventCount++] = {callback, context};
    if (number)
        *number = rec->eventCount;
    return 0;
}

VK_EXPORT vkResult VKUnregisterEventCallbackFunction(vkHSource source, UInt32 number) {
    vkResult check = NSDKU_IsValidvkHSource(source);
    if (check)
        return check;
    VKSourceRecord* rec = Record(source);
    if (rec->info.SurceType != 2 || number < 1 || number > kVKCallbackSlots)
        return kVKErrInvalidArgument;
    // The slot is emptied but eventCount stays, so the numbers of other callbacks remain valid and
    // EventNotification skips the gap.
    rec->events[number - 1] = {};
    return 0;
}

VK_EXPORT vkResult VKRegisterEventCallbackFunctionEx(vkHSource source, vkEventCallback callback, UInt32 context,
    UInt32* number) {
    if (number)
        *number = 0;
    vkResult check = NSDKU_IsValidvkHSource(source);
    if (check)
        return check;
    VKSourceRecord* rec = Record(source);
    if (rec->info.SurceType != 2)
        return kVKErrInvalidArgument;
    vkDeviceEventTable* table = GetThisDeviceEventPtr();
    if (table->count >= kVKCallbackSlots)
        return kVKErrNotForSource;
    // This table is shared by the sources, with rsrvd stored beside each callback. Its numbers are
    // separate from those of VKRegisterEventCallbackFunction and must go back to
    // VKUnregisterEventCallbackFunctionEx, which needs no source.
    table->entries[table->count++] = {rec->info.rsrvd, callback, context};
    if (number)
        *number = table->count;
    return 0;
}

VK_EXPORT vkResult VKUnregisterEventCallbackFunctionEx(UInt32 number) {
    if (number < 1 || number > kVKCallbackSlots)
        return kVKErrInvalidArgument;
    GetThisDeviceEventPtr()->entries[number - 1] = {};
    return 0;
}
