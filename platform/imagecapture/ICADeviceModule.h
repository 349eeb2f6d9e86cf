// The device-module interface: what a module (a shared object inside a bundle folder such as
// "PTPCamera.app" or "Skyhook.app") gives the host, and the host services it may call. A module
// links the small support library vardo_icd_module, which holds its own callback table
// `gICDCallbackFunctions`, `ICD_main` and the host services, all forwarded to the host that
// attached it. The host calls everything on the module's own thread, one call at a time.
#pragma once

#include "imagecapture/ImageCapture.h"

#include "corefoundation/CFDictionary.h"

extern "C" {

// The module side of an object: the host keeps it; the module fills it and hangs its own
// data in it. Never leaves the host process, so privateData is a pointer.
struct ICDObjectInfo {
    ICAObject icaObject;  // assigned by the host
    uintptr_t uniqueID;
    void* privateData;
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

// A property read (slot 5 and ICDGetStandardPropertyData).
struct ICDPropertyDataPB {
    OSType property;
    void* dataPtr;
    UInt32 dataSize;
    OSType dataType;
};

// A thumbnail record: width, height, data size, then width * height * 3 bytes R, G, B.
struct ICAThumbnail {
    UInt32 width;
    UInt32 height;
    UInt32 dataSize;
    UInt8 data[1];
};

typedef void (*ICDCompletion)(ICAObjectSendMessagePB* pb);

struct ICDCallbackFunctions {
    OSErr (*f_ICD_OpenUSBDevice)(UInt32 locationID, ICDObjectInfo* newInfo);                      // 0
    OSErr (*f_ICD_CloseDevice)(ICDObjectInfo* deviceInfo);                                        // 1
    OSErr (*f_ICD_PeriodicTask)(ICDObjectInfo* deviceInfo);                                       // 2
    OSErr (*f_ICD_GetObjectInfo)(const ICDObjectInfo* parent, UInt32 index, ICDObjectInfo* newInfo); // 3
    OSErr (*f_ICD_Cleanup)(ICDObjectInfo* objectInfo);                                           // 4
    OSErr (*f_ICD_GetPropertyData)(const ICDObjectInfo* objectInfo, ICDPropertyDataPB* pb);       // 5
    OSErr (*f_ICD_SetPropertyData)(const ICDObjectInfo* objectInfo, const ICDPropertyDataPB* pb); // 6
    OSErr (*f_ICD_ReadFileData)(const ICDObjectInfo* objectInfo, UInt32 dataType, Ptr buffer,
        UInt32 offset, UInt32* length);                                                           // 7
    OSErr (*f_ICD_WriteFileData)(const ICDObjectInfo* parent, const char* fileName, UInt32 dataType,
        Ptr buffer, UInt32 offset, UInt32* length);                                               // 8
    // The header's refcon names the client that sent the message (see _ICD_ClientGone).
    OSErr (*f_ICD_SendMessage)(const ICDObjectInfo* objectInfo, ICAObjectSendMessagePB* pb,
        ICDCompletion completion);                                                                // 9
    OSErr (*f_ICD_AddPropertiesToCFDictionary)(ICDObjectInfo* objectInfo, CFMutableDictionaryRef dict); // 10
    // The platform's own: the host gave the device up, as one of its callbacks ran past the
    // host's limit on the device's own thread (a network camera's lane). Called on the module's
    // thread, while that callback may still run: the module forgets the device, so that a
    // network camera's address and port can be opened again, but frees nothing the callback may
    // still use. The device is never called again. A module without it keeps the device.
    OSErr (*f_ICD_DeviceGivenUp)(const ICDObjectInfo* deviceInfo);                               // 11
    // The platform's own: a client that had sent the device messages has gone (it ended, or its
    // process died in the middle of a transfer). What that client left under way in the device
    // ends here, and nothing else: a PTP module ends the read of an object in blocks the client
    // began and left open, and keeps the session and what other clients set up in it. `client`
    // is the number the host wrote into the header's refcon of each message of that client
    // (_ICD_SendMessage; never 0, and another client's only after four billion clients). Called on the device's
    // thread after the last work the client asked for. A module without it keeps the device as
    // it is.
    OSErr (*f_ICD_ClientGone)(const ICDObjectInfo* deviceInfo, UInt32 client);                   // 12
    void* f_reserved[2];                                                                          // 13-14
    OSErr (*f_ICD_OpenTCPIPDevice)(CFDictionaryRef params, ICDObjectInfo* newInfo);               // 15
};

// The module's own table (hidden in each module: every module has its own).
extern ICDCallbackFunctions gICDCallbackFunctions;

// Serves the host until it unloads the module; the module's entry calls it.
int ICD_main(int argc, const char* argv[]);

// Host services; call them on the module thread only.
OSErr ICDGetStandardPropertyData(const ICDObjectInfo* objectInfo, ICDPropertyDataPB* pb);
OSErr ICDNewObjectInfoCreated(const ICDObjectInfo* parentInfo, UInt32 index, ICAObject* newObject);
OSErr ICDCreateEventDataCookie(ICAObject object, UInt32* cookie);
OSErr ICDInitiateNotificationCallback(const ICAEventNotificationPB* pb);
OSErr ICDCopyDeviceInfoDictionary(const char* modelName, CFDictionaryRef* dict);
OSErr ICDCreateICAThumbnailFromICNS(const char* path, ICAThumbnail* thumbnail);
OSErr ICDConnectTCPIPDevice(CFDictionaryRef params);
// The platform's own: a hot-plug module reports a device appearing or going at a location
// (the USB location ID); the host then opens it with slot 0, or closes it and sends 'eder'.
OSErr ICDDeviceAttached(UInt32 locationID);
OSErr ICDDeviceDetached(UInt32 locationID);
// The platform's own: while a module fills the data area of a receiving 'pass' block or the
// buffer of _ICD_ReadFileData, it may say that `length` bytes from `data` on are final, in
// order from the start of the area; the host then sends them to the client while the module
// goes on, instead of the whole after the call. -50 (and nothing sent) for bytes that do not
// continue the area from where the last report ended or that run past its room, or outside
// such a call; -128 (userCanceledErr) once the client that asked has gone, or the host could
// not send the data on (its request is refused): nothing of the call's data reaches anyone any
// more, so a module whose link allows it stops reading there.
// A module that never calls it is served as before.
OSErr ICDDataReceived(const void* data, UInt32 length);
// The platform's own: in such a call, the next `length` bytes of the data area handed over from
// the module's own memory instead of written to the area; the host has sent them to the client
// when it returns, so the module may reuse that memory at once and the area's pages are never
// touched. Bytes handed over and bytes reported in the area do not mix within one call: -50
// (nothing sent) once the other kind was taken, past the room, or outside such a call; the bytes
// after the last ones handed over that the module then writes to the area go with the reply.
OSErr ICDDataHandedOver(const void* bytes, UInt32 length);

// The module's entry, exported by name from its shared object (the module's `main`).
typedef int (*ICDModuleMainProc)(int argc, const char* argv[]);
#define ICD_MODULE_ENTRY_NAME "ICDModuleMain"

// How the host attaches itself before calling the entry (exported by the support library).
struct ICDHost {
    void* context;
    int (*serve)(void* context, ICDCallbackFunctions* table);
    OSErr (*getStandardPropertyData)(void* context, const ICDObjectInfo*, ICDPropertyDataPB*);
    OSErr (*newObjectInfoCreated)(void* context, const ICDObjectInfo*, UInt32, ICAObject*);
    OSErr (*createEventDataCookie)(void* context, ICAObject, UInt32*);
    OSErr (*initiateNotification)(void* context, const ICAEventNotificationPB*);
    OSErr (*copyDeviceInfoDictionary)(void* context, const char*, CFDictionaryRef*);
    OSErr (*createThumbnailFromICNS)(void* context, const char*, ICAThumbnail*);
    OSErr (*connectTCPIPDevice)(void* context, CFDictionaryRef);
    OSErr (*deviceAttached)(void* context, UInt32);
    OSErr (*deviceDetached)(void* context, UInt32);
    OSErr (*dataReceived)(void* context, const void*, UInt32);
    OSErr (*dataHandedOver)(void* context, const void*, UInt32);
};
typedef void (*ICDModuleAttachProc)(const ICDHost* host);
#define ICD_MODULE_ATTACH_NAME "ICDModuleAttachHost"

} // extern "C"

inline constexpr UInt32 kICDDeviceThumbnailSize = 9229;
inline constexpr UInt32 kICDFileThumbnailSize = 49166;
