// Start-up steps the movie programs share: the bundle's resource file, the help book with the
// Help menu's Guidance item, and the nib's menu bar and main window.
#pragma once

#include "corefoundation/CFString.h"
#include "hitoolbox/CarbonEvents.h"
#include "hitoolbox/MacWindows.h"
#include "hitoolbox/Menus.h"

// The explanation of every start-up failure's alert; the status takes the %d.
inline constexpr const char* kQuittedExplanation = "The application will be quitted. (code = %d)";

// The movie toolbox entered, and the motion JPEG AVI export component found. Throws
// FoundationException("Couldn't initialize QuickTime.", kQuittedExplanation, status) or
// FoundationException("Couldn't initialize the application.", "A Clipwright.component file
// wasn't installed.", 1).
void EnterMoviesWithExportComponent();
// Opens Resources/<name>.rsrc of the main bundle as the program's resource file; a bundle
// without it starts all the same (no pictures, no texts).
void OpenProgramResourceFile(CFStringRef name);
// Registers the main bundle's help book and inserts the localised "Guidance" as the Help menu's
// first item, checked, with the command. Throws FoundationException("Couldn't regist a help
// book.", kQuittedExplanation, code): -43 without a bundle location,
// else the failing call's result.
void RegisterHelpBookWithGuidance(MenuCommand guidanceCommand);
// The menu bar and the main window of the bundle's nib "main" ("MenuBar", "MainWindow"). Under
// the Aqua menu layout trimAquaMenus takes out what the application menu already holds. Installs
// handler on the application for menu enabling, cursor changes and quit, and the 'quit' Apple
// event. Throws FoundationException("Couldn't load a main nib file.", kQuittedExplanation,
// status).
WindowRef LoadProgramMainNib(void (*trimAquaMenus)(), EventHandlerUPP handler);
