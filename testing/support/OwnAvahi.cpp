/*
 * Runs real avahi daemons for a test, each on a private system bus, with links and network
 * namespaces in place of separate machines. Start comes first: it makes the folder, the test's own
 * namespace, the links, the bus and the first daemon, and the peers then take the far ends of
 * those links. A Place carries a machine's namespace, run folder and bus address to Spawn, which
 * starts the daemons and publishers there. WaitForLine reads their logs to learn when they are
 * ready. The starting methods answer a reason, empty on success, while failed publishing leaves
 * its reason in fProblem.
 */
#include "testing/support/OwnAvahi.h"

#include "testing/support/TestSupport.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

namespace vardo::test {
namespace {

// A loaded machine may take its time to start a daemon; a daemon that never starts is told.
constexpr auto kBound = std::chrono::seconds(30);

// The program on PATH, or where Debian puts the administrator's programs.
std::string Program(const std::string& name) {
    // The bare name is enough here, since execvpe in Spawn searches PATH again.
    if (ToolInstalled(name))
        return name;
    // These folders are often absent from an ordinary PATH, so they are tried by full path.
    for (const char* dir : {"/usr/sbin/", "/sbin/"})
        if (::access((dir + name).c_str(), X_OK) == 0)
            return dir + name;
    // Callers that have not checked must not run this: Start refuses to go on while a program it
    // needs answers empty.
    return "";
}

// The socket is a path in the file system, so processes in other network namespaces can still
// connect to it. Any user may own any name, which lets a daemon claim its own without an installed
// policy file.
const char kBusConfig[] = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=@BUS@</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_type="method_call"/>
    <allow send_type="signal"/>
    <allow send_type="method_return"/>
    <allow send_type="error"/>
    <allow receive_type="method_call"/>
    <allow receive_type="signal"/>
    <allow receive_type="method_return"/>
    <allow receive_type="error"/>
  </policy>
</busconfig>
)";

// @IPV6@ is "no", or "yes" as the distribution ships it, publish-a-on-ipv6 left at its default
// (no) and publish-aaaa-on-ipv4 at its (yes).
const char kDaemonConfig[] = R"([server]
host-name=@HOST@
use-ipv4=yes
use-ipv6=@IPV6@
allow-interfaces=@LINKS@
enable-dbus=yes
[wide-area]
enable-wide-area=no
[publish]
publish-hinfo=no
publish-workstation=no
)";

std::string Replace(std::string text, const std::string& what, const std::string& with) {
    // The search goes on behind the inserted text, so a replacement that contains the placeholder
    // is not replaced again. With "a@X@b", "@X@" and "yy", the match at 1 gives "ayyb" and the
    // next search starts at 3.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
    return text;
}

// Sends the signal and reaps the process. The wait has no bound, so the signal must be one that
// ends it. Zero and negative IDs are skipped, because kill would take them as a process group or
// as every process.
void End(pid_t pid, int signal) {
    if (pid <= 0)
        return;
    ::kill(pid, signal);
    ::waitpid(pid, nullptr, 0);
}

// Links come up at once, without waiting for IPv6 duplicate address detection, in the calling
// thread's namespace (links made afterwards take the default).
bool NoAddressDetection() {
    // This sets only the default that new links copy, so it has to run before the links are made.
    int fd = ::open("/proc/sys/net/ipv6/conf/default/accept_dad", O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT; // no IPv6 on this machine: nothing to wait for
    bool ok = ::write(fd, "0\n", 2) == 2;
    ::close(fd);
    return ok;
}

// The other machine's IPv4 address on its end of the link.
std::vector<std::string> IPv4Command(const std::string& ip, const char* address, const char* link, bool namedBroadcast) {
    // The words are ip, addr, add, address/24, dev, link. Inserting at index 4 puts "brd +" before
    // "dev", and ip then derives the broadcast address from the /24: the last byte becomes 255.
    std::vector<std::string> add{ip, "addr", "add", std::string(address) + "/24", "dev", link};
    if (namedBroadcast)
        add.insert(add.begin() + 4, {"brd", "+"});
    return add;
}

} // namespace

OwnAvahi::OwnAvahi() = default;

OwnAvahi::~OwnAvahi() {
    // Publishers go first, then each daemon before its bus, and the peers before the test's own
    // machine. Slots of withdrawn publications hold 0, which End skips.
    for (pid_t p : fPublications)
        End(p, SIGKILL);
    for (pid_t p : {fSecondPeerDaemon, fSecondPeerBus, fSecondPeerHolder, fPeerDaemon, fPeerBus, fPeerHolder, fDaemon, fBus})
        End(p, SIGKILL);
    // An open descriptor keeps its namespace alive even when no process is left in it, so these
    // are closed once the processes are gone.
    for (int fd : {fSecondPeer.net, fPeer.net, fOwnNet})
        if (fd >= 0)
            ::close(fd);
    if (!fFolder.empty()) {
        // With an error code the removal does not throw, and an exception leaving a destructor
        // would end the test program.
        std::error_code ec;
        std::filesystem::remove_all(fFolder, ec);
        ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }
}

std::string OwnAvahi::Start(const OwnAvahiLinks& links) {
    // Tools and privilege are checked before anything is changed, so a refusal here leaves nothing
    // to undo.
    for (const char* tool : {"ip", "dbus-daemon", "avahi-daemon", "avahi-publish"})
        if (Program(tool).empty())
            return std::string(tool) + " is not installed";
    if (::geteuid() != 0)
        return "a network namespace of the test's own needs root";
    fLinks = links;
    std::string pattern = (std::filesystem::temp_directory_path() / "vardo-avahi-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        return "no temporary folder";
    // A folder name that is not empty also marks the object as started: the peers' methods and the
    // destructor test it.
    fFolder = pattern;
    // Only the calling thread moves to the new namespace, and children it forks inherit it.
    // Threads that already run stay where they were.
    if (::unshare(CLONE_NEWNET) != 0)
        return std::string("the machine refuses a network namespace: ") + std::strerror(errno);
    // thread-self matters: /proc/self would name the main thread's namespace, which differs if
    // Start runs on another thread. InPeer needs this descriptor to come back.
    fOwnNet = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (fOwnNet < 0 || !NoAddressDetection())
        return std::string("the test's network namespace cannot be set up: ") + std::strerror(errno);
    const std::string ip = Program("ip");
    std::vector<std::vector<std::string>> link = {{ip, "link", "set", "lo", "up"}};
    std::string served;
    auto addLink = [&](const std::string& name, const std::string& peer, const std::string& address) {
        std::vector<std::string> add{ip, "addr", "add", address + "/24", "dev", name};
        if (links.namedBroadcast)
            add.insert(add.begin() + 4, {"brd", "+"});
        // Both ends of a veth pair must be up before either carries traffic. The far end stays in
        // the test's namespace until StartMachineOn moves it away.
        link.insert(link.end(), {{ip, "link", "add", name, "type", "veth", "peer", "name", peer},
                                    {ip, "link", "set", peer, "up"}, {ip, "link", "set", name, "up"}, add});
        // Only the near ends are listed, joined by commas: links "a" and "b" give "a,b". This
        // becomes allow-interfaces, so the test's own daemon does not serve the peers' ends.
        served += (served.empty() ? "" : ",") + name;
    };
    addLink(kLink, kPeerLink, kAddress);
    if (links.secondLink)
        addLink(kSecondLink, kSecondPeerLink, kSecondAddress);
    for (const auto& command : link) {
        CommandResult r = RunCommand(command, std::chrono::seconds(30));
        if (!r.ok())
            return "the machine refuses the namespace's link (" + command[1] + " " + command[2] + "): " + r.err;
    }
    if (std::string why = Machine("", served, "vardotest", &fHere, &fBus); !why.empty())
        return why;
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", fHere.bus.c_str(), 1);
    if (!StartDaemon())
        return fProblem;
    return "";
}

// One machine's daemon configuration (<folder>/<prefix>avahi-daemon.conf), its run folder and
// its private system bus at <folder>/<prefix>bus, started; place names them. Empty when all is
// there, else why not.
std::string OwnAvahi::Machine(const std::string& prefix, const std::string& links, const std::string& host,
    Place* place, pid_t* bus) {
    // The prefix keeps machines apart in one folder: "peer-" gives peer-run, peer-bus,
    // peer-bus.conf and peer-avahi-daemon.conf, while the test's own machine has no prefix.
    place->run = fFolder + "/" + prefix + "run";
    place->bus = "unix:path=" + fFolder + "/" + prefix + "bus";
    const std::string config = Replace(Replace(Replace(kDaemonConfig, "@LINKS@", links), "@HOST@", host), "@IPV6@",
        fLinks.ipv6 ? "yes" : "no");
    if (!WriteFile(fFolder + "/" + prefix + "avahi-daemon.conf", config) || ::mkdir(place->run.c_str(), 0755) != 0 ||
        !WriteFile(fFolder + "/" + prefix + "bus.conf", Replace(kBusConfig, "@BUS@", fFolder + "/" + prefix + "bus")))
        return "cannot write the daemons' configuration";
    const std::string path = fFolder + "/" + prefix + "bus";
    *bus = Spawn({Program("dbus-daemon"), "--config-file=" + path + ".conf", "--nofork", "--nopidfile"}, path + ".log",
        Place{place->net, "", ""});
    auto until = std::chrono::steady_clock::now() + kBound;
    // The socket's appearance is the sign of readiness. The loop also ends when the bus process
    // has exited or the bound is over, and the check after it tells success from both.
    while (!FileExists(path) && ::waitpid(*bus, nullptr, WNOHANG) == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (!FileExists(path))
        return "the private system bus did not start: " + ReadFile(path + ".log");
    return "";
}

// Answers the daemon's process ID once its log tells of a complete start, or 0 with fProblem set.
// One that is still running without having got that far is killed, so it does not linger.
pid_t OwnAvahi::StartAvahi(const std::string& config, const Place& place, const std::string& log) {
    pid_t pid =
        Spawn({Program("avahi-daemon"), "--no-drop-root", "--no-chroot", "--no-rlimits", "-f", config}, log, place);
    if (!WaitForLine(log, "Server startup complete", pid)) {
        fProblem = "avahi-daemon did not start; it said:\n" + ReadFile(log);
        End(pid, SIGKILL);
        return 0;
    }
    return pid;
}

bool OwnAvahi::StartDaemon() {
    // Each run gets a new log, avahi-daemon-1.log, then avahi-daemon-2.log. With one shared name,
    // WaitForLine could find the start-up line of an earlier run before the new child has emptied
    // the file. fDaemon holds one ID, so a running daemon is to be stopped with StopDaemon first.
    fDaemon = StartAvahi(fFolder + "/avahi-daemon.conf", fHere,
        fFolder + "/avahi-daemon-" + std::to_string(++fDaemonRuns) + ".log");
    return fDaemon > 0;
}

std::string OwnAvahi::StartPeer() {
    // The holder's ID stays set after a later step fails, so a second attempt is refused as well.
    if (fFolder.empty() || fPeerHolder > 0)
        return "the other machine comes after Start, once";
    return StartMachineOn(kPeerLink, kPeerAddress, fLinks.peerIPv4, "peer-", "vardopeer", &fPeer, &fPeerHolder, &fPeerBus,
        &fPeerDaemon);
}

std::string OwnAvahi::StartPeerOnSecondLink() {
    if (fFolder.empty() || !fLinks.secondLink || fSecondPeerHolder > 0)
        return "the machine of the second link comes after Start with a second link, once";
    // This peer gets its IPv4 address whatever peerIPv4 says; that choice is for the first peer
    // only.
    return StartMachineOn(kSecondPeerLink, kSecondPeerAddress, true, "peer2-", "vardopeer2", &fSecondPeer, &fSecondPeerHolder,
        &fSecondPeerBus, &fSecondPeerDaemon);
}

// Another machine on the far end of `link` (moved into a namespace of its own, with `address`
// unless withIPv4 is false), with a bus and a daemon of its own.
std::string OwnAvahi::StartMachineOn(const char* link, const char* address, bool withIPv4, const std::string& prefix,
    const char* host, Place* place, pid_t* holder, pid_t* bus, pid_t* daemon) {
    // A child holds the namespace: it makes it, says so and waits to die with the test.
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0)
        return std::string("no pipe: ") + std::strerror(errno);
    const pid_t parent = ::getpid();
    *holder = ::fork();
    if (*holder == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The parent may have died before the death signal was asked for, in which case it would
        // never come; a changed parent ID shows that.
        if (::getppid() != parent || ::unshare(CLONE_NEWNET) != 0 || !NoAddressDetection())
            ::_exit(126);
        // The byte is sent only after the namespace exists. Before that, the holder's /proc entry
        // would still lead to the test's own namespace.
        if (::write(ready[1], "!", 1) != 1)
            ::_exit(126);
        // pause returns after a handled signal, hence the loop.
        for (;;)
            ::pause();
    }
    ::close(ready[1]);
    // The parent has closed its own writing end, so a child that dies early makes read answer 0
    // instead of blocking.
    char said = 0;
    const bool made = *holder > 0 && ::read(ready[0], &said, 1) == 1;
    ::close(ready[0]);
    if (!made)
        return "the machine refuses a second network namespace";
    place->net = ::open(("/proc/" + std::to_string(*holder) + "/ns/net").c_str(), O_RDONLY | O_CLOEXEC);
    if (place->net < 0)
        return std::string("the second namespace cannot be opened: ") + std::strerror(errno);
    const std::string ip = Program("ip");
    // This runs from the test's namespace, where the link's end still is.
    CommandResult moved =
        RunCommand({ip, "link", "set", link, "netns", std::to_string(*holder)}, std::chrono::seconds(30));
    if (!moved.ok())
        return "the link's other end cannot move: " + moved.err;
    // A link that changes namespace goes down and loses its addresses, and a new namespace starts
    // with its loopback down, so both are brought up here. The address goes in between, at index
    // 1.
    std::vector<std::vector<std::string>> commands{{ip, "link", "set", "lo", "up"}, {ip, "link", "set", link, "up"}};
    if (withIPv4)
        commands.insert(commands.begin() + 1, IPv4Command(ip, address, link, fLinks.namedBroadcast));
    if (std::string why = InNamespace(*place, prefix, commands); !why.empty())
        return why;
    if (std::string why = Machine(prefix, link, host, place, bus); !why.empty())
        return why;
    *daemon = StartAvahi(fFolder + "/" + prefix + "avahi-daemon.conf", *place, fFolder + "/" + prefix + "avahi-daemon.log");
    return *daemon > 0 ? "" : fProblem;
}

// Gives the first peer its IPv4 address later, for a test that started it with peerIPv4 off.
std::string OwnAvahi::AddPeerIPv4() {
    if (fPeer.net < 0)
        return "the other machine has not started";
    return InNamespace(fPeer, "peer-", {IPv4Command(Program("ip"), kPeerAddress, kPeerLink, fLinks.namedBroadcast)});
}

// Runs the commands one after another in another machine's namespace; empty when each ended
// well, else why not.
std::string OwnAvahi::InNamespace(const Place& place, const std::string& prefix,
    const std::vector<std::vector<std::string>>& commands) {
    for (const auto& command : commands) {
        // Every command reuses this log and empties it first, so the reason told holds the failing
        // command's output alone.
        const std::string log = fFolder + "/" + prefix + "ip.log";
        int status = -1;
        pid_t pid = Spawn(command, log, place);
        if (pid <= 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            return "the other machine's link cannot be set up (" + command[1] + " " + command[2] + "): " + ReadFile(log);
    }
    return "";
}

// Runs the function on this thread inside the first peer's network namespace, then returns.
// Sockets opened there stay in that namespace. The bus address in the environment remains the
// test's own. False means either that the function did not run or that the way back failed.
bool OwnAvahi::InPeer(const std::function<void()>& what) {
    if (fPeer.net < 0 || fOwnNet < 0 || ::setns(fPeer.net, CLONE_NEWNET) != 0)
        return false;
    what();
    return ::setns(fOwnNet, CLONE_NEWNET) == 0;
}

void OwnAvahi::StopDaemon(int signal) {
    End(fDaemon, signal);
    // With the ID cleared, the destructor does not signal a process that is already reaped.
    fDaemon = 0;
}

int OwnAvahi::Publish(const std::vector<std::string>& args) { return PublishAt(fHere, args); }

int OwnAvahi::PublishFromPeer(const std::vector<std::string>& args) {
    if (fPeerDaemon <= 0) {
        fProblem = "the other machine has not started";
        return -1;
    }
    return PublishAt(fPeer, args);
}

int OwnAvahi::PublishFromSecondPeer(const std::vector<std::string>& args) {
    if (fSecondPeerDaemon <= 0) {
        fProblem = "the machine of the second link has not started";
        return -1;
    }
    return PublishAt(fSecondPeer, args);
}

int OwnAvahi::PublishAt(const Place& place, const std::vector<std::string>& args) {
    std::vector<std::string> argv{Program("avahi-publish")};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string log = fFolder + "/publish-" + std::to_string(fPublications.size()) + ".log";
    // The run folder is left empty because only the daemons need /run/avahi-daemon replaced; a
    // publisher reaches its daemon over the bus.
    pid_t pid = Spawn(argv, log, Place{place.net, "", place.bus});
    // The slot is taken even if publishing fails, so numbers and log names stay in step: after a
    // failed publication 0, the next is 1 with publish-1.log.
    fPublications.push_back(pid);
    if (!WaitForLine(log, "Established under name", pid)) {
        fProblem = "avahi-publish did not publish; it said:\n" + ReadFile(log);
        return -1;
    }
    return int(fPublications.size() - 1);
}

void OwnAvahi::Withdraw(int publication) {
    if (publication < 0 || size_t(publication) >= fPublications.size())
        return;
    End(fPublications[size_t(publication)], SIGTERM);
    // The slot is emptied, not erased, so the numbers handed out for other publications stay
    // valid. Withdrawing the same one twice does nothing.
    fPublications[size_t(publication)] = 0;
}

// A child that dies with this process, in the place's namespace and on its bus; with a run
// folder it sees it as /run/avahi-daemon, so daemons of parallel tests (and the machine's own)
// never meet in its pid file.
pid_t OwnAvahi::Spawn(const std::vector<std::string>& argv, const std::string& log, const Place& place) {
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // The environment is made here: the child of a process with threads only makes system calls.
    const std::string busVariable = "DBUS_SYSTEM_BUS_ADDRESS=" + place.bus;
    std::vector<char*> env;
    // An inherited bus address is dropped when the place has its own, so the variable does not
    // occur twice; 24 is the length of the name with its equals sign. Without a bus the
    // environment passes unchanged.
    for (char** e = environ; *e; ++e)
        if (place.bus.empty() || std::strncmp(*e, "DBUS_SYSTEM_BUS_ADDRESS=", 24) != 0)
            env.push_back(*e);
    if (!place.bus.empty())
        env.push_back(const_cast<char*>(busVariable.c_str()));
    env.push_back(nullptr);
    const pid_t parent = ::getpid();
    pid_t pid = ::fork();
    // The parent leaves here, with -1 if the fork failed.
    if (pid != 0)
        return pid;
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The death signal is tied to the thread that forked, so that thread has to outlive the child.
    // This check covers a parent that died before the request.
    if (::getppid() != parent)
        ::_exit(126);
    int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // The copies made by dup2 lose the close-on-exec flag, so just these three descriptors pass to
    // the program. From here on, messages on descriptor 2 land in the log.
    if (in < 0 || out < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(out, 2) < 0)
        ::_exit(126);
    if (place.net >= 0 && ::setns(place.net, CLONE_NEWNET) != 0) {
        ::dprintf(2, "not in the other machine's namespace: %s\n", std::strerror(errno));
        ::_exit(126);
    }
    if (!place.run.empty()) {
        ::mkdir("/run/avahi-daemon", 0755);
        // The mounts are made private before the bind, or it could spread to the machine's own
        // /run/avahi-daemon. The private mount namespace vanishes with its last process.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount(place.run.c_str(), "/run/avahi-daemon", nullptr, MS_BIND, nullptr) != 0) {
            ::dprintf(2, "no /run/avahi-daemon of its own: %s\n", std::strerror(errno));
            ::_exit(126);
        }
    }
    ::execvpe(args[0], args.data(), env.data());
    ::_exit(127);
}

bool OwnAvahi::WaitForLine(const std::string& log, const std::string& line, pid_t pid) {
    auto until = std::chrono::steady_clock::now() + kBound;
    while (std::chrono::steady_clock::now() < until) {
        if (ReadFile(log).find(line) != std::string::npos)
            return true;
        // A process that has ended is reaped here and answers false at once, so a daemon that
        // refuses to start does not cost the whole bound.
        if (::waitpid(pid, nullptr, WNOHANG) == pid)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

} // namespace vardo::test
