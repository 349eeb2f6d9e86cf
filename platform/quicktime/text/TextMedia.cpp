// Text samples: their descriptions in memory and in files, and adding them to a media.
#include "quicktime/TextMedia.h"

#include "quicktime/movies/MovieModel.h"
#include "toolbox/MacErrors.h"
#include "toolbox/MacMemory.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "quickdraw/QuickDraw.h"

namespace textmedia = vardo::qt::textmedia;

namespace {

// Copies the bytes of v unchanged, so the value lands in host order at offsets that need not be
// aligned. The vector must already reach past the field, since nothing here grows it.
void Put16(std::vector<UInt8>& d, size_t at, UInt16 v) { std::memcpy(&d[at], &v, 2); }
void Put32(std::vector<UInt8>& d, size_t at, UInt32 v) { std::memcpy(&d[at], &v, 4); }

// Offsets of the description's fields (host order in memory).
enum : size_t {
    // The writer below and ParseSample share these offsets, so moving one changes what both
    // understand. Fields adjoin: the box fills 30 to 37, the style starts at 38, its colour runs
    // from 52 to 57 and the font name follows at 58.
    kFlags = 16, kJust = 20, kBg = 24, kBox = 30, kStyle = 38,
    kStyleFont = kStyle + 8, kStyleFace = kStyle + 10, kStyleSize = kStyle + 12,
    kStyleColor = kStyle + 14, kFontName = 58,
};

} // namespace

// Builds a text description and a length-prefixed sample in memory, then hands both to
// AddMediaSample2. Failures found here are also recorded with SetError, while the result of
// AddMediaSample2 is returned as it is.
OSErr TextMediaAddTextSample(MediaHandler handler, Ptr text, unsigned long size,
                             short fontNumber, short fontSize, Style textFace,
                             const RGBColor* textColor, const RGBColor* backColor,
                             short textJustification, const Rect* textBox, long displayFlags,
                             TimeValue scrollDelay, short hiliteStart, short hiliteEnd,
                             const RGBColor* rgbHiliteColor, TimeValue duration,
                             TimeValue* sampleTime) {
    (void)scrollDelay;
    (void)hiliteStart;
    (void)hiliteEnd;
    (void)rgbHiliteColor;
    using vardo::qt::qtmodel::SetError;
    // Live comes first so that the handler is dereferenced only after it passed. The size limit is
    // the largest value the sample's 16-bit length can hold. Null text is accepted when size is 0,
    // and so is a duration of 0.
    if (!vardo::qt::qtmodel::Live(handler) || handler->type != TextMediaType || duration < 0 ||
        size > 0xFFFF || (!text && size > 0)) {
        SetError(paramErr);
        return paramErr;
    }
    // Zero-filled, so bytes that no Put call below writes are stored as zero.
    std::vector<UInt8> d(kTextDescriptionSize, 0);
    Put32(d, 0, UInt32(kTextDescriptionSize));
    Put32(d, 4, TextMediaType);
    Put32(d, kFlags, UInt32(displayFlags));
    // The short is sign-extended before it is stored: teFlushRight, -1, becomes 0xFFFFFFFF, which
    // ParseSample narrows back to -1.
    Put32(d, kJust, UInt32(SInt32(textJustification)));
    // Without colours from the caller the text is black on white.
    RGBColor bg = backColor ? *backColor : RGBColor{0xFFFF, 0xFFFF, 0xFFFF};
    RGBColor fg = textColor ? *textColor : RGBColor{0, 0, 0};
    Put16(d, kBg, bg.red);
    Put16(d, kBg + 2, bg.green);
    Put16(d, kBg + 4, bg.blue);
    Rect box{0, 0, 0, 0};
    if (textBox) {
        box = *textBox;
    } else if (handler->track) {
        // Track dimensions are 16.16 fixed point, so the shift keeps whole pixels: 0x01400000
        // gives 320. With neither a box nor a track the box stays empty, and DrawSample paints
        // nothing for an empty box.
        box.right = SInt16(handler->track->width >> 16);
        box.bottom = SInt16(handler->track->height >> 16);
    }
    Put16(d, kBox, UInt16(box.top));
    Put16(d, kBox + 2, UInt16(box.left));
    Put16(d, kBox + 4, UInt16(box.bottom));
    Put16(d, kBox + 6, UInt16(box.right));
    Put16(d, kStyleFont, UInt16(fontNumber));
    d[kStyleFace] = textFace;
    Put16(d, kStyleSize, UInt16(fontSize));
    Put16(d, kStyleColor, fg.red);
    Put16(d, kStyleColor + 2, fg.green);
    Put16(d, kStyleColor + 4, fg.blue);
    d[kFontName] = 0;

    // AddMediaSample2 takes the description as a handle. This function owns that handle until the
    // DisposeHandle below.
    Handle desc = NewHandleClear(long(d.size()));
    if (!desc) {
        SetError(memFullErr);
        return memFullErr;
    }
    std::memcpy(*desc, d.data(), d.size());
    std::vector<UInt8> sample(2 + size);
    // Unlike the description, the length is big-endian whatever the host: a size of 300 is stored
    // as 0x01, 0x2C.
    sample[0] = UInt8(size >> 8);
    sample[1] = UInt8(size);
    // For empty text the vector has just its two length bytes, so index 2 would be out of range,
    // and text may be null.
    if (size)
        std::memcpy(&sample[2], text, size);
    // Adds one sample with no display offset and no flags; its size counts the two length bytes as
    // well as the text.
    OSErr err = AddMediaSample2(handler, sample.data(), sample.size(), duration, 0, desc, 1, 0,
                                sampleTime);
    // Runs on success and failure alike, which is why the result is kept in err first.
    DisposeHandle(desc);
    return err;
}

// The same operation under a second name; argument checks and error reporting happen in the
// function it forwards to.
OSErr AddTextSample(MediaHandler handler, Ptr text, unsigned long size, short fontNumber,
                    short fontSize, Style textFace, const RGBColor* textColor,
                    const RGBColor* backColor, short textJustification, const Rect* textBox,
                    long displayFlags, TimeValue scrollDelay, short hiliteStart, short hiliteEnd,
                    const RGBColor* rgbHiliteColor, TimeValue duration, TimeValue* sampleTime) {
    return TextMediaAddTextSample(handler, text, size, fontNumber, fontSize, textFace, textColor,
                                  backColor, textJustification, textBox, displayFlags,
                                  scrollDelay, hiliteStart, hiliteEnd, rgbHiliteColor, duration,
                                  sampleTime);
}

namespace vardo::qt::textmedia {

namespace {

// Counterpart of Put16 for a raw buffer. It knows no length, so the caller must have checked that
// at + 2 bytes exist.
UInt16 Get16(const UInt8* d, size_t at) {
    UInt16 v;
    std::memcpy(&v, d + at, 2);
    return v;
}
UInt32 Get32(const UInt8* d, size_t at) {
    UInt32 v;
    std::memcpy(&v, d + at, 4);
    return v;
}

} // namespace

// Reads back what TextMediaAddTextSample writes. The output is reset first and filled as parsing
// goes on, so after paramErr for bad sample data it already holds the description's fields but no
// text.
OSErr ParseSample(const UInt8* description, size_t descriptionSize, const UInt8* data,
                  size_t dataSize, Sample* out) {
    *out = Sample{};
    // Descriptions come from movie files too: fields that are missing keep their defaults,
    // but a description without even the display flags is not a text description.
    if (!description || descriptionSize < kFlags + 4)
        return paramErr;
    // A field is taken whole or not at all. A 34-byte description supplies flags, justification
    // and background, but its box, which needs 38 bytes, keeps the default.
    const size_t n = descriptionSize;
    out->displayFlags = long(SInt32(Get32(description, kFlags)));
    if (n >= kJust + 4)
        out->justification = short(SInt32(Get32(description, kJust)));
    if (n >= kBg + 6)
        out->backColor = RGBColor{Get16(description, kBg), Get16(description, kBg + 2),
                                  Get16(description, kBg + 4)};
    if (n >= kBox + 8)
        out->box = Rect{SInt16(Get16(description, kBox)), SInt16(Get16(description, kBox + 2)),
                        SInt16(Get16(description, kBox + 4)), SInt16(Get16(description, kBox + 6))};
    if (n >= kStyleFont + 2)
        out->font = short(Get16(description, kStyleFont));
    if (n > kStyleFace)
        out->face = description[kStyleFace];
    if (n >= kStyleSize + 2)
        out->size = short(Get16(description, kStyleSize));
    if (n >= kStyleColor + 6)
        out->textColor = RGBColor{Get16(description, kStyleColor), Get16(description, kStyleColor + 2),
                                  Get16(description, kStyleColor + 4)};
    // The sample: a 16-bit big-endian length, then the text; never read past the sample.
    if (!data || dataSize < 2)
        return paramErr;
    // The bytes 0x01, 0x2C give 300. That needs at least 302 bytes of data; bytes beyond the text
    // are ignored.
    size_t length = size_t(data[0]) << 8 | data[1];
    // The subtraction cannot wrap, because fewer than two bytes were refused above.
    if (length > dataSize - 2)
        return paramErr;
    out->text.assign(reinterpret_cast<const char*>(data + 2), length);
    return noErr;
}

// Paints the background, then the text lines at the place that fraction, the progress from 0 to 1,
// gives them while scrolling. Box, clip and text positions share the coordinate space of
// map.bounds.
void DrawSample(const Sample& sample, double fraction, const PixMap& map,
                const std::vector<Rect>* clip) {
    namespace text = vardo::qd::text;
    if (map.pixelSize != 32 || !map.baseAddr || (sample.displayFlags & dfDontDisplay))
        return;
    fraction = std::clamp(fraction, 0.0, 1.0);
    const Rect box = sample.box;
    if (box.right <= box.left || box.bottom <= box.top)
        return;
    // Everything is cut by the box, the map and the clip.
    std::vector<Rect> area{box};
    area = vardo::qd::IntersectRects(area, {map.bounds});
    if (clip)
        area = vardo::qd::IntersectRects(area, *clip);
    // Keyed text leaves out the fill, so the pixels already in the map stay visible around the
    // glyphs.
    if (!(sample.displayFlags & dfKeyedText))
        for (Rect r : area) {
            // FillPixels gets rectangles relative to the map's corner: with bounds.left at 100, a
            // left edge of 120 becomes 20. The loop works on copies, because DrawRun below needs
            // area unshifted.
            OffsetRect(&r, SInt16(-map.bounds.left), SInt16(-map.bounds.top));
            vardo::qd::FillPixels(map, r, sample.backColor);
        }

    // A size of zero or less is drawn at 12. If no face is found, the background painted above
    // remains without text.
    const text::Face* face = text::FaceFor(sample.font, sample.size > 0 ? sample.size : 12, sample.face);
    if (!face)
        return;
    const text::Metrics m = text::FaceMetrics(face);
    const int lineHeight = m.ascent + m.descent + m.leading;
    // Lines break at carriage returns only.
    std::u32string all = text::DecodeBytes(sample.font, reinterpret_cast<const UInt8*>(sample.text.data()),
                                           sample.text.size());
    // There is at least one line, even for empty text, and a trailing return adds an empty one.
    // Other control characters stay in their line.
    std::vector<std::u32string> lines(1);
    for (char32_t c : all) {
        if (c == U'\r')
            lines.emplace_back();
        else
            lines.back().push_back(c);
    }
    std::vector<int> widths;
    int widest = 0;
    for (const auto& l : lines) {
        widths.push_back(text::Advance(face, l));
        widest = std::max(widest, widths.back());
    }
    const int boxW = box.right - box.left;
    const int blockH = lineHeight * int(lines.size());
    const bool in = sample.displayFlags & dfScrollIn, out = sample.displayFlags & dfScrollOut;
    const bool horizontal = sample.displayFlags & dfHorizScroll;
    auto justified = [&](int width) {
        switch (sample.justification) {
        case teCenter: return box.left + (boxW - width) / 2;
        case teFlushRight: return box.right - width;
        default: return int(box.left);
        }
    };
    // Scrolling moves linearly from just outside the entry edge to just outside the exit
    // edge (both scrolls), or between one of them and the resting place.
    auto travel = [&](double from, double rest, double to) {
        // With both scrolls the resting place plays no part. A 40-high block in a box from 0 to
        // 100 travels from 100 to -40 and is at 30 halfway.
        if (in && out) return from + (to - from) * fraction;
        if (in) return from + (rest - from) * fraction;
        if (out) return rest + (to - rest) * fraction;
        return rest;
    };
    int top = box.top;
    // Vertical scrolling moves the block as one, so a single top serves all lines.
    if ((in || out) && !horizontal)
        top = int(std::lround(travel(box.bottom, box.top, box.top - blockH)));
    for (size_t i = 0; i < lines.size(); ++i) {
        int x = justified(widths[i]);
        // Horizontally each line travels by itself and leaves by its own width, so lines of
        // different widths can move at different speeds.
        if ((in || out) && horizontal)
            x = int(std::lround(travel(box.right, x, box.left - widths[i])));
        const int baseline = top + int(i) * lineHeight + m.ascent;
        // Skips lines that are out of sight, with one line height to spare for glyphs near an
        // edge. With a height of 15 and a box from 0 to 100, a line is dropped once its top
        // reaches 115.
        if (baseline - m.ascent >= box.bottom + lineHeight || baseline + m.descent < box.top - lineHeight)
            continue;
        text::DrawRun(face, lines[i], x, baseline, sample.textColor, map, &area);
    }
}

} // namespace vardo::qt::textmedia
