// The Image Capture client interface: the device list, object records, property dictionaries,
// messages to device modules, event notifications and the loading of device modules. Every call
// talks to the per-user device host (vardo-imagecaptured), which this library starts on demand.
// Synchronous without a completion routine; with one, the call returns at once and the routine
// runs later on the main thread's run loop, as notifications do.
#pragma once

#include "corefoundation/CFDictionary.h"
#include "toolbox/MacTypes.h"

#include <cstdint>
#include <string>

typedef UInt32 ICAObject;

enum : OSErr {
    kICACommunicationErr = -9900,
    kICADeviceNotOpenErr = -9901,
    kICAInvalidObjectErr = -9905,
    kICAIndexOutOfRangeErr = -9907,
    kICADeviceCannotYieldErr = -9909,
    kICANoCameraErr = -9913,
    kICADeviceAlreadyOpenErr = -9914,
};

enum : OSType {
    kICADevice = 'icdv',
    kICADeviceCamera = 'cmra',
    kICADirectory = 'dire',
    kICAFile = 'file',
    kICAList = 'objl',
    kICADeviceDatabase = '_ddb',
    kICAFileImage = 'imag',
    kICAFileMovie = 'moov',
    kICAFileAudio = 'audo',
    kICAFileOther = 'othe',

    kICAMessagePassThrough = 'pass',
    kICAMessageGetEventData = 'mged',
    kICAMessageDeviceYield = 'yiel',
    kICATypeData = 'data',

    kICAEventDeviceAdded = 'edea',
    kICAEventDeviceRemoved = 'eder',
    // A host event: loading a network camera did not open it; rawEventType holds the open's
    // status (an OSErr), object and device are 0.
    kICAEventDeviceOpenFailed = 'edof',
    // A host event: a device has as many objects listed as it may, so children of the object
    // are not listed; rawEventType holds how many, deviceObject the device.
    kICAEventObjectsNotListed = 'eonl',
    kICAEventObjectAdded = 'eoba',
    kICAEventObjectRemoved = 'eobr',
    kICANotificationTypeExtended = 'extd',
    kICAEventClassPTPStandard = 'PTPs',
    kICAEventClassPTPVendor = 'PTPv',

    kICAThumbnail = 'thum',
    kICAThumbnailTIFF = 'ttif',
    kICAThumbnailJPEG = 'tjpg',
};

// Keys of the load parameters and of the device dictionary.
extern const CFStringRef kICADeviceModulePathKey;  // "device module"
extern const CFStringRef kICATransportTypeKey;     // "transportType"
extern const CFStringRef kICATCPIPTransportType;   // "TCP/IP"
extern const CFStringRef kICAIPAddressKey;         // "ipAddress"
extern const CFStringRef kICAIPPortKey;            // "ipPort"
extern const CFStringRef kICAIPGUIDKey;            // "ipGUID"

struct ICAHeader {
    OSErr err;
    uintptr_t refcon;
};

typedef void (*ICACompletion)(ICAHeader* pb);
typedef ICACompletion ICANotificationProc;

// An object as its module described it. Clients read type and subtype.
struct ICAObjectInfo {
    OSType objectType;
    OSType objectSubtype;
    UInt32 flags;
    UInt32 thumbnailSize;
    UInt32 dataSize;
    UInt32 dataWidth;
    UInt32 dataHeight;
    char name[32];
    char creationDate[20];
};

struct ICAGetDeviceListPB {
    ICAHeader header;
    ICAObject object;
};
struct ICAGetChildCountPB {
    ICAHeader header;
    ICAObject object;
    UInt32 count;
};
struct ICAGetNthChildPB {
    ICAHeader header;
    ICAObject parentObject;
    UInt32 index;
    ICAObject childObject;
    ICAObjectInfo childInfo;
};
struct ICAGetObjectInfoPB {
    ICAHeader header;
    ICAObject object;
    ICAObjectInfo objectInfo;
};
struct ICAGetParentOfObjectPB {
    ICAHeader header;
    ICAObject object;
    ICAObject parentObject;
    ICAObjectInfo parentInfo;
};
struct ICACopyObjectPropertyDictionaryPB {
    ICAHeader header;
    ICAObject object;
    CFDictionaryRef* theDict;
};
struct ICAGetPropertyCountPB {
    ICAHeader header;
    ICAObject object;
    UInt32 count;
};
struct ICAGetNthPropertyPB {
    ICAHeader header;
    ICAObject object;
    UInt32 index;
    CFStringRef property;  // not retained: valid while the object's dictionary is cached
};
struct ICAGetObjectRefConPB {
    ICAHeader header;
    ICAObject object;
    uintptr_t objectRefCon;
};
typedef ICAGetObjectRefConPB ICASetObjectRefConPB;

struct ICAMessage {
    OSType messageType;
    UInt32 startByte;
    void* dataPtr;
    UInt32 dataSize;
    OSType dataType;  // also the event-data cookie of 'mged'
};
struct ICAObjectSendMessagePB {
    ICAHeader header;
    ICAObject object;
    ICAMessage message;
    UInt32 result;
};

struct ICARegisterEventNotificationPB {
    ICAHeader header;
    ICAObject objectOfInterest;  // 0: every object
    OSType eventType;            // 0: every event; 'extd': every event in extended form
    ICANotificationProc notifyProc;
};

// What a notification routine receives. In plain form eventType is the specific type; in
// extended form it is 'extd'. The extended fields are filled in both forms.
struct ICAEventNotificationPB {
    ICAHeader header;
    ICAObject object;
    OSType eventType;
    UInt32 rawEventType;
    OSType extendedEventType;
    OSType eventClass;
    UInt32 eventDataSize;
    UInt32 eventDataCookie;
    ICAObject deviceObject;
};

struct ICALoadDeviceModulePB {
    ICAHeader header;
    CFDictionaryRef paramDictionary;
};
struct ICAUnloadDeviceModulePB {
    ICAHeader header;
    ICAObject deviceObject;
};

// The 'pass' block (host order, 44-byte header then the data).
struct ICAPTPPassThroughPB {
    UInt32 commandCode;
    UInt32 resultCode;
    UInt32 numOfInputParams;
    UInt32 numOfOutputParams;
    UInt32 params[4];
    UInt32 dataUsageMode;
    UInt32 flags;
    UInt32 dataSize;
    UInt8 data[1];
};
inline constexpr UInt32 kICAPTPPassThroughHeaderSize = 44;
enum : UInt32 { kICACameraPassThruSend = 0, kICACameraPassThruReceive = 1, kICACameraPassThruNotUsed = 2 };

extern "C" {
OSErr ICAGetDeviceList(ICAGetDeviceListPB* pb, ICACompletion completion);
OSErr ICAGetChildCount(ICAGetChildCountPB* pb, ICACompletion completion);
OSErr ICAGetNthChild(ICAGetNthChildPB* pb, ICACompletion completion);
OSErr ICAGetObjectInfo(ICAGetObjectInfoPB* pb, ICACompletion completion);
OSErr ICAGetParentOfObject(ICAGetParentOfObjectPB* pb, ICACompletion completion);
OSErr ICACopyObjectPropertyDictionary(ICACopyObjectPropertyDictionaryPB* pb, ICACompletion completion);
OSErr ICAGetPropertyCount(ICAGetPropertyCountPB* pb, ICACompletion completion);
OSErr ICAGetNthProperty(ICAGetNthPropertyPB* pb, ICACompletion completion);
OSErr ICAGetObjectRefCon(ICAGetObjectRefConPB* pb, ICACompletion completion);
OSErr ICASetObjectRefCon(ICASetObjectRefConPB* pb, ICACompletion completion);
OSErr ICAObjectSendMessage(ICAObjectSendMessagePB* pb, ICACompletion completion);
OSErr ICARegisterEventNotification(ICARegisterEventNotificationPB* pb, ICACompletion completion);
OSErr ICALoadDeviceModule(ICALoadDeviceModulePB* pb, ICACompletion completion);
OSErr ICAUnloadDeviceModule(ICAUnloadDeviceModulePB* pb, ICACompletion completion);
}

namespace vardo::imagecapture {
// The socket the host listens on and the folder that holds it: the user's runtime folder
// "vardo" (vardo::PrivateRuntimeFolder), made when missing; empty when there is none.
std::string HostFolder();
std::string HostSocketPath();
// Drops the connection to the host (tests that restart a host); the next call reconnects.
void DisconnectFromHost();
// File data ('file', from offset) or a thumbnail ('thum', 'ttif', 'tjpg') of an object, read
// through its module's _ICD_ReadFileData. *length: the room of buffer in, the bytes read out
// (0 on failure). No program of the suite reads files this way; tests compare with the camera.
OSErr ReadFileData(ICAObject object, OSType dataType, UInt32 offset, void* buffer, UInt32* length);
// Loads a module and calls its _ICD_OpenUSBDevice(location) with a record that is never listed:
// the debug open of a module that finds its devices itself and connects them through
// ICDConnectTCPIPDevice. Answers the callback's status once it returns (up to about 30 s).
OSErr DebugOpenDeviceModule(const std::string& bundlePath, UInt32 location);
} // namespace vardo::imagecapture
