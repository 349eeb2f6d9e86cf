// Menus and the status item. Menu items keep their state in the QAction (checked = on); the
// status item keeps image, highlight and menu in the object and shows them through a tray icon
// when the desktop has a status area.
#include "appkit/AppKit.h"

#include "appkit/NSLog.h"

#include <QAction>
#include <QCursor>
#include <QMenu>
#include <QSystemTrayIcon>


// ---- NSMenuItem --------------------------------------------------------------------------

QAction* NSMenuItem::qaction() const { return fQAction.data(); }

void NSMenuItem::attachAction(QAction* action) {
    fQAction = action;
    QObject::connect(action, &QAction::triggered, action, [this, action](bool checked) {
        // Qt flips a checkable item itself; a Cocoa item's state is only what its action sets.
        if (action->isCheckable())
            action->setChecked(!checked);
        choose();
    });
}

void NSMenuItem::choose() {
    if (isNil() || !fAction)
        return;
    Ref<NSMenuItem> keep(this);
    Tell([this, keep] { NSApp->sendAction(fAction, fTarget, this); });
}

Ref<NSString> NSMenuItem::title() {
    if (isNil())
        return nullptr;
    return NSString::stringWithString(Ask([&] { return fQAction ? fQAction->text().toStdString() : std::string(); }));
}

NSInteger NSMenuItem::state() {
    return Ask([&] {
        if (!fQAction)
            return NSOffState;
        QVariant mixed = fQAction->property("nsMixed");
        if (mixed.isValid() && mixed.toBool())
            return NSMixedState;
        return fQAction->isChecked() ? NSOnState : NSOffState;
    });
}

void NSMenuItem::setState(NSInteger state) {
    Tell([=, this] {
        if (!fQAction)
            return;
        fQAction->setCheckable(true);
        fQAction->setChecked(state == NSOnState);
        fQAction->setProperty("nsMixed", state == NSMixedState);
    });
}

BOOL NSMenuItem::isEnabled() {
    return Ask([&] { return fQAction && fQAction->isEnabled() ? YES : NO; });
}

void NSMenuItem::setEnabled(BOOL enabled) {
    Tell([=, this] {
        if (fQAction)
            fQAction->setEnabled(enabled);
    });
}

// ---- NSMenu ------------------------------------------------------------------------------

QMenu* NSMenu::qmenu() const { return fQMenu.data(); }

void NSMenu::attachMenu(QMenu* menu) {
    fQMenu = menu;
    QObject::connect(menu, &QMenu::aboutToShow, menu, [this] { update(); });
}

void NSMenu::addItem(NSMenuItem* item) {
    if (isNil() || !item)
        return;
    item->fMenu = this;
    fItems.push_back(Ref<NSMenuItem>(item));
    Tell([this, item] {
        if (fQMenu && item->qaction())
            fQMenu->addAction(item->qaction());
    });
}

NSInteger NSMenu::numberOfItems() { return isNil() ? 0 : NSInteger(fItems.size()); }

Ref<NSMenuItem> NSMenu::itemAtIndex(NSInteger index) {
    if (isNil() || index < 0 || index >= NSInteger(fItems.size()))
        return nullptr;
    return fItems[size_t(index)];
}

void NSMenu::update() {
    if (isNil() || !fAutoenables)
        return;
    Ask([this] {
        for (const Ref<NSMenuItem>& item : fItems) {
            if (!item->action())
                continue;
            NSObject* target = item->target();
            if (!target)
                continue;  // the chain's validation needs a target; items without one stay as they are
            BOOL enabled = target->respondsToSelector(item->action());
            if (auto* v = dynamic_cast<NSMenuValidation*>(target))
                vardo::ak::Guarded("validateMenuItem:", [&] { enabled = enabled && v->validateMenuItem(item.get()); });
            item->setEnabled(enabled);
        }
    });
}

// ---- NSStatusBar and NSStatusItem --------------------------------------------------------

Ref<NSStatusBar> NSStatusBar::systemStatusBar() {
    static Ref<NSStatusBar>* bar = new Ref<NSStatusBar>(New<NSStatusBar>());
    return *bar;
}

Ref<NSStatusItem> NSStatusBar::statusItemWithLength(double) {
    if (isNil())
        return nullptr;
    auto item = New<NSStatusItem>();
    Ask([&] {
        if (!QSystemTrayIcon::isSystemTrayAvailable()) {
            NSLogLine("no status area on this desktop: the status item is kept but not shown");
            return;
        }
        auto* tray = new QSystemTrayIcon;
        item->fTray = tray;
        NSStatusItem* raw = item.get();
        // Without a menu a click does nothing; with one, any click opens it.
        QObject::connect(tray, &QSystemTrayIcon::activated, tray, [raw](QSystemTrayIcon::ActivationReason) {
            Ref<NSMenu> menu = raw->menu();
            if (menu && menu->qmenu()) {
                menu->update();
                menu->qmenu()->popup(QCursor::pos());
            }
        });
    });
    return item;
}

bool NSStatusItem::shown() const { return !isNil() && fTray; }

void NSStatusItem::setImage(NSImage* image) {
    if (isNil())
        return;
    {
        std::lock_guard<std::mutex> lock(fMutex);
        fImage = Ref<NSImage>(image);
    }
    Ref<NSImage> keep(image);
    Tell([this, keep] {
        if (!fTray)
            return;
        fTray->setIcon(keep ? QIcon(QPixmap::fromImage(keep->qimage())) : QIcon());
        fTray->setVisible(bool(keep));
    });
}

Ref<NSImage> NSStatusItem::image() {
    if (isNil())
        return nullptr;
    std::lock_guard<std::mutex> lock(fMutex);
    return fImage;
}

void NSStatusItem::setHighlightMode(BOOL on) {
    if (isNil())
        return;
    std::lock_guard<std::mutex> lock(fMutex);
    fHighlight = on;
}

BOOL NSStatusItem::highlightMode() {
    if (isNil())
        return NO;
    std::lock_guard<std::mutex> lock(fMutex);
    return fHighlight ? YES : NO;
}

void NSStatusItem::setMenu(NSMenu* menu) {
    if (isNil())
        return;
    {
        std::lock_guard<std::mutex> lock(fMutex);
        fMenu = Ref<NSMenu>(menu);
    }
    Ref<NSMenu> keep(menu);
    Tell([this, keep] {
        if (fTray)
            fTray->setContextMenu(keep ? keep->qmenu() : nullptr);
    });
}

Ref<NSMenu> NSStatusItem::menu() {
    if (isNil())
        return nullptr;
    std::lock_guard<std::mutex> lock(fMutex);
    return fMenu;
}

void NSStatusItem::dealloc() {
    if (fTray)
        fTray->deleteLater();
    NSObject::dealloc();
}
