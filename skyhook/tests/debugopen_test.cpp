// Skyhook's debug open in this process, on the test clock and the fake Bonjour backend: its
// wait for a camera runs out after 30 s with the browser left running, and a camera announced
// later is still resolved. (Connecting needs the device host: tests/module_test.cpp.)
#include "skyhook/CDebugOpenPath.h"

#include "netservices/FakeBonjour.h"
#include "support/SkyhookFixtures.h"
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
