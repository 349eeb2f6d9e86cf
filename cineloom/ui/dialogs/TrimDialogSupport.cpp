/*
 * Holds the steps the trimming dialogs have in common as free functions that keep no state between
 * calls. A dialog with a duration field reads it in tenths and clamps the result to its limits;
 * once a new range is stored in the model, the cut check tells whether the caution is due. The
 * layout helper works from bounds recorded earlier, so a dialog must record its controls before
 * fitting its preview.
 */
#include "cineloom/ui/dialogs/TrimDialogSupport.h"

#include "cineloom/ui/dialogs/DialogSupport.h"

#include "cineloom/engine/model/CineloomModel.h"

#include "library/Foundation/CineloomException.h"
#include "library/Foundation/NumberFormat.h"
#include "toolbox/FixMath.h"

#include <cmath>
#include <cstdio>

namespace {

const CFStringRef kCNLInputFormatReal = CFSTR("#####.#;-#####.#;0");
const CFStringRef kCNLOutputFormatReal = CFSTR("####0.#;-####0.#;0.0");

} // namespace

bool ReadTenthsField(ControlRef field, double* value) {
    CFStringRef text = nullptr;
    if (!field || GetControlData(field, kControlEditTextPart, kControlEditTextCFStringTag,
                                 sizeof text, &text, nullptr) != noErr || !text)
        return false;
    signed char result = fFormatOK;
    const double v = GetNumberWithLocaleFormat(text, kCNLInputFormatReal, &result);
    CFRelease(text);
    // A best guess still counts as a number. On failure the caller's value is left untouched, so a
    // default set beforehand survives.
    if ((result != fFormatOK && result != fBestGuess) || !std::isfinite(v))
        return false;
    // A small allowance so that a typed 2.3 held as 2.2999... stays 2.3.
    *value = std::trunc(v * 10.0 + (v < 0 ? -1e-9 : 1e-9)) / 10.0;
    return true;
}

void WriteRealField(ControlRef field, double value) {
    if (!field)
        return;
    CFStringRef text = CreateStringWithLocaleFormat(value, kCNLOutputFormatReal);
    if (!text)
        return;
    SetControlData(field, kControlEditTextPart, kControlEditTextCFStringTag, sizeof text, &text);
    CFRelease(text);
    Draw1Control(field);
}

// Snapping gives the exact limit: within 0.5..99.5, 0.505 becomes 0.5 and 120 becomes 99.5.
double ClampAndSnap(double value, double lower, double upper) {
    value = std::fmin(std::fmax(value, lower), upper);
    if (std::fabs(value - lower) < 0.01)
        return lower;
    if (std::fabs(value - upper) < 0.01)
        return upper;
    return value;
}

OSStatus FitTrimPreviewArea(const RecordedLayout& layout, SInt32 boxID,
                            const std::vector<SInt32>& followers,
                            const std::vector<SInt32>& movers, bool shrinkWindow) {
    if (OSStatus err = FitPreviewArea(layout, boxID, followers))
        return err;
    WindowRef window = layout.Window();
    Rect box{};
    if (ControlRef c = CNLControl(window, boxID))
        GetControlBounds(c, &box);
    // Positive when the box has become shorter: a recorded bottom of 300 and a present one of 260
    // give 40, and a mover recorded at top 320 goes to 280. Starting from recorded bounds keeps
    // repeated calls from adding up.
    const short dy = short(layout.Bounds(boxID).bottom - box.bottom);
    for (SInt32 id : movers) {
        Rect r = layout.Bounds(id);
        r.top = short(r.top - dy);
        r.bottom = short(r.bottom - dy);
        if (ControlRef c = CNLControl(window, id))
            SetControlBounds(c, &r);
    }
    // The window shrinks from its present size, not a recorded one, so calling this again before
    // the size is put back shrinks it further.
    if (shrinkWindow && dy != 0) {
        Rect content{};
        GetWindowBounds(window, kWindowContentRgn, &content);
        content.bottom = short(content.bottom - dy);
        SetWindowBounds(window, kWindowContentRgn, &content);
    }
    return noErr;
}

bool IsItemRangeCut(CineloomModel* model, short item) {
    double start = 0, end = 0, duration = 0;
    const bool text = model->IsTextTrim(item, &start, &end);
    const bool effect = model->IsEffectTrim(item, &start, &end);
    const bool next = model->IsTransitionTrim(item, &duration);
    // A transition is asked for by the item it leaves, so the one into this item is looked up
    // under item - 1; item 0 has no predecessor.
    const bool previous = item > 0 && model->IsTransitionTrim(short(item - 1), &duration);
    return text || effect || next || previous;
}

void ShowTrimCaution(WindowRef window) {
    CineloomException("Trim change title", "Trim change message", 1)
        .ShowCautionAlert(window, "OK", "Cancel");
}

std::string TrimLengthText(double seconds) {
    // Rounding to whole tenths first lets the carry reach the minutes: 59.96 becomes 600 tenths
    // and reads 1:00.0, not 0:60.0.
    const long n = roundtol(seconds * 10.0);
    char text[64];
    std::snprintf(text, sizeof text, "%ld:%02ld%c%1ld", n / 600, (n % 600) / 10,
                  GetDecimalSeparatorCharacter(), (n % 600) % 10);
    return text;
}
