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
// waits when it is not the main thread. Served by a main-thread wait that keeps Qt's loop still
// (ServeMainQueueFromWait), f runs there at once: that wait may be waiting for the caller.
void RunOnMainLoop(std::function<void()> f);
// The push-button property that marks a window's cancel button (key equivalent Escape).
inline constexpr const char* kCancelButtonProperty = "nsCancelButton";
// The line-edit property set while the program itself sets the text: no edit of the person's,
// so a formatter's refusal of it is not heard.
inline constexpr const char* kProgramTextProperty = "nsProgramText";

} // namespace vardo::ak
