/*
 * Ties a window's edit-text field to a pair of limits and an integer or real mode. Init looks up
 * the control and stores the object in the control's reference, which is how the static key filter
 * finds the limits again, so Init has to run before the field is typed in or validated. From then
 * on each keystroke is judged against the text it would change, and a dialog calls one of the
 * Validate methods before it uses the value. A refusal runs the callback, may rewrite the field,
 * and ends in an alert with the focus on the field. Text, key and limits are judged by functions
 * of NumericValidation.
 */
#include "library/UserInterface/NumericFieldValidator.h"

#include "library/Foundation/ExceptionReport.h"
#include "library/Foundation/FoundationException.h"
#include "library/Foundation/NumberFormat.h"
#include "library/Foundation/NumericValidation.h"
#include "library/Foundation/ProgramTraits.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string Utf8(CFStringRef text) {
    if (!text)
        return {};
    // The maximum size leaves out the terminating zero, hence the extra byte.
    CFIndex size = CFStringGetMaximumSizeForEncoding(CFStringGetLength(text), kCFStringEncodingUTF8) + 1;
    std::string buffer(static_cast<size_t>(size), '\0');
    if (!CFStringGetCString(text, buffer.data(), size, kCFStringEncodingUTF8))
        return {};
    // Cuts the worst-case buffer back to the bytes written. Without it the padding zeros would
    // count as part of the string, and a lookup or comparison with it would fail.
    buffer.resize(std::char_traits<char>::length(buffer.c_str()));
    return buffer;
}

// The field's text; null when it cannot be read. The caller releases it.
CFStringRef CopyFieldText(ControlRef control) {
    CFStringRef text = nullptr;
    if (!control || GetControlData(control, kControlEditTextPart, kControlEditTextCFStringTag, sizeof text, &text,
                                   nullptr) != noErr)
        return nullptr;
    return text;
}

// Writes a number with the locale's decimal separator, as the alert texts show it.
std::string LocaleNumber(const char* conversion, double value, bool integer) {
    // snprintf stops at 64 bytes, so a wide conversion or a huge value is cut short instead of
    // running over.
    char buffer[64];
    if (integer)
        std::snprintf(buffer, sizeof buffer, conversion, static_cast<long>(value));
    else
        std::snprintf(buffer, sizeof buffer, conversion, value);
    std::string s = buffer;
    const char separator = GetDecimalSeparatorCharacter();
    for (char& c : s)
        if (c == '.')
            c = separator;
    return s;
}

// Fills a message format's number conversions with the two limits, in order: integer
// conversions (%d, %ld, %i) with the limits truncated, real ones (%f, %g, %e) with the limits;
// precision and width are honoured. Any other conversion, and any beyond the second, stays
// literal, so a translated text can never make the formatter read what was not passed.
std::string FormatLimits(const std::string& format, double lower, double upper) {
    // Example: "%.1f to %.1f" with 0.5 and 10 gives "0.5 to 10.0"; "%ld" with 1.9 gives "1". The
    // count in used picks the limit, and it moves on only after a conversion that was filled in.
    std::string out;
    int used = 0;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') {
            out += format[i];
            continue;
        }
        if (i + 1 < format.size() && format[i + 1] == '%') {
            out += '%';
            ++i;
            continue;
        }
        // Collects flags, width and precision. A '*' is not among the accepted characters, so a
        // width that would be read from an argument ends up in the literal branch.
        size_t j = i + 1;
        while (j < format.size() && std::string_view("0123456789.-+ #").find(format[j]) != std::string_view::npos)
            ++j;
        std::string spec = format.substr(i, j - i);
        bool isLong = false;
        if (j < format.size() && format[j] == 'l') {
            isLong = true;
            ++j;
        }
        // A text ending inside a conversion, a third conversion or an overlong one puts out just
        // the percent sign. The loop then goes on with the next character, so "%s" comes out as
        // "%s".
        if (j >= format.size() || used >= 2 || spec.size() > 8) {
            out += format[i];
            continue;
        }
        const char kind = format[j];
        const double value = used == 0 ? lower : upper;
        if (kind == 'd' || kind == 'i') {
            // Integers are passed as long, so the conversion is rebuilt with "ld" whether the text
            // had %d, %i or %ld.
            out += LocaleNumber((spec + "ld").c_str(), value, true);
        } else if (!isLong && (kind == 'f' || kind == 'g' || kind == 'e')) {
            out += LocaleNumber((spec + kind).c_str(), value, false);
        } else {
            out += format[i];
            continue;
        }
        ++used;
        // Continues after the conversion's letter; the loop's own increment steps past it.
        i = j;
    }
    return out;
}

} // namespace

NumericFieldValidator::NumericFieldValidator(WindowRef window, unsigned long controlID, double lower, double upper,
                                             bool integerMode, InvalidCallback callback, const void* data)
    : fWindow(window), fControlID(static_cast<UInt32>(controlID)), fIntegerMode(integerMode), fLowerLimit(lower),
      fUpperLimit(upper), fInvalidCallback(callback), fCallbackData(data) {}

// The filter is taken off the control before its UPP is disposed, since the control may live on
// and would otherwise call a disposed procedure. The reference is cleared only while it still
// names this object, so one set later by someone else stays.
NumericFieldValidator::~NumericFieldValidator() {
    if (fControl) {
        ControlKeyFilterUPP none = nullptr;
        SetControlData(fControl, kControlEditTextPart, kControlEditTextKeyFilterTag, sizeof none, &none);
        if (GetControlReferencePtr(fControl) == this)
            SetControlReferencePtr(fControl, nullptr);
    }
    if (fKeyFilterUPP)
        DisposeControlKeyFilterUPP(fKeyFilterUPP);
}

void NumericFieldValidator::Init() {
    const ControlID id{CurrentProgram().signature, static_cast<SInt32>(fControlID)};
    GetControlByID(fWindow, &id, &fControl);
    if (fControl == nullptr) {
        std::fputs("Assertion failed: fControl != NULL (UserInterface/NumericFieldValidator)\n", stderr);
        std::abort();
    }
    fKeyFilterUPP = NewControlKeyFilterUPP(NumericFieldKeyFilter);
    // The reference goes in before the filter, so the first key filtered already finds its
    // validator.
    SetControlReferencePtr(fControl, this);
    SetControlData(fControl, kControlEditTextPart, kControlEditTextKeyFilterTag, sizeof fKeyFilterUPP, &fKeyFilterUPP);
}

void NumericFieldValidator::GetLimitValues(double* lower, double* upper) const {
    if (lower)
        *lower = fLowerLimit;
    if (upper)
        *upper = fUpperLimit;
}

// The text in the field is not checked again here. The filter and the validations read the limits
// on each call, so new ones count from the next key or check on.
void NumericFieldValidator::SetLimitValues(double lower, double upper) {
    fLowerLimit = lower;
    fUpperLimit = upper;
}

void NumericFieldValidator::SetIntegerMode(Boolean integerMode) { fIntegerMode = integerMode != 0; }

// When the number cannot be formatted, the field keeps its text.
void NumericFieldValidator::WriteValue(double value, CFStringRef format) {
    CFStringRef text = CreateStringWithLocaleFormat(value, format);
    if (!text)
        return;
    SetControlData(fControl, kControlEditTextPart, kControlEditTextCFStringTag, sizeof text, &text);
    CFRelease(text);
}

// The focus is set on both sides of the alert, so the person can correct the field at once
// whatever the alert did to the focus.
void NumericFieldValidator::Refuse(const char* explanation) {
    SetKeyboardFocus(fWindow, fControl, kControlEditTextPart);
    FoundationException("Input value is invalid.", explanation, 1).ShowNoteAlert(fWindow);
    SetKeyboardFocus(fWindow, fControl, kControlEditTextPart);
}

// Text that cannot be read counts as invalid, like text that is not accepted.
bool NumericFieldValidator::HoldsValidValue() const {
    try {
        CFStringRef text = CopyFieldText(fControl);
        const NumericFieldSettings settings{fIntegerMode != 0, fLowerLimit, fUpperLimit};
        double value = 0;
        const bool accepted = text && AcceptNumericText(text, settings, &value);
        if (text)
            CFRelease(text);
        return accepted;
    } catch (...) {
        // Not known to be valid; Validate tells the person when the value is used.
        return false;
    }
}

// The callback comes first and so still sees the refused text; then the field is reset, then the
// alert shows. If one of these throws, the later ones are skipped, but the answer is still false.
Boolean NumericFieldValidator::Validate(bool resetToDefault, double defaultValue) {
    try {
        if (HoldsValidValue())
            return true;
        if (fInvalidCallback)
            fInvalidCallback(fControl, fCallbackData);
        if (resetToDefault)
            WriteValue(defaultValue, fIntegerMode ? kSPQOutputFormatInteger : kSPQOutputFormatReal);
        // The range is written with one decimal in integer mode too.
        const std::string explanation =
            FormatLimits(LocalizedText("You must input numerical value from %.1f to %.1f."), fLowerLimit, fUpperLimit);
        Refuse(explanation.c_str());
    } catch (...) {
        // A refusal that could not be explained is still a refusal; what failed is shown instead.
        ShowCurrentException(fWindow);
    }
    return false;
}

// Unlike the other Validate, this one needs to know which side failed. With limits 1 to 30, "45"
// puts highValue in the field and shows highMessage, "0" puts in lowValue and shows lowMessage.
// Text that is no number also gets lowValue, but with the general range message.
Boolean NumericFieldValidator::Validate(double lowValue, double highValue, CFStringRef lowMessage,
                                        CFStringRef highMessage) {
    try {
        CFStringRef text = CopyFieldText(fControl);
        const NumericFieldSettings settings{fIntegerMode != 0, fLowerLimit, fUpperLimit};
        double value = 0;
        const NumericVerdict verdict =
            text ? ClassifyNumericText(text, settings, &value) : NumericVerdict::NotParsable;
        if (text)
            CFRelease(text);
        if (verdict == NumericVerdict::Valid)
            return true;
        if (fInvalidCallback)
            fInvalidCallback(fControl, fCallbackData);
        WriteValue(verdict == NumericVerdict::TooHigh ? highValue : lowValue,
                   fIntegerMode ? kSPQOutputFormatInteger : kSPQOutputFormatReal3);
        SetKeyboardFocus(fWindow, fControl, kControlEditTextPart);
        std::string format;
        if (verdict == NumericVerdict::TooLow)
            format = LocalizedText(Utf8(lowMessage));
        else if (verdict == NumericVerdict::TooHigh)
            format = LocalizedText(Utf8(highMessage));
        else
            format = LocalizedText(fIntegerMode ? "You must input numerical value from %ld to %ld."
                                                : "You must input numerical value from %.3f to %.3f.");
        // In integer mode the limits are shown as whole numbers by truncation.
        const double lower = fIntegerMode ? static_cast<double>(static_cast<long>(fLowerLimit)) : fLowerLimit;
        // The truncation here also covers a message that uses a real conversion: a limit of 29.97
        // shown with %.1f reads 29.0 in integer mode, not 30.0.
        const double upper = fIntegerMode ? static_cast<double>(static_cast<long>(fUpperLimit)) : fUpperLimit;
        Refuse(FormatLimits(format, lower, upper).c_str());
    } catch (...) {
        // A refusal that could not be explained is still a refusal; what failed is shown instead.
        ShowCurrentException(fWindow);
    }
    return false;
}

// Reads the number without checking it against the limits. Unreadable text gives 0, which looks
// the same as an entered 0, so call Validate first where the difference matters.
double NumericFieldValidator::GetDoubleValue() const {
    CFStringRef text = CopyFieldText(fControl);
    if (!text)
        return 0;
    double value = GetNumberWithLocaleFormat(text, kSPQInputFormatReal, nullptr);
    CFRelease(text);
    return value;
}

SInt16 NumericFieldValidator::NumericFieldKeyFilter(ControlRef control, SInt16*, SInt16* charCode, UInt16*) {
    try {
        if (!control || !charCode)
            return kControlKeyFilterBlockKey;
        auto* validator = static_cast<NumericFieldValidator*>(GetControlReferencePtr(control));
        CFStringRef text = CopyFieldText(control);
        // The length counts the CFString's characters while bytes holds UTF-8, so the two differ
        // once the text has a non-ASCII character. The text-length policy is given both.
        const long length = text ? CFStringGetLength(text) : 0;
        const std::string bytes = Utf8(text);
        if (text)
            CFRelease(text);
        // Stays an insertion point at the start of the text if the selection cannot be read.
        ControlEditTextSelectionRec selection{0, 0};
        GetControlData(control, kControlEditTextPart, kControlEditTextSelectionTag, sizeof selection, &selection,
                       nullptr);
        NumericFieldSettings settings;
        if (validator)
            settings = {validator->fIntegerMode != 0, validator->fLowerLimit, validator->fUpperLimit};
        // A control without a validator passes null settings, leaving the key check without mode
        // or limits.
        const NumericFieldSettings* given = validator ? &settings : nullptr;
        const char key = static_cast<char>(*charCode & 0xFF);
        const bool passes =
            CurrentProgram().numericKeyFilter == NumericKeyFilterPolicy::TextLength
                ? CineloomNumericKeyPasses(given, bytes, length, selection.selStart, selection.selEnd, key)
                : NumericKeyPasses(given, bytes, selection.selStart, selection.selEnd, key);
        if (passes)
            return kControlKeyFilterPassKey;
        SysBeep(10);
    } catch (...) {
        // The toolbox called in; a failure blocks the key.
    }
    return kControlKeyFilterBlockKey;
}
