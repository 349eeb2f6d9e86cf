// Program-wide objects the storyboard engine reads. The start-up sets them before the model
// is used; tests set them too. gTempDirectory comes from the foundation library.
#pragma once

#include "toolbox/MacTypes.h"

class PreferencesModel;

// The editor's settings, read at the moment of use (never copied).
extern PreferencesModel* gPreferencesModel;
// The system version as Gestalt('sysv') answers it.
extern SInt32 gCNLSystemVersion;
