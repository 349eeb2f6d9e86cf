// The keyboard's reach and what screen readers are told, as the input translation, the window
// painting and the controls' syncing call them (ui/Keyboard.cpp, ui/ItemPanes.cpp).
#pragma once

#include "hitoolbox/ui/UIInternal.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPointer>
#include <QWidget>

class QKeyEvent;
class QMenuBar;
class QPainter;
class QAccessibleInterface;
class QRect;

namespace vardo::hit {

// Follows Qt's focus into the windows' keyboard focus, keeps the focus ring drawn, and gives
// windows and controls their roles and names for screen readers. Once per process.
void InstallKeyboardSupport();
// Keys the layer takes before the window's handlers: F10 opening the menu bar, Ctrl+W closing
// the window, and the keys of a control the layer makes usable (a pane's items, a picture or
// pane that carries a command). True when taken.
bool LayerTakesKeyFirst(WindowRef window, QWidget* focus, QKeyEvent* event);
// Escape in a menu the keys opened from the menu bar (F10, Alt and a letter): the menu closes and
// the keyboard goes back to the control that had it. True when taken.
bool MenuKeyLeavesBar(QWidget* widget, QKeyEvent* event);
// An item of the bar was chosen: when the keys had taken the keyboard into the bar, the control
// that had it before has it again, so the item's command goes where a shortcut's would.
void ItemChosenLeavesBar(QMenuBar* bar);
// The space bar (down and up) of a focused button, check box or tool button: the button's own,
// before any window handler, as Tab is. True when Qt should give it to the button.
bool ButtonTakesKey(QWidget* focus, QKeyEvent* event);
// Keys no handler took: Escape and Ctrl+. close a secondary window. True when taken.
bool LayerTakesKeyLast(WindowRef window, QWidget* focus, QKeyEvent* event);
// Draws the focus ring of the window's focused control (or a pane's current item) over what
// the window painted.
void PaintFocusRing(WindowWidget* window, QPainter& painter);
// The ring moved inside the focused widget (a pane's current item changed).
void RepaintFocusRingOf(QWidget* focus);
// Drops what Qt made for a widget before it became one of ours (its class was still plain, of
// that role), so the next ask gets ours.
void DropPlainAccessible(QWidget* widget, QAccessible::Role plain);
// An object a pane draws (an item, a line of its text): no widget and no children of its own,
// the pane its parent.
class PaneDrawnAccessible : public QAccessibleInterface {
public:
    explicit PaneDrawnAccessible(QWidget* pane) : fPane(pane) {}
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return fPane ? fPane->window()->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override { return fPane ? QAccessible::queryAccessibleInterface(fPane) : nullptr; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* focusChild() const override { return nullptr; }
    void setText(QAccessible::Text, const QString&) override {}

protected:
    QPointer<QWidget> fPane;
};
// A child among those an object answers for: found by identity, and by place on the screen.
inline int IndexAmongChildren(const QAccessibleInterface* parent, const QAccessibleInterface* c) {
    for (int i = 0, n = parent->childCount(); i < n; ++i)
        if (parent->child(i) == c)
            return i;
    return -1;
}
inline QAccessibleInterface* ChildAtPoint(const QAccessibleInterface* parent, int x, int y) {
    for (int i = 0, n = parent->childCount(); i < n; ++i)
        if (QAccessibleInterface* c = parent->child(i); c && c->rect().contains(x, y))
            return c;
    return nullptr;
}
// A pane whose children are objects it draws: a child is found by identity and by place.
class DrawingPaneAccessible : public QAccessibleWidget {
public:
    using QAccessibleWidget::QAccessibleWidget;
    int indexOfChild(const QAccessibleInterface* c) const override { return IndexAmongChildren(this, c); }
    QAccessibleInterface* childAt(int x, int y) const override { return ChildAtPoint(this, x, y); }
};
// A control was synced: its keyboard reach and, when it shows no name, the name of the label
// beside or below it (and, for a label, the names of its neighbours).
void SyncControlReach(ControlRef control);

// Item panes (ui/ItemPanes.cpp).
bool IsItemPane(QWidget* widget);
// The current item's rectangle in the pane's own coordinates; false when it has none.
bool CurrentItemRect(QWidget* pane, QRect* out);
bool ItemPaneTakesKey(QWidget* pane, QKeyEvent* event);
QAccessibleInterface* ItemPaneAccessible(QObject* object);

// Screen readers' objects of the layer's own in place of Qt's (ui/ReaderObjects.cpp): a pop-up
// named by its label, the application listing only the windows shown. Null for other objects.
QAccessibleInterface* ReaderObjectFor(QObject* object);
// Lets go of an application object Qt made before the layer's factory was there.
void DropPlainApplicationObject();

} // namespace vardo::hit
