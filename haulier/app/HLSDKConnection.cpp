/*
 * Binds ten functions of the SDK bundle, opens and closes the camera source through them, and
 * turns the SDK's callbacks into calls on the engine and on the program's hooks. getSDKFunctionPtr
 * has to succeed first, since without fBound nothing here reaches the SDK. setSourceInfo supplies
 * the record that startHaulier opens, and the device-event callback needs the source handle that
 * startHaulier stores. Callbacks come in through two static functions, which find their connection
 * by number in a map guarded by a mutex.
 */
#include "haulier/app/HLSDKConnection.h"

#include "appkit/AppKit.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

namespace {

void Log(const std::string& line) { std::fprintf(stderr, "Haulier: %s\n", line.c_str()); }

// The SDK hands a callback back only a 32-bit context, too small for an address: each
// connection registers itself under a number and the callbacks find it by that number.
std::mutex gConnectionsMutex;
std::map<UInt32, HLSDKConnection*> gConnections;
// Counts upward and is not handed back: the first connection gets 0x484C0001, the next 0x484C0002.
// A late callback for a destroyed connection therefore finds nothing rather than its successor.
// Read and raised only under gConnectionsMutex.
UInt32 gNextContext = 0x484C0001;  // 'HL' and a count

// Calls f on the connection registered under context; a context no connection holds (any more)
// gets `otherwise`. The program's connection lives until after the SDK is finished.
template <class F>
UInt32 WithConnection(UInt32 context, UInt32 otherwise, F f) {
    HLSDKConnection* c = nullptr;
    {
        // Held for the lookup alone. f runs after the lock is gone, so an event that takes long,
        // or that creates or destroys another connection, does not block on this mutex; in return
        // the connection found must outlive f.
        std::lock_guard<std::mutex> lock(gConnectionsMutex);
        auto it = gConnections.find(context);
        if (it != gConnections.end())
            c = it->second;
    }
    return c ? f(*c) : otherwise;
}

// Calling an empty std::function throws, so a hook the program left unset is skipped here.
void Call(const std::function<void()>& f) {
    if (f)
        f();
}

} // namespace

HLSDKConnection::HLSDKConnection(LoadBundle& engine) : fEngine(engine) {
    std::lock_guard<std::mutex> lock(gConnectionsMutex);
    fContext = gNextContext++;
    gConnections[fContext] = this;
}

HLSDKConnection::~HLSDKConnection() {
    std::lock_guard<std::mutex> lock(gConnectionsMutex);
    gConnections.erase(fContext);
}

// On success the caller owns the bundle's reference. The two failures differ: a missing bundle is
// logged and raises an alert, while code that does not load is only logged. Both return null.
CFBundleRef HLSDKConnection::myLoadPrivateFrameworkBundle(const std::string& path, const std::function<void()>& alert) {
    CFURLRef url = CFURLCreateFromFileSystemRepresentation(nullptr, reinterpret_cast<const UInt8*>(path.c_str()),
                                                           CFIndex(path.size()), true);
    CFBundleRef bundle = url ? CFBundleCreate(nullptr, url) : nullptr;
    // CFRelease must not be given null, hence the test; the URL is ours to release whether or not
    // a bundle came of it.
    if (url)
        CFRelease(url);
    if (!bundle) {
        Log("no bundle at " + path);
        if (alert)
            alert();
        else
            NSRunCriticalAlertPanel("Check!", "Unload Bundle", "Yes", nullptr, nullptr);
        return nullptr;
    }
    if (!CFBundleLoadExecutable(bundle)) {
        Log("the code of " + path + " does not load");
        CFRelease(bundle);
        return nullptr;
    }
    return bundle;
}

std::string HLSDKConnection::ResourceBundlePath(const std::string& name) {
    Ref<NSString> resource = NSBundle::mainBundle()->pathForResource(name, "bundle");
    return resource ? std::string(resource->UTF8String()) : std::string();
}

// Looks the names up in a loaded bundle. The pointers found are good only while that bundle's code
// stays loaded.
bool HLSDKConnection::getSDKFunctionPtr(CFBundleRef bundle) {
    if (!bundle)
        return false;
    return getSDKFunctionPtr([bundle](const char* name) {
        CFStringRef n = CFStringCreateWithCString(nullptr, name, kCFStringEncodingASCII);
        void* p = n ? CFBundleGetFunctionPointerForName(bundle, n) : nullptr;
        if (n)
            CFRelease(n);
        return p;
    });
}

bool HLSDKConnection::getSDKFunctionPtr(const std::function<void*(const char*)>& lookup) {
    // Cleared first, so a second binding that fails leaves the connection unbound even if an
    // earlier one had succeeded.
    fBound = false;
    // The order is the binding's: the first name missing ends it.
    void* found[10] = {};
    static const char* const kNames[10] = {
        "VKSendPTPCommand", "VKStartSDK", "VKFinishSDK", "VKGetSDKVersion", "VKOpenSourceEx", "VKCloseSourceEx",
        "VKRegisterHaulierCallbackFunction", "VKUnRegisterHaulierCallbackFunction",
        "VKRegisterEventCallbackFunctionEx", "VKUnregisterEventCallbackFunctionEx"};
    for (int i = 0; i < 10; ++i) {
        found[i] = lookup(kNames[i]);
        if (!found[i]) {
            Log(std::string("the SDK bundle lacks ") + kNames[i]);
            return false;
        }
    }
    // Reached only with all ten found, so the members are never a mix of old and new pointers.
    // Each index must match its place in kNames: the casts hide a wrong pairing from the compiler.
    pVKSendPTPCommand = reinterpret_cast<VKSendPTPCommandProc>(found[0]);
    pVKStartSDK = reinterpret_cast<decltype(pVKStartSDK)>(found[1]);
    pVKFinishSDK = reinterpret_cast<decltype(pVKFinishSDK)>(found[2]);
    pVKGetSDKVersion = reinterpret_cast<decltype(pVKGetSDKVersion)>(found[3]);
    pVKOpenSourceEx = reinterpret_cast<decltype(pVKOpenSourceEx)>(found[4]);
    pVKCloseSourceEx = reinterpret_cast<decltype(pVKCloseSourceEx)>(found[5]);
    pVKRegisterHaulierCallbackFunction = reinterpret_cast<decltype(pVKRegisterHaulierCallbackFunction)>(found[6]);
    pVKUnRegisterHaulierCallbackFunction = reinterpret_cast<decltype(pVKUnRegisterHaulierCallbackFunction)>(found[7]);
    pVKRegisterEventCallbackFunctionEx = reinterpret_cast<decltype(pVKRegisterEventCallbackFunctionEx)>(found[8]);
    pVKUnregisterEventCallbackFunctionEx = reinterpret_cast<decltype(pVKUnregisterEventCallbackFunctionEx)>(found[9]);
    fBound = true;
    return true;
}

// Copies the record, which must hold at least sizeof mSourceInfo bytes; null keeps the one stored
// before.
void HLSDKConnection::setSourceInfo(const UInt8* record) {
    if (record)
        std::memcpy(mSourceInfo, record, sizeof mSourceInfo);
}

bool HLSDKConnection::startICAVKSDK() {
    if (!fBound)
        return false;
    HLVersionInfo version{};
    version.size = 40;
    version.major = 7;
    version.minor = 0;
    return pVKStartSDK(&version, 1) == 0;
}

// True even when nothing was bound, as there is then nothing to finish.
bool HLSDKConnection::finishICAVKSDK() {
    if (fBound)
        pVKFinishSDK();
    return true;
}

bool HLSDKConnection::registerHaulierCallback() {
    if (!fBound)
        return false;
    mHHaulierCallback = 0;
    vkResult r = pVKRegisterHaulierCallbackFunction(HaulierCallbackFunc, fContext, &mHHaulierCallback);
    if (r != 0)
        Log("the camera-sharing callback was not registered: " + std::to_string(r));
    return r == 0;
}

bool HLSDKConnection::unregisterHaulierCallback() {
    return fBound && pVKUnRegisterHaulierCallbackFunction(mHHaulierCallback) == 0;
}

// The stop and animation flags are reset before the open, so they stay reset even if it fails. The
// handle, the icon and mFlagOpenSource change only once the source is open.
bool HLSDKConnection::startHaulier() {
    if (!fBound)
        return false;
    fEngine.mbStopHL = 0;
    fEngine.hooks().setAnimeStart(0);
    fEngine.mbAnime = 0;
    vkHSource source = nullptr;
    vkResult r = pVKOpenSourceEx(mSourceInfo, &source, 1);
    if (r != 0) {
        Log("the camera did not open: " + std::to_string(r));
        return false;
    }
    mpHSource = source;
    fEngine.sendCommand().setvkHSource(source);
    Call(program.iconOn);
    fEngine.mFlagOpenSource = 1;
    return true;
}

// Drops the waiting pictures and raises the stop and abort flags before asking the engine to
// terminate. If terminateDPS refuses, the result is false and the icon stays on.
bool HLSDKConnection::stopHaulier() {
    fEngine.clearWaiting();
    fEngine.mWaitViewCount = 0;
    fEngine.mbStopHL = 1;
    fEngine.mAbortFlg = 1;
    fEngine.hooks().setAnimeStart(0);
    fEngine.mbAnime = 0;
    if (!fEngine.terminateDPS())
        return false;
    // An alert up stays until it is answered: what it tells is not taken back by the camera
    // going to another program.
    Call(program.iconOff);
    return true;
}

// A refused close keeps the handle, so it can be tried again. After a successful one both holders
// of the handle are null, and a second call returns false without reaching the SDK.
bool HLSDKConnection::closeSource() {
    if (!fBound || !mpHSource)
        return false;
    vkResult r = pVKCloseSourceEx(mpHSource);
    if (r != 0)
        return false;
    mpHSource = nullptr;
    fEngine.sendCommand().setvkHSource(nullptr);
    return true;
}

bool HLSDKConnection::registerDeviceEventCallback() {
    if (!fBound)
        return false;
    mHDeviceEventCallback = 0;
    vkResult r = pVKRegisterEventCallbackFunctionEx(mpHSource, DeviceEventCallbackFunc, fContext,
                                                    &mHDeviceEventCallback);
    if (r != 0)
        Log("the device-event callback was not registered: " + std::to_string(r));
    return r == 0;
}

bool HLSDKConnection::unregisterDeviceEventCallback() {
    // Zero means nothing is registered, so a repeated call does nothing and still returns true.
    if (fBound && mHDeviceEventCallback != 0) {
        pVKUnregisterEventCallbackFunctionEx(mHDeviceEventCallback);
        mHDeviceEventCallback = 0;
    }
    return true;
}

UInt32 HLSDKConnection::haulierEvent(UInt32 code) {
    // Comes before the code is looked at, so even an unknown event ends the modal alert while
    // gHddOverFlg is set.
    if (fEngine.gHddOverFlg)
        Call(program.abortModalAlert);
    switch (code) {
    case kHLEventCameraFree:
        fEngine.gbTerminate = 0;
        if (!startHaulier())
            return kHLCallbackRefused;
        // The camera counts as taken only if the source opened and discoveryDPS returned 0; either
        // failure answers "refused".
        return fEngine.discoveryDPS() != 0 ? kHLCallbackRefused : 0;
    case kHLEventReleaseCamera:
        fEngine.gbTerminate = 1;
        Call(program.closeViewer);
        stopHaulier();
        return 0;
    default:
        return kHLCallbackUnknown;
    }
}

// Ends the program when the device is removed, except while gHddOverFlg and gWirelessConnectFlg
// are both set: then it returns early, whatever the code.
UInt32 HLSDKConnection::deviceEvent(UInt32 code) {
    if (fEngine.gHddOverFlg) {
        // A network camera's module is unloaded by the disk-full handling itself.
        if (fEngine.gWirelessConnectFlg)
            return UInt32(-2);
        Call(program.stopModalAlert);
    }
    if (code != kHLEventDeviceRemoved)
        return kHLCallbackUnknown;
    Call(program.terminateApplication);
    return 0;
}

UInt32 HLSDKConnection::HaulierCallbackFunc(HLEventParam* param) {
    // No exception may pass into the SDK's code that called this, so whatever is thrown is logged
    // and answered as an unknown event.
    try {
        if (!param)
            return kHLCallbackUnknown;
        return WithConnection(param->context, kHLCallbackUnknown,
                              [&](HLSDKConnection& c) { return c.haulierEvent(param->code); });
    } catch (...) {
        Log("the camera-sharing callback failed");
        return kHLCallbackUnknown;
    }
}

UInt32 HLSDKConnection::DeviceEventCallbackFunc(HLEventParam* param) {
    try {
        if (!param)
            return kHLCallbackUnknown;
        // The context is the number given at registration, the same one the camera-sharing
        // callback uses.
        return WithConnection(param->context, kHLCallbackUnknown,
                              [&](HLSDKConnection& c) { return c.deviceEvent(param->code); });
    } catch (...) {
        Log("the device-event callback failed");
        return kHLCallbackUnknown;
    }
}
