// What each movie program supplies to the foundation library it compiles in. One library
// serves both programs; the differences between them live in one of these, installed by the
// program at start-up (and by tests).
#pragma once

#include "library/Foundation/ErrorMessageTable.h"

#include <string>

class AlertPresenter;
class FoundationException;

// How a numeric edit field's key filter limits input: by the number of digits before and after
// the decimal separator (the frame extraction program), or only by the text's length of 255
// characters (the movie editor).
enum class NumericKeyFilterPolicy { DigitCounts, TextLength };

struct ProgramTraits {
    // The signature of the program's control and pane identifiers ('Cnlm', 'Stpk').
    OSType signature = 0;
    NumericKeyFilterPolicy numericKeyFilter = NumericKeyFilterPolicy::DigitCounts;
    // The program's table of operating-system failures.
    const ErrorMessageTable* osErrorTable = kOSErrorMessageTable;
    // The program's model message table (MVModelException), or null.
    const ErrorMessageTable* modelTable = nullptr;
    // The localised text for a key of the program's strings; the key itself when null.
    std::string (*localize)(const std::string& key) = nullptr;
    // Signals an alert raised while the program is in the background; null when the program
    // does not do that.
    void (*notifyToUser)(const FoundationException& exception) = nullptr;
    // Shows alerts; without one, alerts are written to the standard error stream.
    AlertPresenter* presenter = nullptr;
};

// The installed traits, or neutral ones (OS-error table only) when none is installed.
const ProgramTraits& CurrentProgram();
// Installs traits (null restores the neutral ones); the object must outlive its use.
void SetCurrentProgram(const ProgramTraits* traits);

// The program's localised text for a key.
std::string LocalizedText(const std::string& key);
// The localised form of a printf format, kept only when it has the very conversions of the
// format itself (a strings file never decides what the arguments are read as).
std::string LocalizedPrintfFormat(const char* format);
