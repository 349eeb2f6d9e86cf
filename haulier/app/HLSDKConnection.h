// The program's tie to the camera SDK bundle: the bundle loaded by name from the program's
// resources and its ten entry points bound, the SDK started as a client, the camera source
// opened and closed, and the two callbacks the SDK calls (the camera handed back or asked for by
// another program; the camera removed). The camera road itself (LoadBundle) reaches the camera
// only through the bound pass-through entry point.
#pragma once

#include "haulier/Classes/Engine/HLSDKRecords.h"
#include "haulier/Classes/Engine/LoadBundle.h"

#include "corefoundation/CFBundle.h"

#include <atomic>
#include <functional>
#include <string>

// The SDK's records the program hands over (it reads none of their fields).
#pragma pack(push, 2)
struct HLVersionInfo {
    UInt16 size;
    UInt16 major;
    UInt16 minor;
    UInt16 reserved;
    char text[32];
};
#pragma pack(pop)
static_assert(sizeof(HLVersionInfo) == 40);
struct HLEventParam {
    UInt32 code;
    void* data;
    UInt32 size;
    UInt32 context;
};
typedef UInt32 (*HLEventCallback)(HLEventParam* param);

inline constexpr UInt32 kHLEventCameraFree = 0x1000;
inline constexpr UInt32 kHLEventReleaseCamera = 0x1001;
inline constexpr UInt32 kHLEventDeviceRemoved = 0x1002;
inline constexpr UInt32 kHLCallbackRefused = 0x201F;
inline constexpr UInt32 kHLCallbackUnknown = 7;

class HLSDKConnection {
public:
    // What a callback or a start and stop ask of the program (each does nothing until set).
    struct Program {
        std::function<void()> iconOn, iconOff;
        std::function<void()> terminateApplication;  // the camera removed: the controller's cameraRemoved
        std::function<void()> closeViewer;
        std::function<void()> abortModalAlert;  // ends the disk-full alert's modal run
        std::function<void()> stopModalAlert;
    };

    explicit HLSDKConnection(LoadBundle& engine);
    ~HLSDKConnection();
    HLSDKConnection(const HLSDKConnection&) = delete;
    HLSDKConnection& operator=(const HLSDKConnection&) = delete;

    Program program;

    // Loads the bundle folder at path: none when it cannot be made (the "Check!" panel is shown
    // through `alert`) or its code does not load.
    static CFBundleRef myLoadPrivateFrameworkBundle(const std::string& path,
                                                    const std::function<void()>& alert = {});
    // The folder of a resource of type "bundle" in the main bundle, or empty.
    static std::string ResourceBundlePath(const std::string& name);
    // Binds the ten names in order; false at the first one missing (nothing is kept then).
    // `lookup` finds a name in the bundle (tests give their own table).
    bool getSDKFunctionPtr(CFBundleRef bundle);
    bool getSDKFunctionPtr(const std::function<void*(const char*)>& lookup);
    bool bound() const { return fBound; }

    void setSourceInfo(const UInt8* record);  // 156 bytes
    bool startICAVKSDK();
    bool finishICAVKSDK();
    bool registerHaulierCallback();
    bool unregisterHaulierCallback();
    bool startHaulier();
    bool stopHaulier();
    bool registerDeviceEventCallback();
    bool unregisterDeviceEventCallback();
    // VKCloseSourceEx on the open source (the engine's end of a connection calls it).
    bool closeSource();

    // The two callbacks as the SDK calls them (each catches everything).
    static UInt32 HaulierCallbackFunc(HLEventParam* param);
    static UInt32 DeviceEventCallbackFunc(HLEventParam* param);

    vkHSource source() const { return mpHSource; }

private:
    UInt32 haulierEvent(UInt32 code);
    UInt32 deviceEvent(UInt32 code);

    LoadBundle& fEngine;
    bool fBound = false;
    alignas(8) UInt8 mSourceInfo[156] = {};  // the SDK reads it as its record
    vkHSource mpHSource = nullptr;
    UInt32 mHHaulierCallback = 0;
    UInt32 mHDeviceEventCallback = 0;
    UInt32 fContext = 0;

    vkResult (*pVKStartSDK)(HLVersionInfo*, UInt32) = nullptr;
    vkResult (*pVKFinishSDK)() = nullptr;
    vkResult (*pVKGetSDKVersion)(HLVersionInfo*) = nullptr;
    vkResult (*pVKOpenSourceEx)(const void*, vkHSource*, UInt32) = nullptr;
    vkResult (*pVKCloseSourceEx)(vkHSource) = nullptr;
    vkResult (*pVKRegisterHaulierCallbackFunction)(HLEventCallback, UInt32, UInt32*) = nullptr;
    vkResult (*pVKUnRegisterHaulierCallbackFunction)(UInt32) = nullptr;
    vkResult (*pVKRegisterEventCallbackFunctionEx)(vkHSource, HLEventCallback, UInt32, UInt32*) = nullptr;
    vkResult (*pVKUnregisterEventCallbackFunctionEx)(UInt32) = nullptr;
};
