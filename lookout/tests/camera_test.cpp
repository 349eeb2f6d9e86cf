// Lookout as a process, with the Image Capture host, Skyhook and the simulated camera's PTP/IP
// door, the camera announced on the fake Bonjour backend and the camera hub stand-in.
#include "corefoundation/CFNumber.h"
#include "corefoundation/CFRunLoop.h"
#include "corefoundation/CFString.h"
#include "corefoundation/CFPreferences.h"
#include "files/Aliases.h"
#include "imagecapture/ImageCapture.h"
#include "netservices/FakeBonjour.h"
#include "testing/camera/PtpIpDoor.h"
#include "testing/support/TestSupport.h"
#include "toolbox/MacMemory.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>

extern char** environ;

namespace {

const char kMyGUID[] = "0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9";

CFStringRef Str(const std::string& s) { return CFStringCreateWithCString(nullptr, s.c_str(), kCFStringEncodingUTF8); }

void SetPref(CFStringRef domain, const char* key, CFPropertyListRef value) {
    CFStringRef k = Str(key);
    CFPreferencesSetAppValue(k, value, domain);
    CFPreferencesAppSynchronize(domain);
    CFRelease(k);
}

void SetAlias(const char* key, const std::string& path) {
    FSRef ref;
    ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &ref, nullptr), noErr) << path;
    AliasHandle alias = nullptr;
    ASSERT_EQ(FSNewAlias(nullptr, &ref, &alias), noErr);
    CFDataRef data = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(*alias), CFIndex(GetHandleSize(Handle(alias))));
    DisposeHandle(Handle(alias));
    SetPref(CFSTR("com.vardo.Lookout"), key, data);
    CFRelease(data);
}

bool Turn(const std::function<bool()>& done, int turns = 1500) {
    for (int i = 0; i < turns && !done(); ++i) {
        // With nothing scheduled the run loop returns at once: the pause is what waits.
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.01, true);
        usleep(10000);
    }
    return done();
}

UInt32 DeviceCount() {
    ICAGetDeviceListPB list{};
    if (ICAGetDeviceList(&list, nullptr) != noErr)
        return 0;
    ICAGetChildCountPB count{};
    count.object = list.object;
    return ICAGetChildCount(&count, nullptr) == noErr ? count.count : 0;
}

TEST(Camera, PairedCameraIsLoadedThroughSkyhookAndReleasedWhenItsServiceEnds) {
    vardo::test::TempFolder temp("lookout-camera");
    setenv("XDG_CONFIG_HOME", temp.Path("config").c_str(), 1);
    setenv("VARDO_SYSTEM_PREFERENCES_DIR", temp.Path("system").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", temp.Path("run").c_str(), 1);
    mkdir(temp.Path("run").c_str(), 0700);
    mkdir(temp.Path("bonjour").c_str(), 0700);
    setenv("VARDO_BONJOUR_FAKE_DIR", temp.Path("bonjour").c_str(), 1);
    setenv("VARDO_IMAGECAPTURED", VARDO_IMAGECAPTURED, 1);
    setenv("VARDO_IMAGECAPTURE_IDLE", "1", 1);
    setenv("VARDO_IMAGECAPTURE_HOTPLUG", "", 1); // no USB module
    vardo::CFPreferencesResetForTesting();

    ASSERT_TRUE(vardo::test::MakeTestPicture(temp.Path("card/DCIM/100VARDO/IMG_0001.JPG"), 64, 48) ||
                vardo::test::WriteFile(temp.Path("card/DCIM/100VARDO/IMG_0001.JPG"), "x"));
    simcam::Camera camera(temp.Path("card"));
    simcam::PtpIpDoor door(camera, 0);
    ASSERT_TRUE(door.Start());

    CFStringRef guid = Str(kMyGUID);
    SetPref(CFSTR("com.vardo.Lookout"), "InitiatorGUID", guid);
    CFRelease(guid);
    int zero = 0;
    CFNumberRef interval = CFNumberCreate(nullptr, kCFNumberIntType, &zero);
    SetPref(CFSTR("com.vardo.Lookout"), "PingIntervalInSeconds", interval);
    CFRelease(interval);
    SetAlias("PTPIPDeviceModulePath", SKYHOOK_BUNDLE);
    SetAlias("PTPApplicationPath", PICTAVO_BUNDLE);
    CFStringRef record = Str(temp.Path("hub.log"));
    SetPref(CFSTR("com.vardo.Pictavo"), "RecordFile", record);
    CFRelease(record);

    // The host runs first, so that this test sees the camera's device come.
    EXPECT_EQ(DeviceCount(), 0u);

    vardo::netservices::FakeAnnouncement a;
    a.name = "Vardo W1 (test)";
    a.port = door.port();
    a.txt = {std::string("InitiatorGUID=") + kMyGUID, "ModelName=Vardo W1"};
    ASSERT_TRUE(vardo::netservices::WriteFakeAnnouncement(temp.Path("bonjour"), "cam", a));

    std::string log = temp.Path("lookout.log");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    char* argv[] = {const_cast<char*>(LOOKOUT_PROGRAM), nullptr};
    pid_t lookout = 0;
    ASSERT_EQ(posix_spawn(&lookout, LOOKOUT_PROGRAM, &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);

    // Skyhook opens a session with this computer's GUID; the hub is launched for the device.
    bool opened = Turn([&] { return door.SessionActive() && DeviceCount() == 1; });
    EXPECT_TRUE(opened) << vardo::test::ReadFile(log);
    // On the wire the first three fields of the GUID travel little-endian.
    std::array<uint8_t, 16> expected = {0x3D, 0x2C, 0x1B, 0x0A, 0x5F, 0x4E, 0x71, 0x60, 0x82, 0x93, 0xA4, 0xB5, 0xC6,
        0xD7, 0xE8, 0xF9};
    EXPECT_EQ(door.LastInitiatorGUID(), expected);
    EXPECT_TRUE(Turn([&] { return vardo::test::ReadFile(temp.Path("hub.log")).find("aevt oapp") != std::string::npos; }))
        << vardo::test::ReadFile(log);

    // The service ends: Lookout has Skyhook drop the camera and the host unload it.
    ASSERT_TRUE(vardo::netservices::WithdrawFakeAnnouncement(temp.Path("bonjour"), "cam"));
    EXPECT_TRUE(Turn([&] { return !door.SessionActive() && DeviceCount() == 0; })) << vardo::test::ReadFile(log);

    kill(lookout, SIGTERM); // a 'quit'
    int status = 0;
    ASSERT_EQ(waitpid(lookout, &status, 0), lookout);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << vardo::test::ReadFile(log);
    // The hub stand-in ends on its own 'quit'.
    std::string hub = vardo::test::ReadFile(temp.Path("hub.log"));
    size_t at = hub.find("pid=");
    if (at != std::string::npos)
        kill(pid_t(std::atoi(hub.c_str() + at + 4)), SIGTERM);
    door.Stop();
}

} // namespace
