/*
 * Produces the values proposed for a new network and the text forms of addresses and summary
 * lines. The network name and the address pair draw on rand(), whose sequence they share, while
 * the key draws only on the kernel's random source. The object holds no state, so its methods can
 * be called in any order.
 */
#include "Linkwarden/Classes/LWDCommon.h"

#include "Linkwarden/Classes/LWDDataManager.h"

#include <sys/random.h>

#include <cstdio>
#include <cstdlib>

namespace {

constexpr char kAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";

char RandChar() {
    int n = std::rand() % 36;
    return kAlphabet[n];
}

// One byte of the kernel's random source below the largest multiple of 36, so every character
// is equally likely.
bool RandomIndex(int* out) {
    // 252 is 7 times 36. Bytes 252 to 255 are drawn again, since they would map to 0 to 3 and make
    // those four characters slightly more frequent than the rest.
    for (;;) {
        uint8_t b = 0;
        ssize_t got = getrandom(&b, 1, 0);
        if (got != 1)
            return false;
        if (b < 252) {
            *out = b % 36;
            return true;
        }
    }
}

} // namespace

const std::string& LWDCommon::PrintableASCII() {
    // Built on the first call and kept for the life of the program, so the returned reference
    // stays valid.
    static const std::string kText = [] {
        std::string s;
        for (char c = 0x20; c <= 0x7E; ++c)
            s += c;
        return s;
    }();
    return kText;
}

CStringObject LWDCommon::createSSIDString() const {
    std::string name = "VARDO-WLCAMERA-";
    for (int i = 0; i < 5; ++i)
        name += RandChar();
    return CStringObject(name);
}

CStringObject LWDCommon::createNetworkKeyString() const {
    std::string key;
    for (int i = 0; i < 13; ++i) {
        int n = 0;
        // One failed draw drops the characters gathered so far: the caller gets a full key or an
        // empty text, never a short key.
        if (!RandomIndex(&n))
            return CStringObject("");
        key += kAlphabet[n];
    }
    return CStringObject(key);
}

void LWDCommon::LinkLocalPair(uint32_t r, uint32_t* camera, uint32_t* computer) {
    r %= 65536;
    uint32_t base = (169u << 24) | (254u << 16) | ((r / 256) << 8);
    if (camera)
        *camera = base | (r % 256);
    if (computer) {
        uint32_t last = r % 256 + 1;
        *computer = base | (last == 256 ? 1 : last);
    }
}

void LWDCommon::createIPString(uint32_t* camera, uint32_t* computer) const {
    if (!camera)
        return;
    // Added without sign: two draws up to RAND_MAX overflow a signed int.
    uint32_t r = (uint32_t(std::rand()) + uint32_t(std::rand())) % 65536;
    LinkLocalPair(r, camera, computer);
}

CStringObject LWDCommon::MACAddress2String(const uint8_t* m) const {
    if (!m)
        return CStringObject("");
    // Six pairs of digits, five dashes and the closing null make exactly 18.
    char text[18];
    std::snprintf(text, sizeof text, "%02X-%02X-%02X-%02X-%02X-%02X", m[0], m[1], m[2], m[3], m[4], m[5]);
    return CStringObject(text);
}

CStringObject LWDCommon::getComfirmString(const CStringObject& value, const char* strID) const {
    CStringObject line = LWDLocalized(strID);
    line.Append(" : ");
    line.Append(&value);
    line.Append("\n");
    return line;
}

int LWDCommon::checkCharacter(CFStringRef set, CFStringRef text) const {
    if (!set || !text)
        return 0;
    CFIndex n = CFStringGetLength(text), m = CFStringGetLength(set);
    // The comparison is by UTF-16 unit, so a character stored as two units needs both in the set.
    // A set that is empty rather than null refuses every text except an empty one.
    for (CFIndex i = 0; i < n; ++i) {
        UniChar c = CFStringGetCharacterAtIndex(text, i);
        bool found = false;
        for (CFIndex j = 0; j < m && !found; ++j)
            found = CFStringGetCharacterAtIndex(set, j) == c;
        if (!found)
            return -1;
    }
    return 0;
}
