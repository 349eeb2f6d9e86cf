// Static operations on the controls of a window found by their control ID: edit-text contents
// as bytes, a number, a four-character code or a CFString, 32-bit values, enabling and a
// fixed-width font. Every operation answers an OS error code and throws nothing; the callers
// turn errors into exceptions. A redraw argument of exactly 1 redraws the control at once.
#pragma once

#include "corefoundation/CFString.h"
#include "hitoolbox/Controls.h"
#include "hitoolbox/MacWindows.h"

class ControlUtility {
public:
    ControlUtility() = delete;

    // *length on entry is the size of buffer (zero byte included); the text is cut at a
    // character boundary to fit it, and *length answers the bytes written before the zero.
    static OSErr GetEditTextDataNewCString(WindowRef window, ControlID* id, char* buffer, long* length);
    static OSErr GetEditTextDataSInt32(WindowRef window, ControlID* id, long* value);
    static OSErr GetEditTextDataOSType(WindowRef window, ControlID* id, unsigned long* type);
    static OSErr GetEditTextDataDouble(WindowRef window, ControlID* id, double* value);
    static OSErr GetEditTextDataNewCFString(WindowRef window, ControlID* id, CFStringRef* text);
    static OSErr SetEditTextCFString(WindowRef window, ControlID* id, CFStringRef text, unsigned char redraw);
    static OSErr SetEditTextCString(WindowRef window, ControlID* id, const char* text, unsigned char redraw);
    static OSErr SetStaticTextCFString(WindowRef window, ControlID* id, CFStringRef text, unsigned char redraw);
    static OSErr GetControlData(WindowRef window, ControlID* id, long* value);
    static OSErr SetControlData(WindowRef window, ControlID* id, long value, unsigned char redraw);
    static OSErr EnableDisableControl(WindowRef window, ControlID* id, unsigned char enable, unsigned char redraw);
    static OSErr EnableControl(WindowRef window, ControlID* id, unsigned char redraw);
    static OSErr DisableControl(WindowRef window, ControlID* id, unsigned char redraw);
    static OSErr SetControlFontFixedWidth(WindowRef window, ControlID* id);
};
