// The keyboard's reach over the windows: Qt's focus is the window's keyboard focus, a visible
// ring shows where it is, F10 opens the menu bar, Ctrl+W closes a window and Escape a
// secondary one, pictures and panes that carry a command are Tab stops pressed with space or
// Return; and screen readers hear windows as frames and dialogs, controls that show a picture
// or a value by the name of the label beside them.
#include "hitoolbox/ui/KeyboardInternal.h"
#include "hitoolbox/ui/MenuInternal.h"

#include "hitoolbox/ControlItems.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>

namespace vardo::hit {

namespace {

// Dark enough to stand out on white, on the dialogs' grey and on the light blue of a selection.
const QColor kRingColour(0x1A, 0x4E, 0xA8);
constexpr int kRingWidth = 2;  // logical pixels: twice as many device pixels at scale 2

// Where the ring goes, in the top-level widget's coordinates: around the focused widget, or
// around a pane's current item. Players draw their own.
bool RingRect(QWidget* focus, QRect* out) {
    if (!focus || !focus->isVisible() || focus->isWindow())
        return false;
    if (focus->property("vardoNoRing").toBool())
        return false;
    QRect r = focus->rect();
    if (IsItemPane(focus)) {
        QRect item;
        if (CurrentItemRect(focus, &item))
            r = item.intersected(focus->rect());
    }
    if (r.isEmpty())
        return false;
    *out = QRect(focus->mapTo(focus->window(), r.topLeft()), r.size());
    return true;
}

QRect RingArea(const QRect& r) { return r.adjusted(-4, -4, 4, 4); }

QPointer<QWidget> gRinged;  // the widget the ring was last drawn for
QRect gRingedRect;

void RepaintRing(QWidget* focus) {
    if (gRinged && gRinged->window())
        gRinged->window()->update(RingArea(gRingedRect));
    gRinged = nullptr;
    QRect r;
    if (focus && RingRect(focus, &r)) {
        gRinged = focus;
        gRingedRect = r;
        focus->window()->update(RingArea(r));
    }
}

// The control that had the keyboard before the keys took it into the menu bar (F10, Alt, Alt
// and a letter): leaving the bar gives it back (its ring, the screen reader's focus and Space
// come back with it).
QPointer<QWidget> gBeforeBar;

// Qt moves the focus (Tab, a click, a screen reader): the window's keyboard focus follows, so
// keys reach the control a person sees focused.
void FocusMoved(QWidget* old, QWidget* now) {
    if (qobject_cast<QMenuBar*>(now) && old && !qobject_cast<QMenuBar*>(old) && !qobject_cast<QMenu*>(old->window()))
        gBeforeBar = old;
    if (now) {
        auto* top = dynamic_cast<WindowWidget*>(now->window());
        if (WindowRef w = top ? top->window() : nullptr; w && !w->disposed) {
            ControlRef c = FindControlForWidget(now);
            w->focus = c && c->window == w && c->widget == now ? c : nullptr;
        }
    }
    RepaintRing(now);
}

// A picture, pane or caption that carries a command is pressed like a button.
bool PressableByCommand(ControlRef c) {
    return c && c->command &&
           (c->kind == kControlKindPicture || c->kind == kControlKindUserPane || c->kind == kControlKindStaticText);
}

// ---- names a screen reader gives

QString LabelText(ControlRef label) {
    QString t = label->text.trimmed();
    while (t.endsWith(QLatin1Char(':')) || t.endsWith(QChar(0x2026)))
        t.chop(1);
    return t.trimmed();
}

bool ShowsNoName(ControlRef c) {
    switch (c->kind) {
    case kControlKindIcon:
    case kControlKindBevelButton:
    case kControlKindPicture:
        return c->text.isEmpty();
    case kControlKindEditText:
    case kControlKindEditUnicodeText:
    case kControlKindPopupButton:
    case kControlKindSlider:
    case kControlKindProgressBar:
    case kControlKindLittleArrows:
        return true;
    default:
        return false;
    }
}

// Buttons showing a picture are named by the caption under them (a tool bar's); fields,
// pop-ups, sliders and bars by the label at their left on the same line, else just above.
ControlRef NeighbourLabel(ControlRef c) {
    if (!c->parent)
        return nullptr;
    const Rect& b = c->bounds;
    const bool button = c->kind == kControlKindIcon || c->kind == kControlKindBevelButton ||
                        c->kind == kControlKindPicture;
    ControlRef best = nullptr;
    int bestDistance = 1 << 30;  // nearer labels first
    for (ControlRef k : c->parent->children) {
        if (k == c || k->kind != kControlKindStaticText || LabelText(k).isEmpty())
            continue;
        const Rect& l = k->bounds;
        const bool overlapH = l.left < b.right && l.right > b.left;
        constexpr int kNone = 1 << 30;
        int distance = kNone;
        if (button) {
            if (overlapH && l.top >= b.bottom - 2 && l.top <= b.bottom + 12)
                distance = l.top - b.bottom;
        } else {
            const int middle = (b.top + b.bottom) / 2;
            if (l.top <= middle && l.bottom >= middle && l.right <= b.left + 2 && b.left - l.right <= 60)
                distance = b.left - l.right;
            else if (overlapH && l.bottom <= b.top + 2 && b.top - l.bottom <= 8)
                distance = 100 + b.top - l.bottom;
        }
        if (distance != kNone && distance < bestDistance) {
            best = k;
            bestDistance = distance;
        }
    }
    return best;
}

void NameFromNeighbour(ControlRef c) {
    QWidget* w = c->widget;
    if (!w || w->property("vardoOwnName").toBool() || !ShowsNoName(c))
        return;
    // A name the nib gave stays; one taken from a label follows that label.
    const bool taken = w->property("vardoNeighbourName").toBool();
    if (!taken && !w->accessibleName().isEmpty())
        return;
    ControlRef label = NeighbourLabel(c);
    const QString name = label ? LabelText(label) : QString();
    if (!label && !taken)
        return;
    if (w->accessibleName() != name)
        w->setAccessibleName(name);
    w->setProperty("vardoNeighbourName", !name.isEmpty());
}

// ---- accessible objects of the layer's own

QAccessible::Role RoleOfWindow(WindowRef w) {
    if (!w)
        return QAccessible::Window;
    switch (w->windowClass) {
    case kAlertWindowClass:
    case kMovableAlertWindowClass:
        return QAccessible::AlertMessage;
    default:
        return IsDialogClass(w->windowClass) ? QAccessible::Dialog : QAccessible::Window;
    }
}

class WindowAccessible : public QAccessibleWidget {
public:
    explicit WindowAccessible(WindowWidget* w) : QAccessibleWidget(w, RoleOfWindow(w->window())) {}
    QAccessible::Role role() const override {
        return RoleOfWindow(static_cast<WindowWidget*>(widget())->window());
    }
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name) {
            if (!widget()->accessibleName().isEmpty())
                return widget()->accessibleName();
            if (!widget()->windowTitle().isEmpty())
                return widget()->windowTitle();
            return ApplicationName();
        }
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        WindowRef w = static_cast<WindowWidget*>(widget())->window();
        if (!w || w->disposed || !w->visible) {
            s.invisible = true;
            s.active = false;
            s.focused = false;
        }
        if (w && (w->windowClass == kMovableModalWindowClass || w->windowClass == kModalWindowClass ||
                  w->windowClass == kSheetWindowClass || w->windowClass == kAlertWindowClass ||
                  w->windowClass == kMovableAlertWindowClass))
            s.modal = true;
        return s;
    }
    // A window closed or hidden has no focused child to claim.
    QAccessibleInterface* focusChild() const override {
        WindowRef w = static_cast<WindowWidget*>(widget())->window();
        if (!w || w->disposed || !w->visible)
            return nullptr;
        return QAccessibleWidget::focusChild();
    }
};

// A picture, pane or caption carrying a command: a button with its name and a press, and the
// text it shows (a message drawn in a picture, a caption's value named otherwise: a folder's
// path) as its description.
class CommandAccessible : public QAccessibleWidget {
public:
    explicit CommandAccessible(QWidget* w) : QAccessibleWidget(w, QAccessible::Button) {}
    QString text(QAccessible::Text t) const override {
        ControlRef c = FindControlForWidget(widget());
        if (c && c->widget != widget())
            c = nullptr;
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty() && c)
            return c->text;
        if (t == QAccessible::Description && widget()->accessibleDescription().isEmpty()) {
            if (c && !c->text.isEmpty() && !widget()->accessibleName().isEmpty() && c->text != widget()->accessibleName())
                return c->text;
            return widget()->property("vardoDrawnText").toStringList().join(QLatin1Char('\n'));
        }
        return QAccessibleWidget::text(t);
    }
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& name) override {
        if (name != pressAction())
            return;
        if (ControlRef c = FindControlForWidget(widget()); c && c->widget == widget() && EffectivelyEnabled(c))
            ControlWasHit(c, 1);
    }
};

QAccessibleInterface* Factory(const QString&, QObject* object) {
    if (auto* ww = dynamic_cast<WindowWidget*>(object))
        return new WindowAccessible(ww);
    if (QAccessibleInterface* pane = ItemPaneAccessible(object))
        return pane;
    if (QAccessibleInterface* own = ReaderObjectFor(object))
        return own;
    auto* widget = qobject_cast<QWidget*>(object);
    if (!widget)
        return nullptr;
    // A separator line is one, not a frame with no name.
    if (widget->property("vardoSeparator").toBool())
        return new QAccessibleWidget(widget, QAccessible::Separator);
    if (!widget->property("vardoPressable").toBool())
        return nullptr;
    return new CommandAccessible(widget);
}

QMenuBar* BarOf(WindowRef w) {
    for (WindowRef o : WindowOrder())
        if (o->menuBar)
            return qobject_cast<QMenuBar*>(o->menuBar.data());
    return w && w->menuBar ? qobject_cast<QMenuBar*>(w->menuBar.data()) : nullptr;
}

bool PlainKey(const QKeyEvent* ev) {
    return !(ev->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
}

void LeaveBar(QMenuBar* bar) {
    bar->setActiveAction(nullptr);
    QWidget* back = gBeforeBar;
    gBeforeBar = nullptr;
    if (back && back->isVisible() && back->isEnabled() && back->window() == bar->window()) {
        // The window had the keyboard while its menu was open; it has it again.
        back->activateWindow();
        back->setFocus(Qt::MenuBarFocusReason);
    } else {
        bar->clearFocus();
    }
}

} // namespace

void InstallKeyboardSupport() {
    static bool installed = false;
    if (installed || !QApplication::instance())
        return;
    installed = true;
    QObject::connect(qApp, &QApplication::focusChanged, qApp, FocusMoved);
    QAccessible::installFactory(Factory);
    DropPlainApplicationObject();
}

void SyncControlReach(ControlRef c) {
    QWidget* w = c->widget;
    if (!w)
        return;
    if (c->kind == kControlKindSeparator && !w->property("vardoSeparator").toBool()) {
        w->setProperty("vardoSeparator", true);
        DropPlainAccessible(w, QAccessible::Border);
    }
    if (!IsItemPane(w)) {
        const bool pressable = PressableByCommand(c);
        if (pressable != w->property("vardoPressable").toBool()) {
            w->setProperty("vardoPressable", pressable);
            w->setFocusPolicy(pressable ? Qt::TabFocus : Qt::NoFocus);
            // What Qt made before (a pane's or a caption's object) or the button it was.
            if (QAccessibleInterface* early = QAccessible::queryAccessibleInterface(w);
                early && (early->role() == QAccessible::Button) != pressable)
                QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(early));
        }
    }
    NameFromNeighbour(c);
    // A scroll bar, the control's own or a text box's, is told by its direction unless the nib
    // named it.
    QList<QScrollBar*> bars;
    if (auto* bar = qobject_cast<QScrollBar*>(w))
        bars.push_back(bar);
    else if (auto* area = qobject_cast<QAbstractScrollArea*>(w))
        bars = {area->verticalScrollBar(), area->horizontalScrollBar()};
    for (QScrollBar* bar : bars)
        if (bar && bar->accessibleName().isEmpty())
            bar->setAccessibleName(bar->orientation() == Qt::Vertical ? QStringLiteral("Vertical scroll bar")
                                                                      : QStringLiteral("Horizontal scroll bar"));
    // A pop-up's list of choices is named for it.
    if (auto* combo = qobject_cast<QComboBox*>(w); combo && combo->view() && combo->view()->accessibleName().isEmpty())
        combo->view()->setAccessibleName(QStringLiteral("Choices"));
    if (c->kind == kControlKindStaticText && c->parent)
        for (ControlRef k : c->parent->children)
            if (k != c && k->widget && ShowsNoName(k))
                NameFromNeighbour(k);
}

bool LayerTakesKeyFirst(WindowRef w, QWidget* focus, QKeyEvent* ev) {
    if (ev->type() != QEvent::KeyPress)
        return false;
    const int key = ev->key();
    // Escape in the menu bar (its menus closed) leaves it.
    if (auto* bar = qobject_cast<QMenuBar*>(focus); bar && key == Qt::Key_Escape && PlainKey(ev)) {
        LeaveBar(bar);
        return true;
    }
    // F10 takes the keyboard into the menu bar on its first menu, which Down or Return opens.
    if (key == Qt::Key_F10 && !(ev->modifiers() & ~Qt::KeypadModifier) && ModalStack().empty()) {
        QMenuBar* bar = BarOf(w);
        if (bar && !bar->actions().isEmpty()) {
            bar->setFocus(Qt::MenuBarFocusReason);
            bar->setActiveAction(bar->actions().first());
            return true;
        }
    }
    // Alt and a title's marked letter opens that menu.
    if ((ev->modifiers() & ~Qt::KeypadModifier) == Qt::AltModifier && ModalStack().empty() &&
        ((key >= Qt::Key_A && key <= Qt::Key_Z) || (key >= Qt::Key_0 && key <= Qt::Key_9))) {
        QMenuBar* bar = BarOf(w);
        const QChar letter = QChar(key).toLower();
        for (QAction* a : bar ? bar->actions() : QList<QAction*>()) {
            const QString t = a->text();
            for (int i = 0; i + 1 < t.size(); ++i) {
                if (t[i] != QLatin1Char('&'))
                    continue;
                if (t[i + 1] == QLatin1Char('&')) {
                    ++i;
                    continue;
                }
                if (t[i + 1].toLower() != letter)
                    break;
                bar->setFocus(Qt::MenuBarFocusReason);
                bar->setActiveAction(a);
                if (a->menu() && !a->menu()->isVisible()) {
                    QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
                    QApplication::sendEvent(bar, &down);
                }
                return true;
            }
        }
    }
    // Ctrl+W closes the window as its close box does; in a dialog it is the Cancel button.
    if (key == Qt::Key_W && (ev->modifiers() & ~Qt::KeypadModifier) == Qt::ControlModifier) {
        if (IsDialogClass(w->windowClass))
            return PressDialogButton(w, focus, Qt::Key_Escape, Qt::NoModifier);
        if (w->widget)
            w->widget->close();
        return true;
    }
    if (IsItemPane(focus)) {
        // In a dialog Return and Enter press its default button, whichever pane has the focus.
        if (IsDialogClass(w->windowClass) && (key == Qt::Key_Return || key == Qt::Key_Enter))
            return false;
        return ItemPaneTakesKey(focus, ev);
    }
    if (PlainKey(ev) && focus && focus->property("vardoPressable").toBool() &&
        (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter)) {
        ControlRef c = FindControlForWidget(focus);
        if (c && c->widget == focus && EffectivelyEnabled(c))
            ControlWasHit(c, 1);
        return true;
    }
    return false;
}

bool MenuKeyLeavesBar(QWidget* widget, QKeyEvent* ev) {
    if (ev->type() != QEvent::KeyPress || ev->key() != Qt::Key_Escape || !PlainKey(ev))
        return false;
    // Only a title's own menu opened from the keyboard (the bar holds it): Escape in a submenu
    // closes just that submenu, and a menu the mouse opened closes as Qt closes it.
    auto* menu = qobject_cast<QMenu*>(widget ? widget->window() : nullptr);
    if (!menu)
        return false;
    for (QObject* o : menu->menuAction()->associatedObjects()) {
        auto* bar = qobject_cast<QMenuBar*>(o);
        if (!bar || QApplication::focusWidget() != bar)
            continue;
        menu->close();
        LeaveBar(bar);
        return true;
    }
    return false;
}

void ItemChosenLeavesBar(QMenuBar* bar) {
    // The window's own focus, not the application's: the menu just closed may have taken the
    // window's activation with it for a moment.
    if (bar && bar->window()->focusWidget() == bar)
        LeaveBar(bar);
}

bool ButtonTakesKey(QWidget* focus, QKeyEvent* ev) {
    // A window's handler that takes every key (a grid moving its selection) must not keep the
    // focused button from being pressed; Qt presses it on the release, so both go to it.
    return ev->key() == Qt::Key_Space && PlainKey(ev) && qobject_cast<QAbstractButton*>(focus) &&
           focus->isEnabled();
}

bool LayerTakesKeyLast(WindowRef w, QWidget*, QKeyEvent* ev) {
    if (ev->type() != QEvent::KeyPress || IsDialogClass(w->windowClass) || w->menuBar || !w->widget)
        return false;
    const bool close = (ev->key() == Qt::Key_Escape && PlainKey(ev)) ||
                       (ev->key() == Qt::Key_Period && (ev->modifiers() & ~Qt::KeypadModifier) == Qt::ControlModifier);
    if (!close)
        return false;
    // Only a secondary window: another shown window holds the program's menu bar.
    bool secondary = false;
    for (WindowRef o : WindowOrder())
        secondary = secondary || (o != w && o->visible && o->menuBar);
    if (!secondary)
        return false;
    w->widget->close();
    return true;
}

void PaintFocusRing(WindowWidget* window, QPainter& p) {
    QWidget* focus = window->focusWidget();
    if (!focus || !focus->hasFocus())
        return;
    QRect r;
    if (!RingRect(focus, &r))
        return;
    if (gRinged != focus || gRingedRect != r) {
        gRinged = focus;
        gRingedRect = r;
    }
    p.save();
    p.setRenderHint(QPainter::Antialiasing, false);
    QPen pen(kRingColour);
    pen.setWidth(kRingWidth);
    pen.setJoinStyle(Qt::MiterJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    // Just outside the control: what it draws stays whole.
    p.drawRect(QRectF(r).adjusted(-2, -2, 2, 2));
    p.restore();
}

void RepaintFocusRingOf(QWidget* focus) { RepaintRing(focus); }

void DropPlainAccessible(QWidget* w, QAccessible::Role plain) {
    if (QAccessibleInterface* early = QAccessible::queryAccessibleInterface(w))
        if (early->role() == plain)
            QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(early));
}

} // namespace vardo::hit

using namespace vardo::hit;

OSStatus SetControlAccessibleName(ControlRef c, CFStringRef name) {
    if (!c || !c->widget)
        return errUnknownControl;
    c->widget->setAccessibleName(name ? QStringFromCF(name) : QString());
    c->widget->setProperty("vardoOwnName", name != nullptr);
    c->widget->setProperty("vardoNeighbourName", false);
    if (!name)
        NameFromNeighbour(c);
    return noErr;
}

OSStatus SetWindowAccessibleName(WindowRef w, CFStringRef name) {
    if (!w || w->disposed || !w->widget)
        return paramErr;
    w->widget->setAccessibleName(name ? QStringFromCF(name) : QString());
    return noErr;
}
