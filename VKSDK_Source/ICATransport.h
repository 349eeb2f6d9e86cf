// The SDK's road to cameras: every PTP transaction travels as Image Capture's pass-through
// message 'pass' to the device module that serves the camera, and the other Image Capture
// calls the SDK makes are wrapped here, some of them under watchdogs that give up after a
// fixed number of ticks.
#pragma once

#include "VKSDK_Source/PTPSession.h"

#include <atomic>

// PTP transport. Each answers a 16-bit status: 0 when the message went through, else a
// PTP-layer or Image Capture value. Output parameters land in the response container.
SInt16 ConvertGetDataCmd_ICA(PTPSession* session, void* destination, UInt32* size, UInt8** data,
    UInt32 inputCount, UInt32 outputCount);
SInt16 ConvertSetDataCmd_ICA(PTPSession* session, const void* data, UInt32 size, UInt32 inputCount, UInt32 outputCount);
SInt16 ConvertSimpleCmd_ICA(PTPSession* session, UInt32 inputCount, UInt32 outputCount);
SInt16 PassCommand_CM(ICAObject device, ICAPTPPassThroughPB* block, UInt32 size);

// Image Capture wrappers.
ICAObject GetDeviceList_ICA();
UInt32 GetChildCount_ICA(ICAObject object);
ICAObject GetNthChild_ICA(ICAObject object, UInt32 index);
void GetObjectInfo_ICA(OSType* typeAndSubtype, ICAObject object);
// One string property of the object's dictionary as a Pascal string of at most size bytes.
SInt16 GetStrPropOfDictionary_ICA(const char* key, ICAObject object, StringPtr buffer, UInt32 size, Boolean retry);
SInt16 RegisterEventNotification_ICA(ICAObject device);
void EventNotificationCallBack_ICA(ICAHeader* notification);
void HandleDeviceRemoved(ICAObject device);
UInt32 GetPropertyCount_ICA(ICAObject object);
CFStringRef GetNthPropertyInfo_ICA(ICAObject object, UInt32 index);
uintptr_t GetObjectRefCon_ICA(ICAObject object);
void SetObjectRefCon_ICA(ICAObject object, uintptr_t refcon);
ICAObject GetParentOfObject_ICA(ICAObject object);

// The cached device list object (fetched on first need).
ICAObject NSDKU_DeviceList();
extern ICAObject mDeviceList;
extern ICAObject gRegistObj;

// Watchdogs.
inline constexpr UInt32 kICAWatchdogTicks = 10800;
inline constexpr UInt32 kFunctionWatchdogTicks = 3720;
inline constexpr SInt16 kWatchdogNoTask = -9906;

typedef OSErr (*ICAFunction)(void* pb, ICACompletion completion);

// A function run under the function watchdog: kind 0 calls it with two argument words, 1 with
// three, 2 with four.
struct FunctionDescriptor {
    SInt32 result;
    UInt16 kind;
    void* function;
    uintptr_t args[4];
};

// The call runs in a task on a private copy of the parameter block (pbSize bytes), copied back
// when the call ended in time; a late task writes only into its own copy.
SInt16 CheckTimeoutForICA(ICAFunction function, void* pb, size_t pbSize);
// The function's own pointers are the caller's: after a time-out it may still run.
SInt16 CheckTimeoutForFunction(FunctionDescriptor* descriptor);

#include <functional>
// The SDK's own watched calls: the call runs in a task; -9905 after the ticks, -9906 without
// a task. What the call captures by reference must outlive a task that overran.
SInt32 NSDKU_CallWatched(std::function<SInt32()> call, UInt32 ticks);
