// The values the wizard proposes for a new network without an access point (a random network
// name, a random network key, a pair of link-local addresses), the MAC address text, the lines
// of the summary and the character check of entries.
#pragma once

#include "Linkwarden/Classes/CStringObject.h"

#include <cstdint>
#include <string>

class LWDCommon {
public:
    // "VARDO-WLCAMERA-" and five characters of 0-9 and A-Z drawn with rand().
    CStringObject createSSIDString() const;
    // 13 characters of 0-9 and A-Z from the kernel's random source (a 128-bit WEP key as text):
    // the key guards the network, so it is neither guessable from the time nor partly fixed.
    // Empty when the random source fails.
    CStringObject createNetworkKeyString() const;
    // The link-local pair from r = (rand() + rand()) modulo 65536; null camera: nothing.
    void createIPString(uint32_t* camera, uint32_t* computer) const;
    // The pair for one draw: 169.254.(r / 256).(r % 256) and the next address, 256 becoming 1.
    static void LinkLocalPair(uint32_t r, uint32_t* camera, uint32_t* computer);
    // "%02X-%02X-%02X-%02X-%02X-%02X"; the empty text for null.
    CStringObject MACAddress2String(const uint8_t* mac6) const;
    // One line of the summary: "<localized key> : <value>\n".
    CStringObject getComfirmString(const CStringObject& value, const char* strID) const;
    // 0 when the set is null or every character of text is in it (an empty text passes), else -1.
    int checkCharacter(CFStringRef set, CFStringRef text) const;
    // The 95 printable ASCII characters, space to tilde.
    static const std::string& PrintableASCII();
};
