#include "haulier/Classes/Viewer/ViewerWindows.h"

#include "haulier/Classes/ColorMatch/ColorMatchGlobals.h"

#include "appkit/NSLog.h"
#include "appkit/NSServices.h"
#include "hitoolbox/CarbonEvents.h"
#include "hitoolbox/MacWindows.h"
#include "hitoolbox/WindowLevels.h"
#include "toolbox/Clock.h"
#include "toolbox/PrintfFormat.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>
#include <QVBoxLayout>
#include <QWidget>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <unistd.h>

std::mutex gPathCountlock;

namespace {

constexpr const char* kBuiltInViewerTitle = "%s  (%d/%d)";

// Performs the view's display and the window's building on the main thread.
class HLViewerHost : public NSObject {
public:
    void sendDisplayOnMainThread(NSObject* view) {
        if (auto* v = dynamic_cast<NSView*>(view))
            v->display();
    }
    // The view fills the window's content whatever size the window takes.
    void placeView(NSObject* view) {
        auto* v = dynamic_cast<MyView*>(view);
        if (!v || !v->window() || !v->widget())
            return;
        QWidget* content = v->window()->contentView()->widget();
        if (!content)
            return;
        auto* layout = new QVBoxLayout(content);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        v->widget()->setParent(content);
        layout->addWidget(v->widget());
        v->widget()->show();
    }
    const char* className() const override { return "HLViewerHost"; }
};

void RegisterViewerClasses() {
    static const bool once = [] {
        RegisterClass<HLViewerHost>("HLViewerHost")
            .action("sendDisplayOnMainThread:", &HLViewerHost::sendDisplayOnMainThread)
            .action("placeView:", &HLViewerHost::placeView);
        RegisterClass<MyView>("MyView", "NSView");
        return true;
    }();
    (void)once;
}

// Window work asked from the camera's threads goes to the main thread without waiting: at the
// program's end the main thread waits for those threads, so a thread waiting for it would
// never end.
void OnMain(std::function<void()> work) {
    if (vardo::ak::IsMainThread())
        work();
    else
        vardo::ak::PostToMain(std::move(work));
}

// Escape on a window of the import: the person's way out of the full-screen viewer, which
// covers the screen and leaves no menu to use.
OSStatus EscapeKey(EventHandlerCallRef, EventRef event, void* data) {
    char ch = 0;
    if (GetEventParameter(event, kEventParamKeyMacCharCodes, typeChar, nullptr, sizeof ch, nullptr, &ch) != noErr ||
        ch != 0x1B)
        return eventNotHandledErr;
    (*static_cast<std::function<void()>*>(data))();
    return noErr;
}

} // namespace

std::string HLLocalized(const char* key) {
    Ref<NSString> text = NSBundle::mainBundle()->localizedStringForKey(key, key, "");
    return text ? std::string(text->UTF8String()) : std::string(key);
}

std::string HLViewerTitle(const std::string& fileName, UInt32 number, UInt32 total) {
    std::string format = HLLocalized("ViewerTitle");
    // A name and two whole numbers, each number as %d, %i or %u.
    const std::string conversions = vardo::PrintfConversions(format);
    if (conversions.size() != 6 || conversions.compare(0, 2, "s,") != 0 ||
        !std::strchr("diu", conversions[2]) || conversions[3] != ',' ||
        !std::strchr("diu", conversions[4]) || conversions[5] != ',')
        format = kBuiltInViewerTitle;
    char title[512];
    std::snprintf(title, sizeof title, format.c_str(), fileName.c_str(), int(number), int(total));
    return title;
}

// ---- the ring ----------------------------------------------------------------------------

UInt16 HLViewerRing::format(SInt32 index) { return DispParamsAt(UInt32(index)).format; }
UInt32 HLViewerRing::rotation(SInt32 index) { return DispParamsAt(UInt32(index)).rotation; }
bool HLViewerRing::noPreview(SInt32 index) { return DispParamsAt(UInt32(index)).noPreview != 0; }

UInt8 HLViewerRing::ready(SInt32 index) {
    return std::atomic_ref<UInt8>(DispParamsAt(UInt32(index)).ready).load();
}

void HLViewerRing::clearReady(SInt32 index) { std::atomic_ref<UInt8>(DispParamsAt(UInt32(index)).ready).store(0); }

Ref<NSImage> HLViewerRing::DecodePreview(std::vector<UInt8> bytes) {
    if (bytes.empty() || bytes.size() > kMaxPreviewBytes)
        return nullptr;
    // The picture's size is read from its header before anything is decoded.
    QByteArray data = QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty() || long(size.width()) * size.height() > kMaxPreviewPixels)
        return nullptr;
    auto image = New<NSImage>();
    if (!image->initWithData(bytes.data(), bytes.size()))
        return nullptr;
    return image;
}

Ref<NSImage> HLViewerRing::takeImageData(SInt32 index) {
    std::vector<UInt8> bytes;
    {
        std::lock_guard<std::mutex> lock(gViewlock);
        bytes.swap(DispParamsAt(UInt32(index)).imageData);
    }
    return DecodePreview(std::move(bytes));
}

Ref<NSImage> HLViewerRing::takeImage(SInt32 index) {
    std::vector<UInt8> bytes;
    bytes.swap(DispParamsAt(UInt32(index)).imageData);
    return DecodePreview(std::move(bytes));
}

std::string HLViewerRing::takeImagePath(SInt32 index) {
    return std::exchange(DispParamsAt(UInt32(index)).imagePath, std::string());
}

SInt32 HLViewerRing::pathCount() { return SInt32(gPathCount.load()); }
bool HLViewerRing::version2() { return fEngine.mbVersion2 != 0; }
bool HLViewerRing::colorMatching() { return fEngine.gbColorMatching != 0; }

Ref<NSImage> HLViewerRing::matchedImage() {
    std::lock_guard<std::mutex> lock(fMatchedLock);
    return gMatchedImage ? gMatchedImage->copy() : nullptr;
}

void HLViewerRing::setMatchedImage(NSImage* image) {
    Ref<NSImage> held(image);
    {
        std::lock_guard<std::mutex> lock(fMatchedLock);
        std::swap(gMatchedImage, held);
    }  // the old picture goes outside the lock
}

NSSize HLViewerRing::imageSize() { return NSSize{double(fEngine.gImageSize[0]), double(fEngine.gImageSize[1])}; }

// ---- the windows -------------------------------------------------------------------------

HLViewerWindows::HLViewerWindows(LoadBundle& engine, HLEngineHooks& app)
    : fEngine(engine), fApp(app), fRing(engine) {
    RegisterViewerClasses();
    fHost = New<HLViewerHost>();
    cDocument = New<MyDocument>();
}

HLViewerWindows::~HLViewerWindows() {
    fQuit = true;
    mDrawStop = 1;
    joinDrawingThread();
    if (oView)
        oView->setRing(nullptr);
}

void HLViewerWindows::joinDrawingThread() {
    std::thread thread;
    {
        std::lock_guard<std::mutex> lock(fThreadMutex);
        if (!fThread.joinable() || fThread.get_id() == std::this_thread::get_id())
            return;
        thread = std::move(fThread);
    }
    // Waiting in an NSLock keeps the main thread serving the window calls the thread makes.
    fEnded.lock();
    fEnded.unlock();
    thread.join();
}

void HLViewerWindows::setOutlets(NSWindow* window, MyView* view) {
    oImgView = Ref<NSWindow>(window);
    oView = Ref<MyView>(view);
    if (oView)
        oView->setRing(&fRing);
}

void HLViewerWindows::setProgressWindows(NSWindow* normal, NSWindow* shooting) {
    oProgWindow = Ref<NSWindow>(normal);
    oRec_ProgWindow = Ref<NSWindow>(shooting);
    takeEscape(normal);
    takeEscape(shooting);
    standInFront(normal);
    standInFront(shooting);
}

void HLViewerWindows::standInFront(NSWindow* window) {
    if (window)
        fInFront.push_back(Ref<NSWindow>(window));
}

void HLTakeEscape(NSWindow* window, std::function<void()>* action) {
    if (!window || !window->windowRef())
        return;
    static const EventTypeSpec kKeys[] = {{kEventClassKeyboard, kEventRawKeyDown}};
    InstallEventHandler(GetWindowEventTarget(window->windowRef()), NewEventHandlerUPP(EscapeKey), 1, kKeys, action,
                        nullptr);
}

void HLViewerWindows::takeEscape(NSWindow* window) { HLTakeEscape(window, &fEscape); }

void HLViewerWindows::escape() {
    if (mayStopImport && !mayStopImport())
        return;
    // The viewer leaves the screen at once, whatever the camera's side is doing; then the
    // import ends as the hub's finish event ends it.
    Ref<NSWindow> viewer = oImgView;
    if (viewer)
        viewer->orderOut(nullptr);
    if (stopImport)
        stopImport();
}

void HLViewerWindows::ensureWindow() {
    if (oImgView && oView)
        return;
    auto window = New<NSWindow>();
    window->initWithContentRect(NSScreen::mainScreen()->visibleFrame());
    auto view = New<MyView>();
    view->initWithFrame(NSZeroRect);
    view->setWindow(window.get());
    Ref<NSObject> host = fHost;
    Ref<MyView> placed = view;
    OnMain([host, placed] { static_cast<HLViewerHost*>(host.get())->placeView(placed.get()); });
    setOutlets(window.get(), view.get());
    takeEscape(window.get());
}

void HLViewerWindows::setTitle(const std::string& title) {
    if (Ref<NSWindow> window = oImgView)
        OnMain([window, title] { window->setTitle(title); });
}

void HLViewerWindows::setViewerTitleWait() { setTitle(HLLocalized("ViewerTitleWait")); }

void HLViewerWindows::showDialogFull() {
    ensureWindow();
    Ref<NSWindow> window = oImgView;
    Ref<MyView> view = oView;
    const std::string title = HLLocalized("ViewerTitleWait");
    OnMain([window, view, title, inFront = fInFront] {
        window->setFrame(NSScreen::mainScreen()->visibleFrame(), YES);
        window->setLevel(CGWindowLevelForKey(kCGPopUpMenuWindowLevelKey));
        window->center();
        window->setTitle(title);
        window->orderBack(nullptr);
        // A click on the viewer makes it the active full-screen window, which the window manager
        // lifts over every other: the progress and the alerts are its own, so they stay in front.
        for (const Ref<NSWindow>& w : inFront)
            window->addChildWindow(w.get(), NSWindowAbove);
        view->changeValue();
    });
    gFirstImageFlg = 1;
}

void HLViewerWindows::sendDisplay(bool wait) {
    Ref<MyView> view = oView;
    if (!view)
        return;
    if (!wait || vardo::ak::IsMainThread()) {
        fHost->performSelectorOnMainThread(sel_registerName("sendDisplayOnMainThread:"), view.get(), wait ? YES : NO);
        return;
    }
    // Waited for until drawn, or until the job is stopped (the end of the program waits for
    // the camera's threads on the main thread).
    auto drawn = std::make_shared<std::atomic<bool>>(false);
    Ref<NSObject> host = fHost;
    vardo::ak::PostToMain([host, view, drawn] {
        static_cast<HLViewerHost*>(host.get())->sendDisplayOnMainThread(view.get());
        *drawn = true;
    });
    while (!*drawn && !mDrawStop && !fEngine.mAbortFlg && !fQuit)
        nap(0.01, [&] { return drawn->load() || mDrawStop || fEngine.mAbortFlg || fQuit.load(); });
}

void HLViewerWindows::nap(double seconds, const std::function<bool()>& stop) {
    vardo::Sleeper().SleepFor(seconds, stop);
}

void HLViewerWindows::holdPause() {
    // Each picture stays at least this long; only the program's end cuts it short.
    mWaitLock.lock();
    nap(kShowSeconds, [this] { return fQuit.load(); });
    mWaitLock.unlock();
}

void HLViewerWindows::matchRecord(HLDispParams& d) {
    // A JPEG is matched from the written file, anything else from the preview file this
    // transfer wrote beside it, which goes once it is read (only such a file is ever removed).
    const bool jpeg = d.format == kFormatEXIF;
    const std::string path = jpeg ? d.imagePath : d.previewPath;
    BOOL made = NO;
    if (!path.empty())
        made = cDocument->readFromFile(path, nullptr, d.format, fEngine.mColorSpace);
    fRing.setMatchedImage(made ? cDocument->nsimage() : nullptr);
    if (!jpeg && !d.previewPath.empty()) {
        ::unlink(d.previewPath.c_str());
        d.previewPath.clear();
    }
}

void HLViewerWindows::startDrawImageThread() {
    std::lock_guard<std::mutex> lock(fThreadMutex);
    if (mbDrawThreadRun)
        return;
    if (fThread.joinable()) {
        if (fThread.get_id() == std::this_thread::get_id())
            return;
        fThread.join();  // the last one has ended: it cleared the flag as it left
    }
    mbDrawThreadRun = 1;
    mDrawStop = 0;
    fEnded.lock();
    fThread = std::thread([this] {
        fThreadId = std::this_thread::get_id();
        try {
            drawImageThread();
        } catch (const std::exception& e) {
            NSLog("Haulier: the viewer's drawing thread failed: %s", e.what());
        } catch (...) {
            NSLog("Haulier: the viewer's drawing thread failed");
        }
        mDrawStop = 0;
        mbDrawThreadRun = 0;
        fEnded.unlock();
    });
}

std::thread::id HLViewerWindows::drawingThread() {
    std::lock_guard<std::mutex> lock(fThreadMutex);
    return fThread.get_id();
}

void HLViewerWindows::drawImageThread() {
    auto pool = New<NSAutoreleasePool>();
    auto stopped = [this] { return mDrawStop != 0 || fQuit.load(); };
    while (!stopped()) {
        HLDispParams& d = DispParamsAt(gPathCount);
        auto handedOver = [&d] { return std::atomic_ref<UInt8>(d.ready).load() != 0; };
        if (!handedOver()) {
            nap(0.05, [&] { return stopped() || handedOver(); });
            continue;
        }
        if (fRing.colorMatching())
            matchRecord(d);
        sendDisplay(true);
        const UInt32 totalMax = fEngine.mNotifyStatus.totalMax;
        if (totalMax < 2)
            setTitle(HLViewerTitle(d.fileName, fEngine.mNotifyStatus.totalNow, totalMax));
        else
            setTitle(HLViewerTitle(d.fileName, gPathCount + 1, totalMax));
        if (fEngine.mFormatCode != kFormatWAV)
            holdPause();
        if (fEngine.mAbortFlg)
            break;
        {
            std::lock_guard<std::mutex> lock(gPathCountlock);
            ++gPathCount;
        }
        if (totalMax < 2 && fEngine.mbNormalSave)
            continue;  // the single picture stays for the next job
        if (gPathCount >= totalMax)
            break;
    }
    if (fEngine.mbNormalSave) {
        setViewerTitleWait();
    } else if (!fQuit) {
        mbDrawThreadRun = 0;
        // The camera's end of the transfer opens the gate; the program's end stops the wait.
        bool open = false;
        auto openOrQuit = [&] {
            if (!open)
                open = fEngine.mCloselock.tryLock();
            return open || fQuit.load();
        };
        while (!openOrQuit())
            nap(0.05, openOrQuit);
        if (!open)
            return;
        if (!fEngine.mAbortFlg) {
            fEngine.gViewerFlg = 0;
            closeViewer();
            if (fApp.luChkState())
                fApp.launchLU();
        }
        fEngine.mCloselock.unlock();
    }
    if (Ref<NSWindow> window = oImgView)
        OnMain([window] { window->displayIfNeeded(); });
}

void HLViewerWindows::drawCameraImage() {
    if (mDrawStop) {
        mDrawStop = 0;
        return;
    }
    const UInt32 index = fEngine.mDisp_Params_Index;
    if (fRing.colorMatching())
        matchRecord(DispParamsAt(index));
    UInt32 shown = 0;
    {
        // gPathCount counts on past the ring's end (the engine's index wraps), so the view's
        // own count never stands above it after 3100 files.
        std::lock_guard<std::mutex> lock(gPathCountlock);
        const UInt32 count = gPathCount;
        shown = count + (index + kDispParamsCount - count % kDispParamsCount) % kDispParamsCount;
        gPathCount = shown;
    }
    g_bImageNeedUpdate = 1;
    // Drawn before the title and the time it stands begin: on a busy machine a picture's time
    // could otherwise run out before it was ever on the screen.
    sendDisplay(true);
    if (fEngine.mbVersion2)
        fEngine.mDisp_Params_Index = (index + 1) % kDispParamsCount;
    const UInt32 totalMax = fEngine.mNotifyStatus.totalMax;
    if (Ref<NSWindow> window = oImgView) {
        std::string title;
        if (fEngine.gRecModeFlg && totalMax < 2)
            title = HLLocalized("ViewerRecTitle");
        else if (totalMax < 2)
            title = HLViewerTitle(DispParamsAt(index).fileName, fEngine.mNotifyStatus.totalNow, totalMax);
        else
            title = HLViewerTitle(DispParamsAt(index).fileName, shown + 1, totalMax);
        // Only a viewer on the screen takes the title.
        OnMain([window, title] {
            if (window->isVisible())
                window->setTitle(title);
        });
    }
    if (fEngine.mAbortFlg || (totalMax < 2 && fEngine.mbNormalSave) || shown + 1 < totalMax)
        return;
    if (fEngine.mbNormalSave) {
        setViewerTitleWait();
        return;
    }
    fEngine.gViewerFlg = 0;
    holdPause();
    if (fApp.luChkState())
        fApp.launchLU();
}

void HLViewerWindows::stopDrawing() {
    mDrawStop = 1;
    g_bImageNeedUpdate = 0;
}

void HLViewerWindows::hideViewer() {
    gPathCount = 0;
    fEngine.mDisp_Params_Index = 0;
    Ref<NSWindow> viewer = fEngine.mbPreview ? oImgView : Ref<NSWindow>();
    Ref<NSWindow> progress = oProgWindow;
    OnMain([viewer, progress] {
        if (viewer)
            viewer->orderOut(nullptr);
        if (progress && progress->isVisible())
            progress->orderOut(nullptr);
    });
    g_bImageNeedUpdate = 0;
    gFirstImageFlg = 1;
}

void HLViewerWindows::orderOutViewer() {
    if (Ref<NSWindow> viewer = oImgView)
        OnMain([viewer] {
            if (viewer->isVisible())
                viewer->orderOut(nullptr);
        });
}

void HLViewerWindows::closeViewer() {
    // A running pause is waited out, so a picture stays its full time even when the camera's
    // end of a one-picture job closes the viewer during it.
    if (std::this_thread::get_id() != fThreadId) {
        mWaitLock.lock();
        mWaitLock.unlock();
    }
    hideViewer();
    // In shooting mode its own progress window stays, but not at the program's end.
    if (Ref<NSWindow> shooting = oRec_ProgWindow; shooting && !(fEngine.gRecModeFlg && !fEngine.gbTerminate))
        OnMain([shooting] {
            if (shooting->isVisible())
                shooting->orderOut(nullptr);
        });
}

void HLViewerWindows::closeViewerTimer() {
    {
        std::lock_guard<std::mutex> lock(gPathCountlock);
        fEngine.mCloselock.unlock();
        hideViewer();
        fEngine.gViewerFlg = 0;
        if (fApp.luChkState())
            fApp.launchLU();
        fEngine.mWaitViewCount = 0;
    }
    fApp.sendChangeModeAE(fEngine.gRecModeFlg ? 1 : 0);
}
