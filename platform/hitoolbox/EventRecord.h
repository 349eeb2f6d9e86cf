// The classic event record that players and dialogs are handed.
#pragma once

#include "toolbox/MacTypes.h"

typedef UInt16 EventKind;
typedef UInt16 EventModifiers;

struct EventRecord {
    EventKind what;
    UInt32 message;  // keys: character | key code << 8; mouse-down: the window's port
    UInt32 when;     // ticks
    Point where;     // global
    EventModifiers modifiers;
};

enum : EventKind {
    nullEvent = 0,
    mouseDown = 1,
    mouseUp = 2,
    keyDown = 3,
    keyUp = 4,
    autoKey = 5,
    updateEvt = 6,
    activateEvt = 8,
};

enum : UInt32 { charCodeMask = 0x000000FF, keyCodeMask = 0x0000FF00 };
