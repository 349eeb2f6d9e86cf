// The progress window offscreen: the program bundle's nib and strings, the bar on the real
// controls, Stop pressed during a real export through the AVI component, and the window's
// modality while the engine pumps events.
#include "cineloom/ui/progress/ProgressWindow.h"

#include "clipwright/client/ClipwrightClient.h"
#include "cineloom/engine/export/MVModelCompExporter.h"
#include "cineloom/engine/model/EngineGlobals.h"
#include "testing/cineloom/ExportTestSupport.h"
#include "testing/cineloom/ModelFixtures.h"

#include "library/Foundation/TempDirectory.h"
#include "hitoolbox/Controls.h"
#include "hitoolbox/EventLoop.h"
#include "hitoolbox/MacWindows.h"
#include "quicktime/MovieExport.h"
#include "toolbox/FixMath.h"
#include "testing/support/ControlByID.h"

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

using namespace modeltest;
using namespace exportsupport;
using vardo::test::FfprobeValue;
using vardo::test::ReadFile;

namespace {

const ComponentDescription kMJAV{MovieExportType, 'MJAV', 'VRDO', 0, 0};

// Finds the control without the presenter's help, but under the same 'Cnlm' signature that the
// presenter uses.
ControlRef ControlIn(WindowRef window, SInt32 id) { return vardo::test::ControlByID(window, 'Cnlm', id); }

// Reads the text back from the control as UTF-8, so the ellipsis compares equal to the test's
// literals. A failed read or a null text gives an empty string, which no expected message matches.
std::string MessageOf(WindowRef window) {
    CFStringRef text = nullptr;
    if (GetControlData(ControlIn(window, kCNLProgressMessageBoxCtlID), 0,
                       kControlStaticTextCFStringTag, sizeof text, &text, nullptr) != noErr ||
        !text)
        return {};
    char buffer[256] = {};
    CFStringGetCString(text, buffer, sizeof buffer, kCFStringEncodingUTF8);
    CFRelease(text);
    return buffer;
}

// The bar as the control holds it and as its widget shows it.
struct Bar {
    SInt32 minimum, maximum, value;
    int shown;
    // All four fields take part, so one comparison checks the control's range and value and the
    // widget together.
    bool operator==(const Bar&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Bar& b) {
    return os << b.minimum << ".." << b.maximum << " at " << b.value << " (shown " << b.shown
              << ")";
}
Bar BarOf(WindowRef window) {
    ControlRef c = ControlIn(window, kCNLProgressBarCtlID);
    auto* widget = static_cast<QProgressBar*>(vardo::hit::ControlWidget(c));
    // -1 lies outside the 0..100 bar, so a missing widget fails the comparison instead of passing
    // for an empty bar.
    return {GetControl32BitMinimum(c), GetControl32BitMaximum(c), GetControl32BitValue(c),
            widget ? widget->value() : -1};
}

QWidget* StopButton(WindowRef window) {
    return static_cast<QWidget*>(vardo::hit::ControlWidget(ControlIn(window, 4992)));
}

// Commands and other events that reach a target.
struct Seen {
    std::vector<UInt32> commands;
    std::vector<UInt32> classes;
};

// Notes the class of each event and, for commands, the ID as well. Returning noErr marks the event
// as handled, so one taken at a window does not go on to the application's recorder and get
// counted twice.
OSStatus RecordEvent(EventHandlerCallRef, EventRef event, void* data) {
    auto* seen = static_cast<Seen*>(data);
    seen->classes.push_back(GetEventClass(event));
    if (GetEventClass(event) == kEventClassCommand) {
        HICommand command{};
        GetEventParameter(event, kEventParamDirectObject, typeHICommand, nullptr, sizeof command,
                          nullptr, &command);
        seen->commands.push_back(command.commandID);
    }
    return noErr;
}

// Builds a command marked as a menu choice. The caller owns the returned event, and Post gives
// that reference up.
EventRef MenuCommand(UInt32 id) {
    HICommand command{};
    command.attributes = kHICommandFromMenu;
    command.commandID = id;
    EventRef e = nullptr;
    CreateEvent(nullptr, kEventClassCommand, kEventCommandProcess, 0, 0, &e);
    SetEventParameter(e, kEventParamDirectObject, typeHICommand, sizeof command, &command);
    return e;
}

// Carries only the window it is meant for, which is what ties the click to a window other than the
// progress window.
EventRef MouseDownIn(WindowRef window) {
    EventRef e = nullptr;
    CreateEvent(nullptr, kEventClassMouse, kEventMouseDown, 0, 0, &e);
    SetEventParameter(e, kEventParamWindowRef, typeWindowRef, sizeof window, &window);
    return e;
}

// An event of the program's own class: no user input, so the pump serves it.
constexpr UInt32 kOwnClass = 'Cnlm';
EventRef OwnEvent() {
    EventRef e = nullptr;
    CreateEvent(nullptr, kOwnClass, 1, 0, 0, &e);
    return e;
}

void Post(EventRef e) {
    // The queue takes its own reference, so the release below drops only the creator's.
    PostEventToQueue(GetMainEventQueue(), e, kEventPriorityStandard);
    ReleaseEvent(e);
}

// Gives each test the real presenter, an empty event queue and a private folder tree. Afterwards
// it restores the global version and TMPDIR and detaches the presenter. The folders sit inside one
// temporary directory so that Leftovers can search them.
class ProgressWindow : public ::testing::Test {
protected:
    void SetUp() override {
        UseProgressWindow();
        oldVersion = gCNLSystemVersion;
        // High enough that a pump takes events of every kind; the last test lowers it for the
        // older behaviour.
        gCNLSystemVersion = 0x1040;
        work = dir.Path("work");
        out = dir.Path("out");
        std::filesystem::create_directories(work);
        std::filesystem::create_directories(out);
        gTempDirectory.SetPrfTempDir(RefOf(work));
        const char* tmp = std::getenv("TMPDIR");
        // An empty string stands for an unset variable, and TearDown then removes TMPDIR instead
        // of setting it to nothing.
        oldTmp = tmp ? tmp : "";
        setenv("TMPDIR", dir.path().c_str(), 1);
        prefs.model.fWorkFileWidth = 640;
        prefs.model.fWorkFileHeight = 480;
        model.Init();
        // Events left by an earlier test would upset the queue counts checked below.
        FlushEventQueue(GetMainEventQueue());
    }
    void TearDown() override {
        gCNLSystemVersion = oldVersion;
        if (oldTmp.empty())
            unsetenv("TMPDIR");
        else
            setenv("TMPDIR", oldTmp.c_str(), 1);
        SetProgressPresenter(nullptr);
        FlushEventQueue(GetMainEventQueue());
        model.Init();
        RemoveEditorTempFolder();
        QApplication::processEvents();
    }
    // Makes a 30 fps test picture with a mono 22050 Hz tone, the same size, rate and sound as the
    // export asks for. Two seconds therefore give 60 frames, the number checked on the finished
    // file.
    std::string Clip(const char* leaf, int seconds) {
        const std::string path = dir.Path(leaf);
        const std::string d = std::to_string(seconds);
        EXPECT_TRUE(RunCommand({"ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i",
                                "testsrc=s=640x480:r=30:d=" + d, "-f", "lavfi", "-i",
                                "sine=f=440:r=22050:d=" + d, "-c:v", "mjpeg", "-huffman",
                                "default", "-c:a", "pcm_s16le", "-ac", "1", path})
                        .ok());
        return path;
    }
    void Add(const std::string& clip, double seconds) {
        FSRef ref = RefOf(clip);
        model.AddMovieInStoryBoard(&ref, -1, nullptr, false, 80, 60, kMVMRotationNone);
        // Relies on the insertion at -1 having appended: with one movie in the model the new item
        // has index 0.
        StoryBoardItem* item = model.GetStoryBoardItem(short(model.GetMovieCount() - 1));
        item->GetPlayTime()->SetPlayStartTime(0);
        item->GetPlayTime()->SetPlayEndTime(seconds);
        // With no transition, no playing time is shared with a neighbour and the clip's full
        // length goes into the movie.
        item->GetTransition()->SetTransitionType(kMVMTransitionNone);
    }
    // The ordinary export through the real AVI component, 640 x 480 at 30 fps with the sound.
    long ExportThroughClipwright(MVModelCompExporter& exporter, const char* leaf) {
        MVModelAtomExportFormat f = exporter.GetFormat(kMJAV);
        f.componentVersion = 0x00010003;
        ComponentDescription c = kMJAV;
        ComponentInstance ci = OpenComponent(FindNextComponent(nullptr, &c));
        // The sound rate is 16.16 fixed point like the sizes, hence the shift; 16 bits and one
        // channel follow it.
        EXPECT_EQ(SetClipwrightComponent(ci, Long2Fix(640), Long2Fix(480), 30.0, 22050u << 16,
                                         16, 1),
                  noErr);
        FSRef folder = RefOf(out);
        CFStringRef name = Str(leaf);
        long code = CodeOf(
            [&] { exporter.MVModelExporter::Export(&folder, name, 'MJAV', 'Cnlm', ci, f); });
        CFRelease(name);
        CloseComponent(ci);
        return code;
    }
    // Temporary folders of exports and pieces of smart rendering.
    size_t Leftovers() {
        // Adds up the AVI files below the work folder and, below the whole test folder, the names
        // that begin with _Exporter. Work lies inside the test folder, so one entry could count
        // twice; that is harmless because callers only compare with zero. The source clips and
        // finished movies are outside work and do not count.
        size_t n = 0;
        for (const auto& e : std::filesystem::recursive_directory_iterator(work))
            n += e.path().extension() == ".avi";
        for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path()))
            n += e.path().filename().string().rfind("_Exporter", 0) == 0;
        return n;
    }
    // Calls the movie progress procedure the way QuickTime does, with the progress object passed
    // as the reference constant. The fraction becomes 16.16 fixed point: 0.5 is sent as 32768 and
    // 1.5 as 98304.
    OSErr Send(MVModelProgress& p, short message, double percent = 0) {
        return MVModelMovieProgress(nullptr, message, 0, Fixed(percent * 65536.0),
                                    reinterpret_cast<long>(&p));
    }

    Preferences prefs;
    TempFolder dir;
    std::string work, out, oldTmp;
    CineloomModel model;
    SInt32 oldVersion = 0;
};

} // namespace

// Takes one progress object through a two-step operation and then reuses it for another kind,
// comparing the control and its widget after each message.
TEST_F(ProgressWindow, TheNibsWindowShowsTheMessageAndTheBarFollowsTheProgress) {
    MVModelProgress progress;
    progress.SetMessage(2);
    progress.SetTotal(2);
    progress.SetCount(0);
    ASSERT_EQ(Send(progress, movieProgressOpen), noErr);
    WindowRef w = progress.GetDialog();
    ASSERT_NE(w, nullptr) << "the nib of the program bundle";
    WindowClass windowClass = 0;
    GetWindowClass(w, &windowClass);
    EXPECT_EQ(windowClass, WindowClass(kMovableModalWindowClass));
    EXPECT_TRUE(IsWindowVisible(w));
    EXPECT_TRUE(IsWindowActive(w));
    // The text of the bundle's strings for the kind, in the control and its widget.
    EXPECT_EQ(MessageOf(w), "Exporting…");
    auto* label = static_cast<QLabel*>(
        vardo::hit::ControlWidget(ControlIn(w, kCNLProgressMessageBoxCtlID)));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text().toStdString(), "Exporting…");
    EXPECT_EQ(BarOf(w), (Bar{0, 100, 0, 0}));

    // Two steps: each fills half the bar, the first close keeps the window.
    struct Step {
        // Expected bar: 0.5 of the first of two steps gives 25, the out-of-range 1.5 leaves it
        // there, and so does the first close. The second open starts from 50, 0.5 of that step
        // gives (1 + 0.5) / 2 = 75, and the last close fills the bar and hides the window.
        short message;
        double percent;
        SInt32 bar;
        bool visible;
    } steps[] = {
        {movieProgressUpdatePercent, 0.5, 25, true}, {movieProgressUpdatePercent, 1.5, 25, true},
        {movieProgressClose, 1.0, 25, true},         {movieProgressOpen, 0, 50, true},
        {movieProgressUpdatePercent, 0.5, 75, true}, {movieProgressClose, 1.0, 100, false},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(std::to_string(s.message) + " " + std::to_string(s.percent));
        EXPECT_EQ(Send(progress, s.message, s.percent), noErr);
        EXPECT_EQ(BarOf(w), (Bar{0, 100, s.bar, s.bar}));
        EXPECT_EQ(bool(IsWindowVisible(w)), s.visible);
    }
    // The count goes up between the steps but not after the last close, so it ends at 1 with a
    // total of 2.
    EXPECT_EQ(progress.GetCount(), 1);

    // Another kind later: the same window with the new text.
    progress.Reset();
    progress.SetMessage(1);
    progress.SetTotal(1);
    ASSERT_EQ(Send(progress, movieProgressOpen), noErr);
    // Reset hides the window without disposing it, so the next operation gets the same reference
    // back.
    EXPECT_EQ(progress.GetDialog(), w);
    EXPECT_EQ(MessageOf(w), "Rendering…");
    EXPECT_EQ(BarOf(w).value, 0);
    progress.Reset();
    EXPECT_FALSE(IsWindowVisible(w));
}

// Cancels a running export by a click on the real button. The ten-second clip leaves the timer
// time to see the bar move, and a file already at the target shows whether a cancelled export
// touches it.
TEST_F(ProgressWindow, StopPressedDuringARealExportEndsItAndKeepsTheFileThere) {
    const std::string clip = Clip("clip.avi", 10);
    Add(clip, 10);
    const std::string target = out + "/movie.avi";
    vardo::test::WriteFile(target, "the user's movie");
    MVModelCompExporter exporter(&model);
    exporter.Init();
    // The user presses Stop once the bar has moved.
    int presses = 0;
    EventLoopTimerRef timer = nullptr;
    // The callback captures nothing so that it can serve as a C function pointer. What it needs
    // comes through this struct, which must outlive the timer.
    struct Pressing {
        MVModelCompExporter* exporter;
        int* presses;
    } pressing{&exporter, &presses};
    auto press = [](EventLoopTimerRef, void* data) {
        auto* p = static_cast<Pressing*>(data);
        WindowRef w = p->exporter->GetProgress()->GetDialog();
        // Waits until the window exists, is visible and shows at least 1 on its bar, which puts
        // the press in the middle of the work. The counter keeps it to one press although the
        // timer repeats every millisecond.
        if (!w || !IsWindowVisible(w) || *p->presses > 0 ||
            GetControl32BitValue(ControlIn(w, kCNLProgressBarCtlID)) < 1)
            return;
        ++*p->presses;
        QTest::mouseClick(StopButton(w), Qt::LeftButton);
    };
    ASSERT_EQ(InstallEventLoopTimer(GetMainEventLoop(), 0, kEventDurationMillisecond, press,
                                    &pressing, &timer),
              noErr);
    // The press travels from the button's command through the window's handler to
    // ProgressStopCommand, and comes back here as the export's cancel code.
    EXPECT_EQ(ExportThroughClipwright(exporter, "movie.avi"), kUserCanceledCode);
    RemoveEventLoopTimer(timer);
    EXPECT_EQ(presses, 1);
    EXPECT_EQ(ReadFile(target), "the user's movie");
    EXPECT_EQ(Leftovers(), 0u);
    WindowRef w = exporter.GetProgress()->GetDialog();
    ASSERT_NE(w, nullptr);
    EXPECT_FALSE(IsWindowVisible(w)) << "the window goes away at the end";
}

namespace {

// State shared between the test body and Tick, which reaches it only through the timer's data
// pointer. exportAgain carries the fixture's export call into that free function.
struct During {
    MVModelCompExporter* exporter = nullptr;
    ProgressWindow* test = nullptr;
    WindowRef other = nullptr;
    ControlRef button = nullptr;
    std::function<long()> exportAgain;
    int ticks = 0;
    int ticksWhileShown = 0;
    long nestedCode = 0;
    int beepsAtClick = 0;
};

// Acts once, on the first tick that finds the window visible: it clicks in the other window, fills
// the queue and tries a second export. Later ticks only count.
void Tick(EventLoopTimerRef, void* data) {
    auto* d = static_cast<During*>(data);
    ++d->ticks;
    WindowRef w = d->exporter->GetProgress()->GetDialog();
    // The order of the tests matters. ticksWhileShown goes up only when the window is visible, and
    // it is raised before the work below, so a tick that fires inside the nested export returns
    // here.
    if (!w || !IsWindowVisible(w) || d->ticksWhileShown++ > 0)
        return;
    // A click on the other window's button, and a menu command, a click and an event of the
    // program's own waiting in the queue for the pump.
    d->beepsAtClick = vardo::hit::BeepCount();
    QTest::mouseClick(static_cast<QWidget*>(vardo::hit::ControlWidget(d->button)),
                      Qt::LeftButton);
    // These are posted, not sent, so they wait until the pump takes them out.
    Post(MenuCommand('Expo'));
    Post(MouseDownIn(d->other));
    Post(OwnEvent());
    // Runs on the same exporter from inside its first export, so it has to come back with an error
    // and leave that one going.
    d->nestedCode = d->exportAgain();
}

} // namespace

// Checks modality from three sides: a direct click is refused, queued input is dropped, and timers
// and the program's own events go on. Two recorders, at the other window and at the application,
// show where anything got through.
TEST_F(ProgressWindow, WhileItShowsOtherWindowsTakeNoInputAndTimersGoOn) {
    const std::string clip = Clip("clip.avi", 2);
    Add(clip, 2);
    // The main window: a button whose command, and clicks, the test watches.
    const Rect bounds = {100, 100, 300, 400};
    WindowRef other = nullptr;
    ASSERT_EQ(CreateNewWindow(kDocumentWindowClass, 0, &bounds, &other), noErr);
    const Rect buttonBounds = {20, 20, 44, 120};
    ControlRef button = nullptr;
    CFStringRef title = Str("Export");
    CreatePushButtonControl(other, &buttonBounds, title, &button);
    CFRelease(title);
    SetControlCommandID(button, 'Play');
    ShowWindow(other);
    Seen atWindow, atApplication;
    const EventTypeSpec windowKinds[] = {{kEventClassCommand, kEventCommandProcess},
                                         {kEventClassMouse, kEventMouseDown}};
    EventHandlerRef h1 = nullptr, h2 = nullptr;
    InstallEventHandler(GetWindowEventTarget(other), RecordEvent, 2, windowKinds, &atWindow, &h1);
    const EventTypeSpec appKinds[] = {{kEventClassCommand, kEventCommandProcess},
                                      {kEventClassMouse, kEventMouseDown},
                                      {kOwnClass, 1}};
    InstallApplicationEventHandler(RecordEvent, 3, appKinds, &atApplication, &h2);

    MVModelCompExporter exporter(&model);
    exporter.Init();
    During during;
    during.exporter = &exporter;
    during.other = other;
    during.button = button;
    during.exportAgain = [&] { return ExportThroughClipwright(exporter, "second.avi"); };
    EventLoopTimerRef timer = nullptr;
    ASSERT_EQ(InstallEventLoopTimer(GetMainEventLoop(), 0, kEventDurationMillisecond, Tick,
                                    &during, &timer),
              noErr);
    EXPECT_EQ(ExportThroughClipwright(exporter, "first.avi"), noErr);
    RemoveEventLoopTimer(timer);

    // The first visible tick does the work, so it takes a second one to show that timers kept
    // firing.
    EXPECT_GE(during.ticksWhileShown, 2) << "timers fire while the window shows";
    EXPECT_EQ(during.nestedCode, kMVMExporterGenericError);
    EXPECT_FALSE(std::filesystem::exists(out + "/second.avi"));
    EXPECT_TRUE(atWindow.commands.empty()) << "the click was refused";
    EXPECT_GE(vardo::hit::BeepCount(), during.beepsAtClick + 1);
    EXPECT_TRUE(atApplication.commands.empty()) << "the queued menu command was dropped";
    // Counted in both recorders, because a click let through could land at either.
    EXPECT_EQ(std::count(atWindow.classes.begin(), atWindow.classes.end(), kEventClassMouse) +
                  std::count(atApplication.classes.begin(), atApplication.classes.end(),
                             kEventClassMouse),
              0);
    // The whole list is compared, so this shows both that the own event came exactly once and that
    // nothing else reached the application.
    EXPECT_EQ(atApplication.classes, (std::vector<UInt32>{kOwnClass}))
        << "what is no user input is served";
    // An empty queue means the refused input was removed and cannot arrive late, once the window
    // has gone.
    EXPECT_EQ(GetNumEventsInQueue(GetMainEventQueue()), 0u);
    // The first export finished whole.
    const std::string first = out + "/first.avi";
    // Two seconds at 30 fps make 60 frames; a first export cut short by the nested one would have
    // fewer.
    EXPECT_EQ(FfprobeValue(first, "v:0", "stream=nb_read_frames", true), "60");
    EXPECT_EQ(FfprobeValue(first, "a:0", "stream=sample_rate"), "22050");
    EXPECT_EQ(Leftovers(), 0u);
    WindowRef w = exporter.GetProgress()->GetDialog();
    ASSERT_NE(w, nullptr);
    EXPECT_FALSE(IsWindowVisible(w));

    // With the window gone the same click is delivered.
    QTest::mouseClick(static_cast<QWidget*>(vardo::hit::ControlWidget(button)), Qt::LeftButton);
    // Proves that the button and the recorder work, without which the empty list above would say
    // nothing.
    EXPECT_EQ(atWindow.commands, (std::vector<UInt32>{'Play'}));
    // The recorders write to locals of this test, so the handlers must go before it returns.
    RemoveEventHandler(h1);
    RemoveEventHandler(h2);
    DisposeWindow(other);
}

// Runs the same progress object on both sides of version 0x1020. The version changes in the middle
// of the test, so the pumping has to follow the global's current value and not one read at
// start-up.
TEST_F(ProgressWindow, BeforeTenTwoOnlyClicksAndKeysArePumpedWhileTheWindowIsActive) {
    gCNLSystemVersion = 0x1015;
    const Rect bounds = {100, 100, 300, 400};
    WindowRef other = nullptr;
    ASSERT_EQ(CreateNewWindow(kDocumentWindowClass, 0, &bounds, &other), noErr);
    ShowWindow(other);
    Seen atApplication;
    const EventTypeSpec kinds[] = {{kEventClassMouse, kEventMouseDown}, {kOwnClass, 1}};
    EventHandlerRef h = nullptr;
    InstallApplicationEventHandler(RecordEvent, 2, kinds, &atApplication, &h);
    MVModelProgress progress;
    progress.SetTotal(1);
    ASSERT_EQ(Send(progress, movieProgressOpen), noErr);
    WindowRef w = progress.GetDialog();
    ASSERT_TRUE(IsWindowActive(w));

    // Only a percent pumps, and then only clicks and keys: the program's own event waits.
    Post(OwnEvent());
    // The own event was queued first, so the pump must reach past it to take this click.
    Post(MouseDownIn(other));
    EXPECT_EQ(Send(progress, movieProgressOpen), noErr);
    EXPECT_EQ(GetNumEventsInQueue(GetMainEventQueue()), 2u);
    EXPECT_EQ(Send(progress, movieProgressUpdatePercent, 0.5), noErr);
    // Of the two events the click is gone and the own event is left.
    EXPECT_EQ(GetNumEventsInQueue(GetMainEventQueue()), 1u);
    EXPECT_TRUE(atApplication.classes.empty()) << "the click in the other window was dropped";
    // A click on the window's own Stop still stops.
    QTest::mouseClick(StopButton(w), Qt::LeftButton);
    // The stop surfaces in the next progress call, which returns the cancel code; the window is
    // hidden by then.
    EXPECT_EQ(Send(progress, movieProgressUpdatePercent, 0.6), kUserCanceledCode);
    EXPECT_FALSE(IsWindowVisible(w));

    // From 10.2 on every kind is taken; the program's own event is served.
    gCNLSystemVersion = 0x1020;
    // Needed after a stop, so that the same object can open again and report noErr.
    progress.Reset();
    progress.SetTotal(1);
    ASSERT_EQ(Send(progress, movieProgressOpen), noErr);
    // Nothing new has been posted: what this pump serves is the own event that has waited since
    // before the first percent.
    EXPECT_EQ(Send(progress, movieProgressUpdatePercent, 0.1), noErr);
    EXPECT_EQ(GetNumEventsInQueue(GetMainEventQueue()), 0u);
    EXPECT_EQ(atApplication.classes, (std::vector<UInt32>{kOwnClass}));
    progress.Reset();
    RemoveEventHandler(h);
    DisposeWindow(other);
}
