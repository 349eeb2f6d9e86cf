// Window levels: numbered layers of the z-order. A window above the normal level stays above
// every window of a lower level, whatever was activated or brought forward since; windows of one
// level keep their own front-to-back order. Carbon classes have the level of their layer
// (floating and utility windows above documents); alert and modal classes stay at the normal
// level, where the modal stack, not the order, gives them the input.
#pragma once

#include "hitoolbox/MacWindows.h"

#include <cstdint>

typedef int32_t CGWindowLevel;
typedef int32_t CGWindowLevelKey;

enum : CGWindowLevelKey {
    kCGBaseWindowLevelKey = 0,
    kCGMinimumWindowLevelKey = 1,
    kCGDesktopWindowLevelKey = 2,
    kCGBackstopMenuLevelKey = 3,
    kCGNormalWindowLevelKey = 4,
    kCGFloatingWindowLevelKey = 5,
    kCGTornOffMenuWindowLevelKey = 6,
    kCGDockWindowLevelKey = 7,
    kCGMainMenuWindowLevelKey = 8,
    kCGStatusWindowLevelKey = 9,
    kCGModalPanelWindowLevelKey = 10,
    kCGPopUpMenuWindowLevelKey = 11,
    kCGDraggingWindowLevelKey = 12,
    kCGScreenSaverWindowLevelKey = 13,
    kCGMaximumWindowLevelKey = 14,
    kCGOverlayWindowLevelKey = 15,
    kCGHelpWindowLevelKey = 16,
    kCGUtilityWindowLevelKey = 17,
    kCGDesktopIconWindowLevelKey = 18,
    kCGCursorWindowLevelKey = 19,
    kCGAssistiveTechHighWindowLevelKey = 20,
};

inline constexpr CGWindowLevel kCGNormalWindowLevel = 0;

// The level of a key; an unknown key answers the normal level.
CGWindowLevel CGWindowLevelForKey(CGWindowLevelKey key);

namespace vardo::hit {

// The level a window of that class starts with.
CGWindowLevel LevelOfWindowClass(WindowClass windowClass);
// Moves the window to a level (paramErr for a disposed or NULL window). A visible window takes
// its place at the front of its new level.
OSStatus SetWindowLevel(WindowRef window, CGWindowLevel level);
CGWindowLevel GetWindowLevel(WindowRef window);

} // namespace vardo::hit
