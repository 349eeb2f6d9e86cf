/*
 * Decodes compressed pictures one call at a time: a reader is opened on the media's file if
 * needed, the sample's bytes are read at their offset and fed to the decoder, and the picture is
 * drawn if pixels are wanted. The reader and the decoder stay in State between calls, so a frame
 * builds on those decoded before it. After a restart the stream's configuration goes in front of
 * the sample. The component routines at the end keep one decoder object per instance.
 */
#include "standins/asf/ASFVideoDecoder.h"

#include "clipwright/asf/ASFStreamDemux.h"

#include "quicktime/DataHandler.h"
#include "quicktime/ForeignMedia.h"

#include "toolbox/MacErrors.h"
#include "toolbox/MacMemory.h"

#include <cstring>
#include <new>
#include <vector>

namespace asfstandin {

struct ASFVideoDecoder::State {
    // The decoder reads the file through a data handler of its own on the media's reference,
    // so that it never outlives what it reads through.
    DataHandler handler = nullptr;
    ASFStreamDemux* demux = nullptr;
    // Compared with the frame's media to notice a change, and not read through.
    MediaRecord* media = nullptr;
    // The bytes of the data reference the reader was opened on, which reveal a media that now
    // names another file.
    std::vector<UInt8> reference;
    std::vector<UInt8> header;  // the stream's configuration (the VOL), put before a restart
    // Through the foreign-media module, opened at the first picture: normalising a clip's
    // sound never loads the video decoder's libraries.
    vardo::qt::foreign::VideoDecoder decoder;
    std::vector<UInt8> bytes;

    ~State() { CloseReader(); }

    // Works on a half-opened reader as well, which ReaderFor relies on after a failure. The
    // demuxer goes before the handler it was opened on. The decoder is left alone.
    void CloseReader() {
        if (demux) {
            demux->Close();
            delete demux;
            demux = nullptr;
        }
        if (handler)
            CloseComponent(handler);
        handler = nullptr;
        media = nullptr;
        reference.clear();
        header.clear();
    }

    // The reader of the media's file, opened again when the frames come from another file.
    OSErr ReaderFor(MediaRecord* m) {
        Handle ref = nullptr;
        OSType type = 0;
        if (OSErr err = GetMediaDataRef(m, 1, &ref, &type, nullptr))
            return err;
        // The contents are copied because the handle is disposed of on both paths below, and two
        // handles for the same file would differ in address.
        const std::vector<UInt8> now(reinterpret_cast<UInt8*>(*ref),
                                     reinterpret_cast<UInt8*>(*ref) + GetHandleSize(ref));
        if (demux && media == m && reference == now) {
            DisposeHandle(ref);
            return noErr;
        }
        CloseReader();
        Component c = GetDataHandler(ref, type, 0);
        OSErr err = c ? OpenAComponent(c, &handler) : OSErr(badDataRefIndex);
        if (!err)
            err = OSErr(DataHSetDataRef(handler, ref));
        DisposeHandle(ref);
        if (!err && !(demux = new (std::nothrow) ASFStreamDemux(kASFMediaVideo, kASFStreamAny)))
            err = memFullErr;
        if (!err)
            err = demux->Open(handler, 65536);
        // Closing here leaves demux and media null, so the next call opens everything again and
        // Decode counts it as a restart.
        if (err) {
            CloseReader();
            return err;
        }
        media = m;
        reference = now;
        // Streams whose configuration lacks the visual object sequence start get one.
        static const UInt8 prefix[10] = {0, 0, 1, 0xB0, 1, 0, 0, 1, 0xB5, 9};
        unsigned short n = 0;
        const UInt8* config = demux->GetASFVideoCodecSpecificData(&n);
        if (config && n > 0) {
            // Only the first four bytes decide. A configuration of 20 bytes that starts with them
            // gives a header of 20 bytes, another gives 10 + 20 = 30. CloseReader has emptied
            // header, so nothing of an earlier stream is in front.
            if (!(n >= 4 && std::memcmp(config, prefix, 4) == 0))
                header.assign(prefix, prefix + sizeof prefix);
            header.insert(header.end(), config, config + n);
        }
        return noErr;
    }
};

ASFVideoDecoder::ASFVideoDecoder() : fState(std::make_unique<State>()) {}
// Defined here, where State is complete, because unique_ptr needs the full type to delete it.
ASFVideoDecoder::~ASFVideoDecoder() = default;

OSErr ASFVideoDecoder::Decode(const CodecFrame& in) {
    State& s = *fState;
    // The limit of 64 MiB also keeps the conversions of the size to int below exact.
    if (!in.media || in.size == 0 || in.size > (1u << 26))
        return paramErr;
    // The target is checked only when pixels are wanted. A row needs four bytes per pixel, so a
    // width of 320 needs a rowBytes of at least 1280.
    if ((in.flags & kCodecFrameNoPixels) == 0 &&
        (!in.argb || in.width <= 0 || in.height <= 0 || in.rowBytes < long(in.width) * 4))
        return paramErr;
    // Worked out before ReaderFor, which sets s.media to this media and would hide the change.
    const bool restart = (in.flags & kCodecFrameRestart) || !s.decoder.Started() || s.media != in.media;
    if (OSErr err = s.ReaderFor(in.media))
        return err;
    if (restart)
        if (OSErr err = s.decoder.Restart(kVardoCodecMPEG4, 0, 0))
            return err;
    // A key frame after a restart carries the stream's configuration in front.
    const size_t front = restart ? s.header.size() : 0;
    // The padding after the sample stays zero and is not counted in the size given to the decoder.
    // With a header of 30 bytes and a sample of 1000, the sample starts at 30 and the decoder is
    // told 1030.
    s.bytes.assign(front + in.size + vardo::qt::foreign::kInputPadding, 0);
    if (front)
        std::memcpy(s.bytes.data(), s.header.data(), front);
    if (OSErr err = s.demux->SetCurrentOffset(in.offset))
        return err;
    int delivered = 0;
    s.demux->GetDataPayloadBytes(s.bytes.data() + front, int(in.size), &delivered);
    // A short read ends here, so a cut-off sample does not reach the decoder.
    if (delivered < int(in.size))
        return codecErr;
    if (OSErr err = s.decoder.Decode(s.bytes.data(), front + in.size))
        return err;
    // The frame has been decoded even so, since later pictures may be predicted from it; only the
    // drawing is skipped.
    if (in.flags & kCodecFrameNoPixels)
        return noErr;
    return s.decoder.Draw(in.argb, in.rowBytes, in.width, in.height);
}

namespace {

using Storage = ASFVideoDecoder*;

ComponentResult DecoderOpen(Storage, ComponentInstance self) {
    auto* decoder = new (std::nothrow) ASFVideoDecoder;
    if (!decoder)
        return memFullErr;
    SetComponentInstanceStorage(self, reinterpret_cast<Handle>(decoder));
    return noErr;
}

ComponentResult DecoderClose(Storage self, ComponentInstance) {
    delete self;
    return noErr;
}

ComponentResult DecoderFrame(Storage self, CodecFrame* frame) {
    if (!self || !frame)
        return paramErr;
    return self->Decode(*frame);
}

ComponentFunctionUPP Routine(SInt16 selector) {
    switch (selector) {
    case kComponentOpenSelect: return ComponentFunction<&DecoderOpen>();
    case kComponentCloseSelect: return ComponentFunction<&DecoderClose>();
    case kImageCodecDecodeFrameSelect: return ComponentFunction<&DecoderFrame>();
    default: return nullptr;
    }
}

} // namespace

ComponentResult VideoDecompressorDispatch(ComponentParameters* params, Handle storage) {
    return vardo::DispatchComponentSelector(params, storage, &Routine, 0x00010000);
}

} // namespace asfstandin
