// The Carbon event loop without its user interface: an event loop is a thread's CFRunLoop,
// an event-loop timer a CFRunLoop timer in its loop's common modes (so ticks go on in modal
// loops and tracking), and the application event loop of a faceless program is the main run
// loop serving Apple events. The user-interface layer adds Carbon events and Qt on top.
#pragma once

#include "toolbox/MacTypes.h"

#include <functional>

struct OpaqueEventLoopRef;
typedef struct OpaqueEventLoopRef* EventLoopRef;
struct OpaqueEventLoopTimerRef;
typedef struct OpaqueEventLoopTimerRef* EventLoopTimerRef;

typedef double EventTime;
typedef EventTime EventTimeout;
typedef EventTime EventTimerInterval;
inline constexpr EventTime kEventDurationSecond = 1.0;
inline constexpr EventTime kEventDurationMillisecond = kEventDurationSecond / 1000;
inline constexpr EventTime kEventDurationNoWait = 0.0;
inline constexpr EventTime kEventDurationForever = -1.0;

inline constexpr OSStatus eventLoopTimedOutErr = -9875;
inline constexpr OSStatus eventLoopQuitErr = -9876;

typedef void (*EventLoopTimerProcPtr)(EventLoopTimerRef inTimer, void* inUserData);
typedef EventLoopTimerProcPtr EventLoopTimerUPP;
inline EventLoopTimerUPP NewEventLoopTimerUPP(EventLoopTimerProcPtr p) { return p; }
inline void DisposeEventLoopTimerUPP(EventLoopTimerUPP) {}

EventLoopRef GetMainEventLoop();
EventLoopRef GetCurrentEventLoop();

// inInterval 0 makes a one-shot timer.
OSStatus InstallEventLoopTimer(EventLoopRef inEventLoop, EventTimerInterval inFireDelay,
    EventTimerInterval inInterval, EventLoopTimerUPP inTimerProc, void* inTimerData, EventLoopTimerRef* outTimer);
OSStatus RemoveEventLoopTimer(EventLoopTimerRef inTimer);
// Seconds from now; set from inside the timer's procedure it wins over the interval.
OSStatus SetEventLoopTimerNextFireTime(EventLoopTimerRef inTimer, EventTimerInterval inNextFire);

// Runs the main run loop (Apple events included) until QuitApplicationEventLoop; a 'quit'
// Apple event without a handler of the program's ends it too.
void RunApplicationEventLoop();
void QuitApplicationEventLoop();
// One turn of the calling thread's loop in the default mode for the given time:
// eventLoopTimedOutErr when the time passed, eventLoopQuitErr when the loop was stopped.
OSStatus RunCurrentEventLoop(EventTimeout inTimeout);

namespace vardo::hit {

// How a program with a user interface turns its main loop: the interface layer installs one
// once its application object exists, so the application loop and the main thread's
// RunCurrentEventLoop turn Qt's loop, which serves the main run loop. Other threads, and
// programs without an interface, keep the run loop alone.
struct EventLoopDriver {
    std::function<void()> runApplication;  // returns after quitApplication
    std::function<void()> quitApplication;
    std::function<OSStatus(EventTimeout)> runCurrent;
};
void SetEventLoopDriver(EventLoopDriver driver);

} // namespace vardo::hit
