// The import program as real processes on a private session bus, for the tests of this folder:
// the Image Capture host with the simulated camera on its USB door, the SDK's arbitration
// server, the camera hub stand-in (which finds the camera and starts the program) and Haulier
// offscreen. What the hub records is what the program told it.
#pragma once

#include "testing/support/TurnLoop.h"
#include "testing/camera/fixtures/CameraFixtures.h"
#include "testing/support/MissingTool.h"
#include "testing/support/TestSupport.h"

#include "corefoundation/CFNumber.h"
#include "corefoundation/CFPreferences.h"
#include "corefoundation/CFString.h"
#include "imagecapture/ImageCapture.h"
#include "toolbox/Clock.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace roadtest {


using namespace std::chrono_literals;

// The program runs in processes of its own: the test only looks, every 20 ms.
inline bool WaitFor(const std::function<bool()>& done, std::chrono::seconds limit = 60s) {
    return vardo::test::TurnLoopUntil([] { std::this_thread::sleep_for(20ms); }, done, limit);
}

inline bool Exited(pid_t pid, int* status) {
    return waitpid(pid, status, WNOHANG) == pid;
}

// A pass-through block (ICAPTPPassThroughPB and its room) sent to the device through the host;
// false when the host refused it (the operation's own result is in the block).
inline bool SendPassThrough(ICAObject device, std::vector<UInt8>& block) {
    ICAObjectSendMessagePB pb{};
    pb.object = device;
    pb.message.messageType = 'pass';
    pb.message.dataPtr = block.data();
    pb.message.dataSize = UInt32(block.size());
    pb.message.dataType = 'data';
    return ICAObjectSendMessage(&pb, nullptr) == 0;
}

// One PTP operation through the host's pass-through: the data received (empty on failure).
inline std::vector<UInt8> PassIn(ICAObject device, UInt32 code, std::initializer_list<UInt32> params, UInt32 room = 65536) {
    std::vector<UInt8> block(kICAPTPPassThroughHeaderSize + room, 0);
    auto* pass = reinterpret_cast<ICAPTPPassThroughPB*>(block.data());
    pass->commandCode = code;
    pass->numOfInputParams = UInt32(params.size());
    UInt32 i = 0;
    for (UInt32 p : params)
        pass->params[i++] = p;
    pass->dataUsageMode = kICACameraPassThruReceive;
    pass->dataSize = room;
    if (!SendPassThrough(device, block) || pass->resultCode != 0x2001 || pass->dataSize > room)
        return {};
    return std::vector<UInt8>(pass->data, pass->data + pass->dataSize);
}

// A property's new value sent with SetDevicePropValue through the pass-through.
inline bool SetProp(ICAObject device, UInt32 code, const std::vector<UInt8>& value) {
    std::vector<UInt8> block(kICAPTPPassThroughHeaderSize + value.size(), 0);
    auto* pass = reinterpret_cast<ICAPTPPassThroughPB*>(block.data());
    pass->commandCode = 0x1016;
    pass->numOfInputParams = 1;
    pass->params[0] = code;
    pass->dataUsageMode = kICACameraPassThruSend;
    pass->dataSize = UInt32(value.size());
    std::copy(value.begin(), value.end(), pass->data);
    return SendPassThrough(device, block) && pass->resultCode == 0x2001;
}

// The camera's EventEmulateMode, or -1.
inline int EventEmulateMode(ICAObject device) {
    const std::vector<UInt8> v = PassIn(device, 0x1015, {0xD045}, 64);
    return v.size() < 2 ? -1 : v[0] | v[1] << 8;
}

inline UInt32 LE32(const UInt8* p) { return UInt32(p[0]) | UInt32(p[1]) << 8 | UInt32(p[2]) << 16 | UInt32(p[3]) << 24; }

// The camera's handle of the object of that file name (ObjectInfo's name after its 52 bytes).
inline UInt32 HandleOf(ICAObject device, const std::string& name) {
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

// Noise of that many bytes (the camera serves any bytes).
inline std::vector<UInt8> Noise(size_t bytes) {
    std::vector<UInt8> noise(bytes);
    for (size_t i = 0; i < noise.size(); ++i)
        noise[i] = UInt8(i * 2654435761u >> 24);
    return noise;
}

// Noise of that many bytes behind a JPEG's start marker: a picture of many blocks.
inline std::vector<UInt8> BigPicture(size_t bytes) {
    std::vector<UInt8> big = Noise(bytes);
    if (bytes >= 2)
        big[0] = 0xFF, big[1] = 0xD8;
    return big;
}

// The simulated camera's card with two more files in DCIM/100VARDO: IMG_0004.JPG, a copy of
// IMG_0002.JPG protected by its owner on the camera, and IMG_0005.QXM, a raw file of noise.
inline void MakeCardWithAProtectedCopyAndARawFile(const std::string& root) {
    const std::string folder = root + "/DCIM/100VARDO";
    simcamtest::MakeCard(root);
    std::filesystem::copy_file(folder + "/IMG_0002.JPG", folder + "/IMG_0004.JPG");
    chmod((folder + "/IMG_0004.JPG").c_str(), 0444);
    simcamtest::WriteAll(folder + "/IMG_0005.QXM", Noise(300000));
}

// The card of the roads that kill the program in the middle of a picture: four pictures, the
// second of many blocks so that the kill finds it being read.
struct CardWithABigSecondPicture {
    static constexpr UInt32 kPictures = 4;
    static constexpr UInt32 kBig = 2;
    static std::string Name(UInt32 i) { return "IMG_003" + std::to_string(i) + ".JPG"; }
    static std::vector<std::string> Names() {
        std::vector<std::string> names;
        for (UInt32 i = 1; i <= kPictures; ++i)
            names.push_back(Name(i));
        return names;
    }
};

class Road : public ::testing::Test {
protected:
    void SetUp() override {
        SetEnvironment();
        simcamtest::MakeCard(card);
        control = runtime + "/simcam.control";
        setenv("VARDO_IMAGECAPTURE_HOTPLUG", SIMCAM_MODULE_BUNDLE, 1);
        setenv("VARDO_SIMCAM_FOLDERS", card.c_str(), 1);
        setenv("VARDO_SIMCAM_MODELS", "Vardo USB Model", 1);
        setenv("VARDO_SIMCAM_VENDOR", "1", 1);
        setenv("VARDO_SIMCAM_DIRECT_TRANSFER", directTransfer.c_str(), 1);
        setenv("VARDO_SIMCAM_CONTROL", control.c_str(), 1);
        ICAGetDeviceListPB pb{};
        ASSERT_EQ(ICAGetDeviceList(&pb, nullptr), 0);
        ICAGetChildCountPB count{};
        count.object = pb.object;
        ASSERT_TRUE(WaitFor([&] { return ICAGetChildCount(&count, nullptr) == 0 && count.count == 1; }, 20s));
        ICAGetNthChildPB child{};
        child.parentObject = pb.object;
        ASSERT_EQ(ICAGetNthChild(&child, nullptr), 0);
        camera = child.childObject;
        ASSERT_TRUE(StartServer());
    }
    // This test's home, runtime folder, card folder and hub record, and the environment every
    // process of the road shares; the camera's door (USB or network) is set by the fixture.
    void SetEnvironment() {
        runtime = dir / "run";
        mkdir(runtime.c_str(), 0700);
        mkdir((dir / "home").c_str(), 0700);
        card = dir / "card";
        record = dir / "hub.log";
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        setenv("HOME", (dir / "home").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
        // A desktop picture set without a Finder goes to settings kept in the test's folder.
        setenv("GSETTINGS_BACKEND", "keyfile", 1);
        setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
        setenv("XDG_DATA_DIRS", VARDO_BUILD_DATA_DIR, 1);
        setenv("VARDO_IMAGECAPTURED", VARDO_IMAGECAPTURED, 1);
        setenv("VARDO_IMAGECAPTURE_IDLE", "1", 1);
        setenv("VARDO_IMAGECAPTURE_FRAMEWORK", VARDO_IMAGECAPTURE_FRAMEWORK, 1);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    // The SDK's arbitration server started and ready, and the hub told where to keep its record;
    // false when the server did not come up.
    bool StartServer() {
        server = simcamtest::Spawn({SDK_SERVER}, dir / "server.out");
        if (server <= 0 ||
            !WaitFor([&] { return vardo::test::ReadFile(dir / "server.out").find("ready") != std::string::npos; }))
            return false;
        SetText(CFSTR("com.vardo.Pictavo"), CFSTR("RecordFile"), record);
        return true;
    }
    // The photo library stand-in records what it is handed in lumbra.log (returned), and the
    // program launches it after a series when `launch`; the preview is off.
    std::string RecordThePhotoLibrary(bool launch) {
        const std::string file = dir / "lumbra.log";
        SetText(CFSTR("com.vardo.Lumbra"), CFSTR("RecordFile"), file);
        CFPreferencesSetAppValue(CFSTR("AutoLaunchLU"), launch ? kCFBooleanTrue : kCFBooleanFalse,
                                 CFSTR("com.vardo.Haulier"));
        CFPreferencesSetAppValue(CFSTR("ShowPreview"), kCFBooleanFalse, CFSTR("com.vardo.Haulier"));
        CFPreferencesAppSynchronize(CFSTR("com.vardo.Haulier"));
        return file;
    }
    // The open-documents events a photo-library stand-in recorded in its file, one line each.
    static std::vector<std::string> OpenDocumentsEvents(const std::string& recordFile) {
        std::vector<std::string> odoc;
        const std::string text = vardo::test::ReadFile(recordFile);
        for (size_t at = text.find("aevt odoc"); at != std::string::npos; at = text.find("aevt odoc", at + 1))
            odoc.push_back(text.substr(at, text.find('\n', at) - at));
        return odoc;
    }
    static void SetText(CFStringRef domain, CFStringRef key, const std::string& text) {
        CFStringRef value = CFStringCreateWithCString(nullptr, text.c_str(), kCFStringEncodingUTF8);
        CFPreferencesSetAppValue(key, value, domain);
        CFPreferencesAppSynchronize(domain);
        CFRelease(value);
    }
    void TearDown() override {
        // What the hub and the program it started said (standard error too), for a failed test.
        if (HasFailure()) {
            std::fprintf(stderr, "--- hub and program output ---\n%s\n", vardo::test::ReadFile(dir / "hub.out").c_str());
            std::fprintf(stderr, "--- under ~/Pictures ---\n%s\n",
                         vardo::test::RunCommand({"find", dir / "home/Pictures", "-mindepth", "1", "-printf", "%s %p\\n"})
                             .out.c_str());
        }
        // A program left running (a failed test) would hold the camera for the next one; the
        // photo library the program launched outlives the bus. Whatever runs with this test's
        // home ends with it.
        if (const pid_t program = ProgramPid(); program > 0)
            kill(program, SIGKILL);
        KillEverythingOfThisHome();
        for (pid_t* p : {&hub, &server})
            if (*p > 0) {
                kill(*p, SIGTERM);
                waitpid(*p, nullptr, 0);
            }
        // The program the hub started ends with the bus at the latest; a test that ended it
        // waited for that already.
        vardo::imagecapture::DisconnectFromHost();
    }
    void KillEverythingOfThisHome() {
        const std::string home = "HOME=" + (dir / "home");
        for (const auto& e : std::filesystem::directory_iterator("/proc")) {
            const std::string name = e.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos)
                continue;
            const pid_t pid = pid_t(std::atoi(name.c_str()));
            if (pid == getpid() || pid == hub || pid == server)
                continue;
            std::string env = vardo::test::ReadFile("/proc/" + name + "/environ");
            for (char& c : env)
                if (c == '\0')
                    c = '\n';
            if (("\n" + env).find("\n" + home + "\n") != std::string::npos)
                kill(pid, SIGKILL);
        }
    }
    // The hub started: it finds the camera and starts the program, whose output joins its own.
    // With `clock`, the hub and the program keep the time the test keeps there.
    pid_t StartHub(const std::string& clock = "") {
        std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$0\" 2>&1", PICTAVO_PROGRAM};
        if (!clock.empty())
            argv.insert(argv.begin(), {"/usr/bin/env", std::string(vardo::kSharedClockVariable) + "=" + clock});
        return simcamtest::Spawn(argv, dir / "hub.out");
    }
    std::string Record() { return vardo::test::ReadFile(record); }
    bool Recorded(const std::string& line) { return Record().find(line) != std::string::npos; }
    // The processes whose command line matches `pattern` and whose HOME is this test's.
    std::vector<pid_t> PidsOfThisHome(const std::string& pattern) {
        const std::string out = vardo::test::RunCommand({"pgrep", "-f", pattern}).out;
        const std::string home = "HOME=" + (dir / "home");
        std::vector<pid_t> pids;
        size_t at = 0;
        while (at < out.size()) {
            const pid_t pid = pid_t(std::atoi(out.c_str() + at));
            std::string env = vardo::test::ReadFile("/proc/" + std::to_string(pid) + "/environ");
            for (char& c : env)
                if (c == '\0')
                    c = '\n';
            if (pid > 0 && ("\n" + env).find("\n" + home + "\n") != std::string::npos)
                pids.push_back(pid);
            at = out.find('\n', at);
            at = at == std::string::npos ? out.size() : at + 1;
        }
        return pids;
    }
    // The import program's process of this test (its HOME is this test's), or 0.
    pid_t ProgramPid() {
        const std::vector<pid_t> pids = PidsOfThisHome(std::string(HAULIER_APP) + "/Contents/MacOS/Haulier");
        return pids.empty() ? 0 : pids.front();
    }
    // The program killed (as a crash) and gone, and its hub ended; what the hub recorded and the
    // program landed moved aside, so a new hub and program start on the same device host (this
    // test's own connection keeps it) with nothing landed yet. False when the program did not go.
    bool KillTheProgramAndStartAnew() {
        const pid_t program = ProgramPid();
        if (program <= 0)
            return false;
        kill(program, SIGKILL);
        if (!WaitFor([&] { return kill(program, 0) != 0; }, 30s))
            return false;
        kill(hub, SIGTERM);
        waitpid(hub, nullptr, 0);
        hub = 0;
        std::filesystem::rename(record, record + ".first");
        std::filesystem::rename(dir / "home/Pictures", dir / "first-import");
        return true;
    }
    // Kills the device host of this test's home (SIGKILL); how many were killed.
    int KillTheDeviceHost() {
        int killed = 0;
        for (const pid_t pid : PidsOfThisHome(VARDO_IMAGECAPTURED))
            killed += kill(pid, SIGKILL) == 0;
        return killed;
    }

    // The bytes of the file the program has open below ~/Pictures (a picture under way, which
    // gets its name only when it is whole), or -1 while it has none open.
    long long PictureUnderWay() {
        const pid_t program = ProgramPid();
        if (program <= 0)
            return -1;
        const std::string pictures = dir / "home/Pictures/";
        std::error_code ec;
        for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(program) + "/fd", ec)) {
            std::error_code unread;
            const std::string target = std::filesystem::read_symlink(fd.path(), unread).string();
            struct stat st{};
            if (!unread && target.rfind(pictures, 0) == 0 && ::stat(fd.path().c_str(), &st) == 0)
                return st.st_size;
        }
        return -1;
    }
    bool WritingAPicture() { return PictureUnderWay() >= 0; }
    // Every entry under ~/Pictures, hidden ones and folders included, one path a line (what a
    // person would find there).
    std::string EverythingUnderPictures() {
        return vardo::test::RunCommand({"find", dir / "home/Pictures", "-mindepth", "1"}).out;
    }
    // The hub and the program it starts with mounts of their own, made by a shell script: a
    // user namespace of this user (no root needed; the user keeps its ID there, so the session
    // bus still knows it) with its own mount namespace. The script has the namespace's
    // capabilities to mount; the hub and the program run without any, so they meet the folders
    // as any program of the user would, root's as well (no bypass of a folder's permissions).
    // The command that runs `script` there, its $0 and $1 after it.
    static std::vector<std::string> InOwnMounts(const std::string& script, const std::vector<std::string>& args) {
        std::vector<std::string> argv = {"unshare", "--map-current-user", "--keep-caps", "-m", "--propagation",
                                         "private", "sh", "-c", script};
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
    }
    // The command prefix that drops every capability before the program it runs.
    static std::vector<std::string> WithoutCapabilities() {
        return {"setpriv", "--inh-caps=-all", "--ambient-caps=-all", "--bounding-set=-all"};
    }
    // Empty when the hub can be given mounts of its own here, else why not (user namespaces
    // refused, as for a CI runner in a container that forbids them).
    std::string NoMountsOfItsOwn() {
        const auto probe = vardo::test::RunCommand(InOwnMounts("mount -t tmpfs -o size=1m tmpfs \"$0\"", {runtime}));
        return probe.ok() ? std::string() : "no mounts of its own for the hub here: " + probe.err;
    }
    // The hub started after `mounts` (a shell script, `folder` as its $1) in mounts of its own:
    // the program it starts sees them. 0 when such mounts cannot be made here, with why in *why;
    // a script that fails fails the test.
    pid_t StartHubAfter(const std::string& mounts, const std::string& folder, std::string* why) {
        if (*why = NoMountsOfItsOwn(); !why->empty())
            return 0;
        const auto tried = vardo::test::RunCommand(InOwnMounts(mounts, {"sh", folder}));
        if (!tried.ok()) {
            *why = "the mounts failed: " + tried.err;
            ADD_FAILURE() << *why;
            return 0;
        }
        std::string hubCommand = " && exec";
        for (const std::string& word : WithoutCapabilities())
            hubCommand += " " + word;
        return simcamtest::Spawn(InOwnMounts(mounts + hubCommand + " \"$0\" 2>&1", {PICTAVO_PROGRAM, folder}),
                                 dir / "hub.out");
    }
    // True when the process has mounts of its own (another user namespace than this test's).
    static bool HasMountsOfItsOwn(pid_t pid) {
        std::error_code a, b;
        return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/ns/user", a) !=
                   std::filesystem::read_symlink("/proc/self/ns/user", b) &&
               !a && !b;
    }

    // The hub is told not to start the program (before the hub starts): the test starts it
    // with StartProgramBesideHub, to read what it says.
    static void HubLeavesTheProgram() {
        CFPreferencesSetAppValue(CFSTR("StartHaulier"), kCFBooleanFalse, CFSTR("com.vardo.Pictavo"));
        CFPreferencesAppSynchronize(CFSTR("com.vardo.Pictavo"));
    }
    // The program started by hand once the hub has opened, in the hub's mount namespace, with
    // its output (standard error too) in `log`; 0 when the hub never opened.
    pid_t StartProgramBesideHub(const std::string& log) {
        if (hub <= 0 || !WaitFor([&] { return Recorded("aevt oapp"); }))
            return 0;
        std::vector<std::string> argv = {"/bin/sh", "-c", "trap '' XFSZ; exec \"$0\" 2>&1",
                                         std::string(HAULIER_APP) + "/Contents/MacOS/Haulier"};
        if (HasMountsOfItsOwn(hub)) {
            std::vector<std::string> enter = {"nsenter", "-t", std::to_string(hub), "-U", "-m", "--preserve-credentials"};
            const std::vector<std::string> drop = WithoutCapabilities();
            enter.insert(enter.end(), drop.begin(), drop.end());
            argv.insert(argv.begin(), enter.begin(), enter.end());
        }
        return simcamtest::Spawn(argv, log);
    }

    // The camera asks for a transfer: type, the object's handle (0: its selection) and a memo.
    void Request(UInt32 type, UInt32 handle, UInt32 ancillary = 0) {
        char line[80];
        std::snprintf(line, sizeof line, "event 1 C011 %X %X %X", unsigned(type), unsigned(handle), unsigned(ancillary));
        simcamtest::SendControl(control, line);
    }
    // The camera's selection for a request of handle 0; false when a file is not on the card.
    bool Select(const std::vector<std::string>& names) {
        bool all = true;
        std::string select = "select 1";
        for (const std::string& name : names) {
            const UInt32 handle = HandleOf(camera, name);
            EXPECT_NE(handle, 0u) << name;
            all = all && handle != 0;
            char hex[16];
            std::snprintf(hex, sizeof hex, " %X", unsigned(handle));
            select += hex;
        }
        simcamtest::SendControl(control, select);
        return all;
    }

    // The camera asks for one picture of its card by name (transfer type 1, no memo); false when
    // the camera has no such picture.
    bool AskFor(const std::string& name) {
        const UInt32 handle = HandleOf(camera, name);
        if (handle == 0)
            return false;
        Request(1, handle);
        return true;
    }
    // The regular files under ~/Pictures by name; hidden ones (a movie's "._" side file, the
    // folder's own marker) left out unless `hidden`.
    std::map<std::string, std::string> FilesByName(bool hidden) {
        std::map<std::string, std::string> found;
        std::error_code ec;
        for (auto it = std::filesystem::recursive_directory_iterator(dir / "home/Pictures", ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
            if (it->is_regular_file() && (hidden || !it->path().filename().string().starts_with(".")))
                found[it->path().filename().string()] = it->path().string();
        return found;
    }
    // True when a file of that name under ~/Pictures holds the card's picture of that name.
    bool LandedWhole(const std::string& name) { return !LandedWholeAt(name).empty(); }
    // The file of that name under ~/Pictures that holds the card's picture of that name, or empty.
    std::string LandedWholeAt(const std::string& name) {
        const std::vector<UInt8> source = vardo::test::ReadBytes(card + "/DCIM/100VARDO/" + name);
        std::error_code ec;
        for (auto it = std::filesystem::recursive_directory_iterator(dir / "home/Pictures", ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
            if (it->path().filename() == name && vardo::test::ReadBytes(it->path()) == source)
                return it->path().string();
        return {};
    }

    // The target folder of the hub and the program it starts becomes a small filesystem in
    // mounts of their own: 4 MiB, below what the program needs free before it begins an object.
    // Empty when such a mount can be made here, else why not.
    std::string TargetASmallDisk() {
        smallDisk = dir / "small";
        std::filesystem::create_directories(smallDisk);
        SetText(CFSTR("PictavoHlAp"), CFSTR("TargetFolder"), smallDisk);
        return NoMountsOfItsOwn();
    }
    // The hub started with the small filesystem on the target folder.
    pid_t StartHubOnSmallDisk() {
        std::string why;
        return StartHubAfter("mount -t tmpfs -o size=4m tmpfs \"$1\"", smallDisk, &why);
    }
    // The regular files under the small target folder as the program sees it (its own mount).
    std::string FilesSeenByProgram(pid_t program) {
        return vardo::test::RunCommand({"find", "/proc/" + std::to_string(program) + "/root" + smallDisk, "-type", "f"})
            .out;
    }

    simcamtest::TempDir dir;
    std::string runtime, card, control, record;
    std::string smallDisk;  // set by TargetASmallDisk
    pid_t server = 0, hub = 0;
    ICAObject camera = 0;
    // The camera's direct-transfer start operations ("ex2": protocol version 2, "ex": version 1),
    // set by a fixture's constructor.
    std::string directTransfer = "ex2";
};

// A card with a 48 MiB picture, IMG_0009.JPG, that takes many blocks to read.
class RoadWithABigPicture : public Road {
protected:
    void SetUp() override {
        // Made before the camera starts (the card is read then).
        simcamtest::MakeCard(dir / "card");
        simcamtest::WriteAll(dir / "card/DCIM/100VARDO/IMG_0009.JPG", BigPicture(48u << 20));
        Road::SetUp();
    }
    // The big picture's file under ~/Pictures, or empty.
    std::string Landed() {
        std::error_code ec;
        for (auto it = std::filesystem::recursive_directory_iterator(dir / "home/Pictures", ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
            if (it->path().filename() == "IMG_0009.JPG")
                return it->path().string();
        return {};
    }
};

} // namespace roadtest
