// What the tests that run the simulated camera behind the real device host share: a device
// identifier space of their own (so that test programs running at once never meet), the host's
// child counts, and the camera module's control socket.
#pragma once

#include "imagecapture/ImageCapture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace lwdtest {

// Locks the first free identifier space; its base, and the lock's descriptor in *fd (kept
// open for the test's life), or -1.
inline int TakeIdSpace(int* fd) {
    for (int n = 0; n < 4096; ++n) {
        std::string path = "/tmp/vardo-kestrel-tests." + std::to_string(getuid()) + "." + std::to_string(n) + ".lock";
        int lock = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (lock < 0)
            return -1;
        if (flock(lock, LOCK_EX | LOCK_NB) == 0) {
            *fd = lock;
            return 0xC000 + n;
        }
        close(lock);
    }
    return -1;
}

inline UInt32 ChildCount(ICAObject object) {
    ICAGetChildCountPB pb{};
    pb.object = object;
    ICAGetChildCount(&pb, nullptr);
    return pb.count;
}

// One line to the camera module's control socket ("event 1 C00A", "unplug 1", "fault 1 ...").
inline void SendControl(const std::string& socketPath, const std::string& line) {
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    ASSERT_LT(socketPath.size(), sizeof addr.sun_path);
    std::memcpy(addr.sun_path, socketPath.c_str(), socketPath.size());
    EXPECT_EQ(sendto(fd, line.data(), line.size(), 0, reinterpret_cast<sockaddr*>(&addr), sizeof addr),
              ssize_t(line.size()));
    close(fd);
}

} // namespace lwdtest
