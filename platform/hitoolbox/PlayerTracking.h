// What a player in a port needs from the window layer while it handles a click: where the
// port sits on the screen, and the mouse until its button is released (a slider being
// dragged). The window layer installs a source; without one, ports sit at the screen's
// origin and a click ends at once. Qt-free, so the movie layer can use it.
#pragma once

#include "toolbox/MacTypes.h"

namespace vardo::hit {

class PlayerTrackingSource {
public:
    virtual ~PlayerTrackingSource() = default;
    // A global point in the local coordinates of the port (a window's or an offscreen one).
    virtual Point GlobalToPortLocal(const void* port, Point global) = 0;
    // Waits for the mouse to move or its button to be released; answers the global point and
    // true while the button is still down.
    virtual bool NextMouse(Point* global) = 0;
};

// The installed source, or null; the caller keeps it alive while installed.
void SetPlayerTrackingSource(PlayerTrackingSource* source);
PlayerTrackingSource* GetPlayerTrackingSource();

} // namespace vardo::hit
