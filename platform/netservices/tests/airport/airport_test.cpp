// The AirPort registry and preferences against NetworkManager's fake (python3-dbusmock's
// networkmanager template) on the test's private bus, which stands for the system bus here.
#include "netservices/AirPort.h"

#include "testing/support/MissingTool.h"
#include "testing/support/NetworkManagerFake.h"

#include <gtest/gtest.h>


#include <cstdlib>
#include <string>
#include <vector>

namespace {

using vardo::test::NetworkManagerFake;
using Setting = NetworkManagerFake::Setting;

std::string ToString(CFTypeRef v) {
    if (!v || CFGetTypeID(v) != CFStringGetTypeID())
        return "<none>";
    char buffer[256] = {};
    CFStringGetCString(CFStringRef(v), buffer, sizeof buffer, kCFStringEncodingUTF8);
    return buffer;
}

// -999 marks a missing or non-numeric value, so that a real 0, which several tests expect, cannot
// be mistaken for one.
int ToInt(CFTypeRef v) {
    int32_t n = -999;
    if (v && CFGetTypeID(v) == CFNumberGetTypeID())
        CFNumberGetValue(CFNumberRef(v), kCFNumberSInt32Type, &n);
    return n;
}

// Gives each test its own fake manager and call log, then checks that the test released the
// registry objects it obtained. Locals of a test body are destroyed before TearDown runs, so an
// entry held by a Controller is already released when the count is taken.
class NetworkManager : public ::testing::Test {
protected:
    void SetUp() override {
        if (!NetworkManagerFake::Available())
            VARDO_MISSING_TOOL() << "needs a session bus and python3-dbusmock";
        fLog = fDir.Path("calls.log");
        ASSERT_TRUE(fFake.Start(fLog)) << "NetworkManager's fake never came up";
    }
    void TearDown() override { EXPECT_EQ(vardo::airport::LiveObjectCount(), 0u) << "registry objects left unreleased"; }
    // Calls a method of the fake manager and returns its reply, such as the path of the device
    // just added. An empty reply marks the test failed but lets it go on.
    std::string MockCall(std::vector<std::string> args) {
        std::string r = NetworkManagerFake::Manager(std::move(args));
        EXPECT_FALSE(r.empty());
        return r;
    }
    vardo::test::TempFolder fDir{"airport"};
    std::string fLog;
    NetworkManagerFake fFake;
};

// Owns one reference to a registry entry and releases it on destruction. Pass it by pointer or
// reference: a copy would release the same entry a second time.
struct Controller {
    io_registry_entry_t entry = IO_OBJECT_NULL;
    ~Controller() {
        if (entry)
            IOObjectRelease(entry);
    }
};

// The first AirPort controller, as the wizard's reader finds it.
void FindAirPort(Controller* out) {
    io_iterator_t it = IO_OBJECT_NULL;
    // A failed ASSERT leaves only this function, which must return void for the macro to compile;
    // hence the out parameter. The caller then sees an entry that is still null.
    ASSERT_EQ(IOServiceGetMatchingServices(kIOMasterPortDefault, IOServiceMatching("IOEthernetInterface"), &it),
              KERN_SUCCESS);
    while (io_object_t service = IOIteratorNext(it)) {
        io_registry_entry_t parent = IO_OBJECT_NULL;
        if (IORegistryEntryGetParentEntry(service, kIOServicePlane, &parent) == KERN_SUCCESS) {
            CFTypeRef cls = IORegistryEntryCreateCFProperty(parent, CFSTR("IOClass"), nullptr, 0);
            // rfind with position 0 can match only at the start, so this tests for a class name
            // beginning with "AirPort".
            bool airport = ToString(cls).rfind("AirPort", 0) == 0;
            if (cls)
                CFRelease(cls);
            // The first match passes its reference on to the caller; every other parent is
            // released here. The loop still runs to the end, so that each service gets its release
            // too.
            if (airport && !out->entry)
                out->entry = parent;
            else
                IOObjectRelease(parent);
        }
        IOObjectRelease(service);
    }
    IOObjectRelease(it);
}

std::pair<std::string, int> Current(const Controller& c) {
    CFTypeRef ssid = IORegistryEntryCreateCFProperty(c.entry, CFSTR("APCurrentSSID"), nullptr, 0);
    CFTypeRef channel = IORegistryEntryCreateCFProperty(c.entry, CFSTR("APCurrentChannel"), nullptr, 0);
    // Both properties come from Create calls and belong to this function, so they are turned into
    // plain values before being released. Either may be null when there is no network.
    std::pair<std::string, int> r{ToString(ssid), ToInt(channel)};
    if (ssid)
        CFRelease(ssid);
    if (channel)
        CFRelease(channel);
    return r;
}

// In the lower band the channel is (MHz - 2407) / 5, so 2437 gives 6; in the upper one it is (MHz
// - 5000) / 5, so 5180 gives 36. Channel 14 is the exception at 2484: the formula alone would give
// 14 for 2477, which must answer 0. 2413 lies off the 5 MHz steps, and the band edges 2407 and
// 5000 are no channels themselves.
TEST(AirPortChannel, FrequenciesGiveTheirChannels) {
    struct {
        uint32_t mhz;
        int channel;
    } cases[] = {{2412, 1}, {2437, 6}, {2472, 13}, {2484, 14}, {2407, 0}, {2477, 0}, {2413, 0},
                 {5180, 36}, {5825, 165}, {5000, 0}, {5955, 0}, {0, 0}};
    for (auto c : cases)
        EXPECT_EQ(vardo::airport::ChannelOfFrequency(c.mhz), c.channel) << c.mhz;
}

TEST_F(NetworkManager, WifiControllerIsFoundBesideOtherDevicesAndAnswersItsNetwork) {
    // The wired device is added first, so the search has to pass over it to reach the wireless
    // one.
    MockCall({"AddEthernetDevice", "ssi", "eth0", "eth0", "100"});
    std::string dev = MockCall({"AddWiFiDevice", "ssi", "wlan0", "wlan0", "100"});
    Controller c;
    FindAirPort(&c);
    ASSERT_NE(c.entry, IO_OBJECT_NULL);
    // Not associated: no network.
    EXPECT_EQ(Current(c), std::make_pair(std::string("<none>"), -999));

    std::string ap = MockCall({"AddAccessPoint", "ssssuuuyu", dev, "ap1", "Home Net", "00:11:22:33:44:55", "2",
                               "2437", "54000", "80", "0"});
    // Adding an access point does not associate the device; the network is reported once
    // ActiveAccessPoint names it.
    ASSERT_TRUE(NetworkManagerFake::AddProperty(dev, NetworkManagerFake::kWireless, "ActiveAccessPoint", {"o", ap}));
    EXPECT_EQ(Current(c), std::make_pair(std::string("Home Net"), 6));
    // The controller found earlier is asked again, so the answer must follow the change: (5240 -
    // 5000) / 5 = 48.
    ASSERT_TRUE(NetworkManagerFake::SetProperty(ap, NetworkManagerFake::kAccessPoint, "Frequency", {"u", "5240"}));
    EXPECT_EQ(Current(c).second, 48);
}

// Guards against taking a wired device for a wireless one: whatever the search lists for eth0, its
// parent's class must not begin with "AirPort".
TEST_F(NetworkManager, OnlyEthernetMeansNoController) {
    MockCall({"AddEthernetDevice", "ssi", "eth0", "eth0", "100"});
    Controller c;
    FindAirPort(&c);
    EXPECT_EQ(c.entry, IO_OBJECT_NULL);
}

TEST_F(NetworkManager, SsidThatIsNoUtf8IsReadInTheSystemEncoding) {
    NetworkManagerFake::AssociatedWifi("x", 2412);
    // The "3" is the number of array elements; the three bytes of the name follow it.
    ASSERT_TRUE(NetworkManagerFake::SetProperty("/org/freedesktop/NetworkManager/AccessPoint/ap1",
                                                NetworkManagerFake::kAccessPoint, "Ssid", {"ay", "3", "67", "97", "233"}));  // "Ca" and 0xE9, invalid as UTF-8
    Controller c;
    FindAirPort(&c);
    CFTypeRef ssid = IORegistryEntryCreateCFProperty(c.entry, CFSTR("APCurrentSSID"), nullptr, 0);
    ASSERT_NE(ssid, nullptr);
    // Three characters mean that the invalid byte was decoded to one character, neither dropped
    // nor a reason to reject the name. Only the first is compared, since the last depends on the
    // encoding used.
    EXPECT_EQ(CFStringGetLength(CFStringRef(ssid)), 3);
    EXPECT_EQ(CFStringGetCharacterAtIndex(CFStringRef(ssid), 0), 'C');
    CFRelease(ssid);
}

// Each row pairs a stored connection with the four numbers its entry must carry. The WEP rows
// differ in auth-alg, which moves authMode from 3 to 4, and in mode, where adhoc sets isIBSS. For
// wpa-psk the pairwise cipher selects cipherMode 2 or 3, and leaving it out counts as ccmp.
// Enterprise and Sae share one result, with isWPA 0.
TEST_F(NetworkManager, KnownNetworksCarryTheSecurityTableAndNoSecretIsAsked) {
    struct Row {
        std::string ssid, mode;
        std::vector<Setting> security;
        int isIBSS, isWPA, authMode, cipherMode;
    } rows[] = {
        {"Open", "infrastructure", {}, 0, 0, 3, 0},
        {"WepOpen", "infrastructure", {{"key-mgmt", "s", {"none"}}, {"auth-alg", "s", {"open"}}}, 0, 0, 3, 1},
        {"WepShared", "adhoc", {{"key-mgmt", "s", {"none"}}, {"auth-alg", "s", {"shared"}}}, 1, 0, 4, 1},
        {"PskTkip", "infrastructure", {{"key-mgmt", "s", {"wpa-psk"}}, {"pairwise", "as", {"1", "tkip"}}}, 0, 1, 2, 2},
        {"PskCcmp", "infrastructure", {{"key-mgmt", "s", {"wpa-psk"}}, {"pairwise", "as", {"1", "ccmp"}}}, 0, 1, 2, 3},
        {"PskAny", "infrastructure", {{"key-mgmt", "s", {"wpa-psk"}}}, 0, 1, 2, 3},
        {"Enterprise", "infrastructure", {{"key-mgmt", "s", {"wpa-eap"}}}, 0, 0, 0, 6},
        {"Sae", "infrastructure", {{"key-mgmt", "s", {"sae"}}}, 0, 0, 0, 6},
    };
    for (const Row& r : rows)
        ASSERT_TRUE(NetworkManagerFake::AddWifiConnection(r.ssid, r.mode, r.security));
    // A wired connection is stored as well and must not appear: the count below equals the number
    // of rows alone.
    ASSERT_TRUE(NetworkManagerFake::AddConnection({{"connection", {{"type", "s", {"802-3-ethernet"}}, {"id", "s", {"Wired"}}}}}));

    SCPreferencesRef prefs = SCPreferencesCreate(nullptr, CFSTR("Linkwarden"), CFSTR("com.apple.airport.preferences.plist"));
    ASSERT_NE(prefs, nullptr);
    EXPECT_EQ(ToInt(SCPreferencesGetValue(prefs, CFSTR("AllowEnable"))), 1);
    // Values from a Get call are borrowed from prefs: they are not released here and must not be
    // used after prefs is.
    CFTypeRef list = SCPreferencesGetValue(prefs, CFSTR("List of known networks"));
    ASSERT_TRUE(list && CFGetTypeID(list) == CFArrayGetTypeID());
    // Fatal on purpose, as the loop indexes rows by the list's position. Entries are therefore
    // also expected in the order the connections were added.
    ASSERT_EQ(CFArrayGetCount(CFArrayRef(list)), CFIndex(std::size(rows)));
    for (CFIndex i = 0; i < CFArrayGetCount(CFArrayRef(list)); ++i) {
        CFDictionaryRef d = CFDictionaryRef(CFArrayGetValueAtIndex(CFArrayRef(list), i));
        const Row& r = rows[i];
        EXPECT_EQ(ToString(CFDictionaryGetValue(d, CFSTR("name"))), r.ssid);
        EXPECT_EQ(ToInt(CFDictionaryGetValue(d, CFSTR("isIBSS"))), r.isIBSS) << r.ssid;
        EXPECT_EQ(ToInt(CFDictionaryGetValue(d, CFSTR("isWPA"))), r.isWPA) << r.ssid;
        EXPECT_EQ(ToInt(CFDictionaryGetValue(d, CFSTR("authMode"))), r.authMode) << r.ssid;
        EXPECT_EQ(ToInt(CFDictionaryGetValue(d, CFSTR("cipherMode"))), r.cipherMode) << r.ssid;
    }
    CFRelease(prefs);
    // Other preferences have no values.
    SCPreferencesRef other = SCPreferencesCreate(nullptr, CFSTR("Linkwarden"), CFSTR("com.example.other.plist"));
    EXPECT_EQ(SCPreferencesGetValue(other, CFSTR("AllowEnable")), nullptr);
    CFRelease(other);

    std::string log = vardo::test::ReadFile(fLog);
    // Finding GetSettings proves that the log records calls; without it, the absence of GetSecrets
    // would show nothing.
    EXPECT_NE(log.find("GetSettings"), std::string::npos);
    EXPECT_EQ(log.find("GetSecrets"), std::string::npos);
}

TEST_F(NetworkManager, WirelessSwitchedOffGivesAllowEnableZero) {
    ASSERT_TRUE(NetworkManagerFake::SetProperty(NetworkManagerFake::kPath, NetworkManagerFake::kName, "WirelessEnabled",
                                                {"b", "false"}));
    SCPreferencesRef prefs = SCPreferencesCreate(nullptr, CFSTR("Linkwarden"), CFSTR("com.apple.airport.preferences.plist"));
    // ToInt gives -999 for a missing value, so 0 here means that the key is present and says off.
    EXPECT_EQ(ToInt(SCPreferencesGetValue(prefs, CFSTR("AllowEnable"))), 0);
    CFRelease(prefs);
}

// Without NetworkManager (or without any system bus) every reader answers none.
TEST(AirPortWithoutNetworkManager, EveryReaderAnswersNone) {
    // Two ways of having no NetworkManager: an address where no bus listens, and a running bus
    // without the service. The second round is skipped when there is no session bus to borrow.
    for (const char* address : {"unix:path=/nonexistent/vardo-no-bus", ""}) {
        std::string bus = address;
        if (bus.empty()) {
            const char* session = std::getenv("DBUS_SESSION_BUS_ADDRESS");
            if (!session)
                continue;
            bus = session;  // a bus where nobody owns NetworkManager's name
        }
        setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.c_str(), 1);
        io_iterator_t it = IO_OBJECT_NULL;
        // The lookup itself must succeed and hand back an empty iterator; a missing service is not
        // reported as an error.
        ASSERT_EQ(IOServiceGetMatchingServices(kIOMasterPortDefault, IOServiceMatching("IOEthernetInterface"), &it),
                  KERN_SUCCESS);
        EXPECT_EQ(IOIteratorNext(it), IO_OBJECT_NULL) << bus;
        IOObjectRelease(it);
        SCPreferencesRef prefs =
            SCPreferencesCreate(nullptr, CFSTR("Linkwarden"), CFSTR("com.apple.airport.preferences.plist"));
        // The preferences object is still created; only its values are missing. AllowEnable is
        // null here, unlike the 0 given when wireless is switched off.
        ASSERT_NE(prefs, nullptr);
        EXPECT_EQ(SCPreferencesGetValue(prefs, CFSTR("AllowEnable")), nullptr) << bus;
        EXPECT_EQ(SCPreferencesGetValue(prefs, CFSTR("List of known networks")), nullptr) << bus;
        CFRelease(prefs);
    }
    // This test does not use the fixture, so it makes the leak check itself, once both rounds have
    // released their objects.
    EXPECT_EQ(vardo::airport::LiveObjectCount(), 0u);
}

} // namespace
