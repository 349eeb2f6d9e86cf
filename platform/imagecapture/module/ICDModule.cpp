// The support library linked into every device module: the module's own callback table and
// the forwarding of ICD_main and the host services to the host that attached the module.
#include "imagecapture/ICADeviceModule.h"

// Each module links its own copy of this library. Hidden symbols keep a module's calls and
// callback table bound to that copy when several modules share one process; the attach function is
// exported so that it can be looked up from outside.
#define ICD_HIDDEN __attribute__((visibility("hidden")))
#define ICD_EXPORT __attribute__((visibility("default")))

extern "C" {

// It starts with every entry null. The host receives its address through ICD_main, not a copy made
// here.
ICD_HIDDEN ICDCallbackFunctions gICDCallbackFunctions = {};

namespace {
// Null until a host attaches; until then the services answer -50 and ICD_main returns -1.
const ICDHost* gHost = nullptr;
}

// Must run before ICD_main. Only the pointer is kept, so the host's table has to outlive every
// later call from this module; passing null returns the module to the unattached state.
ICD_EXPORT void ICDModuleAttachHost(const ICDHost* host)
{
    gHost = host;
}

// The arguments are ignored. Control passes to the host's serve function, and its result becomes
// the return value.
ICD_HIDDEN int ICD_main(int, const char*[])
{
    return gHost ? gHost->serve(gHost->context, &gICDCallbackFunctions) : -1;
}

ICD_HIDDEN OSErr ICDGetStandardPropertyData(const ICDObjectInfo* o, ICDPropertyDataPB* pb)
{
    return gHost ? gHost->getStandardPropertyData(gHost->context, o, pb) : -50;
}
ICD_HIDDEN OSErr ICDNewObjectInfoCreated(const ICDObjectInfo* parent, UInt32 index, ICAObject* out)
{
    return gHost ? gHost->newObjectInfoCreated(gHost->context, parent, index, out) : -50;
}
ICD_HIDDEN OSErr ICDCreateEventDataCookie(ICAObject object, UInt32* cookie)
{
    return gHost ? gHost->createEventDataCookie(gHost->context, object, cookie) : -50;
}
ICD_HIDDEN OSErr ICDInitiateNotificationCallback(const ICAEventNotificationPB* pb)
{
    return gHost ? gHost->initiateNotification(gHost->context, pb) : -50;
}
ICD_HIDDEN OSErr ICDCopyDeviceInfoDictionary(const char* model, CFDictionaryRef* dict)
{
    return gHost ? gHost->copyDeviceInfoDictionary(gHost->context, model, dict) : -50;
}
ICD_HIDDEN OSErr ICDCreateICAThumbnailFromICNS(const char* path, ICAThumbnail* thumbnail)
{
    return gHost ? gHost->createThumbnailFromICNS(gHost->context, path, thumbnail) : -50;
}
ICD_HIDDEN OSErr ICDConnectTCPIPDevice(CFDictionaryRef params)
{
    return gHost ? gHost->connectTCPIPDevice(gHost->context, params) : -50;
}
ICD_HIDDEN OSErr ICDDeviceAttached(UInt32 location)
{
    return gHost ? gHost->deviceAttached(gHost->context, location) : -50;
}
ICD_HIDDEN OSErr ICDDeviceDetached(UInt32 location)
{
    return gHost ? gHost->deviceDetached(gHost->context, location) : -50;
}
ICD_HIDDEN OSErr ICDDataReceived(const void* data, UInt32 length)
{
    // The entry itself is tested too, so a host that leaves it null yields -50 here. The services
    // above test only gHost and need their entries filled in.
    return gHost && gHost->dataReceived ? gHost->dataReceived(gHost->context, data, length) : -50;
}
ICD_HIDDEN OSErr ICDDataHandedOver(const void* bytes, UInt32 length)
{
    return gHost && gHost->dataHandedOver ? gHost->dataHandedOver(gHost->context, bytes, length) : -50;
}

} // extern "C"
