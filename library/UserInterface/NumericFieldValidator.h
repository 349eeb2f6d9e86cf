// Binds a numeric edit-text field of a window: a key filter that lets only sensible keys
// through (by the program's policy) and the validations the dialogs call before they take a
// value over, which on a refusal reset the field, focus it and show a note alert.
#pragma once

#include "hitoolbox/Controls.h"
#include "hitoolbox/MacWindows.h"

class NumericFieldValidator {
public:
    typedef void (*InvalidCallback)(ControlRef control, const void* data);

    NumericFieldValidator(WindowRef window, unsigned long controlID, double lower, double upper, bool integerMode,
                          InvalidCallback callback, const void* data);
    NumericFieldValidator(const NumericFieldValidator&) = delete;
    NumericFieldValidator& operator=(const NumericFieldValidator&) = delete;
    virtual ~NumericFieldValidator();

    // Finds the field {program signature, id}; a window without it stops the program.
    virtual void Init();

    void GetLimitValues(double* lower, double* upper) const;
    void SetLimitValues(double lower, double upper);
    void SetIntegerMode(Boolean integerMode);

    // Both programs: the text within the limits (0.001 tolerance); refused, the field gets
    // defaultValue when resetToDefault and the alert shows the range with one decimal.
    Boolean Validate(bool resetToDefault, double defaultValue);
    // The frame extraction program: refused, the field always gets highValue (too high) or
    // lowValue, and the alert shows the caller's message for the side, formatted with the limits.
    Boolean Validate(double lowValue, double highValue, CFStringRef lowMessage, CFStringRef highMessage);
    // The first check of Validate(bool, double) alone: no callback, no reset, no alert, the
    // focus left where it is. For a dialog following each keystroke, whose text is not valid
    // for a moment while a person types ("-" on the way to "-5", a field emptied to retype).
    bool HoldsValidValue() const;
    double GetDoubleValue() const;

    // The control key filter: pass (1) or block (0, with a beep). Throws nothing.
    static SInt16 NumericFieldKeyFilter(ControlRef control, SInt16* keyCode, SInt16* charCode, UInt16* modifiers);

private:
    void WriteValue(double value, CFStringRef format);
    void Refuse(const char* explanation);

    WindowRef fWindow;
    UInt32 fControlID;
    UInt32 fIntegerMode;
    double fLowerLimit;
    double fUpperLimit;
    InvalidCallback fInvalidCallback;
    const void* fCallbackData;
    ControlRef fControl = nullptr;
    ControlKeyFilterUPP fKeyFilterUPP = nullptr;
};
