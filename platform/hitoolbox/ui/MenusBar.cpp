// The menu list (the bar's menus and the hierarchical ones), the application and Help menus,
// marks by command, and the bar's keyboard: shortcuts matched here, after enabling, and Alt
// alone opening the bar.
#include "hitoolbox/ui/UIInternal.h"
#include "hitoolbox/ui/MenuInternal.h"

#include "corefoundation/CFBundle.h"
#include "hitoolbox/MacHelp.h"
#include "hitoolbox/Nibs.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMenuBar>
#include <QStyle>
#include <QTimer>

#include <algorithm>

namespace vardo::hit {

namespace {

// Menus in the bar's order. A menu may be disposed of while still listed, so code that reads the
// list prunes it first.
std::vector<MenuRef> gBar;
// Menus reached by ID through an item's submenuID; they take no place in the bar itself.
std::vector<MenuRef> gHierarchical;
// Menus the bar made (from the nib, the appended Help menu): disposed of with the bar.
std::vector<MenuRef> gOwned;
// True from InvalMenuBar until the next DrawMenuBar, so that repeated requests share one timer.
bool gRedrawQueued = false;
// True while the last key pressed, auto-repeat aside, was Alt.
bool gAltAlone = false;

// Takes null and disposed menus out of the list without disposing of anything itself.
void Prune(std::vector<MenuRef>& list) {
    list.erase(std::remove_if(list.begin(), list.end(), [](MenuRef m) { return !m || m->disposed; }),
               list.end());
}

bool Holds(MenuRef m, MenuCommand command) {
    return std::any_of(m->items.begin(), m->items.end(),
                       [command](const OpaqueMenuRef::Item& i) { return i.command == command; });
}

// The program's name from its bundle: CFBundleName, else the executable's name.
QString ProgramName() {
    CFBundleRef bundle = CFBundleGetMainBundle();
    if (!bundle)
        return {};
    // A missing, non-string or empty value falls through to the next key.
    for (CFStringRef key : {kCFBundleNameKey, kCFBundleExecutableKey}) {
        CFTypeRef v = CFBundleGetValueForInfoDictionaryKey(bundle, key);
        if (v && CFGetTypeID(v) == CFStringGetTypeID()) {
            QString name = QStringFromCF(static_cast<CFStringRef>(v));
            if (!name.isEmpty())
                return name;
        }
    }
    return {};
}

// The first bar found in window order, or null when no window has one.
QMenuBar* ShownBar() {
    for (WindowRef w : WindowOrder())
        if (w->menuBar)
            return qobject_cast<QMenuBar*>(w->menuBar.data());
    return nullptr;
}

// A null menu means no match. The item index counts from 1, as the menu calls do.
struct Found {
    MenuRef menu = nullptr;
    MenuItemIndex item = 0;
};

// The first visible item, in the bar's order and through submenus, whose shortcut is key.
Found FindShortcut(MenuRef m, const QKeyCombination& key, int depth) {
    // Submenus named by ID can lead back to a menu above them; the depth limit ends such a loop.
    if (!m || m->disposed || depth > 8)
        return {};
    for (size_t i = 0; i < m->items.size(); ++i) {
        const auto& item = m->items[i];
        if (item.attributes & kMenuItemAttrHidden)
            continue;
        // A submenu attached directly wins over one named by ID. An item that opens a submenu is
        // not matched on its own shortcut, only through what the submenu holds.
        if (MenuRef sub = item.submenu ? item.submenu : HierarchicalMenu(item.submenuID)) {
            if (Found f = FindShortcut(sub, key, depth + 1); f.menu)
                return f;
            continue;
        }
        // Only shortcuts of a single key combination count. Disabled items match too, since
        // MatchMenuShortcut settles enabling afterwards.
        if (item.key.count() == 1 && item.key[0] == key)
            return {m, static_cast<MenuItemIndex>(i + 1)};
    }
    return {};
}

} // namespace

// The reference is to the live list, so a caller must not insert or delete menus while looping
// over it.
const std::vector<MenuRef>& MenuBarMenus() {
    Prune(gBar);
    return gBar;
}

MenuRef MenuBarMenu(int index) {
    const auto& bar = MenuBarMenus();
    return index >= 0 && index < static_cast<int>(bar.size()) ? bar[static_cast<size_t>(index)] : nullptr;
}

// ID 0 stands for no submenu and finds nothing.
MenuRef HierarchicalMenu(MenuID id) {
    if (id == 0)
        return nullptr;
    Prune(gHierarchical);
    for (MenuRef m : gHierarchical)
        if (m->id == id)
            return m;
    return nullptr;
}

void InstallMenuBar(std::vector<MenuRef> menus) {
    // This must come before the assignment: it disposes of the menus owned so far and empties both
    // lists.
    ClearMenuBar();
    gBar = std::move(menus);
    gOwned = gBar;
    // Linux has no bar of the program's own: the application menu leads the main window's bar
    // under the program's name, as it would on the original.
    for (MenuRef m : gBar)
        if (Holds(m, 'abou') || Holds(m, 'pref') || Holds(m, 'quit')) {
            // The title is set before AttachMenuBar below, so the bar is built with it. Only the
            // first menu holding one of these commands is renamed.
            if (QString name = ProgramName(); !name.isEmpty())
                m->title = name;
            break;
        }
    // The main window shown already takes the new bar.
    for (WindowRef w : WindowOrder())
        if (w->windowClass == kDocumentWindowClass && w->visible) {
            AttachMenuBar(w, true);
            break;
        }
}

// True means the key is used up, even when the matching item turns out disabled; false lets it
// travel on. While anything is modal no shortcut is matched.
bool MatchMenuShortcut(QKeyEvent* event) {
    if (!event || event->type() != QEvent::KeyPress || !ModalStack().empty())
        return false;
    // Without the keypad flag, Ctrl with keypad 1 equals the shortcut Ctrl+1.
    const QKeyCombination key(event->modifiers() & ~Qt::KeypadModifier, Qt::Key(event->key()));
    // Plain typing must reach the focused control: Shift+A stops here, while F5 and Shift+F5 go on
    // to the search.
    if (!(key.keyboardModifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) &&
        !(event->key() >= Qt::Key_F1 && event->key() <= Qt::Key_F35))
        return false;
    Found f;
    for (MenuRef m : MenuBarMenus())
        if ((f = FindShortcut(m, key, 0)).menu)
            break;
    if (!f.menu)
        return false;
    // As before the menu opens: the focus chain decides what is enabled, then the item fires
    // only when it came out enabled.
    UpdateMenuEnabling(f.menu);
    // Enabling may change the menu, so the match is checked again before the item is read. The
    // index counts from 1, so it may equal the size.
    if (f.menu->disposed || f.item > f.menu->items.size())
        return true;
    const auto& item = f.menu->items[f.item - 1];
    if (!item.enabled || !f.menu->enabled || !item.command)
        return true;
    SendCommand(GetUserFocusEventTarget(), item.command, kHICommandFromMenu, f.menu, f.item);
    return true;
}

// Alt pressed and released with no other key between opens the bar. With Alt down, F down, F up,
// Alt up, the press of F clears gAltAlone and the release does nothing.
bool NoteAltForMenuBar(QKeyEvent* event) {
    if (!event || event->isAutoRepeat())
        return false;
    const bool alt = event->key() == Qt::Key_Alt;
    if (event->type() == QEvent::KeyPress) {
        gAltAlone = alt;
        return false;
    }
    if (event->type() != QEvent::KeyRelease || !alt || !gAltAlone)
        return false;
    gAltAlone = false;
    QMenuBar* bar = ShownBar();
    if (!bar || bar->actions().isEmpty() || !ModalStack().empty())
        return false;
    // Styles that open the bar on Alt themselves are left to do it.
    if (bar->style()->styleHint(QStyle::SH_MenuBar_AltKeyNavigation, nullptr, bar))
        return false;
    bar->setActiveAction(bar->actions().first());
    return true;
}

} // namespace vardo::hit

using namespace vardo::hit;

// Bars are detached before their menus are disposed of, so no window is left showing a disposed
// menu. Menus that came through InsertMenu are not in gOwned: they leave the bar but stay alive.
void ClearMenuBar() {
    for (WindowRef w : WindowOrder())
        DetachMenuBar(w);
    for (MenuRef m : gOwned)
        DisposeMenu(m);
    gOwned.clear();
    gBar.clear();
    Prune(gHierarchical);
}

// Changes the list only; windows follow at the next DrawMenuBar or InvalMenuBar.
void InsertMenu(MenuRef menu, MenuID beforeID) {
    // A menu whose ID the list holds already stays where it is.
    if (!menu || menu->disposed || GetMenuHandle(menu->id))
        return;
    if (beforeID == kInsertHierarchicalMenu) {
        gHierarchical.push_back(menu);
        return;
    }
    Prune(gBar);
    // With beforeID 0, or an ID the bar lacks, the search ends at end() and the menu is appended.
    auto at = std::find_if(gBar.begin(), gBar.end(), [beforeID](MenuRef m) { return beforeID != 0 && m->id == beforeID; });
    gBar.insert(at, menu);
}

// Removes one menu at most, looking in the bar first. The menu is not disposed of, and if the bar
// owns it, it stays in gOwned until ClearMenuBar.
void DeleteMenu(MenuID id) {
    for (auto* list : {&gBar, &gHierarchical}) {
        Prune(*list);
        auto it = std::find_if(list->begin(), list->end(), [id](MenuRef m) { return m->id == id; });
        if (it != list->end()) {
            list->erase(it);
            return;
        }
    }
}

MenuRef GetMenuHandle(MenuID id) {
    for (MenuRef m : MenuBarMenus())
        if (m->id == id)
            return m;
    return HierarchicalMenu(id);
}

MenuRef GetMenuRef(MenuID id) { return GetMenuHandle(id); }

// Rebuilds the first bar in window order, or detaches it when no menus are left. Clearing the flag
// first turns a timer still pending from InvalMenuBar into a no-op.
void DrawMenuBar() {
    gRedrawQueued = false;
    for (WindowRef w : WindowOrder())
        if (w->menuBar) {
            if (MenuBarMenus().empty())
                DetachMenuBar(w);
            else
                AttachMenuBar(w, true);
            return;
        }
}

void InvalMenuBar() {
    if (gRedrawQueued || !QApplication::instance())
        return;
    gRedrawQueued = true;
    // A zero timer fires once control is back in the event loop, so a run of menu changes costs
    // one redraw.
    QTimer::singleShot(0, QApplication::instance(), [] {
        if (gRedrawQueued)
            DrawMenuBar();
    });
}

void DisableAllMenuItems(MenuRef m) {
    if (!m || m->disposed)
        return;
    m->itemsDisabled = true;
    for (auto& item : m->items)
        item.enabled = false;
}

OSStatus SetMenuCommandMark(MenuRef m, MenuCommand command, UniChar mark) {
    MenuRef in = nullptr;
    MenuItemIndex index = 0;
    // Asks for the first item with the command. The mark goes to the menu the lookup reports, not
    // simply to m.
    if (OSStatus err = GetIndMenuItemWithCommandID(m, command, 1, &in, &index))
        return err;
    SetItemMark(in, index, mark);
    return noErr;
}

OSStatus GetMenuCommandMark(MenuRef m, MenuCommand command, UniChar* outMark) {
    MenuRef in = nullptr;
    MenuItemIndex index = 0;
    if (!outMark)
        return paramErr;
    if (OSStatus err = GetIndMenuItemWithCommandID(m, command, 1, &in, &index))
        return err;
    UInt16 mark = 0;
    GetItemMark(in, index, &mark);
    *outMark = mark;
    return noErr;
}

// Items count from 1. The ID is not checked here; HierarchicalMenu looks it up when it is needed,
// so the submenu may be inserted later.
OSStatus SetMenuItemHierarchicalID(MenuRef m, MenuItemIndex i, MenuID hierID) {
    if (!m || m->disposed || i < 1 || i > m->items.size())
        return menuItemNotFoundErr;
    m->items[i - 1].submenuID = hierID;
    return noErr;
}

OSStatus GetMenuItemHierarchicalID(MenuRef m, MenuItemIndex i, MenuID* out) {
    if (!m || m->disposed || i < 1 || i > m->items.size() || !out)
        return menuItemNotFoundErr;
    *out = m->items[i - 1].submenuID;
    return noErr;
}

// Finds the Help menu by nib name or title, else makes one at the end of the bar. Its title lets
// the next call find it again, and its place in gOwned has ClearMenuBar dispose of it.
OSStatus HMGetHelpMenu(MenuRef* outMenu, MenuItemIndex* outFirst) {
    MenuRef help = nullptr;
    for (MenuRef m : MenuBarMenus())
        if (m->nibName == QLatin1String("helpMenu") || m->title == QLatin1String("Help")) {
            help = m;
            break;
        }
    if (!help) {
        if (OSStatus err = CreateNewMenu(kHMHelpMenuID, 0, &help))
            return err;
        help->title = QStringLiteral("Help");
        gBar.push_back(help);
        gOwned.push_back(help);
        DrawMenuBar();
    }
    if (outMenu)
        *outMenu = help;
    if (outFirst)
        *outFirst = 1;
    return noErr;
}
