// Lookout as a process, with the Image Capture host, Skyhook and the simulated camera's PTP/IP
// door, the camera announced on the fake Bonjour backend (or through a real avahi-daemon of the
// test's own) and the camera hub stand-in.
#include "corefoundation/CFNumber.h"
#include "corefoundation/CFRunLoop.h"
#include "corefoundation/CFString.h"
#include "corefoundation/CFPreferences.h"
#include "files/Aliases.h"
#include "imagecapture/ImageCapture.h"
#include "netservices/FakeBonjour.h"
#include "netservices/ICMPFacade.h"
#include "testing/support/MissingTool.h"
#include "testing/support/OwnAvahi.h"
#include "testing/support/RunLoop.h"
#include "testing/support/StrayICMP.h"
#include "testing/camera/announce/PtpIpAnnouncement.h"
#include "testing/camera/fixtures/CameraFixtures.h"
#include "testing/camera/PtpIpDoor.h"
#include "testing/support/TestSupport.h"
#include "toolbox/MacMemory.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <arpa/inet.h>
#include <signal.h>
#include <spawn.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>
#include <thread>
#include <mutex>
#include <condition_variable>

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

UInt32 DeviceCount() {
    ICAGetDeviceListPB list{};
    if (ICAGetDeviceList(&list, nullptr) != noErr)
        return 0;
    ICAGetChildCountPB count{};
    count.object = list.object;
    return ICAGetChildCount(&count, nullptr) == noErr ? count.count : 0;
}

// The bytes of the device's DCIM/100VARDO/<name>, read through Image Capture (from the camera,
// through Skyhook), a chunk at a time; empty when there is no such file.
std::vector<UInt8> Import(const std::string& name) {
    ICAGetDeviceListPB list{};
    if (ICAGetDeviceList(&list, nullptr) != noErr)
        return {};
    ICAObject folder = list.object;
    for (int depth = 0; depth < 4; ++depth) { // the device, its storage, DCIM, 100VARDO
        ICAGetNthChildPB nth{};
        nth.parentObject = folder;
        if (ICAGetNthChild(&nth, nullptr) != noErr)
            return {};
        folder = nth.childObject;
    }
    ICAGetChildCountPB count{};
    count.object = folder;
    ICAGetChildCount(&count, nullptr);
    for (UInt32 i = 0; i < count.count; ++i) {
        ICAGetNthChildPB nth{};
        nth.parentObject = folder;
        nth.index = i;
        if (ICAGetNthChild(&nth, nullptr) != noErr || name != nth.childInfo.name)
            continue;
        std::vector<UInt8> bytes;
        for (;;) {
            UInt8 chunk[8192];
            UInt32 length = sizeof chunk;
            if (vardo::imagecapture::ReadFileData(nth.childObject, 'file', UInt32(bytes.size()), chunk, &length) != noErr ||
                length == 0 || length > sizeof chunk)
                return bytes;
            bytes.insert(bytes.end(), chunk, chunk + length);
            if (length < sizeof chunk)
                return bytes;
        }
    }
    return {};
}

// One run of the agent against the simulated camera: the host, the camera's PTP/IP door, the
// preferences (this computer's GUID, Skyhook, the hub stand-in), and Lookout as a process.
class Scene {
public:
    // The camera's door listens on doorAddress.
    explicit Scene(int pingInterval, const char* doorAddress = "127.0.0.1") {
        setenv("XDG_CONFIG_HOME", temp.Path("config").c_str(), 1);
        setenv("VARDO_SYSTEM_PREFERENCES_DIR", temp.Path("system").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", temp.Path("run").c_str(), 1);
        mkdir(temp.Path("run").c_str(), 0700);
        mkdir(temp.Path("bonjour").c_str(), 0700);
        setenv("VARDO_BONJOUR_FAKE_DIR", temp.Path("bonjour").c_str(), 1);
        setenv("VARDO_IMAGECAPTURED", VARDO_IMAGECAPTURED, 1);
        setenv("VARDO_IMAGECAPTURE_IDLE", "1", 1);
        setenv("VARDO_IMAGECAPTURE_HOTPLUG", "", 1); // no USB module
        setenv("VARDO_ICMP_DROP_FILE", temp.Path("icmp-drop").c_str(), 1);
        vardo::CFPreferencesResetForTesting();

        EXPECT_TRUE(vardo::test::MakeTestPicture(temp.Path("card/DCIM/100VARDO/IMG_0001.JPG"), 64, 48) ||
                    vardo::test::WriteFile(temp.Path("card/DCIM/100VARDO/IMG_0001.JPG"), "x"));
        camera = std::make_unique<simcam::Camera>(temp.Path("card"));
        door = std::make_unique<simcam::PtpIpDoor>(*camera, 0, doorAddress);
        EXPECT_TRUE(door->Start());

        CFStringRef guid = Str(kMyGUID);
        SetPref(CFSTR("com.vardo.Lookout"), "InitiatorGUID", guid);
        CFRelease(guid);
        CFNumberRef interval = CFNumberCreate(nullptr, kCFNumberIntType, &pingInterval);
        SetPref(CFSTR("com.vardo.Lookout"), "PingIntervalInSeconds", interval);
        CFRelease(interval);
        SetAlias("PTPIPDeviceModulePath", SKYHOOK_BUNDLE);
        SetAlias("PTPApplicationPath", PICTAVO_BUNDLE);
        CFStringRef record = Str(temp.Path("hub.log"));
        SetPref(CFSTR("com.vardo.Pictavo"), "RecordFile", record);
        CFRelease(record);
        log = temp.Path("lookout.log");
    }
    ~Scene() {
        if (lookout > 0) {
            kill(lookout, SIGKILL);
            waitpid(lookout, nullptr, 0);
        }
        // The hub stand-in ends on its own 'quit'.
        std::string hub = vardo::test::ReadFile(temp.Path("hub.log"));
        size_t at = hub.find("pid=");
        if (at != std::string::npos)
            kill(pid_t(std::atoi(hub.c_str() + at + 4)), SIGTERM);
        door->Stop();
        unsetenv("VARDO_ICMP_DROP_FILE");
    }

    // The camera's door announced on the fake backend as "cam", paired with this computer.
    bool AnnounceCamera() {
        vardo::netservices::FakeAnnouncement a;
        a.name = "Vardo W1 (test)";
        a.port = door->port();
        a.txt = {std::string("InitiatorGUID=") + kMyGUID, "ModelName=Vardo W1"};
        return vardo::netservices::WriteFakeAnnouncement(temp.Path("bonjour"), "cam", a);
    }
    bool StartLookout(const std::string& program) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
        int rc = posix_spawn(&lookout, program.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        return rc == 0;
    }
    // Skyhook opened a session and the hub was launched for the device.
    bool CameraInUse() {
        return vardo::test::RunLoopUntil([&] { return door->SessionActive() && DeviceCount() == 1; }) &&
               vardo::test::RunLoopUntil([&] { return vardo::test::ReadFile(temp.Path("hub.log")).find("aevt oapp") != std::string::npos; });
    }
    bool CameraReleased() {
        return vardo::test::RunLoopUntil([&] { return !door->SessionActive() && DeviceCount() == 0; });
    }
    // A 'quit'; true when Lookout ended cleanly.
    bool Quit() {
        kill(lookout, SIGTERM);
        int status = 0;
        pid_t pid = waitpid(lookout, &status, 0);
        lookout = 0;
        return pid > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    std::string Log() const { return vardo::test::ReadFile(log); }

    vardo::test::TempFolder temp{"lookout-camera"};
    std::unique_ptr<simcam::Camera> camera;
    std::unique_ptr<simcam::PtpIpDoor> door;
    pid_t lookout = 0;
    std::string log;
};

TEST(Camera, PairedCameraIsLoadedThroughSkyhookAndReleasedWhenItsServiceEnds) {
    Scene scene(0); // no ping thread

    // The host runs first, so that this test sees the camera's device come.
    EXPECT_EQ(DeviceCount(), 0u);

    ASSERT_TRUE(scene.AnnounceCamera());
    ASSERT_TRUE(scene.StartLookout(LOOKOUT_PROGRAM));

    // Skyhook opens a session with this computer's GUID; the hub is launched for the device.
    EXPECT_TRUE(scene.CameraInUse()) << scene.Log();
    // On the wire the first three fields of the GUID travel little-endian.
    std::array<uint8_t, 16> expected = {0x3D, 0x2C, 0x1B, 0x0A, 0x5F, 0x4E, 0x71, 0x60, 0x82, 0x93, 0xA4, 0xB5, 0xC6,
        0xD7, 0xE8, 0xF9};
    EXPECT_EQ(scene.door->LastInitiatorGUID(), expected);

    // The service ends: Lookout has Skyhook drop the camera and the host unload it.
    ASSERT_TRUE(vardo::netservices::WithdrawFakeAnnouncement(scene.temp.Path("bonjour"), "cam"));
    EXPECT_TRUE(scene.CameraReleased()) << scene.Log();
    EXPECT_TRUE(scene.Quit()) << scene.Log();
}

TEST(Camera, ACameraThatStopsAnsweringPingsIsReleased) {
    int probe = vardo::bsd::socket(AF_INET, SOCK_DGRAM, IPPROTO_ICMP);
    if (probe < 0)
        GTEST_SKIP() << "neither raw nor ping sockets are allowed here";
    vardo::bsd::close(probe);
    Scene scene(1); // a ping every second

    // Lookout from a bundle of its own whose information dictionary gives up after one failed
    // ping, as the installed one does after MaxPingRetryCount of them.
    std::string built = LOOKOUT_PROGRAM;
    std::string bundle = built.substr(0, built.rfind("/Contents/"));
    std::string copy = scene.temp.Path("Lookout.app");
    std::filesystem::copy(bundle, copy, std::filesystem::copy_options::recursive);
    std::string info = vardo::test::ReadFile(copy + "/Contents/Info.plist");
    size_t at = info.find("<string>30</string>", info.find("<key>MaxPingRetryCount</key>"));
    ASSERT_NE(at, std::string::npos) << info;
    info.replace(at, 19, "<string>1</string>");
    ASSERT_TRUE(vardo::test::WriteFile(copy + "/Contents/Info.plist", info));

    // The camera announces itself, paired with this computer.
    std::string error;
    auto announcement = simcam::AnnouncePtpIp(*scene.camera, *scene.door, kMyGUID, &error);
    ASSERT_NE(announcement, nullptr) << error;
    ASSERT_TRUE(scene.StartLookout(copy + "/Contents/MacOS/Lookout"));
    ASSERT_TRUE(scene.CameraInUse()) << scene.Log();
    EXPECT_EQ(scene.Log().find("MaxPingRetryCount is"), std::string::npos) << scene.Log();

    // Its echo requests are lost from now on: one failed ping releases it, the service still
    // announced.
    ASSERT_TRUE(vardo::test::WriteFile(scene.temp.Path("icmp-drop"), "127.0.0.1\n"));
    EXPECT_TRUE(scene.CameraReleased()) << scene.Log();
    EXPECT_NE(scene.Log().find("myPingTimerProc ping error"), std::string::npos) << scene.Log();
    EXPECT_TRUE(scene.Quit()) << scene.Log();
}

// Listens on the device host's socket as a host that is going does: it takes connections and
// drops them unanswered (the agent's requests fail at once), until it is closed.
class GoingHost {
public:
    explicit GoingHost(const std::string& path) : fPath(path) {
        fListener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        fListening = fListener >= 0 && ::bind(fListener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                     ::listen(fListener, 16) == 0;
    }
    ~GoingHost() { Close(); }
    bool Listening() const { return fListening; }
    // Drops the connections waiting.
    void Drop() {
        for (int fd; fListener >= 0 && (fd = ::accept4(fListener, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;)
            ::close(fd);
    }
    // Gone: nothing listens there any more.
    void Close() {
        if (fListener < 0)
            return;
        Drop();
        ::close(fListener);
        ::unlink(fPath.c_str());
        fListener = -1;
    }

private:
    std::string fPath;
    int fListener = -1;
    bool fListening = false;
};

// The device host goes under a camera in use and still announced: the agent loads it again,
// which brings a host back. Where the host is still going when the agent asks (it takes the
// agent's connections and drops them), the load is tried again once it has gone.
void LoadedAgainWhenTheDeviceHostComesBack(bool going) {
    Scene scene(0);
    ASSERT_TRUE(scene.AnnounceCamera());
    ASSERT_TRUE(scene.StartLookout(LOOKOUT_PROGRAM));
    ASSERT_TRUE(scene.CameraInUse()) << scene.Log();
    // In use for longer than a camera that fails at once (CMyController::kSteadySeconds, on
    // the agent's own clock): a span of time is what this waits for.
    const auto inUse = std::chrono::steady_clock::now();
    vardo::test::RunLoopUntil([&] { return std::chrono::steady_clock::now() - inUse > std::chrono::seconds(11); },
        std::chrono::seconds(20));

    // The device host is killed: Skyhook's connection to the camera goes with it. A host
    // still going keeps its socket a while: here a stand-in takes its place first.
    const std::string socket = vardo::imagecapture::HostSocketPath();
    const pid_t host = simcamtest::HostPid(socket);
    ASSERT_GT(host, 0);
    std::unique_ptr<GoingHost> stillGoing;
    if (going) {
        ASSERT_EQ(::rename(socket.c_str(), (socket + ".killed").c_str()), 0) << std::strerror(errno);
        stillGoing = std::make_unique<GoingHost>(socket);
        ASSERT_TRUE(stillGoing->Listening()) << std::strerror(errno);
    }
    ASSERT_EQ(kill(host, SIGKILL), 0);
    ASSERT_TRUE(vardo::test::RunLoopUntil([&] { return !scene.door->SessionActive(); })) << scene.Log();
    if (going) {
        // The agent's load meets the going host and fails; then the host has gone.
        ASSERT_TRUE(vardo::test::RunLoopUntil([&] {
            stillGoing->Drop();
            return scene.Log().find("ICALoadDeviceModule returns -9900") != std::string::npos;
        })) << scene.Log();
        stillGoing->Close();
    }
    // The camera is still announced: the agent loads it again, which brings a host back.
    EXPECT_TRUE(vardo::test::RunLoopUntil([&] { return scene.door->SessionActive(); }, std::chrono::seconds(60)))
        << scene.Log();
    EXPECT_TRUE(vardo::test::RunLoopUntil([&] { return DeviceCount() == 1; })) << scene.Log();
    EXPECT_NE(scene.Log().find("loading it again"), std::string::npos) << scene.Log();
    EXPECT_TRUE(scene.Quit()) << scene.Log();
}

TEST(Camera, ACameraStillAnnouncedIsLoadedAgainWhenTheDeviceHostComesBack) { LoadedAgainWhenTheDeviceHostComesBack(false); }

TEST(Camera, ACameraStillAnnouncedIsLoadedAgainOnceAHostStillGoingHasGone) { LoadedAgainWhenTheDeviceHostComesBack(true); }

// Against a real avahi-daemon of the test's own, on a link set up without a broadcast address
// (its interface then lists its own address as its broadcast address): the camera announced
// there with this computer's address on the link is connected.
TEST(Camera, ACameraOnALinkWithoutABroadcastAddressIsConnected) {
    vardo::test::OwnAvahi avahi;
    vardo::test::OwnAvahiLinks links;
    links.namedBroadcast = false;
    if (std::string why = avahi.Start(links); !why.empty())
        VARDO_MISSING_TOOL() << why;
    Scene scene(0, vardo::test::OwnAvahi::kAddress);
    unsetenv("VARDO_BONJOUR_FAKE_DIR");
    std::string error;
    auto announcement = simcam::AnnouncePtpIp(*scene.camera, *scene.door, kMyGUID, &error);
    ASSERT_NE(announcement, nullptr) << error;
    ASSERT_TRUE(scene.StartLookout(LOOKOUT_PROGRAM));
    EXPECT_TRUE(scene.CameraInUse()) << scene.Log();
    EXPECT_EQ(scene.Log().find("refused"), std::string::npos) << scene.Log();
    EXPECT_TRUE(scene.Quit()) << scene.Log();
}

// The card's picture is imported through Image Capture as it is on the card.
void ExpectThePictureImported(const Scene& scene) {
    std::vector<UInt8> imported = Import("IMG_0001.JPG");
    EXPECT_EQ(imported, vardo::test::ReadBytes(scene.temp.Path("card/DCIM/100VARDO/IMG_0001.JPG")));
    EXPECT_FALSE(imported.empty());
}

// The camera on the other machine of the link, its service published by that machine's daemon;
// the camera's door listens there, on its address on the link or on any.
std::unique_ptr<Scene> CameraOnTheOtherMachine(vardo::test::OwnAvahi& avahi, int pingInterval,
    const char* doorAddress = vardo::test::OwnAvahi::kPeerAddress) {
    std::unique_ptr<Scene> scene;
    if (!avahi.InPeer([&] { scene = std::make_unique<Scene>(pingInterval, doorAddress); }))
        return nullptr;
    unsetenv("VARDO_BONJOUR_FAKE_DIR");
    if (avahi.PublishFromPeer({"-s", scene->camera->description().friendlyName, "_ptp._tcp",
            std::to_string(scene->door->port()), std::string("InitiatorGUID=") + kMyGUID,
            "ModelName=" + scene->camera->description().model}) < 0)
        return nullptr;
    return scene;
}

// Against real avahi-daemons as the distribution ships them (IPv6 on, A records over IPv4
// only): the camera announced on this computer, and announced by its own daemon from another
// machine on the link, is connected and its picture imported.
class CameraWithShippedDaemons : public ::testing::TestWithParam<bool> {};
INSTANTIATE_TEST_SUITE_P(AnnouncedFrom, CameraWithShippedDaemons, ::testing::Bool(),
    [](const ::testing::TestParamInfo<bool>& info) { return std::string(info.param ? "AnotherMachine" : "ThisComputer"); });

TEST_P(CameraWithShippedDaemons, TheCameraIsConnectedAndItsPictureImported) {
    const bool elsewhere = GetParam();
    vardo::test::OwnAvahi avahi;
    vardo::test::OwnAvahiLinks links;
    links.ipv6 = true;
    if (std::string why = avahi.Start(links); !why.empty())
        VARDO_MISSING_TOOL() << why;
    std::unique_ptr<Scene> scene;
    std::unique_ptr<vardo::netservices::Announcement> announcement;
    if (elsewhere) {
        ASSERT_EQ(avahi.StartPeer(), "");
        scene = CameraOnTheOtherMachine(avahi, 0);
        ASSERT_NE(scene, nullptr) << avahi.Problem();
    } else {
        scene = std::make_unique<Scene>(0, vardo::test::OwnAvahi::kAddress);
        unsetenv("VARDO_BONJOUR_FAKE_DIR");
        std::string error;
        announcement = simcam::AnnouncePtpIp(*scene->camera, *scene->door, kMyGUID, &error);
        ASSERT_NE(announcement, nullptr) << error;
    }
    unsetenv("VARDO_BONJOUR_FAKE_DIR");
    ASSERT_TRUE(scene->StartLookout(LOOKOUT_PROGRAM));
    ASSERT_TRUE(scene->CameraInUse()) << scene->Log();
    EXPECT_EQ(scene->Log().find("myCFNetServiceClientCallBack service"), std::string::npos) << scene->Log();
    ExpectThePictureImported(*scene);
    EXPECT_TRUE(scene->Quit()) << scene->Log();
}

// ---- The pinger on, as the installer sets it, against real daemons as shipped: the camera on
// another machine of the link, what else ICMP brings never drops it.

constexpr int kShippedPingInterval = 5; // seconds, as the installer sets it

// The calling thread's network namespace's count of ICMP echo requests received; -1 when it
// cannot be read.
long EchoRequestsReceived() {
    std::istringstream snmp(vardo::test::ReadFile("/proc/thread-self/net/snmp"));
    std::string names, values;
    while (std::getline(snmp, names))
        if (names.rfind("Icmp: ", 0) == 0 && std::getline(snmp, values))
            break;
    std::istringstream n(names), v(values);
    for (std::string name, value; n >> name && v >> value;)
        if (name == "InEchos")
            return std::atol(value.c_str());
    return -1;
}

// The identifier of the one kernel ping socket of the calling thread's namespace as its echo
// requests carry it (its local port, big-endian), read in host order; -1 when there is none.
long PingSocketIdentifier() {
    std::istringstream table(vardo::test::ReadFile("/proc/thread-self/net/icmp"));
    std::string line;
    std::getline(table, line); // the heading
    std::string slot, local;
    if (!std::getline(table, line) || !(std::istringstream(line) >> slot >> local) || local.find(':') == std::string::npos)
        return -1;
    const uint16_t port = uint16_t(std::stoul(local.substr(local.find(':') + 1), nullptr, 16));
    const uint8_t wire[2] = {uint8_t(port >> 8), uint8_t(port)};
    uint16_t ident;
    std::memcpy(&ident, wire, 2);
    return ident;
}

// Lookout as a user runs it: without CAP_NET_RAW its pinger has the kernel's ping socket, which
// the namespace allows every group.
bool StartLookoutWithoutRawSockets(Scene& scene, const std::string& program) {
    if (!vardo::test::WriteFile("/proc/sys/net/ipv4/ping_group_range", "0 2147483647\n"))
        return false;
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    const std::string log = scene.log;
    scene.lookout = fork();
    if (scene.lookout == 0) {
        int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0 || dup2(fd, 2) < 0 || prctl(PR_CAPBSET_DROP, CAP_NET_RAW, 0, 0, 0) != 0)
            _exit(126);
        execve(argv[0], argv, environ);
        _exit(127);
    }
    return scene.lookout > 0;
}

// Lookout as root pings from a raw socket, which sees every ICMP message of the machine; as a
// user from a ping socket, which sees the replies to its own requests.
class PingerOnShippedDaemons : public ::testing::TestWithParam<bool> {};
INSTANTIATE_TEST_SUITE_P(Pinging, PingerOnShippedDaemons, ::testing::Bool(),
    [](const ::testing::TestParamInfo<bool>& info) { return std::string(info.param ? "AsRoot" : "AsAUser"); });

// Between two pings the camera's machine sends a reply to an earlier request once more, late, an
// echo reply to another process and a host unreachable about a connect to an address nobody
// has: the camera stays in use past two more pings, and its picture is imported.
TEST_P(PingerOnShippedDaemons, StrayICMPLeavesTheCameraInUse) {
    const bool root = GetParam();
    vardo::test::OwnAvahi avahi;
    vardo::test::OwnAvahiLinks links;
    links.ipv6 = true;
    if (std::string why = avahi.Start(links); !why.empty())
        VARDO_MISSING_TOOL() << why;
    ASSERT_EQ(avahi.StartPeer(), "");
    std::unique_ptr<Scene> scene = CameraOnTheOtherMachine(avahi, kShippedPingInterval);
    ASSERT_NE(scene, nullptr) << avahi.Problem();
    ASSERT_TRUE(root ? scene->StartLookout(LOOKOUT_PROGRAM) : StartLookoutWithoutRawSockets(*scene, LOOKOUT_PROGRAM));
    ASSERT_TRUE(scene->CameraInUse()) << scene->Log();

    // The camera's machine has answered a ping; the pinger's identifier is known.
    auto echoes = [&] {
        long n = -1;
        avahi.InPeer([&] { n = EchoRequestsReceived(); });
        return n;
    };
    ASSERT_TRUE(vardo::test::RunLoopUntil([&] { return echoes() >= 1; })) << scene->Log();
    const long ident = root ? long(scene->lookout & 0xFFFF) : PingSocketIdentifier();
    ASSERT_GE(ident, 0) << "Lookout has no ping socket";
    const long before = echoes();
    const uint16_t mine = uint16_t(ident), other = uint16_t(mine ^ 0x5A5A), last = uint16_t(before - 1);
    std::string sent;
    ASSERT_TRUE(avahi.InPeer([&] {
        const char* here = vardo::test::OwnAvahi::kAddress;
        for (const auto& message : {vardo::test::EchoReply(mine, last), vardo::test::EchoReply(other, last),
                 vardo::test::HostUnreachable(here, "10.77.0.99")})
            sent += vardo::test::SendICMP(here, message);
    }));
    ASSERT_EQ(sent, "");

    // The next ping reads them first; two more follow. A camera dropped goes within seconds of
    // the first.
    ASSERT_TRUE(vardo::test::RunLoopUntil([&] { return echoes() > before; })) << scene->Log();
    const auto met = std::chrono::steady_clock::now();
    auto dropped = [&] { return scene->Log().find("ping error") != std::string::npos || !scene->door->SessionActive(); };
    EXPECT_TRUE(vardo::test::RunLoopUntil(
        [&] {
            return dropped() || (echoes() >= before + 3 &&
                                    std::chrono::steady_clock::now() - met > std::chrono::seconds(kShippedPingInterval));
        },
        std::chrono::seconds(60)));
    EXPECT_FALSE(dropped()) << scene->Log();
    EXPECT_TRUE(scene->door->SessionActive() && DeviceCount() == 1) << scene->Log();
    ExpectThePictureImported(*scene);
    EXPECT_TRUE(scene->Quit()) << scene->Log();
}

// A camera that offers only IPv6 addresses, which Skyhook cannot reach, is not taken, and the
// log says so once however often its service is resolved again.
TEST(Camera, ACameraOfferingOnlyIPv6AddressesIsSaidOnce) {
    vardo::test::OwnAvahi avahi;
    vardo::test::OwnAvahiLinks links;
    links.ipv6 = true;
    links.peerIPv4 = false;
    if (std::string why = avahi.Start(links); !why.empty())
        VARDO_MISSING_TOOL() << why;
    ASSERT_EQ(avahi.StartPeer(), "");
    std::unique_ptr<Scene> scene = CameraOnTheOtherMachine(avahi, kShippedPingInterval, "0.0.0.0");
    ASSERT_NE(scene, nullptr) << avahi.Problem();
    ASSERT_TRUE(scene->StartLookout(LOOKOUT_PROGRAM));
    auto count = [&](const std::string& what) {
        const std::string log = scene->Log();
        size_t n = 0;
        for (size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + 1))
            ++n;
        return n;
    };
    EXPECT_TRUE(vardo::test::RunLoopUntil([&] { return count("myCFNetServiceClientCallBack service(") >= 2; },
        std::chrono::seconds(60)))
        << scene->Log();
    EXPECT_EQ(count("offers only IPv6 addresses (fe80::"), 1u) << scene->Log();
    EXPECT_FALSE(scene->door->SessionActive());
    EXPECT_TRUE(scene->Quit()) << scene->Log();
}

// ---- Cameras that leave the line and come back while their services stay announced

// The camera's door as the links see it: a listener on every address of this computer, at a port
// of its own, that carries each connection to the door on loopback. Closed, it refuses
// connections and cuts those it carries (a camera switched off, or not listening yet); with a
// delay it answers each connection that much later (a camera slow to wake). It tells the
// addresses it was reached at.
class CameraLine {
public:
    explicit CameraLine(uint16_t door) : fDoor(door) {}
    ~CameraLine() { Close(); }
    // Listens on its port (the first time on any free one); false when it cannot.
    bool Open() {
        Close();
        fListener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int on = 1;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(fPort);
        socklen_t length = sizeof a;
        if (fListener < 0 || ::setsockopt(fListener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
            ::bind(fListener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fListener, 8) != 0 ||
            ::getsockname(fListener, reinterpret_cast<sockaddr*>(&a), &length) != 0)
            return false;
        fPort = ntohs(a.sin_port);
        fClosing = false;
        fAccepter = std::thread([this] { Accept(); });
        return true;
    }
    void Close() {
        {
            std::lock_guard<std::mutex> lock(fMutex);
            fClosing = true;
            for (int fd : fConnections)
                ::shutdown(fd, SHUT_RDWR);
        }
        fWake.notify_all();
        if (fListener >= 0)
            ::shutdown(fListener, SHUT_RDWR);
        if (fAccepter.joinable())
            fAccepter.join();
        for (std::thread& t : fCarriers)
            t.join();
        fCarriers.clear();
        for (int fd : fConnections)
            ::close(fd);
        fConnections.clear();
        if (fListener >= 0)
            ::close(fListener);
        fListener = -1;
    }
    void SetDelay(std::chrono::milliseconds delay) { fDelay = delay; }
    uint16_t port() const { return fPort; }
    std::vector<std::string> ReachedAt() const {
        std::lock_guard<std::mutex> lock(fMutex);
        return fReachedAt;
    }

private:
    void Accept() {
        for (;;) {
            int in = ::accept4(fListener, nullptr, nullptr, SOCK_CLOEXEC);
            if (in < 0)
                return;
            sockaddr_in local{};
            socklen_t length = sizeof local;
            char text[INET_ADDRSTRLEN] = {};
            if (::getsockname(in, reinterpret_cast<sockaddr*>(&local), &length) == 0)
                ::inet_ntop(AF_INET, &local.sin_addr, text, sizeof text);
            std::lock_guard<std::mutex> lock(fMutex);
            fReachedAt.push_back(text);
            fConnections.push_back(in);
            fCarriers.emplace_back([this, in] { Carry(in); });
        }
    }
    // Answers after the delay, then carries both ways until either side ends.
    void Carry(int in) {
        int out = -1;
        {
            std::unique_lock<std::mutex> lock(fMutex);
            if (fWake.wait_for(lock, fDelay, [&] { return fClosing; }))
                return;
            out = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (out < 0)
                return;
            fConnections.push_back(out);
        }
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(fDoor);
        if (::connect(out, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::shutdown(in, SHUT_RDWR);
            return;
        }
        pollfd ends[2] = {{in, POLLIN, 0}, {out, POLLIN, 0}};
        char buffer[16384];
        for (;;) {
            if (::poll(ends, 2, -1) < 0 && errno != EINTR)
                break;
            bool ended = false;
            for (int k = 0; k < 2 && !ended; ++k) {
                if (!ends[k].revents)
                    continue;
                ssize_t n = ::read(ends[k].fd, buffer, sizeof buffer);
                ended = n <= 0;
                for (ssize_t sent = 0, w = 0; !ended && sent < n; sent += w)
                    ended = (w = ::write(ends[1 - k].fd, buffer + sent, size_t(n - sent))) <= 0;
            }
            if (ended)
                break;
        }
        ::shutdown(in, SHUT_RDWR);
        ::shutdown(out, SHUT_RDWR);
    }

    uint16_t fDoor, fPort = 0;
    int fListener = -1;
    std::chrono::milliseconds fDelay{0};
    std::thread fAccepter;
    mutable std::mutex fMutex;
    std::condition_variable fWake;
    bool fClosing = false;
    std::vector<int> fConnections;
    std::vector<std::thread> fCarriers;
    std::vector<std::string> fReachedAt;
};

// Against this computer's avahi-daemon as the distribution ships it (IPv6 on, A records over
// IPv4 only), Lookout with the pinger on as installed (a ping every 5 s), the camera announced
// by the daemon at its line's port. Each case ends with the camera connected anew and its
// picture imported as it is on the card.
class CameraBackOnTheLine : public ::testing::Test {
protected:
    // Everything but the daemon, which the test starts first.
    void Begin() {
        scene = std::make_unique<Scene>(5);
        unsetenv("VARDO_BONJOUR_FAKE_DIR");
        line = std::make_unique<CameraLine>(scene->door->port());
        ASSERT_TRUE(line->Open()) << std::strerror(errno);
    }
    void Announce() {
        ASSERT_GE(avahi.Publish({"-s", scene->camera->description().friendlyName, "_ptp._tcp",
                      std::to_string(line->port()), std::string("InitiatorGUID=") + kMyGUID,
                      "ModelName=" + scene->camera->description().model}),
            0)
            << avahi.Problem();
    }
    bool LogSays(const std::string& words) { return scene->Log().find(words) != std::string::npos; }
    // Waits for a span of real time: what a camera slow to wake, or to open, is made of.
    static void Wait(std::chrono::seconds span) {
        const auto from = std::chrono::steady_clock::now();
        vardo::test::RunLoopUntil([&] { return std::chrono::steady_clock::now() - from > span; },
            span + std::chrono::seconds(10));
    }
    // Connected (again): a session of Skyhook's at the door, the device in the host, the picture
    // imported byte for byte.
    void ExpectConnectedAndImported() {
        EXPECT_TRUE(vardo::test::RunLoopUntil([&] { return scene->door->SessionActive() && DeviceCount() == 1; },
            std::chrono::seconds(90)))
            << scene->Log();
        const std::string picture = scene->temp.Path("card/DCIM/100VARDO/IMG_0001.JPG");
        std::vector<UInt8> imported = Import("IMG_0001.JPG");
        EXPECT_FALSE(imported.empty());
        EXPECT_EQ(imported, vardo::test::ReadBytes(picture));
    }
    void Ip(const std::vector<std::string>& args) {
        std::vector<std::string> argv{"ip"};
        argv.insert(argv.end(), args.begin(), args.end());
        vardo::test::CommandResult r = vardo::test::RunCommand(argv, std::chrono::seconds(30));
        ASSERT_TRUE(r.ok()) << r.err;
    }

    vardo::test::OwnAvahi avahi;
    vardo::test::OwnAvahiLinks links;
    std::unique_ptr<Scene> scene;
    std::unique_ptr<CameraLine> line;
};

// The camera's door opens 5 s after its announcement: its first connections are refused.
TEST_F(CameraBackOnTheLine, ACameraWhoseDoorOpensAfterItsAnnouncementIsConnected) {
    links.ipv6 = true;
    if (std::string why = avahi.Start(links); !why.empty())
        VARDO_MISSING_TOOL() << why;
    Begin();
    line->Close();
    Announce();
    ASSERT_TRUE(scene->StartLookout(LOOKOUT_PROGRAM));
    ASSERT_TRUE(vardo::test::RunLoopUntil([&] { return LogSays("could not open it"); }, std::chrono::seconds(60)))
        << scene->Log();
    Wait(std::chrono::seconds(5));
    ASSERT_TRUE(line->Open()) << std::strerror(errno);
    ExpectConnectedAndImported();
    EXPECT_TRUE(scene->Quit()) << scene->Log();
}

// The camera in use is switched off (no goodbye: its service stays announced) and on again,
// answering its connections 5 s late, after the agent has stopped waiting for its device.
TEST_F(CameraBackOnTheLine, ACameraSwitchedOffAndOnThatAnswersLateIsConnected) {
    links.ipv6 = true;
    if (std::string why = avahi.Start(links); !why.empty())
        VARDO_MISSING_TOOL() << why;
    Begin();
    Announce();
    ASSERT_TRUE(scene->StartLookout(LOOKOUT_PROGRAM));
    ASSERT_TRUE(scene->CameraInUse()) << scene->Log();
    Wait(std::chrono::seconds(11)); // in use longer than a camera that fails at once
    line->Close();
    ASSERT_TRUE(vardo::test::RunLoopUntil([&] { return !scene->door->SessionActive() && DeviceCount() == 0; }))
        << scene->Log();
    ASSERT_TRUE(vardo::test::RunLoopUntil([&] { return LogSays("could not open it"); }, std::chrono::seconds(60)))
        << scene->Log();
    line->SetDelay(std::chrono::seconds(5));
    ASSERT_TRUE(line->Open()) << std::strerror(errno);
    ExpectConnectedAndImported();
    EXPECT_TRUE(scene->Quit()) << scene->Log();
}

// The camera, announced on both links of this computer, is in use over one; that link is set
// down: the camera is connected over the other.
TEST_F(CameraBackOnTheLine, ACameraOnTwoLinksIsConnectedOverTheOtherWhenTheLinkInUseGoesDown) {
    links.ipv6 = true;
    links.secondLink = true;
    if (std::string why = avahi.Start(links); !why.empty())
        VARDO_MISSING_TOOL() << why;
    Begin();
    Announce();
    ASSERT_TRUE(scene->StartLookout(LOOKOUT_PROGRAM));
    ASSERT_TRUE(scene->CameraInUse()) << scene->Log();
    ASSERT_FALSE(line->ReachedAt().empty());
    const std::string used = line->ReachedAt().back();
    const bool first = used == vardo::test::OwnAvahi::kAddress;
    ASSERT_TRUE(first || used == vardo::test::OwnAvahi::kSecondAddress) << used;
    const std::string other = first ? vardo::test::OwnAvahi::kSecondAddress : vardo::test::OwnAvahi::kAddress;
    Ip({"link", "set", first ? vardo::test::OwnAvahi::kLink : vardo::test::OwnAvahi::kSecondLink, "down"});
    ASSERT_TRUE(vardo::test::RunLoopUntil([&] { return !scene->door->SessionActive(); }, std::chrono::seconds(60)))
        << scene->Log();
    ExpectConnectedAndImported();
    EXPECT_EQ(line->ReachedAt().back(), other);
    EXPECT_TRUE(scene->Quit()) << scene->Log();
}

// The camera in use is renumbered: its daemon announces the new address, its service staying
// announced, and the old address answers no more.
TEST_F(CameraBackOnTheLine, ARenumberedCameraIsConnectedAtItsNewAddress) {
    links.ipv6 = true;
    if (std::string why = avahi.Start(links); !why.empty())
        VARDO_MISSING_TOOL() << why;
    Begin();
    Announce();
    ASSERT_TRUE(scene->StartLookout(LOOKOUT_PROGRAM));
    ASSERT_TRUE(scene->CameraInUse()) << scene->Log();
    ASSERT_EQ(line->ReachedAt().back(), vardo::test::OwnAvahi::kAddress);
    const std::string renumbered = "10.77.0.9";
    Ip({"addr", "del", std::string(vardo::test::OwnAvahi::kAddress) + "/24", "dev", vardo::test::OwnAvahi::kLink});
    Ip({"addr", "add", renumbered + "/24", "brd", "+", "dev", vardo::test::OwnAvahi::kLink});
    scene->door->DropSession(); // its session went with its old address; nothing tells Skyhook
    ASSERT_TRUE(vardo::test::RunLoopUntil([&] { return DeviceCount() == 0; }, std::chrono::seconds(90))) // its pings
        << scene->Log();
    ExpectConnectedAndImported();
    EXPECT_EQ(line->ReachedAt().back(), renumbered);
    EXPECT_TRUE(scene->Quit()) << scene->Log();
}

// The paired camera on another machine of one link, and a camera of the same name paired with
// another computer on a machine of this computer's other link, announced first: the paired
// camera is connected, and stays so when the namesake is withdrawn.
TEST_F(CameraBackOnTheLine, APairedCameraBesideANamesakeOnAnotherLinkIsConnected) {
    links.ipv6 = true;
    links.secondLink = true;
    if (std::string why = avahi.Start(links); !why.empty())
        VARDO_MISSING_TOOL() << why;
    ASSERT_EQ(avahi.StartPeer(), "");
    ASSERT_EQ(avahi.StartPeerOnSecondLink(), "");
    ASSERT_TRUE(avahi.InPeer([&] { scene = std::make_unique<Scene>(5, vardo::test::OwnAvahi::kPeerAddress); }));
    unsetenv("VARDO_BONJOUR_FAKE_DIR");
    const std::string name = scene->camera->description().friendlyName, model = scene->camera->description().model;
    const int namesake = avahi.PublishFromSecondPeer(
        {"-s", name, "_ptp._tcp", "15740", "InitiatorGUID=11111111-2222-3333-4444-555555555555", "ModelName=" + model});
    ASSERT_GE(namesake, 0) << avahi.Problem();
    ASSERT_TRUE(scene->StartLookout(LOOKOUT_PROGRAM));
    Wait(std::chrono::seconds(3)); // the namesake heard and resolved first
    ASSERT_GE(avahi.PublishFromPeer({"-s", name, "_ptp._tcp", std::to_string(scene->door->port()),
                  std::string("InitiatorGUID=") + kMyGUID, "ModelName=" + model}),
        0)
        << avahi.Problem();
    ExpectConnectedAndImported();
    avahi.Withdraw(namesake);
    Wait(std::chrono::seconds(3));
    EXPECT_TRUE(scene->door->SessionActive()) << scene->Log();
    EXPECT_EQ(DeviceCount(), 1u);
    EXPECT_TRUE(scene->Quit()) << scene->Log();
}

} // namespace
