// Image compression: still compression into caller buffers (CompressImage) and the standard
// compression component {'scdi','imag'} whose settings come from an atom container.
// JPEG work is done by libjpeg-turbo, reading 32-bit A,R,G,B and 24-bit R,G,B pixel maps in
// place (no intermediate copy).
//
// Codec qualities map onto libjpeg quality factors through this table, with linear
// interpolation between its rows (so every CodecQ from 0 to 0x400 has a defined quality):
//     CodecQ            JPEG quality
//     0x000 minimum         25
//     0x100 low             50
//     0x200 normal          75
//     0x300 high            90
//     0x3FF maximum         95
//     0x400 lossless       100   (JPEG cannot be lossless; this is its best quality)
//
// Codecs:
//  'jpeg'  a complete baseline JFIF stream (4:2:0), written unchanged as a .jpg file.
//  'mjpa'  Motion-JPEG A, one field: SOI; APP1 (FF E1, length 42) holding 4 reserved bytes,
//          'mjpg', field size, padded field size, next-field offset 0 and the offsets of DQT,
//          DHT, SOF, SOS and the start of data, all 32-bit big-endian and counted from SOI;
//          one DQT segment with both tables (0 luminance, 1 chrominance); one DHT segment with
//          the four standard tables of ITU-T T.81 Annex K.3; SOF0 with components 1, 2, 3
//          sampled 2x1, 1x1, 1x1 (4:2:2) on tables 0, 1, 1; SOS; the scan; EOI. No restarts.
#pragma once

#include "quicktime/AtomContainer.h"
#include "quicktime/Components.h"
#include "quickdraw/QDOffscreen.h"
#include "toolbox/MacTypes.h"

typedef UInt32 CodecQ;
typedef OSType CodecType;
typedef ComponentInstance CompressorComponent;

enum : CodecQ {
    codecMinQuality = 0x000,
    codecLowQuality = 0x100,
    codecNormalQuality = 0x200,
    codecHighQuality = 0x300,
    codecMaxQuality = 0x3FF,
    codecLosslessQuality = 0x400,
};

enum : OSType {
    kJPEGCodecType = 'jpeg',
    kMotionJPEGACodecType = 'mjpa',
    StandardCompressionType = 'scdi',
    StandardCompressionSubType = 'imag',
};

inline constexpr CompressorComponent anyCodec = nullptr;

// In memory, host order. Codec type, depth and data size are what callers read.
struct ImageDescription {
    SInt32 idSize;
    CodecType cType;
    SInt32 resvd1;
    SInt16 resvd2;
    SInt16 dataRefIndex;
    SInt16 version;
    SInt16 revisionLevel;
    SInt32 vendor;
    CodecQ temporalQuality;
    CodecQ spatialQuality;
    SInt16 width;
    SInt16 height;
    Fixed hRes;
    Fixed vRes;
    SInt32 dataSize;
    SInt16 frameCount;
    Str31 name;
    SInt16 depth;
    SInt16 clutID;
};
typedef ImageDescription* ImageDescriptionPtr;
typedef ImageDescriptionPtr* ImageDescriptionHandle;

// The JPEG quality factor (1..100) for a codec quality, per the table above.
int JPEGQualityForCodecQ(CodecQ quality);

OSErr GetMaxCompressionSize(PixMapHandle src, const Rect* srcRect, short colorDepth,
                            CodecQ quality, CodecType cType, CompressorComponent codec,
                            long* size);
// Compresses srcRect of the pixel map into 'data' (at least GetMaxCompressionSize bytes) and
// fills the description (a handle the caller made, resized here to the description's size).
OSErr CompressImage(PixMapHandle src, const Rect* srcRect, CodecQ quality, CodecType cType,
                    ImageDescriptionHandle desc, Ptr data);

// --- standard compression component {'scdi','imag'} -----------------------------------
// Settings container: 'vide'(1) holding 'sptl' (14 bytes: codec type, codec, depth 16-bit,
// spatial quality), 'tprl' (12), 'drat' (16), 'cflg' (2), 'clut', and 'cdec' (a nested
// container with 'fiel' field count; only one field is produced). Compression uses the
// 'sptl' codec type and quality.
enum {
    kSCGetSettingsAsAtomContainerSelect = 0x1F,
    kSCSetSettingsFromAtomContainerSelect = 0x20,
    kSCCompressImageSelect = 0x21,
};

ComponentResult SCGetSettingsAsAtomContainer(ComponentInstance ci, QTAtomContainer* settings);
ComponentResult SCSetSettingsFromAtomContainer(ComponentInstance ci, QTAtomContainer settings);
// Compresses the whole of 'src' (or srcRect when given); answers a new description and a new
// data handle sized to the compressed bytes (the caller disposes both).
ComponentResult SCCompressImage(ComponentInstance ci, PixMapHandle src, const Rect* srcRect,
                                ImageDescriptionHandle* desc, Handle* data);

// 'tiff' (lossless, from 1-, 24- and 32-bit pixel maps), which the two calls above hand on.
namespace vardo::qt::imagecompress {
OSErr TIFFMaxCompressionSize(PixMapHandle src, const Rect* srcRect, CodecQ quality, long* size);
OSErr TIFFCompressImage(PixMapHandle src, const Rect* srcRect, CodecQ quality,
                        ImageDescriptionHandle desc, Ptr data);
} // namespace vardo::qt::imagecompress
// Registers {'scdi','imag'} in the Component Manager (called once by the registry).
void RegisterStandardCompressionComponent();
