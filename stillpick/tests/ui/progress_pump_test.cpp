// Stillpick's progress on the shared progress-window pump, offscreen: while the export's progress
// window shows, a click on another window and the queued menu command are refused while timers
// and the program's own events go on, and the window's Cancel still stops the export.
#include "stillpick/export/MVModelManualProgress.h"

#include "library/Foundation/ui/ProgressEventPump.h"
#include "hitoolbox/Controls.h"
#include "hitoolbox/EventLoop.h"
#include "hitoolbox/MacWindows.h"
#include "library/Foundation/FoundationException.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QTest>

#include <gtest/gtest.h>

#include <vector>

namespace {

// An event class that is neither a command nor the mouse, so an event of it stands for what the
// pump must still serve while it refuses input.
constexpr UInt32 kOwnClass = 'Stpk';

// What one handler saw, in order of arrival. The command IDs are kept apart because the event
// class alone cannot tell which command came through.
struct Seen {
    std::vector<UInt32> classes;
    std::vector<UInt32> commands;
};

// Returning noErr marks the event as handled, so one recorded at the other window goes no further
// up to the application's handler.
OSStatus Record(EventHandlerCallRef, EventRef event, void* data) {
    auto* seen = static_cast<Seen*>(data);
    seen->classes.push_back(GetEventClass(event));
    if (GetEventClass(event) == kEventClassCommand) {
        HICommand command{};
        GetEventParameter(event, kEventParamDirectObject, typeHICommand, nullptr, sizeof command, nullptr,
                          &command);
        seen->commands.push_back(command.commandID);
    }
    return noErr;
}

// Passes the command's ID on to the export's own handler, with the progress object as its data. An
// event without a readable HICommand is declined, which leaves it to the next handler.
OSStatus CancelHandler(EventHandlerCallRef, EventRef event, void* progress) {
    HICommand command{};
    if (GetEventParameter(event, kEventParamDirectObject, typeHICommand, nullptr, sizeof command, nullptr,
                          &command) != noErr)
        return eventNotHandledErr;
    return ManualProgressDialogEventHandler(command.commandID, progress);
}

// The queue keeps its own reference to a posted event, so the creator's reference is given up
// here. The caller must not use e afterwards.
void Post(EventRef e) {
    PostEventToQueue(GetMainEventQueue(), e, kEventPriorityStandard);
    ReleaseEvent(e);
}

EventRef Event(UInt32 cls, UInt32 kind) {
    EventRef e = nullptr;
    CreateEvent(nullptr, cls, kind, 0, 0, &e);
    return e;
}

// The export's progress window as Stillpick shows it: movable-modal with a Cancel button, its
// events served by the shared pump.
class PumpedDialog : public ProgressDialog {
public:
    PumpedDialog() {
        // QuickDraw's Rect runs top, left, bottom, right: this window is 300 wide and 100 high,
        // and the button below is 90 by 24 inside it.
        const Rect bounds{200, 200, 300, 500};
        CreateNewWindow(kMovableModalWindowClass, 0, &bounds, &fWindow);
        const Rect button{60, 200, 84, 290};
        CreatePushButtonControl(fWindow, &button, CFSTR("Cancel"), &fCancel);
        // The same ID is handed to fPump below. A press of the button arrives as a command with
        // this ID, which CancelHandler reads.
        SetControlCommandID(fCancel, 'not!');
    }
    ~PumpedDialog() override { DisposeWindow(fWindow); }
    void SetMessageText(const std::string&) override {}
    OSErr SetBar(long, long, long) override { return noErr; }
    // The pump is told of the window after it is shown and selected; Hide goes the other way and
    // tells the pump before the window disappears.
    void Show() override {
        ShowWindow(fWindow);
        SelectWindow(fWindow);
        fPump.WindowShown(fWindow);
    }
    void Hide() override {
        fPump.WindowHidden(fWindow);
        HideWindow(fWindow);
    }
    void ProcessEvents(MVModelManualProgress* progress) override {
        // The progress object is first known here, so the handler is installed on the first call
        // and fHandler keeps later calls from adding a second one.
        if (!fHandler) {
            const EventTypeSpec command{kEventClassCommand, kEventCommandProcess};
            InstallEventHandler(GetWindowEventTarget(fWindow), CancelHandler, 1, &command, progress, &fHandler);
        }
        fPump.Pump(false);
    }
    WindowRef fWindow = nullptr;
    ControlRef fCancel = nullptr;
    EventHandlerRef fHandler = nullptr;
    ProgressEventPump fPump{'not!'};
};

// Shared between the test body and Tick through the timer's data pointer. It lives on the test's
// stack, so the timer has to be removed before it goes out of scope.
struct During {
    PumpedDialog* dialog = nullptr;
    ControlRef otherButton = nullptr;
    int ticksWhileShown = 0;
    int beepsBefore = 0;
    bool cancel = false;
};

// Runs about every millisecond from the event loop, which is how it gets in while the export holds
// the pump. The first tick under the window sends the input to be refused; later ones press Cancel
// if the run asks for it.
void Tick(EventLoopTimerRef, void* data) {
    auto* d = static_cast<During*>(data);
    // Ticks before the window shows or after it is hidden are not counted, so the count speaks for
    // the time under the window.
    if (!IsWindowVisible(d->dialog->fWindow))
        return;
    if (d->ticksWhileShown++ == 0) {
        d->beepsBefore = vardo::hit::BeepCount();
        // Two routes are tried: this click goes straight to the button's widget, while the
        // mouse-down built next waits in the main event queue and names its window as a parameter.
        QTest::mouseClick(static_cast<QWidget*>(vardo::hit::ControlWidget(d->otherButton)), Qt::LeftButton);
        EventRef click = Event(kEventClassMouse, kEventMouseDown);
        WindowRef other = GetControlOwner(d->otherButton);
        SetEventParameter(click, kEventParamWindowRef, typeWindowRef, sizeof other, &other);
        Post(click);
        HICommand command{kHICommandFromMenu, 'Extr', {nullptr, 0}};
        EventRef menu = Event(kEventClassCommand, kEventCommandProcess);
        SetEventParameter(menu, kEventParamDirectObject, typeHICommand, sizeof command, &command);
        Post(menu);
        // Posted last, behind the click and the menu command, so its arrival shows that the pump
        // went on past both of them.
        Post(Event(kOwnClass, 1));
    } else if (d->cancel && GetNumEventsInQueue(GetMainEventQueue()) == 0) {
        // Once the pump has taken what waited in the queue, the window's own Cancel.
        QTest::mouseClick(static_cast<QWidget*>(vardo::hit::ControlWidget(d->dialog->fCancel)), Qt::LeftButton);
    }
}

TEST(StillpickProgressPump, OtherWindowsRefusedWhileTimersTickAndCancelStops) {
    vardo::hit::InitializeUserInterface();
    const Rect bounds{100, 100, 300, 400};
    WindowRef other = nullptr;
    ASSERT_EQ(CreateNewWindow(kDocumentWindowClass, 0, &bounds, &other), noErr);
    const Rect buttonBounds{20, 20, 44, 120};
    ControlRef button = nullptr;
    ASSERT_EQ(CreatePushButtonControl(other, &buttonBounds, CFSTR("Extract"), &button), noErr);
    SetControlCommandID(button, 'Extr');
    ShowWindow(other);
    Seen atWindow, atApplication;
    const EventTypeSpec windowKinds[] = {{kEventClassCommand, kEventCommandProcess}, {kEventClassMouse, kEventMouseDown}};
    const EventTypeSpec appKinds[] = {{kEventClassCommand, kEventCommandProcess},
                                      {kEventClassMouse, kEventMouseDown},
                                      {kOwnClass, 1}};
    // Both handlers stay installed over the two runs, which is why the records are emptied at the
    // start of each run.
    EventHandlerRef h1 = nullptr, h2 = nullptr;
    InstallEventHandler(GetWindowEventTarget(other), Record, 2, windowKinds, &atWindow, &h1);
    InstallEventHandler(GetApplicationEventTarget(), Record, 3, appKinds, &atApplication, &h2);

    for (bool cancel : {false, true}) {
        SCOPED_TRACE(cancel ? "cancelled" : "run to its end");
        atWindow = {};
        atApplication = {};
        auto* dialog = new PumpedDialog;
        MVModelManualProgress progress;
        progress.Init(dialog);
        // The fields follow the order of During: dialog, button, no ticks, no beeps, and whether
        // this run presses Cancel.
        During during{dialog, button, 0, 0, cancel};
        EventLoopTimerRef timer = nullptr;
        ASSERT_EQ(InstallEventLoopTimer(GetMainEventLoop(), 0, kEventDurationMillisecond, Tick, &during, &timer),
                  noErr);
        progress.Open(2, 1000);
        OSErr result = noErr;
        // The export's steps go on until the timer has ticked twice under the window; when
        // cancelling, until the window's Cancel (pressed once the queue is empty) has stopped them.
        for (QDeadlineTimer limit(60000);
             result == noErr && (cancel || during.ticksWhileShown < 3) && !limit.hasExpired();)
            result = progress.Increase();
        RemoveEventLoopTimer(timer);
        // Two holds for both runs: when cancelling, the first tick posts the input, and Cancel is
        // pressed on the second tick or later.
        EXPECT_GE(during.ticksWhileShown, 2) << "timers fire while the window shows";
        EXPECT_EQ(result, cancel ? OSErr(kUserCanceledCode) : noErr);
        // Cancelling hides the window before Close is called; a run to its end leaves it up until
        // Close.
        EXPECT_EQ(IsWindowVisible(dialog->fWindow), !cancel);
        progress.Close();
        EXPECT_FALSE(IsWindowVisible(dialog->fWindow));
        EXPECT_TRUE(atWindow.classes.empty()) << "the click on the other window was refused";
        EXPECT_TRUE(atApplication.commands.empty()) << "the queued menu command was dropped";
        EXPECT_EQ(atApplication.classes, (std::vector<UInt32>{kOwnClass})) << "what is no input is served";
        // The count was taken just before the input was sent, so beeps from an earlier run do not
        // help this check pass.
        EXPECT_GE(vardo::hit::BeepCount(), during.beepsBefore + 2);
        EXPECT_EQ(GetNumEventsInQueue(GetMainEventQueue()), 0u);
    }
    // With the window gone the same click is delivered.
    QTest::mouseClick(static_cast<QWidget*>(vardo::hit::ControlWidget(button)), Qt::LeftButton);
    // The same button that stayed silent during both runs now delivers its command, which shows
    // that the handler itself worked and the pump did the refusing.
    EXPECT_EQ(atWindow.commands, (std::vector<UInt32>{'Extr'}));
    RemoveEventHandler(h1);
    RemoveEventHandler(h2);
    DisposeWindow(other);
    QApplication::processEvents();
}

} // namespace
