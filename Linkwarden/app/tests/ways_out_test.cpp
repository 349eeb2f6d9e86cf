// Every way the wizard ends tells the import program so, once: a peer owning the import
// program's signature records the events it gets, and dbus-monitor on the test's session bus
// records the calls carrying them; the camera is let go, and hears that pairing is complete only
// when a registration was written.
#include "Linkwarden/app/tests/support/WizardFixture.h"

#include "appleevents/AEWire.h"
#include "testing/support/AEPeer.h"
#include "testing/support/AEPeer.h"
#include "testing/support/BusMonitor.h"

namespace {

using vardo::test::BusMonitor;

// Each value picks a branch of TakeTheWayOut. RefusedStartUp is dealt with before the switch,
// because there the launch is itself the way out; its case in the switch does nothing.
enum class Way { QuitItem, CloseButtonYes, DebugModeCloseButtonYes, CameraRemoval, RefusedStartUp, WrittenRegistration };

// One row makes one test: `what` becomes the test's name, `firmware` reaches the fixture through
// Firmware(), and `written` decides whether PairingComplete is expected.
struct WayRow {
    const char* what;
    Way way;
    const char* firmware;
    bool written;  // a registration reached the camera
};

// googletest prints a parameter through this operator, so a failure shows the row's name instead
// of its raw bytes.
std::ostream& operator<<(std::ostream& out, const WayRow& row) { return out << row.what; }

class WaysOut : public Wizard, public ::testing::WithParamInterface<WayRow> {
protected:
    const char* Firmware() const override { return GetParam().firmware; }

    // A failed ASSERT_ in here returns from this function only. The test body then goes on to its
    // own check of gTerminations.
    void TakeTheWayOut(Way way) {
        if (way == Way::RefusedStartUp) {
            Launch();
            ASSERT_EQ(alerts.size(), 1u);
            EXPECT_EQ(alerts[0], LWDText("ErrMes_CameraFirmVer"));
            return;
        }
        // The chord has to be down while Launch() runs and is released straight after it, so that
        // the later clicks happen with no keys held.
        if (way == Way::DebugModeCloseButtonYes)
            vardo::hit::HoldKeysForTesting(kDebugChord);
        Launch();
        vardo::hit::HoldKeysForTesting({});
        ASSERT_EQ(g_bDebugMode, way == Way::DebugModeCloseButtonYes);
        ASSERT_TRUE(alerts.empty()) << alerts[0];
        // Zero here means that the single termination the test body counts comes from the way
        // taken below.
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
            // The answer is set before performClose because the question comes up during the
            // closing; 2 is Yes.
            answers = {2};  // Yes
            Get<NSWindow>("dlgMain")->performClose(nullptr);
            QApplication::processEvents();
            break;
        case Way::CameraRemoval:
            Control("unplug 1");
            // The removal reaches the wizard through the event loop, so the loop is turned until
            // the quit shows up in gTerminations.
            EXPECT_TRUE(vardo::test::TurnUntil([&] { return gTerminations > 0; }));
            ASSERT_EQ(alerts.size(), 1u);
            EXPECT_EQ(alerts[0], LWDText("ErrMes_Disconnect_1of2") + "\n" + LWDText("ErrMes_Disconnect_2of2"));
            break;
        case Way::WrittenRegistration:
            DetailSettings("field-net");
            Click("btnNext");
            ASSERT_EQ(Current(), "D4_2_1");
            Click("btnNext");
            ASSERT_EQ(Current(), "D4_3") << (alerts.empty() ? "" : alerts.back());
            // The registration is already in the camera at D4_3, yet the camera hears of
            // completion only with the quit after D5.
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
    vardo::test::Peer haulier({"HlAp", "ok"});
    ASSERT_EQ(haulier.Line(), "ready");
    // The peer's own launch event is read off here; left in the queue, it would be counted among
    // the wizard's events below.
    ASSERT_EQ(haulier.Line(), "event aevt oapp from-self=1 param=none");
    // The monitor must be listening before the wizard can send anything, or the call would be
    // missing from its record.
    BusMonitor monitor;
    ASSERT_TRUE(monitor.Listening());

    TakeTheWayOut(row.way);
    ASSERT_EQ(gTerminations, 1);
    EXPECT_EQ(lw->glue()->CameraHandle(), KTL_HANDLE(0)) << "the camera let go";
    EXPECT_EQ(Completed(), row.written ? "1" : "");

    // A last event of the test's own, answered, closes the record: whatever the wizard sent
    // came before it.
    AppleEvent mark = vardo::test::EventTo('HlAp', kCoreEventClass, kAEOpenDocuments);
    AppleEvent reply{};
    // Waiting for the reply without a time limit means the peer has handled the mark before its
    // lines are read.
    EXPECT_EQ(AESendMessage(&mark, &reply, kAEWaitReply, kNoTimeOut), noErr);
    AEDisposeDesc(&mark);
    AEDisposeDesc(&reply);

    std::vector<std::string> events;
    // Lines are collected up to the mark, which is not kept itself; an empty line also ends the
    // loop.
    for (std::string line = haulier.Line(); !line.empty() && line.find(" odoc ") == std::string::npos;
         line = haulier.Line())
        events.push_back(line);
    // Exactly one event: this fails for a missing notice as well as for a repeated one.
    ASSERT_EQ(events.size(), 1u) << (events.empty() ? "no event" : events.back());
    EXPECT_EQ(events[0], "event aevt obit from-self=0 param=appa:4:LKWD");

    // The monitor records separately from the peer, so it is read until the mark is its latest
    // call too; an obit sent earlier is then already in Calls().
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
    // The stored type is asked for first, since AEGetParamPtr may coerce and would not by itself
    // show what was sent.
    ASSERT_EQ(AESizeOfParam(&sent, keyDirectObject, &type, &size), noErr);
    EXPECT_EQ(type, DescType(typeAppParameters));
    OSType who = 0;
    ASSERT_EQ(AEGetParamPtr(&sent, keyDirectObject, typeAppParameters, nullptr, &who, sizeof who, nullptr), noErr);
    // A four-character literal is an int in C++, so the cast gives both sides the same unsigned
    // type.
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

// The names come from `what`, so each row needs a unique one made of letters and digits only, as
// googletest requires.
INSTANTIATE_TEST_SUITE_P(Rows, WaysOut, ::testing::ValuesIn(kWays),
                         [](const ::testing::TestParamInfo<WayRow>& info) { return std::string(info.param.what); });

} // namespace
