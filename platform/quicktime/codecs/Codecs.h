// The still-image codecs behind the decompressor, compressor and graphics import and export
// components: one file per codec (JPEG.cpp, PNG.cpp, TIFF.cpp, Raw.cpp) holds its probe,
// decoder, encoder and colour profile. The front files keep only the registry and the
// dispatch by codec type. Private to this folder.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "quicktime/ImageCompression.h"
#include "quicktime/ImageDecompression.h"

namespace vardo::qt::codecs {

using imagedecode::Size2;

// A picture as straight R,G,B,A rows (row bytes = width x 4), as the graphics exporter reads
// its input.
struct StraightRGBA {
    int width = 0, height = 0;
    bool hasAlpha = false;
    std::vector<UInt8> rgba;
};

// --- JPEG (and its motion-JPEG variants) ---------------------------------------------------
bool IsJPEGFamily(OSType codec);
// Both fields' height when the sample holds two interlaced fields.
OSErr JPEGSize(const UInt8* d, size_t n, Size2* out);
OSErr DecodeJPEG(const UInt8* d, size_t n, UInt8* argb, long rowBytes, int w, int h);
std::vector<UInt8> JPEGProfile(const std::vector<UInt8>& d);
OSErr EncodeJPEG(const StraightRGBA& s, CodecQ quality, std::vector<UInt8>* out);

// The codecs the compressor writes ('jpeg', 'mjpa').
bool JPEGCanCompress(CodecType type);
OSErr JPEGMaxCompressionSize(PixMapHandle src, const Rect* srcRect, CodecQ quality,
                             CodecType type, long* size);
// Compresses on the calling thread's own encoder.
OSErr JPEGCompressImage(PixMapHandle src, const Rect* srcRect, CodecQ quality, CodecType type,
                        ImageDescriptionHandle desc, Ptr data);

// One motion-JPEG encoder kept alive across pictures, so its buffers are allocated once.
class JPEGCompressor {
public:
    JPEGCompressor();
    ~JPEGCompressor();
    JPEGCompressor(const JPEGCompressor&) = delete;
    JPEGCompressor& operator=(const JPEGCompressor&) = delete;
    // Answers a new description and a new data handle sized to the compressed bytes.
    OSErr CompressToHandles(PixMapHandle src, const Rect* srcRect, CodecType type,
                            CodecQ quality, ImageDescriptionHandle* desc, Handle* data);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// --- PNG -----------------------------------------------------------------------------------
OSErr PNGSize(const UInt8* d, size_t n, Size2* out);
OSErr DecodePNG(const UInt8* d, size_t n, UInt8* argb, long rowBytes, int w, int h,
                bool* hasAlpha);
std::vector<UInt8> PNGProfile(const std::vector<UInt8>& d);
OSErr EncodePNG(const StraightRGBA& s, std::vector<UInt8>* out);

// --- TIFF ----------------------------------------------------------------------------------
OSErr TIFFSize(const UInt8* d, size_t n, Size2* out);
OSErr DecodeTIFF(const UInt8* d, size_t n, UInt8* argb, long rowBytes, int w, int h,
                 bool* hasAlpha);
std::vector<UInt8> TIFFProfile(const std::vector<UInt8>& d);
OSErr EncodeTIFF(const StraightRGBA& s, std::vector<UInt8>* out);

// --- raw pixels ('raw ') -------------------------------------------------------------------
OSErr RawLayout(const UInt8* d, size_t n, const ImageDescription* desc, Size2* size, int* depth,
                long* rowBytes);
OSErr DecodeRaw(const UInt8* d, size_t n, const ImageDescription* desc, UInt8* argb,
                long rowBytes, bool* hasAlpha);

} // namespace vardo::qt::codecs
