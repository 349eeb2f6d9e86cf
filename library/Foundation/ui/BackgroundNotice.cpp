/*
 * Posts a Notification Manager request when another process is in front. The record must outlive
 * the call that installs it, so it lives on the heap, and NotificationResponseProc ends its life.
 */
#include "library/Foundation/ui/BackgroundNotice.h"

#include "appleevents/Processes.h"
#include "toolbox/MacErrors.h"

#include <new>

void CineloomNotifyToUser(const FoundationException&) noexcept {
    ProcessSerialNumber current{}, front{};
    Boolean same = false;
    if (GetCurrentProcess(&current) != noErr || GetFrontProcess(&front) != noErr ||
        SameProcess(&current, &front, &same) != noErr || same)
        return;
    auto* request = new (std::nothrow) NMRec{};
    if (!request)
        return;
    request->qType = nmType;
    request->nmMark = 1;
    request->nmResp = NewNMUPP(NotificationResponseProc);
    // A request that was not installed never gets its response call, so it is freed here.
    if (NMInstall(request) != noErr) {
        DisposeNMUPP(request->nmResp);
        delete request;
    }
}

void NotificationResponseProc(NMRec* request) {
    if (!request)
        return;
    NMRemove(request);
    if (request->nmResp)
        DisposeNMUPP(request->nmResp);
    delete request;
}
