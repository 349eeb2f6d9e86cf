/*
 * Gives the engine's shared globals their storage and empty starting values.
 */
#include "cineloom/engine/model/EngineGlobals.h"

PreferencesModel* gPreferencesModel = nullptr;
SInt32 gCNLSystemVersion = 0;
