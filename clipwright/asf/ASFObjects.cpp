/*
 * Defines the GUID constants and the cursor's little-endian reads. Every width ends in ReadBytes,
 * which seeks, reads and moves the position on; the wider reads are built from the narrower ones
 * and hand back the first failing status. After a failure the position stays behind whatever bytes
 * were got, so a caller that wants to go on must set it again.
 */
#include "clipwright/asf/ASFObjects.h"

#include "toolbox/MacErrors.h"

#include <cstring>

namespace {
// Being constexpr with constant arguments, it lets the GUIDs below be initialised before any
// dynamic initialiser runs.
constexpr ASF_GUID G(UInt32 a, UInt16 b, UInt16 c, UInt8 d0, UInt8 d1, UInt8 d2, UInt8 d3, UInt8 d4,
                     UInt8 d5, UInt8 d6, UInt8 d7) {
    return ASF_GUID{a, b, c, {d0, d1, d2, d3, d4, d5, d6, d7}};
}
} // namespace

// The extern declarations in the header give these const objects external linkage; without them
// each would be local to this file.
const ASF_GUID ASF_Header_Object_GUID = G(0x75B22630, 0x668E, 0x11CF, 0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C);
const ASF_GUID ASF_Data_Object_GUID = G(0x75B22636, 0x668E, 0x11CF, 0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C);
const ASF_GUID ASF_Simple_Index_Object_GUID = G(0x33000890, 0xE5B1, 0x11CF, 0x89, 0xF4, 0x00, 0xA0, 0xC9, 0x03, 0x49, 0xCB);
const ASF_GUID ASF_File_Properties_Object_GUID = G(0x8CABDCA1, 0xA947, 0x11CF, 0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65);
const ASF_GUID ASF_Stream_Properties_Object_GUID = G(0xB7DC0791, 0xA9B7, 0x11CF, 0x8E, 0xE6, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65);
const ASF_GUID ASF_Header_Extension_Object_GUID = G(0x5FBF03B5, 0xA92E, 0x11CF, 0x8E, 0xE3, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65);
const ASF_GUID ASF_Codec_List_Object_GUID = G(0x86D15240, 0x311D, 0x11D0, 0xA3, 0xA4, 0x00, 0xA0, 0xC9, 0x03, 0x48, 0xF6);
const ASF_GUID ASF_Script_Command_Object_GUID = G(0x1EFB1A30, 0x0B62, 0x11D0, 0xA3, 0x9B, 0x00, 0xA0, 0xC9, 0x03, 0x48, 0xF6);
const ASF_GUID ASF_Marker_Object_GUID = G(0xF487CD01, 0xA951, 0x11CF, 0x8E, 0xE6, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65);
const ASF_GUID ASF_Bitrate_Mutual_Exclusion_Object_GUID = G(0xD6E229DC, 0x35DA, 0x11D1, 0x90, 0x34, 0x00, 0xA0, 0xC9, 0x03, 0x49, 0xBE);
const ASF_GUID ASF_Error_Correction_Object_GUID = G(0x75B22635, 0x668E, 0x11CF, 0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C);
const ASF_GUID ASF_Content_Description_Object_GUID = G(0x75B22633, 0x668E, 0x11CF, 0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C);
const ASF_GUID ASF_Extended_Content_Description_Object_GUID = G(0xD2D0A440, 0xE307, 0x11D2, 0x97, 0xF0, 0x00, 0xA0, 0xC9, 0x5E, 0xA8, 0x50);
const ASF_GUID ASF_Stream_Bitrate_Properties_Object_GUID = G(0x7BF875CE, 0x468D, 0x11D1, 0x8D, 0x82, 0x00, 0x60, 0x97, 0xC9, 0xA2, 0xB2);
const ASF_GUID ASF_Padding_Object_GUID = G(0x1806D474, 0xCADF, 0x4509, 0xA4, 0xBA, 0x9A, 0xAB, 0xCB, 0x96, 0xAA, 0xE8);
const ASF_GUID ASF_Extended_Content_Encryption_Object_GUID = G(0x298AE614, 0x2622, 0x4C17, 0xB9, 0x35, 0xDA, 0xE0, 0x7E, 0xE9, 0x28, 0x9C);
const ASF_GUID ASF_Audio_Media_GUID = G(0xF8699E40, 0x5B4D, 0x11CF, 0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B);
const ASF_GUID ASF_Video_Media_GUID = G(0xBC19EFC0, 0x5B4D, 0x11CF, 0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B);
const ASF_GUID ASF_Command_Media_GUID = G(0x59DACFC0, 0x59E6, 0x11D0, 0xA3, 0xAC, 0x00, 0xA0, 0xC9, 0x03, 0x48, 0xF6);
const ASF_GUID ASF_No_Error_Correction_GUID = G(0x20FB5700, 0x5B55, 0x11CF, 0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B);
const ASF_GUID ASF_Audio_Spread_GUID = G(0xBFC3CD50, 0x618F, 0x11CF, 0x8B, 0xB2, 0x00, 0xAA, 0x00, 0xB4, 0xE2, 0x20);

// Compares field by field in host order, so both sides must have been built by ReadGUID or as the
// constants are.
bool ASF_IsEqualGUID(const ASF_GUID& a, const ASF_GUID& b) {
    return a.Data1 == b.Data1 && a.Data2 == b.Data2 && a.Data3 == b.Data3 &&
           std::memcmp(a.Data4, b.Data4, 8) == 0;
}

// A missing reader is an error even for a count of zero; with a reader, a zero or negative count
// succeeds without touching it.
OSErr ASFobjects::ReadBytes(void* destination, SInt64 count) {
    if (!fReader)
        return -1;
    if (count <= 0)
        return noErr;
    // Cursors share one reader, so its current offset may belong to another cursor and is set
    // before each read.
    fReader->SetCurrentOffset(fOffset + fPosition);
    long got = 0;
    OSErr err = fReader->GetBytes(destination, long(count), &got);
    fPosition += got;
    return err;
}

OSErr ASFobjects::ReadByte(UInt8* v) { return ReadBytes(v, 1); }

// The value is stored even when the read fails, so callers must go by the status.
OSErr ASFobjects::Read16(UInt16* v) {
    UInt8 b[2] = {};
    OSErr err = ReadBytes(b, 2);
    *v = UInt16(b[0] | b[1] << 8);
    return err;
}

// Each byte is widened to unsigned before the shift; a top byte of 0x80 or more would not fit a
// signed int shifted by 24.
OSErr ASFobjects::Read32(UInt32* v) {
    UInt8 b[4] = {};
    OSErr err = ReadBytes(b, 4);
    *v = UInt32(b[0]) | UInt32(b[1]) << 8 | UInt32(b[2]) << 16 | UInt32(b[3]) << 24;
    return err;
}

OSErr ASFobjects::Read32(SInt32* v) {
    UInt32 u = 0;
    OSErr err = Read32(&u);
    *v = SInt32(u);
    return err;
}

// The low half comes first in the file. If it fails, the high half is not tried and counts as
// zero.
OSErr ASFobjects::Read64(UInt64* v) {
    UInt32 lo = 0, hi = 0;
    OSErr err = Read32(&lo);
    if (!err)
        err = Read32(&hi);
    *v = UInt64(hi) << 32 | lo;
    return err;
}

// Takes 16 bytes. Only the first three fields are byte-swapped, so the header GUID's 0x75B22630
// stands in the file as 30 26 B2 75, while Data4 is copied as it stands.
OSErr ASFobjects::ReadGUID(ASF_GUID* v) {
    OSErr err = Read32(&v->Data1);
    if (!err)
        err = Read16(&v->Data2);
    if (!err)
        err = Read16(&v->Data3);
    if (!err)
        err = ReadBytes(v->Data4, 8);
    return err;
}

// Only the two low bits count, so callers can pass flags merely shifted, without masking. Type 3
// means four bytes, not three.
OSErr ASFobjects::ReadVar(int lengthType, UInt32* v) {
    *v = 0;
    switch (lengthType & 3) {
    case 1: {
        UInt8 b = 0;
        OSErr err = ReadByte(&b);
        *v = b;
        return err;
    }
    case 2: {
        UInt16 s = 0;
        OSErr err = Read16(&s);
        *v = s;
        return err;
    }
    case 3: return Read32(v);
    default: return noErr;
    }
}
