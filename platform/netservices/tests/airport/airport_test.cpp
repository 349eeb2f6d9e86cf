// The AirPort registry and preferences against NetworkManager's fake (python3-dbusmock's
// networkmanager template) on the test's private bus, which stands for the system bus here.
#include "netservices/AirPort.h"

#include "testing/support/TestSupport.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using vardo::test::RunCommand;

const char* kPython = "/usr/bin/python3";
const char* kNM = "org.freedesktop.NetworkManager";
const char* kMock = "org.freedesktop.DBus.Mock";
const char* kNMPath = "/org/freedesktop/NetworkManager";

std::string SessionBus() {
    const char* a = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    return a ? a : "";
}

vardo::test::CommandResult Busctl(std::vector<std::string> args) {
    std::vector<std::string> argv{"busctl", "--address=" + SessionBus()};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunCommand(argv);
}

// The string a busctl reply "s \"...\"" carries.
std::string Reply(const std::string& out) {
    size_t a = out.find('"'), b = out.rfind('"');
    return a == std::string::npos || b <= a ? std::string() : out.substr(a + 1, b - a - 1);
}

std::string ToString(CFTypeRef v) {
    if (!v || CFGetTypeID(v) != CFStringGetTypeID())
        return "<none>";
    char buffer[256] = {};
    CFStringGetCString(CFStringRef(v), buffer, sizeof buffer, kCFStringEncodingUTF8);
    return buffer;
}

int ToInt(CFTypeRef v) {
    int32_t n = -999;
    if (v && CFGetTypeID(v) == CFNumberGetTypeID())
        CFNumberGetValue(CFNumberRef(v), kCFNumberSInt32Type, &n);
    return n;
}

// A saved connection as busctl arguments of a{sa{sv}}: groups of {key, type, value words}.
struct Setting {
    std::string key, type;
    std::vector<std::string> words;
};
using Group = std::pair<std::string, std::vector<Setting>>;

std::vector<std::string> SettingsArgs(const std::vector<Group>& groups) {
    std::vector<std::string> a{"a{sa{sv}}", std::to_string(groups.size())};
    for (const auto& [name, settings] : groups) {
        a.push_back(name);
        a.push_back(std::to_string(settings.size()));
        for (const Setting& s : settings) {
            a.push_back(s.key);
            a.push_back(s.type);
            a.insert(a.end(), s.words.begin(), s.words.end());
        }
    }
    return a;
}

std::vector<std::string> SsidWords(const std::string& ssid) {
    std::vector<std::string> w{std::to_string(ssid.size())};
    for (unsigned char c : ssid)
        w.push_back(std::to_string(c));
    return w;
}

class NetworkManagerFake : public ::testing::Test {
protected:
    void SetUp() override {
        if (SessionBus().empty() || access(kPython, X_OK) != 0)
            GTEST_SKIP() << "needs a session bus and python3-dbusmock";
        setenv("DBUS_SYSTEM_BUS_ADDRESS", SessionBus().c_str(), 1);
        fLog = fDir.Path("calls.log");
        const char* argv[] = {kPython, "-m", "dbusmock", "--session", "--template", "networkmanager", "-l",
                              fLog.c_str(), nullptr};
        ASSERT_EQ(posix_spawn(&fMock, kPython, nullptr, nullptr, const_cast<char**>(argv), environ), 0);
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!Busctl({"get-property", kNM, kNMPath, kNM, "WirelessEnabled"}).ok()) {
            ASSERT_LT(std::chrono::steady_clock::now(), until) << "NetworkManager's fake never came up";
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    void TearDown() override {
        EXPECT_EQ(vardo::airport::LiveObjectCount(), 0u) << "registry objects left unreleased";
        if (fMock > 0) {
            kill(fMock, SIGTERM);
            waitpid(fMock, nullptr, 0);
        }
    }
    std::string MockCall(std::vector<std::string> args) {
        std::vector<std::string> a{"call", kNM, kNMPath, kMock};
        a.insert(a.end(), args.begin(), args.end());
        auto r = Busctl(a);
        EXPECT_TRUE(r.ok()) << r.err;
        return Reply(r.out);
    }
    void SetProperty(const std::string& path, const std::string& iface, const std::string& name,
                     std::vector<std::string> typed) {
        std::vector<std::string> a{"SetProperty", "sssv", path, iface, name};
        a.insert(a.end(), typed.begin(), typed.end());
        MockCall(a);
    }
    // The template's devices have no ActiveAccessPoint until the test gives them one.
    void AddProperty(const std::string& path, const std::string& iface, const std::string& name,
                     std::vector<std::string> typed) {
        std::vector<std::string> a{"call", kNM, path, kMock, "AddProperty", "ssv", iface, name};
        a.insert(a.end(), typed.begin(), typed.end());
        auto r = Busctl(a);
        EXPECT_TRUE(r.ok()) << r.err;
    }
    // A Wi-Fi device associated with an access point of this name and frequency.
    std::string AssociatedWifi(const std::string& ssid, uint32_t mhz) {
        std::string dev = MockCall({"AddWiFiDevice", "ssi", "wlan0", "wlan0", "100"});
        std::string ap = MockCall({"AddAccessPoint", "ssssuuuyu", dev, "ap1", ssid, "00:11:22:33:44:55", "2",
                                   std::to_string(mhz), "54000", "80", "0"});
        AddProperty(dev, "org.freedesktop.NetworkManager.Device.Wireless", "ActiveAccessPoint", {"o", ap});
        return dev;
    }
    void AddConnection(const std::vector<Group>& groups) {
        std::vector<std::string> a{"call", kNM, "/org/freedesktop/NetworkManager/Settings",
                                   "org.freedesktop.NetworkManager.Settings", "AddConnection"};
        auto args = SettingsArgs(groups);
        a.insert(a.end(), args.begin(), args.end());
        auto r = Busctl(a);
        ASSERT_TRUE(r.ok()) << r.err;
    }
    void AddWifiConnection(const std::string& ssid, const std::string& mode, std::vector<Setting> security) {
        std::vector<Group> g = {{"connection", {{"type", "s", {"802-11-wireless"}}, {"id", "s", {ssid}}}},
                                {"802-11-wireless", {{"ssid", "ay", SsidWords(ssid)}, {"mode", "s", {mode}}}}};
        if (!security.empty())
            g.push_back({"802-11-wireless-security", security});
        AddConnection(g);
    }

    vardo::test::TempFolder fDir{"airport"};
    std::string fLog;
    pid_t fMock = -1;
};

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
    ASSERT_EQ(IOServiceGetMatchingServices(kIOMasterPortDefault, IOServiceMatching("IOEthernetInterface"), &it),
              KERN_SUCCESS);
    while (io_object_t service = IOIteratorNext(it)) {
        io_registry_entry_t parent = IO_OBJECT_NULL;
        if (IORegistryEntryGetParentEntry(service, kIOServicePlane, &parent) == KERN_SUCCESS) {
            CFTypeRef cls = IORegistryEntryCreateCFProperty(parent, CFSTR("IOClass"), nullptr, 0);
            bool airport = ToString(cls).rfind("AirPort", 0) == 0;
            if (cls)
                CFRelease(cls);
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
    std::pair<std::string, int> r{ToString(ssid), ToInt(channel)};
    if (ssid)
        CFRelease(ssid);
    if (channel)
        CFRelease(channel);
    return r;
}

TEST(AirPortChannel, FrequenciesGiveTheirChannels) {
    struct {
        uint32_t mhz;
        int channel;
    } cases[] = {{2412, 1}, {2437, 6}, {2472, 13}, {2484, 14}, {2407, 0}, {2477, 0}, {2413, 0},
                 {5180, 36}, {5825, 165}, {5000, 0}, {5955, 0}, {0, 0}};
    for (auto c : cases)
        EXPECT_EQ(vardo::airport::ChannelOfFrequency(c.mhz), c.channel) << c.mhz;
}

TEST_F(NetworkManagerFake, WifiControllerIsFoundBesideOtherDevicesAndAnswersItsNetwork) {
    MockCall({"AddEthernetDevice", "ssi", "eth0", "eth0", "100"});
    std::string dev = MockCall({"AddWiFiDevice", "ssi", "wlan0", "wlan0", "100"});
    Controller c;
    FindAirPort(&c);
    ASSERT_NE(c.entry, IO_OBJECT_NULL);
    // Not associated: no network.
    EXPECT_EQ(Current(c), std::make_pair(std::string("<none>"), -999));

    std::string ap = MockCall({"AddAccessPoint", "ssssuuuyu", dev, "ap1", "Home Net", "00:11:22:33:44:55", "2",
                               "2437", "54000", "80", "0"});
    AddProperty(dev, "org.freedesktop.NetworkManager.Device.Wireless", "ActiveAccessPoint", {"o", ap});
    EXPECT_EQ(Current(c), std::make_pair(std::string("Home Net"), 6));
    SetProperty(ap, "org.freedesktop.NetworkManager.AccessPoint", "Frequency", {"u", "5240"});
    EXPECT_EQ(Current(c).second, 48);
}

TEST_F(NetworkManagerFake, OnlyEthernetMeansNoController) {
    MockCall({"AddEthernetDevice", "ssi", "eth0", "eth0", "100"});
    Controller c;
    FindAirPort(&c);
    EXPECT_EQ(c.entry, IO_OBJECT_NULL);
}

TEST_F(NetworkManagerFake, SsidThatIsNoUtf8IsReadInTheSystemEncoding) {
    std::string dev = AssociatedWifi("x", 2412);
    SetProperty("/org/freedesktop/NetworkManager/AccessPoint/ap1", "org.freedesktop.NetworkManager.AccessPoint",
                "Ssid", {"ay", "3", "67", "97", "233"});  // "Ca" and 0xE9, invalid as UTF-8
    Controller c;
    FindAirPort(&c);
    CFTypeRef ssid = IORegistryEntryCreateCFProperty(c.entry, CFSTR("APCurrentSSID"), nullptr, 0);
    ASSERT_NE(ssid, nullptr);
    EXPECT_EQ(CFStringGetLength(CFStringRef(ssid)), 3);
    EXPECT_EQ(CFStringGetCharacterAtIndex(CFStringRef(ssid), 0), 'C');
    CFRelease(ssid);
}

TEST_F(NetworkManagerFake, KnownNetworksCarryTheSecurityTableAndNoSecretIsAsked) {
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
        AddWifiConnection(r.ssid, r.mode, r.security);
    AddConnection({{"connection", {{"type", "s", {"802-3-ethernet"}}, {"id", "s", {"Wired"}}}}});

    SCPreferencesRef prefs = SCPreferencesCreate(nullptr, CFSTR("Linkwarden"), CFSTR("com.apple.airport.preferences.plist"));
    ASSERT_NE(prefs, nullptr);
    EXPECT_EQ(ToInt(SCPreferencesGetValue(prefs, CFSTR("AllowEnable"))), 1);
    CFTypeRef list = SCPreferencesGetValue(prefs, CFSTR("List of known networks"));
    ASSERT_TRUE(list && CFGetTypeID(list) == CFArrayGetTypeID());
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
    EXPECT_NE(log.find("GetSettings"), std::string::npos);
    EXPECT_EQ(log.find("GetSecrets"), std::string::npos);
}

TEST_F(NetworkManagerFake, WirelessSwitchedOffGivesAllowEnableZero) {
    MockCall({"SetProperty", "sssv", kNMPath, kNM, "WirelessEnabled", "b", "false"});
    SCPreferencesRef prefs = SCPreferencesCreate(nullptr, CFSTR("Linkwarden"), CFSTR("com.apple.airport.preferences.plist"));
    EXPECT_EQ(ToInt(SCPreferencesGetValue(prefs, CFSTR("AllowEnable"))), 0);
    CFRelease(prefs);
}

// Without NetworkManager (or without any system bus) every reader answers none.
TEST(AirPortWithoutNetworkManager, EveryReaderAnswersNone) {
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
        ASSERT_EQ(IOServiceGetMatchingServices(kIOMasterPortDefault, IOServiceMatching("IOEthernetInterface"), &it),
                  KERN_SUCCESS);
        EXPECT_EQ(IOIteratorNext(it), IO_OBJECT_NULL) << bus;
        IOObjectRelease(it);
        SCPreferencesRef prefs =
            SCPreferencesCreate(nullptr, CFSTR("Linkwarden"), CFSTR("com.apple.airport.preferences.plist"));
        ASSERT_NE(prefs, nullptr);
        EXPECT_EQ(SCPreferencesGetValue(prefs, CFSTR("AllowEnable")), nullptr) << bus;
        EXPECT_EQ(SCPreferencesGetValue(prefs, CFSTR("List of known networks")), nullptr) << bus;
        CFRelease(prefs);
    }
    EXPECT_EQ(vardo::airport::LiveObjectCount(), 0u);
}

} // namespace
