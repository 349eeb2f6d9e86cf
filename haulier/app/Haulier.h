// The import program's controller: the start-up (the SDK bundle and the maker's bundles bound,
// the camera hub looked for and told), the connection start when the hub hands over the camera,
// the alert window, finding the camera among the Image Capture devices, the power-off notice and
// the orderly shutdown.
#pragma once

#include "haulier/app/HLLoadBundleObject.h"
#include "haulier/Classes/MenuControl.h"

#include "appkit/AppKit.h"
#include "imagecapture/ImageCapture.h"

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <string>

inline constexpr UInt16 kHLEventEmulateMode = 0xD045;

// A direct-print event was handed to the photo library (the quit then tells it so).
extern std::atomic<char> gUsePrint;

// 0 when a program of that signature runs ('APPL', 'appe', 'APPC' or 'APPD'), else procNotFound.
OSErr FindRunningApp(OSType signature);
// ICAUnloadDeviceModule, looked up once in the Image Capture bundle; -50 when not found.
OSErr myICAUnloadDeviceModule(ICAUnloadDeviceModulePB* pb, ICACompletion completion);

// The maker's bundles of the program's resources (qmStream, qmcDvlp, qmcParse) loaded and bound;
// false stops the start-up. Set by the program to the maker-bundle loader; by default it binds
// nothing and succeeds.

class Haulier : public NSObject, public NSApplicationDelegate, public NSWindowDelegate {
public:
    Ref<MenuControl> oMenuCtl;
    Ref<HLLoadBundle> oLoad;
    Ref<NSWindow> oWindow;
    Ref<NSWindow> oArtWindow;
    Ref<NSTextField> oLaunchArt;

    std::atomic<char> mDeviceDisappearedTerminateAppFlag{0};
    char mbLaunchPV = 0;

    NSObject* init() override;
    void dealloc() override;
    void awakeFromNib() override;
    void applicationWillTerminate(NSNotification* notification) override;
    const char* className() const override { return "Haulier"; }

    // The alert: on the screen until it is answered (its OK, Return, Escape, its close box or
    // the hub's 'KTLA'). One that comes while another is up waits, and is shown once that one
    // is answered. Any thread.
    void showAlertWindow(const std::string& text);
    // Runs the alert modally on the calling thread (a transfer thread) until OK or 'KTLA'.
    void showModalAlertWindow(const std::string& text);
    // Answers the alert on the screen; then the next one waiting comes up.
    void artOK(NSObject* sender);
    void closeAlertWindow();
    // The alert's close box answers it as its OK does.
    BOOL windowShouldClose(NSObject* sender) override;
    void hl_terminateApplication();
    // The camera was removed (the SDK's device event) or lost (it stopped answering): the program
    // ends, after an alert naming the pictures of the running import that were not imported,
    // when there are any. Only the first call of either acts.
    void cameraRemoved();
    void terminateApp();
    // The connection start for the record in gSourceInfo: 0, or 1 when the program quits.
    int connectionStart();

    // The maker's camera among the Image Capture devices whose EventEmulateMode is mode; its
    // index among the maker's cameras in *index (-1 when none).
    ICAObject findICAObject(SInt32* index, UInt16 mode);
    static UInt16 checkEventEmulateMode(ICAObject device);
    void inspectConnectionType();
    int unloadCamera();
    void sendQuitLUAE();
    void powerOffNotification(NSObject* notification);

    // Where the start-up stopped (tests): 0 when it completed.
    int startupStoppedAt() const { return fStoppedAt; }
    // An alert is up, waits behind it, or was asked for by another thread and is on its way
    // (main thread only).
    bool alertAsked() const;

private:
    // What answering an alert does beyond taking it off the screen.
    enum class AlertKind {
        Told,      // nothing: it only tells
        DiskFull,  // the disk-full alert, run modally by the transfer thread
        Ends,      // the program ends once it (and any alert waiting behind it) is answered
    };
    struct Alert {
        std::string text;
        AlertKind kind;
    };
    // On the main thread: up at once, or waiting behind the one up.
    void tellInAlert(const std::string& text, AlertKind kind);
    void putUpAlert(const Alert& alert);
    // An answer to the modal alert that came before its run began ends the run once it begins.
    void stopModalAlertOnceBegun();
    // From the first alert on: while an alert is up, a window of the program that takes the
    // focus gives it back to the alert.
    void keepTheKeysWithTheAlert();

    int fStoppedAt = 0;
    bool fConnected = false;
    bool fEndAfterAlert = false;  // an alert answered or up said why the program ends: the last answer ends it
    // The alerts (main thread only): whether one is up and what it is, those waiting behind it.
    bool fAlertUp = false;
    AlertKind fAlertUpKind = AlertKind::Told;
    std::deque<Alert> fAlertsWaiting;
    std::atomic<int> fAlertsComing{0};  // asked for by other threads, not yet on the main thread
    bool fKeysWatched = false;
    std::shared_ptr<bool> fAlive = std::make_shared<bool>(true);  // until dealloc (main thread)
    bool fCameraGone = false;     // cameraRemoved has run (main thread only)
    bool fCameraGivenBack = false;  // the disk-full answer gave a network camera back to its host
    bool fShutDown = false;
    std::function<void()> fAlertEscape = [this] { artOK(nullptr); };
    std::atomic<bool> fModalAlertStarting{false};
    // The shutdown has begun: a modal alert is no longer run (nobody would be left to answer
    // it while the shutdown waits for the thread that shows it).
    std::atomic<bool> fQuitting{false};
};
