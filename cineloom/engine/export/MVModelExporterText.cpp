// Captions as text tracks over an item's picture (the main text, outline copies one pixel
// around it, a shadow copy), their layout per caption kind, the fitting of lines to the box,
// text measuring by two methods, the balloon picture, and the transparent text overlay that
// the save and preview paths lay over the whole movie.
#include "cineloom/engine/export/MVModelExporter.h"

#include "cineloom/engine/model/StoryBoardItemTemp.h"
#include "cineloom/engine/model/MVModelUtility.h"

#include "corefoundation/CFNumber.h"
#include "quickdraw/Fonts.h"
#include "quickdraw/ATSUnicode.h"
#include "quickdraw/QDOffscreen.h"
#include "quickdraw/QuickDraw.h"
#include "quickdraw/QuickDrawText.h"
#include "quicktime/MovieCompositor.h"
#include "quicktime/TextMedia.h"
#include "toolbox/FixMath.h"
#include "toolbox/MacErrors.h"
#include "toolbox/MacMemory.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

inline constexpr long kGraphicsModeTransparent = 36;
inline constexpr long kGraphicsModeComposition = 259;
inline constexpr long kFlagsKeyed = dfKeyedText;
// Scrolling in and out with the horizontal flag moves the text sideways; the same flags without
// it, as below, move it vertically.
inline constexpr long kFlagsHorizontalScroll =
    dfKeyedText | dfScrollIn | dfScrollOut | dfHorizScroll;
inline constexpr long kFlagsVerticalScroll = dfKeyedText | dfScrollIn | dfScrollOut;
// QuickDraw's style bits for outline and shadow. They are used here to choose extra tracks and are
// removed before the text is drawn.
inline constexpr short kStyleOutline = 8, kStyleShadow = 16;

bool IsKind(long k, std::initializer_list<long> kinds) {
    return std::find(kinds.begin(), kinds.end(), k) != kinds.end();
}

OSErr MoviesErrorOr(OSErr fallback) {
    const OSErr e = GetMoviesError();
    return e ? e : fallback;
}

// A null string gives an empty vector, and the copy is skipped when there is nothing to copy.
std::vector<UniChar> CharactersOf(CFStringRef s) {
    std::vector<UniChar> c(size_t(s ? CFStringGetLength(s) : 0));
    if (!c.empty())
        CFStringGetCharacters(s, CFRangeMake(0, CFIndex(c.size())), c.data());
    return c;
}

// Takes the characters from from up to but not including to. The caller releases the string.
CFStringRef StringOf(const std::vector<UniChar>& c, size_t from, size_t to) {
    return CFStringCreateWithCharacters(nullptr, c.data() + from, CFIndex(to - from));
}

// Versions of the platform the rules distinguish.
bool VersionUpTo63(long q) {
    // In the platform's version format 6.4 final is 0x06408000, so this limit also covers early
    // stages of 6.4.
    return q <= 0x06407FFF;
}

// Makes room for NearPairBack: a channel above 0xFEFF is lowered by 0x100, so white 0xFFFF becomes
// 0xFEFF and other values stay.
RGBColor NearPairText(RGBColor c) {
    for (UInt16* v : {&c.red, &c.green, &c.blue})
        if (*v > 0xFEFF)
            *v = UInt16(*v - 0x100);
    return c;
}

// Adds one step of 0x100 to each channel. The colour must have been through NearPairText first, or
// a channel above 0xFEFF would wrap round to nearly zero. Black text gets 0x0100, the lowered
// white gets 0xFFFF.
RGBColor NearPairBack(RGBColor c) {
    for (UInt16* v : {&c.red, &c.green, &c.blue})
        *v = UInt16(*v + 0x100);
    return c;
}

} // namespace

// ---- small helpers

OSErr MVModelExporter::GetModelTextInfo(MVModelText* text, CFStringRef* textOut, short* fontOut,
                                        short* sizeOut) {
    // Each output is optional. The string handed out below is the caller's to release.
    if (fontOut)
        *fontOut = MVModelUtility::FontNameToQDFontID(text->GetTextFontName());
    if (textOut)
        *textOut =
            MVModelUtility::CharacterTransformation(text->GetTextData(), text->GetTextFontName());
    if (sizeOut)
        *sizeOut = short(std::lround(double(text->GetTextFontSize()) * fTextFontScaleRatio));
    // The size follows the canvas through the scale ratio and is rounded: 15 at a ratio of 1.5
    // gives 23.
    return noErr;
}

// Counts carriage returns plus one, so an empty text has one line and "a\r" has two.
// GetTextDataInfo sees a single line in "a\r", so the two counts can't be exchanged.
OSErr MVModelExporter::GetTextDataLineCount(CFStringRef text, long* lines) {
    long n = 1;
    for (UniChar c : CharactersOf(text))
        if (c == '\r')
            ++n;
    *lines = n;
    SetStickyError(noErr);
    return noErr;
}

// Cuts out the lines first to last, counted from zero and both included. A range outside the text
// is an error, and out is then left alone. The caller releases the result.
OSErr MVModelExporter::TrimTextRectVertically(CFStringRef text, long first, long last,
                                              CFStringRef* out) {
    long n = 0;
    GetTextDataLineCount(text, &n);
    if (last >= n || first < 0 || first > last)
        return kMVMExporterGenericError;
    const std::vector<UniChar> c = CharactersOf(text);
    if (n == 1) {
        *out = CFStringCreateCopy(nullptr, text);
        return noErr;
    }
    // Starts of lines: after each carriage return.
    std::vector<size_t> starts{0};
    for (size_t i = 0; i < c.size(); ++i)
        if (c[i] == '\r')
            starts.push_back(i + 1);
    const size_t from = starts[size_t(first)];
    const size_t to = size_t(last) + 1 < starts.size() ? starts[size_t(last) + 1] : c.size();
    *out = StringOf(c, from, to);
    return noErr;
}

// Converts to the encoding of the font, since the QuickDraw and text media calls take bytes. A
// character the encoding lacks ends the conversion early and is reported as an error. The caller
// frees the buffer with delete[]; on failure it is null and the length is 0.
OSErr MVModelExporter::GetCString(CFStringRef text, short font, char** out, long* length) {
    TextEncoding encoding = 0;
    OSErr err = OSErr(FMGetFontFamilyTextEncoding(font, &encoding));
    const CFIndex count = CFStringGetLength(text);
    CFIndex needed = 0;
    // The buffer is sized from the conversion itself: some encodings take more than two
    // bytes for a character.
    if (!err && CFStringGetBytes(text, CFRangeMake(0, count), CFStringEncoding(encoding), 0, false,
                                 nullptr, 0, &needed) != count)
        err = kMVMExporterGenericError;
    char* buffer = nullptr;
    if (!err) {
        buffer = new char[size_t(needed) + 1];
        CFIndex used = 0;
        CFStringGetBytes(text, CFRangeMake(0, count), CFStringEncoding(encoding), 0, false,
                         reinterpret_cast<UInt8*>(buffer), needed, &used);
        // The extra byte allocated above holds this terminator, which isn't counted in length.
        buffer[used] = 0;
        *out = buffer;
        *length = long(used);
    } else {
        *out = nullptr;
        *length = 0;
    }
    SetStickyError(err);
    return err;
}

OSErr MVModelExporter::SetOneTrackClipRgn(Track track, Rect* rect) {
    // This call returns a copy that has to be disposed. A track that already has a clip keeps it,
    // and rect is then ignored.
    RgnHandle existing = GetTrackClipRgn(track);
    if (existing) {
        DisposeRgn(existing);
        return noErr;
    }
    RgnHandle region = NewRgn();
    OSErr err = region ? noErr : memFullErr;
    if (!err) {
        RectRgn(region, rect);
        SetTrackClipRgn(track, region);
        err = GetMoviesError();
        DisposeRgn(region);
    }
    SetStickyError(err);
    return err;
}

// ---- measuring

OSErr MVModelExporter::GetTextDataDimensionForQT6_3(CFStringRef text, short font, short size,
                                                    unsigned char style, long* width,
                                                    long* height) {
    if (!width && !height)
        return noErr;
    // Measuring depends on the font settings of the current port. A scratch world takes those
    // settings, so the caller's port stays as it was.
    CGrafPtr savedPort = nullptr;
    GDHandle savedDevice = nullptr;
    GetGWorld(&savedPort, &savedDevice);
    Rect bounds = {0, 0, 1, 1};
    if (savedPort) {
        GetPortBounds(savedPort, &bounds);
        if (EmptyRect(&bounds))
            bounds = {0, 0, 1, 1};
    }
    GWorldPtr world = nullptr;
    if (NewGWorld(&world, 0, &bounds, nullptr, nullptr, 0) != noErr || !world) {
        SetStickyError(kMVMExporterGenericError);
        return kMVMExporterGenericError;
    }
    SetGWorld(world, nullptr);
    TextFont(font);
    TextSize(size);
    TextFace(style);
    char* bytes = nullptr;
    long length = 0;
    OSErr err = GetCString(text, font, &bytes, &length);
    if (!err) {
        Rect r{};
        // The width is that of the drawn bytes plus one widest character as a margin. The height
        // comes from the font's metrics alone, so it is the same for any text, even one with
        // several lines.
        QDTextBounds(short(length), bytes, &r);
        FontInfo info{};
        err = OSErr(FetchFontInfo(font, size, style, &info));
        if (!err) {
            if (width)
                *width = r.right - r.left + info.widMax;
            if (height)
                *height = info.ascent + info.descent + info.leading;
        }
    }
    // GetCString sets the pointer to null on failure, so this is fine on both paths.
    delete[] bytes;
    SetGWorld(savedPort, savedDevice);
    DisposeGWorld(world);
    SetStickyError(err);
    return err;
}

OSErr MVModelExporter::GetTextDataDimensionForQT6_4(CFStringRef text, short font, short size,
                                                    unsigned char style, long* width,
                                                    long* height) {
    if (!width && !height)
        return noErr;
    FMFont fmFont = 0;
    OSStatus status = FMGetFontFromFontFamilyInstance(font, FMFontStyle(style), &fmFont, nullptr);
    ATSUStyle atsuStyle = nullptr;
    ATSUTextLayout layout = nullptr;
    // The layout made below refers to these characters without copying them, so the vector must
    // live until the layout is disposed.
    std::vector<UniChar> chars = CharactersOf(text);
    if (!status)
        status = ATSUCreateStyle(&atsuStyle);
    if (!status) {
        ATSUFontID id = fmFont;
        Fixed fsize = Long2Fix(size);
        Boolean isBold = (style & 1) != 0, isItalic = (style & 2) != 0;
        const ATSUAttributeTag tags[] = {kATSUFontTag};
        const ByteCount sizes[] = {sizeof id};
        const ATSUAttributeValuePtr values[] = {&id};
        // The font is set on its own first, so that the status tested next can be put down to the
        // font. In that case the QuickDraw method measures instead; no layout exists yet, so just
        // the style has to be disposed.
        status = ATSUSetAttributes(atsuStyle, 1, tags, sizes, values);
        if (status == -8796) {
            ATSUDisposeStyle(atsuStyle);
            return GetTextDataDimensionForQT6_3(text, font, size, style, width, height);
        }
        if (!status) {
            const ATSUAttributeTag more[] = {kATSUSizeTag, kATSUQDBoldfaceTag, kATSUQDItalicTag};
            const ByteCount moreSizes[] = {sizeof fsize, sizeof isBold, sizeof isItalic};
            const ATSUAttributeValuePtr moreValues[] = {&fsize, &isBold, &isItalic};
            status = ATSUSetAttributes(atsuStyle, 3, more, moreSizes, moreValues);
        }
    }
    if (!status) {
        // One style run that covers the whole text.
        const UniCharCount run = UniCharCount(chars.size());
        status = ATSUCreateTextLayoutWithTextPtr(chars.data(), 0, run, run, 1, &run, &atsuStyle,
                                                 &layout);
    }
    if (!status) {
        ATSUTextMeasurement before = 0, after = 0, ascent = 0, descent = 0;
        status = ATSUGetUnjustifiedBounds(layout, kATSUFromTextBeginning, kATSUToTextEnd, &before,
                                          &after, &ascent, &descent);
        if (!status && width) {
            FontInfo info{};
            status = FetchFontInfo(font, size, style, &info);
            // The margin is four widest characters here against one in the QuickDraw method, so
            // the two give different widths for the same text.
            if (!status)
                *width = Fix2Long(after) - Fix2Long(before) + 4 * info.widMax;
        }
        if (!status && height)
            *height = Fix2Long(ascent) + Fix2Long(descent);
    }
    if (layout)
        ATSUDisposeTextLayout(layout);
    if (atsuStyle)
        ATSUDisposeStyle(atsuStyle);
    SetStickyError(OSErr(status));
    return OSErr(status);
}

// The common entry for measuring, which picks the method by QuickTime version. Callers that
// compare sizes should go through it, so that their numbers come from the same method.
OSErr MVModelExporter::GetTextDataDimension(CFStringRef text, short font, short size,
                                            unsigned char style, long* width, long* height) {
    if (VersionUpTo63(MVModelUtility::GetQuickTimeVersion()))
        return GetTextDataDimensionForQT6_3(text, font, size, style, width, height);
    return GetTextDataDimensionForQT6_4(text, font, size, style, width, height);
}

// Measures line by line. Outputs may be null, and the totals are written only if each line could
// be measured, while lineHeights may already hold some entries when an error comes back.
OSErr MVModelExporter::GetTextDataInfo(CFStringRef text, short font, short size,
                                       unsigned char style, long* lines, long* widest,
                                       long* totalHeight, CFMutableArrayRef lineHeights) {
    if (!lines && !widest && !totalHeight && !lineHeights)
        return noErr;
    const std::vector<UniChar> c = CharactersOf(text);
    std::vector<std::pair<size_t, size_t>> pieces;
    size_t from = 0;
    for (size_t i = 0; i < c.size(); ++i)
        if (c[i] == '\r') {
            pieces.push_back({from, i + 1});
            from = i + 1;
        }
    // Text after the last return forms one more piece. An empty text still gives one empty piece,
    // but a return at the very end adds none.
    if (from < c.size() || pieces.empty())
        pieces.push_back({from, c.size()});
    long most = 0, sum = 0;
    OSErr err = noErr;
    for (auto [a, b] : pieces) {
        CFStringRef line = StringOf(c, a, b);
        long w = 0, h = 0;
        err = GetTextDataDimension(line, font, size, style, &w, &h);
        CFRelease(line);
        if (err)
            break;
        most = std::max(most, w);
        sum += h;
        if (lineHeights) {
            long value = h;
            CFNumberRef n = CFNumberCreate(nullptr, kCFNumberLongType, &value);
            CFArrayAppendValue(lineHeights, n);
            // The array retains the number, so this reference is given up.
            CFRelease(n);
        }
    }
    if (!err) {
        if (lines)
            *lines = long(pieces.size());
        if (widest)
            *widest = most;
        if (totalHeight)
            *totalHeight = sum;
    }
    SetStickyError(err);
    return err;
}

// Shortens lines until they are narrower than maxWidth, taking characters from the side the
// alignment can spare. The caller releases the result.
OSErr MVModelExporter::TrimTextRectHorizontally(CFStringRef text, MVMTextKind kind, short font,
                                                short size, unsigned char style, long maxWidth,
                                                CFStringRef* out) {
    long lines = 0, widest = 0;
    OSErr err = GetTextDataInfo(text, font, size, style, &lines, &widest, nullptr, nullptr);
    if (err)
        return err;
    // The usual case: if the widest line fits, the text is copied unchanged. A line exactly
    // maxWidth wide doesn't count as fitting.
    if (widest < maxWidth) {
        *out = CFStringCreateCopy(nullptr, text);
        return noErr;
    }
    const bool left = IsKind(kind, {1, 4, 7, 13});
    const bool centre = IsKind(kind, {2, 5, 8, 14});
    const bool right = IsKind(kind, {3, 6, 9, 15});
    CFMutableStringRef result = CFStringCreateMutable(nullptr, 0);
    for (long i = 0; i < lines && !err; ++i) {
        CFStringRef piece = nullptr;
        err = TrimTextRectVertically(text, i, i, &piece);
        if (err)
            break;
        CFMutableStringRef line = CFStringCreateMutableCopy(nullptr, 0, piece);
        CFRelease(piece);
        long w = 0;
        err = GetTextDataDimension(line, font, size, style, &w, nullptr);
        bool fits = !err && w < maxWidth;
        while (!err && !fits) {
            const CFIndex n = CFStringGetLength(line);
            if (left && n > 2) {
                // Position n - 2 is the character before a closing return, which is kept. Aligned
                // left, "abcd\r" becomes "abc\r"; centred it becomes "bc\r", losing one character
                // on each side; aligned right it becomes "bcd\r".
                CFStringDelete(line, CFRangeMake(n - 2, 1));
            } else if (centre && n > 3) {
                CFStringDelete(line, CFRangeMake(n - 2, 1));
                CFStringDelete(line, CFRangeMake(0, 1));
            } else if (right && n > 3) {
                CFStringDelete(line, CFRangeMake(0, 1));
            } else {
                // Too short to shorten further, or a kind without a side to cut from. The line
                // still doesn't fit and is left out of the result.
                break;
            }
            err = GetTextDataDimension(line, font, size, style, &w, nullptr);
            fits = !err && w < maxWidth;
        }
        if (fits)
            CFStringAppend(result, line);
        CFRelease(line);
    }
    if (!err)
        *out = CFStringCreateCopy(nullptr, result);
    CFRelease(result);
    return err;
}

// ---- samples and tracks

OSErr MVModelExporter::SetTextMediaProperty(MVModelText* text, long trackOffset, long trackEnd,
                                            long startOffset, long duration, Media media,
                                            long* mediaTime, short style, long width, long height) {
    CFStringRef string = nullptr;
    short font = 0, size = 0;
    GetModelTextInfo(text, &string, &font, &size);
    const long kind = text->GetTextKind();
    const long q = MVModelUtility::GetQuickTimeVersion();
    RGBColor fore = text->GetTextFontColor(), back = text->GetTextOutlineColor();
    bool near = q > 0x07007FFF;
    // An outline copy is plain text in the outline colour. The bit is removed so that QuickDraw
    // doesn't draw an outline of its own; the shadow copy is treated the same way.
    if (style & kStyleOutline) {
        fore = text->GetTextOutlineColor();
        back = text->GetTextOutlineColor();
        style = short(style & ~kStyleOutline);
    } else if (style & kStyleShadow) {
        fore = text->GetTextShadowColor();
        style = short(style & ~kStyleShadow);
        near = true;
    }
    // fore must be limited first, because back is derived from it. The background then differs
    // from the text by a single small step in each channel.
    if (near) {
        fore = NearPairText(fore);
        back = NearPairBack(fore);
    }
    const unsigned char face = static_cast<unsigned char>(style & 0xFF);
    FontInfo info{};
    OSErr err = OSErr(FetchFontInfo(font, size, face, &info));
    long d = 0, n = 0;
    if (!err)
        err = GetTextDataDimension(string, font, size, face, nullptr, &d);
    if (!err)
        GetTextDataLineCount(string, &n);
    // Keeps the division below valid when nothing was measured.
    if (d <= 0)
        d = 1;
    // The number of whole lines that fit into the height. The branches below choose which lines
    // remain and where the box starts.
    const long m = height / d;
    long first = 0, last = n - 1, t = 0, u = height;
    CFStringRef kept = nullptr;
    if (!err) {
        if (kind == 16) {
            if (n > m / 4)
                last = std::min(n - 1, m / 2);
        } else if (IsKind(kind, {1, 2, 3, 10})) {
            if (n > m)
                last = m;
        } else if (IsKind(kind, {4, 5, 6, 11})) {
            long count = n;
            if (n > m) {
                const long qq = (n - m + 1) / 2;
                first = qq;
                last = n - qq - 1;
                count = n - 2 * qq;
            }
            t = long((height - d * count) / 2);
            u = t + d * count;
        } else if (IsKind(kind, {7, 8, 9, 12})) {
            long count = n;
            if (n > m) {
                first = n - m;
                count = m;
            }
            t = height - d * count;
        }
        // When not even one line fits, the centred and bottom branches can put first behind last.
        // The caption is then empty.
        if (first <= last)
            err = TrimTextRectVertically(string, first, last, &kept);
        else
            kept = CFSTR("");
    }
    // Kinds 10 to 12 scroll sideways, so their lines may be wider than the box.
    if (!err && !IsKind(kind, {10, 11, 12})) {
        CFStringRef fitted = nullptr;
        err = TrimTextRectHorizontally(kept, MVMTextKind(kind), font, size, face, width, &fitted);
        if (!err) {
            CFRelease(kept);
            kept = fitted;
        }
    }
    Rect box = {short(t), 0, short(u), short(width)};
    short justification = teCenter;
    if (IsKind(kind, {1, 4, 7, 13}))
        justification = teFlushLeft;
    else if (IsKind(kind, {3, 6, 9, 15}))
        justification = teFlushRight;
    long flags = kFlagsKeyed;
    if (IsKind(kind, {10, 11, 12}))
        flags = kFlagsHorizontalScroll;
    else if (IsKind(kind, {13, 14, 15}))
        flags = kFlagsVerticalScroll;
    // The balloon text has a fixed box, which lies within the body {15, 15, 105, 135} that
    // DrawBaloon uses at a preview width of 320.
    if (kind == 16)
        box = {24, 24, 96, 126};
    const TimeScale s = GetMediaTimeScale(media);
    // Exact comparison in time units. DoText adjusts the duration beforehand so that rounding
    // can't make a caption miss the end of its track.
    const bool atEnd = trackEnd == trackOffset + startOffset + duration;
    // A caption of kinds 1 to 9 that lasts to the end of the track gets one more second, which
    // DoText cuts off again.
    const long captionLength = duration + (atEnd && kind >= 1 && kind <= 9 ? s : 0);
    char* bytes = nullptr;
    long length = 0;
    if (!err)
        err = GetCString(kept, font, &bytes, &length);
    if (!err)
        err = BeginMediaEdits(media);
    if (!err) {
        const RGBColor black = kCNLModelExporter_ColorBlack;
        MediaHandler handler = GetMediaHandler(media);
        auto add = [&](Ptr data, long size_, long d_, TimeValue* at) {
            return TextMediaAddTextSample(handler, data, size_, font, size, face, &fore, &back,
                                          justification, &box, flags, 0, 0, 0, &black, d_, at);
        };
        char blank[] = " ";
        TimeValue at = 0;
        // A track can't start with a gap in its media here, so the time before the caption is
        // filled with a single space, and that sample then is the first.
        if (startOffset > 0) {
            err = add(blank, 1, startOffset, &at);
            if (!err)
                *mediaTime = at;
        }
        if (!err) {
            err = add(bytes, length, captionLength, &at);
            if (!err && startOffset <= 0)
                *mediaTime = at;
        }
        // Fills the rest plus one second. With time scale 600, track end 3000, start 600 and
        // duration 1200, the samples last 600, 1200 and 1800; DoText cuts the total of 3600 back
        // to 3000.
        if (!err && !atEnd)
            err = add(blank, 1, trackEnd - (trackOffset + startOffset + duration) + s, &at);
        const OSErr endErr = EndMediaEdits(media);
        if (!err)
            err = endErr;
    }
    delete[] bytes;
    if (kept)
        CFRelease(kept);
    if (string)
        CFRelease(string);
    SetStickyError(err);
    return err;
}

// Puts the caption of an item over its video track. It works out the text track size for the kind,
// makes one track for the text and further ones for outline and shadow, fills them through
// SetTextMediaProperty, then moves and clips them. Missing text data is an error, while an empty
// text succeeds without adding a track.
OSErr MVModelExporter::DoText(StoryBoardItem* item, Track videoTrack) {
    if (!item || !videoTrack)
        return kMVMExporterGenericError;
    MVModelText* text = item->GetText();
    if (!text->GetTextData())
        return kMVMExporterGenericError;
    if (CFStringGetLength(text->GetTextData()) == 0)
        return noErr;
    const double a = item->GetPlayTime()->GetPlayStartTime();
    const double b = item->GetPlayTime()->GetPlayEndTime();
    const long kind = text->GetTextKind();
    short sigma = text->GetTextFontStyle();
    // The balloon comes before the check of the kind, because kinds 17 to 19 consist of a balloon
    // without a text track.
    OSErr err = DoBalloon(item, videoTrack);
    if (err || kind > 16 || kind < 1)
        return err;
    // The caption is limited to the part of the item that plays. If nothing remains, no text track
    // is made.
    const double c = std::max(text->GetTextStartTime(), a);
    const double e = std::min(text->GetTextEndTime(), b);
    Movie M = GetTrackMovie(videoTrack);
    if (!M) {
        SetStickyError(kMVMExporterGenericError);
        return kMVMExporterGenericError;
    }
    const TimeScale s = GetMovieTimeScale(M);
    GetMovieDuration(M);
    err = GetMoviesError();
    const TimeValue T = GetTrackDuration(videoTrack);
    if (err || c >= e) {
        SetStickyError(err);
        return err;
    }
    const long W = fTextTrackWidth, H = fTextTrackHeight;
    long w = W, h = H;
    CFStringRef string = nullptr;
    short font = 0, size = 0;
    GetModelTextInfo(text, &string, &font, &size);
    if (kind >= 1 && kind <= 9) {
        // The track is larger than the canvas so that long text has room; the clip set below shows
        // just the canvas part. With 320 by 240 the track is 640 by 360.
        w = 2 * W;
        h = long(1.5 * double(H));
    } else if (kind >= 13 && kind <= 15) {
        w = 2 * W;
        h = H;
    } else if (kind >= 10 && kind <= 12) {
        const unsigned char plain =
            static_cast<unsigned char>(sigma & ~(kStyleOutline | kStyleShadow) & 0xFF);
        FontInfo info{};
        err = OSErr(FetchFontInfo(font, size, plain, &info));
        long n = 0, d = 0;
        if (!err) {
            GetTextDataLineCount(string, &n);
            err = GetTextDataDimension(string, font, size, plain, nullptr, &d);
        }
        if (!err && d > 0) {
            if (kind == 11) {
                // The number of lines that don't fit. With H 240, line height 50 and 7 lines, it
                // is 3, so two lines would go at each end and 90 units stay free. Half of that is
                // more than a quarter line, so h grows to 340 and a cut line can show at both
                // edges.
                const long e2 = n - H / d;
                if (e2 >= 0) {
                    const long q = (e2 + 1) / 2;
                    const long r = H - d * (n - 2 * q);
                    h = r / 2 > d / 4 ? H + 2 * d : H;
                }
            } else {
                // If more than a quarter line stays free, the height is rounded up to a whole
                // line: 240 with line height 50 leaves 40, so h becomes 250 and a fifth line shows
                // in part.
                const long r = H % d;
                h = r > 0 && r > d / 4 ? H + (d - r) : H;
            }
        }
    }
    if (string)
        CFRelease(string);
    const long q = MVModelUtility::GetQuickTimeVersion();
    // In QuickTime from 6.4 up to but not including 7 the outline is dropped, so no outline tracks
    // are made.
    if (q > 0x06407FFF && q <= 0x06FFFFFF)
        sigma = short(sigma & ~kStyleOutline);
    std::vector<Track> tracks;
    std::vector<Media> medias;
    auto makeTrack = [&](short layer) {
        Track t = NewMovieTrack(M, Long2Fix(w), Long2Fix(h), 0);
        if (!t)
            return MoviesErrorOr(kMVMExporterGenericError);
        SetTrackLayer(t, layer);
        Media md = NewTrackMedia(t, TextMediaType, s, nullptr, 0);
        if (!md)
            return MoviesErrorOr(kMVMExporterGenericError);
        MVModelUtility::SetTextLanguage(md, font);
        // A track enters the lists only together with its media, so both vectors keep the same
        // length and order: main text, four outlines, shadow.
        tracks.push_back(t);
        medias.push_back(md);
        return noErr;
    };
    // QuickTime draws lower layer numbers in front. The main text at -3000 lies over the outlines
    // at -2999 to -2996, the shadow lies behind those, and the balloon at -2000 behind them all.
    err = makeTrack(-3000);
    const bool outlined = (sigma & kStyleOutline) != 0, shadowed = (sigma & kStyleShadow) != 0;
    for (short i = 1; outlined && i <= 4 && !err; ++i)
        err = makeTrack(short(-3000 + i));
    if (!err && shadowed)
        err = makeTrack(short(-3000 + short(tracks.size())));
    // The tracks are noted on the item before the error is returned, so the item also knows those
    // made before a failure.
    StoryBoardItemTemp* temp = TempOf(item);
    if (!tracks.empty())
        temp->SetEditedTextTrack(tracks[0]);
    if (outlined && tracks.size() >= 5) {
        temp->SetEditedOutline1Track(tracks[1]);
        temp->SetEditedOutline2Track(tracks[2]);
        temp->SetEditedOutline3Track(tracks[3]);
        temp->SetEditedOutline4Track(tracks[4]);
    }
    if (shadowed && tracks.size() == (outlined ? 6u : 2u))
        temp->SetEditedShadowTrack(tracks.back());
    if (err) {
        SetStickyError(err);
        return err;
    }
    const TimeValue o = GetTrackOffset(videoTrack);
    // Cut to whole units, as is L, so their sum can fall short of the track's end by a unit or so.
    const long S = long((c - a) * s);
    long L = long((e - c) * s);
    // A caption meant to last to the item's end is stretched to hit T exactly. With T 1801, S 600
    // and L 1200, L becomes 1201. Without this, SetTextMediaProperty would not see that the
    // caption ends with the track.
    if (std::fabs(b - e) < 0.001 && T != o + S + L)
        L = T - (o + S);
    std::vector<long> mediaTime(tracks.size(), 0);
    for (size_t i = 0; i < tracks.size() && !err; ++i) {
        // Each track is given at most one of the two bits, because SetTextMediaProperty looks at
        // the outline bit first and would ignore the shadow bit beside it.
        short style = sigma;
        if (i == 0)
            style = short(sigma & ~(kStyleOutline | kStyleShadow));
        else if (outlined && i <= 4)
            style = short(sigma & ~kStyleShadow);
        else
            style = short(sigma & ~kStyleOutline);
        err = SetTextMediaProperty(text, o, T, S, L, medias[i], &mediaTime[i], style, w, h);
    }
    for (size_t i = 0; i < tracks.size() && !err; ++i) {
        err =
            InsertMediaIntoTrack(tracks[i], o, mediaTime[i], GetMediaDuration(medias[i]), 0x10000);
        // Removes the extra second that SetTextMediaProperty added, so the text tracks don't make
        // the movie longer than the video.
        if (!err && GetTrackDuration(tracks[i]) > T)
            err = DeleteTrackSegment(tracks[i], T, GetTrackDuration(tracks[i]) - T);
    }
    // Moves the enlarged track so that the aligned side meets the canvas. For kind 5 with 640 by
    // 360 on 320 by 240, tx is -160 and ty is -60.
    long tx = 0, ty = 0;
    if (IsKind(kind, {2, 5, 8, 14}))
        tx = (W - w) / 2;
    else if (IsKind(kind, {3, 6, 9, 15}))
        tx = W - w;
    if (IsKind(kind, {4, 5, 6, 11}))
        ty = std::lround(double(H - h) * 0.5);
    else if (IsKind(kind, {7, 8, 9, 12}))
        ty = H - h;
    // The canvas seen from inside the moved track. In the example of kind 5 this is top 60, left
    // 160, bottom 300, right 480, which is again 320 by 240.
    const Rect clip = {short(-ty), short(-tx), short(H - ty), short(W - tx)};
    auto place = [&](Track t, long dx, long dy) {
        MatrixRecord m;
        GetTrackMatrix(t, &m);
        TranslateMatrix(&m, Long2Fix(tx + dx), Long2Fix(ty + dy));
        SetTrackMatrix(t, &m);
        OSErr r = GetMoviesError();
        Rect moved = clip;
        // The clip belongs to the track and moves with it. Shifting it the opposite way keeps the
        // visible area on the canvas the same for copies placed a pixel or two aside.
        OffsetRect(&moved, short(-dx), short(-dy));
        if (!r)
            r = SetOneTrackClipRgn(t, &moved);
        return r;
    };
    if (!err)
        err = place(tracks[0], 0, 0);
    // One pixel to the left, right, up and down, in the order of the tracks 1 to 4.
    const long outlineOffsets[4][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
    for (size_t j = 1; outlined && j <= 4 && !err; ++j)
        err = place(tracks[j], outlineOffsets[j - 1][0], outlineOffsets[j - 1][1]);
    if (!err && shadowed) {
        // With an outline the shadow moves one pixel further, or the outline copies would cover
        // most of it.
        const long g = outlined ? 2 : 1;
        err = place(tracks.back(), g, g);
    }
    SetStickyError(err);
    return err;
}

// ---- balloons

OSErr MVModelExporter::DoBalloon(StoryBoardItem* item, Track videoTrack) {
    const long kind = item->GetText()->GetTextKind();
    if (kind < 16 || kind > 19)
        return noErr;
    const TimeValue o = GetTrackOffset(videoTrack);
    Track balloon = nullptr;
    // The duration of the video track includes its offset, so the offset is subtracted to get the
    // length of the balloon.
    OSErr err = AddBlackOrBalloonTrack(
        item, GetTrackMovie(videoTrack), o, GetTrackDuration(videoTrack) - o, fCanvasWidth,
        fCanvasHeight, &kCNLModelExporter_ColorBlack, -2000, 0, &balloon);
    // Red becomes the transparent colour. It has to be the same red that DrawBaloonText passes as
    // background, otherwise the area around the balloon would hide the picture.
    if (!err)
        err = MediaSetGraphicsMode(GetMediaHandler(GetTrackMedia(balloon)),
                                   kGraphicsModeTransparent, &kCNLModelExporter_ColorRed);
    if (!err)
        TempOf(item)->SetEditedBalloonTrack(balloon);
    SetStickyError(err);
    return err;
}

OSErr MVModelExporter::DrawBaloonText(StoryBoardItem*, GWorldPtr port, PixMapHandle, Rect* frame) {
    return DrawBaloon(MVMTextKind(16), port, frame, &kCNLModelExporter_ColorRed);
}

// Draws into port and puts the former port back at the end. The shape depends on the preview
// width, not on the kind; for a width not listed below just the background is filled.
OSErr MVModelExporter::DrawBaloon(MVMTextKind, GWorldPtr port, Rect* frame,
                                  const RGBColor* background) {
    long pw = 0, ph = 0;
    MVModelUtility::GetPreviewSize(&pw, &ph);
    Rect body{}, tail{};
    short oval = 0, start = 0, extent = 0;
    if (pw == 320 || pw == 352) {
        body = {15, 15, 105, 135};
        oval = 60;
        tail = {80, 90, 160, 170};
    } else if (pw == 240) {
        body = {10, 10, 110, 110};
        oval = 60;
        tail = {90, 70, 170, 150};
    } else if (pw == 640) {
        body = {30, 30, 210, 270};
        oval = 120;
        tail = {160, 180, 320, 340};
    }
    if (oval) {
        start = 300;
        extent = 15;
    }
    // A whole-number factor from preview to canvas. A canvas of 640 and a preview of 320 give 2,
    // so the body becomes {30, 30, 210, 270} and the oval 120. A canvas narrower than the preview
    // gives 0, and the sizes stay as they are.
    const long k = pw ? fCanvasWidth / pw : 1;
    if (k != 1 && k > 0) {
        for (Rect* r : {&body, &tail}) {
            r->top = short(r->top * k);
            r->left = short(r->left * k);
            r->bottom = short(r->bottom * k);
            r->right = short(r->right * k);
        }
        oval = short(oval * k);
    }
    CGrafPtr savedPort = nullptr;
    GDHandle savedDevice = nullptr;
    GetGWorld(&savedPort, &savedDevice);
    SetGWorld(port, nullptr);
    RGBBackColor(background);
    EraseRect(frame);
    const RGBColor black = kCNLModelExporter_ColorBlack, white = kCNLModelExporter_ColorWhite;
    RGBForeColor(&black);
    RGBBackColor(&white);
    Pattern blackPattern, whitePattern;
    GetQDGlobalsBlack(&blackPattern);
    GetQDGlobalsWhite(&whitePattern);
    Rect moved = tail;
    if (oval) {
        // The tail is a narrow wedge whose tip is the centre of its rectangle: for a preview of
        // 320 that is x 130, y 120, below the body's lower edge at 105.
        FillArc(&tail, start, extent, &blackPattern);
        OffsetRect(&moved, -4, -4);
        // The white wedge is shifted and narrower, 13 degrees starting one degree later, so a
        // black rim remains around it.
        FillArc(&moved, 301, 13, &whitePattern);
        FillRoundRect(&body, oval, oval, &blackPattern);
        Rect inner = body;
        // One pixel smaller on each side, which leaves the black shape below visible as a border.
        InsetRect(&inner, 1, 1);
        FillRoundRect(&inner, short(oval - 1), short(oval - 1), &whitePattern);
        // Drawn a second time because the body has covered the upper part of the tail. This opens
        // the border where the two meet.
        FillArc(&moved, 301, 13, &whitePattern);
    }
    SetGWorld(savedPort, savedDevice);
    return noErr;
}

// ---- the transparent text overlay

OSErr MVModelExporter::AddTextTransparentTrackToMovie(Movie movie) {
    // A storyboard with at most one item gets no overlay. Otherwise a single item is enough if it
    // has a rotation, an effect or a text, or has no transition, and the search stops there.
    StoryBoardIterater it(fModel);
    if (it.Count() <= 1)
        return noErr;
    bool add = false;
    for (it.First(); it.More() && !add; it.Next()) {
        StoryBoardItem* item = it.Get();
        add = item->IsRotation() || item->IsEffect() || item->IsText() || !item->IsTransition();
    }
    if (!add)
        return noErr;
    OSErr err = noErr;
    Track track = NewMovieTrack(movie, Long2Fix(fCanvasWidth), Long2Fix(fCanvasHeight), 0);
    if (!track)
        err = MoviesErrorOr(kMVMExporterGenericError);
    Media media = nullptr;
    if (!err) {
        // Lower than the -3000 of the caption tracks, so the overlay lies in front of them.
        SetTrackLayer(track, -5000);
        media = NewTrackMedia(track, TextMediaType, GetMovieTimeScale(movie), nullptr, 0);
        err = media ? noErr : MoviesErrorOr(kMVMExporterGenericError);
    }
    // Read before the sample is inserted; the one sample with a single space lasts for the whole
    // movie.
    const TimeValue duration = GetMovieDuration(movie);
    TimeValue at = 0;
    if (!err)
        err = BeginMediaEdits(media);
    if (!err) {
        const Rect box = {0, 0, short(fCanvasHeight), short(fCanvasWidth)};
        const RGBColor white = kCNLModelExporter_ColorWhite;
        const RGBColor black = kCNLModelExporter_ColorBlack;
        char space[] = " ";
        err =
            TextMediaAddTextSample(GetMediaHandler(media), space, 1, 0, 28, 0, &white, &white,
                                   teFlushLeft, &box, kFlagsKeyed, 0, 0, 0, &black, duration, &at);
        // Closes the edits even if the sample could not be added, and keeps the first error.
        const OSErr endErr = EndMediaEdits(media);
        if (!err)
            err = endErr;
    }
    // at is the media time the sample was given, so the inserted segment covers exactly that
    // sample from the start of the movie.
    if (!err)
        err = InsertMediaIntoTrack(track, 0, at, duration, 0x10000);
    if (!err)
        err = MediaSetGraphicsMode(GetMediaHandler(media), kGraphicsModeComposition, nullptr);
    SetStickyError(err);
    return err;
}
