// Guards an edit field whose text becomes a name on disk (Step 3's file base name and folder
// name). Its key filter refuses, with a beep, the path separators "/" and ":", function,
// navigation and entry keys, and keystrokes with only control or only option held; Validate
// turns every "/", ":" and yen sign into a hyphen and cuts the text to the field's maximum.
#pragma once

#include "hitoolbox/Controls.h"
#include "hitoolbox/MacWindows.h"

#include <cstddef>

// The first units of the string, at most maxUnits of them and maxBytes in UTF-8, never ending
// inside a character; the caller releases it.
CFStringRef CreateTruncatedName(CFStringRef string, CFIndex maxUnits, size_t maxBytes);

class PathTextFieldValidator {
public:
    PathTextFieldValidator(WindowRef window, unsigned long controlNumber, long maxTextLength);
    virtual ~PathTextFieldValidator();
    PathTextFieldValidator(const PathTextFieldValidator&) = delete;
    PathTextFieldValidator& operator=(const PathTextFieldValidator&) = delete;

    // Finds the field and installs the key filter; throws StillpickException with
    // "PathTextFieldValidator::Init()".
    virtual void Init();
    // Takes effect at the next Validate.
    void SetMaxTextLength(long length) { fMaxTextLength = SInt32(length); }
    long GetMaxTextLength() const { return fMaxTextLength; }
    // Cleans the field's text; false when it had to be cut (the insertion point then stands
    // after the last character kept, and the system beeps). Never throws.
    bool Validate();

    // The edit field's key filter: 1 passes the key, 0 blocks it with a beep. Throws nothing.
    static SInt16 ControlKeyFilter(ControlRef control, SInt16* keyCode, SInt16* charCode, UInt16* modifiers);

private:
    WindowRef fWindowRef;
    UInt32 fControlNumber;
    SInt32 fMaxTextLength;
    ControlRef fControl = nullptr;
    ControlKeyFilterUPP fKeyFilterUPP = nullptr;
};
