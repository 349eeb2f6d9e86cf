// A notification centre that posts the timer tick (kNotificationTimerTick) from an event-loop
// timer on the main event loop, every 2 ticks, or coupled to the movie toolbox's own schedule.
#pragma once

#include "library/Foundation/NotificationCenter.h"
#include "hitoolbox/EventLoop.h"
#include "quicktime/NextTask.h"

class TimerCenter : public NotificationCenter {
public:
    TimerCenter();
    ~TimerCenter() override;

    // Installs the timer; with the coupling (and a movie toolbox newer than 6.0) every fire
    // re-arms the next one to the toolbox's schedule. A failed install of the toolbox callback
    // is thrown with its status.
    virtual void Init(Boolean withQuickTime = true);

    static void EventLoopTimer(EventLoopTimerRef timer, void* userData);
    static void TaskSoonerCallback(long duration, unsigned long flags, void* refcon);

    EventLoopTimerRef fTimer = nullptr;
    EventLoopTimerUPP fTimerUPP = nullptr;
    QTNextTaskNeededSoonerCallbackUPP fSoonerCallbackUPP = nullptr;
};
