// One run loop per thread on poll and an eventfd: modes, the common modes, version-0 sources
// signalled from any thread, descriptor sources, timers and nested runs. Times come from the
// toolbox's injectable clock, so a test's clock advance wakes a waiting loop.
#pragma once

#include "corefoundation/CFBase.h"
#include "corefoundation/CFDate.h"
#include "corefoundation/CFString.h"
#include "toolbox/Clock.h"

#include <utility>
#include <vector>

struct __CFRunLoop;
typedef struct __CFRunLoop* CFRunLoopRef;
struct __CFRunLoopSource;
typedef struct __CFRunLoopSource* CFRunLoopSourceRef;
struct __CFRunLoopTimer;
typedef struct __CFRunLoopTimer* CFRunLoopTimerRef;

extern const CFStringRef kCFRunLoopDefaultMode;
// A pseudo-mode: an item added to it is in every mode of the loop's common set, now and later.
extern const CFStringRef kCFRunLoopCommonModes;

typedef SInt32 CFRunLoopRunResult;
enum : SInt32 {
    kCFRunLoopRunFinished = 1,
    kCFRunLoopRunStopped = 2,
    kCFRunLoopRunTimedOut = 3,
    kCFRunLoopRunHandledSource = 4
};

CFTypeID CFRunLoopGetTypeID();
// Made on first use for the calling thread; Get results, not owned by the caller.
CFRunLoopRef CFRunLoopGetCurrent();
CFRunLoopRef CFRunLoopGetMain();

// The default mode until stopped or until it has nothing left to serve.
void CFRunLoopRun();
SInt32 CFRunLoopRunInMode(CFStringRef mode, CFTimeInterval seconds, Boolean returnAfterSourceHandled);
// Ends the innermost run of the loop; a stop while the loop is not running is kept for its next run.
void CFRunLoopStop(CFRunLoopRef rl);
void CFRunLoopWakeUp(CFRunLoopRef rl);
Boolean CFRunLoopIsWaiting(CFRunLoopRef rl);
// The mode of the innermost run, or NULL while not running. Owned by the caller.
CFStringRef CFRunLoopCopyCurrentMode(CFRunLoopRef rl);
void CFRunLoopAddCommonMode(CFRunLoopRef rl, CFStringRef mode);

struct CFRunLoopSourceContext {
    CFIndex version; // 0
    void* info;
    const void* (*retain)(const void* info);
    void (*release)(const void* info);
    CFStringRef (*copyDescription)(const void* info);
    Boolean (*equal)(const void* info1, const void* info2);
    CFHashCode (*hash)(const void* info);
    void (*schedule)(void* info, CFRunLoopRef rl, CFStringRef mode);
    void (*cancel)(void* info, CFRunLoopRef rl, CFStringRef mode);
    void (*perform)(void* info);
};

CFTypeID CFRunLoopSourceGetTypeID();
CFRunLoopSourceRef CFRunLoopSourceCreate(CFAllocatorRef alloc, CFIndex order, CFRunLoopSourceContext* context);
CFIndex CFRunLoopSourceGetOrder(CFRunLoopSourceRef source);
void CFRunLoopSourceGetContext(CFRunLoopSourceRef source, CFRunLoopSourceContext* context);
// Marks the source ready; callable from any thread. The loops holding it are woken.
void CFRunLoopSourceSignal(CFRunLoopSourceRef source);
// Removes the source from every mode of every loop at once.
void CFRunLoopSourceInvalidate(CFRunLoopSourceRef source);
Boolean CFRunLoopSourceIsValid(CFRunLoopSourceRef source);

void CFRunLoopAddSource(CFRunLoopRef rl, CFRunLoopSourceRef source, CFStringRef mode);
void CFRunLoopRemoveSource(CFRunLoopRef rl, CFRunLoopSourceRef source, CFStringRef mode);
Boolean CFRunLoopContainsSource(CFRunLoopRef rl, CFRunLoopSourceRef source, CFStringRef mode);

struct CFRunLoopTimerContext {
    CFIndex version; // 0
    void* info;
    const void* (*retain)(const void* info);
    void (*release)(const void* info);
    CFStringRef (*copyDescription)(const void* info);
};
typedef void (*CFRunLoopTimerCallBack)(CFRunLoopTimerRef timer, void* info);

CFTypeID CFRunLoopTimerGetTypeID();
// interval 0 (or less) makes a one-shot timer, invalidated after it fires.
CFRunLoopTimerRef CFRunLoopTimerCreate(CFAllocatorRef alloc, CFAbsoluteTime fireDate,
    CFTimeInterval interval, CFOptionFlags flags, CFIndex order, CFRunLoopTimerCallBack callout,
    CFRunLoopTimerContext* context);
CFAbsoluteTime CFRunLoopTimerGetNextFireDate(CFRunLoopTimerRef timer);
// Set from inside the timer's own callout, the date wins over the automatic re-arm; a date in
// the past fires at the loop's next pass.
void CFRunLoopTimerSetNextFireDate(CFRunLoopTimerRef timer, CFAbsoluteTime fireDate);
CFTimeInterval CFRunLoopTimerGetInterval(CFRunLoopTimerRef timer);
Boolean CFRunLoopTimerDoesRepeat(CFRunLoopTimerRef timer);
void CFRunLoopTimerGetContext(CFRunLoopTimerRef timer, CFRunLoopTimerContext* context);
void CFRunLoopTimerInvalidate(CFRunLoopTimerRef timer);
Boolean CFRunLoopTimerIsValid(CFRunLoopTimerRef timer);

void CFRunLoopAddTimer(CFRunLoopRef rl, CFRunLoopTimerRef timer, CFStringRef mode);
void CFRunLoopRemoveTimer(CFRunLoopRef rl, CFRunLoopTimerRef timer, CFStringRef mode);
Boolean CFRunLoopContainsTimer(CFRunLoopRef rl, CFRunLoopTimerRef timer, CFStringRef mode);

namespace vardo {

// A source that fires while its descriptor is ready (level-triggered) for the poll events asked
// (POLLIN, POLLOUT). The callout gets the events that poll reported. The descriptor stays the
// caller's; invalidating the source does not close it.
typedef void (*DescriptorCallBack)(int fd, short revents, void* info);
CFRunLoopSourceRef CFRunLoopSourceCreateForDescriptor(int fd, short events,
    DescriptorCallBack callout, void* info, CFIndex order = 0);
void CFRunLoopDescriptorSourceSetEvents(CFRunLoopSourceRef source, short events);

// Waits until fd is ready for events or the deadline of the injectable clock (MonotonicNow)
// passes: answers the poll events, 0 at the deadline, -1 with errno on failure. A negative
// deadline waits without limit. Under the test clock an advance ends the wait.
int PollUntil(int fd, short events, MonoDuration deadline);

// For a loop that another event loop drives (the user interface's): what the loop's next pass
// in the mode would wait for. Taking it clears the loop's wake-up, so the caller waits on the
// wake-up descriptor (first in the list, POLLIN), the mode's descriptors (sources running now
// are left out) and the earliest timer, then runs a pass without waiting. `ready` says a
// signalled source waits, so the next pass should come at once.
struct RunLoopWaitSet {
    std::vector<std::pair<int, short>> descriptors;
    MonoDuration nextTimer = MonoDuration::max();
    bool ready = false;
};
RunLoopWaitSet CFRunLoopTakeWaitSet(CFRunLoopRef rl, CFStringRef mode);

// Seconds of a time-out as a deadline of the injectable clock (negative: none).
MonoDuration DeadlineAfter(CFTimeInterval seconds);

} // namespace vardo
