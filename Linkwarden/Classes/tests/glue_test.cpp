// The glue through the real Kestrel.bundle against simulated cameras behind the real device
// host: connecting by index, the MAC address, channel, model and firmware, the pairing slots
// written, read, restored and deleted (checked against the camera's own copy of each slot),
// PairingComplete only after a write, the camera's events, and a camera that claims more than
// it sends.
#include "Linkwarden/Classes/KTLUtils.h"
#include "Linkwarden/Classes/LWDFlow.h"
#include "Linkwarden/Classes/LWDRegistration.h"
#include "Linkwarden/Classes/LWDSummary.h"
#include "Linkwarden/Classes/PairingRecord.h"

#include "imagecapture/ImageCapture.h"
#include "testing/linkwarden/SimcamHost.h"
#include "testing/support/RunLoop.h"
#include "testing/camera/fixtures/CameraFixtures.h"
#include "testing/linkwarden/SimcamHost.h"
#include "testing/camera/fixtures/CameraFixtures.h"

#include "corefoundation/CFBundle.h"
#include "corefoundation/CFRunLoop.h"
#include "corefoundation/CFURL.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

namespace {

using Bytes = std::vector<uint8_t>;

CFBundleRef KestrelBundle() {
    static CFBundleRef bundle = [] {
        CFStringRef path = CFStringCreateWithCString(nullptr, KESTREL_BUNDLE_DIR, kCFStringEncodingUTF8);
        CFURLRef url = CFURLCreateWithFileSystemPath(nullptr, path, kCFURLPOSIXPathStyle, true);
        CFBundleRef b = CFBundleCreate(nullptr, url);
        CFRelease(url);
        CFRelease(path);
        return b;
    }();
    return bundle;
}

std::vector<std::pair<KTL_CALLBACK_CODE, UInt32>> gEvents;
void OnEvent(KTL_CALLBACK_CODE code, UInt32 context) { gEvents.push_back({code, context}); }

class Glue : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(KestrelBundle(), nullptr);
        gKTLBundleRef = KestrelBundle();
        g_bDebugMode = false;
        gEvents.clear();
        int space = TakeIdSpace();
        ASSERT_GE(space, 0);
        runtime = dir / "run";
        mkdir(runtime.c_str(), 0700);
        simcamtest::MakeCard(dir / "card1");
        simcamtest::MakeCard(dir / "card2");
        PrepareCards();
        control = runtime + "/simcam.control";
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        setenv("VARDO_IMAGECAPTURED", VARDO_IMAGECAPTURED, 1);
        setenv("VARDO_IMAGECAPTURE_HOTPLUG", SIMCAM_MODULE_BUNDLE, 1);
        setenv("VARDO_IMAGECAPTURE_IDLE", "1", 1);
        setenv("VARDO_IMAGECAPTURE_ID_SPACE", std::to_string(space).c_str(), 1);
        setenv("VARDO_SIMCAM_FOLDERS", ((dir / "card1") + ":" + (dir / "card2")).c_str(), 1);
        setenv("VARDO_SIMCAM_MODELS", "Vardo Wireless:Vardo Second", 1);
        setenv("VARDO_SIMCAM_CONTROL", control.c_str(), 1);
        setenv("VARDO_SIMCAM_VENDOR", "1", 1);
        setenv("VARDO_SIMCAM_PAIRING_SLOTS", "4", 1);
        setenv("VARDO_SIMCAM_FIRMWARE", Firmware(), 1);
        setenv("VARDO_SIMCAM_MODEL_ID", "01650000", 1);
        setenv("VARDO_IMAGECAPTURE_FRAMEWORK", VARDO_IMAGECAPTURE_FRAMEWORK, 1);
        ICAGetDeviceListPB pb{};
        ASSERT_EQ(ICAGetDeviceList(&pb, nullptr), 0);
        for (int i = 0; i < 500 && Count(pb.object) < 2; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(Count(pb.object), 2u);
    }
    void TearDown() override {
        glue.reset();
        vardo::imagecapture::DisconnectFromHost();
        if (spaceFd >= 0)
            close(spaceFd);
    }
    virtual void PrepareCards() {}
    virtual const char* Firmware() const { return "01010000"; }
    int TakeIdSpace() { return lwdtest::TakeIdSpace(&spaceFd); }
    static UInt32 Count(ICAObject object) { return lwdtest::ChildCount(object); }
    void Control(const std::string& line) { lwdtest::SendControl(control, line); }
    // The glue connected to camera `index`.
    KTLUtilsWL& Connected(int index = 0) {
        glue = std::make_unique<KTLUtilsWL>();
        EXPECT_TRUE(glue->Initialize());
        glue->SetCallBackFunc(&OnEvent, 77);
        EXPECT_EQ(glue->ConnectCamera_Index(index), 0);
        return *glue;
    }
    std::string Card(int n) const { return dir / ("card" + std::to_string(n)); }
    Bytes Slot(int card, int slot) const {
        std::string path = Card(card) + "/.pairing-slot-" + std::to_string(slot);
        return std::filesystem::exists(path) ? simcamtest::ReadAll(path) : Bytes();
    }
    std::string Completed(int card) const {
        std::string path = Card(card) + "/.pairing-complete";
        if (!std::filesystem::exists(path))
            return "";
        Bytes b = simcamtest::ReadAll(path);
        return std::string(b.begin(), b.end());
    }

    simcamtest::TempDir dir;
    std::string runtime, control;
    int spaceFd = -1;
    std::unique_ptr<KTLUtilsWL> glue;
};

LWDDataManager Setting(const char* ssid, const char* name) {
    LWDDataManager m;
    m.Set_SSID(CStringObject(ssid));
    m.Set_ConnectionType(1);
    m.Set_Channel(11);
    m.Set_AutheEnc(4);
    m.Set_Authentication(3);
    m.Set_Encryption(3);
    m.Set_NetworkKey(CStringObject("secret-key-1234"));
    m.Set_CameraSettingName(CStringObject(name));
    m.Set_DeviceUUID(CStringObject("{0A1B2C3D-4E5F-6A7B-8C9D-AABBCCDDEEFF}"));
    return m;
}

TEST_F(Glue, ConnectingReadsTheCamerasIdentityAndRefusesBadIndexes) {
    KTLUtilsWL& g = Connected(0);
    uint8_t mac[6] = {};
    ASSERT_TRUE(g.GetMACAddress(mac));
    EXPECT_EQ(Bytes(mac, mac + 6), (Bytes{0x00, 0x1E, 0x8F, 0x0A, 0x0B, 0x0C}));
    int channel = 0;
    ASSERT_TRUE(g.GetMaxChannel(&channel));
    EXPECT_EQ(channel, 13);  // the type-1 entry, after a type-2 one
    UInt32 model = 0, firmware = 0;
    g.GetModelID(&model);
    g.GetFirmVer(&firmware);
    EXPECT_EQ(model, 0x01650000u);
    EXPECT_EQ(firmware, 0x01010000u);
    std::string name;
    g.GetCameraName(&name);
    EXPECT_EQ(name, "Vardo Wireless");
    EXPECT_EQ(g.GetWirelessSettingCount(), 4);
    ASSERT_TRUE(g.DisconnectCamera());
    EXPECT_FALSE(g.DisconnectCamera());

    for (int index : {2, -1, 99})
        EXPECT_EQ(g.ConnectCamera_Index(index), -1) << index;
    KTLUtilsWL unbound;
    EXPECT_EQ(unbound.ConnectCamera_Index(0), -2);
    EXPECT_EQ(unbound.GetWirelessSettingCount(), 0);
}

TEST_F(Glue, WrittenSlotIsTheRecordAndPairingCompleteFollowsOnlyAWrite) {
    KTLUtilsWL& g = Connected(0);
    // Without a write the disconnection sends no PairingComplete.
    ASSERT_TRUE(g.DisconnectCamera());
    EXPECT_EQ(Completed(1), "");
    ASSERT_EQ(g.ConnectCamera_Index(0), 0);

    LWDDataManager m = Setting("HOME", "Computer-1");
    ASSERT_EQ(g.SetWirelessSetting(1, &m), 0);
    uint8_t expected[256];
    ASSERT_TRUE(pairing::MakeWirelessSettingFromOptionMngr(1, 4, &m, expected));
    EXPECT_EQ(Slot(1, 1), Bytes(expected, expected + 256));
    EXPECT_TRUE(g.SettingWritten());
    // The same registration in another slot: the camera's refusal comes back as -2.
    EXPECT_EQ(g.SetWirelessSetting(2, &m), -2);
    EXPECT_TRUE(Slot(1, 2).empty());
    // Slots past the count are refused before anything is sent.
    EXPECT_EQ(g.SetWirelessSetting(4, &m), -1);
    EXPECT_FALSE(g.DeleteWirelessSetting(4));

    LWDDataManager read;
    bool registered = false;
    ASSERT_TRUE(g.GetWirelessSetting(1, &read, &registered));
    EXPECT_TRUE(registered);
    CStringObject text;
    read.Get_SSID(&text);
    EXPECT_EQ(text.UTF8(), "HOME");
    int autheEnc = -1;
    read.Get_AutheEnc(&autheEnc, nullptr);
    EXPECT_EQ(autheEnc, 4);
    ASSERT_TRUE(g.GetWirelessSetting(0, &read, &registered));
    EXPECT_FALSE(registered);

    CStringObject proposed;
    ASSERT_TRUE(g.GenAutoSettingName(&proposed));
    EXPECT_EQ(proposed.UTF8(), "Computer-2");

    ASSERT_TRUE(g.DeleteWirelessSetting(1));
    EXPECT_TRUE(Slot(1, 1).empty());
    ASSERT_TRUE(g.DisconnectCamera());
    EXPECT_EQ(Completed(1), "1");
}

// Another computer's registration: every byte the wizard does not model (time to live, the
// unnamed words, device type, a channel kept for an infrastructure network, its UUID) comes
// back exactly when the entry read is written back.
class GlueWithForeignRegistration : public Glue {
protected:
    void PrepareCards() override {
        Bytes r(256, 0);
        for (size_t i = 0; i < 256; ++i)
            r[i] = uint8_t(i * 7 + 3);
        const uint8_t header[] = {0, 1, 0, 0, 100, 0, 0, 0, 0, 0, 0, 0, 1};
        std::memcpy(r.data(), header, sizeof header);
        std::memcpy(r.data() + 16, "OFFICE\0", 7);
        std::memcpy(r.data() + 64, "officekey\0", 10);
        std::memcpy(r.data() + 144, "10.0.0.9\0", 9);
        std::memcpy(r.data() + 164, "255.0.0.0\0", 10);
        std::memcpy(r.data() + 200, "Laptop\0", 7);
        foreign = r;
        simcamtest::WriteAll(Card(1) + "/.pairing-slot-0", r);
    }
    Bytes foreign;
};

// The registration dialog's write, refused because another slot holds the same registration,
// or refused altogether (the camera takes no write, as when the wizard dies before its write
// arrives): the slot keeps the registration it held, byte for byte.
TEST_F(GlueWithForeignRegistration, ARefusedEditLeavesTheOldRegistrationInItsSlot) {
    KTLUtilsWL& g = Connected(0);
    LWDDataManager other = Setting("HOME", "Computer-1");
    ASSERT_EQ(g.SetWirelessSetting(2, &other), 0);
    Bytes slot2 = Slot(1, 2);
    // Written into slot 0 as it is in slot 2, except for the slot index: the same registration.
    LWDRegWriteOutcome same = LWDRegModalWrite(&g, 0, other);
    EXPECT_FALSE(same.written);
    EXPECT_STREQ(same.alert, "ErrMes_FailedSetSameReg");
    EXPECT_EQ(Slot(1, 0), foreign);
    EXPECT_EQ(Slot(1, 2), slot2);

    LWDDataManager edited = Setting("WORK", "Computer-1");
    Control("fault 1 refuse 9030 2002");
    // The control datagram takes effect at once or after a write or two that still pass.
    bool seen = false;
    ASSERT_TRUE(vardo::test::RunLoopUntil([&] {
        if (!seen) {
            const Bytes before = Slot(1, 0);
            LWDRegWriteOutcome r = LWDRegModalWrite(&g, 0, edited);
            seen = !r.written && std::string(r.alert) == "ErrMes_FailedRegToCamera";
            if (seen) {
                EXPECT_EQ(Slot(1, 0), before);
                EXPECT_FALSE(Slot(1, 0).empty());
            }
        }
        return seen;
    }));
}

TEST_F(GlueWithForeignRegistration, RowsFreeSlotAndButtons) {
    KTLUtilsWL& g = Connected(0);
    bool nextEnable = true;
    std::vector<LWDRegRow> rows = LWDRegistrationRows(&g, &nextEnable);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].regName, "Laptop");
    EXPECT_EQ(rows[0].ssid, "OFFICE");
    EXPECT_EQ(rows[1].regName, "NoRegist");
    EXPECT_EQ(rows[1].ssid, "-");
    EXPECT_FALSE(nextEnable);  // free slots
    int slot = -7;
    ASSERT_EQ(LWDGetEmptyPairingIndex(&g, &slot), 0);
    EXPECT_EQ(slot, 1);
    EXPECT_FALSE(LWDIsEnableEdit(&g, 0, false));
    EXPECT_TRUE(LWDIsEnableEdit(&g, 1, false));
    EXPECT_FALSE(LWDIsEnableEdit(&g, 1, true));
    EXPECT_FALSE(LWDIsEnableDelete(&g, 1, false));  // free
    EXPECT_FALSE(LWDIsEnableDelete(&g, 0, false));
    LWDDataManager m = Setting("HOME", "Computer-1");
    EXPECT_EQ(LWDRegisterCameraSetting(&g, m, 1), nullptr);
    EXPECT_TRUE(LWDIsEnableDelete(&g, 1, false));
    EXPECT_STREQ(LWDRegisterCameraSetting(&g, m, 2), "ErrMes_FailedSetSameReg");
    EXPECT_STREQ(LWDRegisterCameraSetting(&g, m, 9), "ErrMes_FailedRegToCamera");
    ASSERT_EQ(LWDGetEmptyPairingIndex(&g, &slot), 0);
    EXPECT_EQ(slot, 2);
    EXPECT_EQ(LWDGetEmptyPairingIndex(nullptr, &slot), -1);
    // The confirmation page's proposal and write: the next free name and slot.
    EXPECT_EQ(LWDProposedRegName(&g), "Computer-2");
    LWDDataManager next = Setting("CAFE", "Computer-2");
    const char* alert = "unset";
    EXPECT_EQ(LWDAddCameraSetting(&g, next, &alert), 0);
    EXPECT_EQ(alert, nullptr);
    EXPECT_FALSE(Slot(1, 2).empty());
    EXPECT_EQ(LWDAddCameraSetting(&g, next, &alert), -1);
    EXPECT_STREQ(alert, "ErrMes_FailedSetSameReg");
}

TEST_F(GlueWithForeignRegistration, EntryReadIsWrittenBackByteForByte) {
    KTLUtilsWL& g = Connected(0);
    LWDDataManager edit;
    bool registered = false;
    ASSERT_TRUE(g.GetWirelessSetting(0, &edit, &registered));
    ASSERT_TRUE(registered);
    ASSERT_TRUE(edit.Get_OriginalEntry().has_value());
    // The edit is written, then undone.
    edit.Set_SSID(CStringObject("CHANGED"));
    ASSERT_EQ(g.SetWirelessSetting(0, &edit), 0);
    EXPECT_NE(Slot(1, 0), foreign);
    ASSERT_EQ(g.RestoreWirelessSetting(0, edit.Get_OriginalEntry()->data()), 0);
    EXPECT_EQ(Slot(1, 0), foreign);
}

TEST_F(Glue, CameraEventsReachTheCallbackWithTheirCodes) {
    Connected(0);
    // Other events of the camera may come first; ours arrive in order, every one with the
    // context, code 0 included.
    for (const char* code : {"C00A", "C016", "4008"})
        Control(std::string("event 1 ") + code);
    const std::vector<std::pair<KTL_CALLBACK_CODE, UInt32>> expected = {
        {KTL_CALLBACK_LOW_BATTERY, 77}, {KTL_CALLBACK_QUIT, 77}, {KTL_CALLBACK_NONE, 77}};
    EXPECT_TRUE(vardo::test::RunLoopUntil([&] {
        return gEvents.size() >= 3 && std::equal(expected.begin(), expected.end(), gEvents.end() - 3);
    })) << gEvents.size();
    EXPECT_EQ(KTLUtilsBase::CallbackCodeOf(0xD001), KTL_CALLBACK_DISCONNECTED);
    // A null record is ignored.
    gEvents.clear();
    EXPECT_EQ(KTLUtilsBase::EvnetCallBackBaseFunc(1, nullptr, nullptr), 0u);
    EXPECT_TRUE(gEvents.empty());
}

// A camera that claims more than it sends: counts bounded by what arrived, texts within their
// fields, a one-slot answer shorter than one entry refused.
TEST_F(Glue, HostileCameraAnswersAreReadWithinWhatArrived) {
    KTLUtilsWL& g = Connected(0);
    LWDDataManager m = Setting("HOME", "Computer-1");
    ASSERT_EQ(g.SetWirelessSetting(3, &m), 0);
    Control("fault 1 pairing-unterminated");
    Control("fault 1 pairing-count-skew 50");
    LWDDataManager read;
    bool registered = false;
    ASSERT_TRUE(vardo::test::RunLoopUntil([&] {
        read.setDefaultParam();
        return g.GetWirelessSetting(3, &read, &registered) && registered &&
               [&] { CStringObject t; read.Get_SSID(&t); return t.GetLength() == 33; }();
    }));
    CStringObject name;
    read.Get_CameraSettingName(&name);
    EXPECT_EQ(name.GetLength(), 20);
    CStringObject proposed;
    EXPECT_TRUE(g.GenAutoSettingName(&proposed));

    Control("fault 1 pairing-cut 200");
    ASSERT_TRUE(vardo::test::RunLoopUntil([&] { return !g.GetWirelessSetting(3, &read, &registered); }));
}

// The whole way of the initiator GUID: Provisor's preference in lower case, the data model's
// DeviceUUID, the record written through the USB door, and the camera's own announcement over
// PTP/IP (the same card, a camera started afterwards), which carries the same GUID in upper case.
TEST_F(Glue, WrittenRegistrationIsAnnouncedWithThisComputersGuid) {
    setenv("VARDO_SYSTEM_PREFERENCES_DIR", (dir / "system").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir / "home").c_str(), 1);
    CFPreferencesSetValue(CFSTR("InitiatorGUID"), CFSTR("0a1b2c3d-4e5f-6a7b-8c9d-aabbccddeeff"),
                          CFSTR("com.vardo.Lookout"), kCFPreferencesAnyUser, kCFPreferencesCurrentHost);
    KTLUtilsWL& g = Connected(0);
    LWDDataManager m;  // DeviceUUID from the preference
    m.Set_SSID(CStringObject("HOME"));
    m.Set_CameraSettingName(CStringObject("Computer-1"));
    const char* alert = "unset";
    ASSERT_EQ(LWDAddCameraSetting(&g, m, &alert), 0);
    ASSERT_TRUE(g.DisconnectCamera());
    EXPECT_EQ(Completed(1), "1");

    std::string bonjour = dir / "bonjour";
    mkdir(bonjour.c_str(), 0700);
    setenv("VARDO_BONJOUR_FAKE_DIR", bonjour.c_str(), 1);
    int pid = simcamtest::Spawn({VARDO_SIMCAM, "--announce", "paired", Card(1), "0"}, dir / "simcam.log");
    unsetenv("VARDO_BONJOUR_FAKE_DIR");
    ASSERT_GT(pid, 0);
    std::string text;
    ASSERT_TRUE(vardo::test::RunLoopUntil([&] {
        for (const auto& e : std::filesystem::directory_iterator(bonjour)) {
            Bytes b = simcamtest::ReadAll(e.path().string());
            text.assign(b.begin(), b.end());
        }
        return text.find("InitiatorGUID") != std::string::npos;
    }));
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    EXPECT_NE(text.find("txt=InitiatorGUID=0A1B2C3D-4E5F-6A7B-8C9D-AABBCCDDEEFF\n"), std::string::npos) << text;
}

// Start-up against the real camera list: an index past the list fails to connect, the
// model's old firmware is refused unless in debug mode, a current one is accepted.
TEST_F(Glue, StartupConnectsTheIndexedCameraAndJudgesItsFirmware) {
    struct {
        int index;
        bool debug;
        const char* alert;
        bool quit;
    } cases[] = {{0, false, nullptr, false}, {1, false, nullptr, false}, {2, false, "ErrMes_FailedConnect", true},
                 {2, true, "ErrMes_FailedConnect", false}};
    for (auto c : cases) {
        KTLUtilsWL g;
        g_cameraIndex = c.index;
        lwd::StartupResult r = lwd::Startup(c.debug, true, &g, &OnEvent, 1);
        EXPECT_STREQ(r.alertKey, c.alert) << c.index;
        EXPECT_EQ(r.quit, c.quit) << c.index;
        lwd::QuitSequence(&g);
    }
    g_cameraIndex = -1;
}

class GlueWithOldFirmware : public Glue {
protected:
    const char* Firmware() const override { return "0100FFFF"; }
};

TEST_F(GlueWithOldFirmware, StartupRefusesTheCameraUnlessInDebugMode) {
    for (bool debug : {false, true}) {
        KTLUtilsWL g;
        g_cameraIndex = 0;
        lwd::StartupResult r = lwd::Startup(debug, true, &g, &OnEvent, 1);
        EXPECT_STREQ(r.alertKey, debug ? nullptr : "ErrMes_CameraFirmVer");
        EXPECT_EQ(r.quit, !debug);
        lwd::QuitSequence(&g);
    }
    g_cameraIndex = -1;
}

} // namespace
