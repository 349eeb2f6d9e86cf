// The one place where Qt input becomes Carbon events: keys go to the user focus chain first
// (and through an edit field's key filter) before Qt may apply them; clicks on controls are
// offered as kEventControlClick before Qt tracks them; windows below a modal one take nothing.
#include "hitoolbox/ui/UIInternal.h"
#include "hitoolbox/ui/KeyboardInternal.h"
#include "hitoolbox/ui/MenuInternal.h"

#include "hitoolbox/EventLoop.h"
#include "hitoolbox/Events.h"
#include "hitoolbox/Interaction.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QEventLoop>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QThread>
#include <QWheelEvent>

#include <cstdlib>
#include <vector>

namespace vardo::hit {

namespace {

InteractionHook gHook;

struct KeyRow {
    int qt;
    UInt8 mac;
    UInt8 charCode;
};

// Qt keys to Mac virtual key codes and character codes.
const KeyRow kKeys[] = {
    {Qt::Key_Return, 0x24, 0x0D}, {Qt::Key_Enter, 0x4C, 0x03},  {Qt::Key_Tab, 0x30, 0x09},
    {Qt::Key_Space, 0x31, 0x20},  {Qt::Key_Backspace, 0x33, 0x08}, {Qt::Key_Escape, 0x35, 0x1B},
    {Qt::Key_Delete, 0x75, 0x7F}, {Qt::Key_Left, 0x7B, 0x1C},   {Qt::Key_Right, 0x7C, 0x1D},
    {Qt::Key_Down, 0x7D, 0x1F},   {Qt::Key_Up, 0x7E, 0x1E},     {Qt::Key_Home, 0x73, 0x01},
    {Qt::Key_End, 0x77, 0x04},    {Qt::Key_PageUp, 0x74, 0x0B}, {Qt::Key_PageDown, 0x79, 0x0C},
    {Qt::Key_Clear, 0x47, 0x1B},  {Qt::Key_F1, 0x7A, 0x10},     {Qt::Key_F2, 0x78, 0x10},
    {Qt::Key_F3, 0x63, 0x10},     {Qt::Key_F4, 0x76, 0x10},     {Qt::Key_F5, 0x60, 0x10},
    {Qt::Key_F6, 0x61, 0x10},     {Qt::Key_F7, 0x62, 0x10},     {Qt::Key_F8, 0x64, 0x10},
    {Qt::Key_F9, 0x65, 0x10},     {Qt::Key_F10, 0x6D, 0x10},    {Qt::Key_F11, 0x67, 0x10},
    {Qt::Key_F12, 0x6F, 0x10},    {Qt::Key_F13, 0x69, 0x10},    {Qt::Key_F16, 0x6A, 0x10},
    {Qt::Key_Slash, 0x2C, '/'},   {Qt::Key_Colon, 0x29, ':'},   {Qt::Key_Period, 0x2F, '.'},
    {Qt::Key_Comma, 0x2B, ','},   {Qt::Key_Minus, 0x1B, '-'},
};

// ANSI key positions of letters and digits.
const UInt8 kLetters[26] = {0x00, 0x0B, 0x08, 0x02, 0x0E, 0x03, 0x05, 0x04, 0x22, 0x26, 0x28,
                            0x25, 0x2E, 0x2D, 0x1F, 0x23, 0x0C, 0x0F, 0x01, 0x11, 0x20, 0x09,
                            0x0D, 0x07, 0x10, 0x06};
const UInt8 kDigits[10] = {0x1D, 0x12, 0x13, 0x14, 0x15, 0x17, 0x16, 0x1A, 0x1C, 0x19};

std::vector<bool>& HeldKeys() {
    static std::vector<bool> keys(128, false);
    return keys;
}

WindowRef WindowOfWidget(QWidget* w) {
    QWidget* top = w ? w->window() : nullptr;
    auto* ww = dynamic_cast<WindowWidget*>(top);
    return ww ? ww->window() : nullptr;
}

OSStatus SendKey(EventTargetRef target, UInt32 kind, const MacKey& k) {
    EventRef e;
    CreateEvent(nullptr, kEventClassKeyboard, kind, 0, 0, &e);
    SetEventParameter(e, kEventParamKeyCode, typeUInt32, sizeof k.keyCode, &k.keyCode);
    char ch = static_cast<char>(k.charCode);
    SetEventParameter(e, kEventParamKeyMacCharCodes, typeChar, 1, &ch);
    SetEventParameter(e, kEventParamKeyModifiers, typeUInt32, sizeof k.modifiers, &k.modifiers);
    OSStatus r = SendEventToEventTarget(e, target);
    ReleaseEvent(e);
    return r;
}

// Where the mouse was last seen (global): a tracking loop that times out answers it, as the
// mouse has not moved since.
Point gLastMouse{0, 0};

// A mouse-tracking loop in progress: the next mouse event ends it.
struct Tracking {
    QEventLoop loop;
    bool waitMoved = false;  // WaitMouseMoved: only a move past the slop or a release ends it
    Point start{0, 0};
    Point global = gLastMouse;
    UInt32 modifiers = 0;
    MouseTrackingResult result = 0;
    bool done = false;
};
Tracking* gTracking = nullptr;
// Releases taken by tracking loops; a click handler that tracked the mouse has had its release.
unsigned gTrackedReleases = 0;

void EndTracking(MouseTrackingResult result) {
    if (!gTracking || gTracking->done)
        return;
    gTracking->done = true;
    gTracking->result = result;
    gTracking->loop.quit();
}

// Mouse events while tracking go to the tracking loop alone.
bool Track(QEvent* event) {
    auto* m = static_cast<QMouseEvent*>(event);
    QPointF g = m->globalPosition();
    Point at{static_cast<SInt16>(g.y()), static_cast<SInt16>(g.x())};
    gTracking->global = at;
    gLastMouse = at;
    gTracking->modifiers = TranslateModifiers(m->modifiers());
    switch (event->type()) {
    case QEvent::MouseMove:
        if (gTracking->waitMoved && std::abs(at.h - gTracking->start.h) <= 3 &&
            std::abs(at.v - gTracking->start.v) <= 3)
            return true;
        EndTracking(m->buttons() ? kMouseTrackingMouseDragged : kMouseTrackingMouseMoved);
        return true;
    case QEvent::MouseButtonRelease:
        ++gTrackedReleases;
        EndTracking(kMouseTrackingMouseUp);
        return true;
    default:
        if (gTracking->waitMoved)
            return true;
        EndTracking(kMouseTrackingMouseDown);
        return true;
    }
}

// A push button of the window's own (not one inside a Qt dialog the window hosts, which keeps
// its own keys), shown and enabled.
bool OwnLiveButton(WindowRef w, QPushButton* b) {
    if (!b->isVisible() || !b->isEnabled())
        return false;
    for (QWidget* p = b->parentWidget(); p && p != w->widget; p = p->parentWidget())
        if (qobject_cast<QDialog*>(p))
            return false;
    return true;
}

bool IsCancelButton(QPushButton* b) {
    if (b->property("vardoCancel").toBool())
        return true;
    ControlRef c = FindControlForWidget(b);
    return c && c->command == kHICommandCancel;
}

} // namespace

bool PressDialogButton(WindowRef w, QWidget* focus, int key, Qt::KeyboardModifiers mods) {
    if (!w || !w->widget || !IsDialogClass(w->windowClass))
        return false;
    const bool confirm = key == Qt::Key_Return || key == Qt::Key_Enter;
    const bool cancel = key == Qt::Key_Escape || (key == Qt::Key_Period && (mods & Qt::ControlModifier));
    if (!confirm && !cancel)
        return false;
    // A Qt dialog inside the window (the file sheet's) answers its own keys.
    for (QWidget* p = focus; p && p != w->widget; p = p->parentWidget())
        if (qobject_cast<QDialog*>(p))
            return false;
    const auto buttons = w->widget->findChildren<QPushButton*>();
    QPushButton* chosen = nullptr;
    if (confirm) {
        // The desktop's rule: the focused button, else the default one.
        if (auto* b = qobject_cast<QPushButton*>(focus); b && b->window() == w->widget && OwnLiveButton(w, b))
            chosen = b;
        for (QPushButton* b : buttons)
            if (!chosen && b->isDefault() && OwnLiveButton(w, b))
                chosen = b;
    } else {
        for (QPushButton* b : buttons)
            if (!chosen && IsCancelButton(b) && OwnLiveButton(w, b))
                chosen = b;
    }
    if (!chosen)
        return false;
    chosen->click();
    return true;
}

namespace {

bool IsFocusMove(const QKeyEvent* ev) {
    return (ev->key() == Qt::Key_Tab || ev->key() == Qt::Key_Backtab) &&
           !(ev->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
}

bool IsEditField(ControlRef c) { return c->kind == kControlKindEditText || c->kind == kControlKindEditUnicodeText; }

// The desktop's editing keys of a line field: they move the caret, select, delete, undo and
// copy, and type no character, so they are the field's own and never a key filter's to refuse.
bool IsEditingKey(const QKeyEvent* ev) {
    static const QKeySequence::StandardKey kEditing[] = {
        QKeySequence::SelectAll,          QKeySequence::Deselect,
        QKeySequence::Copy,               QKeySequence::Cut,
        QKeySequence::Undo,               QKeySequence::Redo,
        QKeySequence::MoveToStartOfLine,  QKeySequence::MoveToEndOfLine,
        QKeySequence::SelectStartOfLine,  QKeySequence::SelectEndOfLine,
        QKeySequence::MoveToStartOfBlock, QKeySequence::MoveToEndOfBlock,
        QKeySequence::SelectStartOfBlock, QKeySequence::SelectEndOfBlock,
        QKeySequence::MoveToStartOfDocument, QKeySequence::MoveToEndOfDocument,
        QKeySequence::SelectStartOfDocument, QKeySequence::SelectEndOfDocument,
        QKeySequence::MoveToNextChar,     QKeySequence::MoveToPreviousChar,
        QKeySequence::SelectNextChar,     QKeySequence::SelectPreviousChar,
        QKeySequence::MoveToNextWord,     QKeySequence::MoveToPreviousWord,
        QKeySequence::SelectNextWord,     QKeySequence::SelectPreviousWord,
        QKeySequence::Delete,             QKeySequence::Backspace,
        QKeySequence::DeleteStartOfWord,  QKeySequence::DeleteEndOfWord,
        QKeySequence::DeleteEndOfLine,
    };
    for (QKeySequence::StandardKey k : kEditing)
        if (ev->matches(k))
            return true;
    return false;
}

// A modifier or lock key pressed alone (Shift, Control, Alt, the Super key, Caps Lock): it
// types nothing, so no field's key filter is asked about it.
bool IsModifierAlone(const QKeyEvent* ev) {
    switch (ev->key()) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Meta:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R:
    case Qt::Key_Mode_switch:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
    case Qt::Key_ScrollLock:
        return true;
    default:
        return false;
    }
}

// A function key (F1 to F35, with or without modifiers): it types nothing and edits nothing in
// a field, so no field's key filter is asked about it either.
bool IsFunctionKey(const QKeyEvent* ev) { return ev->key() >= Qt::Key_F1 && ev->key() <= Qt::Key_F35; }

// A character of a paste as the key that types it.
MacKey TypedCharacter(QChar ch) {
    const char16_t u = ch.unicode();
    int key = 0;
    Qt::KeyboardModifiers mods = Qt::NoModifier;
    if (u >= 'a' && u <= 'z') {
        key = Qt::Key_A + (u - 'a');
    } else if (u >= 'A' && u <= 'Z') {
        key = Qt::Key_A + (u - 'A');
        mods = Qt::ShiftModifier;
    } else if (u >= 0x20 && u < 0x7F) {
        key = u;  // Qt's codes of the digits and the ASCII punctuation are the characters'
    }
    return TranslateKey(key, mods, QString(ch));
}

// A paste into a field with a key filter: its characters are offered to the filter one after
// another, as if typed where the caret stands, on a copy of the field. The field takes the
// paste whole (one step to undo) or, when the filter refuses a character (and beeps), not at all.
void PasteThroughKeyFilter(ControlRef c, QLineEdit* edit) {
    const QString pasted = QGuiApplication::clipboard()->text(QClipboard::Clipboard);
    if (pasted.isEmpty())
        return;
    QLineEdit copy;
    copy.setText(edit->text());
    if (edit->hasSelectedText())
        copy.setSelection(edit->selectionStart(), edit->selectionLength());
    else
        copy.setCursorPosition(edit->cursorPosition());
    const QString text = c->text;
    c->widget = &copy;
    bool passes = true;
    for (QChar ch : pasted) {
        MacKey k = TypedCharacter(ch);
        SInt16 keyCode = static_cast<SInt16>(k.keyCode);
        SInt16 charCode = k.charCode;
        UInt16 modifiers = static_cast<UInt16>(k.modifiers);
        try {
            passes = c->keyFilter(c, &keyCode, &charCode, &modifiers) != kControlKeyFilterBlockKey;
        } catch (...) {
            passes = false;
        }
        if (!passes)
            break;
        copy.insert(QString(ch));
    }
    c->widget = edit;
    c->text = text;
    if (passes)
        edit->paste();
}

class Translator : public QObject {
public:
    bool eventFilter(QObject* object, QEvent* event) override {
        auto* widget = qobject_cast<QWidget*>(object);
        if (!widget || !widget->isWidgetType())
            return false;
        if (gTracking && !gTracking->done &&
            (event->type() == QEvent::MouseMove || event->type() == QEvent::MouseButtonPress ||
             event->type() == QEvent::MouseButtonRelease || event->type() == QEvent::MouseButtonDblClick))
            return Track(event);
        switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
            return Key(widget, static_cast<QKeyEvent*>(event));
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
            return Press(widget, static_cast<QMouseEvent*>(event));
        case QEvent::MouseButtonRelease:
            return Release(widget, static_cast<QMouseEvent*>(event));
        case QEvent::Wheel:
            return Wheel(widget, static_cast<QWheelEvent*>(event));
        default:
            return false;
        }
    }

private:
    bool Key(QWidget* widget, QKeyEvent* ev) {
        if (MenuKeyLeavesBar(widget, ev))
            return true;
        WindowRef w = WindowOfWidget(widget);
        if (!w || w->disposed)
            return false;
        MacKey k = TranslateKey(ev->key(), ev->modifiers(), ev->text());
        if (k.keyCode < 128)
            HeldKeys()[k.keyCode] = ev->type() == QEvent::KeyPress;
        if (WindowBlockedByModal(w))
            return true;
        // Qt delivers the same key to each widget up the parent chain; translate it once.
        if (widget != QApplication::focusWidget() && QApplication::focusWidget())
            return false;
        // The menu bar's keys come first, as the original matched command keys before the
        // focus saw them.
        if (NoteAltForMenuBar(ev) || MatchMenuShortcut(ev))
            return true;
        // Tab and Shift+Tab move the focus, as everywhere on the desktop: neither a field's key
        // filter nor a window's handler taking every key may keep the focus where it is; nor
        // may such a handler keep the space bar from the focused button.
        // The chain is put in reading order first: controls move, show and start taking the
        // focus after the window was made.
        // Its release is heard where the focus went, as every key's is: a dialog checks there
        // the field the focus left.
        if (IsFocusMove(ev)) {
            if (ev->type() == QEvent::KeyPress) {
                OrderTabStops(w);
            } else {
                EventTargetRef now = w->focus && w->focus->target ? w->focus->target : w->target;
                SendKey(now, kEventRawKeyUp, k);
            }
            return false;
        }
        if (ButtonTakesKey(widget, ev))
            return false;
        if (LayerTakesKeyFirst(w, widget, ev) || RadioTakesArrow(widget, ev))
            return true;
        // A player holding the focus takes its keys before the window's handlers see them.
        if (PlayerTakesKey(widget, ev))
            return true;
        UInt32 kind = ev->type() == QEvent::KeyRelease ? kEventRawKeyUp
                      : ev->isAutoRepeat()              ? kEventRawKeyRepeat
                                                        : kEventRawKeyDown;
        EventTargetRef focus = w->focus && w->focus->target ? w->focus->target : w->target;
        // The window may be gone once its handlers have run.
        QPointer<QWidget> alive = widget;
        if (SendKey(focus, kind, k) == noErr)
            return true;
        if (ev->type() != QEvent::KeyPress || !alive || w->disposed)
            return false;
        if (PressDialogButton(w, widget, ev->key(), ev->modifiers()) || LayerTakesKeyLast(w, widget, ev))
            return true;
        ControlRef c = FindControlForWidget(widget);
        if (auto* edit = c && c->keyFilter ? qobject_cast<QLineEdit*>(c->widget.data()) : nullptr) {
            if (IsEditingKey(ev) || IsModifierAlone(ev) || IsFunctionKey(ev))
                return false;
            if (ev->matches(QKeySequence::Paste)) {
                if (!edit->isReadOnly())
                    PasteThroughKeyFilter(c, edit);
                return true;
            }
            SInt16 keyCode = static_cast<SInt16>(k.keyCode);
            SInt16 charCode = k.charCode;
            UInt16 modifiers = static_cast<UInt16>(k.modifiers);
            SInt16 pass = kControlKeyFilterPassKey;
            try {
                pass = c->keyFilter(c, &keyCode, &charCode, &modifiers);
            } catch (...) {
                pass = kControlKeyFilterBlockKey;
            }
            if (pass == kControlKeyFilterBlockKey)
                return true;  // the filter beeps itself
        }
        return false;
    }

    bool Press(QWidget* widget, QMouseEvent* ev) {
        WindowRef w = WindowOfWidget(widget);
        if (!w || w->disposed)
            return false;
        if (WindowBlockedByModal(w)) {
            SysBeep(1);
            return true;
        }
        if (!IsWindowActive(w))
            SelectWindow(w);
        ControlRef c = FindControlForWidget(widget);
        if (!c || !c->target)
            return false;
        QPointF g = ev->globalPosition();
        Point global{static_cast<SInt16>(g.y()), static_cast<SInt16>(g.x())};
        gLastMouse = global;
        UInt32 mods = TranslateModifiers(ev->modifiers());
        UInt32 clicks = ev->type() == QEvent::MouseButtonDblClick ? 2 : 1;
        UInt32 kind = ev->button() == Qt::RightButton ? kEventControlContextualMenuClick
                                                       : kEventControlClick;
        EventRef e;
        CreateEvent(nullptr, kEventClassControl, kind, 0, 0, &e);
        SetEventParameter(e, kEventParamDirectObject, typeControlRef, sizeof c, &c);
        SetEventParameter(e, kEventParamMouseLocation, typeQDPoint, sizeof global, &global);
        SetEventParameter(e, kEventParamKeyModifiers, typeUInt32, sizeof mods, &mods);
        SetEventParameter(e, kEventParamClickCount, typeUInt32, sizeof clicks, &clicks);
        const unsigned releasesBefore = gTrackedReleases;
        OSStatus r = SendEventToEventTarget(e, c->target);
        ReleaseEvent(e);
        fSwallowRelease = false;
        if (r == noErr) {
            // Handled: Qt tracks nothing. A handler that tracked the mouse to its release
            // (a slider being dragged) leaves no release behind to swallow.
            fSwallowRelease = gTrackedReleases == releasesBefore;
            return true;
        }
        // Panes, pictures and texts that carry a command are hit by a click released over them,
        // as long as they are enabled (a disabled tab says nothing); so is an edit field that
        // carries one, once the click has given it the focus.
        if ((c->kind == kControlKindUserPane || c->kind == kControlKindPicture ||
             ((c->kind == kControlKindStaticText || IsEditField(c)) && c->command)) &&
            EffectivelyEnabled(c))
            fPaneDown = c;
        return false;
    }

    bool Release(QWidget* widget, QMouseEvent* ev) {
        if (fSwallowRelease) {
            fSwallowRelease = false;
            return true;
        }
        ControlRef pane = fPaneDown;
        fPaneDown = nullptr;
        if (pane && pane->target && FindControlForWidget(widget) == pane &&
            widget->rect().contains(ev->position().toPoint()))
            ControlWasHit(pane, IsEditField(pane) ? kControlEditTextPart : 1);
        return false;
    }

    // The wheel becomes kEventMouseWheelMoved, one per axis that moved a whole notch, sent to
    // the control under the pointer (and from there up to its window) or to the window. Only
    // what no handler takes is left to the Qt widget (a scroll bar, the scrolling text box).
    bool Wheel(QWidget* widget, QWheelEvent* ev) {
        // Qt offers a wheel nobody took to each parent in turn: translate it once, where it
        // landed (the parents see the child under the pointer).
        if (widget->childAt(ev->position().toPoint()))
            return false;
        WindowRef w = WindowOfWidget(widget);
        if (!w || w->disposed)
            return false;
        if (WindowBlockedByModal(w))
            return true;
        // A notch is 120 eighths of a degree; finer wheels and touch pads add up to one. What
        // is left over belongs to this window and this direction only.
        const QPoint angle = ev->angleDelta();
        auto gather = [](int& pending, int add) {
            if ((pending > 0 && add < 0) || (pending < 0 && add > 0))
                pending = 0;
            pending += add;
            const int notches = pending / 120;
            pending -= notches * 120;
            return notches;
        };
        if (fWheelWindow != w) {
            fWheelWindow = w;
            fWheelPending = QPoint();
        }
        const int notchesY = gather(fWheelPending.ry(), angle.y());
        const int notchesX = gather(fWheelPending.rx(), angle.x());
        if (notchesX == 0 && notchesY == 0)
            return false;
        ControlRef c = FindControlForWidget(widget);
        EventTargetRef target = c && c->target ? c->target : w->target;
        QPointF g = ev->globalPosition();
        Point global{static_cast<SInt16>(g.y()), static_cast<SInt16>(g.x())};
        UInt32 mods = TranslateModifiers(ev->modifiers());
        bool handled = false;
        auto send = [&](EventMouseWheelAxis axis, SInt32 delta) {
            if (delta == 0 || !target)
                return;
            EventRef e;
            CreateEvent(nullptr, kEventClassMouse, kEventMouseWheelMoved, 0, 0, &e);
            SetEventParameter(e, kEventParamMouseLocation, typeQDPoint, sizeof global, &global);
            SetEventParameter(e, kEventParamWindowRef, typeWindowRef, sizeof w, &w);
            SetEventParameter(e, kEventParamMouseWheelAxis, typeMouseWheelAxis, sizeof axis, &axis);
            SetEventParameter(e, kEventParamMouseWheelDelta, typeSInt32, sizeof delta, &delta);
            SetEventParameter(e, kEventParamKeyModifiers, typeUInt32, sizeof mods, &mods);
            handled = SendEventToEventTarget(e, target) == noErr || handled;
            ReleaseEvent(e);
            // A handler may have closed the window or disposed of the control.
            if (w->disposed || (c && !c->target))
                target = nullptr;
        };
        send(kEventMouseWheelAxisY, notchesY);
        send(kEventMouseWheelAxisX, notchesX);
        return handled;
    }

    bool fSwallowRelease = false;
    ControlRef fPaneDown = nullptr;
    WindowRef fWheelWindow = nullptr;
    QPoint fWheelPending;
};

} // namespace

UInt32 TranslateModifiers(Qt::KeyboardModifiers m) {
    UInt32 out = 0;
    if (m & Qt::ControlModifier)
        out |= 0x0100;  // command
    if (m & Qt::ShiftModifier)
        out |= 0x0200;
    if (m & Qt::AltModifier)
        out |= 0x0800;  // option
    if (m & Qt::MetaModifier)
        out |= 0x1000;  // control
    return out;
}

MacKey TranslateKey(int qtKey, Qt::KeyboardModifiers mods, const QString& text) {
    MacKey k{0xFF, 0, TranslateModifiers(mods)};
    for (const KeyRow& row : kKeys)
        if (row.qt == qtKey) {
            k.keyCode = row.mac;
            k.charCode = row.charCode;
        }
    if (qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z) {
        k.keyCode = kLetters[qtKey - Qt::Key_A];
        k.charCode = static_cast<UInt8>((mods & Qt::ShiftModifier) ? qtKey : qtKey + 32);
    } else if (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9) {
        k.keyCode = kDigits[qtKey - Qt::Key_0];
        k.charCode = static_cast<UInt8>(qtKey);
        if (mods & Qt::KeypadModifier)
            k.keyCode = qtKey == Qt::Key_0 ? 0x52 : 0x53 + (qtKey - Qt::Key_1);
    }
    if (k.charCode == 0 && text.size() == 1 && text[0].unicode() < 0x80)
        k.charCode = static_cast<UInt8>(text[0].unicode());
    return k;
}

void InstallInputTranslation() {
    static bool installed = false;
    if (installed || !QApplication::instance())
        return;
    installed = true;
    QApplication::instance()->installEventFilter(new Translator);
    InstallKeyboardSupport();
    SetUserFocusProvider([]() -> EventTargetRef {
        WindowRef w = FrontNonFloatingWindow();
        if (!w)
            return nullptr;
        if (w->focus && w->focus->target)
            return w->focus->target;
        return w->target;
    });
    SetEventPump([] { QApplication::processEvents(QEventLoop::AllEvents); });
    // GetKeys: the keys whose events arrived, and the modifiers the window system says are
    // held at the call (held before the program started, or pressed over another program).
    SetLiveKeySource([](UInt32 keys[4]) {
        auto set = [keys](unsigned code) { keys[code / 32] |= 1u << (code % 32); };
        auto& held = HeldKeys();
        for (unsigned k = 0; k < 128; ++k)
            if (held[k])
                set(k);
        if (!QApplication::instance() || QThread::currentThread() != QApplication::instance()->thread())
            return;
        const Qt::KeyboardModifiers now = QGuiApplication::queryKeyboardModifiers();
        if (now & Qt::ControlModifier)
            set(kVirtualCommandKey);
        if (now & Qt::ShiftModifier)
            set(kVirtualShiftKey);
        if (now & Qt::AltModifier)
            set(kVirtualOptionKey);
        if (now & Qt::MetaModifier)
            set(kVirtualControlKey);
    });
}

void SetInteractionHook(InteractionHook hook) { gHook = std::move(hook); }

// A drag's loop takes its release as mouse tracking does.
void NoteMouseReleaseTaken() { ++gTrackedReleases; }

SInt32 AskInteractionHook(const InteractionRequest& request) {
    return gHook ? gHook(request) : -1;
}

QString QStringFromCF(CFStringRef s) {
    if (!s)
        return QString();
    CFIndex n = CFStringGetLength(s);
    std::vector<UniChar> chars(static_cast<size_t>(n));
    CFStringGetCharacters(s, CFRangeMake(0, n), chars.data());
    return QString(reinterpret_cast<const QChar*>(chars.data()), static_cast<int>(n));
}

CFStringRef CFStringFromQ(const QString& s) {
    return CFStringCreateWithCharacters(nullptr, reinterpret_cast<const UniChar*>(s.utf16()),
                                        s.size());
}

} // namespace vardo::hit

namespace {

void TimedOut(EventLoopTimerRef, void*) { vardo::hit::EndTracking(kMouseTrackingTimedOut); }

// Runs one tracking loop; the outer one (if any) waits behind it.
void RunTracking(vardo::hit::Tracking& t, double timeout) {
    using namespace vardo::hit;
    EnsureApplication();
    Tracking* outer = gTracking;
    gTracking = &t;
    // Move events reach the widgets without a button held only with mouse tracking on.
    // A widget may be deleted while the loop runs (a player replaced meanwhile).
    std::vector<QPointer<QWidget>> tracked;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (!top->hasMouseTracking()) {
            top->setMouseTracking(true);
            tracked.emplace_back(top);
        }
    EventLoopTimerRef timer = nullptr;
    if (timeout >= 0)
        InstallEventLoopTimer(GetMainEventLoop(), timeout, 0, TimedOut, nullptr, &timer);
    // The program ending from outside lets go of the mouse as a release would.
    ModalRun run([] { EndTracking(kMouseTrackingMouseUp); });
    if (ModalRun::Ending())
        EndTracking(kMouseTrackingMouseUp);
    if (!t.done)
        t.loop.exec();
    if (timer)
        RemoveEventLoopTimer(timer);
    for (const QPointer<QWidget>& top : tracked)
        if (top)
            top->setMouseTracking(false);
    gTracking = outer;
}

} // namespace

MouseTrackingResult vardo::hit::TrackNextMouse(Point* global, UInt32* modifiers) {
    Tracking t;
    RunTracking(t, -1);
    if (global)
        *global = t.global;
    if (modifiers)
        *modifiers = t.modifiers;
    return t.result;
}

OSStatus TrackMouseLocationWithOptions(CGrafPtr port, OptionBits, double timeout, Point* outPt,
                                       UInt32* outModifiers, MouseTrackingResult* outResult) {
    vardo::hit::Tracking t;
    // kEventDurationForever (negative) waits without limit.
    RunTracking(t, timeout < 0 ? -1 : timeout);
    Point local = t.global;
    CGrafPtr saved = nullptr;
    GDHandle device = nullptr;
    GetGWorld(&saved, &device);
    if (port)
        SetGWorld(port, nullptr);
    GlobalToLocal(&local);
    SetGWorld(saved, device);
    if (outPt)
        *outPt = local;
    if (outModifiers)
        *outModifiers = t.modifiers;
    if (outResult)
        *outResult = t.result;
    return noErr;
}

OSStatus TrackMouseLocation(CGrafPtr port, Point* outPt, MouseTrackingResult* outResult) {
    return TrackMouseLocationWithOptions(port, 0, -1, outPt, nullptr, outResult);
}

Boolean WaitMouseMoved(Point startGlobal) {
    // The button is already up (its release was taken earlier): no drag, and nothing to wait
    // for, which would otherwise hold the caller until some later mouse event.
    if (QGuiApplication::mouseButtons() == Qt::NoButton)
        return false;
    vardo::hit::Tracking t;
    t.waitMoved = true;
    t.start = startGlobal;
    RunTracking(t, -1);
    return t.result != kMouseTrackingMouseUp;
}

