// The zoom dialog on the bundle's nib over a clip made by ffmpeg: 200 % shown on the zoom box
// and in the text, the arrows at an edge, several items, Cancel after moving the area, and the
// zoom box following the preview when playback stops.
#include "testing/cineloom/ui/DialogTestSupport.h"

#include "cineloom/ui/dialogs/DialogSupport.h"
#include "cineloom/ui/dialogs/ZoomController.h"

#include "library/Foundation/FoundationException.h"

#include <QAbstractItemModel>
#include <QAccessible>
#include <QListView>
#include <QPushButton>
#include <QTest>

using namespace dialogtest;

namespace {

// Runs the real controller against the base fixture's model and exporter. A test puts clips on the
// storyboard, hands Show a list of steps that run while the dialog is open, and checks the model
// again once Show has returned. The last step of each list presses OK or Cancel, which ends the
// dialog.
class Zoom : public DialogTest {
protected:
    // The base fixture comes first, since Init builds the dialog on top of what it prepares. After
    // this the window exists, so a test can look up controls without ever showing it.
    void SetUp() override {
        DialogTest::SetUp();
        controller.Init();
    }
    WindowRef Dialog() const { return controller.GetWindow(); }
    ControlRef Control(SInt32 id) const { return CNLControl(Dialog(), id); }
    // Rows count from 1 here and from 0 in the list's model, so ClickRow(4) clicks index 3, the
    // 200 % entry. The click goes to the viewport because visualRect answers in viewport
    // coordinates.
    void ClickRow(int row) {
        auto* list = static_cast<QListView*>(vardo::hit::ControlWidget(Control(kCNLZoomTypeDataBrowserCtlID)));
        const QRect r = list->visualRect(list->model()->index(row - 1, 0));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, r.center());
    }
    void Press(SInt32 id) {
        QTest::mouseClick(static_cast<QPushButton*>(vardo::hit::ControlWidget(Control(id))),
                          Qt::LeftButton);
    }
    // The string handed out by GetControlData belongs to the caller, so it is released once its
    // text has been copied into the std::string.
    std::string Text(SInt32 id) {
        CFStringRef text = nullptr;
        GetControlData(Control(id), 0, kControlStaticTextCFStringTag, sizeof text, &text, nullptr);
        std::string s = StdString(text);
        if (text)
            CFRelease(text);
        return s;
    }
    // The steps are queued before the call because ShowZoomDialog returns only when the dialog
    // ends. The result is 0 for a normal end, or the code of the FoundationException that stopped
    // it. Both first and last are included and count from 0, so (0, 1) means two items.
    long Show(short first, short last, std::vector<std::function<void()>> steps) {
        QueueSteps(Dialog(), std::move(steps));
        try {
            controller.ShowZoomDialog(first, last);
        } catch (const FoundationException& e) {
            return e.GetCode();
        }
        return 0;
    }

    // Holds pointers to the base class's model and exporter, which are constructed before this
    // member and destroyed after it.
    ZoomController controller{&model, &exporter};
};

} // namespace

TEST_F(Zoom, TwoHundredPercentShowsHalfThePictureAndTheArrowsStopAtTheEdge) {
    AddToStoryBoard(Clip("a.mov", 2.0));
    EXPECT_EQ(Show(0, 0,
                   {[&] {
                        EXPECT_EQ(Text(kCNLZoomPercentCtlID), "100%");
                        EXPECT_TRUE(IsControlVisible(Control(kCNLZoomAreaCtlID)));
                        // The dialog handles the click after this step, so its effect is checked
                        // in the next one. The other tests split their steps in the same way.
                        ClickRow(4);
                    },
                    [&] {
                        EXPECT_EQ(model.GetMovieZoom(0)->GetZoomType(), kMVMZoom200);
                        EXPECT_EQ(Text(kCNLZoomPercentCtlID), "200%");
                        ZoomBoxView* box = controller.GetZoomBox();
                        EXPECT_DOUBLE_EQ(box->GetCurrentPercent(), 200.0);
                        const Rect view = box->GetViewBounds();
                        const Rect area = box->GetZoomArea();
                        EXPECT_EQ(view.right - view.left, 100);
                        // At 200 % the visible area is 100 / 2 = 50 pixels wide in a view of 100.
                        // The height gets a pixel of tolerance because halving an odd view height
                        // has to round.
                        EXPECT_EQ(area.right - area.left, 50) << "half the width";
                        EXPECT_NEAR(area.bottom - area.top, (view.bottom - view.top) / 2.0, 1.0)
                            << "half the height";
                        // Centred on a change from none; move to the left edge first.
                        box->SetCurrentPosition(0.0, 10.0);
                        // Setting the position changes only the box. This call carries it into the
                        // model, where the next step reads x = 0.
                        controller.ItemDataChange();
                    },
                    [&] {
                        double x = -1, y = -1;
                        model.GetMovieZoom(0)->GetZoomPosition(&x, &y);
                        EXPECT_NEAR(x, 0.0, 0.001);
                        // The preview movie's pointer stands for its identity: the same pointer
                        // means no rebuild, another one means the new position reached the
                        // preview.
                        Movie before = controller.GetPreviewMovie();
                        // At x = 0 the area cannot go further left, so this press must leave both
                        // position and preview alone. The press to the right then starts from
                        // exactly 0 and lands on 1.
                        Press(kCNLZoomLeftCtlID);
                        EXPECT_EQ(controller.GetPreviewMovie(), before) << "nothing rebuilt";
                        Press(kCNLZoomRightCtlID);
                        model.GetMovieZoom(0)->GetZoomPosition(&x, &y);
                        EXPECT_NEAR(x, 1.0, 0.001) << "one picture pixel";
                        EXPECT_NE(controller.GetPreviewMovie(), before);
                        Press(kCNLZoomOkCtlID);
                    }}),
              0);
    EXPECT_EQ(model.GetMovieZoom(0)->GetZoomType(), kMVMZoom200);
}

TEST_F(Zoom, SeveralItemsHideTheZoomBoxAndShortenTheWindow) {
    const std::string clip = Clip("a.mov", 1.0);
    AddToStoryBoard(clip);
    AddToStoryBoard(clip);
    // Taken before the dialog opens, as the reference for both the shortened window and the
    // restored one.
    Rect nib{};
    GetWindowBounds(Dialog(), kWindowContentRgn, &nib);
    EXPECT_EQ(Show(0, 1,
                   {[&] {
                        // Items may differ in their zoom, so no single percentage is shown, and
                        // with no single picture there is no preview movie either.
                        EXPECT_EQ(Text(kCNLZoomPercentCtlID), "---%");
                        for (SInt32 id : {kCNLZoomAreaCtlID, kCNLZoomAreaLineCtlID, kCNLZoomUpCtlID,
                                          kCNLZoomLeftCtlID})
                            EXPECT_FALSE(IsControlVisible(Control(id))) << id;
                        Rect c{};
                        GetWindowBounds(Dialog(), kWindowContentRgn, &c);
                        EXPECT_LT(c.bottom - c.top, nib.bottom - nib.top);
                        EXPECT_EQ(controller.GetPreviewMovie(), nullptr);
                        ClickRow(3);
                    },
                    [&] {
                        // With one item a click on a row changes the model at once, as the first
                        // test shows. With several, the choice waits for OK and is then written to
                        // every item in the range.
                        EXPECT_EQ(model.GetMovieZoom(0)->GetZoomType(), kMVMZoomNone)
                            << "nothing changes until OK";
                        Press(kCNLZoomOkCtlID);
                    }}),
              0);
    EXPECT_EQ(model.GetMovieZoom(0)->GetZoomType(), kMVMZoom150);
    EXPECT_EQ(model.GetMovieZoom(1)->GetZoomType(), kMVMZoom150);
    Rect after{};
    GetWindowBounds(Dialog(), kWindowContentRgn, &after);
    EXPECT_EQ(after.bottom - after.top, nib.bottom - nib.top) << "the nib's size back";
}

TEST_F(Zoom, CancelRestoresTypePercentAndPositionExactly) {
    AddToStoryBoard(Clip("a.mov", 1.0));
    MVModelZoom* zoom = model.GetMovieZoom(0);
    zoom->SetZoomType(kMVMZoom300);
    // Both fractions have exact binary forms, so the comparisons after Cancel can ask for
    // equality: a position rounded to whole pixels would fail.
    zoom->SetZoomPosition(12.25, 7.5);
    EXPECT_EQ(Show(0, 0,
                   {[&] {
                        EXPECT_EQ(Text(kCNLZoomPercentCtlID), "300%");
                        // The arrow moves the position and the next step changes the type, so
                        // Cancel has both kinds of change to undo.
                        Press(kCNLZoomDownCtlID);
                    },
                    [&] { ClickRow(2); },
                    [&] {
                        EXPECT_EQ(model.GetMovieZoom(0)->GetZoomType(), kMVMZoom120);
                        Press(kCNLZoomCancelCtlID);
                    }}),
              0);
    double x = 0, y = 0;
    // Read through the pointer fetched before the dialog opened, so the old values must be back in
    // that same zoom object.
    zoom->GetZoomPosition(&x, &y);
    EXPECT_EQ(zoom->GetZoomType(), kMVMZoom300);
    EXPECT_DOUBLE_EQ(zoom->GetZoomPercent(), 300.0);
    EXPECT_DOUBLE_EQ(x, 12.25);
    EXPECT_DOUBLE_EQ(y, 7.5);
}

TEST_F(Zoom, WhenPlaybackStopsTheZoomBoxShowsThatFrame) {
    AddToStoryBoard(Clip("a.mov", 2.0));
    EXPECT_EQ(Show(0, 0,
                   {[&] {
                        // The stopped preview's idles go to the dialog as 'ZomB'.
                        controller.GetMovieBox()->SetCurrentTime(1.5);
                        // One idle is sent by hand, so the test does not wait for a timer. The
                        // time of 1.5 lies inside the 2 second clip, where there is a frame to
                        // show.
                        MCIdle(controller.GetMovieBox()->GetController());
                        EXPECT_NEAR(controller.GetZoomBox()->GetCurrentTime(), 1.5, 0.01);
                        EXPECT_TRUE(controller.GetZoomBox()->HasFrame());
                        Press(kCNLZoomCancelCtlID);
                    }}),
              0);
}

TEST_F(Zoom, AutomaticBeyondTheMaximumGivesTheNoteNaming1000Percent) {
    // A picture 25 times wider than high fills a 4:3 frame only at 1875 %.
    prefs.model.fFixedRatio = true;
    AddToStoryBoard(Clip("wide.mov", 1.0, 1400, 56));
    // Row 6 is the automatic zoom. The wanted 1875 % is cut to 1000 %, and the note, the text and
    // the model must all agree on that figure.
    EXPECT_EQ(Show(0, 0,
                   {[&] { ClickRow(6); },
                    [&] {
                        ASSERT_EQ(asked.size(), 1u) << AskedTexts();
                        EXPECT_EQ(asked[0].window, Dialog());
                        EXPECT_EQ(asked[0].alertType, kAlertNoteAlert);
                        EXPECT_EQ(asked[0].message.toStdString(), "Magnification exceeded maximum.");
                        EXPECT_EQ(asked[0].informative.toStdString(),
                                  "The maximum magnification of automatic zoom is 1000%.");
                        EXPECT_EQ(Text(kCNLZoomPercentCtlID), "1000%");
                        EXPECT_DOUBLE_EQ(model.GetMovieZoom(0)->GetZoomPercent(), 1000.0);
                        Press(kCNLZoomCancelCtlID);
                    }}),
              0);
    // Cancel also takes back a zoom that had been limited, type included.
    EXPECT_EQ(model.GetMovieZoom(0)->GetZoomType(), kMVMZoomNone);
}

// The box between the arrows shows the zoomed area: a screen reader names it, and it is no Tab
// stop of its own (the arrows move the area from the keyboard).
TEST_F(Zoom, TheZoomAreaIsANamedPictureAndNoTabStop) {
    // Works on the window as Init left it, without opening the dialog.
    auto* box = static_cast<QWidget*>(vardo::hit::ControlWidget(Control(3006)));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->focusPolicy(), Qt::NoFocus);
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(box);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->text(QAccessible::Name).toStdString(), "Zoom area");
    EXPECT_FALSE(a->state().focusable);
    EXPECT_NE(a->role(), QAccessible::Button);
}

// The arrows that move the area show arrow signs; a screen reader names them by what they do.
TEST_F(Zoom, TheArrowsAreNamedForScreenReaders) {
    // The ids are written out as numbers, so a renumbered nib or constant shows up here as a
    // missing or wrongly named button.
    const std::pair<SInt32, const char*> arrows[] = {
        {3007, "Move up"}, {3008, "Move down"}, {3009, "Move left"}, {3010, "Move right"}};
    for (const auto& [id, name] : arrows) {
        auto* button = static_cast<QPushButton*>(vardo::hit::ControlWidget(Control(id)));
        ASSERT_NE(button, nullptr) << id;
        EXPECT_EQ(button->accessibleName().toStdString(), name) << id;
    }
}
