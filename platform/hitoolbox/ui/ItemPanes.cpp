// Panes that draw their own items (a storyboard, a grid of thumbnails) made reachable: the
// pane is one Tab stop whose current item the arrows move and space and Return use, and a list
// for screen readers whose children are the items, with their names and states.
#include "hitoolbox/ui/KeyboardInternal.h"

#include "hitoolbox/ControlItems.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QPointer>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace vardo::hit {

namespace {

// Calls into the owner catch everything: they come from Qt's event and accessibility code.
template <typename F>
void CallOwner(F&& f) {
    try {
        f();
    } catch (...) {
        std::fprintf(stderr, "item pane: a call into its owner threw; ignored\n");
    }
}

// What the layer keeps for a pane with items: its source and current item, and the items'
// accessible objects made so far (registered with Qt, which owns them).
class ItemPane : public QObject {
public:
    // Made a child of the pane, so Qt deletes it along with the widget. The source is only
    // borrowed: nothing here deletes it, so it must stay alive until it is replaced or the pane
    // goes.
    ItemPane(QWidget* pane, ControlItemSource* source) : QObject(pane), fSource(source) {}
    // The registered objects refer to this pane, so they leave Qt's registry before the layer
    // does.
    ~ItemPane() override { DropAccessibles(0); }
    ControlItemSource* source() const { return fSource; }
    // Asks the owner afresh on each call and caches nothing, so two calls may give different
    // lists. Code that pairs an index with a list should take both from one copy. If the owner
    // throws, the assignment never happens and the pane reads as having no items.
    std::vector<ControlItem> items() const {
        std::vector<ControlItem> out;
        if (fSource)
            CallOwner([&] { out = fSource->Items(); });
        return out;
    }
    // The current item, kept in range; on the first use the first selected item, else the first.
    long current(const std::vector<ControlItem>& items) {
        if (items.empty())
            return -1;
        // Repairs an index left over from a longer list: with fCurrent 5 and four items, the first
        // selected item is taken, or item 0 when none is selected. An empty list returns -1 above
        // without touching fCurrent, so the old place holds if the items come back.
        if (fCurrent < 0 || fCurrent >= long(items.size())) {
            fCurrent = 0;
            for (size_t i = 0; i < items.size(); ++i)
                if (items[i].selected) {
                    fCurrent = long(i);
                    break;
                }
        }
        return fCurrent;
    }
    // Takes the index unchecked; current() brings it into range at the next read.
    void setCurrent(long i) { fCurrent = i; }
    QAccessible::Id accessibleOf(size_t index, QAccessibleInterface* (*make)(QWidget*, size_t));
    void DropAccessibles(size_t from) {
        // Removes from the back, so that position i goes on meaning item i. With seven objects
        // made and from = 4, those of items 6, 5 and 4 go; from = 0 drops them all.
        while (fAccessibles.size() > from) {
            QAccessible::deleteAccessibleInterface(fAccessibles.back());
            fAccessibles.pop_back();
        }
    }

private:
    ControlItemSource* fSource;
    // -1 until a current item is first asked for or set.
    long fCurrent = -1;
    // Indexed by item number, and often shorter than the item list, as objects are made on demand.
    std::vector<QAccessible::Id> fAccessibles;
};

QAccessible::Id ItemPane::accessibleOf(size_t index, QAccessibleInterface* (*make)(QWidget*, size_t)) {
    // Fills every place up to the index, as an object's position is its item number: if item 3 is
    // asked for first, objects 0 to 3 are made. The vector's size before each push is the number
    // given to the new object.
    while (fAccessibles.size() <= index)
        fAccessibles.push_back(QAccessible::registerAccessibleInterface(
            make(static_cast<QWidget*>(parent()), fAccessibles.size())));
    return fAccessibles[index];
}

ItemPane* PaneOf(QObject* widget) {
    if (!widget)
        return nullptr;
    // The cast checks no type, so this property may hold nothing but an ItemPane stored as a
    // QObject*. An unset property yields null, which is how a widget without items is told apart.
    return static_cast<ItemPane*>(widget->property("vardoItemPane").value<QObject*>());
}

QRect ToRect(const Rect& r) { return QRect(r.left, r.top, r.right - r.left, r.bottom - r.top); }

// An item's rectangle in the pane's coordinates (items are told window-local, as controls are).
QRect InPane(QWidget* pane, const ControlItem& item) {
    // With the control at left 100, an item at left 130 lands at 30 in the pane. A widget with no
    // control gives an empty rectangle, which CurrentItemRect reports as nothing to show.
    ControlRef c = FindControlForWidget(pane);
    if (!c)
        return {};
    return ToRect(item.bounds).translated(-c->bounds.left, -c->bounds.top);
}

// Up and Down go to the nearest item on another row in that direction.
long Vertical(const std::vector<ControlItem>& items, long from, int direction) {
    // Works on the centres of the rectangles. Multiplying by direction makes the distance positive
    // for items on the wanted side, so one comparison serves both Up and Down. The answer is -1
    // when no row lies that way.
    const Rect& f = items[size_t(from)].bounds;
    const int fx = (f.left + f.right) / 2, fy = (f.top + f.bottom) / 2;
    long best = -1;
    long bestRow = 0, bestColumn = 0;
    for (size_t i = 0; i < items.size(); ++i) {
        const Rect& r = items[i].bounds;
        const int y = (r.top + r.bottom) / 2, x = (r.left + r.right) / 2;
        const long row = long(y - fy) * direction;
        // Items whose centres differ by up to a quarter of the current item's height count as the
        // same row: for an item 80 high, one 15 lower is skipped and one 25 lower is a candidate.
        // The item itself, at distance 0, drops out here too.
        if (row <= (f.bottom - f.top) / 4)
            continue;
        const long column = std::labs(long(x - fx));
        // Row distance decides first, column distance only between equal rows: an item 90 down and
        // far to the side beats one 92 down and straight below. On a full tie the earlier item
        // stays.
        if (best < 0 || row < bestRow || (row == bestRow && column < bestColumn)) {
            best = long(i);
            bestRow = row;
            bestColumn = column;
        }
    }
    return best;
}

// Keeps only the pane and an index, and reads the item again for each question. It therefore
// describes whatever item stands at that index now, and answers as invalid or empty once the list
// has become shorter than that.
class ItemAccessible : public PaneDrawnAccessible, public QAccessibleActionInterface, public QAccessibleValueInterface {
public:
    ItemAccessible(QWidget* pane, size_t index) : PaneDrawnAccessible(pane), fIndex(index) {}

    bool isValid() const override { return fPane && PaneOf(fPane) && item(nullptr); }
    QString text(QAccessible::Text t) const override {
        ControlItem it;
        if (!item(&it))
            return {};
        if (t == QAccessible::Name)
            return QString::fromStdString(it.name);
        // An adjustable item's value as words, as a slider's: "1.50 seconds".
        if (t == QAccessible::Value || (t == QAccessible::Description && it.adjustable))
            return QString::fromStdString(it.value);
        return {};
    }
    QRect rect() const override {
        ControlItem it;
        if (!fPane || !item(&it))
            return {};
        // Clipped to the pane, then moved to screen coordinates, which accessibility clients
        // expect. An item lying wholly outside the pane gives an empty rectangle, and state()
        // marks it offscreen.
        const QRect r = InPane(fPane, it).intersected(fPane->rect());
        return QRect(fPane->mapToGlobal(r.topLeft()), r.size());
    }
    QAccessible::Role role() const override {
        ControlItem it;
        if (!item(&it))
            return QAccessible::ListItem;
        // Adjustable wins over checkable when an item is both; actionNames() keeps the same order,
        // so the role and the offered actions agree.
        return it.adjustable ? QAccessible::Slider : it.checkable ? QAccessible::CheckBox : QAccessible::ListItem;
    }
    QAccessible::State state() const override {
        QAccessible::State s;
        ControlItem it;
        if (!fPane || !item(&it)) {
            s.invalid = true;
            return s;
        }
        s.selectable = true;
        s.selected = it.selected;
        s.focusable = true;
        // Cannot be null here: item() has just succeeded through the same lookup.
        ItemPane* pane = PaneOf(fPane);
        std::vector<ControlItem> all = pane->items();
        // Qt's focus belongs to the whole pane, so an item counts as focused only while the pane
        // has the focus and this is its current item.
        s.focused = fPane->hasFocus() && pane->current(all) == long(fIndex);
        s.checkable = it.checkable;
        s.checked = it.checked;
        if (!InPane(fPane, it).intersects(fPane->rect()))
            s.offscreen = true;
        if (!fPane->isVisible())
            s.invisible = true;
        return s;
    }
    void* interface_cast(QAccessible::InterfaceType t) override {
        // The casts matter: each base class of this object has its own address, and Qt turns the
        // returned void* straight back into the interface it asked for.
        if (t == QAccessible::ActionInterface)
            return static_cast<QAccessibleActionInterface*>(this);
        ControlItem it;
        // Offered for adjustable items only, so that a plain item is not presented as having a
        // numeric value.
        if (t == QAccessible::ValueInterface && item(&it) && it.adjustable)
            return static_cast<QAccessibleValueInterface*>(this);
        return nullptr;
    }

    // An adjustable item's value as a number; a reader moves it with the actions, as the arrows do.
    QVariant currentValue() const override {
        ControlItem it;
        return item(&it) ? QVariant(it.number) : QVariant();
    }
    void setCurrentValue(const QVariant&) override {}
    QVariant maximumValue() const override {
        ControlItem it;
        return item(&it) ? QVariant(it.maximum) : QVariant();
    }
    QVariant minimumValue() const override {
        ControlItem it;
        return item(&it) ? QVariant(it.minimum) : QVariant();
    }
    QVariant minimumStepSize() const override { return QVariant(0.0); }

    QStringList actionNames() const override {
        ControlItem it;
        if (!item(&it))
            return {};
        if (it.adjustable)
            return {increaseAction(), decreaseAction()};
        if (it.checkable)
            return {toggleAction(), pressAction()};
        return {pressAction()};
    }
    void doAction(const QString& name) override {
        ItemPane* pane = fPane ? PaneOf(fPane) : nullptr;
        if (!pane || !pane->source() || !item(nullptr))
            return;
        // The item becomes current before the owner is called, so the arrow keys carry on from the
        // item the reader acted upon.
        pane->setCurrent(long(fIndex));
        if (name == increaseAction() || name == decreaseAction())
            CallOwner([&] { pane->source()->StepItem(fIndex, name == increaseAction() ? 1 : -1); });
        else if (name == toggleAction())
            CallOwner([&] { pane->source()->ToggleItem(fIndex); });
        else if (name == pressAction())
            CallOwner([&] { pane->source()->SelectItem(fIndex, false); });
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    // The one gate to the item's data: false when the pane, its layer or the index is gone. A null
    // out asks only whether the item exists.
    bool item(ControlItem* out) const {
        ItemPane* pane = fPane ? PaneOf(fPane) : nullptr;
        if (!pane)
            return false;
        std::vector<ControlItem> all = pane->items();
        if (fIndex >= all.size())
            return false;
        if (out)
            *out = all[fIndex];
        return true;
    }

    size_t fIndex;
};

QAccessibleInterface* MakeItem(QWidget* pane, size_t index) { return new ItemAccessible(pane, index); }

class PaneAccessible : public DrawingPaneAccessible {
public:
    explicit PaneAccessible(QWidget* w) : DrawingPaneAccessible(w, QAccessible::List) {}
    int childCount() const override {
        ItemPane* pane = PaneOf(widget());
        return pane ? int(pane->items().size()) : 0;
    }
    QAccessibleInterface* child(int index) const override {
        ItemPane* pane = PaneOf(widget());
        // The range is checked against a fresh list before accessibleOf(), which has no upper
        // limit of its own and would make objects for items that do not exist.
        if (!pane || index < 0 || index >= childCount())
            return nullptr;
        return QAccessible::accessibleInterface(pane->accessibleOf(size_t(index), MakeItem));
    }
    QAccessibleInterface* focusChild() const override {
        ItemPane* pane = PaneOf(widget());
        if (!pane || !widget()->hasFocus())
            return nullptr;
        const long current = pane->current(pane->items());
        return current < 0 ? nullptr : child(int(current));
    }
};

void TellFocus(QWidget* pane, long index) {
    ItemPane* p = PaneOf(pane);
    // With no accessibility client listening, or the focus elsewhere, no item objects are made
    // just for this.
    if (!p || index < 0 || !QAccessible::isActive() || !pane->hasFocus())
        return;
    QAccessibleInterface* item = QAccessible::accessibleInterface(p->accessibleOf(size_t(index), MakeItem));
    if (!item)
        return;
    // Raised on the item's object rather than the pane's, so that a reader announces the item and
    // not the list again.
    QAccessibleEvent focus(item, QAccessible::Focus);
    QAccessible::updateAccessibility(&focus);
}

} // namespace

bool IsItemPane(QWidget* widget) { return PaneOf(widget) != nullptr; }

bool CurrentItemRect(QWidget* w, QRect* out) {
    ItemPane* pane = PaneOf(w);
    if (!pane)
        return false;
    const std::vector<ControlItem> items = pane->items();
    const long current = pane->current(items);
    if (current < 0)
        return false;
    *out = InPane(w, items[size_t(current)]);
    // False for an empty rectangle, although out has been written by then.
    return !out->isEmpty();
}

bool ItemPaneTakesKey(QWidget* w, QKeyEvent* ev) {
    ItemPane* pane = PaneOf(w);
    // Shift is let through, as it extends selections and enlarges steps below; keys with the other
    // modifiers are left to the caller.
    if (!pane || !pane->source() || ev->type() != QEvent::KeyPress ||
        (ev->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)))
        return false;
    const std::vector<ControlItem> items = pane->items();
    const long current = pane->current(items);
    if (current < 0)
        return false;
    const long last = long(items.size()) - 1;
    const bool extend = ev->modifiers() & Qt::ShiftModifier;
    // On an adjustable item Left, Right and the Page keys change the value, while Up and Down move
    // through the list by order, not by position. Other keys, such as Home, space or Return, fall
    // through to the general switch.
    if (items[size_t(current)].adjustable) {
        int steps = 0;
        long to = current;
        switch (ev->key()) {
        case Qt::Key_Left: steps = -1; break;
        case Qt::Key_Right: steps = 1; break;
        case Qt::Key_PageDown: steps = -10; break;
        case Qt::Key_PageUp: steps = 10; break;
        case Qt::Key_Up: to = current > 0 ? current - 1 : current; break;
        case Qt::Key_Down: to = current < last ? current + 1 : current; break;
        default: break;
        }
        if (steps != 0) {
            // Shift makes a step ten times as large: Right goes from 1 to 10, Page Down from -10
            // to -100.
            const int by = extend ? steps * 10 : steps;
            CallOwner([&] { pane->source()->StepItem(size_t(current), by); });
            RepaintFocusRingOf(w);
            return true;
        }
        if (ev->key() == Qt::Key_Up || ev->key() == Qt::Key_Down) {
            // Only the current item moves; unlike the moves further down, this one does not tell
            // the owner to select it. At either end the item stays and the key is still taken.
            pane->setCurrent(to);
            RepaintFocusRingOf(w);
            TellFocus(w, to);
            return true;
        }
    }
    long to = -1;
    switch (ev->key()) {
    // Left and Right follow the order of the list and stop at its ends; Up and Down go by where
    // the items are drawn.
    case Qt::Key_Left: to = current > 0 ? current - 1 : current; break;
    case Qt::Key_Right: to = current < last ? current + 1 : current; break;
    case Qt::Key_Up: to = Vertical(items, current, -1); break;
    case Qt::Key_Down: to = Vertical(items, current, 1); break;
    case Qt::Key_Home: to = 0; break;
    case Qt::Key_End: to = last; break;
    case Qt::Key_Space:
        if (items[size_t(current)].checkable)
            CallOwner([&] { pane->source()->ToggleItem(size_t(current)); });
        else
            CallOwner([&] { pane->source()->SelectItem(size_t(current), extend); });
        RepaintFocusRingOf(w);
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        CallOwner([&] { pane->source()->OpenItem(size_t(current)); });
        return true;
    default:
        return false;
    }
    if (to < 0)
        to = current;  // nothing further that way: the key is still the pane's
    // Selected as a click on it selects, even where it stands already (a wider selection
    // narrows to it).
    pane->setCurrent(to);
    CallOwner([&] { pane->source()->SelectItem(size_t(to), extend); });
    RepaintFocusRingOf(w);
    TellFocus(w, to);
    return true;
}

QAccessibleInterface* ItemPaneAccessible(QObject* object) {
    auto* w = qobject_cast<QWidget*>(object);
    return w && PaneOf(w) ? new PaneAccessible(w) : nullptr;
}

} // namespace vardo::hit

using namespace vardo::hit;

OSStatus SetControlItemSource(ControlRef c, ControlItemSource* source) {
    if (!c || !c->widget || c->kind != kControlKindUserPane)
        return errUnknownControl;
    QWidget* w = c->widget;
    if (ItemPane* old = PaneOf(w)) {
        // Cleared before the delete, so that a lookup made while the layer is being destroyed
        // finds null and not a dying object.
        w->setProperty("vardoItemPane", QVariant());
        delete old;
    }
    // What Qt made for the pane before is dropped, so the next ask gets the pane's list.
    if (QAccessibleInterface* before = QAccessible::queryAccessibleInterface(w))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(before));
    // Stored as QObject*, the exact type PaneOf() reads back. A null source stores nothing, and
    // the pane is an ordinary one again.
    if (source)
        w->setProperty("vardoItemPane", QVariant::fromValue<QObject*>(new ItemPane(w, source)));
    // The Tab key can bring the focus here, but a click alone does not.
    w->setFocusPolicy(source ? Qt::TabFocus : Qt::NoFocus);
    RepaintFocusRingOf(w->hasFocus() ? w : nullptr);
    return noErr;
}

void ControlItemsChanged(ControlRef c) {
    if (!c || !c->widget)
        return;
    QWidget* w = c->widget;
    ItemPane* pane = PaneOf(w);
    if (!pane)
        return;
    const std::vector<ControlItem> items = pane->items();
    // Objects past the new end go; the rest stay, as they read their items anew. When ten items
    // become six, those made for items 6 to 9 are deleted.
    pane->DropAccessibles(items.size());
    if (w->hasFocus())
        RepaintFocusRingOf(w);
    if (QAccessible::isActive()) {
        // Sent after the drop, so that a reader asking for the children again meets none of the
        // removed objects.
        QAccessibleEvent reorder(w, QAccessible::ObjectReorder);
        QAccessible::updateAccessibility(&reorder);
    }
}
