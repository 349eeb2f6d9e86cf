// A window's control found by its signature and ID, as tests reach the controls a window was
// built with. Header only: its users link the Control Manager already.
#pragma once

#include "hitoolbox/Controls.h"

namespace vardo::test {

// The control, or nullptr when the window has none of that signature and ID.
inline ControlRef ControlByID(WindowRef window, OSType signature, SInt32 id) {
    const ControlID cid{signature, id};
    ControlRef control = nullptr;
    if (GetControlByID(window, &cid, &control) != noErr)
        return nullptr;
    return control;
}

} // namespace vardo::test
