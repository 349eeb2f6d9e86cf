// The guidance area at the top of both movie programs' main windows: its text box, which shows
// one text resource per step, and the controls that move down or up as the area is shown or
// hidden.
#pragma once

#include "hitoolbox/Controls.h"
#include "hitoolbox/MacWindows.h"

// Shows the text resource in the window's guidance box: a scrolling text box reads its text
// once, so the box is made anew over the old one's bounds with its ID and accessible name.
// Nothing happens without a box, or when it already shows that text.
void ShowGuidanceText(WindowRef window, const ControlID& boxID, SInt16 textID);
// Moves every subcontrol of the parent dv pixels down (up when negative), invalidating where
// each stood and where it stands now.
void OffsetSubControls(WindowRef window, ControlRef parent, SInt16 dv);
