/*
 * Brings a benchmark to a camera through the device host and the SDK. StartWirelessRoad has to run
 * first: it sets the environment the host starts with, and stores the USB device and the control
 * path that the other functions use. Network cameras are then loaded, opened as SDK sources,
 * closed and unloaded. Devices come and go while the run loop turns, so the waits here pump it in
 * 10 ms steps and look at the device list again.
 */
#include "bench/HaulierWirelessRoad.h"

#include "VKSDK_Source/VKPassThrough.h"
#include "VKSDK_Source/VKSource.h"

#include "corefoundation/CFDictionary.h"
#include "corefoundation/CFNumber.h"
#include "corefoundation/CFRunLoop.h"
#include "corefoundation/CFString.h"
#include "imagecapture/ImageCapture.h"
#include "testing/camera/fixtures/CameraFixtures.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>

namespace hlbench {

namespace {

// Gives 0 on failure, which StartWirelessRoad takes for a missing host and Devices for an empty
// list.
ICAObject DeviceList() {
    ICAGetDeviceListPB list{};
    return ICAGetDeviceList(&list, nullptr) == 0 ? list.object : 0;
}

// Asks for children by index until one fails, with a ceiling of 16 so that the loop ends in any
// case. The list is fetched anew on each call, which is what lets the waiting loops see changes.
std::vector<ICAObject> Devices() {
    std::vector<ICAObject> out;
    ICAObject list = DeviceList();
    for (UInt32 i = 0; list && i < 16; ++i) {
        ICAGetNthChildPB nth{};
        nth.parentObject = list;
        nth.index = i;
        if (ICAGetNthChild(&nth, nullptr) != 0)
            break;
        out.push_back(nth.childObject);
    }
    return out;
}

bool Listed(ICAObject device) {
    for (ICAObject d : Devices())
        if (d == device)
            return true;
    return false;
}

// Stays 0 when no card was given; LoadSkyhook then takes the first device listed as the new one.
ICAObject gUsb = 0;
std::string gControl;

} // namespace

std::string StartWirelessRoad(const std::string& runtime, const std::string& usbCard) {
    namespace fs = std::filesystem;
    for (const char* sub : {"/run", "/devices", "/bonjour"})
        fs::create_directories(runtime + sub);
    // The runtime directory is meant to be open to its owner alone, so the mode is set before the
    // variable names it.
    chmod((runtime + "/run").c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", (runtime + "/run").c_str(), 1);
    setenv("VARDO_IMAGECAPTURED", VARDO_IMAGECAPTURED, 1);
    setenv("VARDO_IMAGECAPTURE_HOTPLUG", usbCard.empty() ? "" : SIMCAM_MODULE_BUNDLE, 1);
    setenv("VARDO_SIMCAM_FOLDERS", usbCard.c_str(), 1);
    setenv("VARDO_SIMCAM_VENDOR", "1", 1);
    setenv("VARDO_SIMCAM_EMULATE_MODE", "1", 1);
    setenv("VARDO_SIMCAM_DIRECT_TRANSFER", "ex2", 1);
    gControl = runtime + "/run/simcam.control";
    setenv("VARDO_SIMCAM_CONTROL", gControl.c_str(), 1);
    setenv("VARDO_IMAGECAPTURE_IDLE", "30", 1);
    setenv("VARDO_BONJOUR_FAKE_DIR", (runtime + "/bonjour").c_str(), 1);
    setenv("VARDO_IMAGECAPTURE_DEVICES", (runtime + "/devices").c_str(), 1);
    // This first call starts the host, so the settings above have to be in place by now.
    if (!DeviceList())
        return "no device host";
    if (usbCard.empty())
        return VKStartSDK(nullptr, 0) == 0 ? std::string() : "the SDK did not start";
    // Waits for at most 3000 turns of 10 ms, about 30 seconds.
    for (int i = 0; i < 3000 && Devices().empty(); ++i)
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.01, false);
    if (Devices().empty())
        return "no USB camera at the device host";
    // No network camera has been loaded yet, so the first device is the USB one.
    gUsb = Devices().front();
    return VKStartSDK(nullptr, 0) == 0 ? std::string() : "the SDK did not start";
}

void FinishWirelessRoad() {
    VKFinishSDK();
    vardo::imagecapture::DisconnectFromHost();
}

uint32_t UsbDevice() { return gUsb; }

// Handles are sent in hex after the fixed start: 65537 and 42 give "select 1 10001 2A", and an
// empty list sends "select 1" alone.
void SelectOnUsbCamera(const std::vector<uint32_t>& handles) {
    std::string line = "select 1";
    for (uint32_t h : handles) {
        char hex[16];
        std::snprintf(hex, sizeof hex, " %X", unsigned(h));
        line += hex;
    }
    simcamtest::SendControl(gControl, line);
}

void ControlUsbCamera(const std::string& line) { simcamtest::SendControl(gControl, line); }

// Returns the first listed device that isn't the USB camera. An earlier network camera has to be
// unloaded before this call, or it could be returned in place of the new one.
uint32_t LoadSkyhook(int port, const char* model) {
    CFMutableDictionaryRef d =
        CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    CFDictionarySetValue(d, kICADeviceModulePathKey, CFSTR(SKYHOOK_BUNDLE));
    CFDictionarySetValue(d, kICATransportTypeKey, kICATCPIPTransportType);
    CFDictionarySetValue(d, kICAIPAddressKey, CFSTR("127.0.0.1"));
    SInt32 p = port;
    CFNumberRef n = CFNumberCreate(nullptr, kCFNumberSInt32Type, &p);
    CFDictionarySetValue(d, kICAIPPortKey, n);
    // The dictionary retains what is put in it, so each created value is released as soon as it is
    // stored.
    CFRelease(n);
    CFDictionarySetValue(d, CFSTR("InitiatorGUID"), CFSTR("00112233-4455-6677-8899-AABBCCDDEEFF"));
    if (model) {
        const void* key = CFSTR("modelName");
        const void* name = CFStringCreateWithCString(nullptr, model, kCFStringEncodingUTF8);
        CFDictionaryRef db =
            CFDictionaryCreate(nullptr, &key, &name, 1, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
        CFRelease(name);
        CFDictionarySetValue(d, CFSTR("deviceDatabase"), db);
        CFRelease(db);
    }
    ICALoadDeviceModulePB pb{};
    pb.paramDictionary = d;
    OSErr err = ICALoadDeviceModule(&pb, nullptr);
    // Released before the error check, so that both ways out free it.
    CFRelease(d);
    if (err != 0)
        return 0;
    for (int i = 0; i < 3000; ++i) {
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.01, false);
        for (ICAObject device : Devices())
            if (device != gUsb)
                return device;
    }
    return 0;
}

void UnloadDevice(uint32_t device) {
    ICAUnloadDeviceModulePB u{};
    u.deviceObject = device;
    ICAUnloadDeviceModule(&u, nullptr);
    // The next camera is found only once this one has left the list.
    for (int i = 0; i < 500 && Listed(device); ++i)
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.01, false);
}

// Walks the SDK's sources until one carries this device in its rsrvd field. Its record is copied
// to wanted, so the enumerator can be released before the source is opened, whether or not a match
// was found.
void* OpenSource(uint32_t device) {
    vkHandle e = nullptr;
    vkSourceInfo info{}, wanted{};
    bool found = false;
    if (VKEnumDeviceReset(1, &e) == 0)
        while (!found && VKEnumDeviceNext(e, &info) == 0)
            if (info.rsrvd == device) {
                wanted = info;
                found = true;
            }
    if (e)
        VKEnumDeviceRelease(e);
    vkHSource source = nullptr;
    if (!found || VKOpenSource(&wanted, &source) != 0)
        return nullptr;
    return source;
}

// Accepts null, so the result of a failed OpenSource can be passed straight in.
void CloseSource(void* source) {
    if (source)
        VKCloseSource(static_cast<vkHSource>(source));
}

// The type is lost in the cast; the caller has to cast back to the exact function type before
// calling.
void* SdkPassThrough() { return reinterpret_cast<void*>(&VKSendPTPCommand); }

} // namespace hlbench
