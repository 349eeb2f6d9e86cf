// The disk-full alert that a transfer thread runs modally: an answer (the alert's OK or the
// hub's 'KTLA') that comes before the run has begun still ends it, so the thread goes on; the
// hub's finish event ends the program at any moment of the alert.
#include "haulier/app/HLLoadBundleObject.h"
#include "haulier/app/Haulier.h"

#include "testing/support/TurnUntil.h"
#include "testing/support/WorkersPanel.h"

#include "hitoolbox/CarbonEvents.h"
#include "hitoolbox/MacWindows.h"

#include <QGuiApplication>
#include <QLabel>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

using vardo::test::TurnUntil;

// The controller with its engine and its alert window, the hub running (the alert's OK is then
// the disk-full answer).
Haulier* NewController() {
    Haulier* haulier = new Haulier;
    haulier->mbLaunchPV = 1;
    haulier->oLoad = New<HLLoadBundle>();
    haulier->oLoad->init();
    haulier->oArtWindow = New<NSWindow>();
    haulier->oArtWindow->initWithContentRect(NSMakeRect(0, 0, 300, 120));
    haulier->oLaunchArt = New<NSTextField>();
    haulier->oLaunchArt->attachWidget(new QLabel(haulier->oArtWindow->contentView()->widget()));
    return haulier;
}

// The text the alert shows, or empty when it is not on the screen.
std::string AlertShown(Haulier* haulier) {
    if (!haulier->oArtWindow->isVisible())
        return {};
    Ref<NSString> text = haulier->oLaunchArt->stringValue();
    return text ? text->UTF8String() : "";
}

// The modes the engine's side would tell the hub, and the program's ends asked for.
struct Heard : HLEngineHooks {
    void sendChangeModeAE(int mode) override { modes.push_back(mode); }
    std::vector<int> modes;
};
class EndsAsked {
public:
    EndsAsked() {
        NSApplication::SetTerminateHookForTesting([this] { ++ends; });
    }
    ~EndsAsked() { NSApplication::SetTerminateHookForTesting(nullptr); }
    int ends = 0;
};

// Ends a modal run that waits for an answer nobody gives, from a thread of its own after a long
// while (the main thread may be inside that run, or waiting for the thread that runs it), so
// the test ends and says so.
class Rescue {
public:
    explicit Rescue(const std::atomic<bool>& returned)
        : fWatch([this, &returned] {
              std::unique_lock<std::mutex> lock(fMutex);
              if (!fDone.wait_for(lock, 30s, [&] { return returned.load() || fStop; })) {
                  rescued = true;
                  NSApp->abortModal();
              }
          }) {}
    ~Rescue() {
        {
            std::lock_guard<std::mutex> lock(fMutex);
            fStop = true;
        }
        fDone.notify_all();
        fWatch.join();
    }
    std::atomic<bool> rescued{false};

private:
    std::mutex fMutex;
    std::condition_variable fDone;
    bool fStop = false;
    std::thread fWatch;
};

// Runs work on the main thread once it turns inside a modal run (Qt's nested loop), as an event
// that arrives while the alert is up; looks again at each turn until then, never once cancelled.
void InsideTheRun(std::function<void()> work, std::shared_ptr<std::atomic<bool>> cancelled) {
    if (*cancelled)
        return;
    if (QThread::currentThread()->loopLevel() > 0) {
        work();
        return;
    }
    QTimer::singleShot(1, qApp, [work, cancelled] { InsideTheRun(work, cancelled); });
}

TEST(HaulierAlert, AnAnswerBeforeTheModalRunBeginsStillEndsIt) {
    Haulier* haulier = NewController();
    LoadBundle& engine = haulier->oLoad->engine();
    engine.gWirelessConnectFlg = 0;  // USB: the answer does not quit

    // The disk is full and the alert is answered before the transfer thread reaches its run.
    engine.gHddOverFlg = 1;
    haulier->artOK(nullptr);
    std::atomic<bool> returned{false};
    std::thread transfer([&] {
        haulier->showModalAlertWindow("HDDoverflows");
        returned = true;
    });
    {
        Rescue rescue(returned);
        EXPECT_TRUE(TurnUntil([&] { return returned.load(); }));
        transfer.join();
        EXPECT_FALSE(rescue.rescued) << "the alert's run waited for an answer already given";
    }
    EXPECT_EQ(engine.gHddOverFlg, 0);
    EXPECT_FALSE(NSApp->modalWindow());
    // The alert the thread asked for has reached the main thread, and is not shown: nobody would
    // be left to answer it.
    EXPECT_TRUE(TurnUntil([&] { return !haulier->alertAsked(); }));
    EXPECT_FALSE(haulier->oArtWindow->isVisible());
    haulier->release();
}

// The hub's finish event before the disk-full alert's modal run has begun (the transfer thread
// reaches it while the shutdown waits for that thread), while it runs, or just after the hub
// answered it: the program ends each time, with nobody left to answer the alert.
TEST(HaulierAlert, TheFinishEventEndsTheProgramAtAnyMomentOfTheDiskFullAlert) {
    enum class Moment { BeforeTheRun, DuringTheRun, AfterTheAnswer };
    for (Moment moment : {Moment::BeforeTheRun, Moment::DuringTheRun, Moment::AfterTheAnswer}) {
        SCOPED_TRACE(int(moment));
        Haulier* haulier = NewController();
        LoadBundle& engine = haulier->oLoad->engine();
        engine.gWirelessConnectFlg = 0;
        engine.gHddOverFlg = 1;
        NSApp->setDelegate(haulier);
        // The transfer thread reaches the alert when let go; the shutdown waits for it as the
        // program's own does (serving what it asks of the main thread meanwhile).
        std::mutex gateMutex;
        std::condition_variable gate;
        bool letGo = moment != Moment::BeforeTheRun;
        std::atomic<bool> returned{false}, shutDown{false};
        std::thread transfer([&] {
            {
                std::unique_lock<std::mutex> lock(gateMutex);
                gate.wait(lock, [&] { return letGo; });
            }
            haulier->showModalAlertWindow("HDDoverflows");
            returned = true;
        });
        NSApplication::SetTerminateHookForTesting([&] {
            {
                std::lock_guard<std::mutex> lock(gateMutex);
                letGo = true;
            }
            gate.notify_all();
            hlengine::JoinServingMain(transfer);
            shutDown = true;
        });
        auto cancelled = std::make_shared<std::atomic<bool>>(false);
        {
            Rescue rescue(returned);
            switch (moment) {
            case Moment::BeforeTheRun:
                haulier->terminateApp();
                break;
            case Moment::DuringTheRun:
                InsideTheRun([haulier] { haulier->terminateApp(); }, cancelled);
                break;
            case Moment::AfterTheAnswer:
                InsideTheRun([haulier] { haulier->artOK(nullptr); }, cancelled);  // the hub's 'KTLA'
                EXPECT_TRUE(TurnUntil([&] { return returned.load(); }));
                EXPECT_FALSE(shutDown);
                haulier->terminateApp();
                break;
            }
            EXPECT_TRUE(TurnUntil([&] { return shutDown.load(); }));
            EXPECT_FALSE(rescue.rescued) << "the shutdown waited for an alert nobody could answer";
        }
        *cancelled = true;
        EXPECT_TRUE(returned);
        EXPECT_FALSE(NSApp->modalWindow());
        NSApplication::SetTerminateHookForTesting(nullptr);
        NSApp->setDelegate(nullptr);
        if (transfer.joinable())
            transfer.join();
        haulier->closeAlertWindow();
        haulier->release();
    }
}

// The transfer thread asks for an alert (the pictures' folder could not be shown) while the
// shutdown waits for that thread: the alert comes up inside the shutdown's wait and, once
// answered, the thread ends and the shutdown goes on.
TEST(HaulierAlert, AnAlertTheTransferThreadAsksForComesUpWhileTheShutdownWaitsForIt) {
    using vardo::test::AskWorkersPanelWhileMainWaits;
    const vardo::test::WorkersPanel panel = AskWorkersPanelWhileMainWaits([](const std::function<void()>& ask) {
        std::thread transfer(ask);
        hlengine::JoinServingMain(transfer);
    });
    EXPECT_FALSE(panel.rescued) << "the alert waited for a loop the shutdown's wait never turned";
    EXPECT_TRUE(panel.shown);
    EXPECT_EQ(panel.answer, NSAlertDefaultReturn);
}

// The camera pulled out before pictures of the import were on the disk: the program stands with
// its alert, says in the log how many were not imported (those still waiting and those a failed
// batch dropped without a word), is marked as ended by the camera's removal, and goes on until
// the alert is answered.
TEST(HaulierAlert, TheCameraRemovedMidImportNamesThePicturesNotImported) {
    struct Case {
        UInt32 waiting, dropped;
        const char* logged;
    };
    for (const Case& c : {Case{2, 0, ": 2 pictures of the import not imported"},
                          Case{0, 3, ": 3 pictures of the import not imported"},
                          Case{1, 1, ": 2 pictures of the import not imported"},
                          Case{1, 0, ": 1 picture of the import not imported"}}) {
        SCOPED_TRACE(c.logged);
        Haulier* haulier = new Haulier;
        haulier->mbLaunchPV = 1;
        haulier->oLoad = New<HLLoadBundle>();
        haulier->oLoad->init();
        haulier->oArtWindow = New<NSWindow>();
        haulier->oArtWindow->initWithContentRect(NSMakeRect(0, 0, 300, 120));
        LoadBundle& engine = haulier->oLoad->engine();
        engine.mHdlNum = c.waiting;
        engine.mDroppedByFailure = c.dropped;
        ::testing::internal::CaptureStderr();
        haulier->cameraRemoved();
        const std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find("the camera was disconnected" + std::string(c.logged) + "\n"), std::string::npos) << log;
        EXPECT_TRUE(TurnUntil([&] { return haulier->oArtWindow->isVisible(); }));
        EXPECT_EQ(haulier->mDeviceDisappearedTerminateAppFlag, 1);
        haulier->closeAlertWindow();
        haulier->release();
    }
}

// Alerts that come while one is up (a picture that could not be read, then pictures not offered,
// then a file not written) are each shown in turn, in the order they came, once the one before is
// answered (by its OK, the hub's 'KTLA' or its close box): none takes another's place, so every
// picture they tell of is told. An answer only takes its alert off the screen: the hub hears the
// import's mode from the import, not from the person's answer.
TEST(HaulierAlert, AlertsThatComeWhileOneIsUpAreEachShownInTurn) {
    Haulier* haulier = NewController();
    Heard heard;
    haulier->oLoad->engine().setHooks(&heard);
    haulier->oArtWindow->setDelegate(haulier);
    EndsAsked ends;
    const std::vector<std::string> texts = {"A picture could not be read, so 15 pictures were not imported.",
                                            "So 970 pictures were not offered for import.",
                                            "A file could not be written."};
    for (const std::string& text : texts)
        haulier->showAlertWindow(text);
    const std::vector<std::function<void()>> answers = {[&] { haulier->artOK(nullptr); },
                                                        [&] { haulier->oArtWindow->performClose(nullptr); },
                                                        [&] { haulier->artOK(nullptr); }};
    for (size_t i = 0; i < texts.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(TurnUntil([&] { return AlertShown(haulier) == texts[i]; })) << AlertShown(haulier);
        answers[i]();
    }
    EXPECT_TRUE(TurnUntil([&] { return !haulier->oArtWindow->isVisible(); }));
    EXPECT_TRUE(heard.modes.empty());
    EXPECT_EQ(ends.ends, 0);
    // A later alert comes up at once.
    haulier->showAlertWindow(texts[0]);
    EXPECT_TRUE(TurnUntil([&] { return AlertShown(haulier) == texts[0]; }));
    haulier->artOK(nullptr);
    haulier->oLoad->engine().setHooks(nullptr);
    haulier->release();
}

// The camera removed while an alert is up: the program ends only once the person has answered
// every alert, the one up first and then the removal's own (when it has pictures to name); never
// on its own, and never before the alert up was answered.
TEST(HaulierAlert, TheCameraRemovedEndsTheProgramOnlyOnceEveryAlertIsAnswered) {
    struct Case {
        UInt32 missed;
        std::vector<std::string> shown;  // in turn, each answered
    };
    const std::string first = "A picture could not be read, so 2 pictures were not imported.";
    for (const Case& c : {Case{3, {first, "The camera was disconnected, so 3 pictures were not imported."}},
                          Case{0, {first}}}) {
        SCOPED_TRACE(c.missed);
        Haulier* haulier = NewController();
        EndsAsked ends;
        haulier->showAlertWindow(first);
        haulier->oLoad->engine().mHdlNum = c.missed;
        haulier->cameraRemoved();
        for (const std::string& text : c.shown) {
            SCOPED_TRACE(text);
            EXPECT_TRUE(TurnUntil([&] { return AlertShown(haulier) == text; })) << AlertShown(haulier);
            EXPECT_EQ(ends.ends, 0) << "the program ended before its alerts were answered";
            haulier->artOK(nullptr);
        }
        EXPECT_EQ(ends.ends, 1);
        EXPECT_EQ(haulier->mDeviceDisappearedTerminateAppFlag, 1);
        haulier->closeAlertWindow();
        haulier->release();
    }
}

// An alert a transfer thread asks for (a picture that could not be read) is left to the main
// thread, which alone puts alerts up: the thread goes on at once, even while the main thread is
// busy, and the alert comes up once the main thread turns. It counts from the moment it is asked:
// the camera's removal, heard first with nothing else to tell, ends the program only once that
// alert has come up and been answered.
TEST(HaulierAlert, AnAlertAnotherThreadAsksForCountsFromTheMomentItIsAsked) {
    Haulier* haulier = NewController();
    haulier->oLoad->setHaulier(haulier);
    EndsAsked ends;
    std::promise<void> asked;
    std::thread transfer([&] {
        haulier->oLoad->engine().hooks().showReadFailure(3);
        asked.set_value();
    });
    EXPECT_EQ(asked.get_future().wait_for(20s), std::future_status::ready)
        << "the transfer thread waited for the main thread";
    EXPECT_TRUE(haulier->alertAsked());
    haulier->cameraRemoved();
    EXPECT_EQ(ends.ends, 0) << "the program ended before the alert asked for came up";
    EXPECT_TRUE(TurnUntil([&] { return AlertShown(haulier) == HLReadFailureText(3); })) << AlertShown(haulier);
    transfer.join();
    EXPECT_EQ(ends.ends, 0);
    haulier->artOK(nullptr);
    EXPECT_EQ(ends.ends, 1);
    haulier->closeAlertWindow();
    haulier->release();
}

// The window the keyboard is in.
QWindow* KeyboardIn() { return QGuiApplication::focusWindow(); }
QWindow* HandleOf(NSWindow* window) {
    auto* widget = static_cast<QWidget*>(vardo::hit::WindowQWidget(window->windowRef()));
    return widget ? widget->windowHandle() : nullptr;
}

// While an alert is up it keeps the keyboard, whatever window of the import comes up and takes
// the focus (the window manager gives it to a window just shown): the progress window or the
// viewer. Once it is answered the import's windows keep the focus they take. Escape on the
// progress window leaves the alert and the import as they are while the alert waits for its
// answer; once it is answered Escape ends the import.
TEST(HaulierAlert, WhileAnAlertIsUpItKeepsTheKeysAndEscapeOnTheImportLeavesItUp) {
    Haulier* haulier = NewController();
    HLLoadBundle* load = haulier->oLoad.get();
    load->oProgWindow = New<NSWindow>();
    load->oProgWindow->initWithContentRect(NSMakeRect(900, 600, 300, 100));
    load->setHaulier(haulier);
    EndsAsked ends;
    const std::string text = HLReadFailureText(2);
    haulier->showAlertWindow(text);
    ASSERT_TRUE(TurnUntil([&] { return AlertShown(haulier) == text; }));
    ASSERT_TRUE(TurnUntil([&] { return KeyboardIn() && KeyboardIn() == HandleOf(haulier->oArtWindow.get()); }));
    auto escape = [&] {
        EventRef e = nullptr;
        CreateEvent(nullptr, kEventClassKeyboard, kEventRawKeyDown, 0, 0, &e);
        const char ch = 0x1B;
        SetEventParameter(e, kEventParamKeyMacCharCodes, typeChar, sizeof ch, &ch);
        SendEventToEventTarget(e, GetWindowEventTarget(load->oProgWindow->windowRef()));
        ReleaseEvent(e);
    };
    // The next import's progress window comes up, and the window manager gives it the focus.
    std::vector<QWindow*> focused;
    QObject context;
    QObject::connect(qApp, &QGuiApplication::focusWindowChanged, &context, [&](QWindow* now) { focused.push_back(now); });
    load->engine().hooks().showProgress(false);
    ASSERT_TRUE(TurnUntil([&] { return load->oProgWindow->isVisible(); }));
    static_cast<QWidget*>(vardo::hit::WindowQWidget(load->oProgWindow->windowRef()))->activateWindow();
    ASSERT_TRUE(TurnUntil([&] {
        return std::find(focused.begin(), focused.end(), HandleOf(load->oProgWindow.get())) != focused.end();
    }));
    EXPECT_TRUE(TurnUntil([&] { return KeyboardIn() == HandleOf(haulier->oArtWindow.get()); }))
        << "the progress window kept the keyboard";
    escape();
    EXPECT_EQ(AlertShown(haulier), text) << "Escape took the alert away";
    EXPECT_EQ(ends.ends, 0) << "Escape ended the import under the alert";
    haulier->artOK(nullptr);
    EXPECT_TRUE(TurnUntil([&] { return !haulier->oArtWindow->isVisible(); }));
    static_cast<QWidget*>(vardo::hit::WindowQWidget(load->oProgWindow->windowRef()))->activateWindow();
    EXPECT_TRUE(TurnUntil([&] { return KeyboardIn() == HandleOf(load->oProgWindow.get()); }));
    escape();
    EXPECT_EQ(ends.ends, 1);
    load->oProgWindow->orderOut(nullptr);
    haulier->release();
}

// The viewer closed while the disk-full alert is up (the camera's events, a failed batch) leaves
// the alert to the person: it stays on the screen and the transfer thread waits for its answer.
TEST(HaulierAlert, AViewerClosedDuringTheDiskFullAlertLeavesItUp) {
    Haulier* haulier = NewController();
    haulier->oLoad->setHaulier(haulier);
    LoadBundle& engine = haulier->oLoad->engine();
    engine.gWirelessConnectFlg = 0;
    engine.gHddOverFlg = 1;
    const std::string text = HLDiskFullText("/home/a/Pictures", 2);
    std::atomic<bool> returned{false};
    std::thread transfer([&] {
        haulier->showModalAlertWindow(text);
        returned = true;
    });
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    std::atomic<bool> closed{false}, leftUp{false};
    {
        Rescue rescue(returned);
        InsideTheRun(
            [&] {
                engine.hooks().closeViewer();
                leftUp = engine.gHddOverFlg == 1 && AlertShown(haulier) == text && !returned;
                closed = true;
                haulier->artOK(nullptr);
            },
            cancelled);
        EXPECT_TRUE(TurnUntil([&] { return returned.load(); }));
        transfer.join();
        EXPECT_FALSE(rescue.rescued);
    }
    *cancelled = true;
    EXPECT_TRUE(closed);
    EXPECT_TRUE(leftUp) << "the close answered the alert";
    EXPECT_TRUE(TurnUntil([&] { return !haulier->oArtWindow->isVisible(); }));
    haulier->release();
}

// A file that could not be written: the alert names the folder and says why in words, or gives
// the system's number for a reason without words of its own.
TEST(HaulierAlert, AFileNotWrittenNamesTheFolderAndTheReason) {
    struct Case {
        OSErr why;
        const char* reason;
    } cases[] = {{dskFulErr, "Its disk is full."},
                 {afpAccessDenied, "You do not have permission to write there."},
                 {wPrErr, "Its disk can only be read."},
                 {fsDataTooBigErr, "The file is larger than that disk or this session allows."},
                 {ioErr, "The system gave error -36."}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(HLWriteFailureText("/home/a/Pictures/2026_12_16", c.why),
                  std::string("A file could not be written into the folder “/home/a/Pictures/2026_12_16”. ") +
                      c.reason);
    }
    // A folder's name is text, never a format.
    EXPECT_EQ(HLWriteFailureText("/tmp/%s%n", dskFulErr),
              "A file could not be written into the folder “/tmp/%s%n”. Its disk is full.");
}

// The disk-full alert says what to do, then where the pictures were to go and how many were
// not imported.
TEST(HaulierAlert, TheDiskFullAlertNamesTheFolderAndThePicturesNotImported) {
    const std::string first = "The disk is full. Make room on the disk, then press OK.\n\n";
    struct Case {
        UInt32 notImported;
        const char* then;
    } cases[] = {{6, "There is no room left in the folder “/home/a/Pictures”, so 6 pictures were not imported."},
                 {1, "There is no room left in the folder “/home/a/Pictures”, so 1 picture was not imported."},
                 {0, "There is no room left in the folder “/home/a/Pictures”."}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.notImported);
        EXPECT_EQ(HLDiskFullText("/home/a/Pictures", c.notImported), first + c.then);
    }
    // A folder's name is text, never a format.
    EXPECT_EQ(HLDiskFullText("/tmp/%s%n", 2),
              first + "There is no room left in the folder “/tmp/%s%n”, so 2 pictures were not imported.");
}

} // namespace
