/*
 * Keeps menus as lists of items and copies them into Qt menus when they have to be shown, as a
 * pop-up or in the one menu bar a window holds. The calls at the end edit or read the list; the Qt
 * copy takes up a change when it is next filled. Before a menu opens, an enabling event goes to
 * the keyboard focus, whose handlers may change the flags, and the filling comes after it. A
 * chosen action leads back to its menu and item number, and from there to a command. Item numbers
 * start at 1 and 0 means the menu itself where enabling is concerned.
 */
#include "hitoolbox/ui/UIInternal.h"
#include "hitoolbox/ui/KeyboardInternal.h"
#include "hitoolbox/ui/MenuInternal.h"

#include "hitoolbox/Interaction.h"
#include "hitoolbox/Menus.h"

#include <QAction>
#include <QCursor>
#include <QMenu>
#include <QMenuBar>

#include <memory>

namespace vardo::hit {

namespace {

// Null for a null or disposed menu and for a number outside 1 to the item count, so callers need
// no check of their own. The pointer goes into the item vector: inserting or deleting items makes
// it stale.
OpaqueMenuRef::Item* ItemOf(MenuRef m, MenuItemIndex i) {
    if (!m || m->disposed || i < 1 || i > m->items.size())
        return nullptr;
    return &m->items[i - 1];
}

// A bar title with its Alt+letter: the first letter no title before it took (its first letter
// when all are taken); an ampersand of the title stays one.
QString WithMnemonic(const QString& title, QString* taken) {
    QString escaped = title;
    escaped.replace(QLatin1Char('&'), QLatin1String("&&"));
    int at = -1;
    // With "File" and then "Format", F is taken by the first, so the second becomes "F&ormat" and
    // the taken letters are "fo". The comparison is in lower case, and a letter right after an
    // ampersand is passed over in this pass.
    for (int i = 0; i < escaped.size() && at < 0; ++i)
        if (escaped[i].isLetterOrNumber() && !taken->contains(escaped[i].toLower()) && (i == 0 || escaped[i - 1] != QLatin1Char('&')))
            at = i;
    if (at < 0)
        for (int i = 0; i < escaped.size() && at < 0; ++i)
            if (escaped[i].isLetterOrNumber())
                at = i;
    // A title without a letter or digit gets no mnemonic.
    if (at < 0)
        return escaped;
    taken->append(escaped[at].toLower());
    return escaped.left(at) + QLatin1Char('&') + escaped.mid(at);
}

// Builds the QMenu of the moment; each action carries its menu and item.
void Fill(QMenu* q, MenuRef m) {
    // Items are added to what the menu already holds, so a caller that fills the same QMenu again
    // clears it first.
    for (size_t i = 0; i < m->items.size(); ++i) {
        auto& item = m->items[i];
        if (item.attributes & kMenuItemAttrHidden)
            continue;
        if (item.text == QLatin1String("-")) {
            q->addSeparator();
            continue;
        }
        // A submenu set on the item itself wins over one named by ID. When neither is there, or it
        // was disposed, the item becomes an ordinary action.
        MenuRef submenu = item.submenu ? item.submenu : HierarchicalMenu(item.submenuID);
        if (submenu && !submenu->disposed) {
            QMenu* sub = q->addMenu(item.text);
            // Submenus get no opening handler of their own: their enabling runs here, while the
            // parent is filled, and must come before the copy below.
            UpdateMenuEnabling(submenu);
            Fill(sub, submenu);
            continue;
        }
        // The shortcut is shown, not registered with Qt: the menu bar matches it itself, so
        // that enabling runs before it fires.
        QAction* a = q->addAction(item.key.isEmpty()
                                      ? item.text
                                      : item.text + QLatin1Char('\t') + item.key.toString(QKeySequence::NativeText));
        a->setEnabled(item.enabled && m->enabled);
        // Whatever character the mark is, Qt shows it as a check; zero means no mark and an action
        // that cannot be checked.
        a->setCheckable(item.mark != 0);
        a->setChecked(item.mark != 0);
        a->setData(QVariant::fromValue<qulonglong>(
            (static_cast<qulonglong>(reinterpret_cast<uintptr_t>(m)) << 0)));
        // The number counts hidden items and separators too, so it fits ItemOf: in a list of New,
        // a hidden item and Quit, Quit carries 3 although it is the second one shown.
        a->setProperty("vardoItem", static_cast<int>(i + 1));
    }
}

// Runs the menu through the hook or a real QMenu; answers the chosen (menu, item).
std::pair<MenuRef, MenuItemIndex> Choose(MenuRef m, Point where) {
    UpdateMenuEnabling(m);
    InteractionRequest req;
    req.kind = InteractionRequest::Menu;
    req.menu = m;
    SInt32 answer = AskInteractionHook(req);
    // A negative answer leaves the choice to a real menu. Zero names item 0, which ItemOf refuses,
    // so it counts as nothing chosen.
    if (answer >= 0) {
        // The hook answers an item of this menu, or (sub menu ID << 16) | item.
        MenuRef menu = m;
        MenuItemIndex item = static_cast<MenuItemIndex>(answer & 0xFFFF);
        // An answer of 0x00050002 means item 2 of the submenu whose ID is 5; only submenus
        // attached directly to this menu's items are searched.
        if (answer >> 16) {
            for (auto& it : m->items)
                if (it.submenu && it.submenu->id == (answer >> 16))
                    menu = it.submenu;
        }
        auto* i = ItemOf(menu, item);
        // The hook is held to what a person could pick: a disabled or hidden item counts as no
        // choice.
        if (!i || !i->enabled || (i->attributes & kMenuItemAttrHidden))
            return {nullptr, 0};
        return {menu, item};
    }
    QMenu q;
    Fill(&q, m);
    QAction* chosen = q.exec(QPoint(where.h, where.v));
    if (!chosen)
        return {nullptr, 0};
    // The action may come from a submenu, so the menu is read from the action and not taken to be
    // the one opened. The action belongs to the local QMenu and has to be read before this
    // returns.
    auto* menu = reinterpret_cast<MenuRef>(static_cast<uintptr_t>(chosen->data().toULongLong()));
    return {menu, static_cast<MenuItemIndex>(chosen->property("vardoItem").toInt())};
}

} // namespace

void DetachMenuBar(WindowRef w) {
    if (!w || !w->menuBar)
        return;
    // Read before the bar goes and handed back unchanged, so the window is placed again for the
    // same content with a bar height of zero.
    const Rect content = w->content;
    delete w->menuBar.data();
    w->menuBarHeight = 0;
    PlaceWindowWidget(w, content);
    SyncSubtree(w->root);
}

// Without force this does nothing when any window already has the bar. With force the bar is taken
// from another window, or rebuilt when this one has it, which is how changed titles and menus get
// shown.
void AttachMenuBar(WindowRef w, bool force) {
    if (!w || w->disposed || !w->widget || MenuBarMenus().empty())
        return;
    // One window holds the bar: the first document window shown, or the one named by force.
    for (WindowRef other : WindowOrder())
        if (other != w && other->menuBar) {
            if (!force)
                return;
            DetachMenuBar(other);
        }
    if (w->menuBar && !force)
        return;
    // The bar being replaced may be the one delivering the command that redraws it: it goes
    // once control is back in the loop.
    if (QWidget* old = w->menuBar.data()) {
        // Hidden and taken out of the window at once, so the old bar is not seen beside the new
        // one while its deletion waits.
        old->hide();
        old->setParent(nullptr);
        old->deleteLater();
    }
    auto* bar = new QMenuBar(w->widget);
    QString taken;
    for (MenuRef m : MenuBarMenus()) {
        QMenu* q = bar->addMenu(WithMnemonic(m->title, &taken));
        // Enabling through the focus chain each time the menu opens, then the items as they are.
        QObject::connect(q, &QMenu::aboutToShow, q, [q, m] {
            // Cleared first because filling appends; enabling comes before filling because the
            // actions copy the flags as they stand at that moment.
            q->clear();
            UpdateMenuEnabling(m);
            Fill(q, m);
        });
        // A first filling without the enabling event, so the menu has its items before it is ever
        // opened.
        Fill(q, m);
    }
    QObject::connect(bar, &QMenuBar::triggered, bar, [bar](QAction* a) {
        // The keyboard leaves the bar before the command runs: a command that moves the focus
        // or opens a window has the last word, and a dialog it runs gives the focus back to the
        // control rather than to the bar.
        ItemChosenLeavesBar(bar);
        auto* menu = reinterpret_cast<MenuRef>(static_cast<uintptr_t>(a->data().toULongLong()));
        const auto item = static_cast<MenuItemIndex>(a->property("vardoItem").toInt());
        // Looked up afresh from the number, after the keyboard has left the bar: a menu disposed
        // or shortened since the filling gives null here, and no command goes out.
        auto* i = ItemOf(menu, item);
        if (!i || !i->enabled || !i->command)
            return;
        SendCommand(GetUserFocusEventTarget(), i->command, kHICommandFromMenu, menu, item);
    });
    const Rect content = w->content;
    w->menuBar = bar;
    w->menuBarHeight = bar->sizeHint().height();
    PlaceWindowWidget(w, content);
    bar->setGeometry(0, 0, content.right - content.left, w->menuBarHeight);
    bar->show();
    SyncSubtree(w->root);
}

// The height a bar would take in a document window that was never shown, while no other window has
// the bar; 0 in every other case, also when there are no bar menus.
int ProspectiveMenuBarHeight(WindowRef w) {
    if (!w || w->disposed || w->menuBar || w->shownOnce || w->windowClass != kDocumentWindowClass ||
        MenuBarMenus().empty())
        return 0;
    for (WindowRef other : WindowOrder())
        if (other != w && other->menuBar)
            return 0;
    // Every bar of the process has the one style and font: measured once.
    static const int height = [] {
        // A throwaway bar with one title, so that there is a line of text to measure.
        QMenuBar bar;
        bar.addMenu(QStringLiteral("File"));
        return bar.sizeHint().height();
    }();
    return height;
}

// Neither clears the QMenu nor sends the enabling event for this menu; both are left to the
// caller.
void FillQMenu(QMenu* q, MenuRef m) {
    if (q && m && !m->disposed)
        Fill(q, m);
}

QStringList MenuItemTexts(MenuRef m) {
    QStringList out;
    if (!m || m->disposed)
        return out;
    // Hidden items and separators are included, so the text at position k belongs to item k + 1.
    for (auto& i : m->items)
        out << i.text;
    return out;
}

// Handlers answer by changing the item flags through calls such as EnableMenuItem, so the flags
// are read after this returns. The result of the send is ignored: with no handler the flags stay
// as they were.
void UpdateMenuEnabling(MenuRef m) {
    if (!m || m->disposed)
        return;
    EventRef e;
    CreateEvent(nullptr, kEventClassMenu, kEventMenuEnableItems, 0, 0, &e);
    SetEventParameter(e, kEventParamDirectObject, typeMenuRef, sizeof m, &m);
    SendEventToEventTarget(e, GetUserFocusEventTarget());
    ReleaseEvent(e);
}

} // namespace vardo::hit

using namespace vardo::hit;

OSStatus CreateNewMenu(MenuID id, MenuAttributes, MenuRef* out) {
    if (!out)
        return paramErr;
    auto* m = new OpaqueMenuRef;
    m->id = id;
    m->target = NewEventTarget({[] { return GetApplicationEventTarget(); }, nullptr, m, 'menu'});
    *out = m;
    return noErr;
}

OSStatus SetMenuTitleWithCFString(MenuRef m, CFStringRef title) {
    if (!m || m->disposed)
        return paramErr;
    m->title = QStringFromCF(title);
    return noErr;
}

MenuRef NewMenu(MenuID id, ConstStr255Param title) {
    MenuRef m = nullptr;
    CreateNewMenu(id, 0, &m);
    // A Pascal string: the first byte is the length and the characters follow, so 4, F, i, l, e
    // reads as "File". The bytes are taken as Latin-1.
    if (m && title)
        m->title = QString::fromLatin1(reinterpret_cast<const char*>(title + 1), title[0]);
    return m;
}

// The structure is emptied but its memory is kept for the life of the process, because Qt actions,
// parent items and callers may still hold the reference. That is what lets the other calls test
// the disposed flag on an old reference.
void DisposeMenu(MenuRef m) {
    if (!m || m->disposed)
        return;
    // Set before the submenus are visited, so a menu reached twice is disposed and put in the
    // graveyard once.
    m->disposed = true;
    // Submenus made with the menu (from a nib) go with it.
    for (auto& item : m->items)
        if (item.submenu)
            DisposeMenu(item.submenu);
    m->items.clear();
    DisposeEventTarget(m->target);
    static std::vector<std::unique_ptr<OpaqueMenuRef>> graveyard;
    graveyard.emplace_back(m);
}

// There is no reference count: a single release disposes the menu.
OSStatus ReleaseMenu(MenuRef m) {
    DisposeMenu(m);
    return noErr;
}

MenuID GetMenuID(MenuRef m) { return m && !m->disposed ? m->id : 0; }

UInt16 CountMenuItems(MenuRef m) {
    return m && !m->disposed ? static_cast<UInt16>(m->items.size()) : 0;
}

OSStatus AppendMenuItemTextWithCFString(MenuRef m, CFStringRef text, MenuItemAttributes attrs,
                                        MenuCommand command, MenuItemIndex* outIndex) {
    if (!m || m->disposed)
        return paramErr;
    m->items.push_back({QStringFromCF(text), command, !m->itemsDisabled, 0, attrs, nullptr, {}, 0});
    if (outIndex)
        *outIndex = static_cast<MenuItemIndex>(m->items.size());
    return noErr;
}

OSStatus InsertMenuItemTextWithCFString(MenuRef m, CFStringRef text, MenuItemIndex after,
                                        MenuItemAttributes attrs, MenuCommand command) {
    if (!m || m->disposed)
        return paramErr;
    // Item number and vector position differ by one, so inserting after item 2 uses position 2 and
    // the new item becomes number 3. Zero puts it first, and a number past the end appends it.
    size_t at = std::min<size_t>(after, m->items.size());
    m->items.insert(m->items.begin() + at,
                    {QStringFromCF(text), command, !m->itemsDisabled, 0, attrs, nullptr, {}, 0});
    return noErr;
}

OSStatus CopyMenuItemTextAsCFString(MenuRef m, MenuItemIndex i, CFStringRef* out) {
    auto* item = ItemOf(m, i);
    if (!item || !out)
        return menuItemNotFoundErr;
    *out = CFStringFromQ(item->text);
    return noErr;
}

void DeleteMenuItem(MenuRef m, MenuItemIndex i) {
    if (ItemOf(m, i))
        m->items.erase(m->items.begin() + (i - 1));
}

OSStatus DeleteMenuItems(MenuRef m, MenuItemIndex first, ItemCount count) {
    if (!m || m->disposed || count < 0)
        return paramErr;
    // The same number is deleted each time, since later items move down: first 2 and count 3 on A
    // B C D E removes B, C and D. Running out of items ends the loop and is no error.
    for (ItemCount k = 0; k < count && ItemOf(m, first); ++k)
        DeleteMenuItem(m, first);
    return noErr;
}

OSStatus GetMenuItemCommandID(MenuRef m, MenuItemIndex i, MenuCommand* out) {
    auto* item = ItemOf(m, i);
    if (!item || !out)
        return menuItemNotFoundErr;
    *out = item->command;
    return noErr;
}

OSStatus SetMenuItemCommandID(MenuRef m, MenuItemIndex i, MenuCommand command) {
    auto* item = ItemOf(m, i);
    if (!item)
        return menuItemNotFoundErr;
    item->command = command;
    return noErr;
}

// Searches depth first, an item before its own submenu. When nothing is found the outputs are left
// untouched, so callers read them only after noErr.
OSStatus GetIndMenuItemWithCommandID(MenuRef m, MenuCommand command, UInt32 index, MenuRef* outMenu,
                                     MenuItemIndex* outIndex) {
    if (!m) {
        // No menu: the whole menu bar, its menus in order.
        for (MenuRef barMenu : MenuBarMenus())
            if (GetIndMenuItemWithCommandID(barMenu, command, index, outMenu, outIndex) == noErr)
                return noErr;
        return menuItemNotFoundErr;
    }
    if (m->disposed)
        return menuItemNotFoundErr;
    UInt32 seen = 0;
    for (size_t i = 0; i < m->items.size(); ++i) {
        // The count goes up only for items whose command matches, and an index of 0 is read as 1.
        if (m->items[i].command == command && ++seen == (index ? index : 1)) {
            if (outMenu)
                *outMenu = m;
            if (outIndex)
                *outIndex = static_cast<MenuItemIndex>(i + 1);
            return noErr;
        }
        if (MenuRef sub = m->items[i].submenu)
            if (GetIndMenuItemWithCommandID(sub, command, index, outMenu, outIndex) == noErr)
                return noErr;
    }
    return menuItemNotFoundErr;
}

void EnableMenuCommand(MenuRef m, MenuCommand command) {
    MenuRef in;
    MenuItemIndex i;
    // Only the first item with the command is changed; a null menu searches the whole bar.
    if (GetIndMenuItemWithCommandID(m, command, 1, &in, &i) == noErr)
        EnableMenuItem(in, i);
}

void DisableMenuCommand(MenuRef m, MenuCommand command) {
    MenuRef in;
    MenuItemIndex i;
    if (GetIndMenuItemWithCommandID(m, command, 1, &in, &i) == noErr)
        DisableMenuItem(in, i);
}

Boolean IsMenuCommandEnabled(MenuRef m, MenuCommand command) {
    MenuRef in;
    MenuItemIndex i;
    // The order matters: the menu and number are set only when the search succeeds, and the second
    // test is skipped otherwise.
    return GetIndMenuItemWithCommandID(m, command, 1, &in, &i) == noErr && IsMenuItemEnabled(in, i);
}

void EnableMenuItem(MenuRef m, MenuItemIndex i) {
    // Item 0 switches the whole menu and leaves the items' own flags alone, so they hold again
    // once the menu is enabled.
    if (i == 0 && m && !m->disposed)
        m->enabled = true;
    else if (auto* item = ItemOf(m, i))
        item->enabled = true;
}

void DisableMenuItem(MenuRef m, MenuItemIndex i) {
    if (i == 0 && m && !m->disposed)
        m->enabled = false;
    else if (auto* item = ItemOf(m, i))
        item->enabled = false;
}

Boolean IsMenuItemEnabled(MenuRef m, MenuItemIndex i) {
    if (i == 0)
        return m && !m->disposed && m->enabled;
    auto* item = ItemOf(m, i);
    // Both flags must be on: an enabled item in a disabled menu counts as disabled.
    return item && item->enabled && m->enabled;
}

void CheckMenuItem(MenuRef m, MenuItemIndex i, Boolean checked) {
    SetItemMark(m, i, checked ? checkMark : noMark);
}

void SetItemMark(MenuRef m, MenuItemIndex i, UInt16 mark) {
    if (auto* item = ItemOf(m, i))
        item->mark = mark;
}

void GetItemMark(MenuRef m, MenuItemIndex i, UInt16* out) {
    auto* item = ItemOf(m, i);
    if (out)
        *out = item ? item->mark : 0;
}

OSStatus ChangeMenuItemAttributes(MenuRef m, MenuItemIndex i, MenuItemAttributes set,
                                  MenuItemAttributes clear) {
    auto* item = ItemOf(m, i);
    if (!item)
        return menuItemNotFoundErr;
    // Setting comes before clearing, so a bit named in both ends up cleared: from 0, set 3 and
    // clear 1 leave 2.
    item->attributes = (item->attributes | set) & ~clear;
    return noErr;
}

OSStatus GetMenuItemAttributes(MenuRef m, MenuItemIndex i, MenuItemAttributes* out) {
    auto* item = ItemOf(m, i);
    if (!item || !out)
        return menuItemNotFoundErr;
    *out = item->attributes;
    return noErr;
}

OSStatus SetMenuItemHierarchicalMenu(MenuRef m, MenuItemIndex i, MenuRef sub) {
    auto* item = ItemOf(m, i);
    if (!item)
        return menuItemNotFoundErr;
    // From now on the submenu is disposed together with this menu.
    item->submenu = sub;
    return noErr;
}

OSStatus GetMenuItemHierarchicalMenu(MenuRef m, MenuItemIndex i, MenuRef* out) {
    auto* item = ItemOf(m, i);
    if (!item || !out)
        return menuItemNotFoundErr;
    *out = item->submenu;
    return noErr;
}

EventTargetRef GetMenuEventTarget(MenuRef m) { return m && !m->disposed ? m->target : nullptr; }

SInt32 PopUpMenuSelect(MenuRef m, short top, short left, short) {
    if (!m || m->disposed)
        return 0;
    // Point holds the vertical coordinate first, hence top before left.
    auto [menu, item] = Choose(m, Point{top, left});
    if (!menu)
        return 0;
    // Menu ID in the high half, item in the low half: item 2 of menu 5 gives 0x00050002. The ID
    // may be a submenu's, and 0 means nothing was chosen.
    return (static_cast<SInt32>(static_cast<UInt16>(menu->id)) << 16) | item;
}

OSStatus ContextualMenuSelect(MenuRef m, Point where, Boolean, UInt32, ConstStr255Param,
                              const void*, UInt32* outType, MenuID* outMenuID,
                              MenuItemIndex* outItem) {
    if (!m || m->disposed)
        return paramErr;
    auto [menu, item] = Choose(m, where);
    if (outType)
        *outType = 0;
    // On a cancel the type has been set to 0 but the menu ID and item outputs keep their old
    // values.
    if (!menu)
        return userCanceledErr;
    if (outMenuID)
        *outMenuID = menu->id;
    if (outItem)
        *outItem = item;
    MenuCommand command = menu->items[item - 1].command;
    // The outputs are written before the command runs. An item without a command is only reported,
    // and how the command fared does not change the result.
    if (command) {
        HICommand cmd{};
        cmd.attributes = kHICommandFromMenu;
        cmd.commandID = command;
        cmd.menu.menuRef = menu;
        cmd.menu.menuItemIndex = item;
        ProcessHICommand(&cmd);
    }
    return noErr;
}
