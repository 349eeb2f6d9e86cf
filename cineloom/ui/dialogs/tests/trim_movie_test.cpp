// The trim movie dialog on the bundle's nib over clips made by ffmpeg: the bar over the whole
// source with the item's range, the ends snapped, the gap, the caution sheet for a cut caption
// or transition, Cancel, and a preview that cannot be built leaving the item's range as it was.
#include "cineloom/ui/dialogs/tests/support/TrimTestSupport.h"

#include "cineloom/ui/dialogs/TrimDialogSupport.h"
#include "cineloom/ui/dialogs/TrimMovieController.h"

#include "cineloom/engine/model/NotificationCodes.h"

#include "library/Foundation/FoundationException.h"
#include "library/Foundation/NotificationCenter.h"

#include <filesystem>

using namespace dialogtest;

namespace {

// Runs the controller against a storyboard built by each test. SetUp must let DialogTest set
// itself up before controller.Init(), since the steps need the controller's window. A test hands
// Show a list of steps that act as the user while the dialog is open, then checks the model once
// it has closed.
class TrimMovie : public DialogTest {
protected:
    void SetUp() override {
        DialogTest::SetUp();
        controller.Init();
    }
    WindowRef Dialog() const { return controller.GetWindow(); }
    // The steps are queued first because ShowTrimMovieDialog returns only when the dialog is done,
    // so nothing after the call could drive it. A FoundationException becomes its code and a
    // normal return becomes 0; any other exception passes on to the test.
    long Show(short item, std::vector<std::function<void()>> steps) {
        QueueSteps(Dialog(), std::move(steps));
        try {
            controller.ShowTrimMovieDialog(item);
        } catch (const FoundationException& e) {
            return e.GetCode();
        }
        return 0;
    }
    // What the bar does at the end of a drag.
    std::function<void()> Trim(double in, double out) {
        // The arguments are captured by value because the step runs later, from the queue. Setting
        // the points alone is not what a drag does: the 'TrMS' command has to follow.
        return [this, in, out] {
            controller.GetTrimmingBar()->SetInOutPoint(in, out);
            SendCommandToWindow(Dialog(), 'TrMS');
        };
    }
    std::function<void()> Command(UInt32 id) {
        return [this, id] { SendCommandToWindow(Dialog(), id); };
    }
    // Reads the model itself, so a step sees the working range during the dialog and a check after
    // Show sees what was left behind.
    const MVModelPlayTime& Play(short item) { return *model.GetMovieTime(item); }
    std::string Length() { return TextOf(Dialog(), kCNLTrimMovieDurationStaticTextCtlID, false); }

    TrimMovieController controller{&model, &exporter};
};

} // namespace

TEST_F(TrimMovie, AnUntrimmedItemHasTheThumbsAtBothEndsAndTheEndsSnap) {
    AddToStoryBoard(Clip("a.mov", 4.0));
    // The encoded clip may differ a little from 4 seconds, so later checks use the measured
    // duration and not 4.0.
    const double duration = model.GetMovie(0)->GetMovieDuration();
    ASSERT_NEAR(duration, 4.0, 0.05);
    EXPECT_EQ(Show(0, {[&] {
                           TrimmingBarView* bar = controller.GetTrimmingBar();
                           EXPECT_EQ(bar->GetLowValue(), 0);
                           EXPECT_EQ(bar->GetHighValue(), bar->GetMaxValue());
                           // The bar counts in ten-thousandths of a second: 4.0 s gives 40000. The
                           // tolerance of 1 allows for rounding to a whole unit.
                           EXPECT_NEAR(bar->GetMaxValue(), duration * 10000, 1);
                           EXPECT_EQ(Length(), TrimLengthText(duration));
                           EXPECT_FALSE(controller.GetMovieBox()->GetTrimmingMark());
                       },
                       Trim(1.0, 3.0),
                       [&] {
                           EXPECT_DOUBLE_EQ(Play(0).GetPlayStartTime(), 1.0);
                           EXPECT_DOUBLE_EQ(Play(0).GetPlayEndTime(), 3.0);
                           // The text shows the length of the selection, 3.0 - 1.0 = 2.0 s, and
                           // not the out point.
                           EXPECT_EQ(Length(), "0:02.0");
                           EXPECT_TRUE(controller.GetMovieBox()->GetTrimmingMark());
                       },
                       // Within 0.01 s of either end: exactly the end.
                       Trim(0.006, duration - 0.006),
                       [&] {
                           // EXPECT_EQ is deliberate here and on the next check: a snapped end
                           // must be the very value 0.0 or duration, not one that came back nearly
                           // equal from the bar's units.
                           EXPECT_EQ(Play(0).GetPlayStartTime(), 0.0);
                           EXPECT_EQ(Play(0).GetPlayEndTime(), duration);
                       },
                       // The bar keeps half a second between the thumbs.
                       Trim(2.0, 2.1),
                       [&] {
                           // The points asked for are 0.1 s apart. The in point holds and the out
                           // point is pushed up to 2.0 + 0.5 = 2.5.
                           EXPECT_DOUBLE_EQ(Play(0).GetPlayStartTime(), 2.0);
                           EXPECT_DOUBLE_EQ(Play(0).GetPlayEndTime(), 2.5);
                       },
                       Command('ok  ')}),
              0);
    EXPECT_FALSE(IsWindowVisible(Dialog()));
    EXPECT_DOUBLE_EQ(Play(0).GetPlayStartTime(), 2.0);
    EXPECT_DOUBLE_EQ(Play(0).GetPlayEndTime(), 2.5);
    // One item without a caption leaves nothing for the trim to cut, so OK closes the dialog
    // without a question.
    EXPECT_TRUE(asked.empty()) << AskedTexts();
}

TEST_F(TrimMovie, TheLengthTextUsesTheLocalesSeparator) {
    // 83.47 s is one minute and 23.47 s, rounded to tenths as 23.5. Seconds are padded to two
    // digits, and minutes run on past 59 as there is no hours field.
    EXPECT_EQ(TrimLengthText(83.47), "1:23.5");
    EXPECT_EQ(TrimLengthText(0.5), "0:00.5");
    EXPECT_EQ(TrimLengthText(3600.0), "60:00.0");
}

TEST_F(TrimMovie, CancelRestoresTheRangeAndTheTrimmingMark) {
    AddToStoryBoard(Clip("a.mov", 4.0));
    // The item starts out trimmed, so Cancel has to bring back 0.5 to 3.25; resetting to the whole
    // clip would fail.
    model.GetMovieTime(0)->SetPlayStartTime(0.5);
    model.GetMovieTime(0)->SetPlayEndTime(3.25);
    EXPECT_EQ(Show(0, {[&] {
                           double in = 0, out = 0;
                           controller.GetTrimmingBar()->GetInOutPoint(in, out);
                           EXPECT_DOUBLE_EQ(in, 0.5);
                           EXPECT_DOUBLE_EQ(out, 3.25);
                           EXPECT_TRUE(controller.GetMovieBox()->GetTrimmingMark());
                       },
                       Trim(1.0, 2.0), Trim(0.0, 4.0),
                       [&] { EXPECT_FALSE(model.GetStoryBoardItem(0)->IsTrim()); },
                       Command('not!')}),
              0);
    EXPECT_DOUBLE_EQ(Play(0).GetPlayStartTime(), 0.5);
    EXPECT_DOUBLE_EQ(Play(0).GetPlayEndTime(), 3.25);
    EXPECT_TRUE(model.GetStoryBoardItem(0)->IsTrim());
}

TEST_F(TrimMovie, ACutCaptionOrTransitionAsksFirstButATransitionOfTypeNoneNever) {
    struct Case {
        const char* what;
        bool caption;
        short transition;  // the transition with a type, -1 none
        bool asks;
    } cases[] = {{"a caption past the new end", true, -1, true},
                 {"the transition into the item", false, 0, true},
                 {"the transition out of the item", false, 1, true},
                 {"transitions of type none", false, -1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case needs a fresh storyboard, because the items are addressed by index, and an
        // empty list, because the questions are counted per case.
        model.Init();
        asked.clear();
        for (int i = 0; i < 3; ++i)
            AddToStoryBoard(Clip("a.mov", 4.0));
        // Both transitions get a length in every case, even those left at type none. The last case
        // thus shows that the type decides whether to ask, not a length that no longer fits.
        for (short t = 0; t < 2; ++t)
            model.GetMovieTransition(t)->SetTransitionDuration(1.5);
        if (c.transition >= 0)
            model.GetMovieTransition(c.transition)->SetTransitionType(kMVMTransitionCrossFade);
        MVModelText* text = model.GetMovieText(1);
        // The caption runs from 0.5 to 3.5 s, so the new end at 1.0 falls inside it.
        if (c.caption) {
            text->SetTextKind(kMVMTextUp);
            text->SetTextData(CFSTR("Hello"));
            text->SetTextStartTime(0.5);
            text->SetTextEndTime(3.5);
        }
        // The two empty steps give the event loop turns in which the sheet can be answered after
        // OK; the dialog closes only after that answer.
        EXPECT_EQ(Show(1, {Trim(0.0, 1.0), Command('ok  '), [] {}, [] {}}), 0);
        EXPECT_FALSE(IsWindowVisible(Dialog()));
        EXPECT_EQ(asked.size(), c.asks ? 1u : 0u) << AskedTexts();
        EXPECT_DOUBLE_EQ(Play(1).GetPlayEndTime(), 1.0);
        if (c.caption) {
            EXPECT_LE(text->GetTextEndTime(), 1.0 + 1e-9) << "clipped after the sheet's OK";
        }
        if (c.transition >= 0) {
            // A transition may take half of the shorter neighbour: the trimmed item plays 1.0 s
            // against 4.0 s, so 1.5 is cut to 0.5.
            EXPECT_DOUBLE_EQ(model.GetMovieTransition(c.transition)->GetTransitionDuration(), 0.5);
        }
    }
}

TEST_F(TrimMovie, APreviewThatCannotBeBuiltLeavesTheItemsRange) {
    const std::string clip = Clip("a.mov", 4.0);
    AddToStoryBoard(clip);
    // A range other than the whole clip, so that a reset to the full length would show up below.
    model.GetMovieTime(0)->SetPlayStartTime(1.0);
    model.GetMovieTime(0)->SetPlayEndTime(2.0);
    std::filesystem::remove(clip);
    // Removing the file is not enough while the item still has its movie; both go before the
    // preview is asked for.
    model.GetStoryBoardItem(0)->GetMovie()->DelMovie();
    // No steps are queued, as the dialog is not expected to open. The check accepts any code but
    // 0, which Show keeps for success.
    EXPECT_NE(Show(0, {}), 0) << "the builder's failure passes on";
    EXPECT_FALSE(IsWindowVisible(Dialog()));
    EXPECT_DOUBLE_EQ(Play(0).GetPlayStartTime(), 1.0);
    EXPECT_DOUBLE_EQ(Play(0).GetPlayEndTime(), 2.0);
}
