// The table of the foreign-media module (ForeignMedia.so): raw DV files read and DV / MPEG-4
// Part 2 pictures decoded over FFmpeg's libraries. The layer opens the module at the first such
// file or picture (quicktime/ForeignMedia.h), so that a program that never meets one does not
// load those libraries at every start. Plain C types only: the table crosses a dlopen boundary.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// The module's one exported symbol: a function returning its table.
#define VARDO_FOREIGN_MEDIA_ENTRY "VardoForeignMediaTable"

enum : std::uint32_t { kVardoForeignMediaVersion = 1 };

struct VardoDVReader;
struct VardoForeignDecoder;

// The DV video stream of a raw DV file, as the file tells it (the layer checks the values).
struct VardoDVStream {
    std::int32_t width, height;
    std::int64_t bitRate;
    std::int32_t chroma411;  // 4:1:1 chroma (DVCPRO PAL)
    std::int32_t timeBaseNum, timeBaseDen;
};

// One frame lying whole inside the file; duration 0 when the file gives none.
struct VardoDVFrame {
    std::int64_t offset;
    std::int32_t size;
    std::int64_t duration;  // in the stream's time base
};

enum : std::uint32_t { kVardoCodecDV = 1, kVardoCodecMPEG4 = 2 };

// Every function returns an OSErr where it returns a status.
struct VardoForeignMedia {
    std::uint32_t version;  // kVardoForeignMediaVersion
    std::uint32_t size;     // sizeof(VardoForeignMedia)
    // Sample bytes are followed by this many readable zero bytes.
    std::uint32_t inputPadding;

    // noMovieFound when the file is no DV movie.
    std::int16_t (*openDV)(const char* path, VardoDVStream* stream, VardoDVReader** reader);
    // 1 with the next frame, 0 at the end of the file.
    int (*nextDVFrame)(VardoDVReader* reader, VardoDVFrame* frame);
    void (*closeDV)(VardoDVReader* reader);

    VardoForeignDecoder* (*newDecoder)();  // null when out of memory
    void (*disposeDecoder)(VardoForeignDecoder* decoder);
    // A fresh codec context (width and height 0 when the stream tells them), the last picture
    // forgotten. The context stays when it was made but would not open (then decoding fails).
    std::int16_t (*restart)(VardoForeignDecoder* decoder, std::uint32_t codec, int width, int height,
                            const std::uint8_t* config, std::size_t configSize);
    int (*started)(const VardoForeignDecoder* decoder);  // a context was made
    // One sample (followed by inputPadding zero bytes); the latest picture it gives is kept.
    std::int16_t (*decode)(VardoForeignDecoder* decoder, const std::uint8_t* data, std::size_t size);
    // The latest picture scaled to width x height A,R,G,B pixels.
    std::int16_t (*draw)(VardoForeignDecoder* decoder, std::uint8_t* argb, long rowBytes, int width,
                         int height);
};

using VardoForeignMediaEntryProc = const VardoForeignMedia* (*)();

} // extern "C"
