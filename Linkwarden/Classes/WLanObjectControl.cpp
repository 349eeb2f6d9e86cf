/*
 * Reads the wireless network the Mac is joined to into the data model, and fills in the defaults
 * of a new setting. The SSID and channel come from the I/O Registry, the security details from the
 * entry of the same name in the AirPort preferences. getWirelessDevice joins the two and has to
 * succeed first: getSSID and getChannel answer from members it sets, while the mode getters read
 * the dictionary it hands out. The caller gives that dictionary back through
 * releaseWirelessDevice. LWDAutoSettingWirelessNetwork runs the whole sequence.
 */
#include "Linkwarden/Classes/WLanObjectControl.h"

#include "Linkwarden/Classes/LWDCommon.h"

namespace {

// Two results are kept apart: a false return with present set means the key exists but holds
// something other than a number, and with present clear that there is no such key.
// getAuthenticationMode relies on the difference.
bool NumberOf(CFDictionaryRef d, CFStringRef key, int* out, bool* present) {
    const void* v = d ? CFDictionaryGetValue(d, key) : nullptr;
    *present = v != nullptr;
    if (!v || CFGetTypeID(v) != CFNumberGetTypeID())
        return false;
    int32_t n = 0;
    CFNumberGetValue(CFNumberRef(v), kCFNumberSInt32Type, &n);
    *out = n;
    return true;
}

} // namespace

// ---- the registry ---------------------------------------------------------------------------

CMyIOAirPortClassArray::CMyIOAirPortClassArray() { m_controller = getAirPortController(); }

CMyIOAirPortClassArray::~CMyIOAirPortClassArray() {
    if (m_controller)
        IOObjectRelease(m_controller);
}

// Looks through the Ethernet interfaces for one whose parent's IOClass begins with "AirPort" and
// returns that parent, or IO_OBJECT_NULL. The matching parent's reference is kept for the caller,
// and the destructor releases it; other parents are released on the spot.
io_registry_entry_t CMyIOAirPortClassArray::getAirPortController() {
    io_iterator_t it = IO_OBJECT_NULL;
    if (IOServiceGetMatchingServices(kIOMasterPortDefault, IOServiceMatching("IOEthernetInterface"), &it) !=
        KERN_SUCCESS)
        return IO_OBJECT_NULL;
    io_registry_entry_t found = IO_OBJECT_NULL;
    while (io_object_t service = IOIteratorNext(it)) {
        io_registry_entry_t parent = IO_OBJECT_NULL;
        // After a match the loop goes on just to release the remaining services. Without the test
        // on found, a second match would overwrite the first and lose its reference.
        if (!found && IORegistryEntryGetParentEntry(service, kIOServicePlane, &parent) == KERN_SUCCESS) {
            CFTypeRef cls = IORegistryEntryCreateCFProperty(parent, CFSTR("IOClass"), nullptr, 0);
            bool airport = cls && CFGetTypeID(cls) == CFStringGetTypeID() &&
                           CFStringHasPrefix(CFStringRef(cls), CFSTR("AirPort"));
            if (cls)
                CFRelease(cls);
            if (airport)
                found = parent;
            else
                IOObjectRelease(parent);
        }
        IOObjectRelease(service);
    }
    IOObjectRelease(it);
    return found;
}

// A non-null result belongs to the caller, who must release it. A property of another type is
// released here and reported as null, so the cast below sees a string or null.
CFStringRef CMyIOAirPortClassArray::copyCurrentSSID() const {
    if (!m_controller)
        return nullptr;
    CFTypeRef v = IORegistryEntryCreateCFProperty(m_controller, CFSTR("APCurrentSSID"), nullptr, 0);
    if (v && CFGetTypeID(v) != CFStringGetTypeID()) {
        CFRelease(v);
        return nullptr;
    }
    return CFStringRef(v);
}

CFNumberRef CMyIOAirPortClassArray::copyCurrentChannel() const {
    if (!m_controller)
        return nullptr;
    CFTypeRef v = IORegistryEntryCreateCFProperty(m_controller, CFSTR("APCurrentChannel"), nullptr, 0);
    if (v && CFGetTypeID(v) != CFNumberGetTypeID()) {
        CFRelease(v);
        return nullptr;
    }
    return CFNumberRef(v);
}

// ---- the preferences ------------------------------------------------------------------------

CFArrayRef CMyAirPortPrefStuffs::copyKnownNetworks() const {
    SCPreferencesRef prefs =
        SCPreferencesCreate(nullptr, CFSTR("Linkwarden"), CFSTR("com.apple.airport.preferences.plist"));
    if (!prefs)
        return nullptr;
    CFArrayRef answer = nullptr;
    int allow = 0;
    bool present = false;
    // The list is handed out only when AllowEnable is a number other than 0; otherwise the caller
    // gets null, as if no networks were known.
    CFPropertyListRef enable = SCPreferencesGetValue(prefs, CFSTR("AllowEnable"));
    if (enable && CFGetTypeID(enable) == CFNumberGetTypeID()) {
        CFNumberGetValue(CFNumberRef(enable), kCFNumberSInt32Type, &allow);
        present = true;
    }
    CFPropertyListRef list = SCPreferencesGetValue(prefs, CFSTR("List of known networks"));
    if (present && allow != 0 && list && CFGetTypeID(list) == CFArrayGetTypeID()) {
        // SCPreferencesGetValue lends its value without giving ownership, so the list needs its
        // own reference before prefs is released.
        CFRetain(list);
        answer = CFArrayRef(list);
    }
    CFRelease(prefs);
    return answer;
}

CFDictionaryRef CMyAirPortPrefStuffs::copyDictFromAirPortPreference(CFStringRef name) const {
    if (!name)
        return nullptr;
    CFArrayRef known = copyKnownNetworks();
    if (!known)
        return nullptr;
    CFDictionaryRef answer = nullptr;
    for (CFIndex i = 0; i < CFArrayGetCount(known) && !answer; ++i) {
        const void* entry = CFArrayGetValueAtIndex(known, i);
        if (!entry || CFGetTypeID(entry) != CFDictionaryGetTypeID())
            continue;
        const void* n = CFDictionaryGetValue(CFDictionaryRef(entry), CFSTR("name"));
        // The comparison is exact, case included, and the first match ends the loop. The answer is
        // a copy, so it outlives the release of the list below.
        if (n && CFGetTypeID(n) == CFStringGetTypeID() && CFStringCompare(CFStringRef(n), name, 0) == kCFCompareEqualTo)
            answer = CFDictionaryCreateCopy(nullptr, CFDictionaryRef(entry));
    }
    CFRelease(known);
    return answer;
}

// ---- the two joined -------------------------------------------------------------------------

CWLanObjectControl::~CWLanObjectControl() {
    if (m_ssid)
        CFRelease(m_ssid);
}

int CWLanObjectControl::getWirelessDevice(CFDictionaryRef* device) {
    if (!device)
        return -1;
    *device = nullptr;
    CMyIOAirPortClassArray registry;
    CFStringRef ssid = registry.copyCurrentSSID();
    if (!ssid || CFStringGetLength(ssid) == 0) {
        if (ssid)
            CFRelease(ssid);
        return -1;
    }
    // The member takes over the reference copied from the registry, so the previous one has to go
    // first. From here on m_ssid holds the new name even if a later step fails.
    if (m_ssid)
        CFRelease(m_ssid);
    m_ssid = ssid;
    CMyAirPortPrefStuffs prefs;
    CFDictionaryRef network = prefs.copyDictFromAirPortPreference(m_ssid);
    if (!network)
        return -1;
    CFNumberRef channel = registry.copyCurrentChannel();
    // The caller's pointer is set only after everything has been read, so on this path the copied
    // dictionary must be released here.
    if (!channel) {
        CFRelease(network);
        return -1;
    }
    int32_t c = -1;
    CFNumberGetValue(channel, kCFNumberSInt32Type, &c);
    CFRelease(channel);
    m_channel = c;
    *device = network;
    return 0;
}

int CWLanObjectControl::releaseWirelessDevice(CFDictionaryRef device) {
    if (!device)
        return -1;
    CFRelease(device);
    return 0;
}

// The name comes from m_ssid; the dictionary is merely checked for null. The caller receives a
// reference of its own to release, and a return of 0 can still come with a null name, which is why
// LWDAutoSettingWirelessNetwork tests both.
int CWLanObjectControl::getSSID(CFDictionaryRef device, CFStringRef* name) const {
    if (!device || !name)
        return -1;
    *name = m_ssid ? CFStringRef(CFRetain(m_ssid)) : nullptr;
    return 0;
}

int CWLanObjectControl::getInfrastructureMode(CFDictionaryRef device, int* code) const {
    if (!code)
        return -1;
    *code = -1;
    int ibss = 0;
    bool present = false;
    if (!NumberOf(device, CFSTR("isIBSS"), &ibss, &present))
        return -1;
    *code = ibss != 0 ? 1 : 0;
    return 0;
}

int CWLanObjectControl::getAuthenticationMode(CFDictionaryRef device, int* code) const {
    if (!code)
        return -1;
    *code = -1;
    int wpa = 0, mode = 0;
    bool present = false;
    if (!NumberOf(device, CFSTR("isWPA"), &wpa, &present))
        return -1;
    // A nonzero isWPA settles the answer as 3 without looking at authMode. The key must be there
    // as a number, though: without it the method has already failed.
    if (wpa != 0) {
        *code = 3;
        return 0;
    }
    if (!NumberOf(device, CFSTR("authMode"), &mode, &present))
        return present ? 0 : -1;  // not a number: answered, with no code
    // Any other authMode value leaves the code at -1 while the method still returns 0.
    // LWDItemOfSecurity has no row for -1, so such a network is turned down later.
    if (mode == 3)
        *code = 0;
    else if (mode == 4)
        *code = 1;
    else if (mode == 2)
        *code = 3;
    return 0;
}

int CWLanObjectControl::getEncryptionStatus(CFDictionaryRef device, int* code) const {
    if (!code)
        return -1;
    *code = -1;
    int mode = 0;
    bool present = false;
    if (!NumberOf(device, CFSTR("cipherMode"), &mode, &present))
        return -1;
    // Several cipher modes share a code: 1 and 5 both give 1, 3 and 4 both give 3. An unlisted
    // mode returns 0 with the code still -1.
    switch (mode) {
    case 0:
        *code = 0;
        break;
    case 1:
    case 5:
        *code = 1;
        break;
    case 2:
        *code = 2;
        break;
    case 3:
    case 4:
        *code = 3;
        break;
    default:
        break;  // answered, with no code
    }
    return 0;
}

int CWLanObjectControl::getChannel(CFDictionaryRef device, int* channel) const {
    if (!device || !channel)
        return -1;
    *channel = m_channel;
    return 0;
}

// ---- the easy mode --------------------------------------------------------------------------

int LWDItemOfSecurity(int a, int e) {
    // The five pairs are those of pairing::AutheEncOf, but an unknown pair gives -1 here instead
    // of item 1, so that the caller can reject the network.
    struct {
        int a, e, item;
    } const kTable[] = {{0, 0, 0}, {0, 1, 1}, {1, 1, 2}, {3, 2, 3}, {3, 3, 4}};
    for (auto row : kTable)
        if (row.a == a && row.e == e)
            return row.item;
    return -1;
}

// The result is the network type, 2 or 3, or -1 when any step failed. On failure the type is the
// one thing written to the model, whose other settings stay as they were.
int LWDAutoSettingWirelessNetwork(LWDDataManager* model) {
    if (!model)
        return -1;
    int type = -1, item = 0, mode = -1, authentication = -1, encryption = -1, channel = -1;
    CFStringRef ssid = nullptr;
    CWLanObjectControl reader;
    reader.Init();
    CFDictionaryRef device = nullptr;
    if (reader.getWirelessDevice(&device) == 0 && device) {
        bool ok = reader.getSSID(device, &ssid) == 0 && ssid;
        // Once one getter has failed the later ones are skipped, and the codes they would have
        // filled keep their -1.
        ok = ok && reader.getInfrastructureMode(device, &mode) == 0;
        // An isIBSS of 0 gives mode 0 and type 2, any other number mode 1 and type 3. An unread
        // mode gives -1.
        type = mode == 0 ? 2 : mode == 1 ? 3 : -1;
        ok = ok && reader.getAuthenticationMode(device, &authentication) == 0;
        ok = ok && reader.getEncryptionStatus(device, &encryption) == 0;
        // For example a nonzero isWPA with cipherMode 3 gives the pair (3, 3) and so item 4.
        item = LWDItemOfSecurity(authentication, encryption);
        ok = ok && reader.getChannel(device, &channel) == 0;
        if (!ok || item < 0)
            type = -1;
        reader.releaseWirelessDevice(device);
    }
    reader.End();
    if (type != -1) {
        model->Set_SSID(CStringObject(ssid));
        model->Set_ConnectionType(mode);
        model->Set_Channel(channel);
        model->Set_AutheEnc(item);
        model->Set_Authentication(authentication);
        model->Set_Encryption(encryption);
    }
    // Released after the model has been given the name, and on the failure path too, since getSSID
    // may have succeeded before a later getter failed.
    if (ssid)
        CFRelease(ssid);
    model->Set_NetworkType(type);
    return type;
}

// A value of 1 fills in a generated SSID, key and pair of addresses; 0 empties those settings,
// leaving the computer's address as it is. Any other value changes nothing.
void LWDSetDefaultForNewSetting(LWDDataManager* model, int v) {
    if (!model || (v != 0 && v != 1))
        return;
    LWDCommon common;
    if (v == 1) {
        model->Set_SSID(common.createSSIDString());
        model->Set_NetworkKey(common.createNetworkKeyString());
        // Item, authentication and encryption must agree with the table in LWDItemOfSecurity,
        // where (0, 1) is item 1.
        model->Set_AutheEnc(1);
        model->Set_Authentication(0);
        model->Set_Encryption(1);
        uint32_t camera = 0, computer = 0;
        common.createIPString(&camera, &computer);
        model->Set_IPmode(1);
        model->Set_IPaddress(camera);
        model->Set_SubnetMask(0xFFFF0000);
        model->Set_IPaddressOfPC(computer);
    } else {
        model->Set_SSID(CStringObject(""));
        model->Set_NetworkKey(CStringObject(""));
        model->Set_AutheEnc(0);
        model->Set_Authentication(0);
        model->Set_Encryption(0);
        model->Set_IPmode(0);
        model->Set_IPaddress(0);
        model->Set_SubnetMask(0);
    }
    // These three are reset for both values; the network type and connection type are left to the
    // caller.
    model->Set_Channel(0);
    model->Set_KeyIndex(1);
    model->Set_CameraSettingName(CStringObject(""));
}
