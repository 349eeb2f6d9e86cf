/*
 * Checks text and addresses entered for a network setup, both while a field is being edited and
 * once it is finished. The formatter rules compare UTF-16 units with a length limit and a
 * character set; the checks of finished text return null when it is good and otherwise the key of
 * a message. Addresses go through LWDCheckIPString first, then LWDGetLongValueIP makes the number
 * that the mask and host checks work on.
 */
#include "Linkwarden/Classes/LWDChecks.h"

#include "Linkwarden/Classes/LWDCommon.h"

#include <vector>

namespace {

std::u16string Units(CFStringRef s) {
    std::u16string out;
    if (!s)
        return out;
    CFIndex n = CFStringGetLength(s);
    out.resize(size_t(n));
    if (n > 0)
        CFStringGetCharacters(s, CFRangeMake(0, n), reinterpret_cast<UniChar*>(out.data()));
    return out;
}

std::u16string UnitsOf(const std::string& utf8) {
    CFStringRef s = CFStringCreateWithCString(nullptr, utf8.c_str(), kCFStringEncodingUTF8);
    std::u16string out = Units(s);
    if (s)
        CFRelease(s);
    else
        out.assign(1, u'\uFFFD');  // not UTF-8: no character of any set
    return out;
}

bool AllIn(const std::u16string& text, const std::string& set) {
    if (set.empty())
        return true;
    // The range test must come before the cast to char: U+0141 would be cut to 0x41 and pass as
    // "A".
    for (char16_t c : text)
        if (c > 0x7F || set.find(char(c)) == std::string::npos)
            return false;
    return true;
}

// How many characters of the text are outside the set (none when the set takes every one).
size_t CountOutside(const std::u16string& text, const std::string& set) {
    size_t n = 0;
    for (char16_t c : text)
        n += AllIn(std::u16string(1, c), set) ? 0 : 1;
    return n;
}

// An empty key passes as well, so callers combine this with a length test.
bool Hex(const std::string& key) { return key.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos; }

// The parts of a dotted text, split at every ".".
std::vector<std::string> Parts(const std::string& text) {
    // Starts with one part, so a text with n dots gives n + 1 parts, empty ones included: "1..2"
    // gives "1", "" and "2".
    std::vector<std::string> parts(1);
    for (char c : text) {
        if (c == '.')
            parts.emplace_back();
        else
            parts.back() += c;
    }
    return parts;
}

// A part's number, held at 256 once past 255 so that no run of digits overflows.
unsigned PartValue(const std::string& part) {
    // Expects digits only. "2555" runs through 2, 25, 255 and 2555 and comes out as 256; further
    // digits leave it there.
    unsigned v = 0;
    for (char c : part)
        v = v > 255 ? 256 : v * 10 + unsigned(c - '0');
    return v > 255 ? 256 : v;
}

} // namespace

bool LWDFormatterRule::isPartialStringValid(CFStringRef text) const {
    std::u16string units = Units(text);
    if (units.empty())
        return true;
    if (int64_t(units.size()) > maxLength)
        return false;
    return AllIn(units, validChars);
}

bool LWDFormatterRule::isPartialStringValid(CFStringRef text, CFStringRef original) const {
    if (isPartialStringValid(text))
        return true;
    const std::u16string after = Units(text), before = Units(original);
    // An edit that breaks the rule is still let through if it makes nothing worse, so text already
    // too long or holding bad characters can be repaired step by step. With a limit of 10, going
    // from 12 characters to 11 passes, from 11 to 12 does not.
    const bool length = int64_t(after.size()) <= maxLength || after.size() <= before.size();
    return length && CountOutside(after, validChars) <= CountOutside(before, validChars);
}

bool LWDFormatterRule::isPartialStringValid(const std::string& utf8) const {
    if (utf8.empty())
        return true;
    std::u16string units = UnitsOf(utf8);
    return int64_t(units.size()) <= maxLength && AllIn(units, validChars);
}

LWDFormatterRule LWDFormatterRule::Base() { return {32, LWDCommon::PrintableASCII()}; }
LWDFormatterRule LWDFormatterRule::RegName() { return {10, LWDCommon::PrintableASCII()}; }
LWDFormatterRule LWDFormatterRule::SSID() { return {32, LWDCommon::PrintableASCII()}; }
// The limits here and for WPA are the longest keys LWDCheckNetKey accepts, both in hex digits: 26
// and 64.
LWDFormatterRule LWDFormatterRule::NetworkKeyWEP() { return {26, LWDCommon::PrintableASCII()}; }
LWDFormatterRule LWDFormatterRule::NetworkKeyWPA() { return {64, LWDCommon::PrintableASCII()}; }
LWDFormatterRule LWDFormatterRule::IP() { return {15, ".0123456789"}; }

const char* LWDCheckASCII(const std::string& utf8) {
    if (utf8.empty())
        return "ErrMes_NoEntered";
    return AllIn(UnitsOf(utf8), LWDCommon::PrintableASCII()) ? nullptr : "ErrMes_InvalidChar";
}

const char* LWDCheckEntry(const std::string& utf8, int maxLength, const char* tooLongKey) {
    if (const char* ascii = LWDCheckASCII(utf8))
        return ascii;
    return int64_t(utf8.size()) > maxLength ? tooLongKey : nullptr;  // ASCII: a byte a character
}

const char* LWDCheckNetKey(int item, const std::string& key) {
    if (item == 0)
        return nullptr;
    if (const char* ascii = LWDCheckASCII(key))
        return ascii;
    size_t n = key.size();
    // Keys of 5 or 13 characters may use any printable ASCII; those of 10 or 26 must be hex
    // digits. "abcde" passes, "abcdefghij" does not.
    if (item == 1 || item == 2)
        return n == 5 || n == 13 || (Hex(key) && (n == 10 || n == 26)) ? nullptr : "ErrMes_InvalidCharWEP";
    // 8 to 63 characters are a passphrase; exactly 64 are accepted only as hex digits.
    if (item == 3 || item == 4)
        return (n >= 8 && n <= 63) || (Hex(key) && n == 64) ? nullptr : "ErrMes_InvalidCharTKIP";
    return nullptr;
}

int LWDCheckIPString(const std::string& text) {
    if (text.empty() || text.find_first_not_of(".0123456789") != std::string::npos)
        return -1;
    std::vector<std::string> parts = Parts(text);
    if (parts.size() != 4)
        return -1;
    // Empty parts are refused here, so "1..2.3" fails although it has four parts. Leading zeros
    // pass and are left to LWDCheckNoLeadingZeros.
    for (const std::string& p : parts)
        if (p.empty() || PartValue(p) > 255)
            return -1;
    return 0;
}

int LWDCheckNoLeadingZeros(const std::string& text) {
    for (const std::string& part : Parts(text))
        if (part.size() > 1 && part[0] == '0')
            return -1;
    return 0;
}

int LWDCheckSubnetMask(uint32_t mask) {
    const uint32_t hosts = ~mask;
    // Ones then zeros: the host part plus one is a power of two. 0.0.0.0 and 255.255.255.255
    // leave no network or no host.
    if (mask == 0 || hosts == 0 || (hosts & (hosts + 1)) != 0)
        return -1;
    return 0;
}

int LWDCheckHostAddress(uint32_t ip, uint32_t mask) {
    const uint32_t first = ip >> 24;
    // Refuses network 0, loopback, and everything from 224 up, which is multicast and reserved
    // space.
    if (first == 0 || first == 127 || first >= 224)
        return -1;
    const uint32_t hosts = ~mask;
    if (hosts > 1 && ((ip & hosts) == 0 || (ip & hosts) == hosts))
        return -1;
    return 0;
}

uint32_t LWDGetLongValueIP(const std::string& text) {
    std::vector<std::string> parts = Parts(text);
    uint32_t v = 0;
    for (size_t i = 0; i < 4 && i < parts.size(); ++i)
        v |= (PartValue(parts[i]) & 0xFF) << (24 - 8 * i);
    return v;
}
