// Skyhook's debug open in this process, on the test clock and the fake Bonjour backend: its
// wait for a camera runs out after 30 s with the browser left running, and a camera announced
// later is still resolved. (Connecting needs the device host: tests/module_test.cpp.)
#include "skyhook/CDebugOpenPath.h"

#include "netservices/FakeBonjour.h"
#include "skyhook/tests/support/SkyhookFixtures.h"
#include "testing/support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

namespace {

class DebugOpen : public ::testing::Test {
protected:
    void SetUp() override { setenv("VARDO_BONJOUR_FAKE_DIR", fFolder.path().c_str(), 1); }
    void TearDown() override { StopDebugOpenPath(); }
    vardo::test::TempFolder fFolder {"skyhook-bonjour"};
};

TEST_F(DebugOpen, WithNoCameraTheWaitEndsAfterThirtySecondsAndTheBrowseGoesOn)
{
    skyhooktest::TestClock clock;
    skyhooktest::LogCapture log;
    skyhooktest::ClockDriver driver(clock, 0.5);
    double start = clock.Seconds();
    EXPECT_EQ(DebugOpenUSBDevice(0), -50);
    EXPECT_GE(clock.Seconds() - start, 30.0);
    EXPECT_TRUE(log.Contains("CFRunLoopRunInMode returns 3. ")) << log.Text();
    EXPECT_FALSE(log.Contains("Resolve Bonjour service"));

    // A camera that comes afterwards is still seen and resolved.
    vardo::netservices::FakeAnnouncement a;
    a.name = "Vardo Camera";
    a.port = 15740;
    a.txt = {"ModelName=Vardo Camera"};
    ASSERT_TRUE(vardo::netservices::WriteFakeAnnouncement(fFolder.path(), "cam", a));
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!log.Contains("Resolve Bonjour service") && std::chrono::steady_clock::now() < deadline)
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.01, false);
    EXPECT_TRUE(log.Contains("Added")) << log.Text();
}

size_t Count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// Without a device host the connect request is refused (-50) and reported: the report shows
// that a connect was asked for.
TEST_F(DebugOpen, AResolvedCameraIsConnectedAndARemovedOneIsNot)
{
    const std::string kConnect = "[connectTCPIPDevice] ICDConnectTCPIPDevice returns -50.";
    skyhooktest::TestClock clock;
    skyhooktest::LogCapture log;
    skyhooktest::ClockDriver driver(clock, 0.5);
    // Seen on two interfaces; only IPv6 on one of them, which is handed on as it is.
    vardo::netservices::FakeAnnouncement a;
    a.name = "Vardo Camera";
    a.port = 15740;
    a.addresses = {"::1"};
    a.txt = {"ModelName=Vardo Camera"};
    ASSERT_TRUE(vardo::netservices::WriteFakeAnnouncement(fFolder.path(), "if1", a));
    EXPECT_EQ(DebugOpenUSBDevice(0), 0);
    EXPECT_TRUE(log.Contains("Added")) << log.Text();
    EXPECT_EQ(Count(log.Text(), kConnect), 1u) << log.Text();

    // The second interface comes and goes: its removal is resolved (the first interface still
    // answers) but not connected.
    a.addresses = {"127.0.0.1"};
    ASSERT_TRUE(vardo::netservices::WriteFakeAnnouncement(fFolder.path(), "if2", a));
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (Count(log.Text(), kConnect) < 2 && std::chrono::steady_clock::now() < deadline)
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.01, false);
    ASSERT_EQ(Count(log.Text(), kConnect), 2u) << log.Text();
    ASSERT_TRUE(vardo::netservices::WithdrawFakeAnnouncement(fFolder.path(), "if2"));
    deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!log.Contains("Removed") && std::chrono::steady_clock::now() < deadline)
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.01, false);
    EXPECT_TRUE(log.Contains("Removed")) << log.Text();
    EXPECT_EQ(Count(log.Text(), kConnect), 2u) << log.Text();
}

TEST_F(DebugOpen, TheGUIDComesFromTheRecordOrIsTheOneOfAnyInitiator)
{
    struct Case {
        std::string record;  // TXT bytes
        const char* guid;    // nullptr: no answer
    };
    const Case cases[] = {
        {std::string("\x32" "InitiatorGUID=0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9", 51),
            "0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9"},
        {std::string("\x0E" "ModelName=Cam1", 15), "FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF"},
        {std::string("\x09" "short", 6), nullptr},  // not a TXT record
    };
    for (const Case& c : cases) {
        CFDataRef data = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(c.record.data()), CFIndex(c.record.size()));
        CFStringRef guid = copyInitiatorGUIDFromTxtRecord(data);
        CFRelease(data);
        if (!c.guid) {
            EXPECT_EQ(guid, nullptr);
            continue;
        }
        ASSERT_NE(guid, nullptr);
        char text[64] = {};
        CFStringGetCString(guid, text, sizeof text, kCFStringEncodingUTF8);
        EXPECT_STREQ(text, c.guid);
        CFRelease(guid);
    }
    // Nothing to connect without all three.
    EXPECT_EQ(connectTCPIPDevice(nullptr, nullptr, nullptr), -50);
}

} // namespace
