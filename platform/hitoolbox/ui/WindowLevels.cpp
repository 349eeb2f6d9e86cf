/*
 * Turns level keys and window classes into numeric levels and keeps the shared front-to-back
 * window list sorted by them, highest first. Each window record holds its own level; a change
 * stores it, sets the widget's stay-on-top hint, puts a visible window at the front of the list
 * and then sorts. The sort also raises the widgets again so that Qt's stacking follows the list.
 * Code that inserts a window at the front must run the sort afterwards, or a normal window could
 * stand ahead of a floating one.
 */
#include "hitoolbox/ui/UIInternal.h"

#include "hitoolbox/WindowLevels.h"

#include <QWidget>

#include <algorithm>
#include <climits>

CGWindowLevel CGWindowLevelForKey(CGWindowLevelKey key) {
    constexpr CGWindowLevel reserved = 16;
    // The reserved margin at both ends keeps the sums and differences below within 32 bits.
    constexpr CGWindowLevel base = INT32_MIN, minimum = base + reserved, maximum = INT32_MAX - reserved;
    switch (key) {
    case kCGBaseWindowLevelKey: return base;
    case kCGMinimumWindowLevelKey: return minimum;
    case kCGDesktopWindowLevelKey: return minimum + 20;
    case kCGDesktopIconWindowLevelKey: return minimum + 40;
    case kCGBackstopMenuLevelKey: return -20;
    case kCGNormalWindowLevelKey: return kCGNormalWindowLevel;
    case kCGFloatingWindowLevelKey: return 3;
    case kCGTornOffMenuWindowLevelKey: return 3;
    case kCGModalPanelWindowLevelKey: return 8;
    case kCGUtilityWindowLevelKey: return 19;
    case kCGDockWindowLevelKey: return 20;
    case kCGMainMenuWindowLevelKey: return 24;
    case kCGStatusWindowLevelKey: return 25;
    case kCGPopUpMenuWindowLevelKey: return 101;
    case kCGOverlayWindowLevelKey: return 102;
    case kCGHelpWindowLevelKey: return 200;
    case kCGDraggingWindowLevelKey: return 500;
    case kCGScreenSaverWindowLevelKey: return 1000;
    case kCGAssistiveTechHighWindowLevelKey: return 1500;
    case kCGCursorWindowLevelKey: return maximum - 1;
    case kCGMaximumWindowLevelKey: return maximum;
    default: return kCGNormalWindowLevel;
    }
}

namespace vardo::hit {

// Dialogs, sheets and alerts share the normal level with documents, so among them only the order
// of the list decides.
CGWindowLevel LevelOfWindowClass(WindowClass windowClass) {
    switch (windowClass) {
    case kFloatingWindowClass: return CGWindowLevelForKey(kCGFloatingWindowLevelKey);
    case kUtilityWindowClass: return CGWindowLevelForKey(kCGUtilityWindowLevelKey);
    default: return kCGNormalWindowLevel;
    }
}

void KeepLevelsInOrder() {
    auto& order = WindowOrder();
    // Stability keeps the order within a level: A at 0, B at 3 and C at 0 become B, A, C.
    std::stable_sort(order.begin(), order.end(),
                     [](WindowRef a, WindowRef b) { return a->level > b->level; });
    // Qt stacks by raising: the raised windows above the normal level go up again, lowest
    // level and backmost first, so the front of the highest level ends on top.
    for (auto it = order.rbegin(); it != order.rend(); ++it)
        if ((*it)->level > kCGNormalWindowLevel && (*it)->visible && (*it)->widget)
            (*it)->widget->raise();
}

OSStatus SetWindowLevel(WindowRef w, CGWindowLevel level) {
    if (!w || w->disposed)
        return paramErr;
    // An unchanged level returns before the reordering, so setting it again does not bring the
    // window forward.
    if (w->level == level)
        return noErr;
    w->level = level;
    if (w->widget) {
        // A window manager keeps raised layers above others only with this hint; changing
        // flags hides a shown widget, which is shown again.
        const bool shown = w->widget->isVisible();
        w->widget->setWindowFlag(Qt::WindowStaysOnTopHint, level > kCGNormalWindowLevel);
        if (shown)
            w->widget->show();
    }
    auto& order = WindowOrder();
    // Put at the very front, the window comes out of the stable sort as the first of its new
    // level. A hidden window stays out of the list until ShowWindow inserts it.
    if (w->visible) {
        order.erase(std::remove(order.begin(), order.end(), w), order.end());
        order.insert(order.begin(), w);
    }
    KeepLevelsInOrder();
    return noErr;
}

CGWindowLevel GetWindowLevel(WindowRef w) { return w && !w->disposed ? w->level : kCGNormalWindowLevel; }

} // namespace vardo::hit
