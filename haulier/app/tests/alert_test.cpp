// The disk-full alert that a transfer thread runs modally: an answer (the alert's OK or the
// hub's 'KTLA') that comes before the run has begun still ends it, so the thread goes on.
#include "haulier/app/HLLoadBundleObject.h"
#include "haulier/app/Haulier.h"

#include "testing/support/TurnUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

using vardo::test::TurnUntil;

TEST(HaulierAlert, AnAnswerBeforeTheModalRunBeginsStillEndsIt) {
    Haulier* haulier = new Haulier;
    haulier->mbLaunchPV = 1;  // the hub runs: the alert's OK is the disk-full answer
    haulier->oLoad = New<HLLoadBundle>();
    haulier->oLoad->init();
    haulier->oArtWindow = New<NSWindow>();
    haulier->oArtWindow->initWithContentRect(NSMakeRect(0, 0, 300, 120));
    LoadBundle& engine = haulier->oLoad->engine();
    engine.gWirelessConnectFlg = 0;  // USB: the answer does not quit

    // The disk is full and the alert is answered before the transfer thread reaches its run.
    engine.gHddOverFlg = 1;
    haulier->artOK(nullptr);
    std::atomic<bool> returned{false}, rescued{false};
    std::thread transfer([&] {
        haulier->showModalAlertWindow("HDDoverflows");
        returned = true;
    });
    // A run that waits for the answer given already is ended from a third thread after a long
    // while (the main thread then turns inside that run), so the test ends and says so.
    std::thread watchdog([&] {
        const auto end = std::chrono::steady_clock::now() + 30s;
        while (!returned && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(10ms);
        if (!returned) {
            rescued = true;
            NSApp->abortModal();
        }
    });
    EXPECT_TRUE(TurnUntil([&] { return returned.load(); }));
    transfer.join();
    watchdog.join();
    EXPECT_FALSE(rescued) << "the alert's run waited for an answer already given";
    EXPECT_EQ(engine.gHddOverFlg, 0);
    EXPECT_FALSE(NSApp->modalWindow());
    EXPECT_TRUE(TurnUntil([&] { return !haulier->oArtWindow->isVisible(); }));
    haulier->release();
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

} // namespace
