// Small helpers the movie editor's dialogs and views share.
#pragma once

#include "library/Foundation/CFText.h"
#include "corefoundation/CFString.h"
#include "hitoolbox/Controls.h"
#include "hitoolbox/MacWindows.h"

#include <string>

// The main bundle's localised text for the key (default table); the key itself when the bundle
// has none. The second form suits ProgramTraits::localize.
CFStringRef CreateLocalizedCFString(const char* key);
std::string BundleLocalizedText(const std::string& key);
// The control {'Cnlm', id} of the window; null when there is none.
ControlRef CNLControl(WindowRef window, SInt32 id);
// Sets a text control's whole text.
OSStatus SetControlText(ControlRef control, CFStringRef text);
OSStatus SetControlText(ControlRef control, const std::string& text);
// Sends the HICommand with only the ID filled to the window's own target, as a control would.
OSStatus SendCommandToWindow(WindowRef window, UInt32 commandID);
