// The movie editor's name for the foundation exception. Its texts and background notice come
// from the traits the program installs (ProgramTraits.h).
#pragma once

#include "library/Foundation/FoundationException.h"

using CineloomException = FoundationException;

// The movie editor's table of operating-system failures.
inline const ErrorMessageTable* const kCNLExceptionMessageTable = kOSErrorMessageTable;
