// The model's message table: the texts MVModelException shows for the model's codes. The
// program installs it as its traits' model table.
#pragma once

#include "library/Foundation/ErrorMessageTable.h"

extern const ErrorMessageTable kMVModelExceptionMessageTable[];
