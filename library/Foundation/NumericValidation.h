// The decisions of the numeric edit-text field validator, as functions of the field's text
// and settings (the control binding comes with the user-interface layer).
#pragma once

#include "corefoundation/CFString.h"

#include <string>

struct NumericFieldSettings {
    bool integerMode = false;
    double lowerLimit = 0;
    double upperLimit = 0;
};

// Validate(resetToDefault, defaultValue): the text parsed with kSPQInputFormatReal is taken
// when it parses (result 0 or 1) and lies within the limits, each with a tolerance of 0.001,
// in integer mode as well (a fraction within the limits is taken).
bool AcceptNumericText(CFStringRef text, const NumericFieldSettings& settings, double* value);

enum class NumericVerdict { Valid, NotParsable, TooLow, TooHigh };
// Stillpick's Validate(low, high, ...): parsed with kSPQOutputFormatReal3, tolerance 0.0001;
// in integer mode a fraction is not parsable as a whole number.
NumericVerdict ClassifyNumericText(CFStringRef text, const NumericFieldSettings& settings, double* value);

// Stillpick's key filter: whether the character may go into the field holding `text` with
// the selection [selStart, selEnd). settings null means the field has no validator. In both
// filters a minus sign goes first only: typed at the start where the text keeps no sign outside
// the selection, and nothing is typed in front of a sign the text keeps.
bool NumericKeyPasses(const NumericFieldSettings* settings, const std::string& text, int selStart, int selEnd,
                      char key);

// The movie editor's key filter: no digit counts, only the field's limit of 255 characters
// (textLength in characters); the minus sign as above, the decimal separator without looking
// at the caret.
bool CineloomNumericKeyPasses(const NumericFieldSettings* settings, const std::string& text, long textLength,
                              int selStart, int selEnd, char key);
