/*
 * Supplies the model's defaults, the getters that do more than copy a field, and the lookups of
 * localized texts and of the stored GUID. Setters store values without checking them against each
 * other, so the getters judge at the time of the call whether an item applies. Where it does not,
 * they still hand out the value and answer 1. The constructor fills the model through
 * setDefaultParam, which reads the GUID preference again on each call.
 */
#include "Linkwarden/Classes/LWDDataManager.h"

#include <cstdio>
#include <cstring>

CStringObject LWDLocalized(const char* key) {
    // Creation fails when the key's bytes are not valid UTF-8; the key is then returned as it
    // came.
    CFStringRef k = CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8);
    if (!k)
        return CStringObject(key);
    // The key is passed a second time as the default value, so a key without an entry in the
    // strings comes back as its own text. The result is owned here and released below.
    CFStringRef text = CFBundleCopyLocalizedString(CFBundleGetMainBundle(), k, k, nullptr);
    CStringObject out(text ? text : k);
    if (text)
        CFRelease(text);
    CFRelease(k);
    return out;
}

CStringObject LWDInitiatorGUID() {
    CFPropertyListRef v = CFPreferencesCopyValue(CFSTR("InitiatorGUID"), CFSTR("com.vardo.Lookout"),
                                                 kCFPreferencesAnyUser, kCFPreferencesCurrentHost);
    CStringObject out;
    // A preference can hold any property list type, so the type is checked before the cast. A
    // value of another type is still released.
    if (v && CFGetTypeID(v) == CFStringGetTypeID())
        out = CFStringRef(v);
    if (v)
        CFRelease(v);
    return out;
}

std::string LWDAddressText(uint32_t a) {
    char text[20];
    std::snprintf(text, sizeof text, "%d.%d.%d.%d", int(a >> 24), int((a >> 16) & 0xFF), int((a >> 8) & 0xFF),
                  int(a & 0xFF));
    return text;
}

LWDDataManager::LWDDataManager() { setDefaultParam(); }

void LWDDataManager::setDefaultParam() {
    m_wizardMode = 0;
    // -1 matches none of the types NextPageID tests for, so until a type is set, going on from D2
    // leads back to the first page.
    m_networkType = -1;
    m_strSSID = "";
    m_connectType = 0;
    m_iChannel = 0;
    m_authEncType = 0;
    m_strNetworkKey = "";
    m_iKeyIndex = 1;
    m_authenticationType = 0;
    m_encriptionType = 0;
    m_modeIP = 0;
    m_lIP = 0;
    m_lSubnetMask = 0;
    m_lIPofPC = 0;
    m_cameraSettingMode = 0;
    m_cameraDeviceType = 0;
    m_strCameraSettingName = "";
    m_bPowerSave = false;
    // The camera learns the GUID's 16 bytes from this text; Lookout compares the GUID without
    // regard to case, so a lower-case preference is carried in upper case.
    CStringObject guid = LWDInitiatorGUID();
    // Without a stored GUID the text is empty and the field becomes "{}", so an empty-text test on
    // the field does not reveal a missing GUID.
    guid.ToUpper();
    m_strUUID = "{";
    m_strUUID.Append(&guid);
    m_strUUID.Append("}");
    m_bApplyToComputer = true;
    // Drops the bytes of a registration edited earlier, so they are not taken for the original of
    // the next setting.
    m_originalEntry.reset();
}

int LWDDataManager::Get_ConnectionType(int* v, CStringObject* outString) const {
    get(m_connectType, v);
    // For a connection type other than 0 or 1, outString keeps what the caller had in it.
    if (outString && m_connectType == 0)
        *outString = LWDLocalized("Item_Infrastructure");
    else if (outString && m_connectType == 1)
        *outString = LWDLocalized("Item_Adhoc");
    return 0;
}

int LWDDataManager::Get_Channel(int* v, CStringObject* outString) const {
    get(m_iChannel, v);
    if (outString) {
        if (m_iChannel == 0)
            *outString = LWDLocalized("Item_Auto");
        else
            *outString = std::to_string(m_iChannel);
    }
    // The channel applies only to connection type 1 and other nonzero values. With type 0 the
    // answer is 1, although value and text are already filled in.
    return m_connectType == 0 ? 1 : 0;
}

int LWDDataManager::Get_AutheEnc(int* v, CStringObject* outString) const {
    get(m_authEncType, v);
    // The position in the table is the security item, so the order must match the numbers 0 to 4
    // used by the D3 page rules.
    static const char* const kKeys[] = {"Item_Invalid", "Item_WEPOpen", "Item_WEPShare", "Item_TKIP", "Item_AES"};
    if (outString && m_authEncType >= 0 && m_authEncType <= 4)
        *outString = LWDLocalized(kKeys[m_authEncType]);
    return 0;
}

int LWDDataManager::Get_NetworkKey(CStringObject* v) const {
    get(m_strNetworkKey, v);
    return m_authEncType == 0 ? 1 : 0;
}

int LWDDataManager::Get_KeyIndex(int* v) const {
    get(m_iKeyIndex, v);
    return m_authEncType == 1 || m_authEncType == 2 ? 0 : 1;
}

int LWDDataManager::Get_IPmode(int* v, CStringObject* outString) const {
    get(m_modeIP, v);
    if (outString)
        *outString = m_modeIP == 0 ? LWDLocalized("Item_DHCP") : CStringObject("");
    return 0;
}

int LWDDataManager::address(uint32_t field, uint32_t* v, CStringObject* outString) {
    get(field, v);
    if (outString)
        *outString = LWDAddressText(field);
    return 0;
}

int LWDDataManager::Get_DeviceType(int* v, CStringObject* outString) const {
    get(m_cameraDeviceType, v);
    static const char* const kKeys[] = {"ConnectTo_Computer", "ConnectTo_Printer", "ConnectTo_Adapter"};
    // Unlike the connection and security texts, a value out of range overwrites outString, with a
    // dash.
    if (outString)
        *outString = m_cameraDeviceType >= 0 && m_cameraDeviceType <= 2 ? LWDLocalized(kKeys[m_cameraDeviceType])
                                                                         : CStringObject("-");
    return 0;
}

void LWDDataManager::Set_OriginalEntry(const uint8_t* entry248) {
    if (!entry248) {
        m_originalEntry.reset();
        return;
    }
    // The caller must supply at least 248 readable bytes. They are copied, so its buffer may go
    // away afterwards.
    std::array<uint8_t, 248> e;
    std::memcpy(e.data(), entry248, e.size());
    m_originalEntry = e;
}
