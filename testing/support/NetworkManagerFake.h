// NetworkManager's fake (python3-dbusmock's networkmanager template) on the test's private
// session bus, which stands for the system bus (DBUS_SYSTEM_BUS_ADDRESS is pointed at it): its
// devices, access points and saved connections made through busctl, and its call log.
#pragma once

#include "testing/support/TestSupport.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace vardo::test {

class NetworkManagerFake {
public:
    static constexpr const char* kName = "org.freedesktop.NetworkManager";
    static constexpr const char* kPath = "/org/freedesktop/NetworkManager";
    static constexpr const char* kMock = "org.freedesktop.DBus.Mock";
    static constexpr const char* kWireless = "org.freedesktop.NetworkManager.Device.Wireless";
    static constexpr const char* kAccessPoint = "org.freedesktop.NetworkManager.AccessPoint";

    // A saved connection's setting: key, D-Bus type and busctl's words for the value.
    struct Setting {
        std::string key, type;
        std::vector<std::string> words;
    };
    using Group = std::pair<std::string, std::vector<Setting>>;

    static std::string SessionBus() {
        const char* a = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        return a ? a : "";
    }
    static bool Available() { return !SessionBus().empty() && access("/usr/bin/python3", X_OK) == 0; }

    // Starts the fake with its call log in logPath and waits until it answers; false when it
    // never came up.
    bool Start(const std::string& logPath) {
        setenv("DBUS_SYSTEM_BUS_ADDRESS", SessionBus().c_str(), 1);
        const char* python = "/usr/bin/python3";
        const char* argv[] = {python, "-m", "dbusmock", "--session", "--template", "networkmanager", "-l",
                              logPath.c_str(), nullptr};
        if (posix_spawn(&fPid, python, nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
            return false;
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!Busctl({"get-property", kName, kPath, kName, "WirelessEnabled"}).ok()) {
            if (std::chrono::steady_clock::now() > until)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return true;
    }
    ~NetworkManagerFake() {
        if (fPid > 0) {
            kill(fPid, SIGTERM);
            waitpid(fPid, nullptr, 0);
        }
    }

    static CommandResult Busctl(std::vector<std::string> args) {
        std::vector<std::string> argv{"busctl", "--address=" + SessionBus()};
        argv.insert(argv.end(), args.begin(), args.end());
        return RunCommand(argv);
    }
    // A call on an object's mock interface; the string it answers ("" when it failed).
    static std::string MockCall(const std::string& path, std::vector<std::string> args) {
        std::vector<std::string> a{"call", kName, path, kMock};
        a.insert(a.end(), args.begin(), args.end());
        CommandResult r = Busctl(a);
        if (!r.ok())
            return "";
        size_t x = r.out.find('"'), y = r.out.rfind('"');
        return x == std::string::npos || y <= x ? std::string("ok") : r.out.substr(x + 1, y - x - 1);
    }
    static std::string Manager(std::vector<std::string> args) { return MockCall(kPath, std::move(args)); }
    // Gives an object a property it does not have yet (the template's devices have no
    // ActiveAccessPoint) or changes one it has.
    static bool AddProperty(const std::string& path, const std::string& iface, const std::string& name,
                            std::vector<std::string> typed) {
        std::vector<std::string> a{"AddProperty", "ssv", iface, name};
        a.insert(a.end(), typed.begin(), typed.end());
        return !MockCall(path, a).empty();
    }
    static bool SetProperty(const std::string& path, const std::string& iface, const std::string& name,
                            std::vector<std::string> typed) {
        std::vector<std::string> a{"SetProperty", "sssv", path, iface, name};
        a.insert(a.end(), typed.begin(), typed.end());
        return !Manager(a).empty();
    }
    // A Wi-Fi device associated with an access point of this name and frequency; the device's
    // path. The access point is /org/freedesktop/NetworkManager/AccessPoint/ap1.
    static std::string AssociatedWifi(const std::string& ssid, uint32_t mhz) {
        std::string dev = Manager({"AddWiFiDevice", "ssi", "wlan0", "wlan0", "100"});
        std::string ap = Manager({"AddAccessPoint", "ssssuuuyu", dev, "ap1", ssid, "00:11:22:33:44:55", "2",
                                  std::to_string(mhz), "54000", "80", "0"});
        AddProperty(dev, kWireless, "ActiveAccessPoint", {"o", ap});
        return dev;
    }
    static bool AddConnection(const std::vector<Group>& groups) {
        std::vector<std::string> a{"call", kName, "/org/freedesktop/NetworkManager/Settings",
                                   "org.freedesktop.NetworkManager.Settings", "AddConnection", "a{sa{sv}}",
                                   std::to_string(groups.size())};
        for (const auto& [name, settings] : groups) {
            a.push_back(name);
            a.push_back(std::to_string(settings.size()));
            for (const Setting& s : settings) {
                a.push_back(s.key);
                a.push_back(s.type);
                a.insert(a.end(), s.words.begin(), s.words.end());
            }
        }
        return Busctl(a).ok();
    }
    // A saved Wi-Fi connection; mode "infrastructure" or "adhoc"; no security settings: open.
    static bool AddWifiConnection(const std::string& ssid, const std::string& mode, std::vector<Setting> security) {
        std::vector<std::string> bytes{std::to_string(ssid.size())};
        for (unsigned char c : ssid)
            bytes.push_back(std::to_string(c));
        std::vector<Group> g = {{"connection", {{"type", "s", {"802-11-wireless"}}, {"id", "s", {ssid}}}},
                                {"802-11-wireless", {{"ssid", "ay", bytes}, {"mode", "s", {mode}}}}};
        if (!security.empty())
            g.push_back({"802-11-wireless-security", security});
        return AddConnection(g);
    }

private:
    pid_t fPid = -1;
};

} // namespace vardo::test
