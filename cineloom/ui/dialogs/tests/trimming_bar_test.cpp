// The double slider and the trimming bar on the trim dialog's nib: the setters' push and gap
// rules, the thumbs dragged by mouse events (the pointer mapped to values, the low thumb
// winning an overlap), the movie following only a resting or released thumb, the pane's
// command on release, the track under the controller's time slider, and long movies.
#include "testing/cineloom/ui/DialogTestSupport.h"

#include "cineloom/ui/dialogs/DialogSupport.h"
#include "cineloom/ui/dialogs/EditingDialog.h"
#include "cineloom/ui/dialogs/MovieBoxView.h"
#include "cineloom/ui/dialogs/TrimmingBarView.h"

#include "hitoolbox/EventLoop.h"
#include "toolbox/FixMath.h"

#include <QAccessible>
#include <QTest>
#include <QWidget>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <chrono>
#include <deque>

using namespace dialogtest;
using namespace std::chrono_literals;

namespace {

constexpr SInt32 kBox = 2300, kInfo = 2302, kBar = 2303;

OSStatus CountCommand(EventHandlerCallRef, EventRef event, void* data) {
    HICommand command{};
    if (CommandOf(event, &command) && command.commandID == 'TrMS') {
        ++*static_cast<int*>(data);
        return noErr;
    }
    return eventNotHandledErr;
}

class TrimBar : public DialogTest {
protected:
    void SetUp() override {
        DialogTest::SetUp();
        ASSERT_EQ(CreateDialogWindow("trimDialog", "TrimMovieDialog", &window), noErr);
        box = new MovieBoxView(window, kBox, kInfo, false, false, false, false);
        box->Init();
        bar = new TrimmingBarView(window, kBar, box);
        bar->Init();
        const EventTypeSpec spec{kEventClassCommand, kEventCommandProcess};
        handlerUPP = NewEventHandlerUPP(CountCommand);
        InstallEventHandler(GetWindowEventTarget(window), handlerUPP, 1, &spec, &commands, nullptr);
        ShowWindow(window);
        Settle(window);
    }
    void TearDown() override {
        delete bar;
        if (box)
            box->SetMovie(nullptr, 0.0, false);
        delete box;
        if (movie)
            DisposeMovie(movie);
        DisposeWindow(window);
        DisposeEventHandlerUPP(handlerUPP);
        DialogTest::TearDown();
    }
    // A clip of the length in the box, the bar re-read.
    void Load(double seconds) {
        AddToStoryBoard(Clip("a.mov", seconds));
        movie = exporter.MakePlayTimePreviewMovie(0);
        box->SetMovie(movie, 0.0, false);
        bar->MovieChanged();
        Settle(window);
    }
    QWidget* Pane() { return static_cast<QWidget*>(vardo::hit::ControlWidget(CNLControl(window, kBar))); }
    QPoint Local(Point p) {
        const Rect pane = bar->GetViewBounds();
        return QPoint(p.h - pane.left, p.v - pane.top);
    }
    static Point Centre(const Rect& r) {
        return Point{short((r.top + r.bottom) / 2), short((r.left + r.right) / 2)};
    }
    // The value the formula gives for window-local h.
    long Formula(short h) {
        Rect track{};
        bar->GetSliderBounds(&track);
        return bar->GetMinValue() +
               roundtol(double(bar->GetMaxValue() - bar->GetMinValue()) * (h - track.left) /
                        double(track.right - track.left));
    }
    // Presses at `at` and runs the steps inside the drag's tracking loop, one per wait; the
    // last one should release the mouse.
    void Drag(Point at, std::vector<std::function<void()>> steps) {
        dragSteps.assign(steps.begin(), steps.end());
        QTimer::singleShot(0, [this] { RunDragStep(); });
        QTest::mousePress(Pane(), Qt::LeftButton, {}, Local(at));
        EXPECT_TRUE(dragSteps.empty()) << "the drag ended before its steps";
    }
    void RunDragStep() {
        if (dragSteps.empty())
            return;
        auto step = std::move(dragSteps.front());
        dragSteps.pop_front();
        step();
        QTimer::singleShot(0, [this] { RunDragStep(); });
    }
    void MoveTo(short h, short v) { QTest::mouseMove(Pane(), Local(Point{v, h})); }
    void ReleaseAt(short h, short v) {
        QTest::mouseRelease(Pane(), Qt::LeftButton, {}, Local(Point{v, h}));
    }

    WindowRef window = nullptr;
    MovieBoxView* box = nullptr;
    TrimmingBarView* bar = nullptr;
    Movie movie = nullptr;
    EventHandlerUPP handlerUPP = nullptr;
    int commands = 0;
    std::deque<std::function<void()>> dragSteps;
};

} // namespace

TEST_F(TrimBar, SettersKeepTheOrderAndTheGapPushingTheOtherThumb) {
    struct Case {
        const char* what;
        long min, max, gap, low, high;
        char op;  // 'l' low, 'h' high, 'g' gap
        long value;
        long wantLow, wantHigh;
    } cases[] = {
        {"low below the minimum", 0, 100000, 5000, 1000, 90000, 'l', -5, 0, 90000},
        {"low past high stops the gap below", 0, 100000, 5000, 1000, 50000, 'l', 70000, 45000, 50000},
        {"low near the minimum pushes high up", 0, 100000, 5000, 0, 2000, 'l', 1000, 0, 5000},
        {"high above the maximum", 0, 100000, 5000, 1000, 50000, 'h', 200000, 1000, 100000},
        {"high below low stops the gap above", 0, 100000, 5000, 40000, 50000, 'h', 100, 40000, 45000},
        {"high near the maximum pushes low down", 0, 100000, 5000, 98000, 100000, 'h', 99000, 95000, 100000},
        {"a range shorter than the gap", 0, 3000, 5000, 0, 3000, 'h', 2000, -2000, 3000},
        {"gap widens high", 0, 100000, 0, 10000, 11000, 'g', 5000, 10000, 15000},
        {"gap at the top moves low", 0, 100000, 0, 98000, 99000, 'g', 5000, 94000, 99000},
        {"gap wider than the range keeps both", 0, 3000, 0, 1000, 2000, 'g', 5000, 1000, 2000},
        {"a wide selection keeps its values", 0, 100000, 0, 1000, 90000, 'g', 5000, 1000, 90000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bar->SetGapValue(0, false);
        bar->SetMinValue(c.min, false);
        bar->SetMaxValue(c.max, false);
        bar->SetLowValue(c.min, false);
        bar->SetHighValue(c.max, false);
        bar->SetLowValue(c.low, false);
        bar->SetHighValue(c.high, false);
        bar->SetLowValue(c.low, false);
        bar->SetGapValue(c.op == 'g' ? 0 : c.gap, false);
        switch (c.op) {
        case 'l': bar->SetLowValue(c.value, false); break;
        case 'h': bar->SetHighValue(c.value, false); break;
        default: bar->SetGapValue(c.value, false); break;
        }
        EXPECT_EQ(bar->GetLowValue(), c.wantLow);
        EXPECT_EQ(bar->GetHighValue(), c.wantHigh);
    }
}

TEST_F(TrimBar, InAndOutPointsOfAHalfSecondMovieCannotMove) {
    Load(0.5);
    ASSERT_EQ(bar->GetMaxValue(), 5000);
    double in = -1, out = -1;
    bar->GetInOutPoint(in, out);
    EXPECT_DOUBLE_EQ(in, 0.0);
    EXPECT_DOUBLE_EQ(out, 0.5);
    bar->SetInOutPoint(0.2, 0.3);
    bar->GetInOutPoint(in, out);
    EXPECT_DOUBLE_EQ(in, 0.0);
    EXPECT_DOUBLE_EQ(out, 0.5);
}

TEST_F(TrimBar, TheTrackLinesUpWithTheControllersTimeSlider) {
    Load(2.0);
    const Rect slider = box->GetTimeSliderBounds();
    ASSERT_FALSE(EmptyRect(&slider));
    Rect track{};
    bar->GetSliderBounds(&track);
    EXPECT_EQ(track.left, slider.left - 1);
    EXPECT_EQ(track.right, slider.right + 1);
    // In and out clamp to the movie.
    bar->SetInOutPoint(-3.0, 9.0);
    double in = -1, out = -1;
    bar->GetInOutPoint(in, out);
    EXPECT_DOUBLE_EQ(in, 0.0);
    EXPECT_DOUBLE_EQ(out, 2.0);
    // The thumbs touch at the track's ends: in hangs left of its value, out right of its.
    Rect low{}, high{};
    bar->SetGapValue(0, false);
    bar->SetInOutPoint(1.0, 1.0);
    bar->GetThumbsBounds(&low, &high);
    EXPECT_EQ(low.right, high.left) << "equal values: the pictures touch";
    EXPECT_LT(low.left, low.right);
    EXPECT_LT(high.left, high.right);
}

TEST_F(TrimBar, ADragMapsThePointerToValuesAndTheMovieFollowsOnlyOnRestAndRelease) {
    Load(4.0);
    vardo::ManualClock clock;
    Rect track{}, low{}, high{};
    bar->GetSliderBounds(&track);
    bar->GetThumbsBounds(&low, &high);
    const short v = Centre(high).v;
    const short h1 = short(track.left + (track.right - track.left) * 3 / 4);
    const short h2 = short(track.left + (track.right - track.left) / 2);
    double timeAfterMove = -1, timeAfterRest = -1, timeAfterSecondRest = -1, timeAfterSecondMove = -1;
    long valueAfterMove = -1;
    Drag(Centre(high),
         {[&] { MoveTo(h1, v); },
          [&] {
              valueAfterMove = bar->GetHighValue();
              timeAfterMove = box->GetCurrentTime();
              clock.Advance(600ms);
          },
          [&] {
              timeAfterRest = box->GetCurrentTime();
              // A second rest at the same value moves nothing.
              box->SetCurrentTime(0.0);
              clock.Advance(600ms);
          },
          [&] {
              timeAfterSecondRest = box->GetCurrentTime();
              MoveTo(h2, v);
          },
          [&] {
              timeAfterSecondMove = box->GetCurrentTime();
              ReleaseAt(h2, v);
          }});
    EXPECT_EQ(valueAfterMove, Formula(h1));
    EXPECT_NEAR(timeAfterMove, 4.0, 0.05) << "the press moved to the out thumb, the drag did not";
    EXPECT_NEAR(timeAfterRest, Formula(h1) / 10000.0, 0.05);
    EXPECT_NEAR(timeAfterSecondRest, 0.0, 0.001);
    EXPECT_NEAR(timeAfterSecondMove, 0.0, 0.001) << "a drag step does not move the movie";
    EXPECT_EQ(bar->GetHighValue(), Formula(h2));
    EXPECT_NEAR(box->GetCurrentTime(), Formula(h2) / 10000.0, 0.05);
    EXPECT_EQ(bar->GetLastTrackedTime(), -1.0);
    EXPECT_EQ(commands, 1);
}

TEST_F(TrimBar, APressAndReleaseWithoutAMoveStillSendsTheCommand) {
    Load(2.0);
    Rect low{}, high{};
    bar->GetThumbsBounds(&low, &high);
    Drag(Centre(low), {[&] { ReleaseAt(Centre(low).h, Centre(low).v); }});
    EXPECT_EQ(commands, 1);
    EXPECT_EQ(bar->GetLowValue(), 0);
    EXPECT_EQ(bar->GetHighValue(), 20000);
}

TEST_F(TrimBar, TheLowThumbWinsAnOverlapAndAClickOutsideTheThumbsIsNotHandled) {
    Load(2.0);
    // Equal values with no gap: the pictures touch at the value; a press at the seam takes the
    // low thumb.
    bar->SetGapValue(0, false);
    bar->SetInOutPoint(1.0, 1.0);
    Rect low{}, high{}, track{};
    bar->GetThumbsBounds(&low, &high);
    bar->GetSliderBounds(&track);
    const Point at{Centre(low).v, short(low.right - 1)};
    const short h = short(track.left + (track.right - track.left) / 4);
    Drag(at, {[&] { MoveTo(h, at.v); }, [&] { ReleaseAt(h, at.v); }});
    EXPECT_EQ(bar->GetLowValue(), Formula(h));
    EXPECT_EQ(bar->GetHighValue(), 10000);

    // A click on the track between the thumbs: the view leaves it to the others.
    bar->SetInOutPoint(0.0, 2.0);
    const Point mid{Centre(low).v, short((track.left + track.right) / 2)};
    Point global = mid;
    {
        CGrafPtr saved = nullptr;
        GDHandle device = nullptr;
        GetGWorld(&saved, &device);
        SetPortWindowPort(window);
        LocalToGlobal(&global);
        SetGWorld(saved, device);
    }
    EventRef e = nullptr;
    CreateEvent(nullptr, kEventClassControl, kEventControlClick, 0, 0, &e);
    SetEventParameter(e, kEventParamMouseLocation, typeQDPoint, sizeof global, &global);
    EXPECT_EQ(DoubleSliderView::DoubleSliderViewEventHandler(nullptr, e, bar), eventNotHandledErr);
    ReleaseEvent(e);
    EXPECT_EQ(bar->GetLowValue(), 0);
    EXPECT_EQ(bar->GetHighValue(), 20000);
}

TEST_F(TrimBar, LongMoviesAndATrackOfNoWidthMapWithoutOverflowOrDivision) {
    // Three hours in ten-thousandths of a second on a bar of about 240 pixels.
    bar->SetMinValue(0, false);
    bar->SetMaxValue(3L * 3600 * 10000, false);
    bar->SetHighValue(bar->GetMaxValue(), false);
    Rect track{}, low{}, high{};
    bar->GetSliderBounds(&track);
    const short h = short(track.right - 3);
    EXPECT_EQ(bar->ValueAt(h, 7), Formula(h));
    EXPECT_GT(bar->ValueAt(h, 7), 3L * 3600 * 10000 * 9 / 10);
    // A drag by the mouse over the same range.
    bar->GetThumbsBounds(&low, &high);
    const short mid = short((track.left + track.right) / 2);
    Drag(Centre(low), {[&] { MoveTo(mid, Centre(low).v); }, [&] { ReleaseAt(mid, Centre(low).v); }});
    EXPECT_EQ(bar->GetLowValue(), Formula(mid));
    EXPECT_NEAR(bar->GetLowValue(), 3L * 3600 * 10000 / 2, 3L * 3600 * 10000 / 100);

    // Margins that leave no track: the value stays as it is.
    const Rect pane = bar->GetViewBounds();
    const short half = short((pane.right - pane.left) / 2);
    bar->SetMargin(half, short(pane.right - pane.left - half), false);
    EXPECT_EQ(bar->ValueAt(short(pane.left + half), 1234), 1234);
}

namespace {

// A bar whose movie following fails with a bare status, as a failing movie call would.
class FailingBar : public TrimmingBarView {
public:
    using TrimmingBarView::TrimmingBarView;
    void UpdateThumbs(unsigned short part, long value) override {
        if (part == kMouseTrackingMouseDown)
            throw OSErr(-50);
        TrimmingBarView::UpdateThumbs(part, value);
    }
};

} // namespace

TEST_F(TrimBar, AFailureInsideADragIsShownOnTheWindowAndGoesNoFurther) {
    Load(2.0);
    delete bar;
    bar = new FailingBar(window, kBar, box);
    bar->Init();
    box->SetMovie(movie, 0.0, false);
    bar->MovieChanged();
    Rect low{}, high{};
    bar->GetThumbsBounds(&low, &high);
    QTest::mousePress(Pane(), Qt::LeftButton, {}, Local(Centre(high)));
    QTest::mouseRelease(Pane(), Qt::LeftButton, {}, Local(Centre(high)));
    ASSERT_EQ(asked.size(), 1u) << "the failure is shown";
    EXPECT_EQ(asked[0].window, window);
    EXPECT_EQ(asked[0].alertType, kAlertStopAlert);
    EXPECT_EQ(bar->GetHighValue(), 20000);
}

TEST_F(TrimBar, ADeactivatedBarShowsTheInactiveTrackPicture) {
    EXPECT_EQ(bar->GetPictureID(), kCNLDoubleSliderActivePict);
    bar->Deactivate();
    EXPECT_EQ(bar->GetPictureID(), kCNLDoubleSliderInactivePict);
    bar->Activate();
    EXPECT_EQ(bar->GetPictureID(), kCNLDoubleSliderActivePict);
}

// From the keyboard: the bar is a Tab stop whose thumbs Up and Down choose and Left and Right
// move a hundredth of the clip (ten with Shift), as a drag would (the movie follows, the
// pane's command goes out); a screen reader reads each thumb as a slider with its time.
TEST_F(TrimBar, TheThumbsMoveFromTheKeysAndAreReadAsSliders) {
    Load(2.0);
    QWidget* pane = Pane();
    EXPECT_TRUE(pane->focusPolicy() & Qt::TabFocus);
    pane->setFocus(Qt::TabFocusReason);
    const long step = std::max(1L, (bar->GetMaxValue() - bar->GetMinValue()) / 100);
    const long low = bar->GetLowValue(), high = bar->GetHighValue();
    QTest::keyClick(pane, Qt::Key_Right);
    EXPECT_EQ(bar->GetLowValue(), low + step);
    EXPECT_EQ(commands, 1);
    QTest::keyClick(pane, Qt::Key_Right, Qt::ShiftModifier);
    EXPECT_EQ(bar->GetLowValue(), low + 11 * step);
    QTest::keyClick(pane, Qt::Key_Down);  // to the end thumb
    QTest::keyClick(pane, Qt::Key_Left);
    EXPECT_EQ(bar->GetHighValue(), high - step);
    EXPECT_EQ(bar->GetLowValue(), low + 11 * step);
    EXPECT_EQ(commands, 3);
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(pane);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->childCount(), 2);
    EXPECT_EQ(list->child(0)->role(), QAccessible::Slider);
    EXPECT_EQ(list->child(0)->text(QAccessible::Name), QStringLiteral("Start"));
    EXPECT_TRUE(list->child(1)->text(QAccessible::Value).endsWith(QStringLiteral(" seconds")))
        << list->child(1)->text(QAccessible::Value).toStdString();
    list->child(1)->actionInterface()->doAction(QAccessibleActionInterface::increaseAction());
    EXPECT_EQ(bar->GetHighValue(), high);
}

// A screen reader hears each thumb's time as a slider's value, as it hears the movie
// controller's: a number of seconds within the clip, and the same time in words as its
// description, both following the thumb.
TEST_F(TrimBar, AReaderHearsEachThumbsTimeAsTheSlidersValue) {
    Load(2.0);
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(Pane());
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->childCount(), 2);
    for (const auto& [in, out] : {std::pair{0.5, 1.5}, std::pair{0.25, 1.75}}) {
        bar->SetInOutPoint(in, out);
        struct Thumb {
            int index;
            const char* name;
            double at;
        };
        for (const Thumb& t : {Thumb{0, "Start", in}, Thumb{1, "End", out}}) {
            SCOPED_TRACE(t.name);
            QAccessibleInterface* thumb = list->child(t.index);
            ASSERT_NE(thumb, nullptr);
            EXPECT_EQ(thumb->text(QAccessible::Name).toStdString(), t.name);
            QAccessibleValueInterface* value = thumb->valueInterface();
            ASSERT_NE(value, nullptr) << "a slider without a value";
            EXPECT_NEAR(value->currentValue().toDouble(), t.at, 0.001);
            EXPECT_NEAR(value->minimumValue().toDouble(), 0.0, 0.001);
            EXPECT_NEAR(value->maximumValue().toDouble(), bar->GetMaxValue() / 10000.0, 0.001);
            char words[32];
            std::snprintf(words, sizeof words, "%.2f seconds", t.at);
            EXPECT_EQ(thumb->text(QAccessible::Description).toStdString(), words);
        }
    }
}
