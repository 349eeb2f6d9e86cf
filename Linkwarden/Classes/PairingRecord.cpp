/*
 * Converts between the wizard's data model and the fixed-layout record of one camera slot, in both
 * directions. Writing zeroes the record, passes the codes through the W2C functions and places
 * each value at its entry offset; reading takes the first entry and passes its codes through the
 * C2W functions. The 32-bit numbers are stored least significant byte first, except the power-save
 * word, and IP addresses travel as dotted text. The functions share nothing but constant tables,
 * so they need no set-up call.
 */
#include "Linkwarden/Classes/PairingRecord.h"
#include "toolbox/Endian.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace pairing {

namespace {

// The lists are searched by either column, so one array serves both directions. The {-2, -2} row
// must stay last, because the search loops have no other end.
const KTL_UTIL_CONV_TYPE CONNECTION_TYPE_LIST[] = {{0, 1}, {1, 0}, {-2, -2}};
const KTL_UTIL_CONV_TYPE NETWORK_AUTHENTICATION_TYPE_LIST[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5},
                                                               {6, 6}, {-2, -2}};
// Wizard code 1 has two camera codes. Looking up 1 gives 5, the later row, which
// GetEncryptionTypeW2C then adjusts to the key length; looking up camera code 4 or 5 gives 1
// again.
const KTL_UTIL_CONV_TYPE ENCRYPTION_TYPE_LIST[] = {{0, 0}, {1, 4}, {1, 5}, {2, 2}, {3, 3}, {-2, -2}};
const KTL_UTIL_CONV_TYPE ADDRESSING_TYPE_LIST[] = {{0, 2}, {1, 1}, {-2, -2}};
const KTL_UTIL_CONV_TYPE DEVICE_TYPE_LIST[] = {{0, 0}, {1, 1}, {2, 2}, {-2, -2}};

void PutLE(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

uint32_t GetLE(const uint8_t* p) {
    return endian::ReadLE32(p);
}

// No zero is written after the text. The record is zeroed beforehand and callers pass a limit
// below the field's width, such as 32 for the 33-byte SSID field, so a zero always remains at the
// end.
void PutText(uint8_t* field, const std::string& text, size_t most) {
    std::memcpy(field, text.data(), std::min(text.size(), most));
}

int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

} // namespace

// The loop does not stop at a match, so the last matching row wins, and a code found in no row
// gives the fallback. Reordering rows that share a code changes the answer.
int GetAssociatedKTLID(const KTL_UTIL_CONV_TYPE* list, int lwd, int fallback) {
    int answer = fallback;
    for (; list->lwd != -2 || list->ktl != -2; ++list)
        if (list->lwd == lwd)
            answer = list->ktl;
    return answer;
}

int GetAssociatedLWDID(const KTL_UTIL_CONV_TYPE* list, int ktl, int fallback) {
    int answer = fallback;
    for (; list->lwd != -2 || list->ktl != -2; ++list)
        if (list->ktl == ktl)
            answer = list->lwd;
    return answer;
}

// Each fallback in this group stands for wizard code 0. That is why an unknown connection type
// becomes camera code 1 and unknown addressing becomes 2, while the other lists fall back to 0.
int GetConnectionTypeW2C(int v) { return GetAssociatedKTLID(CONNECTION_TYPE_LIST, v, 1); }
int GetConnectionTypeC2W(int v) { return GetAssociatedLWDID(CONNECTION_TYPE_LIST, v, 0); }
int GetAuthenticationTypeW2C(int v) { return GetAssociatedKTLID(NETWORK_AUTHENTICATION_TYPE_LIST, v, 0); }
int GetAuthenticationTypeC2W(int v) { return GetAssociatedLWDID(NETWORK_AUTHENTICATION_TYPE_LIST, v, 0); }
int GetEncryptionTypeC2W(int v) { return GetAssociatedLWDID(ENCRYPTION_TYPE_LIST, v, 0); }
int GetAddressingW2C(int v) { return GetAssociatedKTLID(ADDRESSING_TYPE_LIST, v, 2); }
int GetAddressingC2W(int v) { return GetAssociatedLWDID(ADDRESSING_TYPE_LIST, v, 0); }
int GetDeviceTypeW2C(int v) { return GetAssociatedKTLID(DEVICE_TYPE_LIST, v, 0); }
int GetDeviceTypeC2W(int v) { return GetAssociatedLWDID(DEVICE_TYPE_LIST, v, 0); }

// The table alone cannot choose between 4 and 5, so the key's length does: 5 or 10 characters give
// 4, 13 or 26 give 5. Any other length, an empty key included, keeps the table's 5.
int GetEncryptionTypeW2C(int v, size_t keyLength) {
    int code = GetAssociatedKTLID(ENCRYPTION_TYPE_LIST, v, 0);
    if (code == 4 || code == 5) {
        if (keyLength == 5 || keyLength == 10)
            return 4;
        if (keyLength == 13 || keyLength == 26)
            return 5;
    }
    return code;
}

uint8_t GetChannel2Dot4W2C(int connectionType, int channel) {
    // The connection type tested is the wizard's code, not the converted one; for anything but 1
    // the record carries channel 0.
    return connectionType == 1 ? uint8_t(channel & 0xFF) : 0;
}

// A pair outside the five known ones, such as (3, 1), gives item 1, the same as (0, 1).
int AutheEncOf(int a, int e) {
    if (a == 0 && e == 0)
        return 0;
    if (a == 0 && e == 1)
        return 1;
    if (a == 1 && e == 1)
        return 2;
    if (a == 3 && e == 2)
        return 3;
    if (a == 3 && e == 3)
        return 4;
    return 1;
}

bool IPConvCString2DWORD(const char* text, uint32_t* out) {
    if (!text || !out)
        return false;
    *out = 0;
    int piece = 0;
    const char* p = text;
    while (*p && piece < 4) {
        if (*p == '.') {
            ++p;
            continue;  // empty pieces are skipped
        }
        uint64_t n = 0;
        while (*p >= '0' && *p <= '9') {
            // Limiting the value at every digit keeps the next multiplication by ten well inside
            // 64 bits, however long the run of digits is.
            n = std::min<uint64_t>(n * 10 + uint64_t(*p - '0'), 0xFFFFFFFFull);
            ++p;
        }
        *out += uint32_t(n) << (24 - 8 * piece);
        ++piece;
        // The rest of the piece is passed over, so "12a3" counts as 12 and its 3 does not start
        // another piece.
        while (*p && *p != '.')
            ++p;
    }
    return true;
}

bool UUIDConvString2UUIDArray(const char* text, uint8_t* out16) {
    if (!text || !out16)
        return false;
    // Digits are gathered before any byte is written, which is what leaves the output untouched
    // when there are too many.
    std::vector<int> digits;
    for (const char* p = text; *p; ++p) {
        int v = HexValue(*p);
        if (v < 0)
            continue;
        if (digits.size() == 33)
            return false;  // a 34th digit
        digits.push_back(v);
    }
    // 32 digits fill the 16 bytes; a 33rd (odd) one is dropped.
    for (size_t i = 0; i + 1 < digits.size() && i / 2 < 16; i += 2)
        out16[i / 2] = uint8_t(digits[i] << 4 | digits[i + 1]);
    return true;
}

bool UUIDConvUUIDArray2String(const uint8_t* u, std::string* out) {
    if (!u || !out)
        return false;
    // The text takes 38 characters (32 digits, four hyphens, two braces) plus the closing zero.
    char text[40];
    std::snprintf(text, sizeof text,
                  "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}", u[0], u[1], u[2], u[3],
                  u[4], u[5], u[6], u[7], u[8], u[9], u[10], u[11], u[12], u[13], u[14], u[15]);
    *out = text;
    return true;
}

bool MakeWirelessSettingFromOptionMngr(int index, int slotCount, const LWDDataManager* m, uint8_t* r) {
    if (!m || !r || index < 0 || index >= slotCount)
        return false;
    // The zeroing ends the text fields and also settles the entry bytes that nothing below writes.
    std::memset(r, 0, kRecordSize);
    uint8_t* e = r + kHeaderSize;
    PutLE(r, kRecordSize);
    PutLE(r + 4, kFormatWord);
    PutLE(e + kSlot, uint32_t(index));
    e[kValid] = 1;
    CStringObject text;
    m->Get_SSID(&text);
    PutText(e + kSSID, text.UTF8(), 32);
    int connection = 0, authentication = 0, encryption = 0, channel = 0, keyIndex = 0, ipMode = 0;
    m->Get_ConnectionType(&connection, nullptr);
    m->Get_Authentication(&authentication);
    m->Get_Encryption(&encryption);
    m->Get_Channel(&channel, nullptr);
    m->Get_KeyIndex(&keyIndex);
    m->Get_IPmode(&ipMode, nullptr);
    CStringObject key;
    // The key is fetched before the encryption code is stored because that code depends on the
    // key's length.
    m->Get_NetworkKey(&key);
    std::string keyText = key.UTF8();
    PutLE(e + kConnection, uint32_t(GetConnectionTypeW2C(connection)));
    PutLE(e + kAuthentication, uint32_t(GetAuthenticationTypeW2C(authentication)));
    PutLE(e + kEncryption, uint32_t(GetEncryptionTypeW2C(encryption, keyText.size())));
    PutText(e + kKey, keyText, 64);
    e[kChannel] = GetChannel2Dot4W2C(connection, channel);
    e[kTimeToLive] = 0;
    e[kTimeToLive + 1] = 0;
    bool powerSave = false;
    m->Get_PowerSaveMode(&powerSave);
    e[kPowerSave + 3] = powerSave ? 1 : 0;  // most significant byte first
    e[kKeyIndex] = uint8_t(keyIndex & 0xFF);
    PutLE(e + kAddressing, uint32_t(GetAddressingW2C(ipMode)));
    uint32_t ip = 0, mask = 0;
    m->Get_IPaddress(&ip, nullptr);
    m->Get_SubnetMask(&mask, nullptr);
    PutText(e + kIPAddress, LWDAddressText(ip), kAddressField - 1);
    PutText(e + kSubnetMask, LWDAddressText(mask), kAddressField - 1);
    // These two offsets count from the start of the record, not of the entry: 184 is entry offset
    // 176, just past the 20-byte mask field at 156.
    PutLE(r + 184, 1);
    PutLE(r + 188, 0);
    PutLE(e + kDeviceType, 0);  // always a computer
    m->Get_CameraSettingName(&text);
    PutText(e + kName, text.UTF8(), 19);
    CStringObject uuid;
    m->Get_DeviceUUID(&uuid);
    UUIDConvString2UUIDArray(uuid, e + kUUID);
    return true;
}

// No zeroing is needed here: the 8 header bytes and the 248 entry bytes cover all 256.
void MakeRestoreRecord(const uint8_t* entry, uint8_t* r) {
    PutLE(r, kRecordSize);
    PutLE(r + 4, kFormatWord);
    std::memcpy(r + kHeaderSize, entry, kEntrySize);
}

uint32_t GetData::EntryCount() const {
    if (!data || size < kGetHeaderSize)
        return 0;
    // With 360 bytes received and a claimed count of 3, (360 - 12) / 248 gives 1 entry. The size
    // check above must come first, since the subtraction is unsigned and would wrap for a short
    // buffer.
    return std::min<uint32_t>(GetLE(data + 8), uint32_t((size - kGetHeaderSize) / kEntrySize));
}

std::string FieldText(const uint8_t* entry, size_t offset, size_t width) {
    const char* p = reinterpret_cast<const char*>(entry + offset);
    return std::string(p, strnlen(p, width));
}

bool MakeOptionMngrFromWirelessSetting(const GetData& data, LWDDataManager* m) {
    if (!m || data.EntryCount() == 0)
        return false;
    const uint8_t* e = data.Entry(0);
    m->Set_SSID(CStringObject(FieldText(e, kSSID, kSSIDField)));
    int connection = GetConnectionTypeC2W(int(GetLE(e + kConnection)));
    int encryption = GetEncryptionTypeC2W(int(GetLE(e + kEncryption)));
    int authentication = GetAuthenticationTypeC2W(int(GetLE(e + kAuthentication)));
    m->Set_ConnectionType(connection);
    m->Set_Encryption(encryption);
    m->Set_Authentication(authentication);
    // The item is worked out from the converted codes: camera encryption 4 has become 1 by now,
    // and with authentication 0 that gives item 1.
    m->Set_AutheEnc(AutheEncOf(authentication, encryption));
    m->Set_NetworkKey(CStringObject(FieldText(e, kKey, kKeyField)));
    m->Set_Channel(e[kChannel]);
    // Assembled most significant byte first, matching the writer, which puts its 0 or 1 in the
    // last of the four bytes. Any nonzero word reads as on.
    uint32_t powerSave = uint32_t(e[kPowerSave]) << 24 | uint32_t(e[kPowerSave + 1]) << 16 |
                         uint32_t(e[kPowerSave + 2]) << 8 | e[kPowerSave + 3];
    m->Set_PowerSaveMode(powerSave != 0);
    m->Set_KeyIndex(e[kKeyIndex]);
    m->Set_IPmode(GetAddressingC2W(int(GetLE(e + kAddressing))));
    uint32_t ip = 0, mask = 0;
    IPConvCString2DWORD(FieldText(e, kIPAddress, kAddressField).c_str(), &ip);
    IPConvCString2DWORD(FieldText(e, kSubnetMask, kAddressField).c_str(), &mask);
    m->Set_IPaddress(ip);
    m->Set_SubnetMask(mask);
    m->Set_DeviceType(GetDeviceTypeC2W(int(GetLE(e + kDeviceType))));
    m->Set_CameraSettingName(CStringObject(FieldText(e, kName, kNameField)));
    m->Set_OriginalEntry(e);
    return true;
}

bool FirstFreeSettingName(const GetData& data, std::string* out) {
    if (!out)
        return false;
    std::vector<std::string> taken;
    for (uint32_t i = 0; i < data.EntryCount(); ++i)
        if (data.Entry(i)[kValid])
            taken.push_back(FieldText(data.Entry(i), kName, kNameField));
    // With "Computer-1" and "Computer-3" taken, the answer is "Computer-2". When all nine are
    // taken the output stays as it was.
    for (int n = 1; n <= 9; ++n) {
        std::string candidate = "Computer-" + std::to_string(n);
        if (std::find(taken.begin(), taken.end(), candidate) == taken.end()) {
            *out = candidate;
            return true;
        }
    }
    return false;
}

} // namespace pairing
