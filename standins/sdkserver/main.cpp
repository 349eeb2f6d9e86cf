// Stand-in for the camera SDK's arbitration server: a faceless program that starts the SDK in
// the server role, so that several client applications can share one camera, and serves
// their requests until it is told to end (SIGTERM or SIGINT).
#include "VKSDK_Source/VKSDK.h"

#include "corefoundation/CFRunLoop.h"
#include "hitoolbox/EventLoop.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>

namespace {

void OnSignal(int fd, short, void*) {
    signalfd_siginfo info;
    if (read(fd, &info, sizeof info) > 0)
        QuitApplicationEventLoop();
}

} // namespace

int main() {
    sigset_t ends;
    sigemptyset(&ends);
    sigaddset(&ends, SIGTERM);
    sigaddset(&ends, SIGINT);
    // Blocked before any thread starts, so every thread leaves them to the descriptor.
    pthread_sigmask(SIG_BLOCK, &ends, nullptr);
    int fd = signalfd(-1, &ends, SFD_CLOEXEC);
    if (fd < 0) {
        std::perror("vardo-sdkserver: signalfd");
        return 1;
    }
    CFRunLoopSourceRef source = vardo::CFRunLoopSourceCreateForDescriptor(fd, POLLIN, OnSignal, nullptr);
    CFRunLoopAddSource(CFRunLoopGetCurrent(), source, kCFRunLoopCommonModes);

    vkResult started = VKStartSDK(nullptr, kVKRoleServer);
    if (started != 0) {
        std::fprintf(stderr, "vardo-sdkserver: the SDK did not start (0x%08X)\n", unsigned(started));
        return 1;
    }
    // Whoever started us may now send requests.
    std::printf("ready\n");
    std::fflush(stdout);
    RunApplicationEventLoop();
    VKFinishSDK();
    CFRunLoopSourceInvalidate(source);
    CFRelease(source);
    close(fd);
    return 0;
}
