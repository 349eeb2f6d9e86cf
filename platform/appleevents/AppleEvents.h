// Handlers, dispatch and sending of Apple events. Events travel as one session-bus method call
// each to the name of the target's signature; incoming events are handled one at a time on the
// main thread from a main-run-loop source in the common modes.
#pragma once

#include "appleevents/AEDataModel.h"

#include <sys/types.h>

#include <string>

typedef OSErr (*AEEventHandlerProcPtr)(const AppleEvent* theAppleEvent, AppleEvent* reply, long handlerRefcon);
typedef AEEventHandlerProcPtr AEEventHandlerUPP;
inline AEEventHandlerUPP NewAEEventHandlerUPP(AEEventHandlerProcPtr p) { return p; }
inline void DisposeAEEventHandlerUPP(AEEventHandlerUPP) {}

typedef Boolean (*AEIdleProcPtr)(void* theEvent, SInt32* sleepTime, void* mouseRgn);
typedef AEIdleProcPtr AEIdleUPP;
typedef Boolean (*AEFilterProcPtr)(void* theEvent, SInt32 returnID, SInt32 transactionID, const AEAddressDesc* sender);
typedef AEFilterProcPtr AEFilterUPP;

enum : AESendMode {
    kAENoReply = 0x00000001,
    kAEQueueReply = 0x00000002,
    kAEWaitReply = 0x00000003,
    kAEDontReconnect = 0x00000080,
    kAEWantReceipt = 0x00000200,
    kAENeverInteract = 0x00000010,
    kAECanInteract = 0x00000020,
    kAEAlwaysInteract = 0x00000030,
    kAECanSwitchLayer = 0x00000040,
    kAEDontRecord = 0x00001000,
    kAEDontExecute = 0x00002000,
};
enum : AESendPriority { kAENormalPriority = 0, kAEHighPriority = 1 };
enum : SInt32 { kAEDefaultTimeout = -1, kNoTimeOut = -2 };

// The application table only (isSysHandler must be false); a later install replaces.
OSErr AEInstallEventHandler(AEEventClass theAEEventClass, AEEventID theAEEventID, AEEventHandlerUPP handler,
    long handlerRefcon, Boolean isSysHandler);
OSErr AERemoveEventHandler(AEEventClass theAEEventClass, AEEventID theAEEventID, AEEventHandlerUPP handler,
    Boolean isSysHandler);
OSErr AEGetEventHandler(AEEventClass theAEEventClass, AEEventID theAEEventID, AEEventHandlerUPP* handler,
    long* handlerRefcon, Boolean isSysHandler);

// 0; -600 when no program of the target runs (nothing is started); -1712 when a wait-reply send
// times out (ticks of the injectable clock; -1 is 60 s, -2 no limit); -609 when the target ends
// during the wait. The handler's own result comes back in the reply's 'errn'.
OSErr AESend(const AppleEvent* theAppleEvent, AppleEvent* reply, AESendMode sendMode, AESendPriority sendPriority,
    SInt32 timeOutInTicks, AEIdleUPP idleProc, AEFilterUPP filterProc);
OSStatus AESendMessage(const AppleEvent* event, AppleEvent* reply, AESendMode sendMode, long timeOutInTicks);

namespace vardo {

// What a program does at start-up on this layer: claims the bus name of its signature (a second
// instance forwards its first event to the running one and exits), queues its first event
// (the launch event handed over in VARDO_LAUNCH_EVENT, else 'odoc' of the file arguments, else
// 'oapp') and turns SIGTERM and SIGINT into 'quit' (a second signal ends the process at once),
// and so the loss of the session bus, which comes with the session's end.
// signature 0 or '????' (0x3F3F3F3F) claims no name.
OSErr AEStartApplication(OSType signature, int argc, char** argv);
OSType AECurrentSignature();

// During a handler: whether the event came from this process, and the sender's process ID.
Boolean AEEventIsFromThisProcess(const AppleEvent* event);
pid_t AEEventSenderPID(const AppleEvent* event);

// The bus name of a signature ("com.vardo.ae.sig_4C756D62").
std::string AEBusNameForSignature(OSType signature);

// Dispatches what is queued right now (the event-loop layers call it; the main-run-loop source
// does the same). Answers whether an event was handled.
Boolean AEProcessQueuedEvent();

// Called when an event has no handler: a hook for the event-loop layer ('quit' ends the loop).
void AESetUnhandledEventHook(OSErr (*hook)(const AppleEvent* event));

// Called on the main thread when a termination signal has queued its 'quit': a hook for the
// user-interface layer to end what would hold the quit back until someone answers it (an alert
// up, maybe inside the handler of an earlier event, which the quit must wait for).
void AESetTerminationHook(void (*hook)());
// Whether such a 'quit' has been queued: the program is ending from outside, a quit that is not
// the person's to refuse (a dialog in front holds back only the person's own Quit).
Boolean AETerminationUnderWay();

} // namespace vardo
