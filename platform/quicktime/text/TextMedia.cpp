// Text samples: their descriptions in memory and in files, and adding them to a media.
#include "quicktime/TextMedia.h"

#include "quicktime/movies/MovieModel.h"
#include "toolbox/MacErrors.h"
#include "toolbox/MacMemory.h"

#include <cstring>

namespace textmedia = vardo::qt::textmedia;

namespace {

void Put16(std::vector<UInt8>& d, size_t at, UInt16 v) { std::memcpy(&d[at], &v, 2); }
void Put32(std::vector<UInt8>& d, size_t at, UInt32 v) { std::memcpy(&d[at], &v, 4); }

// Offsets of the description's fields (host order in memory).
enum : size_t {
    kFlags = 16, kJust = 20, kBg = 24, kBox = 30, kStyle = 38,
    kStyleFont = kStyle + 8, kStyleFace = kStyle + 10, kStyleSize = kStyle + 12,
    kStyleColor = kStyle + 14, kFontName = 58,
};

} // namespace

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
    if (!vardo::qt::qtmodel::Live(handler) || handler->type != TextMediaType || duration < 0 ||
        size > 0xFFFF || (!text && size > 0)) {
        SetError(paramErr);
        return paramErr;
    }
    std::vector<UInt8> d(kTextDescriptionSize, 0);
    Put32(d, 0, UInt32(kTextDescriptionSize));
    Put32(d, 4, TextMediaType);
    Put32(d, kFlags, UInt32(displayFlags));
    Put32(d, kJust, UInt32(SInt32(textJustification)));
    RGBColor bg = backColor ? *backColor : RGBColor{0xFFFF, 0xFFFF, 0xFFFF};
    RGBColor fg = textColor ? *textColor : RGBColor{0, 0, 0};
    Put16(d, kBg, bg.red);
    Put16(d, kBg + 2, bg.green);
    Put16(d, kBg + 4, bg.blue);
    Rect box{0, 0, 0, 0};
    if (textBox) {
        box = *textBox;
    } else if (handler->track) {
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

    Handle desc = NewHandleClear(long(d.size()));
    if (!desc) {
        SetError(memFullErr);
        return memFullErr;
    }
    std::memcpy(*desc, d.data(), d.size());
    std::vector<UInt8> sample(2 + size);
    sample[0] = UInt8(size >> 8);
    sample[1] = UInt8(size);
    if (size)
        std::memcpy(&sample[2], text, size);
    OSErr err = AddMediaSample2(handler, sample.data(), sample.size(), duration, 0, desc, 1, 0,
                                sampleTime);
    DisposeHandle(desc);
    return err;
}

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

OSErr ParseSample(const UInt8* description, size_t descriptionSize, const UInt8* data,
                  size_t dataSize, Sample* out) {
    (void)description;
    (void)descriptionSize;
    (void)data;
    (void)dataSize;
    *out = Sample{};
    return paramErr;
}

void DrawSample(const Sample&, double, const PixMap&, const std::vector<Rect>*) {}

void DescriptionToFile(UInt8*, size_t) {}
void DescriptionFromFile(UInt8*, size_t) {}

} // namespace vardo::qt::textmedia
