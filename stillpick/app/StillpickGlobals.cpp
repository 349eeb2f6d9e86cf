/*
 * Creates the program-wide objects on the heap and never deletes them.
 */
#include "stillpick/app/StillpickGlobals.h"

TimerCenter& gTimerCenter = *new TimerCenter;
IconRefLoader& gIconRefLoader = *new IconRefLoader;
PreferencesModel& gPreferencesModel = *new PreferencesModel;
SInt32 gQRDSystemVersion = 0;
