/*
 * Counts the live guards, so the first sets the watch cursor and the last sets the arrow, whatever
 * cursor was showing before.
 */
#include "library/Foundation/ui/SetBusyCursor.h"

#include "hitoolbox/Appearance.h"
#include "toolbox/MacTypes.h"

namespace {
// Main thread only.
SInt32 gSetBusyCursorNestingLevel = 0;
} // namespace

SetBusyCursor::SetBusyCursor() {
    if (++gSetBusyCursorNestingLevel == 1)
        SetThemeCursor(kThemeWatchCursor);
}

SetBusyCursor::~SetBusyCursor() {
    if (--gSetBusyCursorNestingLevel == 0)
        SetThemeCursor(kThemeArrowCursor);
}

long SetBusyCursor::NestingLevel() { return gSetBusyCursorNestingLevel; }
