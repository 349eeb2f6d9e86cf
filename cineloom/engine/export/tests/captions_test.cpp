// Captions as text tracks: layout per kind, timing, the lines kept and shortened, outline and
// shadow copies per version, drawn captions, and balloons.
#include "cineloom/engine/export/tests/ExportFixtures.h"
#include "testing/cineloom/ExportTestSupport.h"

#include "quickdraw/Fonts.h"
#include "cineloom/engine/model/MVModelUtility.h"
#include "quicktime/TextMedia.h"
#include "toolbox/Gestalt.h"

using namespace exporttest;
using namespace exportsupport;

namespace {

// Converts through a fixed 1024-byte buffer, so the UTF-8 form and its terminator have to fit in
// it; the captions compared here are a few characters long.
std::string Utf8(CFStringRef s) {
    char buffer[1024] = {};
    CFStringGetCString(s, buffer, sizeof buffer, kCFStringEncodingUTF8);
    return buffer;
}

// The text of each sample of a caption track, in order.
std::vector<std::string> SampleTexts(Track t) {
    std::vector<std::string> out;
    Media m = GetTrackMedia(t);
    // Media samples are numbered from 1, so the loop runs up to and including the count.
    for (long i = 1; i <= GetMediaSampleCount(m); ++i) {
        TimeValue at = 0, d = 0;
        // GetMediaSample finds a sample by media time, not by number, so the number is first
        // turned into the sample's start time.
        SampleNumToMediaTime(m, i, &at, &d);
        Handle data = NewHandle(0);
        Handle desc = NewHandle(0);
        long size = 0;
        // A size limit of 0 lets the call grow the data handle as far as the sample needs, and the
        // 1 asks for a single sample. The sample description comes back too, because ParseSample
        // reads the text's settings from it.
        GetMediaSample(m, data, 0, &size, at, nullptr, nullptr, desc, nullptr, 1, nullptr, nullptr);
        vardo::qt::textmedia::Sample sample;
        vardo::qt::textmedia::ParseSample(reinterpret_cast<UInt8*>(*desc),
                                          size_t(GetHandleSize(desc)),
                                          reinterpret_cast<UInt8*>(*data), size_t(size), &sample);
        out.push_back(sample.text);
        DisposeHandle(data);
        DisposeHandle(desc);
    }
    return out;
}

// Reads the one sample that covers media time `at`. Callers pass 0 or the start of sample 1 to get
// the first; a later time would give the sample lying there.
vardo::qt::textmedia::Sample FirstSample(Track t, TimeValue at) {
    Media m = GetTrackMedia(t);
    Handle data = NewHandle(0);
    Handle desc = NewHandle(0);
    long size = 0;
    GetMediaSample(m, data, 0, &size, at, nullptr, nullptr, desc, nullptr, 1, nullptr, nullptr);
    vardo::qt::textmedia::Sample sample;
    vardo::qt::textmedia::ParseSample(reinterpret_cast<UInt8*>(*desc), size_t(GetHandleSize(desc)),
                                      reinterpret_cast<UInt8*>(*data), size_t(size), &sample);
    DisposeHandle(data);
    DisposeHandle(desc);
    return sample;
}

// Bounds of the pixels of a colour (within a tolerance); left > right when none.
struct Ink {
    // The extremes start beyond what a test picture can reach, so the first matching pixel sets
    // all four. If nothing matches, right stays -1 and left stays 1048576.
    long left = 1 << 20, top = 1 << 20, right = -1, bottom = -1, count = 0;
};
// Scans the whole picture. right and bottom are the last matching pixels themselves, not one past
// them, so a single pixel at (5, 7) gives left = right = 5 and top = bottom = 7.
Ink InkOf(const Pixels32& p, Rgb colour, int tolerance = 40) {
    Ink ink;
    for (long y = 0; y < p.Height(); ++y)
        for (long x = 0; x < p.Width(); ++x)
            if (Near(p.Get(x, y), colour, tolerance)) {
                ink.left = std::min(ink.left, x);
                ink.right = std::max(ink.right, x);
                ink.top = std::min(ink.top, y);
                ink.bottom = std::max(ink.bottom, y);
                ++ink.count;
            }
    return ink;
}

} // namespace

// Holds the one edited movie that captions are built into. The tests share an order: add an item,
// set its caption, call Place to get the video track, then hand that track to DoText and read the
// resulting tracks from the item's temp data.
class Captions : public ExportTest {
protected:
    void TearDown() override {
        if (edited)
            DisposeMovie(edited);
        // The faked QuickTime version is process-wide, so it is reset here; otherwise a version
        // set by one test would decide how captions are built in the next.
        vardo::ResetGestaltForTesting();
        ExportTest::TearDown();
    }
    // Puts the item's video into a fresh edited movie and returns its track. The movie from an
    // earlier call is disposed first, so tracks obtained from it must not be used after this call.
    Track Place(StoryBoardItem* item) {
        if (edited)
            DisposeMovie(edited);
        edited = NewEditedMovie();
        Track video = nullptr;
        // These are EXPECTs because an ASSERT returns without a value and cannot be used in a
        // function that returns a Track.
        EXPECT_EQ(exporter->TrimStoryBoardMovie(item, nullptr, edited, &video, nullptr), noErr);
        EXPECT_EQ(exporter->RotateInverseScaleStoryBoardMovieVideo(item, video, nullptr, 0), noErr);
        return video;
    }
    Movie edited = nullptr;
};

// On a 320 x 240 canvas the text track is twice as wide and, except for the upward scroll, one and
// a half times as high. The kind decides how the surplus is shared: centred gives (320 - 640) / 2
// = -160 and (240 - 360) / 2 = -60, right and down gives -320 and -120, left and up gives 0 and 0.
TEST_F(Captions, PlacementPerKind) {
    struct Case {
        MVMTextKind kind;
        long w, h, tx, ty;
    } cases[] = {
        {kMVMTextCenter, 640, 360, -160, -60},
        {kMVMTextRightDown, 640, 360, -320, -120},
        {kMVMTextLeftUp, 640, 360, 0, 0},
        {kMVMTextCenterUpScroll, 640, 240, -160, 0},
    };
    for (const Case& c : cases) {
        StoryBoardItem* item = Add(MakeSolidClip(4, 320, 240, {0, 0, 0}));
        SetCaption(item, c.kind, "Caption", 0, 4);
        Track video = Place(item);
        ASSERT_EQ(exporter->DoText(item, video), noErr);
        Track text = Temp(item)->GetEditedTextTrack();
        ASSERT_NE(text, nullptr);
        Fixed w = 0, h = 0;
        GetTrackDimensions(text, &w, &h);
        EXPECT_EQ(Fix2Long(w), c.w) << c.kind;
        EXPECT_EQ(Fix2Long(h), c.h) << c.kind;
        // Row 2 of a track matrix holds the translation: column 0 is horizontal, column 1
        // vertical.
        EXPECT_EQ(MatrixEntry(text, 2, 0), c.tx) << c.kind;
        EXPECT_EQ(MatrixEntry(text, 2, 1), c.ty) << c.kind;
        EXPECT_EQ(GetTrackLayer(text), -3000);
        // GetTrackClipRgn hands back a region that belongs to the caller, hence the DisposeRgn
        // once its bounds are read.
        RgnHandle clip = GetTrackClipRgn(text);
        ASSERT_NE(clip, nullptr);
        Rect r;
        GetRegionBounds(clip, &r);
        DisposeRgn(clip);
        // The caption area on the canvas, in the track's own coordinates.
        EXPECT_EQ(r.top, -c.ty);
        // Track coordinates are canvas coordinates less the track's offset. For the centred case
        // the 320 x 240 canvas becomes left 160, top 60, right 480, bottom 300.
        EXPECT_EQ(r.left, -c.tx);
        EXPECT_EQ(r.bottom, 240 - c.ty);
        EXPECT_EQ(r.right, 320 - c.tx);
    }
}

TEST_F(Captions, TimingWithBlanksBeforeAndAfter) {
    StoryBoardItem* item = Add(MakeSolidClip(5, 320, 240, {0, 0, 0}));
    // The caption's times count from the start of the clip, not from the play start. With play
    // starting at 0.5, a caption at 1.0 begins half a second into the track, which is 300 units of
    // 1/600 second.
    item->GetPlayTime()->SetPlayStartTime(0.5);
    item->GetPlayTime()->SetPlayEndTime(4.0);
    SetCaption(item, kMVMTextCenter, "Timed", 1.0, 3.0);
    Track video = Place(item);
    ASSERT_EQ(exporter->DoText(item, video), noErr);
    Track text = Temp(item)->GetEditedTextTrack();
    // S = 300, L = 1200; the trailing blank runs to the track's end and one second beyond.
    EXPECT_EQ(SampleDurations(text), (std::vector<long>{300, 1200, 2100 - 1500 + 600}));
    // The gaps are real samples holding a single space, so the text media has no holes before or
    // after the caption.
    EXPECT_EQ(SampleTexts(text), (std::vector<std::string>{" ", "Timed", " "}));
    // The samples add up to 300 + 1200 + 1200 = 2700 units, but the track is cut back to the
    // video's 3.5 seconds, 2100 units.
    EXPECT_EQ(GetTrackDuration(text), GetTrackDuration(video));
    // Ending with the item: one second longer, cut at the track's end.
    StoryBoardItem* last = Add(MakeSolidClip(5, 320, 240, {0, 0, 0}));
    SetCaption(last, kMVMTextCenter, "To the end", 1.0, 5.0);
    video = Place(last);
    ASSERT_EQ(exporter->DoText(last, video), noErr);
    text = Temp(last)->GetEditedTextTrack();
    // No trailing blank is made when the caption reaches the item's end. The caption itself takes
    // the extra second: 4 seconds are 2400 units, plus 600.
    EXPECT_EQ(SampleDurations(text), (std::vector<long>{600, 2400 + 600}));
    EXPECT_EQ(GetTrackDuration(text), 3000);
    // An empty window makes nothing.
    StoryBoardItem* none = Add(MakeSolidClip(2, 320, 240, {0, 0, 0}));
    // The window from 3 to 4 seconds lies wholly after the 2 second item.
    SetCaption(none, kMVMTextCenter, "Never", 3.0, 4.0);
    video = Place(none);
    // Counted after Place, which has already added the video. DoText must report success and still
    // leave the count as it is.
    const long before = GetMovieTrackCount(edited);
    EXPECT_EQ(exporter->DoText(none, video), noErr);
    EXPECT_EQ(GetMovieTrackCount(edited), before);
}

// Styles 8 and 16 are QuickDraw's outline and shadow bits. Six tracks are the caption, four
// outline copies and a shadow; five lack the shadow; two are the caption and a shadow. The row for
// 0x06508000 asks for both styles but gets no outline copies.
TEST_F(Captions, OutlineAndShadowTracksPerVersion) {
    struct Case {
        SInt32 version;
        short style;
        long tracks;
        short shadowLayer;
    } cases[] = {
        {0x06308000, 8 | 16, 6, -2995}, {0x06508000, 8 | 16, 2, -2999},
        {0x07108000, 8 | 16, 6, -2995}, {0x07108000, 16, 2, -2999},
        {0x07108000, 8, 5, 0},
    };
    for (const Case& c : cases) {
        vardo::SetGestaltForTesting('qtim', c.version);
        StoryBoardItem* item = Add(MakeSolidClip(2, 320, 240, {0, 0, 0}));
        SetCaption(item, kMVMTextCenter, "Styled", 0, 2, c.style);
        Track video = Place(item);
        const long before = GetMovieTrackCount(edited);
        ASSERT_EQ(exporter->DoText(item, video), noErr);
        EXPECT_EQ(GetMovieTrackCount(edited) - before, c.tracks) << std::hex << c.version;
        StoryBoardItemTemp* temp = Temp(item);
        const Track outlines[] = {temp->GetEditedOutline1Track(), temp->GetEditedOutline2Track(),
                                  temp->GetEditedOutline3Track(), temp->GetEditedOutline4Track()};
        const double main = MatrixEntry(temp->GetEditedTextTrack(), 2, 0);
        // Outline copies sit one pixel left, right, above and below the caption. The last two move
        // vertically, so their horizontal offset must equal the caption's.
        const double offsets[4][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
        for (int j = 0; j < 4; ++j) {
            EXPECT_EQ(outlines[j] != nullptr, c.tracks >= 5);
            if (outlines[j]) {
                // Lower layers are drawn in front. The caption at -3000 covers the outlines at
                // -2999 to -2996, and a shadow at -2995 lies behind them all; without outlines the
                // shadow moves up to -2999.
                EXPECT_EQ(GetTrackLayer(outlines[j]), -2999 + j);
                EXPECT_EQ(MatrixEntry(outlines[j], 2, 0), main + offsets[j][0]);
                // The comparison counts as 0 or 1. Red is the full 65535 for 0x06308000 and 65535
                // - 256 = 65279 for 0x07108000.
                EXPECT_EQ(FirstSample(outlines[j], 0).textColor.red,
                          65535 - 0x100 * (c.version > 0x07007FFF));
            }
        }
        Track shadow = temp->GetEditedShadowTrack();
        EXPECT_EQ(shadow != nullptr, c.shadowLayer != 0);
        if (shadow) {
            EXPECT_EQ(GetTrackLayer(shadow), c.shadowLayer);
            // With outlines the shadow is moved two pixels, since one pixel is already taken up by
            // the outline; without them one pixel is enough.
            const double g = c.tracks == 6 ? 2 : 1;
            EXPECT_EQ(MatrixEntry(shadow, 2, 0), main + g);
            EXPECT_EQ(FirstSample(shadow, 0).textColor.blue, 65535 - 0x100);
        }
        model.DeleteMovie(0, 0);
        DisposeMovie(edited);
        // Cleared because the movie has just been disposed; Place and TearDown would otherwise
        // dispose it a second time.
        edited = nullptr;
    }
}

// Surplus lines go from the side the kind is not anchored to. Upper kinds keep the first lines and
// one more than fits, four of five in a box for three. Lower kinds keep the last three. Centred
// kinds lose the same number at both ends, rounded up: four lines are one too many, so L0 and L3
// both go and two remain.
TEST_F(Captions, LinesKeptPerKind) {
    Movie movie = NewEditedMovie();
    MVModelText text;
    CFStringRef five = Str("L0\rL1\rL2\rL3\rL4");
    const short font = MVModelUtility::FontNameToQDFontID(nullptr);
    long d = 0;
    // Gives the height of one line, not of the five together. It is measured at 24 points, the
    // size set on the captions below, so 3 * d is a box of three lines on whichever font is
    // installed.
    ASSERT_EQ(exporter->GetTextDataDimension(five, font, 24, 0, nullptr, &d), noErr);
    ASSERT_GT(d, 0);
    CFRelease(five);
    struct Case {
        MVMTextKind kind;
        const char* text;
        const char* kept;
    } cases[] = {
        {kMVMTextLeftUp, "L0\rL1\rL2\rL3\rL4", "L0\rL1\rL2\rL3\r"},
        {kMVMTextUp, "L0\rL1\rL2\rL3\rL4", "L0\rL1\rL2\rL3\r"},
        {kMVMTextCenter, "L0\rL1\rL2\rL3\rL4", "L1\rL2\rL3\r"},
        {kMVMTextRightDown, "L0\rL1\rL2\rL3\rL4", "L2\rL3\rL4"},
        {kMVMTextLeft, "L0\rL1\rL2\rL3", "L1\rL2\r"},
        {kMVMTextCenter, "L0\rL1", "L0\rL1"},
    };
    for (const Case& c : cases) {
        // A new track per case makes its caption sample 1 of its own media, which is the one read
        // back below.
        Track t = NewMovieTrack(movie, Long2Fix(640), Long2Fix(360), 0);
        Media media = NewTrackMedia(t, TextMediaType, 600, nullptr, 0);
        text.SetTextKind(c.kind);
        CFStringRef s = Str(c.text);
        text.SetTextData(s);
        CFRelease(s);
        text.SetTextFontSize(24);
        long at = -1;
        // A box three lines high.
        ASSERT_EQ(exporter->SetTextMediaProperty(&text, 0, 600, 0, 600, media, &at, 0, 640, 3 * d),
                  noErr);
        // A line that is kept keeps its carriage return, so a text cut before its last line ends
        // with one.
        EXPECT_EQ(SampleTexts(t).at(0), c.kept) << c.kind << " " << c.text;
        (void)at;
    }
    DisposeMovie(movie);
}

// The two counts differ for a trailing carriage return: "abc\r" counts as 2, but there is no
// second line to measure. An empty text counts as one line both ways.
TEST_F(Captions, LineCountsAndLines) {
    struct Case {
        const char* text;
        long count; // carriage returns + 1
        long info;  // lines that are measured
    } cases[] = {{"abc", 1, 1}, {"abc\r", 2, 1}, {"a\rb", 2, 2}, {"", 1, 1}};
    const short font = MVModelUtility::FontNameToQDFontID(nullptr);
    for (const Case& c : cases) {
        CFStringRef s = Str(c.text);
        long n = 0, info = 0, widest = 0, total = 0;
        EXPECT_EQ(exporter->GetTextDataLineCount(s, &n), noErr);
        EXPECT_EQ(n, c.count) << c.text;
        CFMutableArrayRef heights = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
        ASSERT_EQ(exporter->GetTextDataInfo(s, font, 24, 0, &info, &widest, &total, heights),
                  noErr);
        EXPECT_EQ(info, c.info) << c.text;
        // The heights array gets one entry for each measured line, so its length has to agree with
        // the reported count.
        EXPECT_EQ(CFArrayGetCount(heights), c.info);
        CFRelease(heights);
        CFRelease(s);
    }
    CFStringRef s = Str("a\rbb\rccc");
    CFStringRef out = nullptr;
    // Both line numbers start at 0 and are inclusive: 1 to 2 keeps the second and third lines, and
    // 0 to 0 keeps the first with its carriage return.
    ASSERT_EQ(exporter->TrimTextRectVertically(s, 1, 2, &out), noErr);
    EXPECT_EQ(Utf8(out), "bb\rccc");
    CFRelease(out);
    ASSERT_EQ(exporter->TrimTextRectVertically(s, 0, 0, &out), noErr);
    EXPECT_EQ(Utf8(out), "a\r");
    CFRelease(out);
    // Three lines are numbered 0 to 2, so an end of 3 is refused rather than brought back into
    // range.
    EXPECT_EQ(exporter->TrimTextRectVertically(s, 1, 3, &out), kMVMExporterGenericError);
    CFRelease(s);
}

TEST_F(Captions, TooWideLinesAreShortenedOrLeftOut) {
    const short font = MVModelUtility::FontNameToQDFontID(nullptr);
    // Limits come from the exporter's own measuring at the same font and size, so the expected
    // texts do not depend on the metrics of the font installed.
    auto width = [&](const char* text) {
        CFStringRef s = Str(text);
        long w = 0;
        exporter->GetTextDataDimension(s, font, 24, 0, &w, nullptr);
        CFRelease(s);
        return w;
    };
    struct Case {
        MVMTextKind kind;
        long maxWidth;
        const char* out;
    } cases[] = {
        {kMVMTextLeft, width("ABF") + 1, "ABF"},       // E, then D, then C go
        {kMVMTextRight, width("DEF") + 1, "DEF"},      // from the front
        {kMVMTextCenter, width("BCDF") + 1, "BCDF"},   // E and A go together
        {kMVMTextLeft, 1, ""},                         // cannot fit: left out
        {kMVMTextCenterLeftScroll, width("AB"), ""},   // scrolling kinds are never cut
        {kMVMTextLeft, width("ABCDEF") + 1, "ABCDEF"}, // fits
    };
    // The limits built with + 1 leave a spare pixel, so the expected text fits whether or not the
    // limit itself counts as fitting. For a left caption letters go from just before the last one,
    // so F stays: ABCDF, ABDF... is not the path; E, D and C go in turn until ABF fits.
    for (const Case& c : cases) {
        CFStringRef s = Str("ABCDEF");
        CFStringRef out = nullptr;
        ASSERT_EQ(exporter->TrimTextRectHorizontally(s, c.kind, font, 24, 0, c.maxWidth, &out),
                  noErr);
        // A text that is left out still comes back as an empty string with noErr, so the result is
        // read and released in the same way for each case.
        EXPECT_EQ(Utf8(out), c.out) << c.kind << " " << c.maxWidth;
        CFRelease(out);
        CFRelease(s);
    }
}

// The text is 9 characters but 12 bytes in UTF-8, so neither number can be taken as the byte
// length in the font's encoding; the length has to come from the conversion.
TEST_F(Captions, CStringIsSizedByItsConversion) {
    const short font = MVModelUtility::FontNameToQDFontID(nullptr);
    CFStringRef s = Str("caf\xC3\xA9 \xE2\x80\x94 ok"); // "café — ok"
    char* bytes = nullptr;
    long length = -1;
    ASSERT_EQ(exporter->GetCString(s, font, &bytes, &length), noErr);
    TextEncoding encoding = 0;
    FMGetFontFamilyTextEncoding(font, &encoding);
    CFIndex expected = 0;
    // Without a buffer CFStringGetBytes just counts the bytes needed, which gives an independent
    // figure to compare with.
    CFStringGetBytes(s, CFRangeMake(0, CFStringGetLength(s)), encoding, 0, false, nullptr, 0,
                     &expected);
    EXPECT_EQ(length, expected);
    // The terminator is present but not included in length, so the array holds at least length + 1
    // bytes. The caller frees it with delete[].
    EXPECT_EQ(bytes[length], 0);
    delete[] bytes;
    CFRelease(s);
    // A text the font's encoding cannot hold.
    CFStringRef han = Str("\xF0\x9F\x98\x80");
    EXPECT_EQ(exporter->GetCString(han, font, &bytes, &length), kMVMExporterGenericError);
    // bytes still points at the array freed above, so a null here shows that the failing call
    // resets its outputs and leaves nothing to free.
    EXPECT_EQ(bytes, nullptr);
    EXPECT_EQ(length, 0);
    CFRelease(han);
}

TEST_F(Captions, DrawnCaptionsStayInTheirBoxAndKeyTheirBackground) {
    StoryBoardItem* item = Add(MakeSolidClip(4, 320, 240, {0, 0, 0}));
    SetCaption(item, kMVMTextCenter, "HIH", 0, 4, 0, 60);
    Track video = Place(item);
    ASSERT_EQ(exporter->DoText(item, video), noErr);
    // Time 1200 is 2 seconds in, the middle of the 4 second caption.
    auto frame = Compose(edited, 1200, 320, 240);
    const Ink white = InkOf(*frame, {255, 255, 255});
    ASSERT_GT(white.count, 50);
    // Centred, inside the canvas, and the box's background (the outline colour) not filled.
    EXPECT_NEAR((white.left + white.right) / 2.0, 160, 6);
    // The vertical tolerance is wider because a line's height includes room for descenders, which
    // these capitals do not use. HIH is symmetrical, so across the picture the ink's middle is the
    // text's middle.
    EXPECT_NEAR((white.top + white.bottom) / 2.0, 120, 12);
    EXPECT_EQ(InkOf(*frame, {255, 0, 0}).count, 0);
    EXPECT_TRUE(Near(frame->Get(5, 5), {0, 0, 0}, 1));
    // A caption too wide for the canvas is cut at the canvas's edges.
    StoryBoardItem* wide = Add(MakeSolidClip(4, 320, 240, {0, 0, 0}));
    SetCaption(wide, kMVMTextLeftUp, "WWWWWWWWWWWWWWWWWWWWWWWW", 0, 4, 0, 40);
    video = Place(wide);
    ASSERT_EQ(exporter->DoText(wide, video), noErr);
    // Composed larger than the 320 x 240 canvas, so ink running over its right or bottom edge
    // would show up in the picture.
    auto big = Compose(edited, 1200, 400, 300);
    const Ink ink = InkOf(*big, {255, 255, 255});
    EXPECT_GT(ink.count, 0);
    EXPECT_LT(ink.right, 320);
    EXPECT_LT(ink.bottom, 240);
}

TEST_F(Captions, ScrollingCaptionCrossesItsBox) {
    StoryBoardItem* item = Add(MakeSolidClip(4, 320, 240, {0, 0, 0}));
    SetCaption(item, kMVMTextCenterLeftScroll, "MOVE", 0, 4, 0, 40);
    Track video = Place(item);
    ASSERT_EQ(exporter->DoText(item, video), noErr);
    Track text = Temp(item)->GetEditedTextTrack();
    EXPECT_EQ(FirstSample(text, 0).displayFlags, 0x40E0);
    // The caption runs through its box once over the 2400 units of the clip: out of sight at 1,
    // centred at 1200, and out of sight again at 2399.
    EXPECT_EQ(InkOf(*Compose(edited, 1, 320, 240), {255, 255, 255}).count, 0);
    const Ink middle = InkOf(*Compose(edited, 1200, 320, 240), {255, 255, 255});
    ASSERT_GT(middle.count, 0);
    EXPECT_NEAR((middle.left + middle.right) / 2.0, 160, 8);
    EXPECT_EQ(InkOf(*Compose(edited, 2399, 320, 240), {255, 255, 255}).count, 0);
}

TEST_F(Captions, BalloonShapesPerPreviewWidthWithRedKeyedOut) {
    struct Case {
        long previewWidth, canvasWidth;
        Point insideBody, tail;
        bool drawn;
    } cases[] = {
        {320, 320, {60, 75}, {150, 130}, true}, // body centre (v, h), below it the tail
        {640, 640, {120, 150}, {300, 260}, true},
        {320, 640, {120, 150}, {300, 260}, true}, // scaled by 2
        {500, 500, {60, 75}, {150, 130}, false},
    };
    for (const Case& c : cases) {
        // The preview width picks the balloon's shape and the canvas width scales it. A 320 shape
        // on a 640 canvas doubles the body point from (60, 75) to (120, 150). For 500 there is no
        // shape, and the call still succeeds.
        prefs.model.fWorkFileWidth = SInt32(c.previewWidth);
        exporter->SetCanvasSize(c.canvasWidth, c.canvasWidth * 3 / 4);
        Pixels32 p(c.canvasWidth, c.canvasWidth * 3 / 4);
        Rect frame = {0, 0, short(c.canvasWidth * 3 / 4), short(c.canvasWidth)};
        ASSERT_EQ(
            exporter->DrawBaloon(MVMTextKind(16), p.World(), &frame, &kCNLModelExporter_ColorRed),
            noErr);
        // The corner lies outside the balloon and holds the red passed in. Red fills the picture
        // even when no balloon is drawn, which is why the undrawn case expects it in the body as
        // well.
        EXPECT_TRUE(Near(p.Get(2, 2), {255, 0, 0}, 0));
        // Point stores vertical before horizontal while Get takes x first, so h is passed before
        // v.
        const Rgb body = p.Get(c.insideBody.h, c.insideBody.v);
        EXPECT_TRUE(Near(body, c.drawn ? Rgb{255, 255, 255} : Rgb{255, 0, 0}, 0))
            << c.previewWidth << " " << body;
        EXPECT_EQ(InkOf(p, {0, 0, 0}, 0).count > 0, c.drawn);
    }
    // The balloon track: red keyed out, the picture shows around the balloon.
    prefs.model.fWorkFileWidth = 320;
    // The loop ends with a 500 wide canvas, so the size goes back to 320 x 240 before the track is
    // built.
    exporter->SetCanvasSize(320, 240);
    StoryBoardItem* item = Add(MakeSolidClip(2, 320, 240, {0, 200, 0}));
    SetCaption(item, MVMTextKind(17), "Hi", 0, 2);
    Track video = Place(item);
    ASSERT_EQ(exporter->DoText(item, video), noErr);
    Track balloon = Temp(item)->GetEditedBalloonTrack();
    ASSERT_NE(balloon, nullptr);
    // Higher than the caption's -3000, so the text is drawn in front of its balloon.
    EXPECT_EQ(GetTrackLayer(balloon), -2000);
    EXPECT_EQ(GraphicsModeOf(balloon), 36);
    auto composed = Compose(edited, 600, 320, 240);
    EXPECT_TRUE(Near(composed->Get(300, 220), {0, 200, 0}, 2));
    EXPECT_TRUE(Near(composed->Get(75, 60), {255, 255, 255}, 2));
}

TEST_F(Captions, ClipOfATrackIsSetOnce) {
    Movie movie = NewEditedMovie();
    Track t = AddPictureTrack(movie, 320, 240, 1, 60, 600);
    Rect first = {10, 20, 30, 40}, second = {0, 0, 100, 100};
    ASSERT_EQ(exporter->SetOneTrackClipRgn(t, &first), noErr);
    // The second call reports success but changes nothing: the clip read back is still the first
    // rectangle, given as top 10, left 20, bottom 30, right 40.
    ASSERT_EQ(exporter->SetOneTrackClipRgn(t, &second), noErr);
    RgnHandle clip = GetTrackClipRgn(t);
    ASSERT_NE(clip, nullptr);
    Rect r;
    GetRegionBounds(clip, &r);
    DisposeRgn(clip);
    EXPECT_TRUE(EqualRect(&r, &first));
    DisposeMovie(movie);
}

// The pipeline's effect-and-text step: previews and exports at the larger work sizes build
// captions with the font scale ratio raised for the size, and put the ratio back after.
TEST_F(Captions, PreviewAndExportCaptionsAtTheWorkSizesRatio) {
    struct Case {
        const char* name;
        long workWidth, workHeight;
        MVMProcessType purpose;
        double ratio;
        short size;
    } cases[] = {
        {"preview at 640 x 480: twice", 640, 480, kMVMProcessPreview, 1.0, 40},
        {"export at 640 x 480: twice the current ratio", 640, 480, kMVMProcessExport, 1.5, 60},
        {"preview at 1024 x 768: 3.2 times", 1024, 768, kMVMProcessPreview, 1.0, 64},
        {"preview at 320 x 240: unchanged", 320, 240, kMVMProcessPreview, 1.0, 20},
        {"transition dialog at 640 x 480: unchanged", 640, 480, kMVMProcessTransitionPreview, 1.0,
         20},
    };
    // The expected size is 20 points times the current ratio times the work width over 320. The
    // export at 640 gives 20 x 1.5 x 2 = 60 and the preview at 1024 gives 20 x 3.2 = 64. The
    // transition dialog leaves out the width factor and stays at 20 even at 640.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model.Init();
        prefs.model.fWorkFileWidth = c.workWidth;
        prefs.model.fWorkFileHeight = c.workHeight;
        StoryBoardItem* item = Add(MakeSolidClip(3, 320, 240, {0, 0, 0}));
        SetCaption(item, kMVMTextCenter, "Ratio", 0, 3, 0, 20);
        exporter->SetTextFontScaleRatio(c.ratio);
        exporter->SetCanvasSize(c.workWidth, c.workHeight);
        exporter->SetTextTrackSize(c.workWidth, c.workHeight);
        if (edited)
            DisposeMovie(edited);
        edited = NewEditedMovie();
        // Run before EditMovies, which then builds the tracks for the whole storyboard, unlike the
        // other tests here that call DoText on one item.
        ASSERT_EQ(exporter->InitForEditMovies(-1, -1), 0);
        ASSERT_EQ(exporter->EditMovies(edited, -1, -1, c.purpose, MVMEditType(0x1FF), nullptr,
                                       nullptr),
                  0);
        Track text = Temp(item)->GetEditedTextTrack();
        ASSERT_NE(text, nullptr);
        TimeValue at = 0, duration = 0;
        // Looks up where sample 1 starts instead of assuming time 0.
        SampleNumToMediaTime(GetTrackMedia(text), 1, &at, &duration);
        vardo::qt::textmedia::Sample sample = FirstSample(text, at);
        EXPECT_EQ(sample.text, "Ratio");
        EXPECT_EQ(sample.size, c.size);
        // The raised ratio is in force just while captions are built. If it stayed raised, a
        // second preview at 640 would double it again.
        EXPECT_DOUBLE_EQ(exporter->GetTextFontScaleRatio(), c.ratio);
    }
}
