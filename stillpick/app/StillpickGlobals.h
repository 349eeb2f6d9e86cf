// Stillpick's program-wide objects. They live for the whole process and are never destroyed:
// the layers under them go away with the process's static objects, in an order no destructor
// here could rely on. The preferences are written once at exit, before those layers go.
#pragma once

#include "library/Foundation/TimerCenter.h"
#include "library/Foundation/ui/IconRefUtility.h"
#include "stillpick/model/PreferencesModel.h"

extern TimerCenter& gTimerCenter;
extern IconRefLoader& gIconRefLoader;
extern PreferencesModel& gPreferencesModel;
// The system version as Gestalt 'sysv' gives it; 0 until start-up reads it. Parts of the
// program that depend on the release compare it with 0x101F.
extern SInt32 gQRDSystemVersion;
