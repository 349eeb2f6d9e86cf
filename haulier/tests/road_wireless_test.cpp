// The whole wireless road, as real processes: the camera announces its PTP/IP door on the fake
// Bonjour backend, the discovery agent (Lookout) accepts it as paired, has the Image Capture
// host load Skyhook for it and launches the camera hub, which starts the import program; the
// camera's request lands its files and the photo library is handed them.
#include "haulier/tests/support/PtpIpRoad.h"

#include "files/Aliases.h"
#include "netservices/FakeBonjour.h"
#include "toolbox/MacMemory.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace roadtest;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// This computer's initiator GUID, which the camera's announcement names as its pair.
const char kMyGUID[] = "0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9";

class WirelessRoad : public RoadOverPtpIp {
protected:
    void SetUp() override {
        RoadOverPtpIp::SetUp();
        if (HasFatalFailure())
            return;
        setenv("VARDO_SYSTEM_PREFERENCES_DIR", (dir / "system").c_str(), 1);
        // The agent's settings as the installer writes them: this computer's GUID, no pings,
        // the module to load and the hub to launch.
        SetText(CFSTR("com.vardo.Lookout"), CFSTR("InitiatorGUID"), kMyGUID);
        int never = 0;
        CFNumberRef interval = CFNumberCreate(nullptr, kCFNumberIntType, &never);
        CFPreferencesSetAppValue(CFSTR("PingIntervalInSeconds"), interval, CFSTR("com.vardo.Lookout"));
        CFRelease(interval);
        SetAlias(CFSTR("PTPIPDeviceModulePath"), SKYHOOK_BUNDLE);
        SetAlias(CFSTR("PTPApplicationPath"), PICTAVO_BUNDLE);
        // The photo library records what it is handed; the program launches it after a series.
        lumbra = dir / "lumbra.log";
        SetText(CFSTR("com.vardo.Lumbra"), CFSTR("RecordFile"), lumbra);
        CFPreferencesSetAppValue(CFSTR("AutoLaunchLU"), kCFBooleanTrue, CFSTR("com.vardo.Haulier"));
        CFPreferencesAppSynchronize(CFSTR("com.vardo.Haulier"));
    }
    void TearDown() override {
        if (lookout > 0) {
            kill(lookout, SIGTERM);
            waitpid(lookout, nullptr, 0);
        }
        // The hub the agent launched, the program and the photo library end with this test's
        // home (Road's tear-down).
        RoadOverPtpIp::TearDown();
    }
    void SetAlias(CFStringRef key, const std::string& path) {
        FSRef ref;
        ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &ref, nullptr), noErr) << path;
        AliasHandle alias = nullptr;
        ASSERT_EQ(FSNewAlias(nullptr, &ref, &alias), noErr);
        CFDataRef data =
            CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(*alias), CFIndex(GetHandleSize(::Handle(alias))));
        DisposeHandle(::Handle(alias));
        CFPreferencesSetAppValue(key, data, CFSTR("com.vardo.Lookout"));
        CFPreferencesAppSynchronize(CFSTR("com.vardo.Lookout"));
        CFRelease(data);
    }
    // The hub's process, as its record names it.
    pid_t HubPid() {
        const std::string r = Record();
        const size_t at = r.find("aevt oapp pid=");
        return at == std::string::npos ? 0 : pid_t(std::atoi(r.c_str() + at + 14));
    }
    std::string lumbra;
    pid_t lookout = 0;
};

TEST_F(WirelessRoad, TheAgentFindsThePairedCameraAndTheFilesReachThePhotoLibrary) {
    const UInt16 before = sim->EventEmulateMode();
    vardo::netservices::FakeAnnouncement a;
    a.name = "Vardo W1 (wireless)";
    a.port = door->port();
    a.txt = {std::string("InitiatorGUID=") + kMyGUID, std::string("ModelName=") + kModel};
    ASSERT_TRUE(vardo::netservices::WriteFakeAnnouncement(dir / "bonjour", "cam", a));
    lookout = simcamtest::Spawn({"/bin/sh", "-c", "exec \"$0\" 2>&1", LOOKOUT_PROGRAM}, dir / "lookout.out");
    ASSERT_GT(lookout, 0);

    // The agent has the host load Skyhook (a session with the camera) and launches the hub,
    // which starts the program; the program opens the camera and enters direct transfer.
    ASSERT_TRUE(WaitFor([&] { return Recorded("GLYM DIWI"); }, 120s))
        << Record() << vardo::test::ReadFile(dir / "lookout.out");
    EXPECT_TRUE(door->SessionActive());
    EXPECT_EQ(Devices().size(), 1u);
    EXPECT_TRUE(Recorded(std::string("camera ") + kModel)) << Record();
    EXPECT_EQ(sim->EventEmulateMode(), 4);
    hub = HubPid();
    ASSERT_GT(hub, 0) << Record();

    // The camera asks for its selection: two pictures (one with its memo) and the movie.
    const std::vector<std::string> wanted = {"IMG_0001.JPG", "IMG_0001.WAV", "IMG_0002.JPG", "MOV_0003.AVI"};
    ASSERT_TRUE(SelectOnCamera(wanted));
    sim->RaiseEvent(0xC011, {1, 0, 0});
    ASSERT_TRUE(WaitFor([&] { return LandedWhole(wanted); }, 120s)) << Record();

    // One open-documents event at the photo library, naming the pictures and the movie.
    ASSERT_TRUE(WaitFor([&] { return !OpenDocumentsEvents(lumbra).empty(); })) << Record();
    const std::vector<std::string> odoc = OpenDocumentsEvents(lumbra);
    const auto landed = Landed();
    ASSERT_EQ(odoc.size(), 1u) << vardo::test::ReadFile(lumbra);
    for (const char* name : {"IMG_0001.JPG", "IMG_0002.JPG", "MOV_0003.AVI"})
        EXPECT_NE(odoc[0].find(landed.at(name)), std::string::npos) << name << "\n" << odoc[0];

    // The hub's finish event ends the program, the camera back in its mode; the camera's
    // service then ends and the agent has the host let it go.
    kill(hub, SIGUSR1);
    ASSERT_TRUE(WaitFor([&] { return Recorded("GLYM end "); })) << Record();
    EXPECT_EQ(sim->EventEmulateMode(), before);
    ASSERT_TRUE(vardo::netservices::WithdrawFakeAnnouncement(dir / "bonjour", "cam"));
    EXPECT_TRUE(WaitFor([&] { return Devices().empty() && !door->SessionActive(); }))
        << vardo::test::ReadFile(dir / "lookout.out");
    kill(lookout, SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(lookout, &status, 0), lookout);
    lookout = 0;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// The camera as a person runs it by hand (the camera program), announced with this computer's
// GUID: the agent takes it, the hub finds it among the SDK's cameras and starts the program.
// With direct transfer the program enters it; without, it says why it cannot import.
class HandRunCamera : public WirelessRoad, public ::testing::WithParamInterface<bool> {
protected:
    void TearDown() override {
        if (program > 0) {
            kill(program, SIGTERM);
            waitpid(program, nullptr, 0);
        }
        WirelessRoad::TearDown();
    }
    pid_t program = 0;
};

TEST_P(HandRunCamera, AnnouncedWithThisComputersGUIDItIsFoundByTheHub) {
    const bool direct = GetParam();
    std::vector<std::string> args = {VARDO_SIMCAM, "--announce", kMyGUID, card, "0", "Vardo Hand W2"};
    if (direct)
        args.insert(args.begin() + 3, {"--direct", "ex2"});
    program = simcamtest::Spawn(args, dir / "simcam.out");
    ASSERT_GT(program, 0);
    lookout = simcamtest::Spawn({"/bin/sh", "-c", "exec \"$0\" 2>&1", LOOKOUT_PROGRAM}, dir / "lookout.out");
    ASSERT_GT(lookout, 0);
    ASSERT_TRUE(WaitFor([&] { return Recorded("camera Vardo Hand W2"); }, 120s))
        << Record() << vardo::test::ReadFile(dir / "lookout.out") << vardo::test::ReadFile(dir / "simcam.out");
    if (direct) {
        EXPECT_TRUE(WaitFor([&] { return Recorded("GLYM DIWI"); }, 60s)) << Record();
    } else {
        // The program cannot import from it: it waits on its alert, which the hub's 'KTLA'
        // answers (asked until the alert has come), and ends without entering direct transfer.
        hub = HubPid();
        ASSERT_GT(hub, 0) << Record();
        ASSERT_TRUE(WaitFor([&] { return ProgramPid() > 0; }, 60s)) << Record();
        EXPECT_TRUE(WaitFor([&] {
            kill(hub, SIGUSR2);
            return WaitFor([&] { return ProgramPid() == 0; }, 1s);
        }, 60s)) << Record();
        EXPECT_FALSE(Recorded("GLYM DIWI")) << Record();
    }
    hub = HubPid();
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutDirectTransfer, HandRunCamera, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Direct" : "Plain"; });

} // namespace
