// Screens: graphics devices standing for the window system's screens, in global coordinates
// (the main screen's top-left is (0, 0)). They come from one source, Qt's screens unless a test
// replaced it, so that every call sees the same screens.
#pragma once

#include "hitoolbox/MacWindows.h"

#include <functional>
#include <vector>

// A screen as the device list holds it: its bounds in global coordinates. Handles stay valid
// for the life of the process; a screen that went away keeps its last bounds.
struct GDevice {
    SInt16 gdRefNum;  // the screen's place in the source, 0 the main screen
    Rect gdRect;
};

typedef UInt32 WindowConstrainOptions;
enum : WindowConstrainOptions {
    kWindowConstrainMayResize = 1 << 0,
    kWindowConstrainMoveRegardlessOfFit = 1 << 1,
    kWindowConstrainAllowPartial = 1 << 2,
    kWindowConstrainCalcOnly = 1 << 3,
    kWindowConstrainStandardOptions = kWindowConstrainMoveRegardlessOfFit,
};

GDHandle GetMainDevice();
// The screen holding the largest part of the window's region (content or structure), and that
// screen's bounds; the main screen when the window meets none.
OSStatus GetWindowGreatestAreaDevice(WindowRef window, WindowRegionCode region, GDHandle* outDevice,
                                     Rect* outGreatestDeviceRect);
// The screen's bounds less what panels (a menu bar, a dock) keep for themselves.
OSStatus GetAvailableWindowPositioningBounds(GDHandle device, Rect* availableRect);
// Moves the window's structure onto the positioning bounds of the screen holding most of the
// region (or onto inScreenRect when given); with kWindowConstrainMayResize it first shrinks a
// structure larger than those bounds. outStructure gets the structure's new bounds; with
// kWindowConstrainCalcOnly the window stays where it is.
OSStatus ConstrainWindowToScreen(WindowRef window, WindowRegionCode region, WindowConstrainOptions options,
                                 const Rect* inScreenRect, Rect* outStructure);

namespace vardo::hit {

struct ScreenGeometry {
    Rect bounds;     // the whole screen, global coordinates
    Rect available;  // less the panels
};
// The screens of the moment, the main one first.
std::vector<ScreenGeometry> CurrentScreens();
// Replaces the screens every call sees (tests: a small screen, two screens side by side, a
// panel); an empty function gives Qt's screens back.
void SetScreenSource(std::function<std::vector<ScreenGeometry>()> source);

} // namespace vardo::hit
