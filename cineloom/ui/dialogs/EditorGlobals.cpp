#include "ui/dialogs/EditorGlobals.h"

TimerCenter gTimerCenter;
