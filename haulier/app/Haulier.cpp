#include "haulier/app/Haulier.h"

#include "haulier/Classes/Events/HLAppleEvents.h"
#include "haulier/Classes/HaulierGlobals.h"
#include "haulier/Classes/Viewer/ViewerWindows.h"

#include "appkit/NSLog.h"
#include "appkit/NSWorkspace.h"
#include "appleevents/AppleEvents.h"
#include "appleevents/Processes.h"
#include "files/Files.h"
#include "files/Folders.h"
#include "hitoolbox/WindowLevels.h"
#include "hitoolbox/MacWindows.h"
#include "toolbox/PrintfFormat.h"

#include <QGuiApplication>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

std::atomic<char> gUsePrint{0};

namespace {

// The Apple-event handlers' reference value: a mark, the controller is kept here.
Haulier* gController = nullptr;
constexpr long kControllerMark = 0x486C4170;  // 'HlAp'
const OSType kOwnSignature = kHLSignature;  // a 'sign' descriptor holds the signature as it is

OSErr KTLAliveCallback(const AppleEvent*, AppleEvent*, long refcon) {
    try {
        if (refcon != kControllerMark || !gController)
            return noErr;
        // As the alert's OK: it ends the disk-full alert's modal run itself, and only that
        // alert's (an alert shown in front of a waiting disk-full one leaves its run going).
        gController->artOK(nullptr);
    } catch (...) {
        NSLog("Haulier: the alert's dismissal failed");
    }
    return noErr;
}

OSErr HaulierFinishCallback(const AppleEvent*, AppleEvent*, long refcon) {
    try {
        if (refcon == kControllerMark && gController)
            gController->terminateApp();
    } catch (...) {
        NSLog("Haulier: the finish event failed");
    }
    return noErr;
}

OSErr SourceInfoCallback(const AppleEvent* event, AppleEvent* reply, long refcon) {
    try {
        if (refcon != kControllerMark)
            return paramErr;
        return AEVKSourceInfoCallback(event, reply, refcon);
    } catch (...) {
        NSLog("Haulier: the camera's source record was not taken");
        return paramErr;
    }
}

std::string StringOf(CFStringRef s) {
    if (!s)
        return {};
    std::vector<char> buf(size_t(CFStringGetLength(s)) * 4 + 1);
    return CFStringGetCString(s, buf.data(), CFIndex(buf.size()), kCFStringEncodingUTF8) ? std::string(buf.data())
                                                                                         : std::string();
}

// The "ifil" name of an Image Capture object (at most 255 bytes), or empty.
std::string NameOf(ICAObject object) {
    CFDictionaryRef dict = nullptr;
    ICACopyObjectPropertyDictionaryPB pb{};
    pb.object = object;
    pb.theDict = &dict;
    if (ICACopyObjectPropertyDictionary(&pb, nullptr) != noErr || !dict)
        return {};
    std::string name;
    CFTypeRef v = CFDictionaryGetValue(dict, CFSTR("ifil"));
    if (v && CFGetTypeID(v) == CFStringGetTypeID())
        name = StringOf(static_cast<CFStringRef>(v)).substr(0, 255);
    CFRelease(dict);
    return name;
}

// What the alert says when the camera was removed before `missed` pictures were imported.
std::string MissedPicturesText(UInt32 missed) {
    if (missed == 1)
        return HLLocalized("CameraRemovedOneMissed");
    // A strings file never decides how the number is read.
    const std::string format = vardo::SamePrintfShape(
        HLLocalized("CameraRemovedMissed"), "The camera was disconnected, so %d pictures were not imported.");
    char text[512];
    std::snprintf(text, sizeof text, format.c_str(), int(missed));
    return text;
}

} // namespace

OSErr FindRunningApp(OSType signature) {
    ProcessSerialNumber psn{kNoProcess, kNoProcess};
    while (GetNextProcess(&psn) == noErr) {
        ProcessInfoRec info{};
        info.processInfoLength = sizeof info;
        if (GetProcessInformation(&psn, &info) != noErr)
            continue;
        const UInt32 t = info.processType;
        if ((t == 'APPL' || t == 'appe' || t == 'APPC' || t == 'APPD') && info.processSignature == signature)
            return noErr;
    }
    return procNotFound;
}

OSErr myICAUnloadDeviceModule(ICAUnloadDeviceModulePB* pb, ICACompletion completion) {
    typedef OSErr (*UnloadProc)(ICAUnloadDeviceModulePB*, ICACompletion);
    static UnloadProc unload = nullptr;
    static std::once_flag once;
    std::call_once(once, [] {
        CFBundleRef bundle = CFBundleGetBundleWithIdentifier(CFSTR("com.apple.ImageCapture"));
        if (bundle)
            unload = reinterpret_cast<UnloadProc>(CFBundleGetFunctionPointerForName(bundle, CFSTR("ICAUnloadDeviceModule")));
    });
    return unload ? unload(pb, completion) : paramErr;
}

NSObject* Haulier::init() {
    gController = this;
    return this;
}

void Haulier::dealloc() {
    *fAlive = false;
    NSWorkspace::sharedWorkspace()->notificationCenter()->removeObserver(this);
    if (gController == this)
        gController = nullptr;
    NSObject::dealloc();
}

void Haulier::awakeFromNib() {
    gController = this;
    hlengine::SweepAbandonedPicturesFolders();
    // Escape and the close box answer the alert as its OK does (Return is its default button's).
    HLTakeEscape(oArtWindow.get(), &fAlertEscape);
    if (oArtWindow)
        oArtWindow->setDelegate(this);
    // 1. The hub's (or anyone's) dismissal of the alert.
    AEInstallEventHandler(kHLEventClass, 'KTLA', NewAEEventHandlerUPP(KTLAliveCallback), kControllerMark, false);
    // 2-3. The SDK bundle from the resources, its ten entry points, its version for the about box.
    const std::string sdkPath = HLSDKConnection::ResourceBundlePath("PtarmiganBundle");
    CFBundleRef sdk = HLSDKConnection::myLoadPrivateFrameworkBundle(
        sdkPath.empty() ? std::string("PtarmiganBundle.bundle") : sdkPath);
    if (!sdk || !oLoad || !oLoad->sdk().getSDKFunctionPtr(sdk)) {
        fStoppedAt = 2;
        return;
    }
    CFTypeRef version = CFBundleGetValueForInfoDictionaryKey(sdk, CFSTR("CFBundleShortVersionString"));
    if (version && CFGetTypeID(version) == CFStringGetTypeID())
        gSDKVersion = NSString::stringWithUTF8String(StringOf(static_cast<CFStringRef>(version)).c_str());
    // 4-6. The maker's bundles: the stream bundle is required, the develop and parse bundles
    // only when present.
    switch (oLoad->maker().load(CFBundleGetMainBundle())) {
    case HLBundleLoad::Loaded:
        break;
    case HLBundleLoad::NotCreated:
        NSRunCriticalAlertPanel("Check!", "Unload Bundle", "Yes", nullptr, nullptr);
        [[fallthrough]];
    default:
        fStoppedAt = 4;
        return;
    }
    // 7. The camera hub.
    mbLaunchPV = FindRunningApp(kHubSignature) == noErr ? 1 : 0;
    if (!mbLaunchPV) {
        NSLog("the camera hub is not running");
        showAlertWindow(HLLocalized("CannotLaunch"));
    }
    // 8. The hub's source record and its finish event.
    gHLConnectionStart = [this] { connectionStart(); };
    AEInstallEventHandler(kHLEventClass, 'VKSI', NewAEEventHandlerUPP(SourceInfoCallback), kControllerMark, false);
    AEInstallEventHandler(kHLEventClass, 'HLFN', NewAEEventHandlerUPP(HaulierFinishCallback), kControllerMark, false);
    // 9. Power-off notice.
    NSWorkspace::sharedWorkspace()->notificationCenter()->addObserver(
        this, sel_registerName("powerOffNotification:"), NSWorkspaceWillPowerOffNotification, nullptr);
    // 10. Announce ourselves (also when no hub runs: the event then goes nowhere).
    SendPlamAE(kHLEventClass, 'HLCR', kHubSignature, &kOwnSignature, 4);
    // 11.
    oLoad->setHaulier(this);
}

int Haulier::connectionStart() {
    if (!oLoad)
        return 1;
    HLSDKConnection& sdk = oLoad->sdk();
    LoadBundle& engine = oLoad->engine();
    if (oMenuCtl)
        oMenuCtl->setHLicon();
    // The engine's threads read the status menu's marks from copies the main thread keeps: asked
    // here, on the main thread, the copies hold the marks before the first transfer asks (else
    // its first question gets the nib's marks, not the user's).
    engine.hooks().prevChkState();
    engine.hooks().luChkState();
    sdk.setSourceInfo(gSourceInfo);
    sdk.startICAVKSDK();
    // A registration that fails ends the program as a failed open does: without it the camera
    // could never be shared, and the hub would wait for an import that never comes.
    if (!sdk.registerHaulierCallback()) {
        terminateApp();
        return 1;
    }
    if (!sdk.startHaulier()) {
        hl_terminateApplication();
        return 1;
    }
    if (!sdk.registerDeviceEventCallback()) {
        terminateApp();
        return 1;
    }
    if (engine.discoveryDPS() != 0) {
        // Said in the log and to the person, and the program ends once the alert is answered
        // (by the person or the hub's 'KTLA'): it would else vanish with nothing said.
        NSLogLine("Haulier: the camera cannot be put in direct transfer: " + engine.mDiscoveryFailure);
        std::string why = engine.mDiscoveryFailure;
        if (!why.empty())
            why[0] = char(std::toupper(static_cast<unsigned char>(why[0])));
        tellInAlert(HLLocalized("DirectTransferFailed") + "\n\n" + why + ".", AlertKind::Ends);
        return 1;
    }
    fConnected = true;
    inspectConnectionType();
    return 0;
}

void Haulier::showAlertWindow(const std::string& text) { tellInAlert(text, AlertKind::Told); }

void Haulier::tellInAlert(const std::string& text, AlertKind kind) {
    if (!vardo::ak::IsMainThread()) {
        // Counted from now: the camera's removal, heard on the main thread before this comes
        // up, leaves the program to it.
        ++fAlertsComing;
        vardo::ak::PostToMain([this, alive = fAlive, text, kind] {
            // The program may have ended meanwhile: then nobody is left to tell.
            if (!*alive)
                return;
            --fAlertsComing;
            tellInAlert(text, kind);
        });
        return;
    }
    if (!oArtWindow) {
        if (fEndAfterAlert && !alertAsked())
            terminateApp();
        return;
    }
    if (fAlertUp)
        fAlertsWaiting.push_back({text, kind});
    else
        putUpAlert({text, kind});
}

void Haulier::putUpAlert(const Alert& alert) {
    // A disk-full alert answered before it came up (the hub's 'KTLA') is not shown: nobody
    // would be left to answer it.
    if (alert.kind == AlertKind::DiskFull && !(oLoad && oLoad->engine().gHddOverFlg)) {
        if (!fAlertsWaiting.empty()) {
            const Alert next = fAlertsWaiting.front();
            fAlertsWaiting.pop_front();
            putUpAlert(next);
        } else if (fEndAfterAlert && !alertAsked()) {
            // The program was to end once this was answered.
            terminateApp();
        }
        return;
    }
    fAlertUp = true;
    fAlertUpKind = alert.kind;
    oArtWindow->setLevel(CGWindowLevelForKey(kCGCursorWindowLevelKey));
    if (oLaunchArt)
        oLaunchArt->setStringValue(alert.text);
    oArtWindow->center();
    // It takes the keyboard: Return or Escape answers it, whichever window had the focus.
    keepTheKeysWithTheAlert();
    oArtWindow->makeKeyAndOrderFront(nullptr);
}

bool Haulier::alertAsked() const { return fAlertUp || !fAlertsWaiting.empty() || fAlertsComing > 0; }

void Haulier::keepTheKeysWithTheAlert() {
    if (fKeysWatched || !oArtWindow || !qApp)
        return;
    auto* alert = static_cast<QWidget*>(vardo::hit::WindowQWidget(oArtWindow->windowRef()));
    if (!alert)
        return;
    fKeysWatched = true;
    // Whatever window of the program takes the focus while the alert is up (the import's
    // progress window or viewer as they come up, which the window manager gives the focus, or a
    // click), the alert takes it back: nothing but its answer ends it, and its answer is typed.
    // A window run modally over it (a panel of its own) keeps the focus it takes.
    QPointer<QWidget> held = alert;
    std::shared_ptr<bool> alive = fAlive;
    auto othersModal = [held] {
        QWindow* modal = QGuiApplication::modalWindow();
        return modal && modal != held->windowHandle();
    };
    QObject::connect(qApp, &QGuiApplication::focusWindowChanged, alert, [this, held, alive, othersModal](QWindow* now) {
        if (!now || !*alive || !fAlertUp || !held || held->windowHandle() == now || othersModal())
            return;
        QTimer::singleShot(0, held, [this, held, alive, othersModal] {
            if (*alive && fAlertUp && held && held->isVisible() && !othersModal() &&
                held->windowHandle() != QGuiApplication::focusWindow()) {
                held->raise();
                held->activateWindow();
            }
        });
    });
}

void Haulier::showModalAlertWindow(const std::string& text) {
    if (!oArtWindow)
        return;
    tellInAlert(text, AlertKind::DiskFull);
    // The hub's 'KTLA' may answer the alert before its run begins, when `artOK:` has no run to
    // stop, and its finish event may begin the shutdown then: marked before the answer and the
    // shutdown are looked at, so either this thread sees them or they see the mark and stop the
    // run once it has begun.
    fModalAlertStarting = true;
    const bool unanswered = oLoad && oLoad->engine().gHddOverFlg && !fQuitting;
    if (unanswered)
        NSApp->runModalForWindow(oArtWindow.get());
    fModalAlertStarting = false;
}

void Haulier::stopModalAlertOnceBegun() {
    if (!fModalAlertStarting)
        return;
    if (NSApp->modalWindow())
        NSApp->stopModal();
    // The alert's thread is between its look at the answer and its run, or leaving the run.
    vardo::ak::PostToMain([this] { stopModalAlertOnceBegun(); });
}

void Haulier::artOK(NSObject*) {
    if (!mbLaunchPV) {
        terminateApp();
        return;
    }
    LoadBundle* engine = oLoad ? &oLoad->engine() : nullptr;
    // What is answered: the alert up, or a disk-full alert not up yet.
    AlertKind answered = fAlertUpKind;
    if (!fAlertUp)
        answered = engine && engine->gHddOverFlg ? AlertKind::DiskFull : AlertKind::Told;
    fAlertUp = false;
    if (answered == AlertKind::Ends)
        fEndAfterAlert = true;
    if (answered == AlertKind::DiskFull && engine) {
        engine->gHddOverFlg = 0;
        NSApp->stopModal();
        stopModalAlertOnceBegun();
        // A network camera was given back to its host: the program ends; a USB camera stays,
        // and the hub hears the program idle again.
        if (engine->gWirelessConnectFlg)
            fEndAfterAlert = fCameraGivenBack = true;
        else
            engine->hooks().sendChangeModeAE(engine->gRecModeFlg ? 1 : 0);
    }
    // The alerts waiting are each told before anything ends the program.
    if (!fAlertsWaiting.empty()) {
        const Alert next = fAlertsWaiting.front();
        fAlertsWaiting.pop_front();
        putUpAlert(next);
        if (fAlertUp)
            return;
    }
    closeAlertWindow();
    if (fEndAfterAlert)
        terminateApp();
}

BOOL Haulier::windowShouldClose(NSObject*) {
    artOK(nullptr);
    return NO;
}

void Haulier::closeAlertWindow() {
    if (oArtWindow)
        oArtWindow->orderOut(nullptr);
}

void Haulier::hl_terminateApplication() {
    mDeviceDisappearedTerminateAppFlag = 1;
    terminateApp();
}

void Haulier::cameraRemoved() {
    // Told once: the SDK's removal and the engine's lost camera may both say it.
    if (fCameraGone)
        return;
    // A network camera's module is unloaded by the disk-full handling itself once its alert is
    // answered: its loss is no removal, and the answer ends the program.
    if (oLoad && oLoad->engine().gWirelessConnectFlg && (oLoad->engine().gHddOverFlg || fCameraGivenBack))
        return;
    fCameraGone = true;
    const UInt32 missed = oLoad ? oLoad->engine().tellPicturesNotImported() : 0;
    if (missed == 0 && alertAsked()) {
        // Nothing more to tell, but the alert up (and those waiting) still is: the program ends
        // once the last is answered.
        NSLogLine("Haulier: the camera is gone: the program ends once its alert is answered");
        mDeviceDisappearedTerminateAppFlag = 1;
        fEndAfterAlert = true;
        return;
    }
    if (missed == 0 || !oArtWindow) {
        hl_terminateApplication();
        return;
    }
    // The person hears of the pictures left on the camera before the program ends: it ends once
    // the alert is answered (or on a TERM or the hub's finish event).
    mDeviceDisappearedTerminateAppFlag = 1;
    NSLogLine("Haulier: the camera was disconnected: " + std::to_string(missed) + " picture" +
              (missed == 1 ? "" : "s") + " of the import not imported");
    tellInAlert(MissedPicturesText(missed), AlertKind::Ends);
}

void Haulier::terminateApp() { NSApp->terminate(this); }

UInt16 Haulier::checkEventEmulateMode(ICAObject device) {
    if (!device)
        return 0;
    constexpr UInt32 kRoom = 65536;
    std::vector<UInt8> block(kICAPTPPassThroughHeaderSize + kRoom + 4, 0);  // 65,584 bytes in all
    auto* pass = reinterpret_cast<ICAPTPPassThroughPB*>(block.data());
    pass->commandCode = 0x1015;
    pass->numOfInputParams = 1;
    pass->params[0] = kHLEventEmulateMode;
    pass->numOfOutputParams = 0;
    pass->dataUsageMode = kICACameraPassThruReceive;
    pass->dataSize = kRoom;
    ICAObjectSendMessagePB pb{};
    pb.object = device;
    pb.message.messageType = 'pass';
    pb.message.startByte = 0;
    pb.message.dataPtr = pass;
    pb.message.dataSize = UInt32(block.size());
    pb.message.dataType = 'data';
    if (ICAObjectSendMessage(&pb, nullptr) != noErr || pass->dataSize < 2)
        return 0;
    return UInt16(pass->data[0] | pass->data[1] << 8);
}

ICAObject Haulier::findICAObject(SInt32* index, UInt16 mode) {
    if (index)
        *index = -1;
    ICAGetDeviceListPB list{};
    if (ICAGetDeviceList(&list, nullptr) != noErr || !list.object)
        return 0;
    ICAGetChildCountPB count{};
    count.object = list.object;
    if (ICAGetChildCount(&count, nullptr) != noErr)
        return 0;
    SInt32 others = 0;
    for (UInt32 i = 0; i < count.count; ++i) {
        ICAGetNthChildPB child{};
        child.parentObject = list.object;
        child.index = i;
        if (ICAGetNthChild(&child, nullptr) != noErr)
            continue;
        ICAGetObjectInfoPB info{};
        info.object = child.childObject;
        if (ICAGetObjectInfo(&info, nullptr) != noErr)
            info.objectInfo = {};
        if (info.objectInfo.objectType != 'icdv' && info.objectInfo.objectSubtype != 'cmra')
            continue;
        if (NameOf(child.childObject).find("Vardo") == std::string::npos)
            continue;
        if (checkEventEmulateMode(child.childObject) == mode) {
            if (index)
                *index = others;
            return child.childObject;
        }
        ++others;
    }
    return 0;
}

void Haulier::inspectConnectionType() {
    SInt32 index = -1;
    ICAObject camera = findICAObject(&index, 4);
    if (!camera)
        return;
    CFDictionaryRef dict = nullptr;
    ICACopyObjectPropertyDictionaryPB pb{};
    pb.object = camera;
    pb.theDict = &dict;
    if (ICACopyObjectPropertyDictionary(&pb, nullptr) != noErr || !dict)
        return;
    CFTypeRef v = CFDictionaryGetValue(dict, kICADeviceModulePathKey);
    if (v && CFGetTypeID(v) == CFStringGetTypeID()) {
        std::string module = StringOf(static_cast<CFStringRef>(v));
        while (!module.empty() && module.back() == '/')
            module.pop_back();
        const std::string last = module.substr(module.rfind('/') == std::string::npos ? 0 : module.rfind('/') + 1);
        oLoad->engine().gWirelessConnectFlg = last == "PTPCamera.app" ? 0 : 1;
    }
    CFRelease(dict);
}

int Haulier::unloadCamera() {
    SInt32 index = -1;
    ICAObject camera = findICAObject(&index, 4);
    if (!camera)
        return -1;
    ICAUnloadDeviceModulePB pb{};
    pb.deviceObject = camera;
    return myICAUnloadDeviceModule(&pb, nullptr) == noErr ? 0 : -1;
}

void Haulier::sendQuitLUAE() {
    OSType sig = kPhotoLibrarySignature;
    AEAddressDesc target{typeNull, nullptr};
    AppleEvent event{typeNull, nullptr};
    if (AECreateDesc(typeApplSignature, &sig, sizeof sig, &target) != noErr)
        return;
    if (AECreateAppleEvent(kCoreEventClass, kAEQuitApplication, &target, kAutoGenerateReturnID, kAnyTransactionID,
                           &event) == noErr) {
        static const char kText[] = "VardoApplication -DirectPrintSetting";
        std::vector<UInt16> utf16(kText, kText + sizeof kText - 1);
        AEPutParamPtr(&event, 'VAsp', typeUnicodeText, utf16.data(), Size(utf16.size() * 2));
        AESend(&event, nullptr, kAENoReply | kAECanSwitchLayer | kAEAlwaysInteract, kAENormalPriority,
               kAEDefaultTimeout, nullptr, nullptr);
    }
    AEDisposeDesc(&event);
    AEDisposeDesc(&target);
}

void Haulier::powerOffNotification(NSObject*) {
    // "~/Desktop/newFolder" in the Folder Manager's Desktop: made only when nothing of that name
    // is there, without following a link, with our own ownership.
    FSRef desktop;
    UInt8 buf[4096] = {};
    if (FSFindFolder(kUserDomain, kDesktopFolderType, true, &desktop) != noErr ||
        FSRefMakePath(&desktop, buf, sizeof buf) != noErr)
        return;
    int dir = open(reinterpret_cast<char*>(buf), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0)
        return;
    if (mkdirat(dir, "newFolder", 0755) != 0 && errno != EEXIST)
        NSLog("Haulier: newFolder not made: %s", std::strerror(errno));
    close(dir);
}

void Haulier::applicationWillTerminate(NSNotification*) {
    if (fShutDown)
        return;
    fShutDown = true;
    // The shutdown waits for the transfer thread below: a disk-full alert that thread is about
    // to run, or runs, ends now (the program's end answers it), else the wait would never end.
    fQuitting = true;
    stopModalAlertOnceBegun();
    if (mbLaunchPV && oLoad && oLoad->sdk().bound()) {
        HLSDKConnection& sdk = oLoad->sdk();
        LoadBundle& engine = oLoad->engine();
        sdk.unregisterHaulierCallback();
        // The threads are stopped before a cut-off file is looked at, so none is still written.
        const bool stopped = sdk.stopHaulier();
        HLDeleteIncompleteFile(engine);
        if (!stopped && mDeviceDisappearedTerminateAppFlag && oMenuCtl && oMenuCtl->luChkState() == 1)
            oLoad->launchLU();
        sdk.unregisterDeviceEventCallback();
        sdk.finishICAVKSDK();
        SendPlamAE(kHLEventClass, 'end ', kHubSignature, &kOwnSignature, 4);
    }
    if (oLoad && oLoad->engine().gWirelessConnectFlg && gUsePrint)
        sendQuitLUAE();
    if (oMenuCtl) {
        oMenuCtl->stopBlinking();
        oMenuCtl->saveWindowProperties();
    }
}

void HLRegisterClasses() {
    static bool done = false;
    if (done)
        return;
    done = true;
    RegisterClass<Haulier>("Haulier")
        .outlet("oMenuCtl", &Haulier::oMenuCtl)
        .outlet("oLoad", &Haulier::oLoad)
        .outlet("oWindow", &Haulier::oWindow)
        .outlet("oArtWindow", &Haulier::oArtWindow)
        .outlet("oLaunchArt", &Haulier::oLaunchArt)
        .action("artOK:", &Haulier::artOK)
        .action("powerOffNotification:", &Haulier::powerOffNotification);
    RegisterClass<HLLoadBundle>("LoadBundle")
        .outlet("oMenuControl", &HLLoadBundle::oMenuControl)
        .outlet("oProgWindow", &HLLoadBundle::oProgWindow)
        .outlet("oProgmsg", &HLLoadBundle::oProgmsg)
        .outlet("oPercent", &HLLoadBundle::oPercent)
        .outlet("oProgress", &HLLoadBundle::oProgress)
        .outlet("oRec_ProgWindow", &HLLoadBundle::oRec_ProgWindow)
        .outlet("oRec_Progmsg", &HLLoadBundle::oRec_Progmsg)
        .outlet("oRec_Percent", &HLLoadBundle::oRec_Percent)
        .outlet("oRec_Progress", &HLLoadBundle::oRec_Progress);
}
