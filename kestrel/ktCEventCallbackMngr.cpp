#include "kestrel/ktCEventCallbackMngr.h"

#include "kestrel/ktCCameraOperator.h"
#include "kestrel/ktCEnumDeviceAndMngr.h"

#include <cstring>

namespace {

constexpr UInt16 kEventEmulateMode = 0xD045;
constexpr UInt16 kDeviceRemovedEvent = 0xD001;
// The longest event container a camera sends: the header and three parameters.
constexpr UInt32 kEventRecordSize = 24;
constexpr UInt32 kEventHeaderSize = 12;

// Image Capture's notifications reach every camera object of the process through one
// registration: the camera objects are found by handle, so a notification never reaches an
// event manager that has gone.
void ICANotificationCallBack(ICAHeader* header)
{
    auto* note = reinterpret_cast<ICAEventNotificationPB*>(header);
    try {
        for (KTHandle h = 1; h <= KTCameraCount(); ++h) {
            ktCCameraOperator* camera = KTCameraOf(h);
            if (camera && camera->Events())
                camera->Events()->Notify(note);
        }
    } catch (...) {
        // Nothing crosses back into Image Capture; the event is dropped.
    }
}

// Registering anew for every start would be folded by the host anyway; registering once keeps
// deliveries single also where it is not.
UInt32 RegisterOnce()
{
    static bool registered = false;
    if (registered)
        return 0;
    ICARegisterEventNotificationPB pb {};
    pb.objectOfInterest = 0;
    pb.eventType = 0;
    pb.notifyProc = &ICANotificationCallBack;
    OSErr err = ICARegisterEventNotification(&pb, nullptr);
    if (err != 0)
        return KTCameraError(UInt32(SInt32(err)));
    registered = true;
    return 0;
}

} // namespace

UInt32 ktCEventCallbackMngr::SetEventCallBack(void* context, KTEventCallback callback)
{
    if (!callback)
        return kKTErrBadArgument;
    if (fCallback)
        return kKTErrCallbackSet;
    fCallback = callback;
    fContext = context;
    if (CameraConnected()) {
        if (UInt32 err = StartEventCallBack()) {
            fCallback = nullptr;
            fContext = nullptr;
            return err;
        }
    }
    return 0;
}

UInt32 ktCEventCallbackMngr::ClearEventCallBack()
{
    if (CameraConnected()) {
        if (UInt32 err = StopEventCallBack())
            return err;
    }
    fCallback = nullptr;
    fContext = nullptr;
    return 0;
}

ktCEventCallbackMngrForICA::~ktCEventCallbackMngrForICA()
{
    EndEventCallBack();
}

UInt32 ktCEventCallbackMngrForICA::InitEventCallBack(ktCCameraOperator* camera)
{
    if (!fCamera)
        fCamera = camera;
    fInitialised = true;
    return 0;
}

UInt32 ktCEventCallbackMngrForICA::EndEventCallBack()
{
    StopEventCallBack();
    fCallback = nullptr;
    fContext = nullptr;
    fCamera = nullptr;
    return 0;
}

bool ktCEventCallbackMngrForICA::CameraConnected() const
{
    return fCamera && fCamera->Connected();
}

UInt32 ktCEventCallbackMngrForICA::StartEventCallBack()
{
    if (!fCamera || !fInitialised || !fCallback || fStarted)
        return 0;
    UInt8 value[2] = {};
    UInt32 size = sizeof value;
    if (fCamera->PTPGetDevicePropValue(kEventEmulateMode, &size, value) == 0 && size == 2)
        fSavedMode = UInt16(value[0] | value[1] << 8);
    else
        fSavedMode = 1;
    if (fSavedMode != 2) {
        const UInt8 two[2] = {2, 0};
        fCamera->PTPSetDevicePropValue(kEventEmulateMode, 2, two);
    }
    fStarted = true;
    return RegisterOnce();
}

UInt32 ktCEventCallbackMngrForICA::StopEventCallBack()
{
    if (!fCamera || !fInitialised || !fCallback || !fStarted)
        return 0;
    fStarted = false;
    if (fSavedMode != 2) {
        const UInt8 saved[2] = {UInt8(fSavedMode), UInt8(fSavedMode >> 8)};
        fCamera->PTPSetDevicePropValue(kEventEmulateMode, 2, saved);
        fSavedMode = 0;
    }
    return 0;
}

void ktCEventCallbackMngrForICA::Notify(ICAEventNotificationPB* note)
{
    if (!fCamera || !fCamera->Connected() || !fStarted || note->object != fCamera->Device())
        return;
    UInt8 record[kEventRecordSize] = {};
    if (note->eventType == kICAEventDeviceRemoved) {
        if (note->eventDataSize > kEventRecordSize || !fCallback)
            return;
        UInt32 length = 16;
        UInt16 type = 4;
        memcpy(record, &length, 4);
        memcpy(record + 4, &type, 2);
        memcpy(record + 6, &kDeviceRemovedEvent, 2);
        fCallback(fCamera->Handle(), fContext, record);
        return;
    }
    if (note->eventType != kICANotificationTypeExtended && note->eventType != kICAEventDeviceAdded)
        return;
    if (note->eventDataSize < 1 || note->eventDataSize > kEventRecordSize)
        return;
    // Room for the longest container: a shorter buffer makes the device module refuse an event
    // with three parameters, and the event would be lost.
    note->eventDataSize = kEventRecordSize;
    UInt8 data[kEventRecordSize] = {};
    ICAObjectSendMessagePB pb {};
    pb.object = note->object;
    pb.message.messageType = kICAMessageGetEventData;
    pb.message.startByte = 0;
    pb.message.dataPtr = data;
    pb.message.dataSize = kEventRecordSize;
    pb.message.dataType = note->eventDataCookie;
    if (ICAObjectSendMessage(&pb, nullptr) != 0 || !fCallback)
        return;
    // The container's own length says how much of the buffer it holds; one that cannot be a
    // container is dropped, and nothing past its end reaches the client.
    UInt32 length;
    memcpy(&length, data, 4);
    if (length < kEventHeaderSize || length > kEventRecordSize)
        return;
    memcpy(record, data, length);
    fCallback(fCamera->Handle(), fContext, record);
}
