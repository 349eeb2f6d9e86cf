// What players drawing into a window's port (a movie and its controller) need from the window
// layer: where the port sits on the screen, the mouse while its button stays down (waited for
// in the same nested tracking loop as TrackMouseLocation, so timers keep firing while a slider
// is dragged), and the window showing what they drew outside its update pass.
#include "UIInternal.h"

#include "hitoolbox/PlayerTracking.h"
#include "quickdraw/QDOffscreen.h"

#include <QCoreApplication>
#include <QThread>

namespace vardo::hit {
namespace {

class WindowPlayerTracking : public PlayerTrackingSource {
public:
    Point GlobalToPortLocal(const void* port, Point global) override {
        // A port with no window (an offscreen world) sits at the screen's origin.
        auto* p = static_cast<CGrafPtr>(const_cast<void*>(port));
        if (!p)
            return global;
        const Rect& b = p->pixMap.bounds;
        WindowRef w = GetWindowFromPort(p);
        const int top = w ? w->content.top : 0, left = w ? w->content.left : 0;
        return Point{SInt16(global.v - (top - b.top)), SInt16(global.h - (left - b.left))};
    }

    bool NextMouse(Point* global) override {
        Point at{0, 0};
        const MouseTrackingResult r = TrackNextMouse(&at, nullptr);
        if (global)
            *global = at;
        // A move without the button means its release went elsewhere: the drag is over.
        return r == kMouseTrackingMouseDragged || r == kMouseTrackingMouseDown;
    }
};

// Only the main thread draws into windows' ports; other threads' ports are offscreen worlds.
void ShowDrawn(CGrafPtr port, const Rect& area) {
    const QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread())
        return;
    WindowRef w = GetWindowFromPort(port);
    if (!w || w->disposed || !w->widget)
        return;
    // Local coordinates to the port's pixels, below any menu bar.
    const Rect& b = port->pixMap.bounds;
    w->widget->update(area.left - b.left, area.top - b.top + w->menuBarHeight,
                      area.right - area.left, area.bottom - area.top);
}

} // namespace

void InstallPlayerSupport() {
    static WindowPlayerTracking source;
    if (!GetPlayerTrackingSource())
        SetPlayerTrackingSource(&source);
    qd::SetPortDrawnHook(ShowDrawn);
}

} // namespace vardo::hit
