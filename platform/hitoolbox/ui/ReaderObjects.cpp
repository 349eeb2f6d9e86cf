// What screen readers are given in place of Qt's own objects, Qt's kept for all the rest: a
// pop-up is heard by its label with its choice as its value, a page tab reads focused only while
// its bar has the keyboard, a pane's own drawn text as labels, and the program's windows are the
// ones on the screen.
#include "hitoolbox/ui/KeyboardInternal.h"

#include "hitoolbox/ControlItems.h"

#include <QAbstractScrollArea>
#include <QAccessible>
#include <QAccessibleObject>
#include <QAction>
#include <QAccessibleWidget>
#include <QApplication>
#include <QComboBox>
#include <QMenu>
#include <QPointer>
#include <QStringList>
#include <QTabBar>
#include <QWidget>

#include <algorithm>
#include <vector>

namespace vardo::hit {

namespace {

// The pop-up or menu item whose plain object is being made: the layer's factory stands aside
// for it.
QObject* gMakingPlain = nullptr;

// Qt's own object for a widget or an action, made once and asked for all the wrapper leaves
// alone: its role, children, states and relations stay Qt's.
class WrappedAccessible : public QAccessibleInterface {
public:
    WrappedAccessible(QObject* object, QAccessibleInterface* plain)
        : fObject(object), fPlainId(QAccessible::uniqueId(plain)) {}
    ~WrappedAccessible() override {
        // Qt's cache holds the plain object under an ID of its own; it goes with this one.
        if (QAccessible::accessibleInterface(fPlainId))
            QAccessible::deleteAccessibleInterface(fPlainId);
    }

    bool isValid() const override { return fObject && Plain(); }
    QObject* object() const override { return fObject; }
    QWindow* window() const override { return Plain() ? Plain()->window() : nullptr; }
    QList<QPair<QAccessibleInterface*, QAccessible::Relation>> relations(QAccessible::Relation match) const override {
        return Plain() ? Plain()->relations(match) : QList<QPair<QAccessibleInterface*, QAccessible::Relation>>();
    }
    QAccessibleInterface* focusChild() const override { return Plain() ? Plain()->focusChild() : nullptr; }
    QAccessibleInterface* childAt(int x, int y) const override { return Plain() ? Plain()->childAt(x, y) : nullptr; }
    QAccessibleInterface* parent() const override { return Plain() ? Plain()->parent() : nullptr; }
    QAccessibleInterface* child(int index) const override { return Plain() ? Plain()->child(index) : nullptr; }
    int childCount() const override { return Plain() ? Plain()->childCount() : 0; }
    int indexOfChild(const QAccessibleInterface* c) const override { return Plain() ? Plain()->indexOfChild(c) : -1; }
    QString text(QAccessible::Text t) const override { return Plain() ? Plain()->text(t) : QString(); }
    void setText(QAccessible::Text t, const QString& text) override {
        if (Plain())
            Plain()->setText(t, text);
    }
    QRect rect() const override { return Plain() ? Plain()->rect() : QRect(); }
    QAccessible::Role role() const override { return Plain() ? Plain()->role() : QAccessible::NoRole; }
    QAccessible::State state() const override {
        if (Plain())
            return Plain()->state();
        QAccessible::State s;
        s.invalid = true;
        return s;
    }
    QColor foregroundColor() const override { return Plain() ? Plain()->foregroundColor() : QColor(); }
    QColor backgroundColor() const override { return Plain() ? Plain()->backgroundColor() : QColor(); }
    void* interface_cast(QAccessible::InterfaceType t) override { return Plain() ? Plain()->interface_cast(t) : nullptr; }

protected:
    QAccessibleInterface* Plain() const { return QAccessible::accessibleInterface(fPlainId); }

private:
    QPointer<QObject> fObject;
    QAccessible::Id fPlainId;
};

// A pop-up: Qt names it by its choice on this desktop; a reader then hears "28" or "White" where
// the label says what they are, so the name is the label and the choice is the value, and the
// text a reader asks for.
class PopupAccessible : public WrappedAccessible, public QAccessibleTextInterface {
public:
    PopupAccessible(QComboBox* combo, QAccessibleInterface* plain) : WrappedAccessible(combo, plain), fCombo(combo) {}

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name) {
            if (const QString label = Label(); !label.isEmpty())
                return label;
        }
        return WrappedAccessible::text(t);
    }
    QAccessible::Role role() const override { return Plain() ? Plain()->role() : QAccessible::ComboBox; }
    void* interface_cast(QAccessible::InterfaceType t) override {
        // The choice as read-only text: what the box shows, where a reader looks for it. A box
        // one types into has its own text field among the children.
        if (t == QAccessible::TextInterface && fCombo && !fCombo->isEditable())
            return static_cast<QAccessibleTextInterface*>(this);
        return WrappedAccessible::interface_cast(t);
    }

    // ---- the choice as text
    void selection(int, int* start, int* end) const override { *start = *end = 0; }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override {}
    QString text(int start, int end) const override {
        const QString all = Choice();
        start = std::clamp(start, 0, int(all.size()));
        end = end < 0 ? int(all.size()) : std::clamp(end, start, int(all.size()));
        return all.mid(start, end - start);
    }
    int characterCount() const override { return int(Choice().size()); }
    QRect characterRect(int) const override { return QRect(); }
    int offsetAtPoint(const QPoint&) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    QString attributes(int, int* start, int* end) const override {
        *start = 0;
        *end = characterCount();
        return QString();
    }

private:
    QString Choice() const { return Plain() ? Plain()->text(QAccessible::Value) : QString(); }
    // The name the pop-up was given (the label beside it, or its nib's), else its caption's
    // text as a label relation carries it, without the colon that ends a caption.
    QString Label() const {
        if (!fCombo)
            return QString();
        if (!fCombo->accessibleName().isEmpty())
            return fCombo->accessibleName();
        for (const auto& [other, relation] : relations(QAccessible::Label)) {
            QString caption = other ? other->text(QAccessible::Name).trimmed() : QString();
            while (caption.endsWith(QLatin1Char(':')) || caption.endsWith(QChar(0xFF1A)))
                caption.chop(1);
            if (!caption.trimmed().isEmpty())
                return caption.trimmed();
        }
        return QString();
    }

    QPointer<QComboBox> fCombo;
};

// A page tab of a tab bar: Qt's own, except that it reads focused only while the bar has the
// keyboard (Qt's says so of the current tab wherever the keyboard is).
class PageTabAccessible : public PaneDrawnAccessible {
public:
    PageTabAccessible(QTabBar* bar, int index) : PaneDrawnAccessible(bar), fIndex(index) {}

    bool isValid() const override { return Plain() && Plain()->isValid(); }
    QString text(QAccessible::Text t) const override { return Plain() ? Plain()->text(t) : QString(); }
    QRect rect() const override { return Plain() ? Plain()->rect() : QRect(); }
    QAccessible::Role role() const override { return QAccessible::PageTab; }
    QAccessible::State state() const override {
        if (!isValid()) {
            QAccessible::State s;
            s.invalid = true;
            return s;
        }
        QAccessible::State s = Plain()->state();
        s.focused = s.focused && fPane->hasFocus();
        return s;
    }
    void* interface_cast(QAccessible::InterfaceType t) override { return Plain() ? Plain()->interface_cast(t) : nullptr; }

private:
    // Qt's object for the tab, as its bar's plain object keeps it.
    QAccessibleInterface* Plain() const;

    int fIndex;
};

// A tab bar: Qt's own, with its page tabs as above.
class TabBarAccessible : public WrappedAccessible {
public:
    TabBarAccessible(QTabBar* bar, QAccessibleInterface* plain) : WrappedAccessible(bar, plain), fBar(bar) {}
    ~TabBarAccessible() override {
        for (QAccessible::Id id : fTabs)
            if (QAccessible::accessibleInterface(id))
                QAccessible::deleteAccessibleInterface(id);
    }

    QAccessibleInterface* PlainChild(int index) const { return Plain() ? Plain()->child(index) : nullptr; }

    QAccessibleInterface* child(int index) const override {
        if (!fBar || index < 0)
            return nullptr;
        if (index >= fBar->count())
            return PlainChild(index);
        while (fTabs.size() <= size_t(index))
            fTabs.push_back(QAccessible::registerAccessibleInterface(new PageTabAccessible(fBar, int(fTabs.size()))));
        return QAccessible::accessibleInterface(fTabs[size_t(index)]);
    }
    int indexOfChild(const QAccessibleInterface* c) const override { return IndexAmongChildren(this, c); }
    QAccessibleInterface* childAt(int x, int y) const override { return ChildAtPoint(this, x, y); }
    QAccessibleInterface* focusChild() const override {
        return fBar && fBar->hasFocus() && fBar->currentIndex() >= 0 ? child(fBar->currentIndex()) : nullptr;
    }

private:
    QPointer<QTabBar> fBar;
    mutable std::vector<QAccessible::Id> fTabs;
};

QAccessibleInterface* PageTabAccessible::Plain() const {
    auto* bar = qobject_cast<QTabBar*>(fPane.data());
    auto* own = bar ? dynamic_cast<TabBarAccessible*>(QAccessible::queryAccessibleInterface(bar)) : nullptr;
    return own && fIndex < bar->count() ? own->PlainChild(fIndex) : nullptr;
}

// A menu item: the menus show an item's shortcut after a tab in its text, since the menu bar
// matches shortcuts itself; a reader hears the item by the text before the tab and finds the
// shortcut where Qt's menus give it, as the item's accelerator and its press's key binding.
class MenuItemAccessible : public WrappedAccessible, public QAccessibleActionInterface {
public:
    MenuItemAccessible(QAction* action, QAccessibleInterface* plain) : WrappedAccessible(action, plain), fAction(action) {}

    QString text(QAccessible::Text t) const override {
        const QString all = WrappedAccessible::text(t);
        const qsizetype tab = fAction ? fAction->text().indexOf(QLatin1Char('\t')) : -1;
        if (tab < 0)
            return all;
        if (t == QAccessible::Name)
            return all.left(all.indexOf(QLatin1Char('\t')));
        if (t == QAccessible::Accelerator)
            return Shortcut();
        return all;
    }
    void* interface_cast(QAccessible::InterfaceType t) override {
        if (t == QAccessible::ActionInterface && PlainActions())
            return static_cast<QAccessibleActionInterface*>(this);
        return WrappedAccessible::interface_cast(t);
    }

    QStringList actionNames() const override { return PlainActions() ? PlainActions()->actionNames() : QStringList(); }
    QString localizedActionDescription(const QString& name) const override {
        return PlainActions() ? PlainActions()->localizedActionDescription(name) : QString();
    }
    void doAction(const QString& name) override {
        if (PlainActions())
            PlainActions()->doAction(name);
    }
    QStringList keyBindingsForAction(const QString& name) const override {
        if (const QString key = Shortcut(); !key.isEmpty() && name == pressAction())
            return {key};
        return PlainActions() ? PlainActions()->keyBindingsForAction(name) : QStringList();
    }

private:
    QAccessibleActionInterface* PlainActions() const { return Plain() ? Plain()->actionInterface() : nullptr; }
    QString Shortcut() const {
        const QString text = fAction ? fAction->text() : QString();
        const qsizetype tab = text.indexOf(QLatin1Char('\t'));
        return tab < 0 ? QString() : text.mid(tab + 1);
    }

    QPointer<QAction> fAction;
};

// Qt's object for an action of a menu, as the menu's own object makes it.
QAccessibleInterface* PlainMenuItem(QAction* action) {
    for (QObject* o : action->associatedObjects())
        if (auto* menu = qobject_cast<QMenu*>(o)) {
            const qsizetype at = menu->actions().indexOf(action);
            QAccessibleInterface* m = QAccessible::queryAccessibleInterface(menu);
            return at >= 0 && m ? m->child(int(at)) : nullptr;
        }
    return nullptr;
}

// The lines a pane draws itself, as its owner last told them.
QStringList DrawnLines(const QWidget* pane) {
    return pane ? pane->property("vardoDrawnText").toStringList() : QStringList();
}

// One line of a pane's drawn text: a label showing it, over its share of the pane.
class DrawnLineAccessible : public PaneDrawnAccessible {
public:
    DrawnLineAccessible(QWidget* pane, int index) : PaneDrawnAccessible(pane), fIndex(index) {}

    bool isValid() const override { return fPane && fIndex < DrawnLines(fPane).size(); }
    QString text(QAccessible::Text t) const override {
        const QStringList lines = DrawnLines(fPane);
        return t == QAccessible::Name && fIndex < lines.size() ? lines[fIndex] : QString();
    }
    QRect rect() const override {
        const qsizetype n = DrawnLines(fPane).size();
        if (!fPane || n == 0)
            return {};
        const QRect all = fPane->rect();
        const int top = int(all.height() * fIndex / n), bottom = int(all.height() * (fIndex + 1) / n);
        return QRect(fPane->mapToGlobal(QPoint(0, top)), QSize(all.width(), bottom - top));
    }
    QAccessible::Role role() const override { return QAccessible::StaticText; }
    QAccessible::State state() const override {
        QAccessible::State s;
        s.readOnly = true;
        if (!isValid())
            s.invalid = true;
        else if (!fPane->isVisible())
            s.invisible = true;
        return s;
    }

private:
    int fIndex;
};

// A pane that draws text of its own (a time strip, a box of facts): one line is heard as a label
// showing it, as a static text is; more, or lines in a pane with a name of its own (a picture
// with its message), are a panel of such labels, one a line.
class DrawnTextAccessible : public DrawingPaneAccessible {
public:
    explicit DrawnTextAccessible(QWidget* pane) : DrawingPaneAccessible(pane, QAccessible::StaticText) {}
    ~DrawnTextAccessible() override {
        for (QAccessible::Id id : fLines)
            if (QAccessible::accessibleInterface(id))
                QAccessible::deleteAccessibleInterface(id);
    }
    QAccessible::Role role() const override { return Single() ? QAccessible::StaticText : QAccessible::Pane; }
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name && Single()) {
            const QStringList lines = DrawnLines(widget());
            return lines.isEmpty() ? QString() : lines.front();
        }
        return DrawingPaneAccessible::text(t);
    }
    int childCount() const override { return Single() ? 0 : int(DrawnLines(widget()).size()); }
    QAccessibleInterface* child(int index) const override {
        if (index < 0 || index >= childCount())
            return nullptr;
        while (fLines.size() <= size_t(index))
            fLines.push_back(QAccessible::registerAccessibleInterface(
                new DrawnLineAccessible(widget(), int(fLines.size()))));
        return QAccessible::accessibleInterface(fLines[size_t(index)]);
    }

private:
    bool Single() const { return DrawnLines(widget()).size() <= 1 && widget()->accessibleName().isEmpty(); }
    mutable std::vector<QAccessible::Id> fLines;
};

// The viewport of a scrolling box: the box is what has the focus and is heard; the area its text
// is drawn in takes the focus only for the box, so it never reads focused beside it.
class ViewportAccessible : public QAccessibleWidget {
public:
    explicit ViewportAccessible(QWidget* viewport) : QAccessibleWidget(viewport, QAccessible::Client) {}
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.focused = false;
        s.focusable = false;
        return s;
    }
};

// The program's windows as Qt lists them, less those not on the screen: a dialog hidden once
// it is answered, kept to be shown again or until it is let go, is no longer one a reader
// walks into.
class ShownWindowsApplication : public QAccessibleApplication {
public:
    int childCount() const override { return int(Shown().size()); }
    QAccessibleInterface* child(int index) const override {
        const std::vector<QAccessibleInterface*> shown = Shown();
        return index >= 0 && size_t(index) < shown.size() ? shown[size_t(index)] : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* c) const override {
        const std::vector<QAccessibleInterface*> shown = Shown();
        for (size_t i = 0; i < shown.size(); ++i)
            if (shown[i] == c)
                return int(i);
        return -1;
    }

private:
    std::vector<QAccessibleInterface*> Shown() const {
        std::vector<QAccessibleInterface*> shown;
        const int n = QAccessibleApplication::childCount();
        for (int i = 0; i < n; ++i)
            if (QAccessibleInterface* c = QAccessibleApplication::child(i); c && !c->state().invisible)
                shown.push_back(c);
        return shown;
    }
};

} // namespace

QAccessibleInterface* ReaderObjectFor(QObject* object) {
    if (object == QCoreApplication::instance())
        return new ShownWindowsApplication;
    if (auto* pane = qobject_cast<QWidget*>(object);
        pane && pane->property("vardoDrawnText").isValid() && !pane->property("vardoPressable").toBool())
        return new DrawnTextAccessible(pane);
    if (auto* widget = qobject_cast<QWidget*>(object)) {
        auto* area = qobject_cast<QAbstractScrollArea*>(widget->parentWidget());
        if (area && area->viewport() == widget)
            return new ViewportAccessible(widget);
    }
    if (object == gMakingPlain)
        return nullptr;
    if (auto* action = qobject_cast<QAction*>(object)) {
        // Qt's item, made by its menu while this factory stands aside.
        QObject* const outer = gMakingPlain;
        gMakingPlain = object;
        QAccessibleInterface* plain = PlainMenuItem(action);
        gMakingPlain = outer;
        return plain && plain->object() == action ? new MenuItemAccessible(action, plain) : nullptr;
    }
    auto* combo = qobject_cast<QComboBox*>(object);
    auto* tabs = qobject_cast<QTabBar*>(object);
    if (!combo && !tabs)
        return nullptr;
    // Qt's object for the pop-up or the tab bar, through the path that makes it for any widget,
    // with this factory standing aside.
    QObject* const outer = gMakingPlain;
    gMakingPlain = object;
    QAccessibleInterface* plain = QAccessible::queryAccessibleInterface(object);
    gMakingPlain = outer;
    if (!plain)
        return nullptr;
    if (tabs)
        return new TabBarAccessible(tabs, plain);
    return new PopupAccessible(combo, plain);
}

void DropPlainApplicationObject() {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return;
    if (QAccessibleInterface* early = QAccessible::queryAccessibleInterface(app))
        if (!dynamic_cast<ShownWindowsApplication*>(early))
            QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(early));
}

} // namespace vardo::hit

using namespace vardo::hit;

OSStatus SetControlDrawnText(ControlRef pane, const std::vector<std::string>& lines) {
    if (!pane || !pane->widget)
        return errUnknownControl;
    QWidget* w = pane->widget;
    QStringList now;
    for (const std::string& line : lines)
        now << QString::fromStdString(line);
    const bool first = !w->property("vardoDrawnText").isValid();
    const QStringList before = DrawnLines(w);
    w->setProperty("vardoDrawnText", now);
    if (first)
        DropPlainAccessible(w, QAccessible::Client);
    if (before == now || !QAccessible::isActive())
        return noErr;
    QAccessibleEvent named(w, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&named);
    if (before.size() != now.size()) {
        QAccessibleEvent reordered(w, QAccessible::ObjectReorder);
        QAccessible::updateAccessibility(&reordered);
    }
    return noErr;
}
