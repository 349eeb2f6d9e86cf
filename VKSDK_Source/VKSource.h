// Sources: the cameras Image Capture lists, described in the 156-byte vkSourceInfo that
// clients keep, judged by their device module, opened into a vkHSource (DeviceInfo, support
// maps, property descriptions, storages, block sizes, removal registration, event-emulate
// mode 7) and closed again; the device-event table and the announcement of a removed camera.
#pragma once

#include "VKSDK_Source/PTPSession.h"
#include "VKSDK_Source/VKSDK.h"

#pragma pack(push, 2)
struct vkDevRec {
    UInt32 devIndex;
    SInt16 devType;  // module in the high byte, sub-type in the low byte
};
struct vkSourceInfo {
    UInt32 SurceType;
    UInt32 rsrvd;  // the Image Capture device object
    char Name[64];
    UInt32 PortType;
    union {
        struct {
            UInt32 ModelID;
            char szLaunchedDeviceName[60];
            vkDevRec devRec;
        } USBX;
        struct {
            UInt32 ModelID;
            char szLaunchedDeviceName[76];
        } USB, IEEE1394, rsrvd;
    } u;
};
#pragma pack(pop)
static_assert(sizeof(vkSourceInfo) == 156);
static_assert(offsetof(vkSourceInfo, u) == 76);

// Device types by module.
inline constexpr SInt16 kVKDevTypePTPUSB = 0x100;
inline constexpr SInt16 kVKDevTypeType4 = 0x200;
inline constexpr SInt16 kVKDevTypeMassStorage = 0x300;
inline constexpr SInt16 kVKDevTypeType8 = 0x400;
inline constexpr SInt16 kVKDevTypePTPIP = 0x500;

inline constexpr UInt32 kVKCallbackSlots = 10;

struct vkCallbackEntry {
    vkEventCallback callback;
    UInt32 context;
};

// The record behind a vkHSource.
struct VKSourceRecord {
    OSType magic;
    vkSourceInfo info;
    Handle addressList;
    void* releaseControl;
    void* viewFinder;
    void* customize[4];
    void* customizeSpec;  // the last customize specification and item list (one block)
    UInt32 eventCount;
    vkCallbackEntry events[kVKCallbackSlots];
    PTPSession* session;
    UInt8 firstIdle;
    UInt8 captureStarted;
    UInt8 viewFinderOn;
    // Release control's callback (set by release control when it is entered).
    vkEventCallback releaseCallback;
    UInt32 releaseContext;
};

struct vkDeviceEventEntry {
    ICAObject device;
    vkEventCallback callback;
    UInt32 context;
};
struct vkDeviceEventTable {
    UInt32 count;
    vkDeviceEventEntry entries[kVKCallbackSlots];
};

VK_EXPORT vkResult VKEnumDeviceReset(UInt32 kind, vkHandle* enumeration);
VK_EXPORT vkResult VKEnumDeviceNext(vkHandle enumeration, vkSourceInfo* info);
VK_EXPORT vkResult VKGetDeviceCount(vkHandle enumeration, UInt32* count);
VK_EXPORT vkResult VKEnumDeviceRelease(vkHandle enumeration);
VK_EXPORT vkResult VKOpenSource(vkSourceInfo* source, vkHSource* handle);
VK_EXPORT vkResult VKCloseSource(vkHSource handle);
VK_EXPORT vkResult VKOpenSourceEx(vkSourceInfo* source, vkHSource* handle, UInt32 option);
VK_EXPORT vkResult VKCloseSourceEx(vkHSource handle);

// Internal.
struct vkDeviceJudge {
    UInt32 index;
    SInt16 type;
};
SInt32 JudgeDeviceType(vkDeviceJudge* judge);
SInt16 JudgeCameraModule(const char* modulePath);
Boolean IsTypePTP(UInt32 index, SInt16 type);
Boolean IsWirelessPTP(UInt32 index, SInt16 type);
SInt32 GetDeviceSupportInfo(PTPSession* session, UInt32 index);
SInt32 GetDeviceInfo_CheckTimeout(PTPSession* session, UInt32 index);
SInt32 GetDeviceSupportInfo_CheckTimeout(PTPSession* session);
void ClearDeviceInfo(PTPSession* session);
void ClearDeviceSupportInfo(PTPSession* session);
vkResult SetRegisterEventNotification(PTPSession* session);
SInt16 SetDeviceSupportInfo(PTPSession* session, const PTPDeviceInfo* info);
SInt16 CheckPropSupport(const PTPSession* session, UInt16 code);
UInt8 SupportedOperation(const UInt8* map, UInt16 code);
SInt16 GetEventEmulateMode(PTPSession* session, SInt16* mode);
SInt16 SetEventEmulateMode(PTPSession* session, SInt16 mode);
SInt16 SetNullPacket(PTPSession* session, UInt8 value);
SInt16 GetRapPapModeStatus(PTPSession* session, UInt8* mode);
void PTP_Initialize();
void PTP_Terminate();
void PTP_DeviceRemoved(ICAObject device);
UInt32 DeviceEventCall(ICAObject device, UInt32 code, void* data, UInt32 size);
void InitThisDeviceEvent();
void TermThisDeviceEvent();
vkDeviceEventTable* GetThisDeviceEventPtr();

// The watched stretch of a wireless source (opened before camera work, closed after it).
void SetNeedCheck(vkHSource source);
SInt32 CheckDisconnected(vkHSource source);

// Is the operation one the camera lists (standard 0x1000-0x101C or vendor 0x9000-0x9FFE)?
Boolean NSDKU_OperationListed(const PTPSession* session, UInt16 code);
