/*
 * Runs the application's event loop and its timers on top of CFRunLoop, with loop references being
 * cast CFRunLoop pointers. A driver can replace the application loop, the quit and the main
 * thread's nested loop; each one it leaves empty falls back to CFRunLoop. While the application
 * loop runs, a hook turns an unhandled quit Apple event into QuitApplicationEventLoop. The driver
 * has to be set before the loop starts, as it is looked up once on entry.
 */
#include "hitoolbox/EventLoop.h"

#include "appleevents/AppleEvents.h"
#include "corefoundation/CFRunLoop.h"

#include <atomic>
#include <cstdio>

struct OpaqueEventLoopTimerRef {
    CFRunLoopTimerRef timer = nullptr;
    EventLoopTimerUPP proc = nullptr;
    void* data = nullptr;
};

namespace {

std::atomic<bool> gQuit{false};
vardo::hit::EventLoopDriver gDriver;

bool OnMainThread() { return CFRunLoopGetCurrent() == CFRunLoopGetMain(); }

// Nothing reads t after the call, since the proc may have removed its own timer.
void Fire(CFRunLoopTimerRef, void* info) {
    auto* t = static_cast<OpaqueEventLoopTimerRef*>(info);
    try {
        t->proc(t, t->data);
    } catch (...) {
        std::fprintf(stderr, "event-loop timer threw; ignored\n");
    }
}

OSErr QuitWhenUnhandled(const AppleEvent* event) {
    // Zero matches neither constant, so an attribute that can't be read leaves the event
    // unhandled.
    OSType cls = 0, id = 0;
    AEGetAttributePtr(event, keyEventClassAttr, typeType, nullptr, &cls, 4, nullptr);
    AEGetAttributePtr(event, keyEventIDAttr, typeType, nullptr, &id, 4, nullptr);
    if (cls == kCoreEventClass && id == kAEQuitApplication) {
        QuitApplicationEventLoop();
        return noErr;
    }
    return errAEEventNotHandled;
}

} // namespace

EventLoopRef GetMainEventLoop() { return reinterpret_cast<EventLoopRef>(CFRunLoopGetMain()); }
EventLoopRef GetCurrentEventLoop() { return reinterpret_cast<EventLoopRef>(CFRunLoopGetCurrent()); }

OSStatus InstallEventLoopTimer(EventLoopRef loop, EventTimerInterval delay, EventTimerInterval interval,
    EventLoopTimerUPP proc, void* data, EventLoopTimerRef* outTimer) {
    if (!loop || !proc)
        return paramErr;
    auto* t = new OpaqueEventLoopTimerRef();
    t->proc = proc;
    t->data = data;
    // No retain or release callbacks: the timer object lives until RemoveEventLoopTimer deletes
    // it, even after a one-shot has fired.
    CFRunLoopTimerContext ctx{0, t, nullptr, nullptr, nullptr};
    // An interval of 0 or less makes a timer that fires once.
    t->timer = CFRunLoopTimerCreate(nullptr, CFAbsoluteTimeGetCurrent() + delay, interval > 0 ? interval : 0, 0, 0, Fire, &ctx);
    CFRunLoopAddTimer(reinterpret_cast<CFRunLoopRef>(loop), t->timer, kCFRunLoopCommonModes);
    if (outTimer)
        *outTimer = t;
    return noErr;
}

OSStatus RemoveEventLoopTimer(EventLoopTimerRef t) {
    if (!t)
        return paramErr;
    // Invalidating first takes the timer off its loop, so Fire can't be called with the deleted
    // object.
    CFRunLoopTimerInvalidate(t->timer);
    CFRelease(t->timer);
    delete t;
    return noErr;
}

OSStatus SetEventLoopTimerNextFireTime(EventLoopTimerRef t, EventTimerInterval next) {
    if (!t)
        return paramErr;
    CFRunLoopTimerSetNextFireDate(t->timer, CFAbsoluteTimeGetCurrent() + next);
    return noErr;
}

void RunApplicationEventLoop() {
    gQuit = false;
    vardo::AESetUnhandledEventHook(QuitWhenUnhandled);
    if (gDriver.runApplication) {
        gDriver.runApplication();
        vardo::AESetUnhandledEventHook(nullptr);
        return;
    }
    // A stop without gQuit set just starts another round.
    while (!gQuit) {
        SInt32 r = CFRunLoopRunInMode(kCFRunLoopDefaultMode, 1e12, false);
        if (r == kCFRunLoopRunFinished)
            break; // nothing left that could ever wake the loop
    }
    vardo::AESetUnhandledEventHook(nullptr);
}

void QuitApplicationEventLoop() {
    // Set before the stop, so the woken loop sees it.
    gQuit = true;
    if (gDriver.quitApplication)
        gDriver.quitApplication();
    else
        CFRunLoopStop(CFRunLoopGetMain());
}

OSStatus RunCurrentEventLoop(EventTimeout timeout) {
    if (gDriver.runCurrent && OnMainThread())
        return gDriver.runCurrent(timeout);
    // A negative timeout waits practically forever.
    SInt32 r = CFRunLoopRunInMode(kCFRunLoopDefaultMode, timeout < 0 ? 1e12 : timeout, false);
    return r == kCFRunLoopRunStopped ? eventLoopQuitErr : eventLoopTimedOutErr;
}

void vardo::hit::SetEventLoopDriver(EventLoopDriver driver) { gDriver = std::move(driver); }
