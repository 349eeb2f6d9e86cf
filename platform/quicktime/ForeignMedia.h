// Raw DV files and DV / MPEG-4 Part 2 pictures, read and decoded by the foreign-media module
// (ForeignMedia.so, over FFmpeg's libraries). The module is opened by the first call that needs
// it, once per process and never closed, from the build tree's module folder, then the
// installed one (VARDO_MODULE_FOLDERS, folders separated by ':', replaces the two). When it
// cannot be opened these calls fail as for a file or picture nobody here reads: noMovieFound
// for a file, noCodecErr for a picture.
#pragma once

#include "quicktime/foreignmedia/ForeignMediaModule.h"

#include "toolbox/MacTypes.h"

#include <string>
#include <vector>

namespace vardo::qt::foreign {

// Readable zero bytes that follow a sample handed to VideoDecoder::Decode.
inline constexpr size_t kInputPadding = 64;

// The frames of a raw DV file, in file order.
class DVReader {
public:
    DVReader() = default;
    ~DVReader();
    DVReader(const DVReader&) = delete;
    DVReader& operator=(const DVReader&) = delete;

    // noMovieFound when the file holds no DV video stream; notAFileErr at once for what is not
    // a regular file (a FIFO, a device, a folder).
    OSErr Open(const std::string& path, VardoDVStream* stream);
    // False at the end of the file.
    bool Next(VardoDVFrame* frame);

private:
    VardoDVReader* fReader = nullptr;
};

// One track's pictures, fed in decoding order.
class VideoDecoder {
public:
    VideoDecoder() = default;
    ~VideoDecoder();
    VideoDecoder(const VideoDecoder&) = delete;
    VideoDecoder& operator=(const VideoDecoder&) = delete;

    // A fresh decoder of kVardoCodecDV or kVardoCodecMPEG4 (width and height 0 when the stream
    // tells them, config the codec's configuration), the last picture forgotten.
    OSErr Restart(UInt32 codec, int width, int height, const std::vector<UInt8>& config = {});
    // Restart made a decoder (it may still have failed to open; then Decode fails).
    bool Started() const;
    // One sample, followed by kInputPadding zero bytes; keeps the latest picture it gives.
    OSErr Decode(const UInt8* data, size_t size);
    // The latest picture as width x height A,R,G,B pixels; codecErr when there is none.
    OSErr Draw(UInt8* argb, long rowBytes, int width, int height);

private:
    VardoForeignDecoder* fDecoder = nullptr;
};

} // namespace vardo::qt::foreign
