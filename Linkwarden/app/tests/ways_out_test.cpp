// Every way the wizard ends tells the import program so, once: a peer owning the import
// program's signature records the events it gets, and dbus-monitor on the test's session bus
// records the calls carrying them; the camera is let go, and hears that pairing is complete only
// when a registration was written.
#include "support/WizardFixture.h"

#include "appleevents/AEWire.h"
#include "platform/appleevents/tests/support/AEPeer.h"

#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>

#include <sstream>

namespace {

// The event-carrying calls on the session bus, as dbus-monitor prints them.
class BusMonitor {
public:
    struct Call {
        UInt32 eventClass = 0, eventID = 0;
        Bytes wire;
    };

    BusMonitor() {
        int p[2];
        EXPECT_EQ(pipe2(p, O_CLOEXEC), 0);
        std::vector<std::string> args{"dbus-monitor", "--session",
                                      "type='method_call',interface='com.vardo.AppleEvent',member='Send'"};
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, p[1], 1);
        EXPECT_EQ(posix_spawnp(&fPid, "dbus-monitor", &fa, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&fa);
        close(p[1]);
        fOut = p[0];
    }
    ~BusMonitor() {
        if (fPid > 0) {
            kill(fPid, SIGTERM);
            waitpid(fPid, nullptr, 0);
        }
        close(fOut);
    }
    // Reads until `done` holds for the calls seen (or the monitor ends, or a long real wait).
    template <class F>
    bool ReadUntil(F done) {
        for (int i = 0; i < 400 && !done(Calls()); ++i)
            if (!Read())
                break;
        return done(Calls());
    }
    // The monitor is listening once the bus has given it its name.
    bool Listening() {
        for (int i = 0; i < 400 && fText.find("NameAcquired") == std::string::npos; ++i)
            Read();
        return fText.find("NameAcquired") != std::string::npos;
    }
    // The calls printed whole so far: the event's class and ID, then its wire form.
    std::vector<Call> Calls() const {
        std::vector<Call> calls;
        std::istringstream in(fText);
        std::string line;
        Call call;
        enum { Outside, Head, InBytes } state = Outside;
        int numbers = 0;
        while (std::getline(in, line)) {
            if (!line.empty() && line[0] != ' ') {
                // A new message: a call is taken only once its bytes were closed.
                state = line.find("member=Send") != std::string::npos ? Head : Outside;
                call = {};
                numbers = 0;
            } else if (state == Head && line.rfind("   uint32 ", 0) == 0 && numbers < 2) {
                (numbers++ == 0 ? call.eventClass : call.eventID) = UInt32(std::stoul(line.substr(10)));
            } else if (state == Head && line.rfind("   array of bytes [", 0) == 0) {
                state = InBytes;
            } else if (state == InBytes && line.rfind("   ]", 0) == 0) {
                calls.push_back(call);
                state = Outside;
            } else if (state == InBytes) {
                std::istringstream hex(line);
                unsigned b;
                while (hex >> std::hex >> b)
                    call.wire.push_back(uint8_t(b));
            }
        }
        return calls;
    }

private:
    // What the monitor printed within a short real wait; false once it has ended.
    bool Read() {
        pollfd q{fOut, POLLIN, 0};
        if (poll(&q, 1, 50) <= 0)
            return true;
        char buf[4096];
        ssize_t n = read(fOut, buf, sizeof buf);
        if (n <= 0)
            return false;
        fText.append(buf, size_t(n));
        return true;
    }

    pid_t fPid = -1;
    int fOut = -1;
    std::string fText;
};

enum class Way { QuitItem, CloseButtonYes, DebugModeCloseButtonYes, CameraRemoval, RefusedStartUp, WrittenRegistration };

struct WayRow {
    const char* what;
    Way way;
    const char* firmware;
    bool written;  // a registration reached the camera
};

std::ostream& operator<<(std::ostream& out, const WayRow& row) { return out << row.what; }

class WaysOut : public Wizard, public ::testing::WithParamInterface<WayRow> {
protected:
    const char* Firmware() const override { return GetParam().firmware; }

    void TakeTheWayOut(Way way) {
        if (way == Way::RefusedStartUp) {
            Launch();
            ASSERT_EQ(alerts.size(), 1u);
            EXPECT_EQ(alerts[0], LWDText("ErrMes_CameraFirmVer"));
            return;
        }
        if (way == Way::DebugModeCloseButtonYes)
            vardo::hit::HoldKeysForTesting(kDebugChord);
        Launch();
        vardo::hit::HoldKeysForTesting({});
        ASSERT_EQ(g_bDebugMode, way == Way::DebugModeCloseButtonYes);
        ASSERT_TRUE(alerts.empty()) << alerts[0];
        ASSERT_EQ(gTerminations, 0);
        switch (way) {
        case Way::QuitItem:
            Click("btnNext");
            ASSERT_EQ(Current(), "D1");
            ASSERT_TRUE(lw->validateMenuItem(Get<NSMenuItem>("quitItem").get()));
            Get<NSMenuItem>("quitItem")->choose();
            QApplication::processEvents();
            break;
        case Way::CloseButtonYes:
        case Way::DebugModeCloseButtonYes:  // the debug panel beside the wizard
            answers = {2};  // Yes
            Get<NSWindow>("dlgMain")->performClose(nullptr);
            QApplication::processEvents();
            break;
        case Way::CameraRemoval:
            Control("unplug 1");
            EXPECT_TRUE(RunUntil([&] { return gTerminations > 0; }));
            ASSERT_EQ(alerts.size(), 1u);
            EXPECT_EQ(alerts[0], LWDText("ErrMes_Disconnect_1of2") + "\n" + LWDText("ErrMes_Disconnect_2of2"));
            break;
        case Way::WrittenRegistration:
            DetailSettings("field-net");
            Click("btnNext");
            ASSERT_EQ(Current(), "D4_2_1");
            Click("btnNext");
            ASSERT_EQ(Current(), "D4_3") << (alerts.empty() ? "" : alerts.back());
            EXPECT_EQ(Completed(), "") << "not before the wizard ends";
            Click("btnNext");
            ASSERT_EQ(Current(), "D5");
            Click("btnNext");  // Finish
            break;
        case Way::RefusedStartUp:
            break;
        }
    }
};

TEST_P(WaysOut, OneObitNamingTheWizardAndTheCameraLetGo) {
    const WayRow& row = GetParam();
    SetGUID("0a1b2c3d-4e5f-6a7b-8c9d-aabbccddeeff");
    aetest::Peer haulier({"HlAp", "ok"});
    ASSERT_EQ(haulier.Line(), "ready");
    ASSERT_EQ(haulier.Line(), "event aevt oapp from-self=1 param=none");
    BusMonitor monitor;
    ASSERT_TRUE(monitor.Listening());

    TakeTheWayOut(row.way);
    ASSERT_EQ(gTerminations, 1);
    EXPECT_EQ(lw->glue()->CameraHandle(), KTL_HANDLE(0)) << "the camera let go";
    EXPECT_EQ(Completed(), row.written ? "1" : "");

    // A last event of the test's own, answered, closes the record: whatever the wizard sent
    // came before it.
    AppleEvent mark = aetest::EventTo('HlAp', kCoreEventClass, kAEOpenDocuments);
    AppleEvent reply{};
    EXPECT_EQ(AESendMessage(&mark, &reply, kAEWaitReply, kNoTimeOut), noErr);
    AEDisposeDesc(&mark);
    AEDisposeDesc(&reply);

    std::vector<std::string> events;
    for (std::string line = haulier.Line(); !line.empty() && line.find(" odoc ") == std::string::npos;
         line = haulier.Line())
        events.push_back(line);
    ASSERT_EQ(events.size(), 1u) << (events.empty() ? "no event" : events.back());
    EXPECT_EQ(events[0], "event aevt obit from-self=0 param=appa:4:LKWD");

    ASSERT_TRUE(monitor.ReadUntil([](const std::vector<BusMonitor::Call>& calls) {
        return !calls.empty() && calls.back().eventID == kAEOpenDocuments;
    }));
    std::vector<BusMonitor::Call> obits;
    for (const auto& call : monitor.Calls())
        if (call.eventID == kAEApplicationDied)
            obits.push_back(call);
    ASSERT_EQ(obits.size(), 1u);
    EXPECT_EQ(obits[0].eventClass, UInt32(kCoreEventClass));
    // The wire form carries the wizard's signature as application parameters.
    AppleEvent sent{};
    ASSERT_TRUE(vardo::AEDescFromWire(obits[0].wire.data(), obits[0].wire.size(), &sent));
    DescType type = 0;
    Size size = 0;
    ASSERT_EQ(AESizeOfParam(&sent, keyDirectObject, &type, &size), noErr);
    EXPECT_EQ(type, DescType(typeAppParameters));
    OSType who = 0;
    ASSERT_EQ(AEGetParamPtr(&sent, keyDirectObject, typeAppParameters, nullptr, &who, sizeof who, nullptr), noErr);
    EXPECT_EQ(who, OSType('LKWD'));
    AEDisposeDesc(&sent);
}

const WayRow kWays[] = {
    {"TheQuitItem", Way::QuitItem, "01010000", false},
    {"TheCloseButtonAnsweredYes", Way::CloseButtonYes, "01010000", false},
    {"TheCloseButtonInDebugMode", Way::DebugModeCloseButtonYes, "01010000", false},
    {"TheCameraRemoved", Way::CameraRemoval, "01010000", false},
    {"ARefusedStartUp", Way::RefusedStartUp, "0100FFFF", false},
    {"TheEndOfAWrittenRegistration", Way::WrittenRegistration, "01010000", true},
};

INSTANTIATE_TEST_SUITE_P(Rows, WaysOut, ::testing::ValuesIn(kWays),
                         [](const ::testing::TestParamInfo<WayRow>& info) { return std::string(info.param.what); });

} // namespace
