/*
 * Drives the periodic tick from one event-loop timer on the main loop. Init installs that timer
 * first and then, if asked and the movie toolbox is new enough, a callback through which the
 * toolbox can change the next fire time. Both callbacks re-arm the same fTimer, so the timer must
 * exist before the toolbox callback goes in and must outlive it.
 */
#include "library/Foundation/TimerCenter.h"

#include "library/Foundation/FoundationException.h"
#include "toolbox/Gestalt.h"

namespace {
// QuickTime versions up to the last pre-release of 6.0 have no sooner callback.
constexpr SInt32 kLastVersionWithoutSoonerCallback = 0x06007FFF;
constexpr long kMilliseconds = 1000;
constexpr long kIdleTaskMilliseconds = 30;
} // namespace

TimerCenter::TimerCenter() = default;

TimerCenter::~TimerCenter() {
    // The callback's reference value is the timer removed below: uninstall it first, so the
    // toolbox never re-arms a removed timer.
    if (fSoonerCallbackUPP) {
        QTUninstallNextTaskNeededSoonerCallback(fSoonerCallbackUPP, fTimer);
        DisposeQTNextTaskNeededSoonerCallbackUPP(fSoonerCallbackUPP);
        fSoonerCallbackUPP = nullptr;
    }
    if (fTimer)
        RemoveEventLoopTimer(fTimer);
    fTimer = nullptr;
    if (fTimerUPP)
        DisposeEventLoopTimerUPP(fTimerUPP);
    fTimerUPP = nullptr;
}

void TimerCenter::Init(Boolean withQuickTime) {
    fTimerUPP = NewEventLoopTimerUPP(EventLoopTimer);
    InstallEventLoopTimer(GetMainEventLoop(), 0, 2.0 * kEventDurationSecond / 60, fTimerUPP, this, &fTimer);
    if (!withQuickTime)
        return;
    SInt32 version = 0;
    // A failed Gestalt call is treated like an old toolbox: the timer just keeps its fixed
    // interval of 2/60 s, about 33 ms.
    if (Gestalt(gestaltQuickTime, &version) != noErr || version <= kLastVersionWithoutSoonerCallback) {
        fSoonerCallbackUPP = nullptr;
        return;
    }
    fSoonerCallbackUPP = NewQTNextTaskNeededSoonerCallbackUPP(TaskSoonerCallback);
    OSErr err = QTInstallNextTaskNeededSoonerCallback(fSoonerCallbackUPP, kMilliseconds, 0, fTimer);
    if (err != noErr)
        throw FoundationException(err, nullptr);
}

void TimerCenter::EventLoopTimer(EventLoopTimerRef timer, void* userData) {
    auto* center = static_cast<TimerCenter*>(userData);
    if (center->fSoonerCallbackUPP) {
        long duration = 0;
        QTGetTimeUntilNextTask(&duration, kMilliseconds);
        // A zero would re-arm the timer for right away on every fire; 30 ms leaves the loop room
        // for other events.
        if (duration == 0)
            duration = kIdleTaskMilliseconds;
        // Seconds from now: 250 ms gives 0.25.
        if (timer)
            SetEventLoopTimerNextFireTime(timer, double(duration) * kEventDurationMillisecond);
    }
    center->PostNotification(kNotificationTimerTick);
}

void TimerCenter::TaskSoonerCallback(long duration, unsigned long, void* refcon) {
    auto timer = static_cast<EventLoopTimerRef>(refcon);
    if (timer)
        SetEventLoopTimerNextFireTime(timer, double(duration) * kEventDurationMillisecond);
}
