// When the movie toolbox needs its idle time next: QTGetTimeUntilNextTask and the callbacks
// called when a movie needs tasking sooner than announced (a movie starts playing).
#pragma once

#include "toolbox/MacTypes.h"

#include <chrono>

typedef void (*QTNextTaskNeededSoonerCallbackProcPtr)(long duration, unsigned long flags, void* refcon);
typedef QTNextTaskNeededSoonerCallbackProcPtr QTNextTaskNeededSoonerCallbackUPP;
inline QTNextTaskNeededSoonerCallbackUPP NewQTNextTaskNeededSoonerCallbackUPP(QTNextTaskNeededSoonerCallbackProcPtr p) {
    return p;
}
inline void DisposeQTNextTaskNeededSoonerCallbackUPP(QTNextTaskNeededSoonerCallbackUPP) {}

// Time until some movie needs tasking again, in units of scale (1000: milliseconds); 0 when
// nothing is pending (no movie plays).
OSErr QTGetTimeUntilNextTask(long* duration, long scale);
// The callback gets durations in its own scale. One installation per (callback, refcon).
OSErr QTInstallNextTaskNeededSoonerCallback(QTNextTaskNeededSoonerCallbackUPP callbackProc, long scale,
    unsigned long flags, void* refcon);
// Removes that installation; -50 when it is not installed.
OSErr QTUninstallNextTaskNeededSoonerCallback(QTNextTaskNeededSoonerCallbackUPP callbackProc, void* refcon);

namespace vardo {
// The movie toolbox announces when it next needs tasking (seconds from now), or that nothing is
// pending (a negative value). An announcement sooner than the previous one, or following one
// whose time has come, calls the callbacks.
void QTAnnounceNextTask(double secondsFromNow);
}
