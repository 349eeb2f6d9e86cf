// The controller's own operations: the start sequence, accepting resolved cameras, loading and
// unloading Skyhook, the messages of the ping thread and the power and session events.
#include "lookout/CMyController.h"

#include "lookout/Common/CMyDictionary.h"
#include "lookout/Common/CommonUtilities.h"
#include "lookout/Common/MyLog.h"
#include "corefoundation/CFNotificationCenter.h"
#include "corefoundation/CFNumber.h"

#include <cstring>
#include <memory>

namespace {

struct FetchContext {
    ICACopyObjectPropertyDictionaryPB pb{};
    CFDictionaryRef dict = nullptr;
    CMyController* controller = nullptr;
};

struct UnloadContext {
    ICAUnloadDeviceModulePB pb{};
    CMyController* controller = nullptr;
};

// The controllers alive in this process: a completion for one that has gone is dropped.
CMyController* gController = nullptr;

void FetchCompletion(ICAHeader* header) {
    try {
        std::unique_ptr<FetchContext> ctx(reinterpret_cast<FetchContext*>(header->refcon));
        if (ctx->controller != gController || !gController) {
            if (ctx->dict)
                CFRelease(ctx->dict);
            return;
        }
        gController->propertyDictionaryFetched(ctx->pb.object, header->err);
        // The controller took the dictionary when it was still waiting for it.
    } catch (...) {
        MyLogException("FetchCompletion");
    }
}

void UnloadCompletion(ICAHeader* header) {
    try {
        std::unique_ptr<UnloadContext> ctx(reinterpret_cast<UnloadContext*>(header->refcon));
        if (ctx->controller == gController && gController)
            gController->unloadCompleted(ctx->pb.deviceObject, header->err);
    } catch (...) {
        MyLogException("UnloadCompletion");
    }
}

FetchContext* gFetching = nullptr;

CFDataRef CreateAddressData(CFStringRef address) {
    return address ? CFStringCreateExternalRepresentation(nullptr, address, kCFStringEncodingUTF8, '*') : nullptr;
}

} // namespace

CMyController::CMyController(PowerSessionSource* events) : m_events(events) {
    if (!m_events) {
        m_ownedEvents = CreateSystemPowerSessionSource();
        m_events = m_ownedEvents;
    }
    gController = this;
}

CMyController::~CMyController() {
    if (gController == this)
        gController = nullptr;
    if (m_events)
        m_events->Stop();
    delete m_ownedEvents;
    if (m_ObjectPropertyDictionary)
        CFRelease(m_ObjectPropertyDictionary);
}

bool CMyController::Start() {
    if (!m_deviceModule.IsValid()) {
        MyLog(CFSTR("FatalError: m_deviceModule.IsValid"));
        return false;
    }
    if (!m_initiatorGUID.IsValid()) {
        MyLog(CFSTR("FatalError: m_initiatorGUID.IsValid"));
        return false;
    }
    if (!m_targetApplication.IsValid()) {
        MyLog(CFSTR("FatalError: m_targetApplication.IsValid"));
        return false;
    }
    if (!m_deviceList.IsValid()) {
        MyLog(CFSTR("FatalError: m_deviceList.IsValid"));
        return false;
    }
    if (!StartServiceBrowse()) {
        MyLog(CFSTR("FatalError: StartServiceBrowse"));
        return false;
    }
    if (!RegisterICAEventNotification()) {
        MyLog(CFSTR("FatalError: RegisterICAEventNotification"));
        return false;
    }
    ReadPingInterval(&m_pingInterval);
    if (m_pingInterval > 0 && m_pingThread.CreateThread() != noErr) {
        MyLog(CFSTR("FatalError: createPingThread"));
        return false;
    }
    if (!m_events || !m_events->StartSession(this)) {
        MyLog(CFSTR("FatalError: StartFastUserSwitchWatcher"));
        return false;
    }
    if (!m_events->StartPower(this)) {
        MyLogReturnsNULL(__FILE__, __LINE__, "Init", "IORegisterForSystemPower");
        MyLog(CFSTR("FatalError: CMySleepNotification::Init"));
        return false;
    }
    return true;
}

bool CMyController::checkInitiatorGUID(CFDataRef txt) const { return ::checkInitiatorGUID(m_initiatorGUID, txt); }

// ---- Bonjour

void CMyController::serviceAdded(CFNetServiceRef service) {
    StartServiceResolve(CFNetServiceGetDomain(service), CFNetServiceGetType(service), CFNetServiceGetName(service), 1);
}

void CMyController::serviceRemoved(CFNetServiceRef service) {
    CFStringRef name = CFNetServiceGetName(service);
    if (m_deviceList.Count() > 1) {
        MyLog(CFSTR("CMyController::serviceRemoved nItems=%d"), int(m_deviceList.Count()));
        m_deviceList.Show();
    }
    long object = m_deviceList.GetICAObjectByServiceName(name);
    if (object != 0)
        unloadDeviceModule(ICAObject(object));
    else
        m_deviceList.RemoveAtIndex(m_deviceList.IndexOfServiceName(name));
}

void CMyController::serviceResolved(CFNetServiceRef service, int purpose) {
    CFStringRef name = CFNetServiceGetName(service);
    CFArrayRef addressing = CFNetServiceGetAddressing(service);
    CFDataRef txt = CFNetServiceGetTXTData(service);
    char text[256] = {};
    UInt16 port = 0;
    const char* picked = addressing ? GetIPAddressFromAddressing(addressing, text, &port) : nullptr;
    CFStringRef address = CreateIPAddressFromAsciiString(picked ? picked : "");
    if (!address)
        return;
    if (picked && purpose == 1 && m_active && name && checkInitiatorGUID(txt)) {
        if (m_deviceList.Count() > 0) {
            MyLog(CFSTR("WARNING: already item in device list"));
            m_deviceList.Show();
        } else if (m_deviceList.Add(name, address, port)) {
            CFDictionaryRef params = m_deviceModule.CreateLoadParameters(address, port, txt);
            if (params) {
                loadDeviceModule(params);
                CFRelease(params);
            }
        }
    }
    CFRelease(address);
}

// ---- Image Capture

OSErr CMyController::loadDeviceModule(CFDictionaryRef parameters) {
    if (!parameters)
        return paramErr;
    ICALoadDeviceModulePB pb{};
    pb.paramDictionary = parameters;
    OSErr err = ICALoadDeviceModule(&pb, nullptr);
    if (err != noErr)
        MyLogReturnsError(__FILE__, __LINE__, "load", "ICALoadDeviceModule", err);
    return err;
}

OSErr CMyController::fetchPropertyDictionary(ICAObject device) {
    auto* ctx = new FetchContext;
    ctx->controller = this;
    ctx->pb.header.refcon = reinterpret_cast<uintptr_t>(ctx);
    ctx->pb.object = device;
    ctx->pb.theDict = &ctx->dict;
    gFetching = ctx;
    OSErr err = ICACopyObjectPropertyDictionary(&ctx->pb, FetchCompletion);
    if (err != noErr) {
        gFetching = nullptr;
        if (ctx->dict)
            CFRelease(ctx->dict);
        delete ctx;
    }
    return err;
}

OSErr CMyController::requestUnload(ICAObject device) {
    auto* ctx = new UnloadContext;
    ctx->controller = this;
    ctx->pb.header.refcon = reinterpret_cast<uintptr_t>(ctx);
    ctx->pb.deviceObject = device;
    OSErr err = ICAUnloadDeviceModule(&ctx->pb, UnloadCompletion);
    if (err != noErr)
        delete ctx;
    return err;
}

void CMyController::postDisconnect(CFStringRef address) {
    CFMutableDictionaryRef info =
        CFDictionaryCreateMutable(nullptr, 0, &kCFCopyStringDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    if (!info)
        return;
    CFDictionarySetValue(info, CFSTR("IPAddress"), address);
    CFNotificationCenterPostNotificationWithOptions(CFNotificationCenterGetDistributedCenter(), kDisconnectNotification,
        kDisconnectObject, info, kCFNotificationDeliverImmediately);
    CFRelease(info);
}

void CMyController::deviceAdded(ICAObject device) {
    if (m_ObjectPropertyDictionary) {
        CFRelease(m_ObjectPropertyDictionary);
        m_ObjectPropertyDictionary = nullptr;
    }
    m_fetchingDevice = device;
    OSErr err = fetchPropertyDictionary(device);
    if (err != noErr) {
        m_fetchingDevice = 0;
        MyLogReturnsError(__FILE__, __LINE__, "handleICADeviceCamera", "ICACopyObjectPropertyDictionary", err);
    }
}

void CMyController::propertyDictionaryFetched(ICAObject device, OSErr err) {
    // The dictionary arrives through the fetch context of this device when the fetch came from
    // Image Capture; a test's fetch hands it over in m_ObjectPropertyDictionary itself.
    if (gFetching && gFetching->pb.object == device) {
        if (gFetching->dict) {
            if (device == m_fetchingDevice && !m_ObjectPropertyDictionary)
                m_ObjectPropertyDictionary = gFetching->dict;
            else
                CFRelease(gFetching->dict);
        }
        gFetching = nullptr;
    }
    if (err != noErr) {
        MyLogReturnsError(__FILE__, __LINE__, "myICACompletionForICACopyObjectPropertyDictionaryStub",
            "ICACopyObjectPropertyDictionary : completion", err);
        if (m_ObjectPropertyDictionary && device == m_fetchingDevice) {
            CFRelease(m_ObjectPropertyDictionary);
            m_ObjectPropertyDictionary = nullptr;
        }
        return;
    }
    if (device != m_fetchingDevice || !m_ObjectPropertyDictionary) {
        MyLog(CFSTR("INFO: CMyController::myICACompletionForICACopyObjectPropertyDictionary is called but "
                    "m_ObjectPropertyDictionary is NULL."));
        return;
    }
    CMyDictionary dict(m_ObjectPropertyDictionary);
    CFTypeRef modulePath = nullptr;
    bool ours = false;
    if (!dict.GetValue(kICADeviceModulePathKey, &modulePath))
        MyLog(CFSTR("Key kICADeviceModulePathKey NOT exist."));
    else if (!modulePath)
        MyLog(CFSTR("Value kICADeviceModulePathKey is NULL."));
    else
        ours = CFGetTypeID(modulePath) == CFStringGetTypeID() && m_deviceModule.Same(static_cast<CFStringRef>(modulePath));
    if (ours) {
        CFStringRef address = nullptr;
        SInt32 port = 0;
        if (dict.GetString(CFSTR("targetAddress"), &address) && address && dict.GetSInt32Value(CFSTR("targetPort"), &port)) {
            m_deviceList.SetICAObject(address, port, long(device));
            launchHub();
            if (m_pingInterval > 0)
                startPing(address);
        }
    }
    CFRelease(m_ObjectPropertyDictionary);
    m_ObjectPropertyDictionary = nullptr;
    m_fetchingDevice = 0;
}

void CMyController::deviceRemoved(ICAObject device) {
    CFStringRef address = m_deviceList.GetIPAddressByICAObject(long(device));
    if (address)
        stopPing(address);
    m_deviceList.RemoveByICAObject(long(device));
    if (m_deviceList.Count() > 0)
        m_deviceList.Show();
}

OSErr CMyController::unloadDeviceModule(ICAObject device) {
    CFStringRef found = m_deviceList.GetIPAddressByICAObject(long(device));
    CFStringRef address = found ? CFStringCreateCopy(nullptr, found) : nullptr;
    if (address) {
        stopPing(address);
        postDisconnect(address);
        CFRelease(address);
    }
    m_deviceList.RemoveByICAObject(long(device));
    OSErr err = requestUnload(device);
    if (err != noErr)
        MyLogReturnsError(__FILE__, __LINE__, "unloadDeviceModule", "ICAUnloadDeviceModule", err);
    return err;
}

void CMyController::unloadCompleted(ICAObject device, OSErr err) {
    if (err == -9905) {
        if (m_deviceList.IndexOfICAObject(long(device)) >= 0)
            MyLog(CFSTR("WARNING : myICACompletionForICAUnloadDeviceModuleStub error=%d, deviceObject(%p), ipAddress=%@"),
                int(err), reinterpret_cast<void*>(uintptr_t(device)), m_deviceList.GetIPAddressByICAObject(long(device)));
    } else if (err != noErr) {
        MyLogReturnsError(__FILE__, __LINE__, "myICACompletionForICAUnloadDeviceModule",
            "ICAUnloadDeviceModule : completion", err);
    } else if (m_deviceList.Count() > 0) {
        m_deviceList.Show();
    }
}

void CMyController::UnloadAll() {
    // Each unload removes its item, so the objects are taken first.
    std::vector<ICAObject> objects;
    for (CFIndex i = 0; i < m_deviceList.Count(); ++i)
        objects.push_back(ICAObject(m_deviceList.GetICAObjectAtIndex(i)));
    for (ICAObject o : objects)
        unloadDeviceModule(o);
}

// ---- Ping thread messages

void CMyController::sendToPingThread(SInt32 msgid, CFStringRef address) {
    CFDataRef data = CreateAddressData(address);
    if (!data)
        return;
    sendMessageToRemotePort(msgid, data);
    CFRelease(data);
}

void CMyController::StopAllPings() {
    if (m_deviceList.Count() > 1)
        m_deviceList.Show();
    for (CFIndex i = 0; i < m_deviceList.Count(); ++i)
        stopPing(m_deviceList.GetIPAddressAtIndex(i));
}

void CMyController::handlePortMessage(CFMessagePortRef, SInt32 msgid, CFDataRef data) {
    switch (msgid) {
    case kMsgPingThreadStarted: {
        CFStringRef name = CFStringCreateWithFormat(nullptr, nullptr, CFSTR("com.vardo.Lookout.Thread-%d"), m_pingThread.TaskID());
        if (name) {
            createRemotePort(name);
            CFRelease(name);
        }
        CFDataRef interval = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(&m_pingInterval), sizeof m_pingInterval);
        if (!interval) {
            MyLogReturnsNULL(__FILE__, __LINE__, "createCFDataFromDouble", "CFDataCreate");
            return;
        }
        sendMessageToRemotePort(kMsgSetPingInterval, interval);
        CFRelease(interval);
        break;
    }
    case kMsgPingFailed: {
        CFStringRef address = data ? CFStringCreateFromExternalRepresentation(nullptr, data, kCFStringEncodingUTF8) : nullptr;
        if (!address)
            return;
        long object = m_deviceList.GetICAObjectByIPAddress(address);
        CFRelease(address);
        if (object != 0)
            unloadDeviceModule(ICAObject(object));
        break;
    }
    case kMsgPingThreadTerminating:
        m_pingThread.WaitTerminate();
        break;
    default:
        break;
    }
}

// ---- Power and session

void CMyController::handlePowerMessage(UInt32 type) {
    if (type == kIOMessageCanSystemSleep || type == kIOMessageSystemWillSleep) {
        StopAllPings();
        UnloadAll();
    }
    OSStatus result = m_events ? m_events->AllowPowerChange(type) : noErr;
    if (result != noErr)
        MyLog(CFSTR("ERROR: IOAllowPowerChange returned 0x%08X"), unsigned(result));
}

void CMyController::userSessionActivated() { m_active = true; }

void CMyController::userSessionDeactivated() {
    m_active = false;
    UnloadAll();
}
