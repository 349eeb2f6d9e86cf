// Text media: timed text samples drawn by the compositor (FreeType glyphs of the family's
// fontconfig face). A sample is the text bytes (in the font's encoding) with the drawing
// settings in its sample description:
//   - lines break at carriage returns only; each line is justified in the text box;
//   - keyed text draws the glyphs only (coverage alpha), otherwise the box is filled with the
//     background colour first;
//   - scroll in and out move the text over the sample's duration from just outside the box's
//     entry edge (right, or bottom for vertical scrolling) to just outside its exit edge;
//     scroll in alone ends with the text in place, scroll out alone starts there;
//   - the track's dimensions, clip and graphics mode cut and blend it like a picture.
// In memory descriptions are host order; movie files hold them big-endian, field by field.
#pragma once

#include "quickdraw/QuickDrawText.h"
#include "quicktime/Movies.h"
#include "toolbox/MacTypes.h"

#include <string>
#include <vector>

enum : long {
    dfDontDisplay = 1 << 0,
    dfDontAutoScale = 1 << 1,
    dfClipToTextBox = 1 << 2,
    dfScrollIn = 1 << 5,
    dfScrollOut = 1 << 6,
    dfHorizScroll = 1 << 7,
    dfReverseScroll = 1 << 8,
    dfKeyedText = 1 << 14,
};
enum : short { teFlushDefault = 0, teCenter = 1, teFlushRight = -1, teFlushLeft = -2 };

#pragma pack(push, 2)
// The text style record a description carries as its default style.
struct ScrpSTElement {
    SInt32 scrpStartChar;
    SInt16 scrpHeight;
    SInt16 scrpAscent;
    SInt16 scrpFont;
    UInt8 scrpFace;  // QuickDraw style bits
    UInt8 scrpFacePad;
    SInt16 scrpSize;
    RGBColor scrpColor;
};
struct TextDescription {
    SInt32 descSize;
    OSType dataFormat;  // 'text'
    SInt32 resvd1;
    SInt16 resvd2;
    SInt16 dataRefIndex;
    SInt32 displayFlags;
    SInt32 textJustification;
    RGBColor bgColor;
    Rect defaultTextBox;
    ScrpSTElement defaultStyle;
    char defaultFontName[1];  // Pascal string, may be empty
};
#pragma pack(pop)
static_assert(sizeof(ScrpSTElement) == 20);
typedef TextDescription* TextDescriptionPtr;
typedef TextDescriptionPtr* TextDescriptionHandle;
// Size of a description with an empty font name.
inline constexpr long kTextDescriptionSize = 60;

// Adds one sample to a 'text' media between BeginMediaEdits and EndMediaEdits: the text
// bytes, font family number (0: the application font), size in pixels (0: 12), face (style
// low byte), text and background colours (null: black text on white), justification, text box
// in track coordinates (null: the track's rectangle), display flags, scroll delay, highlight
// (kept, not drawn) and duration; sampleTime receives the sample's media time.
// Errors: paramErr for a media that is not text or a negative duration; memFullErr.
OSErr TextMediaAddTextSample(MediaHandler handler, Ptr text, unsigned long size,
                             short fontNumber, short fontSize, Style textFace,
                             const RGBColor* textColor, const RGBColor* backColor,
                             short textJustification, const Rect* textBox, long displayFlags,
                             TimeValue scrollDelay, short hiliteStart, short hiliteEnd,
                             const RGBColor* rgbHiliteColor, TimeValue duration,
                             TimeValue* sampleTime);
// The same call on the media itself.
OSErr AddTextSample(MediaHandler handler, Ptr text, unsigned long size, short fontNumber,
                    short fontSize, Style textFace, const RGBColor* textColor,
                    const RGBColor* backColor, short textJustification, const Rect* textBox,
                    long displayFlags, TimeValue scrollDelay, short hiliteStart, short hiliteEnd,
                    const RGBColor* rgbHiliteColor, TimeValue duration, TimeValue* sampleTime);

namespace vardo::qt::textmedia {
// A text sample's parts, read from its bytes and description (both outside input: every
// read is bounded, short data answers paramErr).
struct Sample {
    long displayFlags = 0;
    short justification = teFlushDefault;
    RGBColor textColor{0, 0, 0};
    RGBColor backColor{0xFFFF, 0xFFFF, 0xFFFF};
    Rect box{0, 0, 0, 0};
    short font = 0;
    short size = 12;
    UInt8 face = 0;
    std::string text;  // bytes in the font's encoding
};
OSErr ParseSample(const UInt8* description, size_t descriptionSize, const UInt8* data,
                  size_t dataSize, Sample* out);
// Draws a sample at `fraction` (0..1) of its duration into a 32-bit pixel map whose
// coordinates are the track's (0, 0, width, height), cut by the clip rectangles when given.
void DrawSample(const Sample& sample, double fraction, const PixMap& map,
                const std::vector<Rect>* clip);
} // namespace vardo::qt::textmedia
