// The whole road of a pairing: the wizard's real window writes a registration with this
// computer's GUID into a free slot of the camera over its USB door, the camera then announces
// the GUID of that slot on the fake Bonjour backend, and Lookout (the program, beside the same
// device host) accepts the camera and has the host load Skyhook, which opens a PTP/IP session
// carrying this computer's GUID. Once on the computer's own network (the easy mode on
// NetworkManager's fake), once on a new ad hoc network.
#include "Linkwarden/app/tests/support/WizardFixture.h"

#include "corefoundation/CFNumber.h"
#include "corefoundation/CFPreferences.h"
#include "corefoundation/CFRunLoop.h"
#include "files/Aliases.h"
#include "testing/camera/PtpIpDoor.h"
#include "testing/camera/SimCamera.h"
#include "testing/camera/announce/PtpIpAnnouncement.h"
#include "testing/support/MissingTool.h"
#include "toolbox/MacMemory.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <array>
#include <cstdlib>
#include <memory>

extern char** environ;

namespace {

// Provisor's GUID, in lower case as a preference may hold it; on the wire the first three
// fields travel little-endian.
const char kComputerGUID[] = "0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9";
const std::array<uint8_t, 16> kGUIDOnTheWire = {0x3D, 0x2C, 0x1B, 0x0A, 0x5F, 0x4E, 0x71, 0x60,
                                                 0x82, 0x93, 0xA4, 0xB5, 0xC6, 0xD7, 0xE8, 0xF9};

void SetUserPref(CFStringRef domain, CFStringRef key, CFPropertyListRef value) {
    CFPreferencesSetAppValue(key, value, domain);
    CFPreferencesAppSynchronize(domain);
}

bool SetAlias(CFStringRef key, const std::string& path) {
    FSRef ref;
    if (FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &ref, nullptr) != noErr)
        return false;
    AliasHandle alias = nullptr;
    if (FSNewAlias(nullptr, &ref, &alias) != noErr)
        return false;
    CFDataRef data = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(*alias), CFIndex(GetHandleSize(Handle(alias))));
    DisposeHandle(Handle(alias));
    SetUserPref(CFSTR("com.vardo.Lookout"), key, data);
    CFRelease(data);
    return true;
}

UInt32 DeviceCount() {
    ICAGetDeviceListPB list{};
    return ICAGetDeviceList(&list, nullptr) == noErr ? lwdtest::ChildCount(list.object) : 0;
}

class PairingRoad : public Wizard {
protected:
    void TearDown() override {
        if (lookout > 0) {
            kill(lookout, SIGKILL);
            waitpid(lookout, nullptr, 0);
        }
        // The hub stand-in that Lookout launched ends on a signal.
        const std::string hub = vardo::test::ReadFile(dir / "hub.log");
        const size_t at = hub.find("pid=");
        if (at != std::string::npos)
            kill(pid_t(std::atoi(hub.c_str() + at + 4)), SIGTERM);
        announcement.reset();
        if (door)
            door->Stop();
        unsetenv("VARDO_BONJOUR_FAKE_DIR");
        unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
        Wizard::TearDown();
    }

    // The wizard has ended (Finish): the camera, started again from the same card as a wireless
    // camera, announces its registered slot; Lookout is started and must take it.
    void LookoutTakesTheCamera(const std::string& ssid) {
        ASSERT_EQ(gTerminations, 1);
        ASSERT_EQ(Completed(), "1") << "PairingComplete after the write";
        const Bytes record = Slot(1);
        ASSERT_EQ(record.size(), pairing::kRecordSize);
        EXPECT_EQ(Field(record, pairing::kSSID, pairing::kSSIDField), ssid);

        const std::string bonjour = dir / "bonjour";
        mkdir(bonjour.c_str(), 0700);
        setenv("VARDO_BONJOUR_FAKE_DIR", bonjour.c_str(), 1);
        // Lookout's own preferences: Skyhook as the PTP/IP module, the hub stand-in, no pinging.
        ASSERT_TRUE(SetAlias(CFSTR("PTPIPDeviceModulePath"), SKYHOOK_BUNDLE));
        ASSERT_TRUE(SetAlias(CFSTR("PTPApplicationPath"), PICTAVO_BUNDLE));
        int noPing = 0;
        CFNumberRef interval = CFNumberCreate(nullptr, kCFNumberIntType, &noPing);
        SetUserPref(CFSTR("com.vardo.Lookout"), CFSTR("PingIntervalInSeconds"), interval);
        CFRelease(interval);
        CFStringRef hubLog = CFStringCreateWithCString(nullptr, (dir / "hub.log").c_str(), kCFStringEncodingUTF8);
        SetUserPref(CFSTR("com.vardo.Pictavo"), CFSTR("RecordFile"), hubLog);
        CFRelease(hubLog);

        simcam::CameraDescription description;
        description.model = "Vardo Wireless";
        description.vendorExtension = true;
        description.pairingSlots = 4;
        wireless = std::make_unique<simcam::Camera>(dir / "card1", description);
        door = std::make_unique<simcam::PtpIpDoor>(*wireless, 0);
        ASSERT_TRUE(door->Start());
        std::string error;
        announcement = simcam::AnnouncePairedPtpIp(*wireless, *door, &error);
        ASSERT_NE(announcement, nullptr) << error;

        const UInt32 before = DeviceCount();
        const std::string log = dir / "lookout.log";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        char* argv[] = {const_cast<char*>(LOOKOUT_PROGRAM), nullptr};
        ASSERT_EQ(posix_spawn(&lookout, LOOKOUT_PROGRAM, &actions, nullptr, argv, environ), 0);
        posix_spawn_file_actions_destroy(&actions);

        // Skyhook's session carries this computer's GUID; the host has the camera's device and
        // the hub was launched for it.
        EXPECT_TRUE(vardo::test::TurnUntil([&] { return door->SessionActive() && DeviceCount() == before + 1; }))
            << vardo::test::ReadFile(log);
        EXPECT_EQ(door->LastInitiatorGUID(), kGUIDOnTheWire);
        EXPECT_TRUE(vardo::test::TurnUntil([&] {
            return vardo::test::ReadFile(dir / "hub.log").find("aevt oapp") != std::string::npos;
        })) << vardo::test::ReadFile(log);
    }

    pid_t lookout = 0;
    std::unique_ptr<simcam::Camera> wireless;
    std::unique_ptr<simcam::PtpIpDoor> door;
    std::unique_ptr<vardo::netservices::Announcement> announcement;
};

TEST_F(PairingRoad, EasyModeOnTheComputersNetworkEndsWithSkyhookLoaded) {
    using vardo::test::NetworkManagerFake;
    if (!NetworkManagerFake::Available())
        VARDO_MISSING_TOOL() << "needs a session bus and python3-dbusmock";
    NetworkManagerFake fake;
    ASSERT_TRUE(fake.Start(dir / "nm-calls.log"));
    NetworkManagerFake::AssociatedWifi("road-ap", 2437);
    ASSERT_TRUE(NetworkManagerFake::AddWifiConnection(
        "road-ap", "infrastructure", {{"key-mgmt", "s", {"wpa-psk"}}, {"pairwise", "as", {"1", "ccmp"}}}));
    SetGUID(kComputerGUID);
    Launch();
    Click("btnNext");
    Click("btnNext");  // easy mode
    ASSERT_EQ(Current(), "D3_1");
    Type("d31_editNetKey", "road-ap-key");
    Click("btnNext");
    ASSERT_EQ(Current(), "D4_2_1") << (alerts.empty() ? "" : alerts.back());
    Click("btnNext");
    ASSERT_EQ(Current(), "D4_3") << (alerts.empty() ? "" : alerts.back());
    Click("btnNext");
    ASSERT_EQ(Current(), "D5");
    Click("btnNext");
    unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    LookoutTakesTheCamera("road-ap");
}

TEST_F(PairingRoad, ANewAdhocNetworkEndsWithSkyhookLoaded) {
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/vardo-no-bus", 1);
    SetGUID(kComputerGUID);
    Launch();
    NewAdhocSettings();
    const std::string ssid = Get<NSTextField>("d34_editSSID")->stringValue()->UTF8String();
    Click("btnNext");
    ASSERT_EQ(Current(), "D4_2_1") << (alerts.empty() ? "" : alerts.back());
    Click("btnNext");
    ASSERT_EQ(Current(), "D4_3") << (alerts.empty() ? "" : alerts.back());
    // The computer's settings panel comes before the last page.
    QTimer::singleShot(0, [&] { Click("pnl_regAlert_ok"); });
    Click("btnNext");
    ASSERT_EQ(Current(), "D5");
    Click("btnNext");
    unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    LookoutTakesTheCamera(ssid);
}

} // namespace
