/*
 * Answers I/O registry and preferences calls from NetworkManager's state on the system bus.
 * Registry objects are numbered entries in one table guarded by a mutex: an iterator holds a list
 * of device paths, IOIteratorNext turns each path into an interface entry, and asking for its
 * parent makes a controller entry for the same path. Controller properties are read from the bus
 * at the time of the call, over a connection opened for that call. Preferences work differently:
 * SCPreferencesCreate reads all saved connections into a dictionary, and later lookups use only
 * that. Callers must release each registry object they get, since the table is bounded.
 */
#include "netservices/AirPort.h"

#include <systemd/sd-bus.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

namespace {

const char* kNM = "org.freedesktop.NetworkManager";
const char* kNMPath = "/org/freedesktop/NetworkManager";
const char* kSettingsPath = "/org/freedesktop/NetworkManager/Settings";
const char* kDeviceIface = "org.freedesktop.NetworkManager.Device";
const char* kWirelessIface = "org.freedesktop.NetworkManager.Device.Wireless";
const char* kAccessPointIface = "org.freedesktop.NetworkManager.AccessPoint";
constexpr uint32_t kDeviceTypeWifi = 2;
// Bounds on what the bus may hand us.
constexpr size_t kMaxObjects = 256;
// ReadBytes applies this to whatever byte array it reads, so longer ones are cut to 32 bytes, the
// most an SSID can have.
constexpr size_t kMaxSsid = 32;

// ---- the system bus ----------------------------------------------------------------------

struct BusDeleter {
    // Sends what is still queued and closes the connection before dropping the reference.
    void operator()(sd_bus* b) const { sd_bus_flush_close_unref(b); }
};
using Bus = std::unique_ptr<sd_bus, BusDeleter>;

struct MessageDeleter {
    void operator()(sd_bus_message* m) const { sd_bus_message_unref(m); }
};
using Message = std::unique_ptr<sd_bus_message, MessageDeleter>;

Bus OpenBus() {
    sd_bus* bus = nullptr;
    if (sd_bus_open_system(&bus) < 0)
        return nullptr;
    // A NetworkManager that hangs must not hang the caller for long.
    sd_bus_set_method_call_timeout(bus, 3'000'000);
    // The time-out is in microseconds, so one call waits at most 3 seconds; an operation that
    // makes several calls can take longer in total.
    return Bus(bus);
}

// Returns the reply positioned at the property's value, ready for one read of the given type. A
// null bus, a failed call and a type mismatch all give null, so callers need only one test.
Message GetProperty(sd_bus* bus, const std::string& path, const char* iface, const char* name, const char* type) {
    if (!bus)
        return nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int r = sd_bus_get_property(bus, kNM, path.c_str(), iface, name, &error, &reply, type);
    sd_bus_error_free(&error);
    if (r < 0)
        return nullptr;
    // sd_bus_get_property leaves the reply inside the variant, checked against the type.
    return Message(reply);
}

bool GetU32(sd_bus* bus, const std::string& path, const char* iface, const char* name, uint32_t* out) {
    Message m = GetProperty(bus, path, iface, name, "u");
    return m && sd_bus_message_read_basic(m.get(), 'u', out) > 0;
}

bool GetBool(sd_bus* bus, const std::string& path, const char* iface, const char* name, bool* out) {
    Message m = GetProperty(bus, path, iface, name, "b");
    // sd-bus stores a D-Bus boolean as an int, so it cannot be read straight into a bool.
    int v = 0;
    if (!m || sd_bus_message_read_basic(m.get(), 'b', &v) <= 0)
        return false;
    *out = v != 0;
    return true;
}

std::string GetPath(sd_bus* bus, const std::string& path, const char* iface, const char* name) {
    Message m = GetProperty(bus, path, iface, name, "o");
    const char* value = nullptr;
    // The path "/" is how NetworkManager says "no object", for example when no access point is
    // active; it becomes an empty string.
    if (!m || sd_bus_message_read_basic(m.get(), 'o', &value) <= 0 || !value || std::strcmp(value, "/") == 0)
        return {};
    // The text belongs to the message, and the conversion to std::string copies it before m is
    // freed.
    return value;
}

bool ReadBytes(sd_bus_message* m, std::vector<uint8_t>* out) {
    const void* data = nullptr;
    size_t size = 0;
    if (sd_bus_message_read_array(m, 'y', &data, &size) < 0)
        return false;
    const uint8_t* p = static_cast<const uint8_t*>(data);
    // The array memory belongs to the message too, hence the copy.
    out->assign(p, p + std::min(size, kMaxSsid));
    return true;
}

bool ReadPaths(sd_bus_message* m, std::vector<std::string>* out) {
    if (sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "o") < 0)
        return false;
    const char* p = nullptr;
    int r;
    // Paths over the limit are still read, only not kept, because the container can be left only
    // once its end is reached.
    while ((r = sd_bus_message_read_basic(m, 'o', &p)) > 0)
        if (out->size() < kMaxObjects)
            out->push_back(p);
    return r == 0 && sd_bus_message_exit_container(m) >= 0;
}

std::vector<std::string> CallPaths(sd_bus* bus, const char* path, const char* iface, const char* method) {
    std::vector<std::string> paths;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int r = sd_bus_call_method(bus, kNM, path, iface, method, &error, &reply, "");
    sd_bus_error_free(&error);
    if (r < 0)
        return paths;
    // From here on the message is freed on each way out.
    Message m(reply);
    // A list that breaks off halfway is dropped as a whole, so callers see either a complete read,
    // up to the limit, or nothing.
    if (!ReadPaths(reply, &paths))
        paths.clear();
    return paths;
}

// One setting's values, as far as the wireless settings use them.
using Value = std::variant<std::monostate, std::string, std::vector<uint8_t>, std::vector<std::string>>;
using Settings = std::map<std::string, std::map<std::string, Value>>;

// Reads one value from inside a variant. Strings, byte arrays and string arrays are stored; other
// types are skipped and leave *out as it was, which for a fresh Value is monostate. False means
// that the message could not be read.
bool ReadValue(sd_bus_message* m, Value* out) {
    char type = 0;
    const char* contents = nullptr;
    if (sd_bus_message_peek_type(m, &type, &contents) <= 0)
        return false;
    if (type == 's') {
        const char* s = nullptr;
        if (sd_bus_message_read_basic(m, 's', &s) <= 0)
            return false;
        *out = std::string(s);
        return true;
    }
    // For an array, contents holds the element type: "y" for bytes, "s" for strings.
    if (type == 'a' && contents && std::strcmp(contents, "y") == 0) {
        std::vector<uint8_t> bytes;
        if (!ReadBytes(m, &bytes))
            return false;
        *out = std::move(bytes);
        return true;
    }
    if (type == 'a' && contents && std::strcmp(contents, "s") == 0) {
        std::vector<std::string> list;
        if (sd_bus_message_enter_container(m, 'a', "s") < 0)
            return false;
        const char* s = nullptr;
        int r;
        while ((r = sd_bus_message_read_basic(m, 's', &s)) > 0)
            if (list.size() < kMaxObjects)
                list.push_back(s);
        if (r < 0 || sd_bus_message_exit_container(m) < 0)
            return false;
        *out = std::move(list);
        return true;
    }
    // The value must be consumed even when it isn't wanted, or leaving the variant around it would
    // fail.
    return sd_bus_message_skip(m, nullptr) >= 0;
}

// Settings.Connection.GetSettings (never GetSecrets): a{sa{sv}}.
bool ReadSettings(sd_bus* bus, const std::string& path, Settings* out) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int r = sd_bus_call_method(bus, kNM, path.c_str(), "org.freedesktop.NetworkManager.Settings.Connection",
                               "GetSettings", &error, &reply, "");
    sd_bus_error_free(&error);
    if (r < 0)
        return false;
    Message m(reply);
    // The walk mirrors the signature: an array of groups, each a name and an array of entries,
    // each a key and a variant. Every container entered has to be left in reverse order before the
    // next one is read. A failure midway leaves *out partly filled, so the result counts only when
    // this returns true.
    if (sd_bus_message_enter_container(reply, 'a', "{sa{sv}}") < 0)
        return false;
    while ((r = sd_bus_message_enter_container(reply, 'e', "sa{sv}")) > 0) {
        const char* group = nullptr;
        if (sd_bus_message_read_basic(reply, 's', &group) <= 0 ||
            sd_bus_message_enter_container(reply, 'a', "{sv}") < 0)
            return false;
        // Creates the group even if it has no entries; SecurityOf tests for the presence of a
        // group, not for its contents.
        auto& values = (*out)[group];
        while ((r = sd_bus_message_enter_container(reply, 'e', "sv")) > 0) {
            const char* key = nullptr;
            if (sd_bus_message_read_basic(reply, 's', &key) <= 0)
                return false;
            const char* contents = nullptr;
            // Entering a variant needs the signature of what it holds, so that is peeked first.
            if (sd_bus_message_peek_type(reply, nullptr, &contents) <= 0 ||
                sd_bus_message_enter_container(reply, 'v', contents) < 0)
                return false;
            Value v;
            if (!ReadValue(reply, &v))
                return false;
            values[key] = std::move(v);
            // Leaves the variant, then the key's entry.
            if (sd_bus_message_exit_container(reply) < 0 || sd_bus_message_exit_container(reply) < 0)
                return false;
        }
        // Here r is 0 at the end of the group and negative on a read error. The two exits leave
        // the group's array, then the group's entry.
        if (r < 0 || sd_bus_message_exit_container(reply) < 0 || sd_bus_message_exit_container(reply) < 0)
            return false;
    }
    return r == 0;
}

// The pointer goes into s and is good only while s lives and that entry stays.
const Value* Find(const Settings& s, const char* group, const char* key) {
    auto g = s.find(group);
    if (g == s.end())
        return nullptr;
    auto k = g->second.find(key);
    return k == g->second.end() ? nullptr : &k->second;
}

// A missing group, a missing key and a value of another type all give the empty string, so the
// comparisons below need no separate checks.
std::string Text(const Settings& s, const char* group, const char* key) {
    const Value* v = Find(s, group, key);
    return v && std::holds_alternative<std::string>(*v) ? std::get<std::string>(*v) : std::string();
}

// ---- CF values ---------------------------------------------------------------------------

CFStringRef SsidString(const std::vector<uint8_t>& ssid) {
    // An SSID is plain bytes with no stated encoding. UTF-8 is tried first, and bytes that aren't
    // valid UTF-8 are read in the system encoding; the result can still be null.
    if (CFStringRef s = CFStringCreateWithBytes(nullptr, ssid.data(), CFIndex(ssid.size()), kCFStringEncodingUTF8, false))
        return s;
    return CFStringCreateWithBytes(nullptr, ssid.data(), CFIndex(ssid.size()), CFStringGetSystemEncoding(), false);
}

void SetNumber(CFMutableDictionaryRef d, CFStringRef key, int32_t value) {
    CFNumberRef n = CFNumberCreate(nullptr, kCFNumberSInt32Type, &value);
    CFDictionarySetValue(d, key, n);
    // The dictionary retains the number, so the reference made here is given up.
    CFRelease(n);
}

struct Security {
    int32_t isWPA, authMode, cipherMode;
};

// The table of README.md: NetworkManager's security settings in the preferences' codes.
Security SecurityOf(const Settings& s) {
    constexpr Security kUnusable = {0, 0, 6};
    // A connection without this group has no security at all, which differs from one whose group
    // has settings not handled below.
    if (s.find("802-11-wireless-security") == s.end())
        return {0, 3, 0};  // open
    std::string keyMgmt = Text(s, "802-11-wireless-security", "key-mgmt");
    if (keyMgmt == "none") {
        // A missing "auth-alg" reads as empty and so takes the value 3, not 4.
        bool shared = Text(s, "802-11-wireless-security", "auth-alg") == "shared";
        return {0, shared ? 4 : 3, 1};  // static WEP
    }
    if (keyMgmt == "wpa-psk") {
        const Value* pairwise = Find(s, "802-11-wireless-security", "pairwise");
        // Only a list of exactly one entry, "tkip", gives 2. A missing list, or "tkip" together
        // with "ccmp", gives 3.
        bool tkipOnly = pairwise && std::holds_alternative<std::vector<std::string>>(*pairwise) &&
                        std::get<std::vector<std::string>>(*pairwise) == std::vector<std::string>{"tkip"};
        return {1, 2, tkipOnly ? 2 : 3};
    }
    return kUnusable;  // enterprise, SAE, OWE, dynamic WEP: nothing the camera can join
}

CFDictionaryRef KnownNetwork(const Settings& s) {
    // Null is returned for connections that aren't Wi-Fi, or whose SSID is missing or can't be
    // made into a string; the caller leaves those out of the list.
    const Value* ssid = Find(s, "802-11-wireless", "ssid");
    if (Text(s, "connection", "type") != "802-11-wireless" || !ssid ||
        !std::holds_alternative<std::vector<uint8_t>>(*ssid))
        return nullptr;
    CFStringRef name = SsidString(std::get<std::vector<uint8_t>>(*ssid));
    if (!name)
        return nullptr;
    CFMutableDictionaryRef d =
        CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    CFDictionarySetValue(d, CFSTR("name"), name);
    CFRelease(name);
    Security sec = SecurityOf(s);
    // Any mode but "adhoc", including none, gives 0.
    SetNumber(d, CFSTR("isIBSS"), Text(s, "802-11-wireless", "mode") == "adhoc" ? 1 : 0);
    SetNumber(d, CFSTR("isWPA"), sec.isWPA);
    SetNumber(d, CFSTR("authMode"), sec.authMode);
    SetNumber(d, CFSTR("cipherMode"), sec.cipherMode);
    return d;
}

// ---- registry objects --------------------------------------------------------------------

struct Entry {
    // Says which fields matter: services and next serve only iterators, while device is set for
    // interfaces and controllers.
    enum Kind { kIterator, kInterface, kController } kind;
    std::string device;                 // NetworkManager's device path
    std::vector<std::string> services;  // an iterator's devices
    size_t next = 0;
    // Starts at one, the reference handed to the caller together with the number.
    int refs = 1;
};

// Guards the table and the number counter. It isn't recursive, so Add and Lookup must not be
// called with it held.
std::mutex gMutex;
std::map<io_object_t, Entry> gEntries;
io_object_t gNextObject = 0x1000;

io_object_t Add(Entry e) {
    std::lock_guard<std::mutex> lock(gMutex);
    // At most 4 * 256 = 1024 objects are held at once. A caller that doesn't release its objects
    // gets IO_OBJECT_NULL from then on.
    if (gEntries.size() >= 4 * kMaxObjects)
        return IO_OBJECT_NULL;
    io_object_t id = gNextObject++;
    // After the highest number the counter wraps to 0, which is IO_OBJECT_NULL and must not be
    // given out.
    if (gNextObject == 0)
        gNextObject = 0x1000;
    gEntries.emplace(id, std::move(e));
    return id;
}

// Copies the entry, so the caller can go on to slow bus calls without the lock, even if another
// thread releases the object meanwhile.
bool Lookup(io_object_t id, Entry* out) {
    std::lock_guard<std::mutex> lock(gMutex);
    auto it = gEntries.find(id);
    if (it == gEntries.end())
        return false;
    *out = it->second;
    return true;
}

bool IsWifi(sd_bus* bus, const std::string& device) {
    uint32_t type = 0;
    // A failed read counts as "not Wi-Fi".
    return GetU32(bus, device, kDeviceIface, "DeviceType", &type) && type == kDeviceTypeWifi;
}

CFTypeRef ControllerProperty(const std::string& device, CFStringRef key) {
    Bus bus = OpenBus();
    if (!bus)
        return nullptr;
    // Read before the key is looked at, because both "IOClass" and the access point keys depend on
    // it.
    bool wifi = IsWifi(bus.get(), device);
    if (CFStringCompare(key, CFSTR("IOClass"), 0) == kCFCompareEqualTo)
        return CFStringCreateWithCString(nullptr, wifi ? "AirPortDriver" : "IONetworkController", kCFStringEncodingUTF8);
    bool ssid = CFStringCompare(key, CFSTR("APCurrentSSID"), 0) == kCFCompareEqualTo;
    bool channel = CFStringCompare(key, CFSTR("APCurrentChannel"), 0) == kCFCompareEqualTo;
    if (!wifi || (!ssid && !channel))
        return nullptr;
    // Two steps: the device names its active access point, and that object holds the SSID and the
    // frequency.
    std::string ap = GetPath(bus.get(), device, kWirelessIface, "ActiveAccessPoint");
    if (ap.empty())
        return nullptr;
    if (ssid) {
        Message m = GetProperty(bus.get(), ap, kAccessPointIface, "Ssid", "ay");
        std::vector<uint8_t> bytes;
        // An empty SSID, as a hidden network may show, is answered as none and not as an empty
        // string.
        if (!m || !ReadBytes(m.get(), &bytes) || bytes.empty())
            return nullptr;
        return SsidString(bytes);
    }
    uint32_t frequency = 0;
    if (!GetU32(bus.get(), ap, kAccessPointIface, "Frequency", &frequency))
        return nullptr;
    int32_t number = vardo::airport::ChannelOfFrequency(frequency);
    // Zero means that the frequency has no known channel, so no number is made.
    if (number == 0)
        return nullptr;
    return CFNumberCreate(nullptr, kCFNumberSInt32Type, &number);
}

} // namespace

namespace vardo::airport {

int ChannelOfFrequency(uint32_t mhz) {
    // Channels lie 5 MHz apart, and counting from 2407 makes the first one 1: 2437 gives 30 / 5 =
    // 6. Frequencies between channels fall through to 0.
    if (mhz >= 2412 && mhz <= 2472 && (mhz - 2412) % 5 == 0)
        return int(mhz - 2407) / 5;
    // Channel 14 lies 12 MHz above channel 13, off the 5 MHz grid, so it needs its own case.
    if (mhz == 2484)
        return 14;
    // For example, 5180 gives 180 / 5 = 36.
    if (mhz >= 5000 && mhz <= 5925 && mhz % 5 == 0)
        return int(mhz - 5000) / 5;
    return 0;
}

size_t LiveObjectCount() {
    std::lock_guard<std::mutex> lock(gMutex);
    return gEntries.size();
}

} // namespace vardo::airport

CFMutableDictionaryRef IOServiceMatching(const char* name) {
    if (!name)
        return nullptr;
    CFMutableDictionaryRef d =
        CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    CFStringRef value = CFStringCreateWithCString(nullptr, name, kCFStringEncodingUTF8);
    // If the name can't be made into a string, the dictionary stays empty and so matches nothing
    // later.
    if (value) {
        CFDictionarySetValue(d, CFSTR("IOProviderClass"), value);
        CFRelease(value);
    }
    return d;
}

kern_return_t IOServiceGetMatchingServices(mach_port_t, CFDictionaryRef matching, io_iterator_t* existing) {
    if (!existing) {
        // The matching dictionary is consumed even when the call fails, so the caller must not
        // release it again.
        if (matching)
            CFRelease(matching);
        return kIOReturnBadArgument;
    }
    *existing = IO_OBJECT_NULL;
    if (!matching)
        return kIOReturnBadArgument;
    // The value is borrowed from the dictionary, so the comparison has to be finished before the
    // release below. The type check comes first because a caller may have put something other than
    // a string there.
    const void* wanted = CFDictionaryGetValue(matching, CFSTR("IOProviderClass"));
    bool interfaces = wanted && CFGetTypeID(wanted) == CFStringGetTypeID() &&
                      CFStringCompare(CFStringRef(wanted), CFSTR("IOEthernetInterface"), 0) == kCFCompareEqualTo;
    CFRelease(matching);
    // Another class, or a bus that can't be reached, still gives a valid iterator with no devices.
    // An error is returned only when the table is full.
    Entry it{Entry::kIterator, {}, {}, 0, 1};
    if (interfaces)
        if (Bus bus = OpenBus())
            it.services = CallPaths(bus.get(), kNMPath, "org.freedesktop.NetworkManager", "GetDevices");
    *existing = Add(std::move(it));
    return *existing ? KERN_SUCCESS : kIOReturnError;
}

io_object_t IOIteratorNext(io_iterator_t iterator) {
    std::string device;
    {
        // The lock covers both the bounds check and the step forward, so two threads sharing an
        // iterator don't get the same device. It is released before Add, which takes it again.
        std::lock_guard<std::mutex> lock(gMutex);
        auto it = gEntries.find(iterator);
        if (it == gEntries.end() || it->second.kind != Entry::kIterator || it->second.next >= it->second.services.size())
            return IO_OBJECT_NULL;
        device = it->second.services[it->second.next++];
    }
    // The interface keeps its own copy of the path and therefore outlives the iterator.
    return Add(Entry{Entry::kInterface, device, {}, 0, 1});
}

kern_return_t IORegistryEntryGetParentEntry(io_registry_entry_t entry, const char* plane, io_registry_entry_t* parent) {
    if (!parent || !plane)
        return kIOReturnBadArgument;
    *parent = IO_OBJECT_NULL;
    Entry e{};
    if (!Lookup(entry, &e))
        return kIOReturnBadArgument;
    // Only interfaces have a parent, and only in the "IOService" plane; for iterators, controllers
    // and other planes the answer is "not found".
    if (e.kind != Entry::kInterface || std::strcmp(plane, kIOServicePlane) != 0)
        return kIOReturnNotFound;
    *parent = Add(Entry{Entry::kController, e.device, {}, 0, 1});
    return *parent ? KERN_SUCCESS : kIOReturnError;
}

CFTypeRef IORegistryEntryCreateCFProperty(io_registry_entry_t entry, CFStringRef key, CFAllocatorRef, IOOptionBits) {
    Entry e{};
    if (!key || !Lookup(entry, &e))
        return nullptr;
    // Controllers are answered from the bus, while an interface knows only its fixed "IOClass".
    // The result follows the Create rule: the caller releases it.
    if (e.kind == Entry::kController)
        return ControllerProperty(e.device, key);
    if (e.kind == Entry::kInterface && CFStringCompare(key, CFSTR("IOClass"), 0) == kCFCompareEqualTo)
        return CFStringCreateWithCString(nullptr, "IOEthernetInterface", kCFStringEncodingUTF8);
    return nullptr;
}

kern_return_t IOObjectRelease(io_object_t object) {
    std::lock_guard<std::mutex> lock(gMutex);
    auto it = gEntries.find(object);
    if (it == gEntries.end())
        return kIOReturnBadArgument;
    // Once the entry is erased its number is unknown, and a further release returns
    // kIOReturnBadArgument.
    if (--it->second.refs == 0)
        gEntries.erase(it);
    return KERN_SUCCESS;
}

SCPreferencesRef SCPreferencesCreate(CFAllocatorRef, CFStringRef name, CFStringRef prefsID) {
    if (!name)
        return nullptr;
    CFMutableDictionaryRef values =
        CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    // Other preferences, or none named, give an empty dictionary and not null, so the caller can
    // look up keys and simply find nothing.
    if (!prefsID ||
        CFStringCompare(prefsID, CFSTR("com.apple.airport.preferences.plist"), 0) != kCFCompareEqualTo)
        return values;
    Bus bus = OpenBus();
    bool enabled = false;
    // If NetworkManager doesn't answer, "AllowEnable" and the list are both left out, which
    // differs from wireless being switched off, where "AllowEnable" is 0.
    if (!bus || !GetBool(bus.get(), kNMPath, "org.freedesktop.NetworkManager", "WirelessEnabled", &enabled))
        return values;
    SetNumber(values, CFSTR("AllowEnable"), enabled ? 1 : 0);
    CFMutableArrayRef known = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    for (const std::string& path :
         CallPaths(bus.get(), kSettingsPath, "org.freedesktop.NetworkManager.Settings", "ListConnections")) {
        Settings s;
        // One connection that can't be read is passed over and doesn't cost the rest of the list.
        if (!ReadSettings(bus.get(), path, &s))
            continue;
        // The array retains the dictionary, so the local reference is dropped straight after.
        if (CFDictionaryRef d = KnownNetwork(s)) {
            CFArrayAppendValue(known, d);
            CFRelease(d);
        }
    }
    CFDictionarySetValue(values, CFSTR("List of known networks"), known);
    CFRelease(known);
    return values;
}

CFPropertyListRef SCPreferencesGetValue(SCPreferencesRef prefs, CFStringRef key) {
    if (!prefs || !key)
        return nullptr;
    // The value is borrowed: the caller must not release it, and must retain it to keep it longer
    // than prefs.
    return CFDictionaryGetValue(prefs, key);
}
