#include "haulier/app/HLLoadBundleObject.h"

#include "haulier/Classes/Events/HLAppleEvents.h"
#include "haulier/app/Haulier.h"
#include "haulier/app/HLNotOffered.h"
#include "haulier/Classes/HaulierGlobals.h"
#include "haulier/Classes/ColorMatch/ColorMatchGlobals.h"
#include "haulier/Classes/ColorMatch/Utils.h"
#include "haulier/Classes/Viewer/ViewerWindows.h"

#include "appkit/NSLog.h"
#include "appkit/NSWorkspace.h"
#include "appleevents/LaunchServices.h"
#include "appleevents/Processes.h"
#include "files/Files.h"
#include "files/Folders.h"
#include "corefoundation/CFNumber.h"
#include "corefoundation/CFPreferences.h"
#include "hitoolbox/WindowLevels.h"
#include "toolbox/PrintfFormat.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

std::string StringOf(CFStringRef s) {
    if (!s)
        return {};
    std::vector<char> buf(size_t(CFStringGetLength(s)) * 4 + 1);
    return CFStringGetCString(s, buf.data(), CFIndex(buf.size()), kCFStringEncodingUTF8) ? std::string(buf.data())
                                                                                         : std::string();
}

std::string HomePictures() {
    const char* home = std::getenv("HOME");
    return std::string(home ? home : "") + "/Pictures";
}

constexpr const char* kHubDomain = "PictavoHlAp";

// The reason of a file layer result in words (the strings file's, or the built-in text when it
// has none), or empty for a result without its own words.
std::string WriteFailureReason(OSErr why) {
    struct Reason {
        const char* key;
        const char* builtIn;
    };
    Reason reason{nullptr, nullptr};
    switch (why) {
    case dskFulErr:
        reason = {"WhyNoRoom", "Its disk is full."};
        break;
    case afpAccessDenied:
    case permErr:
    case wrPermErr:
        reason = {"WhyNoPermission", "You do not have permission to write there."};
        break;
    case wPrErr:
    case vLckdErr:
        reason = {"WhyReadOnly", "Its disk can only be read."};
        break;
    case fsDataTooBigErr:
        reason = {"WhyTooLarge", "The file is larger than that disk or this session allows."};
        break;
    default:
        return {};
    }
    const std::string text = HLLocalized(reason.key);
    return text.empty() || text == reason.key ? reason.builtIn : text;
}

// The engine's threads never wait for the main thread: it may be waiting for them (the end of a
// connection joins the transfer thread). Window work from them, and from the SDK's callbacks, is
// carried to the main thread without waiting.
void OnMain(std::function<void()> work) {
    if (vardo::ak::IsMainThread())
        work();
    else
        vardo::ak::PostToMain(std::move(work));
}

} // namespace

std::string HLMainBundlePath() {
    CFURLRef url = CFBundleCopyBundleURL(CFBundleGetMainBundle());
    UInt8 buf[4096] = {};
    const bool ok = url && CFURLGetFileSystemRepresentation(url, true, buf, sizeof buf);
    if (url)
        CFRelease(url);
    return ok ? std::string(reinterpret_cast<char*>(buf)) : std::string();
}

// The engine's questions answered on the program's windows, menus and Apple events. The engine
// calls these from its threads: the AppKit setters carry themselves to the main thread.
class HLLoadBundle::Hooks : public HLEngineHooks {
public:
    explicit Hooks(HLLoadBundle& owner) : fOwner(owner) {}

    void progressFile(const std::string& name, UInt32 now, UInt32 total) override {
        if (fOwner.mOutletProgmsg)
            fOwner.mOutletProgmsg->setStringValue(name + "  (" + std::to_string(now) + "/" + std::to_string(total) + ")");
    }
    void progressKey(const char* key) override {
        if (fOwner.mOutletProgmsg && key)
            fOwner.mOutletProgmsg->setStringValue(HLLocalized(key));
    }
    void progressBar(UInt32 max, UInt32 value) override {
        if (!fOwner.mOutletProgress)
            return;
        fOwner.mOutletProgress->setMinValue(0);
        fOwner.mOutletProgress->setMaxValue(double(max));
        fOwner.mOutletProgress->setDoubleValue(double(value));
    }
    void progressPercent(const std::string& text) override {
        if (fOwner.mOutletPercent)
            fOwner.mOutletPercent->setStringValue(text);
    }
    void showProgress(bool wallpaper) override {
        OnMain([this, wallpaper] {
            Ref<NSWindow> w = wallpaper ? fOwner.oProgWindow : fOwner.mOutletProgWindow;
            if (!w)
                return;
            // Bottom right of the main screen's visible frame, at the full-screen viewer's level
            // and in front of it (the viewer orders itself behind), so the progress is seen over
            // the picture; the alert's higher level keeps it above both.
            // The level is set first: a level change makes the window anew, and a window made
            // anew before it was ever shown takes its content's place as its frame's, which put
            // the content a title bar's height below the screen's edge.
            w->setLevel(CGWindowLevelForKey(kCGPopUpMenuWindowLevelKey));
            NSRect visible = NSScreen::mainScreen()->visibleFrame();
            NSRect frame = w->frame();
            w->setFrameOrigin(NSPoint{visible.origin.x + visible.size.width - frame.size.width, visible.origin.y});
            w->orderFront(nullptr);
        });
    }
    void setProgressTitle(const std::string& model) override {
        for (const Ref<NSWindow>& w : {fOwner.oProgWindow, fOwner.oRec_ProgWindow})
            if (w)
                w->setTitle(HLLocalized("ProgressTitle") + " " + model);  // the engine cut the model already
    }
    void setViewerTitleWait() override { fOwner.fViewer->setViewerTitleWait(); }
    void closeProgress() override {
        OnMain([this] { fOwner.closeProgress(); });
    }
    void showDialogFull() override { fOwner.fViewer->showDialogFull(); }
    void closeViewer() override { fOwner.fViewer->closeViewer(); }
    void orderOutViewer() override { fOwner.fViewer->orderOutViewer(); }
    void drawCameraImage() override { fOwner.fViewer->drawCameraImage(); }
    void startDrawImageThread() override { fOwner.fViewer->startDrawImageThread(); }
    void stopDrawing() override { fOwner.fViewer->stopDrawing(); }
    void closeViewerTimer() override { fOwner.fViewer->closeViewerTimer(); }
    void setFrontHLProcess() override { fOwner.setFrontHLProcess(); }
    void showAlert(const char* key) override {
        // The controller's alert window, in front and in the middle of the screen; the engine's
        // thread goes on (a modal panel run from it would hold the transfer until answered).
        showText(HLLocalized(key ? key : ""));
    }
    void showWriteFailure(const std::string& folder, OSErr why) override {
        showText(HLWriteFailureText(folder, why));
    }
    void showNoRoom(const std::string& folder, UInt32 notImported) override {
        showText(HLNoRoomText(folder, notImported));
    }
    void showReadFailure(UInt32 notImported) override { showText(HLReadFailureText(notImported)); }
    void showNotOffered(UInt32 notOffered) override { showText(HLNotOfferedText(notOffered)); }
    // As showAlert, a text of the program's own. The controller carries it to the main thread
    // and counts it from now.
    void showText(const std::string& text) {
        NSLogLine("Haulier: alert: " + text);
        if (fOwner.cHaulier)
            fOwner.cHaulier->showAlertWindow(text);
    }
    void showModalAlert(const char* key) override { showModalText(HLLocalized(key ? key : "")); }
    void showDiskFull(const std::string& folder, UInt32 notImported) override {
        showModalText(HLDiskFullText(folder, notImported));
    }
    void showModalText(const std::string& text) {
        NSLogLine("Haulier: alert: " + text);
        if (fOwner.cHaulier)
            fOwner.cHaulier->showModalAlertWindow(text);
    }
    void loadWindowProperties(int* type, std::string* folder) override {
        CFStringRef domain = CFStringCreateWithCString(nullptr, kHubDomain, kCFStringEncodingASCII);
        CFPreferencesAppSynchronize(domain);
        int t = 0;
        std::string f = HomePictures();
        if (CFPropertyListRef v = CFPreferencesCopyAppValue(CFSTR("FoldernameType"), domain)) {
            if (CFGetTypeID(v) == CFNumberGetTypeID()) {
                CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberIntType, &t);
            } else if (CFGetTypeID(v) == CFStringGetTypeID()) {
                t = std::atoi(StringOf(static_cast<CFStringRef>(v)).c_str());
            }
            CFRelease(v);
        }
        if (CFPropertyListRef v = CFPreferencesCopyAppValue(CFSTR("TargetFolder"), domain)) {
            if (CFGetTypeID(v) == CFStringGetTypeID()) {
                std::string text = StringOf(static_cast<CFStringRef>(v));
                if (!text.empty())
                    f = text;
            }
            CFRelease(v);
        }
        CFRelease(domain);
        // A layout the engine does not know is the first one.
        *type = (t >= 0 && t <= 3) ? t : 0;
        *folder = f;
    }
    void setAnimeStart(int on) override {
        if (fOwner.oMenuControl)
            fOwner.oMenuControl->setAnimeStart(on != 0);
    }
    void startAnimeTimer() override {
        if (Ref<MenuControl> menu = fOwner.oMenuControl)
            NSApp->detachDrawingThread(sel_registerName("setAnimeTimer:"), menu.get(), nullptr);
    }
    bool prevChkState() override { return MenuState(fPrev, [](MenuControl& m) { return m.prevChkState(); }); }
    bool luChkState() override { return MenuState(fLU, [](MenuControl& m) { return m.luChkState(); }); }
    void launchLU() override { fOwner.launchLU(); }
    void setDesktopPicture(const std::string& path, bool crop) override {
        const char* placement = crop ? "Crop" : "Centered";
        SetDeskTopPlacement(placement);
        SetDesktopPictureAE(path, placement);
    }
    bool mainScreenSize(UInt32* width, UInt32* height) override {
        Ref<NSScreen> screen = NSScreen::mainScreen();
        if (!screen)
            return false;
        const NSRect frame = screen->frame();
        *width = UInt32(frame.size.width);
        *height = UInt32(frame.size.height);
        return *width > 0 && *height > 0;
    }
    void sendChangeModeAE(int mode) override {
        gRecMode = UInt8(fOwner.engine().gRecModeFlg.load());
        SendChangeModeAE(SInt16(mode));
    }
    void unloadCamera() override {
        if (fOwner.cHaulier)
            fOwner.cHaulier->unloadCamera();
    }
    void directPrintAppleEvent() override {
        // The print copy is the file the storage job has just written.
        if (DirectPrintAppleEvent(fOwner.engine().mTmpImgPath))
            gUsePrint = 1;
    }
    void cameraLost() override {
        NSLogLine("Haulier: the camera is lost: the import ends as for a removed camera");
        OnMain([this] {
            if (fOwner.cHaulier)
                fOwner.cHaulier->cameraRemoved();
        });
    }
    void setHLicon(bool on) override {
        Ref<MenuControl> menu = fOwner.oMenuControl;
        if (!menu)
            return;
        OnMain([menu, on] { on ? menu->setHLicon_ON() : menu->setHLicon_OFF(); });
    }
    int getRuntimeTypeProperty(const std::string& path, UInt16* degrees) override {
        return fOwner.fMaker.getRuntimeTypeProperty(path, degrees);
    }
    int getRuntimeTypeProperty_ColorMatch(const std::string& path, UInt16* space) override {
        return fOwner.fMaker.getRuntimeTypeProperty_ColorMatch(path, space);
    }
    int getJPEGFormQXM(const std::string& path, std::vector<UInt8>* jpeg) override {
        return fOwner.fMaker.getJPEGFormQXM(path, jpeg);
    }
    int copyRotateFile(const std::string& path, std::string* out, UInt16 code) override {
        return fOwner.fMaker.copyRotateFile(path, out, code);
    }
    void sendDIWI() override {
        const OSType sig = kHLSignature;
        SendPlamAE(kHLEventClass, 'DIWI', kHubSignature, &sig, 4);
    }
    void changeProgressObjects() override { fOwner.changeProgressObjects(); }
    bool launchWirelessSetup() override { return fOwner.launchWirelessSetup(); }
    bool closeSource() override { return fOwner.fSDK->closeSource(); }

private:
    // The menu's check marks are read on the main thread into a copy the engine's threads use.
    template <class F>
    bool MenuState(std::atomic<int>& copy, F read) {
        Ref<MenuControl> menu = fOwner.oMenuControl;
        if (!menu)
            return false;
        auto refresh = [&copy, menu, read] { copy = read(*menu) == 1 ? 1 : 0; };
        if (vardo::ak::IsMainThread())
            refresh();
        else
            vardo::ak::PostToMain(refresh);
        return copy.load() == 1;
    }

    HLLoadBundle& fOwner;
    std::atomic<int> fPrev{1}, fLU{0};  // the nib's initial marks
};

bool HLDeleteIncompleteFile(LoadBundle& engine) {
    const int index = engine.mDeleteFileCount.load();
    // The file of the object last in transfer, which the size is that of. The display record at
    // the count is not it once a second request has started the count again while the ring's
    // index ran on: a whole earlier file smaller than the last object would be taken for a
    // cut-off one and removed.
    const std::string path = engine.mTmpImgPath;
    if (path.empty())
        return index > 0;
    engine.hooks().setAnimeStart(0);
    engine.mbAnime = 0;
    struct stat st{};
    const bool present = lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    const auto removeEmptiedFolder = [&] {
        if (!engine.mCreateFolderPath.empty() && rmdir(engine.mCreateFolderPath.c_str()) == 0)
            engine.mCreateFolderPath.clear();
    };
    if (present && st.st_size > 0 && UInt64(st.st_size) < engine.muiFullSize) {
        unlink(path.c_str());
        removeEmptiedFolder();
    } else if (!present || st.st_size == 0) {
        removeEmptiedFolder();
    } else if (engine.mbhasAncData && !engine.mTmpAncPath.empty()) {
        struct stat anc{};
        if (lstat(engine.mTmpAncPath.c_str(), &anc) == 0 && S_ISREG(anc.st_mode) && anc.st_size > 0 &&
            UInt64(anc.st_size) < engine.mAncFullSize)
            unlink(engine.mTmpAncPath.c_str());
    }
    return index > 0;
}

namespace {

HLLoadBundle* gLoadBundle = nullptr;

} // namespace

HLLoadBundle::HLLoadBundle() = default;
HLLoadBundle::~HLLoadBundle() {
    if (gLoadBundle == this)
        gLoadBundle = nullptr;
}

NSObject* HLLoadBundle::init() {
    fHooks = std::make_unique<Hooks>(*this);
    fEngine = std::make_unique<LoadBundle>(fHooks.get());
    fSDK = std::make_unique<HLSDKConnection>(*fEngine);
    // The status icon goes on when the camera is opened and off when it is closed.
    fSDK->program.iconOn = [this] { fHooks->setHLicon(true); };
    fSDK->program.iconOff = [this] { fHooks->setHLicon(false); };
    return this;
}

void HLLoadBundle::dealloc() {
    setViewer(nullptr);
    fViewerPlug.reset();
    fViewerWindows.reset();
    fSDK.reset();
    fEngine.reset();
    fHooks.reset();
    NSObject::dealloc();
}

void HLLoadBundle::awakeFromNib() {
    gLoadBundle = this;
    gHLRevivalFromPairingSetup = [] {
        if (gLoadBundle)
            gLoadBundle->revivalFromPairingSetup();
    };
    AEInstallEventHandler(kCoreEventClass, kAEApplicationDied, NewAEEventHandlerUPP(AEApplicationDiedCallback),
                          long(this), false);
}

void HLLoadBundle::revivalFromPairingSetup() { fEngine->revivalFromPairingSetup(); }

bool HLLoadBundle::launchWirelessSetup() {
    if (!cHaulier)
        return false;
    SInt32 index = -1;
    if (!cHaulier->findICAObject(&index, 2) || index < 0)
        return false;
    // 'GLYM'/'odoc' with the camera's index, sent now (the wizard usually is not running yet)
    // and given as the wizard's launch event.
    OSType sig = 'LKWD';
    AEAddressDesc target{typeNull, nullptr};
    AppleEvent event{typeNull, nullptr};
    AEDesc params{typeNull, nullptr};
    bool launched = false;
    const SInt16 camera = SInt16(index);
    std::string path = HLMainBundlePath();
    for (int i = 0; i < 2 && path.find('/') != std::string::npos; ++i)
        path.erase(path.rfind('/'));
    path += "/Wireless/Linkwarden.app";
    FSRef ref;
    FSSpec spec;
    if (AECreateDesc(typeApplSignature, &sig, sizeof sig, &target) == noErr &&
        AECreateAppleEvent(kHLEventClass, kAEOpenDocuments, &target, kAutoGenerateReturnID, kAnyTransactionID,
                           &event) == noErr &&
        AEPutParamPtr(&event, keyDirectObject, typeSInt16, &camera, sizeof camera) == noErr) {
        AESend(&event, nullptr, kAENoReply, kAENormalPriority, kAEDefaultTimeout, nullptr, nullptr);
        if (FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &ref, nullptr) == noErr &&
            FSGetCatalogInfo(&ref, kFSCatInfoNone, nullptr, nullptr, &spec, nullptr) == noErr &&
            AECoerceDesc(&event, typeAppParameters, &params) == noErr) {
            std::vector<UInt8> data(size_t(AEGetDescDataSize(&params)));
            AEGetDescData(&params, data.data(), Size(data.size()));
            LaunchParamBlockRec launch{};
            launch.launchBlockID = extendedBlock;
            launch.launchEPBLength = extendedBlockLen;
            launch.launchControlFlags = launchContinue | launchNoFileFlags;
            launch.launchAppSpec = &spec;
            launch.launchAppParameters = reinterpret_cast<AppParametersPtr>(data.data());
            launched = LaunchApplication(&launch) == noErr;
        }
    }
    AEDisposeDesc(&params);
    AEDisposeDesc(&event);
    AEDisposeDesc(&target);
    if (launched && oMenuControl)
        oMenuControl->setHLicon_OFF();
    return launched;
}

namespace {

// The viewer windows behind the road's viewer hooks.
class ViewerPlug : public HLViewerForward {
public:
    explicit ViewerPlug(HLViewerWindows& windows) : fWindows(windows) {}
    void showDialogFull() override { fWindows.showDialogFull(); }
    void startDrawImageThread() override { fWindows.startDrawImageThread(); }
    void drawCameraImage() override { fWindows.drawCameraImage(); }
    void stopDrawing() override { fWindows.stopDrawing(); }
    void closeViewer() override { fWindows.closeViewer(); }
    void orderOutViewer() override { fWindows.orderOutViewer(); }
    void closeViewerTimer() override { fWindows.closeViewerTimer(); }
    void setViewerTitleWait() override { fWindows.setViewerTitleWait(); }

private:
    HLViewerWindows& fWindows;
};

} // namespace

bool HLLoadBundle::loadColorManagemant(std::string* adobeRGB, std::string* sRGB) {
    CFStringRef domain = CFSTR("com.vardo.Lumbra.ColorManagement");
    CFPreferencesAppSynchronize(domain);
    auto text = [&](CFStringRef key, std::string* out) {
        if (CFPropertyListRef v = CFPreferencesCopyAppValue(key, domain)) {
            if (CFGetTypeID(v) == CFStringGetTypeID())
                *out = StringOf(static_cast<CFStringRef>(v));
            CFRelease(v);
        }
    };
    text(CFSTR("AdobeRGBICCProfilePath"), adobeRGB);
    text(CFSTR("sRGBICCProfilePath"), sRGB);
    Boolean valid = false;
    const bool on = CFPreferencesGetAppBooleanValue(CFSTR("ColorMatching"), domain, &valid) && valid;
    const auto exists = [](const std::string& url) {
        CFStringRef text = CFStringCreateWithCString(nullptr, url.c_str(), kCFStringEncodingUTF8);
        const std::string path = Utils::pathOfFileURLText(text);
        if (text)
            CFRelease(text);
        struct stat st{};
        return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    };
    return on && exists(*adobeRGB) && exists(*sRGB);
}

void HLLoadBundle::setHaulier(Haulier* controller) {
    cHaulier = controller;
    changeProgressObjects();
    // The colour settings, once: the road and the viewer read the engine's switch.
    std::string adobeRGB, sRGB;
    const bool matching = loadColorManagemant(&adobeRGB, &sRGB);
    gAdobeRGBICCProfilePath = adobeRGB.empty() ? nullptr : NSString::stringWithUTF8String(adobeRGB.c_str());
    gSRGBICCProfilePath = sRGB.empty() ? nullptr : NSString::stringWithUTF8String(sRGB.c_str());
    fEngine->gbColorMatching = matching ? 1 : 0;
    ::gbColorMatching = matching;
    // The viewer windows, built on their first showing.
    if (!fViewerWindows) {
        fViewerWindows = std::make_unique<HLViewerWindows>(*fEngine, *fHooks);
        fViewerWindows->setProgressWindows(oProgWindow.get(), oRec_ProgWindow.get());
        if (cHaulier)
            fViewerWindows->standInFront(cHaulier->oArtWindow.get());
        // Escape is the alert's while one waits for its answer: the import goes on under it.
        fViewerWindows->mayStopImport = [this] { return !(cHaulier && cHaulier->alertAsked()); };
        fViewerWindows->stopImport = [this] {
            NSLog("Haulier: the import was stopped with Escape");
            if (cHaulier)
                cHaulier->terminateApp();
        };
        fViewerPlug = std::make_unique<ViewerPlug>(*fViewerWindows);
        setViewer(fViewerPlug.get());
    }
    // What the SDK's callbacks (the camera removed, released or given back) ask of the program. A
    // callback may run on a worker: the controller's windows and the quit are carried to the main
    // thread, never waited for.
    HLSDKConnection::Program& program = fSDK->program;
    program.closeViewer = [this] { fHooks->closeViewer(); };
    program.terminateApplication = [this] {
        OnMain([this] {
            if (cHaulier)
                cHaulier->cameraRemoved();
        });
    };
    program.abortModalAlert = [] { NSApp->abortModal(); };
    program.stopModalAlert = [] { NSApp->stopModal(); };
}

std::string HLWriteFailureText(const std::string& folder, OSErr why) {
    std::string reason = WriteFailureReason(why);
    if (reason.empty()) {
        char text[128];
        std::snprintf(text, sizeof text,
                      vardo::SamePrintfShape(HLLocalized("WhyOther"), "The system gave error %d.").c_str(), int(why));
        reason = text;
    }
    // A strings file never decides how the folder and the reason are read.
    const std::string format =
        vardo::SamePrintfShape(HLLocalized("FileWriteErr"), "A file could not be written into the folder “%s”. %s");
    std::vector<char> text(format.size() + folder.size() + reason.size() + 1);
    std::snprintf(text.data(), text.size(), format.c_str(), folder.c_str(), reason.c_str());
    return text.data();
}

std::string HLNoRoomText(const std::string& folder, UInt32 notImported) {
    // A strings file never decides how the folder and the number are read.
    std::string format;
    if (notImported == 0)
        format = vardo::SamePrintfShape(HLLocalized("DiskFullFolder"), "There is no room left in the folder “%s”.");
    else if (notImported == 1)
        format = vardo::SamePrintfShape(HLLocalized("DiskFullOneMissed"),
                                        "There is no room left in the folder “%s”, so 1 picture was not imported.");
    else
        format = vardo::SamePrintfShape(HLLocalized("DiskFullMissed"),
                                        "There is no room left in the folder “%s”, so %d pictures were not imported.");
    std::vector<char> text(format.size() + folder.size() + 16);
    std::snprintf(text.data(), text.size(), format.c_str(), folder.c_str(), int(notImported));
    return text.data();
}

std::string HLDiskFullText(const std::string& folder, UInt32 notImported) {
    std::string first = HLLocalized("HDDoverflows");
    if (first.empty() || first == "HDDoverflows")
        first = "The disk is full. Make room on the disk, then press OK.";
    return first + "\n\n" + HLNoRoomText(folder, notImported);
}

std::string HLReadFailureText(UInt32 notImported) {
    if (notImported == 1)
        return HLLocalized("CameraReadOneMissed");
    // A strings file never decides how the number is read.
    const std::string format = vardo::SamePrintfShape(
        HLLocalized("CameraReadMissed"),
        "A picture could not be read from the camera, so %d pictures were not imported.");
    char text[512];
    std::snprintf(text, sizeof text, format.c_str(), int(notImported));
    return text;
}

void HLLoadBundle::setViewer(HLViewerForward* viewer) { fViewer = viewer ? viewer : &fNoViewer; }

void HLLoadBundle::changeProgressObjects() {
    gRecMode = UInt8(fEngine->gRecModeFlg.load());
    const bool rec = fEngine->gRecModeFlg.load() != 0;
    mOutletProgWindow = rec ? oRec_ProgWindow : oProgWindow;
    mOutletProgmsg = rec ? oRec_Progmsg : oProgmsg;
    mOutletPercent = rec ? oRec_Percent : oPercent;
    mOutletProgress = rec ? oRec_Progress : oProgress;
}

void HLLoadBundle::closeProgress() {
    gPathCount = 0;
    fEngine->mDisp_Params_Index = 0;
    fEngine->forgetFilesToHandOver();
    if (oProgWindow && oProgWindow->isVisible())
        oProgWindow->orderOut(nullptr);
    if (oRec_ProgWindow && oRec_ProgWindow->isVisible() && !fEngine->gRecModeFlg)
        oRec_ProgWindow->orderOut(nullptr);
}

void HLLoadBundle::setFrontHLProcess() {
    ProcessSerialNumber self{};
    GetCurrentProcess(&self);
    SetFrontProcess(&self);
}

bool HLLoadBundle::checkExistAndContentsOfLU(const std::string& path) {
    if (path.empty())
        return false;
    const std::string exe = path + "/Contents/MacOSClassic/Lumbra";
    FSRef ref;
    FSSpec spec;
    FInfo info{};
    return FSPathMakeRef(reinterpret_cast<const UInt8*>(exe.c_str()), &ref, nullptr) == noErr &&
           FSGetCatalogInfo(&ref, kFSCatInfoNone, nullptr, nullptr, &spec, nullptr) == noErr &&
           FSpGetFInfo(&spec, &info) == noErr && info.fdType == OSType('APPL');
}

std::string HLLoadBundle::findLU() {
    std::vector<std::string> candidates;
    if (Ref<NSString> p = NSWorkspace::sharedWorkspace()->fullPathForApplication("Lumbra"))
        candidates.push_back(p->UTF8String());
    FSRef apps;
    if (FSFindFolder(kLocalDomain, kApplicationsFolderType, false, &apps) == noErr) {
        UInt8 buf[1024];
        if (FSRefMakePath(&apps, buf, sizeof buf) == noErr)
            candidates.push_back(std::string(reinterpret_cast<char*>(buf)) + "/Vardo Utilities/Lumbra/Lumbra.app");
    }
    if (std::string p = HLMainBundlePath(); !p.empty()) {
        for (int i = 0; i < 3 && p.find('/') != std::string::npos; ++i)
            p.erase(p.rfind('/'));
        candidates.push_back(p + "/Lumbra/Lumbra.app");
    }
    for (const std::string& c : candidates)
        if (checkExistAndContentsOfLU(c))
            return c;
    return {};
}

void HLLoadBundle::launchLU() {
    const int count = fEngine->mNotifyLUFileCount.load();
    if (count <= 0)
        return;
    const std::string lu = findLU();
    // The photo library found is launched by its bundle (the workspace's launch takes a name, not
    // the path found; a running one comes forward).
    if (lu.empty() || vardo::LaunchBundle(lu, nullptr, nullptr) != noErr) {
        if (!NSWorkspace::sharedWorkspace()->selectFile(fEngine->mCreateFolderPath, ""))
            NSRunCriticalAlertPanel("Check!", "Finder Open Error", "Yes", nullptr, nullptr);
        fEngine->forgetFilesToHandOver();
        return;
    }
    SendToPhotoLibraryWithRetry(fEngine->takeFilesToHandOver());
}
