// The client library's connection against a device host played by this test, listening on the
// host's socket: what the library sends, on which connection, and what it refuses to send.
#include "imagecapture/ImageCapture.h"
#include "imagecapture/Wire.h"

#include "testing/camera/fixtures/CameraFixtures.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {

namespace wire = vardo::imagecapture::wire;

// Memory of `size` bytes mapped and never touched: large blocks cost the test nothing.
class Untouched {
public:
    explicit Untouched(size_t size) : fSize(size)
    {
        void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        fBytes = p == MAP_FAILED ? nullptr : static_cast<UInt8*>(p);
    }
    ~Untouched()
    {
        if (fBytes)
            munmap(fBytes, fSize);
    }
    Untouched(const Untouched&) = delete;
    Untouched& operator=(const Untouched&) = delete;
    UInt8* data() { return fBytes; }

private:
    size_t fSize;
    UInt8* fBytes;
};

// The device host's socket in a runtime folder of this test's own, listened on by the test.
class StandInHost : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string runtime = dir / "run";
        mkdir(runtime.c_str(), 0700);
        mkdir((runtime + "/vardo").c_str(), 0700);
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        // Never a real host in its place.
        setenv("VARDO_IMAGECAPTURED", "/bin/false", 1);
        listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr {};
        addr.sun_family = AF_UNIX;
        strncpy(addr.sun_path, (runtime + "/vardo/imagecapture.sock").c_str(), sizeof addr.sun_path - 1);
        ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ASSERT_EQ(listen(listener, 4), 0);
    }
    void TearDown() override { close(listener); }

    // The library's next connection (-1 when none came within half a minute); its reads wait
    // half a minute at the most.
    int Accept()
    {
        pollfd p {listener, POLLIN, 0};
        if (poll(&p, 1, 30000) != 1)
            return -1;
        const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        timeval wait {30, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        return fd;
    }
    // The next frame's header on the connection, its payload read and dropped; false when none
    // came whole.
    static bool NextFrame(int fd, UInt32 header[3])
    {
        return wire::ReceiveHeader(fd, header) && wire::DiscardBytes(fd, header[0]);
    }
    static void Answer(int fd, UInt32 kind, UInt32 id, wire::Writer& w)
    {
        ASSERT_TRUE(wire::SendFrame(fd, kind, id, w.bytes().data(), w.bytes().size()));
    }

    simcamtest::TempDir dir;
    int listener = -1;
};

// A pass-through block sending `size` bytes to the camera (or with room for as many from it),
// in untouched memory.
OSErr SendToCamera(Untouched& block, UInt32 size, UInt32 mode = kICACameraPassThruSend)
{
    ICAPTPPassThroughPB head {};
    head.commandCode = 0x9999;
    head.dataUsageMode = mode;
    head.dataSize = size;
    memcpy(block.data(), &head, kICAPTPPassThroughHeaderSize);
    ICAObjectSendMessagePB pb {};
    pb.object = 0x10002;
    pb.message.messageType = kICAMessagePassThrough;
    pb.message.dataPtr = block.data();
    pb.message.dataSize = kICAPTPPassThroughHeaderSize + size;
    pb.message.dataType = kICATypeData;
    return ICAObjectSendMessage(&pb, nullptr);
}

// The thread `tid` of this process waits in a futex (a lock it wants, or a condition).
bool WaitsOnALock(pid_t tid)
{
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
    std::string call;
    in >> call;
    return call == std::to_string(SYS_futex);
}

// A connection the host ends while calls still send on it, or wait to: their bytes never go to
// the connection the next call makes, though the system may give it the same number.
TEST_F(StandInHost, WhatCallsSendOnAnEndedConnectionNeverGoesToTheNextOne)
{
    // A call whose answer never comes: it fails once the connection ends, after the library's
    // reader has let the connection go.
    OSErr listed = 1;
    std::thread unanswered([&] {
        ICAGetDeviceListPB pb {};
        listed = ICAGetDeviceList(&pb, nullptr);
    });
    const int first = Accept();
    ASSERT_GE(first, 0);
    UInt32 header[3];
    ASSERT_TRUE(NextFrame(first, header));
    ASSERT_EQ(header[1], wire::kDeviceList);
    // A large send, of which the host reads the header and then nothing: the call is still
    // sending, and another waits to send its own request behind it.
    constexpr UInt32 kLarge = UInt32(64) << 20;
    Untouched block(kICAPTPPassThroughHeaderSize + kLarge);
    ASSERT_NE(block.data(), nullptr);
    std::thread sending([&] { SendToCamera(block, kLarge); });
    ASSERT_TRUE(wire::ReceiveHeader(first, header));
    ASSERT_EQ(header[1], wire::kSendMessage);
    std::atomic<pid_t> behind {0};
    std::thread waiting([&] {
        behind = pid_t(syscall(SYS_gettid));
        ICAGetChildCountPB pb {};
        pb.object = 0x10001;
        ICAGetChildCount(&pb, nullptr);
    });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!(behind && WaitsOnALock(behind)) && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
    ASSERT_TRUE(WaitsOnALock(behind)) << "the second call never waited behind the first";
    // The host ends the connection.
    wire::Writer why;
    why.Text("a test ends it");
    Answer(first, wire::kDropped, 0, why);
    shutdown(first, SHUT_WR);
    unanswered.join();
    EXPECT_EQ(listed, kICACommunicationErr);
    // The next call connects anew.
    OSErr listedAgain = 1;
    std::thread next([&] {
        ICAGetDeviceListPB pb {};
        listedAgain = ICAGetDeviceList(&pb, nullptr);
    });
    const int second = Accept();
    ASSERT_GE(second, 0);
    std::thread drain([&] {
        UInt8 sink[65536];
        while (read(first, sink, sizeof sink) > 0) {
        }
    });
    int others = 0;
    bool came;
    while ((came = NextFrame(second, header)) && header[1] != wire::kDeviceList)
        ++others;
    EXPECT_EQ(others, 0) << "the new connection carried another call's request";
    ASSERT_TRUE(came);
    wire::Writer list;
    list.I32(0);
    list.U32(0x10001);
    Answer(second, wire::kReply, header[2], list);
    next.join();
    EXPECT_EQ(listedAgain, 0);
    sending.join();
    waiting.join();
    // All the ended connection's calls have returned: nothing of theirs came on the new one.
    pollfd p {second, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 0), 0) << "a request meant for the ended connection went to the new one";
    close(second);
    shutdown(first, SHUT_RDWR);
    drain.join();
    close(first);
}

// What the program wrote on stderr while `work` ran.
template <class Work>
std::string StderrOf(const Work& work, const std::string& file)
{
    fflush(stderr);
    const int saved = dup(2);
    const int to = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    dup2(to, 2);
    close(to);
    work();
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::ifstream in(file);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A message whose request the wire cannot carry is refused at once, with the reason, and never
// sent; the largest it carries goes.
TEST_F(StandInHost, AMessageTheWireCannotCarryIsRefusedAtOnceWithTheReason)
{
    // The request: six words, the block's header, the data, the word of parts.
    constexpr UInt32 kLargestSent = wire::kMaxPayload - 24 - kICAPTPPassThroughHeaderSize - 4;
    Untouched block(kICAPTPPassThroughHeaderSize + wire::kMaxPayload);
    ASSERT_NE(block.data(), nullptr);
    int host = -1;
    std::thread serve([&] {
        host = Accept();
        UInt32 header[3];
        while (host >= 0 && NextFrame(host, header)) {
            EXPECT_LE(header[0], wire::kMaxPayload);
            wire::Writer w;
            w.I32(0);
            w.U32(0);
            w.I32(0);
            w.U32(0);
            w.U32(kICAPTPPassThroughHeaderSize);
            w.Raw(block.data(), kICAPTPPassThroughHeaderSize);
            Answer(host, wire::kReply, header[2], w);
        }
    });
    const std::pair<UInt32, UInt32> refused[] = {
        {kICACameraPassThruSend, kLargestSent + 1},
        {kICACameraPassThruSend, wire::kMaxPayload - 64},
        {kICACameraPassThruSend, wire::kMaxPayload - 44},
        // Room for more than an answer carries.
        {kICACameraPassThruReceive, wire::kMaxPayload - 63},
    };
    for (const auto& [mode, size] : refused) {
        SCOPED_TRACE(std::to_string(mode) + " " + std::to_string(size));
        OSErr err = 1;
        const std::string said = StderrOf([&] { err = SendToCamera(block, size, mode); }, dir / "stderr");
        EXPECT_EQ(err, -50);
        EXPECT_NE(said.find("more than the device host takes in one request"), std::string::npos) << said;
    }
    EXPECT_EQ(SendToCamera(block, kLargestSent), 0);
    vardo::imagecapture::DisconnectFromHost();
    serve.join();
    close(host);
}

} // namespace
