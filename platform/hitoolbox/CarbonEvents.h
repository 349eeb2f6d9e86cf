// The Carbon Event Manager without any toolkit: events with typed parameters, targets with
// handler chains, propagation from a target to its parent, the command path and the event
// queue. Faceless programs use it as it stands; the Qt side gives windows and controls their
// targets and translates input into these events.
//
// On one target the handler installed last runs first; after a target's handlers comes its
// standard handler, then the parent target (control -> embedders -> window -> application).
// A handler answers noErr (handled), eventNotHandledErr (pass on) or any other status, which
// also stops propagation and goes back to the sender.
//
// Handler references are weak: removing one after its target was disposed does nothing, and a
// handler removed (or whose target died) during a dispatch is not called any more.
#pragma once

#include "appleevents/AEDataModel.h"  // the descriptor types events share
#include "hitoolbox/EventLoop.h"
#include "toolbox/MacErrors.h"
#include "toolbox/MacTypes.h"

#include <functional>

typedef struct OpaqueEventRef* EventRef;
typedef struct OpaqueEventTargetRef* EventTargetRef;
typedef struct OpaqueEventHandlerRef* EventHandlerRef;
typedef struct OpaqueEventHandlerCallRef* EventHandlerCallRef;
typedef struct OpaqueEventQueueRef* EventQueueRef;
typedef struct OpaqueMenuRef* MenuRef;
typedef struct OpaqueWindowPtr* WindowRef;
typedef struct OpaqueControlRef* ControlRef;
typedef ControlRef HIViewRef;

typedef UInt32 EventParamName;
typedef UInt32 EventParamType;
typedef UInt32 EventAttributes;
typedef SInt16 EventPriority;
typedef UInt32 MenuCommand;
typedef UInt16 MenuItemIndex;

typedef OSStatus (*EventHandlerProcPtr)(EventHandlerCallRef inHandlerCallRef, EventRef inEvent,
                                        void* inUserData);
typedef EventHandlerProcPtr EventHandlerUPP;

struct EventTypeSpec {
    UInt32 eventClass;
    UInt32 eventKind;
};

struct HICommand {
    UInt32 attributes;
    UInt32 commandID;
    struct {
        MenuRef menuRef;
        MenuItemIndex menuItemIndex;
    } menu;
};


inline constexpr OSStatus eventAlreadyPostedErr = -9860;
inline constexpr OSStatus eventTargetBusyErr = -9861;
inline constexpr OSStatus eventClassInvalidErr = -9862;
inline constexpr OSStatus eventClassIncorrectErr = -9864;
inline constexpr OSStatus eventHandlerAlreadyInstalledErr = -9866;
inline constexpr OSStatus eventInternalErr = -9868;
inline constexpr OSStatus eventKindIncorrectErr = -9869;
inline constexpr OSStatus eventParameterNotFoundErr = -9870;
inline constexpr OSStatus eventNotInQueueErr = -9871;

enum : EventPriority { kEventPriorityLow = 0, kEventPriorityStandard = 1, kEventPriorityHigh = 2 };

enum : UInt32 {
    kEventClassMouse = 'mous',
    kEventClassKeyboard = 'keyb',
    kEventClassTextInput = 'text',
    kEventClassApplication = 'appl',
    kEventClassAppleEvent = 'eppc',
    kEventClassMenu = 'menu',
    kEventClassWindow = 'wind',
    kEventClassControl = 'cntl',
    kEventClassCommand = 'cmds',
    kEventClassSystem = 'macs',
};

enum : UInt32 {
    kEventMouseDown = 1,
    kEventMouseUp = 2,
    kEventMouseMoved = 5,
    kEventMouseDragged = 6,
    kEventMouseWheelMoved = 10,

    kEventRawKeyDown = 1,
    kEventRawKeyRepeat = 2,
    kEventRawKeyUp = 3,
    kEventRawKeyModifiersChanged = 4,

    kEventAppActivated = 1,
    kEventAppDeactivated = 2,
    kEventAppQuit = 3,

    kEventMenuEnableItems = 8,

    kEventWindowUpdate = 1,
    kEventWindowDrawContent = 2,
    kEventWindowActivated = 5,
    kEventWindowDeactivated = 6,
    kEventWindowBoundsChanging = 26,
    kEventWindowBoundsChanged = 27,
    kEventWindowCursorChange = 40,
    kEventWindowClose = 72,
    kEventWindowClosed = 73,
    kEventWindowZoom = 75,
    kEventWindowGetIdealSize = 80,
    kEventWindowGetMinimumSize = 81,

    kEventControlHit = 1,
    kEventControlDraw = 4,
    kEventControlActivate = 9,
    kEventControlDeactivate = 10,
    kEventControlContextualMenuClick = 12,
    kEventControlClick = 13,
    kEventControlTrack = 51,
    kEventControlBoundsChanged = 154,
    kEventControlValueFieldChanged = 151,

    kEventCommandProcess = 1,
    kEventCommandUpdateStatus = 2,

    kEventSystemUserSessionActivated = 10,
    kEventSystemUserSessionDeactivated = 11,
};

enum : EventParamName {
    kEventParamDirectObject = '----',
    kEventParamAttributes = 'attr',
    kEventParamCurrentBounds = 'crct',
    kEventParamPreviousBounds = 'prvb',
    kEventParamOriginalBounds = 'orgb',
    kEventParamDimensions = 'dims',
    kEventParamMouseLocation = 'mloc',
    kEventParamWindowMouseLocation = 'wmou',
    kEventParamKeyModifiers = 'kmod',
    kEventParamMouseButton = 'mbtn',
    kEventParamClickCount = 'ccnt',
    kEventParamMouseWheelAxis = 'mwax',
    kEventParamMouseWheelDelta = 'mwdl',
    kEventParamKeyCode = 'kcod',
    kEventParamKeyMacCharCodes = 'kchr',
    kEventParamControlPart = 'cprt',
    kEventParamWindowRef = 'wind',
    kEventParamControlRef = 'ctrl',
    kEventParamMenuRef = 'menu',
};
// The wheel a kEventMouseWheelMoved comes from ('mwax', typeMouseWheelAxis); its delta ('mwdl',
// typeSInt32) counts notches, positive away from the user (up) or to the left.
typedef UInt16 EventMouseWheelAxis;
enum : EventMouseWheelAxis { kEventMouseWheelAxisX = 0, kEventMouseWheelAxisY = 1 };
// Modifier bits of kEventParamKeyModifiers (Ctrl on the keyboard is command).
enum : UInt32 { cmdKey = 0x0100, shiftKey = 0x0200, optionKey = 0x0800, controlKey = 0x1000 };


enum : EventParamType {
    typeHICommand = 'hcmd',
    typeMenuRef = 'menu',
    typeWindowRef = 'wind',
    typeControlRef = 'ctrl',
    typeQDRectangle = 'qdrt',
    typeQDPoint = 'QDpt',
    typeUInt32 = 'magn',
    typeUInt16 = 'ushr',
    typeMouseButton = 'mbtn',
    typeMouseWheelAxis = 'mwax',
    typeControlPartCode = 'cprt',
    typeEventRef = 'evrf',
    typeCFStringRef = 'cfst',
};

enum : UInt32 {
    kHICommandOK = 'ok  ',
    kHICommandCancel = 'not!',
    kHICommandQuit = 'quit',
    kHICommandClose = 'clos',
    kHICommandAbout = 'abou',
    kHICommandPreferences = 'pref',
    kHICommandFromMenu = 1,
    kHICommandFromControl = 2,
    kHICommandFromWindow = 4,
};

enum : UInt32 { kEventAttributeNone = 0, kEventAttributeUserEvent = 1 };

// --- UPPs: plain function pointers
inline EventHandlerUPP NewEventHandlerUPP(EventHandlerProcPtr proc) { return proc; }
inline void DisposeEventHandlerUPP(EventHandlerUPP) {}

// --- events
OSStatus CreateEvent(void* allocator, UInt32 eventClass, UInt32 kind, EventTime when,
                     EventAttributes flags, EventRef* outEvent);
EventRef RetainEvent(EventRef event);
void ReleaseEvent(EventRef event);
UInt32 GetEventClass(EventRef event);
UInt32 GetEventKind(EventRef event);
EventTime GetEventTime(EventRef event);
OSStatus SetEventParameter(EventRef event, EventParamName name, EventParamType type, UInt32 size,
                           const void* data);
OSStatus GetEventParameter(EventRef event, EventParamName name, EventParamType desiredType,
                           EventParamType* outActualType, UInt32 bufferSize, UInt32* outActualSize,
                           void* outData);
// Seconds since start-up on the platform clock.
EventTime GetCurrentEventTime();

// --- targets and handlers
EventTargetRef GetApplicationEventTarget();
EventTargetRef GetEventDispatcherTarget();
EventTargetRef GetUserFocusEventTarget();
OSStatus InstallEventHandler(EventTargetRef target, EventHandlerUPP handler, ItemCount numTypes,
                             const EventTypeSpec* list, void* userData,
                             EventHandlerRef* outRef);
#define InstallApplicationEventHandler(h, n, l, u, r) \
    InstallEventHandler(GetApplicationEventTarget(), (h), (n), (l), (u), (r))
OSStatus RemoveEventHandler(EventHandlerRef handler);
OSStatus CallNextEventHandler(EventHandlerCallRef callRef, EventRef event);
OSStatus SendEventToEventTarget(EventRef event, EventTargetRef target);
// Sends kEventCommandProcess with the command to the user focus target, synchronously.
OSStatus ProcessHICommand(const HICommand* command);

// --- the queue
EventQueueRef GetMainEventQueue();
EventQueueRef GetCurrentEventQueue();
OSStatus PostEventToQueue(EventQueueRef queue, EventRef event, EventPriority priority);
UInt32 GetNumEventsInQueue(EventQueueRef queue);
OSStatus FlushEventQueue(EventQueueRef queue);
// Takes the next queued event of the listed kinds (any kind when numTypes is 0). Before
// looking, the pump (the Qt side's processing of pending input) runs once; with a positive
// timeout it keeps pumping until the platform clock passes it.
OSStatus ReceiveNextEvent(ItemCount numTypes, const EventTypeSpec* list, EventTimeout timeout,
                          Boolean pullEvent, EventRef* outEvent);

namespace vardo::hit {

// A target of the platform: windows, controls and menus own one each. `parent` answers the
// next target of the walk; `standard` is the target's standard handler (eventNotHandledErr
// passes on). Disposing a target drops its handlers at once.
struct TargetHooks {
    std::function<EventTargetRef()> parent;
    std::function<OSStatus(EventRef)> standard;
    void* owner = nullptr;  // the window, control or menu
    UInt32 kind = 0;  // 'wind', 'ctrl', 'menu' or 0
};
EventTargetRef NewEventTarget(TargetHooks hooks);
void DisposeEventTarget(EventTargetRef target);
TargetHooks* GetTargetHooks(EventTargetRef target);

// Answers the user focus target (focused control of the active window, else the window,
// else the application). Without a provider it is the application target.
void SetUserFocusProvider(std::function<EventTargetRef()> provider);
// How the dispatcher target routes an event it receives; without one, keyboard, command and
// menu events go to the user focus target and the rest to the application.
void SetDispatcherRouter(std::function<EventTargetRef(EventRef)> router);
// Replaces the application's standard reaction to kEventAppQuit (QuitApplicationEventLoop).
void SetApplicationQuitHook(std::function<void()> hook);
// Processes pending input (Qt) once; ReceiveNextEvent runs it before looking at the queue.
void SetEventPump(std::function<void()> pump);
// Adds to the application target's standard handling (the UI layer's window-less commands).
void SetApplicationStandardHandler(std::function<OSStatus(EventRef)> handler);

// Number of handlers installed on a target (tests and leak checks).
size_t CountEventHandlers(EventTargetRef target);

// Sends a command to a target as kEventCommandProcess with the given attributes.
OSStatus SendCommand(EventTargetRef target, UInt32 commandID, UInt32 attributes,
                     MenuRef menu = nullptr, MenuItemIndex item = 0);

} // namespace vardo::hit
