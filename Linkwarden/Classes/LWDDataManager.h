// The wizard's data model: what the pages chose (mode, network type) and the wireless setting
// that is finally written into a camera slot. Every setter and getter answers 0 unless said
// otherwise; texts are copied in and out.
#pragma once

#include "Linkwarden/Classes/CStringObject.h"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

class LWDDataManager {
public:
    LWDDataManager();
    virtual ~LWDDataManager() = default;

    // Every item back to its default; DeviceUUID is "{" + the computer's initiator GUID in upper
    // case + "}" (the GUID as Provisor stored it for any user on this host).
    void setDefaultParam();

    int Set_WizardMode(int v) { return set(m_wizardMode, v); }
    int Get_WizardMode(int* v) const { return get(m_wizardMode, v); }
    int Set_NetworkType(int v) { return set(m_networkType, v); }
    int Get_NetworkType(int* v) const { return get(m_networkType, v); }
    int Set_SSID(const CStringObject& v) { return set(m_strSSID, v); }
    int Get_SSID(CStringObject* v) const { return get(m_strSSID, v); }
    int Set_ConnectionType(int v) { return set(m_connectType, v); }
    int Get_ConnectionType(int* v, CStringObject* outString) const;
    int Set_Channel(int v) { return set(m_iChannel, v); }
    int Get_Channel(int* v, CStringObject* outString) const;
    int Set_AutheEnc(int v) { return set(m_authEncType, v); }
    int Get_AutheEnc(int* v, CStringObject* outString) const;
    int Set_NetworkKey(const CStringObject& v) { return set(m_strNetworkKey, v); }
    int Get_NetworkKey(CStringObject* v) const;  // 1 when no key applies (AutheEnc 0)
    int Set_KeyIndex(int v) { return set(m_iKeyIndex, v); }
    int Get_KeyIndex(int* v) const;  // 0 for WEP (AutheEnc 1 or 2), else 1
    int Set_Authentication(int v) { return set(m_authenticationType, v); }
    int Get_Authentication(int* v) const { return get(m_authenticationType, v); }
    int Set_Encryption(int v) { return set(m_encriptionType, v); }
    int Get_Encryption(int* v) const { return get(m_encriptionType, v); }
    int Set_IPmode(int v) { return set(m_modeIP, v); }
    int Get_IPmode(int* v, CStringObject* outString) const;
    int Set_IPaddress(uint32_t v) { return set(m_lIP, v); }
    int Get_IPaddress(uint32_t* v, CStringObject* outString) const { return address(m_lIP, v, outString); }
    int Set_SubnetMask(uint32_t v) { return set(m_lSubnetMask, v); }
    int Get_SubnetMask(uint32_t* v, CStringObject* outString) const { return address(m_lSubnetMask, v, outString); }
    int Set_IPaddressOfPC(uint32_t v) { return set(m_lIPofPC, v); }
    int Get_IPaddressOfPC(uint32_t* v, CStringObject* outString) const { return address(m_lIPofPC, v, outString); }
    int Set_CameraSettingMode(int v) { return set(m_cameraSettingMode, v); }
    int Get_CameraSettingMode(int* v) const { return get(m_cameraSettingMode, v); }
    int Set_DeviceType(int v) { return set(m_cameraDeviceType, v); }
    int Get_DeviceType(int* v, CStringObject* outString) const;
    int Set_CameraSettingName(const CStringObject& v) { return set(m_strCameraSettingName, v); }
    int Get_CameraSettingName(CStringObject* v) const { return get(m_strCameraSettingName, v); }
    int Set_PowerSaveMode(bool v) { return set(m_bPowerSave, v); }
    int Get_PowerSaveMode(bool* v) const { return get(m_bPowerSave, v); }
    int Set_DeviceUUID(const CStringObject& v) { return set(m_strUUID, v); }
    int Get_DeviceUUID(CStringObject* v) const { return get(m_strUUID, v); }
    int Set_ApplyToComputer(bool v) { return set(m_bApplyToComputer, v); }
    int Get_ApplyToComputer(bool* v) const { return get(m_bApplyToComputer, v); }

    // An existing registration read from a camera slot: the 248 entry bytes as the camera sent
    // them. Editing a registration writes them back unchanged when the new setting is refused,
    // so another computer's registration never comes back altered. None for a new setting.
    void Set_OriginalEntry(const uint8_t* entry248);
    const std::optional<std::array<uint8_t, 248>>& Get_OriginalEntry() const { return m_originalEntry; }

private:
    template <class T, class V>
    static int set(T& field, const V& v) {
        field = v;
        return 0;
    }
    template <class T, class V>
    static int get(const T& field, V* v) {
        if (v)
            *v = field;
        return 0;
    }
    static int address(uint32_t field, uint32_t* v, CStringObject* outString);

    int m_wizardMode = 0;
    int m_networkType = -1;
    CStringObject m_strSSID;
    int m_connectType = 0;
    int m_iChannel = 0;
    int m_authEncType = 0;
    CStringObject m_strNetworkKey;
    int m_iKeyIndex = 1;
    int m_authenticationType = 0;
    int m_encriptionType = 0;
    int m_modeIP = 0;
    uint32_t m_lIP = 0;
    uint32_t m_lSubnetMask = 0;
    uint32_t m_lIPofPC = 0;
    int m_cameraSettingMode = 0;
    int m_cameraDeviceType = 0;
    CStringObject m_strCameraSettingName;
    bool m_bPowerSave = false;
    CStringObject m_strUUID;
    bool m_bApplyToComputer = true;
    std::optional<std::array<uint8_t, 248>> m_originalEntry;
};

// A localized text of the program's strings (the key itself when it has none).
CStringObject LWDLocalized(const char* key);
// The computer's initiator GUID as Provisor stored it (domain "com.vardo.Lookout", any user,
// this host); empty when there is none or it is no string.
CStringObject LWDInitiatorGUID();
// "%d.%d.%d.%d" from the most significant byte down.
std::string LWDAddressText(uint32_t address);
