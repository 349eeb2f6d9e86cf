#include "library/Foundation/NumericValidation.h"

#include "library/Foundation/NumberFormat.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace {

bool Near(double a, double b, double tolerance) { return std::fabs(a - b) < tolerance; }

bool Parsed(signed char result) { return result == fFormatOK || result == fBestGuess; }

// A key typed over the selection [selStart, selEnd): the text keeps a minus sign after it, so
// what is typed would stand before the sign.
bool KeepsMinusAfter(const std::string& text, int selEnd) {
    return text.find('-', size_t(std::max(selEnd, 0))) != std::string::npos;
}

// The minus sign may go first only: typed at the start, where the text keeps no sign of its own
// outside the selection it replaces.
bool MinusPasses(const NumericFieldSettings* s, const std::string& text, int selStart, int selEnd) {
    return s && s->lowerLimit < 0 && std::fabs(s->lowerLimit) >= 0.001 && selStart == 0 &&
           !KeepsMinusAfter(text, selEnd);
}

} // namespace

bool AcceptNumericText(CFStringRef text, const NumericFieldSettings& s, double* value) {
    signed char result = fEmptyFormatString;
    double v = GetNumberWithLocaleFormat(text, kSPQInputFormatReal, &result);
    if (value)
        *value = v;
    // Integer mode parses as a real too and takes a value within the limits: the key filter
    // is what keeps a decimal point out of an integer field.
    if (!Parsed(result))
        return false;
    bool aboveLower = s.lowerLimit <= v || Near(v, s.lowerLimit, 0.001);
    bool belowUpper = v <= s.upperLimit || Near(v, s.upperLimit, 0.001);
    return aboveLower && belowUpper;
}

NumericVerdict ClassifyNumericText(CFStringRef text, const NumericFieldSettings& s, double* value) {
    signed char result = fEmptyFormatString;
    double v = GetNumberWithLocaleFormat(text, kSPQOutputFormatReal3, &result);
    if (value)
        *value = v;
    if (!Parsed(result) || (s.integerMode && std::floor(v) != v))
        return NumericVerdict::NotParsable;
    if (v < s.lowerLimit && !Near(v, s.lowerLimit, 0.0001))
        return NumericVerdict::TooLow;
    if (v > s.upperLimit && !Near(v, s.upperLimit, 0.0001))
        return NumericVerdict::TooHigh;
    return NumericVerdict::Valid;
}

bool NumericKeyPasses(const NumericFieldSettings* s, const std::string& text, int selStart, int selEnd, char key) {
    if ((std::isdigit(static_cast<unsigned char>(key)) || key == GetDecimalSeparatorCharacter()) &&
        KeepsMinusAfter(text, selEnd))
        return false;
    const int length = int(text.size());
    const char separator = GetDecimalSeparatorCharacter();
    const size_t sepAt = text.find(separator);
    const bool hasSelection = selStart != selEnd;
    if (std::isdigit(static_cast<unsigned char>(key))) {
        if (!s)
            return true;
        if (s->integerMode || sepAt == std::string::npos)
            return hasSelection || length < 6;
        const int p = int(sepAt);
        if (hasSelection)
            return true;
        if (p < selStart)
            return length - p < 4;
        return p < 6;
    }
    const unsigned char k = static_cast<unsigned char>(key);
    if ((k >= 0x1C && k <= 0x1F) || k == 8 || k == 0x7F)
        return true;
    if (k < 0x20)
        return false;
    if (key == '-')
        return MinusPasses(s, text, selStart, selEnd);
    if (key == separator)
        return s && !s->integerMode && sepAt == std::string::npos && selStart < 7 && length - selStart < 4;
    return false;
}

bool CineloomNumericKeyPasses(const NumericFieldSettings* s, const std::string& text, long textLength, int selStart,
                              int selEnd, char key) {
    if ((std::isdigit(static_cast<unsigned char>(key)) || key == GetDecimalSeparatorCharacter()) &&
        KeepsMinusAfter(text, selEnd))
        return false;
    const bool room = textLength < 255;
    if (std::isdigit(static_cast<unsigned char>(key)))
        return room;
    const unsigned char k = static_cast<unsigned char>(key);
    if ((k >= 0x1C && k <= 0x1F) || k == 8 || k == 0x7F)
        return true;
    if (k < 0x20)
        return false;
    if (key == '-')
        return room && MinusPasses(s, text, selStart, selEnd);
    if (key == GetDecimalSeparatorCharacter())
        return room && s && !s->integerMode && text.find(key) == std::string::npos;
    return false;
}
