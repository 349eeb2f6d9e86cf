// The export component's settings container as every program reads and writes it.
//
// Root children, each the only one of its type and with ID 1 (children too):
//   'ODML': 'AVIH' MainAVIHeader, 'VStH'/'AStH' MiniAVIStreamHeader, 'VStF' BITMAPINFOHEADER,
//           'AStF' PCM wave format (all little-endian), 'ISFT' software name, 'JUNK' flag (1 byte)
//   'MJPG': 'DHT ' marker word in front of each frame's Huffman tables (0xFFE2 or 0xFFC4)
//   'vide': 'sptl' (14), 'tprl' (12), 'cdec' (nested container: 'fiel' 1 byte),
//           'wdth', 'hegt' (16.16), optional 'KpAR' (1 byte)
//   'soun': 'ssct' ('sowt' or 'raw '), 'ssrt' (unsigned 16.16), 'ssss', 'sscc' (16-bit)
// Everything outside the AVI templates is big-endian.
#pragma once

#include "riff/AVI.h"
#include "toolbox/MacTypes.h"

namespace clipwright {

// The AVI templates are riff/'s records, stored exactly as they go into the file.
using ::MainAVIHeader;
using ::MiniAVIStreamHeader;
using ::pcmwaveformat_tag;
using ::tagBITMAPINFOHEADER;

enum : OSType {
    kODMLAtom = 'ODML',
    kAVIHAtom = 'AVIH',
    kVStHAtom = 'VStH',
    kVStFAtom = 'VStF',
    kAStHAtom = 'AStH',
    kAStFAtom = 'AStF',
    kISFTAtom = 'ISFT',
    kJUNKAtom = 'JUNK',
    kMJPGAtom = 'MJPG',
    kDHTAtom = 'DHT ',
    kVideAtom = 'vide',
    kSptlAtom = 'sptl',
    kTprlAtom = 'tprl',
    kCdecAtom = 'cdec',
    kFielAtom = 'fiel',
    kWdthAtom = 'wdth',
    kHegtAtom = 'hegt',
    kKpARAtom = 'KpAR',
    kSounAtom = 'soun',
    kSsctAtom = 'ssct',
    kSsrtAtom = 'ssrt',
    kSsssAtom = 'ssss',
    kSsccAtom = 'sscc',
};

// The frame rates the component writes, as 16.16 values.
inline constexpr Fixed kRate10 = 10 << 16;
inline constexpr Fixed kRate12_5 = 0x000C8000;
inline constexpr Fixed kRate14_985 = 0x000EFC29;  // 14985 / 1000, rounded
inline constexpr Fixed kRate15 = 15 << 16;
inline constexpr Fixed kRate20 = 20 << 16;
inline constexpr Fixed kRate30 = 30 << 16;
inline constexpr Fixed kRate59_94 = 0x003BF0A4;  // 5994 / 100, rounded

inline constexpr UInt16 kDHTMarkerAPP2 = 0xFFE2;
inline constexpr UInt16 kDHTMarkerDHT = 0xFFC4;

// True for the frame sizes the component writes (landscape and portrait).
bool IsAllowedFrameSize(long width, long height);
// True for the five (bits, rate, channels) sound forms.
bool IsAllowedSound(short bits, UInt32 sampleRate, short channels);

} // namespace clipwright

#include "quicktime/AtomContainer.h"

namespace clipwright {

// Copies the data of child 'child' (ID 1) of root parent 'parent' (ID 1); the data must be
// exactly 'size' bytes. -50 when either atom is missing or the size differs (the destination
// is left unchanged), else the copy's error.
OSErr ReadSettingsAtom(QTAtomContainer c, OSType parent, OSType child, void* data, long size);
// Replaces that child's data; -50 when either atom is missing.
OSErr WriteSettingsAtom(QTAtomContainer c, OSType parent, OSType child, const void* data,
                        long size);

} // namespace clipwright
