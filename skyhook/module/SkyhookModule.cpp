// Skyhook's entry and callbacks: the table the device host drives, the map of open cameras, and
// the Disconnect that Lookout asks for before it has the module unloaded.
#include "skyhook/CDebugOpenPath.h"
#include "skyhook/CPTPIPHandler.h"

#include "lookout/Common/CMyDictionary.h"
#include "lookout/Common/CommonUtilities.h"
#include "lookout/Common/MyLog.h"

#include "corefoundation/CFMessagePort.h"
#include "corefoundation/CFNotificationCenter.h"
#include "corefoundation/CFNumber.h"
#include "corefoundation/CFPropertyList.h"
#include "corefoundation/CFRunLoop.h"

#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The observer below compares both strings exactly, case included, so the poster must use the same
// spelling.
const CFStringRef kDisconnectName = CFSTR("com.vardo.Skyhook.Disconnect");
const CFStringRef kLookoutObject = CFSTR("com.vardo.Lookout");
// The session-bus name Lookout owns: only its process may ask for a Disconnect.
const char* const kLookoutBusName = "com.vardo.Lookout";
// Both ends use this name: CSimpleMainThreadPortMessageHandler creates the local port under it and
// SendMessageToMainThreadPort looks it up.
const CFStringRef kMainThreadPortName = CFSTR("com.vardo.Skyhook.MainThread");
constexpr SInt32 kMsgDisconnect = 1;
// A Disconnect carries an address but no port, so this one completes the map key.
constexpr long kPTPIPPort = 15740;

// Every camera is served on a thread of its own (the host's lane for its device), and the
// Disconnect comes on the module's thread: the map is shared under its mutex.
class GlobalMap {
public:
    // Held through the whole of each lookup or change, and in Disconnect also through the call
    // into the handler.
    std::mutex fMutex;
    // The pointers are borrowed, not owned. Whoever deletes a handler has to take its entry out
    // first, or Disconnect would call into freed memory.
    std::map<std::string, CPTPIPHandler*> fMap;

    // Address "cam" and port 15740 give "cam:15740". The callers pass at most 255 characters, so
    // with the colon, a long of up to 20 characters and the terminator 277 bytes are needed, and
    // 300 hold them.
    static std::string Key(const char* address, long port)
    {
        char key[300];
        snprintf(key, sizeof key, "%s:%ld", address, port);
        return key;
    }

    void Disconnect(CFStringRef address)
    {
        char text[256];
        if (!address || CFGetTypeID(address) != CFStringGetTypeID() || !GetCStringFromCFString(address, text, sizeof text))
            return;
        // The lock stays held until RequestShutdown has returned. CloseDevice has to pass through
        // Erase, which takes the same lock, before it deletes the handler, so the pointer found
        // here stays valid for the call.
        std::lock_guard<std::mutex> lock(fMutex);
        auto it = fMap.find(Key(text, kPTPIPPort));
        if (it == fMap.end())
            return;
        MyLog(CFSTR("GlobalMap::Disconnect ip=%@"), address);
        // The session belongs to the camera's thread: it shuts it down there.
        it->second->RequestShutdown();
    }
    // The answer may be out of date as soon as the lock is released. It spares a needless
    // connection; Insert is what decides between two opens.
    bool Contains(const std::string& key)
    {
        std::lock_guard<std::mutex> lock(fMutex);
        return fMap.count(key) > 0;
    }
    // False when another open of the same camera got there first.
    bool Insert(const std::string& key, CPTPIPHandler* handler)
    {
        std::lock_guard<std::mutex> lock(fMutex);
        // emplace leaves an existing entry as it is and returns false in second, so the earlier
        // handler keeps its place.
        return fMap.emplace(key, handler).second;
    }
    // Only the handler's own entry: a camera given up and opened anew has another handler.
    void Erase(const std::string& key, const CPTPIPHandler* handler)
    {
        std::lock_guard<std::mutex> lock(fMutex);
        auto it = fMap.find(key);
        // Compares the pointers only and does not look into either handler.
        if (it != fMap.end() && it->second == handler)
            fMap.erase(it);
    }
};

// Built at the first call, and the language makes that first call safe from several threads at
// once.
GlobalMap& Map()
{
    static GlobalMap map;
    return map;
}

// Whether the process that posted the notification being delivered is Lookout of this user.
bool PostedByLookout()
{
    pid_t poster = vardo::CFNotificationGetPosterPID();
    // A poster that is not a positive ID is refused before the comparison, so a failed lookup on
    // both sides cannot pass as a match.
    if (poster <= 0 || poster != vardo::CFNotificationGetNameOwnerPID(kLookoutBusName))
        return false;
    struct stat st {};
    std::string proc = "/proc/" + std::to_string(poster);
    // The owner of /proc/<pid> tells which user the process runs as. If the process has ended
    // meanwhile, stat fails and the answer is no.
    return stat(proc.c_str(), &st) == 0 && st.st_uid == getuid();
}

// Sends one way: it waits up to one second for the message to be accepted and, with no reply mode
// given, does not wait for an answer. True therefore means sent, not that the camera was found or
// shut down.
bool SendMessageToMainThreadPort(SInt32 msgid, CFDataRef data)
{
    CFMessagePortRef remote = CFMessagePortCreateRemote(nullptr, kMainThreadPortName);
    if (!remote) {
        MyLogReturnsNULL(__FILE__, __LINE__, "SendMessageToMainThreadPort", "CFMessagePortCreateRemote");
        return false;
    }
    SInt32 status = CFMessagePortSendRequest(remote, msgid, data, 1.0, 0.0, nullptr, nullptr);
    if (status != kCFMessagePortSuccess)
        MyLog(CFSTR("ERROR: CFMessagePortSendRequest return %d"), int(status));
    CFRelease(remote);
    return status == kCFMessagePortSuccess;
}

// Takes Disconnect notifications and brings them to the thread that built this object: directly
// when already there, else through the message port. The notification center holds a bare pointer
// to the object, so the destructor has to deregister it.
class CMyNotificationObserver {
public:
    CMyNotificationObserver()
    {
        // The null name subscribes to whatever is posted for Lookout's object; the callback picks
        // out the one name it serves.
        CFNotificationCenterAddObserver(CFNotificationCenterGetDistributedCenter(), this, &Trampoline, nullptr,
            kLookoutObject, CFNotificationSuspensionBehaviorDeliverImmediately);
    }
    virtual ~CMyNotificationObserver()
    {
        CFNotificationCenterRemoveEveryObserver(CFNotificationCenterGetDistributedCenter(), this);
    }

    virtual void myCFNotificationCallback(CFStringRef name, const void* object, CFDictionaryRef userInfo)
    {
        if (!name || CFStringCompare(name, kDisconnectName, 0) != kCFCompareEqualTo)
            return;
        auto obj = CFStringRef(object);
        // The object arrives as an untyped pointer, so its type is checked before it is compared
        // as a string.
        if (!obj || CFGetTypeID(obj) != CFStringGetTypeID() || CFStringCompare(obj, kLookoutObject, 0) != kCFCompareEqualTo)
            return;
        // Any program of the session can post this name: only Lookout's word counts.
        if (!PostedByLookout()) {
            MyLog(CFSTR("INFO: Disconnect from process %d ignored: it is not Lookout."),
                int(vardo::CFNotificationGetPosterPID()));
            return;
        }
        if (!userInfo || CFGetTypeID(userInfo) != CFDictionaryGetTypeID())
            return;
        auto address = CFStringRef(CFDictionaryGetValue(userInfo, CFSTR("IPAddress")));
        if (!address || CFGetTypeID(address) != CFStringGetTypeID())
            return;
        // On the building thread the port is not needed, and the map can be asked at once.
        if (pthread_equal(pthread_self(), fThread)) {
            Map().Disconnect(address);
            return;
        }
        // A message port carries only bytes, so the dictionary travels as an XML property list and
        // myLocalPortHandler parses it again. If it cannot be written as one, nothing is sent.
        CFDataRef xml = CFPropertyListCreateData(nullptr, userInfo, kCFPropertyListXMLFormat_v1_0, 0, nullptr);
        if (xml) {
            SendMessageToMainThreadPort(kMsgDisconnect, xml);
            CFRelease(xml);
        }
    }

private:
    static void Trampoline(CFNotificationCenterRef, void* observer, CFStringRef name, const void* object,
        CFDictionaryRef userInfo)
    {
        static_cast<CMyNotificationObserver*>(observer)->myCFNotificationCallback(name, object, userInfo);
    }
    // Member initializers run before the constructor's body, so the thread is known before the
    // observer is registered and a callback can compare against it.
    pthread_t fThread = pthread_self();
};

// The receiving end of SendMessageToMainThreadPort. Messages are handled on the thread that built
// the object, and only while that thread runs its run loop.
class CSimpleMainThreadPortMessageHandler {
public:
    CSimpleMainThreadPortMessageHandler()
    {
        // The context carries this object without retain or release functions, so the port does
        // not keep it alive; the destructor has to invalidate the port.
        CFMessagePortContext context {0, this, nullptr, nullptr, nullptr};
        fPort = CFMessagePortCreateLocal(nullptr, kMainThreadPortName, &Callout, &context, nullptr);
        if (!fPort) {
            MyLogReturnsNULL(__FILE__, __LINE__, "createLocalPort", "CFMessagePortCreateLocal");
            return;
        }
        fSource = CFMessagePortCreateRunLoopSource(nullptr, fPort, 0);
        if (!fSource) {
            MyLogReturnsNULL(__FILE__, __LINE__, "addLocalPortToRunLoop", "CFMessagePortCreateRunLoopSource");
            // Without a run loop source nobody would read the port, so it is given up too. After
            // the constructor, fPort and fSource are either both set or both null.
            CFMessagePortInvalidate(fPort);
            CFRelease(fPort);
            fPort = nullptr;
            return;
        }
        // The common modes include the default mode, so the port is served there as well as in
        // modes added to that set.
        CFRunLoopAddSource(CFRunLoopGetCurrent(), fSource, kCFRunLoopCommonModes);
    }
    virtual ~CSimpleMainThreadPortMessageHandler()
    {
        if (fSource) {
            // The source goes before the port it was made from, so the run loop stops calling out
            // first.
            CFRunLoopSourceInvalidate(fSource);
            CFRelease(fSource);
        }
        if (fPort) {
            CFMessagePortInvalidate(fPort);
            CFRelease(fPort);
        }
    }

    virtual CFDataRef myLocalPortHandler(SInt32 msgid, CFDataRef data)
    {
        if (msgid != kMsgDisconnect || !data)
            return nullptr;
        CFPropertyListRef plist = CFPropertyListCreateWithData(nullptr, data, 0, nullptr, nullptr);
        if (!plist)
            return nullptr;
        // A property list may just as well be an array or a string, so the type is checked before
        // a key is looked up.
        if (CFGetTypeID(plist) == CFDictionaryGetTypeID()) {
            auto address = CFStringRef(CFDictionaryGetValue(CFDictionaryRef(plist), CFSTR("IPAddress")));
            if (address && CFGetTypeID(address) == CFStringGetTypeID())
                Map().Disconnect(address);
        }
        // The address belongs to the property list, so this release has to come after Disconnect
        // has used it.
        CFRelease(plist);
        // No reply: the sender does not wait for one.
        return nullptr;
    }

private:
    static CFDataRef Callout(CFMessagePortRef, SInt32 msgid, CFDataRef data, void* info)
    {
        return static_cast<CSimpleMainThreadPortMessageHandler*>(info)->myLocalPortHandler(msgid, data);
    }
    CFMessagePortRef fPort = nullptr;
    CFRunLoopSourceRef fSource = nullptr;
};

// Built on the module thread when the host loads the module, gone when it unloads it.
CMyNotificationObserver gObserver;
CSimpleMainThreadPortMessageHandler gMainThreadPort;

// Null for a missing record or one without private data. CloseDevice clears that field, so a
// second close of the same record is answered with -50 instead of reaching a deleted handler.
CPTPIPHandler* HandlerOf(const ICDObjectInfo* record)
{
    if (!record || !record->privateData)
        return nullptr;
    return static_cast<PrivateInfo*>(record->privateData)->handler;
}

// Checks the parameters, connects, enters the handler in the map and only then sets up the
// session. The unique_ptr owns the handler until the last step has succeeded; after that it
// belongs to the record, and CloseDevice deletes it.
OSErr OpenTCPIPDevice(CFDictionaryRef params, ICDObjectInfo* record)
{
    try {
        // Cleared first, so that after a refused open HandlerOf finds no handler in the record.
        record->privateData = nullptr;
        record->uniqueID = 0;
        record->flags = 0;
        record->name[0] = 0;
        auto address = params ? CFStringRef(CFDictionaryGetValue(params, kICAIPAddressKey)) : nullptr;
        if (!address || CFGetTypeID(address) != CFStringGetTypeID()) {
            MyLog(CFSTR("ERROR: _ICD_OpenTCPIPDevice can't get IPAddrress."));
            return -50;
        }
        char text[256];
        // Fails for characters outside ASCII or an address of more than 255 characters, since the
        // buffer also holds the terminator.
        if (!CFStringGetCString(address, text, sizeof text, kCFStringEncodingASCII)) {
            MyLog(CFSTR("ERROR: _ICD_OpenTCPIPDevice can't convert IPAddrress(%@)."), address);
            return -50;
        }
        auto portRef = CFNumberRef(CFDictionaryGetValue(params, kICAIPPortKey));
        if (!portRef) {
            MyLog(CFSTR("ERROR: _ICD_OpenTCPIPDevice can't get PortNo."));
            return -50;
        }
        SInt32 port = 0;
        if (CFGetTypeID(portRef) != CFNumberGetTypeID() || !CFNumberGetValue(portRef, kCFNumberSInt32Type, &port)) {
            MyLog(CFSTR("ERROR: _ICD_OpenTCPIPDevice can't convert PortNo(%@)."), portRef);
            return -50;
        }
        auto guid = CFStringRef(CFDictionaryGetValue(params, CFSTR("InitiatorGUID")));
        if (!guid || CFGetTypeID(guid) != CFStringGetTypeID()) {
            MyLog(CFSTR("ERROR: _ICD_OpenTCPIPDevice can't get InitiatorGUID."));
            return -50;
        }
        std::string key = GlobalMap::Key(text, port);
        // Refuses a known camera before a second connection to it is tried.
        if (Map().Contains(key)) {
            MyLog(CFSTR("ERROR: _ICD_OpenTCPIPDevice already opened. IPAddress(%s)"), text);
            return kICADeviceAlreadyOpenErr;
        }
        auto handler = std::make_unique<CPTPIPHandler>(text, port, guid);
        if (!handler->opened()) {
            OSErr err = handler->openError();
            MyLog(CFSTR("ERROR: _ICD_OpenTCPIPDevice cannot connect. IPAddress(%s) err=%d"), text, int(err));
            return err;
        }
        // CloseDevice and DeviceGivenUp find the map entry by this key, so it has to be the one
        // used for Insert.
        handler->m_key = key;
        // From here on a Disconnect can reach the camera, even during the session setup below. The
        // loser of a race returns without touching the winner's entry, and its own handler is
        // destroyed by the unique_ptr.
        if (!Map().Insert(key, handler.get())) {
            MyLog(CFSTR("ERROR: _ICD_OpenTCPIPDevice already opened. IPAddress(%s)"), text);
            return kICADeviceAlreadyOpenErr;
        }
        // Takes the entry out while the handler still exists; the unique_ptr destroys it only when
        // the function returns. Before the private data are set the pointer is null, and deleting
        // null does nothing.
        auto fail = [&](OSErr err) {
            Map().Erase(key, handler.get());
            delete static_cast<PrivateInfo*>(record->privateData);
            record->privateData = nullptr;
            return err;
        };
        OSErr err = handler->GetDeviceInfo();
        // Each step runs only if the ones before it succeeded, so err keeps the first failure.
        if (err == 0)
            err = handler->OpenSession();
        if (err == 0)
            err = handler->GetStorageIDs();
        if (err != 0)
            return fail(err);
        auto* info = new PrivateInfo;
        info->kind = PrivateInfo::kDevice;
        info->handler = handler.get();
        info->record = record;
        record->objectType = kICADevice;
        record->objectSubtype = kICADeviceCamera;
        // The address of the private data serves as the ID: no other live object has it, but it
        // may come up again after CloseDevice.
        record->uniqueID = uintptr_t(info);
        record->thumbnailSize = kICDDeviceThumbnailSize;
        record->dataSize = 0;
        const std::string& model = handler->m_modelName;
        // A model name of 1 to 31 characters is used as it is. An empty one, or one of 32 or more,
        // is replaced by the fixed name rather than cut.
        snprintf(record->name, sizeof record->name, "%s",
            !model.empty() && model.size() <= 31 ? model.c_str() : "VardoPTPIPCamera");
        record->flags = handler->mStorages.empty() ? 2 : 3;
        // Set before UpdateDeviceProperties, so if that fails, fail() finds the private data here
        // and deletes them.
        record->privateData = info;
        // The handler and the private data keep the record's address, so the host's record has to
        // stay in place while the camera is open.
        handler->m_deviceRecord = record;
        err = handler->UpdateDeviceProperties();
        if (err != 0)
            return fail(err);
        MyLog(CFSTR("_ICD_OpenTCPIPDevice connected. IPAddress(%s)"), text);
        // Gives up ownership without deleting; the handler is now reached through the record's
        // private data.
        handler.release();
        return 0;
    } catch (...) {
        return memFullErr;
    }
}

OSErr OpenUSBDevice(UInt32 location, ICDObjectInfo*)
{
    try {
        return DebugOpenUSBDevice(location);
    } catch (...) {
        return memFullErr;
    }
}

// The result is that of CloseSession, but the teardown goes on even when the session did not close
// properly.
OSErr CloseDevice(ICDObjectInfo* record)
{
    MyLog(CFSTR("_ICD_CloseDevice deviceObject(%p)"), record ? (void*)(uintptr_t)record->icaObject : nullptr);
    CPTPIPHandler* handler = HandlerOf(record);
    if (!handler)
        return -50;
    OSErr err = handler->CloseSession();
    // Has to come before the handler is deleted: the key lives in the handler, and a Disconnect
    // could otherwise still find it.
    Map().Erase(handler->m_key, handler);
    delete static_cast<PrivateInfo*>(record->privateData);
    record->privateData = nullptr;
    delete handler;
    return err;
}

// The host gave the camera up while a callback of it still runs on the camera's thread: that
// callback keeps the handler, but the address leaves the map so the camera can be opened again,
// and the session is shut down on the camera's thread (the camera takes one session at a time;
// the stalled callback ends).
OSErr DeviceGivenUp(const ICDObjectInfo* record)
{
    MyLog(CFSTR("_ICD_DeviceGivenUp deviceObject(%p)"), record ? (void*)(uintptr_t)record->icaObject : nullptr);
    CPTPIPHandler* handler = HandlerOf(record);
    if (!handler)
        return -50;
    // Nothing is deleted here and the record keeps its private data. If CloseDevice comes later,
    // its Erase compares handlers and leaves the entry of a camera opened anew alone.
    Map().Erase(handler->m_key, handler);
    handler->RequestShutdown();
    return 0;
}

// A client went (ended or died): what it left under way in the camera ends.
OSErr ClientGone(const ICDObjectInfo* record, UInt32 client)
{
    CPTPIPHandler* handler = HandlerOf(record);
    return handler ? handler->ClientGone(client) : -50;
}

// A record without a handler or session counts as nothing to do, while a session that is no longer
// established is reported as a device that is not open.
OSErr PeriodicTask(ICDObjectInfo* record)
{
    CPTPIPHandler* handler = HandlerOf(record);
    if (!handler || !handler->session())
        return 0;
    if (handler->session()->state() != CPTPIPSessionHandler::kEstablished)
        return kICADeviceNotOpenErr;
    // With zero seconds this handles what is ready on the calling thread's run loop and returns
    // without waiting.
    CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, true);
    return 0;
}

OSErr GetObjectInfo(const ICDObjectInfo* parent, UInt32 index, ICDObjectInfo* newInfo)
{
    CPTPIPHandler* handler = HandlerOf(parent);
    if (!handler || !newInfo)
        return -50;
    // As in the other callbacks with such a block, an exception becomes an error code here and
    // does not pass into the host, which calls through a table of plain functions.
    try {
        return handler->DescribeChild(parent, index, newInfo);
    } catch (...) {
        return memFullErr;
    }
}

OSErr Cleanup(ICDObjectInfo* record)
{
    CPTPIPHandler* handler = HandlerOf(record);
    return handler ? handler->Cleanup(record) : OSErr(-50);
}

OSErr GetPropertyData(const ICDObjectInfo* record, ICDPropertyDataPB* pb)
{
    return ICDGetStandardPropertyData(record, pb);
}

OSErr SetPropertyData(const ICDObjectInfo*, const ICDPropertyDataPB*) { return -50; }

OSErr WriteFileData(const ICDObjectInfo*, const char*, UInt32, Ptr, UInt32, UInt32*) { return -50; }

OSErr ReadFileData(const ICDObjectInfo* record, UInt32 dataType, Ptr buffer, UInt32 offset, UInt32* length)
{
    CPTPIPHandler* handler = HandlerOf(record);
    if (!handler) {
        // A failure without a handler or by exception reports zero bytes, so the requested count
        // left in length is not taken for data read.
        if (length)
            *length = 0;
        return -50;
    }
    try {
        return handler->ReadFileData(record, dataType, reinterpret_cast<UInt8*>(buffer), offset, length);
    } catch (...) {
        if (length)
            *length = 0;
        return memFullErr;
    }
}

// The outcome is written into the parameter block and also returned. The completion is called only
// on success; after a failure the caller has the return value and the block.
OSErr SendMessage(const ICDObjectInfo* record, ICAObjectSendMessagePB* pb, ICDCompletion completion)
{
    if (!pb)
        return -50;
    CPTPIPHandler* handler = HandlerOf(record);
    OSErr err;
    try {
        err = handler ? handler->SendMessage(record, pb) : OSErr(-50);
    } catch (...) {
        err = memFullErr;
    }
    // The signed step keeps the sign over the full width: -50 becomes 0xFFFFFFCE. Both fields are
    // filled before the completion gets the block.
    pb->result = UInt32(SInt32(err));
    pb->header.err = err;
    if (err == 0 && completion)
        completion(pb);
    return err;
}

OSErr AddPropertiesToCFDictionary(ICDObjectInfo* record, CFMutableDictionaryRef dict)
{
    CPTPIPHandler* handler = HandlerOf(record);
    // Without a handler, the object list and the device database answer that there is no camera;
    // other records, and a null one, get -50.
    if (!handler || !dict)
        return record && (record->objectType == kICAList || record->objectType == kICADeviceDatabase)
            ? OSErr(kICANoCameraErr)
            : OSErr(-50);
    try {
        return handler->AddProperties(record, dict);
    } catch (...) {
        return memFullErr;
    }
}

} // namespace

// C linkage and default visibility keep the symbol's plain name findable from outside the module.
extern "C" __attribute__((visibility("default"))) int ICDModuleMain(int argc, const char* argv[])
{
    MyLog(CFSTR("main Enter"));
    // The table is filled before ICD_main is entered, so the callbacks are in place when it
    // starts.
    gICDCallbackFunctions.f_ICD_OpenUSBDevice = &OpenUSBDevice;
    gICDCallbackFunctions.f_ICD_CloseDevice = &CloseDevice;
    gICDCallbackFunctions.f_ICD_PeriodicTask = &PeriodicTask;
    gICDCallbackFunctions.f_ICD_GetObjectInfo = &GetObjectInfo;
    gICDCallbackFunctions.f_ICD_Cleanup = &Cleanup;
    gICDCallbackFunctions.f_ICD_GetPropertyData = &GetPropertyData;
    gICDCallbackFunctions.f_ICD_SetPropertyData = &SetPropertyData;
    gICDCallbackFunctions.f_ICD_ReadFileData = &ReadFileData;
    gICDCallbackFunctions.f_ICD_WriteFileData = &WriteFileData;
    gICDCallbackFunctions.f_ICD_SendMessage = &SendMessage;
    gICDCallbackFunctions.f_ICD_AddPropertiesToCFDictionary = &AddPropertiesToCFDictionary;
    gICDCallbackFunctions.f_ICD_OpenTCPIPDevice = &OpenTCPIPDevice;
    gICDCallbackFunctions.f_ICD_DeviceGivenUp = &DeviceGivenUp;
    gICDCallbackFunctions.f_ICD_ClientGone = &ClientGone;
    int rc = ICD_main(argc, argv);
    MyLog(CFSTR("main Exit"));
    return rc;
}
