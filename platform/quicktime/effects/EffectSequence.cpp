// Effect decompression sequences: a still preview drawn by the effect code of effect tracks.
#include "quicktime/Effects.h"
#include "quicktime/ImageDecompression.h"

#include "toolbox/MacErrors.h"
#include "toolbox/MacMemory.h"

#include <cstring>
#include <limits>
#include <vector>

namespace fx = vardo::qt::effects;

// Runs still effect sequences: begin checks the effect description and copies its parameters, data
// sources are attached and pointed at 32-bit pixels, and each frame call passes those pixels,
// fitted to the destination's size, to fx::Render. The calls must come in that order, since a
// frame fails until input 1 has pixels. A sequence owns its source records and CDSequenceEnd frees
// both, while the port and the pixel memory stay the caller's. MakeImageDescriptionForPixMap
// builds the raw 32-bit description that a source needs.
struct ImageSequenceSourceRecord {
    ImageSequence owner = nullptr;
    long input = 0;  // 1 'srcA', 2 'srcB'
    SInt16 width = 0, height = 0;
    const UInt8* pixels = nullptr;
    long rowBytes = 0;
};

// One open sequence. The port is borrowed, and its pixmap is fetched again for every frame.
struct ImageSequenceRecord {
    OSType effect = 0;
    std::vector<UInt8> parameters;
    CGrafPtr port = nullptr;
    std::vector<ImageSequenceSourceRecord*> sources;
};

namespace {

// A null, emptied or too small handle gives nullptr, so callers can read the fixed fields after
// one check. The result points into the handle's block and is good only while that block stays in
// place.
ImageDescription* DescriptionOf(Handle h) {
    if (!h || !*h || GetHandleSize(h) < vardo::qt::imagedesc::kSize)
        return nullptr;
    return reinterpret_cast<ImageDescription*>(*h);
}

// The source's pixels at the destination's size: the source itself when the sizes agree, else
// a nearest-neighbour copy into `scaled`.
PixMap SourceAt(const ImageSequenceSourceRecord& s, const PixMap& destination,
                std::vector<UInt8>& scaled) {
    PixMap source{reinterpret_cast<Ptr>(const_cast<UInt8*>(s.pixels)), SInt32(s.rowBytes),
                  Rect{0, 0, s.height, s.width}, 32, k32ARGBPixelFormat};
    const int w = destination.bounds.right - destination.bounds.left;
    const int h = destination.bounds.bottom - destination.bounds.top;
    if (w == s.width && h == s.height)
        return source;
    // Rows are packed at w * 4 bytes, so a 160 by 120 destination takes 76800 bytes. The returned
    // map points into this vector, which must outlive it and not be resized meanwhile.
    scaled.assign(size_t(w) * size_t(h) * 4, 0);
    PixMap out{reinterpret_cast<Ptr>(scaled.data()), SInt32(w * 4), Rect{0, 0, SInt16(h), SInt16(w)},
               32, k32ARGBPixelFormat};
    Rect from = source.bounds, to = out.bounds;
    CopyBits(&source, &out, &from, &to, srcCopy, nullptr);
    return out;
}

} // namespace

OSErr MakeImageDescriptionForPixMap(PixMapHandle pixmap, ImageDescriptionHandle* description) {
    if (!description)
        return paramErr;
    *description = nullptr;
    if (!pixmap || !*pixmap)
        return paramErr;
    const PixMap& map = **pixmap;
    const long width = map.bounds.right - map.bounds.left;
    const long height = map.bounds.bottom - map.bounds.top;
    if (width <= 0 || height <= 0 || map.pixelSize != 32)
        return paramErr;
    Handle h = NewHandleClear(vardo::qt::imagedesc::kSize);
    if (!h)
        return memFullErr;
    auto* d = reinterpret_cast<ImageDescription*>(*h);
    d->idSize = vardo::qt::imagedesc::kSize;
    d->cType = kRawCodecType;
    d->width = SInt16(width);
    d->height = SInt16(height);
    // A 16.16 fixed-point value: 72 dpi.
    d->hRes = 72 << 16;
    d->vRes = 72 << 16;
    // Counts the real row stride, padding included: 240 rows of 1288 bytes give 309120.
    // CDSequenceSetSourceData divides such a size by the height to get the stride back.
    d->dataSize = SInt32(long(map.rowBytes) * height);
    d->frameCount = 1;
    d->depth = 32;
    d->clutID = -1;
    *description = reinterpret_cast<ImageDescriptionHandle>(h);
    return noErr;
}

OSErr DecompressSequenceBeginS(ImageSequence* sequence, ImageDescriptionHandle effectDescription,
                               Ptr data, long dataSize, CGrafPtr port, GDHandle device,
                               const Rect* sourceRect, MatrixRecordPtr matrix, short, RgnHandle mask,
                               CodecFlags, CodecQ, void*) {
    if (!sequence)
        return paramErr;
    *sequence = nullptr;
    const ImageDescription* d = DescriptionOf(reinterpret_cast<Handle>(effectDescription));
    // Device, source rectangle, matrix and mask must be null and are refused otherwise, while the
    // unnamed parameters are ignored.
    if (!d || !port || device || sourceRect || matrix || mask || dataSize < 0 || (dataSize && !data))
        return paramErr;
    if (!fx::IsEffectType(d->cType))
        return noCodecErr;
    PixMapHandle destination = GetGWorldPixMap(port);
    if (!destination || !*destination || (*destination)->pixelSize != 32)
        return paramErr;
    auto* s = new ImageSequenceRecord;
    s->effect = d->cType;
    // Copied, so the caller may release its data once this returns.
    if (dataSize)
        s->parameters.assign(reinterpret_cast<UInt8*>(data), reinterpret_cast<UInt8*>(data) + dataSize);
    s->port = port;
    *sequence = s;
    return noErr;
}

OSErr CDSequenceNewDataSource(ImageSequence sequence, ImageSequenceDataSource* source, OSType sourceType,
                              long sourceInputNumber, Handle dataDescription, void*, void*) {
    if (!source)
        return paramErr;
    *source = nullptr;
    const ImageDescription* d = DescriptionOf(dataDescription);
    // Name and number must agree: kSourceOneName goes with 1, kSourceTwoName with 2. Any other
    // name maps to 0, which is refused below.
    const long input = sourceType == kSourceOneName ? 1 : sourceType == kSourceTwoName ? 2 : 0;
    if (!sequence || !d || input == 0 || sourceInputNumber != input || d->cType != kRawCodecType ||
        d->depth != 32 || d->width <= 0 || d->height <= 0)
        return paramErr;
    // One source per input; the frame call relies on this when it sorts the sources into a and b.
    for (ImageSequenceSourceRecord* other : sequence->sources)
        if (other->input == input)
            return paramErr;
    auto* s = new ImageSequenceSourceRecord;
    s->owner = sequence;
    s->input = input;
    s->width = d->width;
    s->height = d->height;
    sequence->sources.push_back(s);
    *source = s;
    return noErr;
}

OSErr CDSequenceSetSourceData(ImageSequenceDataSource source, void* data, long dataSize) {
    // The height is above zero because CDSequenceNewDataSource refuses anything else, so the
    // remainder is defined.
    if (!source || !data || dataSize <= 0 || dataSize % source->height != 0)
        return paramErr;
    const long rowBytes = dataSize / source->height;
    // Padded rows are fine, short ones are not: a source 320 wide needs at least 1280 bytes per
    // row.
    if (rowBytes < long(source->width) * 4)
        return paramErr;
    // Only the pointer is kept, so the pixels must stay valid through every later frame call, or
    // until another buffer is set.
    source->pixels = static_cast<const UInt8*>(data);
    source->rowBytes = rowBytes;
    return noErr;
}

OSErr DecompressSequenceFrameS(ImageSequence sequence, Ptr data, long dataSize, CodecFlags,
                               CodecFlags* outFlags, void*) {
    if (outFlags)
        *outFlags = 0;
    if (!sequence || dataSize < 0 || (dataSize && !data))
        return paramErr;
    const ImageSequenceSourceRecord* a = nullptr;
    const ImageSequenceSourceRecord* b = nullptr;
    // A source that has no pixels yet counts as absent. That is an error for input 1, but input 2
    // is optional and just leaves in.b unset.
    for (const ImageSequenceSourceRecord* s : sequence->sources)
        (s->input == 1 ? a : b) = s->pixels ? s : nullptr;
    if (!a)
        return paramErr;
    PixMapHandle destination = GetGWorldPixMap(sequence->port);
    if (!destination || !*destination)
        return paramErr;
    const PixMap& out = **destination;
    // Declared out here because mapA and mapB may point into them until Render returns.
    std::vector<UInt8> scaledA, scaledB;
    PixMap mapA = SourceAt(*a, out, scaledA), mapB{};
    fx::Inputs in;
    in.a = &mapA;
    if (b) {
        mapB = SourceAt(*b, out, scaledB);
        in.b = &mapB;
    }
    // Parameters passed with the frame replace those kept at begin, for this call only.
    const UInt8* bytes = data ? reinterpret_cast<const UInt8*>(data) : sequence->parameters.data();
    const size_t size = data ? size_t(dataSize) : sequence->parameters.size();
    return fx::Render(bytes, size, in, out);
}

OSErr CDSequenceEnd(ImageSequence sequence) {
    if (!sequence)
        return paramErr;
    // Source handles the caller still holds are dead after this.
    for (ImageSequenceSourceRecord* s : sequence->sources)
        delete s;
    delete sequence;
    return noErr;
}
