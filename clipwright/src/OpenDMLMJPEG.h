// Turns one picture into one OpenDML motion-JPEG frame (the data of a '00dc' chunk):
// SOI, an "AVI1" APP0, DRI 0, the compressed frame's own DQT segment, a fixed SOF0 with the
// export size, the standard Huffman tables under the settings' marker word (APP2 FF E2 or
// DHT FF C4), a fixed SOS, the first field's scan data and EOI, zero-filled to a multiple of 4.
#pragma once

#include <array>
#include <vector>

#include "clipwright/src/OpenDMLExportSettings.h"
#include "quicktime/Components.h"
#include "quicktime/ImageCompression.h"
#include "quickdraw/QDOffscreen.h"

namespace clipwright {

extern const UInt8 Vardo_SOI[2];
extern const UInt8 Vardo_APP0[18];
extern const UInt8 Vardo_DRI[6];
extern const UInt8 Vardo_SOF[19];
extern const std::array<UInt8, 420> Vardo_APP2;
extern const UInt8 Vardo_SOS[14];
extern const UInt8 Vardo_EOI[2];

// A compressed frame that cannot be rebuilt (no DQT, no scan, no field end).
inline constexpr OSErr kFrameNotRebuildableErr = -8960;

class COpenDMLMJPEG {
public:
    explicit COpenDMLMJPEG(const COpenDMLAtom& settings);
    ~COpenDMLMJPEG();
    COpenDMLMJPEG(const COpenDMLMJPEG&) = delete;
    COpenDMLMJPEG& operator=(const COpenDMLMJPEG&) = delete;

    OSErr initResult() const { return fInitResult; }

    // A new frame (free it with DisposePtr) and its size; the pixel map must have the
    // settings' export size. The picture is compressed into a buffer and a description kept
    // between frames, by the same encoder the compressor component uses: the frame is its
    // only allocation.
    OSErr CreateOpenDMLMJPEG(PixMapHandle pixMap, Ptr* data, long* size);

    OSErr createQTMJPEGA(PixMapHandle pixMap, Handle* data, long* size);
    OSErr convertQTMJPEGAToOpenDMLMJPEG(Handle mjpa, long size, Ptr* data, long* outSize);

    static const UInt8* searchMarker(const UInt8* start, const UInt8* end, UInt8 marker,
                                     bool* notFound);
    static const UInt8* searchStartOfData(const UInt8* start, const UInt8* end, bool* notFound);

private:
    // The frame made of the compressed field at [start, start + size).
    OSErr Rebuild(const UInt8* start, long size, Ptr* data, long* outSize) const;

    ComponentInstance fCompressor = nullptr;
    CodecType fCodec = 0;  // the settings' codec and quality, as the compressor took them
    CodecQ fQuality = 0;
    ImageDescriptionHandle fDescription = nullptr;
    std::vector<UInt8> fCompressed;
    OSErr fInitResult = noErr;
    UInt16 fWidth = 0;
    UInt16 fHeight = 0;
    UInt16 fTableMarker = kDHTMarkerAPP2;
};

} // namespace clipwright
