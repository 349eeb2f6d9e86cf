// The maker's stream, develop and parse bundles (qmStream, qmcDvlp, qmcParse) as their callers
// see them: C entry points found by name, and the stream record the three bundles share. A
// stream made by qmStream is handed to the other two, which live in other shared objects, so
// its layout is part of the interface: a file stream names its file, a memory stream owns a
// buffer (malloc'd, grown with realloc) that any of them may write.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" {

inline constexpr uint32_t kQMStreamMagic = 0x716D5354;  // 'qmST'
inline constexpr uint32_t kQMFileStream = 1;
inline constexpr uint32_t kQMBuffStream = 2;
inline constexpr uint32_t kQMMaxPath = 1024;
// A memory stream never grows beyond this (the largest property block or thumbnail it holds).
inline constexpr uint32_t kQMMaxBuffStream = 64u << 20;

// Result codes of the bundles: 0 success; the rest are failures.
inline constexpr int32_t kQMNoErr = 0;
inline constexpr int32_t kQMParamErr = -50;
inline constexpr int32_t kQMIOErr = -36;
inline constexpr int32_t kQMMemErr = -108;
inline constexpr int32_t kQMFormatErr = -2;
inline constexpr int32_t kQMEOFErr = -39;

struct QMStreamRecord {
    uint32_t magic;
    uint32_t kind;          // kQMFileStream or kQMBuffStream
    char path[kQMMaxPath];  // a file stream's POSIX path
    char tag[8];            // a memory stream's tag ("NBSP", ...), NUL-terminated
    uint8_t* data;          // a memory stream's bytes
    uint32_t size;          // bytes held
    uint32_t capacity;      // bytes allocated
    uint32_t position;      // read and write position
    int32_t openMode;       // 0 closed, else the mode it was opened with
};
typedef QMStreamRecord* qmStrmRef;

// qmStream.
typedef qmStrmRef (*qmStrmCreateFileStreamProc)(const char* path, int32_t read, int32_t write, int32_t flags);
typedef void (*qmStrmDisposeFileStreamProc)(qmStrmRef stream, int32_t flag);
typedef qmStrmRef (*qmStrmCreateBuffStreamExProc)(uint32_t initialSize, int32_t, int32_t, const char* tag);
// flag 1 leaves the bytes to the caller (who frees them with free()).
typedef void (*qmStrmDisposeBuffStreamProc)(qmStrmRef stream, int32_t flag);
typedef uint32_t (*qmStrmGetLengthProc)(qmStrmRef stream, int32_t* err);
typedef void (*qmStrmOpenProc)(qmStrmRef stream, int32_t mode, int32_t* err);
typedef void (*qmStrmCloseProc)(qmStrmRef stream, int32_t* err);
// Answers the bytes read; err kQMEOFErr when fewer than length came.
typedef uint32_t (*qmStrmReadProc)(qmStrmRef stream, void* buffer, uint32_t length, int32_t, int32_t* err);
typedef uint32_t (*qmStrmWriteProc)(qmStrmRef stream, const void* buffer, uint32_t length, int32_t, int32_t* err);
// origin 0 start, 1 current, 2 end.
typedef void (*qmStrmSeekProc)(qmStrmRef stream, int32_t origin, int64_t offset, int32_t* err);
typedef void* (*qmStrmGetBufferPtrProc)(qmStrmRef stream);
typedef uint32_t (*qmStrmGetBuffStreamSizeProc)(qmStrmRef stream);

// qmcDvlp: rotation code 1, 2, 3 turns the JPEG 90, 180, 270 degrees clockwise, losslessly,
// sets its EXIF orientation to 1 and replaces the file whole.
typedef int32_t (*QMDevelopRotateJPEGProc)(qmStrmRef in, int32_t code, qmStrmRef out);

// qmcParse: the image's property blocks and its EXIF thumbnail into three memory streams.
typedef int32_t (*QMParseThumbnailFileStreamEx2Proc)(qmStrmRef file, int32_t, int32_t, int32_t, int32_t, int32_t,
                                                     int32_t, int32_t, qmStrmRef nbpp, qmStrmRef nbsp, qmStrmRef thm);
typedef int32_t (*QMParseReplaceProperties2Proc)(qmStrmRef file, qmStrmRef properties);
typedef int32_t (*qmParseGetJpegDataFromQmRAWProc)(qmStrmRef raw, uint32_t size, qmStrmRef out);

} // extern "C"

// Property records of the "NBSP" block: u16 tag, u32 payload size (host order), the payload.
inline constexpr uint16_t kQMTagEnd = 0;
inline constexpr uint16_t kQMTagRotation = 7;       // u32 degrees: 0, 90, 180, 270
inline constexpr uint16_t kQMTagColorSpace = 0x105; // u16: 1 sRGB, 2 Adobe RGB, 0xFF ICC profile
// The "NBPP" block: tag 1 u32 width, tag 2 u32 height of the picture.
inline constexpr uint16_t kQMTagWidth = 1;
inline constexpr uint16_t kQMTagHeight = 2;

// Our raw file form ("QXM"): the 8 bytes "VRDQXM01", u32 little-endian offset and u32
// little-endian length of the embedded JPEG preview, then any data; the preview lies wholly
// inside the file.
inline constexpr char kQXMMagic[8] = {'V', 'R', 'D', 'Q', 'X', 'M', '0', '1'};
inline constexpr uint32_t kQXMHeaderSize = 16;
// A preview larger than this is refused (the caller's buffer is 655,360 bytes).
inline constexpr uint32_t kQXMMaxPreview = 655360;

// Grows a memory stream's buffer to hold `needed` bytes (never beyond kQMMaxBuffStream).
inline bool QMBuffReserve(qmStrmRef s, uint64_t needed) {
    if (needed <= s->capacity)
        return true;
    if (needed > kQMMaxBuffStream)
        return false;
    uint64_t grown = std::min<uint64_t>(std::max<uint64_t>(needed, uint64_t(s->capacity) * 2), kQMMaxBuffStream);
    void* p = std::realloc(s->data, size_t(grown));
    if (!p)
        return false;
    s->data = static_cast<uint8_t*>(p);
    s->capacity = uint32_t(grown);
    return true;
}

// Appends bytes at the end of a memory stream; false when it is none or cannot grow.
inline bool QMBuffAppend(qmStrmRef s, const void* bytes, uint32_t n) {
    if (!s || s->magic != kQMStreamMagic || s->kind != kQMBuffStream || !QMBuffReserve(s, uint64_t(s->size) + n))
        return false;
    if (n)
        std::memcpy(s->data + s->size, bytes, n);
    s->size += n;
    return true;
}
