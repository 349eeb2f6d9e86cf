/*
 * Turns a press of an arrow into a new number in an edit field. Init finds the two controls, loads
 * the arrows from the field and the limits, and stores the object as the arrows' reference, by
 * which the static action procedure gets back to it. That procedure runs Step, which reads the
 * field afresh, so a number typed between presses is the starting point. Step writes the field,
 * then the arrows, and sends the command last, when both already hold the new number.
 */
#include "cineloom/ui/dialogs/LittleArrowsController.h"

#include "cineloom/ui/dialogs/DialogSupport.h"

#include "library/Foundation/CineloomException.h"
#include "library/Foundation/ExceptionReport.h"
#include "library/Foundation/NumberFormat.h"
#include "hitoolbox/CarbonEvents.h"

#include <cmath>

namespace {

// This file's copies of the editor's number formats.
const CFStringRef kCNLInputFormatReal = CFSTR("#####.#;-#####.#;0");
const CFStringRef kCNLOutputFormatReal = CFSTR("####0.#;-####0.#;0.0");
const CFStringRef kCNLOutputFormatInteger = CFSTR("#####;-#####;0");

// Control values are whole numbers, so 2.5 is kept as 25; lround takes the nearest tenth, where a
// plain cast would cut 24.99 to 24.
SInt32 Tenths(double v) { return SInt32(std::lround(v * 10.0)); }

// The caller owns the returned string and must release it; null means the text could not be
// fetched.
CFStringRef CopyFieldText(ControlRef field) {
    CFStringRef text = nullptr;
    if (GetControlData(field, kControlEditTextPart, kControlEditTextCFStringTag, sizeof text,
                       &text, nullptr) != noErr)
        return nullptr;
    return text;
}

// The field's number; false when its text cannot be read as one.
bool ReadField(ControlRef field, double* value) {
    CFStringRef text = CopyFieldText(field);
    if (!text)
        return false;
    signed char result = fFormatOK;
    *value = GetNumberWithLocaleFormat(text, kCNLInputFormatReal, &result);
    CFRelease(text);
    return result == fFormatOK || result == fBestGuess;
}

} // namespace

LittleArrowsController::LittleArrowsController(WindowRef window, SInt32 arrowsID, SInt32 fieldID,
                                               double lower, double upper, double step,
                                               bool integerMode)
    : fWindow(window), fArrowsID(arrowsID), fIntegerMode(integerMode), fFieldID(fieldID),
      fLower(lower), fUpper(upper), fStep(step) {}

LittleArrowsController::~LittleArrowsController() {
    // The action and the reference come off before the procedure pointer is disposed of, so the
    // control is left pointing at neither. Once Init has found the arrows, the window must outlive
    // this object.
    if (fArrows) {
        SetControlAction(fArrows, nullptr);
        SetControlReferencePtr(fArrows, nullptr);
    }
    DisposeControlActionUPP(fAction);
}

void LittleArrowsController::Init() {
    const ControlID arrowsID{'Cnlm', fArrowsID}, fieldID{'Cnlm', fFieldID};
    OSStatus err = GetControlByID(fWindow, &arrowsID, &fArrows);
    if (err == noErr)
        err = GetControlByID(fWindow, &fieldID, &fField);
    if (err != noErr || !fArrows || !fField)
        throw CineloomException(err != noErr ? err : errUnknownControl, nullptr);
    double value = 0.0;
    if (!ReadField(fField, &value))
        value = 0.0;
    SetControl32BitMinimum(fArrows, Tenths(fLower));
    SetControl32BitMaximum(fArrows, Tenths(fUpper));
    SetControl32BitValue(fArrows, Tenths(value));
    fAction = NewControlActionUPP(LittleArrowsAction);
    SetControlReferencePtr(fArrows, this);
    SetControlAction(fArrows, fAction);
}

void LittleArrowsController::GetLimitValues(double& lower, double& upper) const {
    lower = fLower;
    upper = fUpper;
}

void LittleArrowsController::SetLimitValues(double lower, double upper) {
    fLower = lower;
    fUpper = upper;
    if (fArrows) {
        SetControl32BitMinimum(fArrows, Tenths(lower));
        SetControl32BitMaximum(fArrows, Tenths(upper));
    }
}

void LittleArrowsController::LittleArrowsAction(ControlRef arrows, ControlPartCode part) {
    auto* controller = static_cast<LittleArrowsController*>(GetControlReferencePtr(arrows));
    if (!controller)
        return;
    try {
        controller->Step(part);
    } catch (...) {
        ShowCurrentException(controller->fWindow);
    }
}

void LittleArrowsController::Step(ControlPartCode part) {
    double parsed = 0.0;
    if (!ReadField(fField, &parsed))
        return;
    double v = parsed;
    // From 2.7 with a step of 0.5, up gives 3.2, which snaps to 3.0, and down gives 2.2, which
    // snaps to 2.0.
    if (part == kControlUpButtonPart)
        v += fStep;
    else if (part == kControlDownButtonPart)
        v -= fStep;
    // Toward zero, onto a multiple of the step. A tiny allowance keeps 2.5 / 0.5 from landing
    // just under 5 through rounding.
    if (fStep > 0)
        v = v >= 0 ? std::floor(v / fStep + 1e-9) * fStep : std::ceil(v / fStep - 1e-9) * fStep;
    if (v > fUpper)
        v = fUpper;
    if (v < fLower)
        v = fLower;
    // At an upper limit of 10.0, 10.5 is cut back to 10.0 and nothing has changed, so no text is
    // written and no command sent. The arrows' value is compared as well, since typing may have
    // changed the field alone.
    if (std::fabs(v - parsed) < 0.001 && GetControl32BitValue(fArrows) == Tenths(v))
        return;
    CFStringRef text =
        CreateStringWithLocaleFormat(v, fIntegerMode ? kCNLOutputFormatInteger : kCNLOutputFormatReal);
    if (text) {
        SetControlData(fField, kControlEditTextPart, kControlEditTextCFStringTag, sizeof text,
                       &text);
        CFRelease(text);
    }
    SetControl32BitValue(fArrows, Tenths(v));
    SetKeyboardFocus(fWindow, fField, kControlEditTextPart);
    Draw1Control(fField);
    UInt32 command = 0;
    if (GetControlCommandID(fArrows, &command) == noErr && command != 0) {
        HICommand hi{};
        hi.commandID = command;
        ProcessHICommand(&hi);
    }
}
