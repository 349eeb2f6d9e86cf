#include "HaulierWirelessRoad.h"

#include "VKPassThrough.h"
#include "VKSource.h"

#include "corefoundation/CFDictionary.h"
#include "corefoundation/CFNumber.h"
#include "corefoundation/CFRunLoop.h"
#include "corefoundation/CFString.h"
#include "imagecapture/ImageCapture.h"

#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>

namespace hlbench {

namespace {

ICAObject DeviceList() {
    ICAGetDeviceListPB list{};
    return ICAGetDeviceList(&list, nullptr) == 0 ? list.object : 0;
}

ICAObject FirstDevice() {
    ICAGetNthChildPB nth{};
    nth.parentObject = DeviceList();
    return nth.parentObject && ICAGetNthChild(&nth, nullptr) == 0 ? nth.childObject : 0;
}

} // namespace

std::string StartWirelessRoad(const std::string& runtime) {
    namespace fs = std::filesystem;
    for (const char* sub : {"/run", "/devices", "/bonjour"})
        fs::create_directories(runtime + sub);
    chmod((runtime + "/run").c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", (runtime + "/run").c_str(), 1);
    setenv("VARDO_IMAGECAPTURED", VARDO_IMAGECAPTURED, 1);
    setenv("VARDO_IMAGECAPTURE_HOTPLUG", "", 1);
    setenv("VARDO_IMAGECAPTURE_IDLE", "30", 1);
    setenv("VARDO_BONJOUR_FAKE_DIR", (runtime + "/bonjour").c_str(), 1);
    setenv("VARDO_IMAGECAPTURE_DEVICES", (runtime + "/devices").c_str(), 1);
    if (!DeviceList())
        return "no device host";
    return VKStartSDK(nullptr, 0) == 0 ? std::string() : "the SDK did not start";
}

void FinishWirelessRoad() {
    VKFinishSDK();
    vardo::imagecapture::DisconnectFromHost();
}

uint32_t LoadSkyhook(int port) {
    CFMutableDictionaryRef d =
        CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    CFDictionarySetValue(d, kICADeviceModulePathKey, CFSTR(SKYHOOK_BUNDLE));
    CFDictionarySetValue(d, kICATransportTypeKey, kICATCPIPTransportType);
    CFDictionarySetValue(d, kICAIPAddressKey, CFSTR("127.0.0.1"));
    SInt32 p = port;
    CFNumberRef n = CFNumberCreate(nullptr, kCFNumberSInt32Type, &p);
    CFDictionarySetValue(d, kICAIPPortKey, n);
    CFRelease(n);
    CFDictionarySetValue(d, CFSTR("InitiatorGUID"), CFSTR("00112233-4455-6677-8899-AABBCCDDEEFF"));
    ICALoadDeviceModulePB pb{};
    pb.paramDictionary = d;
    OSErr err = ICALoadDeviceModule(&pb, nullptr);
    CFRelease(d);
    if (err != 0)
        return 0;
    for (int i = 0; i < 3000; ++i) {
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.01, false);
        if (ICAObject device = FirstDevice())
            return device;
    }
    return 0;
}

void UnloadDevice(uint32_t device) {
    ICAUnloadDeviceModulePB u{};
    u.deviceObject = device;
    ICAUnloadDeviceModule(&u, nullptr);
    // The next camera is found only once this one has left the list.
    for (int i = 0; i < 500 && FirstDevice(); ++i)
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.01, false);
}

void* OpenFirstSource() {
    vkHandle e = nullptr;
    vkSourceInfo info{};
    bool found = VKEnumDeviceReset(1, &e) == 0 && VKEnumDeviceNext(e, &info) == 0;
    if (e)
        VKEnumDeviceRelease(e);
    vkHSource source = nullptr;
    if (!found || VKOpenSource(&info, &source) != 0)
        return nullptr;
    return source;
}

void CloseSource(void* source) {
    if (source)
        VKCloseSource(static_cast<vkHSource>(source));
}

void* SdkPassThrough() { return reinterpret_cast<void*>(&VKSendPTPCommand); }

} // namespace hlbench
