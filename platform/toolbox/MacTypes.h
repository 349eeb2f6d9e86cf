// Basic types of the toolbox interfaces, as the rest of the system spells them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

typedef uint8_t UInt8;
typedef int8_t SInt8;
typedef uint16_t UInt16;
typedef int16_t SInt16;
typedef uint32_t UInt32;
typedef int32_t SInt32;
typedef uint64_t UInt64;
typedef int64_t SInt64;
typedef float Float32;
typedef double Float64;

typedef SInt16 OSErr;
typedef SInt32 OSStatus;
typedef UInt32 FourCharCode;
typedef FourCharCode OSType;
typedef FourCharCode ResType;
// The type of alias records and resources, named by the file and the movie layers alike.
inline constexpr ResType rAliasType = 'alis';
typedef unsigned char Boolean;
typedef char* Ptr;
typedef Ptr* Handle;
typedef long Size;
typedef SInt32 Fixed;
typedef Fixed* FixedPtr;
typedef UInt32 UnsignedFixed;
typedef SInt32 Fract;
typedef SInt16 ShortFixed;
typedef UInt16 UniChar;
typedef UInt32 UniCharCount;
typedef unsigned long ByteCount;
typedef SInt32 TimeValue;
typedef SInt16 ScriptCode;
typedef SInt16 LangCode;
typedef SInt16 RegionCode;
typedef UInt32 OptionBits;
typedef SInt32 ItemCount;
typedef UInt32 UTCTime;
typedef UInt32 TextEncoding;
inline constexpr ScriptCode smSystemScript = -1;
inline constexpr ScriptCode smRoman = 0;

// Seconds since midnight, January 1, 1904 (48 bits) and a fraction of 1/65536 s.
#pragma pack(push, 2)
struct UTCDateTime {
    UInt16 highSeconds;
    UInt32 lowSeconds;
    UInt16 fraction;
};
#pragma pack(pop)

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

inline constexpr OSErr noErr = 0;

typedef unsigned char Str255[256];
typedef unsigned char Str63[64];
typedef unsigned char Str31[32];
typedef unsigned char Str32[33];
typedef unsigned char Str27[28];
typedef unsigned char Str15[16];
typedef unsigned char* StringPtr;
typedef const unsigned char* ConstStringPtr;
typedef const unsigned char* ConstStr255Param;
typedef const unsigned char* ConstStr63Param;
typedef const unsigned char* ConstStr31Param;

struct Point {
    SInt16 v;
    SInt16 h;
};
typedef Point* PointPtr;

struct Rect {
    SInt16 top;
    SInt16 left;
    SInt16 bottom;
    SInt16 right;
};
typedef Rect* RectPtr;

struct FixedPoint {
    Fixed x;
    Fixed y;
};

struct FixedRect {
    Fixed left;
    Fixed top;
    Fixed right;
    Fixed bottom;
};

struct RGBColor {
    UInt16 red;
    UInt16 green;
    UInt16 blue;
};

struct NumVersion {
    UInt8 nonRelRev;
    UInt8 stage;
    UInt8 minorAndBugRev;
    UInt8 majorRev;
};

// Four-character codes are written as multi-character literals ('spit'), which GCC
// evaluates big-endian, the same value the original toolchain gave them.
constexpr FourCharCode FOUR_CHAR_CODE(const char (&s)[5]) {
    return (FourCharCode(UInt8(s[0])) << 24) | (FourCharCode(UInt8(s[1])) << 16) |
           (FourCharCode(UInt8(s[2])) << 8) | FourCharCode(UInt8(s[3]));
}
static_assert('spit' == FOUR_CHAR_CODE("spit"));

// Readable form of a code for diagnostics: 'spit' prints as spit, anything with
// unprintable bytes as 0x%08X.
std::string FourCCString(FourCharCode code);
