// Reading the computer's wireless network for the wizard's easy mode, without changing
// anything: the AirPort controller in the I/O registry (current network name and channel), the
// AirPort preferences (the remembered network of that name), and the two joined into the
// wizard's codes. Whatever is missing answers -1 and the wizard asks the user.
#pragma once

#include "Linkwarden/Classes/CStringObject.h"
#include "Linkwarden/Classes/LWDDataManager.h"

#include "netservices/AirPort.h"

class CMyIOAirPortClassArray {
public:
    CMyIOAirPortClassArray();
    virtual ~CMyIOAirPortClassArray();
    CMyIOAirPortClassArray(const CMyIOAirPortClassArray&) = delete;
    CMyIOAirPortClassArray& operator=(const CMyIOAirPortClassArray&) = delete;

    io_registry_entry_t getAirPortController();
    CFStringRef copyCurrentSSID() const;    // a new string or null
    CFNumberRef copyCurrentChannel() const;  // a new number or null

private:
    io_registry_entry_t m_controller = IO_OBJECT_NULL;
};

class CMyAirPortPrefStuffs {
public:
    virtual ~CMyAirPortPrefStuffs() = default;
    CFArrayRef copyKnownNetworks() const;                           // a new array or null
    CFDictionaryRef copyDictFromAirPortPreference(CFStringRef name) const;  // a new copy or null
};

// Every method answers 0 for success and -1 for failure unless said otherwise.
class CWLanObjectControl {
public:
    CWLanObjectControl() = default;
    virtual ~CWLanObjectControl();
    CWLanObjectControl(const CWLanObjectControl&) = delete;
    CWLanObjectControl& operator=(const CWLanObjectControl&) = delete;

    int Init() { return 0; }
    int End() { return 0; }
    int getWirelessDevice(CFDictionaryRef* device);
    int releaseWirelessDevice(CFDictionaryRef device);
    int getSSID(CFDictionaryRef device, CFStringRef* name) const;  // retained for the caller
    int getInfrastructureMode(CFDictionaryRef device, int* code) const;
    int getAuthenticationMode(CFDictionaryRef device, int* code) const;
    int getEncryptionStatus(CFDictionaryRef device, int* code) const;
    int getChannel(CFDictionaryRef device, int* channel) const;

private:
    CFStringRef m_ssid = nullptr;
    int m_channel = -1;
};

// The easy mode's reading of the computer's network into the data model: network type 2
// (infrastructure) or 3 (ad hoc) with the name, connection type, channel, security item and
// codes; -1 when anything is missing or the security is not one the camera can join. Answers
// the network type stored.
int LWDAutoSettingWirelessNetwork(LWDDataManager* model);
// The security item for the reader's (authentication, encryption) pair; -1 outside the table.
int LWDItemOfSecurity(int authentication, int encryption);
// The defaults of a new network: ad hoc (1) with a random name, key and link-local pair, or an
// access point (0) with nothing filled in; other values change nothing.
void LWDSetDefaultForNewSetting(LWDDataManager* model, int connectionType);
