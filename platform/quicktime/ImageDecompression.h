// Image decompression: the sample formats of video media decoded into 32-bit A,R,G,B pixels
// (the offscreen layout), and the decompressor registry {'imdc', codec} of the Component
// Manager.
//
// Formats: 'jpeg' baseline JPEG; 'dmb1' OpenDML motion-JPEG frames (their Huffman tables may
// be missing or sit under APP2: the standard tables of ITU-T T.81 Annex K are used); 'mjpa'
// Motion-JPEG A (one field, or two fields interleaved line by line); 'tiff'; 'png '; 'raw '
// (uncompressed, 16, 24 or 32 bits per pixel by the description's depth). JPEG decodes with
// libjpeg-turbo's SIMD paths straight into the destination rows.
#pragma once

#include "quicktime/ImageCompression.h"
#include "toolbox/MacTypes.h"

#include <vector>

struct tiff;  // libtiff's handle
struct MediaRecord;

enum : OSType {
    decompressorComponentType = 'imdc',
    kOpenDMLJPEGCodecType = 'dmb1',
    kTIFFCodecType = 'tiff',
    kPNGCodecType = 'png ',
    kRawCodecType = 'raw ',
};

// Decompressors from outside the layer: a component {'imdc', codec, any} whose entry answers
// kImageCodecDecodeFrameSelect draws that codec's samples in the compositor (formats whose
// pictures depend on earlier ones). The compositor keeps one instance per track and feeds it
// the track's samples in decoding order: after a jump it restarts at the sync sample at or
// before the wanted one and decodes forward, asking for the pixels of the wanted one only.
// The routine is ComponentResult (storage, CodecFrame* frame).
enum : SInt16 { kImageCodecDecodeFrameSelect = 0x0100 };
// Registration flag of such a decompressor: its samples are references the codec reads itself
// through the media's data handlers (not bytes that lie together at the sample's offset), so
// the compositor hands it no bytes.
enum : UInt32 { codecReadsOwnSamples = 1u << 0 };
// CodecFrame flags.
enum : UInt32 {
    kCodecFrameRestart = 1u << 0,   // a sync sample that does not follow the last one fed
    kCodecFrameNoPixels = 1u << 1,  // decoded for the pictures after it; argb is null
};
struct CodecFrame {
    const ImageDescription* description;  // the sample's description, descSize bytes
    MediaRecord* media;                   // the media (Media) the sample belongs to
    SInt64 offset;                        // the sample reference
    UInt32 size;
    UInt32 sampleNumber;                  // from 1
    UInt32 flags;
    const UInt8* data;                    // the sample's size bytes, or null (codecReadsOwnSamples)
    UInt8* argb;                          // width x height pixels A,R,G,B, opaque
    long rowBytes;
    SInt32 width;                         // the description's width and height
    SInt32 height;
};

// Registers the built-in decompressors {'imdc', codec, 'appl'} (once; later calls do nothing).
void RegisterImageDecompressorComponents();

// What the codec registry tells of one codec; only the type name is meaningful here.
struct CodecInfo {
    Str31 typeName;
    SInt16 version;
    SInt16 revisionLevel;
    SInt32 vendor;
    SInt32 decompressFlags;
    SInt32 compressFlags;
    SInt32 formatFlags;
};

// The display name of a decompressor, e.g. "Photo - JPEG" for 'jpeg'; noCodecErr when no
// decompressor is registered for codecType. `codec` (a specific component) is not used.
OSErr GetCodecInfo(CodecInfo* info, OSType codecType, void* codec);

namespace vardo::qt::imagedecode {

struct Size2 {
    int width = 0;
    int height = 0;
};

// The decompressors of the foreign formats' pictures (DV, MPEG-4 Part 2) over libavcodec, as
// components answering kImageCodecDecodeFrameSelect (once; later calls do nothing).
void RegisterForeignDecompressors();

// True for a codec this layer decodes.
bool CanDecode(OSType codec);

// The size the picture's header states (from the data; the description, when given, for
// 'raw '), however large: callers that only report it must tell a huge picture from a small one.
OSErr StoredSize(OSType codec, const UInt8* data, size_t size, const ImageDescription* desc,
                 Size2* out);
// The stored size of a picture this layer decodes: larger pictures than any camera's, and
// sides beyond 32767, answer codecErr before any pixels are allocated.
OSErr PictureSize(OSType codec, const UInt8* data, size_t size, const ImageDescription* desc,
                  Size2* out);

// Decodes into caller rows of exactly the picture size (PictureSize), A,R,G,B per pixel.
// hasAlpha tells whether the picture carries its own alpha (PNG and TIFF with alpha, 'raw '
// at 32 bits); the alpha written is straight (not premultiplied), 0xFF when none.
OSErr DecodeInto(OSType codec, const UInt8* data, size_t size, const ImageDescription* desc,
                 UInt8* argb, long rowBytes, int width, int height, bool* hasAlpha);

// A decoded picture with its own pixels (row bytes = width x 4).
struct Picture {
    std::vector<UInt8> pixels;
    int width = 0;
    int height = 0;
    bool hasAlpha = false;
};
OSErr Decode(OSType codec, const UInt8* data, size_t size, const ImageDescription* desc,
             Picture* out);

// The codec of a still file's bytes by their signature ('jpeg', 'png ', 'tiff'), or 0.
OSType SniffCodec(const UInt8* data, size_t size);

// A whole DHT segment (marker, length and the four baseline tables) of the standard Huffman
// tables of ITU-T T.81 Annex K.3, the ones a motion-JPEG frame without tables of its own is
// coded with. Put into such a frame before its other segments, it makes the frame a whole JPEG
// with the same picture.
const std::vector<UInt8>& StandardHuffmanTablesSegment();

// libtiff over bytes in memory: reads 'data', or reads and writes the growing 'sink' when one
// is given. libtiff's messages are silenced; failures come back as results.
struct TIFFMemory {
    const UInt8* data = nullptr;
    size_t size = 0;
    std::vector<UInt8>* sink = nullptr;
    UInt64 pos = 0;
};
tiff* OpenTIFFMemory(TIFFMemory* file, const char* mode);

// The selectors every built-in still-image component answers alike (version, can-do); a bad
// selector for the rest.
ComponentResult AnswerCommonSelector(const ComponentParameters* params);

} // namespace vardo::qt::imagedecode
