// The disk-full alert that a transfer thread runs modally: an answer (the alert's OK or the
// hub's 'KTLA') that comes before the run has begun still ends it, so the thread goes on; the
// hub's finish event ends the program at any moment of the alert.
#include "haulier/app/HLLoadBundleObject.h"
#include "haulier/app/Haulier.h"

#include "testing/support/TurnUntil.h"
#include "testing/support/WorkersPanel.h"

#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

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
    return haulier;
}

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
    EXPECT_TRUE(TurnUntil([&] { return !haulier->oArtWindow->isVisible(); }));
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
