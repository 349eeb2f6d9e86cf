// A movie controller in a real window, offscreen: a click on its slider follows the mouse
// through the window layer's tracking source until the button is released, as a movie box
// hands the click over (a control click on the window turned into a classic mouse-down); what
// the movie and its bar draw outside an update pass reaches the screen.
#include "hitoolbox/CarbonEvents.h"
#include "hitoolbox/Controls.h"
#include "hitoolbox/MacWindows.h"
#include "hitoolbox/PlayerTracking.h"
#include "quicktime/MovieCompositor.h"
#include "quicktime/MovieController.h"
#include "quicktime/MovieImport.h"
#include "quicktime/Playback.h"
#include "testing/support/TestSupport.h"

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
