// The classic event record that movie controllers and drag tracking take. Only the record: the
// window layer converts its events to it (hitoolbox/EventRecord.h), and the movie layer below
// that reads it without the window layer.
#pragma once

#include "toolbox/MacTypes.h"

enum : UInt16 {
    nullEvent = 0,
    mouseDown = 1,
    mouseUp = 2,
    keyDown = 3,
    keyUp = 4,
    autoKey = 5,
    updateEvt = 6,
    activateEvt = 8,
    osEvt = 15,
};

// Masks of a key event's message: the character code and the virtual key code.
enum : UInt32 { charCodeMask = 0x000000FF, keyCodeMask = 0x0000FF00 };

struct EventRecord {
    UInt16 what;
    UInt32 message;  // keys: character | key code << 8; mouse events: the window's port
    UInt32 when;     // ticks (sixtieths of a second)
    Point where;     // global
    UInt16 modifiers;
};
