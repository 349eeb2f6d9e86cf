/*
 * Defines the one timer centre object that the whole editor shares.
 */
#include "cineloom/ui/dialogs/EditorGlobals.h"

TimerCenter gTimerCenter;
