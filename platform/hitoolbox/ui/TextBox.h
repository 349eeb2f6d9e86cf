// The scrolling text box's contents data ('tres'), for the control data calls.
#pragma once

#include "hitoolbox/Controls.h"

namespace vardo::hit {

OSStatus GetScrollingTextBoxContents(ControlRef control, Size bufferSize, void* buffer, Size* actualSize);
OSStatus SetScrollingTextBoxContents(ControlRef control, Size size, const void* data);

} // namespace vardo::hit
