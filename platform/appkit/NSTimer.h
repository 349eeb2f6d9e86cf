// Timers and run loops of the Cocoa programs, over the thread's CFRunLoop. On the main thread
// a timer goes into the common modes, which hold NSModalPanelRunLoopMode, so it fires in
// modal sessions whatever mode it was added for; on other threads it keeps its mode.
#pragma once

#include "appkit/NSObject.h"
#include "corefoundation/CFRunLoop.h"

#include <mutex>

// Mode names as the run loop knows them.
CFStringRef NSDefaultRunLoopMode();
CFStringRef NSModalPanelRunLoopMode();

class NSTimer : public NSObject {
public:
    // Added to the current run loop's default mode.
    static Ref<NSTimer> scheduledTimerWithTimeInterval(NSTimeInterval seconds, NSObject* target, SEL selector,
                                                       NSObject* userInfo, BOOL repeats);
    // Not yet in any run loop (NSRunLoop::addTimer).
    static Ref<NSTimer> timerWithTimeInterval(NSTimeInterval seconds, NSObject* target, SEL selector,
                                              NSObject* userInfo, BOOL repeats);
    // From any thread; the timer does not fire afterwards.
    void invalidate();
    BOOL isValid();
    Ref<NSObject> userInfo() { return fUserInfo; }
    NSTimeInterval timeInterval() const { return fInterval; }
    // The run-loop timer while the timer is valid (a new reference), else NULL.
    CFRunLoopTimerRef CopyCFTimer();
    const char* className() const override { return "NSTimer"; }

private:
    static void Fire(CFRunLoopTimerRef, void* info);
    // The run-loop timer keeps this object (its info) alive while it exists; invalidating lets
    // go of it, so a timer and its run-loop timer never keep each other past that.
    std::mutex fMutex;
    CFRunLoopTimerRef fTimer = nullptr;
    Ref<NSObject> fTarget;
    SEL fSelector = nullptr;
    Ref<NSObject> fUserInfo;
    NSTimeInterval fInterval = 0;
    bool fRepeats = false;
};

class NSRunLoop : public NSObject {
public:
    static Ref<NSRunLoop> currentRunLoop();
    static Ref<NSRunLoop> mainRunLoop();
    void addTimer(NSTimer* timer, CFStringRef mode);
    // Runs the loop in the default mode until it is stopped or has nothing left.
    void run();
    CFRunLoopRef getCFRunLoop() const { return fLoop; }
    const char* className() const override { return "NSRunLoop"; }

private:
    CFRunLoopRef fLoop = nullptr;
};
