// The checks of what the user types: the formatters' rule while typing (length and character
// set per kind of field), the check of a finished entry, the network key's rules per security
// item and the address dialog's dotted-quad rule. The pages attach and call them.
#pragma once

#include "corefoundation/CoreFoundation.h"

#include <cstdint>
#include <string>

// One formatter's rule: an edit is accepted when the text it would make is empty, or at most
// `maxLength` characters all in `validChars` (an empty `validChars` takes every character).
// The per-field rules are the limits of the camera's record. A refused edit is refused whole:
// the field keeps its text as it was (a paste is never cut to fit), and the field says so.
struct LWDFormatterRule {
    int maxLength;
    std::string validChars;

    bool isPartialStringValid(CFStringRef text) const;
    bool isPartialStringValid(const std::string& utf8) const;
    // An edit of `original` into `text`: as above, and where the original already breaks the
    // rule (a text the program put there, such as a name from the camera's record), the edit
    // is still taken when it neither makes the text longer past the limit nor adds a character
    // outside the set: deleting stays possible, nothing that breaks the rule further is added.
    bool isPartialStringValid(CFStringRef text, CFStringRef original) const;

    static LWDFormatterRule Base();         // 32, printable ASCII
    static LWDFormatterRule RegName();      // 10
    static LWDFormatterRule SSID();         // 32
    static LWDFormatterRule NetworkKeyWEP();  // 26
    static LWDFormatterRule NetworkKeyWPA();  // 64
    static LWDFormatterRule IP();           // 15, ".0123456789"
};

// A finished entry: null when it passes, else the error key ("ErrMes_NoEntered" for an empty
// text, "ErrMes_InvalidChar" for a character outside printable ASCII).
const char* LWDCheckASCII(const std::string& utf8);
// A finished entry that must fit a text field of the camera's record: as LWDCheckASCII, then
// `tooLongKey` when it has more than `maxLength` characters.
const char* LWDCheckEntry(const std::string& utf8, int maxLength, const char* tooLongKey);
// The network key for a security item (0 none, 1-2 WEP, 3-4 WPA): null when it passes, else
// the specific error key ("ErrMes_InvalidCharWEP", "ErrMes_InvalidCharTKIP", or the ASCII
// check's). No key applies to item 0.
const char* LWDCheckNetKey(int item, const std::string& key);
// The address dialog's rule: four parts of digits, each 0-255 (however long the run of digits).
int LWDCheckIPString(const std::string& text);
// The dotted text's numbers as a person writes them (after LWDCheckIPString): 0 when no part
// has a leading zero, -1 otherwise. "192.168.001.032" is refused rather than read as decimal,
// since other tools read 032 as octal (26) and the person cannot tell which was meant.
int LWDCheckNoLeadingZeros(const std::string& text);
// A subnet mask (after LWDCheckIPString): 0 when it is a run of ones followed by zeros with at
// least one of each, else -1.
int LWDCheckSubnetMask(uint32_t mask);
// The camera's own address under a valid mask: 0 when it can be one device's address on that
// network, -1 for 0.x.x.x, loopback (127.x.x.x), multicast and reserved (224 and up), and for
// the network's own and broadcast addresses (host part all zeros or all ones, on networks
// larger than two addresses).
int LWDCheckHostAddress(uint32_t ip, uint32_t mask);
// The four parts' numbers a.b.c.d as a·2^24 + b·2^16 + c·2^8 + d (after LWDCheckIPString).
uint32_t LWDGetLongValueIP(const std::string& text);
