#include "model/EngineGlobals.h"

PreferencesModel* gPreferencesModel = nullptr;
SInt32 gCNLSystemVersion = 0;
