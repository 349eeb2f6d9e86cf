// The frame extraction program's name for the foundation exception. Its texts come from the
// traits the program installs (ProgramTraits.h).
#pragma once

#include "library/Foundation/FoundationException.h"

using StillpickException = FoundationException;

// The frame extraction program's table of operating-system failures.
inline const ErrorMessageTable* const kQRDExceptionMessageTable = kOSErrorMessageTable;
