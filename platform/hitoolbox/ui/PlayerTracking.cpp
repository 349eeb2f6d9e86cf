// The window layer's answer to players in a port (the movie controller's slider): where a
// window's port sits on the screen, and the mouse while its button stays down, waited for in
// the same nested tracking loop as TrackMouseLocation, so timers keep firing while a slider is
// dragged.
#include "UIInternal.h"

#include "hitoolbox/PlayerTracking.h"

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

} // namespace

void InstallPlayerTracking() {
    static WindowPlayerTracking source;
    if (!GetPlayerTrackingSource())
        SetPlayerTrackingSource(&source);
}

} // namespace vardo::hit
