// The client library at its program's exit: what a worker reads for a completion that can no
// longer run (its exit began first) is not left behind. The device host is this test itself,
// listening on the host's socket, so that it answers only once the client's exit has begun; the
// client is a child process, whose sanitizer's leak check at exit fails it for what is left.
#include "imagecapture/ImageCapture.h"
#include "imagecapture/Wire.h"

#include "corefoundation/CFDictionary.h"
#include "corefoundation/CFNumber.h"
#include "corefoundation/CFString.h"
#include "testing/camera/fixtures/CameraFixtures.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

namespace wire = vardo::imagecapture::wire;

// A byte from fd within the bound; false when none came.
bool AwaitByte(int fd, int ms = 30000) {
    pollfd p{fd, POLLIN, 0};
    char b;
    return ::poll(&p, 1, ms) == 1 && ::read(fd, &b, 1) == 1;
}

int ThreadCount() {
    int n = 0;
    if (DIR* d = ::opendir("/proc/self/task")) {
        while (dirent* e = ::readdir(d))
            n += e->d_name[0] != '.';
        ::closedir(d);
    }
    return n;
}

int gExitBegan = -1;

// Runs after the library's own exit handler (registered before it): tells the host stand-in,
// then waits (bounded) for the library's threads to have taken the answer and ended.
void AfterTheLibrarysExit() {
    (void)!::write(gExitBegan, "x", 1);
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (ThreadCount() > 1 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// What the camera's module would answer for its device.
CFDictionaryRef CameraProperties() {
    CFMutableDictionaryRef d =
        CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    CFDictionarySetValue(d, CFSTR("ifil"), CFSTR("Vardo W1"));
    CFDictionarySetValue(d, CFSTR("targetAddress"), CFSTR("10.77.0.1"));
    SInt32 port = 15740;
    CFNumberRef n = CFNumberCreate(nullptr, kCFNumberSInt32Type, &port);
    CFDictionarySetValue(d, CFSTR("targetPort"), n);
    CFRelease(n);
    return d;
}

} // namespace

TEST(ClientExit, APropertyDictionaryAnsweredAfterTheExitBeganIsNotLeftBehind) {
    simcamtest::TempDir temp;
    ::setenv("XDG_RUNTIME_DIR", temp.path().c_str(), 1);
    const std::string path = vardo::imagecapture::HostSocketPath();
    ASSERT_FALSE(path.empty());
    int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << std::strerror(errno);
    ASSERT_EQ(::listen(listener, 4), 0);
    int asked[2], began[2];
    ASSERT_EQ(::pipe(asked), 0);
    ASSERT_EQ(::pipe(began), 0);

    pid_t client = ::fork();
    ASSERT_GE(client, 0);
    if (client == 0) {
        ::close(listener);
        gExitBegan = began[1];
        std::atexit(AfterTheLibrarysExit);
        static CFDictionaryRef dict = nullptr;
        static ICACopyObjectPropertyDictionaryPB pb{};
        pb.object = 1;
        pb.theDict = &dict;
        if (ICACopyObjectPropertyDictionary(&pb, [](ICAHeader*) {}) != noErr)
            ::_exit(2);
        // The host has the request: the library is connected and its exit handler registered.
        if (!AwaitByte(asked[0]))
            ::_exit(3);
        std::exit(0);
    }

    pollfd p{listener, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 30000), 1);
    int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(fd, 0);
    wire::Frame request;
    ASSERT_TRUE(wire::ReceiveFrame(fd, &request, 30000));
    EXPECT_EQ(request.kind, UInt32(wire::kPropertyDictionary));
    ASSERT_EQ(::write(asked[1], "x", 1), 1);
    ASSERT_TRUE(AwaitByte(began[0])) << "the client's exit did not begin";
    wire::Writer reply;
    reply.I32(0);
    CFDictionaryRef properties = CameraProperties();
    reply.Plist(properties);
    CFRelease(properties);
    EXPECT_TRUE(wire::SendFrame(fd, wire::kReply, request.requestID, reply.bytes().data(), reply.bytes().size()));
    ::close(fd);
    int status = 0;
    ASSERT_EQ(::waitpid(client, &status, 0), client);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    ::close(listener);
    for (int f : {asked[0], asked[1], began[0], began[1]})
        ::close(f);
}
