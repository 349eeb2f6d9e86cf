// Nibs of the Cocoa programs: a Qt Designer file per nib name (<name>.ui in the main bundle's
// resources, or the folder tests set). Its top-level widgets are the windows (QWidget with the
// property "cocoaClass": NSWindow, NSPanel or a registered subclass; "visibleAtLaunch") and the
// menus (QMenu; "autoenablesItems"); child widgets become controls by their Qt class or their
// "cocoaClass" (QLabel: NSTextField or NSImageView with "image", QLineEdit: NSTextField,
// QPushButton, QCheckBox and QRadioButton: NSButton, QProgressBar: NSProgressIndicator, QWidget:
// NSView or a registered view class); "tag" is a control's tag, "keyEquivalent" a button's
// ("\r": the window's default button, "\e": its cancel button). The custom objects and the
// connections are listed in the same file, in a top-level <cocoa> element:
//   <object class="MenuControl" name="menuControl"/>
//   <outlet object="menuControl" name="oLUmenuitem" destination="luItem"/>
//   <action sender="luItem" selector="chkLUmenu:" target="menuControl"/>   (no target: nil)
//   <delegate object="NSApp" destination="haulier"/>                       (or a window name)
// "File's Owner" names the object that loads the nib, "NSApp" the application.
#pragma once

#include "appkit/NSObject.h"

#include <string>
#include <utility>
#include <vector>

namespace vardo::ak {

struct NibContents {
    // Every named object of the nib in nib order (windows, views, menus, items, objects).
    std::vector<std::pair<std::string, Ref<NSObject>>> objects;
    // The custom objects (<object>), in nib order: they get awakeFromNib.
    std::vector<Ref<NSObject>> custom;
    // The windows marked visible at launch (ShowVisibleWindows shows them).
    std::vector<Ref<NSObject>> visible;
    // Missing classes, outlets, actions and objects, by name.
    std::vector<std::string> errors;
    Ref<NSObject> find(const std::string& name) const;
};

// Where nibs are looked for before the main bundle (tests).
void SetNibFolder(const std::string& folder);
// Makes the nib's objects (each gets init), connects outlets, actions and delegates, then sends
// awakeFromNib to the custom objects in nib order. Windows marked visible are not shown here
// (the launch shows them, ShowVisibleWindows). False when the file is missing or damaged, or
// when a name could not be resolved (each one is in errors and logged; the rest is built).
bool LoadNib(const std::string& name, NSObject* owner, NibContents* out);
void ShowVisibleWindows(const NibContents& nib);

} // namespace vardo::ak
