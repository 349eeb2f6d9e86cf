// Stillpick's start-up and its application-level event handler.
#pragma once

#include "hitoolbox/CarbonEvents.h"
#include "hitoolbox/MacWindows.h"

// Brings up the movie toolbox, checks for the export component, reads the system version and
// initialises the program-wide objects; throws StillpickException.
void InitializeStillpick();
// The menu bar and the main window from the nib "main"; throws StillpickException.
WindowRef LoadMainWindowAndMenuFromNib();
// The help book and the Help menu's "Guidance" item; throws StillpickException.
void RegisterStillpickHelp();
// Enables menus, refuses to quit under a non-document window and sets the cursor over fields.
OSStatus StillpickEventHandler(EventHandlerCallRef call, EventRef event, void* userData);
// Installs the program's traits (signature, tables, texts, the real alerts); idempotent.
void InstallStillpickTraits();
// The whole program: start-up, the main window on Step 1, the event loop; the exit status.
int StillpickMain(int argc, char** argv);
