// What the movie programs' application-level handlers share: the front-window test that keeps
// files and quits out while a dialog is in front, the cursor rule over edit fields, and the
// 'quit' Apple event taken through the application's quit event.
#pragma once

#include "appleevents/AppleEvents.h"
#include "hitoolbox/CarbonEvents.h"
#include "hitoolbox/Menus.h"

#include <string>

// A non-floating window other than a document window is in front (a dialog, a sheet's
// window, the progress window).
bool FrontIsNonDocumentWindow();
// kEventWindowCursorChange: the theme I-beam over an enabled edit-text field that is not
// locked, the arrow anywhere else. noErr; eventNotHandledErr when the window or the mouse
// location cannot be read.
OSStatus SetCursorForWindowEvent(EventRef event);
// The 'aevt'/'quit' handler: sends kEventAppQuit to the application, so that the program
// refuses it while a dialog is in front as it refuses the menu's Quit there (not the quit of a
// termination signal or the session's end). Always noErr.
OSErr QuitThroughApplicationEvent(const AppleEvent* event, AppleEvent* reply, long refcon);
// The menu holds an item with the command (the first such item of the menu bar is in it).
bool MenuHoldsCommand(MenuRef menu, MenuCommand command);
// kEventAppQuit (refused, noErr, while a non-document window is in front, unless the program is
// ending from outside: a termination signal or the session bus gone) and
// kEventWindowCursorChange (SetCursorForWindowEvent); eventNotHandledErr for any other event.
OSStatus HandleQuitAndCursorEvent(EventRef event);
// The paths of an event's files for a log line: the direct object's list read as far as it
// goes, the first 16 and ", ..." for more; "(no file list)" without a list, "(no files)" when
// none is read. An item whose path cannot be made stands as unreadablePath, or is left out when
// that is null.
std::string DescribeEventFiles(const AEDesc* event, const char* unreadablePath);
// The path a file list's item carries when it names no file (gone, or mistyped on the command
// line: the event layer keeps such an argument as its path); empty for any other item.
std::string MissingPathOfItem(const AEDescList* list, long index);
