// The kinds of standard alert, shared by the alert calls and by code that only decides what an
// alert shows (and so needs no windows).
#pragma once

#include "toolbox/MacTypes.h"

typedef SInt16 AlertType;

enum : AlertType { kAlertStopAlert = 0, kAlertNoteAlert = 1, kAlertCautionAlert = 2, kAlertPlainAlert = 3 };
