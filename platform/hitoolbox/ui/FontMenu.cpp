// The standard font menu: one item per Font Manager family, in family-number order (the
// fontconfig families sorted by name), so an item's family follows from its position.
#include "hitoolbox/ui/UIInternal.h"

#include "quickdraw/Fonts.h"
#include "hitoolbox/Menus.h"
#include "toolbox/MacErrors.h"

#include <map>

namespace {
// Each font menu's first font item.
std::map<MenuRef, MenuItemIndex>& FirstFontItem() {
    static std::map<MenuRef, MenuItemIndex> first;
    return first;
}
} // namespace

OSStatus CreateStandardFontMenu(MenuRef menu, MenuItemIndex afterItem, MenuID, OptionBits, ItemCount* outCount) {
    if (!menu || afterItem > CountMenuItems(menu))
        return paramErr;
    ItemCount count = 0;
    for (FMFontFamily f = kFMFirstFamilyNumber; const char* name = fonts::FamilyUTF8Name(f); ++f) {
        CFStringRef text = CFStringCreateWithCString(nullptr, name, kCFStringEncodingUTF8);
        InsertMenuItemTextWithCFString(menu, text ? text : CFSTR(""), MenuItemIndex(afterItem + count), 0, 0);
        if (text)
            CFRelease(text);
        ++count;
    }
    FirstFontItem()[menu] = MenuItemIndex(afterItem + 1);
    if (outCount)
        *outCount = count;
    return noErr;
}

OSStatus GetFontFamilyFromMenuSelection(MenuRef menu, MenuItemIndex item, SInt16* outFamily,
                                        FMFontStyle* outStyle) {
    auto it = FirstFontItem().find(menu);
    if (!menu || !outFamily || it == FirstFontItem().end() || item < it->second || item > CountMenuItems(menu))
        return paramErr;
    const FMFontFamily family = FMFontFamily(kFMFirstFamilyNumber + (item - it->second));
    if (!fonts::FamilyUTF8Name(family))
        return paramErr;
    *outFamily = family;
    if (outStyle)
        *outStyle = 0;
    return noErr;
}
