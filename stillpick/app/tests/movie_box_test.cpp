// The movie boxes of the main window: the time line of the time view, the information list of
// the poster and preview boxes, the movie box view's time, clicks and keys, the manual pick of
// 'Extr' (at the last frame, while playing, past the end, at the still limit), and a movie box
// view that is gone hearing no more events.
#include "stillpick/app/tests/support/WindowFixture.h"

#include "stillpick/app/MovieTimeView.h"

#include "library/Foundation/NumberFormat.h"
#include "appleevents/AEDataModel.h"
#include "hitoolbox/AlertTypes.h"
#include "hitoolbox/Controls.h"
#include "quicktime/MovieController.h"
#include "toolbox/FixMath.h"

#include <cmath>
#include <string>
#include <vector>

namespace {

using namespace sptest;

// Times are rounded to tenths before they are split, so 59.96 carries over to 1:00.0 instead of
// showing 0:60.0. Minutes run on past 59: 6000 seconds read 100:00.
TEST(MovieTimeViewText, MinutesSecondsTenthsWithTheLocalesSeparator) {
    struct Case {
        double current, duration;
        // The width decides whether tenths fit: the same two times lose them at 150 and keep them
        // at 181.
        short width;
        char separator;
        const char* text;
    } cases[] = {
        {65.43, 125.0, 200, '.', " 1:05.4 / 2:05.0"},
        {59.96, 60.0, 200, '.', " 1:00.0 / 1:00.0"},
        {3599.96, 6000.0, 150, '.', " 60:00 / 100:00"},
        {3599.96, 6000.0, 181, '.', " 60:00.0 / 100:00.0"},
        {12.34, 90.0, 200, ',', " 0:12,3 / 1:30,0"},
    };
    for (const Case& c : cases) {
        vardo::SetNumberSeparatorsForTesting(c.separator, 0);
        EXPECT_EQ(MovieTimeView::MakeTimeText(c.current, c.duration, c.width), c.text) << c.current;
    }
    // The separator set in the loop outlasts it. Without this reset the last case's comma would
    // stay in force for later tests in the process.
    vardo::SetNumberSeparatorsForTesting(0, 0);
}

// Unlike the time line above, this text truncates: 83.456 gives 23.45, where rounding would give
// 23.46. There is no hours field, so 3725 seconds become 62 minutes and 5 seconds.
TEST(MoviePreviewBoxPlayingTime, WholeMinutesSecondsAndHundredthsCutOff) {
    struct Case {
        double seconds;
        const char* text;
    } cases[] = {
        {83.456, "01:23.45"}, {10.5, "00:10.50"}, {3600.0, "60:00.00"}, {3725.0, "62:05.00"}, {0.0, "00:00.00"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MoviePreviewBoxView::MakePlayingTimeText(c.seconds), c.text) << c.seconds;
}

// Each test starts with the same clip loaded. The helpers drive the boxes at different levels:
// commands go through the window, while Click and Key call the view's event handler directly so
// that its result can be checked.
class MovieBoxTest : public StillpickWindowTest {
protected:
    void SetUp() override {
        StillpickWindowTest::SetUp();
        // 10.5 s at 30 frames a second: 315 frames.
        SetMovie(MakeMJpegAvi(fFolder, "clip.avi", 315, 30, 160, 120, true));
    }
    // Step 2 with frames picked by hand: the preview box with its controller.
    MovieBoxView& ToPreview() {
        WindowRef w = fWindow->GetWindow();
        // The namespace is needed: the fixture's own Click, which takes a view and an offset,
        // hides this one.
        sptest::Click(Control(w, 1704));
        Command(kSPQToolBarTabStep2Command);
        // ASSERT cannot be used in a function that returns a reference, so a failed step change is
        // reported here but the caller still carries on.
        EXPECT_EQ(fWindow->GetCurrentStep(), kSPQToolBarTabStep2Command);
        EXPECT_TRUE(IsControlVisible(fWindow->GetPreviewBox().GetControl()));
        EXPECT_FALSE(IsControlVisible(fWindow->GetPosterBox().GetControl()));
        return fWindow->GetPreviewBox().GetMovieBoxView();
    }
    // 'Extr' as the "Add Frame" button sends it: to the button, up through the preview box.
    void AddFrame() {
        SendCommandToControl(Control(fWindow->GetWindow(), kSPQMoviePreviewAddFrameButtonID), kSPQToolBarExtractCommand);
    }
    // Needs at least one still, as the index is the count less one. It reads the still picked last
    // only because picks are added at the end of the list.
    double LastStillTime() {
        StillpickModel& m = fWindow->GetModel();
        return m.GetStillItemAtIndex(m.GetStillItemCount() - 1)->GetFrame()->GetTime();
    }
    // This is where the last frame starts, not where the movie ends: for 315 frames at 30 a
    // second, 314 / 30 or about 10.467, against a duration of 10.5. Both values are made double
    // first, as whole-number division would drop the fraction.
    double LastFrameTime() {
        StillpickModel& m = fWindow->GetModel();
        return double(m.GetMovieLastTime()) / double(m.GetMovieTimeScale());
    }
    // The offset counts from the bottom edge of the pane: negative values hit the picture,
    // positive ones the area under it where the controller's bar lies. The point is 4 pixels in
    // from the right edge.
    OSStatus Click(MovieBoxView& view, short below) {
        const Rect pane = view.GetViewBounds();
        const Rect content = Content(fWindow->GetWindow());
        // A Point holds the vertical coordinate first. The pane's bounds are relative to the
        // window's content, so the content's origin is added to make the point global.
        Point global{short(content.top + pane.bottom + below), short(content.left + pane.right - 4)};
        UInt32 modifiers = 0;
        EventRef e = nullptr;
        CreateEvent(nullptr, kEventClassControl, kEventControlClick, 0, 0, &e);
        SetEventParameter(e, kEventParamMouseLocation, typeQDPoint, sizeof global, &global);
        SetEventParameter(e, kEventParamKeyModifiers, typeUInt32, sizeof modifiers, &modifiers);
        const OSStatus result = MovieBoxView::MovieBoxViewEventHandler(nullptr, e, &view);
        ReleaseEvent(e);
        return result;
    }
    // Character and key code are passed separately and must agree, such as space with 49, Return
    // with 36 and Enter (character 3) with 76.
    OSStatus Key(MovieBoxView& view, char character, UInt32 keyCode) {
        EventRef e = nullptr;
        CreateEvent(nullptr, kEventClassKeyboard, kEventRawKeyDown, 0, 0, &e);
        UInt32 modifiers = 0;
        SetEventParameter(e, kEventParamKeyMacCharCodes, typeChar, 1, &character);
        SetEventParameter(e, kEventParamKeyCode, typeUInt32, sizeof keyCode, &keyCode);
        SetEventParameter(e, kEventParamKeyModifiers, typeUInt32, sizeof modifiers, &modifiers);
        const OSStatus result = MovieBoxView::MovieBoxViewEventHandler(nullptr, e, &view);
        ReleaseEvent(e);
        return result;
    }
};

TEST_F(MovieBoxTest, PosterBoxListsTheMovieAndShowsItStandingWithoutAController) {
    MoviePreviewBoxView& poster = fWindow->GetPosterBox();
    ASSERT_TRUE(IsControlVisible(poster.GetControl()));
    ASSERT_NE(poster.GetMovie(), nullptr);
    CFStringRef all = nullptr;
    ASSERT_EQ(poster.GetInformationList().CreateViewText(&all), noErr);
    EXPECT_EQ(Text(all), "File Name:clip.avi\r\nPlaying Time:00:10.50\r\nTotal Frames:315\r\n"
                         "Movie Dimensions:160x120\r\n");
    // The list's Create call hands over a string that the caller must release.
    CFRelease(all);
    MovieBoxView& view = poster.GetMovieBoxView();
    EXPECT_FALSE(MCGetVisible(view.GetController()));
    EXPECT_FALSE(view.IsMoviePlaying());
    EXPECT_EQ(Click(view, -20), eventNotHandledErr) << "the poster box takes no clicks";
    EXPECT_EQ(Key(view, ' ', 49), eventNotHandledErr) << "nor keys";
}

TEST_F(MovieBoxTest, TimeClicksAndKeysOfThePreviewBox) {
    MovieBoxView& view = ToPreview();
    ASSERT_NE(view.GetController(), nullptr);
    EXPECT_TRUE(MCGetVisible(view.GetController()));

    // A fixed scale makes the expected value independent of the file's own: 2.5 seconds times 600
    // is 1500.
    SetMovieTimeScale(view.GetMovie(), 600);
    view.SetCurrentTime(2.5);
    EXPECT_EQ(GetMovieTime(view.GetMovie(), nullptr), 1500);
    EXPECT_FALSE(view.IsMoviePlaying());
    EXPECT_DOUBLE_EQ(view.GetCurrentTime(), 2.5);

    EXPECT_EQ(Click(view, 10), noErr) << "on the controller's bar";
    EXPECT_EQ(Click(view, 20), eventNotHandledErr) << "below the bar";

    // The pane's command goes with every key; Return and Enter never reach the controller.
    UInt32 commands = 0;
    ASSERT_EQ(SetControlCommandID(view.GetControl(), 'tstk'), noErr);
    // The lambda captures nothing, so it can serve as a plain function pointer; the count reaches
    // it through the user data instead. Other commands are passed on as not handled, so the
    // program still gets them.
    EventHandlerUPP counter = NewEventHandlerUPP([](EventHandlerCallRef, EventRef event, void* data) -> OSStatus {
        HICommand c{};
        GetEventParameter(event, kEventParamDirectObject, typeHICommand, nullptr, sizeof c, nullptr, &c);
        if (c.commandID != 'tstk')
            return eventNotHandledErr;
        ++*static_cast<UInt32*>(data);
        return noErr;
    });
    const EventTypeSpec spec{kEventClassCommand, kEventCommandProcess};
    EventHandlerRef handler = nullptr;
    ASSERT_EQ(InstallEventHandler(GetApplicationEventTarget(), counter, 1, &spec, &commands, &handler), noErr);
    // Not handled here means only that the controller did not take the key; the pane's command is
    // still sent and counted.
    EXPECT_EQ(Key(view, '\r', 36), eventNotHandledErr);
    EXPECT_EQ(Key(view, 3, 76), eventNotHandledErr);
    EXPECT_FALSE(view.IsMoviePlaying());
    EXPECT_EQ(Key(view, ' ', 49), noErr);
    EXPECT_TRUE(view.IsMoviePlaying()) << "space plays";
    // One each for Return, Enter and space.
    EXPECT_EQ(commands, 3u);
    view.StopPlaying();
    // The handler writes to a local variable, so it has to go before the test returns, and before
    // the UPP it calls is disposed of.
    RemoveEventHandler(handler);
    DisposeEventHandlerUPP(counter);
    SetControlCommandID(view.GetControl(), 0);
}

TEST_F(MovieBoxTest, PicksByHandAtTheLastFrameWhilePlayingAndPastTheEnd) {
    MovieBoxView& view = ToPreview();
    StillpickModel& model = fWindow->GetModel();
    const long before = model.GetStillItemCount();

    // At 2.5 s, standing: the still there, the controller on to the next frame.
    view.SetCurrentTime(2.5);
    AddFrame();
    ASSERT_EQ(model.GetStillItemCount(), before + 1);
    EXPECT_NEAR(LastStillTime(), 2.5, 0.001);
    // 2.5 seconds is the start of frame 75, counted from 0, so the next one starts at 76 / 30,
    // about 2.533. The tolerance is far below a frame's length, so a controller that stayed put
    // would fail.
    EXPECT_NEAR(view.GetCurrentTime(), 2.5 + 1.0 / 30, 0.002);

    // Standing on the last frame: no later sample, the controller stays.
    view.SetCurrentTime(LastFrameTime());
    AddFrame();
    EXPECT_NEAR(LastStillTime(), LastFrameTime(), 0.001);
    EXPECT_NEAR(view.GetCurrentTime(), LastFrameTime(), 0.002);

    // At the very end, past the last frame: the still at the last frame's time.
    view.SetCurrentTime(view.GetDuration());
    AddFrame();
    EXPECT_NEAR(LastStillTime(), LastFrameTime(), 0.001);

    // Playing: the still at the current time, the controller not moved.
    view.SetCurrentTime(1.0);
    // The play action takes its rate as a Fixed number carried in the pointer argument; fixed1 is
    // normal speed.
    MCDoAction(view.GetController(), mcActionPlay, reinterpret_cast<void*>(intptr_t(fixed1)));
    ASSERT_TRUE(view.IsMoviePlaying());
    AddFrame();
    // The movie runs on between the start and the pick, so the tolerance is wider here: one and a
    // half frames.
    EXPECT_NEAR(LastStillTime(), 1.0, 0.05);
    EXPECT_TRUE(view.IsMoviePlaying());
    view.StopPlaying();
    // Four picks, four stills: the two at the last frame's time are both kept, so equal times are
    // not merged.
    EXPECT_EQ(model.GetStillItemCount(), before + 4);
    EXPECT_TRUE(fAsked.requests.empty());
}

TEST_F(MovieBoxTest, APickAtTheStillLimitIsShownAndChangesNothing) {
    ToPreview();
    StillpickModel& model = fWindow->GetModel();
    // Filling the model directly avoids thousands of button events, and works because stills with
    // the same time each count.
    while (model.GetStillItemCount() < kQRDModelMaxFrames)
        model.AppendStillItem(0.0);
    AddFrame();
    Settle();
    EXPECT_EQ(model.GetStillItemCount(), kQRDModelMaxFrames);
    ASSERT_EQ(fAsked.requests.size(), 1u) << "a stop alert, and nothing thrown through the toolbox";
    EXPECT_EQ(fAsked.requests[0].alertType, kAlertStopAlert);
    model.RemoveAllStillItems();
}

TEST_F(MovieBoxTest, AMovieBoxViewThatIsGoneHearsNoMoreEvents) {
    WindowRef w = fWindow->GetWindow();
    // A second view is put on the poster's existing pane. Destroying it leaves window and pane
    // alive, so events sent to them afterwards would still find any handler it left installed.
    auto view = std::make_unique<MovieBoxView>(w, kSPQMoviePosterMovieBoxViewID, 0, true, true, true, true, false,
                                               false);
    view->Init();
    view.reset();
    // Without the removal these reach a view that is gone (the sanitizer stops the test).
    EventRef e = nullptr;
    CreateEvent(nullptr, kEventClassKeyboard, kEventRawKeyDown, 0, 0, &e);
    SendEventToEventTarget(e, GetWindowEventTarget(w));
    ReleaseEvent(e);
    ControlRef pane = Control(w, kSPQMoviePosterMovieBoxViewID);
    Rect r;
    GetControlBounds(pane, &r);
    // One pixel more makes this a real change of bounds.
    r.bottom = short(r.bottom + 1);
    SetControlBounds(pane, &r);
    Settle();
    // There is nothing to compare: getting this far without a crash is the result.
    SUCCEED();
}

TEST_F(MovieBoxTest, TheBoxOfTheStepIsShownAndTheOtherHidden) {
    EXPECT_TRUE(IsControlVisible(fWindow->GetPosterBox().GetControl()));
    EXPECT_FALSE(IsControlVisible(fWindow->GetPreviewBox().GetControl()));
    ToPreview();
    EXPECT_EQ(fWindow->GetPosterBox().GetMovie(), nullptr) << "the box that leaves gives its movie up";
    EXPECT_NE(fWindow->GetPreviewBox().GetMovie(), nullptr);
    Command(kSPQToolBarTabStep3Command);  // no still checked yet: refused with 1018
    fAsked.requests.clear();
    // One appended still is enough for Step 3 to open, with no separate ticking.
    fWindow->GetModel().AppendStillItem(1.0);
    Command(kSPQToolBarTabStep3Command);
    ASSERT_EQ(fWindow->GetCurrentStep(), kSPQToolBarTabStep3Command);
    EXPECT_TRUE(IsControlVisible(fWindow->GetPosterBox().GetControl()));
    EXPECT_FALSE(IsControlVisible(fWindow->GetPreviewBox().GetControl()));
}

} // namespace
