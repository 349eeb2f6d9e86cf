// The disk-full alert that a transfer thread runs modally: an answer (the alert's OK or the
// hub's 'KTLA') that comes before the run has begun still ends it, so the thread goes on.
#include "haulier/app/Haulier.h"

#include "testing/support/TurnUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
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

} // namespace
