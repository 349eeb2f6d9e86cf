// The AVI and WAVE records exactly as they stand in a file: every field holds the file's
// little-endian bytes (read through riff::LE), four-character codes their four bytes.
#pragma once

#include "riff/RIFF.h"

struct MainAVIHeader {
    UInt32 dwMicroSecPerFrame;
    UInt32 dwMaxBytesPerSec;
    UInt32 dwPaddingGranularity;
    UInt32 dwFlags;
    UInt32 dwTotalFrames;
    UInt32 dwInitialFrames;
    UInt32 dwStreams;
    UInt32 dwSuggestedBufferSize;
    UInt32 dwWidth;
    UInt32 dwHeight;
    UInt32 dwReserved[4];
};

// rcFrame: by name, or by index in the order left, top, right, bottom.
struct AVIRectangle {
    SInt16 left;
    SInt16 top;
    SInt16 right;
    SInt16 bottom;
    SInt16& operator[](int i) { return i == 0 ? left : i == 1 ? top : i == 2 ? right : bottom; }
    SInt16 operator[](int i) const {
        return i == 0 ? left : i == 1 ? top : i == 2 ? right : bottom;
    }
};

struct MiniAVIStreamHeader {
    riff::FourCC fccType;
    riff::FourCC fccHandler;
    UInt32 dwFlags;
    UInt16 wPriority;
    UInt16 wLanguage;
    UInt32 dwInitialFrames;
    UInt32 dwScale;
    UInt32 dwRate;
    UInt32 dwStart;
    UInt32 dwLength;
    UInt32 dwSuggestedBufferSize;
    UInt32 dwQuality;
    UInt32 dwSampleSize;
    AVIRectangle rcFrame;
};

struct tagBITMAPINFOHEADER {
    UInt32 biSize;
    SInt32 biWidth;
    SInt32 biHeight;
    UInt16 biPlanes;
    UInt16 biBitCount;
    riff::FourCC biCompression;
    UInt32 biSizeImage;
    SInt32 biXPelsPerMeter;
    SInt32 biYPelsPerMeter;
    UInt32 biClrUsed;
    UInt32 biClrImportant;
};

// The format chunk of PCM sound, in AVI 'strf' and WAVE 'fmt ' alike.
struct pcmwaveformat_tag {
    UInt16 wFormatTag;
    UInt16 nChannels;
    UInt32 nSamplesPerSec;
    UInt32 nAvgBytesPerSec;
    UInt16 nBlockAlign;
    UInt16 wBitsPerSample;
};

struct AVIINDEXENTRY {
    riff::FourCC ckid;
    UInt32 dwFlags;
    UInt32 dwChunkOffset;
    UInt32 dwChunkLength;
};

static_assert(sizeof(MainAVIHeader) == 56);
static_assert(sizeof(MiniAVIStreamHeader) == 56);
static_assert(sizeof(tagBITMAPINFOHEADER) == 40);
static_assert(sizeof(pcmwaveformat_tag) == 16);
static_assert(sizeof(AVIINDEXENTRY) == 16);
static_assert(std::is_trivially_copyable_v<MiniAVIStreamHeader>);

namespace riff {
// A record from the first bytes of a chunk's payload; fields the chunk does not reach are zero.
template <typename Record>
inline Record RecordFrom(const void* bytes, size_t size) {
    Record r;
    ZeroRecord(r);
    std::memcpy(&r, bytes, size < sizeof r ? size : sizeof r);
    return r;
}
} // namespace riff
