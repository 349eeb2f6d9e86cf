// The preview window on the bundle's nib over a storyboard of clips made by ffmpeg: the start
// times, a second Play while it shows, the fitted size against a user resize and the zoom
// button, the 1024 x 768 work size on a small screen, a display change shown and hidden, and
// the close command.
#include "testing/cineloom/ui/DialogTestSupport.h"

#include "cineloom/ui/dialogs/DialogSupport.h"
#include "cineloom/ui/dialogs/PreviewController.h"

#include "testing/cineloom/ExportTestSupport.h"

#include "library/Foundation/FoundationException.h"
#include "hitoolbox/Screens.h"

#include <QApplication>

using namespace dialogtest;

namespace {

// Rect lists top, left, bottom, right, so the height comes before the width. The second rectangle
// starts 22 rows down: Screen(1024, 768) offers 1024 x 746 there, which is less than the full
// screen height.
vardo::hit::ScreenGeometry Screen(short width, short height) {
    return {Rect{0, 0, height, width}, Rect{22, 0, height, width}};
}

// Measures the space around the movie box once, before a movie is fitted, so that the tests can
// state window sizes as movie size plus margin whatever the nib's layout is.
class Preview : public DialogTest {
protected:
    void SetUp() override {
        DialogTest::SetUp();
        // FAIL returns from SetUp, so after a failed Init the margins below stay 0.
        try {
            controller.Init();
        } catch (const FoundationException& e) {
            FAIL() << "Init: " << e.GetCode();
        }
        // The margin is the content size less the box size. Fitting is expected to leave it
        // unchanged, which is why one measurement serves every work size.
        Rect content{};
        GetWindowBounds(controller.GetWindow(), kWindowContentRgn, &content);
        const Rect box = controller.GetMovieBox()->GetViewBounds();
        marginW = short((content.right - content.left) - (box.right - box.left));
        marginH = short((content.bottom - content.top) - (box.bottom - box.top));
    }
    void TearDown() override {
        // The screen source is set through a free function and outlives the fixture, so a test's
        // fake screen has to be taken out here or the next test would run on it.
        vardo::hit::SetScreenSource(nullptr);
        DialogTest::TearDown();
    }
    // Items of 5 s, 4 s and 2 s, a 1 s transition after the first.
    void ThreeItems() {
        const std::string clip = Clip("a.mov", 5.0);
        const double lengths[] = {5.0, 4.0, 2.0};
        // One 5 s file serves all three items; the play end time cuts each to its length. Setting
        // every transition to none leaves the one added after the loop as the only overlap.
        for (int i = 0; i < 3; ++i) {
            AddToStoryBoard(clip);
            model.GetMovieTime(short(i))->SetPlayStartTime(0.0);
            model.GetMovieTime(short(i))->SetPlayEndTime(lengths[i]);
            model.GetMovieTransition(short(i))->SetTransitionType(kMVMTransitionNone);
        }
        // The transition overlaps its two neighbours, so it shortens the timeline by 1 s: the
        // items start at 0, 4 and 8 s.
        exportsupport::UseTransition(model.GetStoryBoardItem(0), MVMTransitionType(4), 1.0);
    }
    Rect Content() {
        Rect r{};
        GetWindowBounds(controller.GetWindow(), kWindowContentRgn, &r);
        return r;
    }
    // Plays a drag of the grow box: the top left corner stays, the proposed size goes in as the
    // current bounds, and the handler may overwrite them. Returns the handler's status and stores
    // in result the bounds the event ends up with.
    OSStatus UserResize(short width, short height, Rect* result) {
        Rect bounds = Content();
        bounds.right = short(bounds.left + width);
        bounds.bottom = short(bounds.top + height);
        EventRef e = nullptr;
        CreateEvent(nullptr, kEventClassWindow, kEventWindowBoundsChanging, 0, 0, &e);
        // Both flags are set because a user's drag reports a size change as well as its origin.
        const UInt32 attributes = kWindowBoundsChangeUserResize | kWindowBoundsChangeSizeChanged;
        SetEventParameter(e, kEventParamAttributes, typeUInt32, sizeof attributes, &attributes);
        SetEventParameter(e, kEventParamCurrentBounds, typeQDRectangle, sizeof bounds, &bounds);
        const OSStatus r = SendEventToEventTarget(e, GetWindowEventTarget(controller.GetWindow()));
        // Reads the bounds back from the same event, since that is where a handler leaves its
        // correction; this has to come before the release.
        GetEventParameter(e, kEventParamCurrentBounds, typeQDRectangle, nullptr, sizeof *result,
                          nullptr, result);
        ReleaseEvent(e);
        return r;
    }
    // Calls the static handler directly, with the controller's address as its user data, so no
    // real display has to change.
    void DisplayChanged() {
        PreviewController::DisplayNoticeEventHandler(nullptr, nullptr,
                                                     reinterpret_cast<long>(&controller));
    }

    PreviewController controller{&model, &exporter};
    vardo::ManualClock clock;
    short marginW = 0, marginH = 0;
};

} // namespace

TEST_F(Preview, PlaysFromTheSelectedItemOrAudioAndASecondPlayRebuildsInTheSameWindow) {
    ThreeItems();
    const std::string sound = dir.Path("sound.wav");
    ASSERT_TRUE(vardo::test::MakeWithFfmpeg({"-f", "lavfi", "-i", "sine=f=440:r=22050:d=7"}, sound));
    FSRef ref = RefOf(sound);
    model.AddAudioInAudioLane(&ref, -1, parent, true);
    ASSERT_EQ(model.GetAudioCount(), 1);
    // The 7 s sound is cut to 6 s, so a start time of 6 proves that the play times count and not
    // the file's length.
    model.GetAudioLaneItem(0)->GetPlayTime()->SetPlayStartTime(0.0);
    model.GetAudioLaneItem(0)->GetPlayTime()->SetPlayEndTime(6.0);
    // Item 2 starts after 5 s and 4 s less the 1 s transition: 5 + 4 - 1 = 8.
    EXPECT_DOUBLE_EQ(controller.StartTime(2, -1), 8.0);
    // The lane holds one sound, so index 1 is the place just behind it and gives that sound's end,
    // 6 s. An audio index of 0 or more decides over the item index, which would give 0 here.
    EXPECT_DOUBLE_EQ(controller.StartTime(0, 1), 6.0);
    EXPECT_DOUBLE_EQ(controller.StartTime(0, 0), 0.0);

    try {
        controller.ShowPreviewDialog(0, 1);
    } catch (const FoundationException& e) {
        FAIL() << "Show: " << e.GetCode() << " " << e.GetExplanation().value_or("");
    }
    WindowRef w = controller.GetWindow();
    ASSERT_TRUE(IsWindowVisible(w));
    Movie first = controller.GetMovie();
    ASSERT_NE(first, nullptr);
    // The movie is already running when this is read, hence the tolerance.
    EXPECT_NEAR(controller.GetMovieBox()->GetCurrentTime(), 6.0, 0.05);
    EXPECT_NE(GetMovieRate(first), 0) << "playing";

    // Play again while it shows: the running preview goes, a new one plays from 8 s.
    controller.ShowPreviewDialog(2, -1);
    EXPECT_EQ(controller.GetWindow(), w);
    EXPECT_TRUE(IsWindowVisible(w));
    ASSERT_NE(controller.GetMovie(), nullptr);
    // The box must have been handed the new movie; keeping the earlier one would leave it with a
    // movie that is gone.
    EXPECT_EQ(controller.GetMovieBox()->GetMovie(), controller.GetMovie());
    EXPECT_NEAR(controller.GetMovieBox()->GetCurrentTime(), 8.0, 0.05);

    // Closing stops and frees the movie.
    EXPECT_EQ(SendCommandToWindow(w, kHICommandClose), noErr);
    EXPECT_FALSE(IsWindowVisible(w));
    EXPECT_EQ(controller.GetMovie(), nullptr);
    // The box has to let go of the movie too, or it would go on using a freed one.
    EXPECT_EQ(controller.GetMovieBox()->GetMovie(), nullptr);
}

TEST_F(Preview, TheWindowKeepsItsFittedSizeAgainstAResizeAndTheZoomButton) {
    ThreeItems();
    SetWorkSize(320, 240);
    controller.ShowPreviewDialog(0, 0);
    Rect c = Content();
    // The window is the 320 x 240 movie plus the margins measured in SetUp.
    EXPECT_EQ(c.right - c.left, 320 + marginW);
    EXPECT_EQ(c.bottom - c.top, 240 + marginH);
    const Rect box = controller.GetMovieBox()->GetViewBounds();
    EXPECT_EQ(box.right - box.left, 320);
    EXPECT_EQ(box.bottom - box.top, 240);
    Rect result{};
    // A different size is answered with noErr and replaced in the event by the fitted one.
    EXPECT_EQ(UserResize(500, 420, &result), noErr);
    EXPECT_EQ(result.right - result.left, 320 + marginW) << "the grow box gives the fitted size";
    EXPECT_EQ(result.bottom - result.top, 240 + marginH);
    // The fitted size itself needs no correction, so the handler leaves the event to others.
    EXPECT_EQ(UserResize(320 + marginW, 240 + marginH, &result), eventNotHandledErr);
    Point ideal{};
    // The zoom button asks for its size through this callback, which finds the controller through
    // its user data; it must agree with the grow box.
    PreviewController::PreviewDialogGetIdealSizeCallback(&ideal, &controller);
    EXPECT_EQ(ideal.h, 320 + marginW);
    EXPECT_EQ(ideal.v, 240 + marginH);
    controller.HidePreviewDialog();
}

TEST_F(Preview, TheLargeSizeOnASmallScreenIsShownAt640x480WithTheNoteFirst) {
    ThreeItems();
    SetWorkSize(1024, 768);
    // The screen is exactly as large as the movie, but the window also needs its margins and the
    // usable height is only 746, so 1024 x 768 cannot fit.
    vardo::hit::SetScreenSource([] { return std::vector{Screen(1024, 768)}; });
    controller.ShowPreviewDialog(0, 0);
    // One request only: the note must not be repeated while the window is fitted and shown.
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].kind, vardo::hit::InteractionRequest::Alert);
    EXPECT_EQ(asked[0].alertType, kAlertNoteAlert);
    EXPECT_EQ(asked[0].message.toStdString(),
              "Couldn't play the 1024 x 768 size movie because the screen size is too small.");
    const Rect box = controller.GetMovieBox()->GetViewBounds();
    EXPECT_EQ(box.right - box.left, 640);
    EXPECT_EQ(box.bottom - box.top, 480);
    EXPECT_EQ(prefs.model.fWorkFileWidth, 1024) << "the reduction is never stored";
    EXPECT_EQ(prefs.model.fWorkFileHeight, 768);
    controller.HidePreviewDialog();
}

TEST_F(Preview, ADisplayChangeRefitsAShownWindowAndLeavesAHiddenOneAlone) {
    ThreeItems();
    SetWorkSize(1024, 768);
    vardo::hit::SetScreenSource([] { return std::vector{Screen(1920, 1200)}; });
    controller.ShowPreviewDialog(0, 0);
    // 1920 x 1200 has room for the movie and its margins, so no note may appear; this also makes
    // the count of 1 further down belong to the display change alone.
    EXPECT_TRUE(asked.empty());
    EXPECT_EQ(controller.GetMovieBox()->GetViewBounds().right -
                  controller.GetMovieBox()->GetViewBounds().left,
              1024);

    // The screen becomes too small: the window shrinks and the note is shown.
    vardo::hit::SetScreenSource([] { return std::vector{Screen(1024, 768)}; });
    DisplayChanged();
    Rect c = Content();
    EXPECT_EQ(c.right - c.left, 640 + marginW);
    EXPECT_EQ(c.bottom - c.top, 480 + marginH);
    EXPECT_EQ(asked.size(), 1u);
    // The smaller size is for showing only; the stored work size has to survive this path as well.
    EXPECT_EQ(prefs.model.fWorkFileWidth, 1024);

    // Hidden: a change does nothing.
    controller.HidePreviewDialog();
    // The large screen would allow 1024 again, so a refit of the hidden window would show up as a
    // changed width.
    vardo::hit::SetScreenSource([] { return std::vector{Screen(1920, 1200)}; });
    DisplayChanged();
    const Rect after = Content();
    EXPECT_EQ(after.right - after.left, 640 + marginW);
    EXPECT_EQ(asked.size(), 1u);
}
