// The display's profile: asked of the colour daemon on the system bus, or of a test's source.
#include "colorsync/ColorSync.h"

#include <systemd/sd-bus.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Guards gSource, which may be replaced on one thread while another asks for the path. It is held
// only long enough to copy or swap the function, never while a source runs.
std::mutex gSourceMutex;
std::function<std::string()> gSource;

constexpr const char* kService = "org.freedesktop.ColorManager";

// Owns one connection. The closing call accepts null, so a connection that failed to open needs no
// special case.
struct Bus {
    sd_bus* bus = nullptr;
    ~Bus() { sd_bus_flush_close_unref(bus); }
};

// Owns a reply and its error. Strings read from the message point into it, so they must be copied
// before this goes out of scope.
struct Reply {
    sd_bus_message* m = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    ~Reply() {
        sd_bus_message_unref(m);
        sd_bus_error_free(&error);
    }
};

// An 'ao' property of an object, or nothing.
std::vector<std::string> Paths(sd_bus* bus, const char* path, const char* interface, const char* name) {
    std::vector<std::string> out;
    Reply r;
    if (sd_bus_get_property(bus, kService, path, interface, name, &r.error, &r.m, "ao") < 0 ||
        sd_bus_message_enter_container(r.m, 'a', "o") < 0)
        return out;
    const char* p = nullptr;
    // A read gives 0 at the end of the array and a negative number on failure; either ends the
    // loop and keeps what was read so far.
    while (out.size() < 256 && sd_bus_message_read(r.m, "o", &p) > 0)
        out.emplace_back(p);
    return out;
}

// True when the device's metadata names it the primary output.
bool IsPrimary(sd_bus* bus, const char* device) {
    Reply r;
    // A device whose metadata cannot be read counts as not primary, so the search goes on to the
    // next one.
    if (sd_bus_get_property(bus, kService, device, "org.freedesktop.ColorManager.Device", "Metadata", &r.error,
                            &r.m, "a{ss}") < 0 ||
        sd_bus_message_enter_container(r.m, 'a', "{ss}") < 0)
        return false;
    const char* key = nullptr;
    const char* value = nullptr;
    for (int i = 0; i < 256 && sd_bus_message_read(r.m, "{ss}", &key, &value) > 0; ++i)
        if (std::string(key) == "OutputPriority")
            return std::string(value) == "primary";
    return false;
}

std::string FromDaemon() {
    Bus b;
    if (sd_bus_open_system(&b.bus) < 0)
        return {};
    sd_bus_set_method_call_timeout(b.bus, 2'000'000);  // a hung daemon costs the preview 2 s, once
    Reply r;
    if (sd_bus_call_method(b.bus, kService, "/org/freedesktop/ColorManager", "org.freedesktop.ColorManager",
                           "GetDevicesByKind", &r.error, &r.m, "s", "display") < 0 ||
        sd_bus_message_enter_container(r.m, 'a', "o") < 0)
        return {};
    std::vector<std::string> devices;
    const char* p = nullptr;
    while (devices.size() < 64 && sd_bus_message_read(r.m, "o", &p) > 0)
        devices.emplace_back(p);
    std::string chosen;
    // The first primary device wins, and failing that the first one listed: of secondary, primary
    // the second is taken, of secondary, secondary the first.
    for (const std::string& d : devices) {
        if (IsPrimary(b.bus, d.c_str())) {
            chosen = d;
            break;
        }
    }
    if (chosen.empty() && !devices.empty())
        chosen = devices.front();
    if (chosen.empty())
        return {};
    std::vector<std::string> profiles = Paths(b.bus, chosen.c_str(), "org.freedesktop.ColorManager.Device", "Profiles");
    if (profiles.empty())
        return {};
    // sd-bus allocates this string for the caller, hence the free below, which is harmless when it
    // is still null.
    char* file = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    std::string path;
    if (sd_bus_get_property_string(b.bus, kService, profiles.front().c_str(), "org.freedesktop.ColorManager.Profile",
                                   "Filename", &error, &file) >= 0 && file)
        path = file;
    free(file);
    sd_bus_error_free(&error);
    return path;
}

} // namespace

namespace vardo::colorsync {

void SetDisplayProfileSource(std::function<std::string()> source) {
    std::lock_guard<std::mutex> lock(gSourceMutex);
    gSource = std::move(source);
}

std::string DisplayProfilePath() {
    std::function<std::string()> source;
    {
        // The function is copied under the lock and called after it is released, so a slow bus
        // query blocks no setter and a source may itself call SetDisplayProfileSource without
        // deadlock.
        std::lock_guard<std::mutex> lock(gSourceMutex);
        source = gSource;
    }
    return source ? source() : FromDaemon();
}

} // namespace vardo::colorsync
