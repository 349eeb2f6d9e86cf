// The import program as real processes on a private session bus: the Image Capture host with
// the simulated camera on its USB door, the SDK's arbitration server, the camera hub stand-in
// (which finds the camera and starts the program) and Haulier offscreen. What the hub records is
// what the program told it.
#include "testing/camera/tests/support/CameraFixtures.h"
#include "testing/support/TestSupport.h"

#include "corefoundation/CFNumber.h"
#include "corefoundation/CFPreferences.h"
#include "corefoundation/CFString.h"
#include "imagecapture/ImageCapture.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <functional>
#include <string>
#include <thread>
#include <vector>
#include <algorithm>

namespace {

using namespace std::chrono_literals;

bool WaitFor(const std::function<bool()>& done, std::chrono::seconds limit = 60s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

bool Exited(pid_t pid, int* status) {
    return waitpid(pid, status, WNOHANG) == pid;
}

// One PTP operation through the host's pass-through: the data received (empty on failure).
std::vector<UInt8> PassIn(ICAObject device, UInt32 code, std::initializer_list<UInt32> params, UInt32 room = 65536) {
    std::vector<UInt8> block(kICAPTPPassThroughHeaderSize + room, 0);
    auto* pass = reinterpret_cast<ICAPTPPassThroughPB*>(block.data());
    pass->commandCode = code;
    pass->numOfInputParams = UInt32(params.size());
    UInt32 i = 0;
    for (UInt32 p : params)
        pass->params[i++] = p;
    pass->dataUsageMode = kICACameraPassThruReceive;
    pass->dataSize = room;
    ICAObjectSendMessagePB pb{};
    pb.object = device;
    pb.message.messageType = 'pass';
    pb.message.dataPtr = pass;
    pb.message.dataSize = UInt32(block.size());
    pb.message.dataType = 'data';
    if (ICAObjectSendMessage(&pb, nullptr) != 0 || pass->resultCode != 0x2001 || pass->dataSize > room)
        return {};
    return std::vector<UInt8>(pass->data, pass->data + pass->dataSize);
}

// A property's new value sent with SetDevicePropValue through the pass-through.
bool SetProp(ICAObject device, UInt32 code, const std::vector<UInt8>& value) {
    std::vector<UInt8> block(kICAPTPPassThroughHeaderSize + value.size(), 0);
    auto* pass = reinterpret_cast<ICAPTPPassThroughPB*>(block.data());
    pass->commandCode = 0x1016;
    pass->numOfInputParams = 1;
    pass->params[0] = code;
    pass->dataUsageMode = kICACameraPassThruSend;
    pass->dataSize = UInt32(value.size());
    std::copy(value.begin(), value.end(), pass->data);
    ICAObjectSendMessagePB pb{};
    pb.object = device;
    pb.message.messageType = 'pass';
    pb.message.dataPtr = pass;
    pb.message.dataSize = UInt32(block.size());
    pb.message.dataType = 'data';
    return ICAObjectSendMessage(&pb, nullptr) == 0 && pass->resultCode == 0x2001;
}

// The camera's EventEmulateMode, or -1.
int EventEmulateMode(ICAObject device) {
    const std::vector<UInt8> v = PassIn(device, 0x1015, {0xD045}, 64);
    return v.size() < 2 ? -1 : v[0] | v[1] << 8;
}

UInt32 LE32(const UInt8* p) { return UInt32(p[0]) | UInt32(p[1]) << 8 | UInt32(p[2]) << 16 | UInt32(p[3]) << 24; }

// The camera's handle of the object of that file name (ObjectInfo's name after its 52 bytes).
UInt32 HandleOf(ICAObject device, const std::string& name) {
    const std::vector<UInt8> handles = PassIn(device, 0x1007, {0xFFFFFFFF, 0, 0});
    if (handles.size() < 4)
        return 0;
    const UInt32 n = LE32(handles.data());
    for (UInt32 i = 0; i < n && 4 + 4 * i + 4 <= handles.size(); ++i) {
        const UInt32 h = LE32(handles.data() + 4 + 4 * i);
        const std::vector<UInt8> info = PassIn(device, 0x1008, {h});
        if (info.size() < 53)
            continue;
        std::string text;
        for (size_t c = 0; c + 1 < info[52] && 53 + 2 * c + 1 < info.size(); ++c)
            text += char(info[53 + 2 * c]);
        if (text == name)
            return h;
    }
    return 0;
}

class Road : public ::testing::Test {
protected:
    void SetUp() override {
        runtime = dir / "run";
        mkdir(runtime.c_str(), 0700);
        mkdir((dir / "home").c_str(), 0700);
        card = dir / "card";
        simcamtest::MakeCard(card);
        control = runtime + "/simcam.control";
        record = dir / "hub.log";
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        setenv("HOME", (dir / "home").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
        setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
        setenv("XDG_DATA_DIRS", VARDO_BUILD_DATA_DIR, 1);
        setenv("VARDO_IMAGECAPTURED", VARDO_IMAGECAPTURED, 1);
        setenv("VARDO_IMAGECAPTURE_HOTPLUG", SIMCAM_MODULE_BUNDLE, 1);
        setenv("VARDO_IMAGECAPTURE_IDLE", "1", 1);
        setenv("VARDO_IMAGECAPTURE_FRAMEWORK", VARDO_IMAGECAPTURE_FRAMEWORK, 1);
        setenv("VARDO_SIMCAM_FOLDERS", card.c_str(), 1);
        setenv("VARDO_SIMCAM_MODELS", "Vardo USB Model", 1);
        setenv("VARDO_SIMCAM_VENDOR", "1", 1);
        setenv("VARDO_SIMCAM_DIRECT_TRANSFER", "ex2", 1);
        setenv("VARDO_SIMCAM_CONTROL", control.c_str(), 1);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        ICAGetDeviceListPB pb{};
        ASSERT_EQ(ICAGetDeviceList(&pb, nullptr), 0);
        ICAGetChildCountPB count{};
        count.object = pb.object;
        ASSERT_TRUE(WaitFor([&] { return ICAGetChildCount(&count, nullptr) == 0 && count.count == 1; }, 20s));
        ICAGetNthChildPB child{};
        child.parentObject = pb.object;
        ASSERT_EQ(ICAGetNthChild(&child, nullptr), 0);
        camera = child.childObject;
        server = simcamtest::Spawn({SDK_SERVER}, dir / "server.out");
        ASSERT_GT(server, 0);
        ASSERT_TRUE(WaitFor([&] { return vardo::test::ReadFile(dir / "server.out").find("ready") != std::string::npos; }));
        CFStringRef path = CFStringCreateWithCString(nullptr, record.c_str(), kCFStringEncodingUTF8);
        CFPreferencesSetAppValue(CFSTR("RecordFile"), path, CFSTR("com.vardo.Pictavo"));
        CFPreferencesAppSynchronize(CFSTR("com.vardo.Pictavo"));
        CFRelease(path);
    }
    void TearDown() override {
        // A program left running (a failed test) would hold the camera for the next one.
        if (const pid_t program = ProgramPid(); program > 0)
            kill(program, SIGKILL);
        for (pid_t* p : {&hub, &server})
            if (*p > 0) {
                kill(*p, SIGTERM);
                waitpid(*p, nullptr, 0);
            }
        // The program the hub started ends with the bus at the latest; a test that ended it
        // waited for that already.
        vardo::imagecapture::DisconnectFromHost();
    }
    std::string Record() { return vardo::test::ReadFile(record); }
    bool Recorded(const std::string& line) { return Record().find(line) != std::string::npos; }
    // The import program's process of this test (its HOME is this test's), or 0.
    pid_t ProgramPid() {
        const std::string out = vardo::test::RunCommand({"pgrep", "-f", HAULIER_APP "/Contents/MacOS/Haulier"}).out;
        const std::string home = "HOME=" + (dir / "home");
        size_t at = 0;
        while (at < out.size()) {
            const pid_t pid = pid_t(std::atoi(out.c_str() + at));
            std::string env = vardo::test::ReadFile("/proc/" + std::to_string(pid) + "/environ");
            for (char& c : env)
                if (c == '\0')
                    c = '\n';
            if (pid > 0 && ("\n" + env).find("\n" + home + "\n") != std::string::npos)
                return pid;
            at = out.find('\n', at);
            at = at == std::string::npos ? out.size() : at + 1;
        }
        return 0;
    }

    simcamtest::TempDir dir;
    std::string runtime, card, control, record;
    pid_t server = 0, hub = 0;
    ICAObject camera = 0;
};

TEST_F(Road, TheHubStartsTheProgramWhichOpensTheCameraAndEndsOnTheFinishEvent) {
    const int before = EventEmulateMode(camera);
    ASSERT_GE(before, 0);
    ASSERT_NE(before, 4);
    hub = simcamtest::Spawn({PICTAVO_PROGRAM}, dir / "hub.out");
    ASSERT_GT(hub, 0);
    // Announcement, the record handed over, playback mode, the camera in direct transfer.
    ASSERT_TRUE(WaitFor([&] { return Recorded("GLYM DIWI"); })) << Record();
    const std::string r = Record();
    const size_t hlcr = r.find("GLYM HLCR"), vksi = r.find("sent GLYM VKSI err=0"), diwi = r.find("GLYM DIWI"),
                 cpvs = r.find("GLYM CPVS");
    ASSERT_NE(hlcr, std::string::npos) << r;
    EXPECT_NE(r.find("param=HlAp", hlcr), std::string::npos) << r;
    ASSERT_NE(vksi, std::string::npos) << r;
    ASSERT_NE(diwi, std::string::npos) << r;
    EXPECT_LT(hlcr, vksi);
    EXPECT_LT(vksi, cpvs);
    EXPECT_LT(cpvs, diwi);
    EXPECT_NE(r.find("param=0", cpvs), std::string::npos) << r;
    const pid_t program = ProgramPid();
    ASSERT_GT(program, 0);
    EXPECT_EQ(EventEmulateMode(camera), 4);
    // The hub's finish event: the program ends, and says so last.
    kill(hub, SIGUSR1);
    ASSERT_TRUE(WaitFor([&] { return Recorded("GLYM end "); })) << Record();
    EXPECT_NE(Record().find("param=HlAp", Record().find("GLYM end ")), std::string::npos);
    // The camera is left in the mode it had before 'end ' is sent.
    EXPECT_EQ(EventEmulateMode(camera), before);
    EXPECT_TRUE(WaitFor([&] { return kill(program, 0) != 0 || ProgramPid() == 0; }, 30s));
}

TEST_F(Road, AVersionTwoRequestForOneImageLandsItByteForByte) {
    hub = simcamtest::Spawn({PICTAVO_PROGRAM}, dir / "hub.out");
    ASSERT_TRUE(WaitFor([&] { return Recorded("GLYM DIWI"); })) << Record();
    const UInt32 handle = HandleOf(camera, "IMG_0002.JPG");
    ASSERT_NE(handle, 0u);
    // The camera asks for the image (transfer type 1, no memo).
    char line[64];
    std::snprintf(line, sizeof line, "event 1 C011 1 %X 0", unsigned(handle));
    simcamtest::SendControl(control, line);
    const std::string source = card + "/DCIM/100VARDO/IMG_0002.JPG";
    std::string landed;
    ASSERT_TRUE(WaitFor([&] {
        std::error_code ec;
        for (auto it = std::filesystem::recursive_directory_iterator(dir / "home/Pictures", ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
            if (it->path().filename() == "IMG_0002.JPG" &&
                vardo::test::ReadBytes(it->path()) == vardo::test::ReadBytes(source))
                landed = it->path();
        return !landed.empty();
    })) << Record();
    // The hub heard of the request (mode 1) after the camera entered direct transfer.
    const std::string r = Record();
    EXPECT_NE(r.find("GLYM CPVS pid=", r.find("GLYM DIWI")), std::string::npos) << r;
    EXPECT_NE(r.find("param=1", r.find("GLYM DIWI")), std::string::npos) << r;
    kill(hub, SIGUSR1);
    ASSERT_TRUE(WaitFor([&] { return Recorded("GLYM end "); })) << Record();
    // Only whole files are left.
    EXPECT_EQ(vardo::test::ReadBytes(landed), vardo::test::ReadBytes(source));
}

class RoadWithABigPicture : public Road {
protected:
    void SetUp() override {
        // Made before the camera starts (the card is read then).
        std::vector<UInt8> big(48u << 20);
        for (size_t i = 0; i < big.size(); ++i)
            big[i] = UInt8(i * 2654435761u >> 24);
        big[0] = 0xFF, big[1] = 0xD8;
        simcamtest::TempDir* d = &dir;
        simcamtest::MakeCard(*d / "card");
        simcamtest::WriteAll(*d / "card/DCIM/100VARDO/IMG_0009.JPG", big);
        Road::SetUp();
    }
};

TEST_F(RoadWithABigPicture, TheFinishEventMidObjectLeavesNoPartialFileAndTheCamerasMode) {
    const int before = EventEmulateMode(camera);
    hub = simcamtest::Spawn({PICTAVO_PROGRAM}, dir / "hub.out");
    ASSERT_TRUE(WaitFor([&] { return Recorded("GLYM DIWI"); })) << Record();
    // Blocks of 64 KiB asked for, so the object takes many of them (the camera may keep its own).
    SetProp(camera, 0xD02E, {0x00, 0x00, 0x01, 0x00});
    const UInt32 handle = HandleOf(camera, "IMG_0009.JPG");
    ASSERT_NE(handle, 0u);
    char line[64];
    std::snprintf(line, sizeof line, "event 1 C011 1 %X 0", unsigned(handle));
    simcamtest::SendControl(control, line);
    const auto landed = [&] {
        std::error_code ec;
        for (auto it = std::filesystem::recursive_directory_iterator(dir / "home/Pictures", ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
            if (it->path().filename() == "IMG_0009.JPG")
                return it->path().string();
        return std::string();
    };
    ASSERT_TRUE(WaitFor([&] { return !landed().empty(); })) << Record();
    kill(hub, SIGUSR1);
    ASSERT_TRUE(WaitFor([&] { return Recorded("GLYM end "); })) << Record();
    // Either the whole picture or nothing: never a cut-off file.
    const std::string left = landed();
    if (!left.empty()) {
        EXPECT_EQ(std::filesystem::file_size(left), 48u << 20) << "a cut-off file was left";
    }
    EXPECT_EQ(EventEmulateMode(camera), before);
}

TEST_F(Road, WithoutTheHubTheProgramWaitsForTheAlertAndQuitsWithoutAnEnd) {
    // The program started alone finds no hub: it stays with its alert until it is answered.
    ASSERT_EQ(ProgramPid(), 0) << "a program of an earlier test still runs";
    // Its log (standard error) in program.out.
    pid_t program = simcamtest::Spawn({"/bin/sh", "-c", "exec \"$0\" 2>&1", HAULIER_APP "/Contents/MacOS/Haulier"},
                                      dir / "program.out");
    ASSERT_GT(program, 0);
    ASSERT_TRUE(WaitFor([&] {
        return vardo::test::ReadFile(dir / "program.out").find("the camera hub is not running") != std::string::npos;
    }));
    // A hub that starts only now, and does not start a second program.
    CFPreferencesSetAppValue(CFSTR("StartHaulier"), kCFBooleanFalse, CFSTR("com.vardo.Pictavo"));
    CFPreferencesAppSynchronize(CFSTR("com.vardo.Pictavo"));
    int status = 0;
    ASSERT_FALSE(Exited(program, &status));
    hub = simcamtest::Spawn({PICTAVO_PROGRAM}, dir / "hub.out");
    ASSERT_TRUE(WaitFor([&] { return Recorded("aevt oapp"); })) << Record();
    kill(hub, SIGUSR2);  // 'KTLA': the alert's OK, which quits
    ASSERT_TRUE(WaitFor([&] { return Exited(program, &status); }, 30s)) << Record();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(Recorded("sent GLYM KTLA err=0")) << Record();
    EXPECT_FALSE(Recorded("GLYM end ")) << Record();
    EXPECT_FALSE(Recorded("GLYM HLCR")) << Record();
}

} // namespace
