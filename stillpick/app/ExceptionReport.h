// What every toolbox entry point of the program does with a failure it catches: the failure is
// shown as the main window's command dispatcher shows it, so nothing thrown crosses the toolbox.
#pragma once

#include "hitoolbox/MacWindows.h"

// Inside a catch block: a stop alert (a sheet on the window) for the exception being handled,
// the program's and the model's exceptions with their own texts, bare codes with the system
// table's. Code 0 (a refusal whose alert was shown already) shows nothing. Answers the code, or
// -1 when it was 0.
OSStatus ShowCurrentException(WindowRef window) noexcept;
