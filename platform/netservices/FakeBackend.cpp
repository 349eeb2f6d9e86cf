/*
 * Plays a Bonjour network from a folder of text files, one announced instance in each. A browse
 * lists the folder and then follows it through inotify on the calling thread's run loop, turning
 * changes of files into appearances and removals; what it has told it keeps by file name. A
 * resolve reads the folder once and answers from the first matching file on a later pass of the
 * loop, or stays silent. The last two functions write and remove such files, which a running
 * browse notices.
 */
#include "netservices/Backend.h"
#include "netservices/FakeBonjour.h"

#include "corefoundation/CFRunLoop.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>

namespace vardo::netservices {
namespace {

const size_t kMaxFile = 64 * 1024;

// More than the 8 characters of ".service" are needed, so the suffix alone is no service, nor is a
// hidden file.
bool IsServiceFile(const std::string& n) {
    return n.size() > 8 && n.compare(n.size() - 8, 8, ".service") == 0 && n[0] != '.';
}

std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

struct Parsed {
    Instance instance;
    Resolution resolution;
};

// Reads key=value lines; those without '=' or with an unknown key are passed over. The last name,
// type, domain, port and interface win, while addresses and TXT strings add up. There is no result
// for a file that cannot be opened, lacks a name or type, or has a port outside 0 to 65535.
std::optional<Parsed> ParseFile(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return std::nullopt;
    std::string text;
    char buf[4096];
    ssize_t n;
    while (text.size() < kMaxFile && (n = read(fd, buf, sizeof buf)) > 0)
        text.append(buf, size_t(n));
    close(fd);
    text.resize(std::min(text.size(), kMaxFile));
    Parsed p;
    p.instance.domain = "local.";
    long port = 0;
    std::vector<std::string> addresses;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        std::string line = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        pos = end == std::string::npos ? text.size() : end + 1;
        size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        if (key == "name")
            p.instance.name = value;
        else if (key == "type")
            p.instance.type = WithDot(value);
        else if (key == "domain")
            p.instance.domain = WithDot(value);
        else if (key == "port")
            port = std::strtol(value.c_str(), nullptr, 10);
        else if (key == "interface")
            p.instance.interface = int(std::clamp(std::strtol(value.c_str(), nullptr, 10), 0L, long(INT_MAX)));
        else if (key == "address")
            addresses.push_back(value);
        else if (key == "txt" && !value.empty() && value.size() <= 255) {
            // A TXT string stands after its length in one byte, hence the limit of 255: the line
            // "txt=a=b" is split at its first '=' and adds 3 'a' '=' 'b'.
            p.resolution.txt.push_back(UInt8(value.size()));
            p.resolution.txt.insert(p.resolution.txt.end(), value.begin(), value.end());
        }
    }
    if (p.instance.name.empty() || p.instance.type.empty() || port < 0 || port > 65535)
        return std::nullopt;
    // IPv4 first, as a resolve reports them.
    for (int family : {4, 6})
        for (auto& a : addresses) {
            bool v6 = a.find(':') != std::string::npos;
            if ((family == 6) == v6) {
                auto sa = SocketAddress(a, UInt16(port));
                if (!sa.empty())
                    p.resolution.addresses.push_back(sa);
            }
        }
    return p;
}

// Case is ignored, as in DNS names, and an empty domain accepts each domain.
bool Matches(const Instance& i, const std::string& type, const std::string& domain) {
    return Lower(i.type) == Lower(type) && (domain.empty() || Lower(i.domain) == Lower(domain));
}

class FakeBrowse : public BrowseOperation {
public:
    FakeBrowse(const std::string& folder, const std::string& type, const std::string& domain, Backend::BrowseSink sink)
        : fFolder(folder), fType(type), fDomain(domain), fSink(std::move(sink)) {}
    ~FakeBrowse() override {
        if (fSource) {
            CFRunLoopSourceInvalidate(fSource);
            CFRelease(fSource);
        }
        if (fFd >= 0)
            close(fFd);
    }
    bool Start() {
        fFd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        // Watching starts before the listing, so a file that arrives in between is not missed. A
        // file is looked at when its writer closes it or when it is moved in, not when created, as
        // it may still be empty then.
        if (fFd < 0 || inotify_add_watch(fFd, fFolder.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM) < 0)
            return false;
        fSource = vardo::CFRunLoopSourceCreateForDescriptor(fFd, POLLIN, &FakeBrowse::Ready, this);
        CFRunLoopAddSource(CFRunLoopGetCurrent(), fSource, kCFRunLoopCommonModes);
        ListAgain();
        return true;
    }
    // Dropping the entry is enough: Gone finds nothing to tell for that file, and ListAgain takes
    // it for a new one.
    void Forget(const Instance& i) override {
        for (auto it = fKnown.begin(); it != fKnown.end();)
            it = it->second.name == i.name && it->second.type == i.type && it->second.domain == i.domain &&
                         (i.interface == 0 || it->second.interface == i.interface)
                     ? fKnown.erase(it)
                     : std::next(it);
    }
    // The folder read again: the files not told (or forgotten) are told.
    void ListAgain() override {
        std::vector<std::string> names;
        if (DIR* d = opendir(fFolder.c_str())) {
            while (dirent* e = readdir(d))
                if (IsServiceFile(e->d_name) && !fKnown.count(e->d_name))
                    names.push_back(e->d_name);
            closedir(d);
        }
        std::sort(names.begin(), names.end());
        for (auto& n : names)
            Appeared(n);
    }

private:
    // Reads until the non-blocking descriptor has no more. self is used again after each sink
    // call, so the sink must not end the browse from inside; the one of CFNetServices only posts.
    static void Ready(int fd, short, void* info) {
        auto* self = static_cast<FakeBrowse*>(info);
        alignas(inotify_event) char buf[8192];
        ssize_t n;
        while ((n = read(fd, buf, sizeof buf)) > 0) {
            for (ssize_t off = 0; off + ssize_t(sizeof(inotify_event)) <= n;) {
                auto* ev = reinterpret_cast<inotify_event*>(buf + off);
                // An event is followed by len bytes of name, padded with NULs, hence strnlen
                // below: a 16-byte header and a name field of 16 move off by 32.
                off += ssize_t(sizeof(inotify_event) + ev->len);
                if (off > n)
                    break;
                std::string name = ev->len ? std::string(ev->name, strnlen(ev->name, ev->len)) : "";
                if (!IsServiceFile(name))
                    continue;
                if (ev->mask & (IN_CLOSE_WRITE | IN_MOVED_TO))
                    self->Appeared(name);
                else
                    self->Gone(name);
            }
        }
    }
    void Appeared(const std::string& file) {
        auto p = ParseFile(fFolder + "/" + file);
        if (!p || !Matches(p->instance, fType, fDomain))
            return;
        auto it = fKnown.find(file);
        if (it != fKnown.end()) // rewritten in place: the old announcement goes first
            fSink(it->second, true);
        fKnown[file] = p->instance;
        fSink(p->instance, false);
    }
    void Gone(const std::string& file) {
        auto it = fKnown.find(file);
        if (it == fKnown.end())
            return;
        // Copied, as erasing destroys the entry that the sink is to be told.
        Instance i = it->second;
        fKnown.erase(it);
        fSink(i, true);
    }

    std::string fFolder, fType, fDomain;
    Backend::BrowseSink fSink;
    int fFd = -1;
    CFRunLoopSourceRef fSource = nullptr;
    std::map<std::string, Instance> fKnown;
};

// Answers on the next pass of the loop, never from inside the call that started it.
class FakeResolve : public Operation {
public:
    FakeResolve(Resolution r, Backend::ResolveSink sink) : fResult(std::move(r)), fSink(std::move(sink)) {
        CFRunLoopTimerContext ctx{0, this, nullptr, nullptr, nullptr};
        // A fire time of 0 is due at once, so the timer fires when the loop next runs, and the
        // interval of 0 makes it fire once. Destroying the operation earlier keeps the sink from
        // being called.
        fTimer = CFRunLoopTimerCreate(nullptr, 0, 0, 0, 0, &FakeResolve::Fire, &ctx);
        CFRunLoopAddTimer(CFRunLoopGetCurrent(), fTimer, kCFRunLoopCommonModes);
    }
    ~FakeResolve() override {
        CFRunLoopTimerInvalidate(fTimer);
        CFRelease(fTimer);
    }

private:
    static void Fire(CFRunLoopTimerRef, void* info) {
        auto* self = static_cast<FakeResolve*>(info);
        self->fSink(self->fResult);
    }
    Resolution fResult;
    Backend::ResolveSink fSink;
    CFRunLoopTimerRef fTimer;
};

// Stands for a resolve that nobody answers: being non-null, it counts as started, and lasts until
// the caller ends it.
class NeverResolves : public Operation {};

class FakeBackend : public Backend {
public:
    explicit FakeBackend(std::string folder) : fFolder(std::move(folder)) {}
    std::unique_ptr<BrowseOperation> Browse(const std::string& type, const std::string& domain, BrowseSink sink,
        SInt32* error) override {
        auto op = std::make_unique<FakeBrowse>(fFolder, WithDot(type), WithDot(domain), std::move(sink));
        if (!op->Start()) {
            *error = -72000;
            return nullptr;
        }
        return op;
    }
    std::unique_ptr<Operation> Resolve(const Instance& instance, ResolveSink sink, SInt32*) override {
        std::vector<std::string> names;
        if (DIR* d = opendir(fFolder.c_str())) {
            while (dirent* e = readdir(d))
                if (IsServiceFile(e->d_name))
                    names.push_back(e->d_name);
            closedir(d);
        }
        std::sort(names.begin(), names.end());
        // The first match in name order answers. The name is compared exactly, type and domain
        // without case, and interface 0 takes a file of any interface.
        for (auto& n : names) {
            auto p = ParseFile(fFolder + "/" + n);
            if (p && p->instance.name == instance.name &&
                Matches(p->instance, WithDot(instance.type), WithDot(instance.domain)) &&
                (instance.interface == 0 || p->instance.interface == instance.interface))
                return std::make_unique<FakeResolve>(p->resolution, std::move(sink));
        }
        return std::make_unique<NeverResolves>(); // the caller's time limit ends it
    }

private:
    std::string fFolder;
};

} // namespace

std::unique_ptr<Backend> MakeFakeBackend(const std::string& folder) { return std::make_unique<FakeBackend>(folder); }

bool WriteFakeAnnouncement(const std::string& folder, const std::string& file, const FakeAnnouncement& a) {
    std::string text = "name=" + a.name + "\ntype=" + a.type + "\ndomain=" + a.domain + "\nport=" +
                       std::to_string(a.port) + "\n";
    if (a.interface != 0)
        text += "interface=" + std::to_string(a.interface) + "\n";
    for (auto& addr : a.addresses)
        text += "address=" + addr + "\n";
    for (auto& t : a.txt)
        text += "txt=" + t + "\n";
    // Written under a hidden name and renamed, so a browse does not see half a file: closing the
    // work file raises an event, but IsServiceFile turns its name down, and the rename raises the
    // one that counts.
    std::string work = folder + "/." + file + ".tmp";
    int fd = open(work.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    bool ok = write(fd, text.data(), text.size()) == ssize_t(text.size());
    // close stands on the left so that it runs even after a failed or short write.
    ok = close(fd) == 0 && ok;
    return ok && rename(work.c_str(), (folder + "/" + file + ".service").c_str()) == 0;
}

bool WithdrawFakeAnnouncement(const std::string& folder, const std::string& file) {
    return unlink((folder + "/" + file + ".service").c_str()) == 0;
}

} // namespace vardo::netservices
