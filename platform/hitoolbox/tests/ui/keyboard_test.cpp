// The keyboard's reach and what screen readers are told, offscreen through the real widgets:
// Tab never trapped, a filtered field's bell only for what it refuses, the space bar kept for the
// focused button, the keys that close windows, a sheet closing over an open pop-up, the focus
// ring at scales 1 and 2, panes with items of their own, page tabs focused only with the
// keyboard, the names and roles of windows and controls, and the keyboard handed back to a sheet
// or an alert by the window under it.
#include "hitoolbox/ControlItems.h"
#include "hitoolbox/Controls.h"
#include "hitoolbox/Dialogs.h"
#include "hitoolbox/Events.h"
#include "hitoolbox/MacWindows.h"
#include "hitoolbox/Menus.h"
#include "hitoolbox/Nibs.h"
#include "testing/support/ControlByID.h"
#include "testing/support/TurnUntil.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QTest>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

CFStringRef S(const char* s) { return CFStringCreateWithCString(nullptr, s, kCFStringEncodingUTF8); }

class Keyboard : public ::testing::Test {
protected:
    void SetUp() override {
        vardo::hit::SetNibFolder(std::string(VARDO_SOURCE_DIR) + "/platform/hitoolbox/tests/ui/fixtures");
        CFStringRef name = S("gallery"), window = S("MainWindow");
        ASSERT_EQ(CreateNibReference(name, &fNib), noErr);
        ASSERT_EQ(CreateWindowFromNib(fNib, window, &fWindow), noErr);
        CFRelease(name);
        CFRelease(window);
        ShowWindow(fWindow);
        QApplication::processEvents();
    }
    void TearDown() override {
        for (WindowRef w : fMade)
            DisposeWindow(w);
        DisposeWindow(fWindow);
        DisposeNibReference(fNib);
        QApplication::processEvents();
    }
    ControlRef Control(SInt32 id) {
        ControlRef c = vardo::test::ControlByID(fWindow, 'Test', id);
        EXPECT_NE(c, nullptr) << id;
        return c;
    }
    QWidget* Widget(ControlRef c) { return static_cast<QWidget*>(vardo::hit::ControlWidget(c)); }
    QWidget* Top() { return static_cast<QWidget*>(vardo::hit::WindowQWidget(fWindow)); }
    QWidget* Focused() { return Top()->focusWidget(); }
    // A window of the class, disposed at the test's end.
    WindowRef MakeWindow(WindowClass c) {
        Rect bounds{100, 100, 200, 400};
        WindowRef w = nullptr;
        EXPECT_EQ(CreateNewWindow(c, 0, &bounds, &w), noErr);
        fMade.push_back(w);
        return w;
    }

    IBNibRef fNib = nullptr;
    WindowRef fWindow = nullptr;
    std::vector<WindowRef> fMade;
};

SInt16 OnlyDigits(ControlRef, SInt16*, SInt16* charCode, UInt16*) {
    return *charCode >= '0' && *charCode <= '9' ? kControlKeyFilterPassKey : kControlKeyFilterBlockKey;
}

// A window handler that takes every key, as a window with a player in it does.
OSStatus TakeEveryKey(EventHandlerCallRef, EventRef e, void* seen) {
    UInt32 code = 0;
    GetEventParameter(e, kEventParamKeyCode, typeUInt32, nullptr, sizeof code, nullptr, &code);
    if (code != 0xFF)  // Shift pressed alone, before the key it modifies
        ++*static_cast<int*>(seen);
    return noErr;
}

// Records every command the window is sent (and takes it); answers the handler to remove.
EventHandlerRef RecordCommands(WindowRef window, std::vector<UInt32>* commands) {
    const EventTypeSpec command{kEventClassCommand, kEventCommandProcess};
    EventHandlerRef recorder = nullptr;
    InstallEventHandler(
        GetWindowEventTarget(window),
        [](EventHandlerCallRef, EventRef e, void* data) -> OSStatus {
            HICommand cmd{};
            GetEventParameter(e, kEventParamDirectObject, typeHICommand, nullptr, sizeof cmd, nullptr, &cmd);
            static_cast<std::vector<UInt32>*>(data)->push_back(cmd.commandID);
            return noErr;
        },
        1, &command, commands, &recorder);
    return recorder;
}

// Tab and Shift+Tab leave a field whose key filter refuses all but digits, and a window whose
// handler takes every key it is sent; the window's keyboard focus follows.
TEST_F(Keyboard, TabAndShiftTabLeaveFilteredFieldsAndKeyHungryWindows) {
    struct Case {
        bool filter, hungry;
        Qt::Key key;
    };
    const Case cases[] = {{true, false, Qt::Key_Tab}, {true, false, Qt::Key_Backtab},
                          {false, true, Qt::Key_Tab}, {true, true, Qt::Key_Backtab}};
    ControlRef field = Control(3);
    for (const Case& c : cases) {
        ControlKeyFilterUPP filter = c.filter ? OnlyDigits : nullptr;
        SetControlData(field, 0, kControlEditTextKeyFilterTag, sizeof filter, &filter);
        int seen = 0;
        EventHandlerRef eater = nullptr;
        const EventTypeSpec keys[] = {{kEventClassKeyboard, kEventRawKeyDown}, {kEventClassKeyboard, kEventRawKeyUp}};
        if (c.hungry)
            InstallEventHandler(GetWindowEventTarget(fWindow), TakeEveryKey, 2, keys, &seen, &eater);
        ASSERT_EQ(SetKeyboardFocus(fWindow, field, kControlEditTextPart), noErr);
        ASSERT_EQ(Focused(), Widget(field));
        QTest::keyClick(Widget(field), c.key, c.key == Qt::Key_Backtab ? Qt::ShiftModifier : Qt::NoModifier);
        QWidget* now = Focused();
        EXPECT_NE(now, Widget(field)) << c.filter << c.hungry << c.key;
        // Tab goes on to the check box beside the field; Shift+Tab back along the row above.
        if (c.key == Qt::Key_Tab) {
            EXPECT_EQ(now, Widget(Control(5))) << c.filter << c.hungry;
        }
        ControlRef focus = nullptr;
        GetKeyboardFocus(fWindow, &focus);
        EXPECT_EQ(focus ? Widget(focus) : nullptr, now);
        EXPECT_EQ(seen, 0);
        if (eater)
            RemoveEventHandler(eater);
    }
    ControlKeyFilterUPP none = nullptr;
    SetControlData(field, 0, kControlEditTextKeyFilterTag, sizeof none, &none);
}

// A number field's key filter: digits only, the bell for what it refuses.
SInt16 DigitsOrBell(ControlRef c, SInt16* keyCode, SInt16* charCode, UInt16* modifiers) {
    if (OnlyDigits(c, keyCode, charCode, modifiers) == kControlKeyFilterPassKey)
        return kControlKeyFilterPassKey;
    SysBeep(1);
    return kControlKeyFilterBlockKey;
}

// In a field with a key filter the bell rings only for an edit the filter refuses: a modifier
// pressed alone, a function key, the caret moved or the selection grown with one, and a paste it takes ring
// nothing; a refused character or paste rings once and leaves the text as it was.
TEST_F(Keyboard, AFilteredFieldRingsOnlyForARefusedEdit) {
    struct Case {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        const char* clipboard;
        const char* text;  // after the key, from "12" with the caret at its end
        int bells;
    };
    const Case cases[] = {
        {"Control alone", Qt::Key_Control, Qt::NoModifier, nullptr, "12", 0},
        {"Shift alone", Qt::Key_Shift, Qt::NoModifier, nullptr, "12", 0},
        {"Alt alone", Qt::Key_Alt, Qt::NoModifier, nullptr, "12", 0},
        {"the Super key alone", Qt::Key_Meta, Qt::NoModifier, nullptr, "12", 0},
        {"Caps Lock", Qt::Key_CapsLock, Qt::NoModifier, nullptr, "12", 0},
        {"F2", Qt::Key_F2, Qt::NoModifier, nullptr, "12", 0},
        {"Shift+F12", Qt::Key_F12, Qt::ShiftModifier, nullptr, "12", 0},
        {"Shift+Left", Qt::Key_Left, Qt::ShiftModifier, nullptr, "12", 0},
        {"Ctrl+Left", Qt::Key_Left, Qt::ControlModifier, nullptr, "12", 0},
        {"a paste it takes", Qt::Key_V, Qt::ControlModifier, "4", "124", 0},
        {"a digit", Qt::Key_3, Qt::NoModifier, nullptr, "123", 0},
        {"a refused character", Qt::Key_A, Qt::NoModifier, nullptr, "12", 1},
        {"a refused paste", Qt::Key_V, Qt::ControlModifier, "4a", "12", 1},
    };
    ControlRef field = Control(3);
    ControlKeyFilterUPP filter = DigitsOrBell;
    SetControlData(field, 0, kControlEditTextKeyFilterTag, sizeof filter, &filter);
    auto* edit = qobject_cast<QLineEdit*>(Widget(field));
    ASSERT_NE(edit, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CFStringRef start = S("12");
        SetControlData(field, kControlEditTextPart, kControlEditTextCFStringTag, sizeof start, &start);
        CFRelease(start);
        ASSERT_EQ(SetKeyboardFocus(fWindow, field, kControlEditTextPart), noErr);
        edit->end(false);
        if (c.clipboard)
            QGuiApplication::clipboard()->setText(QString::fromLatin1(c.clipboard));
        const int before = vardo::hit::BeepCount();
        QTest::keyClick(edit, c.key, c.modifiers);
        EXPECT_EQ(vardo::hit::BeepCount() - before, c.bells);
        EXPECT_EQ(edit->text().toStdString(), c.text);
    }
    ControlKeyFilterUPP none = nullptr;
    SetControlData(field, 0, kControlEditTextKeyFilterTag, sizeof none, &none);
}

// The space bar presses the focused button, check box or tool button even in a window whose
// handler takes every key it is sent (a grid that moves its selection with the keys).
TEST_F(Keyboard, SpacePressesTheFocusedButtonInAKeyHungryWindow) {
    int seen = 0;
    EventHandlerRef eater = nullptr;
    const EventTypeSpec keys[] = {{kEventClassKeyboard, kEventRawKeyDown}, {kEventClassKeyboard, kEventRawKeyUp}};
    ASSERT_EQ(InstallEventHandler(GetWindowEventTarget(fWindow), TakeEveryKey, 2, keys, &seen, &eater), noErr);
    std::vector<UInt32> commands;
    EventHandlerRef recorder = RecordCommands(fWindow, &commands);
    const SInt32 checkBox = 5;
    const SInt32 before = GetControl32BitValue(Control(checkBox));
    for (SInt32 id : {4, checkBox, 15}) {
        Widget(Control(id))->setFocus(Qt::TabFocusReason);
        ASSERT_EQ(Focused(), Widget(Control(id))) << id;
        QTest::keyClick(Widget(Control(id)), Qt::Key_Space);
    }
    EXPECT_EQ(commands, (std::vector<UInt32>{'Play', 'dDir', 'Rote'}));
    EXPECT_NE(GetControl32BitValue(Control(checkBox)), before);
    EXPECT_EQ(seen, 0) << "the window's handler heard the space bar";
    // Other keys on a button still reach the window's handler.
    Widget(Control(4))->setFocus(Qt::TabFocusReason);
    QTest::keyClick(Widget(Control(4)), Qt::Key_Right);
    EXPECT_GT(seen, 0);
    RemoveEventHandler(recorder);
    RemoveEventHandler(eater);
}

// A sheet closing while a pop-up is open over it (a field's completions) takes the pop-up with
// it, and the window under it becomes Qt's active window again, its focus taking the keys.
TEST_F(Keyboard, ASheetClosingOverAnOpenPopUpLeavesItsParentActive) {
    Rect bounds{0, 0, 200, 300};
    WindowRef sheet = nullptr;
    ASSERT_EQ(CreateNewWindow(kSheetWindowClass, 0, &bounds, &sheet), noErr);
    ASSERT_EQ(ShowSheetWindow(sheet, fWindow), noErr);
    QWidget* sheetWidget = static_cast<QWidget*>(vardo::hit::WindowQWidget(sheet));
    sheetWidget->activateWindow();
    for (int i = 0; i < 50 && QApplication::activeWindow() != sheetWidget; ++i)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_EQ(QApplication::activeWindow(), sheetWidget);
    auto* popup = new QWidget(sheetWidget, Qt::Popup);
    popup->setAttribute(Qt::WA_DeleteOnClose);
    popup->resize(80, 40);
    popup->show();
    ASSERT_EQ(QApplication::activePopupWidget(), popup);
    HideSheetWindow(sheet);
    for (int i = 0; i < 50 && QApplication::activeWindow() != Top(); ++i)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    EXPECT_EQ(QApplication::activeWindow(), Top());
    DisposeWindow(sheet);
    QApplication::processEvents();
}

// A window that a sheet, an alert or a modal window blocks, given the keyboard (as a window
// manager gives it to the window a person clicks), hands it back to the window blocking it, which
// takes the keys again whether or not a loop runs it.
TEST_F(Keyboard, AWindowBlockedBySheetOrAlertHandsTheKeyboardBack) {
    DialogRef standard = nullptr;
    CFStringRef message = S("Choose again?");
    ASSERT_EQ(CreateStandardSheet(kAlertCautionAlert, message, nullptr, nullptr, GetWindowEventTarget(fWindow),
                                  &standard),
              noErr);
    CFRelease(message);
    const struct {
        const char* what;
        WindowRef blocker;
        bool sheet;
    } cases[] = {
        {"a sheet", MakeWindow(kSheetWindowClass), true},
        {"an alert put up as a sheet", GetDialogWindow(standard), true},
        {"an alert shown", MakeWindow(kMovableAlertWindowClass), false},
        {"a modal window shown", MakeWindow(kMovableModalWindowClass), false},
    };
    QWindow* main = Top()->windowHandle();
    bool mainHadIt = false;
    const auto watch = QObject::connect(qApp, &QGuiApplication::focusWindowChanged, qApp,
                                        [&](QWindow* now) { mainHadIt = mainHadIt || now == main; });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto* blocker = static_cast<QWidget*>(vardo::hit::WindowQWidget(c.blocker));
        if (c.sheet)
            ASSERT_EQ(ShowSheetWindow(c.blocker, fWindow), noErr);
        else
            ShowWindow(c.blocker);
        blocker->activateWindow();
        ASSERT_TRUE(vardo::test::TurnUntil([&] { return QApplication::activeWindow() == blocker; }));
        mainHadIt = false;
        Top()->activateWindow();
        EXPECT_TRUE(vardo::test::TurnUntil(
            [&] { return mainHadIt && QGuiApplication::focusWindow() == blocker->windowHandle(); },
            std::chrono::seconds(10)));
        EXPECT_TRUE(mainHadIt) << "the window under it never had the keyboard";
        if (c.sheet)
            HideSheetWindow(c.blocker);
        else
            HideWindow(c.blocker);
    }
    QObject::disconnect(watch);
    DisposeDialog(standard);
    QApplication::processEvents();
}

// A window given the keyboard (as a window manager gives it to the window a person clicks) keeps
// it when what stands in front blocks it not: a window shown over it modeless (a dialog shown
// again as a palette once its run has ended, still owned by it), and an alert or a sheet standing
// on another window of the program.
TEST_F(Keyboard, AWindowNothingBlocksKeepsTheKeyboardItIsGiven) {
    auto top = [](WindowRef w) { return static_cast<QWidget*>(vardo::hit::WindowQWidget(w)); };
    WindowRef other = MakeWindow(kDocumentWindowClass);
    const struct {
        const char* what;
        WindowClass kind;
        WindowRef owner;  // the window it stands on
        bool sheet;
    } cases[] = {
        {"a modeless window owned by it", kDocumentWindowClass, fWindow, false},
        {"an alert on another window", kMovableAlertWindowClass, other, false},
        {"a sheet on another window", kSheetWindowClass, other, true},
    };
    QWindow* main = Top()->windowHandle();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ShowWindow(c.owner);
        WindowRef front = MakeWindow(c.kind);
        QWidget* widget = top(front);
        if (c.sheet) {
            ASSERT_EQ(ShowSheetWindow(front, c.owner), noErr);
        } else {
            if (c.kind == kDocumentWindowClass) {
                widget->winId();
                widget->windowHandle()->setTransientParent(top(c.owner)->windowHandle());
            }
            ShowWindow(front);
        }
        ASSERT_EQ(widget->windowHandle()->transientParent(), top(c.owner)->windowHandle());
        widget->activateWindow();
        ASSERT_TRUE(vardo::test::TurnUntil([&] { return QGuiApplication::focusWindow() == widget->windowHandle(); }));
        Top()->activateWindow();
        ASSERT_TRUE(vardo::test::TurnUntil([&] { return QGuiApplication::focusWindow() == main; }));
        // A window taking the keys back does so from the loop's next turns.
        for (int i = 0; i < 50; ++i)
            QApplication::processEvents();
        EXPECT_EQ(QGuiApplication::focusWindow(), main);
        if (c.sheet)
            HideSheetWindow(front);
        else
            HideWindow(front);
        HideWindow(other);
    }
    QApplication::processEvents();
}

OSStatus CountOK(EventHandlerCallRef, EventRef e, void* data) {
    HICommand cmd{};
    GetEventParameter(e, kEventParamDirectObject, typeHICommand, nullptr, sizeof cmd, nullptr, &cmd);
    if (cmd.commandID != kHICommandOK)
        return eventNotHandledErr;
    ++*static_cast<int*>(data);
    return noErr;
}

struct Closes {
    int count = 0;
};

OSStatus CountClose(EventHandlerCallRef, EventRef e, void* data) {
    HICommand cmd{};
    GetEventParameter(e, kEventParamDirectObject, typeHICommand, nullptr, sizeof cmd, nullptr, &cmd);
    if (cmd.commandID != kHICommandClose)
        return eventNotHandledErr;
    ++static_cast<Closes*>(data)->count;
    return noErr;  // counted, not closed
}

// Escape and Ctrl+. close a secondary window (another window holds the menu bar) as its close
// box would; Ctrl+W closes any window; the main window keeps Escape for its own.
TEST_F(Keyboard, EscapeCtrlPeriodAndCtrlWCloseWindows) {
    CFStringRef bar = S("MenuBar"), menus = S("menubar");
    IBNibRef menuNib = nullptr;
    ASSERT_EQ(CreateNibReference(menus, &menuNib), noErr);
    ASSERT_EQ(SetMenuBarFromNib(menuNib, bar), noErr);  // the gallery window takes the bar
    CFRelease(bar);
    CFRelease(menus);
    const Rect content{200, 600, 400, 900};
    WindowRef second = nullptr;
    ASSERT_EQ(CreateNewWindow(kDocumentWindowClass, 0, &content, &second), noErr);
    ShowWindow(second);
    QApplication::processEvents();
    Closes mainCloses, secondCloses;
    const EventTypeSpec command{kEventClassCommand, kEventCommandProcess};
    EventHandlerRef h1 = nullptr, h2 = nullptr;
    InstallEventHandler(GetWindowEventTarget(fWindow), CountClose, 1, &command, &mainCloses, &h1);
    InstallEventHandler(GetWindowEventTarget(second), CountClose, 1, &command, &secondCloses, &h2);
    struct Case {
        bool onSecond;
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        int mainAfter, secondAfter;
    };
    const Case cases[] = {
        {true, Qt::Key_Escape, Qt::NoModifier, 0, 1},
        {true, Qt::Key_Period, Qt::ControlModifier, 0, 2},
        {true, Qt::Key_W, Qt::ControlModifier, 0, 3},
        {false, Qt::Key_Escape, Qt::NoModifier, 0, 3},
        {false, Qt::Key_W, Qt::ControlModifier, 1, 3},
    };
    for (const Case& c : cases) {
        WindowRef w = c.onSecond ? second : fWindow;
        SelectWindow(w);
        QApplication::processEvents();
        QWidget* top = static_cast<QWidget*>(vardo::hit::WindowQWidget(w));
        QTest::keyClick(top->focusWidget() ? top->focusWidget() : top, c.key, c.mods);
        EXPECT_EQ(mainCloses.count, c.mainAfter) << c.onSecond << c.key;
        EXPECT_EQ(secondCloses.count, c.secondAfter) << c.onSecond << c.key;
    }
    RemoveEventHandler(h1);
    RemoveEventHandler(h2);
    DisposeWindow(second);
    ClearMenuBar();
    DisposeNibReference(menuNib);
}

// The ring around the focused control, just outside it, in a colour that stands out; twice as
// wide in device pixels at scale 2; gone from a control that lost the focus.
TEST_F(Keyboard, FocusRingIsDrawnOutsideTheFocusedControlAtBothScales) {
    ControlRef play = Control(4), check = Control(5);
    ASSERT_EQ(SetKeyboardFocus(fWindow, play, 1), noErr);
    ASSERT_EQ(Focused(), Widget(play));
    auto render = [&](qreal scale) {
        QImage image(Top()->size() * scale, QImage::Format_ARGB32);
        image.setDevicePixelRatio(scale);
        image.fill(Qt::white);
        QPainter p(&image);
        Top()->render(&p);
        p.end();
        return image;
    };
    auto dark = [](QRgb c) { return qBlue(c) > 0x90 && qRed(c) < 0x40 && qGreen(c) < 0x70; };
    for (qreal scale : {1.0, 2.0}) {
        const QImage image = render(scale);
        const QRect b = Widget(play)->geometry();
        const int y = int((b.top() + b.height() / 2) * scale);
        int ring = 0;  // device pixels of ring colour left of the button, on its middle row
        for (int x = int((b.left() - 5) * scale); x < int(b.left() * scale); ++x)
            ring += dark(image.pixel(x, y)) ? 1 : 0;
        EXPECT_GE(ring, int(2 * scale)) << scale;
    }
    ASSERT_EQ(SetKeyboardFocus(fWindow, check, 1), noErr);
    const QImage after = render(1);
    const QRect b = Widget(play)->geometry();
    for (int x = b.left() - 5; x < b.left(); ++x)
        EXPECT_FALSE(dark(after.pixel(x, b.top() + b.height() / 2))) << x;
}

// A grid of six items in two rows of three, the third checkable.
class Grid : public ControlItemSource {
public:
    std::vector<ControlItem> Items() override {
        std::vector<ControlItem> out;
        for (int i = 0; i < 6; ++i) {
            ControlItem it;
            it.name = "Frame " + std::to_string(i + 1);
            const SInt16 left = SInt16(10 + (i % 3) * 30), top = SInt16(10 + (i / 3) * 40);
            it.bounds = Rect{top, left, SInt16(top + 35), SInt16(left + 28)};
            it.selected = selected[size_t(i)];
            it.checkable = i == 2;
            it.checked = i == 2 && checked;
            out.push_back(it);
        }
        return out;
    }
    void SelectItem(size_t index, bool extend) override {
        if (!extend)
            selected.assign(6, false);
        selected[index] = true;
        log.push_back((extend ? "extend " : "select ") + std::to_string(index));
    }
    void ToggleItem(size_t index) override {
        checked = !checked;
        log.push_back("toggle " + std::to_string(index));
    }
    void OpenItem(size_t index) override { log.push_back("open " + std::to_string(index)); }
    std::vector<bool> selected = std::vector<bool>(6, false);
    bool checked = false;
    std::vector<std::string> log;
};

// The pane is a Tab stop; the arrows move through its items (Up and Down by rows) as clicks
// would select them, Shift extends, space toggles a checkable item, Return opens one; the keys
// reach neither the window's handlers nor past the ends.
TEST_F(Keyboard, PaneItemsAreReachedAndUsedWithTheKeys) {
    ControlRef pane = Control(1);
    Grid grid;
    ASSERT_EQ(SetControlItemSource(pane, &grid), noErr);
    QWidget* w = Widget(pane);
    EXPECT_TRUE(w->focusPolicy() & Qt::TabFocus);
    int seen = 0;
    EventHandlerRef eater = nullptr;
    const EventTypeSpec keys[] = {{kEventClassKeyboard, kEventRawKeyDown}};
    InstallEventHandler(GetWindowEventTarget(fWindow), TakeEveryKey, 1, keys, &seen, &eater);
    w->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(Focused(), w);
    struct Step {
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        const char* logged;  // the owner's last call after the key
    };
    const Step steps[] = {
        {Qt::Key_Right, Qt::NoModifier, "select 1"}, {Qt::Key_Down, Qt::NoModifier, "select 4"},
        {Qt::Key_Down, Qt::NoModifier, "select 4"},  // no row below: stays
        {Qt::Key_Left, Qt::ShiftModifier, "extend 3"}, {Qt::Key_Up, Qt::NoModifier, "select 0"},
        {Qt::Key_End, Qt::NoModifier, "select 5"},     {Qt::Key_Home, Qt::NoModifier, "select 0"},
        {Qt::Key_Right, Qt::NoModifier, "select 1"},   {Qt::Key_Right, Qt::NoModifier, "select 2"},
        {Qt::Key_Space, Qt::NoModifier, "toggle 2"},   {Qt::Key_Return, Qt::NoModifier, "open 2"},
    };
    for (const Step& s : steps) {
        QTest::keyClick(w, s.key, s.mods);
        ASSERT_FALSE(grid.log.empty());
        EXPECT_EQ(grid.log.back(), s.logged) << s.key;
    }
    EXPECT_EQ(seen, 0);
    EXPECT_TRUE(grid.checked);
    RemoveEventHandler(eater);
    // Tab still leaves the pane.
    QTest::keyClick(w, Qt::Key_Tab);
    EXPECT_NE(Focused(), w);
    ASSERT_EQ(SetControlItemSource(pane, nullptr), noErr);
}

// In a dialog, Return and Enter on a pane of items press the dialog's default button (the
// trimming bar's thumbs are such items): the pane opens nothing.
TEST_F(Keyboard, ReturnOnAPaneInADialogPressesTheDefaultButton) {
    const Rect content{200, 200, 400, 600};
    WindowRef dialog = nullptr;
    ASSERT_EQ(CreateNewWindow(kMovableModalWindowClass, 0, &content, &dialog), noErr);
    const Rect paneBounds{10, 10, 100, 110}, okBounds{150, 300, 172, 380};
    ControlRef pane = nullptr, ok = nullptr;
    ASSERT_EQ(CreateUserPaneControl(dialog, &paneBounds, 0, &pane), noErr);
    CFStringRef title = S("OK");
    ASSERT_EQ(CreatePushButtonControl(dialog, &okBounds, title, &ok), noErr);
    CFRelease(title);
    SetControlCommandID(ok, kHICommandOK);
    auto* button = qobject_cast<QPushButton*>(Widget(ok));
    ASSERT_NE(button, nullptr);
    button->setDefault(true);
    SetControlCommandID(pane, 'Trim');  // a pane that carries a command, as the trimming bar does
    Grid grid;
    ASSERT_EQ(SetControlItemSource(pane, &grid), noErr);
    ShowWindow(dialog);
    QApplication::processEvents();
    int pressed = 0;
    const EventTypeSpec command{kEventClassCommand, kEventCommandProcess};
    EventHandlerRef handler = nullptr;
    InstallEventHandler(GetWindowEventTarget(dialog), CountOK, 1, &command, &pressed, &handler);
    QWidget* w = Widget(pane);
    w->setFocus(Qt::TabFocusReason);
    QTest::keyClick(w, Qt::Key_Right);
    ASSERT_EQ(grid.log.back(), "select 1") << "the arrows are still the pane's";
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter})
        QTest::keyClick(w, key);
    EXPECT_EQ(pressed, 2);
    EXPECT_EQ(grid.log.back(), "select 1") << "nothing opened";
    RemoveEventHandler(handler);
    SetControlItemSource(pane, nullptr);
    DisposeWindow(dialog);
}

// A screen reader finds the items as children of a list, with their names, selection and
// check states, and can select and toggle them.
TEST_F(Keyboard, PaneItemsAreAccessibleChildren) {
    ControlRef pane = Control(1);
    Grid grid;
    grid.selected[1] = true;
    ASSERT_EQ(SetControlItemSource(pane, &grid), noErr);
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(Widget(pane));
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->role(), QAccessible::List);
    EXPECT_EQ(list->text(QAccessible::Name), QStringLiteral("Preview"));  // the nib's name
    ASSERT_EQ(list->childCount(), 6);
    QAccessibleInterface* second = list->child(1);
    QAccessibleInterface* third = list->child(2);
    ASSERT_TRUE(second && third);
    EXPECT_EQ(second->text(QAccessible::Name), QStringLiteral("Frame 2"));
    EXPECT_EQ(second->role(), QAccessible::ListItem);
    EXPECT_TRUE(second->state().selected);
    EXPECT_FALSE(third->state().selected);
    EXPECT_EQ(third->role(), QAccessible::CheckBox);
    EXPECT_FALSE(third->state().checked);
    EXPECT_EQ(second->parent(), list);
    EXPECT_EQ(list->indexOfChild(third), 2);
    // Inside the pane on the screen.
    const QRect paneOnScreen(Widget(pane)->mapToGlobal(QPoint(0, 0)), Widget(pane)->size());
    EXPECT_TRUE(paneOnScreen.contains(second->rect())) << second->rect().x() << "," << second->rect().y();
    third->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    EXPECT_TRUE(third->state().checked);
    third->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_TRUE(third->state().selected);
    EXPECT_FALSE(second->state().selected);
    ASSERT_EQ(SetControlItemSource(pane, nullptr), noErr);
}

QAccessibleInterface* Accessible(QWidget* w) { return QAccessible::queryAccessibleInterface(w); }

// A tab bar's page tabs: the current one reads focused, and is the bar's focused child, only
// while the bar has the keyboard; the arrows move the current tab with the keyboard kept there.
TEST_F(Keyboard, APageTabReadsFocusedOnlyWhileItsBarHasTheKeyboard) {
    QWidget* tabs = Widget(Control(10));
    QAccessibleInterface* bar = Accessible(tabs);
    ASSERT_NE(bar, nullptr);
    ASSERT_GE(bar->childCount(), 3);
    auto focused = [&] {
        std::vector<int> seen;
        for (int i = 0; i < 3; ++i) {
            QAccessibleInterface* tab = bar->child(i);
            EXPECT_TRUE(tab && tab->role() == QAccessible::PageTab && tab->parent() == bar) << i;
            if (tab && tab->state().focused)
                seen.push_back(i);
        }
        return seen;
    };
    EXPECT_EQ(bar->child(1)->text(QAccessible::Name), QStringLiteral("Audio"));
    EXPECT_EQ(bar->indexOfChild(bar->child(2)), 2);
    Top()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Top()));
    Widget(Control(5))->setFocus(Qt::TabFocusReason);
    EXPECT_EQ(focused(), std::vector<int>{});
    EXPECT_EQ(bar->focusChild(), nullptr);
    tabs->setFocus(Qt::TabFocusReason);
    EXPECT_EQ(focused(), std::vector<int>{0});
    QTest::keyClick(tabs, Qt::Key_Right);
    EXPECT_EQ(QApplication::focusWidget(), tabs);
    EXPECT_EQ(focused(), std::vector<int>{1});
    EXPECT_EQ(bar->focusChild(), bar->child(1));
    Widget(Control(4))->setFocus(Qt::TabFocusReason);
    EXPECT_EQ(focused(), std::vector<int>{});
}

// Windows are frames, dialogs dialogs and alerts alerts, separator lines separators; a hidden
// window claims no focus.
// Buttons showing a picture take the caption under them as their name; pop-ups and fields the
// label at their left, not their value; a picture that carries a command is a button, a Tab
// stop pressed with space.
TEST_F(Keyboard, WindowsAndControlsHaveRolesAndNames) {
    EXPECT_EQ(Accessible(Top())->role(), QAccessible::Window);
    EXPECT_EQ(Accessible(Widget(Control(13)))->role(), QAccessible::Separator);  // not a nameless frame
    EXPECT_EQ(Accessible(Top())->text(QAccessible::Name), QStringLiteral("Gallery"));
    const Rect bounds{300, 300, 400, 500};
    struct Case {
        WindowClass windowClass;
        QAccessible::Role role;
    };
    for (const Case& c : {Case{kMovableModalWindowClass, QAccessible::Dialog}, Case{kSheetWindowClass, QAccessible::Dialog},
                          Case{kMovableAlertWindowClass, QAccessible::AlertMessage}}) {
        WindowRef w = nullptr;
        ASSERT_EQ(CreateNewWindow(c.windowClass, 0, &bounds, &w), noErr);
        QWidget* top = static_cast<QWidget*>(vardo::hit::WindowQWidget(w));
        EXPECT_EQ(Accessible(top)->role(), c.role) << c.windowClass;
        EXPECT_TRUE(Accessible(top)->state().invisible);
        EXPECT_EQ(Accessible(top)->focusChild(), nullptr);
        DisposeWindow(w);
    }

    // A tool bar's button and its caption; a pop-up and a field with labels at their left.
    auto make = [&](OSType kind, Rect r, const char* text) {
        ControlRef c = vardo::hit::NewControlOfKind(fWindow, kind, r);
        if (text) {
            CFStringRef s = S(text);
            SetControlData(c, 0, kControlStaticTextCFStringTag, sizeof s, &s);
            CFRelease(s);
        }
        return c;
    };
    ControlRef icon = make(kControlKindIcon, Rect{300, 20, 332, 52}, nullptr);
    make(kControlKindStaticText, Rect{339, 0, 353, 80}, "Add Clips");
    make(kControlKindStaticText, Rect{300, 100, 316, 160}, "Size:");
    ControlRef popup = make(kControlKindPopupButton, Rect{298, 164, 318, 240}, nullptr);
    make(kControlKindStaticText, Rect{330, 100, 346, 160}, "Duration:");
    ControlRef field = make(kControlKindEditUnicodeText, Rect{328, 164, 348, 220}, nullptr);
    ControlRef picture = make(kControlKindPicture, Rect{300, 260, 340, 320}, nullptr);
    SetControlCommandID(picture, 'Stp2');
    CFStringRef stepName = S("Step 2");
    SetControlAccessibleName(picture, stepName);
    CFRelease(stepName);
    EXPECT_EQ(Accessible(Widget(icon))->text(QAccessible::Name), QStringLiteral("Add Clips"));
    EXPECT_EQ(Accessible(Widget(popup))->text(QAccessible::Name), QStringLiteral("Size"));
    EXPECT_EQ(Accessible(Widget(field))->text(QAccessible::Name), QStringLiteral("Duration"));
    QAccessibleInterface* step = Accessible(Widget(picture));
    EXPECT_EQ(step->role(), QAccessible::Button);
    EXPECT_EQ(step->text(QAccessible::Name), QStringLiteral("Step 2"));
    EXPECT_TRUE(Widget(picture)->focusPolicy() & Qt::TabFocus);
    std::vector<UInt32> commands;
    EventHandlerRef recorder = RecordCommands(fWindow, &commands);
    Widget(picture)->setFocus(Qt::TabFocusReason);
    QTest::keyClick(Widget(picture), Qt::Key_Space);
    step->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(commands, (std::vector<UInt32>{'Stp2', 'Stp2'}));
    RemoveEventHandler(recorder);
}

} // namespace
