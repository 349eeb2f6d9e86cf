/*
 * Decides the order of the pages, the outcome of start-up and the reaction to camera events, and
 * exchanges Apple events with Haulier. Decisions are returned as page identifiers, alert keys and
 * quit flags, which the caller has to act on. AEOpenDocForLWCallback stores the camera index in
 * g_cameraIndex and Startup connects with it, so outside debug mode the event must be handled
 * before Startup runs. QuitSequence gives up the connection and then reports the end to Haulier.
 */
#include "Linkwarden/Classes/LWDFlow.h"

#include <cstdio>

int g_cameraIndex = -1;

namespace lwd {

namespace {

void Log(const char* line) { std::fprintf(stderr, "Linkwarden: %s\n", line); }

} // namespace

const char* const kPageIDs[13] = {"D_Start", "D1", "D2", "D3_1", "D3_2", "D3_3", "D3_4",
                                  "D3_M", "D4_2_1_0", "D4_2_2", "D4_2_1", "D4_3", "D5"};

// With mode 0, type 0 and setting mode 0 the path is D_Start, D1, D2, D3_2, D4_2_1, D4_3, D5. The
// model is read on each call, so a changed choice alters the path from the current page on.
std::string NextPageID(const std::string& current, const LWDDataManager& m) {
    int mode = 0, type = 0, settingMode = 0;
    m.Get_WizardMode(&mode);
    m.Get_NetworkType(&type);
    m.Get_CameraSettingMode(&settingMode);
    if (current == "D_Start")
        return "D1";
    if (current == "D1") {
        if (mode == 1)
            return "D3_M";
        if (mode == 2)
            return "D4_2_2";
        // Types 2 and 3 are settled on D1 and skip D2, which tells only types 0 and 1 apart.
        if (mode == 0)
            return type == 2 ? "D3_1" : type == 3 ? "D3_3" : "D2";
        return kFirstPageID;
    }
    if (current == "D2")
        return type == 0 ? "D3_2" : type == 1 ? "D3_4" : kFirstPageID;
    if (current == "D3_1" || current == "D3_2" || current == "D3_3" || current == "D3_4" || current == "D3_M")
        return settingMode == 1 ? "D4_2_1_0" : "D4_2_1";
    if (current == "D4_2_1_0")
        return "D4_2_1";
    if (current == "D4_2_1")
        return "D4_3";
    if (current == "D4_2_2" || current == "D4_3")
        return "D5";
    // Reached from D5 and from identifiers not handled above.
    return kFirstPageID;
}

std::string PageStack::PopPrevious() {
    if (fIDs.empty()) {
        Restart();
        return kFirstPageID;
    }
    // Copied before pop_back destroys the element.
    std::string id = fIDs.back();
    fIDs.pop_back();
    return id;
}

bool CloseEnabled(const std::string& current, bool goStart, bool prev) {
    return current == kFirstPageID || goStart || prev;
}

std::array<bool, 4> HighlightedSteps(int step) {
    std::array<bool, 4> on{};
    // Steps count from 1 and the array from 0: step 3 sets on[2].
    if (step >= 1 && step <= 4)
        on[size_t(step - 1)] = true;
    return on;
}

const char* NextButtonKey(const std::string& current) {
    return current == kLastPageID ? "BtnName_Next_End" : "BtnName_Next_Normal";
}

// The limit itself is refused: 0x0100FFFF fails and 0x01010000 passes. Other models pass with any
// firmware.
bool FirmwareRefused(UInt32 model, UInt32 firmware) { return model == 0x01650000 && firmware <= 0x0100FFFF; }

StartupResult Startup(bool debug, bool hasGUID, KTLUtilsWL* glue, KTLUserEventCallBack callback, UInt32 context) {
    StartupResult r;
    if (!debug && !hasGUID) {
        r.alertKey = "ErrMes_FailedGetInfo";
        r.formatWithTitle = true;
        r.quit = true;
        return r;
    }
    // Still -1 means that no launch event has delivered an index.
    if (g_cameraIndex == -1) {
        if (!debug) {
            r.alertKey = "ErrMes_DirectLaunch";
            r.quit = true;
            return r;
        }
        g_cameraIndex = 0;
    }
    bool connected = false;
    if (glue && glue->Initialize()) {
        // Registered before connecting, so that an event raised as soon as the camera is connected
        // finds the callback in place.
        glue->SetCallBackFunc(callback, context);
        if (glue->ConnectCamera_Index(g_cameraIndex) == 0) {
            connected = true;
            UInt32 model = 0, firmware = 0;
            glue->GetModelID(&model);
            glue->GetFirmVer(&firmware);
            if (!debug && FirmwareRefused(model, firmware)) {
                r.alertKey = "ErrMes_CameraFirmVer";
                r.quit = true;
                // The camera is still connected on this return; QuitSequence is what disconnects
                // it.
                return r;
            }
        }
    }
    if (!connected) {
        r.alertKey = "ErrMes_FailedConnect";
        // In debug mode the alert is still set, but the wizard stays open without a camera.
        r.quit = !debug;
    }
    return r;
}

EventAction ActionForEvent(KTL_CALLBACK_CODE code) {
    switch (code) {
    case KTL_CALLBACK_DISCONNECTED:
        return {{"ErrMes_Disconnect_1of2", "ErrMes_Disconnect_2of2"}, true};
    case KTL_CALLBACK_LOW_BATTERY:
        return {{"ErrMes_LowBattery_1of2", "ErrMes_LowBattery_2of2"}, true};
    case KTL_CALLBACK_QUIT:
        return {{}, true};
    default:
        return {{}, false};
    }
}

// Called through a C interface, so no exception may leave it. The index is stored only after a
// parameter of exactly 16 bits has been read; on an error the earlier value stays.
OSErr AEOpenDocForLWCallback(const AppleEvent* event, AppleEvent*, long) {
    try {
        SInt16 index = 0;
        DescType type = 0;
        Size size = 0;
        OSErr err = AEGetParamPtr(event, keyDirectObject, typeSInt16, &type, &index, sizeof index, &size);
        if (err != noErr || size != sizeof index) {
            Log("ERROR : can't get AE parameter");
            return err != noErr ? err : OSErr(-1700);  // errAECoercionFail
        }
        g_cameraIndex = index;
        return noErr;
    } catch (...) {
        return OSErr(-1708);  // errAEEventNotHandled
    }
}

OSStatus QuitSequence(KTLUtilsWL* glue) {
    if (glue) {
        // The camera is released before Haulier is told, so the connection is already given up
        // when the message arrives. Disconnecting must come before Terminate, which ends the use
        // of the library.
        glue->DisconnectCamera();
        glue->Terminate();
    }
    const OSType haulier = 'HlAp';
    // Zeroed at the start because both are disposed of at the end on every path, even when the
    // event was not built or no reply came.
    AppleEvent event{}, reply{};
    OSStatus err = AEBuildAppleEvent(kCoreEventClass, kAEApplicationDied, typeApplSignature, &haulier, sizeof haulier,
                                     kAutoGenerateReturnID, kAnyTransactionID, &event, nullptr, "");
    if (err != noErr) {
        Log("ERROR AEBuildAppleEvent");
    } else {
        const OSType self = 'LKWD';
        err = AEPutParamPtr(&event, keyDirectObject, typeAppParameters, &self, sizeof self);
        if (err == noErr) {
            // The timeout is in ticks of a sixtieth of a second. Because of kAEWaitReply the call
            // blocks until the answer or the timeout.
            err = AESendMessage(&event, &reply, kAEWaitReply, 30);
            if (err != noErr)
                Log("ERROR AESendMessage");
        }
    }
    AEDisposeDesc(&event);
    AEDisposeDesc(&reply);
    return err;
}

} // namespace lwd
