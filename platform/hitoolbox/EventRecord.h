// The classic event record (toolbox/EventRecord.h) made from a Carbon event.
#pragma once

#include "hitoolbox/CarbonEvents.h"
#include "toolbox/EventRecord.h"

// Mouse-down and mouse-up, key-down, auto-key (a repeat) and key-up: what, message, when
// (the event's time in ticks, rounded), where (the mouse location, global) and modifiers.
// False (the record a null event) for any other event.
Boolean ConvertEventRefToEventRecord(EventRef event, EventRecord* record);
