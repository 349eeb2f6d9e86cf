// Menus: items with texts, command IDs, enabling, marks and the hidden attribute, kept by the
// platform and shown through QMenu. Enabling is command-driven: kEventMenuEnableItems goes to
// the user focus chain before a menu shows.
#pragma once

#include "hitoolbox/CarbonEvents.h"
#include "corefoundation/CFString.h"

#include <QStringList>

typedef SInt16 MenuID;
typedef UInt32 MenuItemAttributes;
typedef UInt32 MenuAttributes;

enum : MenuItemAttributes { kMenuItemAttrHidden = 1 << 12 };
enum : UInt16 { noMark = 0, checkMark = 0x12 };
enum : UInt32 { kControlPopupButtonMenuRefTag = 'mhan' };
inline constexpr OSStatus menuItemNotFoundErr = -5623;
inline constexpr OSStatus menuPropertyNotFoundErr = -5603;
inline constexpr OSStatus menuNotFoundErr = -5620;
// InsertMenu's beforeID for the menu list's hierarchical and pop-up menus (not in the bar).
inline constexpr MenuID kInsertHierarchicalMenu = -1;

OSStatus CreateNewMenu(MenuID id, MenuAttributes attributes, MenuRef* outMenu);
MenuRef NewMenu(MenuID id, ConstStr255Param title);
OSStatus SetMenuTitleWithCFString(MenuRef menu, CFStringRef title);
void DisposeMenu(MenuRef menu);
OSStatus ReleaseMenu(MenuRef menu);
MenuID GetMenuID(MenuRef menu);
UInt16 CountMenuItems(MenuRef menu);
OSStatus AppendMenuItemTextWithCFString(MenuRef menu, CFStringRef text, MenuItemAttributes attrs,
                                        MenuCommand command, MenuItemIndex* outIndex);
OSStatus InsertMenuItemTextWithCFString(MenuRef menu, CFStringRef text, MenuItemIndex afterItem,
                                        MenuItemAttributes attrs, MenuCommand command);
OSStatus CopyMenuItemTextAsCFString(MenuRef menu, MenuItemIndex item, CFStringRef* outText);
void DeleteMenuItem(MenuRef menu, MenuItemIndex item);
OSStatus DeleteMenuItems(MenuRef menu, MenuItemIndex first, ItemCount count);
OSStatus GetMenuItemCommandID(MenuRef menu, MenuItemIndex item, MenuCommand* outCommand);
OSStatus SetMenuItemCommandID(MenuRef menu, MenuItemIndex item, MenuCommand command);
OSStatus GetIndMenuItemWithCommandID(MenuRef menu, MenuCommand command, UInt32 index,
                                     MenuRef* outMenu, MenuItemIndex* outIndex);
void EnableMenuCommand(MenuRef menu, MenuCommand command);
void DisableMenuCommand(MenuRef menu, MenuCommand command);
Boolean IsMenuCommandEnabled(MenuRef menu, MenuCommand command);
void EnableMenuItem(MenuRef menu, MenuItemIndex item);
void DisableMenuItem(MenuRef menu, MenuItemIndex item);
Boolean IsMenuItemEnabled(MenuRef menu, MenuItemIndex item);
// Disables every item, items appended later included; the menu's title stays enabled, and
// EnableMenuItem or the focus chain's enabling may enable single items again.
void DisableAllMenuItems(MenuRef menu);
void CheckMenuItem(MenuRef menu, MenuItemIndex item, Boolean checked);
// Mark of the first item carrying the command, in one menu or (NULL) in the whole menu bar.
OSStatus SetMenuCommandMark(MenuRef menu, MenuCommand command, UniChar mark);
OSStatus GetMenuCommandMark(MenuRef menu, MenuCommand command, UniChar* outMark);
void SetItemMark(MenuRef menu, MenuItemIndex item, UInt16 mark);
void GetItemMark(MenuRef menu, MenuItemIndex item, UInt16* outMark);
OSStatus ChangeMenuItemAttributes(MenuRef menu, MenuItemIndex item, MenuItemAttributes set,
                                  MenuItemAttributes clear);
OSStatus GetMenuItemAttributes(MenuRef menu, MenuItemIndex item, MenuItemAttributes* out);
OSStatus SetMenuItemHierarchicalMenu(MenuRef menu, MenuItemIndex item, MenuRef sub);
OSStatus GetMenuItemHierarchicalMenu(MenuRef menu, MenuItemIndex item, MenuRef* outSub);
// An item's submenu named by ID: the menu of that ID in the menu list's hierarchical menus,
// shown while it is there.
OSStatus SetMenuItemHierarchicalID(MenuRef menu, MenuItemIndex item, MenuID hierID);
OSStatus GetMenuItemHierarchicalID(MenuRef menu, MenuItemIndex item, MenuID* outHierID);

// The menu list: the bar's menus and the hierarchical ones. InsertMenu puts a menu into the bar
// before the menu beforeID (0 or an ID not there: at the end), or among the hierarchical menus
// (kInsertHierarchicalMenu); DeleteMenu takes the menu of that ID out again without disposing
// of it. The bar shows the change at DrawMenuBar, or at the next loop turn after InvalMenuBar.
void InsertMenu(MenuRef menu, MenuID beforeID);
void DeleteMenu(MenuID id);
// The menu of that ID in the menu list, or NULL.
MenuRef GetMenuHandle(MenuID id);
MenuRef GetMenuRef(MenuID id);
void DrawMenuBar();
void InvalMenuBar();
EventTargetRef GetMenuEventTarget(MenuRef menu);
// Shows the menu at a global point; answers (menu ID << 16) | item, 0 when dismissed.
SInt32 PopUpMenuSelect(MenuRef menu, short top, short left, short popUpItem);
// Shows a contextual menu; the chosen item's command goes to the user focus chain. A
// dismissed menu answers userCanceledErr.
OSStatus ContextualMenuSelect(MenuRef menu, Point globalLocation, Boolean reserved,
                              UInt32 helpType, ConstStr255Param helpItemString,
                              const void* selection, UInt32* outUserSelectionType,
                              MenuID* outMenuID, MenuItemIndex* outMenuItem);

// The standard font menu: one item per installed font family, flat, in family-number order,
// inserted after afterItem; the count comes back.
typedef SInt16 FMFontStyle;
OSStatus CreateStandardFontMenu(MenuRef menu, MenuItemIndex afterItem, MenuID firstHierMenuID, OptionBits options,
                                ItemCount* outHierMenuCount);
// The family of a font menu's item (style 0); paramErr for an item that is no font.
OSStatus GetFontFamilyFromMenuSelection(MenuRef menu, MenuItemIndex item, SInt16* outFontFamily,
                                        FMFontStyle* outStyle);

namespace vardo::hit {

// Texts of the visible items (pop-up buttons mirror them).
QStringList MenuItemTexts(MenuRef menu);
// Sends kEventMenuEnableItems for the menu to the user focus chain.
void UpdateMenuEnabling(MenuRef menu);

} // namespace vardo::hit
