// The effect dialog offscreen on the bundle's nib over clips made by ffmpeg: same and mixed
// ranges, the first item edited in place and put back by Cancel or by a failed showing, OK
// spreading the effect over each item's play range, the effect's ends snapped to the play
// range, the preview rebuilt (or not) on each kind of change, the option sheet's answer and its
// still (never black), and the preview volume carried to the next showing.
#include "testing/cineloom/ui/DialogTestSupport.h"

#include "cineloom/ui/dialogs/DialogSupport.h"
#include "cineloom/ui/dialogs/EffectController.h"
#include "cineloom/ui/dialogs/EffectOptionController.h"

#include "cineloom/engine/model/NotificationCodes.h"

#include "cineloom/engine/model/QTAtomParameter.h"

#include "library/Foundation/FoundationException.h"
#include "library/Foundation/NotificationCenter.h"
#include "testing/support/TestSupport.h"
#include "toolbox/MacMemory.h"

#include <QAbstractItemModel>
#include <QListView>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>

using namespace dialogtest;

namespace {

// Notification callback. The owner is the address the observer was registered with, here the
// fixture's vector of codes, so the const is cast away to append to it. Codes are kept in order
// and with repeats, which lets a test demand exactly one post, or none.
void Posted(const void* owner, unsigned long code) {
    static_cast<std::vector<unsigned long>*>(const_cast<void*>(owner))->push_back(code);
}

// Copies the handle's contents, so a snapshot taken before a showing stays comparable after the
// model's parameter has been changed or replaced. A null handle gives an empty vector.
std::vector<UInt8> Bytes(Handle h) {
    if (!h)
        return {};
    const UInt8* p = reinterpret_cast<const UInt8*>(*h);
    return std::vector<UInt8>(p, p + GetHandleSize(h));
}

// Reads the red balance back out of the parameter the effect holds, so the tests check the stored
// data rather than a control's text. The values start at -1, which none of the tests expects, so a
// red that was never filled in fails the comparison.
long RedOf(const MVModelEffect* effect) {
    QTAtomEffectParameter p;
    p.SetParameter(effect->HeldParameter());
    long r = -1, g = -1, b = -1;
    p.GetRGBColorBalanceParameter(&r, &g, &b);
    return r;
}

class Effect : public DialogTest {
protected:
    void SetUp() override {
        DialogTest::SetUp();
        controller.Init();
        // The notification center is global and keeps the address of this fixture's vector, so
        // TearDown has to remove the observer before the vector is destroyed.
        gNotificationCenter.AddObserver(&posted, Posted);
    }
    void TearDown() override {
        gNotificationCenter.RemoveObserver(&posted);
        DialogTest::TearDown();
    }
    WindowRef Dialog() const { return controller.GetWindow(); }
    QListView* List() {
        return static_cast<QListView*>(
            vardo::hit::ControlWidget(CNLControl(Dialog(), kCNLEffectTypeDataBrowserCtlID)));
    }
    // Rows count from 1. The row starts at 0 and stays so when nothing is selected, which is what
    // the mixed ranges expect.
    DataBrowserItemID Selected() {
        DataBrowserItemID row = 0;
        SelectedListRow(CNLControl(Dialog(), kCNLEffectTypeDataBrowserCtlID), &row);
        return row;
    }
    // Takes the same 1-based row as Selected(), while the Qt model counts from 0, so row 5 is
    // index 4. The click goes to the viewport because that is the widget in which an item view
    // receives its mouse events.
    void ClickRow(int row) {
        QListView* list = List();
        const QRect r = list->visualRect(list->model()->index(row - 1, 0));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, r.center());
    }
    void Press(SInt32 id) {
        QTest::mouseClick(
            static_cast<QPushButton*>(vardo::hit::ControlWidget(CNLControl(Dialog(), id))),
            Qt::LeftButton);
    }
    // Writes an item's effect straight into the model, past the dialog, to prepare a test. The
    // balance values default to 100, the neutral setting that the mixed range test also expects
    // after a reset.
    void SetEffect(short item, MVMEffectType type, long red = 100, long green = 100,
                   long blue = 100) {
        MVModelEffect* e = model.GetMovieEffect(item);
        e->SetEffectType(type);
        QTAtomContainer p = MakeStoredEffectParameter(type, red, green, blue, 0, 0);
        // A type without a stored parameter gives no container. The old parameter is then cleared,
        // so that values from an earlier call do not stay behind under the new type. A container
        // made here is also disposed here.
        if (p) {
            e->SetEffectParameter(p);
            QTDisposeAtomContainer(p);
        } else {
            e->ClearEffectParameter();
        }
    }
    void SetPlayRange(short item, double start, double end) {
        model.GetMovieTime(item)->SetPlayStartTime(start);
        model.GetMovieTime(item)->SetPlayEndTime(end);
    }
    // Runs the work on the option sheet once it is the front window.
    void WhenSheetShows(std::function<void(WindowRef)> work) {
        // A zero timer that posts itself again until the front window has the red balance field,
        // so another window in front, such as an alert, is waited out. The work is captured by
        // value because this call has returned long before the timer fires.
        QTimer::singleShot(0, [this, work] {
            WindowRef front = FrontNonFloatingWindow();
            if (front && CNLControl(front, kCNLEffectOptionRBalanceTextCtlID))
                work(front);
            else
                WhenSheetShows(work);
        });
    }
    // Shows the dialog with the steps run in its loop; 0, or the code of what it threw.
    long Show(short first, short last, std::vector<std::function<void()>> steps) {
        // The steps are queued first because ShowEffectDialog runs the modal loop and returns
        // after the dialog has closed. The last step therefore has to press OK or Cancel. Since
        // Show outlives its steps, they may capture the test's locals by reference.
        if (!steps.empty())
            QueueSteps(Dialog(), std::move(steps));
        try {
            controller.ShowEffectDialog(first, last);
        } catch (const FoundationException& e) {
            // Turns the exception into its code, so that a test can compare a failed showing with
            // a number. Exceptions not derived from FoundationException pass on to the test
            // framework.
            return e.GetCode();
        }
        return 0;
    }

    EffectController controller{&model, &exporter};
    std::vector<unsigned long> posted;
};

} // namespace

// No steps are queued, since a bad range has to be refused before the modal loop starts. With one
// item on the storyboard, 0 to 1 runs past the end and 1 to 0 is reversed as well.
TEST_F(Effect, BadRangesFailWith1003) {
    EXPECT_EQ(Show(-1, -1, {}), 1003) << "an empty storyboard";
    AddToStoryBoard(Clip("a.mov", 1.0));
    EXPECT_EQ(Show(0, 1, {}), 1003);
    EXPECT_EQ(Show(1, 0, {}), 1003);
    EXPECT_FALSE(IsWindowVisible(Dialog()));
}

TEST_F(Effect, SameItemsSelectTheirRowAndOkSpreadsTheEffectOverEachPlayRange) {
    const std::string clip = Clip("a.mov", 2.0);
    for (int i = 0; i < 3; ++i)
        AddToStoryBoard(clip);
    // The play ranges differ while the effects are equal, so the items still count as the same.
    // Each effect starts and ends 0.2 s inside its range: the second runs from 0.7 to 1.3 and must
    // come out as 0.5 to 1.5 after OK. An effect left alone, or one given another item's times,
    // would fail.
    const double ranges[3][2] = {{0.0, 2.0}, {0.5, 1.5}, {0.2, 1.9}};
    for (short i = 0; i < 3; ++i) {
        SetPlayRange(i, ranges[i][0], ranges[i][1]);
        SetEffect(i, kMVMEffectRGBColorBalance, 150, 90, 100);
        model.GetMovieEffect(i)->SetEffectStartTime(ranges[i][0] + 0.2);
        model.GetMovieEffect(i)->SetEffectEndTime(ranges[i][1] - 0.2);
    }
    EXPECT_EQ(Show(0, 2,
                   {[&] {
                        EXPECT_EQ(Selected(), 2u);
                        EXPECT_EQ(List()->model()->rowCount(), 6)
                            << "brightness and contrast is not offered";
                        EXPECT_TRUE(IsControlActive(CNLControl(Dialog(), kCNLEffectOptionButtonCtlID)));
                        EXPECT_FALSE(IsControlVisible(CNLControl(Dialog(), kCNLEffectTrimBarCtlID)));
                        // A range has no preview movie and no trim bar; the movie box shows a
                        // localized message instead.
                        EXPECT_EQ(controller.GetPreviewMovie(), nullptr);
                        EXPECT_EQ(StdString(controller.GetMovieBox()->GetMessage()),
                                  BundleLocalizedText("EffectMovieMessage"));
                        Press(kCNLEffectOkCtlID);
                    }}),
              0);
    for (short i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const MVModelEffect* e = model.GetMovieEffect(i);
        EXPECT_EQ(e->GetEffectType(), kMVMEffectRGBColorBalance);
        EXPECT_EQ(RedOf(e), 150);
        EXPECT_DOUBLE_EQ(e->GetEffectStartTime(), ranges[i][0]);
        EXPECT_DOUBLE_EQ(e->GetEffectEndTime(), ranges[i][1]);
    }
    // One post for the whole range, not one for each of the three items.
    EXPECT_EQ(posted, (std::vector<unsigned long>{kCNLNotificationChangeStoryBoard}));
}

TEST_F(Effect, MixedItemsShowNoRowResetTheFirstWhileOpenAndCancelOrOkRestoreItExactly) {
    const std::string clip = Clip("a.mov", 1.0);
    AddToStoryBoard(clip);
    AddToStoryBoard(clip);
    // Both ways for two items to differ: by type, and by parameter with the same type (red 150
    // against 120). The second case also shows that OK without a selected row applies nothing and
    // acts like Cancel.
    struct Case {
        const char* name;
        MVMEffectType second;
        long secondRed;
        SInt32 button;
    } cases[] = {
        {"another type, Cancel", kMVMEffectSepia, 100, kCNLEffectCancelCtlID},
        {"other balance values, OK without a row", kMVMEffectRGBColorBalance, 120,
         kCNLEffectOkCtlID},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Red 150 and blue 40 both differ from the default 100, so a reset that was not undone
        // shows up in the byte comparison.
        SetEffect(0, kMVMEffectRGBColorBalance, 150, 100, 40);
        SetEffect(1, c.second, c.secondRed);
        const std::vector<UInt8> before = Bytes(model.GetMovieEffect(0)->HeldParameter());
        EXPECT_EQ(Show(0, 1,
                       {[&] {
                            EXPECT_EQ(Selected(), 0u);
                            EXPECT_EQ(RedOf(model.GetMovieEffect(0)), 100)
                                << "the first item's parameter is its type's default";
                            Press(c.button);
                        }}),
                  0);
        EXPECT_EQ(Bytes(model.GetMovieEffect(0)->HeldParameter()), before);
        EXPECT_EQ(model.GetMovieEffect(1)->GetEffectType(), c.second);
    }
    // The codes of both cases add up in the vector, so this covers Cancel as well as OK without a
    // row.
    EXPECT_TRUE(posted.empty());
}

TEST_F(Effect, AFailedShowingOfMixedItemsPutsTheFirstItemsEffectBack) {
    const std::string clip = Clip("a.mov", 1.0);
    AddToStoryBoard(clip);
    AddToStoryBoard(clip);
    SetEffect(0, kMVMEffectRGBColorBalance, 150, 100, 40);
    // A second type makes the range mixed, which is what causes the first item's parameter to be
    // reset on opening.
    SetEffect(1, kMVMEffectEmboss);
    const std::vector<UInt8> before = Bytes(model.GetMovieEffect(0)->HeldParameter());
    // The list's calls fail once the parameter has been reset.
    DisposeControl(CNLControl(Dialog(), kCNLEffectTypeDataBrowserCtlID));
    // Any code but 0 will do, because it comes from the failing list call. What counts is that the
    // window is hidden and the first item has its old parameter again, although neither OK nor
    // Cancel was pressed.
    EXPECT_NE(Show(0, 1, {}), 0);
    EXPECT_FALSE(IsWindowVisible(Dialog()));
    EXPECT_EQ(Bytes(model.GetMovieEffect(0)->HeldParameter()), before);
    EXPECT_EQ(RedOf(model.GetMovieEffect(0)), 150);
}

TEST_F(Effect, OneItemsEndsSnapOntoThePlayRangeAndCancelRestoresTheEffect) {
    AddToStoryBoard(Clip("a.mov", 2.0));
    SetPlayRange(0, 0.5, 1.8);
    SetEffect(0, kMVMEffectSepia);
    // The start lies 0.005 s after the play start and snaps onto it, from 0.505 to 0.5. The end,
    // 0.6 s before the play end, stays at 1.2.
    model.GetMovieEffect(0)->SetEffectStartTime(0.505);
    model.GetMovieEffect(0)->SetEffectEndTime(1.2);
    EXPECT_EQ(Show(0, 0,
                   {[&] {
                        EXPECT_EQ(Selected(), 3u);
                        EXPECT_FALSE(IsControlActive(CNLControl(Dialog(), kCNLEffectOptionButtonCtlID)));
                        EXPECT_DOUBLE_EQ(model.GetMovieEffect(0)->GetEffectStartTime(), 0.5);
                        double in = 0, out = 0;
                        controller.GetTrimmingBar()->GetInOutPoint(in, out);
                        // The bar measures from the play start, while the model's times are those
                        // of the clip: 0.5 - 0.5 gives 0.0, and 1.2 - 0.5 gives 0.7.
                        EXPECT_NEAR(in, 0.0, 1e-4);
                        EXPECT_NEAR(out, 0.7, 1e-4);
                        EXPECT_TRUE(controller.GetMovieBox()->GetEffectMark());
                        // The result is checked in the next step, once the dialog's loop has had a
                        // turn to handle the new selection.
                        ClickRow(5);
                    },
                    [&] {
                        EXPECT_EQ(model.GetMovieEffect(0)->GetEffectType(), kMVMEffectEmboss);
                        Press(kCNLEffectCancelCtlID);
                    }}),
              0);
    const MVModelEffect* e = model.GetMovieEffect(0);
    EXPECT_EQ(e->GetEffectType(), kMVMEffectSepia);
    EXPECT_DOUBLE_EQ(e->GetEffectStartTime(), 0.5) << "the snapped start is what was saved";
    EXPECT_DOUBLE_EQ(e->GetEffectEndTime(), 1.2);
    EXPECT_EQ(controller.GetPreviewMovie(), nullptr);
}

TEST_F(Effect, ThePreviewIsRebuiltOnlyForRealChangesAndPlaysOnlyForANewEffect) {
    AddToStoryBoard(Clip("a.mov", 3.0));
    // The play range starts at 0, so the trim bar's times and the model's effect times are the
    // same numbers throughout this test.
    SetPlayRange(0, 0.0, 3.0);
    SetEffect(0, kMVMEffectSepia);
    model.GetMovieEffect(0)->SetEffectStartTime(1.0);
    model.GetMovieEffect(0)->SetEffectEndTime(2.5);
    // Declared outside the steps because the second step compares against it after the first has
    // returned.
    Movie first = nullptr;
    EXPECT_EQ(Show(0, 0,
                   {[&] {
                        first = controller.GetPreviewMovie();
                        ASSERT_NE(first, nullptr);
                        // The in point moved by less than 0.001 s: nothing.
                        controller.GetTrimmingBar()->SetInOutPoint(1.0004, 2.5);
                        SendCommandToWindow(Dialog(), 'EfcS');
                        EXPECT_EQ(controller.GetPreviewMovie(), first);
                        // The model keeps exactly 1.0. The ignored move is not stored either, so
                        // the bar and the model may differ by less than the threshold.
                        EXPECT_DOUBLE_EQ(model.GetMovieEffect(0)->GetEffectStartTime(), 1.0);
                        // Another row: rebuilt, playing from the effect's start.
                        ClickRow(4);
                    },
                    [&] {
                        Movie rebuilt = controller.GetPreviewMovie();
                        ASSERT_NE(rebuilt, nullptr);
                        EXPECT_NE(rebuilt, first);
                        EXPECT_NE(GetMovieRate(rebuilt), 0);
                        // The wide tolerance allows for the movie already running when it is read.
                        // The check after the trim uses 0.05, as that movie stands still.
                        EXPECT_NEAR(controller.GetMovieBox()->GetCurrentTime(), 1.0, 0.25);
                        // The in point moved: rebuilt at the same time, standing still.
                        controller.GetMovieBox()->SetCurrentTime(2.0);
                        // A move of 0.5 s is a real change. The preview was put at 2.0 beforehand,
                        // away from both the old start 1.0 and the new start 0.5, so a rebuild
                        // that jumped to the effect's start would be noticed.
                        controller.GetTrimmingBar()->SetInOutPoint(0.5, 2.5);
                        SendCommandToWindow(Dialog(), 'EfcS');
                        EXPECT_NE(controller.GetPreviewMovie(), rebuilt);
                        EXPECT_EQ(GetMovieRate(controller.GetPreviewMovie()), 0);
                        EXPECT_NEAR(controller.GetMovieBox()->GetCurrentTime(), 2.0, 0.05);
                        EXPECT_DOUBLE_EQ(model.GetMovieEffect(0)->GetEffectStartTime(), 0.5);
                        Press(kCNLEffectOkCtlID);
                    }}),
              0);
    EXPECT_EQ(model.GetMovieEffect(0)->GetEffectType(), kMVMEffectBlackWhite);
    EXPECT_DOUBLE_EQ(model.GetMovieEffect(0)->GetEffectStartTime(), 0.5)
        << "one item keeps the trimmed start";
}

TEST_F(Effect, AnAcceptedOptionSheetRebuildsAtTheSameTimeWithoutPlaying) {
    AddToStoryBoard(Clip("a.mov", 2.0));
    SetEffect(0, kMVMEffectRGBColorBalance, 100, 100, 100);
    model.GetMovieEffect(0)->SetEffectEndTime(2.0);
    bool sheetHadPicture = false;
    EXPECT_EQ(Show(0, 0,
                   {[&] {
                        Movie before = controller.GetPreviewMovie();
                        controller.GetMovieBox()->SetCurrentTime(1.2);
                        // The sheet's own loop runs these.
                        QTimer::singleShot(0, [&] {
                            WindowRef sheet = FrontNonFloatingWindow();
                            ControlRef red = CNLControl(sheet, kCNLEffectOptionRBalanceTextCtlID);
                            ASSERT_NE(red, nullptr);
                            // The still drawn in the sheet's framed preview box (120 x 90,
                            // centred in the nib's pane at 350, 16, 130 x 130).
                            Settle(sheet);
                            // The 120 x 90 box centred in the 130 x 130 pane begins at x = 350 + 5
                            // = 355 and y = 16 + 20 = 36. Point 354, 60 is thus on the frame just
                            // left of the picture, and its grey is there when a still is shown.
                            sheetHadPicture =
                                PixelAt(sheet, 354, 60) == (Rgb{0x80, 0x80, 0x80});
                            CFStringRef text = CreateCFString("30");
                            SetControlData(red, kControlEditTextPart, kControlEditTextCFStringTag,
                                           sizeof text, &text);
                            CFRelease(text);
                            SendCommandToWindow(sheet, 'ok  ');
                        });
                        // Returns after the sheet has closed, so the lines below see its result;
                        // the timer had to be set up before. The entered 30 counts from the
                        // neutral 100, which gives a red of 130.
                        SendCommandToWindow(Dialog(), 'EfcO');
                        EXPECT_EQ(RedOf(model.GetMovieEffect(0)), 130);
                        ASSERT_NE(controller.GetPreviewMovie(), before);
                        EXPECT_EQ(GetMovieRate(controller.GetPreviewMovie()), 0);
                        EXPECT_NEAR(controller.GetMovieBox()->GetCurrentTime(), 1.2, 0.05);
                        Press(kCNLEffectCancelCtlID);
                    }}),
              0);
    EXPECT_TRUE(sheetHadPicture);
    // The accepted sheet had already written 130 into the model, so Cancel in the dialog has to
    // undo the sheet's change too.
    EXPECT_EQ(RedOf(model.GetMovieEffect(0)), 100) << "Cancel puts the saved effect back";
}

// The sheet's still is the frame the preview shows, wherever it stands: at its start, in its
// middle, and at its end, where a preview that played through stops and still shows its last
// frame. The still is never a black picture: a frame that cannot be decoded is told, and the
// sheet opens without a still.
TEST_F(Effect, TheSheetShowsThePreviewsFrameEvenAtItsEnd) {
    const std::string clip = Clip("a.mov", 2.0);
    AddToStoryBoard(clip);
    SetEffect(0, kMVMEffectRGBColorBalance, 100, 100, 100);
    model.GetMovieEffect(0)->SetEffectEndTime(2.0);
    // Share of the sheet's preview box (120 x 90 at 355, 36) that is not black.
    auto lit = [](WindowRef sheet) {
        int seen = 0, bright = 0;
        // Samples every fourth pixel, starting 2 pixels inside the box to keep clear of the frame:
        // 22 rows of 29 points, 638 in all. A point counts as lit when its three components add up
        // to more than 48, so a nearly black 16, 16, 16 is still black.
        for (int y = 38; y < 124; y += 4)
            for (int x = 357; x < 473; x += 4) {
                const Rgb c = PixelAt(sheet, x, y);
                ++seen;
                bright += c.r + c.g + c.b > 48;
            }
        return double(bright) / seen;
    };
    struct Case {
        const char* where;
        double fraction;  // of the preview's duration
        bool damaged;     // the clip's pictures overwritten
    } cases[] = {{"start", 0.0, false}, {"middle", 0.5, false}, {"end", 1.0, false}, {"damaged", 0.5, true}};
    // The damaged case has to stay last, because it overwrites the clip that the other cases play.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        if (c.damaged) {
            // The middle of the file, where the pictures are, zeroed; its index at the end stays.
            std::string bytes = vardo::test::ReadFile(clip);
            ASSERT_GT(bytes.size(), 10000u);
            // Zeroes the file from 5 % to 85 % of its length; of 100000 bytes, those from 5000 up
            // to 85000. Both ends stay intact, so the preview can still be built and it is the
            // decoding of the frame that fails.
            std::fill(bytes.begin() + long(bytes.size() / 20), bytes.begin() + long(bytes.size() * 17 / 20), '\0');
            ASSERT_TRUE(vardo::test::WriteFile(clip, bytes));
        }
        // Alerts gather across the cases, and the damaged case demands exactly one.
        asked.clear();
        // The starting values fail the checks for an intact clip if the sheet never appears and
        // its step never runs.
        double shown = -1;
        bool framed = false;
        EXPECT_EQ(Show(0, 0,
                       {[&] {
                            Movie preview = controller.GetPreviewMovie();
                            ASSERT_NE(preview, nullptr);
                            // The duration is in units of the movie's time scale, so 1200 units at
                            // 600 per second are 2 seconds. The cast keeps the fraction.
                            const double seconds =
                                double(GetMovieDuration(preview)) / GetMovieTimeScale(preview);
                            controller.GetMovieBox()->SetCurrentTime(seconds * c.fraction);
                            // Set up before the command that opens the sheet, because that command
                            // does not return until the sheet has been dismissed.
                            WhenSheetShows([&](WindowRef sheet) {
                                Settle(sheet);
                                shown = lit(sheet);
                                framed = PixelAt(sheet, 354, 60) == (Rgb{0x80, 0x80, 0x80});
                                SendCommandToWindow(sheet, 'not!');
                            });
                            SendCommandToWindow(Dialog(), 'EfcO');
                            Press(kCNLEffectCancelCtlID);
                        }}),
                  0);
        if (!c.damaged) {
            EXPECT_TRUE(framed);
            EXPECT_GT(shown, 0.5) << "the still is black" << AskedTexts();
            EXPECT_TRUE(asked.empty()) << AskedTexts();
            continue;
        }
        EXPECT_FALSE(framed) << "a still was shown, " << shown << " of it lit";
        ASSERT_EQ(asked.size(), 1u) << "the failure is told" << AskedTexts();
        EXPECT_EQ(asked[0].alertType, kAlertStopAlert) << AskedTexts();
    }
}

TEST_F(Effect, ThePreviewVolumeIsCarriedToTheNextShowing) {
    AddToStoryBoard(Clip("a.mov", 1.0));
    EXPECT_EQ(Show(0, 0,
                   {[&] {
                        // Full volume is 256, so 64 is a quarter. Choosing another row builds a
                        // new movie, which must take the volume over from the one it replaces.
                        SetMovieVolume(controller.GetPreviewMovie(), 64);
                        ClickRow(3);
                    },
                    [&] {
                        EXPECT_EQ(GetMovieVolume(controller.GetPreviewMovie()), 64);
                        // A second value, set on the rebuilt movie just before Cancel, shows that
                        // the latest volume is the one carried over and that Cancel does not undo
                        // it as it does the effect.
                        SetMovieVolume(controller.GetPreviewMovie(), 96);
                        Press(kCNLEffectCancelCtlID);
                    }}),
              0);
    EXPECT_EQ(Show(0, 0,
                   {[&] { ClickRow(5); },
                    [&] {
                        EXPECT_EQ(GetMovieVolume(controller.GetPreviewMovie()), 96);
                        Press(kCNLEffectCancelCtlID);
                    }}),
              0);
}

TEST_F(Effect, AStillThatCannotBeMadeIsShownAndTheSheetOpensWithoutIt) {
    const std::string clip = Clip("a.mov", 2.0);
    AddToStoryBoard(clip);
    SetEffect(0, kMVMEffectRGBColorBalance, 100, 100, 100);
    // Both start at the value that fails its check, so the test cannot pass without the sheet's
    // step having run.
    bool sheetOpened = false, sheetHadPicture = true;
    EXPECT_EQ(Show(0, 0,
                   {[&] {
                        // The work folder goes away: the still's movie cannot be built.
                        std::filesystem::rename(work, work + ".gone");
                        // The failure's alert comes first; then the sheet.
                        WhenSheetShows([&](WindowRef sheet) {
                            sheetOpened = true;
                            Settle(sheet);
                            sheetHadPicture = PixelAt(sheet, 354, 60) == (Rgb{0x80, 0x80, 0x80});
                            SendCommandToWindow(sheet, 'not!');
                        });
                        SendCommandToWindow(Dialog(), 'EfcO');
                        // The sheet has closed by now, so the folder was missing for the whole
                        // attempt to make the still. It has to be back before the dialog goes on
                        // and the fixture is torn down.
                        std::filesystem::rename(work + ".gone", work);
                        Press(kCNLEffectCancelCtlID);
                    }}),
              0);
    EXPECT_TRUE(sheetOpened);
    EXPECT_FALSE(sheetHadPicture);
    EXPECT_FALSE(asked.empty()) << "the failure is shown";
    // The check above does not stop the test when it fails, so an empty list is guarded against
    // here before its first element is read.
    EXPECT_EQ(asked.empty() ? 0 : asked[0].alertType, kAlertStopAlert) << AskedTexts();
}
