// The device host with real processes: the host started on demand by this test process (the
// first client), a second client process, and the simulated camera's module door as the
// hot-plug module, inside a private session bus.
#include "imagecapture/ImageCapture.h"

#include "corefoundation/CFRunLoop.h"
#include "corefoundation/CFString.h"
#include "testing/support/RunLoop.h"
#include "testing/camera/fixtures/CameraFixtures.h"
#include "testing/camera/fixtures/StoppedClient.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <cstring>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

struct Note {
    ICAEventNotificationPB pb;
    uintptr_t refcon;
};
std::vector<Note> gNotes;

void Record(ICAHeader* h)
{
    auto* pb = reinterpret_cast<ICAEventNotificationPB*>(h);
    gNotes.push_back({*pb, h->refcon});
}

class HostTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        runtime = dir / "run";
        mkdir(runtime.c_str(), 0700);
        simcamtest::MakeCard(dir / "card1");
        simcamtest::MakeCard(dir / "card2");
        FillCards();
        control = dir / "control";
        reports = dir / "reports";
        mkdir(reports.c_str(), 0700);
        simcamtest::SanitizerReportsTo(reports);
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        setenv("VARDO_IMAGECAPTURED", VARDO_IMAGECAPTURED, 1);
        setenv("VARDO_IMAGECAPTURE_HOTPLUG", SIMCAM_MODULE_BUNDLE, 1);
        setenv("VARDO_IMAGECAPTURE_IDLE", "1", 1);
        setenv("VARDO_SIMCAM_FOLDERS", ((dir / "card1") + ":" + (dir / "card2")).c_str(), 1);
        setenv("VARDO_SIMCAM_CONTROL", control.c_str(), 1);
        ICAGetDeviceListPB pb {};
        ASSERT_EQ(ICAGetDeviceList(&pb, nullptr), 0);
        list = pb.object;
        ASSERT_NE(list, 0u);
        // The cameras are opened by the host on its own: wait for both.
        for (int i = 0; i < 500 && Count(list) < 2; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(Count(list), 2u);
        devices = {Nth(list, 0), Nth(list, 1)};
    }
    // More on the cards before the cameras read them.
    virtual void FillCards() {}
    // The host ends once this client is gone: cleanly, so its leak check runs.
    void TearDown() override
    {
        vardo::imagecapture::DisconnectFromHost();
        EXPECT_EQ(simcamtest::ReportsAfterHostEnd(runtime + "/vardo", reports), "");
    }

    static UInt32 Count(ICAObject object)
    {
        ICAGetChildCountPB pb {};
        pb.object = object;
        ICAGetChildCount(&pb, nullptr);
        return pb.count;
    }
    static ICAObject Nth(ICAObject parent, UInt32 index, ICAObjectInfo* info = nullptr, OSErr* err = nullptr)
    {
        ICAGetNthChildPB pb {};
        pb.parentObject = parent;
        pb.index = index;
        OSErr e = ICAGetNthChild(&pb, nullptr);
        if (info)
            *info = pb.childInfo;
        if (err)
            *err = e;
        return pb.childObject;
    }
    void Control(const std::string& text)
    {
        int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
        sockaddr_un addr {};
        addr.sun_family = AF_UNIX;
        strcpy(addr.sun_path, control.c_str());
        sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        close(fd);
    }
    // Runs the main run loop until n notifications arrived (or 10 s passed).
    void WaitNotes(size_t n) { vardo::test::RunLoopUntil([&] { return gNotes.size() >= n; }); }

    struct Pass {
        OSErr status;
        std::vector<UInt8> block;
        ICAPTPPassThroughPB* pb() { return reinterpret_cast<ICAPTPPassThroughPB*>(block.data()); }
    };
    static Pass SendPass(ICAObject device, UInt32 code, std::vector<UInt32> params, UInt32 mode, UInt32 room,
        const std::vector<UInt8>& out = {}, UInt32 wantedParams = 0)
    {
        Pass p;
        p.block.assign(kICAPTPPassThroughHeaderSize + std::max<size_t>(room, out.size()), 0);
        auto* b = p.pb();
        b->commandCode = code;
        b->numOfInputParams = UInt32(params.size());
        b->numOfOutputParams = wantedParams;
        for (size_t i = 0; i < params.size() && i < 4; ++i)
            b->params[i] = params[i];
        b->dataUsageMode = mode;
        b->dataSize = mode == 0 ? UInt32(out.size()) : room;
        if (!out.empty())
            memcpy(b->data, out.data(), out.size());
        ICAObjectSendMessagePB pb {};
        pb.object = device;
        pb.message.messageType = kICAMessagePassThrough;
        pb.message.dataPtr = p.block.data();
        pb.message.dataSize = UInt32(p.block.size());
        pb.message.dataType = kICATypeData;
        p.status = ICAObjectSendMessage(&pb, nullptr);
        return p;
    }

    // The handle of the device's first JPEG (0: none).
    static UInt32 FirstJpeg(ICAObject device)
    {
        Pass handles = SendPass(device, 0x1007, {0xFFFFFFFF, 0x3801, 0}, kICACameraPassThruReceive, 4096);
        UInt32 jpg = 0;
        if (handles.status == 0 && handles.pb()->dataSize >= 8)
            memcpy(&jpg, handles.pb()->data + 4, 4);
        return jpg;
    }
    // A block of 100 bytes of a read of the object in blocks, sent by this client.
    static Pass Block(ICAObject device, UInt32 object, UInt32 offset, UInt32 phase)
    {
        return SendPass(device, 0x901B, {object, offset, 100, phase}, kICACameraPassThruReceive, 100);
    }

    simcamtest::TempDir dir;
    std::string runtime, control, reports;
    ICAObject list = 0;
    std::vector<ICAObject> devices;
};

std::string StringOf(CFDictionaryRef d, const char* key)
{
    CFStringRef k = CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8);
    CFTypeRef v = CFDictionaryGetValue(d, k);
    CFRelease(k);
    char buf[1024] = {};
    if (v && CFGetTypeID(v) == CFStringGetTypeID())
        CFStringGetCString(CFStringRef(v), buf, sizeof buf, kCFStringEncodingUTF8);
    return buf;
}

TEST_F(HostTest, BothClientsSeeTheSameDevicesInTheSameOrder)
{
    std::string expected;
    for (ICAObject d : devices) {
        ICAObjectInfo info;
        ICAGetObjectInfoPB pb {};
        pb.object = d;
        ASSERT_EQ(ICAGetObjectInfo(&pb, nullptr), 0);
        info = pb.objectInfo;
        EXPECT_EQ(info.objectType, kICADevice);
        EXPECT_EQ(info.objectSubtype, kICADeviceCamera);
        char line[128];
        snprintf(line, sizeof line, "%u %08x %08x %s\n", d, info.objectType, info.objectSubtype, info.name);
        expected += line;
        EXPECT_NE(d & 0xFFFF, 0u);
        EXPECT_EQ(d >> 16, getuid() & 0xFFFF);

        CFDictionaryRef dict = nullptr;
        ICACopyObjectPropertyDictionaryPB dp {};
        dp.object = d;
        dp.theDict = &dict;
        ASSERT_EQ(ICACopyObjectPropertyDictionary(&dp, nullptr), 0);
        EXPECT_NE(StringOf(dict, "ifil").find("Vardo"), std::string::npos);
        std::string module = StringOf(dict, "device module");
        EXPECT_EQ(module.substr(module.rfind('/') + 1), "PTPCamera.app");
        CFRelease(dict);
    }
    auto r = simcamtest::Run({ICA_TEST_CLIENT, "list"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, expected);

    OSErr err = 0;
    EXPECT_EQ(Nth(list, 2, nullptr, &err), 0u);
    EXPECT_EQ(err, kICAIndexOutOfRangeErr);
}

TEST_F(HostTest, AsynchronousDictionaryArrivesOnTheMainRunLoop)
{
    static CFDictionaryRef out = nullptr;
    static bool done = false;
    static OSErr status = 1;
    ICACopyObjectPropertyDictionaryPB dp {};
    dp.object = devices[0];
    dp.theDict = &out;
    ASSERT_EQ(ICACopyObjectPropertyDictionary(&dp, [](ICAHeader* h) {
        status = h->err;
        done = out != nullptr;
    }), 0);
    vardo::test::RunLoopUntil([] { return done; });
    EXPECT_TRUE(done);
    EXPECT_EQ(status, 0);
    if (out)
        CFRelease(out);
}

TEST_F(HostTest, PassThroughRunsEveryDataPhaseWithTheResultCodes)
{
    ICAObject d = devices[0];
    // Data from the camera.
    Pass info = SendPass(d, 0x1001, {}, kICACameraPassThruReceive, 4096);
    ASSERT_EQ(info.status, 0);
    EXPECT_EQ(info.pb()->resultCode, 0x2001u);
    EXPECT_GT(info.pb()->dataSize, 40u);
    // Room too small: -50 and nothing received.
    Pass small = SendPass(d, 0x1001, {}, kICACameraPassThruReceive, 10);
    EXPECT_EQ(small.status, -50);
    EXPECT_EQ(small.pb()->dataSize, 0u);
    // Answered locally.
    Pass open = SendPass(d, 0x1002, {1}, kICACameraPassThruNotUsed, 0);
    EXPECT_EQ(open.status, 0);
    EXPECT_EQ(open.pb()->resultCode, 0x2001u);
    // No data phase, with an output parameter.
    Pass ids = SendPass(d, 0x1004, {}, kICACameraPassThruReceive, 64);
    ASSERT_EQ(ids.status, 0);
    UInt32 storage;
    memcpy(&storage, ids.pb()->data + 4, 4);
    Pass num = SendPass(d, 0x1006, {storage, 0, 0xFFFFFFFF}, kICACameraPassThruNotUsed, 0, {}, 1);
    ASSERT_EQ(num.status, 0);
    EXPECT_EQ(num.pb()->resultCode, 0x2001u);
    EXPECT_GT(num.pb()->params[0], 0u);
    // An operation the camera does not know: the transaction ran, its response says so.
    Pass unknown = SendPass(d, 0x9999, {}, kICACameraPassThruNotUsed, 0);
    EXPECT_EQ(unknown.status, 0);
    EXPECT_EQ(unknown.pb()->resultCode, 0x2005u);
    // A usage mode that does not exist sends nothing.
    Pass bad = SendPass(d, 0x1001, {}, 3, 16);
    EXPECT_EQ(bad.status, -50);
    // Data to the camera: the clock as a PTP string.
    std::string text = "20240102T030405";
    std::vector<UInt8> out {UInt8(text.size() + 1)};
    for (char c : text) {
        out.push_back(UInt8(c));
        out.push_back(0);
    }
    out.push_back(0);
    out.push_back(0);
    Pass set = SendPass(d, 0x1016, {0x5011}, kICACameraPassThruSend, 0, out);
    EXPECT_EQ(set.status, 0);
    EXPECT_EQ(set.pb()->resultCode, 0x2001u);
    // A whole file through 'pass' equals the file.
    Pass handles = SendPass(d, 0x1007, {0xFFFFFFFF, 0x3801, 0}, kICACameraPassThruReceive, 4096);
    ASSERT_EQ(handles.status, 0);
    UInt32 first;
    memcpy(&first, handles.pb()->data + 4, 4);
    Pass object = SendPass(d, 0x1009, {first}, kICACameraPassThruReceive, 4 << 20);
    ASSERT_EQ(object.status, 0);
    auto bytes = std::vector<UInt8>(object.pb()->data, object.pb()->data + object.pb()->dataSize);
    auto file1 = simcamtest::ReadAll(dir / "card1/DCIM/100VARDO/IMG_0001.JPG");
    auto file2 = simcamtest::ReadAll(dir / "card1/DCIM/100VARDO/IMG_0002.JPG");
    EXPECT_TRUE(bytes == file1 || bytes == file2);
}

TEST_F(HostTest, CameraEventsReachBothFormsOnceAndMgedFetchesTheContainer)
{
    gNotes.clear();
    ICARegisterEventNotificationPB plain {};
    plain.header.refcon = 1;
    plain.notifyProc = &Record;
    ASSERT_EQ(ICARegisterEventNotification(&plain, nullptr), 0);
    ASSERT_EQ(ICARegisterEventNotification(&plain, nullptr), 0);  // equal: delivered once
    ICARegisterEventNotificationPB ext {};
    ext.header.refcon = 2;
    ext.eventType = kICANotificationTypeExtended;
    ext.notifyProc = &Record;
    ASSERT_EQ(ICARegisterEventNotification(&ext, nullptr), 0);

    Control("event 1 4006 5001");
    Control("event 1 c00a");
    WaitNotes(4);
    // Nothing more comes: the equal registration is the same one.
    Control("event 1 4001");
    WaitNotes(6);
    gNotes.resize(4);
    ASSERT_EQ(gNotes.size(), 4u);
    for (const Note& n : gNotes) {
        EXPECT_EQ(n.pb.eventType, kICANotificationTypeExtended);
        EXPECT_EQ(n.pb.deviceObject, devices[0]);
    }
    EXPECT_EQ(gNotes[0].pb.extendedEventType, OSType('edpc'));
    EXPECT_EQ(gNotes[0].pb.eventClass, kICAEventClassPTPStandard);
    EXPECT_EQ(gNotes[0].pb.eventDataSize, 16u);
    EXPECT_EQ(gNotes[2].pb.extendedEventType, OSType('c00a'));
    EXPECT_EQ(gNotes[2].pb.eventClass, kICAEventClassPTPVendor);
    EXPECT_NE(gNotes[0].refcon, gNotes[1].refcon);

    UInt8 container[20] = {};
    ICAObjectSendMessagePB m {};
    m.object = devices[0];
    m.message.messageType = kICAMessageGetEventData;
    m.message.dataType = gNotes[0].pb.eventDataCookie;
    m.message.dataPtr = container;
    m.message.dataSize = sizeof container;
    ASSERT_EQ(ICAObjectSendMessage(&m, nullptr), 0);
    const UInt8 expected[16] = {16, 0, 0, 0, 4, 0, 0x06, 0x40, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x50, 0, 0};
    EXPECT_EQ(memcmp(container, expected, 16), 0);
    EXPECT_EQ(m.message.dataSize, 20u);
    m.message.dataType = 0x7777777;
    EXPECT_EQ(ICAObjectSendMessage(&m, nullptr), -50);
}

TEST_F(HostTest, AnUnpluggedCameraGoesWithEderToEveryClient)
{
    gNotes.clear();
    ICARegisterEventNotificationPB plain {};
    plain.notifyProc = &Record;
    ASSERT_EQ(ICARegisterEventNotification(&plain, nullptr), 0);
    std::string out = dir / "peer.txt";
    int pid = simcamtest::Spawn({ICA_TEST_CLIENT, "notes", "1"}, out);
    ASSERT_GT(pid, 0);
    const bool ready = vardo::test::TurnLoopUntil(
        [] { std::this_thread::sleep_for(std::chrono::milliseconds(10)); },
        [&] { return vardo::test::ReadFile(out).find("ready") != std::string::npos; }, std::chrono::seconds(30));
    if (!ready) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    ASSERT_TRUE(ready) << "the other client never said it had registered";
    Control("unplug 2");
    WaitNotes(1);
    ASSERT_EQ(gNotes.size(), 1u);
    EXPECT_EQ(gNotes[0].pb.eventType, kICAEventDeviceRemoved);
    EXPECT_EQ(gNotes[0].pb.object, devices[1]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    char line[64];
    snprintf(line, sizeof line, "%08x %u", kICAEventDeviceRemoved, devices[1]);
    EXPECT_NE(vardo::test::ReadFile(out).find(line), std::string::npos);

    EXPECT_EQ(Count(list), 1u);
    EXPECT_EQ(SendPass(devices[1], 0x1001, {}, kICACameraPassThruReceive, 4096).status, kICAInvalidObjectErr);
    EXPECT_EQ(SendPass(devices[0], 0x1001, {}, kICACameraPassThruReceive, 4096).status, 0);
}

// The host's process, from the peer of a connection to its socket; 0 when none answers.
pid_t HostPid()
{
    return simcamtest::HostPid(vardo::imagecapture::HostSocketPath());
}

// The connection lost: a host killed takes every device it served with it, each told removed
// once to the client that listens (a new host numbers its objects anew, so the numbers held are
// no longer these devices); a connection the client drops itself tells nothing. A camera then
// unplugged from the host that serves after is told as ever, after those.
TEST_F(HostTest, AHostThatGoesAwayTellsEachOfItsDevicesRemovedOnce)
{
    struct Case {
        const char* name;
        bool kill;  // else dropped by the client
        size_t told;
    };
    const Case cases[] = {{"the host killed", true, 2}, {"the connection dropped", false, 0}};
    constexpr uintptr_t kMine = 77;
    // The removals this test's registration heard.
    auto mine = [] {
        std::vector<ICAEventNotificationPB> notes;
        for (const Note& n : gNotes)
            if (n.refcon == kMine && n.pb.eventType == kICAEventDeviceRemoved)
                notes.push_back(n.pb);
        return notes;
    };
    ICARegisterEventNotificationPB plain {};
    plain.header.refcon = kMine;
    plain.notifyProc = &Record;
    // Registered (the same registration again is the one registration), with the host's two
    // cameras served; a call may fail while the lost connection is being closed.
    auto listenToBoth = [&] {
        bool listening = false;
        for (int i = 0; i < 500 && !(listening && Count(list) == 2); ++i) {
            listening = listening || ICARegisterEventNotification(&plain, nullptr) == 0;
            if (!listening || Count(list) < 2)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return listening && Count(list) == 2;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gNotes.clear();
        ASSERT_TRUE(listenToBoth());
        devices = {Nth(list, 0), Nth(list, 1)};
        if (c.kill) {
            const pid_t host = HostPid();
            ASSERT_GT(host, 0);
            ASSERT_EQ(kill(host, SIGKILL), 0);
            vardo::test::RunLoopUntil([&] { return mine().size() >= c.told; });
        } else {
            vardo::imagecapture::DisconnectFromHost();
        }
        // Listening again starts a host where none serves.
        ASSERT_TRUE(listenToBoth());
        const ICAObject second = Nth(list, 1);
        Control("unplug 2");
        vardo::test::RunLoopUntil([&] { return mine().size() >= c.told + 1; });
        const std::vector<ICAEventNotificationPB> notes = mine();
        ASSERT_EQ(notes.size(), c.told + 1);
        std::set<ICAObject> removed;
        for (size_t i = 0; i < c.told; ++i) {
            EXPECT_EQ(notes[i].eventType, kICAEventDeviceRemoved);
            EXPECT_EQ(notes[i].deviceObject, notes[i].object);
            removed.insert(notes[i].object);
        }
        EXPECT_EQ(removed.size(), c.told);
        if (c.kill) {
            EXPECT_EQ(removed, std::set<ICAObject>(devices.begin(), devices.end()));
        }
        EXPECT_EQ(notes.back().eventType, kICAEventDeviceRemoved);
        EXPECT_EQ(notes.back().object, second);
        Control("plug 2");
    }
}

// The files the host's process holds open (its clients' connections among them).
size_t OpenFiles(pid_t pid)
{
    return simcamtest::OpenFilesOf(pid);
}

// A second client that asks the camera something and goes, by a normal end or killed, leaves a
// read in blocks that this client began as it was: its next blocks come. A second client that
// goes in the middle of a read in blocks of its own leaves the camera free for the next read.
TEST_F(HostTest, AClientThatGoesEndsItsOwnReadInBlocksAndNoOtherClients)
{
    struct Case {
        const char* name;
        bool peerReads;  // the second client begins the read, else this one
        int signal;      // how the second client goes: TERM ends it normally
    };
    const Case cases[] = {
        {"asks and ends", false, SIGTERM},
        {"asks and is killed", false, SIGKILL},
        {"begins a read and ends", true, SIGTERM},
        {"begins a read and is killed", true, SIGKILL},
    };
    const ICAObject d = devices[0];
    const UInt32 jpg = FirstJpeg(d);
    ASSERT_NE(jpg, 0u);
    const pid_t host = HostPid();
    ASSERT_GT(host, 0);
    auto block = [&](UInt32 offset, UInt32 phase) { return Block(d, jpg, offset, phase).pb()->resultCode; };
    int run = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.peerReads) {
            ASSERT_EQ(block(0, 1), 0x2001u);
        }
        const std::string out = dir / ("peer" + std::to_string(++run) + ".txt");
        std::vector<std::string> ask = {ICA_TEST_CLIENT, "ask-stay", "0", "1001"};
        if (c.peerReads)
            ask = {ICA_TEST_CLIENT, "ask-stay", "0", "901B", std::to_string(jpg), "0", "100", "1"};
        const int peer = simcamtest::Spawn(ask, out);
        ASSERT_GT(peer, 0);
        ASSERT_TRUE(vardo::test::RunLoopUntil([&] { return vardo::test::ReadFile(out).find("0 2001") != std::string::npos; },
            std::chrono::seconds(20)))
            << vardo::test::ReadFile(out);
        // The host holds the second client's connection until it has seen it go.
        const size_t held = OpenFiles(host);
        ASSERT_EQ(kill(peer, c.signal), 0);
        int status = 0;
        ASSERT_EQ(waitpid(peer, &status, 0), peer);
        if (c.signal == SIGTERM) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        ASSERT_TRUE(vardo::test::RunLoopUntil([&] { return OpenFiles(host) < held; }, std::chrono::seconds(20)));
        if (c.peerReads) {
            EXPECT_EQ(block(0, 1), 0x2001u) << "the camera is still held by the read of the client that went";
        } else {
            EXPECT_EQ(block(100, 2), 0x2001u) << "this client's read was ended by another's leave";
        }
        EXPECT_EQ(block(200, 3), 0x2001u);
    }
}

// Only the client that opened a read in blocks owns it: a middle or last block of it sent by
// another client is refused without reaching the camera, and that client's leave, by a normal
// end or killed, leaves the read to its opener, whose next blocks come.
TEST_F(HostTest, ABlockOfAnotherClientsReadIsRefusedAndTheReadStaysItsOpeners)
{
    struct Case {
        const char* name;
        UInt32 phase;  // of the block the second client sends
        int signal;    // how it goes
    };
    const Case cases[] = {
        {"a middle block, then ends", 2, SIGTERM},
        {"a middle block, then is killed", 2, SIGKILL},
        {"the last block, then is killed", 3, SIGKILL},
    };
    const ICAObject d = devices[0];
    const UInt32 jpg = FirstJpeg(d);
    ASSERT_NE(jpg, 0u);
    const pid_t host = HostPid();
    ASSERT_GT(host, 0);
    auto block = [&](UInt32 offset, UInt32 phase) { return Block(d, jpg, offset, phase); };
    int run = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(block(0, 1).pb()->resultCode, 0x2001u);
        const std::string out = dir / ("stealer" + std::to_string(++run) + ".txt");
        const int peer = simcamtest::Spawn(
            {ICA_TEST_CLIENT, "ask-stay", "0", "901B", std::to_string(jpg), "100", "100", std::to_string(c.phase)}, out);
        ASSERT_GT(peer, 0);
        ASSERT_TRUE(vardo::test::RunLoopUntil([&] { return vardo::test::ReadFile(out).find('\n') != std::string::npos; },
            std::chrono::seconds(20)));
        EXPECT_EQ(vardo::test::ReadFile(out), "0 2019\n") << "another client's block of this client's read was served";
        const size_t held = OpenFiles(host);
        ASSERT_EQ(kill(peer, c.signal), 0);
        int status = 0;
        ASSERT_EQ(waitpid(peer, &status, 0), peer);
        ASSERT_TRUE(vardo::test::RunLoopUntil([&] { return OpenFiles(host) < held; }, std::chrono::seconds(20)));
        Pass middle = block(100, 2);
        EXPECT_EQ(middle.pb()->resultCode, 0x2001u) << "this client's read was ended by another client";
        EXPECT_EQ(middle.pb()->dataSize, 100u);
        Pass last = block(200, 3);
        EXPECT_EQ(last.pb()->resultCode, 0x2001u);
    }
}

// A picture larger than a connection holds, and a host that removes a camera whose callback
// runs past five seconds.
class HostWithAStoppedClient : public HostTest {
protected:
    static constexpr size_t kBig = size_t(16) << 20;
    void SetUp() override
    {
        setenv("VARDO_IMAGECAPTURE_CALLBACK_LIMIT", "5", 1);
        HostTest::SetUp();
    }
    void TearDown() override
    {
        stopped.Leave();
        HostTest::TearDown();
        unsetenv("VARDO_IMAGECAPTURE_CALLBACK_LIMIT");
    }
    void FillCards() override
    {
        simcamtest::Bytes big(kBig);
        for (size_t i = 0; i < big.size(); ++i)
            big[i] = UInt8(i * 2654435761u >> 13);
        simcamtest::WriteAll(dir / "card1/DCIM/100VARDO/IMG_0100.JPG", big);
    }
    // The handle of the first object of the camera whose size is `size` (0: none).
    static UInt32 HandleOfSize(ICAObject device, size_t size)
    {
        Pass handles = SendPass(device, 0x1007, {0xFFFFFFFF, 0, 0}, kICACameraPassThruReceive, 4096);
        UInt32 count = 0;
        memcpy(&count, handles.pb()->data, 4);
        for (UInt32 i = 0; i < count && 4 + 4 * (i + 1) <= handles.pb()->dataSize; ++i) {
            UInt32 h;
            memcpy(&h, handles.pb()->data + 4 + 4 * i, 4);
            Pass info = SendPass(device, 0x1008, {h}, kICACameraPassThruReceive, 4096);
            UInt32 bytes = 0;
            if (info.status == 0 && info.pb()->dataSize >= 12)
                memcpy(&bytes, info.pb()->data + 8, 4);
            if (bytes == size)
                return h;
        }
        return 0;
    }
    simcamtest::StoppedClient stopped;
};

// A client that stops reading in the middle of its answer holds up no one: the camera answers
// the others at once, on both its devices, the watchdog blames no module, and a new client's
// device list answers.
TEST_F(HostWithAStoppedClient, AClientThatStopsReadingStallsNoOtherClientNorTheHost)
{
    const UInt32 big = HandleOfSize(devices[0], kBig);
    ASSERT_NE(big, 0u);
    // Its answer in one frame: the camera's own thread sends it.
    ASSERT_TRUE(stopped.AskAndStop(devices[0], big, UInt32(kBig), false));
    for (ICAObject d : devices) {
        Pass info = SendPass(d, 0x1001, {}, kICACameraPassThruReceive, 4096);
        EXPECT_EQ(info.status, 0);
        EXPECT_EQ(info.pb()->resultCode, 0x2001u);
    }
    // A picture of the same camera, whole.
    const UInt32 first = HandleOfSize(devices[0], simcamtest::ReadAll(dir / "card1/DCIM/100VARDO/IMG_0001.JPG").size());
    ASSERT_NE(first, 0u);
    Pass object = SendPass(devices[0], 0x1009, {first}, kICACameraPassThruReceive, 4 << 20);
    ASSERT_EQ(object.status, 0);
    EXPECT_EQ(std::vector<UInt8>(object.pb()->data, object.pb()->data + object.pb()->dataSize),
        simcamtest::ReadAll(dir / "card1/DCIM/100VARDO/IMG_0001.JPG"));
    const std::string out = dir / "list.txt";
    const int peer = simcamtest::Spawn({ICA_TEST_CLIENT, "list"}, out);
    ASSERT_GT(peer, 0);
    int status = -1;
    const bool listed = vardo::test::RunLoopUntil([&] { return waitpid(peer, &status, WNOHANG) == peer; },
        std::chrono::seconds(20));
    if (!listed) {
        kill(peer, SIGKILL);
        waitpid(peer, &status, 0);
    }
    ASSERT_TRUE(listed) << "a new client's device list got no answer";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const std::string lines = vardo::test::ReadFile(out);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 2) << lines;
    EXPECT_EQ(Count(list), 2u) << "a camera was removed";
}

TEST_F(HostTest, ASecondHostOfTheSameUserRefusesToStart)
{
    auto r = simcamtest::Run({VARDO_IMAGECAPTURED, "--hotplug", SIMCAM_MODULE_BUNDLE}, ".",
        {{"XDG_RUNTIME_DIR", runtime}});
    EXPECT_EQ(r.status, 1);
    struct stat st;
    ASSERT_EQ(stat(vardo::imagecapture::HostSocketPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// The host's folder and lock are taken only as this user's own: a folder open to others or
// reached through a symbolic link, and a lock planted as a symbolic link, stop the host before it
// creates or binds anything (a dangling link's target is never created).
TEST(HostFolder, RefusesAFolderOrLockItDoesNotOwnOutright)
{
    struct Case {
        const char* name;
        std::function<std::string(const simcamtest::TempDir&)> plant;  // answers the host folder
    };
    const Case cases[] = {
        {"open to others", [](const simcamtest::TempDir& d) {
             mkdir((d / "open").c_str(), 0700);
             chmod((d / "open").c_str(), 0755);
             return d / "open";
         }},
        {"a link to a private folder", [](const simcamtest::TempDir& d) {
             mkdir((d / "real").c_str(), 0700);
             symlink((d / "real").c_str(), (d / "link").c_str());
             return d / "link";
         }},
        {"a lock planted as a dangling link", [](const simcamtest::TempDir& d) {
             mkdir((d / "host").c_str(), 0700);
             symlink((d / "elsewhere").c_str(), (d / "host/imagecaptured.lock").c_str());
             return d / "host";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        simcamtest::TempDir dir;
        std::string folder = c.plant(dir);
        auto r = simcamtest::Run({VARDO_IMAGECAPTURED, "--socket", folder + "/imagecapture.sock"}, ".",
            {{"VARDO_IMAGECAPTURE_IDLE", "0.1"}});
        EXPECT_EQ(r.status, 1);
        struct stat st;
        EXPECT_NE(lstat((folder + "/imagecapture.sock").c_str(), &st), 0);
        EXPECT_NE(lstat((dir / "elsewhere").c_str(), &st), 0);
    }
}

} // namespace
