// The application: actions along the responder chain, modal sessions on any thread, the end of
// the program, the launch and the alert panels.
#include "appkit/AppKit.h"

#include "appkit/AppKitInternal.h"
#include "appkit/NSLog.h"
#include "appkit/Nib.h"
#include "appleevents/AppleEvents.h"
#include "corefoundation/CFBundle.h"
#include "corefoundation/CFRunLoop.h"
#include "hitoolbox/CarbonEvents.h"
#include "hitoolbox/Dialogs.h"
#include "hitoolbox/EventLoop.h"

#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace vardo::ak {

namespace {

struct Session {
    Ref<NSWindow> window;
    bool worker = false;
    std::mutex mutex;
    std::condition_variable cond;
    bool ended = false;
    NSInteger code = NSRunStoppedResponse;
};

std::mutex gSessionsMutex;
std::vector<std::shared_ptr<Session>> gSessions;
std::function<void()> gTerminateHook;

// Marks the session ended with its code and lets the thread waiting for it go; false when it
// had ended before (the first end's code stands).
bool Finish(const std::shared_ptr<Session>& s, NSInteger code) {
    {
        std::lock_guard<std::mutex> lock(s->mutex);
        if (s->ended)
            return false;
        s->ended = true;
        s->code = code;
    }
    s->cond.notify_all();
    return true;
}

void End(const std::shared_ptr<Session>& s, NSInteger code) {
    if (!Finish(s, code))
        return;
    // The session's loop runs on the main thread; ending it there keeps its order with the
    // loop's start (a session ended before its loop started never runs one).
    Ref<NSWindow> window = s->window;
    auto quit = [window] { QuitAppModalLoopForWindow(window->windowRef()); };
    if (IsMainThread())
        quit();
    else
        PostToMain(quit);
}

void EndCurrent(NSInteger code) {
    std::shared_ptr<Session> current;
    {
        std::lock_guard<std::mutex> lock(gSessionsMutex);
        for (auto it = gSessions.rbegin(); it != gSessions.rend(); ++it)
            if (!(*it)->ended) {
                current = *it;
                break;
            }
    }
    // Ending with no session running does nothing.
    if (current)
        End(current, code);
}

// The session's loop on the main thread. A session whose loop cannot run (its window has no
// window in the window layer) or whose loop the window layer ended without an end request ends
// aborted: a worker waiting for it would otherwise wait for good.
void RunSessionLoop(const std::shared_ptr<Session>& s) {
    {
        std::lock_guard<std::mutex> lock(s->mutex);
        if (s->ended)
            return;
    }
    if (WindowRef w = s->window->windowRef()) {
        SelectWindow(w);
        RunAppModalLoopForWindow(w);
    }
    Finish(s, NSRunAbortedResponse);
}

} // namespace

void RunOnMainLoop(std::function<void()> f) {
    if (IsMainThread()) {
        f();
        return;
    }
    auto done = std::make_shared<std::promise<void>>();
    auto future = done->get_future();
    PostToMain([f = std::move(f), done]() mutable {
        auto run = [f = std::move(f), done] {
            Guarded("main-thread run", f);
            done->set_value();
        };
        // A main-thread wait that serves the hand-off keeps Qt's loop still until it ends, and
        // may be waiting for this very thread: the work runs there and then.
        if (ServedFromWait())
            run();
        else
            QTimer::singleShot(0, qApp, std::move(run));
    });
    future.get();
}

void WindowClosed(NSWindow* window) {
    // Closing a modal panel ends its session (its delegate chose the code before, if any).
    std::shared_ptr<Session> owner;
    {
        std::lock_guard<std::mutex> lock(gSessionsMutex);
        for (auto& s : gSessions)
            if (s->window.get() == window && !s->ended)
                owner = s;
    }
    if (owner)
        End(owner, NSRunStoppedResponse);
    auto* delegate = dynamic_cast<NSApplicationDelegate*>(NSApp->delegate());
    if (!delegate)
        return;
    for (NSWindow* w : AllWindows())
        if (w->isVisible())
            return;
    BOOL quit = NO;
    Guarded("applicationShouldTerminateAfterLastWindowClosed:",
            [&] { quit = delegate->applicationShouldTerminateAfterLastWindowClosed(NSApplication::sharedApplication().get()); });
    if (quit)
        NSApp->terminate(nullptr);
}

} // namespace vardo::ak

using namespace vardo::ak;

Ref<NSApplication> NSApplication::sharedApplication() {
    static Ref<NSApplication>* app = [] {
        auto* a = new Ref<NSApplication>(New<NSApplication>());
        RegisterClass<NSApplication>("NSApplication").action("terminate:", &NSApplication::terminate);
        return a;
    }();
    return *app;
}

void NSApplication::SetTerminateHookForTesting(std::function<void()> hook) { gTerminateHook = std::move(hook); }

void NSApplication::terminate(NSObject*) {
    if (isNil())
        return;
    if (!IsMainThread()) {
        Tell([this] { terminate(nullptr); });
        return;
    }
    // A quit that arrives while the delegate's shutdown runs (a worker's request served by a loop
    // the shutdown turns while it waits) is the same quit: ending the program there would cut the
    // shutdown short, its last words to other programs unsaid.
    static bool terminating = false;
    if (terminating)
        return;
    terminating = true;
    // Worker threads sitting in a modal session (the disk-full alert) are let go first, so the
    // delegate's shutdown can take the locks they hold.
    std::vector<std::shared_ptr<Session>> workers;
    {
        std::lock_guard<std::mutex> lock(gSessionsMutex);
        for (auto& s : gSessions)
            if (s->worker)
                workers.push_back(s);
    }
    for (auto& s : workers)
        End(s, NSRunAbortedResponse);
    if (auto* delegate = dynamic_cast<NSApplicationDelegate*>(fDelegate)) {
        auto note = New<NSNotification>();
        Guarded("applicationWillTerminate:", [&] { delegate->applicationWillTerminate(note.get()); });
    }
    if (gTerminateHook) {
        gTerminateHook();
        terminating = false;
        return;
    }
    std::exit(0);
}

Ref<NSWindow> NSApplication::modalWindow() {
    if (isNil())
        return nullptr;
    std::lock_guard<std::mutex> lock(gSessionsMutex);
    for (auto it = gSessions.rbegin(); it != gSessions.rend(); ++it)
        if (!(*it)->ended)
            return (*it)->window;
    return nullptr;
}

NSInteger NSApplication::runModalForWindow(NSWindow* window) {
    if (isNil() || !window)
        return NSRunAbortedResponse;
    auto s = std::make_shared<Session>();
    s->window = Ref<NSWindow>(window);
    s->worker = !IsMainThread();
    {
        std::lock_guard<std::mutex> lock(gSessionsMutex);
        gSessions.push_back(s);
    }
    if (!s->worker) {
        RunSessionLoop(s);
    } else {
        // The session runs on the main thread; this thread waits for its end from any thread.
        PostToMain([s] { QTimer::singleShot(0, qApp, [s] { RunSessionLoop(s); }); });
        std::unique_lock<std::mutex> lock(s->mutex);
        s->cond.wait(lock, [&] { return s->ended; });
    }
    {
        std::lock_guard<std::mutex> lock(gSessionsMutex);
        gSessions.erase(std::remove(gSessions.begin(), gSessions.end(), s), gSessions.end());
    }
    std::lock_guard<std::mutex> lock(s->mutex);
    return s->code;
}

void NSApplication::stopModal() {
    if (!isNil())
        EndCurrent(NSRunStoppedResponse);
}

void NSApplication::stopModalWithCode(NSInteger code) {
    if (!isNil())
        EndCurrent(code);
}

void NSApplication::abortModal() {
    if (!isNil())
        EndCurrent(NSRunAbortedResponse);
}

void NSApplication::detachDrawingThread(SEL selector, NSObject* target, NSObject* argument) {
    if (!isNil())
        NSThread::detachNewThreadSelector(selector, target, argument);
}

Ref<NSWindow> NSApplication::keyWindow() {
    return Ask([] {
        for (NSWindow* w : AllWindows())
            if (w->windowRef() && IsWindowActive(w->windowRef()))
                return Ref<NSWindow>(w);
        return Ref<NSWindow>();
    });
}

BOOL NSApplication::sendAction(SEL action, NSObject* target, NSObject* sender) {
    if (isNil() || !action)
        return NO;
    return Ask([&] {
        auto tryOne = [&](NSObject* o) -> bool {
            if (!o)
                return false;
            ActionFn fn = FindAction(o->className(), action);
            if (!fn)
                return false;
            Guarded(sel_getName(action), [&] { fn(o, sender); });
            return true;
        };
        if (target)
            return tryOne(target) ? YES : NO;
        Ref<NSWindow> key = keyWindow();
        NSObject* chain[] = {key.get(), key ? key->delegate() : nullptr, this, fDelegate};
        for (NSObject* o : chain)
            if (tryOne(o))
                return YES;
        return NO;
    });
}

namespace {
// The 'quit' event (another program, the session's end, SIGTERM) quits as the Quit item does:
// through terminate:, so the delegate's shutdown runs.
OSErr QuitEvent(const AppleEvent*, AppleEvent*, long) {
    Guarded("quit", [] { NSApp->terminate(nullptr); });
    return noErr;
}
} // namespace

void NSApplication::run() {
    if (isNil())
        return;
    vardo::hit::SetApplicationQuitHook([] { NSApp->terminate(nullptr); });
    AEEventHandlerUPP own = nullptr;
    long refcon = 0;
    if (AEGetEventHandler(kCoreEventClass, kAEQuitApplication, &own, &refcon, false) != noErr || !own)
        AEInstallEventHandler(kCoreEventClass, kAEQuitApplication, QuitEvent, 0, false);
    RunApplicationEventLoop();
}

int NSApplicationMain(int argc, char** argv) {
    vardo::hit::InitializeUserInterface();
    Ref<NSApplication> app = NSApplication::sharedApplication();
    CFBundleRef bundle = CFBundleGetMainBundle();
    UInt32 type = 0, creator = 0;
    if (bundle)
        CFBundleGetPackageInfo(bundle, &type, &creator);
    vardo::AEStartApplication(creator, argc, argv);
    std::string nibName = "MainMenu";
    if (auto name = ref_cast<NSString>(NSBundle::mainBundle()->infoDictionary()->objectForKey("NSMainNibFile")))
        nibName = name->UTF8String();
    NibContents nib;
    if (!LoadNib(nibName, app.get(), &nib))
        NSLogLine("the main nib \"" + nibName + "\" did not load whole");
    ShowVisibleWindows(nib);
    // The event the program was launched with is handled before the launch is finished.
    while (CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, true) == kCFRunLoopRunHandledSource) {
    }
    if (auto* delegate = dynamic_cast<NSApplicationDelegate*>(app->delegate())) {
        auto note = New<NSNotification>();
        Guarded("applicationDidFinishLaunching:", [&] { delegate->applicationDidFinishLaunching(note.get()); });
    }
    app->run();
    return 0;
}

namespace {

NSInteger RunPanel(AlertType type, const std::string& title, const std::string& message, const char* defaultButton,
                   const char* alternateButton, const char* otherButton) {
    NSInteger answer = NSAlertDefaultReturn;
    RunOnMainLoop([&] {
        auto cf = [](const char* s) {
            return s ? CFStringCreateWithCString(nullptr, s, kCFStringEncodingUTF8) : nullptr;
        };
        CFStringRef t = cf(title.c_str()), m = message.empty() ? nullptr : cf(message.c_str());
        CFStringRef d = cf(defaultButton), a = cf(alternateButton), o = cf(otherButton);
        AlertStdCFStringAlertParamRec p{};
        GetStandardAlertDefaultParams(&p, kStdCFStringAlertVersionOne);
        p.defaultText = d ? d : kAlertDefaultOKText;
        p.cancelText = a;
        p.otherText = o;
        p.defaultButton = kAlertStdAlertOKButton;
        p.cancelButton = a ? kAlertStdAlertCancelButton : 0;
        DialogRef alert = nullptr;
        DialogItemIndex hit = 1;
        // The standard alert stands in front of the window it speaks for and takes the keyboard.
        if (CreateStandardAlert(type, t, m, &p, &alert) == noErr)
            RunStandardAlert(alert, nullptr, &hit);
        answer = hit == 1 ? NSAlertDefaultReturn : hit == 2 ? NSAlertAlternateReturn : NSAlertOtherReturn;
        for (CFStringRef s : {t, m, d, a, o})
            if (s)
                CFRelease(s);
    });
    return answer;
}

} // namespace

NSInteger NSRunAlertPanel(const std::string& title, const std::string& message, const char* defaultButton,
                          const char* alternateButton, const char* otherButton) {
    return RunPanel(kAlertNoteAlert, title, message, defaultButton, alternateButton, otherButton);
}

NSInteger NSRunCriticalAlertPanel(const std::string& title, const std::string& message, const char* defaultButton,
                                  const char* alternateButton, const char* otherButton) {
    return RunPanel(kAlertStopAlert, title, message, defaultButton, alternateButton, otherButton);
}
