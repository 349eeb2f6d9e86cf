// What the AppKit layer's files share inside the layer.
#pragma once

#include "appkit/AppKit.h"

#include <vector>

namespace vardo::ak {

// Every live window, in creation order (main thread only).
std::vector<NSWindow*>& AllWindows();
// After a window closed: a modal session on it ends, and the application may end with its last
// window.
void WindowClosed(NSWindow* window);
// Runs f on the main thread from Qt's loop rather than inside the hand-off, so that a nested
// loop in it (modal session, alert) still lets the hand-off serve other threads; the caller
// waits when it is not the main thread.
void RunOnMainLoop(std::function<void()> f);

} // namespace vardo::ak
