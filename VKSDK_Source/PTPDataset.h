// The PTP datasets of the SDK in host-order records with fixed-size texts, the ObjectInfo
// and property values built for sending, the data type of each device property, and the
// byte-order and string routines of the PTP layer.
//
// Statuses are the PTP layer's 16-bit values: 0x2001 success, 2 a dataset that is missing,
// short or inconsistent, 3 more data than the receive buffer holds (or no memory for a
// write), 0x60 a bad argument.
#pragma once

#include "VKSDK_Source/VKSDK.h"

#include <vector>

inline constexpr UInt16 kPTPStatusOK = 0x2001;
inline constexpr UInt16 kPTPStatusMalformed = 2;
inline constexpr UInt16 kPTPStatusTooLong = 3;
inline constexpr UInt16 kPTPStatusBadArgument = 0x60;

inline constexpr size_t kPTPTextSize = 64;
inline constexpr size_t kStorageInfoBufferSize = 154;
inline constexpr size_t kObjectInfoBufferSize = 308;
inline constexpr size_t kObjectHandlesBufferSize = 63956;
inline constexpr size_t kObjectInfoExEntrySize = 28;
inline constexpr size_t kPropValueTextBufferSize = 64;

struct PTPCodeArray {
    UInt16* codes;
    UInt32 count;
};

struct PTPDeviceInfo {
    UInt16 StandardVersion;
    UInt32 VendorExtensionID;
    UInt16 VendorExtensionVersion;
    char VendorExtensionDesc[kPTPTextSize];
    UInt16 FunctionalMode;
    PTPCodeArray OperationsSupported;
    PTPCodeArray EventsSupported;
    PTPCodeArray DevicePropertiesSupported;
    PTPCodeArray CaptureFormats;
    PTPCodeArray ImageFormats;
    char Manufacturer[kPTPTextSize];
    char Model[kPTPTextSize];
    char DeviceVersion[kPTPTextSize];
    char SerialNumber[kPTPTextSize];
};
UInt16 UnpackDeviceInfo(const UInt8* data, size_t size, PTPDeviceInfo* info);
UInt16 DeleteDeviceInfo(PTPDeviceInfo* info);

struct PTPStorageIDs {
    UInt32 count;
    UInt32* ids;
};
UInt16 UnpackStorageIDs(const UInt8* data, size_t size, PTPStorageIDs* ids);
void DeleteStorageIDs(PTPStorageIDs* ids);

struct PTPStorageInfo {
    UInt16 StorageType;
    UInt16 FilesystemType;
    UInt16 AccessCapability;
    UInt64 MaxCapacity;
    UInt64 FreeSpaceInBytes;
    UInt32 FreeSpaceInImages;
    char StorageDescription[kPTPTextSize];
    Str63 VolumeLabel;  // Pascal string with ":" appended
};
UInt16 UnpackStorageInfo(const UInt8* data, size_t size, PTPStorageInfo* info);

struct ObjectHandleArray {
    UInt32 count;
    UInt32* handles;
};
UInt16 UnpackObjectHandles(const UInt8* data, size_t size, ObjectHandleArray* handles);
UInt16 DeleteObjectHandles(ObjectHandleArray* handles);

struct PTPObjectInfoExEntry {
    UInt32 handle;
    UInt16 format;
    UInt8 flags;
    UInt32 size;
    UInt32 time;
    char name[13];
};
// n entries announced by the response; *capacity in entries. n above the capacity parses
// nothing (the capacity stays); otherwise the capacity becomes n.
UInt16 UnpackObjectInfoEx(const UInt8* data, size_t size, UInt32 n, UInt32* capacity, PTPObjectInfoExEntry* entries);

struct PTPObjectInfoIn {
    UInt32 handle;
    UInt16 ObjectFormat;
    UInt16 AssociationType;
    UInt32 ObjectCompressedSize;
    UInt32 ThumbCompressedSize;
    char Filename[16];
    char CaptureDate[kPTPTextSize];
    UInt16 ProtectionStatus;
    UInt16 ThumbFormat;
    UInt32 ParentObject;
};
UInt16 UnpackObjectInfo(const UInt8* data, size_t size, UInt32 handle, UInt32* storageID, PTPObjectInfoIn* info);

struct PTPObjectInfoOut {
    UInt32 StorageID;
    UInt16 ObjectFormat;
    UInt16 ProtectionStatus;
    UInt32 ObjectCompressedSize;
    UInt16 ThumbFormat;
    UInt32 ThumbCompressedSize;
    UInt32 ThumbPixWidth;
    UInt32 ThumbPixHeight;
    UInt32 ImagePixWidth;
    UInt32 ImagePixHeight;
    UInt32 ImageBitDepth;
    UInt32 ParentObject;
    UInt16 AssociationType;
    UInt32 AssociationDesc;
    UInt32 SequenceNumber;
    char Filename[kPTPTextSize];
    char CaptureDate[kPTPTextSize];
    char ModificationDate[kPTPTextSize];
    char Keywords[kPTPTextSize];
};
std::vector<UInt8> PackObjectInfo(const PTPObjectInfoOut& info);

// Parsed DevicePropDesc. The fixed part is 750 bytes; enumeration values follow it in
// 80-byte cells, so a record for n values needs 750 + 80 n bytes.
#pragma pack(push, 2)
struct PTPArrayCell {
    UInt32 count;
    UInt32 elements[19];
};
struct PTPPropDesc {
    UInt16 code;
    UInt16 dataType;
    UInt8 getSet;
    UInt32 defaultInt;
    UInt32 currentInt;
    char defaultText[kPTPTextSize];
    char currentText[kPTPTextSize];
    PTPArrayCell defaultArray;
    PTPArrayCell currentArray;
    UInt8 form;
    UInt32 rangeInt[3];  // minimum, maximum, step
    char rangeText[3][kPTPTextSize];
    PTPArrayCell rangeArray[3];
    UInt16 enumCount;
};
union PTPValueCell {
    UInt32 integer;
    char text[kPTPTextSize];
    PTPArrayCell array;
};
#pragma pack(pop)
static_assert(sizeof(PTPArrayCell) == 80);
static_assert(sizeof(PTPPropDesc) == 750);
static_assert(sizeof(PTPValueCell) == 80);
inline PTPValueCell* PropDescEnumValues(PTPPropDesc* desc) {
    return reinterpret_cast<PTPValueCell*>(reinterpret_cast<UInt8*>(desc) + sizeof(PTPPropDesc));
}

// recordSize 0: the first pass, which learns the enumeration count and reads no values.
UInt16 UnpackDevicePropDesc(UInt16 code, const UInt8* data, size_t size, PTPPropDesc* desc, size_t recordSize);

struct PTPPropValue {
    UInt16 code;
    UInt16 dataType;
    union {
        UInt8 u8;
        UInt16 u16;
        UInt32 u32;
        char text[kPTPTextSize];
        struct {
            UInt32 capacity;  // elements, or bytes for byte arrays
            void* buffer;
        } array;
    } value;
};
UInt16 UnpackDevicePropValue(const UInt8* data, size_t size, PTPPropValue* value);
UInt16 PackDevicePropValue(const PTPPropValue& value, std::vector<UInt8>* out);

UInt16 SelectDataType(UInt16 propertyCode);

// Byte order: wire (little-endian) to host.
UInt8 SWAP8(UInt32 v);
UInt16 SWAP16(UInt16 v);
UInt32 SWAP32(UInt32 v);
UInt64 SWAP64(UInt32 low, UInt32 high);
// An array of u32 with its count word; nothing is copied when count + 1 exceeds either size.
bool SWAPA32(const UInt8* source, UInt32 sourceWords, UInt32* destination, UInt32 destinationWords);
// A byte array with its u32 count into a u32 array (count first, then one byte per word);
// nothing is copied when count + 4 exceeds the source or count + 1 the destination.
bool SWAPA8to32(const UInt8* source, UInt32 sourceBytes, UInt32* destination, UInt32 destinationWords);

// Strings. PTP strings are read from at most `size` bytes.
void TwoBytePStr2CStr(const UInt8* pstr, size_t size, char* text, size_t textSize);
size_t CStr2TwoBytePStr(const char* text, UInt8* pstr, size_t pstrSize);
void PStrToCStrPTP(ConstStr255Param pstr, char* text);
void CStrToPStrPTP(const char* text, StringPtr pstr);
UInt32 GetStrLengthPTP(const char* text);
Boolean CmpStringPTP(const char* a, const char* b);
Boolean CmpPStringExPTP(ConstStr255Param a, ConstStr255Param b);
void ConnectPString(StringPtr destination, ConstStr255Param source);
void DataClearPTP(void* block, UInt32 size);
void ChangeStrToTHM(char* text);
void ChangePStrToTHM(StringPtr pstr);
void ChangeShortPTP(void* value);
void ChangeLongPTP(void* value);
void ChangeShortBlockPTP(void* block, UInt32 count);
void ChangeLongBlockPTP(void* block, UInt32 count);
