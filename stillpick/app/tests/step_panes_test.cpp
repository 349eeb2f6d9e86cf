// The right-hand panes of Steps 1 and 2 as the window draws them: Step 1's type pictures follow
// the pane's activation, Step 2's frame and title band read the checked and listed stills, read
// back from the window's port against the same texts drawn in the same place.
#include "stillpick/app/tests/support/WindowFixture.h"

#include "library/Foundation/NotificationCenter.h"
#include "library/Foundation/ui/QuickDrawUtilities.h"
#include "stillpick/model/StillpickNotifications.h"

#include "hitoolbox/Appearance.h"
#include "hitoolbox/CarbonEvents.h"
#include "hitoolbox/Controls.h"
#include "quickdraw/QuickDraw.h"

#include <vector>

namespace {

using namespace sptest;
using StepPanesTest = StillpickWindowTest;

PicHandle PictureOf(WindowRef w, SInt32 id) {
    PicHandle picture = nullptr;
    GetControlData(Control(w, id), kControlNoPart, kControlPictureHandleTag, sizeof picture, &picture, nullptr);
    return picture;
}

void SendToPane(WindowRef w, SInt32 pane, UInt32 kind) {
    ControlRef c = Control(w, pane);
    EventRef e = nullptr;
    CreateEvent(nullptr, kEventClassControl, kind, 0, 0, &e);
    SetEventParameter(e, kEventParamDirectObject, typeControlRef, sizeof c, &c);
    SendEventToEventTarget(e, GetControlEventTarget(c));
    ReleaseEvent(e);
}

TEST_F(StepPanesTest, TypePicturesAreBrightOnlyWhileThePaneIsEnabledAndActive) {
    WindowRef w = fWindow->GetWindow();
    const struct {
        SInt32 control;
        SInt16 active, inactive;
    } pictures[] = {{1711, 2200, 2202}, {1712, 2203, 2205}, {1713, 2206, 2208}, {1714, 2209, 2211}};
    auto expect = [&](bool active, const char* when) {
        for (const auto& p : pictures) {
            const PicHandle want = GetPicture(active ? p.active : p.inactive);
            ASSERT_NE(want, nullptr) << p.active << " is in the bundle";
            EXPECT_EQ(PictureOf(w, p.control), want) << when << ": control " << p.control;
        }
    };
    expect(false, "before any movie");
    SendToPane(w, kSPQStep1RightViewID, kEventControlActivate);
    expect(false, "activated while disabled");

    SetMovie(MakeMJpegAvi(fFolder, "clip.avi", 4, 10, 64, 48, true));
    expect(true, "a movie enables the pane");
    SendToPane(w, kSPQStep1RightViewID, kEventControlDeactivate);
    expect(false, "the window went to the background");
    SendToPane(w, kSPQStep1RightViewID, kEventControlActivate);
    expect(true, "back in front");
}

// The Step 2 pane's geometry: the frame around the grid and its title band.
struct Band {
    Rect frame, band, text;
};

Band BandOf(WindowRef w) {
    Rect grid{}, pane{};
    GetControlBounds(Control(w, kSPQThumbnailViewID), &grid);
    GetControlBounds(Control(w, kSPQStep2RightViewID), &pane);
    Band b;
    b.frame = {short(pane.top + 24), short(grid.left - 10), short(pane.bottom - 24), short(grid.right + 25)};
    b.band = {short(b.frame.top + 2), b.frame.left, short(b.frame.top + 26), b.frame.right};
    b.text = {b.band.top, short(b.band.left + 8), b.band.bottom, short(b.band.right - 8)};
    return b;
}

UInt32 PortPixel(WindowRef w, int x, int y) {
    const PixMap& pm = GetWindowPort(w)->pixMap;
    const UInt8* p = reinterpret_cast<const UInt8*>(pm.baseAddr) + long(y) * pm.rowBytes + x * 4;
    return UInt32(p[1]) << 16 | UInt32(p[2]) << 8 | p[3];
}

std::vector<UInt32> Pixels(WindowRef w, const Rect& r) {
    std::vector<UInt32> out;
    for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x < r.right; ++x)
            out.push_back(PortPixel(w, x, y));
    return out;
}

UInt32 Rgb(const RGBColor& c) { return UInt32(c.red >> 8) << 16 | UInt32(c.green >> 8) << 8 | (c.blue >> 8); }

// The band as it should read with these counts, drawn over the window's own.
std::vector<UInt32> ExpectedBand(WindowRef w, const char* counts, bool active) {
    const Band b = BandOf(w);
    {
        QDSetCurrentPort port(GetWindowPort(w), nullptr);
        QDViewCoordinator origin(nullptr, 0, 0);
        QDSetColor colour(&kSPQFrameColor, &kSPQColorWhite);
        PaintRect(&b.band);
        QDTextBox box(&b.text);
        const ThemeDrawState state = active ? kThemeStateActive : kThemeStateInactive;
        colour.SetForeColor(&kSPQColorWhite);
        box.DrawText(CFSTR("Images To Extract"), kThemeSystemFont, state, -2, false);
        colour.SetForeColor(&kSPQColorBlack);
        CFStringRef text = CFStringCreateWithCString(nullptr, counts, kCFStringEncodingUTF8);
        box.DrawText(text, kThemeSmallSystemFont, state, -1, false);
        CFRelease(text);
    }
    return Pixels(w, b.band);
}

TEST_F(StepPanesTest, StepTwoFramesTheGridAndCountsTheCheckedStills) {
    WindowRef w = fWindow->GetWindow();
    SetMovie(MakeMJpegAvi(fFolder, "clip.avi", 20, 10, 64, 48, true));
    Step2RightView* pane = fWindow->GetStep2Controller().GetRightView();

    // Hidden (Step 1 is shown), a draw paints nothing.
    const Band b = BandOf(w);
    vardo::hit::UpdateWindowNow(w);
    const std::vector<UInt32> underStep1 = Pixels(w, b.band);
    pane->DrawContents();
    EXPECT_EQ(Pixels(w, b.band), underStep1);

    Command(kSPQToolBarTabStep2Command);
    ASSERT_EQ(fWindow->GetModel().GetStillItemCount(), 20);
    vardo::hit::UpdateWindowNow(w);
    const short middle = short((b.frame.top + b.frame.bottom) / 2);
    EXPECT_EQ(PortPixel(w, b.frame.left, middle), Rgb(kSPQFrameColor)) << "the frame's left edge";
    EXPECT_EQ(PortPixel(w, b.frame.right - 1, middle), Rgb(kSPQFrameColor)) << "the frame's right edge";
    EXPECT_EQ(PortPixel(w, b.frame.left - 1, middle), Rgb(kSPQTaskAreaBackColor)) << "outside the frame";

    struct Case {
        int clear;  // stills whose mark is cleared before the look
        const char* counts;
    } cases[] = {{0, "Checked: 20 / Viewed: 20"}, {3, "Checked: 17 / Viewed: 20"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.counts);
        StillIterater it(&fWindow->GetModel());
        int cleared = 0;
        for (it.First(); it.More() && cleared < c.clear; it.Next(), ++cleared)
            it.Get()->GetFrame()->SetCheck(0);
        // The grid's check mark says so; the pane redraws on it.
        gNotificationCenter.PostNotification(kSPQNotificationUpdateModel);
        vardo::hit::UpdateWindowNow(w);
        const std::vector<UInt32> drawn = Pixels(w, b.band);
        EXPECT_EQ(drawn, ExpectedBand(w, c.counts, pane->IsActive()));
        EXPECT_NE(drawn, ExpectedBand(w, "Checked: 0 / Viewed: 20", pane->IsActive())) << "the look tells texts apart";
    }
}

// Adding a frame by hand redraws what changed; the rest of the window stays as it was drawn:
// the preview box's frame, title and information, and the tab bar.
TEST_F(StepPanesTest, AddFrameLeavesTheLeftPaneAndTheTabBarDrawn) {
    WindowRef w = fWindow->GetWindow();
    SetMovie(MakeMJpegAvi(fFolder, "clip.avi", 30, 10, 64, 48, true));
    Click(Control(w, 1704));
    Command(kSPQToolBarTabStep2Command);
    ASSERT_TRUE(IsControlVisible(Control(w, kSPQMoviePreviewBoxID)));
    ThumbnailView* grid = fWindow->GetStep2Controller().GetThumbnailView();
    auto addFrame = [&] {
        SendCommandToControl(Control(w, kSPQMoviePreviewAddFrameButtonID), kSPQToolBarExtractCommand);
        // The grid's own ticks make the new thumbnail and redraw it.
        for (int i = 0; i < 400 && grid->IsTimerEnabled(); ++i)
            Settle();
        Settle();
        vardo::hit::UpdateWindowNow(w);
    };
    // The first pick enables Step 3's tab; from the second on nothing of these areas changes.
    addFrame();
    Rect box{}, movie{}, bar{};
    GetControlBounds(Control(w, kSPQMoviePreviewBoxID), &box);
    GetControlBounds(Control(w, kSPQMoviePreviewMovieBoxViewID), &movie);
    GetControlBounds(Control(w, kSPQToolBarID), &bar);
    // The tabs' part of the bar; the step's tools beside them follow the selection.
    Rect lastTab{};
    GetControlBounds(Control(w, kSPQToolBarTabStep3ID), &lastTab);
    bar.right = lastTab.right;
    // The box without its movie and time (the pick moves the movie on), and the tabs.
    std::vector<std::pair<int, int>> where;
    auto look = [&] {
        where.clear();
        std::vector<UInt32> out;
        for (int y = box.top; y < box.bottom; ++y)
            for (int x = box.left; x < box.right; ++x)
                if (y < movie.top || y >= movie.bottom + 20 || x < movie.left || x >= movie.right) {
                    out.push_back(PortPixel(w, x, y));
                    where.push_back({x, y});
                }
        const std::vector<UInt32> tabs = Pixels(w, bar);
        out.insert(out.end(), tabs.begin(), tabs.end());
        return out;
    };
    // The box is drawn: its frame's left edge and title band in the frame colour.
    const short middle = short((box.top + box.bottom) / 2);
    auto drawn = [&] {
        EXPECT_EQ(PortPixel(w, movie.left - 10, middle), Rgb(kSPQFrameColor)) << "the frame's left edge";
        EXPECT_EQ(PortPixel(w, movie.left - 8, box.top + 24 + 4), Rgb(kSPQFrameColor)) << "the title band";
    };
    drawn();
    const std::vector<UInt32> before = look();
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        addFrame();
        const std::vector<UInt32> after = look();
        ASSERT_EQ(after.size(), before.size());
        size_t differ = 0;
        Rect changed{32767, 32767, -32767, -32767};
        for (size_t k = 0; k < after.size(); ++k)
            if (after[k] != before[k]) {
                ++differ;
                if (k < where.size()) {
                    changed.left = std::min<short>(changed.left, short(where[k].first));
                    changed.right = std::max<short>(changed.right, short(where[k].first));
                    changed.top = std::min<short>(changed.top, short(where[k].second));
                    changed.bottom = std::max<short>(changed.bottom, short(where[k].second));
                }
            }
        EXPECT_EQ(differ, 0u) << "of " << before.size() << ", within " << changed.left << "," << changed.top
                              << " to " << changed.right << "," << changed.bottom;
        drawn();
    }
    EXPECT_EQ(fWindow->GetModel().GetStillItemCount(), 3);
}

} // namespace
