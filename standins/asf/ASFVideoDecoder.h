// The pictures of 'vASF' media: MPEG-4 Part 2 video objects read from the ASF file through its
// own data handler on the media's file reference and decoded, in decoding order, through the
// foreign-media module (opened at the first picture).
#pragma once

#include "quicktime/ImageDecompression.h"

#include <memory>

namespace asfstandin {

class ASFVideoDecoder {
public:
    ASFVideoDecoder();
    ~ASFVideoDecoder();
    ASFVideoDecoder(const ASFVideoDecoder&) = delete;
    ASFVideoDecoder& operator=(const ASFVideoDecoder&) = delete;

    // One sample of the frame's media, fed in decoding order; a restart begins again at a key
    // frame. Pixels are written when the frame asks for them.
    OSErr Decode(const CodecFrame& frame);

private:
    struct State;
    std::unique_ptr<State> fState;
};

// The component entry of the decompressor {'imdc', 'vASF', 'VRDO'}.
ComponentResult VideoDecompressorDispatch(ComponentParameters* params, Handle storage);

} // namespace asfstandin
