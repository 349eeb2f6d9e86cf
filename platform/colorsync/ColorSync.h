// Colour profiles and matching, on LittleCMS 2.
//
// Profiles are reference-counted: CMOpenProfile and the default look-ups give a reference,
// CMCloneProfileRef takes one more, CMCloseProfile gives one back; the last frees it. A colour
// world is a concatenation of profiles, each with its rendering intent and transform tag, that
// matches bitmaps: ARGB32 (bytes A,R,G,B; alpha copied unchanged) and RGB16 (5-5-5 packed in a
// big-endian 16-bit pixel, top bit unused). Large bitmaps are matched in row bands on every
// core; the result is byte-identical to one core.
//
// Defaults: the colour spaces 'sRGB' and 'RGB ' and the uses 'outp' and 'pruf' answer the
// built-in sRGB profile; the use 'dply' answers the display's profile: the default profile of
// the primary display device that the colour daemon (org.freedesktop.ColorManager on the
// system bus) knows, or sRGB when there is no daemon, no such device or no readable profile.
#pragma once

#include "toolbox/MacTypes.h"

#include <functional>
#include <string>

typedef SInt32 CMError;
struct OpaqueCMProfileRef;
typedef OpaqueCMProfileRef* CMProfileRef;
struct OpaqueCMWorldRef;
typedef OpaqueCMWorldRef* CMWorldRef;

enum : CMError {
    cmProfileError = -170,        // the bytes or file are no ICC profile
    cmMethodError = -171,         // the colour module could not build or run the transform
    cmProfileNotFound = -176,     // no default profile for that space or use
    cmCantConcatenateError = -178,
    cmUnsupportedDataType = -181, // a bitmap colour space other than the two below
};

// Profile locations.
enum : SInt16 {
    cmNoProfileBase = 0,
    cmHandleBasedProfile = 2,
    cmPtrBasedProfile = 3,
    cmPathBasedProfile = 5,
};
struct CMHandleLocation {
    Handle h;
};
struct CMPtrLocation {
    Ptr p;
    UInt32 size;  // the pointer's byte count (read within it)
};
struct CMPathLocation {
    char path[1024];  // POSIX path, UTF-8
};
struct CMProfileLocation {
    SInt16 locType;
    union {
        CMHandleLocation handleLoc;
        CMPtrLocation ptrLoc;
        CMPathLocation pathLoc;
    } u;
};

CMError CMOpenProfile(CMProfileRef* profile, const CMProfileLocation* location);
CMError CMCloneProfileRef(CMProfileRef profile);
CMError CMCloseProfile(CMProfileRef profile);
// The default profile for a colour space ('sRGB', 'RGB ') or a use ('dply', 'outp', 'pruf');
// cmProfileNotFound for others. The caller closes the reference.
CMError CMGetDefaultProfileBySpace(OSType dataColorSpace, CMProfileRef* profile);
CMError CMGetDefaultProfileByUse(OSType use, CMProfileRef* profile);

enum : OSType {
    cmRGBData = 'RGB ',
    cmSRGBData = 'sRGB',
    cmDisplayUse = 'dply',
    cmOutputUse = 'outp',
    cmProofUse = 'pruf',
    kDefaultCMMSignature = 0,  // the one colour module there is
};
enum : UInt32 {
    kDeviceToPCS = 1,
    kPCSToDevice = 2,
    kPCSToPCS = 3,
    kUseProfileIntent = 0xFFFFFFFF,
};
// The gamut-check bit: with no proofing profile it has nothing to act on and is accepted.
enum : UInt32 { cmGamutCheckingMask = 0x80000 };

struct NCMConcatProfileSpec {
    UInt32 renderingIntent;  // 0 perceptual, 1 relative colorimetric, 2 saturation, 3 absolute
    UInt32 transformTag;     // kDeviceToPCS, kPCSToPCS, kPCSToDevice
    CMProfileRef profile;
};
struct NCMConcatProfileSet {
    OSType cmm;
    UInt32 flags;
    UInt32 flagsMask;
    UInt32 profileCount;
    NCMConcatProfileSpec profileSpecs[1];  // profileCount entries
};

// A colour world from profileCount (1..255) entries: the first device to connection space,
// the last connection space to device. The world holds its own profile references.
CMError NCWConcatColorWorld(CMWorldRef* world, NCMConcatProfileSet* set, void* progressProc, void* refCon);
void CWDisposeColorWorld(CMWorldRef world);

enum : UInt32 {
    cmRGB16Space = 0x0501,
    cmARGB32Space = 0x1881,
};
struct CMBitmap {
    char* image;
    long width;
    long height;
    long rowBytes;
    long pixelSize;  // 32 for ARGB32, 16 for RGB16
    UInt32 space;
    long user1;
    long user2;
};
// Matches `bitmap` into `matched` (same width and height; null matches in place).
CMError CWMatchBitmap(CMWorldRef world, CMBitmap* bitmap, void* progressProc, void* refCon, CMBitmap* matched);

namespace vardo::colorsync {
// Where the display's profile file comes from: the colour daemon unless a test sets a source
// (answering a path, or "" for none). An empty function restores the daemon.
void SetDisplayProfileSource(std::function<std::string()> source);
// The display's profile file as the source answers it ("" for none).
std::string DisplayProfilePath();
// How many threads a match uses (0: one per core). For tests.
void SetMatchThreadsForTesting(int threads);
} // namespace vardo::colorsync
