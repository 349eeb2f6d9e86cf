// The trim still dialog on the bundle's nib over stills and clips made by ffmpeg: the length's
// limits with the validator's note, a typed value cut to tenths, a new length that cuts a
// caption or a transition asked about first and clipped after the sheet's OK, and Cancel.
#include "cineloom/ui/dialogs/tests/support/TrimTestSupport.h"

#include "cineloom/ui/dialogs/TrimStillController.h"

#include "cineloom/engine/model/NotificationCodes.h"

#include "library/Foundation/FoundationException.h"
#include "library/Foundation/NotificationCenter.h"

using namespace dialogtest;

namespace {

// The notification callback. The owner pointer is the key given to AddObserver, here the vector
// itself, so the cast leads back to the list. Each code is appended, so a notification sent twice
// shows up as two entries.
void Posted(const void* owner, unsigned long code) {
    static_cast<std::vector<unsigned long>*>(const_cast<void*>(owner))->push_back(code);
}

// Drives the still controller through queued steps, as a user would: type a length, send a
// command, answer a sheet. Alerts and sheets collect in asked and notifications in posted, so a
// test can check what was asked and announced as well as the range left in the model.
class TrimStill : public DialogTest {
protected:
    void SetUp() override {
        DialogTest::SetUp();
        controller.Init();
        gNotificationCenter.AddObserver(&posted, Posted);
    }
    void TearDown() override {
        // The notification center is global and holds a pointer to a member of this fixture, so
        // the observer must go before the fixture is destroyed.
        gNotificationCenter.RemoveObserver(&posted);
        DialogTest::TearDown();
    }
    WindowRef Dialog() const { return controller.GetWindow(); }
    // The counter gives each still its own file name, s0.jpg, then s1.jpg. It keeps rising when a
    // test calls model.Init() again, so a later pass does not reuse a file.
    void AddStill() { AddToStoryBoard(StillImage(dir.Path("s" + std::to_string(stills++) + ".jpg"))); }
    // Queues the steps before the call, which does not return until the dialog is done. The code
    // of a FoundationException is handed back, 0 otherwise.
    long Show(short item, std::vector<std::function<void()>> steps) {
        QueueSteps(Dialog(), std::move(steps));
        try {
            controller.ShowTrimStillDialog(item);
        } catch (const FoundationException& e) {
            return e.GetCode();
        }
        return 0;
    }
    // Takes text and not a number, so that a test can enter what a user might, such as "2.47" or a
    // value out of range.
    std::function<void()> Type(const std::string& text) {
        return [this, text] { TypeInto(Dialog(), kCNLTrimStillDurationTextBoxCtlID, text); };
    }
    std::function<void()> Command(UInt32 id) {
        return [this, id] { SendCommandToWindow(Dialog(), id); };
    }
    double End(short item) { return model.GetMovieTime(item)->GetPlayEndTime(); }

    TrimStillController controller{&model, &exporter};
    std::vector<unsigned long> posted;
    int stills = 0;
};

} // namespace

TEST_F(TrimStill, TheLengthIsKeptWithinHalfASecondAndNinetyNineAndAHalf) {
    AddStill();
    // The rest of the test means nothing if the item was taken for a clip.
    ASSERT_EQ(model.GetMovie(0)->GetMovieType(), kMVMMovieTypeStill);
    struct Case {
        const char* typed;
        bool accepted;
        // Both limits are themselves accepted. 2.47 gives 2.4 where rounding would give 2.5, so
        // the value is cut. For the refused values this field is not used.
        double end;
    } cases[] = {{"0.4", false, 0}, {"99.6", false, 0}, {"0.5", true, 0.5}, {"99.5", true, 99.5},
                 {"2.47", true, 2.4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        asked.clear();
        // The model is kept from case to case, so the length a refused value must leave alone is
        // read anew each time.
        const double before = End(0);
        std::vector<std::function<void()>> steps = {Type(c.typed), Command('ok  ')};
        // A refused value leaves the dialog open, so this extra step checks the alert and then
        // cancels; without it Show would not return.
        if (!c.accepted)
            steps.push_back([&] {
                EXPECT_TRUE(IsWindowVisible(Dialog())) << "a refused value keeps the dialog";
                ASSERT_EQ(asked.size(), 1u);
                EXPECT_EQ(asked[0].message.toStdString(), "Input value is invalid.");
                EXPECT_EQ(asked[0].informative.toStdString(),
                          "You must input numerical value from 0.5 to 99.5.");
                SendCommandToWindow(Dialog(), 'not!');
            });
        EXPECT_EQ(Show(0, steps), 0);
        EXPECT_FALSE(IsWindowVisible(Dialog()));
        EXPECT_DOUBLE_EQ(End(0), c.accepted ? c.end : before) << AskedTexts();
    }
}

TEST_F(TrimStill, TheMovieBoxPaneRebuildsThePreviewAtTheTypedLengthCutToTenths) {
    AddStill();
    // Filled in by a step while the dialog is open. If that step never ran, the 0 would fail the
    // check after Show.
    double previewLength = 0;
    EXPECT_EQ(Show(0, {Type("2.47"), Command('TrSB'),
                       [&] {
                           Movie m = controller.GetPreviewMovie();
                           ASSERT_NE(m, nullptr);
                           // A movie's duration is in units of its time scale, so the division
                           // gives seconds: 1440 units at a scale of 600 are 2.4 s.
                           previewLength = double(GetMovieDuration(m)) / GetMovieTimeScale(m);
                           EXPECT_DOUBLE_EQ(End(0), 2.4) << "the working value in the model";
                           EXPECT_TRUE(posted.empty()) << "a live edit posts nothing";
                       },
                       Command('ok  ')}),
              0);
    EXPECT_NEAR(previewLength, 2.4, 0.04);
    EXPECT_DOUBLE_EQ(End(0), 2.4);
    // Exactly one entry: OK announces the change once, and the live edit before it added nothing.
    EXPECT_EQ(posted, std::vector<unsigned long>{kCNLNotificationChangeStoryBoard});
}

TEST_F(TrimStill, CancelAfterEditsRestoresTheExactRange) {
    AddStill();
    // Not a whole number of tenths, so a Cancel that went back through the text box's value would
    // give 3.3 and fail.
    model.GetMovieTime(0)->SetPlayEndTime(3.3333);
    EXPECT_EQ(Show(0, {Type("7.5"), Command('TrSA'), Type("1.5"), Command('TrSB'),
                       [&] { EXPECT_DOUBLE_EQ(End(0), 1.5); }, Command('not!')}),
              0);
    EXPECT_DOUBLE_EQ(model.GetMovieTime(0)->GetPlayStartTime(), 0.0);
    EXPECT_DOUBLE_EQ(End(0), 3.3333);
    // The edits changed the model for a while, but after Cancel there is no change to announce.
    EXPECT_TRUE(posted.empty());
}

TEST_F(TrimStill, ALengthThatCutsACaptionAsksFirstAndClipsAfterTheSheetsOk) {
    AddStill();
    MVModelText* text = model.GetMovieText(0);
    text->SetTextKind(kMVMTextUp);
    text->SetTextData(CFSTR("Hello"));
    text->SetTextStartTime(0.0);
    // The caption fills the whole still, so any shorter length cuts it.
    text->SetTextEndTime(End(0));
    const double before = End(0);
    // Makes sure that the 2.0 typed below really shortens the still; otherwise no sheet would be
    // due.
    ASSERT_GT(before, 2.0);
    // The sheet's Cancel first: the dialog stays open and nothing is clipped.
    vardo::hit::SetInteractionHook([this](const vardo::hit::InteractionRequest& r) {
        asked.push_back(r);
        return SInt32(r.kind == vardo::hit::InteractionRequest::Sheet && asked.size() == 1 ? 2 : 1);
    });
    EXPECT_EQ(Show(0, {Type("2.0"), Command('ok  '),
                       [&] {
                           // The sheet answers on the next turn of the loop.
                       },
                       [&] {
                           ASSERT_EQ(asked.size(), 1u);
                           EXPECT_EQ(asked[0].message.toStdString(),
                                     BundleLocalizedText("Trim change title"));
                           EXPECT_TRUE(IsWindowVisible(Dialog()));
                           // The warning must count as closed after its Cancel, so that the next
                           // OK can ask again; the two requests counted at the end rely on it.
                           EXPECT_FALSE(controller.IsCutWarningShown());
                           EXPECT_DOUBLE_EQ(text->GetTextEndTime(), before) << "not clipped yet";
                       },
                       // OK again, and this time the sheet's OK.
                       Command('ok  '), [] {}, [] {}}),
              0);
    EXPECT_EQ(asked.size(), 2u) << AskedTexts();
    EXPECT_DOUBLE_EQ(End(0), 2.0);
    EXPECT_LE(text->GetTextEndTime(), 2.0 + 1e-9);
    // OK was pressed twice, but the attempt stopped at the sheet posted nothing.
    EXPECT_EQ(posted, std::vector<unsigned long>{kCNLNotificationChangeStoryBoard});
}

TEST_F(TrimStill, ALengthThatCutsTheTransitionIntoOrOutOfTheItemAsksFirst) {
    // clip, still, clip: the still is item 1, with a transition into it and one out of it.
    for (int into = 0; into < 2; ++into) {
        SCOPED_TRACE(into ? "into the item" : "out of the item");
        model.Init();
        asked.clear();
        posted.clear();
        AddToStoryBoard(Clip("a.mov", 3.0));
        AddStill();
        AddToStoryBoard(Clip("a.mov", 3.0));
        // Transition 0 joins items 0 and 1 and transition 1 joins items 1 and 2, so seen from the
        // still they lead in and out.
        MVModelTransition* t = model.GetMovieTransition(short(into ? 0 : 1));
        t->SetTransitionType(kMVMTransitionCrossFade);
        t->SetTransitionDuration(1.5);
        EXPECT_EQ(Show(1, {Type("1.0"), Command('ok  '), [] {}, [] {}}), 0);
        ASSERT_EQ(asked.size(), 1u) << "one sheet, answered OK";
        EXPECT_EQ(asked[0].kind, vardo::hit::InteractionRequest::Sheet);
        EXPECT_DOUBLE_EQ(End(1), 1.0);
        // The still plays 1.0 s and its neighbour 3.0 s; half of 1.0 is 0.5, down from 1.5.
        EXPECT_DOUBLE_EQ(t->GetTransitionDuration(), 0.5) << "half the shorter play time";
    }
}

TEST_F(TrimStill, ABadIndexFailsWith1003AndShowsNothing) {
    AddStill();
    // With one item the valid index is 0, so 1 is the first past the end and -1 lies below the
    // start. The step lists are empty because no dialog opens to run them.
    EXPECT_EQ(Show(1, {}), 1003);
    EXPECT_EQ(Show(-1, {}), 1003);
    EXPECT_FALSE(IsWindowVisible(Dialog()));
}
