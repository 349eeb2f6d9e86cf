// The wizard's real window at its start and under camera events: cameras of each firmware and
// model, a bundle without Kestrel, cameras that fail the connection at each of the glue's steps
// a camera can fail (and the glue's code for each, checked again on the same camera), the debug chord held through the key state at
// launch, and the camera's removal, low battery, quit event and an event of no meaning, each
// with and without a modal panel running.
#include "Linkwarden/app/tests/support/WizardFixture.h"

#include "Linkwarden/Classes/KTLUtils.h"

namespace {

struct StartRow {
    const char* what;
    const char* model;
    const char* firmware;
    const char* refused;  // operations the camera refuses from its start
    bool chord;           // the debug chord held at launch
    const char* alert;    // the one alert shown, or none
    bool quits;
    int glueCode;         // what connecting this camera answers
    bool noKestrel = false;  // the bundle's resources lack Kestrel.bundle
};

std::ostream& operator<<(std::ostream& out, const StartRow& row) { return out << row.what; }

class StartUp : public Wizard, public ::testing::WithParamInterface<StartRow> {
protected:
    const char* Firmware() const override { return GetParam().firmware; }
    const char* ModelID() const override { return GetParam().model; }
    const char* Refusals() const override { return GetParam().refused; }
};

TEST_P(StartUp, TheCameraIsJudgedBeforeTheWizardShows) {
    const StartRow& row = GetParam();
    SetGUID("0a1b2c3d-4e5f-6a7b-8c9d-aabbccddeeff");
    if (row.chord)
        vardo::hit::HoldKeysForTesting(kDebugChord);
    if (row.noKestrel) {
        // The same bundle without the library in its resources.
        const std::string copy = dir / "Linkwarden.app", built = LINKWARDEN_APP;
        std::filesystem::create_directories(copy + "/Contents");
        std::filesystem::copy(built + "/Contents/Info.plist", copy + "/Contents/Info.plist");
        std::filesystem::create_directories(copy + "/Resources");
        std::filesystem::copy(built + "/Resources/MainMenu.ui", copy + "/Resources/MainMenu.ui");
        std::filesystem::copy(built + "/Resources/en.lproj", copy + "/Resources/en.lproj");
        vardo::SetMainBundlePathForTesting(copy.c_str());
    }
    Launch();
    vardo::SetMainBundlePathForTesting(LINKWARDEN_APP);
    vardo::hit::HoldKeysForTesting({});
    EXPECT_EQ(g_bDebugMode, row.chord);
    EXPECT_EQ(Current(), "D_Start");
    if (row.alert) {
        ASSERT_EQ(alerts.size(), 1u);
        EXPECT_EQ(alerts[0], LWDText(row.alert));
    } else {
        EXPECT_TRUE(alerts.empty()) << alerts[0];
    }
    EXPECT_EQ(gTerminations, row.quits ? 1 : 0);
    EXPECT_EQ(Get<NSWindow>("dlgMain")->isVisible(), !row.quits);
    // Debug mode shows its panel, whose text follows the page.
    EXPECT_EQ(Get<NSWindow>("pnlDebug")->isVisible(), row.chord && !row.quits);
    if (row.chord) {
        const std::string debug = Get<NSTextView>("txtvDebug")->string()->UTF8String();
        EXPECT_EQ(debug.rfind("PageName: ", 0), 0u) << debug;
        if (!row.quits) {
            Click("btnNext");
            EXPECT_EQ(Get<NSTextView>("txtvDebug")->string()->UTF8String(),
                      "PageName: " + lw->page("D1")->getPageName() + "\n\n");
        }
    }
    Dismiss();
    EXPECT_EQ(Completed(), "") << "nothing written, no PairingComplete";

    // The same camera through the glue alone: the code behind the alert.
    g_bDebugMode = false;
    KTLUtilsWL glue;
    ASSERT_EQ(glue.Initialize(), !row.noKestrel);
    EXPECT_EQ(glue.ConnectCamera_Index(0), row.glueCode);
}

const StartRow kStartRows[] = {
    {"OldFirmwareIsRefused", "01650000", "0100FFFF", "", false, "ErrMes_CameraFirmVer", true, 0},
    {"CurrentFirmwareIsAccepted", "01650000", "01010000", "", false, nullptr, false, 0},
    {"AnotherModelWithoutFirmwareIsAccepted", "03150000", "00000000", "", false, nullptr, false, 0},
    {"TheDebugChordLetsOldFirmwareIn", "01650000", "0100FFFF", "", true, nullptr, false, 0},
    {"NoKestrelInTheBundle", "01650000", "01010000", "", false, "ErrMes_FailedConnect", true, -2, true},
    {"NoModelPropertyFailsTheConnection", "01650000", "01010000", "1015", false, "ErrMes_FailedConnect", true, -5},
    {"NoCacheFailsTheConnection", "01650000", "01010000", "902C", false, "ErrMes_FailedConnect", true, -8},
    {"NoChannelListFailsTheConnection", "01650000", "01010000", "9036", false, "ErrMes_FailedConnect", true, -9},
    {"NoMACAddressFailsTheConnection", "01650000", "01010000", "9033", false, "ErrMes_FailedConnect", true, -10},
    // Debug mode carries on after the connection alert, and takes a camera without its address.
    {"DebugModeCarriesOnWithoutACache", "01650000", "01010000", "902C", true, "ErrMes_FailedConnect", false, -8},
    {"DebugModeTakesACameraWithoutItsAddress", "01650000", "01010000", "9033", true, nullptr, false, -10},
};

INSTANTIATE_TEST_SUITE_P(Rows, StartUp, ::testing::ValuesIn(kStartRows),
                         [](const ::testing::TestParamInfo<StartRow>& info) { return std::string(info.param.what); });

// In debug mode the debug panel is up beside the wizard; closing the wizard (Yes to the
// question) still ends the program, the panel going with it.
TEST_F(Wizard, InDebugModeClosingTheWizardQuits) {
    SetGUID("0a1b2c3d-4e5f-6a7b-8c9d-aabbccddeeff");
    vardo::hit::HoldKeysForTesting(kDebugChord);
    Launch();
    vardo::hit::HoldKeysForTesting({});
    ASSERT_TRUE(g_bDebugMode);
    ASSERT_TRUE(Get<NSWindow>("pnlDebug")->isVisible());
    answers = {2};  // Yes
    Get<NSWindow>("dlgMain")->performClose(nullptr);
    QApplication::processEvents();
    EXPECT_FALSE(Get<NSWindow>("dlgMain")->isVisible());
    EXPECT_FALSE(Get<NSWindow>("pnlDebug")->isVisible());
    EXPECT_EQ(gTerminations, 1);
}

// Two cameras on the host: a camera removed stays away, so the removal under a modal panel
// takes the second.
class CameraEvents : public Wizard {
protected:
    int Cameras() const override { return 2; }
};

// A camera event reaches the controller through its half-second timer, on a page or while the
// address panel runs modally: the removal ('eder', 0xD001) and low battery end the wizard with
// their two-line alert, the quit event ends it silently, and an event of no meaning does
// nothing (the quit event sent after it proves its timer has fired).
TEST_F(CameraEvents, OnAPageAndUnderAModalPanel) {
    struct Row {
        const char* what;
        std::vector<std::string> controls;  // to camera N: "%" stands for its number
        const char* line1;
        const char* line2;
    };
    const Row rows[] = {
        {"low battery", {"event % C00A"}, "ErrMes_LowBattery_1of2", "ErrMes_LowBattery_2of2"},
        {"quit event", {"event % C016"}, nullptr, nullptr},
        {"event of no meaning", {"event % 4008", "event % C016"}, nullptr, nullptr},
        {"camera removed", {"unplug %"}, "ErrMes_Disconnect_1of2", "ErrMes_Disconnect_2of2"},
    };
    SetGUID("0a1b2c3d-4e5f-6a7b-8c9d-aabbccddeeff");
    for (const Row& row : rows)
        for (bool modal : {false, true}) {
            SCOPED_TRACE(std::string(row.what) + (modal ? " under the address panel" : " on a page"));
            const bool removal = row.controls[0].rfind("unplug", 0) == 0;
            // The first camera removed, the second is first in the list.
            const int camera = removal && modal ? 2 : 1;
            alerts.clear();
            gTerminations = 0;
            Launch();
            ASSERT_TRUE(alerts.empty()) << alerts[0];
            Click("btnNext");
            Click("d1_radioDetail");
            Click("btnNext");
            ASSERT_EQ(Current(), "D3_M");
            auto send = [&] {
                for (std::string line : row.controls)
                    Control(line.replace(line.find('%'), 1, std::to_string(camera)));
                EXPECT_TRUE(vardo::test::TurnUntil([&] { return gTerminations > 0; }));
            };
            if (modal) {
                bool sawModal = false;
                QTimer::singleShot(0, [&] {
                    sawModal = NSApp->modalWindow().get() == Get<NSWindow>("pnl_setIP").get();
                    send();
                    NSApp->stopModalWithCode(kLWDModalCancelled);
                });
                Click("d3m_btnIPSetting");
                EXPECT_TRUE(sawModal);
            } else {
                send();
            }
            EXPECT_EQ(gTerminations, 1);
            if (row.line1) {
                ASSERT_EQ(alerts.size(), 1u);
                EXPECT_EQ(alerts[0], LWDText(row.line1) + "\n" + LWDText(row.line2));
            } else {
                EXPECT_TRUE(alerts.empty()) << alerts[0];
            }
            Dismiss();
        }
}

// A host started cold answers before its camera module has attached the camera, and on a busy
// machine the first list can be empty: the wizard would meet no camera and quit with the
// connection alert. Its launch first waits, bounded, until the host lists the camera, as the
// program that starts the wizard has its camera first; a camera that never comes means no
// launch, said so, rather than a wizard that cannot reach it. (The simulated camera, once
// unplugged, is not listed again, so this camera stays away.)
class ColdHost : public Wizard {};

TEST_F(ColdHost, TheLaunchWaitsForTheCameraAndDoesNotHappenWithoutIt) {
    ICAGetDeviceListPB pb{};
    ASSERT_EQ(ICAGetDeviceList(&pb, nullptr), 0);
    Control("unplug 1");
    ASSERT_TRUE(vardo::test::TurnUntil([&] { return Count(pb.object) == 0; })) << "the camera stayed";
    // The bundle is none: a launch that went ahead would say it found no bundle.
    const vardo::test::CommandResult r = vardo::test::RunCommand(
        {LAUNCH_WITH_EVENT, dir / "NoSuch.app", "GLYM", "odoc", "0", "--camera-wait", "1"}, std::chrono::seconds(120));
    EXPECT_NE(r.err.find("waiting for camera 0 on the device host"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("no camera 0 on the device host; nothing launched"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("no bundle at"), std::string::npos) << r.err;
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.out.empty()) << "no program was launched: " << r.out;
}

} // namespace
