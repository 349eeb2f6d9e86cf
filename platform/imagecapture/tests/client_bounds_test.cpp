// The device host against clients of the same user that misbehave on the wire: a header that
// announces more than comes, a flood of connections up to the host's descriptor limit, clients
// that read slowly or not at all, and the host out of threads. Each costs only itself: it is
// refused or dropped, and the host and its other clients go on. Real processes: the host started
// on demand by this test, the simulated camera's module as its hot-plug module, and raw
// connections of this test to the host's socket beside the client library's.
#include "imagecapture/ImageCapture.h"
#include "imagecapture/Wire.h"

#include "corefoundation/CFDictionary.h"
#include "corefoundation/CFString.h"
#include "testing/support/RunLoop.h"
#include "toolbox/MacErrors.h"
#include "testing/camera/fixtures/CameraFixtures.h"
#include "testing/camera/fixtures/NetworkLoad.h"
#include "testing/camera/fixtures/RawClient.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <poll.h>
#include <signal.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

namespace wire = vardo::imagecapture::wire;
using namespace std::chrono_literals;
using simcamtest::RawClient;
using simcamtest::StatusKB;

std::vector<ICAEventNotificationPB> gNotes;
void Record(ICAHeader* h) { gNotes.push_back(*reinterpret_cast<ICAEventNotificationPB*>(h)); }

// The process has ended (a zombie not yet reaped counts as ended).
bool Gone(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    std::getline(in, stat);
    return !in || stat.find(") Z") != std::string::npos;
}


// Sends every byte of `bytes` (false when the host ended the connection first).
bool SendAll(int fd, const UInt8* bytes, size_t n)
{
    while (n > 0) {
        const ssize_t sent = send(fd, bytes, n, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        bytes += sent;
        n -= size_t(sent);
    }
    return true;
}

// The answer to request `id` came on the raw connection (within `bound`).
bool Answered(RawClient& client, UInt32 id, std::chrono::milliseconds bound = std::chrono::seconds(30))
{
    UInt32 header[3];
    return client.Readable(bound) && wire::ReceiveHeader(client.fd, header) && header[1] == wire::kReply
        && header[2] == id && wire::DiscardBytes(client.fd, header[0]);
}

// The reason the host gave when it refused the raw connection, or dropped it (`kind`); "" when
// its first frame is another.
std::string RefusalOf(RawClient& client, UInt32 kind = wire::kRefused)
{
    wire::Frame frame;
    if (!client.Readable(std::chrono::seconds(30)) || !wire::ReceiveFrame(client.fd, &frame, 30000)
        || frame.kind != kind)
        return "";
    wire::Reader r(frame.payload.data(), frame.payload.size());
    return r.Text();
}

class ClientBounds : public ::testing::Test {
protected:
    static constexpr size_t kMid = size_t(3) << 20;
    static constexpr size_t kLarge = size_t(6) << 20;

    void SetUp() override
    {
        runtime = dir / "run";
        mkdir(runtime.c_str(), 0700);
        reports = dir / "reports";
        mkdir(reports.c_str(), 0700);
        simcamtest::SanitizerReportsTo(reports);
        simcamtest::MakeCard(dir / "card");
        for (size_t size : {kMid, kLarge}) {
            simcamtest::Bytes bytes(size);
            for (size_t i = 0; i < size; ++i)
                bytes[i] = UInt8(i * 2654435761u >> 13);
            simcamtest::WriteAll(dir / ("card/DCIM/100VARDO/IMG_" + std::to_string(size >> 20) + "000.JPG"), bytes);
        }
        if (large)
            simcamtest::WriteAll(dir / "card/DCIM/100VARDO/BIG_0001.AVI", simcamtest::Bytes(large, 0x5A));
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        setenv("VARDO_IMAGECAPTURED", VARDO_IMAGECAPTURED, 1);
        setenv("VARDO_IMAGECAPTURE_HOTPLUG", SIMCAM_MODULE_BUNDLE, 1);
        setenv("VARDO_IMAGECAPTURE_IDLE", "1", 1);
        setenv("VARDO_SIMCAM_FOLDERS", (dir / "card").c_str(), 1);
        for (const auto& [name, value] : seams)
            setenv(name.c_str(), value.c_str(), 1);
        ICAGetDeviceListPB pb {};
        ASSERT_EQ(ICAGetDeviceList(&pb, nullptr), 0);
        list = pb.object;
        ASSERT_TRUE(vardo::test::RunLoopUntil([&] { return Count(list) == 1; }));
        ICAGetNthChildPB nth {};
        nth.parentObject = list;
        ASSERT_EQ(ICAGetNthChild(&nth, nullptr), 0);
        camera = nth.childObject;
        gNotes.clear();
        ICARegisterEventNotificationPB reg {};
        reg.notifyProc = &Record;
        ASSERT_EQ(ICARegisterEventNotification(&reg, nullptr), 0);
    }
    void TearDown() override
    {
        vardo::imagecapture::DisconnectFromHost();
        EXPECT_EQ(simcamtest::ReportsAfterHostEnd(runtime + "/vardo", reports), "");
        for (const auto& [name, value] : seams)
            unsetenv(name.c_str());
    }

    static UInt32 Count(ICAObject object)
    {
        ICAGetChildCountPB pb {};
        pb.object = object;
        ICAGetChildCount(&pb, nullptr);
        return pb.count;
    }
    // A pass-through with data from the camera through the client library (which takes it in
    // parts); its status, and the data in `data`.
    OSErr Receive(UInt32 code, UInt32 param, UInt32 room, std::vector<UInt8>* data)
    {
        return Pass(code, param, kICACameraPassThruReceive, room, data);
    }
    // A pass-through in the given mode with `size` bytes of data (to the camera, or room for
    // what comes from it).
    OSErr Pass(UInt32 code, UInt32 param, UInt32 mode, UInt32 size, std::vector<UInt8>* data)
    {
        std::vector<UInt8> block(kICAPTPPassThroughHeaderSize + size, 0);
        auto* b = reinterpret_cast<ICAPTPPassThroughPB*>(block.data());
        b->commandCode = code;
        b->numOfInputParams = param ? 1 : 3;
        b->params[0] = param ? param : 0xFFFFFFFF;
        b->dataUsageMode = mode;
        b->dataSize = size;
        ICAObjectSendMessagePB pb {};
        pb.object = camera;
        pb.message.messageType = kICAMessagePassThrough;
        pb.message.dataPtr = block.data();
        pb.message.dataSize = UInt32(block.size());
        pb.message.dataType = kICATypeData;
        OSErr err = ICAObjectSendMessage(&pb, nullptr);
        if (data)
            data->assign(b->data, b->data + b->dataSize);
        return err;
    }
    // The camera's handle of the object of `size` bytes (0: none).
    UInt32 HandleOfSize(size_t size)
    {
        std::vector<UInt8> handles;
        if (Receive(0x1007, 0, 4096, &handles) != 0 || handles.size() < 4)
            return 0;
        UInt32 count = 0;
        memcpy(&count, handles.data(), 4);
        for (UInt32 i = 0; i < count && 8 + 4 * i <= handles.size(); ++i) {
            UInt32 h;
            memcpy(&h, handles.data() + 4 + 4 * i, 4);
            std::vector<UInt8> info;
            UInt32 bytes = 0;
            if (Receive(0x1008, h, 4096, &info) == 0 && info.size() >= 12)
                memcpy(&bytes, info.data() + 8, 4);
            if (bytes == size)
                return h;
        }
        return 0;
    }
    // The host's process, asked on a connection of its own that ends at once.
    static pid_t HostPid() { return RawClient().HostPid(); }
    // Before reads of the large movie: its handle, the host, and the host's resident memory (kB).
    struct Baseline {
        UInt32 handle;
        pid_t host;
        long kb;
    };
    Baseline LargeBaseline()
    {
        const UInt32 handle = HandleOfSize(large);
        const pid_t host = HostPid();
        return {handle, host, StatusKB(host, "VmRSS")};
    }
    // The camera still answers this test's own client, whole.
    void CameraServes()
    {
        const UInt32 handle = HandleOfSize(kMid);
        ASSERT_NE(handle, 0u);
        std::vector<UInt8> data;
        ASSERT_EQ(Receive(0x1009, handle, UInt32(kMid), &data), 0);
        EXPECT_EQ(data, simcamtest::ReadAll(dir / "card/DCIM/100VARDO/IMG_3000.JPG"));
    }

    std::map<std::string, std::string> seams;  // set before the host starts, for this test alone
    size_t large = 0;                          // the size of a movie on the card beside (0: none)
    simcamtest::TempDir dir;
    std::string runtime, reports;
    ICAObject list = 0, camera = 0;
};

// A client's frame may take five seconds to come whole, or to be taken.
class ClientsWithin : public ClientBounds {
protected:
    ClientsWithin() { seams = {{"VARDO_IMAGECAPTURE_CLIENT_WITHIN", "5"}}; }
};

// Headers that announce the largest payload and send nothing of it cost the host no memory, and
// their clients are dropped once the payload has not come in time; the camera answers the others
// meanwhile.
TEST_F(ClientsWithin, AHeaderThatAnnouncesWhatNeverComesCostsNothingAndItsClientIsDropped)
{
    const pid_t host = HostPid();
    const long before = StatusKB(host, "VmRSS");
    ASSERT_GT(before, 0);
    std::vector<std::unique_ptr<RawClient>> liars;
    for (int i = 0; i < 4; ++i) {
        liars.push_back(std::make_unique<RawClient>());
        const UInt32 header[3] = {wire::kMaxPayload, wire::kSendMessage, 1};
        ASSERT_EQ(write(liars.back()->fd, header, sizeof header), ssize_t(sizeof header));
        const UInt8 some[100] = {};
        ASSERT_EQ(write(liars.back()->fd, some, sizeof some), ssize_t(sizeof some));
    }
    CameraServes();
    for (auto& liar : liars)
        EXPECT_TRUE(liar->Ended()) << "a client whose payload never came stays";
    // The peak over the whole time, against the host's size before.
    EXPECT_LT(StatusKB(host, "VmHWM") - before, 128 * 1024) << "the host took memory for bytes that never came";
    CameraServes();
}

// A client that takes a little now and then is dropped once a frame has waited for it past the
// bound; one that reads at once is served.
TEST_F(ClientsWithin, AClientThatDoesNotDrainInTimeIsDropped)
{
    const UInt32 handle = HandleOfSize(kMid);
    ASSERT_NE(handle, 0u);
    RawClient slow;
    ASSERT_TRUE(slow.AskObject(camera, handle, UInt32(kMid)));
    // 160 KiB a second: the whole answer would take twenty seconds.
    EXPECT_LT(slow.ReadSlowly(16 << 10, 100ms, kMid), kMid) << "the slow client was never dropped";
    CameraServes();
}

// Little may wait for one client: a frame larger than all it may have waiting drops it, however
// empty its queue, once the host has read that much for it (not the whole of a large movie);
// and little for all together: of clients that each hold less than their own bound, the one
// with the most waiting is dropped once all together pass theirs. Small replies count what they
// cost the host, not their few bytes.
class SmallQueues : public ClientBounds {
protected:
    SmallQueues()
    {
        seams = {{"VARDO_IMAGECAPTURE_CLIENT_QUEUE_BOUND", std::to_string(size_t(4) << 20)}};
        large = size_t(64) << 20;
    }
};

TEST_F(SmallQueues, AFrameLargerThanTheClientsBoundDropsIt)
{
    const UInt32 handle = HandleOfSize(kLarge);
    ASSERT_NE(handle, 0u);
    RawClient slow;
    ASSERT_TRUE(slow.AskObject(camera, handle, UInt32(kLarge)));
    EXPECT_LT(slow.ReadSlowly(64 << 10, 20ms, kLarge), kLarge) << "a frame past the bound was sent whole";
    CameraServes();
}

// Each read is dropped as it passes its client's own bound (not all clients'), and what it held
// leaves what waits for all clients: three of them leave room for this test's own read.
TEST_F(SmallQueues, AReadInOneFrameHoldsNoMoreThanItsClientsBound)
{
    const Baseline base = LargeBaseline();
    ASSERT_TRUE(base.handle && base.kb > 0);
    for (int i = 0; i < 3; ++i) {
        RawClient whole;
        ASSERT_TRUE(whole.AskObject(camera, base.handle, UInt32(large)));
        EXPECT_NE(RefusalOf(whole, wire::kDropped).find("more is held for it than it may have waiting"),
            std::string::npos) << "a client whose read passes its bound was not dropped for it, read " << i;
        EXPECT_TRUE(whole.Ended()) << i;
    }
    CameraServes();
    EXPECT_LT(StatusKB(base.host, "VmHWM") - base.kb, 32 * 1024) << "the read held more than the client's bound";
}

// Of clients that together pass what all may have waiting, the one dropped is the one holding
// the most, what its read holds counted: five clients each with 1.5 MiB waiting, untaken, and a
// read in one frame that holds more than any of them before it passes its own bound.
TEST_F(SmallQueues, TheClientDroppedForAllIsTheOneWhoseReadHoldsTheMost)
{
    const UInt32 mid = HandleOfSize(kMid), big = HandleOfSize(kLarge);
    ASSERT_TRUE(mid && big);
    constexpr UInt32 kPiece = 3u << 19;
    std::vector<std::unique_ptr<RawClient>> waiting;
    for (int i = 0; i < 5; ++i) {
        waiting.push_back(std::make_unique<RawClient>());
        ASSERT_TRUE(waiting.back()->Ask(camera, 0x101B, {mid, 0, kPiece}, kPiece));
        ASSERT_TRUE(waiting.back()->Readable(30s)) << i;
    }
    RawClient reader;
    ASSERT_TRUE(reader.AskObject(camera, big, UInt32(kLarge)));
    EXPECT_TRUE(reader.Ended()) << "the client whose read held the most stays";
    for (size_t i = 0; i < waiting.size(); ++i)
        EXPECT_TRUE(Answered(*waiting[i], 7)) << "client " << i << ", which held less, was dropped";
    CameraServes();
}

TEST_F(SmallQueues, WhatWaitsForAllClientsTogetherIsBounded)
{
    const UInt32 handle = HandleOfSize(kMid);
    ASSERT_NE(handle, 0u);
    // Each holds 3 MiB, under its own bound of 4 MiB; four together pass the 10 MiB of all.
    std::vector<std::unique_ptr<RawClient>> slow;
    for (int i = 0; i < 4; ++i) {
        slow.push_back(std::make_unique<RawClient>());
        ASSERT_TRUE(slow.back()->AskObject(camera, handle, UInt32(kMid)));
    }
    // Once each has begun its answer, all four are queued.
    for (auto& c : slow)
        ASSERT_TRUE(c->Readable(30s));
    int dropped = 0;
    for (auto& c : slow)
        dropped += c->ReadSlowly(256 << 10, 20ms, kMid + 20 + kICAPTPPassThroughHeaderSize + 12) < kMid;
    EXPECT_GE(dropped, 1) << "four clients held more than all clients may";
    EXPECT_LT(dropped, 4) << "clients within the bound were dropped";
    CameraServes();
}

// A read in parts that nobody takes costs the host a window of the read, however large the
// object: it goes no further ahead of what its client takes, and gives way to another program
// that waits for the camera (its request answered with an error).
class LargeObject : public ClientBounds {
protected:
    LargeObject() { large = size_t(64) << 20; }
};

// The reply to request `id` on the raw connection, after at most `bound` bytes of frames before
// it: its status (1 when none came).
OSErr StatusOfReply(RawClient& client, UInt32 id, size_t bound)
{
    for (size_t read = 0; read <= bound && client.Readable(30s);) {
        UInt32 header[3];
        if (!wire::ReceiveHeader(client.fd, header))
            return 1;
        if (header[1] == wire::kReply && header[2] == id && header[0] >= 4) {
            SInt32 status = 0;
            return wire::ReceiveBytes(client.fd, reinterpret_cast<UInt8*>(&status), 4) ? OSErr(status) : OSErr(1);
        }
        if (!wire::DiscardBytes(client.fd, header[0]))
            return 1;
        read += 12 + header[0];
    }
    return 1;
}

// The host ended the raw connection within `bound`, seen without reading what waits in it.
bool EndedUnread(const RawClient& client, std::chrono::milliseconds bound)
{
    pollfd p {client.fd, POLLRDHUP, 0};
    return poll(&p, 1, int(bound.count())) > 0 && (p.revents & (POLLRDHUP | POLLHUP));
}

TEST_F(LargeObject, ReadsInPartsThatOtherProgramsNeverTakeHoldAWindowEachAndGiveWay)
{
    const Baseline base = LargeBaseline();
    ASSERT_TRUE(base.handle && base.kb > 0);
    // Other programs each ask the whole movie in parts and take nothing, each once the read
    // before has begun: that one gives way, its answer (after a few parts) says the read failed,
    // and the program learns it if it reads now; one that does not read even then is dropped
    // soon, not after the quarter of a minute a client may take nothing otherwise.
    std::vector<std::unique_ptr<RawClient>> never;
    for (int i = 0; i < 5; ++i) {
        never.push_back(std::move(RawClient::OfAnotherProgram(1).front()));
        ASSERT_TRUE(never.back()->AskObject(camera, base.handle, UInt32(large), true));
        ASSERT_TRUE(never.back()->Readable(30s));
        if (i > 0 && i < 4) {
            EXPECT_EQ(StatusOfReply(*never[size_t(i) - 1], 7, size_t(16) << 20), memFullErr) << i - 1;
        }
    }
    EXPECT_TRUE(EndedUnread(*never[3], 10s)) << "a client whose read gave way and that takes nothing stays";
    // This program's requests wait for the camera behind the last, and are served.
    CameraServes();
    // Each read went a window ahead at the most, not 64 MiB.
    EXPECT_LT(StatusKB(base.host, "VmHWM") - base.kb, 48 * 1024) << "reads nobody took held the host's memory";
}

// Reads the raw connection's frames at a steady `step` bytes every `pace` until the reply to
// request `id`: its status (1 when none came), the bytes of the parts before it added to *parts.
OSErr StatusReadingSteadily(RawClient& client, UInt32 id, size_t step, std::chrono::milliseconds pace, size_t* parts)
{
    std::vector<UInt8> buffer(step);
    for (;;) {
        UInt32 header[3];
        if (!client.Readable(30s) || !wire::ReceiveHeader(client.fd, header))
            return 1;
        if (header[1] == wire::kReply && header[2] == id) {
            SInt32 status = 1;
            return header[0] >= 4 && wire::ReceiveBytes(client.fd, reinterpret_cast<UInt8*>(&status), 4) ? OSErr(status)
                                                                                                       : OSErr(1);
        }
        for (size_t left = header[0]; left > 0;) {
            const size_t n = std::min(left, step);
            if (!wire::ReceiveBytes(client.fd, buffer.data(), n))
                return 1;
            left -= n;
            if (header[1] == wire::kReplyPart)
                *parts += n;
            std::this_thread::sleep_for(pace);  // the reader's pace, not a wait for the host
        }
    }
}

// Reads of large objects come whole while other programs each keep a request waiting for the
// same camera: through the client library, which takes every part as it comes, with fifty
// waiting; and by a client that takes its read at a steady pace slower than the camera reads,
// which takes something far more often than a read may stall.
class ReadsBesideWaitingPrograms : public ClientBounds {
protected:
    ReadsBesideWaitingPrograms() { large = 30000000; }
};

TEST_F(ReadsBesideWaitingPrograms, AClientThatTakesAtASteadyPaceNeverGivesWay)
{
    const UInt32 handle = HandleOfSize(large);
    ASSERT_NE(handle, 0u);
    simcamtest::WaitingPrograms waiting(3, camera);
    ASSERT_EQ(waiting.size(), 3u);
    // 16 MiB of it, at two and a half megabytes a second.
    constexpr UInt32 kRead = 16u << 20;
    RawClient steady;
    ASSERT_TRUE(steady.Ask(camera, 0x101B, {handle, 0, kRead}, kRead, true));
    size_t parts = 0;
    EXPECT_EQ(StatusReadingSteadily(steady, 7, 128 << 10, 50ms, &parts), 0) << "the read gave way";
    EXPECT_EQ(parts, kRead);
    EXPECT_EQ(waiting.ended(), 0u);
}

TEST_F(ReadsBesideWaitingPrograms, EveryReadThroughTheLibraryComesWhole)
{
    const UInt32 handle = HandleOfSize(large);
    ASSERT_NE(handle, 0u);
    simcamtest::WaitingPrograms waiting(50, camera);
    ASSERT_EQ(waiting.size(), 50u);
    for (int i = 0; i < 4; ++i) {
        std::vector<UInt8> data;
        EXPECT_EQ(Receive(0x1009, handle, UInt32(large), &data), 0) << "read " << i << " gave way";
        EXPECT_EQ(data.size(), large) << "read " << i;
        EXPECT_TRUE(std::all_of(data.begin(), data.end(), [](UInt8 b) { return b == 0x5A; })) << "read " << i;
    }
    EXPECT_GT(waiting.answered(), 0u) << "the waiting programs were never answered";
    EXPECT_EQ(waiting.ended(), 0u);
}

// The host's own work for the camera is no program a read gives way to: a program that asked the
// camera and went leaves work for the camera's module (ending what it left under way) behind a
// read whose client takes nothing for a while, and the read goes on once its client takes again.
TEST_F(LargeObject, TheHostsOwnWorkWaitingIsNoProgramAReadGivesWayTo)
{
    const UInt32 handle = HandleOfSize(large);
    ASSERT_NE(handle, 0u);
    auto gone = RawClient::OfAnotherProgram(1);
    ASSERT_TRUE(gone[0]->Ask(camera, 0x1001, {}, 4096));
    ASSERT_TRUE(Answered(*gone[0], 7));
    RawClient reader;
    ASSERT_TRUE(reader.AskObject(camera, handle, UInt32(large), true));
    ASSERT_TRUE(reader.Readable(30s));
    gone.clear();
    // Longer than a read may stall while a program waits (time passing, not a wait for the host).
    std::this_thread::sleep_for(3s);
    size_t parts = 0;
    EXPECT_EQ(StatusReadingSteadily(reader, 7, 1 << 20, 0ms, &parts), 0) << "the read gave way to the host's work";
    EXPECT_EQ(parts, large);
    CameraServes();
}

class SmallRepliesQueue : public ClientBounds {
protected:
    SmallRepliesQueue() { seams = {{"VARDO_IMAGECAPTURE_CLIENT_QUEUE_BOUND", std::to_string(size_t(16) << 20)}}; }
};

TEST_F(SmallRepliesQueue, ManySmallRepliesThatWaitCostNoMoreThanTheBound)
{
    const pid_t host = HostPid();
    const long before = StatusKB(host, "VmRSS");
    RawClient flood;
    // Requests without end, their replies never read: it is dropped once they cost the bound.
    const std::vector<UInt8> frame = [] {
        std::vector<UInt8> f(12 * 4096);
        for (size_t at = 0; at < f.size(); at += 12) {
            const UInt32 header[3] = {0, wire::kDeviceList, UInt32(at)};
            memcpy(f.data() + at, header, 12);
        }
        return f;
    }();
    bool ended = false;
    for (int i = 0; i < 1000 && !ended; ++i)  // four million requests at the most
        ended = send(flood.fd, frame.data(), frame.size(), MSG_NOSIGNAL) < 0;
    EXPECT_TRUE(ended) << "a client with four million replies waiting was not dropped";
    // Beyond the bound: the sanitizer's own cost of each allocation (before, 14 times the bound).
    EXPECT_LT(StatusKB(host, "VmHWM") - before, 96 * 1024) << "small replies cost more than the bound";
    CameraServes();
}

// Connections that each ask the camera for an object in one frame and then, one after another,
// for its device information with room for just under a megabyte, and read none of the answers:
// each answer waiting behind the object holds what the camera answered, not the room its request
// named. The host reads a connection's requests only while few wait for it to take their answers
// (sixteen), and answers every one once the client reads late.
// The host's memory as it holds it: the sanitizer's quarantine, which keeps what the host freed
// resident for a while, is off for its host.
class HeldMemory : public ClientBounds {
protected:
    HeldMemory()
    {
        const char* old = getenv("ASAN_OPTIONS");
        seams = {{"ASAN_OPTIONS", (old && *old ? std::string(old) + ":" : std::string()) + "quarantine_size_mb=0"}};
    }
};

TEST_F(HeldMemory, AnswersThatWaitHoldWhatTheCameraAnsweredNotTheRoomTheirRequestsNamed)
{
    constexpr int kConnections = 8;
    constexpr UInt32 kInfos = 15;
    const UInt32 handle = HandleOfSize(kMid);
    ASSERT_NE(handle, 0u);
    const pid_t host = HostPid();
    const long before = StatusKB(host, "VmRSS");
    ASSERT_GT(before, 0);
    const std::vector<UInt8> infos = RawClient::DeviceInfoRequests(camera, kInfos, (UInt32(1) << 20) - 4096);
    std::vector<std::unique_ptr<RawClient>> late;
    for (int i = 0; i < kConnections; ++i) {
        late.push_back(std::make_unique<RawClient>());
        ASSERT_TRUE(late.back()->AskObject(camera, handle, UInt32(kMid)));
        ASSERT_TRUE(SendAll(late.back()->fd, infos.data(), infos.size()));
    }
    // Once the host has read them all, this program's own request waits behind every one.
    for (auto& c : late) {
        int unread = 1;
        const auto until = std::chrono::steady_clock::now() + 30s;
        while (ioctl(c->fd, SIOCOUTQ, &unread) == 0 && unread > 0 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(10ms);
        ASSERT_EQ(unread, 0) << "the host did not read a connection's requests";
    }
    // One more request each: it stays unread while sixteen answers wait.
    for (auto& c : late)
        ASSERT_TRUE(c->Send(wire::kDeviceList, {}, 99));
    ASSERT_EQ(Receive(0x1001, 0, 4096, nullptr), 0);
    EXPECT_LT(StatusKB(host, "VmHWM") - before, 64 * 1024) << "answers nobody read held the room their requests named";
    for (auto& c : late) {
        int unread = 0;
        ioctl(c->fd, SIOCOUTQ, &unread);
        EXPECT_GT(unread, 0) << "the host read on while a connection's answers waited";
    }
    // Read late, each connection is answered whole, and served on.
    std::vector<std::future<bool>> answered;
    for (auto& c : late)
        answered.push_back(std::async(std::launch::async, [&c] {
            bool all = Answered(*c, 7);
            for (UInt32 id = 1; id <= kInfos; ++id)
                all = all && Answered(*c, id);
            return all && Answered(*c, 99) && c->Served();
        }));
    for (auto& a : answered)
        EXPECT_TRUE(a.get()) << "a client that read late was not answered whole";
}

// The host's descriptors taken by one program's connections: each further connection is refused
// at once (the host goes on polling, and keeps the last descriptors for its cameras), the clients
// it has are served, a client that comes once the flood has gone is served, and TERM is heard at
// the limit.
TEST_F(ClientBounds, AtItsDescriptorLimitTheHostRefusesNewClientsAndGoesOn)
{
    const pid_t host = HostPid();
    // Room for a few more descriptors than the host holds now.
    ASSERT_TRUE(simcamtest::LowerDescriptors(host, 24));
    // Two programs, as one holds at most a share of the connections.
    auto others = std::make_unique<simcamtest::ConnectionsOfAnotherProcess>(24);
    ASSERT_TRUE(others->made);
    std::vector<std::unique_ptr<RawClient>> flood;
    for (int i = 0; i < 24; ++i)
        flood.push_back(std::make_unique<RawClient>());
    // The last ones are past the limit: refused, never left waiting.
    for (size_t i = flood.size() - 4; i < flood.size(); ++i) {
        EXPECT_EQ(RefusalOf(*flood[i]), "the device host has no descriptor left for a new client");
        EXPECT_TRUE(flood[i]->Ended()) << "a connection past the limit was left waiting";
    }
    ICAGetDeviceListPB pb {};
    EXPECT_EQ(ICAGetDeviceList(&pb, nullptr), 0);
    EXPECT_EQ(Count(list), 1u);
    flood.clear();
    others.reset();
    // Once the flood has gone, a new client is served.
    ASSERT_TRUE(vardo::test::RunLoopUntil([] { return RawClient().Served(); }));
    // At the limit again, TERM ends the host.
    others = std::make_unique<simcamtest::ConnectionsOfAnotherProcess>(24);
    for (int i = 0; i < 24; ++i)
        flood.push_back(std::make_unique<RawClient>());
    ASSERT_TRUE(flood.back()->Ended());
    ASSERT_EQ(kill(host, SIGTERM), 0);
    EXPECT_TRUE(vardo::test::RunLoopUntil([&] { return Gone(host); })) << "TERM was not heard at the limit";
    flood.clear();
}

// What comes in is bounded over all clients as what goes out is: a frame takes its whole room
// once its header has come, and one that does not fit beside the others waits for room while
// they come whole; one whose bytes have stopped coming gives way to a frame that waits, the one
// of them that held the most the longest. A frame past the bound is refused at once. A program
// whose request is dropped is told why.
class SmallIncoming : public ClientBounds {
protected:
    SmallIncoming() { seams = {{"VARDO_IMAGECAPTURE_INCOMING_BOUND", std::to_string(size_t(9) << 20)}}; }

    // Sends `count` bytes of payload on the client (false when the host ended the connection).
    static bool Payload(RawClient& client, size_t count)
    {
        static const std::vector<UInt8> bytes(9u << 20, 0);
        for (size_t n = 0; count > 0; count -= n) {
            n = std::min(count, bytes.size());
            if (!SendAll(client.fd, bytes.data(), n))
                return false;
        }
        return true;
    }
    // Starts a device-list request with a payload of `length` (which the host reads and
    // ignores) on the client, and sends `first` bytes of it.
    static bool Begin(RawClient& client, size_t length, size_t first)
    {
        const UInt32 header[3] = {UInt32(length), wire::kDeviceList, 5};
        return SendAll(client.fd, reinterpret_cast<const UInt8*>(header), sizeof header) && Payload(client, first);
    }
    // Sends a whole frame of `length` on the client, from a thread of its own as its sending may
    // wait for room, and reads its answer: whether it was answered.
    static bool TakenWhole(RawClient& client, size_t length, std::chrono::milliseconds within = 90s)
    {
        const timeval forever {0, 0};
        setsockopt(client.fd, SOL_SOCKET, SO_SNDTIMEO, &forever, sizeof forever);
        bool sent = false;
        std::thread sending([&] { sent = Begin(client, length, length); });
        const bool answered = Answered(client, 5, within);
        if (!answered)
            shutdown(client.fd, SHUT_RDWR);  // its sending ends too
        sending.join();
        return sent && answered;
    }
    // The host has read all the client sent.
    static bool AllRead(RawClient& client)
    {
        return vardo::test::RunLoopUntil([&] {
            int unread = -1;
            return ioctl(client.fd, SIOCOUTQ, &unread) == 0 && unread == 0;
        });
    }
};

TEST_F(SmallIncoming, AFrameWithinTheBoundIsTakenAloneAndTwoThatDoNotFitTogetherTakeTurns)
{
    // 8.5 of the 9 MiB, alone: taken whole (its room never grows by a copy of what came).
    RawClient alone;
    ASSERT_TRUE(Begin(alone, 17u << 19, 17u << 19));
    EXPECT_TRUE(Answered(alone, 5)) << "a frame within the bound was not taken alone";
    // Two programs' 6 MiB each at once, 12 together: the one whose header came later waits for
    // the other's to be answered, and then comes whole too.
    auto first = RawClient::OfAnotherProgram(1);
    auto second = RawClient::OfAnotherProgram(1);
    auto firstTaken = std::async(std::launch::async, [&] { return TakenWhole(*first[0], 6u << 20); });
    auto secondTaken = std::async(std::launch::async, [&] { return TakenWhole(*second[0], 6u << 20); });
    EXPECT_TRUE(firstTaken.get()) << "the first program's frame was not taken";
    EXPECT_TRUE(secondTaken.get()) << "the second program's frame was not taken";
    CameraServes();
}

TEST_F(SmallIncoming, TheClientThatHeldTheMostTheLongestWithoutFinishingGivesWay)
{
    // One program's three frames of 2.5 MiB, 2 MiB of each sent (7.5 MiB of room taken), then
    // another program's 6 MiB, the largest frame, that does not fit beside them.
    auto partial = RawClient::OfAnotherProgram(3);
    for (auto& client : partial) {
        ASSERT_TRUE(Begin(*client, 5u << 19, 2u << 20));
        // Its room is taken before the next begins: the first has held its room the longest.
        ASSERT_TRUE(AllRead(*client));
    }
    auto upload = RawClient::OfAnotherProgram(1);
    EXPECT_TRUE(TakenWhole(*upload[0], 6u << 20)) << "the largest frame, coming whole, was not taken";
    // The two that held the longest gave way, told why; the third, whose room the upload did
    // not need, comes whole.
    for (size_t i = 0; i < 2; ++i)
        EXPECT_NE(RefusalOf(*partial[i], wire::kDropped).find("held room"), std::string::npos) << i;
    EXPECT_TRUE(Payload(*partial[2], 1u << 19));
    EXPECT_TRUE(Answered(*partial[2], 5)) << "a frame that needed not give way was dropped";
    CameraServes();
}

// Of frames that stopped coming, the one that gives way is the one that held the most for the
// longest, whichever of its program's connections it came on: the other, which held less, comes
// whole once its bytes come again.
TEST_F(SmallIncoming, TheFrameThatHeldTheMostGivesWayWhicheverConnectionItCameOn)
{
    for (const size_t bigger : {size_t(0), size_t(1)}) {
        SCOPED_TRACE(bigger == 0 ? "the bigger frame on the first connection" : "the bigger on the second");
        auto two = RawClient::OfAnotherProgram(2);
        // 3.5 MiB of 4 come, then 1.5 of 2; 6 of the 9 MiB held.
        ASSERT_TRUE(Begin(*two[bigger], 4u << 20, 7u << 19));
        ASSERT_TRUE(AllRead(*two[bigger]));
        ASSERT_TRUE(Begin(*two[1 - bigger], 2u << 20, 3u << 19));
        ASSERT_TRUE(AllRead(*two[1 - bigger]));
        // Both stop for longer than a frame may stop coming, so both may give way when the upload
        // below needs room (time passing, not a wait for the host).
        std::this_thread::sleep_for(2500ms);
        // Another program's 6 MiB: room for it once the bigger gives way, not the smaller alone.
        auto upload = RawClient::OfAnotherProgram(1);
        EXPECT_TRUE(TakenWhole(*upload[0], 6u << 20)) << "the upload was not taken";
        EXPECT_NE(RefusalOf(*two[bigger], wire::kDropped).find("held room"), std::string::npos);
        EXPECT_TRUE(Payload(*two[1 - bigger], 1u << 19));
        EXPECT_TRUE(Answered(*two[1 - bigger], 5)) << "the frame that held less gave way";
    }
    CameraServes();
}

// Room is taken by the programs in turn, yet a small frame that fits goes at once: another
// program's small request is answered while one program's big frame comes and its next waits
// for room (for its own program's, so nothing gives way meanwhile).
TEST_F(SmallIncoming, ASmallFrameThatFitsGoesAtOnceWhileABigOneWaitsForRoom)
{
    auto big = RawClient::OfAnotherProgram(2);
    auto other = RawClient::OfAnotherProgram(4);
    ASSERT_TRUE(Begin(*big[0], 6u << 20, 1u << 20));
    ASSERT_TRUE(AllRead(*big[0]));
    // The other program takes room after the big one's program did: the big frame that waits is
    // next in turn.
    ASSERT_TRUE(TakenWhole(*other[0], 64 << 10));
    ASSERT_TRUE(Begin(*big[1], 6u << 20, 0));
    ASSERT_TRUE(AllRead(*big[1]));
    // Each on a connection of its own, which holds no room yet.
    for (size_t i = 1; i < other.size(); ++i)
        EXPECT_TRUE(TakenWhole(*other[i], 64 << 10, 30s)) << "a small request waited behind a big frame, " << i;
    // The big frames come whole, one after the other.
    EXPECT_TRUE(Payload(*big[0], 5u << 20));
    EXPECT_TRUE(Answered(*big[0], 5));
    EXPECT_TRUE(Payload(*big[1], 6u << 20));
    EXPECT_TRUE(Answered(*big[1], 5));
    CameraServes();
}

// The host's own bound of what comes in: a frame whose bytes stop gives way to another program's
// once it has stopped for two seconds, long before the time an honest frame of its size may take
// (over forty seconds for 150 MiB).
class LargeIncoming : public SmallIncoming {
protected:
    LargeIncoming() { seams = {}; }
};

TEST_F(LargeIncoming, AFrameWhoseBytesStopGivesWayAfterTwoSeconds)
{
    auto stalled = RawClient::OfAnotherProgram(1);
    ASSERT_TRUE(Begin(*stalled[0], 150u << 20, 1u << 20));
    ASSERT_TRUE(AllRead(*stalled[0]));
    // 20 MiB, which do not fit beside it.
    auto upload = RawClient::OfAnotherProgram(1);
    EXPECT_TRUE(TakenWhole(*upload[0], 20u << 20, 25s)) << "the upload waited for a frame that had stopped";
    EXPECT_NE(RefusalOf(*stalled[0], wire::kDropped).find("held room"), std::string::npos);
    CameraServes();
}

// Frames waiting for room take it by the programs in turn: one program's many waiting frames
// never keep another's out.
TEST_F(SmallIncoming, ProgramsTakeRoomInTurn)
{
    // One program's frame of 6 MiB, 1 MiB of it sent and no more; then twenty more of its frames
    // of 6 MiB, their headers sent, waiting for room.
    auto many = RawClient::OfAnotherProgram(21);
    for (size_t i = 0; i < many.size(); ++i) {
        ASSERT_TRUE(Begin(*many[i], 6u << 20, i == 0 ? 1u << 20 : 0)) << i;
        ASSERT_TRUE(AllRead(*many[i])) << i;
    }
    // Another program's 6 MiB: next in turn once the stalled frame has given way.
    auto other = RawClient::OfAnotherProgram(1);
    EXPECT_TRUE(TakenWhole(*other[0], 6u << 20)) << "the other program's frame was not taken";
    EXPECT_NE(RefusalOf(*many[0], wire::kDropped).find("held room"), std::string::npos);
    // None of the waiting frames was taken before it (and dropped as it stalled in its turn).
    for (size_t i = 1; i < many.size(); ++i)
        EXPECT_FALSE(many[i]->Readable(0ms)) << "frame " << i << " of the first program was taken before the other's";
}

// The client library hears why its request was dropped, says it, and reaches the host again.
TEST_F(SmallIncoming, AProgramWhoseRequestIsDroppedIsToldWhy)
{
    // A property's value of 10 MiB, past the bound of 9.
    testing::internal::CaptureStderr();
    const OSErr err = Pass(0x1016, 0x5011, kICACameraPassThruSend, 10u << 20, nullptr);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(err, 0);
    EXPECT_NE(said.find("dropped this program's connection with its requests: its request is larger than all the "
        "device host takes in"), std::string::npos) << said;
    CameraServes();
}

// A connection whose first request has not come whole within the bound is dropped, however much
// of it came; one that has spoken stays.
class FirstFrameWithin : public ClientBounds {
protected:
    FirstFrameWithin() { seams = {{"VARDO_IMAGECAPTURE_FIRST_FRAME_WITHIN", "3"}}; }
};

TEST_F(FirstFrameWithin, AConnectionWithoutAWholeFirstRequestInTimeIsDropped)
{
    RawClient spoken;
    ASSERT_TRUE(spoken.Served());
    const UInt32 header[3] = {100, wire::kDeviceList, 1};
    struct Case {
        const char* name;
        size_t bytes;  // of the header and a payload of 100
    };
    const Case cases[] = {{"nothing", 0}, {"half a header", 6}, {"a header", 12}, {"part of the payload", 62}};
    std::vector<std::unique_ptr<RawClient>> silent;
    std::vector<UInt8> frame(112, 0);
    memcpy(frame.data(), header, sizeof header);
    for (const Case& c : cases) {
        silent.push_back(std::make_unique<RawClient>());
        ASSERT_TRUE(SendAll(silent.back()->fd, frame.data(), c.bytes)) << c.name;
    }
    for (size_t i = 0; i < silent.size(); ++i)
        EXPECT_TRUE(silent[i]->Ended()) << "a connection that sent " << cases[i].name << " stays";
    EXPECT_TRUE(spoken.Served()) << "a client that had spoken was dropped";
}

// One program holds its share of the connections the host's descriptors allow, half of those
// past the ones kept for the cameras, and never more than 504 however high the host's limit (each
// holds two of the host's threads): past it its connections are refused with the reason, and
// another program always gets in.
TEST_F(ClientBounds, OneProgramHoldsAtMostItsShareOfTheConnectionsAndAnotherGetsIn)
{
    const pid_t host = HostPid();
    rlimit own {};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &own), 0);
    own.rlim_cur = own.rlim_max;  // room for this test's end of each connection
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &own), 0);
    struct Case {
        const char* what;
        rlim_t limit;  // the host's limit (0: 160 past the descriptors it holds)
    } cases[] = {{"a few descriptors", 0}, {"a high limit", 2048}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rlimit limit {};
        ASSERT_EQ(prlimit(host, RLIMIT_NOFILE, nullptr, &limit), 0);
        if (c.limit) {
            ASSERT_GE(limit.rlim_max, c.limit);
            limit.rlim_cur = c.limit;
            ASSERT_EQ(prlimit(host, RLIMIT_NOFILE, &limit, nullptr), 0);
        } else {
            ASSERT_TRUE(simcamtest::LowerDescriptors(host, 160));
            ASSERT_EQ(prlimit(host, RLIMIT_NOFILE, nullptr, &limit), 0);
        }
        const size_t share = std::min<size_t>(504, size_t(limit.rlim_cur - 16) / 2);
        // A program of its own, which holds no connection before these.
        auto held = RawClient::OfAnotherProgram(int(share) + 2);
        ASSERT_GE(held.back()->fd, 0) << "the connections were not all made";
        for (size_t i = 0; i < share; ++i)
            ASSERT_TRUE(held[i]->Served()) << "connection " << i << " of a share of " << share << " was not served";
        for (size_t i = share; i < held.size(); ++i)
            EXPECT_NE(RefusalOf(*held[i]).find("share"), std::string::npos) << "connection " << i << " past the share";
        auto other = vardo::test::RunCommand({ICA_TEST_CLIENT, "list"}, std::chrono::seconds(90));
        EXPECT_EQ(other.status, 0) << other.err;
        EXPECT_FALSE(other.out.empty()) << "no device was listed";
    }
}

// The client library refused by the host says why.
TEST_F(ClientBounds, AProgramRefusedAtTheDescriptorLimitIsToldWhy)
{
    ASSERT_TRUE(simcamtest::LowerDescriptors(HostPid(), 24));
    simcamtest::ConnectionsOfAnotherProcess others(24);
    ASSERT_TRUE(others.made);
    std::vector<std::unique_ptr<RawClient>> flood;
    for (int i = 0; i < 24; ++i)
        flood.push_back(std::make_unique<RawClient>());
    ASSERT_EQ(RefusalOf(*flood.back()), "the device host has no descriptor left for a new client");
    auto refused = vardo::test::RunCommand({ICA_TEST_CLIENT, "list"}, std::chrono::seconds(90));
    EXPECT_NE(refused.status, 0);
    EXPECT_NE(refused.err.find("refused this program's connection: the device host has no descriptor left"),
        std::string::npos) << refused.err;
    flood.clear();
}

// The client library gives up on a host that listens but takes no connection, and says why,
// rather than waiting in its connect for ever (or starting a second host in its place).
TEST(HostConnect, AHostThatTakesNoConnectionIsGivenUpWithTheReason)
{
    simcamtest::TempDir dir;
    const std::string runtime = dir / "run";
    mkdir(runtime.c_str(), 0700);
    mkdir((runtime + "/vardo").c_str(), 0700);
    const std::string path = runtime + "/vardo/imagecapture.sock";
    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(listener, 0), 0);
    // Its queue filled, never accepted.
    std::vector<int> held;
    for (int i = 0; i < 64; ++i) {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            close(fd);
            break;
        }
        held.push_back(fd);
    }
    auto r = vardo::test::RunCommand({"env", "XDG_RUNTIME_DIR=" + runtime,
        "VARDO_IMAGECAPTURED=" + std::string(VARDO_IMAGECAPTURED), "VARDO_IMAGECAPTURE_HOTPLUG=" + std::string(SIMCAM_MODULE_BUNDLE),
        ICA_TEST_CLIENT, "list"}, std::chrono::seconds(90));
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_NE(r.err.find("took no new connection"), std::string::npos) << r.err;
    struct stat st;
    EXPECT_EQ(stat(path.c_str(), &st), 0) << "the listener's socket was taken over";
    for (int fd : held)
        close(fd);
    close(listener);
}

// Out of threads (the host's test bound stands for the user's limit): a client, a reply in
// parts, a network open and a debug open that need a thread are each refused, the host goes on,
// and once threads are free again all is served.
class FewThreads : public ClientBounds {
protected:
    // The camera's module takes one, this test's own connection two; a second client the other two.
    FewThreads() { seams = {{"VARDO_IMAGECAPTURE_THREAD_BOUND", "5"}}; }
};

TEST_F(FewThreads, WhatNeedsAThreadWhenNoneCanBeMadeIsRefusedAndTheHostGoesOn)
{
    auto other = std::make_unique<RawClient>();
    ASSERT_TRUE(other->Served());
    RawClient refused;
    EXPECT_TRUE(refused.Ended()) << "a client without threads was not refused";
    // A picture larger than a part: its parts need a thread.
    const UInt32 handle = HandleOfSize(kMid);
    ASSERT_NE(handle, 0u);
    EXPECT_EQ(Receive(0x1009, handle, UInt32(kMid), nullptr), memFullErr);
    EXPECT_EQ(vardo::imagecapture::DebugOpenDeviceModule(SIMCAM_MODULE_BUNDLE, 0), memFullErr);
    CFMutableDictionaryRef params = simcamtest::NetworkLoadParams(SIMCAM_MODULE_BUNDLE, "127.0.0.1", 1);
    ICALoadDeviceModulePB load {};
    load.paramDictionary = params;
    EXPECT_EQ(ICALoadDeviceModule(&load, nullptr), 0);
    CFRelease(params);
    EXPECT_TRUE(vardo::test::RunLoopUntil([] {
        for (auto& note : gNotes)
            if (note.eventType == kICAEventDeviceOpenFailed && SInt32(note.rawEventType) == memFullErr)
                return true;
        return false;
    })) << "the refused open was not told";
    // A program refused as no thread can be made for it is told why.
    auto told = vardo::test::RunCommand({ICA_TEST_CLIENT, "list"}, std::chrono::seconds(90));
    EXPECT_NE(told.status, 0);
    EXPECT_NE(told.err.find("refused this program's connection: the device host can make no thread"),
        std::string::npos) << told.err;
    // The other client gone, its threads end, and the picture comes whole.
    other.reset();
    std::vector<UInt8> data;
    ASSERT_TRUE(vardo::test::RunLoopUntil([&] { return Receive(0x1009, handle, UInt32(kMid), &data) == 0; }));
    EXPECT_EQ(data, simcamtest::ReadAll(dir / "card/DCIM/100VARDO/IMG_3000.JPG"));
}

} // namespace
