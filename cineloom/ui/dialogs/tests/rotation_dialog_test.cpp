// The editing dialog pattern through the rotation dialog, offscreen on the bundle's nib: the
// range rules, the list's choice for one item and for a mixed range, the preview rebuilt and
// played on a new choice by mouse and by the arrow keys, Cancel and OK with their zoom rules,
// the preview volume carried to the next showing, the preview box per work size, and a preview
// builder failing while the dialog is open.
#include "testing/cineloom/ui/DialogTestSupport.h"

#include "cineloom/ui/dialogs/DialogSupport.h"
#include "cineloom/ui/dialogs/EditingDialog.h"
#include "cineloom/ui/dialogs/RotationController.h"

#include "cineloom/engine/model/MVModelMessageTable.h"
#include "cineloom/engine/model/NotificationCodes.h"

#include "library/Foundation/FoundationException.h"
#include "library/Foundation/NotificationCenter.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QListView>
#include <QPushButton>
#include <QTest>

#include <filesystem>

using namespace dialogtest;

namespace {

// The notification centre passes back just the owner pointer given to AddObserver. That is the
// address of the posted vector, which is not const itself, so the const may be cast away to record
// the code.
void Posted(const void* owner, unsigned long code) {
    static_cast<std::vector<unsigned long>*>(const_cast<void*>(owner))->push_back(code);
}

// Drives the dialog as a user would, with clicks and keys run from inside its modal loop, and
// records the storyboard notices it posts.
class Rotation : public DialogTest {
protected:
    void SetUp() override {
        DialogTest::SetUp();
        controller.Init();
        // Registered after Init, so posted holds notices from the tests' own actions only.
        gNotificationCenter.AddObserver(&posted, Posted);
    }
    void TearDown() override {
        // The centre is global and the vector dies with the fixture; an observer left behind would
        // write into freed memory.
        gNotificationCenter.RemoveObserver(&posted);
        DialogTest::TearDown();
    }
    WindowRef Dialog() const { return controller.GetWindow(); }
    QListView* List() {
        // The list control is backed by a Qt list view, which the tests need for real mouse and
        // key events.
        return static_cast<QListView*>(vardo::hit::ControlWidget(
            CNLControl(Dialog(), kCNLRotationTypeDataBrowserCtlID)));
    }
    // The selected row, 0 when none.
    DataBrowserItemID Selected() {
        DataBrowserItemID row = 0;
        SelectedListRow(CNLControl(Dialog(), kCNLRotationTypeDataBrowserCtlID), &row);
        return row;
    }
    // Rows are counted from 1 as in the data browser, the Qt model from 0. The click goes to the
    // viewport because visualRect is given in its coordinates.
    void ClickRow(int row) {
        QListView* list = List();
        const QRect r = list->visualRect(list->model()->index(row - 1, 0));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, r.center());
    }
    void Press(SInt32 id) {
        QTest::mouseClick(static_cast<QPushButton*>(vardo::hit::ControlWidget(CNLControl(Dialog(), id))),
                          Qt::LeftButton);
    }
    Rect BoundsOf(SInt32 id) {
        Rect r{};
        GetControlBounds(CNLControl(Dialog(), id), &r);
        return r;
    }
    // Sets type and position but not the percentage; a test that needs one sets it separately.
    void Zoom(short item, MVMZoomType type, double left, double top) {
        MVModelZoom* z = model.GetMovieZoom(item);
        z->SetZoomType(type);
        z->SetZoomPosition(left, top);
    }
    // Shows the dialog with the steps run inside its loop; the show operation's answer, or the
    // code of what it threw (-1 for anything else).
    long Show(short first, short last, std::vector<std::function<void()>> steps, bool* answer) {
        // The steps have to be queued before the call, which returns only once the dialog has
        // closed. Bad ranges pass no steps, because no loop would run them.
        if (!steps.empty())
            QueueSteps(Dialog(), std::move(steps));
        try {
            *answer = controller.ShowRotationDialog(first, last, parent);
        } catch (const FoundationException& e) {
            // When the call throws, answer keeps the value the caller gave it, so it says
            // something only if Show returns 0.
            return e.GetCode();
        } catch (...) {
            return -1;
        }
        return 0;
    }

    RotationController controller{&model, &exporter};
    std::vector<unsigned long> posted;
};

// Compares the doubles exactly: a restored zoom is expected to be the saved copy, not a recomputed
// value.
bool SameZoom(const MVModelZoom& a, const MVModelZoom& b) {
    double al = 0, at = 0, bl = 0, bt = 0;
    a.GetZoomPosition(&al, &at);
    b.GetZoomPosition(&bl, &bt);
    return a.GetZoomType() == b.GetZoomType() && a.GetZoomPercent() == b.GetZoomPercent() &&
           al == bl && at == bt;
}

} // namespace

TEST_F(Rotation, BadRangesFailWith1003AndShowNothing) {
    bool answer = false;
    // -1..-1 stands for the whole storyboard, and with no items even that range is empty.
    EXPECT_EQ(Show(-1, -1, {}, &answer), 1003) << "an empty storyboard";
    EXPECT_FALSE(IsWindowVisible(Dialog()));
    const std::string clip = Clip("a.mov", 1.0);
    AddToStoryBoard(clip);
    AddToStoryBoard(clip);
    // Gives item 1 a zoom to lose, since opening the dialog on an item takes its zoom away; a
    // range must be checked before that happens.
    Zoom(1, kMVMZoom200, 10, 20);
    const MVModelZoom saved = *model.GetMovieZoom(1);
    // With two items the valid indexes are 0 and 1. The cases are a reversed range, an end just
    // past the last item, a range wholly outside, a start below -1 and an end far outside.
    struct Case {
        short first, last;
    } cases[] = {{1, 0}, {0, 2}, {2, 2}, {-2, 1}, {1, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.first) + ".." + std::to_string(c.last));
        EXPECT_EQ(Show(c.first, c.last, {}, &answer), 1003);
        EXPECT_FALSE(IsWindowVisible(Dialog()));
    }
    EXPECT_TRUE(SameZoom(*model.GetMovieZoom(1), saved)) << "a bad range touches no zoom";
}

TEST_F(Rotation, AMixedRangeSelectsNoRowAndOkWithoutAChoiceChangesNothing) {
    const std::string clip = Clip("a.mov", 1.0);
    for (int i = 0; i < 3; ++i)
        AddToStoryBoard(clip);
    // One turned item between two unturned ones makes the range mixed.
    model.GetMovieRotation(1)->SetRotationType(kMVMRotationRight90);
    Zoom(0, kMVMZoom150, 5, 6);
    bool answer = true;
    // -1..-1 covers the whole storyboard.
    EXPECT_EQ(Show(-1, -1,
                   {[&] {
                        EXPECT_TRUE(IsWindowVisible(Dialog()));
                        // Row numbers start at 1, so 0 means that nothing is selected.
                        EXPECT_EQ(Selected(), 0u) << "no row for a mixed range";
                        // A range of several items has no preview movie; the box shows a message
                        // instead and the information box is hidden.
                        EXPECT_EQ(controller.GetPreviewMovie(), nullptr);
                        EXPECT_EQ(controller.GetMovieBox()->GetMovie(), nullptr);
                        EXPECT_FALSE(IsControlVisible(
                            CNLControl(Dialog(), kCNLRotationMovieInformationBoxCtlID)));
                        EXPECT_EQ(StdString(controller.GetMovieBox()->GetMessage()),
                                  BundleLocalizedText("RotationMovieMessage"));
                    },
                    [&] { Press(kCNLRotationOkCtlID); }},
                   &answer),
              0);
    // OK without a selected row reports that nothing was applied.
    EXPECT_FALSE(answer);
    EXPECT_EQ(model.GetMovieRotation(0)->GetRotationType(), kMVMRotationNone);
    EXPECT_EQ(model.GetMovieRotation(1)->GetRotationType(), kMVMRotationRight90);
    EXPECT_EQ(model.GetMovieZoom(0)->GetZoomType(), kMVMZoom150);
    EXPECT_TRUE(posted.empty());

    // Choosing row 5 changes nothing until OK; then all are mirrored, the changed items lose
    // their zoom, the thumbnails are made again and the storyboard is told.
    Zoom(1, kMVMZoom200, 1, 2);
    // Item 2 already has the rotation that row 5 stands for, so applying it is no change there and
    // its zoom must survive, while items 0 and 1 lose theirs.
    model.GetMovieRotation(2)->SetRotationType(kMVMRotationMirrorRightLeft);
    Zoom(2, kMVMZoom120, 3, 4);
    // Kept so that a changed handle can show that the thumbnail was made again.
    const Movie oldThumb = model.GetMovie(0)->GetThumbnail();
    EXPECT_EQ(Show(0, 2,
                   {[&] { ClickRow(5); },
                    [&] {
                        EXPECT_EQ(Selected(), 5u);
                        EXPECT_EQ(model.GetMovieRotation(0)->GetRotationType(), kMVMRotationNone);
                        // Even after a choice a range gets no preview, and the model is left alone
                        // until OK.
                        EXPECT_EQ(controller.GetPreviewMovie(), nullptr);
                    },
                    [&] { Press(kCNLRotationOkCtlID); }},
                   &answer),
              0);
    EXPECT_TRUE(answer);
    for (short i = 0; i < 3; ++i)
        EXPECT_EQ(model.GetMovieRotation(i)->GetRotationType(), kMVMRotationMirrorRightLeft) << i;
    EXPECT_EQ(model.GetMovieZoom(0)->GetZoomType(), kMVMZoomNone);
    EXPECT_EQ(model.GetMovieZoom(1)->GetZoomType(), kMVMZoomNone);
    EXPECT_EQ(model.GetMovieZoom(2)->GetZoomType(), kMVMZoom120) << "its rotation stayed";
    EXPECT_NE(model.GetMovie(0)->GetThumbnail(), oldThumb) << "thumbnails made again";
    // One notice for the whole range, not one per item.
    EXPECT_EQ(posted, (std::vector<unsigned long>{kCNLNotificationChangeStoryBoard}));
}

TEST_F(Rotation, OneItemEditedInPlaceThenCancelledComesBackExactly) {
    AddToStoryBoard(Clip("a.mov", 2.0));
    model.GetMovieRotation(0)->SetRotationType(kMVMRotationRight90);
    Zoom(0, kMVMZoomAuto, 12.5, 7.25);
    // The percentage is set apart from type and position so that the restore is checked for all
    // parts of the zoom.
    model.GetMovieZoom(0)->SetZoomPercent(173.0);
    // A copy by value, because the dialog edits the model's own object while it is open.
    const MVModelZoom savedZoom = *model.GetMovieZoom(0);
    bool answer = true;
    Movie first = nullptr;
    EXPECT_EQ(Show(0, 0,
                   {[&] {
                        EXPECT_EQ(Selected(), 2u) << "row 2: turned right";
                        // A single item is edited in place: its zoom is already off in the model
                        // while the dialog shows, so Cancel has to put it back.
                        EXPECT_EQ(model.GetMovieZoom(0)->GetZoomType(), kMVMZoomNone)
                            << "the preview shows the rotation without the zoom";
                        first = controller.GetPreviewMovie();
                        // An ASSERT inside a step leaves that step only; Show and the test go on.
                        ASSERT_NE(first, nullptr);
                        EXPECT_EQ(controller.GetMovieBox()->GetMovie(), first);
                        // Opening the dialog builds a preview without starting it; playing begins
                        // with the user's first choice.
                        EXPECT_EQ(GetMovieRate(first), 0) << "the first preview stands still";
                        EXPECT_TRUE(controller.GetMovieBox()->GetRotationMark());
                        ClickRow(3);
                    },
                    [&] {
                        // For one item the choice reaches the model at once, since the preview is
                        // built from it. Row 3 is the left turn.
                        EXPECT_EQ(model.GetMovieRotation(0)->GetRotationType(), kMVMRotationLeft90);
                        Movie rebuilt = controller.GetPreviewMovie();
                        ASSERT_NE(rebuilt, nullptr);
                        EXPECT_EQ(controller.GetMovieBox()->GetMovie(), rebuilt);
                        EXPECT_NE(GetMovieRate(rebuilt), 0) << "a new choice plays";
                        ClickRow(1);
                    },
                    [&] {
                        EXPECT_EQ(model.GetMovieRotation(0)->GetRotationType(), kMVMRotationNone);
                        // The mark goes with a turned picture, so choosing no rotation has to
                        // remove it.
                        EXPECT_FALSE(controller.GetMovieBox()->GetRotationMark());
                        Press(kCNLRotationCancelCtlID);
                    }},
                   &answer),
              0);
    EXPECT_FALSE(answer);
    // Two choices were made, yet Cancel must return to the state at opening, not to the choice
    // before the last.
    EXPECT_EQ(model.GetMovieRotation(0)->GetRotationType(), kMVMRotationRight90);
    EXPECT_TRUE(SameZoom(*model.GetMovieZoom(0), savedZoom));
    EXPECT_FALSE(IsWindowVisible(Dialog()));
    EXPECT_EQ(controller.GetPreviewMovie(), nullptr) << "disposed when hidden";
    // Cancel leaves the storyboard as it was, so nobody is told of a change.
    EXPECT_TRUE(posted.empty());
}

TEST_F(Rotation, OkOnOneItemKeepsTheZoomOnlyWhenTheRotationStays) {
    AddToStoryBoard(Clip("a.mov", 1.0));
    struct Case {
        int row;
        MVMRotationType rotation;
        MVMZoomType zoom;
    } cases[] = {
        {1, kMVMRotationNone, kMVMZoom200},     // the same rotation: the zoom comes back
        {2, kMVMRotationRight90, kMVMZoomNone}, // a new rotation: no zoom
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        // The OK of the pass before has changed rotation and zoom, so both are set again, and the
        // notices are cleared to count this pass alone.
        model.GetMovieRotation(0)->SetRotationType(kMVMRotationNone);
        Zoom(0, kMVMZoom200, 4, 4);
        posted.clear();
        bool answer = false;
        EXPECT_EQ(Show(0, 0, {[&] { ClickRow(c.row); }, [&] { Press(kCNLRotationOkCtlID); }},
                       &answer),
                  0);
        // Row 1 is the rotation the item already has; OK still answers true and posts its notice,
        // although the rotation is the same.
        EXPECT_TRUE(answer) << "OK with a row always applies";
        EXPECT_EQ(model.GetMovieRotation(0)->GetRotationType(), c.rotation);
        // The zoom taken off for the preview returns for row 1 and is dropped for row 2, because a
        // zoom position chosen for one rotation does not carry over to another.
        EXPECT_EQ(model.GetMovieZoom(0)->GetZoomType(), c.zoom);
        EXPECT_EQ(posted.size(), 1u);
    }
}

TEST_F(Rotation, ArrowKeysWithTheirKeyUpChooseAndPreview) {
    AddToStoryBoard(Clip("a.mov", 1.0));
    bool answer = false;
    EXPECT_EQ(Show(0, 0,
                   {[&] {
                        EXPECT_EQ(Selected(), 1u);
                        // The list must have the focus, as the key goes through it like a user's.
                        // keyClick sends the press and the release.
                        List()->setFocus();
                        QTest::keyClick(List(), Qt::Key_Down);
                    },
                    [&] {
                        // One step down from row 1 selects row 2, and the choice reaches the model
                        // and starts the preview just as a click does.
                        EXPECT_EQ(Selected(), 2u);
                        EXPECT_EQ(model.GetMovieRotation(0)->GetRotationType(),
                                  kMVMRotationRight90);
                        ASSERT_NE(controller.GetPreviewMovie(), nullptr);
                        EXPECT_NE(GetMovieRate(controller.GetPreviewMovie()), 0);
                        Press(kCNLRotationOkCtlID);
                    }},
                   &answer),
              0);
    EXPECT_TRUE(answer);
    EXPECT_EQ(model.GetMovieRotation(0)->GetRotationType(), kMVMRotationRight90);
}

TEST_F(Rotation, ThePreviewVolumeIsCarriedToTheNextShowing) {
    AddToStoryBoard(Clip("a.mov", 1.0));
    bool answer = false;
    short ownVolume = 0;
    EXPECT_EQ(Show(0, 0,
                   {[&] {
                        // The movie's own volume is noted before it is changed, to compare with
                        // the first preview of the next showing.
                        ownVolume = GetMovieVolume(controller.GetPreviewMovie());
                        SetMovieVolume(controller.GetPreviewMovie(), 64);  // the user's speaker
                        ClickRow(2);
                    },
                    [&] {
                        // The rebuilt preview is a new movie, so the volume must be read from the
                        // old one before that is disposed of and then set on the new one.
                        EXPECT_EQ(GetMovieVolume(controller.GetPreviewMovie()), 64);
                        // Set just before Cancel: closing has to pick up the volume too, even
                        // though no further choice follows.
                        SetMovieVolume(controller.GetPreviewMovie(), 96);
                        Press(kCNLRotationCancelCtlID);
                    }},
                   &answer),
              0);
    EXPECT_EQ(Show(0, 0,
                   {[&] {
                        EXPECT_EQ(GetMovieVolume(controller.GetPreviewMovie()), ownVolume)
                            << "the first preview plays at the movie's own volume";
                        ClickRow(3);
                    },
                    [&] {
                        // The carried volume takes effect with the first rebuilt preview: 96 from
                        // the last showing, not the 64 set before it.
                        EXPECT_EQ(GetMovieVolume(controller.GetPreviewMovie()), 96);
                        Press(kCNLRotationCancelCtlID);
                    }},
                   &answer),
              0);
}

TEST_F(Rotation, ThePreviewBoxFitsTheWorkSizeCentredInTheNibsBox) {
    AddToStoryBoard(Clip("a.mov", 1.0));
    // The nib's bounds are taken before any showing, as the reference for the fitted layout and
    // for its return.
    const Rect nibBox = BoundsOf(kCNLRotationMovieBoxCtlID);
    const Rect nibStrip = BoundsOf(kCNLRotationMovieControllerCtlID);
    const Rect nibInfo = BoundsOf(kCNLRotationMovieInformationBoxCtlID);
    const Rect nibList = BoundsOf(kCNLRotationTypeDataBrowserCtlID);
    const short nibWidth = short(nibBox.right - nibBox.left);
    // Each work size is scaled to fit 240 x 240 with its proportions kept. For 352 x 288 the width
    // fills 240 and the height is 240 * 288 / 352 = 196.4, cut to 196; for 240 x 320 the height is
    // the limit.
    struct Case {
        long workWidth, workHeight;
        short width, height;
    } cases[] = {{640, 480, 240, 180}, {352, 288, 240, 196}, {240, 320, 180, 240}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.workWidth) + "x" + std::to_string(c.workHeight));
        SetWorkSize(c.workWidth, c.workHeight);
        bool answer = false;
        EXPECT_EQ(Show(0, 0,
                       {[&] {
                            const Rect box = BoundsOf(kCNLRotationMovieBoxCtlID);
                            EXPECT_EQ(box.right - box.left, c.width);
                            EXPECT_EQ(box.bottom - box.top, c.height);
                            EXPECT_EQ(box.top, nibBox.top);
                            // The fitted box is centred across and stays at the top: in a box 240
                            // wide, a width of 180 moves the left edge in by 30.
                            EXPECT_EQ(box.left, nibBox.left + (nibWidth - c.width) / 2);
                            // The height the box gave up. The strip and the information box below
                            // move up by this much, so that they stay close under the picture.
                            const short dy = short(nibBox.bottom - box.bottom);
                            const Rect strip = BoundsOf(kCNLRotationMovieControllerCtlID);
                            const Rect info = BoundsOf(kCNLRotationMovieInformationBoxCtlID);
                            EXPECT_EQ(strip.left, box.left);
                            EXPECT_EQ(strip.right, box.right);
                            EXPECT_EQ(strip.top, nibStrip.top - dy);
                            EXPECT_EQ(info.top, nibInfo.top - dy);
                            EXPECT_EQ(info.right, box.right);
                            const Rect list = BoundsOf(kCNLRotationTypeDataBrowserCtlID);
                            // The list is no part of the preview and must not move with it.
                            EXPECT_EQ(list.top, nibList.top);
                            EXPECT_EQ(list.left, nibList.left);
                            Rect controller{};
                            // The local Rect hides the fixture's controller, hence the this->.
                            MCGetControllerBoundsRect(this->controller.GetMovieBox()->GetController(),
                                                      &controller);
                            EXPECT_EQ(controller.bottom, box.bottom + kControllerBarHeight)
                                << "the bar under the fitted box";
                            Press(kCNLRotationCancelCtlID);
                        }},
                       &answer),
                  0);
        // Hiding puts the nib's bounds back. Without that the next case would be fitted into the
        // already reduced box and the sizes would shrink from case to case.
        EXPECT_EQ(BoundsOf(kCNLRotationMovieBoxCtlID).bottom, nibBox.bottom) << "the nib's layout back";
    }
}

TEST_F(Rotation, APreviewThatCannotBeRebuiltIsShownOnTheDialogWhichStaysUsable) {
    const std::string clip = Clip("a.mov", 1.0);
    AddToStoryBoard(clip);
    bool answer = true;
    EXPECT_EQ(Show(0, 0,
                   {[&] {
                        // The source goes away: the next preview cannot be built.
                        std::filesystem::remove(clip);
                        // Deleting the file is not enough while the model still has the movie
                        // open, so that is dropped too and the builder has to go back to the
                        // missing file.
                        StoryBoardItem* item = model.GetStoryBoardItem(0);
                        item->GetMovie()->DelMovie();
                        ClickRow(2);
                    },
                    [&] {
                        ASSERT_FALSE(asked.empty()) << "the failure is shown";
                        EXPECT_EQ(asked.back().window, Dialog()) << "on the dialog's own window";
                        EXPECT_TRUE(IsWindowVisible(Dialog())) << "the dialog stays open";
                        // The rotation is written before the preview is built, so it is in the
                        // model although the build failed.
                        EXPECT_EQ(model.GetMovieRotation(0)->GetRotationType(),
                                  kMVMRotationRight90)
                            << "the model keeps what was done before the failure";
                        Press(kCNLRotationCancelCtlID);
                    }},
                   &answer),
              0);
    EXPECT_FALSE(answer);
    // A failed preview must not spoil the saved state: Cancel still brings back the rotation from
    // before.
    EXPECT_EQ(model.GetMovieRotation(0)->GetRotationType(), kMVMRotationNone);
    EXPECT_FALSE(IsWindowVisible(Dialog()));
}

namespace {
// Throws a plain number and not an exception object, so a handler that catches only exception
// classes would let it pass out of the dialog.
void ThrowBareCode(const void*, unsigned long) { throw OSErr(-50); }
} // namespace

TEST_F(Rotation, ABareCodeThrownUnderOkIsShownOnTheDialogWhichStaysUsable) {
    AddToStoryBoard(Clip("a.mov", 1.0));
    // A view that fails on the storyboard's change notice, with a bare status.
    gNotificationCenter.AddObserver(&asked, ThrowBareCode);
    bool answer = false;
    EXPECT_EQ(Show(0, 0,
                   {[&] { ClickRow(2); },
                    [&] { Press(kCNLRotationOkCtlID); },
                    [&] {
                        ASSERT_EQ(asked.size(), 1u) << "one stop alert";
                        EXPECT_EQ(asked[0].window, Dialog()) << "on the dialog's own window";
                        EXPECT_EQ(asked[0].alertType, kAlertStopAlert);
                        EXPECT_TRUE(IsWindowVisible(Dialog())) << "the dialog stays open";
                        EXPECT_EQ(model.GetMovieRotation(0)->GetRotationType(),
                                  kMVMRotationRight90)
                            << "the model keeps what was done before the failure";
                        // Taken out from inside the step, so that no later notice in this showing
                        // can throw again.
                        gNotificationCenter.RemoveObserver(&asked);
                        Press(kCNLRotationCancelCtlID);
                    }},
                   &answer),
              0);
    // Repeats the removal in case the last step ended early at its ASSERT; the throwing observer
    // must not stay for the tests that follow.
    gNotificationCenter.RemoveObserver(&asked);
    // The answer is true although Cancel closed the dialog: what OK has applied counts and is not
    // taken back.
    EXPECT_TRUE(answer) << "OK had applied the rotation";
    EXPECT_FALSE(IsWindowVisible(Dialog()));
}

// Whatever a dialog's handler meets with a model code reads as the model's table words it,
// never as the name of the operation that failed.
TEST_F(Rotation, ModelFailuresReadWithTheModelsOwnTexts) {
    int rows = 0;
    // The table ends with a row whose code is 0. Walking it whole means that a newly added model
    // code is tested as well.
    for (const ErrorMessageTable* row = kMVModelExceptionMessageTable; row->code != 0; ++row, ++rows) {
        SCOPED_TRACE(row->code);
        // Cleared for each row so that the alert examined below belongs to this code.
        asked.clear();
        // The exception's own text names an operation; the alert must show the table's message and
        // explanation in its place.
        const OSStatus answer = RunDialogHandler(parent, [&]() -> OSStatus {
            throw MVModelException(row->code, "MVModelExporter::MakeRotationPreviewMovie");
        });
        // The handler does not let the exception out but returns its code as the status.
        EXPECT_EQ(answer, OSStatus(row->code));
        QApplication::processEvents(); // the sheet's answer is taken
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].alertType, kAlertStopAlert);
        EXPECT_EQ(asked[0].message.toStdString(), BundleLocalizedText(row->message));
        EXPECT_EQ(asked[0].informative.toStdString(), BundleLocalizedText(row->explanation));
    }
    // A lower bound, so that an empty or cut off table cannot pass by running no checks.
    EXPECT_GE(rows, 30);
}
