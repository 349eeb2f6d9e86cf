// The pairing record a wireless camera keeps in each of its slots, the code lists between the
// wizard's codes and the camera's, and the texts (addresses, UUIDs) the record carries. Nothing
// here talks to the camera: KTLUtilsWL sends and receives what these functions build and read.
#pragma once

#include "Linkwarden/Classes/LWDDataManager.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pairing {

inline constexpr size_t kRecordSize = 256;  // PAIRING_V1_SET_DATA
inline constexpr size_t kHeaderSize = 8;    // record size and format word before the entry
inline constexpr size_t kEntrySize = 248;   // PAIRING_V1_ENTRY
inline constexpr size_t kGetHeaderSize = 12;
inline constexpr uint32_t kFormatWord = 100;

// Entry offsets (record offsets less 8).
enum EntryOffset : size_t {
    kSlot = 0, kValid = 4, kSSID = 8, kConnection = 44, kAuthentication = 48, kEncryption = 52, kKey = 56,
    kChannel = 121, kTimeToLive = 122, kPowerSave = 124, kKeyIndex = 128, kAddressing = 132, kIPAddress = 136,
    kSubnetMask = 156, kDeviceType = 188, kName = 192, kUUID = 232,
};
inline constexpr size_t kSSIDField = 33, kKeyField = 65, kAddressField = 20, kNameField = 20;

// {wizard code, camera code}, ended by {-2, -2}.
struct KTL_UTIL_CONV_TYPE {
    int lwd;
    int ktl;
};
int GetAssociatedKTLID(const KTL_UTIL_CONV_TYPE* list, int lwd, int fallback);
int GetAssociatedLWDID(const KTL_UTIL_CONV_TYPE* list, int ktl, int fallback);

int GetConnectionTypeW2C(int v);
int GetConnectionTypeC2W(int v);
int GetAuthenticationTypeW2C(int v);
int GetAuthenticationTypeC2W(int v);
int GetEncryptionTypeW2C(int v, size_t keyLength);
int GetEncryptionTypeC2W(int v);
int GetAddressingW2C(int v);
int GetAddressingC2W(int v);
int GetDeviceTypeW2C(int v);
int GetDeviceTypeC2W(int v);
uint8_t GetChannel2Dot4W2C(int connectionType, int channel);
inline uint16_t GetTime2LiveW2C(int) { return 0; }
// AutheEnc from the converted (authentication, encryption) pair.
int AutheEncOf(int authentication, int encryption);

// Dotted text to an address, first number in the most significant byte: pieces split at "."
// (empty ones skipped), each giving the number of its leading digits (held at 2^32 - 1 however
// long the run), added in unsigned 32-bit arithmetic at shifts 24, 16, 8, 0 for the first four.
// False for null arguments.
bool IPConvCString2DWORD(const char* text, uint32_t* out);
// UUID text to 16 bytes: hexadecimal digits of either case, everything else skipped; more than
// 33 digits fail with `out` untouched; fewer than two succeed without writing.
bool UUIDConvString2UUIDArray(const char* text, uint8_t* out16);
bool UUIDConvUUIDArray2String(const uint8_t* uuid16, std::string* out);

// The record for a slot from the data model, in the camera's byte order. False for a null
// model or a slot at or past the count.
bool MakeWirelessSettingFromOptionMngr(int index, int slotCount, const LWDDataManager* model, uint8_t* record256);
// The record that writes an entry back unchanged: the header, then the 248 bytes.
void MakeRestoreRecord(const uint8_t* entry248, uint8_t* record256);

// What GetPairingInfo delivered: the entries actually present, however many the count claims.
struct GetData {
    const uint8_t* data = nullptr;
    size_t size = 0;
    // The claimed count bounded by the entries received ((size - 12) / 248); 0 for less than a header.
    uint32_t EntryCount() const;
    const uint8_t* Entry(uint32_t i) const { return data + kGetHeaderSize + kEntrySize * i; }
};
// A text field of an entry, read within its width even without a zero.
std::string FieldText(const uint8_t* entry, size_t offset, size_t width);
// Fills the model from the first entry (the 248 bytes are kept on the model). False for null
// arguments or no entry.
bool MakeOptionMngrFromWirelessSetting(const GetData& data, LWDDataManager* model);
// The first "Computer-n" (n = 1..9) that no registered entry carries; false when all are taken.
bool FirstFreeSettingName(const GetData& data, std::string* out);

} // namespace pairing
