// The customize operations of the PTP layer: the camera's customize specification, its item
// list one record at a time, and one set's data read whole or sent back. The set data is kept
// in host order with the layout it has on the wire:
//   0 u16, 2 u32, 6 u16 item count n, 8 u16, 10 set name (32 bytes, zero-terminated),
//   42 n item records of 26 bytes {u16 identifier, u32 data offset, u32 data size, name (16)},
//   then the items' data.
// Results are the mapped PTP result: 0 on success, 0x60 for a missing argument or a customize
// identifier the camera does not have (255), 2 for set data that does not hold together.
#pragma once

#include "VKSDK_Source/PTPSession.h"

inline constexpr UInt32 kCustomizeHeaderSize = 42;
inline constexpr UInt32 kCustomizeRecordSize = 26;
inline constexpr UInt32 kCustomizeSetNameSize = 32;
inline constexpr UInt32 kCustomizeItemNameSize = 16;
inline constexpr UInt32 kCustomizeDataMax = 102400;
inline constexpr UInt8 kCustomizeNoID = 255;

// Specification words 0-4 (word 2 the number of items, word 3 the number of sets); the first
// response parameter when the camera has one set, else 0. Empties the item cursor.
vkResult GetCustomizeSpec_Operation(PTPSession* session, UInt32 spec[5], UInt32* response);
// The next 16-byte item record (four words, host order); the camera is asked again once the
// list it sent is used up.
vkResult GetCustomizeItemInfo_Operation(PTPSession* session, UInt32 record[4]);
// One set's data in a new block (std::free) in host order, item offsets of 0 replaced by
// consecutive ones from the data start. Every record and item must lie inside what was read.
vkResult GetCustomizeDataFull_Operation(PTPSession* session, UInt8 customizeID, UInt32* size, UInt8** data);
// Sends the set (the whole of it at `data`) once offset plus piece reaches the total; a piece
// before that only moves the offset on.
vkResult SetCustomizeData_Operation(PTPSession* session, UInt8 customizeID, UInt32 total, UInt32* offset,
    UInt32* piece, const UInt8* data);

// Host-order fields of a set copy.
UInt16 CustomizeU16(const UInt8* p);
UInt32 CustomizeU32(const UInt8* p);
void SetCustomizeU16(UInt8* p, UInt16 v);
void SetCustomizeU32(UInt8* p, UInt32 v);
// Whether the set's header, records and item data lie inside its size.
bool CustomizeSetHoldsTogether(const UInt8* data, UInt32 size);
