// The movie editor's start-up: the program's traits, the libraries it binds, the nib's menu bar
// and main window, the help book, the application event handler and the process entry.
#pragma once

#include "hitoolbox/CarbonEvents.h"
#include "hitoolbox/MacWindows.h"

#include <memory>

class PreferencesModel;
class IconRefLoader;
class MainWindow;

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
// Everything the process does before its event loop, in order: libraries, menu bar and main
// window, help, the window shown, then the bus name and the first event (the files of the
// command line as an open-documents event). Throws CineloomException.
std::unique_ptr<MainWindow> StartCineloom(int argc, char** argv);
int CineloomMain(int argc, char** argv);
