/*
 * Exercises the settings that CineloomModel keeps for each storyboard item, and the figures it
 * derives from them, such as total play time, preview size and export limits. A test adds clips,
 * passes a filled value object with a keep mask to a setter, and reads the stored object back
 * through a getter; a set mask bit leaves that field of the item as it was. Init empties the
 * storyboard, so loops call it to start each case from nothing. Work frame sizes come from the
 * preferences object, which the zoom test changes directly.
 */
#include "testing/cineloom/ModelFixtures.h"

#include "cineloom/engine/model/CineloomModel.h"

#include "library/Foundation/FoundationException.h"
#include "toolbox/FixMath.h"

#include <gtest/gtest.h>

using namespace modeltest;

namespace {

class Settings : public ::testing::Test {
protected:
    void SetUp() override { model.Init(); }
    void Add(double seconds, long w = 320, long h = 240) {
        model.InsertStoryBoardItem(MakeClip(seconds, w, h), -1);
    }
    // Declared ahead of the model, so the preferences are constructed before it and destroyed
    // after it.
    Preferences prefs;
    CineloomModel model;
};

// Gives the code of a FoundationException, or 0 when the call returns normally. Other exception
// types pass through and fail the test.
long CodeOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const FoundationException& e) {
        return e.GetCode();
    }
    return 0;
}

} // namespace

TEST_F(Settings, KeepMaskBitsOfEverySetter) {
    Add(10.0);
    MVModelText text;
    CFStringRef s = CFStringCreateWithCString(nullptr, "hi", kCFStringEncodingUTF8);
    text.SetTextData(s);
    CFRelease(s);
    text.SetTextKind(kMVMTextDown);
    text.SetTextFontSize(24);
    text.SetTextFontColor({1, 2, 3});
    // Each bit keeps one field; the rest are written.
    model.SetMovieText(0, 0, &text, short(0x1 | 0x8 | 0x20));
    MVModelText* t = model.GetMovieText(0);
    EXPECT_EQ(t->GetTextKind(), kMVMTextNone);
    EXPECT_NE(t->GetTextData(), nullptr);
    EXPECT_EQ(t->GetTextFontSize(), 0);
    EXPECT_EQ(t->GetTextFontColor().red, 0);

    MVModelPlayTime time;
    time.SetPlayStartTime(2);
    time.SetPlayEndTime(4);
    // Bit 0x2 keeps the end, so the range becomes 2 to the clip's own 10 seconds, not 2 to 4.
    model.SetMovieTime(0, 0, &time, 0x2);
    EXPECT_EQ(model.GetMovieTime(0)->GetPlayStartTime(), 2.0);
    EXPECT_EQ(model.GetMovieTime(0)->GetPlayEndTime(), 10.0);

    MVModelAudio audio;
    audio.SetAudioType(kMVMAudioTypeOther);
    audio.SetAudioVolume(100);
    audio.SetAudioFadeIn(true);
    audio.SetAudioFadeOut(true);
    // Bit 0x4 keeps the fade-in; volume and fade-out are still written.
    model.SetStoryBoardAudioDetail(0, 0, &audio, 0x4);
    const MVModelAudio* a = model.GetStoryBoardItem(0)->GetAudio();
    EXPECT_EQ(a->GetAudioType(), kMVMAudioTypeNone) << "the type is never written";
    EXPECT_EQ(a->GetAudioVolume(), 100);
    EXPECT_FALSE(a->GetAudioFadeIn());
    EXPECT_TRUE(a->GetAudioFadeOut());

    MVModelZoom zoom;
    zoom.SetZoomType(kMVMZoom150);
    zoom.SetZoomPosition(5, 6);
    // Here 0x4 keeps the position, so the zoom becomes 150 percent while x stays 0 instead of 5.
    // The same bit means a different field in each setter.
    model.SetMovieZoom(0, 0, &zoom, 0x4);
    double x, y;
    model.GetMovieZoom(0)->GetZoomPosition(&x, &y);
    EXPECT_EQ(model.GetMovieZoom(0)->GetZoomPercent(), 150.0);
    EXPECT_EQ(x, 0.0);
}

TEST_F(Settings, SnappingOfPlayRanges) {
    Add(12.0);
    MVModelPlayTime time;
    // Values very near an end of the clip are pulled onto it: 0.004 becomes 0, and 11.994, just
    // 0.006 short, becomes 12. A start of 0.02 is far enough away to be kept.
    time.SetPlayStartTime(0.004);
    time.SetPlayEndTime(11.994);
    model.SetMovieTime(0, 0, &time, 0);
    EXPECT_EQ(model.GetMovieTime(0)->GetPlayStartTime(), 0.0);
    EXPECT_EQ(model.GetMovieTime(0)->GetPlayEndTime(), 12.0);
    time.SetPlayStartTime(0.02);
    model.SetMovieTime(0, 0, &time, 0);
    EXPECT_EQ(model.GetMovieTime(0)->GetPlayStartTime(), 0.02);
}

TEST_F(Settings, TransitionLimits) {
    struct Case {
        double a, b, request, stored;
    } cases[] = {
        {3.33, 8.0, 2.0, 1.6}, {3.33, 8.0, 0.05, 0.1}, {3.33, 8.0, 1.595, 1.6},
        {12.0, 20.0, 9.0, 5.0}, {12.0, 20.0, 4.995, 5.0},
    };
    for (const Case& c : cases) {
        model.Init();
        Add(c.a);
        Add(c.b);
        MVModelTransition t;
        t.SetTransitionType(kMVMTransitionCrossFade);
        t.SetTransitionDuration(c.request);
        model.SetMovieTransition(0, 0, &t, 0);
        EXPECT_NEAR(model.GetMovieTransition(0)->GetTransitionDuration(), c.stored, 1e-9)
            << c.a << " " << c.b << " " << c.request;
    }
}

TEST_F(Settings, TransitionOnTheLastItemFailsBeforeAnyChange) {
    Add(5);
    Add(5);
    Add(5);
    MVModelTransition t;
    t.SetTransitionType(kMVMTransitionWipeDown);
    t.SetTransitionDuration(1.0);
    // A last index of -1 reaches to the final item, which has no following clip to measure a
    // duration against. The whole range is refused before the first write, so the loop below finds
    // items 0 and 1 unchanged too.
    EXPECT_EQ(CodeOf([&] { model.SetMovieTransition(0, -1, &t, 0); }), 1003);
    for (short i = 0; i < 3; ++i)
        EXPECT_EQ(model.GetMovieTransition(i)->GetTransitionType(), kMVMTransitionNone) << i;
    // With the duration kept the last item is set like any other.
    model.SetMovieTransition(0, -1, &t, 0x4);
    EXPECT_EQ(model.GetMovieTransition(2)->GetTransitionType(), kMVMTransitionWipeDown);
}

TEST_F(Settings, TrimTestsAndAdjustment) {
    Add(10.0);
    Add(10.0);
    MVModelPlayTime time;
    time.SetPlayStartTime(4.0);
    time.SetPlayEndTime(6.0);
    model.SetMovieTime(0, 0, &time, 0);
    MVModelText* text = model.GetMovieText(0);
    CFStringRef s = CFStringCreateWithCString(nullptr, "x", kCFStringEncodingUTF8);
    text->SetTextData(s);
    CFRelease(s);
    text->SetTextKind(kMVMTextUp);
    struct Case {
        double ts, te, start, end;
        bool trimmed;
    } cases[] = {{1.0, 3.0, 4.0, 4.5, true}, {5.0, 9.0, 5.0, 6.0, true}, {4.5, 5.5, 4.5, 5.5, false}};
    for (const Case& c : cases) {
        text->SetTextStartTime(c.ts);
        text->SetTextEndTime(c.te);
        double start = 0, end = 0;
        EXPECT_EQ(model.IsTextTrim(0, &start, &end), c.trimmed) << c.ts;
        EXPECT_DOUBLE_EQ(start, c.start);
        EXPECT_DOUBLE_EQ(end, c.end);
    }
    text->SetTextKind(kMVMTextNone);
    double start, end;
    // This query also writes: the caption was left at 4.5 to 5.5, which fits, yet afterwards its
    // stored times are the full play range of 4 to 6.
    EXPECT_FALSE(model.IsTextTrim(0, &start, &end));
    EXPECT_EQ(text->GetTextStartTime(), 4.0) << "a caption of kind none moves silently";
    EXPECT_EQ(text->GetTextEndTime(), 6.0);

    MVModelTransition* tr = model.GetMovieTransition(0);
    tr->SetTransitionType(kMVMTransitionCrossFade);
    tr->SetTransitionDuration(3.0);
    double d = 0;
    EXPECT_TRUE(model.IsTransitionTrim(0, &d));
    // Item 0 plays for 2 seconds, so the 3 second transition is cut to half of that. Item 1 is the
    // last, so there is nothing to trim on it.
    EXPECT_DOUBLE_EQ(d, 1.0);
    EXPECT_FALSE(model.IsTransitionTrim(1, &d));
    // The transition between the two items is stored on item 0, yet adjusting item 1 alone must
    // shorten it, because either neighbour can set the limit.
    model.AdjustMovieTrim(1, 1);
    EXPECT_DOUBLE_EQ(tr->GetTransitionDuration(), 1.0) << "a trimmed item limits the one leading in";
}

TEST_F(Settings, TotalPlayTime) {
    Add(5);
    Add(5);
    Add(5);
    for (short i = 0; i < 2; ++i) {
        model.GetMovieTransition(i)->SetTransitionType(kMVMTransitionCrossFade);
        model.GetMovieTransition(i)->SetTransitionDuration(1.0);
    }
    // A transition overlaps its two clips, so its duration is taken off once: 15 - 2 x 1 is 13.
    EXPECT_DOUBLE_EQ(model.GetTotalPlayTime(), 13.0);
    model.GetMovieTransition(2)->SetTransitionType(kMVMTransitionCrossFade);
    EXPECT_DOUBLE_EQ(model.GetTotalPlayTime(), 13.0) << "the last item's transition overlaps nothing";
}

TEST_F(Settings, ZoomPlacementAndRecalculation) {
    Add(5);
    MVModelZoom z;
    z.SetZoomType(kMVMZoom200);
    z.SetZoomPosition(80, 60);
    // Mask 0xFF keeps every field, so this zoom is not taken over.
    model.SetMovieZoom(0, 0, &z, 0xFF);
    MVModelZoom to;
    to.SetZoomType(kMVMZoom300);
    // With mask 0 the new zoom is centred, whatever position was passed. At 300 percent the
    // visible part of 320 x 240 is 106.67 x 80, so its left edge is (320 - 106.67) / 2 = 106.67
    // and its top (240 - 80) / 2 = 80.
    model.SetMovieZoom(0, 0, &to, 0);
    double x, y;
    model.GetMovieZoom(0)->GetZoomPosition(&x, &y);
    EXPECT_NEAR(x, 106.6667, 1e-3);
    EXPECT_NEAR(y, 80.0, 1e-9);
    MVModelZoom none;
    model.SetMovieZoom(0, 0, &none, 0);
    model.GetMovieZoom(0)->GetZoomPosition(&x, &y);
    EXPECT_EQ(model.GetMovieZoom(0)->GetZoomPercent(), 100.0);
    EXPECT_EQ(x, 0.0);

    // 200 % centred on a 320 x 240 frame stays centred on 640 x 480.
    z.SetZoomPosition(80, 60);
    model.SetMovieZoom(0, 0, &z, 0x8);  // an unused bit: every field copied as it is
    prefs.model.fWorkFileWidth = 640;
    prefs.model.fWorkFileHeight = 480;
    // Recalculation carries the zoom over to the new work size: both sides double, so 80 and 60
    // become 160 and 120.
    model.ReCalAndMakeData(nullptr, false);
    model.GetMovieZoom(0)->GetZoomPosition(&x, &y);
    EXPECT_NEAR(x, 160.0, 1e-9);
    EXPECT_NEAR(y, 120.0, 1e-9);
    // A 4:3 source on a 16:9 frame with fixed ratio: the centre keeps its place in the source.
    prefs.model.fWorkFileWidth = 320;
    prefs.model.fWorkFileHeight = 180;
    model.ReCalAndMakeData(nullptr, false);
    model.GetMovieZoom(0)->GetZoomPosition(&x, &y);
    EXPECT_NEAR(x, 80.0, 1e-9);
    EXPECT_NEAR(y, 45.0, 1e-9);
    // Fitted into 320 x 180, a 4:3 source is 240 x 180, and filling the width takes 320 / 240, or
    // 133.333 percent.
    EXPECT_NEAR(model.GetZoomAutoPercent(0), 133.333, 1e-3);
}

TEST_F(Settings, CheckAutoPreviewSize) {
    struct Case {
        std::vector<std::pair<long, long>> sizes;
        long w, h;
        bool xga;
    } cases[] = {
        {{{640, 480}, {640, 480}, {320, 240}, {320, 240}}, 320, 240, false},
        {{{1024, 768}, {640, 480}}, 640, 480, true},
        {{{240, 320}, {352, 288}}, 240, 320, false},
        {{{176, 144}, {999, 999}}, 352, 288, false},
    };
    for (const auto& c : cases) {
        model.Init();
        for (auto [w, h] : c.sizes)
            Add(1, w, h);
        long w = 0, h = 0;
        model.CheckAutoPreviewSize(&w, &h);
        EXPECT_EQ(w, c.w);
        EXPECT_EQ(h, c.h);
        EXPECT_EQ(model.IsAutoPreviewXGASize(), c.xga);
    }
    model.Init();
    Add(1, 720, 480);
    // With this format, 720 x 480 counts as 640 x 480, which is why the quarter turn further down
    // gives 480 x 640.
    model.GetMovie(0)->SetOriginalFormat('dvc ');
    long w, h;
    model.CheckAutoPreviewSize(&w, &h);
    EXPECT_EQ(w, 640);
    MVModelRotation turn;
    turn.SetRotationType(kMVMRotationRight90);
    model.SetMovieRotation(0, 0, &turn, 0);
    model.CheckAutoPreviewSize(&w, &h);
    EXPECT_EQ(w, 240) << "480 x 640 counts as portrait";
}

namespace {

// Stands for an exporter whose version can be chosen. Selector 1000 stores the version in a
// static, so it outlives the instance that set it and is what a later instance reports.
ComponentResult FakeExporter(ComponentParameters* params, Handle) {
    static long version = 0;
    if (params->what == kComponentVersionSelect)
        return ComponentResult(params->params[0] ? params->params[0] : version);
    if (params->what == 1000) {
        version = long(params->params[0]);
        return 0;
    }
    return params->what == kComponentOpenSelect || params->what == kComponentCloseSelect ? 0 : badComponentSelector;
}

void InstallExporter(long version) {
    ComponentDescription d = {'spit', 'MJAV', 'VRDO', 0, 0};
    // Each search starts from the beginning because the component just found has been unregistered
    // and cannot be used to continue from.
    while (Component c = FindNextComponent(nullptr, &d))
        UnregisterComponent(c);
    Component c = VardoRegisterComponent(d, &FakeExporter, "fake", "fake");
    ComponentInstance ci = OpenComponent(c);
    CallComponentSelector(ci, 1000, version);
    CloseComponent(ci);
}

} // namespace

TEST_F(Settings, CheckMJPEGAVIPlayTime) {
    const Fixed fps30 = Long2Fix(30), fps2997 = X2Fix(29.97), fps10 = Long2Fix(10);
    // At 640 x 480 and 30 frames the limit starts at exactly 480 seconds, and the upright 480 x
    // 640 at 29.97 is treated alike. At 160 x 120 and 10 frames, 8100 seconds up to 10859 give
    // 1031 and 10860 gives 1032. A size such as 999 x 999 has no limit at that length.
    struct Case {
        double seconds;
        int w, h;
        Fixed rate;
        short code;
    } cases[] = {
        {479.9, 640, 480, fps30, 0},     {480.0, 640, 480, fps30, 1023},
        {480.0, 480, 640, fps2997, 1023}, {10860, 160, 120, fps10, 1032},
        {10859, 160, 120, fps10, 1031},   {10859, 999, 999, fps10, 0},
        {8100, 160, 120, fps10, 1031},    {8099, 160, 120, fps10, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(model.CheckMJPEGAVIPlayTime(c.seconds, c.w, c.h, c.rate), c.code) << c.seconds;
    // The request stays the same for both installs, so the change from 1022 to 0 comes from the
    // exporter's version alone.
    InstallExporter(0x00010004);
    EXPECT_EQ(model.CheckMJPEGAVIPlayTime(300, 1024, 768, fps30), 1022);
    InstallExporter(0x00010003);
    EXPECT_EQ(model.CheckMJPEGAVIPlayTime(300, 1024, 768, fps30), 0);
}
