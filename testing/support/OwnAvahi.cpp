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
    if (ToolInstalled(name))
        return name;
    for (const char* dir : {"/usr/sbin/", "/sbin/"})
        if (::access((dir + name).c_str(), X_OK) == 0)
            return dir + name;
    return "";
}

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

const char kDaemonConfig[] = R"([server]
host-name=vardotest
use-ipv4=yes
use-ipv6=no
allow-interfaces=@LINKS@
enable-dbus=yes
[wide-area]
enable-wide-area=no
[publish]
publish-hinfo=no
publish-workstation=no
)";

std::string Replace(std::string text, const std::string& what, const std::string& with) {
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
    return text;
}

void End(pid_t pid, int signal) {
    if (pid <= 0)
        return;
    ::kill(pid, signal);
    ::waitpid(pid, nullptr, 0);
}

} // namespace

OwnAvahi::OwnAvahi() = default;

OwnAvahi::~OwnAvahi() {
    for (pid_t p : fPublications)
        End(p, SIGKILL);
    End(fDaemon, SIGKILL);
    End(fBus, SIGKILL);
    if (!fFolder.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(fFolder, ec);
        ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }
}

std::string OwnAvahi::Start(const OwnAvahiLinks& links) {
    for (const char* tool : {"ip", "dbus-daemon", "avahi-daemon", "avahi-publish"})
        if (Program(tool).empty())
            return std::string(tool) + " is not installed";
    if (::geteuid() != 0)
        return "a network namespace of the test's own needs root";
    std::string pattern = (std::filesystem::temp_directory_path() / "vardo-avahi-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        return "no temporary folder";
    fFolder = pattern;
    if (::unshare(CLONE_NEWNET) != 0)
        return std::string("the machine refuses a network namespace: ") + std::strerror(errno);
    const std::string ip = Program("ip");
    std::vector<std::vector<std::string>> link = {{ip, "link", "set", "lo", "up"}};
    std::string served;
    auto addLink = [&](const std::string& name, const std::string& peer, const std::string& address) {
        std::vector<std::string> add{ip, "addr", "add", address + "/24", "dev", name};
        if (links.namedBroadcast)
            add.insert(add.begin() + 4, {"brd", "+"});
        link.insert(link.end(), {{ip, "link", "add", name, "type", "veth", "peer", "name", peer},
                                    {ip, "link", "set", peer, "up"}, {ip, "link", "set", name, "up"}, add});
        served += (served.empty() ? "" : ",") + name;
    };
    addLink(kLink, "vardo1", kAddress);
    if (links.secondLink)
        addLink(kSecondLink, "vardo3", kSecondAddress);
    for (const auto& command : link) {
        CommandResult r = RunCommand(command, std::chrono::seconds(30));
        if (!r.ok())
            return "the machine refuses the namespace's link (" + command[1] + " " + command[2] + "): " + r.err;
    }
    const std::string bus = fFolder + "/bus";
    if (!WriteFile(fFolder + "/bus.conf", Replace(kBusConfig, "@BUS@", bus)) ||
        !WriteFile(fFolder + "/avahi-daemon.conf", Replace(kDaemonConfig, "@LINKS@", served)) ||
        ::mkdir((fFolder + "/run").c_str(), 0755) != 0)
        return "cannot write the daemons' configuration";
    fBus = Spawn({Program("dbus-daemon"), "--config-file=" + fFolder + "/bus.conf", "--nofork", "--nopidfile"},
        fFolder + "/bus.log", false);
    auto until = std::chrono::steady_clock::now() + kBound;
    while (!FileExists(bus) && ::waitpid(fBus, nullptr, WNOHANG) == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (!FileExists(bus))
        return "the private system bus did not start: " + ReadFile(fFolder + "/bus.log");
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + bus).c_str(), 1);
    if (!StartDaemon())
        return fProblem;
    return "";
}

bool OwnAvahi::StartDaemon() {
    std::string log = fFolder + "/avahi-daemon-" + std::to_string(++fDaemonRuns) + ".log";
    fDaemon = Spawn({Program("avahi-daemon"), "--no-drop-root", "--no-chroot", "--no-rlimits", "-f",
                        fFolder + "/avahi-daemon.conf"},
        log, true);
    if (!WaitForLine(log, "Server startup complete", fDaemon)) {
        fProblem = "avahi-daemon did not start; it said:\n" + ReadFile(log);
        return false;
    }
    return true;
}

void OwnAvahi::StopDaemon(int signal) {
    End(fDaemon, signal);
    fDaemon = 0;
}

int OwnAvahi::Publish(const std::vector<std::string>& args) {
    std::vector<std::string> argv{Program("avahi-publish")};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string log = fFolder + "/publish-" + std::to_string(fPublications.size()) + ".log";
    pid_t pid = Spawn(argv, log, false);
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
    fPublications[size_t(publication)] = 0;
}

// A child that dies with this process; with ownRun it sees a /run/avahi-daemon of its own, so
// daemons of parallel tests (and the machine's own) never meet in its pid file.
pid_t OwnAvahi::Spawn(const std::vector<std::string>& argv, const std::string& log, bool ownRun) {
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const std::string run = fFolder + "/run";
    const pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid != 0)
        return pid;
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent)
        ::_exit(126);
    int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (in < 0 || out < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(out, 2) < 0)
        ::_exit(126);
    if (ownRun) {
        ::mkdir("/run/avahi-daemon", 0755);
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount(run.c_str(), "/run/avahi-daemon", nullptr, MS_BIND, nullptr) != 0) {
            ::dprintf(2, "no /run/avahi-daemon of its own: %s\n", std::strerror(errno));
            ::_exit(126);
        }
    }
    ::execvp(args[0], args.data());
    ::_exit(127);
}

bool OwnAvahi::WaitForLine(const std::string& log, const std::string& line, pid_t pid) {
    auto until = std::chrono::steady_clock::now() + kBound;
    while (std::chrono::steady_clock::now() < until) {
        if (ReadFile(log).find(line) != std::string::npos)
            return true;
        if (::waitpid(pid, nullptr, WNOHANG) == pid)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

} // namespace vardo::test
