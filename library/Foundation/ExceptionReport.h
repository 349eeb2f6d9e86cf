// What every toolbox entry point of both movie programs does with a failure it catches: the
// failure is shown as a stop alert, so nothing thrown crosses the toolbox.
#pragma once

#include "library/Foundation/AlertPresenter.h"
#include "toolbox/MacTypes.h"

// Inside a catch block: a stop alert (a sheet on the window when it has one) for the exception
// being handled, shown through the caught object itself, so the program's and the model's
// exceptions keep their own texts; bare codes get the system table's. Code 0 (a refusal whose
// alert was shown already) shows nothing. Answers the code, or -1 when it was 0.
OSStatus ShowCurrentException(WindowRef window) noexcept;
