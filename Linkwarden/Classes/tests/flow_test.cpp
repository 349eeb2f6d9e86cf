// The controller's decisions: the page graph, the page stack, buttons and steps, the start-up
// checks that need no camera, what camera events lead to, the launch event's camera index, and
// the 'obit' that Haulier ('HlAp', here the Apple-event tests' peer) receives at every quit.
#include "Linkwarden/Classes/LWDFlow.h"

#include "testing/support/MissingTool.h"
#include "testing/support/TestSupport.h"

#include "corefoundation/CFRunLoop.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <thread>

// Handed to posix_spawn so that the peer inherits AE_PEER_RECORD, which SetUp sets before the peer
// starts.
extern char** environ;

namespace {

LWDDataManager Model(int mode, int type, int settingMode) {
    LWDDataManager m;
    m.Set_WizardMode(mode);
    m.Set_NetworkType(type);
    m.Set_CameraSettingMode(settingMode);
    return m;
}

// At D1 the wizard mode decides first: 1 and 2 have pages of their own, and 0 goes on to the
// network type, where 2 leads to D3_1, 3 to D3_3 and the rest of the rows to D2. Setting mode 1
// puts D4_2_1_0 in front of D4_2_1. An unknown page, mode 7 at D1 or type 5 at D2 falls back to
// D_Start.
TEST(PageGraph, NextPageByModeTypeAndSettingMode) {
    struct {
        const char* current;
        int mode, type, settingMode;
        const char* next;
    } cases[] = {
        {"D_Start", 0, -1, 0, "D1"},   {"D1", 1, -1, 0, "D3_M"},    {"D1", 2, -1, 0, "D4_2_2"},
        {"D1", 0, 2, 0, "D3_1"},       {"D1", 0, 3, 0, "D3_3"},     {"D1", 0, 5, 0, "D2"},
        {"D1", 0, -1, 0, "D2"},        {"D1", 7, 2, 0, "D_Start"},  {"D2", 0, 0, 0, "D3_2"},
        {"D2", 0, 1, 0, "D3_4"},       {"D2", 0, 5, 0, "D_Start"},  {"D3_1", 0, 2, 1, "D4_2_1_0"},
        {"D3_M", 1, 4, 0, "D4_2_1"},   {"D3_4", 0, 1, 1, "D4_2_1_0"}, {"D4_2_1_0", 0, 0, 0, "D4_2_1"},
        {"D4_2_1", 0, 0, 0, "D4_3"},   {"D4_2_2", 2, 0, 0, "D5"},   {"D4_3", 0, 0, 0, "D5"},
        {"D5", 0, 0, 0, "D_Start"},    {"nowhere", 0, 0, 0, "D_Start"},
    };
    for (auto c : cases) {
        LWDDataManager m = Model(c.mode, c.type, c.settingMode);
        EXPECT_EQ(lwd::NextPageID(c.current, m), c.next) << c.current << " " << c.mode << "/" << c.type;
    }
}

TEST(PageGraph, StackGoesBackAndRestarts) {
    lwd::PageStack s;
    // A new stack answers the start page and keeps it in its list, whereas the same call after
    // Restart takes it out and leaves the list empty.
    EXPECT_EQ(s.PopPrevious(), "D_Start");
    EXPECT_EQ(s.IDs(), (std::vector<std::string>{"D_Start"}));
    s.Push("D1");
    s.Push("D2");
    EXPECT_EQ(s.PopPrevious(), "D2");
    s.Restart();
    // Previous right after Go to start returns to the start page.
    EXPECT_EQ(s.PopPrevious(), "D_Start");
    EXPECT_TRUE(s.IDs().empty());
}

TEST(Controls, CloseButtonStepsAndNextTitle) {
    EXPECT_TRUE(lwd::CloseEnabled("D_Start", false, false));
    EXPECT_FALSE(lwd::CloseEnabled("D4_3", false, false));
    // On this page the second flag alone makes the difference; the start page can be closed with
    // both flags false.
    EXPECT_TRUE(lwd::CloseEnabled("D4_3", false, true));
    EXPECT_TRUE(lwd::CloseEnabled("D5", true, false));
    // Steps count from 1, so 2 lights the second entry; 0 and 5 lie outside the four and light
    // none.
    EXPECT_EQ(lwd::HighlightedSteps(2), (std::array<bool, 4>{false, true, false, false}));
    EXPECT_EQ(lwd::HighlightedSteps(0), (std::array<bool, 4>{}));
    EXPECT_EQ(lwd::HighlightedSteps(5), (std::array<bool, 4>{}));
    EXPECT_STREQ(lwd::NextButtonKey("D5"), "BtnName_Next_End");
    EXPECT_STREQ(lwd::NextButtonKey("D1"), "BtnName_Next_Normal");
}

TEST(Startup, FirmwareAndChecksWithoutCamera) {
    // For model 0x01650000 the value 0x0100FFFF, one below 0x01010000, is still refused, and
    // 0x01010000 itself passes. The other model is not held to this limit, even at 0.
    struct {
        UInt32 model, firmware;
        bool refused;
    } firmware[] = {{0x01650000, 0x0100FFFF, true}, {0x01650000, 0x00000000, true}, {0x01650000, 0x01010000, false},
                    {0x03150000, 0x00000000, false}};
    for (auto f : firmware)
        EXPECT_EQ(lwd::FirmwareRefused(f.model, f.firmware), f.refused) << std::hex << f.model << " " << f.firmware;

    struct {
        bool debug, guid;
        int index;
        const char* alert;
        bool quit;
        int indexAfter;
    } cases[] = {
        {false, false, 0, "ErrMes_FailedGetInfo", true, 0},
        {false, true, -1, "ErrMes_DirectLaunch", true, -1},
        {true, false, -1, "ErrMes_FailedConnect", false, 0},  // debug: no camera, goes on
        {false, true, 0, "ErrMes_FailedConnect", true, 0},    // no glue
    };
    for (auto c : cases) {
        // Startup reads this global and may change it, so each row sets it anew. The rows show the
        // order of the checks: a missing GUID wins over a valid index, then index -1 stops the
        // start, then the connection fails for want of a glue. Debug mode gets past the first two,
        // turning -1 into 0, and does not quit.
        g_cameraIndex = c.index;
        lwd::StartupResult r = lwd::Startup(c.debug, c.guid, nullptr, nullptr, 0);
        EXPECT_STREQ(r.alertKey, c.alert);
        EXPECT_EQ(r.quit, c.quit);
        EXPECT_EQ(g_cameraIndex, c.indexAfter);
    }
    g_cameraIndex = -1;
}

TEST(Events, CodesLeadToTheirAlertsAndQuit) {
    auto disconnected = lwd::ActionForEvent(KTL_CALLBACK_DISCONNECTED);
    EXPECT_EQ(disconnected.alertKeys.size(), 2u);
    EXPECT_STREQ(disconnected.alertKeys[0], "ErrMes_Disconnect_1of2");
    EXPECT_TRUE(disconnected.quit);
    auto battery = lwd::ActionForEvent(KTL_CALLBACK_LOW_BATTERY);
    EXPECT_STREQ(battery.alertKeys[1], "ErrMes_LowBattery_2of2");
    EXPECT_TRUE(battery.quit);
    auto quit = lwd::ActionForEvent(KTL_CALLBACK_QUIT);
    EXPECT_TRUE(quit.alertKeys.empty());
    EXPECT_TRUE(quit.quit);
    auto none = lwd::ActionForEvent(KTL_CALLBACK_NONE);
    EXPECT_TRUE(none.alertKeys.empty());
    EXPECT_FALSE(none.quit);
}

TEST(LaunchEvent, DirectParameterIsTheCameraIndex) {
    struct {
        DescType type;
        SInt32 value;
        int index;
    } cases[] = {{typeSInt16, 3, 3}, {typeSInt16, -2, -2}, {typeSInt32, 5, 5}, {0, 0, -1}};
    // Type 0 stands for an event without a direct parameter: the callback must answer an error and
    // leave the index at -1. Negative values come through as sent, so judging the range is up to
    // whoever uses the index.
    for (auto c : cases) {
        g_cameraIndex = -1;
        AppleEvent e{};
        const OSType target = 'LKWD';
        ASSERT_EQ(AEBuildAppleEvent('GLYM', kAEOpenDocuments, typeApplSignature, &target, sizeof target,
                                    kAutoGenerateReturnID, kAnyTransactionID, &e, nullptr, ""),
                  noErr);
        if (c.type == typeSInt16) {
            // Copied into a real SInt16 so that the bytes handed over match the declared type and
            // size whatever the byte order.
            SInt16 v = SInt16(c.value);
            AEPutParamPtr(&e, keyDirectObject, typeSInt16, &v, sizeof v);
        } else if (c.type == typeSInt32) {
            AEPutParamPtr(&e, keyDirectObject, typeSInt32, &c.value, sizeof c.value);
        }
        OSErr err = lwd::AEOpenDocForLWCallback(&e, nullptr, 0);
        EXPECT_EQ(err == noErr, c.type != 0);
        EXPECT_EQ(g_cameraIndex, c.index);
        AEDisposeDesc(&e);
    }
    g_cameraIndex = -1;
}

// Haulier's stand-in: the Apple-event tests' peer owning 'HlAp', recording what it gets.
class Obit : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DBUS_SESSION_BUS_ADDRESS"))
            VARDO_MISSING_TOOL() << "needs a session bus";
        fRecord = fDir.Path("peer.log");
        setenv("AE_PEER_RECORD", fRecord.c_str(), 1);
    }
    void TearDown() override {
        // fPeer stays -1 when no peer was started, and kill with -1 would signal every process
        // this user may signal. waitpid then collects the killed child, so no zombie is left.
        if (fPeer > 0) {
            kill(fPeer, SIGKILL);
            waitpid(fPeer, nullptr, 0);
        }
    }
    void StartPeer() {
        const char* argv[] = {AE_TEST_PEER, "HlAp", "ok", nullptr};
        ASSERT_EQ(posix_spawn(&fPeer, AE_TEST_PEER, nullptr, nullptr, const_cast<char**>(argv), environ), 0);
        // posix_spawn can return before the peer is listening, and an event sent too early could
        // find no owner of 'HlAp'.
        ASSERT_TRUE(WaitFor("ready"));
    }
    bool WaitFor(const std::string& text) {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (Record().find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() > until)
                return false;
            // Turns the run loop instead of sleeping, so that this process's own sources are
            // served during the wait; each slice lasts at most 0.02 seconds.
            CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.02, true);
        }
        return true;
    }
    std::string Record() const {
        FILE* f = std::fopen(fRecord.c_str(), "r");
        if (!f)
            return "";
        std::string s;
        char buf[256];
        while (std::fgets(buf, sizeof buf, f))
            s += buf;
        std::fclose(f);
        return s;
    }
    vardo::test::TempFolder fDir{"obit"};
    std::string fRecord;
    pid_t fPeer = -1;
};

TEST_F(Obit, HaulierHearsOneObitNamingLinkwarden) {
    StartPeer();
    EXPECT_EQ(lwd::QuitSequence(nullptr), noErr);
    ASSERT_TRUE(WaitFor("event aevt obit"));
    std::string r = Record();
    EXPECT_NE(r.find("event aevt obit from-self=0 param=appa:4:LKWD"), std::string::npos) << r;
    // First and last match at the same place mean a single obit; the wait above has already shown
    // that there is one.
    EXPECT_EQ(r.find("obit"), r.rfind("obit"));
}

TEST_F(Obit, WithoutHaulierTheQuitGoesOn) {
    // No peer is started here, so sending fails, and the error must come back to the caller
    // instead of holding up the quit.
    EXPECT_NE(lwd::QuitSequence(nullptr), noErr);
}

} // namespace
