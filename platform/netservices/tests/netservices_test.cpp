// Bonjour on the folder fake (browse counts, removals, one report per resolve, time-out), TXT
// records, and ICMP echo to 127.0.0.1 through the facade. The tests against a real
// avahi-daemon run one of their own, in a network namespace of their own (OwnAvahi.h).
#include "netservices/CFNetServices.h"
#include "netservices/FakeBonjour.h"
#include "netservices/ICMPFacade.h"
#include "netservices/ResolveAnswers.h"

#include "corefoundation/CFNumber.h"
#include "testing/camera/announce/PtpIpAnnouncement.h"
#include "testing/support/MissingTool.h"
#include "testing/support/OwnAvahi.h"
#include "testing/support/RunLoop.h"
#include "testing/support/TestSupport.h"
#include "toolbox/Clock.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <fstream>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <cstring>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using vardo::netservices::FakeAnnouncement;
using vardo::netservices::WithdrawFakeAnnouncement;
using vardo::netservices::WriteFakeAnnouncement;

namespace {

std::string Text(CFStringRef s) {
    char buf[1024] = {};
    if (s)
        CFStringGetCString(s, buf, sizeof buf, kCFStringEncodingUTF8);
    return buf;
}

CFDataRef Data(const std::string& bytes) {
    return CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(bytes.data()), CFIndex(bytes.size()));
}

std::string Value(CFDictionaryRef d, const char* key) {
    CFStringRef k = CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8);
    auto v = static_cast<CFDataRef>(CFDictionaryGetValue(d, k));
    CFRelease(k);
    return v ? std::string(reinterpret_cast<const char*>(CFDataGetBytePtr(v)), size_t(CFDataGetLength(v))) : "<none>";
}

struct Seen {
    std::vector<std::string> events; // "+name" / "-name"
    std::vector<std::string> resolved;
    CFStreamError lastError{0, 0};
};

void BrowseCB(CFNetServiceBrowserRef, CFOptionFlags flags, CFTypeRef service, CFStreamError* error, void* info) {
    auto* seen = static_cast<Seen*>(info);
    ASSERT_EQ(CFGetTypeID(service), CFNetServiceGetTypeID());
    EXPECT_EQ(error->error, 0);
    auto s = static_cast<CFNetServiceRef>(const_cast<void*>(service));
    seen->events.push_back(std::string(flags & kCFNetServiceFlagRemove ? "-" : "+") + Text(CFNetServiceGetName(s)) +
                           " " + Text(CFNetServiceGetType(s)) + " " + Text(CFNetServiceGetDomain(s)));
}

void ResolveCB(CFNetServiceRef s, CFStreamError* error, void* info) {
    auto* seen = static_cast<Seen*>(info);
    seen->lastError = *error;
    if (error->error)
        return;
    CFArrayRef addresses = CFNetServiceGetAddressing(s);
    for (CFIndex i = 0; addresses && i < CFArrayGetCount(addresses); ++i) {
        auto d = static_cast<CFDataRef>(CFArrayGetValueAtIndex(addresses, i));
        auto sa = reinterpret_cast<const sockaddr*>(CFDataGetBytePtr(d));
        char text[256] = {};
        uint16_t port = 0;
        if (sa->sa_family == AF_INET) {
            auto in = reinterpret_cast<const sockaddr_in*>(sa);
            inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
            port = ntohs(in->sin_port);
        } else {
            auto in6 = reinterpret_cast<const sockaddr_in6*>(sa);
            inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
            port = ntohs(in6->sin6_port);
        }
        seen->resolved.push_back(std::string(text) + ":" + std::to_string(port));
    }
}

void Turn(int times = 5) {
    for (int i = 0; i < times; ++i)
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.02, false);
}

class FakeBonjour : public ::testing::Test {
protected:
    void SetUp() override { setenv("VARDO_BONJOUR_FAKE_DIR", fTemp.path().c_str(), 1); }
    vardo::test::TempFolder fTemp{"bonjour"};
};

} // namespace

TEST(TXTRecord, DictionaryFromRecord) {
    struct Case {
        std::string record;
        bool valid;
        std::vector<std::pair<const char*, const char*>> entries;
    };
    const Case cases[] = {
        {std::string("\x07guid=AB\x0Amodel=Cam1", 19), true, {{"guid", "AB"}, {"model", "Cam1"}}},
        {std::string("\x04" "flag\x05" "a=1=2", 11), true, {{"flag", ""}, {"a", "1=2"}}},
        {std::string("\x03" "a=1\x03" "a=2", 8), true, {{"a", "1"}}}, // the first of equal keys
        {std::string("\x00\x02=x", 4), true, {}},                     // empty entries and keys skipped
        {std::string("\x09" "short", 6), false, {}},                  // a length past the end
        {"", true, {}},
    };
    for (const Case& c : cases) {
        CFDataRef data = Data(c.record);
        CFDictionaryRef d = CFNetServiceCreateDictionaryWithTXTData(nullptr, data);
        ASSERT_EQ(d != nullptr, c.valid) << c.record;
        if (d) {
            EXPECT_EQ(CFDictionaryGetCount(d), CFIndex(c.entries.size())) << c.record;
            for (auto& [k, v] : c.entries)
                EXPECT_EQ(Value(d, k), v);
            CFRelease(d);
        }
        CFRelease(data);
    }
}

TEST_F(FakeBonjour, BrowseReportsEachAppearanceAndRemoval) {
    FakeAnnouncement cam;
    cam.name = "Camera A";
    ASSERT_TRUE(WriteFakeAnnouncement(fTemp.path(), "a-if1", cam));
    Seen seen;
    CFNetServiceClientContext ctx{0, &seen, nullptr, nullptr, nullptr};
    CFNetServiceBrowserRef b = CFNetServiceBrowserCreate(nullptr, BrowseCB, &ctx);
    CFNetServiceBrowserScheduleWithRunLoop(b, CFRunLoopGetCurrent(), kCFRunLoopCommonModes);
    CFStreamError err;
    ASSERT_TRUE(CFNetServiceBrowserSearchForServices(b, CFSTR(""), CFSTR("_ptp._tcp."), &err));
    EXPECT_TRUE(seen.events.empty()); // never from inside the call
    Turn();
    ASSERT_TRUE(WriteFakeAnnouncement(fTemp.path(), "a-if2", cam)); // a second interface
    FakeAnnouncement other;
    other.name = "Printer";
    other.type = "_ipp._tcp.";
    ASSERT_TRUE(WriteFakeAnnouncement(fTemp.path(), "printer", other)); // another type: not seen
    Turn();
    ASSERT_TRUE(WithdrawFakeAnnouncement(fTemp.path(), "a-if1"));
    ASSERT_TRUE(WithdrawFakeAnnouncement(fTemp.path(), "a-if2"));
    Turn();
    EXPECT_EQ(seen.events, (std::vector<std::string>{"+Camera A _ptp._tcp. local.", "+Camera A _ptp._tcp. local.",
                               "-Camera A _ptp._tcp. local.", "-Camera A _ptp._tcp. local."}));

    // Stopped and invalidated: nothing more arrives.
    CFStreamError stop{kCFStreamErrorDomainCustom, 0};
    CFNetServiceBrowserStopSearch(b, &stop);
    CFNetServiceBrowserInvalidate(b);
    ASSERT_TRUE(WriteFakeAnnouncement(fTemp.path(), "late", cam));
    Turn();
    EXPECT_EQ(seen.events.size(), 4u);
    CFNetServiceBrowserUnscheduleFromRunLoop(b, CFRunLoopGetCurrent(), kCFRunLoopCommonModes);
    CFRelease(b);
}

TEST_F(FakeBonjour, ResolveGivesAddressesIPv4FirstAndTheTXTRecord) {
    FakeAnnouncement cam;
    cam.name = "Camera B";
    cam.port = 15741;
    cam.addresses = {"::1", "127.0.0.1"};
    cam.txt = {"guid=FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF", "model=Sim"};
    ASSERT_TRUE(WriteFakeAnnouncement(fTemp.path(), "b", cam));
    Seen seen;
    CFNetServiceClientContext ctx{0, &seen, nullptr, nullptr, nullptr};
    CFNetServiceRef s = CFNetServiceCreate(nullptr, CFSTR("local."), CFSTR("_ptp._tcp."), CFSTR("Camera B"), 0);
    ASSERT_TRUE(CFNetServiceSetClient(s, ResolveCB, &ctx));
    CFNetServiceScheduleWithRunLoop(s, CFRunLoopGetCurrent(), kCFRunLoopCommonModes);
    CFStreamError err;
    ASSERT_TRUE(CFNetServiceResolveWithTimeout(s, 3.0, &err));
    Turn();
    EXPECT_EQ(seen.resolved, (std::vector<std::string>{"127.0.0.1:15741", "::1:15741"}));
    CFDictionaryRef txt = CFNetServiceCreateDictionaryWithTXTData(nullptr, CFNetServiceGetTXTData(s));
    ASSERT_NE(txt, nullptr);
    EXPECT_EQ(Value(txt, "model"), "Sim");
    CFRelease(txt);
    CFNetServiceUnscheduleFromRunLoop(s, CFRunLoopGetCurrent(), kCFRunLoopCommonModes);
    CFNetServiceSetClient(s, nullptr, nullptr);
    CFNetServiceCancel(s);
    CFRelease(s);
}

TEST_F(FakeBonjour, ResolveOfAnAbsentServiceTimesOut) {
    vardo::ManualClock clock;
    Seen seen;
    CFNetServiceClientContext ctx{0, &seen, nullptr, nullptr, nullptr};
    CFNetServiceRef s = CFNetServiceCreate(nullptr, CFSTR("local."), CFSTR("_ptp._tcp."), CFSTR("Nobody"), 0);
    CFNetServiceSetClient(s, ResolveCB, &ctx);
    CFNetServiceScheduleWithRunLoop(s, CFRunLoopGetCurrent(), kCFRunLoopCommonModes);
    ASSERT_TRUE(CFNetServiceResolveWithTimeout(s, 3.0, nullptr));
    CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, false);
    EXPECT_EQ(seen.lastError.error, 0);
    clock.Advance(3100ms);
    CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, false);
    EXPECT_EQ(seen.lastError.domain, kCFStreamErrorDomainNetServices);
    EXPECT_EQ(seen.lastError.error, kCFNetServicesErrorTimeout);
    CFNetServiceUnscheduleFromRunLoop(s, CFRunLoopGetCurrent(), kCFRunLoopCommonModes);
    CFRelease(s);
}

namespace {

sockaddr_in V4(const char* text) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, text, &a.sin_addr);
    return a;
}

// One address of an interface as getifaddrs lists it: `broadcast` is what it lists in the
// union of the broadcast and destination addresses.
struct InterfaceAddress {
    InterfaceAddress(const char* name, const char* address, const char* netmask, const char* broadcast,
        unsigned flags = IFF_UP | IFF_BROADCAST)
        : fName(name), fAddress(V4(address)), fNetmask(V4(netmask)), fBroadcast(V4(broadcast)) {
        fEntry.ifa_name = const_cast<char*>(fName.c_str());
        fEntry.ifa_flags = flags;
        fEntry.ifa_addr = reinterpret_cast<sockaddr*>(&fAddress);
        fEntry.ifa_netmask = reinterpret_cast<sockaddr*>(&fNetmask);
        fEntry.ifa_broadaddr = reinterpret_cast<sockaddr*>(&fBroadcast);
    }
    std::string fName;
    sockaddr_in fAddress, fNetmask, fBroadcast;
    ifaddrs fEntry{};
};

std::vector<UInt8> Socket(const char* text) { return vardo::netservices::SocketAddress(text, 15740); }

} // namespace

// A link set up without a broadcast address (`ip addr add 10.77.0.1/24 dev v0`) lists its own
// address as its broadcast address: that address stays the computer's own, and only what is a
// broadcast address on the link is refused as one. The far end of a point-to-point address
// (`ip addr add 10.84.0.1 peer 10.84.0.2/32`) is listed where a broadcast address would be: it is
// a device of the link, whether or not the interface is flagged point-to-point.
TEST(LinkAddresses, ABroadcastAddressIsRefusedOnlyWhereItIsOne) {
    std::vector<std::unique_ptr<InterfaceAddress>> list;
    list.push_back(std::make_unique<InterfaceAddress>("v0", "10.77.0.1", "255.255.255.0", "10.77.0.1")); // none named
    list.push_back(std::make_unique<InterfaceAddress>("v1", "10.78.0.1", "255.255.255.0", "10.78.0.255"));
    list.push_back(std::make_unique<InterfaceAddress>("v2", "10.79.0.1", "255.255.255.0", "10.79.0.0")); // an old style one
    list.push_back(std::make_unique<InterfaceAddress>("v3", "10.80.0.1", "255.255.255.254", "10.80.0.1"));
    list.push_back(std::make_unique<InterfaceAddress>("v4", "10.81.0.0", "255.255.255.254", "10.81.0.0"));
    list.push_back(std::make_unique<InterfaceAddress>("p0", "10.84.0.1", "255.255.255.255", "10.84.0.2"));
    list.push_back(std::make_unique<InterfaceAddress>("p1", "10.85.0.1", "255.255.255.255", "10.85.0.2",
        IFF_UP | IFF_POINTOPOINT));
    for (size_t i = 0; i + 1 < list.size(); ++i)
        list[i]->fEntry.ifa_next = &list[i + 1]->fEntry;
    struct Case {
        const char* address;
        const char* link;
        std::string refusal;
    };
    const Case cases[] = {
        {"10.77.0.1", "v0", ""},
        {"10.77.0.20", "v0", ""},
        {"10.77.0.255", "v0", "the broadcast address of v0"},
        {"10.78.0.1", "v1", ""},
        {"10.78.0.255", "v1", "the broadcast address of v1"},
        {"10.79.0.0", "v2", "the broadcast address of v2"},
        {"10.79.0.255", "v2", "the broadcast address of v2"},
        {"10.80.0.1", "v3", ""},
        {"10.80.0.0", "v3", ""}, // a /31 has no broadcast address
        {"10.81.0.1", "v4", ""}, // nor is its all-ones host one
        {"10.84.0.2", "p0", ""}, // the peer, on a link that broadcasts
        {"10.84.0.3", "p0", "outside the networks of p0"},
        {"10.85.0.2", "p1", ""}, // the peer, on a point-to-point link
        {"10.85.0.3", "p1", "outside the networks of p1"},
        {"10.78.0.7", "v0", "outside the networks of v0"},
        {"255.255.255.255", "v0", "the broadcast address"},
        {"127.0.0.1", "v0", "a loopback address"},
        {"10.77.0.7", nullptr, "heard on no interface of this computer"},
    };
    for (const Case& c : cases) {
        sockaddr_in a = V4(c.address);
        EXPECT_EQ(vardo::netservices::LinkRefusal(reinterpret_cast<const sockaddr*>(&a), c.link, &list[0]->fEntry),
            c.refusal)
            << c.address << " on " << (c.link ? c.link : "none");
    }
}

// What a resolve hands on, as its resolvers answer one after another: an IPv4 address (with the
// IPv6 one when known), never an IPv6 address alone, which its callers cannot reach; an IPv4
// answer refused on one link waits for the other links asked after it.
TEST(ResolveAnswers, OnlyAnIPv4AddressIsHandedOnWhicheverLinkAnswers) {
    struct Step {
        char what; // '4' / '6': a resolver of that family asked; 'a' / 'b': an IPv4 / IPv6 answer
        const char* address; // of an answer; "" for none or refused
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::vector<std::vector<UInt8>> handedOn; // once the last step is done
        SInt32 error;
    };
    const Case cases[] = {
        {"IPv4 first", {{'4', ""}, {'6', ""}, {'a', "10.77.0.9"}}, {Socket("10.77.0.9")}, 0},
        {"IPv6 then IPv4", {{'4', ""}, {'6', ""}, {'b', "fe80::1"}, {'a', "10.77.0.9"}},
            {Socket("10.77.0.9"), Socket("fe80::1")}, 0},
        {"IPv6 alone", {{'4', ""}, {'6', ""}, {'b', "fe80::1"}, {'a', ""}}, {}, -72000},
        {"IPv4 refused, asked on two other links, the second has it",
            {{'4', ""}, {'6', ""}, {'b', "fe80::1"}, {'4', ""}, {'4', ""}, {'a', ""}, {'a', ""}, {'a', "10.78.0.9"}},
            {Socket("10.78.0.9"), Socket("fe80::1")}, 0},
        {"IPv4 refused on every link", {{'4', ""}, {'6', ""}, {'4', ""}, {'b', "fe80::1"}, {'a', ""}, {'a', ""}}, {},
            -72000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vardo::netservices::ResolveAnswers answers;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const Step& step = c.steps[i];
            if (step.what == '4' || step.what == '6')
                answers.Asked(step.what == '4');
            else
                answers.Answered(step.what == 'a', *step.address ? Socket(step.address) : std::vector<UInt8>());
            std::optional<vardo::netservices::Resolution> decided = answers.Decision();
            if (i + 1 < c.steps.size()) {
                EXPECT_FALSE(decided) << "decided before step " << i + 1;
                continue;
            }
            ASSERT_TRUE(decided);
            EXPECT_EQ(decided->addresses, c.handedOn);
            EXPECT_EQ(decided->error, c.error);
        }
    }
}

// A peer's text goes into a log line with what could end the line, drive a terminal or close
// the quotes around it escaped; the rest as it came.
TEST(LogText, ControlCharactersOfAPeersTextAreEscaped) {
    const struct {
        std::string peer, logged;
    } cases[] = {
        {"Vardo W1 (test)", "Vardo W1 (test)"},
        {"Kamera \xC3\x9C #2", "Kamera \xC3\x9C #2"}, // UTF-8 stays
        {"cam\n2026-12-18 Lookout[1] INFO: forged", "cam\\x0A2026-12-18 Lookout[1] INFO: forged"},
        {"cam\r\t\x1B[2J\x7F", "cam\\x0D\\x09\\x1B[2J\\x7F"},
        {std::string("nul\0inside", 10), "nul\\x00inside"},
        {"\xC2\x9B" "31m", "\\xC2\\x9B" "31m"}, // the C1 introducer, in UTF-8
        {"say \"refused\" \\x0A", "say \\x22refused\\x22 \\x5Cx0A"},
        {std::string(300, 'a'), std::string(255, 'a') + "..."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(vardo::netservices::LogText(c.peer), c.logged) << c.peer;
}

namespace {
uint16_t Checksum(const uint8_t* p, size_t n) {
    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < n; i += 2)
        sum += uint32_t(p[i]) | uint32_t(p[i + 1]) << 8;
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return uint16_t(~sum);
}
} // namespace

TEST(ICMPFacade, EchoTo127KeepsTheIdentifierAndGivesTheIPHeader) {
    struct protoent* proto = vardo::bsd::getprotobyname("icmp");
    ASSERT_NE(proto, nullptr);
    EXPECT_EQ(proto->p_proto, 1);
    int fd = vardo::bsd::socket(AF_INET, SOCK_DGRAM, proto->p_proto);
    if (fd < 0)
        GTEST_SKIP() << "neither raw nor ping sockets are allowed here (errno " << errno << ")";
    timeval tv{1, 0};
    ASSERT_EQ(vardo::bsd::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv), 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = inet_addr("127.0.0.1");
    for (uint16_t seq : {1, 2}) {
        uint8_t req[36] = {8, 0};
        uint16_t ident = uint16_t(getpid() & 0xFFFF);
        std::memcpy(req + 4, &ident, 2);
        std::memcpy(req + 6, &seq, 2);
        uint16_t sum = Checksum(req, sizeof req);
        std::memcpy(req + 2, &sum, 2);
        ASSERT_EQ(vardo::bsd::sendto(fd, req, sizeof req, 0, reinterpret_cast<sockaddr*>(&to), sizeof to), 36);
        uint8_t reply[2048];
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        ssize_t n = vardo::bsd::recvfrom(fd, reply, sizeof reply, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
        ASSERT_GE(n, 20 + 36) << vardo::bsd::LastICMPSocketKind();
        size_t header = size_t(reply[0] & 0x0F) * 4;
        EXPECT_EQ(header, 20u);
        EXPECT_EQ(reply[header], 0); // an echo reply, never our own request
        uint16_t gotIdent, gotSeq;
        std::memcpy(&gotIdent, reply + header + 4, 2);
        std::memcpy(&gotSeq, reply + header + 6, 2);
        EXPECT_EQ(gotIdent, ident);
        EXPECT_EQ(gotSeq, seq);
        EXPECT_EQ(from.sin_addr.s_addr, to.sin_addr.s_addr);
    }
    EXPECT_EQ(vardo::bsd::close(fd), 0);
    // Other sockets pass through untouched.
    int udp = vardo::bsd::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(udp, 0);
    EXPECT_EQ(vardo::bsd::close(udp), 0);
}

namespace {

// This process's standard error, kept in a file while the object lives, readable as it goes.
class StderrCopy {
public:
    explicit StderrCopy(std::string path) : fPath(std::move(path)) {
        std::fflush(stderr);
        fSaved = dup(2);
        int fd = open(fPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        dup2(fd, 2);
        close(fd);
    }
    ~StderrCopy() {
        std::fflush(stderr);
        dup2(fSaved, 2);
        close(fSaved);
        std::fputs(Text().c_str(), stderr);
    }
    std::string Text() const {
        std::fflush(stderr);
        return vardo::test::ReadFile(fPath);
    }
    size_t Count(const std::string& line) const {
        std::string text = Text();
        size_t n = 0;
        for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
            ++n;
        return n;
    }

private:
    std::string fPath;
    int fSaved;
};

std::string Lines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& l : lines)
        text += l + "\n";
    return text;
}

// How many times an instance is announced now, as the browse told it: appearances less
// removals.
int Announced(const Seen& seen, const std::string& name) {
    int n = 0;
    for (const std::string& e : seen.events)
        if (e.substr(1) == name + " _ptp._tcp. local.")
            n += e[0] == '+' ? 1 : -1;
    return n;
}

CFNetServiceBrowserRef Browse(Seen* seen) {
    CFNetServiceClientContext ctx{0, seen, nullptr, nullptr, nullptr};
    CFNetServiceBrowserRef b = CFNetServiceBrowserCreate(nullptr, BrowseCB, &ctx);
    CFNetServiceBrowserScheduleWithRunLoop(b, CFRunLoopGetCurrent(), kCFRunLoopCommonModes);
    CFStreamError error{0, 0};
    if (!CFNetServiceBrowserSearchForServices(b, CFSTR(""), CFSTR("_ptp._tcp."), &error)) {
        ADD_FAILURE() << "the search did not start: " << error.error;
        CFRelease(b);
        return nullptr;
    }
    return b;
}

void EndBrowse(CFNetServiceBrowserRef b) {
    if (!b)
        return;
    CFNetServiceBrowserInvalidate(b);
    CFNetServiceBrowserUnscheduleFromRunLoop(b, CFRunLoopGetCurrent(), kCFRunLoopCommonModes);
    CFRelease(b);
}

// A real avahi-daemon of the test's own (OwnAvahi.h), and this process's standard error kept
// where the test can read it.
class AvahiDaemon : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::string why = fAvahi.Start(fLinks); !why.empty())
            VARDO_MISSING_TOOL() << why;
        unsetenv("VARDO_BONJOUR_FAKE_DIR");
        fLog = std::make_unique<StderrCopy>(fAvahi.Folder() + "/stderr");
    }
    void TearDown() override { fLog.reset(); }
    vardo::test::OwnAvahiLinks fLinks;
    vardo::test::OwnAvahi fAvahi;
    std::unique_ptr<StderrCopy> fLog;
};

// The daemon serving two links, each with its network.
class AvahiDaemonOnTwoLinks : public AvahiDaemon {
protected:
    AvahiDaemonOnTwoLinks() { fLinks.secondLink = true; }
};

// The daemons with IPv4 alone, and as the distribution ships them (IPv6 on, A records over
// IPv4 only).
std::string Settings(const ::testing::TestParamInfo<bool>& info) { return info.param ? "Shipped" : "IPv4Only"; }

class AvahiDaemonEitherWay : public AvahiDaemon, public ::testing::WithParamInterface<bool> {
protected:
    AvahiDaemonEitherWay() { fLinks.ipv6 = GetParam(); }
    // The appearances of a service announced on the link: one per transport.
    int Instances() const { return fLinks.ipv6 ? 2 : 1; }
};
INSTANTIATE_TEST_SUITE_P(Settings, AvahiDaemonEitherWay, ::testing::Bool(), Settings);

class AvahiDaemonOnTwoLinksEitherWay : public AvahiDaemonOnTwoLinks, public ::testing::WithParamInterface<bool> {
protected:
    AvahiDaemonOnTwoLinksEitherWay() { fLinks.ipv6 = GetParam(); }
};
INSTANTIATE_TEST_SUITE_P(Settings, AvahiDaemonOnTwoLinksEitherWay, ::testing::Bool(), Settings);

} // namespace

TEST_F(AvahiDaemon, FindsAnAnnouncedService) {
    // The announcement: avahi-publish holds it while it runs.
    ASSERT_GE(fAvahi.Publish({"-s", "VardoTest Camera", "_ptp._tcp", "15740", "guid=FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF"}), 0)
        << fAvahi.Problem();
    Seen seen;
    CFNetServiceClientContext ctx{0, &seen, nullptr, nullptr, nullptr};
    CFNetServiceBrowserRef b = CFNetServiceBrowserCreate(nullptr, BrowseCB, &ctx);
    CFNetServiceBrowserScheduleWithRunLoop(b, CFRunLoopGetCurrent(), kCFRunLoopCommonModes);
    ASSERT_TRUE(CFNetServiceBrowserSearchForServices(b, CFSTR(""), CFSTR("_ptp._tcp."), nullptr));
    bool found = false;
    for (int i = 0; i < 100 && !found; ++i) {
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.1, false);
        for (auto& e : seen.events)
            found = found || e.rfind("+VardoTest Camera", 0) == 0;
    }
    EXPECT_TRUE(found);
    CFNetServiceBrowserInvalidate(b);
    CFRelease(b);
}

namespace {

// The simulated camera announces its door; a browse finds it and a resolve gives its port and
// the TXT entries the agent reads. The announcement's end is a removal.
void FindSimulatedCamera(const std::string& cardFolder) {
    mkdir(cardFolder.c_str(), 0700);
    simcam::Camera camera(cardFolder);
    simcam::PtpIpDoor door(camera, 0);
    ASSERT_TRUE(door.Start());
    std::string error;
    auto announcement = simcam::AnnouncePtpIp(camera, door, "0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9", &error);
    ASSERT_NE(announcement, nullptr) << error;
    std::string name = camera.description().friendlyName;

    Seen seen;
    CFNetServiceClientContext ctx{0, &seen, nullptr, nullptr, nullptr};
    CFNetServiceBrowserRef b = CFNetServiceBrowserCreate(nullptr, BrowseCB, &ctx);
    CFNetServiceBrowserScheduleWithRunLoop(b, CFRunLoopGetCurrent(), kCFRunLoopCommonModes);
    ASSERT_TRUE(CFNetServiceBrowserSearchForServices(b, CFSTR(""), CFSTR("_ptp._tcp."), nullptr));
    auto sawEvent = [&](const std::string& sign) {
        for (auto& e : seen.events)
            if (e.rfind(sign + name + " _ptp._tcp.", 0) == 0)
                return true;
        return false;
    };
    for (int i = 0; i < 250 && !sawEvent("+"); ++i)
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.02, false);
    ASSERT_TRUE(sawEvent("+"));

    CFStringRef nameRef = CFStringCreateWithCString(nullptr, name.c_str(), kCFStringEncodingUTF8);
    CFNetServiceRef s = CFNetServiceCreate(nullptr, CFSTR("local."), CFSTR("_ptp._tcp."), nameRef, 0);
    CFRelease(nameRef);
    ASSERT_TRUE(CFNetServiceSetClient(s, ResolveCB, &ctx));
    CFNetServiceScheduleWithRunLoop(s, CFRunLoopGetCurrent(), kCFRunLoopCommonModes);
    ASSERT_TRUE(CFNetServiceResolveWithTimeout(s, 5.0, nullptr));
    for (int i = 0; i < 250 && seen.resolved.empty(); ++i)
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.02, false);
    ASSERT_FALSE(seen.resolved.empty());
    std::string port = ":" + std::to_string(door.port());
    EXPECT_EQ(seen.resolved[0].substr(seen.resolved[0].size() - port.size()), port);
    CFDictionaryRef txt = CFNetServiceCreateDictionaryWithTXTData(nullptr, CFNetServiceGetTXTData(s));
    ASSERT_NE(txt, nullptr);
    EXPECT_EQ(Value(txt, "InitiatorGUID"), "0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9");
    EXPECT_EQ(Value(txt, "ModelName"), camera.description().model);
    CFRelease(txt);
    CFNetServiceUnscheduleFromRunLoop(s, CFRunLoopGetCurrent(), kCFRunLoopCommonModes);
    CFNetServiceSetClient(s, nullptr, nullptr);
    CFNetServiceCancel(s);
    CFRelease(s);

    announcement.reset();
    for (int i = 0; i < 250 && !sawEvent("-"); ++i)
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.02, false);
    EXPECT_TRUE(sawEvent("-"));
    CFNetServiceBrowserInvalidate(b);
    CFRelease(b);
    door.Stop();
}

} // namespace

TEST_F(FakeBonjour, TheSimulatedCameraAnnouncesItsDoorWithTheTXTKeysTheAgentReads) {
    FindSimulatedCamera(fTemp.Path("card"));
}

TEST_P(AvahiDaemonEitherWay, FindsTheSimulatedCamerasAnnouncement) {
    vardo::test::TempFolder temp("avahi-camera");
    FindSimulatedCamera(temp.Path("card"));
}

TEST(ICMPFacade, EchoRequestsToAnAddressOnTheDropListGetNoReply) {
    vardo::test::TempFolder temp("icmp-drop");
    std::string list = temp.Path("drop");
    { std::ofstream(list) << "10.9.8.7\n127.0.0.1\n"; }
    setenv("VARDO_ICMP_DROP_FILE", list.c_str(), 1);
    int fd = vardo::bsd::socket(AF_INET, SOCK_DGRAM, IPPROTO_ICMP);
    if (fd < 0)
        GTEST_SKIP() << "neither raw nor ping sockets are allowed here (errno " << errno << ")";
    timeval tv{0, 200000};
    ASSERT_EQ(vardo::bsd::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv), 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = inet_addr("127.0.0.1");
    auto echo = [&](uint16_t seq) {
        uint8_t req[36] = {8, 0};
        uint16_t ident = uint16_t(getpid() & 0xFFFF);
        std::memcpy(req + 4, &ident, 2);
        std::memcpy(req + 6, &seq, 2);
        uint16_t sum = Checksum(req, sizeof req);
        std::memcpy(req + 2, &sum, 2);
        EXPECT_EQ(vardo::bsd::sendto(fd, req, sizeof req, 0, reinterpret_cast<sockaddr*>(&to), sizeof to), 36);
        // A raw socket sees every echo reply of the machine: only this request's counts.
        for (;;) {
            uint8_t reply[2048];
            ssize_t n = vardo::bsd::recvfrom(fd, reply, sizeof reply, 0, nullptr, nullptr);
            if (n < 0)
                return false;
            size_t header = size_t(reply[0] & 0x0F) * 4;
            uint16_t gotIdent, gotSeq;
            if (n < ssize_t(header + 8))
                continue;
            std::memcpy(&gotIdent, reply + header + 4, 2);
            std::memcpy(&gotSeq, reply + header + 6, 2);
            if (reply[header] == 0 && gotIdent == ident && gotSeq == seq)
                return true;
        }
    };
    EXPECT_FALSE(echo(1)); // dropped: the wait runs out
    // Off the list, the address answers again.
    { std::ofstream(list) << "10.9.8.7\n"; }
    EXPECT_TRUE(echo(2));
    unsetenv("VARDO_ICMP_DROP_FILE");
    vardo::bsd::close(fd);
}


// The daemon goes (its name released, or lost in a crash) and comes back: said once each way;
// the browse goes on, a service announced afterwards is found, one withdrawn meanwhile is
// removed, and the simulated camera, announced all along, stays announced once.
TEST_F(AvahiDaemon, BrowsingFollowsTheDaemonWhenItsNameIsLostAndRegained) {
    // The camera's announcement is made again whenever the daemon is back.
    simcam::Camera camera(fAvahi.Folder() + "/card");
    simcam::PtpIpDoor door(camera, 0);
    ASSERT_TRUE(door.Start());
    std::string error;
    auto announcement = simcam::AnnouncePtpIp(camera, door, "0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9", &error);
    ASSERT_NE(announcement, nullptr) << error;
    const std::string cameraName = camera.description().friendlyName;
    // avahi-publish's, each withdrawn while the daemon is away.
    int leaves[] = {fAvahi.Publish({"-s", "Leaves 1", "_ptp._tcp", "15741"}),
        fAvahi.Publish({"-s", "Leaves 2", "_ptp._tcp", "15741"})};
    ASSERT_GE(leaves[0], 0) << fAvahi.Problem();
    ASSERT_GE(leaves[1], 0) << fAvahi.Problem();
    Seen seen;
    CFNetServiceBrowserRef b = Browse(&seen);
    ASSERT_TRUE(b);
    ASSERT_TRUE(vardo::test::RunLoopUntil([&] {
        return Announced(seen, "Leaves 1") == 1 && Announced(seen, "Leaves 2") == 1 && Announced(seen, cameraName) == 1;
    })) << Lines(seen.events);

    struct Round {
        int signal;
        const char* leaves;
        const char* announcedAfter;
    };
    int round = 0;
    for (Round r : {Round{SIGTERM, "Leaves 1", "New 1"}, Round{SIGKILL, "Leaves 2", "New 2"}}) {
        SCOPED_TRACE(r.announcedAfter);
        fAvahi.StopDaemon(r.signal);
        ASSERT_TRUE(vardo::test::RunLoopUntil([&] { return fLog->Count("waiting for avahi-daemon") == size_t(round + 1); }))
            << fLog->Text();
        fAvahi.Withdraw(leaves[round++]);
        ASSERT_TRUE(fAvahi.StartDaemon()) << fAvahi.Problem();
        ASSERT_GE(fAvahi.Publish({"-s", r.announcedAfter, "_ptp._tcp", "15742"}), 0) << fAvahi.Problem();
        // The withdrawn one is told removed once the new browser has told all it knows.
        EXPECT_TRUE(vardo::test::RunLoopUntil([&] {
            return Announced(seen, r.announcedAfter) == 1 && Announced(seen, r.leaves) == 0 &&
                   fLog->Count("browsing again") == size_t(round);
        })) << fLog->Text() << Lines(seen.events);
        EXPECT_TRUE(vardo::test::RunLoopUntil([&] { return Announced(seen, cameraName) == 1; })) << Lines(seen.events);
    }
    EXPECT_EQ(fLog->Count("waiting for avahi-daemon"), 2u) << fLog->Text();
    EndBrowse(b);
    announcement.reset();
    door.Stop();
}

// Started while no daemon runs, a browse waits for one, and a resolve asked then is answered
// once it is there.
TEST_P(AvahiDaemonEitherWay, ABrowseStartedBeforeTheDaemonWaitsForIt) {
    fAvahi.StopDaemon(SIGTERM);
    Seen seen;
    CFNetServiceBrowserRef b = Browse(&seen);
    ASSERT_TRUE(b);
    CFNetServiceClientContext ctx{0, &seen, nullptr, nullptr, nullptr};
    CFNetServiceRef s = CFNetServiceCreate(nullptr, CFSTR("local."), CFSTR("_ptp._tcp."), CFSTR("Late"), 0);
    ASSERT_TRUE(CFNetServiceSetClient(s, ResolveCB, &ctx));
    CFNetServiceScheduleWithRunLoop(s, CFRunLoopGetCurrent(), kCFRunLoopCommonModes);
    ASSERT_TRUE(CFNetServiceResolveWithTimeout(s, 0, nullptr));
    ASSERT_TRUE(vardo::test::RunLoopUntil([&] { return fLog->Count("waiting for avahi-daemon") == 1; })) << fLog->Text();
    ASSERT_TRUE(fAvahi.StartDaemon()) << fAvahi.Problem();
    ASSERT_GE(fAvahi.Publish({"-s", "Late", "_ptp._tcp", "15743"}), 0) << fAvahi.Problem();
    EXPECT_TRUE(vardo::test::RunLoopUntil([&] { return Announced(seen, "Late") == Instances() && !seen.resolved.empty(); }))
        << fLog->Text();
    if (!seen.resolved.empty()) {
        EXPECT_EQ(seen.resolved[0], std::string(vardo::test::OwnAvahi::kAddress) + ":15743");
    }
    EXPECT_EQ(fLog->Count("waiting for avahi-daemon"), 1u) << fLog->Text();
    CFNetServiceUnscheduleFromRunLoop(s, CFRunLoopGetCurrent(), kCFRunLoopCommonModes);
    CFNetServiceSetClient(s, nullptr, nullptr);
    CFNetServiceCancel(s);
    CFRelease(s);
    EndBrowse(b);
}

namespace {

// A resolve of the _ptp._tcp service of that name, its answers into seen, on this thread's loop.
CFNetServiceRef ScheduledResolve(const char* name, Seen* seen) {
    CFNetServiceClientContext ctx{0, seen, nullptr, nullptr, nullptr};
    CFStringRef text = CFStringCreateWithCString(nullptr, name, kCFStringEncodingUTF8);
    CFNetServiceRef s = CFNetServiceCreate(nullptr, CFSTR("local."), CFSTR("_ptp._tcp."), text, 0);
    CFRelease(text);
    CFNetServiceSetClient(s, ResolveCB, &ctx);
    CFNetServiceScheduleWithRunLoop(s, CFRunLoopGetCurrent(), kCFRunLoopCommonModes);
    return s;
}

// Each resolve has answered or failed (bounded: a resolve that finds no address of one family
// waits for the daemon's time-out).
bool EachAnswered(const std::vector<Seen>& seen) {
    return vardo::test::RunLoopUntil([&] {
        for (const Seen& s : seen)
            if (s.resolved.empty() && s.lastError.error == 0)
                return false;
        return true;
    }, std::chrono::seconds(60));
}

void EndResolves(const std::vector<CFNetServiceRef>& services) {
    for (CFNetServiceRef s : services) {
        CFNetServiceUnscheduleFromRunLoop(s, CFRunLoopGetCurrent(), kCFRunLoopCommonModes);
        CFNetServiceSetClient(s, nullptr, nullptr);
        CFNetServiceCancel(s);
        CFRelease(s);
    }
}

} // namespace

// An announcement is of the link it is heard on: an address that cannot be a device of that
// link is refused with a line, and the resolve fails as if nothing answered.
TEST_P(AvahiDaemonEitherWay, AnnouncedAddressesOffTheLinkAreRefused) {
    struct Case {
        const char* name;
        const char* address; // NULL: the daemon's own host, on the link
        const char* said;
    };
    const Case cases[] = {
        {"On the link", nullptr, nullptr},
        {"Elsewhere", "192.0.2.55", "outside the networks of vardo0"},
        {"Loopback", "127.0.0.1", "a loopback address"},
        {"Loopback6", "::1", "a loopback address"},
        {"Unspecified", "0.0.0.0", "the unspecified address"},
        {"Multicast", "224.0.0.251", "a multicast address"},
        {"Broadcast", "255.255.255.255", "the broadcast address"},
        {"Link broadcast", "10.77.0.255", "the broadcast address of vardo0"},
    };
    std::vector<Seen> seen(std::size(cases));
    std::vector<CFNetServiceRef> services;
    int host = 0;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        std::vector<std::string> args{"-s", c.name, "_ptp._tcp", "15740"};
        if (c.address) {
            std::string name = "other" + std::to_string(++host) + ".local";
            ASSERT_GE(fAvahi.Publish({"-a", "-R", name, c.address}), 0) << fAvahi.Problem();
            args.insert(args.begin() + 1, {"-H", name});
        }
        ASSERT_GE(fAvahi.Publish(args), 0) << fAvahi.Problem();
        services.push_back(ScheduledResolve(c.name, &seen[i]));
    }
    // All at once: a resolve that finds no address of one family waits for the daemon's time-out.
    for (CFNetServiceRef s : services)
        ASSERT_TRUE(CFNetServiceResolveWithTimeout(s, 0, nullptr));
    EXPECT_TRUE(EachAnswered(seen));
    std::string said = fLog->Text();
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        if (!c.said) {
            EXPECT_EQ(seen[i].resolved, std::vector<std::string>{std::string(vardo::test::OwnAvahi::kAddress) + ":15740"});
            continue;
        }
        EXPECT_TRUE(seen[i].resolved.empty());
        EXPECT_EQ(seen[i].lastError.error, kCFNetServicesErrorUnknown);
        std::string line = std::string("\"") + c.name + "\" announces " + c.address + ", " + c.said + ": refused";
        EXPECT_NE(said.find(line), std::string::npos) << line << "\n" << said;
    }
    EndResolves(services);
}

// A host announced with one address on both links: the daemon's answer from the link whose
// network it is not is refused, and the other link's answer is the one handed on, whichever
// link the daemon answers from first.
TEST_P(AvahiDaemonOnTwoLinksEitherWay, AnAddressRefusedOnOneLinkGivesWayToTheLinkItIsOf) {
    struct Case {
        const char* name;
        const char* address;
    };
    const Case cases[] = {{"Of the first link", "10.77.0.9"}, {"Of the second link", "10.78.0.9"}};
    std::vector<Seen> seen(std::size(cases));
    std::vector<CFNetServiceRef> services;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        std::string host = "host" + std::to_string(i) + ".local";
        ASSERT_GE(fAvahi.Publish({"-a", "-R", host, c.address}), 0) << fAvahi.Problem();
        ASSERT_GE(fAvahi.Publish({"-s", "-H", host, c.name, "_ptp._tcp", "15740"}), 0) << fAvahi.Problem();
        services.push_back(ScheduledResolve(c.name, &seen[i]));
    }
    for (CFNetServiceRef s : services)
        ASSERT_TRUE(CFNetServiceResolveWithTimeout(s, 0, nullptr));
    EXPECT_TRUE(EachAnswered(seen));
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(seen[i].resolved, std::vector<std::string>{std::string(cases[i].address) + ":15740"});
        EXPECT_EQ(seen[i].lastError.error, 0);
    }
    // The daemon answered one of them first from the link it is not of.
    EXPECT_GE(fLog->Count("outside the networks of vardo"), 1u) << fLog->Text();
    EndResolves(services);
}

// Another machine on the link announces a service through its own daemon: the browse finds it
// and the resolve gives that machine's address on the link, over the transport the service was
// heard on (with IPv6 on, the instance heard over IPv6 has no A record).
TEST_P(AvahiDaemonEitherWay, AServiceOfAnotherMachineResolvesToItsAddressOnTheLink) {
    ASSERT_EQ(fAvahi.StartPeer(), "");
    ASSERT_GE(fAvahi.PublishFromPeer({"-s", "Camera elsewhere", "_ptp._tcp", "15744", "ModelName=Vardo W1"}), 0)
        << fAvahi.Problem();
    Seen seen;
    CFNetServiceBrowserRef b = Browse(&seen);
    ASSERT_TRUE(b);
    ASSERT_TRUE(vardo::test::RunLoopUntil([&] { return Announced(seen, "Camera elsewhere") > 0; })) << Lines(seen.events);
    CFNetServiceRef s = ScheduledResolve("Camera elsewhere", &seen);
    ASSERT_TRUE(CFNetServiceResolveWithTimeout(s, 5.0, nullptr));
    EXPECT_TRUE(vardo::test::RunLoopUntil([&] { return !seen.resolved.empty() || seen.lastError.error != 0; }));
    ASSERT_FALSE(seen.resolved.empty()) << seen.lastError.error << "\n" << fLog->Text();
    EXPECT_EQ(seen.resolved[0], std::string(vardo::test::OwnAvahi::kPeerAddress) + ":15744");
    CFDictionaryRef txt = CFNetServiceCreateDictionaryWithTXTData(nullptr, CFNetServiceGetTXTData(s));
    ASSERT_NE(txt, nullptr);
    EXPECT_EQ(Value(txt, "ModelName"), "Vardo W1");
    CFRelease(txt);
    EndResolves({s});
    EndBrowse(b);
}

// A service the caller has forgotten is not told removed, and a new listing tells it again
// while it is announced, without its announcing itself anew; those still known are not told
// twice, and one forgotten that went meanwhile is not told at all.
TEST_F(AvahiDaemon, AForgottenServiceIsToldAgainWhenTheBrowserListsAgain) {
    for (const char* name : {"Kept", "Forgotten", "Forgotten and gone"})
        ASSERT_GE(fAvahi.Publish({"-s", name, "_ptp._tcp", "15745"}), 0) << fAvahi.Problem();
    const int gone = 2;
    Seen seen, watch; // watch: a browse that forgets nothing, to see the withdrawal done
    CFNetServiceBrowserRef b = Browse(&seen);
    CFNetServiceBrowserRef w = Browse(&watch);
    ASSERT_TRUE(b && w);
    ASSERT_TRUE(vardo::test::RunLoopUntil([&] {
        return Announced(seen, "Kept") == 1 && Announced(seen, "Forgotten") == 1 && Announced(seen, "Forgotten and gone") == 1 &&
               Announced(watch, "Forgotten and gone") == 1;
    })) << Lines(seen.events);
    for (CFStringRef name : {CFSTR("Forgotten"), CFSTR("Forgotten and gone")}) {
        CFNetServiceRef s = CFNetServiceCreate(nullptr, CFSTR("local."), CFSTR("_ptp._tcp."), name, 0);
        vardo::CFNetServiceBrowserForget(b, s);
        CFRelease(s);
    }
    fAvahi.Withdraw(gone);
    // The daemon has let it go once another browse is told so: the listing below cannot hold it.
    ASSERT_TRUE(vardo::test::RunLoopUntil([&] { return Announced(watch, "Forgotten and gone") == 0; })) << Lines(watch.events);
    EndBrowse(w);
    ASSERT_GE(fAvahi.Publish({"-s", "After", "_ptp._tcp", "15745"}), 0) << fAvahi.Problem();
    ASSERT_TRUE(vardo::test::RunLoopUntil([&] { return Announced(seen, "After") == 1; })) << Lines(seen.events);
    vardo::CFNetServiceBrowserListAgain(b);
    EXPECT_TRUE(vardo::test::RunLoopUntil([&] { return Announced(seen, "Forgotten") == 2; })) << Lines(seen.events);
    ASSERT_GE(fAvahi.Publish({"-s", "Last", "_ptp._tcp", "15745"}), 0) << fAvahi.Problem();
    ASSERT_TRUE(vardo::test::RunLoopUntil([&] { return Announced(seen, "Last") == 1; })) << Lines(seen.events);
    EXPECT_EQ(seen.events.size(), 6u) << Lines(seen.events);
    EXPECT_EQ(Announced(seen, "Kept"), 1) << Lines(seen.events);
    EXPECT_EQ(Announced(seen, "Forgotten and gone"), 1) << Lines(seen.events);
    EndBrowse(b);
}

namespace {

// The daemons as shipped, the other machine on the link with no IPv4 address yet: its service
// is heard over IPv6 alone, its host name has no A record.
class AvahiDaemonWithAPeerOverIPv6First : public AvahiDaemon {
protected:
    AvahiDaemonWithAPeerOverIPv6First() {
        fLinks.ipv6 = true;
        fLinks.peerIPv4 = false;
    }
};

// One resolve of the service of that name, until it answers or fails.
Seen ResolveOnce(const std::string& name) {
    std::vector<Seen> seen(1);
    CFNetServiceRef s = ScheduledResolve(name.c_str(), &seen[0]);
    EXPECT_TRUE(CFNetServiceResolveWithTimeout(s, 0, nullptr));
    EXPECT_TRUE(EachAnswered(seen));
    EndResolves({s});
    return seen[0];
}

} // namespace

// ---- Namesakes of two links

namespace {

// The interfaces the browse told the service of this name on: one service each, retained.
struct Heard {
    std::string name;
    std::vector<CFNetServiceRef> services;
};

void HeardCB(CFNetServiceBrowserRef, CFOptionFlags flags, CFTypeRef service, CFStreamError*, void* info) {
    auto* heard = static_cast<Heard*>(info);
    auto s = static_cast<CFNetServiceRef>(const_cast<void*>(service));
    if ((flags & kCFNetServiceFlagRemove) || Text(CFNetServiceGetName(s)) != heard->name)
        return;
    for (CFNetServiceRef h : heard->services)
        if (vardo::CFNetServiceGetInterfaceIndex(h) == vardo::CFNetServiceGetInterfaceIndex(s))
            return;
    heard->services.push_back(static_cast<CFNetServiceRef>(const_cast<void*>(CFRetain(s))));
}

} // namespace

// While the service offers only IPv6 addresses, its resolves fail and the log says why, once
// however often it is asked. Once the machine has its IPv4 address the service is heard over
// IPv4 as well, its A record there alone: a resolve asked after both were heard asks over each
// transport the service was heard on, and finds the address (asked over any, the daemon answers
// from the instance it heard over IPv6, which has no A record).
TEST_F(AvahiDaemonWithAPeerOverIPv6First, ItsResolvesSayItOffersOnlyIPv6ThenFindItsIPv4Address) {
    ASSERT_EQ(fAvahi.StartPeer(), "");
    const char* name = "Camera over IPv6 first";
    ASSERT_GE(fAvahi.PublishFromPeer({"-s", name, "_ptp._tcp", "15745"}), 0) << fAvahi.Problem();
    Seen browsed;
    CFNetServiceBrowserRef b = Browse(&browsed);
    ASSERT_TRUE(b);
    ASSERT_TRUE(vardo::test::RunLoopUntil([&] { return Announced(browsed, name) == 1; })) << Lines(browsed.events);

    const std::string line = "Bonjour: the service \"Camera over IPv6 first\" offers only IPv6 addresses (fe80::";
    for (int k = 0; k < 2; ++k) {
        Seen seen = ResolveOnce(name);
        EXPECT_TRUE(seen.resolved.empty());
        EXPECT_EQ(seen.lastError.error, kCFNetServicesErrorUnknown);
    }
    EXPECT_EQ(fLog->Count(line), 1u) << fLog->Text();

    ASSERT_EQ(fAvahi.AddPeerIPv4(), "");
    ASSERT_TRUE(vardo::test::RunLoopUntil([&] { return Announced(browsed, name) == 2; })) << Lines(browsed.events);
    Seen seen = ResolveOnce(name);
    ASSERT_FALSE(seen.resolved.empty()) << seen.lastError.error << "\n" << fLog->Text();
    EXPECT_EQ(seen.resolved[0], std::string(vardo::test::OwnAvahi::kPeerAddress) + ":15745");
    EXPECT_EQ(fLog->Count(line), 1u) << fLog->Text();
    EndBrowse(b);
}

// A service name goes into the refusal line with its control characters escaped: a newline in
// it neither ends the line nor starts one that seems the agent's own.
TEST_F(AvahiDaemon, APeersServiceNameIsLoggedWithItsControlCharactersEscaped) {
    const std::string name = "Cam\nBonjour: forged \x1B[2J";
    ASSERT_GE(fAvahi.Publish({"-a", "-R", "hostile.local", "192.0.2.55"}), 0) << fAvahi.Problem();
    ASSERT_GE(fAvahi.Publish({"-s", "-H", "hostile.local", name, "_ptp._tcp", "15740"}), 0) << fAvahi.Problem();
    EXPECT_TRUE(ResolveOnce(name).resolved.empty());
    const std::string said = fLog->Text();
    EXPECT_NE(said.find("\"Cam\\x0ABonjour: forged \\x1B[2J\" announces 192.0.2.55, outside the networks of vardo0: "
                        "refused\n"),
        std::string::npos)
        << said;
    EXPECT_EQ(said.find("\nBonjour: forged"), std::string::npos) << said;
    EXPECT_EQ(said.find('\x1B'), std::string::npos) << said;
}

// Two machines, one on each link, announce a camera of the same name: the browse tells two
// services, one per interface, and each resolves to its own machine's address and port, whichever
// the daemon heard first.
TEST_P(AvahiDaemonOnTwoLinksEitherWay, NamesakesOfTwoLinksAreTwoServicesEachResolvedOnItsLink) {
    ASSERT_EQ(fAvahi.StartPeer(), "");
    ASSERT_EQ(fAvahi.StartPeerOnSecondLink(), "");
    ASSERT_GE(fAvahi.PublishFromPeer({"-s", "Camera", "_ptp._tcp", "15751"}), 0) << fAvahi.Problem();
    ASSERT_GE(fAvahi.PublishFromSecondPeer({"-s", "Camera", "_ptp._tcp", "15752"}), 0) << fAvahi.Problem();
    Heard heard{"Camera", {}};
    CFNetServiceClientContext ctx{0, &heard, nullptr, nullptr, nullptr};
    CFNetServiceBrowserRef b = CFNetServiceBrowserCreate(nullptr, HeardCB, &ctx);
    CFNetServiceBrowserScheduleWithRunLoop(b, CFRunLoopGetCurrent(), kCFRunLoopCommonModes);
    ASSERT_TRUE(CFNetServiceBrowserSearchForServices(b, CFSTR(""), CFSTR("_ptp._tcp."), nullptr));
    ASSERT_TRUE(vardo::test::RunLoopUntil([&] { return heard.services.size() == 2; }, std::chrono::seconds(60)));
    std::vector<Seen> seen(2);
    std::vector<CFNetServiceRef> resolves;
    for (size_t i = 0; i < 2; ++i) {
        CFNetServiceRef h = heard.services[i];
        CFNetServiceRef s = vardo::CFNetServiceCreateOnInterface(nullptr, CFNetServiceGetDomain(h),
            CFNetServiceGetType(h), CFNetServiceGetName(h), vardo::CFNetServiceGetInterfaceIndex(h));
        CFNetServiceClientContext rctx{0, &seen[i], nullptr, nullptr, nullptr};
        CFNetServiceSetClient(s, ResolveCB, &rctx);
        CFNetServiceScheduleWithRunLoop(s, CFRunLoopGetCurrent(), kCFRunLoopCommonModes);
        ASSERT_TRUE(CFNetServiceResolveWithTimeout(s, 0, nullptr));
        resolves.push_back(s);
    }
    EXPECT_TRUE(EachAnswered(seen));
    for (size_t i = 0; i < 2; ++i) {
        const bool first = vardo::CFNetServiceGetInterfaceIndex(heard.services[i]) ==
                           if_nametoindex(vardo::test::OwnAvahi::kLink);
        SCOPED_TRACE(first ? "the first link" : "the second link");
        ASSERT_FALSE(seen[i].resolved.empty()) << seen[i].lastError.error;
        EXPECT_EQ(seen[i].resolved[0], first ? std::string(vardo::test::OwnAvahi::kPeerAddress) + ":15751"
                                             : std::string(vardo::test::OwnAvahi::kSecondPeerAddress) + ":15752");
    }
    EndResolves(resolves);
    for (CFNetServiceRef h : heard.services)
        CFRelease(h);
    CFNetServiceBrowserInvalidate(b);
    CFRelease(b);
}
