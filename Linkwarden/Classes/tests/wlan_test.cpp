// The computer's wireless network as the easy mode reads it, on NetworkManager's fake: the
// readers' codes from the preferences, each security row giving the network type and item,
// and every way of failing turning the wizard to asking the user (network type -1).
#include "Linkwarden/Classes/WLanObjectControl.h"

#include "testing/support/MissingTool.h"
#include "testing/support/NetworkManagerFake.h"

#include <gtest/gtest.h>

namespace {

using vardo::test::NetworkManagerFake;
using Setting = NetworkManagerFake::Setting;

// Builds a dictionary like the wireless preferences, with CFNumber values from the first list and
// CFString values from the second. The texts serve to put a value of the wrong type under a key.
// The caller owns the result and releases it.
CFDictionaryRef Device(std::initializer_list<std::pair<const char*, int>> numbers,
                       std::initializer_list<std::pair<const char*, const char*>> texts = {}) {
    CFMutableDictionaryRef d =
        CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    for (auto [key, value] : numbers) {
        CFStringRef k = CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8);
        // CFNumberCreate reads exactly 32 bits through the pointer for this type, hence a variable
        // of that width.
        int32_t v = value;
        CFNumberRef n = CFNumberCreate(nullptr, kCFNumberSInt32Type, &v);
        CFDictionarySetValue(d, k, n);
        // The dictionary was created with the CFType callbacks and so retains key and value;
        // releasing the local references here leaves it as their owner.
        CFRelease(n);
        CFRelease(k);
    }
    for (auto [key, value] : texts) {
        CFStringRef k = CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8);
        CFStringRef v = CFStringCreateWithCString(nullptr, value, kCFStringEncodingUTF8);
        CFDictionarySetValue(d, k, v);
        CFRelease(v);
        CFRelease(k);
    }
    return d;
}

// The readers' translation of the preferences' codes, the table of cases of the reader.
TEST(WirelessReader, CodesFromTheRememberedNetwork) {
    CWLanObjectControl reader;
    // Answer and code are judged apart. With isWPA 0 and authMode 1 the setting can be read but
    // has no code, giving 0 with -1; a missing authMode gives -1 for both. The same authMode 1
    // with isWPA 1 becomes code 3.
    struct Case {
        CFDictionaryRef device;
        int authAnswer, auth, encAnswer, enc;
    } cases[] = {
        {Device({{"isWPA", 1}, {"authMode", 1}, {"cipherMode", 3}}), 0, 3, 0, 3},
        {Device({{"isWPA", 0}, {"authMode", 2}, {"cipherMode", 2}}), 0, 3, 0, 2},
        {Device({{"isWPA", 0}, {"authMode", 3}, {"cipherMode", 0}}), 0, 0, 0, 0},
        {Device({{"isWPA", 0}, {"authMode", 4}, {"cipherMode", 5}}), 0, 1, 0, 1},
        {Device({{"isWPA", 0}, {"authMode", 1}, {"cipherMode", 6}}), 0, -1, 0, -1},
        {Device({{"isWPA", 0}, {"cipherMode", 4}}), -1, -1, 0, 3},
        {Device({}, {{"isWPA", "yes"}, {"cipherMode", "x"}}), -1, -1, -1, -1},
        {Device({{"isWPA", 0}}, {{"authMode", "open"}}), 0, -1, -1, -1},
    };
    for (const Case& c : cases) {
        // No row expects 99, so an authentication reader that left the output alone would fail.
        int code = 99;
        EXPECT_EQ(reader.getAuthenticationMode(c.device, &code), c.authAnswer);
        EXPECT_EQ(code, c.auth);
        EXPECT_EQ(reader.getEncryptionStatus(c.device, &code), c.encAnswer);
        EXPECT_EQ(code, c.enc);
        // Each row owns its dictionary, which both readers have finished with by now.
        CFRelease(c.device);
    }
    CFDictionaryRef adhoc = Device({{"isIBSS", 1}});
    int mode = 99;
    EXPECT_EQ(reader.getInfrastructureMode(adhoc, &mode), 0);
    EXPECT_EQ(mode, 1);
    // Failure must overwrite the output as well: mode held 1 from the call before and has to
    // become -1.
    EXPECT_EQ(reader.getInfrastructureMode(nullptr, &mode), -1);
    EXPECT_EQ(mode, -1);
    EXPECT_EQ(reader.getWirelessDevice(nullptr), -1);
    EXPECT_EQ(reader.releaseWirelessDevice(nullptr), -1);
    CFRelease(adhoc);
}

class EasyMode : public ::testing::Test {
protected:
    // A fatal failure in here keeps the test body from running, so no test goes on without a
    // started fake.
    void SetUp() override {
        if (!NetworkManagerFake::Available())
            VARDO_MISSING_TOOL() << "needs a session bus and python3-dbusmock";
        fLog = fDir.Path("calls.log");
        ASSERT_TRUE(fFake.Start(fLog));
    }
    // Members are destroyed in reverse order, so the fake goes first, while the folder holding its
    // log still exists. Keep the folder declared above it.
    vardo::test::TempFolder fDir{"easymode"};
    std::string fLog;
    NetworkManagerFake fFake;
};

// Each row changes the saved network's mode and security, then runs the detection into a new model
// and checks every field it fills. Type 2 stands for an infrastructure network, 3 for ad hoc and
// -1 for one the wizard cannot set up by itself.
TEST_F(EasyMode, EachSecurityRowGivesTheNetworkTypeAndItem) {
    // 2462 MHz is channel 11, from (2462 - 2407) / 5, which the channel check further down
    // expects.
    NetworkManagerFake::AssociatedWifi("Net0", 2462);
    struct Row {
        std::string mode;
        std::vector<Setting> security;
        int type, item, authentication, encryption;
    } rows[] = {
        {"infrastructure", {}, 2, 0, 0, 0},
        {"infrastructure", {{"key-mgmt", "s", {"none"}}}, 2, 1, 0, 1},
        {"adhoc", {{"key-mgmt", "s", {"none"}}, {"auth-alg", "s", {"shared"}}}, 3, 2, 1, 1},
        {"infrastructure", {{"key-mgmt", "s", {"wpa-psk"}}, {"pairwise", "as", {"1", "tkip"}}}, 2, 3, 3, 2},
        {"infrastructure", {{"key-mgmt", "s", {"wpa-psk"}}, {"pairwise", "as", {"1", "ccmp"}}}, 2, 4, 3, 3},
        {"infrastructure", {{"key-mgmt", "s", {"wpa-eap"}}}, -1, 0, 0, 0},
        {"infrastructure", {{"key-mgmt", "s", {"sae"}}}, -1, 0, 0, 0},
    };
    int n = 0;
    for (const Row& r : rows) {
        // Each row is a saved network of its own name, which the access point then carries.
        std::string name = "Net" + std::to_string(++n);
        ASSERT_TRUE(NetworkManagerFake::AddWifiConnection(name, r.mode, r.security));
        // The SSID is passed as a D-Bus byte array: the type, the length, then each byte in
        // decimal. "Net1" becomes ay 4 78 101 116 49.
        std::vector<std::string> ssid{"ay", std::to_string(name.size())};
        // Unsigned, so that a byte above 127 would not be written as a negative number.
        for (unsigned char c : name)
            ssid.push_back(std::to_string(c));
        ASSERT_TRUE(NetworkManagerFake::SetProperty("/org/freedesktop/NetworkManager/AccessPoint/ap1",
                                                    NetworkManagerFake::kAccessPoint, "Ssid", ssid));
        // A new model for each row keeps one row's result from passing for the next one's.
        LWDDataManager m;
        EXPECT_EQ(LWDAutoSettingWirelessNetwork(&m), r.type) << r.mode << " row " << n;
        int v = -9;
        m.Get_NetworkType(&v);
        EXPECT_EQ(v, r.type);
        CStringObject current;
        m.Get_SSID(&current);
        // A refused network leaves nothing half filled in: the name stays empty and the channel 0,
        // along with the item and codes.
        EXPECT_EQ(current.UTF8(), r.type == -1 ? "" : name);
        m.Get_AutheEnc(&v, nullptr);
        EXPECT_EQ(v, r.item) << "row " << n;
        m.Get_Authentication(&v);
        EXPECT_EQ(v, r.authentication) << "row " << n;
        m.Get_Encryption(&v);
        EXPECT_EQ(v, r.encryption) << "row " << n;
        m.Get_Channel(&v, nullptr);
        EXPECT_EQ(v, r.type == -1 ? 0 : 11);
        CStringObject key;
        m.Get_NetworkKey(&key);
        EXPECT_TRUE(key.IsEmpty());  // the user types the key
    }
    // The detection must not ask NetworkManager for the stored key at all, so the call has to be
    // absent from the fake's log.
    EXPECT_EQ(vardo::test::ReadFile(fLog).find("GetSecrets"), std::string::npos);
}

// The steps build on one another, each supplying what the previous one lacked, until the detection
// succeeds once and is then made to fail by a single switch.
TEST_F(EasyMode, WhateverIsMissingAsksTheUser) {
    LWDDataManager m;
    // No Wi-Fi device at all.
    EXPECT_EQ(LWDAutoSettingWirelessNetwork(&m), -1);
    // Associated, but the network is not remembered (only one that differs in case).
    NetworkManagerFake::AssociatedWifi("Net", 2412);
    // SSIDs are compared byte for byte, so "NET" must not count as the remembered "Net".
    ASSERT_TRUE(NetworkManagerFake::AddWifiConnection("NET", "infrastructure", {}));
    EXPECT_EQ(LWDAutoSettingWirelessNetwork(&m), -1);
    // Remembered, but wireless switched off in the preferences.
    ASSERT_TRUE(NetworkManagerFake::AddWifiConnection("Net", "infrastructure", {}));
    // This success matters for the next check: it shows that only the switch turned off afterwards
    // causes the -1.
    EXPECT_EQ(LWDAutoSettingWirelessNetwork(&m), 2);
    ASSERT_TRUE(NetworkManagerFake::SetProperty(NetworkManagerFake::kPath, NetworkManagerFake::kName, "WirelessEnabled",
                                                {"b", "false"}));
    EXPECT_EQ(LWDAutoSettingWirelessNetwork(&m), -1);
}

TEST(EasyModeWithoutBus, NoSystemBusAsksTheUser) {
    // The path names no socket, so connecting fails; the final 1 replaces an address already in
    // the environment.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/vardo-no-bus", 1);
    LWDDataManager m;
    EXPECT_EQ(LWDAutoSettingWirelessNetwork(&m), -1);
    // Starting from 0, a valid type, proves that the failure is also stored in the model and not
    // just returned.
    int v = 0;
    m.Get_NetworkType(&v);
    EXPECT_EQ(v, -1);
}

TEST(NewSetting, AdhocGetsFreshRandomValuesAndAccessPointKeepsTheComputersAddress) {
    LWDDataManager m;
    m.Set_IPaddressOfPC(0x0A000001);
    LWDSetDefaultForNewSetting(&m, 0);
    // The starting values differ from the expected ones, so a getter that wrote nothing would be
    // noticed.
    uint32_t pc = 0, ip = 1;
    m.Get_IPaddressOfPC(&pc, nullptr);
    EXPECT_EQ(pc, 0x0A000001u);
    m.Get_IPaddress(&ip, nullptr);
    EXPECT_EQ(ip, 0u);

    LWDSetDefaultForNewSetting(&m, 1);
    CStringObject first, key;
    m.Get_SSID(&first);
    m.Get_NetworkKey(&key);
    // The generated key has 13 characters, the length of a 104-bit WEP key in ASCII, and goes with
    // item 1, WEP with open authentication.
    EXPECT_EQ(first.GetLength(), 20);
    EXPECT_EQ(key.GetLength(), 13);
    uint32_t mask = 0;
    m.Get_SubnetMask(&mask, nullptr);
    EXPECT_EQ(mask, 0xFFFF0000u);
    m.Get_IPaddress(&ip, nullptr);
    m.Get_IPaddressOfPC(&pc, nullptr);
    EXPECT_EQ(ip >> 16, 0xA9FEu);
    // Camera and computer share the top 24 bits and so can differ only in the last byte.
    EXPECT_EQ(pc >> 8, ip >> 8);
    int v = 0;
    m.Get_AutheEnc(&v, nullptr);
    EXPECT_EQ(v, 1);
    // A second run must draw a new key instead of keeping the first.
    LWDSetDefaultForNewSetting(&m, 1);
    CStringObject second;
    m.Get_NetworkKey(&second);
    EXPECT_NE(second.UTF8(), key.UTF8());
    // Other values change nothing.
    LWDSetDefaultForNewSetting(&m, 5);
    m.Get_NetworkKey(&key);
    EXPECT_EQ(key.UTF8(), second.UTF8());
}

} // namespace
