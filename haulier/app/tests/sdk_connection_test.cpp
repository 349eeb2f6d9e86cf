// The program's tie to the SDK: the ten names bound in order (the first missing ends it), the
// source opened and closed through the bound entry points, the two callbacks the SDK calls, and
// the real SDK bundle loaded by its folder.
#include "haulier/app/HLSDKConnection.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// A fake SDK: what each entry point was asked, and what it answers.
struct FakeSDK {
    // Names in the order the entry points were reached; an empty list is how the tests prove that
    // nothing was sent to the SDK.
    std::vector<std::string> calls;
    vkResult openResult = 0;
    vkResult registerResult = 0;
    // Starts at 99, a value no test expects, so an option that was never passed cannot be mistaken
    // for the 1 checked later.
    UInt32 openOption = 99;
    UInt8 openedRecord[156] = {};
    HLVersionInfo startVersion{};
    UInt32 startRole = 0;
    HLEventCallback haulierCallback = nullptr, deviceCallback = nullptr;
    UInt32 haulierContext = 0, deviceContext = 0;
};
// The entry points are plain functions with no room for a test object, so they reach the current
// fake through this pointer. It is valid only between SetUp and TearDown; a call outside that span
// would dereference null.
FakeSDK* gSDK = nullptr;
// Only its address is used, as a source handle that is not null and can be recognised later.
int gSourceRecord = 0;

vkResult Send(vkHSource, const void*, uint32_t, void*, uint32_t, uint32_t*) {
    gSDK->calls.push_back("VKSendPTPCommand");
    return 0;
}
vkResult Start(HLVersionInfo* v, UInt32 role) {
    gSDK->calls.push_back("VKStartSDK");
    gSDK->startVersion = *v;
    gSDK->startRole = role;
    return 0;
}
// push_back returns nothing, so the comma expression records the call and then yields 0 as the
// result.
vkResult Finish() { return gSDK->calls.push_back("VKFinishSDK"), 0; }
vkResult Version(HLVersionInfo*) { return gSDK->calls.push_back("VKGetSDKVersion"), 0; }
// The handle is cleared before anything else, so a refused open leaves the caller with null, while
// the call, option and record are still kept for the test to read.
vkResult Open(const void* record, vkHSource* out, UInt32 option) {
    gSDK->calls.push_back("VKOpenSourceEx");
    *out = nullptr;
    gSDK->openOption = option;
    std::memcpy(gSDK->openedRecord, record, 156);
    if (gSDK->openResult == 0)
        *out = &gSourceRecord;
    return gSDK->openResult;
}
vkResult Close(vkHSource) { return gSDK->calls.push_back("VKCloseSourceEx"), 0; }
// Keeps the callback and its context so that a test can later raise events the way the SDK would.
vkResult RegisterHL(HLEventCallback cb, UInt32 context, UInt32* out) {
    gSDK->calls.push_back("VKRegisterHaulierCallbackFunction");
    gSDK->haulierCallback = cb;
    gSDK->haulierContext = context;
    *out = 5;
    return gSDK->registerResult;
}
vkResult UnregisterHL(UInt32) { return gSDK->calls.push_back("VKUnRegisterHaulierCallbackFunction"), 0; }
vkResult RegisterEv(vkHSource, HLEventCallback cb, UInt32 context, UInt32* out) {
    gSDK->calls.push_back("VKRegisterEventCallbackFunctionEx");
    gSDK->deviceCallback = cb;
    gSDK->deviceContext = context;
    *out = 1;
    return 0;
}
vkResult UnregisterEv(UInt32) { return gSDK->calls.push_back("VKUnregisterEventCallbackFunctionEx"), 0; }

// The order is part of the test: the names asked for are compared with this table index by index,
// so moving a row changes the expected binding order.
const std::vector<std::pair<std::string, void*>> kTable = {
    {"VKSendPTPCommand", reinterpret_cast<void*>(Send)},
    {"VKStartSDK", reinterpret_cast<void*>(Start)},
    {"VKFinishSDK", reinterpret_cast<void*>(Finish)},
    {"VKGetSDKVersion", reinterpret_cast<void*>(Version)},
    {"VKOpenSourceEx", reinterpret_cast<void*>(Open)},
    {"VKCloseSourceEx", reinterpret_cast<void*>(Close)},
    {"VKRegisterHaulierCallbackFunction", reinterpret_cast<void*>(RegisterHL)},
    {"VKUnRegisterHaulierCallbackFunction", reinterpret_cast<void*>(UnregisterHL)},
    {"VKRegisterEventCallbackFunctionEx", reinterpret_cast<void*>(RegisterEv)},
    {"VKUnregisterEventCallbackFunctionEx", reinterpret_cast<void*>(UnregisterEv)},
};

// GoogleTest builds a new fixture for each test, so the fake, engine and connection start fresh;
// only the globals have to be reset by hand.
class SDKConnection : public ::testing::Test {
protected:
    void SetUp() override {
        gSDK = &sdk;
        // Cleared first, so that a pointer left by an earlier test cannot pass for one bound here.
        pVKSendPTPCommand = nullptr;
        ASSERT_TRUE(connection.getSDKFunctionPtr(Lookup()));
        // Each hook only appends its name, so comparing the whole list checks which program
        // actions ran, how often and in what order.
        connection.program.iconOn = [this] { program.push_back("iconOn"); };
        connection.program.iconOff = [this] { program.push_back("iconOff"); };
        connection.program.terminateApplication = [this] { program.push_back("terminate"); };
        connection.program.closeViewer = [this] { program.push_back("closeViewer"); };
        connection.program.abortModalAlert = [this] { program.push_back("abortModal"); };
        connection.program.stopModalAlert = [this] { program.push_back("stopModal"); };
    }
    void TearDown() override {
        pVKSendPTPCommand = nullptr;
        gSDK = nullptr;
    }
    // Builds a resolver over kTable that answers null for the withheld name even though the table
    // has it. The name is captured by value because the resolver outlives the argument.
    static std::function<void*(const char*)> Lookup(const std::string& without = "") {
        return [without](const char* name) -> void* {
            if (name == without)
                return nullptr;
            for (const auto& [n, p] : kTable)
                if (n == name)
                    return p;
            return nullptr;
        };
    }
    // Raises an event with the context given at registration. registerHaulierCallback must have
    // succeeded first, or the stored callback is still null.
    UInt32 Haulier(UInt32 code) {
        HLEventParam p{code, nullptr, 0, sdk.haulierContext};
        return sdk.haulierCallback(&p);
    }
    UInt32 Device(UInt32 code) {
        HLEventParam p{code, nullptr, 0, sdk.deviceContext};
        return sdk.deviceCallback(&p);
    }

    FakeSDK sdk;
    // Declared before the connection, which is constructed from it and must be destroyed before
    // it.
    LoadBundle engine;
    HLSDKConnection connection{engine};
    std::vector<std::string> program;
};

// Withholds each name in turn. With VKFinishSDK missing, for example, the lookup must see exactly
// three names: the two before it and VKFinishSDK itself.
TEST_F(SDKConnection, TheTenNamesAreBoundInOrderAndTheFirstMissingEndsTheBinding) {
    for (const auto& [missing, unused] : kTable) {
        SCOPED_TRACE(missing);
        std::vector<std::string> asked;
        HLSDKConnection c(engine);
        auto lookup = Lookup(missing);
        EXPECT_FALSE(c.getSDKFunctionPtr([&](const char* n) { return asked.push_back(n), lookup(n); }));
        EXPECT_FALSE(c.bound());
        ASSERT_FALSE(asked.empty());
        EXPECT_EQ(asked.back(), missing);  // nothing looked up after the missing name
        for (size_t i = 0; i < asked.size(); ++i)
            EXPECT_EQ(asked[i], kTable[i].first);
        // Unbound, nothing reaches an SDK.
        EXPECT_FALSE(c.startICAVKSDK());
        EXPECT_FALSE(c.startHaulier());
    }
    EXPECT_TRUE(sdk.calls.empty());
    // The last round resolved nine names before failing, and the global still points to Send: a
    // failed binding does not leave it null.
    EXPECT_EQ(pVKSendPTPCommand, reinterpret_cast<VKSendPTPCommandProc>(Send));
}

TEST_F(SDKConnection, TheSourceOpensWithTheHubsRecordAndClosesThroughTheBoundEntryPoints) {
    ASSERT_TRUE(connection.startICAVKSDK());
    EXPECT_EQ(sdk.startRole, 1u);
    EXPECT_EQ(sdk.startVersion.size, 40);
    EXPECT_EQ(sdk.startVersion.major, 7);
    EXPECT_EQ(sdk.startVersion.minor, 0);

    UInt8 record[156];
    // Since 7 is odd, the 156 bytes are all different modulo 256 (index 37 gives 259, stored as
    // 3), so a shifted or shortened copy would fail the comparison.
    for (int i = 0; i < 156; ++i)
        record[i] = UInt8(i * 7);
    connection.setSourceInfo(record);
    sdk.openResult = 0x0C00201E;  // held by another program
    EXPECT_FALSE(connection.startHaulier());
    EXPECT_EQ(engine.mFlagOpenSource.load(), 0);
    // The icon comes on only once the source is open; a refused open leaves the program untouched
    // and the same connection can try again.
    EXPECT_TRUE(program.empty());

    sdk.openResult = 0;
    ASSERT_TRUE(connection.startHaulier());
    EXPECT_EQ(sdk.openOption, 1u);
    EXPECT_EQ(0, std::memcmp(sdk.openedRecord, record, 156));
    EXPECT_EQ(engine.mFlagOpenSource.load(), 1);
    EXPECT_EQ(engine.sendCommand().vkHSourceValue(), static_cast<vkHSource>(&gSourceRecord));
    EXPECT_EQ(program, std::vector<std::string>{"iconOn"});

    ASSERT_TRUE(connection.closeSource());
    EXPECT_EQ(sdk.calls.back(), "VKCloseSourceEx");
    // The handle is dropped with the source, so no later command can carry a closed one.
    EXPECT_EQ(engine.sendCommand().vkHSourceValue(), nullptr);
}

// The fixture binds the entry points but opens nothing, so the stop flags and iconOff must come
// about without any SDK call.
TEST_F(SDKConnection, StoppingACameraNeverOpenedSendsNothingAndSucceeds) {
    EXPECT_TRUE(connection.stopHaulier());
    EXPECT_TRUE(sdk.calls.empty());
    EXPECT_EQ(engine.mbStopHL.load(), 1);
    EXPECT_EQ(engine.mAbortFlg.load(), 1);
    EXPECT_EQ(program, (std::vector<std::string>{"iconOff"}));
    // The unregistration of a callback never registered sends nothing either.
    EXPECT_TRUE(connection.unregisterDeviceEventCallback());
    EXPECT_TRUE(sdk.calls.empty());
}

TEST_F(SDKConnection, TheCameraSharingCallbackOpensReleasesAndRefuses) {
    ASSERT_TRUE(connection.registerHaulierCallback());
    ASSERT_NE(sdk.haulierCallback, nullptr);
    // Free again, but another program holds it meanwhile: refused, the program stays.
    sdk.openResult = 0x0C00201E;
    // The event makes the connection try to open the source; the fake's refusal becomes the
    // callback's answer, and the terminate flag stays 0.
    EXPECT_EQ(Haulier(kHLEventCameraFree), kHLCallbackRefused);
    EXPECT_EQ(engine.gbTerminate.load(), 0);
    // Asked to release: the viewer closes and the camera is stopped.
    program.clear();
    EXPECT_EQ(Haulier(kHLEventReleaseCamera), 0u);
    EXPECT_EQ(engine.gbTerminate.load(), 1);
    EXPECT_EQ(program, (std::vector<std::string>{"closeViewer", "iconOff"}));
    EXPECT_EQ(Haulier(0x1234), kHLCallbackUnknown);
    // The disk-full alert's modal run is ended first.
    engine.gHddOverFlg = 1;
    program.clear();
    // Same unknown code as before, with only the disk-full flag changed, so abortModal is due to
    // the flag and not to the event.
    EXPECT_EQ(Haulier(0x1234), kHLCallbackUnknown);
    EXPECT_EQ(program, std::vector<std::string>{"abortModal"});
    // A context no connection holds is not followed.
    HLEventParam stray{kHLEventReleaseCamera, nullptr, 0, 0xDEAD};
    // Called directly because the helper would fill in the registered context; the static function
    // has to find its connection from the context alone.
    EXPECT_EQ(HLSDKConnection::HaulierCallbackFunc(&stray), kHLCallbackUnknown);
    EXPECT_EQ(HLSDKConnection::HaulierCallbackFunc(nullptr), kHLCallbackUnknown);
}

// Removal normally terminates the program. With the disk-full flag set, a USB camera's alert is
// stopped first, whereas a network camera's removal returns -2 as unsigned (0xFFFFFFFE) and runs
// no hook.
TEST_F(SDKConnection, ARemovedCameraQuitsUnlessANetworkCamerasDiskFullAlertIsUp) {
    ASSERT_TRUE(connection.startHaulier());
    ASSERT_TRUE(connection.registerDeviceEventCallback());
    struct Case {
        const char* what;
        char diskFull, wireless;
        UInt32 code;
        UInt32 result;
        std::vector<std::string> program;
    } cases[] = {
        {"removed", 0, 0, kHLEventDeviceRemoved, 0, {"terminate"}},
        {"other event", 0, 0, 0x1003, kHLCallbackUnknown, {}},
        {"removed, USB, disk full", 1, 0, kHLEventDeviceRemoved, 0, {"stopModal", "terminate"}},
        {"removed, network, disk full", 1, 1, kHLEventDeviceRemoved, UInt32(-2), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        engine.gHddOverFlg = c.diskFull;
        engine.gWirelessConnectFlg = c.wireless;
        // Empties the list, which holds iconOn from startHaulier in the first round and the
        // previous case's actions afterwards.
        program.clear();
        EXPECT_EQ(Device(c.code), c.result);
        EXPECT_EQ(program, c.program);
    }
}

// Uses no fixture: the names come from a real bundle, and the callback given to the first load
// fails the test if the alert is shown.
TEST(SDKBundle, TheSDKBundleLoadsByItsFolderAndBindsAllTen) {
    CFBundleRef bundle = HLSDKConnection::myLoadPrivateFrameworkBundle(PTARMIGAN_BUNDLE_DIR, [] { FAIL(); });
    ASSERT_NE(bundle, nullptr);
    LoadBundle engine;
    HLSDKConnection c(engine);
    EXPECT_TRUE(c.getSDKFunctionPtr(bundle));
    EXPECT_NE(pVKSendPTPCommand, nullptr);
    // Reset by hand, as no TearDown runs here, and before the bundle that supplied the address is
    // released.
    pVKSendPTPCommand = nullptr;
    // A folder that is no bundle shows the "Check!" panel and loads nothing.
    int alerts = 0;
    EXPECT_EQ(HLSDKConnection::myLoadPrivateFrameworkBundle("/nonexistent/PtarmiganBundle.bundle", [&] { ++alerts; }),
              nullptr);
    EXPECT_EQ(alerts, 1);
    CFRelease(bundle);
}

} // namespace
