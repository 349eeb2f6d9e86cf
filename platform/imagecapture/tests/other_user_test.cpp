// Another local user cannot stand in for this user's device host: the client uses its host
// folder only when it is this user's own and closed to others (without a runtime folder, the
// shared /tmp name), and talks only to a host running as this user. Probed with a second
// user inside a user and mount namespace of the test's own.
#include "imagecapture/ImageCapture.h"

#include "testing/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr unsigned kUser = 4242;
constexpr unsigned kOther = 4343;

const std::string kShared = "/tmp/vardo-" + std::to_string(kUser);
const std::string kSocket = kShared + "/imagecapture.sock";

enum Heard { kNothing = 10, kRequest = 11, kSetUpFailed = 12 };

// A stand-in host of the other user at kSocket (bound first as root of the namespace when the
// user's own folder holds it): accepts every client and reads what it sends, until told to stop
// through `stop`. Answers kRequest when any client sent bytes.
[[noreturn]] void Serve(bool bindAsRoot, int ready, int stop)
{
    int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", kSocket.c_str());
    auto become = [] { return setresgid(kOther, kOther, kOther) == 0 && setresuid(kOther, kOther, kOther) == 0; };
    if (!bindAsRoot && !become())
        _exit(kSetUpFailed);
    if (!bindAsRoot) {
        // The other user made the shared folder first, open to the victim.
        mkdir(kShared.c_str(), 0777);
        chmod(kShared.c_str(), 0777);
    }
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        chmod(kSocket.c_str(), 0777) != 0 || (bindAsRoot && !become()) || listen(listener, 16) != 0)
        _exit(kSetUpFailed);
    char c = 'r';
    if (write(ready, &c, 1) != 1)
        _exit(kSetUpFailed);
    int heard = kNothing;
    for (;;) {
        pollfd p[2] = {{listener, POLLIN, 0}, {stop, POLLIN, 0}};
        if (poll(p, 2, -1) < 0 && errno != EINTR)
            break;
        if (p[1].revents)
            break;
        if (!(p[0].revents & POLLIN))
            continue;
        int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        pollfd q[2] = {{client, POLLIN, 0}, {stop, POLLIN, 0}};
        char buffer[64];
        if (poll(q, 2, -1) > 0 && (q[0].revents & POLLIN) && read(client, buffer, sizeof buffer) > 0)
            heard = kRequest;
        close(client);  // the client's call ends
    }
    _exit(heard);
}

// Runs a client of kUser (no runtime folder, no host program of its own to start) against the
// other user's stand-in; answers what the stand-in heard, or kSetUpFailed.
int ProbeClient(bool usersOwnFolder)
{
    if (usersOwnFolder) {
        // The user's own folders, as a client of the user made them; the socket comes later.
        if (mkdir(kShared.c_str(), 0700) != 0 || chown(kShared.c_str(), kUser, kUser) != 0)
            return kSetUpFailed;
    }
    int ready[2], stop[2];
    if (pipe2(ready, O_CLOEXEC) != 0 || pipe2(stop, O_CLOEXEC) != 0)
        return kSetUpFailed;
    pid_t host = fork();
    if (host == 0)
        Serve(usersOwnFolder, ready[1], stop[0]);
    char c = 0;
    if (host < 0 || read(ready[0], &c, 1) != 1)
        return kSetUpFailed;
    int client = vardo::test::RunAsUser(kUser, [] {
        unsetenv("XDG_RUNTIME_DIR");
        setenv("VARDO_IMAGECAPTURED", "/nonexistent/vardo-imagecaptured", 1);
        ICAGetDeviceListPB pb {};
        return ICAGetDeviceList(&pb, nullptr) == kICACommunicationErr ? 0 : 1;
    });
    c = 's';
    if (write(stop[1], &c, 1) != 1)
        return kSetUpFailed;
    int status = 0;
    if (waitpid(host, &status, 0) != host || !WIFEXITED(status) || client != 0)
        return kSetUpFailed;
    return WEXITSTATUS(status);
}

// Both ways in: the shared folder made first by the other user (open to the user), and the
// user's own private folder where the other user's host listens.
TEST(OtherUser, NoHostOfAnotherUserHearsTheClient)
{
    for (bool usersOwnFolder : {false, true}) {
        std::string why;
        int heard = vardo::test::RunInUserNamespace([&] { return ProbeClient(usersOwnFolder); }, &why);
        if (heard < 0)
            GTEST_SKIP() << why;
        EXPECT_EQ(heard, kNothing) << (usersOwnFolder ? "in the user's own folder: " : "in the other's folder: ")
                                   << "the other user's stand-in read the client's request";
    }
}

} // namespace
