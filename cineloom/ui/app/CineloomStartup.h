// The movie editor's start-up: the program's traits, the libraries it binds, the nib's menu bar
// and main window, the help book, the application event handler and the process entry.
#pragma once

#include "hitoolbox/CarbonEvents.h"
#include "hitoolbox/MacWindows.h"

class PreferencesModel;
class IconRefLoader;

// The program's settings and its tool-bar icons: they live for the whole process.
extern PreferencesModel& gCNLPreferencesModel;
extern IconRefLoader& gIconRefLoader;

// SetCurrentProgram with the movie editor's traits, its background notice and the real
// progress window for every long operation.
void InstallCineloomTraits();
void InitializeCineloom();
WindowRef LoadMainWindowAndMenuFromNib();
void RegisterCineloomHelp();
OSStatus CineloomEventHandler(EventHandlerCallRef call, EventRef event, void* data);
int CineloomMain(int argc, char** argv);
