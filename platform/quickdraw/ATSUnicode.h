// Unicode text measuring through styles and layouts, from the same FreeType faces as QuickDraw
// text (quickdraw/QuickDrawText.h), so both measures of a line agree within a pixel.
// Only the attributes the programs set are kept: font, size, bold, italic.
#pragma once

#include "quickdraw/QuickDrawText.h"
#include "toolbox/MacTypes.h"

struct ATSUStyleRecord;
struct ATSUTextLayoutRecord;
typedef ATSUStyleRecord* ATSUStyle;
typedef ATSUTextLayoutRecord* ATSUTextLayout;
typedef UInt32 ATSUAttributeTag;
typedef void* ATSUAttributeValuePtr;
typedef const UniChar* ConstUniCharArrayPtr;
typedef UInt32 UniCharArrayOffset;
typedef Fixed ATSUTextMeasurement;
typedef UInt32 ATSUFontID;

enum : ATSUAttributeTag {
    kATSUQDBoldfaceTag = 256,  // Boolean
    kATSUQDItalicTag = 257,    // Boolean
    kATSUFontTag = 261,        // ATSUFontID (an FMFont)
    kATSUSizeTag = 262,        // Fixed, points
};
inline constexpr UniCharArrayOffset kATSUFromTextBeginning = 0xFFFFFFFFu;
inline constexpr UniCharCount kATSUToTextEnd = 0xFFFFFFFFu;

// Errors: kATSUInvalidFontErr (-8796) for a font that FMGetFontFromFontFamilyInstance did not
// answer; paramErr for null arguments and unknown tags or wrong value sizes.
OSStatus ATSUCreateStyle(ATSUStyle* style);
OSStatus ATSUDisposeStyle(ATSUStyle style);
OSStatus ATSUSetAttributes(ATSUStyle style, ItemCount count, const ATSUAttributeTag tags[],
                           const ByteCount sizes[], const ATSUAttributeValuePtr values[]);
// Runs are measured with the first run's style (the programs make one run).
OSStatus ATSUCreateTextLayoutWithTextPtr(ConstUniCharArrayPtr text, UniCharArrayOffset offset,
                                         UniCharCount length, UniCharCount totalLength,
                                         ItemCount numberOfRuns, const UniCharCount runLengths[],
                                         ATSUStyle styles[], ATSUTextLayout* layout);
OSStatus ATSUDisposeTextLayout(ATSUTextLayout layout);
// before = 0 and after = the advance of the line; ascent and descent of the face, positive.
OSStatus ATSUGetUnjustifiedBounds(ATSUTextLayout layout, UniCharArrayOffset lineStart,
                                  UniCharCount lineLength, ATSUTextMeasurement* before,
                                  ATSUTextMeasurement* after, ATSUTextMeasurement* ascent,
                                  ATSUTextMeasurement* descent);
