// What the menus, the menu bar and the nib reader share inside the layer.
#pragma once

#include "hitoolbox/Menus.h"

#include <QKeySequence>
#include <QString>

#include <vector>

class QKeyEvent;

struct OpaqueMenuRef {
    MenuID id = 0;
    QString title;
    QString nibName;  // the menu's object name in its nib
    struct Item {
        QString text;
        MenuCommand command = 0;
        bool enabled = true;
        UInt16 mark = 0;
        MenuItemAttributes attributes = 0;
        MenuRef submenu = nullptr;
        QKeySequence key;  // the item's keyboard shortcut (Command is Ctrl)
        MenuID submenuID = 0;  // a hierarchical menu named by its ID in the menu list
    };
    std::vector<Item> items;
    bool enabled = true;
    bool itemsDisabled = false;  // DisableAllMenuItems: items added later start disabled too
    EventTargetRef target = nullptr;
    bool disposed = false;
};

namespace vardo::hit {

// The menus of SetMenuBarFromNib become the bar (which owns them from then on); the first one
// holding About, Preferences or Quit is the application menu, titled with the program's name.
void InstallMenuBar(std::vector<MenuRef> menus);
// A hierarchical menu of the menu list by its ID (InsertMenu with kInsertHierarchicalMenu).
MenuRef HierarchicalMenu(MenuID id);
// A key press matched against the bar's shortcuts: the item's menu is enabled through the
// focus chain first, and the command goes out only when the item is then enabled. True when
// the key was taken.
bool MatchMenuShortcut(QKeyEvent* event);
// Alt pressed and released alone opens the first menu of the bar. True when it did.
bool NoteAltForMenuBar(QKeyEvent* event);

} // namespace vardo::hit
