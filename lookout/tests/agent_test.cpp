// The agent's pairing check, its preference rules and its pinger.
#include "lookout/CInitiatorGUID.h"
#include "lookout/CMyPing.h"

#include "lookout/Common/TxtRecordKeys.h"
#include "corefoundation/CFNumber.h"
#include "corefoundation/CFPreferences.h"
#include "netservices/ICMPFacade.h"
#include "testing/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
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
