// The Notification Manager (a request marks the application for the user's attention; its
// response procedure runs once the user has brought the application forward) and the Display
// Manager's notices of a changed display configuration.
#pragma once

#include "toolbox/MacTypes.h"
#include "toolbox/Processes.h"

struct NMRec;
typedef void (*NMProcPtr)(NMRec* request);
typedef NMProcPtr NMUPP;

struct NMRec {
    void* qLink;
    SInt16 qType;  // nmType
    SInt16 nmFlags;
    long nmPrivate;
    SInt16 nmReserved;
    SInt16 nmMark;  // 1: the application is marked
    Handle nmIcon;
    Handle nmSound;
    StringPtr nmStr;
    NMUPP nmResp;
    long nmRefCon;
};
enum : SInt16 { nmType = 8 };
inline constexpr OSErr nmTypErr = -299;

NMUPP NewNMUPP(NMProcPtr proc);
void DisposeNMUPP(NMUPP upp);
// Queues the request (the record stays the manager's until it is removed) and asks the
// windowing system for the user's attention. Requests of another queue type answer nmTypErr.
OSErr NMInstall(NMRec* request);
// Takes the request out of the queue; one not queued answers nmTypErr.
OSErr NMRemove(NMRec* request);

// Display Manager: the procedure is called with kDMNotifyEvent from the event loop after
// screens come, go or change their geometry (several changes in one loop turn make one call).
enum : SInt16 { kDMNotifyEvent = 2 };
typedef void (*DMExtendedNotificationProcPtr)(void* userData, SInt16 message, void* notifyData);
typedef DMExtendedNotificationProcPtr DMExtendedNotificationUPP;
OSErr DMRegisterExtendedNotifyProc(DMExtendedNotificationUPP proc, void* userData, UInt16 flags,
                                   ProcessSerialNumber* whichPSN);
// Removal names what registration named; an unknown registration answers paramErr.
OSErr DMRemoveExtendedNotifyProc(DMExtendedNotificationUPP proc, void* userData, ProcessSerialNumber* whichPSN,
                                 UInt16 flags);

namespace vardo::hit {
// Requests waiting for the user (tests; offscreen they wait until the application activates).
int PendingNotificationCount();
// What the platform does when the application becomes active: the waiting requests' response
// procedures run from the event loop (tests call it where no windowing system activates).
void ApplicationActivated();
// What the platform does when a screen comes, goes or changes: one notice per loop turn.
void DisplayConfigurationChanged();
} // namespace vardo::hit
