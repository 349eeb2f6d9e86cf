// The wheel and the little arrows driven by real Qt mouse input offscreen: the wheel as
// kEventMouseWheelMoved to the control under the pointer and its window, the arrows calling
// their action procedure while held (on the test clock) and hitting on release.
#include "hitoolbox/CarbonEvents.h"
#include "hitoolbox/Controls.h"
#include "hitoolbox/Dialogs.h"
#include "hitoolbox/EventLoop.h"
#include "hitoolbox/Interaction.h"
#include "hitoolbox/MacWindows.h"
#include "hitoolbox/Nibs.h"
#include "toolbox/Clock.h"
#include "testing/support/ControlByID.h"

#include <QApplication>
#include <QScrollBar>
#include <QSlider>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <utility>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

CFStringRef S(const char* s) { return CFStringCreateWithCString(nullptr, s, kCFStringEncodingUTF8); }

struct Wheel {
    EventMouseWheelAxis axis;
    SInt32 delta;
    UInt32 modifiers;
    Point where;
    bool operator==(const Wheel& o) const {
        return axis == o.axis && delta == o.delta && modifiers == o.modifiers && where.h == o.where.h &&
               where.v == o.where.v;
    }
};

struct WheelLog {
    std::vector<Wheel> seen;
    std::vector<ControlRef> fromControl;  // one entry each time the pane's handler saw it
    bool take = true;
};

OSStatus RecordWheel(EventHandlerCallRef, EventRef e, void* data) {
    auto* log = static_cast<WheelLog*>(data);
    Wheel w{};
    GetEventParameter(e, kEventParamMouseWheelAxis, typeMouseWheelAxis, nullptr, sizeof w.axis, nullptr, &w.axis);
    GetEventParameter(e, kEventParamMouseWheelDelta, typeSInt32, nullptr, sizeof w.delta, nullptr, &w.delta);
    GetEventParameter(e, kEventParamKeyModifiers, typeUInt32, nullptr, sizeof w.modifiers, nullptr, &w.modifiers);
    GetEventParameter(e, kEventParamMouseLocation, typeQDPoint, nullptr, sizeof w.where, nullptr, &w.where);
    log->seen.push_back(w);
    return log->take ? noErr : eventNotHandledErr;
}

OSStatus NoteControl(EventHandlerCallRef call, EventRef e, void* data) {
    auto* log = static_cast<WheelLog*>(data);
    log->fromControl.push_back(nullptr);
    return CallNextEventHandler(call, e);
}

class Mouse : public ::testing::Test {
protected:
    void SetUp() override {
        vardo::hit::SetNibFolder(std::string(VARDO_SOURCE_DIR) + "/platform/hitoolbox/tests/ui/fixtures");
        CFStringRef name = S("mouse");
        ASSERT_EQ(CreateNibReference(name, &fNib), noErr);
        CFRelease(name);
        CFStringRef w = S("MouseWindow");
        ASSERT_EQ(CreateWindowFromNib(fNib, w, &fWindow), noErr);
        CFRelease(w);
        ShowWindow(fWindow);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(static_cast<QWidget*>(vardo::hit::WindowQWidget(fWindow))));
    }
    void TearDown() override {
        DisposeWindow(fWindow);
        DisposeNibReference(fNib);
        QApplication::processEvents();
    }
    ControlRef Control(SInt32 id) {
        ControlRef c = vardo::test::ControlByID(fWindow, 'Test', id);
        EXPECT_NE(c, nullptr) << id;
        return c;
    }
    QWidget* Widget(SInt32 id) { return static_cast<QWidget*>(vardo::hit::ControlWidget(Control(id))); }
    QWidget* Top() { return static_cast<QWidget*>(vardo::hit::WindowQWidget(fWindow)); }

    // A wheel as Qt delivers it to the widget under the pointer.
    static void Turn(QWidget* under, QPoint at, QPoint angle, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QWheelEvent wheel(at, under->mapToGlobal(at), QPoint(), angle, Qt::NoButton, mods, Qt::NoScrollPhase,
                          false);
        QApplication::sendEvent(under, &wheel);
    }

    IBNibRef fNib = nullptr;
    WindowRef fWindow = nullptr;
};

TEST_F(Mouse, TheWheelReachesTheControlUnderThePointerAndItsWindowInNotches) {
    WheelLog log;
    const EventTypeSpec spec{kEventClassMouse, kEventMouseWheelMoved};
    EventHandlerRef onWindow = nullptr, onPane = nullptr;
    ASSERT_EQ(InstallEventHandler(GetWindowEventTarget(fWindow), RecordWheel, 1, &spec, &log, &onWindow), noErr);
    ASSERT_EQ(InstallEventHandler(GetControlEventTarget(Control(1)), NoteControl, 1, &spec, &log, &onPane), noErr);
    QWidget* pane = Widget(1);
    const QPoint at(20, 30);
    const QPoint global = pane->mapToGlobal(at);
    const Point where{SInt16(global.y()), SInt16(global.x())};
    struct Row {
        QPoint angle;
        Qt::KeyboardModifiers mods;
        std::vector<Wheel> expected;
    };
    const Row rows[] = {
        {{0, 120}, Qt::NoModifier, {{kEventMouseWheelAxisY, 1, 0, where}}},      // one notch away: up
        {{0, -240}, Qt::NoModifier, {{kEventMouseWheelAxisY, -2, 0, where}}},    // two towards
        {{0, -120}, Qt::AltModifier, {{kEventMouseWheelAxisY, -1, optionKey, where}}},
        {{120, 0}, Qt::NoModifier, {{kEventMouseWheelAxisX, 1, 0, where}}},      // tilted left
        {{60, 0}, Qt::NoModifier, {}},                                            // half a notch
        {{60, 0}, Qt::NoModifier, {{kEventMouseWheelAxisX, 1, 0, where}}},       // ... makes one
        {{0, 60}, Qt::NoModifier, {}},
        {{0, -60}, Qt::NoModifier, {}},  // turned back: the half notch up is dropped, not undone
        {{0, -60}, Qt::NoModifier, {{kEventMouseWheelAxisY, -1, 0, where}}},
    };
    for (size_t i = 0; i < std::size(rows); ++i) {
        log.seen.clear();
        log.fromControl.clear();
        Turn(pane, at, rows[i].angle, rows[i].mods);
        EXPECT_EQ(log.seen, rows[i].expected) << "row " << i;
        // Through the pane's own target first, then up to its window.
        EXPECT_EQ(log.fromControl.size(), rows[i].expected.size()) << "row " << i;
    }

    // Over no control the window's target gets it directly.
    log.seen.clear();
    log.fromControl.clear();
    Turn(Top(), QPoint(150, 150), QPoint(0, 120));
    ASSERT_EQ(log.seen.size(), 1u);
    EXPECT_EQ(log.seen[0].delta, 1);
    EXPECT_TRUE(log.fromControl.empty());
    RemoveEventHandler(onPane);
    RemoveEventHandler(onWindow);
}

TEST_F(Mouse, AWheelTheHandlersTakeNeverScrollsTheQtWidgetAndOneTheyLeaveDoes) {
    WheelLog log;
    const EventTypeSpec spec{kEventClassMouse, kEventMouseWheelMoved};
    EventHandlerRef h = nullptr;
    ASSERT_EQ(InstallEventHandler(GetWindowEventTarget(fWindow), RecordWheel, 1, &spec, &log, &h), noErr);
    auto* bar = static_cast<QScrollBar*>(Widget(2));
    const int before = bar->value();
    Turn(bar, QPoint(8, 90), QPoint(0, -120));
    EXPECT_EQ(log.seen.size(), 1u);
    EXPECT_EQ(bar->value(), before);
    log.take = false;
    Turn(bar, QPoint(8, 90), QPoint(0, -120));
    EXPECT_EQ(log.seen.size(), 2u);
    EXPECT_GT(bar->value(), before);
    RemoveEventHandler(h);
}

struct Steps {
    std::vector<ControlPartCode> parts;
    std::vector<ControlPartCode> hits;
    std::vector<UInt32> commands;
};
Steps* gSteps = nullptr;

void RecordStep(ControlRef, ControlPartCode part) { gSteps->parts.push_back(part); }

OSStatus RecordHit(EventHandlerCallRef, EventRef e, void*) {
    if (GetEventClass(e) == kEventClassCommand) {
        HICommand cmd{};
        GetEventParameter(e, kEventParamDirectObject, typeHICommand, nullptr, sizeof cmd, nullptr, &cmd);
        gSteps->commands.push_back(cmd.commandID);
        return noErr;
    }
    ControlPartCode part = 0;
    GetEventParameter(e, kEventParamControlPart, typeControlPartCode, nullptr, sizeof part, nullptr, &part);
    gSteps->hits.push_back(part);
    return eventNotHandledErr;
}

// Serves the run loop once, as the program's loop does between Qt events.
void Serve() { RunCurrentEventLoop(kEventDurationNoWait); }

class Arrows : public Mouse {
protected:
    void SetUp() override {
        Mouse::SetUp();
        gSteps = &fSteps;
        SetControlAction(Control(3), RecordStep);
        const EventTypeSpec specs[] = {{kEventClassControl, kEventControlHit},
                                       {kEventClassCommand, kEventCommandProcess}};
        ASSERT_EQ(InstallEventHandler(GetWindowEventTarget(fWindow), RecordHit, 2, specs, nullptr, &fHandler), noErr);
    }
    void TearDown() override {
        RemoveEventHandler(fHandler);
        gSteps = nullptr;
        Mouse::TearDown();
    }
    vardo::ManualClock fClock;
    Steps fSteps;
    EventHandlerRef fHandler = nullptr;
    const QPoint fUp{8, 4}, fDown{8, 20};
};

TEST_F(Arrows, EachHalfStepsAtOnceThenWhileHeldAndHitsOnRelease) {
    QWidget* arrows = Widget(3);
    struct Row {
        QPoint at;
        ControlPartCode part;
    };
    for (const Row& r : {Row{fUp, kControlUpButtonPart}, Row{fDown, kControlDownButtonPart}}) {
        fSteps = {};
        QTest::mousePress(arrows, Qt::LeftButton, Qt::NoModifier, r.at);
        EXPECT_EQ(fSteps.parts, std::vector<ControlPartCode>{r.part});
        // Held: nothing more before the repeat delay, then one step per interval.
        fClock.Advance(250ms);
        Serve();
        EXPECT_EQ(fSteps.parts.size(), 1u);
        fClock.Advance(60ms);
        Serve();
        EXPECT_EQ(fSteps.parts.size(), 2u);
        fClock.Advance(100ms);
        Serve();
        fClock.Advance(100ms);
        Serve();
        EXPECT_EQ(fSteps.parts, std::vector<ControlPartCode>(4, r.part));
        EXPECT_TRUE(fSteps.hits.empty());
        QTest::mouseRelease(arrows, Qt::LeftButton, Qt::NoModifier, r.at);
        EXPECT_EQ(fSteps.hits, std::vector<ControlPartCode>{r.part});
        EXPECT_EQ(fSteps.commands, std::vector<UInt32>{'Step'});
        // Released: the timer is gone.
        fClock.Advance(1s);
        Serve();
        EXPECT_EQ(fSteps.parts.size(), 4u);
    }
}

TEST_F(Arrows, OffThePressedArrowNothingStepsAndAReleaseThereIsNoHit) {
    QWidget* arrows = Widget(3);
    QTest::mousePress(arrows, Qt::LeftButton, Qt::NoModifier, fUp);
    ASSERT_EQ(fSteps.parts.size(), 1u);
    // Onto the other arrow, then out of the control: held, but no steps.
    QTest::mouseMove(arrows, fDown);
    fClock.Advance(500ms);
    Serve();
    QTest::mouseMove(arrows, QPoint(40, 4));
    fClock.Advance(500ms);
    Serve();
    EXPECT_EQ(fSteps.parts.size(), 1u);
    // Back over it: the steps go on.
    QTest::mouseMove(arrows, fUp);
    fClock.Advance(100ms);
    Serve();
    EXPECT_EQ(fSteps.parts, std::vector<ControlPartCode>(2, kControlUpButtonPart));
    QTest::mouseMove(arrows, fDown);
    QTest::mouseRelease(arrows, Qt::LeftButton, Qt::NoModifier, fDown);
    EXPECT_TRUE(fSteps.hits.empty());
    EXPECT_TRUE(fSteps.commands.empty());
}

// A key on a focused slider or the wheel over one moves it as a drag does: the control's value
// is the knob's, the action procedure hears the indicator move at that value, and the move ends
// with one hit of the indicator, as a drag's release; a key that moves nothing says nothing.
std::vector<std::pair<ControlPartCode, SInt32>>* gSliderMoves = nullptr;

void RecordSliderMove(ControlRef c, ControlPartCode part) { gSliderMoves->emplace_back(part, GetControl32BitValue(c)); }

TEST_F(Arrows, AKeyOrTheWheelMovesASliderAsADragDoes) {
    ControlRef c = Control(5);
    auto* slider = static_cast<QSlider*>(Widget(5));
    std::vector<std::pair<ControlPartCode, SInt32>> moves;
    gSliderMoves = &moves;
    SetControlAction(c, RecordSliderMove);
    Top()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Top()));
    slider->setFocus(Qt::OtherFocusReason);
    const SInt32 notch = QApplication::wheelScrollLines();
    const QPoint over(100, 12);
    struct Row {
        const char* name;
        SInt32 from;
        std::function<void()> move;
        SInt32 to;
    };
    const Row rows[] = {
        {"wheel away", 50, [&] { Turn(slider, over, QPoint(0, 120)); }, 50 + notch},
        {"wheel towards", 50, [&] { Turn(slider, over, QPoint(0, -120)); }, 50 - notch},
        {"Right", 50, [&] { QTest::keyClick(slider, Qt::Key_Right); }, 51},
        {"Left", 50, [&] { QTest::keyClick(slider, Qt::Key_Left); }, 49},
        {"Page Up", 50, [&] { QTest::keyClick(slider, Qt::Key_PageUp); }, 60},
        {"Page Down", 50, [&] { QTest::keyClick(slider, Qt::Key_PageDown); }, 40},
        {"Home", 50, [&] { QTest::keyClick(slider, Qt::Key_Home); }, 0},
        {"End", 50, [&] { QTest::keyClick(slider, Qt::Key_End); }, 100},
        {"End at the end", 100, [&] { QTest::keyClick(slider, Qt::Key_End); }, 100},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        SetControl32BitValue(c, r.from);
        moves.clear();
        fSteps = {};
        r.move();
        EXPECT_EQ(GetControl32BitValue(c), r.to);
        EXPECT_EQ(slider->value(), r.to);
        if (r.to == r.from) {
            EXPECT_TRUE(moves.empty());
            EXPECT_TRUE(fSteps.hits.empty());
            continue;
        }
        EXPECT_EQ(moves, (std::vector<std::pair<ControlPartCode, SInt32>>{{kControlIndicatorPart, r.to}}));
        EXPECT_EQ(fSteps.hits, std::vector<ControlPartCode>{kControlIndicatorPart});
    }
    SetControlAction(c, nullptr);
    gSliderMoves = nullptr;
}

OSStatus TakeClick(EventHandlerCallRef, EventRef, void*) { return noErr; }

TEST_F(Arrows, AHandledClickOrDisabledArrowsTrackNothing) {
    QWidget* arrows = Widget(3);
    const EventTypeSpec click{kEventClassControl, kEventControlClick};
    EventHandlerRef h = nullptr;
    ASSERT_EQ(InstallEventHandler(GetControlEventTarget(Control(3)), TakeClick, 1, &click, nullptr, &h), noErr);
    QTest::mouseClick(arrows, Qt::LeftButton, Qt::NoModifier, fUp);
    EXPECT_TRUE(fSteps.parts.empty());
    EXPECT_TRUE(fSteps.hits.empty());
    RemoveEventHandler(h);

    DisableControl(Control(3));
    QTest::mouseClick(arrows, Qt::LeftButton, Qt::NoModifier, fUp);
    EXPECT_TRUE(fSteps.parts.empty());
    EnableControl(Control(3));
    // Disabled while held: the repeats stop with it.
    QTest::mousePress(arrows, Qt::LeftButton, Qt::NoModifier, fDown);
    DisableControl(Control(3));
    fClock.Advance(1s);
    Serve();
    EXPECT_EQ(fSteps.parts, std::vector<ControlPartCode>{kControlDownButtonPart});
}

// An alert opened by a press held on a control (a refused step) takes the mouse, so the
// release never reaches the control: the press ends with the alert, and no repeat of the
// control opens another one, whether the repeat runs on Qt's clock (a slider's groove, a scroll
// bar's page) or on the event loop's (the little arrows).
int gAlerts = 0;

void RefuseWithAlert() {
    ++gAlerts;
    CFStringRef message = S("Out of range");
    DialogRef alert = nullptr;
    CreateStandardAlert(kAlertStopAlert, message, nullptr, nullptr, &alert);
    CFRelease(message);
    RunStandardAlert(alert, nullptr, nullptr);
}

OSStatus RefuseHit(EventHandlerCallRef, EventRef, void*) {
    RefuseWithAlert();
    return noErr;
}

void RefuseStep(ControlRef, ControlPartCode) { RefuseWithAlert(); }

TEST_F(Mouse, APressThatOpensAnAlertEndsWithItAndOpensNoOther) {
    vardo::ManualClock clock;
    vardo::hit::SetInteractionHook([](const vardo::hit::InteractionRequest&) { return SInt32(kAlertStdAlertOKButton); });
    struct Row {
        SInt32 id;
        QPoint at;
        bool byHit;  // the hit refuses, else the action procedure
    };
    const Row rows[] = {{5, QPoint(196, 12), true}, {2, QPoint(8, 150), true}, {3, QPoint(8, 4), false}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.id);
        gAlerts = 0;
        QWidget* w = Widget(r.id);
        EventHandlerRef h = nullptr;
        const EventTypeSpec hit{kEventClassControl, kEventControlHit};
        if (r.byHit)
            ASSERT_EQ(InstallEventHandler(GetControlEventTarget(Control(r.id)), RefuseHit, 1, &hit, nullptr, &h), noErr);
        else
            SetControlAction(Control(r.id), RefuseStep);
        QTest::mousePress(w, Qt::LeftButton, Qt::NoModifier, r.at);
        EXPECT_EQ(gAlerts, 1);
        // Held on: a repeat would come within a second, on either clock.
        clock.Advance(1s);
        Serve();
        EXPECT_FALSE(QTest::qWaitFor([] { return gAlerts > 1; }, 1000));
        EXPECT_EQ(gAlerts, 1);
        if (auto* slider = qobject_cast<QAbstractSlider*>(w)) {
            EXPECT_FALSE(slider->isSliderDown());
        }
        QTest::mouseRelease(w, Qt::LeftButton, Qt::NoModifier, r.at);
        EXPECT_EQ(gAlerts, 1);
        if (h)
            RemoveEventHandler(h);
        SetControlAction(Control(r.id), nullptr);
    }
    vardo::hit::SetInteractionHook(nullptr);
}

} // namespace
