// Nibs: a Qt Designer file per nib name in the main bundle's resources, read by our own reader.
// Windows are the file's top-level widgets, menus its QMenu widgets; a control's ID is its
// object name "SIGN:id", its command the dynamic property "command"; "controlKind",
// "windowClass", "initiallyHidden", "minimum", "maximum" and "value" fill in what the Qt class
// leaves open. A damaged file answers an error and builds nothing.
#pragma once

#include "hitoolbox/Controls.h"
#include "hitoolbox/Menus.h"

#include <string>

typedef struct OpaqueIBNibRef* IBNibRef;

inline constexpr OSStatus kIBCarbonRuntimeCantFindNibFile = -10960;
inline constexpr OSStatus kIBCarbonRuntimeObjectNotOfRequestedType = -10961;
inline constexpr OSStatus kIBCarbonRuntimeCantFindObject = -10962;

OSStatus CreateNibReference(CFStringRef nibName, IBNibRef* outNib);
OSStatus CreateNibReferenceWithCFBundle(void* bundle, CFStringRef nibName, IBNibRef* outNib);
void DisposeNibReference(IBNibRef nib);
OSStatus CreateWindowFromNib(IBNibRef nib, CFStringRef name, WindowRef* outWindow);
OSStatus CreateMenuFromNib(IBNibRef nib, CFStringRef name, MenuRef* outMenu);
// The nib's menus become the program's menu bar, shown above the content of its main window
// (the first document window shown); Clear takes it away.
OSStatus SetMenuBarFromNib(IBNibRef nib, CFStringRef name);
void ClearMenuBar();

namespace vardo::hit {

// Where nibs are looked for before the main bundle (tests and the gallery).
void SetNibFolder(const std::string& folder);
// The menu bar installed from a nib (its top-level menus in order).
MenuRef MenuBarMenu(int index);

} // namespace vardo::hit
