// The records and codes that Kestrel's function table speaks: error codes, the device record,
// the request and response blocks of a transaction, and the table itself.
#pragma once

#include "toolbox/MacTypes.h"

#include <cstddef>
#include <cstdint>

#define KTL_EXPORT extern "C" __attribute__((visibility("default")))

enum : UInt32 {
    kKTErrNone = 0,
    kKTErrCheck = 0x200002,
    kKTErrNoMemory = 0x200003,
    kKTErrOldVersion = 0x200006,
    kKTErrNotSupported = 0x200007,
    kKTErrBadArgument = 0x200021,
    kKTErrBadHandle = 0x200022,
    kKTErrNotReady = 0x200061,
    kKTErrBufferTooSmall = 0x200063,
    kKTErrCallbackSet = 0x200064,
    kKTErrCallbackStop = 0x200000,
    kKTErrCamera = 0x500000,
    kKTErrOperationNotSupported = 0x502005,
};

// Maps a transport or camera failure into the camera range.
inline UInt32 KTCameraError(UInt32 r) { return (r & 0xFFFF) | kKTErrCamera; }

// A camera handle, a receiver or a sender: 32 bits, as the table's callers keep them.
typedef UInt32 KTHandle;

// The device record, 1106 bytes, packed.
#pragma pack(push, 1)
struct ktDeviceInfoTable {
    UInt8 reserved[1024];
    UInt16 name[32];
    UInt16 version;
    UInt32 constant1;
    UInt32 modelID;
    UInt16 constant2;
    UInt16 constant3;
    UInt32 deviceObject;
};
#pragma pack(pop)
static_assert(sizeof(ktDeviceInfoTable) == 1106);
static_assert(offsetof(ktDeviceInfoTable, deviceObject) == 1102);

inline constexpr UInt32 kKTDeviceRecordSize = 1106;
inline constexpr UInt32 kKTMaxDevices = 128;

enum : UInt32 { kPTPDataIn = 3, kPTPDataOut = 4, kPTPNoData = 5 };

// A request block: a 40-byte header, then the data sent to the camera.
struct PTP_VENDOR_DATA_IN {
    UInt16 OpCode;
    UInt16 pad;
    UInt32 unused[2];
    UInt32 Params[5];
    UInt32 NumParams;
    UInt32 DataPhase;
    UInt8 Data[1];
};
inline constexpr UInt32 kPTPRequestHeaderSize = 40;
static_assert(offsetof(PTP_VENDOR_DATA_IN, Data) == kPTPRequestHeaderSize);

// A response block: a 36-byte header, then the data received from the camera.
struct PTP_VENDOR_DATA_OUT {
    UInt16 ResponseCode;
    UInt16 pad;
    UInt32 unused[2];
    UInt32 Params[5];
    UInt32 NumParams;
    UInt8 Data[4];
};
inline constexpr UInt32 kPTPResponseHeaderSize = 36;
static_assert(offsetof(PTP_VENDOR_DATA_OUT, Data) == kPTPResponseHeaderSize);

// What a progress callback receives, 32 bytes in host order. The block's address does not fit
// the 32 bits the record had for it, so it takes the eight bytes from offset 24 (the word at
// 20 stays zero).
#pragma pack(push, 4)
struct ktProgress {
    UInt32 kind;  // 1 start, 2 block done, 4 end
    UInt32 reader;  // 4 in the records of GetFileData, 0 in those of SendFileData
    UInt32 percent;
    UInt32 offset;
    UInt32 size;
    UInt32 zero;
    const void* data;
};
#pragma pack(pop)
static_assert(sizeof(ktProgress) == 32);
enum : UInt32 { kKTProgressStart = 1, kKTProgressBlock = 2, kKTProgressEnd = 4 };

// One object handed to the client, 30 bytes.
#pragma pack(push, 1)
struct ktObjectInfo {
    UInt32 count;  // the first entry only
    UInt32 handle;
    UInt16 format;
    UInt8 byte45;
    UInt8 pad;
    UInt32 value48;
    UInt32 value52;
    char name[10];
};
#pragma pack(pop)
static_assert(sizeof(ktObjectInfo) == 30);

typedef UInt32 (*KTProgressCallback)(KTHandle camera, UInt32 object, void* context, void* progress);
typedef UInt32 (*KTEventCallback)(KTHandle camera, void* context, void* event);
// Told how many object entries follow; it stores where they go through its context.
typedef UInt32 (*KTObjectInfoCallback)(void* context, UInt32 count, UInt32* unused);

// The table the caller allocates: its Version, then the 74 slots in order.
struct KTL_FUNCTION_TABLE {
    UInt32 Version;
    void* Slot[74];
};
inline constexpr int kKTSlotCount = 74;
