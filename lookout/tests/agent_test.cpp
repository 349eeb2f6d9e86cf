// The agent's pairing check, its preference rules and its pinger.
#include "lookout/CInitiatorGUID.h"
#include "lookout/CMyPing.h"

#include "lookout/Common/TxtRecordKeys.h"
#include "corefoundation/CFNumber.h"
#include "corefoundation/CFPreferences.h"
#include "netservices/ICMPFacade.h"
#include "testing/support/StrayICMP.h"
#include "testing/support/TestSupport.h"
#include "toolbox/Clock.h"

#include <gtest/gtest.h>

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

class Prefs : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("XDG_CONFIG_HOME", fTemp.path().c_str(), 1);
        setenv("VARDO_SYSTEM_PREFERENCES_DIR", fTemp.Path("system").c_str(), 1);
        vardo::CFPreferencesResetForTesting();
    }
    void TearDown() override { vardo::CFPreferencesResetForTesting(); }
    void Set(const char* key, CFPropertyListRef value) {
        CFStringRef k = CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8);
        CFPreferencesSetAppValue(k, value, kLookoutDomain);
        CFPreferencesAppSynchronize(kLookoutDomain);
        CFRelease(k);
    }
    void SetText(const char* key, const char* text) {
        CFStringRef s = CFStringCreateWithCString(nullptr, text, kCFStringEncodingUTF8);
        Set(key, s);
        CFRelease(s);
    }
    vardo::test::TempFolder fTemp{"lookout"};
};

CFDataRef Txt(const std::string& entry) {
    std::string record(1, char(entry.size()));
    record += entry;
    record += std::string(1, char(10)) + "ModelName=";
    return CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(record.data()), CFIndex(record.size()));
}

} // namespace

TEST_F(Prefs, PingIntervalRules) {
    struct Case {
        int value; // -1000: absent
        double interval;
    };
    for (const Case& c : {Case{0, 0}, Case{-1000, 0}, Case{-3, 5}, Case{4, 5}, Case{5, 5}, Case{60, 60},
             Case{61, 5}, Case{3600, 5}}) {
        if (c.value == -1000) {
            Set("PingIntervalInSeconds", nullptr);
        } else {
            CFNumberRef n = CFNumberCreate(nullptr, kCFNumberIntType, &c.value);
            Set("PingIntervalInSeconds", n);
            CFRelease(n);
        }
        double interval = 5.0;
        ReadPingInterval(&interval);
        EXPECT_EQ(interval, c.interval) << c.value;
    }
    SetText("PingIntervalInSeconds", "ten"); // not a number: the constructed 5.0 stays
    double interval = 5.0;
    ReadPingInterval(&interval);
    EXPECT_EQ(interval, 5.0);
}

TEST_F(Prefs, InitiatorGUIDFormat) {
    struct Case {
        const char* text;
        bool valid;
    };
    for (const Case& c : {Case{"0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9", true},
             Case{"0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9", true}, Case{"0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F", false},
             Case{"0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F90", false}, Case{"0A1B2C3D4-E5F-6071-8293-A4B5C6D7E8F9", false},
             Case{"0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8Fg", false}}) {
        SetText("InitiatorGUID", c.text);
        CInitiatorGUID guid;
        EXPECT_EQ(guid.IsValid(), c.valid) << c.text;
    }
    Set("InitiatorGUID", nullptr);
    EXPECT_FALSE(CInitiatorGUID().IsValid());
}

TEST_F(Prefs, OnlyACameraPairedWithThisComputerIsAccepted) {
    SetText("InitiatorGUID", "0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9");
    CInitiatorGUID mine;
    ASSERT_TRUE(mine.IsValid());
    struct Case {
        std::string entry;
        bool accepted;
    };
    const Case cases[] = {
        {"InitiatorGUID=0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9", true},
        {"InitiatorGUID=0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9", true}, // case does not matter
        {"InitiatorGUID=FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF", true}, // any initiator
        {"InitiatorGUID=11111111-2222-3333-4444-555555555555", false},
        {"InitiatorGUID=", false},
        {"InitiatorGUID=0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9-and-more", false},
        {"OtherKey=0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9", false},
    };
    for (const Case& c : cases) {
        CFDataRef txt = Txt(c.entry);
        EXPECT_EQ(checkInitiatorGUID(mine, txt), c.accepted) << c.entry;
        CFRelease(txt);
    }
    EXPECT_FALSE(checkInitiatorGUID(mine, nullptr));
    const UInt8 broken[] = {40, 'a'};
    CFDataRef bad = CFDataCreate(nullptr, broken, sizeof broken);
    EXPECT_FALSE(checkInitiatorGUID(mine, bad));
    CFRelease(bad);
}

TEST(Pinger, LoopbackAnswersAndBadAddressesAreRefused) {
    CMyPing ping;
    EXPECT_FALSE(ping.Init(CFSTR("fe80::1"), 1));
    EXPECT_FALSE(ping.Init(CFSTR("255.255.255.255"), 1));
    if (!ping.Init(CFSTR("127.0.0.1"), 1))
        GTEST_SKIP() << "no ICMP socket may be opened here";
    EXPECT_TRUE(ping.Ping());
    EXPECT_TRUE(ping.Ping()); // the sequence moves on with each ping
    ping.Close();
    EXPECT_FALSE(ping.Ping());
}

namespace {

// Runs on one processor while it lives: what is sent to the loopback then arrives in the order
// it was sent.
class OneProcessor {
public:
    OneProcessor() {
        fPinned = sched_getaffinity(0, sizeof fAll, &fAll) == 0;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(sched_getcpu(), &one);
        fPinned = fPinned && sched_setaffinity(0, sizeof one, &one) == 0;
    }
    ~OneProcessor() {
        if (fPinned)
            sched_setaffinity(0, sizeof fAll, &fAll);
    }
    bool Pinned() const { return fPinned; }

private:
    cpu_set_t fAll;
    bool fPinned = false;
};

// Moves the calling thread into a network namespace of its own with its loopback up, so that
// the stray ICMP a test sends there reaches no other process's pinger; empty when done, else
// why not.
std::string OwnLoopback() {
    if (unshare(CLONE_NEWNET) != 0)
        return std::string("no network namespace of the test's own: ") + std::strerror(errno);
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq lo{};
    std::strcpy(lo.ifr_name, "lo");
    bool up = fd >= 0 && ioctl(fd, SIOCGIFFLAGS, &lo) == 0;
    lo.ifr_flags = short(lo.ifr_flags | IFF_UP);
    up = up && ioctl(fd, SIOCSIFFLAGS, &lo) == 0;
    const int error = errno;
    if (fd >= 0)
        close(fd);
    return up ? "" : std::string("the loopback does not come up: ") + std::strerror(error);
}

} // namespace

// What else reaches a pinger's socket before its reply: with a raw socket (root) every ICMP
// message of the machine, with a ping socket the replies to its own earlier requests. Each case
// is queued between one answered ping and the next; that ping then reads it first.
TEST(Pinger, WhatIsNotThisRequestsReplyIsSetAside) {
    const uint16_t mine = uint16_t(getpid() & 0xFFFF), other = uint16_t(mine ^ 0x5A5A);
    auto echoRequest = [&](uint16_t seq) {
        std::vector<uint8_t> request = vardo::test::EchoReply(mine, seq);
        request[0] = 8;
        return request;
    };
    auto redirect = [&](std::vector<uint8_t> error) {
        error[0] = 5; // "redirect for the host": it went on by another road
        return error;
    };
    using vardo::test::EchoReply;
    using vardo::test::HostUnreachable;
    struct Case {
        const char* what;
        std::vector<std::vector<uint8_t>> queued;
        bool answered;
    } cases[] = {
        {"a late reply to the request before", {EchoReply(mine, 0)}, true},
        {"another process's reply", {EchoReply(other, 1)}, true},
        {"an error about a connect elsewhere", {HostUnreachable("127.0.0.1", "10.255.255.1")}, true},
        {"an error about an earlier request", {HostUnreachable("127.0.0.1", "127.0.0.1", echoRequest(0))}, true},
        {"an error about a request like this one to another address",
            {HostUnreachable("127.0.0.1", "10.255.255.1", echoRequest(1))}, true},
        {"all of them, twice over",
            {EchoReply(mine, 0), EchoReply(other, 1), HostUnreachable("127.0.0.1", "10.255.255.1"),
                EchoReply(mine, 0), HostUnreachable("127.0.0.1", "10.255.255.1", echoRequest(1)), EchoReply(other, 1)},
            true},
        {"a redirect about this very request",
            {redirect(HostUnreachable("127.0.0.1", "127.0.0.1", echoRequest(1)))}, true},
        // The camera cannot be reached: the ping fails though a reply comes after.
        {"an error about this very request", {HostUnreachable("127.0.0.1", "127.0.0.1", echoRequest(1))}, false},
    };
    if (std::string why = OwnLoopback(); !why.empty())
        GTEST_SKIP() << why;
    OneProcessor pinned;
    ASSERT_TRUE(pinned.Pinned());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CMyPing ping;
        if (!ping.Init(CFSTR("127.0.0.1"), 1) || vardo::bsd::LastICMPSocketKind() != 'r')
            GTEST_SKIP() << "no raw ICMP socket may be opened here";
        ASSERT_TRUE(ping.Ping());
        for (const auto& message : c.queued)
            ASSERT_EQ(vardo::test::SendICMP("127.0.0.1", message), "");
        EXPECT_EQ(ping.Ping(), c.answered);
        EXPECT_TRUE(ping.Ping()); // the next request is answered as ever
    }
}

// Other traffic never holds a ping past its time-out, on the injectable clock: here each look at
// the clock finds 0.3 s gone, and the reply waits behind a flood of other processes' replies.
TEST(Pinger, OtherTrafficNeverHoldsAPingPastItsTimeOut) {
    if (std::string why = OwnLoopback(); !why.empty())
        GTEST_SKIP() << why;
    CMyPing ping;
    if (!ping.Init(CFSTR("127.0.0.1"), 1) || vardo::bsd::LastICMPSocketKind() != 'r')
        GTEST_SKIP() << "no raw ICMP socket may be opened here";
    OneProcessor pinned;
    ASSERT_TRUE(pinned.Pinned());
    const uint16_t other = uint16_t((getpid() & 0xFFFF) ^ 0x5A5A);
    for (int k = 0; k < 20; ++k)
        ASSERT_EQ(vardo::test::SendICMP("127.0.0.1", vardo::test::EchoReply(other, uint16_t(k))), "");
    auto looks = std::make_shared<int>(0);
    vardo::SetClockForTesting([looks] { return vardo::MonoDuration(std::chrono::milliseconds(300) * ++*looks); });
    EXPECT_FALSE(ping.Ping());
    vardo::SetClockForTesting(nullptr);
    EXPECT_LE(*looks, 6);
    EXPECT_TRUE(ping.Ping());
}
