// The transition dialog on the bundle's nib over clips made by ffmpeg: the limit table, the
// clamp on opening (kept after Cancel, announced), mixed ranges, OK without a row, a typed
// value cut to tenths, each row's parameter against the engine's builders, and a cross fade's
// preview at its middle by pixel probes.
#include "cineloom/ui/dialogs/tests/support/TrimTestSupport.h"

#include "cineloom/ui/dialogs/TransitionController.h"

#include "cineloom/engine/model/NotificationCodes.h"

#include "cineloom/engine/model/QTAtomParameter.h"

#include "library/Foundation/FoundationException.h"
#include "library/Foundation/NotificationCenter.h"
#include "quicktime/AtomContainer.h"
#include "toolbox/FixMath.h"
#include "toolbox/MacMemory.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QLineEdit>
#include <QListView>
#include <QTest>

#include <cstring>

using namespace dialogtest;

namespace {

// The observer is the vector itself: its address is what AddObserver was given, and it comes back
// as owner. The signature makes it const, so the cast restores the type before the code is
// appended.
void Posted(const void* owner, unsigned long code) {
    static_cast<std::vector<unsigned long>*>(const_cast<void*>(owner))->push_back(code);
}

// Drives one controller over the base's model. Tests fill the storyboard, then call Show with
// steps that run while the dialog is up, and read the model through T both during and after it.
class Transition : public DialogTest {
protected:
    void SetUp() override {
        DialogTest::SetUp();
        controller.Init();
        // Registered after Init, so posted starts empty and holds only what is sent from here on.
        gNotificationCenter.AddObserver(&posted, Posted);
    }
    void TearDown() override {
        // The notification centre keeps the address of posted, so the observer has to go before
        // the fixture and its vector are destroyed.
        gNotificationCenter.RemoveObserver(&posted);
        DialogTest::TearDown();
    }
    WindowRef Dialog() const { return controller.GetWindow(); }
    void AddClips(std::initializer_list<double> lengths) {
        // The counter numbers the files across calls and across both makers, so no clip overwrites
        // one the model already uses.
        for (double l : lengths)
            AddToStoryBoard(Clip("c" + std::to_string(clips++) + ".mov", l));
    }
    // A clip of one solid colour.
    void AddColour(const std::string& colour, double seconds) {
        const std::string path = dir.Path("k" + std::to_string(clips++) + ".mov");
        std::string log;
        // Quality 1 keeps the compression from disturbing the flat colour. The ASSERT leaves this
        // function, so no missing file is added to the storyboard.
        ASSERT_TRUE(vardo::test::MakeWithFfmpeg(
            {"-f", "lavfi", "-i", "color=c=" + colour + ":s=320x240:r=30:d=" + std::to_string(seconds), "-c:v",
             "mjpeg", "-q:v", "1"},
            path, &log))
            << log;
        AddToStoryBoard(path);
    }
    // Gives 0 when the dialog was shown and closed, or the code of the exception that refused it.
    // Positions count from 0 and -1, -1 means the whole storyboard. Calls expected to be refused
    // pass no steps, so none are left waiting for a dialog that does not open.
    long Show(short first, short last, std::vector<std::function<void()>> steps) {
        if (!steps.empty())
            QueueSteps(Dialog(), std::move(steps));
        try {
            controller.ShowTransitionDialog(first, last);
        } catch (const FoundationException& e) {
            return e.GetCode();
        }
        return 0;
    }
    std::function<void()> Command(UInt32 id) {
        // Makes a step and sends nothing yet; the command goes out when the queue reaches it, so
        // it can stand in the list between other steps.
        return [this, id] { SendCommandToWindow(Dialog(), id); };
    }
    std::function<void()> Type(const std::string& text) {
        return [this, text] { TypeInto(Dialog(), kCNLTransitionDurationTextBoxCtlID, text); };
    }
    void ClickRow(int row) {
        auto* list = static_cast<QListView*>(vardo::hit::ControlWidget(controller.List()));
        // Rows count from 1 as in the data browser, the Qt model from 0: row 10 is index 9. The
        // rectangle is in the viewport's coordinates, so the click has to go to the viewport and
        // not to the list.
        const QRect r = list->visualRect(list->model()->index(row - 1, 0));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, r.center());
    }
    // Gives 0 when no row is selected. Otherwise the row is the transition type plus one: cross
    // fade is type 4 and row 5.
    DataBrowserItemID Selected() {
        DataBrowserItemID row = 0;
        SelectedListRow(controller.List(), &row);
        return row;
    }
    // Transition n lies between items n and n + 1, so three clips have transitions 0 and 1.
    MVModelTransition* T(short n) { return model.GetMovieTransition(n); }

    TransitionController controller{&model, &exporter};
    std::vector<unsigned long> posted;
    int clips = 0;
};

bool SameBytes(QTAtomContainer a, QTAtomContainer b) {
    // Two nulls are equal and a null equals nothing else. The null case is settled here because
    // the lines below take the handles' sizes and dereference them.
    if (!a || !b)
        return a == b;
    const Size n = GetHandleSize(a);
    // The sizes are compared first, so memcmp never reads past the end of the shorter container.
    return n == GetHandleSize(b) && std::memcmp(*a, *b, size_t(n)) == 0;
}

} // namespace

TEST_F(Transition, TheLimitTable) {
    // The limit is half the shorter clip, cut to tenths and never under 0.1. 9.9 / 2 is 4.95 and
    // gives 4.9; 0.5 / 2 is 0.25 and gives 0.2; 0.1 / 2 is 0.05 and is raised to 0.1, as is a
    // length of 0.
    struct Case {
        double a, b, limit;
    } cases[] = {{3.0, 3.0, 1.5}, {0.5, 8.0, 0.2}, {12.0, 0.5, 0.2}, {10.0, 10.0, 5.0},
                 {10.0, 30.0, 5.0}, {9.9, 20.0, 4.9}, {1.4, 5.0, 0.7}, {0.1, 3.0, 0.1},
                 {0.0, 3.0, 0.1}};
    for (const Case& c : cases)
        EXPECT_NEAR(TransitionDurationLimit(c.a, c.b), c.limit, 1e-9) << c.a << " / " << c.b;
}

TEST_F(Transition, OneItemDoesNotOpenAndBadRangesFail) {
    // Tried with an empty storyboard and again with a single clip: both have no pair of
    // neighbours, and both give 1003.
    EXPECT_EQ(Show(-1, -1, {}), 1003);
    AddClips({1.0});
    EXPECT_EQ(Show(-1, -1, {}), 1003);
    AddClips({1.0, 1.0});
    // There are three clips by now, so 0 and 1 are the valid positions and 2 is one too far.
    EXPECT_EQ(Show(2, 2, {}), 1003) << "the last item has no transition";
    // A range whose first is after its last is refused even though both positions are valid ones.
    EXPECT_EQ(Show(1, 0, {}), 1003);
    EXPECT_FALSE(IsWindowVisible(Dialog()));
}

TEST_F(Transition, OpeningClampsStoredDurationsAnnouncesItAndCancelKeepsIt) {
    // The limit between 3.0 and 3.0 is 1.5, and between 3.0 and 20.0 it is 1.5 again. The first
    // transition is stored above it and the second below it.
    AddClips({3.0, 3.0, 20.0});
    T(0)->SetTransitionType(kMVMTransitionCrossFade);
    QTAtomContainer fade = TransitionController::MakeTransitionParameter(kMVMTransitionCrossFade);
    T(0)->SetTransitionParameter(fade);
    QTDisposeAtomContainer(fade);
    // The setter takes a value past the limit as it is; the cut to 1.5 comes when the dialog
    // opens.
    T(0)->SetTransitionDuration(3.0);
    T(1)->SetTransitionDuration(1.0);
    EXPECT_EQ(Show(0, 0, {[&] {
                              // Read while the dialog is still up and before any command: the
                              // model has already been changed by the opening, not by OK.
                              EXPECT_DOUBLE_EQ(T(0)->GetTransitionDuration(), 1.5);
                              EXPECT_DOUBLE_EQ(controller.GetMaximumDuration(), 1.5);
                              EXPECT_EQ(TextOf(Dialog(), kCNLTransitionDurationTextBoxCtlID, true), "1.5");
                              EXPECT_EQ(Selected(), 5u) << "cross fade";
                              EXPECT_EQ(posted, std::vector<unsigned long>{kCNLNotificationChangeStoryBoard})
                                  << "the clamp is announced";
                          },
                          Command('not!')}),
              0);
    EXPECT_DOUBLE_EQ(T(0)->GetTransitionDuration(), 1.5) << "Cancel does not undo the clamp";
    // Nothing to clamp: nothing announced.
    posted.clear();
    // The second transition's 1.0 is under its limit of 1.5, so the same path runs with no change
    // to make and must stay silent.
    EXPECT_EQ(Show(1, 1, {Command('not!')}), 0);
    EXPECT_TRUE(posted.empty());
    EXPECT_DOUBLE_EQ(T(1)->GetTransitionDuration(), 1.0);
}

TEST_F(Transition, MixedDurationsShowTwoOrTheMaximumAndOkWithoutARowSetsOnlyDurations) {
    // The limit is 5.0 for both transitions, so the 2 shown for differing durations is the default
    // and not the maximum.
    AddClips({10.0, 10.0, 10.0});
    T(0)->SetTransitionType(kMVMTransitionWipeDown);
    T(0)->SetTransitionDuration(1.0);
    T(1)->SetTransitionType(kMVMTransitionZoom);
    T(1)->SetTransitionDuration(1.5);
    QTAtomContainer zoom = TransitionController::MakeTransitionParameter(kMVMTransitionZoom);
    T(1)->SetTransitionParameter(zoom);
    EXPECT_EQ(Show(-1, -1, {[&] {
                                EXPECT_EQ(TextOf(Dialog(), kCNLTransitionDurationTextBoxCtlID, true), "2");
                                EXPECT_EQ(Selected(), 0u) << "mixed types: no row";
                                EXPECT_EQ(controller.GetPreviewMovie(), nullptr);
                            },
                            Type("3.0"), Command('ok  ')}),
              0);
    // With no row selected OK has no type to write, so the two types stay different while the
    // typed 3.0 reaches both.
    EXPECT_EQ(T(0)->GetTransitionType(), kMVMTransitionWipeDown);
    EXPECT_EQ(T(1)->GetTransitionType(), kMVMTransitionZoom);
    QTAtomContainer kept = T(1)->GetTransitionParameter();
    // The zoom container is compared here and so must live until after the dialog; it and the one
    // read from the model are then disposed of separately.
    EXPECT_TRUE(SameBytes(kept, zoom)) << "each keeps its own parameter";
    QTDisposeAtomContainer(kept);
    QTDisposeAtomContainer(zoom);
    EXPECT_DOUBLE_EQ(T(0)->GetTransitionDuration(), 3.0);
    EXPECT_DOUBLE_EQ(T(1)->GetTransitionDuration(), 3.0);

    // The maximum when it is below 2.0.
    model.Init();
    // The model has been emptied, so these are items 0 to 2 again. Half of 3.0 is 1.5, under the
    // usual 2, and the field must show that instead.
    AddClips({3.0, 3.0, 3.0});
    T(0)->SetTransitionDuration(1.0);
    T(1)->SetTransitionDuration(1.5);
    EXPECT_EQ(Show(0, 1, {[&] {
                              EXPECT_EQ(TextOf(Dialog(), kCNLTransitionDurationTextBoxCtlID, true), "1.5");
                          },
                          Command('not!')}),
              0);
}

TEST_F(Transition, ATypedValueIsCutToTenthsAndOutOfRangeIsRefused) {
    AddClips({10.0, 10.0});
    // The first OK is refused because 9.0 is over the limit of 5.0, half of 10.0. The dialog stays
    // up, so the later steps can type another value and press OK again.
    EXPECT_EQ(Show(0, 0, {Type("9.0"), Command('ok  '),
                          [&] {
                              EXPECT_TRUE(IsWindowVisible(Dialog()));
                              ASSERT_EQ(asked.size(), 1u);
                              EXPECT_EQ(asked[0].informative.toStdString(),
                                        "You must input numerical value from 0.1 to 5.0.");
                          },
                          Type("1.26"), Command('ok  ')}),
              0);
    // 1.26 becomes 1.2 by dropping the hundredths; rounding would give 1.3.
    EXPECT_DOUBLE_EQ(T(0)->GetTransitionDuration(), 1.2);
}

// A duration out of range left with Tab for Cancel is refused there, as OK refuses it: the
// alert, and the field keeps its text and the focus; typing alone shows nothing.
TEST_F(Transition, TabOutOfADurationOutOfRangeShowsTheAlertAndTheFieldKeepsTheFocus) {
    AddClips({10.0, 10.0});
    EXPECT_EQ(Show(0, 0, {[&] {
                              ControlRef field = CNLControl(Dialog(), kCNLTransitionDurationTextBoxCtlID);
                              auto* line = static_cast<QLineEdit*>(vardo::hit::ControlWidget(field));
                              ASSERT_TRUE(line);
                              line->window()->activateWindow();
                              // Qt gives a widget the focus only in an active window, so the focus
                              // checks below mean nothing until the activation has arrived.
                              ASSERT_TRUE(QTest::qWaitForWindowActive(line->window()));
                              ASSERT_EQ(QApplication::focusWidget(), line);
                              // With the old text selected the key replaces it, leaving exactly
                              // "9", which is over the limit of 5.0.
                              line->selectAll();
                              QTest::keyClick(line, '9');
                              EXPECT_TRUE(asked.empty()) << AskedTexts();
                              // Released where the focus went, as the window system sends it.
                              QTest::keyPress(line, Qt::Key_Tab);
                              auto* cancel = static_cast<QWidget*>(
                                  vardo::hit::ControlWidget(CNLControl(Dialog(), kCNLTransitionCancelCtlID)));
                              // The press alone moves the focus to Cancel. The alert is looked for
                              // after the release, which is therefore sent to Cancel and not to
                              // the field.
                              ASSERT_EQ(QApplication::focusWidget(), cancel);
                              QTest::keyRelease(cancel, Qt::Key_Tab);
                              ASSERT_EQ(asked.size(), 1u);
                              EXPECT_EQ(asked[0].informative.toStdString(),
                                        "You must input numerical value from 0.1 to 5.0.");
                              ControlRef focus = nullptr;
                              // The Toolbox and Qt each keep their own idea of the focus. Both are
                              // checked, since typing would go astray if only one had returned to
                              // the field.
                              GetKeyboardFocus(Dialog(), &focus);
                              EXPECT_EQ(focus, field);
                              EXPECT_EQ(QApplication::focusWidget(), line);
                              // The refused text stays for the user to correct; it is neither cut
                              // to 5.0 nor put back to the earlier value.
                              EXPECT_EQ(line->text().toStdString(), "9");
                          },
                          Command('not!')}),
              0);
}

TEST_F(Transition, EachRowsParameterMatchesTheEnginesBuildersByteForByte) {
    const RGBColor black = {0, 0, 0};
    const long one = Long2Fix(1);
    // Type 0 builds nothing on the engine's side, so its container is null and SameBytes asks for
    // null from the controller too.
    for (int type = 0; type < 10; ++type) {
        SCOPED_TRACE(type);
        QTAtomTransitionParameter p;
        switch (type) {
        // Types 1 and 2 differ only in the third argument of one builder, and types 6 and 7
        // likewise, so two rows exchanged in the controller would show as a byte difference here.
        case 1: p.MakeWipeParameter(0, one, 2, 1, 1, 0, black, 0); break;
        case 2: p.MakeWipeParameter(0, one, 1, 1, 1, 0, black, 0); break;
        case 3: p.MakeRadialWipeParameter(0, one, 201, 1, 1, 0, black, 0); break;
        case 4: p.MakeCrossFadeParameter(0, one); break;
        case 5: p.MakeMatrixWipeParameter(0, one, 310, 1, 1, 0, black, 0); break;
        case 6: p.MakePushWipeParameter(0, one, 2); break;
        case 7: p.MakePushWipeParameter(0, one, 4); break;
        case 8: p.MakeZoomParameter(0, one, 1, 0, 0, Long2Fix(5)); break;
        // 0.7 times 65536 is 45875.2, so a Fixed can only come near it. Byte equality needs the
        // controller to arrive at the same rounded number.
        case 9: p.MakeExplodeParameter(0, X2Fix(0.7), -one, -one, -one, -one); break;
        default: break;
        }
        QTAtomContainer want = p.GetParameter();
        QTAtomContainer got = TransitionController::MakeTransitionParameter(MVMTransitionType(type));
        EXPECT_TRUE(SameBytes(got, want));
        // Both containers are owned here, and for type 0 there is nothing to dispose of.
        if (want)
            QTDisposeAtomContainer(want);
        if (got)
            QTDisposeAtomContainer(got);
    }
    // A row chosen in the dialog writes the same parameter into the model.
    AddClips({3.0, 3.0});
    // Row 10 is type 9, the last of the list. The loop above checked the builder alone; this goes
    // through the click and OK as well.
    EXPECT_EQ(Show(0, 0, {[&] { ClickRow(10); }, Command('ok  ')}), 0);
    EXPECT_EQ(T(0)->GetTransitionType(), kMVMTransitionPage);
    QTAtomContainer stored = T(0)->GetTransitionParameter();
    QTAtomContainer page = TransitionController::MakeTransitionParameter(kMVMTransitionPage);
    EXPECT_TRUE(SameBytes(stored, page));
    QTDisposeAtomContainer(stored);
    QTDisposeAtomContainer(page);
}

TEST_F(Transition, ACrossFadesPreviewAtItsMiddleIsTheMeanOfBothClips) {
    // The two colours are far apart in each channel, 0x30 against 0xB0 in red, so their mean
    // cannot be mistaken for either clip.
    AddColour("0x305070", 3.0);
    AddColour("0xB090D0", 3.0);
    T(0)->SetTransitionDuration(1.0);
    Rgb a{}, b{}, middle{};
    double noneLength = 0;
    auto centre = [&](int* x, int* y) {
        const Rect r = controller.GetMovieBox()->GetViewBounds();
        *x = (r.left + r.right) / 2;
        *y = (r.top + r.bottom) / 2;
    };
    int x = 0, y = 0;
    // Setting the time, reading the pixel and choosing a row are spread over several steps so that
    // the dialog's own loop runs in between. Before each reading MCIdle lets the movie controller
    // draw and Settle lets the window catch up.
    EXPECT_EQ(Show(0, 0, {[&] {
                              // Without a transition the preview shows the end of one clip
                              // and the start of the next.
                              centre(&x, &y);
                              controller.GetMovieBox()->SetCurrentTime(0.0);
                          },
                          [&] {
                              MCIdle(controller.GetMovieBox()->GetController());
                              Settle(Dialog());
                              a = PixelAt(Dialog(), x, y);
                              noneLength = controller.GetMovieBox()->GetDuration();
                              // A little before the end, so that the second clip's picture is
                              // still showing.
                              controller.GetMovieBox()->SetCurrentTime(noneLength - 0.1);
                          },
                          [&] {
                              MCIdle(controller.GetMovieBox()->GetController());
                              Settle(Dialog());
                              b = PixelAt(Dialog(), x, y);
                              // Last in its step: the next one finds the preview that the new row
                              // brought.
                              ClickRow(5);
                          },
                          [&] {
                              MovieBoxView* box = controller.GetMovieBox();
                              EXPECT_EQ(T(0)->GetTransitionType(), kMVMTransitionCrossFade);
                              // With a transition the preview lasts as long as the transition,
                              // here 1.0. The tolerance of 0.05 is a little more than one frame at
                              // 30 a second.
                              EXPECT_NEAR(box->GetDuration(), 1.0, 0.05);
                              box->SetCurrentTime(0.5);
                              MCIdle(box->GetController());
                              Settle(Dialog());
                              // Taken again from the box instead of reusing x and y, which were
                              // found for the earlier preview.
                              const Rect r = box->GetViewBounds();
                              middle = PixelAt(Dialog(), (r.left + r.right) / 2, (r.top + r.bottom) / 2);
                          },
                          Command('not!')}),
              0);
    // Were the two readings equal, the mean would be equal to them as well and the checks below
    // would prove nothing.
    EXPECT_NE(a, b) << "two different colours; the preview without a transition lasts " << noneLength;
    // The mean is taken of pixels read from this window, not of the colours given to ffmpeg, so a
    // shift from compression or drawing affects both sides. The 1.0 allows for rounding.
    EXPECT_NEAR(middle.r, (a.r + b.r) / 2.0, 1.0) << a << " " << b << " " << middle;
    EXPECT_NEAR(middle.g, (a.g + b.g) / 2.0, 1.0);
    EXPECT_NEAR(middle.b, (a.b + b.b) / 2.0, 1.0);
    EXPECT_EQ(T(0)->GetTransitionType(), kMVMTransitionNone) << "Cancel puts the first back";
}

TEST_F(Transition, AnArrowKeyInTheListRebuildsThePreviewOfOneTransition) {
    AddClips({3.0, 3.0});
    Movie first = nullptr;
    EXPECT_EQ(Show(0, 0, {[&] {
                              EXPECT_EQ(Selected(), 1u);
                              first = controller.GetPreviewMovie();
                              auto* list = static_cast<QListView*>(vardo::hit::ControlWidget(controller.List()));
                              // The focus is given on both sides, to the control and to its Qt
                              // list, so that the arrow key arrives as it would from a user.
                              SetKeyboardFocus(Dialog(), controller.List(), 1);
                              list->setFocus();
                              QTest::keyClick(list, Qt::Key_Down);
                          },
                          [&] {
                              // From row 1, no transition, one step down gives row 2, which is
                              // type 1, the wipe down.
                              EXPECT_EQ(Selected(), 2u);
                              EXPECT_EQ(T(0)->GetTransitionType(), kMVMTransitionWipeDown);
                              // Not compared with the first movie, as a movie made after another
                              // is disposed of may get the same address.
                              EXPECT_NE(controller.GetPreviewMovie(), nullptr);
                          },
                          Command('not!')}),
              0);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(T(0)->GetTransitionType(), kMVMTransitionNone);
}

// Tab reads the dialog as it is laid out: the preview and the list of types beside it, the
// preview's controller under them, then the line of the duration with the buttons at its end.
TEST_F(Transition, TabReadsTheDialogAsItIsLaidOut) {
    AddClips({3.0, 3.0});
    std::vector<std::string> stops;
    EXPECT_EQ(Show(0, 0, {[&] {
                              auto* list = static_cast<QWidget*>(vardo::hit::ControlWidget(controller.List()));
                              list->window()->activateWindow();
                              EXPECT_TRUE(QTest::qWaitForWindowActive(list->window()));
                              list->setFocus();
                              QWidget* at = list;
                              // The bound ends the walk if Tab never comes back to the list; a
                              // full round has six stops.
                              for (int i = 0; i < 12 && at; ++i) {
                                  ControlRef c = nullptr;
                                  // Finds which nib control, if any, owns the focused widget by
                                  // trying each id in turn. A widget that belongs to none of them
                                  // leaves c null.
                                  for (SInt32 id = 2101; id <= 2109 && !c; ++id)
                                      if (vardo::hit::ControlWidget(CNLControl(Dialog(), id)) == at)
                                          c = CNLControl(Dialog(), id);
                                  ControlID cid{};
                                  if (c)
                                      GetControlID(c, &cid);
                                  // Not a control of the nib: the preview's player.
                                  stops.push_back(c ? std::to_string(cid.id) : "player");
                                  QTest::keyClick(at, Qt::Key_Tab);
                                  at = QApplication::focusWidget();
                                  // The list was noted as the first stop, so the walk ends on
                                  // returning to it without noting it twice.
                                  if (at == list || !at)
                                      break;
                              }
                          },
                          Command('not!')}),
              0);
    // From the list round to it: the preview's player, the duration, Cancel and OK, the preview.
    EXPECT_EQ(stops, (std::vector<std::string>{"2106", "player", "2104", "2109", "2108", "2101"}));
}

