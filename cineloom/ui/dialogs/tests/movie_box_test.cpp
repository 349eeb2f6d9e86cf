// The movie box and its information strip on a window made in code, over preview movies the
// engine builds from clips made by ffmpeg: the empty black box, clicks on and below the bar,
// keys, the pane's command while the movie stands still, a pane resize, the strip's text, its
// drawing and its marks.
#include "testing/cineloom/ui/DialogTestSupport.h"

#include "cineloom/ui/dialogs/DialogSupport.h"
#include "cineloom/ui/dialogs/MovieBoxView.h"

#include "library/Foundation/NumberFormat.h"
#include "hitoolbox/EventRecord.h"
#include "quicktime/MovieCompositor.h"
#include "testing/support/Contrast.h"

#include <QAccessible>
#include <QApplication>
#include <QWidget>

#include <algorithm>
#include <cmath>

using namespace dialogtest;

namespace {

// The first and last IDs are handed to the movie box. The middle one marks a separate pane that
// only serves as the target of the clicks.
constexpr SInt32 kBox = 2901, kStrip = 2902, kInfo = 2903;
// A Rect lists top, left, bottom, right, so this box spans 20 to 260 across and 20 to 200 down.
// The pixel positions in the tests are counted in the same window coordinates.
const Rect kBoxBounds{20, 20, 200, 260};    // 240 x 180
const Rect kInfoBounds{220, 20, 236, 260};  // 240 x 16

// Counts the command that SetUp gives to the box's pane, and leaves any other command to the
// handlers after it.
OSStatus CountCommand(EventHandlerCallRef, EventRef event, void* data) {
    HICommand command{};
    GetEventParameter(event, kEventParamDirectObject, typeHICommand, nullptr, sizeof command,
                      nullptr, &command);
    if (command.commandID != 'BoxC')
        return eventNotHandledErr;
    ++*static_cast<int*>(data);
    return noErr;
}

double Contrast(const Rgb& a, const Rgb& b) {
    return vardo::test::ContrastRatio(a.r, a.g, a.b, b.r, b.g, b.b);
}

// The window holds three panes, one below the other: the box, the 16 pixels where the movie's bar
// hangs out of it, and the information strip. The tests create their MovieBoxView themselves, so
// its destructor runs before TearDown.
class MovieBox : public DialogTest {
protected:
    void SetUp() override {
        DialogTest::SetUp();
        const Rect r{100, 100, 400, 500};
        ASSERT_EQ(CreateNewWindow(kMovableModalWindowClass, 0, &r, &window), noErr);
        AddPane(kBox, kBoxBounds);
        AddPane(kStrip, Rect{200, 20, 216, 260});
        AddPane(kInfo, kInfoBounds);
        SetControlCommandID(CNLControl(window, kBox), 'BoxC');
        const EventTypeSpec command{kEventClassCommand, kEventCommandProcess};
        // No handler reference is kept, because a handler on a window's target goes away with the
        // window.
        InstallEventHandler(GetWindowEventTarget(window), NewEventHandlerUPP(CountCommand), 1,
                            &command, &commands, nullptr);
        ShowWindow(window);
    }
    void TearDown() override {
        // The test's own MovieBoxView has been destroyed by now, so nothing on the screen still
        // plays the movie when it is disposed of.
        if (preview)
            DisposeMovie(preview);
        if (window)
            DisposeWindow(window);
        DialogTest::TearDown();
    }
    // The assertion needs a function returning void, and a failure leaves only this helper, not
    // the SetUp that called it.
    void AddPane(SInt32 id, const Rect& r) {
        ControlRef pane = nullptr;
        ASSERT_EQ(CreateUserPaneControl(window, &r, 0, &pane), noErr);
        const ControlID cid{'Cnlm', id};
        SetControlID(pane, &cid);
    }
    // Appends a new clip to the storyboard and builds the preview from the last entry, hence the
    // count less one. The fixture keeps one movie for TearDown to dispose of, so a test should
    // call this once.
    Movie Preview(double seconds) {
        AddToStoryBoard(Clip("clip.mov", seconds));
        preview = exporter.MakeRotationPreviewMovie(short(model.GetMovieCount() - 1));
        return preview;
    }
    // Mouse locations in events are global, while the tests count from the window's content. With
    // the content at 100, 100, h 30 and v 210 become left 130 and top 310.
    Point Global(short h, short v) {
        Rect content{};
        GetWindowBounds(window, kWindowContentRgn, &content);
        return Point{short(content.top + v), short(content.left + h)};
    }
    // Sends a control click straight to the window's target and returns what the handlers
    // answered. The direct object stays the strip pane even for a point inside the movie, so the
    // outcomes of the different rows can only come from the location.
    OSStatus Click(short h, short v) {
        EventRef e = nullptr;
        CreateEvent(nullptr, kEventClassControl, kEventControlClick, 0, 0, &e);
        ControlRef c = CNLControl(window, kStrip);
        const Point where = Global(h, v);
        const UInt32 mods = 0;
        SetEventParameter(e, kEventParamDirectObject, typeControlRef, sizeof c, &c);
        SetEventParameter(e, kEventParamMouseLocation, typeQDPoint, sizeof where, &where);
        SetEventParameter(e, kEventParamKeyModifiers, typeUInt32, sizeof mods, &mods);
        const OSStatus r = SendEventToEventTarget(e, GetWindowEventTarget(window));
        ReleaseEvent(e);
        return r;
    }
    // Carries both the character and the virtual key code, since a handler may look at either. The
    // result tells whether the key was taken or left for others.
    OSStatus Key(char character, UInt32 keyCode) {
        EventRef e = nullptr;
        CreateEvent(nullptr, kEventClassKeyboard, kEventRawKeyDown, 0, 0, &e);
        const UInt32 mods = 0;
        SetEventParameter(e, kEventParamKeyMacCharCodes, typeChar, 1, &character);
        SetEventParameter(e, kEventParamKeyCode, typeUInt32, sizeof keyCode, &keyCode);
        SetEventParameter(e, kEventParamKeyModifiers, typeUInt32, sizeof mods, &mods);
        const OSStatus r = SendEventToEventTarget(e, GetWindowEventTarget(window));
        ReleaseEvent(e);
        return r;
    }
    bool Black(int x, int y) { return PixelAt(window, x, y) == (Rgb{0, 0, 0}); }

    WindowRef window = nullptr;
    Movie preview = nullptr;
    int commands = 0;
};

} // namespace

TEST_F(MovieBox, WithoutAMovieTheBoxAndBarAreBlackAndTheTimesZero) {
    MovieBoxView box(window, kBox, kInfo, false, false, false, true);
    box.Init();
    EXPECT_EQ(box.GetCurrentTime(), 0.0);
    EXPECT_EQ(box.GetDuration(), 0.0);
    Settle(window);
    EXPECT_TRUE(Black(140, 110)) << PixelAt(window, 140, 110);
    // The pane ends at 200, so 208 lies in the area of the bar below it. The 240 of the next check
    // is beyond the information strip too, which ends at 236.
    EXPECT_TRUE(Black(140, 208)) << "the bar's area under the pane";
    EXPECT_FALSE(Black(140, 240)) << "nothing below the bar";

    box.SetMovie(Preview(2.0), 1.0, false);
    Settle(window);
    EXPECT_NEAR(box.GetDuration(), 2.0, 0.05);
    EXPECT_NEAR(box.GetCurrentTime(), 1.0, 0.05);
    // Samples eleven points along one row, from x 30 to 230. At least six must be other than
    // black, which leaves room for dark parts in the clip's picture.
    int lit = 0;
    for (int x = 30; x < 250; x += 20)
        lit += !Black(x, 110);
    EXPECT_GT(lit, 5) << "the movie's picture in the box";
    // Starting at -1 makes a call that fills nothing in show up as a failure.
    double shown = -1, duration = -1;
    box.GetInfoBox()->GetTimeInformation(shown, duration);
    EXPECT_NEAR(duration, 2.0, 0.05) << "the strip follows the controller";

    // No movie again: the old controller goes, the box is black, the times zero.
    box.SetMovie(nullptr, 0.0, false);
    // Taking the movie away must leave no controller behind, so callers have to expect a null
    // controller from a box without a movie.
    EXPECT_EQ(box.GetController(), nullptr);
    EXPECT_EQ(box.GetCurrentTime(), 0.0);
    EXPECT_EQ(box.GetDuration(), 0.0);
    Settle(window);
    EXPECT_TRUE(Black(140, 110));

    // A box showing a message is not painted black.
    CFStringRef message = CreateCFString("Several items");
    box.SetMessage(message, false, 0, true);
    // The test's own reference is given up before the window draws; the check below runs without
    // it.
    CFRelease(message);
    Settle(window);
    EXPECT_FALSE(Black(30, 190));
}

TEST_F(MovieBox, ClicksOnTheBarReachTheControllerAndClicksBelowItDoNot) {
    MovieBoxView box(window, kBox, kInfo, false, false, false, true);
    box.Init();
    // Has to run before SetMovie: the same point is taken as soon as a movie gives the box its
    // bar, as the first row shows.
    EXPECT_EQ(Click(40, 210), eventNotHandledErr) << "no controller yet";
    box.SetMovie(Preview(2.0), 0.0, false);
    struct Case {
        short v;
        OSStatus result;
        // A running total, not a count per row, as nothing resets it in the loop. The order of the
        // rows matters: the first click makes it 1, the second adds nothing, the third makes it 2.
        int commands;
    } cases[] = {
        {210, noErr, 1},               // 10 pixels below the pane: the bar's play button
        {220, eventNotHandledErr, 1},  // 20 pixels below: not the movie box's
        {100, eventNotHandledErr, 2},  // the movie: the command, and the window's click
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.v);
        // The result and the command are separate: the click at 100 sends the command and still
        // answers eventNotHandledErr, so that the window gets its click as well.
        EXPECT_EQ(Click(30, c.v), c.result);
        EXPECT_EQ(commands, c.commands) << "the command goes first, only for clicks in the box";
    }
}

TEST_F(MovieBox, KeysReachTheControllerOnlyWhenEnabledAndNeverReturnOrEnter) {
    // The fifth argument is what lets keys through; the next test passes false there with all else
    // equal, and the same space key is left alone. The 0 stands in the place of the strip's ID.
    MovieBoxView keyed(window, kBox, 0, false, true, false, false);
    keyed.Init();
    keyed.SetMovie(Preview(2.0), 0.0, false);
    EXPECT_EQ(Key(' ', 0x31), noErr);
    EXPECT_EQ(commands, 1);
    // Checked while a controller is present and keys are enabled, so the refusal comes from these
    // two keys alone. If the box took them, the dialog's default button could not be pressed from
    // the keyboard.
    EXPECT_EQ(Key(13, 0x24), eventNotHandledErr) << "Return belongs to the default button";
    EXPECT_EQ(Key(3, 0x4C), eventNotHandledErr) << "so does Enter";
}

TEST_F(MovieBox, KeysAreLeftAloneWhenTheBoxTakesNone) {
    MovieBoxView box(window, kBox, 0, false, false, false, false);
    box.Init();
    box.SetMovie(Preview(2.0), 0.0, false);
    EXPECT_EQ(Key(' ', 0x31), eventNotHandledErr);
    EXPECT_EQ(commands, 0);
}

TEST_F(MovieBox, TheCommandGoesOnEveryIdleOfAStoppedMovieAndNeverWhileItPlays) {
    // The sixth argument, true only in this test, goes with the command on idle.
    MovieBoxView box(window, kBox, kInfo, false, false, true, false);
    box.Init();
    box.SetMovie(Preview(3.0), 0.0, false);
    // Starts the count here, so that commands sent while the movie was being set do not enter it.
    // Each of the three idles must then add exactly one.
    commands = 0;
    for (int i = 0; i < 3; ++i)
        MCIdle(box.GetController());
    EXPECT_EQ(commands, 3);
    // The play action takes its rate as a 16.16 fixed number passed in the pointer argument
    // itself: 0x10000 is a rate of 1.0, normal speed.
    MCDoAction(box.GetController(), mcActionPlay, reinterpret_cast<void*>(intptr_t(0x10000)));
    commands = 0;
    for (int i = 0; i < 3; ++i)
        MCIdle(box.GetController());
    EXPECT_EQ(commands, 0) << "while it plays";
    // Stopping comes first because the command is held back while the movie plays. The count was
    // zero until here, so what is found below comes from the stop and the jump, with no idle
    // called by the test.
    box.StopPlaying();
    box.SetCurrentTime(1.5);
    EXPECT_GE(commands, 1) << "a jump of a stopped movie";
    EXPECT_NEAR(box.GetCurrentTime(), 1.5, 0.05);
}

TEST_F(MovieBox, APaneResizeMovesTheMovieAndItsBar) {
    MovieBoxView box(window, kBox, kInfo, false, false, false, true);
    box.Init();
    box.SetMovie(Preview(2.0), 0.0, false);
    // Keeps the 4:3 shape of the original 240 x 180, so the movie is expected to fill the new pane
    // on all four sides.
    const Rect moved{40, 60, 160, 220};  // 160 x 120
    // Only the pane's bounds are changed; the test neither sets the movie again nor calls the box,
    // so the box has to notice the change by itself and at once.
    SetControlBounds(CNLControl(window, kBox), &moved);
    Rect movieBox{}, controller{};
    GetMovieBox(box.GetMovie(), &movieBox);
    MCGetControllerBoundsRect(box.GetController(), &controller);
    EXPECT_EQ(movieBox.left, moved.left);
    EXPECT_EQ(movieBox.top, moved.top);
    EXPECT_EQ(movieBox.right, moved.right);
    EXPECT_EQ(movieBox.bottom, moved.bottom);
    EXPECT_EQ(controller.left, moved.left);
    // The bar lies outside the pane, directly below it, so the controller reaches past the pane's
    // bottom of 160 by the height of the bar.
    EXPECT_EQ(controller.bottom, moved.bottom + kControllerBarHeight);
}

// A screen reader hears the strip under the box as the times it draws, as it hears a label, and
// follows them as the movie moves; so with the box's message.
TEST_F(MovieBox, AReaderHearsTheStripsTimesAndTheBoxsMessage) {
    MovieBoxView box(window, kBox, kInfo, false, false, false, true);
    box.Init();
    // The label's text, or a named pane's labels, or a button's name and description.
    auto heard = [](ControlRef c) -> std::string {
        // Goes from the control to its Qt widget and asks the accessibility layer for what a
        // reader gets. A control without either gives "no object", which fails the comparison with
        // a readable text.
        auto* w = static_cast<QWidget*>(vardo::hit::ControlWidget(c));
        QAccessibleInterface* a = w ? QAccessible::queryAccessibleInterface(w) : nullptr;
        if (!a)
            return "no object";
        if (a->role() == QAccessible::StaticText)
            return a->text(QAccessible::Name).toStdString();
        // A control that is not a plain label is spelled out as its name, a colon and then the
        // labels inside it, such as "Preview picture: Several items".
        std::string labels = a->text(QAccessible::Name).toStdString() + ":";
        for (int i = 0; i < a->childCount(); ++i)
            if (QAccessibleInterface* k = a->child(i); k && k->role() == QAccessible::StaticText)
                labels += " " + k->text(QAccessible::Name).toStdString();
        if (a->role() == QAccessible::Button)
            labels += " " + a->text(QAccessible::Description).toStdString();
        return labels;
    };
    box.SetMovie(Preview(2.0), 1.0, false);
    Settle(window);
    const Rect strip = kInfoBounds;
    // The first time is where the movie already stands, the second a real move, so a text that was
    // set once and never renewed fails at 0.5.
    for (double at : {1.0, 0.5}) {
        box.SetCurrentTime(at);
        box.UpdateInformationBox();
        double shown = -1, duration = -1;
        // The expected text is built from the times the strip reports, not from the time asked
        // for, so a movie that settles on a nearby frame does not upset the comparison.
        box.GetInfoBox()->GetTimeInformation(shown, duration);
        EXPECT_EQ(heard(box.GetInfoBox()->GetControl()),
                  MovieInfoBoxView::MakeTimeText(shown, duration, short(strip.right - strip.left)))
            << at;
    }
    box.SetMovie(nullptr, 0.0, false);
    CFStringRef message = CreateCFString("Several items");
    box.SetMessage(message, false, 0, true);
    CFRelease(message);
    EXPECT_EQ(heard(box.GetControl()), "Preview picture: Several items");
}

TEST(MovieInfoText, TimesAndDurationsInTheStrip) {
    // Minutes are not carried into hours: 3725 seconds are 62:05.0. The first time, 83.25, is 1
    // minute and 23.25 seconds, rounded to 23.3. Tenths are dropped from both figures when the
    // duration reaches 100 minutes and the width is 180 or less; one pixel more keeps them.
    struct Case {
        double t, d;
        short width;
        const char* text;
    } cases[] = {
        {83.25, 3725.0, 200, " 1:23.3 / 62:05.0"},
        {5.0, 6000.0, 180, " 0:05 / 100:00"},     // 100 minutes in a narrow strip: no tenths
        {5.0, 6000.0, 181, " 0:05.0 / 100:00.0"},
        {5.0, 5999.9, 100, " 0:05.0 / 99:59.9"},  // 99 minutes keep their tenths
        {0.04, 0.05, 200, " 0:00.0 / 0:00.1"},    // halves round away from zero
    };
    for (const Case& c : cases)
        EXPECT_EQ(MovieInfoBoxView::MakeTimeText(c.t, c.d, c.width), c.text)
            << c.t << " of " << c.d << " in " << c.width;
    // The separator replaces only the point before the tenths; the colon between minutes and
    // seconds stays. It is put back afterwards because the setting would reach later tests.
    vardo::SetNumberSeparatorsForTesting(',', '.');
    EXPECT_EQ(MovieInfoBoxView::MakeTimeText(83.25, 3725.0, 200), " 1:23,3 / 62:05,0");
    vardo::SetNumberSeparatorsForTesting(0, 0);
}

TEST_F(MovieBox, TheStripDrawsOncePerChangeAndPacksItsMarksFromTheRight) {
    MovieBoxView box(window, kBox, kInfo, false, false, false, true);
    box.Init();
    MovieInfoBoxView* info = box.GetInfoBox();
    ASSERT_NE(info, nullptr);
    Settle(window);
    // A point in the strip's middle row, taken before any time is set, as the plain background the
    // marks are compared with later.
    const Rgb strip = PixelAt(window, 200, 228);
    EXPECT_EQ(strip, (Rgb{0x2e, 0x34, 0x40})) << "picture 2510 fills the strip";

    // Drawn at once; the same values again draw nothing (a probe painted over stays).
    info->SetTimeInformation(1.0, 2.0);
    // Paints white straight into the window's port without telling the strip. The white therefore
    // lasts until the strip draws again, which turns a repaint into something a pixel can show.
    // The point read, 150, 228, lies inside this rectangle.
    auto paintProbe = [&] {
        SetPortWindowPort(window);
        const Rect probe{222, 100, 234, 200};
        const RGBColor white{0xFFFF, 0xFFFF, 0xFFFF};
        RGBForeColor(&white);
        PaintRect(&probe);
    };
    paintProbe();
    info->SetTimeInformation(1.0, 2.0);
    EXPECT_EQ(PixelAt(window, 150, 228), (Rgb{255, 255, 255})) << "an unchanged call draws";
    // There is no Settle between this call and the pixel read, so the strip must draw inside the
    // call and not wait for an update.
    info->SetTimeInformation(1.5, 2.0);
    EXPECT_NE(PixelAt(window, 150, 228), (Rgb{255, 255, 255})) << "a change draws at once";

    // The marks: trim alone stands at the right edge; with zoom, zoom is rightmost.
    auto markAt = [&](int x) { return PixelAt(window, x, 228); };
    info->SetTrimmingMark(true);
    Settle(window);
    // The strip's right edge is 260, so this reads x 252: one pixel of margin, then seven into a
    // mark 13 pixels wide, about its middle.
    const Rgb trim = markAt(kInfoBounds.right - 1 - 7);
    EXPECT_NE(trim, strip) << "the trim mark at the right edge";
    info->SetZoomMark(true);
    Settle(window);
    const Rgb zoomRight = markAt(kInfoBounds.right - 1 - 7);
    // One mark of 13 pixels and a gap of 1 further left, at x 238. It is the same spot within the
    // mark as before, so the colour must equal the one read when trim stood alone.
    const Rgb trimLeft = markAt(kInfoBounds.right - 1 - 13 - 1 - 7);
    EXPECT_NE(zoomRight, trim) << "zoom takes the right edge";
    EXPECT_EQ(trimLeft, trim) << "trim one mark to the left";

    // Inactive: picture 2511.
    box.Deactivate();
    info->Deactivate();
    Settle(window);
    EXPECT_EQ(PixelAt(window, 200, 228), (Rgb{0x7a, 0x7f, 0x88}));
}

// The time in the strip is read against the strip: its figures' ink, the pixel of the text
// farthest from the strip's colour, stands at 4.5:1 or more, active and inactive.
TEST_F(MovieBox, TheStripsTimeIsReadableAgainstTheStrip) {
    MovieBoxView box(window, kBox, kInfo, false, false, false, true);
    box.Init();
    MovieInfoBoxView* info = box.GetInfoBox();
    ASSERT_NE(info, nullptr);
    // Finds the pixel with the highest contrast to the strip. Smoothed edges mix text and
    // background, so only the strongest pixel tells the figures' real colour. If no text is drawn,
    // the strip's own colour comes back with a ratio of 1, which fails the limit.
    auto ink = [&](const Rgb& strip) {
        Rgb best = strip;
        for (int y = kInfoBounds.top + 1; y < kInfoBounds.bottom; ++y)
            for (int x = kInfoBounds.left; x < kInfoBounds.right; ++x) {
                const Rgb p = PixelAt(window, x, y);
                if (Contrast(p, strip) > Contrast(best, strip))
                    best = p;
            }
        return best;
    };
    info->SetTimeInformation(1.0, 6.2);
    Settle(window);
    // Read two pixels from the right edge, away from the text and with no marks set. The assertion
    // stops the test if this is not the background, since the ratios would then be measured
    // against the wrong colour.
    const Rgb active = PixelAt(window, kInfoBounds.right - 2, 228);
    ASSERT_EQ(active, (Rgb{0x2e, 0x34, 0x40}));
    const Rgb activeInk = ink(active);
    EXPECT_GE(Contrast(activeInk, active), 4.5) << activeInk.r << "," << activeInk.g << "," << activeInk.b;

    // The box and its strip are switched separately; the inactive strip has a lighter background,
    // so its text has to reach the same ratio against a different colour.
    box.Deactivate();
    info->Deactivate();
    Settle(window);
    const Rgb inactive = PixelAt(window, kInfoBounds.right - 2, 228);
    ASSERT_EQ(inactive, (Rgb{0x7a, 0x7f, 0x88}));
    const Rgb inactiveInk = ink(inactive);
    EXPECT_GE(Contrast(inactiveInk, inactive), 4.5) << inactiveInk.r << "," << inactiveInk.g << "," << inactiveInk.b;
}
