// Qt's loop serving the main run loop: the application loop, RunCurrentEventLoop on the main
// thread, modal loops serving timer ticks and Apple events, and mouse tracking.
#include "appleevents/AppleEvents.h"
#include "corefoundation/CFRunLoop.h"
#include "hitoolbox/CarbonEvents.h"
#include "hitoolbox/Controls.h"
#include "hitoolbox/Dialogs.h"
#include "hitoolbox/EventLoop.h"
#include "hitoolbox/MacWindows.h"
#include "hitoolbox/Menus.h"
#include "testing/support/TestSupport.h"
#include "toolbox/Clock.h"
#include "toolbox/Processes.h"

#include <QApplication>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <string>

using namespace std::chrono_literals;

namespace {

struct ModalState {
    int ticks = 0;
    int events = 0;
    SInt32 param = 0;
    WindowRef window = nullptr;
    bool qtSeen = false;
};
ModalState* gState = nullptr;

void QuitWhenDone() {
    if (gState->ticks >= 3 && gState->events >= 1)
        QuitAppModalLoopForWindow(gState->window);
}

void Tick(EventLoopTimerRef, void*) {
    ++gState->ticks;
    QuitWhenDone();
}

OSErr Ping(const AppleEvent* e, AppleEvent*, long) {
    AEGetParamPtr(e, keyDirectObject, typeSInt32, nullptr, &gState->param, 4, nullptr);
    ++gState->events;
    QuitWhenDone();
    return noErr;
}

// On the bus once per process: a second start would take this process for a second instance.
void StartOnTheBus() {
    static const bool started = vardo::AEStartApplication('Tui1', 0, nullptr) == noErr;
    ASSERT_TRUE(started);
}

// Runs the application loop until a TERM's quit ends it. Bounds the wait on a program that does
// not end: a second TERM ends any program at once, this test's process included, which fails
// the test.
void RunUntilTheProgramEnds() {
    QTimer stuck;
    stuck.setSingleShot(true);
    QObject::connect(&stuck, &QTimer::timeout, [] { std::raise(SIGTERM); });
    stuck.start(60000);
    RunApplicationEventLoop();
    stuck.stop();
}

WindowRef NewWindow(WindowClass cls) {
    Rect r{100, 100, 300, 400};
    WindowRef w = nullptr;
    EXPECT_EQ(CreateNewWindow(cls, 0, &r, &w), noErr);
    return w;
}

} // namespace

TEST(QtLoop, ModalLoopServesTimerTicksAndAnAppleEventFromAnotherProcess) {
    vardo::hit::InitializeUserInterface();
    StartOnTheBus();
    ASSERT_EQ(AEInstallEventHandler('Vrdo', 'Ping', Ping, 0, false), noErr);
    vardo::ManualClock clock;
    ModalState state;
    gState = &state;
    state.window = NewWindow(kMovableModalWindowClass);
    ShowWindow(state.window);
    EventLoopTimerRef timer = nullptr;
    ASSERT_EQ(InstallEventLoopTimer(GetMainEventLoop(), 2.0 / 60, 2.0 / 60, Tick, nullptr, &timer), noErr);
    // The other process's event waits on the bus until the modal loop serves it.
    auto sent = vardo::test::RunCommand({AE_SEND, "Tui1", "Vrdo", "Ping", "42"});
    ASSERT_TRUE(sent.ok()) << sent.err;
    QTimer advance;
    QObject::connect(&advance, &QTimer::timeout, [&] { clock.AdvanceTicks(2); });
    advance.start(1);
    EXPECT_EQ(RunAppModalLoopForWindow(state.window), noErr);
    advance.stop();
    EXPECT_GE(state.ticks, 3);
    EXPECT_EQ(state.events, 1);
    EXPECT_EQ(state.param, 42);
    RemoveEventLoopTimer(timer);
    AERemoveEventHandler('Vrdo', 'Ping', Ping, false);
    DisposeWindow(state.window);
    gState = nullptr;
}

namespace {
void QuitApp(EventLoopTimerRef, void* data) {
    // The Qt event posted before the loop ran has been processed by the time the timer fires.
    if (static_cast<ModalState*>(data)->qtSeen)
        QuitApplicationEventLoop();
}
void StopMain(EventLoopTimerRef, void*) { CFRunLoopStop(CFRunLoopGetMain()); }
} // namespace

TEST(QtLoop, ApplicationLoopRunsQtAndTheRunLoopUntilQuit) {
    vardo::hit::InitializeUserInterface();
    vardo::ManualClock clock;
    ModalState state;
    QTimer::singleShot(0, [&] { state.qtSeen = true; });
    EventLoopTimerRef timer = nullptr;
    InstallEventLoopTimer(GetMainEventLoop(), 0, 1.0 / 60, QuitApp, &state, &timer);
    QTimer advance;
    QObject::connect(&advance, &QTimer::timeout, [&] { clock.AdvanceTicks(1); });
    advance.start(1);
    RunApplicationEventLoop();
    EXPECT_TRUE(state.qtSeen);
    RemoveEventLoopTimer(timer);

    // A 'quit' command nobody handles becomes kEventAppQuit, which ends the loop.
    QTimer::singleShot(0, [] {
        HICommand cmd{};
        cmd.commandID = kHICommandQuit;
        ProcessHICommand(&cmd);
    });
    RunApplicationEventLoop();
    advance.stop();
}

namespace {
struct NoteRun {
    bool shown = false;
    DialogItemIndex hit = 0;
};
NoteRun* gNote = nullptr;

// A note held up inside the handler of an event: the 'quit' a TERM queues waits for it.
OSErr ShowNote(const AppleEvent*, AppleEvent*, long) {
    DialogRef alert = nullptr;
    if (CreateStandardAlert(kAlertNoteAlert, CFSTR("The work size was changed."), nullptr, nullptr, &alert) != noErr)
        return paramErr;
    QTimer::singleShot(0, [] {
        gNote->shown = true;
        std::raise(SIGTERM);
    });
    RunStandardAlert(alert, nullptr, &gNote->hit);
    return noErr;
}
} // namespace

TEST(QtLoop, ATermEndsTheProgramWhileANoteIsUpInAnEventHandler) {
    vardo::hit::InitializeUserInterface();
    StartOnTheBus();
    ASSERT_EQ(AEInstallEventHandler('Vrdo', 'Note', ShowNote, 0, false), noErr);
    NoteRun run;
    gNote = &run;
    AppleEvent event{};
    AEDesc self{};
    ProcessSerialNumber psn{0, kCurrentProcess};
    AECreateDesc(typeProcessSerialNumber, &psn, sizeof psn, &self);
    AECreateAppleEvent('Vrdo', 'Note', &self, kAutoGenerateReturnID, kAnyTransactionID, &event);
    ASSERT_EQ(AESendMessage(&event, nullptr, kAENoReply, kAEDefaultTimeout), noErr);
    RunUntilTheProgramEnds();
    EXPECT_TRUE(run.shown);
    EXPECT_EQ(run.hit, kAlertStdAlertOKButton);
    AEDisposeDesc(&event);
    AEDisposeDesc(&self);
    AERemoveEventHandler('Vrdo', 'Note', ShowNote, false);
    gNote = nullptr;
}

namespace {

// What a termination signal met and how each thing it ended answered, in order.
std::string* gSeen = nullptr;

OSStatus RecordAndClose(EventHandlerCallRef, EventRef e, void* data) {
    HICommand cmd{};
    GetEventParameter(e, kEventParamDirectObject, typeHICommand, nullptr, sizeof cmd, nullptr,
                      &cmd);
    if (cmd.commandID != kHICommandOK && cmd.commandID != kHICommandCancel)
        return eventNotHandledErr;
    *gSeen += cmd.commandID == kHICommandOK ? "ok," : "cancel,";
    if (auto* w = static_cast<WindowRef>(data))
        QuitAppModalLoopForWindow(w);
    return noErr;
}

// A modal window with the given buttons, its commands recorded; the window's Cancel closes it
// as a program's would.
WindowRef ModalWindow(bool withCancel) {
    WindowRef w = NewWindow(kMovableModalWindowClass);
    const Rect ok{100, 200, 124, 280}, cancel{100, 100, 124, 180};
    ControlRef c = nullptr;
    CreatePushButtonControl(w, &ok, CFSTR("OK"), &c);
    SetControlCommandID(c, kHICommandOK);
    if (withCancel) {
        CreatePushButtonControl(w, &cancel, CFSTR("Cancel"), &c);
        SetControlCommandID(c, kHICommandCancel);
    }
    const EventTypeSpec cmd = {kEventClassCommand, kEventCommandProcess};
    InstallEventHandler(GetWindowEventTarget(w), RecordAndClose, 1, &cmd, w, nullptr);
    return w;
}

void TermSoon() {
    QTimer::singleShot(0, [] { std::raise(SIGTERM); });
}

struct TermCase {
    const char* name;
    std::function<void()> run; // puts its modal thing up, inside the application loop
    const char* seen;
};

void RunModalWindow(bool withCancel) {
    WindowRef w = ModalWindow(withCancel);
    TermSoon();
    RunAppModalLoopForWindow(w);
    *gSeen += "returned,";
    DisposeWindow(w);
}

void RunSheet(bool withCancel) {
    WindowRef parent = NewWindow(kDocumentWindowClass);
    ShowWindow(parent);
    AlertStdCFStringAlertParamRec p{};
    GetStandardAlertDefaultParams(&p, kStdCFStringAlertVersionOne);
    if (withCancel)
        p.cancelText = kAlertDefaultCancelText;
    DialogRef sheet = nullptr;
    // A caution always has Cancel; a note has it when given.
    CreateStandardSheet(withCancel ? kAlertCautionAlert : kAlertNoteAlert,
                        CFSTR("Do you quit the application ?"), nullptr, &p,
                        GetWindowEventTarget(parent), &sheet);
    const EventTypeSpec cmd = {kEventClassCommand, kEventCommandProcess};
    InstallEventHandler(GetWindowEventTarget(parent), RecordAndClose, 1, &cmd, nullptr, nullptr);
    ShowSheetWindow(GetDialogWindow(sheet), parent);
    TermSoon();
}

const TermCase kTermCases[] = {
    {"ModalWindowAnsweredByItsCancel", [] { RunModalWindow(true); }, "cancel,returned,"},
    {"ModalWindowWithoutCancelEndsItsLoop", [] { RunModalWindow(false); }, "returned,"},
    {"SheetAnsweredByItsCancel", [] { RunSheet(true); }, "cancel,"},
    {"OneButtonSheetAnsweredByItsOK", [] { RunSheet(false); }, "ok,"},
    {"AlertInsideAModalWindow",
     [] {
         WindowRef w = ModalWindow(true);
         QTimer::singleShot(0, [] {
             DialogRef alert = nullptr;
             AlertStdCFStringAlertParamRec p{};
             GetStandardAlertDefaultParams(&p, kStdCFStringAlertVersionOne);
             p.cancelText = kAlertDefaultCancelText;
             CreateStandardAlert(kAlertCautionAlert, CFSTR("Input value is invalid."), nullptr, &p,
                                 &alert);
             TermSoon();
             DialogItemIndex hit = 0;
             RunStandardAlert(alert, nullptr, &hit);
             *gSeen += "alert " + std::to_string(hit) + ",";
         });
         RunAppModalLoopForWindow(w);
         *gSeen += "returned,";
         DisposeWindow(w);
     },
     "alert 2,cancel,returned,"},
    {"PopUpMenu",
     [] {
         MenuRef menu = nullptr;
         CreateNewMenu(300, 0, &menu);
         AppendMenuItemTextWithCFString(menu, CFSTR("Rotate"), 0, 'Rot ', nullptr);
         TermSoon();
         *gSeen += "menu " + std::to_string(PopUpMenuSelect(menu, 100, 100, 0)) + ",";
         DisposeMenu(menu);
     },
     "menu 0,"},
};

void PrintTo(const TermCase& c, std::ostream* os) {
    *os << c.name;
}

class TermUnder : public ::testing::TestWithParam<TermCase> {};

} // namespace

// A termination signal ends the program from whatever modal thing is up: each answers as its
// Cancel (Escape) would, every modal loop ends, and the application loop's quit follows.
TEST_P(TermUnder, EndsTheApplicationLoop) {
    vardo::hit::InitializeUserInterface();
    StartOnTheBus();
    std::string seen;
    gSeen = &seen;
    QTimer::singleShot(0, GetParam().run);
    RunUntilTheProgramEnds();
    EXPECT_EQ(seen, GetParam().seen);
    gSeen = nullptr;
}

INSTANTIATE_TEST_SUITE_P(QtLoop, TermUnder, ::testing::ValuesIn(kTermCases),
                         [](const ::testing::TestParamInfo<TermCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(QtLoop, RunCurrentEventLoopOnTheMainThreadProcessesQtEvents) {
    vardo::hit::InitializeUserInterface();
    vardo::ManualClock clock;
    bool seen = false;
    QTimer::singleShot(0, [&] { seen = true; });
    EXPECT_EQ(RunCurrentEventLoop(kEventDurationNoWait), eventLoopTimedOutErr);
    EXPECT_TRUE(seen);

    // The time-out runs on the platform clock.
    QTimer advance;
    QObject::connect(&advance, &QTimer::timeout, [&] { clock.Advance(100ms); });
    advance.start(1);
    auto before = vardo::MonotonicNow();
    EXPECT_EQ(RunCurrentEventLoop(0.5), eventLoopTimedOutErr);
    EXPECT_GE(vardo::MonotonicNow() - before, 500ms);

    // A stop of the main run loop ends the turn early.
    EventLoopTimerRef timer = nullptr;
    InstallEventLoopTimer(GetMainEventLoop(), 0.2, 0, StopMain, nullptr, &timer);
    EXPECT_EQ(RunCurrentEventLoop(kEventDurationForever), eventLoopQuitErr);
    advance.stop();
    RemoveEventLoopTimer(timer);
}

namespace {
struct TrackResult {
    Point pt{0, 0};
    MouseTrackingResult result = 0;
};
} // namespace

TEST(QtLoop, MouseTrackingAnswersDragsReleasesAndTimeOuts) {
    vardo::hit::InitializeUserInterface();
    WindowRef w = NewWindow(kDocumentWindowClass);
    ShowWindow(w);
    SetPortWindowPort(w);
    auto* widget = static_cast<QWidget*>(vardo::hit::WindowQWidget(w));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(widget));
    QTest::mousePress(widget, Qt::LeftButton, {}, QPoint(10, 10));

    // Tracking answers the point local to the port, with its origin moved.
    std::vector<TrackResult> seen;
    QTimer::singleShot(0, [&] { QTest::mouseMove(widget, QPoint(30, 20)); });
    TrackResult r;
    SetOrigin(100, 50);
    ASSERT_EQ(TrackMouseLocation(nullptr, &r.pt, &r.result), noErr);
    EXPECT_EQ(r.result, kMouseTrackingMouseDragged);
    EXPECT_EQ(r.pt.h, 130);
    EXPECT_EQ(r.pt.v, 70);
    SetOrigin(0, 0);

    QTimer::singleShot(0, [&] { QTest::mouseRelease(widget, Qt::LeftButton, {}, QPoint(31, 21)); });
    ASSERT_EQ(TrackMouseLocation(GetWindowPort(w), &r.pt, &r.result), noErr);
    EXPECT_EQ(r.result, kMouseTrackingMouseUp);
    EXPECT_EQ(r.pt.h, 31);

    // Nothing comes within the time-out: the platform clock ends the wait.
    {
        vardo::ManualClock clock;
        QTimer::singleShot(0, [&] { clock.Advance(600ms); });
        UInt32 mods = 0;
        ASSERT_EQ(TrackMouseLocationWithOptions(nullptr, 0, 0.5, &r.pt, &mods, &r.result), noErr);
        EXPECT_EQ(r.result, kMouseTrackingTimedOut);
    }

    // WaitMouseMoved: a move within 3 pixels is no drag; a release first answers false.
    QPoint origin = widget->mapToGlobal(QPoint(50, 50));
    Point start{SInt16(origin.y()), SInt16(origin.x())};
    QTest::mousePress(widget, Qt::LeftButton, {}, QPoint(50, 50));
    QTimer::singleShot(0, [&] {
        QTest::mouseMove(widget, QPoint(52, 51));
        QTest::mouseMove(widget, QPoint(58, 50));
    });
    EXPECT_TRUE(WaitMouseMoved(start));
    QTimer::singleShot(0, [&] {
        QTest::mouseMove(widget, QPoint(51, 50));
        QTest::mouseRelease(widget, Qt::LeftButton, {}, QPoint(51, 50));
    });
    EXPECT_FALSE(WaitMouseMoved(start));
    // The button is already up: false at once, not a wait for some later mouse event.
    EXPECT_FALSE(WaitMouseMoved(start));
    DisposeWindow(w);
}
