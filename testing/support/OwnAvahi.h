// A real avahi-daemon of the test's own: the test process moves into a network namespace of its
// own with one link (a veth pair, 10.77.0.1/24 on the end the daemon serves), a private system
// bus there, and avahi-daemon on it, which the test may stop and start again. Another machine
// on that link may be added: a second namespace holding the pair's other end (10.77.0.2/24)
// with a bus and an avahi-daemon of its own. Everything it starts is a child that dies with the
// test process (killed or not), and the namespaces go with the last of them: nothing is named
// outside them, so runs side by side never meet and nothing is left behind for the next run.
// Needs root (CI runs as root); `Start` says why not where the machine refuses.
#pragma once

#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace vardo::test {

// How the namespace's links are set up. By default one link, OwnAvahi::kLink with kAddress/24
// and its broadcast address named; without a named broadcast address, as `ip addr add` leaves a
// link when it is given none; with a second link, kSecondLink with kSecondAddress/24, which the
// daemon serves as well. With ipv6 the daemons run as the distribution ships them: IPv6 on,
// with the A records published over IPv4 only (publish-a-on-ipv6 left at its default); else
// IPv4 alone.
// Without peerIPv4 the other machine's link has no IPv4 address (with ipv6, its IPv6 link-local
// one alone) until AddPeerIPv4: its daemon announces over IPv6 only, and its host name has no
// A record, as a camera that offers only IPv6 addresses, or one heard over IPv6 first.
struct OwnAvahiLinks {
    bool namedBroadcast = true;
    bool secondLink = false;
    bool ipv6 = false;
    bool peerIPv4 = true;
};

class OwnAvahi {
public:
    OwnAvahi();
    ~OwnAvahi();
    OwnAvahi(const OwnAvahi&) = delete;
    OwnAvahi& operator=(const OwnAvahi&) = delete;

    // The namespace, the bus and the daemon; empty when all runs, else why not (a program
    // missing, no root, namespaces refused). Call it first in the test, before threads are made:
    // only the calling thread and what it starts afterwards are in the namespace.
    std::string Start(const OwnAvahiLinks& links = {});
    // Starts avahi-daemon (again) and waits, bounded, until it serves; false when it does not.
    bool StartDaemon();
    // Ends avahi-daemon with the signal (SIGTERM: it says goodbye; SIGKILL: a crash) and waits
    // for it.
    void StopDaemon(int signal);
    // avahi-publish with these arguments (after "avahi-publish"), held until the test ends or
    // Withdraw; waits, bounded, until the daemon established it. -1 when it was not.
    int Publish(const std::vector<std::string>& args);
    void Withdraw(int publication);

    // The other machine, after Start: its namespace, bus and daemon (host name "vardopeer");
    // empty when all runs, else why not.
    std::string StartPeer();
    // Gives the other machine's link its IPv4 address, kPeerAddress/24, where it had none; empty
    // when done, else why not.
    std::string AddPeerIPv4();
    // avahi-publish on the other machine's daemon, as Publish (Withdraw ends it).
    int PublishFromPeer(const std::vector<std::string>& args);
    // A machine on the second link (host name "vardopeer2", kSecondPeerAddress), after Start
    // with a second link, and a publication of its daemon, as the other machine's.
    std::string StartPeerOnSecondLink();
    int PublishFromSecondPeer(const std::vector<std::string>& args);
    // Runs `what` on the calling thread inside the other machine's namespace, so that the
    // sockets it makes (a listener on kPeerAddress) are that machine's; false when it cannot.
    bool InPeer(const std::function<void()>& what);

    const std::string& Folder() const { return fFolder; }
    // What went wrong last (a daemon that did not start, a publication not established).
    const std::string& Problem() const { return fProblem; }
    static constexpr const char* kLink = "vardo0";
    static constexpr const char* kAddress = "10.77.0.1";
    static constexpr const char* kSecondLink = "vardo2";
    static constexpr const char* kSecondAddress = "10.78.0.1";
    static constexpr const char* kPeerLink = "vardo1";
    static constexpr const char* kPeerAddress = "10.77.0.2";
    static constexpr const char* kSecondPeerLink = "vardo3";
    static constexpr const char* kSecondPeerAddress = "10.78.0.2";

private:
    // Where a child runs: its namespace (-1: this one), its /run/avahi-daemon (empty: the
    // machine's) and its system bus.
    struct Place {
        int net = -1;
        std::string run, bus;
    };
    pid_t Spawn(const std::vector<std::string>& argv, const std::string& log, const Place& place);
    bool WaitForLine(const std::string& log, const std::string& line, pid_t pid);
    std::string Machine(const std::string& prefix, const std::string& links, const std::string& host, Place* place,
        pid_t* bus);
    pid_t StartAvahi(const std::string& config, const Place& place, const std::string& log);
    std::string StartMachineOn(const char* link, const char* address, bool withIPv4, const std::string& prefix,
        const char* host, Place* place, pid_t* holder, pid_t* bus, pid_t* daemon);
    int PublishAt(const Place& place, const std::vector<std::string>& args);
    std::string InNamespace(const Place& place, const std::string& prefix,
        const std::vector<std::vector<std::string>>& commands);

    std::string fFolder, fProblem;
    OwnAvahiLinks fLinks;
    Place fHere, fPeer, fSecondPeer;
    pid_t fBus = 0, fDaemon = 0, fPeerHolder = 0, fPeerBus = 0, fPeerDaemon = 0;
    pid_t fSecondPeerHolder = 0, fSecondPeerBus = 0, fSecondPeerDaemon = 0;
    int fOwnNet = -1;
    int fDaemonRuns = 0;
    std::vector<pid_t> fPublications;
};

} // namespace vardo::test
