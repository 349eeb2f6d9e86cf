/*
 * Runs Cocoa-style timers and run loops on top of CFRunLoop. An NSTimer owns a CF timer whose
 * context holds a reference back to the NSTimer; this cycle keeps a scheduled timer alive without
 * another owner until invalidate breaks it. When the CF timer fires, Fire looks up the target's
 * action by selector and passes the timer as sender. Timers on the main loop go into the common
 * modes, modal panel mode among them, so they also fire during modal sessions.
 */
#include "appkit/NSTimer.h"

#include "corefoundation/CFDate.h"
#include "corefoundation/CFString.h"

#include <algorithm>
#include <utility>

CFStringRef NSDefaultRunLoopMode() { return kCFRunLoopDefaultMode; }

CFStringRef NSModalPanelRunLoopMode() {
    static CFStringRef mode = CFStringCreateWithCString(nullptr, "NSModalPanelRunLoopMode", kCFStringEncodingUTF8);
    return mode;
}

Ref<NSTimer> NSTimer::timerWithTimeInterval(NSTimeInterval seconds, NSObject* target, SEL selector,
                                            NSObject* userInfo, BOOL repeats) {
    auto t = New<NSTimer>();
    // Cocoa's floor for intervals: a zero or negative interval is taken as a tenth of a
    // millisecond.
    t->fInterval = std::max(seconds, 0.0001);
    t->fTarget = Ref<NSObject>(target);
    t->fSelector = selector;
    t->fUserInfo = Ref<NSObject>(userInfo);
    t->fRepeats = repeats;
    CFRunLoopTimerContext context{};
    context.info = t.get();
    // CF calls this while creating the timer, and the release hook below once the timer is
    // invalidated.
    context.retain = [](const void* info) -> const void* {
        static_cast<NSObject*>(const_cast<void*>(info))->retain();
        return info;
    };
    context.release = [](const void* info) { static_cast<NSObject*>(const_cast<void*>(info))->release(); };
    // The first firing is one interval from now, and a CF interval of 0 makes the timer one-shot:
    // 0.5 without repeats fires once, half a second from now.
    t->fTimer = CFRunLoopTimerCreate(nullptr, CFAbsoluteTimeGetCurrent() + t->fInterval,
                                     repeats ? t->fInterval : 0, 0, 0, &NSTimer::Fire, &context);
    return t;
}

Ref<NSTimer> NSTimer::scheduledTimerWithTimeInterval(NSTimeInterval seconds, NSObject* target, SEL selector,
                                                     NSObject* userInfo, BOOL repeats) {
    Ref<NSTimer> t = timerWithTimeInterval(seconds, target, selector, userInfo, repeats);
    NSRunLoop::currentRunLoop()->addTimer(t.get(), NSDefaultRunLoopMode());
    return t;
}

void NSTimer::Fire(CFRunLoopTimerRef, void* info) {
    auto* self = static_cast<NSTimer*>(info);
    // The timer lives through its own callout even when the callout lets go of it.
    Ref<NSTimer> keep(self);
    Ref<NSObject> target = self->fTarget;
    // A one-shot timer is invalidated before its action runs, so isValid already answers NO inside
    // the action.
    if (!self->fRepeats)
        self->invalidate();
    vardo::ak::Guarded("timer", [&] {
        vardo::ak::ActionFn fn = vardo::ak::FindAction(target->className(), self->fSelector);
        if (fn)
            fn(target.get(), self);
    });
}

void NSTimer::invalidate() {
    if (isNil())
        return;
    CFRunLoopTimerRef t = nullptr;
    {
        std::lock_guard<std::mutex> lock(fMutex);
        // Taking the pointer out under the lock lets only one of several callers release it, and a
        // second call finds null. The CF calls wait until the lock is dropped because they can run
        // the release hook and destroy this object, mutex included.
        t = std::exchange(fTimer, nullptr);
    }
    if (t) {
        CFRunLoopTimerInvalidate(t);
        CFRelease(t);  // may be the last reference to this object
    }
}

BOOL NSTimer::isValid() {
    if (isNil())
        return NO;
    std::lock_guard<std::mutex> lock(fMutex);
    return fTimer && CFRunLoopTimerIsValid(fTimer) ? YES : NO;
}

// Retains under the lock so that an invalidate on another thread cannot free the timer before the
// caller uses it. The caller must release the result, which is null once the timer is invalidated.
CFRunLoopTimerRef NSTimer::CopyCFTimer() {
    std::lock_guard<std::mutex> lock(fMutex);
    if (fTimer)
        CFRetain(fTimer);
    return fTimer;
}

Ref<NSRunLoop> NSRunLoop::currentRunLoop() {
    thread_local Ref<NSRunLoop> loop;
    if (!loop) {
        loop = New<NSRunLoop>();
        loop->fLoop = CFRunLoopGetCurrent();
        if (vardo::ak::IsMainThread())
            CFRunLoopAddCommonMode(loop->fLoop, NSModalPanelRunLoopMode());
    }
    return loop;
}

// A different object from the one currentRunLoop gives on the main thread, though both wrap the
// same CF loop; compare fLoop, not the wrappers.
Ref<NSRunLoop> NSRunLoop::mainRunLoop() {
    static Ref<NSRunLoop>* loop = [] {
        auto* r = new Ref<NSRunLoop>(New<NSRunLoop>());
        (*r)->fLoop = CFRunLoopGetMain();
        CFRunLoopAddCommonMode((*r)->fLoop, NSModalPanelRunLoopMode());
        return r;
    }();
    return *loop;
}

void NSRunLoop::addTimer(NSTimer* timer, CFStringRef mode) {
    if (isNil() || !timer)
        return;
    CFRunLoopTimerRef t = timer->CopyCFTimer();
    if (!t)
        return;
    // On the main loop the requested mode is ignored in favour of the common modes.
    if (fLoop == CFRunLoopGetMain()) {
        CFRunLoopAddCommonMode(fLoop, NSModalPanelRunLoopMode());
        CFRunLoopAddTimer(fLoop, t, kCFRunLoopCommonModes);
    } else {
        CFRunLoopAddTimer(fLoop, t, mode ? mode : kCFRunLoopDefaultMode);
    }
    CFRelease(t);
}

// Returns when the loop is stopped or its default mode has no sources or timers left.
void NSRunLoop::run() {
    if (!isNil())
        CFRunLoopRun();
}
