// The viewer side of the import: the full-screen viewer window with its view, the drawing
// thread of protocol version 1, the per-image display of version 2, the titles, the pause each
// picture is shown for, and the closes. The view reads the engine's display ring through
// HLViewerRing; the engine reaches this class through the program's HLEngineHooks.
#pragma once

#include "haulier/Classes/Viewer/MyView.h"

#include "haulier/Classes/Engine/LoadBundle.h"
#include "haulier/Classes/ColorMatch/MyDocument.h"

#include "appkit/AppKit.h"
#include "appkit/NSThread.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Guards the index of the record the viewer shows (gPathCount) and the timer close.
extern std::mutex gPathCountlock;

// The view's reading of the engine's ring and state. One truth for each shared value:
// - the records, gPathCount and gViewlock are the engine's (DisplayRing.h); gPathCount counts
//   on past the ring's end and every record is taken modulo the ring;
// - g_bImageNeedUpdate and gFirstImageFlg are the view's globals (MyView.h); the engine's own
//   g_bImageNeedUpdate is only ever cleared, never read, and each engine clear that matters goes
//   with a closeViewer or stopDrawing, which clear the view's;
// - colour matching is LoadBundle::gbColorMatching, the engine's switch that also decides
//   whether a transfer reads the colour space and writes a preview file for the match; the
//   ColorMatch library's gbColorMatching is not read here;
// - the matched picture is ColorMatch's gMatchedImage, set and copied under one lock.
class HLViewerRing : public MyViewRing {
public:
    explicit HLViewerRing(LoadBundle& engine) : fEngine(engine) {}

    UInt16 format(SInt32 index) override;
    UInt32 rotation(SInt32 index) override;
    bool noPreview(SInt32 index) override;
    UInt8 ready(SInt32 index) override;
    void clearReady(SInt32 index) override;
    // Movies' thumbnails and raw files' previews: takes gViewlock itself.
    Ref<NSImage> takeImageData(SInt32 index) override;
    // Version 2's stills: the view holds gViewlock while it takes one.
    Ref<NSImage> takeImage(SInt32 index) override;
    std::string takeImagePath(SInt32 index) override;
    SInt32 pathCount() override;
    std::mutex& pathCountLock() override { return gPathCountlock; }
    std::mutex& viewLock() override { return gViewlock; }
    bool version2() override;
    bool colorMatching() override;
    Ref<NSImage> matchedImage() override;
    NSSize imageSize() override;

    // The drawing side publishes the matched picture of the record it prepares (nil: none).
    void setMatchedImage(NSImage* image);

    // Camera bytes (thumbnails, raw previews, the object itself) are outside input: bytes or
    // pixels beyond these give no picture for that record.
    static constexpr size_t kMaxPreviewBytes = kHLMaxPreviewCopy;
    static constexpr long kMaxPreviewPixels = kMaxMatchedPixels;
    static Ref<NSImage> DecodePreview(std::vector<UInt8> bytes);

private:
    LoadBundle& fEngine;
    std::mutex fMatchedLock;
};

// "ViewerTitle" as printf takes it: the localised form only when it has exactly one string and
// two whole-number conversions in that order (a strings file never decides how the arguments
// are read), else the built-in form.
std::string HLViewerTitle(const std::string& fileName, UInt32 number, UInt32 total);
// A localised text of Haulier's strings.
std::string HLLocalized(const char* key);
// Escape pressed on the window runs the action (which outlives the window's handler).
void HLTakeEscape(NSWindow* window, std::function<void()>* action);

class HLViewerWindows {
public:
    HLViewerWindows(LoadBundle& engine, HLEngineHooks& app);
    ~HLViewerWindows();
    HLViewerWindows(const HLViewerWindows&) = delete;
    HLViewerWindows& operator=(const HLViewerWindows&) = delete;

    // The program's viewer window and view; without them the first show builds its own.
    void setOutlets(NSWindow* oImgView, MyView* oView);
    // The two progress windows the closes order out (normal and shooting mode).
    void setProgressWindows(NSWindow* oProgWindow, NSWindow* oRecProgWindow);
    // A window that stands in front of the viewer while both show (the progress windows do
    // too), whichever of them is clicked or made active.
    void standInFront(NSWindow* window);
    // Ends the import as the hub's finish event does: Escape on the viewer or a progress
    // window, after the viewer has left the screen.
    std::function<void()> stopImport;
    // Whether Escape may end the import now (none: always); when not, the key does nothing.
    std::function<bool()> mayStopImport;

    void showDialogFull();
    void startDrawImageThread();
    void drawCameraImage();
    // The drawing thread leaves at its next check (mDrawStop); a cancel also drops the view's
    // pending update.
    void stopDrawing();
    void closeViewer();
    // The viewer window out when it is up; the counts and the progress window stay.
    void orderOutViewer();
    // The version-2 viewer timer's close, then the mode event to the hub.
    void closeViewerTimer();
    void setViewerTitleWait();

    NSWindow* window() { return oImgView.get(); }
    MyView* view() { return oView.get(); }
    HLViewerRing& ring() { return fRing; }
    bool drawThreadRunning() const { return mbDrawThreadRun != 0; }
    // Waits until the drawing thread has ended (never from that thread).
    void joinDrawingThread();
    // The last drawing thread started (none before the first), until it is joined.
    std::thread::id drawingThread();

    // Flags of the drawing side (single bytes other threads write).
    std::atomic<char> mDrawStop{0};
    std::atomic<char> mbDrawThreadRun{0};
    // Held for the pause each shown picture gets.
    NSLock mWaitLock;
    // Seconds each picture stays at least.
    static constexpr double kShowSeconds = 2.0;

private:
    void drawImageThread();
    // The colour step for one record: the matched picture published, the preview file removed.
    void matchRecord(HLDispParams& d);
    void sendDisplay(bool wait);
    void setTitle(const std::string& title);
    void holdPause();
    // A wait on the injectable clock, cut short when stop answers true.
    void nap(double seconds, const std::function<bool()>& stop);
    void ensureWindow();
    // Escape on the window ends the import (escape()).
    void takeEscape(NSWindow* window);
    void escape();
    // What both closes do: the counts back to the start, the viewer and the progress window out.
    void hideViewer();

    LoadBundle& fEngine;
    HLEngineHooks& fApp;
    HLViewerRing fRing;
    Ref<NSWindow> oImgView;
    Ref<MyView> oView;
    Ref<NSWindow> oProgWindow, oRec_ProgWindow;
    std::vector<Ref<NSWindow>> fInFront;
    Ref<NSObject> fHost;  // performs the view's display on the main thread
    Ref<MyDocument> cDocument;

    std::mutex fThreadMutex;
    std::thread fThread;
    std::thread::id fThreadId;
    NSLock fEnded;  // held while a drawing thread runs
    std::atomic<bool> fQuit{false};
    std::function<void()> fEscape = [this] { escape(); };
};
