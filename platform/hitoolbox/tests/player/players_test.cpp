// A movie controller in a real window, offscreen: a click on its slider follows the mouse
// through the window layer's tracking source until the button is released, as a movie box
// hands the click over (a control click on the window turned into a classic mouse-down); what
// the movie and its bar draw outside an update pass reaches the screen.
#include "hitoolbox/CarbonEvents.h"
#include "hitoolbox/Controls.h"
#include "hitoolbox/MacWindows.h"
#include "quicktime/PlayerTracking.h"
#include "quickdraw/QDOffscreen.h"
#include "quicktime/MovieCompositor.h"
#include "quicktime/MovieController.h"
#include "quicktime/MovieImport.h"
#include "quicktime/Playback.h"
#include "testing/support/TestSupport.h"

#include <QAccessible>
#include <QApplication>
#include <QPaintEvent>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

constexpr short kWindowTop = 100, kWindowLeft = 200;
constexpr short kMovieTop = 10, kMovieLeft = 12;

struct Box {
    MovieController mc = nullptr;
    std::vector<SInt64> times; // every go-to-time the controller performed, in order
    std::vector<ComponentResult> taken;
};

Boolean RecordTimes(MovieController, short action, void* params, long refCon) {
    if (action == mcActionGoToTime)
        reinterpret_cast<Box*>(refCon)->times.push_back(static_cast<TimeRecord*>(params)->value);
    return false;
}

// What a movie box does with a click on its pane: a classic mouse-down for the controller.
OSStatus ControlClick(EventHandlerCallRef, EventRef event, void* data) {
    auto* box = static_cast<Box*>(data);
    Point where{};
    UInt32 modifiers = 0;
    GetEventParameter(event, kEventParamMouseLocation, typeQDPoint, nullptr, sizeof where, nullptr,
                      &where);
    GetEventParameter(event, kEventParamKeyModifiers, typeUInt32, nullptr, sizeof modifiers,
                      nullptr, &modifiers);
    EventRecord record{mouseDown, 0, UInt32(std::lround(GetEventTime(event) * 60)), where,
                       UInt16(modifiers)};
    const ComponentResult taken = MCIsPlayerEvent(box->mc, &record);
    box->taken.push_back(taken);
    return taken ? noErr : eventNotHandledErr;
}

class PlayerInWindow : public ::testing::Test {
protected:
    void SetUp() override {
        vardo::hit::InitializeUserInterface();
        vardo::qt::playback::UseNoOutput();
        ASSERT_EQ(EnterMovies(), noErr);
        vardo::test::CameraClip clip;
        clip.width = 160;
        clip.height = 120;
        clip.fps = 10;
        clip.seconds = 3;
        clip.sampleRate = 0;
        const std::string path = fFolder.Path("clip.avi");
        std::string log;
        ASSERT_TRUE(vardo::test::MakeCameraClip(path, clip, &log)) << log;
        ASSERT_EQ(vardo::qt::movieimport::ImportFileAsMovie(path.c_str(), 0, &fMovie), noErr);

        const Rect content{kWindowTop, kWindowLeft, kWindowTop + 200, kWindowLeft + 240};
        ASSERT_EQ(CreateNewWindow(kDocumentWindowClass, 0, &content, &fWindow), noErr);
        const Rect pane{kMovieTop, kMovieLeft, kMovieTop + 120 + kControllerBarHeight,
                        kMovieLeft + 160};
        ASSERT_EQ(CreateUserPaneControl(fWindow, &pane, 0, &fPane), noErr);
        SetMovieGWorld(fMovie, GetWindowPort(fWindow), nullptr);
        const Rect at{kMovieTop, kMovieLeft, kMovieTop, kMovieLeft};
        fBox.mc = NewMovieController(fMovie, &at, mcTopLeftMovie);
        ASSERT_NE(fBox.mc, nullptr);
        MCSetActionFilterWithRefCon(fBox.mc, RecordTimes, reinterpret_cast<long>(&fBox));
        const EventTypeSpec clicks[] = {{kEventClassControl, kEventControlClick}};
        ASSERT_EQ(InstallEventHandler(GetWindowEventTarget(fWindow), ControlClick, 1, clicks, &fBox,
                                      nullptr),
                  noErr);
        ShowWindow(fWindow);
        fWidget = static_cast<QWidget*>(vardo::hit::ControlWidget(fPane));
        ASSERT_NE(fWidget, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(fWidget->window()));
        ASSERT_EQ(MCDoAction(fBox.mc, mcActionGetTimeSliderRect, &fSlider), noErr);
    }
    void TearDown() override {
        if (fBox.mc)
            DisposeMovieController(fBox.mc);
        if (fWindow)
            DisposeWindow(fWindow);
        if (fMovie)
            DisposeMovie(fMovie);
        QApplication::processEvents();
        vardo::qt::playback::UseDeviceOutput();
    }
    // A point on the slider's middle row, in the pane widget's coordinates, from a window
    // horizontal position.
    QPoint OnSlider(int h) const {
        return QPoint(h - kMovieLeft, (fSlider.top + fSlider.bottom) / 2 - kMovieTop);
    }

    vardo::test::TempFolder fFolder;
    Movie fMovie = nullptr;
    WindowRef fWindow = nullptr;
    ControlRef fPane = nullptr;
    QWidget* fWidget = nullptr;
    Box fBox;
    Rect fSlider{};
};

} // namespace

TEST_F(PlayerInWindow, TheWindowLayerInstallsASourceThatPlacesWindowPortsOnTheScreen) {
    vardo::hit::PlayerTrackingSource* source = vardo::hit::GetPlayerTrackingSource();
    ASSERT_NE(source, nullptr);
    const Point local =
        source->GlobalToPortLocal(GetWindowPort(fWindow), Point{kWindowTop + 7, kWindowLeft + 9});
    EXPECT_EQ(local.v, 7);
    EXPECT_EQ(local.h, 9);
    // A port with no window sits at the screen's origin.
    const Point same = source->GlobalToPortLocal(nullptr, Point{5, 6});
    EXPECT_EQ(same.v, 5);
    EXPECT_EQ(same.h, 6);
}

TEST_F(PlayerInWindow, TheSliderFollowsTheMouseUntilTheButtonIsReleased) {
    const TimeValue duration = GetMovieDuration(fMovie);
    ASSERT_GT(duration, 0);
    const int middle = (fSlider.left + fSlider.right) / 2;
    // What the mouse does once the press is being tracked, one event per turn of the tracking
    // loop, as a person's hand delivers them: rightwards to the middle, past the end, back
    // before the start, to the middle again, then the release.
    struct Step {
        QEvent::Type type;
        int h;
    };
    const std::vector<Step> steps{{QEvent::MouseMove, fSlider.left + 20},
                                  {QEvent::MouseMove, middle},
                                  {QEvent::MouseMove, fSlider.right + 40},
                                  {QEvent::MouseMove, fSlider.left - 40},
                                  {QEvent::MouseMove, middle},
                                  {QEvent::MouseButtonRelease, fSlider.right - 2}};
    size_t next = 0;
    std::vector<size_t> timesWhenSent;
    QTimer hand;
    hand.setInterval(0);
    QObject::connect(&hand, &QTimer::timeout, [&] {
        if (next >= steps.size()) {
            hand.stop();
            return;
        }
        const Step& s = steps[next++];
        timesWhenSent.push_back(fBox.times.size());
        if (s.type == QEvent::MouseMove)
            QTest::mouseMove(fWidget, OnSlider(s.h));
        else
            QTest::mouseRelease(fWidget, Qt::LeftButton, {}, OnSlider(s.h));
    });
    hand.start();
    QTest::mousePress(fWidget, Qt::LeftButton, {}, OnSlider(fSlider.left + 10));
    hand.stop();

    // The press returned only after the release, every step taken.
    EXPECT_EQ(next, steps.size());
    ASSERT_EQ(fBox.taken, std::vector<ComponentResult>{1});
    // Each move was tracked before the next one came: one go-to-time for the press and one per
    // move.
    EXPECT_EQ(timesWhenSent, (std::vector<size_t>{1, 2, 3, 4, 5, 6}));
    ASSERT_EQ(fBox.times.size(), 6u);
    EXPECT_LT(fBox.times[0], fBox.times[1]);
    EXPECT_LT(fBox.times[1], fBox.times[2]);
    // The middle is half way (within two pixels); past either end is clamped there.
    EXPECT_NEAR(double(fBox.times[2]), duration / 2.0, duration / 40.0);
    EXPECT_EQ(fBox.times[3], duration);
    EXPECT_EQ(fBox.times[4], 0);
    EXPECT_NEAR(double(fBox.times[5]), duration / 2.0, duration / 40.0);
    // The release moves nothing: the movie stays where the last move put it.
    EXPECT_EQ(GetMovieTime(fMovie, nullptr), fBox.times[5]);

    // After the release the loop is over: a later move is no drag.
    QTest::mouseMove(fWidget, OnSlider(fSlider.right - 2));
    QApplication::processEvents();
    EXPECT_EQ(fBox.times.size(), 6u);
    EXPECT_EQ(GetMovieTime(fMovie, nullptr), fBox.times[5]);
}

namespace {
OSStatus CountCommand(EventHandlerCallRef, EventRef event, void* data) {
    HICommand command{};
    GetEventParameter(event, kEventParamDirectObject, typeHICommand, nullptr, sizeof command,
                      nullptr, &command);
    if (command.commandID != 'Push')
        return eventNotHandledErr;
    ++*static_cast<int*>(data);
    return noErr;
}
} // namespace

TEST_F(PlayerInWindow, TheReleaseTakenByTheSliderLeavesTheNextClickWhole) {
    // A button beside the movie box: its clicks are the window's own, not the controller's.
    const Rect bounds{160, 12, 180, 92};
    ControlRef button = nullptr;
    ASSERT_EQ(CreatePushButtonControl(fWindow, &bounds, CFSTR("Push"), &button), noErr);
    SetControlCommandID(button, 'Push');
    int pushed = 0;
    const EventTypeSpec commands[] = {{kEventClassCommand, kEventCommandProcess}};
    ASSERT_EQ(InstallEventHandler(GetWindowEventTarget(fWindow), CountCommand, 1, commands, &pushed,
                                  nullptr),
              noErr);
    auto* push = static_cast<QWidget*>(vardo::hit::ControlWidget(button));
    ASSERT_NE(push, nullptr);
    QApplication::processEvents();

    // A drag on the slider whose release the tracking loop takes.
    QTimer::singleShot(
        0, [&] { QTest::mouseRelease(fWidget, Qt::LeftButton, {}, OnSlider(fSlider.right)); });
    QTest::mousePress(fWidget, Qt::LeftButton, {}, OnSlider(fSlider.left + 10));
    ASSERT_EQ(fBox.taken, std::vector<ComponentResult>{1});
    // The button's own release still reaches it: one command.
    QTest::mouseClick(push, Qt::LeftButton, {}, push->rect().center());
    QApplication::processEvents();
    EXPECT_EQ(pushed, 1);
    EXPECT_EQ(fBox.taken, (std::vector<ComponentResult>{1, 0}));
}

namespace {
// The parts of the window Qt repainted.
struct Paints : QObject {
    QRegion painted;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint)
            painted += static_cast<QPaintEvent*>(e)->region();
        return false;
    }
};
} // namespace

TEST_F(PlayerInWindow, WhatTheMovieAndItsBarDrawOutsideAnUpdatePassIsShown) {
    QWidget* window = fWidget->window();
    QApplication::processEvents();
    Paints paints;
    window->installEventFilter(&paints);
    // Idling a movie at a new time draws its frame and moves the thumb, straight into the port.
    TimeRecord half{GetMovieDuration(fMovie) / 2, GetMovieTimeScale(fMovie), nullptr};
    ASSERT_EQ(MCDoAction(fBox.mc, mcActionGoToTime, &half), noErr);
    paints.painted = QRegion();
    ASSERT_EQ(MCIdle(fBox.mc), noErr);
    QApplication::processEvents();
    const QRect movie(kMovieLeft, kMovieTop, 160, 120);
    const QRect bar(kMovieLeft, kMovieTop + 120, 160, kControllerBarHeight);
    EXPECT_TRUE(paints.painted.contains(movie)) << paints.painted.boundingRect().x();
    EXPECT_TRUE(paints.painted.contains(bar));
    // Only what was drawn: the rest of the window is not repainted.
    EXPECT_FALSE(paints.painted.intersects(QRect(0, 170, 240, 30)));
    // The screen shows the port: the window's picture equals the port's pixels at the movie.
    const QImage shown = window->grab(movie).toImage();
    PixMapHandle pm = GetPortPixMap(GetWindowPort(fWindow));
    const auto* row = reinterpret_cast<const UInt8*>(GetPixBaseAddr(pm)) +
                      long(kMovieTop + 60) * GetPixRowBytes(pm);
    const UInt8* px = row + (kMovieLeft + 80) * 4; // A, R, G, B
    EXPECT_EQ(shown.pixel(80, 60), qRgb(px[1], px[2], px[3]));
    window->removeEventFilter(&paints);
}

namespace {

// The accessible objects under one, depth first.
void Collect(QAccessibleInterface* node, std::vector<QAccessibleInterface*>* out, int depth = 0) {
    if (!node || depth > 30)
        return;
    out->push_back(node);
    for (int i = 0; i < node->childCount(); ++i)
        Collect(node->child(i), out, depth + 1);
}

QAccessibleInterface* FindAccessible(QWidget* window, QAccessible::Role role, const QString& name) {
    std::vector<QAccessibleInterface*> all;
    Collect(QAccessible::queryAccessibleInterface(window), &all);
    for (QAccessibleInterface* a : all)
        if (a->role() == role && a->text(QAccessible::Name) == name)
            return a;
    return nullptr;
}

QRect OnScreen(QWidget* window, const Rect& port, short menuBar = 0) {
    const QPoint at = window->mapToGlobal(QPoint(port.left, port.top + menuBar));
    return QRect(at, QSize(port.right - port.left, port.bottom - port.top));
}

} // namespace

// A screen reader finds the controller's parts where they are drawn: its buttons by what they
// do and its slider with the movie's time.
TEST_F(PlayerInWindow, TheControllersPartsAreAccessibleObjectsOverTheirPixels) {
    QWidget* window = fWidget->window();
    QApplication::processEvents();
    const double seconds = double(GetMovieDuration(fMovie)) / GetMovieTimeScale(fMovie);
    struct Row {
        QAccessible::Role role;
        const char* name;
    };
    for (const Row& row : {Row{QAccessible::ToolBar, "Movie controller"}, Row{QAccessible::Button, "Mute"},
                           Row{QAccessible::Button, "Play"}, Row{QAccessible::Slider, "Time"},
                           Row{QAccessible::Button, "Step back"}, Row{QAccessible::Button, "Step forward"}})
        EXPECT_NE(FindAccessible(window, row.role, row.name), nullptr) << row.name;

    QAccessibleInterface* slider = FindAccessible(window, QAccessible::Slider, "Time");
    ASSERT_NE(slider, nullptr);
    EXPECT_EQ(slider->rect(), OnScreen(window, fSlider));
    QAccessibleValueInterface* value = slider->valueInterface();
    ASSERT_NE(value, nullptr);
    EXPECT_DOUBLE_EQ(value->currentValue().toDouble(), 0.0);
    EXPECT_DOUBLE_EQ(value->maximumValue().toDouble(), seconds);
    EXPECT_EQ(slider->text(QAccessible::Value), QStringLiteral("0:00.0 of 0:03.0"));
    // The time read is the movie's now, not the one when the parts were made.
    TimeRecord half{GetMovieDuration(fMovie) / 2, GetMovieTimeScale(fMovie), nullptr};
    ASSERT_EQ(MCDoAction(fBox.mc, mcActionGoToTime, &half), noErr);
    EXPECT_DOUBLE_EQ(value->currentValue().toDouble(), seconds / 2);
    EXPECT_EQ(slider->text(QAccessible::Value), QStringLiteral("0:01.5 of 0:03.0"));

    // The play button sits at the bar's left, after the speaker; the step buttons at its right.
    Rect bounds{};
    ASSERT_EQ(MCGetControllerBoundsRect(fBox.mc, &bounds), noErr);
    const Rect play{short(bounds.bottom - kControllerBarHeight), short(bounds.left + 16), bounds.bottom,
                    short(bounds.left + 32)};
    EXPECT_EQ(FindAccessible(window, QAccessible::Button, "Play")->rect(), OnScreen(window, play));
    const Rect forward{short(bounds.bottom - kControllerBarHeight), short(bounds.right - 16), bounds.bottom,
                       bounds.right};
    EXPECT_EQ(FindAccessible(window, QAccessible::Button, "Step forward")->rect(), OnScreen(window, forward));
}

// What a reader does to a part is what a click on it does, and passes the action filter.
TEST_F(PlayerInWindow, APartActedOnThroughTheAccessibilityTreeDoesWhatAClickDoes) {
    QWidget* window = fWidget->window();
    QApplication::processEvents();
    const TimeScale scale = GetMovieTimeScale(fMovie);
    const TimeValue frame = scale / 10;

    QAccessibleInterface* play = FindAccessible(window, QAccessible::Button, "Play");
    ASSERT_NE(play, nullptr);
    ASSERT_NE(play->actionInterface(), nullptr);
    play->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_NE(GetMovieRate(fMovie), 0);
    // The button now says what it does next.
    QAccessibleInterface* pause = FindAccessible(window, QAccessible::Button, "Pause");
    ASSERT_NE(pause, nullptr);
    pause->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(GetMovieRate(fMovie), 0);

    SetMovieTimeValue(fMovie, 0);
    FindAccessible(window, QAccessible::Button, "Step forward")
        ->actionInterface()
        ->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(GetMovieTime(fMovie, nullptr), frame);
    FindAccessible(window, QAccessible::Button, "Step back")
        ->actionInterface()
        ->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(GetMovieTime(fMovie, nullptr), 0);

    QAccessibleInterface* mute = FindAccessible(window, QAccessible::Button, "Mute");
    ASSERT_NE(mute, nullptr);
    const short volume = GetMovieVolume(fMovie);
    mute->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(GetMovieVolume(fMovie), -volume);
    ASSERT_NE(FindAccessible(window, QAccessible::Button, "Sound"), nullptr);

    // Setting the slider goes to that time through the filter, clamped to the movie.
    QAccessibleInterface* slider = FindAccessible(window, QAccessible::Slider, "Time");
    ASSERT_NE(slider, nullptr);
    fBox.times.clear();
    slider->valueInterface()->setCurrentValue(1.5);
    EXPECT_EQ(GetMovieTime(fMovie, nullptr), scale * 3 / 2);
    slider->valueInterface()->setCurrentValue(99.0);
    EXPECT_EQ(GetMovieTime(fMovie, nullptr), GetMovieDuration(fMovie));
    EXPECT_EQ(fBox.times, (std::vector<SInt64>{scale * 3 / 2, GetMovieDuration(fMovie)}));
    // Its actions step a frame.
    slider->actionInterface()->doAction(QAccessibleActionInterface::decreaseAction());
    EXPECT_EQ(GetMovieTime(fMovie, nullptr), GetMovieDuration(fMovie) - frame);
}

// Tab reaches the controller as one stop in its place; with the focus on it, space plays and
// stops and the arrows step a frame, though the program never turned the controller's keys
// on; other keys stay the window's.
TEST_F(PlayerInWindow, TabReachesTheControllerWhereSpacePlaysAndArrowsStep) {
    const Rect bounds{160, 12, 180, 92};
    ControlRef button = nullptr;
    ASSERT_EQ(CreatePushButtonControl(fWindow, &bounds, CFSTR("Push"), &button), noErr);
    auto* push = static_cast<QWidget*>(vardo::hit::ControlWidget(button));
    QWidget* window = fWidget->window();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    Boolean keys = true;
    ASSERT_EQ(MCDoAction(fBox.mc, mcActionGetKeysEnabled, &keys), noErr);
    ASSERT_FALSE(keys);

    // The controller is above the button: Tab from the button wraps round to the controller,
    // Shift+Tab from it comes back to the button.
    push->setFocus(Qt::TabFocusReason);
    QTest::keyClick(push, Qt::Key_Tab);
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    ASSERT_NE(focus, push);
    QAccessibleInterface* focused = QAccessible::queryAccessibleInterface(focus);
    ASSERT_NE(focused, nullptr);
    EXPECT_EQ(focused->role(), QAccessible::ToolBar);
    EXPECT_TRUE(focused->state().focused);
    // It covers the bar.
    Rect barBounds{};
    MCGetControllerBoundsRect(fBox.mc, &barBounds);
    barBounds.top = short(barBounds.bottom - kControllerBarHeight);
    EXPECT_EQ(focused->rect(), OnScreen(window, barBounds));

    const TimeValue frame = GetMovieTimeScale(fMovie) / 10;
    QTest::keyClick(focus, Qt::Key_Right);
    QTest::keyClick(focus, Qt::Key_Right);
    EXPECT_EQ(GetMovieTime(fMovie, nullptr), 2 * frame);
    QTest::keyClick(focus, Qt::Key_Left);
    EXPECT_EQ(GetMovieTime(fMovie, nullptr), frame);
    QTest::keyClick(focus, Qt::Key_Space);
    EXPECT_NE(GetMovieRate(fMovie), 0);
    QTest::keyClick(focus, Qt::Key_Space);
    EXPECT_EQ(GetMovieRate(fMovie), 0);
    // A key that is not the controller's leaves the movie alone.
    const TimeValue before = GetMovieTime(fMovie, nullptr);
    QTest::keyClick(focus, Qt::Key_Return);
    QTest::keyClick(focus, Qt::Key_Right, Qt::ControlModifier);
    EXPECT_EQ(GetMovieTime(fMovie, nullptr), before);
    EXPECT_EQ(GetMovieRate(fMovie), 0);

    QTest::keyClick(focus, Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), push);
}

// The objects follow the controller: moved with it, gone while its bar is hidden or once it
// is disposed; a controller drawing offscreen has none.
TEST_F(PlayerInWindow, TheControllersObjectsFollowItAndGoWithIt) {
    QWidget* window = fWidget->window();
    QApplication::processEvents();
    const Rect moved{30, 40, 150, 200};
    ASSERT_EQ(MCPositionController(fBox.mc, &moved, nullptr, 0), noErr);
    Rect slider{};
    ASSERT_EQ(MCDoAction(fBox.mc, mcActionGetTimeSliderRect, &slider), noErr);
    QAccessibleInterface* time = FindAccessible(window, QAccessible::Slider, "Time");
    ASSERT_NE(time, nullptr);
    EXPECT_EQ(time->rect(), OnScreen(window, slider));

    ASSERT_EQ(MCSetVisible(fBox.mc, false), noErr);
    QApplication::processEvents();
    EXPECT_EQ(FindAccessible(window, QAccessible::Slider, "Time"), nullptr);
    ASSERT_EQ(MCSetVisible(fBox.mc, true), noErr);
    EXPECT_NE(FindAccessible(window, QAccessible::Slider, "Time"), nullptr);

    DisposeMovieController(fBox.mc);
    fBox.mc = nullptr;
    QApplication::processEvents();
    EXPECT_EQ(FindAccessible(window, QAccessible::ToolBar, "Movie controller"), nullptr);
    EXPECT_EQ(FindAccessible(window, QAccessible::Slider, "Time"), nullptr);

    // Offscreen: no window shows the port, so nothing to reach.
    GWorldPtr world = nullptr;
    const Rect r{0, 0, 140, 160};
    ASSERT_EQ(NewGWorld(&world, 32, &r, nullptr, nullptr, 0), noErr);
    SetMovieGWorld(fMovie, world, nullptr);
    const Rect at{0, 0, 0, 0};
    MovieController offscreen = NewMovieController(fMovie, &at, mcTopLeftMovie);
    ASSERT_NE(offscreen, nullptr);
    MCDraw(offscreen, nullptr);
    QApplication::processEvents();
    EXPECT_EQ(FindAccessible(window, QAccessible::Slider, "Time"), nullptr);
    DisposeMovieController(offscreen);
    SetMovieGWorld(fMovie, GetWindowPort(fWindow), nullptr);
    DisposeGWorld(world);
}
