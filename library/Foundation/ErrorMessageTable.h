// Rows that give the texts shown for a status code. A table is an array of rows ended by a row
// with code 0; texts are localisation keys of the program's strings.
#pragma once

#include "toolbox/MacTypes.h"

struct ErrorMessageTable {
    SInt32 code;
    const char* message;     // main text, or null
    const char* explanation; // informative text, or null
};

// The first row with the code, scanning up to the end row; null when none (code 0 never
// matches).
const ErrorMessageTable* LookupErrorMessageTable(const ErrorMessageTable* table, long code);

// Operating-system failures that both movie programs explain in words of their own: no code of
// the file system a person commonly meets reaches them as a bare number.
extern const ErrorMessageTable kOSErrorMessageTable[];

inline constexpr char kCouldNotDoThisOperation[] = "Couldn't do this operation.";
