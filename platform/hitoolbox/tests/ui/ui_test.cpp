// Windows, controls, nibs, menus and alerts driven offscreen through the real widgets.
#include "files/Resources.h"
#include "hitoolbox/ColorPicker.h"
#include "hitoolbox/Controls.h"
#include "quickdraw/Fonts.h"
#include "hitoolbox/Dialogs.h"
#include "hitoolbox/Interaction.h"
#include "hitoolbox/MacHelp.h"
#include "hitoolbox/Menus.h"
#include "hitoolbox/Nibs.h"
#include "hitoolbox/Notification.h"
#include "quickdraw/PNGPixels.h"
#include "testing/support/ControlByID.h"
#include "testing/support/TestSupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QColorDialog>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QComboBox>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTabBar>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// The caller owns the string and has to release it.
CFStringRef S(const char* s) { return CFStringCreateWithCString(nullptr, s, kCFStringEncodingUTF8); }

std::string Fixtures() {
    return std::string(VARDO_SOURCE_DIR) + "/platform/hitoolbox/tests/ui/fixtures";
}

// Handed to RecordCommand as its user data, so it must live until that handler is removed.
struct Commands {
    std::vector<UInt32> ids;
    std::vector<SInt32> valuesSeen;  // the sending control's value when the command arrived
    // Left null, no values are recorded and valuesSeen stays empty.
    ControlRef watch = nullptr;
};

// Returning noErr marks the command as handled, so it goes no further than the target this is
// installed on. The watched control is read inside the handler, which shows whether its value had
// changed before the command was sent.
OSStatus RecordCommand(EventHandlerCallRef, EventRef e, void* data) {
    auto* c = static_cast<Commands*>(data);
    HICommand cmd{};
    GetEventParameter(e, kEventParamDirectObject, typeHICommand, nullptr, sizeof cmd, nullptr, &cmd);
    c->ids.push_back(cmd.commandID);
    if (c->watch)
        c->valuesSeen.push_back(GetControl32BitValue(c->watch));
    return noErr;
}

// Opens the gallery nib and builds its main window afresh for each test, so values and handlers
// changed by one test don't reach the next. The window starts out hidden from the tests' point of
// view: those that click or draw show it themselves.
class Gallery : public ::testing::Test {
protected:
    void SetUp() override {
        vardo::hit::SetNibFolder(Fixtures());
        CFStringRef name = S("gallery");
        // A failed assertion here makes the test framework skip the test body, so tests may take
        // fNib and fWindow as valid.
        ASSERT_EQ(CreateNibReference(name, &fNib), noErr);
        CFRelease(name);
        CFStringRef w = S("MainWindow");
        ASSERT_EQ(CreateWindowFromNib(fNib, w, &fWindow), noErr);
        CFRelease(w);
    }
    void TearDown() override {
        // Cleared before anything else because the hooks installed by tests capture their local
        // variables by reference, and those are gone once the body has returned.
        vardo::hit::SetInteractionHook(nullptr);
        DisposeWindow(fWindow);
        DisposeNibReference(fNib);
        QApplication::processEvents();
    }
    // Looks a control up by its number under the signature 'Test'. A missing one is recorded as a
    // failure but still returned as null, since a function with a result can't use the ASSERT
    // macros.
    ControlRef Control(SInt32 id) {
        ControlRef c = vardo::test::ControlByID(fWindow, 'Test', id);
        EXPECT_NE(c, nullptr) << id;
        return c;
    }
    // The widget belongs to its control, so callers must not delete it, and the pointer is good
    // only as long as the control is.
    QWidget* Widget(SInt32 id) { return static_cast<QWidget*>(vardo::hit::ControlWidget(Control(id))); }

    IBNibRef fNib = nullptr;
    WindowRef fWindow = nullptr;
};

TEST_F(Gallery, NibBuildsKindsIDsCommandsValuesAndEmbedding) {
    struct Row {
        SInt32 id;
        OSType kind;
        UInt32 command;
        SInt32 value;
        bool visible;
    };
    // Values of radio groups, pop-ups and tabs count from 1, so the radio group's 2 means its
    // second button. The scroll bar's 70000 is more than 16 bits can hold, which shows that the
    // nib's values are read in full.
    const Row rows[] = {
        {1, kControlKindUserPane, 'Pane', 0, true},
        {2, kControlKindStaticText, 0, 0, true},
        {3, kControlKindEditUnicodeText, 0, 0, true},
        {4, kControlKindPushButton, 'Play', 0, true},
        {5, kControlKindCheckBox, 'dDir', 0, true},
        {6, kControlKindRadioGroup, 'Radi', 2, true},
        {7, kControlKindPopupButton, 0, 2, true},
        {8, kControlKindScrollBar, 0, 70000, true},
        {9, kControlKindUserPane, 0, 0, false},
        {91, kControlKindPushButton, 0, 0, false},  // hidden through its pane
        {10, kControlKindTabs, 0, 1, true},
        {11, kControlKindSlider, 0, 0, true},
        {12, kControlKindProgressBar, 0, 30, true},
        {13, kControlKindSeparator, 0, 0, true},
        {14, kControlKindScrollingTextBox, 0, 0, true},
        {15, kControlKindIcon, 'Rote', 0, true},
    };
    for (const Row& r : rows) {
        ControlRef c = Control(r.id);
        ASSERT_NE(c, nullptr) << r.id;
        ControlKind kind;
        GetControlKind(c, &kind);
        EXPECT_EQ(kind.kind, r.kind) << r.id;
        // Starts at 1, which no row expects, so a control without a command has to have 0 written
        // for it.
        UInt32 command = 1;
        GetControlCommandID(c, &command);
        EXPECT_EQ(command, r.command) << r.id;
        EXPECT_EQ(GetControl32BitValue(c), r.value) << r.id;
        EXPECT_EQ(IsControlVisible(c), r.visible) << r.id;
    }
    // Bounds are window-local even for embedded controls.
    Rect b;
    // This radio button lies inside its group, yet its bounds are measured from the window's
    // content and not from the group.
    GetControlBounds(Control(62), &b);
    EXPECT_EQ(b.top, 140);
    EXPECT_EQ(b.left, 20);
    // Direct children of the root in nib order.
    ControlRef root, sub;
    ASSERT_EQ(GetRootControl(fWindow, &root), noErr);
    UInt16 n = 0;
    CountSubControls(root, &n);
    // The table above has 16 rows, but 91 sits inside pane 9, which leaves 15 direct children of
    // the root.
    EXPECT_EQ(n, 15);
    GetIndexedSubControl(root, 6, &sub);
    EXPECT_EQ(sub, Control(6));
    CountSubControls(Control(6), &n);
    EXPECT_EQ(n, 2);
    // Indexes count from 1, so 16 is the first one past the 15 children.
    EXPECT_EQ(GetIndexedSubControl(root, 16, &sub), errUnknownControl);
    // A missing ID is reported, not invented.
    ControlID missing{'Test', 4711};
    // Starts as a non-null value so that the null checked below must have been written by the
    // failing call.
    ControlRef none = reinterpret_cast<ControlRef>(1);
    EXPECT_EQ(GetControlByID(fWindow, &missing, &none), errUnknownControl);
    EXPECT_EQ(none, nullptr);
    WindowClass wc;
    GetWindowClass(fWindow, &wc);
    EXPECT_EQ(wc, kDocumentWindowClass);
    Rect content;
    GetWindowBounds(fWindow, kWindowContentRgn, &content);
    EXPECT_EQ(content.left, 40);
    EXPECT_EQ(content.bottom, 420);
}

TEST(Nibs, DamagedOrMissingBuildsNothing) {
    vardo::hit::SetNibFolder(Fixtures());
    // Again a non-null start, to show that a failed call clears the reference.
    IBNibRef nib = reinterpret_cast<IBNibRef>(1);
    CFStringRef damaged = S("damaged");
    EXPECT_EQ(CreateNibReference(damaged, &nib), kIBCarbonRuntimeCantFindNibFile);
    EXPECT_EQ(nib, nullptr);
    CFStringRef missing = S("nowhere");
    EXPECT_EQ(CreateNibReference(missing, &nib), kIBCarbonRuntimeCantFindNibFile);
    // The path leads back to the very gallery file the other tests open, so the refusal comes from
    // the form of the name and not from a file that isn't there.
    CFStringRef escape = S("../fixtures/gallery");
    EXPECT_EQ(CreateNibReference(escape, &nib), kIBCarbonRuntimeCantFindNibFile);
    CFRelease(damaged);
    CFRelease(missing);
    CFRelease(escape);
}

TEST(Nibs, GeometryOutsideQuickDrawCoordinatesIsRefused) {
    // Edges past 16 bits would wrap (or overflow int on the way); such a file is damaged.
    struct Case {
        const char* x;
        const char* width;
        OSStatus expected;
    };
    // The edge is position plus size: 32000 + 767 = 32767 is the last value 16 bits hold, and
    // 32000 + 768 is one too many. With 2147483647 + 10 even a 32-bit sum would overflow, so the
    // check has to come before or outside such an addition.
    const Case cases[] = {
        {"-100", "50", noErr},
        {"32000", "767", noErr},
        {"32000", "768", kIBCarbonRuntimeCantFindNibFile},
        {"2147483647", "10", kIBCarbonRuntimeCantFindNibFile},
        {"-40000", "10", kIBCarbonRuntimeCantFindNibFile},
        {"-2147483648", "0", kIBCarbonRuntimeCantFindNibFile},
    };
    vardo::test::TempFolder folder;
    vardo::hit::SetNibFolder(folder.path());
    for (const Case& c : cases) {
        // Each case runs twice, with the tested rectangle on the window and then on a button
        // inside a sound window, since both go through the same limits.
        for (bool inChild : {false, true}) {
            // The same numbers serve for x and y and for width and height, so both axes meet the
            // limit together.
            std::string rect = std::string("<property name=\"geometry\"><rect><x>") + c.x + "</x><y>" + c.x +
                               "</y><width>" + c.width + "</width><height>" + c.width + "</height></rect></property>";
            std::string ok = "<property name=\"geometry\"><rect><x>0</x><y>0</y><width>10</width>"
                             "<height>10</height></rect></property>";
            // The file is rewritten under one name on each pass, so the nib has to be read from
            // disk again each time it is opened.
            ASSERT_TRUE(vardo::test::WriteFile(folder.Path("edges.ui"),
                "<ui version=\"4.0\"><widget class=\"QWidget\" name=\"W\">" + (inChild ? ok : rect) +
                    "<widget class=\"QPushButton\" name=\"abcd:1\">" + (inChild ? rect : ok) +
                    "</widget></widget></ui>"));
            IBNibRef nib = nullptr;
            CFStringRef name = S("edges");
            EXPECT_EQ(CreateNibReference(name, &nib), c.expected) << c.x << " " << c.width << " " << inChild;
            CFRelease(name);
            if (nib)
                DisposeNibReference(nib);
        }
    }
    // The nib folder is shared by the whole program and the temporary one ends with this test, so
    // it is pointed back at the fixtures.
    vardo::hit::SetNibFolder(Fixtures());
}

TEST_F(Gallery, ContainersValuesAndRanges) {
    // Both report as hidden at first: the pane by its own setting and the button through the pane.
    ControlRef pane = Control(9), inner = Control(91);
    // A hidden or disabled container governs its children without changing their own flags.
    EXPECT_FALSE(IsControlVisible(inner));
    ShowControl(pane);
    EXPECT_TRUE(IsControlVisible(inner));
    DisableControl(pane);
    EXPECT_FALSE(IsControlEnabled(inner));
    // The widget has to follow as well, or Qt would still let it be clicked.
    EXPECT_FALSE(Widget(91)->isEnabled());
    EnableControl(pane);
    EXPECT_TRUE(IsControlEnabled(inner));

    struct Row {
        SInt32 id;
        SInt32 set;
        SInt32 expected;
    };
    // The rows run in order, and later checks build on what they leave behind: the last scroll bar
    // row ends at 0, and the radio group ends on its first button.
    const Row rows[] = {
        {8, 99999, 99999},   // 32-bit scroll-bar values
        {8, 200000, 100000}, // clamped to the range
        {8, -5, 0},
        {6, 1, 1},           // radio group: 1-based button
        {7, 3, 3},           // pop-up: 1-based item
        {10, 2, 2},          // tabs
        {5, 1, 1},
    };
    for (const Row& r : rows) {
        SetControl32BitValue(Control(r.id), r.set);
        EXPECT_EQ(GetControl32BitValue(Control(r.id)), r.expected) << r.id;
    }
    // Setting the group to 1 switches its first button on and the second off.
    EXPECT_EQ(GetControl32BitValue(Control(61)), 1);
    EXPECT_EQ(GetControl32BitValue(Control(62)), 0);
    // Still 0 from the row that set -5, before 70000 goes in.
    EXPECT_EQ(GetControlValue(Control(8)), 0);
    SetControl32BitValue(Control(8), 70000);
    EXPECT_EQ(GetControlValue(Control(8)), 32767);  // 16-bit readers see it pinned
    // The size of the visible part comes from the nib and isn't limited or changed by the values
    // set above.
    EXPECT_EQ(GetControlViewSize(Control(8)), 500);
}

TEST_F(Gallery, TabInfoRecordsReadAndRenameTheNibsTabs) {
    ControlRef tabs = Control(10);
    auto* bar = qobject_cast<QTabBar*>(Widget(10));
    ASSERT_NE(bar, nullptr);
    // The caller fills in the version before asking, and the call checks it. The null name shows
    // later that a string was really handed back.
    ControlTabInfoRecV1 info{kControlTabInfoVersionOne, 7, nullptr};
    Size size = 0;
    // The part code is the tab's number counted from 1, so part 2 is what Qt calls tab 1.
    ASSERT_EQ(GetControlData(tabs, 2, kControlTabInfoTag, sizeof info, &info, &size), noErr);
    EXPECT_EQ(size, Size(sizeof info));
    ASSERT_NE(info.name, nullptr);
    EXPECT_EQ(CFStringCompare(info.name, CFSTR("Audio"), 0), kCFCompareEqualTo);
    // Reading the info gives the caller a string of its own, which it has to release.
    CFRelease(info.name);
    // Renamed in place: the caller's string is copied and the tab shows it.
    CFStringRef sound = S("Sound");
    info = {kControlTabInfoVersionOne, 0, sound};
    ASSERT_EQ(SetControlData(tabs, 2, kControlTabInfoTag, sizeof info, &info), noErr);
    CFRelease(sound);
    EXPECT_EQ(bar->tabText(1), QStringLiteral("Sound"));
    // The name is cleared so that the comparison can't succeed on the old pointer, which has
    // already been released.
    info = {kControlTabInfoVersionOne, 0, nullptr};
    ASSERT_EQ(GetControlData(tabs, 2, kControlTabInfoTag, sizeof info, &info, nullptr), noErr);
    EXPECT_EQ(CFStringCompare(info.name, CFSTR("Sound"), 0), kCFCompareEqualTo);
    CFRelease(info.name);
    // Tabs outside 1..3, another version, a short buffer or another kind of control: refused.
    struct Bad {
        ControlRef control;
        ControlPartCode part;
        SInt16 version;
        Size size;
        OSStatus expected;
    };
    // Parts 0 and 4 lie just outside the three tabs. A size of 2 covers the version and nothing
    // after it. The last row asks a push button, which gets a different error because it has no
    // tab data at all.
    const Bad bad[] = {{tabs, 0, kControlTabInfoVersionOne, Size(sizeof info), paramErr},
                       {tabs, 4, kControlTabInfoVersionOne, Size(sizeof info), paramErr},
                       {tabs, 1, kControlTabInfoVersionZero, Size(sizeof info), paramErr},
                       {tabs, 1, kControlTabInfoVersionOne, 2, paramErr},
                       {Control(4), 1, kControlTabInfoVersionOne, Size(sizeof info), errDataNotSupported}};
    for (const Bad& b : bad) {
        // Filled again for each row, so that nothing from the round before carries over.
        info = {b.version, 0, CFSTR("x")};
        EXPECT_EQ(GetControlData(b.control, b.part, kControlTabInfoTag, b.size, &info, nullptr), b.expected);
        EXPECT_EQ(SetControlData(b.control, b.part, kControlTabInfoTag, b.size, &info), b.expected);
    }
    // Several of the refused calls were aimed at the first tab with the name "x", so its old title
    // shows that they changed nothing.
    EXPECT_EQ(bar->tabText(0), QStringLiteral("Video"));
}

TEST_F(Gallery, TrackingEndsInHitThenCommandWithValueChanged) {
    ShowWindow(fWindow);
    Commands seen;
    // Has the check box's value read at the moment each command arrives.
    seen.watch = Control(5);
    const EventTypeSpec spec = {kEventClassCommand, kEventCommandProcess};
    EventHandlerRef h;
    InstallEventHandler(GetWindowEventTarget(fWindow), RecordCommand, 1, &spec, &seen, &h);
    QTest::mouseClick(Widget(5), Qt::LeftButton);
    // One click gives exactly one command.
    ASSERT_EQ(seen.ids, (std::vector<UInt32>{'dDir'}));
    // The recorded 1 means the box was already checked when the handler ran; a command sent before
    // the change would have recorded 0.
    EXPECT_EQ(seen.valuesSeen, (std::vector<SInt32>{1}));
    // Setting a value in code sends nothing.
    SetControl32BitValue(Control(5), 0);
    EXPECT_EQ(seen.ids.size(), 1u);
    QTest::mouseClick(Widget(4), Qt::LeftButton);
    EXPECT_EQ(seen.ids.back(), 'Play');
    // A radio button hits its group, whose value is the 1-based button.
    QTest::mouseClick(Widget(61), Qt::LeftButton);
    EXPECT_EQ(GetControl32BitValue(Control(6)), 1);
    EXPECT_EQ(seen.ids.back(), 'Radi');
    // The handler holds a pointer to seen, so it is removed before seen goes out of scope.
    RemoveEventHandler(h);
}

struct ClickSwallower {
    int clicks = 0;
};

// By answering noErr it claims the click, which keeps the control from tracking the mouse;
// eventNotHandledErr would let the click carry on.
OSStatus SwallowClick(EventHandlerCallRef, EventRef, void* data) {
    ++static_cast<ClickSwallower*>(data)->clicks;
    return noErr;
}

TEST_F(Gallery, HandledClickSkipsTrackingAndReachesTheWindow) {
    ShowWindow(fWindow);
    ClickSwallower s;
    Commands seen;
    const EventTypeSpec click = {kEventClassControl, kEventControlClick};
    const EventTypeSpec cmd = {kEventClassCommand, kEventCommandProcess};
    EventHandlerRef a, b;
    // Installed on the window: control clicks propagate up to it.
    InstallEventHandler(GetWindowEventTarget(fWindow), SwallowClick, 1, &click, &s, &a);
    InstallEventHandler(GetWindowEventTarget(fWindow), RecordCommand, 1, &cmd, &seen, &b);
    QTest::mouseClick(Widget(5), Qt::LeftButton);
    // The click arrived once at the window's handler, and since that claimed it, neither the value
    // change nor the command followed.
    EXPECT_EQ(s.clicks, 1);
    EXPECT_TRUE(seen.ids.empty());
    EXPECT_EQ(GetControl32BitValue(Control(5)), 0);
    RemoveEventHandler(a);
    RemoveEventHandler(b);
}

// A plain counter for the whole file, because the drawing procedure has no user data. Tests that
// use it set it to 0 first.
int gPaneDraws = 0;

// Fills the pane's bounds, which are in window coordinates like the port it draws into, so no
// offset is needed.
void DrawRed(ControlRef c, ControlPartCode) {
    ++gPaneDraws;
    Rect r;
    GetControlBounds(c, &r);
    RGBColor red{0xFFFF, 0, 0};
    RGBForeColor(&red);
    PaintRect(&r);
}

// Reads one pixel straight from the window's port. Each takes four bytes, with alpha first and
// then red, green and blue, so bytes FF FF 00 00 give 0xFF0000. Rows are rowBytes apart, which may
// be more than the width times four. Nothing checks the position, so x and y have to lie inside
// the port.
UInt32 PortPixel(WindowRef w, int x, int y) {
    const PixMap& pm = GetWindowPort(w)->pixMap;
    auto* p = reinterpret_cast<const UInt8*>(pm.baseAddr + y * pm.rowBytes + x * 4);
    return (UInt32(p[1]) << 16) | (UInt32(p[2]) << 8) | p[3];
}

TEST_F(Gallery, UpdatePassDrawsPanesAndTheWindowShowsThePort) {
    ControlUserPaneDrawUPP draw = DrawRed;
    // The procedure is passed as data: a pointer to the function pointer, with that pointer's
    // size.
    ASSERT_EQ(SetControlData(Control(1), 0, kControlUserPaneDrawProcTag, sizeof draw, &draw), noErr);
    gPaneDraws = 0;
    ShowWindow(fWindow);
    QApplication::processEvents();
    // Showing the window and running the loop once draws the pane a single time.
    EXPECT_EQ(gPaneDraws, 1);
    // One point inside the pane is red, and one near the window's corner, outside it, keeps the
    // white background.
    EXPECT_EQ(PortPixel(fWindow, 50, 50), 0xFF0000u);
    EXPECT_EQ(PortPixel(fWindow, 5, 5), 0xFFFFFFu);
    auto* widget = static_cast<QWidget*>(vardo::hit::WindowQWidget(fWindow));
    // The grab shows what the widget puts on the screen, so it checks the way from the port to Qt
    // and not just the port. The mask drops the alpha byte.
    QImage shown = widget->grab().toImage();
    EXPECT_EQ(shown.pixel(50, 50) & 0xFFFFFF, 0xFF0000u);

    // An invalidation away from the pane does not redraw it.
    Rect away{300, 10, 340, 100};
    InvalWindowRect(fWindow, &away);
    QApplication::processEvents();
    EXPECT_EQ(gPaneDraws, 1);

    // Draw now, then validate: the pass that follows has nothing to do.
    Rect paneBounds;
    GetControlBounds(Control(1), &paneBounds);
    InvalWindowRect(fWindow, &paneBounds);
    // Draws at once without clearing the update region, so the area would be drawn a second time
    // by the next pass if it weren't validated below.
    Draw1Control(Control(1));
    EXPECT_EQ(gPaneDraws, 2);
    ValidWindowRect(fWindow, &paneBounds);
    RgnHandle rgn = NewRgn();
    GetWindowRegion(fWindow, kWindowUpdateRgn, rgn);
    EXPECT_TRUE(EmptyRgn(rgn));
    DisposeRgn(rgn);
    QApplication::processEvents();
    // Still 2: the pass in between found an empty update region and left the pane alone.
    EXPECT_EQ(gPaneDraws, 2);
}

// Passes digits and the keys for editing them: 0x08 is backspace, and 0x1C and 0x1D are the left
// and right arrows. Anything else beeps and is kept from the field, so a test can count refusals
// by the beeps.
SInt16 OnlyDigits(ControlRef, SInt16*, SInt16* charCode, UInt16*) {
    if (*charCode >= '0' && *charCode <= '9')
        return kControlKeyFilterPassKey;
    if (*charCode == 0x08 || *charCode == 0x1C || *charCode == 0x1D)
        return kControlKeyFilterPassKey;
    SysBeep(10);
    return kControlKeyFilterBlockKey;
}

TEST_F(Gallery, KeyFilterPassesBlocksAndInputMethodsBypass) {
    ShowWindow(fWindow);
    ControlRef field = Control(3);
    ControlKeyFilterUPP filter = OnlyDigits;
    SetControlData(field, 0, kControlEditTextKeyFilterTag, sizeof filter, &filter);
    ASSERT_EQ(SetKeyboardFocus(fWindow, field, kControlEditTextPart), noErr);
    // Focus selects all, so typing replaces; twice in a row is fine.
    ASSERT_EQ(SetKeyboardFocus(fWindow, field, kControlEditTextPart), noErr);
    auto* edit = static_cast<QLineEdit*>(Widget(3));
    // The nib gives the field the text 42, and setting the focus selects all of it.
    EXPECT_EQ(edit->selectedText(), QStringLiteral("42"));
    // The beep count runs on for the whole program, so the test compares against where it stands
    // now.
    int beeps = vardo::hit::BeepCount();
    // The 7 replaces the selected 42, the x is blocked with one beep, and the 8 is added, which
    // leaves 78.
    QTest::keyClicks(edit, QStringLiteral("7x8"));
    EXPECT_EQ(edit->text(), QStringLiteral("78"));
    EXPECT_EQ(vardo::hit::BeepCount(), beeps + 1);
    // Text committed by an input method arrives as its own event and not as a key press, so the
    // filter isn't asked and the z goes in.
    QInputMethodEvent im;
    im.setCommitString(QStringLiteral("z"));
    QApplication::sendEvent(edit, &im);
    EXPECT_EQ(edit->text(), QStringLiteral("78z"));
    CFStringRef text = nullptr;
    ASSERT_EQ(GetControlData(field, 0, kControlEditTextCFStringTag, sizeof text, &text, nullptr),
              noErr);
    // The string's length counts the z too, so the control's data follows the widget. The caller
    // releases the string it was given.
    EXPECT_EQ(CFStringGetLength(text), 3);
    CFRelease(text);
    ControlRef focused = nullptr;
    GetKeyboardFocus(fWindow, &focused);
    EXPECT_EQ(focused, field);
}

TEST(Keys, QtToMacTable) {
    struct Row {
        int key;
        Qt::KeyboardModifiers mods;
        UInt32 code;
        UInt8 ch;
        UInt32 modifiers;
    };
    // Qt's Control and Alt become command (0x0100) and option (0x0800), together 0x0900; Meta
    // becomes control (0x1000). Shift gives 0x0200 and the capital letter, while the other letters
    // stay small. Enter on the keypad has its own key code and character, different from Return,
    // and the keypad modifier itself leaves no bit.
    const Row rows[] = {
        {Qt::Key_Return, Qt::NoModifier, 0x24, 0x0D, 0},
        {Qt::Key_Enter, Qt::KeypadModifier, 0x4C, 0x03, 0},
        {Qt::Key_Escape, Qt::NoModifier, 0x35, 0x1B, 0},
        {Qt::Key_Left, Qt::NoModifier, 0x7B, 0x1C, 0},
        {Qt::Key_Down, Qt::NoModifier, 0x7D, 0x1F, 0},
        {Qt::Key_Delete, Qt::NoModifier, 0x75, 0x7F, 0},
        {Qt::Key_Space, Qt::NoModifier, 0x31, 0x20, 0},
        {Qt::Key_F5, Qt::NoModifier, 0x60, 0x10, 0},
        {Qt::Key_PageDown, Qt::NoModifier, 0x79, 0x0C, 0},
        {Qt::Key_J, Qt::ControlModifier | Qt::AltModifier, 0x26, 'j', 0x0900},
        {Qt::Key_A, Qt::ShiftModifier, 0x00, 'A', 0x0200},
        {Qt::Key_5, Qt::NoModifier, 0x17, '5', 0},
        {Qt::Key_X, Qt::MetaModifier, 0x07, 'x', 0x1000},
    };
    for (const Row& r : rows) {
        // The text argument is left empty, so the character has to be worked out from the key and
        // its modifiers.
        auto k = vardo::hit::TranslateKey(r.key, r.mods, QString());
        EXPECT_EQ(k.keyCode, r.code) << r.key;
        EXPECT_EQ(k.charCode, r.ch) << r.key;
        EXPECT_EQ(k.modifiers, r.modifiers) << r.key;
    }
}

// Gets the menu about to open as the event's direct object and sets two commands in opposite ways,
// so a test can see that the handler's choices took hold.
OSStatus EnableOnlyAdd(EventHandlerCallRef, EventRef e, void*) {
    MenuRef m = nullptr;
    GetEventParameter(e, kEventParamDirectObject, typeMenuRef, nullptr, sizeof m, nullptr, &m);
    DisableMenuCommand(m, 'Secr');
    EnableMenuCommand(m, 'AddM');
    return noErr;
}

TEST_F(Gallery, MenusEnableThroughTheFocusChainAndAnswer) {
    ShowWindow(fWindow);
    CFStringRef name = S("ContextualMenu");
    MenuRef menu = nullptr;
    ASSERT_EQ(CreateMenuFromNib(fNib, name, &menu), noErr);
    CFRelease(name);
    EXPECT_EQ(GetMenuID(menu), 1900);
    EXPECT_EQ(CountMenuItems(menu), 4);
    MenuItemAttributes attrs = 0;
    GetMenuItemAttributes(menu, 3, &attrs);
    // The third item is hidden, yet it is still among the four counted above and keeps its index.
    EXPECT_TRUE(attrs & kMenuItemAttrHidden);
    // Disabled here so that the item can be enabled later only by the handler, which runs when the
    // menu is asked for.
    DisableMenuCommand(menu, 'AddM');
    const EventTypeSpec enable = {kEventClassMenu, kEventMenuEnableItems};
    Commands seen;
    const EventTypeSpec cmd = {kEventClassCommand, kEventCommandProcess};
    EventHandlerRef a, b;
    InstallEventHandler(GetWindowEventTarget(fWindow), EnableOnlyAdd, 1, &enable, nullptr, &a);
    InstallEventHandler(GetWindowEventTarget(fWindow), RecordCommand, 1, &cmd, &seen, &b);
    // The hook reads this by reference, so each step below changes the simulated choice without
    // installing a new hook.
    SInt32 asked = -1;
    vardo::hit::SetInteractionHook([&](const vardo::hit::InteractionRequest& r) {
        EXPECT_EQ(r.kind, vardo::hit::InteractionRequest::Menu);
        return asked;
    });
    asked = 1;
    // The result packs the menu ID into the high 16 bits and the item into the low 16. A plain 1
    // from the hook therefore means the first item of the menu that was opened.
    EXPECT_EQ(PopUpMenuSelect(menu, 100, 100, 0), (1900 << 16) | 1);
    EXPECT_TRUE(IsMenuCommandEnabled(menu, 'AddM'));
    asked = 3;  // a hidden item cannot be chosen
    EXPECT_EQ(PopUpMenuSelect(menu, 100, 100, 0), 0);
    // An answer with a high half names another menu, here the first item of submenu 1901.
    asked = (1901 << 16) | 1;
    MenuID id = 0;
    MenuItemIndex item = 0;
    EXPECT_EQ(ContextualMenuSelect(menu, Point{100, 100}, false, 0, nullptr, nullptr, nullptr, &id,
                                   &item),
              noErr);
    EXPECT_EQ(id, 1901);
    EXPECT_EQ(item, 1);
    // Only the contextual selection sent a command. The first item picked through PopUpMenuSelect
    // earlier was merely returned to the caller.
    EXPECT_EQ(seen.ids, (std::vector<UInt32>{'PSzA'}));
    // Zero stands for closing the menu without a choice, which the contextual call reports as an
    // error of its own.
    asked = 0;
    EXPECT_EQ(ContextualMenuSelect(menu, Point{100, 100}, false, 0, nullptr, nullptr, nullptr, &id,
                                   &item),
              userCanceledErr);
    CheckMenuItem(menu, 1, true);
    UInt16 mark = 0;
    GetItemMark(menu, 1, &mark);
    EXPECT_EQ(mark, checkMark);
    // The pop-up button's own menu carries the item commands.
    ShowWindow(fWindow);
    // Both handlers go before the test ends, since the recorder points at the local seen.
    RemoveEventHandler(a);
    RemoveEventHandler(b);
    DisposeMenu(menu);
}

TEST_F(Gallery, AlertsAndSheetsThroughTheHook) {
    ShowWindow(fWindow);
    // Requests are kept as copies, so they can be looked at after the call that made them has
    // returned.
    std::vector<vardo::hit::InteractionRequest> asked;
    vardo::hit::SetInteractionHook([&](const vardo::hit::InteractionRequest& r) {
        asked.push_back(r);
        // Every request gets 2, the cancel button, which the sheet further down turns into its
        // cancel command.
        return SInt32(2);
    });
    AlertStdCFStringAlertParamRec p;
    GetStandardAlertDefaultParams(&p, kStdCFStringAlertVersionOne);
    CFStringRef msg = S("Cannot open"), info = S("The file is damaged.");
    DialogRef alert;
    ASSERT_EQ(CreateStandardAlert(kAlertCautionAlert, msg, info, &p, &alert), noErr);
    WindowClass wc;
    GetWindowClass(GetDialogWindow(alert), &wc);
    EXPECT_EQ(wc, kMovableAlertWindowClass);
    DialogItemIndex hit = 0;
    RunStandardAlert(alert, nullptr, &hit);
    EXPECT_EQ(hit, 2);
    // One alert makes one request; nothing has been asked about the sheet yet.
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].message, QStringLiteral("Cannot open"));

    // A sheet sends its command to the given target after it closed itself.
    Commands seen;
    const EventTypeSpec cmd = {kEventClassCommand, kEventCommandProcess};
    EventHandlerRef h;
    // The window is the sheet's command target as well as its parent, so the recorder sits there.
    InstallEventHandler(GetWindowEventTarget(fWindow), RecordCommand, 1, &cmd, &seen, &h);
    DialogRef sheet;
    CreateStandardSheet(kAlertCautionAlert, msg, info, &p, GetWindowEventTarget(fWindow), &sheet);
    ASSERT_EQ(ShowSheetWindow(GetDialogWindow(sheet), fWindow), noErr);
    GetWindowClass(GetDialogWindow(sheet), &wc);
    EXPECT_EQ(wc, kSheetWindowClass);
    EXPECT_EQ(FrontNonFloatingWindow(), GetDialogWindow(sheet));
    // A sheet cannot be the parent of another.
    DialogRef second;
    CreateStandardSheet(kAlertNoteAlert, msg, info, nullptr, nullptr, &second);
    // Refused before it was ever shown, so it has to be disposed of here.
    EXPECT_EQ(ShowSheetWindow(GetDialogWindow(second), GetDialogWindow(sheet)), paramErr);
    DisposeDialog(second);
    // ShowSheetWindow returns without waiting. The hook's answer is delivered by the event loop,
    // so nothing has been sent up to this point.
    EXPECT_TRUE(seen.ids.empty());
    QApplication::processEvents();
    // Answer 2 is the sheet's cancel button, which arrives as the cancel command.
    EXPECT_EQ(seen.ids, (std::vector<UInt32>{kHICommandCancel}));
    EXPECT_FALSE(IsWindowVisible(GetDialogWindow(sheet)));
    // With the sheet gone the main window is in front again.
    EXPECT_EQ(FrontNonFloatingWindow(), fWindow);
    EXPECT_EQ(asked.back().kind, vardo::hit::InteractionRequest::Sheet);
    DisposeDialog(sheet);
    RemoveEventHandler(h);
    CFRelease(msg);
    CFRelease(info);
}

namespace {

// An action procedure gets only the control and the part, so the test lends its list through this
// pointer. It has to be set before the first click and cleared before the list goes away.
std::vector<ControlPartCode>* gSliderParts = nullptr;

// An owner's slider procedure: a page moves the value by three, as the owner decides, and
// the owner shows the value wherever it likes.
void PageByThree(ControlRef c, ControlPartCode part) {
    // Recorded first, so parts other than the two page parts would show up in the list too.
    gSliderParts->push_back(part);
    const SInt32 v = GetControl32BitValue(c);
    if (part == kControlPageDownPart)
        SetControl32BitValue(c, v + 3);
    else if (part == kControlPageUpPart)
        SetControl32BitValue(c, v - 3);
}

// Answers that the event wasn't handled, so that the control's own reaction to the hit still runs
// after it has been recorded.
OSStatus RecordHitPart(EventHandlerCallRef, EventRef e, void* data) {
    ControlPartCode part = 0;
    GetEventParameter(e, kEventParamControlPart, typeControlPartCode, nullptr, sizeof part, nullptr, &part);
    static_cast<std::vector<ControlPartCode>*>(data)->push_back(part);
    return eventNotHandledErr;
}

} // namespace

// A click on a slider's groove goes through the owner's action procedure with the page part
// (which moves the value and shows it) and then hits the control; without a procedure the
// slider moves by itself and still hits.
TEST_F(Gallery, AClickOnASlidersGrooveCallsItsActionProcedure) {
    ShowWindow(fWindow);
    QWidget* slider = Widget(11);
    // The click positions come from the widget's size, so the test waits until the window is
    // really on the screen.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(static_cast<QWidget*>(vardo::hit::WindowQWidget(fWindow))));
    std::vector<ControlPartCode> parts, hits;
    gSliderParts = &parts;
    const EventTypeSpec hit{kEventClassControl, kEventControlHit};
    EventHandlerRef handler = nullptr;
    // Installed on the slider itself and not on the window, so hits of other controls don't reach
    // the list.
    ASSERT_EQ(InstallEventHandler(GetControlEventTarget(Control(11)), RecordHitPart, 1, &hit, &hits, &handler), noErr);
    // Four pixels in from either end. With the value at 0 the thumb stands at the left, so the
    // right point lies on the groove after it.
    const QPoint right(slider->width() - 4, slider->height() / 2), left(4, slider->height() / 2);

    SetControlAction(Control(11), PageByThree);
    QTest::mouseClick(slider, Qt::LeftButton, Qt::NoModifier, right);
    EXPECT_EQ(parts, std::vector<ControlPartCode>{kControlPageDownPart});
    // Exactly 3, the owner's step: the slider doesn't add a page of its own when a procedure is
    // set.
    EXPECT_EQ(GetControl32BitValue(Control(11)), 3);
    // A value set from inside the procedure reaches Qt's slider as well.
    EXPECT_EQ(static_cast<QSlider*>(slider)->value(), 3);
    QTest::mouseClick(slider, Qt::LeftButton, Qt::NoModifier, left);
    EXPECT_EQ(parts, (std::vector<ControlPartCode>{kControlPageDownPart, kControlPageUpPart}));
    EXPECT_EQ(GetControl32BitValue(Control(11)), 0);
    // Each click gives one hit with the same part the procedure was given.
    EXPECT_EQ(hits, (std::vector<ControlPartCode>{kControlPageDownPart, kControlPageUpPart}));

    SetControlAction(Control(11), nullptr);
    hits.clear();
    QTest::mouseClick(slider, Qt::LeftButton, Qt::NoModifier, right);
    // Without a procedure the step is the slider's own, so only the direction is checked.
    EXPECT_GT(GetControl32BitValue(Control(11)), 0);
    EXPECT_EQ(hits, std::vector<ControlPartCode>{kControlPageDownPart});
    RemoveEventHandler(handler);
    // Would otherwise go on pointing at a list that ends with this test.
    gSliderParts = nullptr;
}

// A name chosen by someone else (a clip's file name) reaches static texts and alerts: it is
// shown as written, never read as markup that paints, grows or fetches.
TEST_F(Gallery, TextsShowMarkupAsWritten) {
    // Read as markup this would give a large red heading with a picture, so colour and height both
    // tell whether it was.
    const char* hostile = "<h1><font color=red>PWNED<img src=x>.avi";
    // Counts pixels that are clearly red. The limits leave room for smoothed letter edges, which
    // are blends and not pure red.
    auto redPixels = [](QWidget* w) {
        const QImage image = w->grab().toImage();
        int red = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                // The condition counts as 1 or 0 when added.
                red += c.red() > 160 && c.green() < 90 && c.blue() < 90;
            }
        return red;
    };
    ShowWindow(fWindow);
    CFStringRef text = S(hostile);
    Rect r{10, 10, 60, 400};
    ControlRef made = nullptr;
    ASSERT_EQ(CreateStaticTextControl(fWindow, &r, text, nullptr, &made), noErr);
    // A checked cast, so a text shown by some other kind of widget fails at the next line instead
    // of being misread.
    auto* label = qobject_cast<QLabel*>(static_cast<QWidget*>(vardo::hit::ControlWidget(made)));
    ASSERT_NE(label, nullptr);
    QApplication::processEvents();
    EXPECT_EQ(redPixels(label), 0);
    // One line of the control's face across its bounds, not a header's.
    EXPECT_LT(label->heightForWidth(label->width()), 2 * label->fontMetrics().height());
    DisposeControl(made);

    DialogRef alert = nullptr;
    // The same string is used for the message and for the explanation, which is why two labels are
    // expected below.
    ASSERT_EQ(CreateStandardAlert(kAlertStopAlert, text, text, nullptr, &alert), noErr);
    auto* host = static_cast<QWidget*>(vardo::hit::WindowQWidget(GetDialogWindow(alert)));
    const auto labels = host->findChildren<QLabel*>();
    int texts = 0;
    for (QLabel* l : labels)
        if (l->text().contains(QStringLiteral("PWNED"))) {
            ++texts;
            EXPECT_EQ(redPixels(l), 0) << l->text().toStdString();
        }
    // Makes sure the loop really looked at both texts; if it had found none, its colour checks
    // would pass without testing anything.
    EXPECT_EQ(texts, 2);
    DisposeDialog(alert);
    CFRelease(text);
}

// A static text's lines end at its carriage returns, and a line longer than the control wraps
// inside it instead of running past its right edge.
TEST_F(Gallery, StaticTextsBreakAtReturnsAndWrapWithinTheirBounds) {
    ShowWindow(fWindow);
    // The first two texts hold one break each, as a lone return and as a return with a newline.
    // The third has none and needs three lines only because it is squeezed into 120 pixels.
    const struct {
        const char* text;
        short width;
        int lines;  // at least
    } cases[] = {
        {"Format : AVI\rTotal Time : 0:10.0", 400, 2},
        {"Format : AVI\r\nTotal Time : 0:10.0", 400, 2},
        {"Audio : Linear PCM, 22.050 KHz, 16 bits, mono, 43.1 KB/s Total Time : 0:10.0", 120, 3},
    };
    for (const auto& c : cases) {
        CFStringRef text = S(c.text);
        // The right edge is the left one plus the width, so 400 gives a rectangle from 10 to 410.
        Rect r{10, 10, 200, short(10 + c.width)};
        ControlRef made = nullptr;
        ASSERT_EQ(CreateStaticTextControl(fWindow, &r, text, nullptr, &made), noErr);
        auto* label = qobject_cast<QLabel*>(static_cast<QWidget*>(vardo::hit::ControlWidget(made)));
        ASSERT_NE(label, nullptr);
        QApplication::processEvents();
        // Asks the label how tall it must be at the control's width. Text that ignored its breaks
        // or didn't wrap would answer with the height of a single line.
        EXPECT_GE(label->heightForWidth(c.width), c.lines * label->fontMetrics().lineSpacing()) << c.text;
        // The returns have to be turned into breaks Qt knows and not be left in the text.
        EXPECT_FALSE(label->text().contains(QLatin1Char('\r'))) << c.text;
        DisposeControl(made);
        CFRelease(text);
    }
}

TEST_F(Gallery, RealAlertAnswersReturnAndEscape) {
    for (int key : {Qt::Key_Return, Qt::Key_Escape}) {
        CFStringRef msg = S("Really?");
        AlertStdCFStringAlertParamRec p;
        GetStandardAlertDefaultParams(&p, kStdCFStringAlertVersionOne);
        // The default parameters have no cancel button, and Escape needs one to press.
        p.cancelText = kAlertDefaultCancelText;
        DialogRef alert;
        CreateStandardAlert(kAlertNoteAlert, msg, nullptr, &p, &alert);
        CFRelease(msg);
        WindowRef w = GetDialogWindow(alert);
        // RunStandardAlert doesn't return until the alert is answered, so the key press is queued
        // beforehand and fires inside the alert's own loop.
        QTimer::singleShot(0, [w, key] {
            QTest::keyClick(static_cast<QWidget*>(vardo::hit::WindowQWidget(w)),
                            static_cast<Qt::Key>(key));
        });
        DialogItemIndex hit = 0;
        RunStandardAlert(alert, nullptr, &hit);
        // Button 1 is OK and 2 is Cancel.
        EXPECT_EQ(hit, key == Qt::Key_Return ? 1 : 2);
    }
}

TEST_F(Gallery, ModalWindowTakesTheInputAndTheCloseSequence) {
    ShowWindow(fWindow);
    CFStringRef name = S("ProgressDialog");
    WindowRef progress;
    ASSERT_EQ(CreateWindowFromNib(fNib, name, &progress), noErr);
    CFRelease(name);
    ShowWindow(progress);
    EXPECT_TRUE(IsWindowActive(progress));
    Commands seen;
    const EventTypeSpec cmd = {kEventClassCommand, kEventCommandProcess};
    EventHandlerRef h;
    InstallEventHandler(GetWindowEventTarget(fWindow), RecordCommand, 1, &cmd, &seen, &h);
    // The count is never reset, so the one beep is measured from here.
    int beeps = vardo::hit::BeepCount();
    QTest::mouseClick(Widget(4), Qt::LeftButton);  // below the movable-modal window
    // The button's window lies behind the modal one, so the click gives a beep and no command.
    EXPECT_TRUE(seen.ids.empty());
    EXPECT_EQ(vardo::hit::BeepCount(), beeps + 1);
    HideWindow(progress);
    HideWindow(progress);  // hiding twice is harmless
    EXPECT_TRUE(IsWindowActive(fWindow));
    QTest::mouseClick(Widget(4), Qt::LeftButton);
    // The same click now goes through, and the earlier one wasn't merely held back, since there is
    // only one command.
    EXPECT_EQ(seen.ids, (std::vector<UInt32>{'Play'}));
    DisposeWindow(progress);
    RemoveEventHandler(h);

    // Close box: 'clos', then kEventWindowClose, then the window is disposed.
    WindowRef w = fWindow;
    auto* widget = static_cast<QWidget*>(vardo::hit::WindowQWidget(w));
    widget->close();
    EXPECT_FALSE(IsWindowVisible(w));
    // The old reference may still be asked about after its window is gone, and then has no event
    // target.
    EXPECT_EQ(GetWindowEventTarget(w), nullptr);
    DisposeWindow(w);  // a second disposal does nothing
}

// Its user data is the window whose loop is to end, and any command at all ends it. It must be
// installed with that window and not with a Commands.
OSStatus QuitLoop(EventHandlerCallRef, EventRef e, void* data) {
    QuitAppModalLoopForWindow(static_cast<WindowRef>(data));
    return noErr;
}

TEST_F(Gallery, AppModalLoopEndsFromAHandlerAndKeepsTimers) {
    const EventTypeSpec cmd = {kEventClassCommand, kEventCommandProcess};
    EventHandlerRef h;
    InstallEventHandler(GetWindowEventTarget(fWindow), QuitLoop, 1, &cmd, fWindow, &h);
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        // The third tick clicks the Play button; its command reaches QuitLoop, which ends the loop
        // below. Timers therefore have to run inside the modal loop, or the test would never come
        // back.
        if (++ticks == 3)
            QTest::mouseClick(Widget(4), Qt::LeftButton);
    });
    timer.start(1);
    EXPECT_EQ(QuitAppModalLoopForWindow(fWindow), noErr);  // not running: nothing happens
    // Returns only once the handler has quit the loop.
    RunAppModalLoopForWindow(fWindow);
    // No fourth tick came in, so the loop ended at the click and didn't run on.
    EXPECT_EQ(ticks, 3);
    RemoveEventHandler(h);
}

// An alert stands in front of the window it speaks for (the modal panel while its loop runs, on
// every run, then the main window) as its transient and answers Return sent the way the window
// system sends keys, which Qt holds back from any window it counts as blocked by a modal one.
TEST_F(Gallery, AnAlertStandsInFrontOfTheWindowItSpeaksForAndTakesReturn) {
    // Gives Qt's window-system window behind a window's widget. It exists only after the widget
    // has been created natively, so the windows are shown before it is used.
    auto qwindow = [](WindowRef w) { return static_cast<QWidget*>(vardo::hit::WindowQWidget(w))->windowHandle(); };
    // Runs one alert over the given window and returns the button hit. The name passed in how goes
    // into each failure message, as the same checks run for several windows.
    auto alertAnswersReturn = [&](WindowRef over, const std::string& how) {
        CFStringRef msg = S("Wrong address");
        AlertStdCFStringAlertParamRec p;
        GetStandardAlertDefaultParams(&p, kStdCFStringAlertVersionOne);
        p.cancelText = kAlertDefaultCancelText;
        DialogRef alert;
        CreateStandardAlert(kAlertStopAlert, msg, nullptr, &p, &alert);
        CFRelease(msg);
        auto* widget = static_cast<QWidget*>(vardo::hit::WindowQWidget(GetDialogWindow(alert)));
        // Queued before the alert runs and fired inside its loop. The locals captured by reference
        // are still there then, because RunStandardAlert hasn't returned.
        QTimer::singleShot(0, [&, widget, over, how] {
            ASSERT_TRUE(widget->windowHandle()) << how;
            // The transient parent is what makes a window manager keep the alert above its owner.
            EXPECT_EQ(widget->windowHandle()->transientParent(), qwindow(over)) << how;
            QPushButton* ok = nullptr;
            for (QPushButton* b : widget->findChildren<QPushButton*>())
                if (b->isDefault())
                    ok = b;
            ASSERT_TRUE(ok) << how;
            bool pressed = false;
            QObject::connect(ok, &QPushButton::clicked, [&pressed] { pressed = true; });
            // Sent to the window and not to a widget, so it takes Qt's route for real keys,
            // including the check that drops input for windows blocked by a modal one.
            QTest::keyClick(widget->windowHandle(), Qt::Key_Return);
            // If the key was held back, the button is clicked after the failure is noted. Without
            // that the alert would wait for ever and the test would hang instead of failing.
            if (!pressed) {
                ADD_FAILURE() << how << ": Return did not reach the alert";
                ok->click();
            }
        });
        DialogItemIndex hit = 0;
        RunStandardAlert(alert, nullptr, &hit);
        return hit;
    };
    ShowWindow(fWindow);
    CFStringRef name = S("ProgressDialog");
    WindowRef panel;
    ASSERT_EQ(CreateWindowFromNib(fNib, name, &panel), noErr);
    CFRelease(name);
    // The panel is shown, run and hidden twice, because its modality has to be set up again for
    // the second run and not only the first time.
    for (const char* run : {"over the panel's first run", "over the panel's second run"}) {
        DialogItemIndex hit = 0;
        // The alert runs nested inside the panel's loop, and the loop is quit only after the alert
        // has been answered.
        QTimer::singleShot(0, [&, run] {
            hit = alertAnswersReturn(panel, run);
            QuitAppModalLoopForWindow(panel);
        });
        RunAppModalLoopForWindow(panel);
        HideWindow(panel);
        EXPECT_EQ(hit, kAlertStdAlertOKButton) << run;
    }
    // Outside its loop the panel is modal to the window it belongs to alone, not to the whole
    // program; hidden, it shuts no window out.
    ShowWindow(panel);
    EXPECT_EQ(static_cast<QWidget*>(vardo::hit::WindowQWidget(panel))->windowModality(), Qt::WindowModal);
    EXPECT_EQ(qwindow(panel)->transientParent(), qwindow(fWindow));
    HideWindow(panel);
    // A hidden panel that still counted as modal would go on blocking the main window, so this
    // comes before the last alert.
    EXPECT_EQ(QGuiApplication::modalWindow(), nullptr);
    // The panel is hidden by now, so the alert has to belong to the main window instead.
    EXPECT_EQ(alertAnswersReturn(fWindow, "over the main window"), kAlertStdAlertOKButton);
    DisposeWindow(panel);
}

TEST_F(Gallery, BoundsChangingMayReplaceAndZoomAsksIdealSize) {
    // A struct inside the test, so the handler can stand next to its checks and still be a plain
    // function that InstallEventHandler accepts.
    struct Limit {
        static OSStatus Proc(EventHandlerCallRef, EventRef e, void*) {
            if (GetEventKind(e) == kEventWindowGetIdealSize) {
                // A Point holds the vertical value first, so this asks for 300 high and 600 wide.
                Point ideal{300, 600};
                SetEventParameter(e, kEventParamDimensions, typeQDPoint, sizeof ideal, &ideal);
                return noErr;
            }
            Rect r;
            GetEventParameter(e, kEventParamCurrentBounds, typeQDRectangle, nullptr, sizeof r,
                              nullptr, &r);
            // Widens anything under 200 by moving the right edge, so the left one stays where it
            // was put.
            if (r.right - r.left < 200)
                r.right = static_cast<SInt16>(r.left + 200);
            // The new bounds go back into the event, where the sender reads them after the handler
            // returns.
            SetEventParameter(e, kEventParamCurrentBounds, typeQDRectangle, sizeof r, &r);
            return noErr;
        }
    };
    const EventTypeSpec specs[] = {{kEventClassWindow, kEventWindowBoundsChanging},
                                   {kEventClassWindow, kEventWindowGetIdealSize}};
    EventHandlerRef h;
    InstallEventHandler(GetWindowEventTarget(fWindow), Limit::Proc, 2, specs, nullptr, &h);
    // 60 wide and 140 high; only the width is below the handler's limit.
    Rect small{60, 40, 200, 100};
    SetWindowBounds(fWindow, kWindowContentRgn, &small);
    Rect now;
    GetWindowBounds(fWindow, kWindowContentRgn, &now);
    EXPECT_EQ(now.right - now.left, 200);
    Rect portBounds;
    // The port follows the bounds the handler allowed and not those asked for. Its rectangle
    // starts at 0, so its right and bottom edges are the width and height.
    GetPortBounds(GetWindowPort(fWindow), &portBounds);
    EXPECT_EQ(portBounds.right, 200);
    EXPECT_EQ(portBounds.bottom, 140);
    EXPECT_FALSE(IsWindowInStandardState(fWindow, nullptr, nullptr));
    // The first zoom goes to the size the handler calls ideal.
    ZoomWindowIdeal(fWindow, 0, nullptr);
    GetWindowBounds(fWindow, kWindowContentRgn, &now);
    EXPECT_EQ(now.right - now.left, 600);
    EXPECT_EQ(now.bottom - now.top, 300);
    EXPECT_TRUE(IsWindowInStandardState(fWindow, nullptr, nullptr));
    // A second zoom goes back to the size from before the first, 200 wide again.
    ZoomWindowIdeal(fWindow, 0, nullptr);
    GetWindowBounds(fWindow, kWindowContentRgn, &now);
    EXPECT_EQ(now.right - now.left, 200);
    RemoveEventHandler(h);
}

} // namespace

TEST_F(Gallery, IconControlShowsItsIconAndSendsItsCommand) {
    // A one-member icon family written here: a 32-pixel PNG, red.
    std::vector<UInt8> argb;
    // Opaque red in the order alpha, red, green, blue.
    for (int i = 0; i < 32 * 32; ++i)
        argb.insert(argb.end(), {0xFF, 0xFF, 0, 0});
    std::vector<UInt8> png;
    ASSERT_EQ(vardo::qd::EncodePNG(argb.data(), 32 * 4, 32, 32, &png), noErr);
    // An icon family stores its lengths with the highest byte first, whatever the machine's own
    // order.
    auto be32 = [](std::vector<UInt8>* b, size_t v) {
        for (int s = 24; s >= 0; s -= 8)
            b->push_back(UInt8(v >> s));
    };
    // The file is a tag and the total length, then the one member with its own tag and length.
    // Each length includes its 8-byte header, so the member says PNG size + 8 and the whole file
    // PNG size + 16. The tag icp5 marks a 32-pixel picture.
    std::vector<UInt8> family{'i', 'c', 'n', 's'};
    be32(&family, png.size() + 16);
    family.insert(family.end(), {'i', 'c', 'p', '5'});
    be32(&family, png.size() + 8);
    family.insert(family.end(), png.begin(), png.end());
    vardo::test::TempFolder folder;
    const std::string path = folder.Path("rotate.icns");
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before it is registered.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(family.data()), long(family.size()));
    FSRef file;
    ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &file, nullptr), noErr);
    IconRef icon = nullptr;
    ASSERT_EQ(RegisterIconRefFromFSRef('Test', 'rott', &file, &icon), noErr);
    // Taken after registering, so the new icon is already counted.
    const int live = vardo::hit::LiveIconCount();

    ShowWindow(fWindow);
    QApplication::processEvents();
    // 40 pixels square, so a centred 32-pixel icon leaves 4 on each side. The point checked below,
    // 420 across and 320 down, is the middle.
    const Rect bounds{300, 400, 340, 440};
    ControlButtonContentInfo content{};
    content.contentType = kControlContentIconRef;
    content.u.iconRef = icon;
    ControlRef button = nullptr;
    ASSERT_EQ(CreateIconControl(fWindow, &bounds, &content, false, &button), noErr);
    SetControlCommandID(button, 'rott');
    // The port shows the icon centred, darkened when selected; the widget carries it too.
    EXPECT_EQ(PortPixel(fWindow, 420, 320), 0xFF0000u);
    const UInt16 selected = kTransformSelected;
    ASSERT_EQ(SetControlData(button, kControlIconPart, kControlIconTransformTag, sizeof selected, &selected), noErr);
    // The selected look halves the colour: 0xFF becomes 0x7F.
    EXPECT_EQ(PortPixel(fWindow, 420, 320), 0x7F0000u);
    auto* widget = static_cast<QAbstractButton*>(vardo::hit::ControlWidget(button));
    ASSERT_NE(widget, nullptr);
    EXPECT_FALSE(widget->icon().isNull());
    EXPECT_EQ(widget->iconSize(), QSize(32, 32));
    ControlButtonContentInfo read{};
    ASSERT_EQ(GetControlData(button, kControlIconPart, kControlIconContentTag, sizeof read, &read, nullptr), noErr);
    // The very same reference comes back, not another icon made from it.
    EXPECT_EQ(read.u.iconRef, icon);

    Commands seen;
    const EventTypeSpec spec = {kEventClassCommand, kEventCommandProcess};
    EventHandlerRef h;
    InstallEventHandler(GetWindowEventTarget(fWindow), RecordCommand, 1, &spec, &seen, &h);
    QTest::mouseClick(widget, Qt::LeftButton);
    EXPECT_EQ(seen.ids, (std::vector<UInt32>{'rott'}));
    RemoveEventHandler(h);

    // The control holds the icon while it shows it; an icon no longer alive is refused.
    ReleaseIconRef(icon);
    UnregisterIconRef('Test', 'rott');
    // The test has given up its own reference and the registration, yet the count hasn't dropped:
    // the control alone keeps the icon alive.
    EXPECT_EQ(vardo::hit::LiveIconCount(), live);
    DisposeControl(button);
    // With the control gone its hold ends too, and the icon is freed.
    EXPECT_EQ(vardo::hit::LiveIconCount(), live - 1);
    // The reference is now stale, and creating a control with it has to be refused instead of
    // drawing from it.
    content.u.iconRef = icon;
    EXPECT_EQ(CreateIconControl(fWindow, &bounds, &content, false, &button), paramErr);
}

namespace {

// The dialogs' resource file, current for the test's length.
class ClassicDialog : public ::testing::Test {
protected:
    void SetUp() override {
        FSRef ref;
        ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(DIALOGS_RSRC), &ref, nullptr), noErr);
        // Saved before the file is opened, so TearDown can make it the current one again.
        fSaved = CurResFile();
        ASSERT_EQ(FSOpenResourceFile(&ref, 0, nullptr, fsRdPerm, &fFile), noErr);
    }
    void TearDown() override {
        // As in the other fixture, the hooks capture the test's locals and can't stay installed
        // once its body has ended.
        vardo::hit::SetInteractionHook(nullptr);
        CloseResFile(fFile);
        UseResFile(fSaved);
        QApplication::processEvents();
    }
    // Finds an item by its number, counted from 1. If it isn't a control the failure names the
    // item, and the caller gets null.
    static ControlRef Item(DialogRef d, DialogItemIndex i) {
        ControlRef c = nullptr;
        EXPECT_EQ(GetDialogItemAsControl(d, i, &c), noErr) << i;
        return c;
    }
    static QWidget* ItemWidget(DialogRef d, DialogItemIndex i) {
        return static_cast<QWidget*>(vardo::hit::ControlWidget(Item(d, i)));
    }
    SInt16 fSaved = 0, fFile = 0;
};

} // namespace

TEST_F(ClassicDialog, BuiltFromResourcesAndRunOneEventAtATime) {
    // The -1 in place of a window is the classic way to ask for a place in front of all the
    // others.
    DialogRef d = GetNewDialog(128, nullptr, reinterpret_cast<WindowRef>(-1));
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(CountDITL(d), 6);
    // A pop-up's maximum is the number of its entries. Qt counts them from 0, so the second entry
    // is read below as text 1.
    struct Row {
        DialogItemIndex item;
        SInt32 maximum;
        const char* second;  // the pop-up's second entry
    } popups[] = {{3, 8, "640 x 480"}, {4, 6, "30"}, {5, 5, "16000 Hz, 16-bit, mono"}};
    for (const Row& r : popups) {
        ControlRef c = Item(d, r.item);
        EXPECT_EQ(GetControl32BitMaximum(c), r.maximum);
        EXPECT_EQ(GetControl32BitValue(c), 1);
        auto* combo = qobject_cast<QComboBox*>(ItemWidget(d, r.item));
        ASSERT_NE(combo, nullptr);
        EXPECT_EQ(combo->itemText(1).toStdString(), r.second);
    }
    auto* ok = qobject_cast<QPushButton*>(ItemWidget(d, 1));
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(ok->text(), QStringLiteral("OK"));
    EXPECT_EQ(qobject_cast<QPushButton*>(ItemWidget(d, 2))->text(), QStringLiteral("Cancel"));
    EXPECT_EQ(qobject_cast<QLabel*>(ItemWidget(d, 6))->text(), QStringLiteral("Size:"));
    ControlRef none = nullptr;
    // The dialog has six items, so 7 is the first number with nothing behind it.
    EXPECT_EQ(GetDialogItemAsControl(d, 7, &none), errItemNotControl);
    // Building the dialog leaves it hidden; the first ModalDialog shows it.
    EXPECT_FALSE(IsWindowVisible(GetDialogWindow(d)));
    // Return and Enter below act on the default item, and Escape and command-period on the cancel
    // item, so both are set before any key is sent.
    SetDialogDefaultItem(d, 1);
    SetDialogCancelItem(d, 2);
    EXPECT_TRUE(ok->isDefault());
    // Set now and read again after all the steps, to show that running the dialog doesn't disturb
    // it.
    SetControl32BitValue(Item(d, 3), 2);

    // Each ModalDialog handles events until one item is hit.
    QWidget* window = static_cast<QWidget*>(vardo::hit::WindowQWidget(GetDialogWindow(d)));
    auto* rate = qobject_cast<QComboBox*>(ItemWidget(d, 4));
    // Keys go where a person's would: to the widget with the focus.
    auto press = [window](Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        // Before anything has the focus there is no such widget, so the key goes to the dialog's
        // window instead.
        QWidget* focus = QApplication::focusWidget();
        QTest::keyClick(focus ? focus : window, key, mods);
    };
    // Each action is run from inside ModalDialog's loop and names the item that should end the
    // call. Choosing the pop-up's entry 3, counted from 0, leaves item 4 with the value 4.
    struct Step {
        const char* what;
        std::function<void()> act;
        DialogItemIndex hit;
    } steps[] = {
        {"a pop-up choice", [&] { emit rate->activated(3); }, 4},
        {"Return", [&] { press(Qt::Key_Return); }, 1},
        {"Enter", [&] { press(Qt::Key_Enter, Qt::KeypadModifier); }, 1},
        {"Escape", [&] { press(Qt::Key_Escape); }, 2},
        {"command-period", [&] { press(Qt::Key_Period, Qt::ControlModifier); }, 2},
        {"a click on Cancel", [&] { QTest::mouseClick(ItemWidget(d, 2), Qt::LeftButton); }, 2},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        // Queued first, because ModalDialog comes back only when an item has been hit.
        QTimer::singleShot(0, s.act);
        DialogItemIndex hit = 0;
        ModalDialog(nullptr, &hit);
        EXPECT_EQ(hit, s.hit);
        // A hit ends the call but doesn't close the dialog, not even one on Cancel; closing it is
        // left to the owner.
        EXPECT_TRUE(IsWindowVisible(GetDialogWindow(d)));
    }
    EXPECT_EQ(GetControl32BitValue(Item(d, 3)), 2);
    // The choice made in the first step has outlasted the five that followed.
    EXPECT_EQ(GetControl32BitValue(Item(d, 4)), 4);

    // The hook answers in place of a person.
    std::vector<vardo::hit::InteractionRequest> asked;
    vardo::hit::SetInteractionHook([&](const vardo::hit::InteractionRequest& r) {
        asked.push_back(r);
        return SInt32(5);
    });
    DialogItemIndex hit = 0;
    ModalDialog(nullptr, &hit);
    // The hook's number is taken as the item hit, with no event needed.
    EXPECT_EQ(hit, 5);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].kind, vardo::hit::InteractionRequest::ModalDialog);
    EXPECT_EQ(asked[0].window, GetDialogWindow(d));
    DisposeDialog(d);
    asked.clear();
    ModalDialog(nullptr, &hit);
    // With no dialog left the call returns at once and writes 0 over the 5 left from before,
    // without asking the hook.
    EXPECT_EQ(hit, 0);
    EXPECT_TRUE(asked.empty());
}

TEST_F(ClassicDialog, DamagedOrMissingResourcesBuildNothing) {
    // Windows waiting to be deleted later aren't removed by an ordinary processEvents here, so
    // they are flushed by name. Otherwise leftovers of earlier tests would count in before and
    // vanish later.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QApplication::processEvents();
    const auto before = QApplication::topLevelWidgets().size();
    for (SInt16 id : {129, 130, 131}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(GetNewDialog(id, nullptr, reinterpret_cast<WindowRef>(-1)), nullptr);
    }
    // Flushed again so that windows built in part and then given up have had their chance to go.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QApplication::processEvents();
    // A failed dialog must not leave a window behind, whichever part of it was damaged.
    EXPECT_EQ(QApplication::topLevelWidgets().size(), before);
}

TEST_F(ClassicDialog, StandardAlertWithPascalTexts) {
    std::vector<vardo::hit::InteractionRequest> asked;
    vardo::hit::SetInteractionHook([&](const vardo::hit::InteractionRequest& r) {
        asked.push_back(r);
        return SInt32(2);
    });
    // Pascal strings begin with their length: 0x0E is 14, the number of characters in the message,
    // and 0x04 fits "Stop". Change the text and that byte has to change as well.
    const unsigned char message[] = "\x0eUninstall now?";
    const unsigned char cancel[] = "\x04Stop";
    // The texts are borrowed from the arrays above. The 1 and 2 near the end name the default and
    // the cancel button.
    AlertStdAlertParamRec param{true, false, nullptr, kAlertDefaultOKPascalText, cancel, nullptr, 1, 2, 0};
    SInt16 hit = 0;
    ASSERT_EQ(StandardAlert(kAlertNoteAlert, message, nullptr, &param, &hit), noErr);
    EXPECT_EQ(hit, 2);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].kind, vardo::hit::InteractionRequest::Alert);
    EXPECT_EQ(asked[0].message, QStringLiteral("Uninstall now?"));
    EXPECT_EQ(asked[0].alertType, kAlertNoteAlert);

    // Shown for real: Return takes OK.
    vardo::hit::SetInteractionHook(nullptr);
    // Leaves only the OK button for the alert that is really shown.
    param.cancelText = nullptr;
    // The alert's window isn't known to the test, so Return is sent to each visible top-level
    // window from inside the alert's loop.
    QTimer::singleShot(0, [] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible())
                QTest::keyClick(w, Qt::Key_Return);
    });
    ASSERT_EQ(StandardAlert(kAlertNoteAlert, message, nullptr, &param, &hit), noErr);
    EXPECT_EQ(hit, 1);
}

namespace {

struct Responses {
    std::vector<NMRec*> seen;
};
// A response procedure gets only its request, so the test's record is reached through this
// pointer, which is valid only while that test runs.
Responses* gResponses = nullptr;

// Removes the request from inside its own response, so the code that calls it must not count on
// the request still being queued afterwards.
void RespondAndRemove(NMRec* r) {
    gResponses->seen.push_back(r);
    NMRemove(r);
}

struct DisplayNotices {
    std::vector<SInt16> messages;
};
// The first argument is the pointer given at registration, here the test's own record.
void CountDisplayNotice(void* data, SInt16 message, void*) { static_cast<DisplayNotices*>(data)->messages.push_back(message); }

} // namespace

TEST(NotificationManager, RequestsWaitForActivationThenRespondFromTheLoop) {
    vardo::hit::InitializeUserInterface();
    QApplication::processEvents();
    Responses responses;
    gResponses = &responses;
    // Other requests may already be waiting, so later counts are taken relative to this one.
    const int before = vardo::hit::PendingNotificationCount();
    NMRec first{}, second{}, silent{}, wrong{};
    // The records stay with the caller while they are queued, so they live on the test's stack
    // until everything has been served. The silent one has no response procedure.
    first.qType = second.qType = silent.qType = nmType;
    first.nmMark = 1;
    first.nmResp = second.nmResp = NewNMUPP(RespondAndRemove);
    wrong.qType = 3;
    // A record of the wrong type isn't queued, which is why only three are counted below.
    EXPECT_EQ(NMInstall(&wrong), nmTypErr);
    ASSERT_EQ(NMInstall(&first), noErr);
    ASSERT_EQ(NMInstall(&second), noErr);
    ASSERT_EQ(NMInstall(&silent), noErr);
    EXPECT_EQ(vardo::hit::PendingNotificationCount(), before + 3);
    // Activation serves them from the event loop, not at once.
    vardo::hit::ApplicationActivated();
    EXPECT_TRUE(responses.seen.empty());
    QApplication::processEvents();
    // Responses come in the order of installation.
    EXPECT_EQ(responses.seen, (std::vector<NMRec*>{&first, &second}));
    // The silent request is gone too, although no procedure of its own removed it.
    EXPECT_EQ(vardo::hit::PendingNotificationCount(), before);
    // It already removed itself in its response, so a second removal finds nothing.
    EXPECT_EQ(NMRemove(&first), nmTypErr);
    gResponses = nullptr;
}

TEST(DisplayManager, ChangesInOneLoopTurnMakeOneNotice) {
    vardo::hit::InitializeUserInterface();
    DisplayNotices notices;
    ProcessSerialNumber psn{0, kCurrentProcess};
    ASSERT_EQ(DMRegisterExtendedNotifyProc(CountDisplayNotice, &notices, 0, &psn), noErr);
    // Two changes before the loop runs are gathered into one notice, which the loop delivers.
    vardo::hit::DisplayConfigurationChanged();
    vardo::hit::DisplayConfigurationChanged();
    EXPECT_TRUE(notices.messages.empty());
    QApplication::processEvents();
    EXPECT_EQ(notices.messages, (std::vector<SInt16>{kDMNotifyEvent}));
    ASSERT_EQ(DMRemoveExtendedNotifyProc(CountDisplayNotice, &notices, &psn, 0), noErr);
    vardo::hit::DisplayConfigurationChanged();
    QApplication::processEvents();
    // The change after the removal added nothing to the one notice from before.
    EXPECT_EQ(notices.messages.size(), 1u);
    // Removing it again is an error, which also shows that the first call had really taken it out.
    EXPECT_EQ(DMRemoveExtendedNotifyProc(CountDisplayNotice, &notices, &psn, 0), paramErr);
}

TEST(FontMenu, OneItemPerFamilyInFamilyOrder) {
    MenuRef menu = nullptr;
    ASSERT_EQ(CreateNewMenu(300, 0, &menu), noErr);
    // Gives the menu an item of its own, so the fonts have to be added after it and start at item
    // 2.
    AppendMenuItemTextWithCFString(menu, CFSTR("Default"), 0, 0, nullptr);
    ItemCount count = 0;
    ASSERT_EQ(CreateStandardFontMenu(menu, 1, 0, 0, &count), noErr);
    ASSERT_GT(count, 0);
    // The count covers only the fonts that were added, not the item already there.
    EXPECT_EQ(CountMenuItems(menu), count + 1);
    // Goes from each item to its family and back to that family's name, which has to be the item's
    // text. The name comes as a Pascal string in Mac Roman and is converted for the comparison.
    for (MenuItemIndex item = 2; item <= count + 1; ++item) {
        SInt16 family = 0;
        ASSERT_EQ(GetFontFamilyFromMenuSelection(menu, item, &family, nullptr), noErr);
        Str255 name;
        ASSERT_EQ(FMGetFontFamilyName(family, name), noErr);
        CFStringRef text = nullptr;
        CopyMenuItemTextAsCFString(menu, item, &text);
        CFStringRef fromFamily = CFStringCreateWithPascalString(nullptr, name, kCFStringEncodingMacRoman);
        EXPECT_EQ(CFStringCompare(text, fromFamily, 0), kCFCompareEqualTo);
        CFRelease(text);
        CFRelease(fromFamily);
    }
    // The application font is among them.
    SInt16 family = 0;
    // Families are numbered in sequence from kFMFirstFamilyNumber, and the first stands at item 2,
    // so an item is 2 plus the distance from that first number.
    ASSERT_EQ(GetFontFamilyFromMenuSelection(menu, MenuItemIndex(2 + GetAppFont() - kFMFirstFamilyNumber), &family,
                                             nullptr), noErr);
    EXPECT_EQ(family, GetAppFont());
    // The item the test added itself belongs to no font family.
    EXPECT_EQ(GetFontFamilyFromMenuSelection(menu, 1, &family, nullptr), paramErr);
    DisposeMenu(menu);
}

TEST(ColorPicker, ChosenColourReplacesAndCancelKeepsIt) {
    // The hook writes its new colour in both cases and only the answer differs. With 0 that colour
    // has to be dropped and the old red, 0xFFFF, kept.
    struct Case {
        SInt32 answer;
        bool chosen;
        UInt16 red;
    } cases[] = {{1, true, 0x1234}, {0, false, 0xFFFF}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        RGBColor started{};
        vardo::hit::SetInteractionHook([&](const vardo::hit::InteractionRequest& r) {
            EXPECT_EQ(r.kind, vardo::hit::InteractionRequest::ColorPicker);
            // The colour the picker starts with, saved before the next line overwrites it.
            started = *r.color;
            *r.color = RGBColor{0x1234, 0x5678, 0x9ABC};
            return c.answer;
        });
        ColorPickerInfo info{};
        info.theColor.color.rgb = CMRGBColor{0xFFFF, 0x8001, 0x0002};
        info.placeWhere = kDeepestColorScreen;
        info.flags = 0x1C;
        ASSERT_EQ(PickColor(&info), noErr);
        // 0x8001 has low bits that a trip through 8 bits per channel would lose, so the start
        // colour must be passed on in full.
        EXPECT_EQ(started.green, 0x8001);
        EXPECT_EQ(bool(info.newColorChosen), c.chosen);
        EXPECT_EQ(info.theColor.color.rgb.red, c.red);
        // The hook holds references to this round's variables, so it is removed before they end.
        vardo::hit::SetInteractionHook(nullptr);
    }
    // The real dialog, a dialog of the window in front: accepted as it opened, the 16-bit colour
    // survives.
    const Rect bounds{100, 100, 300, 400};
    // The picker has to attach itself to the front window, so one is put there.
    WindowRef front = nullptr;
    ASSERT_EQ(CreateNewWindow(kDocumentWindowClass, 0, &bounds, &front), noErr);
    ShowWindow(front);
    auto* owner = static_cast<QWidget*>(vardo::hit::WindowQWidget(front));
    ColorPickerInfo info{};
    info.theColor.color.rgb = CMRGBColor{0xFFFF, 0x8080, 0x0000};
    // Runs inside the picker's loop, finds the dialog among the top-level windows and accepts it
    // unchanged; without it PickColor would wait for a person.
    QTimer::singleShot(0, [owner] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<QColorDialog*>(w)) {
                EXPECT_EQ(d->windowHandle()->transientParent(), owner->windowHandle());
                d->accept();
            }
    });
    ASSERT_EQ(PickColor(&info), noErr);
    EXPECT_TRUE(info.newColorChosen);
    EXPECT_EQ(info.theColor.color.rgb.green, 0x8080);
    DisposeWindow(front);
}

TEST(TestScreen, OneFixedScreenAndTheFixedFaces) {
    vardo::hit::InitializeUserInterface();
    ASSERT_EQ(QGuiApplication::screens().size(), 1);
    // Qt gives position, width and height, so this is the same screen that a Mac Rect writes as
    // {0, 0, 800, 1280}.
    EXPECT_EQ(QGuiApplication::primaryScreen()->geometry(), QRect(0, 0, 1280, 800));
    Str255 name;
    ASSERT_EQ(FMGetFontFamilyName(GetAppFont(), name), noErr);
    // The first byte of the name is its length and the text starts at the second, with no zero at
    // the end to rely on.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(name + 1), name[0]), "DejaVu Sans");
}

namespace {
// Sets the two commands of the opened menu to opposite states, so that both can be told apart from
// what the nib gave them.
OSStatus EnableOnlyAddClip(EventHandlerCallRef, EventRef e, void*) {
    MenuRef menu = nullptr;
    GetEventParameter(e, kEventParamDirectObject, typeMenuRef, nullptr, sizeof menu, nullptr, &menu);
    EnableMenuCommand(menu, 'AddM');
    DisableMenuCommand(menu, 'Expt');
    return noErr;
}
} // namespace

TEST_F(Gallery, MenuBarSitsAboveTheMainWindowsContent) {
    ShowWindow(fWindow);
    QApplication::processEvents();
    Rect before;
    // Kept to show, when the bar comes and when it goes, that the content stays where it is on the
    // screen.
    GetWindowBounds(fWindow, kWindowContentRgn, &before);
    ControlUserPaneDrawUPP draw = DrawRed;
    ASSERT_EQ(SetControlData(Control(1), 0, kControlUserPaneDrawProcTag, sizeof draw, &draw), noErr);

    IBNibRef menus = nullptr;
    ASSERT_EQ(CreateNibReference(CFSTR("mainmenu"), &menus), noErr);
    ASSERT_EQ(SetMenuBarFromNib(menus, CFSTR("MenuBar")), noErr);
    auto* widget = static_cast<QWidget*>(vardo::hit::WindowQWidget(fWindow));
    auto* bar = widget->findChild<QMenuBar*>();
    ASSERT_NE(bar, nullptr);
    ASSERT_EQ(bar->actions().size(), 2);
    EXPECT_EQ(bar->actions()[0]->text(), QStringLiteral("&Gallery"));  // Alt+G opens it
    // The bar's height depends on the font and style, so all positions below are worked out from
    // it.
    const int h = bar->height();
    ASSERT_GT(h, 0);

    // The content keeps its global bounds; the window grows upwards by the bar.
    Rect after;
    GetWindowBounds(fWindow, kWindowContentRgn, &after);
    EXPECT_TRUE(EqualRect(&before, &after));
    // If the content's top is at 60 and the bar is 25 high, for example, the widget starts at 35.
    EXPECT_EQ(widget->geometry().top(), before.top - h);
    EXPECT_EQ(widget->height(), before.bottom - before.top + h);
    Rect structure;
    GetWindowBounds(fWindow, kWindowStructureRgn, &structure);
    EXPECT_LE(structure.top, before.top - h);
    // Controls and the port's pixels sit below it, where they were in the content.
    EXPECT_EQ(Widget(4)->geometry().top(), 10 + h);
    // Invalidates the content so that the pane is drawn red by the update forced next, without
    // waiting for the event loop.
    Rect all{0, 0, 360, 480};
    InvalWindowRect(fWindow, &all);
    vardo::hit::UpdateWindowNow(fWindow);
    QImage shown = widget->grab().toImage();
    // The port knows nothing of the bar: the pane's point is still 50, 50 there, while the grabbed
    // widget shows it h pixels lower.
    EXPECT_EQ(PortPixel(fWindow, 50, 50), 0xFF0000u);
    EXPECT_EQ(shown.pixel(50, 50 + h) & 0xFFFFFF, 0xFF0000u);

    // Opening a menu asks the focus chain for enabling; an item sends its command.
    EventHandlerRef enabler = nullptr, recorder = nullptr;
    const EventTypeSpec enable{kEventClassMenu, kEventMenuEnableItems};
    // Both handlers sit on the application and not on the window, so the events have to travel up
    // the whole chain to reach them.
    InstallEventHandler(GetApplicationEventTarget(), EnableOnlyAddClip, 1, &enable, nullptr, &enabler);
    Commands seen;
    const EventTypeSpec cmd{kEventClassCommand, kEventCommandProcess};
    InstallEventHandler(GetApplicationEventTarget(), RecordCommand, 1, &cmd, &seen, &recorder);
    QMenu* file = bar->actions()[1]->menu();
    ASSERT_NE(file, nullptr);
    // Sends the signal Qt gives just before a menu opens, which is enough for the enabling without
    // a real pop-up.
    emit file->aboutToShow();
    ASSERT_EQ(file->actions().size(), 2);
    EXPECT_TRUE(file->actions()[0]->isEnabled());
    EXPECT_FALSE(file->actions()[1]->isEnabled());
    file->actions()[0]->trigger();
    EXPECT_EQ(seen.ids, (std::vector<UInt32>{'AddM'}));
    RemoveEventHandler(recorder);
    RemoveEventHandler(enabler);
    DisposeNibReference(menus);
    ClearMenuBar();
    EXPECT_EQ(widget->findChild<QMenuBar*>(), nullptr);
    // With the bar gone the window shrinks back, and the controls lose their offset.
    EXPECT_EQ(widget->geometry().top(), before.top);
    EXPECT_EQ(Widget(4)->geometry().top(), 10);
}

namespace {

// A help-content callback whose answers a test sets: the tag text, the hot rectangle, the
// result and what it says it provided; every call is recorded.
struct TagSource {
    OSStatus result = noErr;
    HMContentProvidedType provided = kHMContentProvided;
    bool throws = false;
    Rect hot{0, 0, 0, 0};
    std::vector<HMContentRequest> requests;
    std::vector<Point> points;
    int live = 0;  // strings handed out and not yet disposed of
};
// The callback has no user data, so it finds the test's answers and record here.
TagSource* gTags = nullptr;

OSStatus SupplyTag(ControlRef, Point global, HMContentRequest request, HMContentProvidedType* provided,
                   HMHelpContentRec* content) {
    // Recorded before anything can fail, so a call that goes on to throw is still counted.
    gTags->requests.push_back(request);
    // The second kind of request gives the content back. The string is released here and live goes
    // down, so live returns to 0 only if each supplied tag was disposed of.
    if (request == kHMDisposeContent) {
        if (content->content[0].contentType == kHMCFStringContent && content->content[0].u.tagCFString) {
            CFRelease(content->content[0].u.tagCFString);
            --gTags->live;
        }
        return noErr;
    }
    gTags->points.push_back(global);
    // Thrown before the string is made, so nothing is left to release and live is unchanged.
    if (gTags->throws)
        throw std::runtime_error("no tag today");
    EXPECT_EQ(content->version, kMacHelpVersion);
    // The hot rectangle is in global coordinates, as is the mouse position passed in.
    content->absHotRect = gTags->hot;
    content->content[0].contentType = kHMCFStringContent;
    content->content[0].u.tagCFString = CFStringCreateWithCString(nullptr, "Rotate the picture", kCFStringEncodingUTF8);
    content->content[1].contentType = kHMNoContent;
    ++gTags->live;
    *provided = gTags->provided;
    // A refused tag is never shown and no dispose request follows it, so the callback has to
    // release its string itself.
    if (gTags->provided != kHMContentProvided || gTags->result != noErr) {
        CFRelease(content->content[0].u.tagCFString);
        --gTags->live;
    }
    return gTags->result;
}

} // namespace

TEST_F(Gallery, HelpTagsAreSuppliedKeptAskedAgainAndDisposed) {
    ShowWindow(fWindow);
    QApplication::processEvents();
    QWidget* w = Widget(5);
    TagSource tags;
    gTags = &tags;
    ASSERT_EQ(HMInstallControlContentCallback(Control(5), &SupplyTag), noErr);
    const QPoint origin = w->mapToGlobal(QPoint(0, 0));
    // The top-left 10 x 10 pixels of the check box, turned into global coordinates.
    tags.hot = Rect{SInt16(origin.y()), SInt16(origin.x()), SInt16(origin.y() + 10), SInt16(origin.x() + 10)};
    // Resting the mouse is played by the tool-tip event that Qt would send after a pause.
    auto hover = [&](QPoint local) {
        QHelpEvent e(QEvent::ToolTip, local, w->mapToGlobal(local));
        QApplication::sendEvent(w, &e);
    };
    // Moves the mouse without a button held, which is how leaving the hot rectangle is noticed.
    auto move = [&](QPoint local) {
        QMouseEvent e(QEvent::MouseMove, QPointF(local), QPointF(w->mapToGlobal(local)), Qt::NoButton, Qt::NoButton,
                      Qt::NoModifier);
        QApplication::sendEvent(w, &e);
    };

    hover(QPoint(2, 3));
    ASSERT_EQ(tags.requests, std::vector<HMContentRequest>{kHMSupplyContent});
    // The position asked about is global: the widget's origin plus the local 2 across and 3 down.
    EXPECT_EQ(tags.points[0].h, origin.x() + 2);
    EXPECT_EQ(tags.points[0].v, origin.y() + 3);
    EXPECT_TRUE(vardo::hit::HelpTagShowing());
    ASSERT_NE(vardo::hit::LastHelpTag(), nullptr);
    char text[64] = {};
    CFStringGetCString(vardo::hit::LastHelpTag(), text, sizeof text, kCFStringEncodingUTF8);
    EXPECT_STREQ(text, "Rotate the picture");
    // Inside the hot rectangle the tag stays without asking.
    move(QPoint(6, 6));
    hover(QPoint(8, 8));
    // Still the single request from the first rest, since 6, 6 and 8, 8 both lie inside the 10 x
    // 10 pixels.
    EXPECT_EQ(tags.requests.size(), 1u);
    EXPECT_TRUE(vardo::hit::HelpTagShowing());
    // Leaving it disposes of the content; resting again asks again.
    move(QPoint(12, 3));
    // The move to 12 across is past the rectangle's right edge at 10, though still on the control.
    EXPECT_FALSE(vardo::hit::HelpTagShowing());
    EXPECT_EQ(tags.requests, (std::vector<HMContentRequest>{kHMSupplyContent, kHMDisposeContent}));
    EXPECT_EQ(tags.live, 0);
    hover(QPoint(2, 2));
    // Supply, dispose and now supply again: a tag that was taken down isn't kept for later.
    EXPECT_EQ(tags.requests.size(), 3u);
    EXPECT_TRUE(vardo::hit::HelpTagShowing());
    HMInstallControlContentCallback(Control(5), nullptr);  // removing it takes the tag down
    EXPECT_FALSE(vardo::hit::HelpTagShowing());
    // Removing the callback has to return the content through it first, or the string would leak.
    EXPECT_EQ(tags.live, 0);

    struct Refusal {
        const char* what;
        OSStatus result;
        HMContentProvidedType provided;
        bool throws;
    } refusals[] = {
        {"a non-zero result", 1, kHMContentProvided, false},
        {"not provided", noErr, kHMContentNotProvided, false},
        {"not provided, do not propagate", noErr, kHMContentNotProvidedDontPropagate, false},
        {"a callback that throws", noErr, kHMContentProvided, true},
    };
    ASSERT_EQ(HMInstallControlContentCallback(Control(5), &SupplyTag), noErr);
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.what);
        // Cleared for each row, so the single request expected below belongs to this one.
        tags.requests.clear();
        tags.result = r.result;
        tags.provided = r.provided;
        tags.throws = r.throws;
        hover(QPoint(4, 4));
        // One supply request and no dispose, as nothing was accepted.
        EXPECT_EQ(tags.requests, std::vector<HMContentRequest>{kHMSupplyContent});
        EXPECT_FALSE(vardo::hit::HelpTagShowing());
        EXPECT_EQ(tags.live, 0);
    }
    HMInstallControlContentCallback(Control(5), nullptr);
    // The tags are a local of this test, so the pointer is cleared once the callback is off the
    // control.
    gTags = nullptr;
}

TEST(HelpBook, RegisteredFromTheBundleAndPagesAskedThroughTheHook) {
    vardo::test::TempFolder folder;
    // Writes a small bundle under the temporary folder and returns a reference to it. A null book
    // leaves the name out of Info.plist, and folderToo decides whether the named folder exists
    // under Resources, so each way of failing can be made on its own.
    auto bundle = [&](const std::string& name, const char* book, bool folderToo) {
        const std::string dir = folder.Path(name);
        std::filesystem::create_directories(dir + "/Resources");
        std::string plist =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
            "<key>CFBundleIdentifier</key><string>test." + name + "</string>";
        if (book)
            plist += std::string("<key>CFBundleHelpBookName</key><string>") + book + "</string>";
        plist += "</dict></plist>\n";
        // A temporary stream again, closed here, so the whole file is there when the book is
        // registered.
        std::ofstream(dir + "/Info.plist") << plist;
        if (book && folderToo)
            std::filesystem::create_directories(dir + "/Resources/" + book);
        FSRef ref{};
        EXPECT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(dir.c_str()), &ref, nullptr), noErr);
        return ref;
    };
    // Only a book that is both named and present is registered; the other two give the same
    // file-not-found error.
    struct Row {
        const char* what;
        const char* name;
        const char* book;
        bool folderToo;
        OSStatus result;
    } rows[] = {
        {"a book", "good", "Pickbook", true, noErr},
        {"no book named", "nameless", nullptr, false, fnfErr},
        {"no book folder", "folderless", "Lostbook", false, fnfErr},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        FSRef ref = bundle(r.name, r.book, r.folderToo);
        EXPECT_EQ(AHRegisterHelpBook(&ref), r.result);
    }
    std::vector<vardo::hit::InteractionRequest> asked;
    vardo::hit::SetInteractionHook([&](const vardo::hit::InteractionRequest& r) {
        asked.push_back(r);
        return SInt32(0);
    });
    CFStringRef book = S("Pickbook"), page = S("step2.htm"), lost = S("Lostbook");
    EXPECT_EQ(AHGotoPage(book, page, nullptr), noErr);
    // This name stood in a bundle whose registration failed, so the book is unknown and the hook
    // isn't asked.
    EXPECT_EQ(AHGotoPage(lost, page, nullptr), fnfErr);
    vardo::hit::SetInteractionHook(nullptr);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].kind, vardo::hit::InteractionRequest::HelpPage);
    // The page is looked up in the book's folder inside the bundle and passed on as a file
    // address.
    EXPECT_EQ(asked[0].message.toStdString(), "file://" + folder.Path("good") + "/Resources/Pickbook/step2.htm");
    CFRelease(book);
    CFRelease(page);
    CFRelease(lost);
}

// The desktop's opener that finds no viewer (or is missing) fails quietly: the person is told
// in an alert, which names the page; an opener that shows the page leaves nothing to say.
TEST(HelpBook, APageNoViewerCanShowIsToldInAnAlert) {
    vardo::hit::InitializeUserInterface();  // the program's loop hears the opener end
    vardo::test::TempFolder folder;
    const std::string dir = folder.Path("helped");
    std::filesystem::create_directories(dir + "/Resources/Helpbook");
    std::ofstream(dir + "/Info.plist")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
           "<key>CFBundleIdentifier</key><string>test.helped</string>"
           "<key>CFBundleHelpBookName</key><string>Helpbook</string></dict></plist>\n";
    FSRef ref{};
    ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(dir.c_str()), &ref, nullptr), noErr);
    ASSERT_EQ(AHRegisterHelpBook(&ref), noErr);
    // Each row replaces the program's search path, so the old one is kept to be put back at the
    // end.
    const QByteArray path = qgetenv("PATH");
    // The scripts use only what the shell has built in, as the search path will hold no other
    // commands. The last one leaves an empty file beside itself, which tells the test that it has
    // run.
    struct Row {
        const char* what;
        const char* opener;  // the script standing for xdg-open, or none
        bool told;
    } rows[] = {
        {"no viewer found", "#!/bin/sh\nexit 3\n", true},
        {"no opener at all", nullptr, true},
        {"shown", "#!/bin/sh\n: > \"$0.ran\"\nexit 0\n", false},
    };
    CFStringRef book = S("Helpbook"), page = S("index.html");
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // Each row gets a folder of its own, and the path holds nothing else, so a real opener on
        // the machine can't be found by mistake.
        const std::string bin = folder.Path(std::string("bin-") + (r.opener ? (r.told ? "fails" : "works") : "none"));
        std::filesystem::create_directories(bin);
        if (r.opener) {
            // Closed at the end of the statement, before the script is made executable and
            // started.
            std::ofstream(bin + "/xdg-open") << r.opener;
            std::filesystem::permissions(bin + "/xdg-open", std::filesystem::perms::owner_all);
        }
        qputenv("PATH", QByteArray::fromStdString(bin));
        std::vector<vardo::hit::InteractionRequest> asked;
        vardo::hit::SetInteractionHook([&](const vardo::hit::InteractionRequest& q) {
            asked.push_back(q);
            // The -1 declines the page, so the real opener is tried; the alert that may follow is
            // answered with 1, its OK button.
            return q.kind == vardo::hit::InteractionRequest::HelpPage ? SInt32(-1) : SInt32(1);
        });
        // The call succeeds in all three rows, because the opener's failure is only known later
        // and is told through the alert.
        EXPECT_EQ(AHGotoPage(book, page, nullptr), noErr);
        auto alerts = [&] {
            int n = 0;
            for (const auto& q : asked)
                n += q.kind == vardo::hit::InteractionRequest::Alert;
            return n;
        };
        if (r.told) {
            // The opener is a separate process, so the test runs the loop until its end has been
            // noticed, for ten seconds at most.
            EXPECT_TRUE(QTest::qWaitFor([&] { return alerts() == 1; }, 10000));
            ASSERT_EQ(alerts(), 1);
            EXPECT_TRUE(asked.back().informative.contains(QStringLiteral("index.html")))
                << asked.back().informative.toStdString();
        } else {
            // Once the opener has run, its answer comes within a few loop turns.
            EXPECT_TRUE(QTest::qWaitFor([&] { return std::filesystem::exists(bin + "/xdg-open.ran"); }, 10000));
            // Shows that something does not happen, so it can only give the loop some time and
            // then look.
            QTest::qWait(200);
            EXPECT_EQ(alerts(), 0);
        }
        // Must go before asked, which the hook fills by reference, ends with this round.
        vardo::hit::SetInteractionHook(nullptr);
    }
    qputenv("PATH", path);
    CFRelease(book);
    CFRelease(page);
}

// A picture set on a bevel button (a colour swatch) is its face on the screen, in every
// colour, black and white and yellow as much as red.
TEST(BevelButton, ShowsThePictureItHolds) {
    vardo::hit::SetNibFolder(Fixtures());
    IBNibRef nib = nullptr;
    ASSERT_EQ(CreateNibReference(CFSTR("swatch"), &nib), noErr);
    WindowRef w = nullptr;
    ASSERT_EQ(CreateWindowFromNib(nib, CFSTR("SwatchWindow"), &w), noErr);
    ShowWindow(w);
    ControlID id{'Test', 1};
    ControlRef button = nullptr;
    ASSERT_EQ(GetControlByID(w, &id, &button), noErr);
    auto* widget = static_cast<QWidget*>(vardo::hit::ControlWidget(button));
    // The picture now on the button, kept so that it can be released once the next one has taken
    // its place.
    PicHandle previous = nullptr;
    // Black and white would be lost if the picture were used as a mask or tinted, and yellow would
    // show channels in the wrong order that red alone might not.
    for (QRgb colour : {qRgb(0, 0, 0), qRgb(255, 255, 255), qRgb(255, 255, 0), qRgb(255, 0, 0)}) {
        SCOPED_TRACE(colour);
        // A plain block 40 wide and 24 high, each pixel opaque with alpha first.
        std::vector<UInt8> argb;
        for (int i = 0; i < 40 * 24; ++i)
            argb.insert(argb.end(), {0xFF, UInt8(qRed(colour)), UInt8(qGreen(colour)), UInt8(qBlue(colour))});
        PicHandle picture = VardoNewPictureFromPixels(argb.data(), 40 * 4, 40, 24);
        ASSERT_NE(picture, nullptr);
        // The handle is passed by its address, with the size of the handle and not of the picture.
        ASSERT_EQ(SetControlData(button, kControlNoPart, kControlPictureHandleTag, sizeof picture, &picture), noErr);
        if (previous)
            KillPicture(previous);  // the owner lets the replaced one go
        previous = picture;
        QApplication::processEvents();
        const QImage face = widget->grab().toImage();
        // The middle of the button is compared, away from its bevelled edges, with the alpha byte
        // masked off on both sides.
        EXPECT_EQ(face.pixel(face.width() / 2, face.height() / 2) & 0xFFFFFF, colour & 0xFFFFFF);
    }
    PicHandle none = nullptr;
    // Takes the last picture off the button before it is released, so the control never holds a
    // handle to one that is gone.
    SetControlData(button, kControlNoPart, kControlPictureHandleTag, sizeof none, &none);
    KillPicture(previous);
    DisposeWindow(w);
    DisposeNibReference(nib);
}
