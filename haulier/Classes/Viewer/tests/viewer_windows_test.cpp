// The viewer window over the engine's display ring on the fixed 1280 x 800 test screen: what a
// person sees during a transfer (pictures probed on the screen read back), the titles, the
// pause each picture is shown for (on the test clock), the closes and the hand-over to the
// photo library, the ring past its end and camera bytes that are no picture.
#include "haulier/Classes/Viewer/ViewerWindows.h"

#include "haulier/Classes/ColorMatch/ColorMatchGlobals.h"

#include "hitoolbox/WindowLevels.h"
#include "toolbox/Clock.h"
#include "testing/support/Threads.h"
#include "testing/support/TurnLoop.h"

#include <QApplication>
#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QScreen>

#include <gtest/gtest.h>

#include <functional>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

using namespace std::chrono_literals;

// What the program's side was asked.
class RecordingApp : public HLEngineHooks {
public:
    std::atomic<int> launches{0};
    std::atomic<bool> libraryItemOn{true};
    std::vector<int> modes;
    void launchLU() override { ++launches; }
    bool luChkState() override { return libraryItemOn; }
    void sendChangeModeAE(int mode) override { modes.push_back(mode); }
};

// A picture of four coloured quarters as the camera's JPEG bytes.
const QColor kQuarters[4] = {QColor(220, 30, 30), QColor(30, 200, 30), QColor(30, 30, 220), QColor(235, 235, 235)};

std::vector<UInt8> Jpeg(int w, int h, const QColor* quarters = kQuarters) {
    QImage image(w, h, QImage::Format_RGB32);
    QPainter p(&image);
    p.fillRect(0, 0, w / 2, h / 2, quarters[0]);
    p.fillRect(w / 2, 0, w - w / 2, h / 2, quarters[1]);
    p.fillRect(0, h / 2, w / 2, h - h / 2, quarters[2]);
    p.fillRect(w / 2, h / 2, w - w / 2, h - h / 2, quarters[3]);
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", 95);
    return std::vector<UInt8>(bytes.begin(), bytes.end());
}
std::vector<UInt8> FlatJpeg(int w, int h, QColor c) {
    const QColor all[4] = {c, c, c, c};
    return Jpeg(w, h, all);
}

bool Near(QRgb a, QColor b, int tolerance = 16) {
    return std::abs(qRed(a) - b.red()) < tolerance && std::abs(qGreen(a) - b.green()) < tolerance &&
           std::abs(qBlue(a) - b.blue()) < tolerance;
}

class ViewerWindows : public ::testing::Test {
protected:
    void SetUp() override {
        for (HLDispParams& d : gDisp_Params)
            d = HLDispParams();
        gPathCount = 0;
        g_bImageNeedUpdate = 0;
        gFirstImageFlg = 0;
        gMatchedImage = nullptr;
        engine.mbPreview = 1;
        folder = std::filesystem::temp_directory_path() / ("viewer-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
        viewer = std::make_unique<HLViewerWindows>(engine, app);
    }
    void TearDown() override {
        viewer->stopDrawing();
        for (int i = 0; i < 1000 && viewer->drawThreadRunning(); ++i)
            Pump(100ms);
        engine.mCloselock.unlock();
        viewer.reset();
        QApplication::processEvents();
        std::filesystem::remove_all(folder);
    }
    // The main thread serves the windows while the test clock moves on by step.
    void Pump(vardo::MonoDuration step = 0ns) {
        QApplication::processEvents();
        if (step > 0ns)
            clock.Advance(step);
        std::this_thread::yield();
    }
    // Serves the windows (clock still) until the condition holds; false after a long while.
    bool Until(const std::function<bool()>& done) {
        return vardo::test::TurnLoopUntil(
            [this] {
                Pump();
                std::this_thread::sleep_for(1ms);
            },
            done, 20s);
    }
    // The view's pixel at (x, y) of its own rectangle (rows from the top), read from the screen.
    QRgb Seen(int x, int y) {
        QApplication::processEvents();
        const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
        const QPoint at = viewer->view()->widget()->mapToGlobal(QPoint(x, y));
        return screen.pixel(at);
    }
    QSize ViewSize() { return viewer->view()->widget()->size(); }
    std::string Title() {
        QApplication::processEvents();  // titles set from other threads are queued
        return viewer->window()->title()->UTF8String();
    }
    std::string WriteFile(const std::string& name, const std::vector<UInt8>& bytes) {
        const std::string path = (folder / name).string();
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return path;
    }
    // A still of version 2: the object's bytes in the record.
    void Still(UInt32 at, std::vector<UInt8> bytes, const std::string& name, UInt32 rotation = 0) {
        HLDispParams& d = DispParamsAt(at);
        d.format = kFormatEXIF;
        d.rotation = rotation;
        d.fileName = name;
        d.imageData = std::move(bytes);
    }
    bool PauseRunning() {
        if (!viewer->mWaitLock.tryLock())
            return true;
        viewer->mWaitLock.unlock();
        return false;
    }

    vardo::ManualClock clock;
    RecordingApp app;
    LoadBundle engine{&app};
    std::unique_ptr<HLViewerWindows> viewer;
    std::filesystem::path folder;
};

TEST_F(ViewerWindows, TheViewerFillsTheVisibleFrameAtThePopUpLevelAndWaits) {
    viewer->showDialogFull();
    EXPECT_EQ(gFirstImageFlg, 1) << "the next display starts at the newest record";
    NSWindow* w = viewer->window();
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(w->level(), CGWindowLevelForKey(kCGPopUpMenuWindowLevelKey));
    const NSRect visible = NSScreen::mainScreen()->visibleFrame(), frame = w->frame();
    EXPECT_EQ(frame.size.width, visible.size.width);
    EXPECT_EQ(frame.size.height, visible.size.height);
    EXPECT_EQ(Title(), "ViewerTitleWait");
    Until([&] { return ViewSize().width() == int(visible.size.width); });
    EXPECT_EQ(ViewSize().width(), int(visible.size.width)) << "the view is the window's content";
    EXPECT_TRUE(Near(Seen(ViewSize().width() / 2, ViewSize().height() / 2), Qt::black));
}

// Version 2: each picture as it arrives, turned upright and fitted, titled with its name,
// number and total; after the last one the transfer thread holds the pause, then the photo
// library gets the files; the timer close hides the viewer and tells the hub.
TEST_F(ViewerWindows, VersionTwoShowsEachPictureThenHandsTheFilesOver) {
    engine.mbVersion2 = 1;
    engine.mNotifyStatus.totalMax = 3;
    engine.mCloselock.lock();  // polling runs
    viewer->showDialogFull();
    struct Row {
        const char* name;
        int w, h;
        UInt32 rotation;
        // quarter colours at probes left-top / right-bottom of the view's centre region
        QColor atTopLeft, atBottomRight;
    } rows[] = {
        {"IMG_0001.JPG", 4000, 3000, 0, kQuarters[0], kQuarters[3]},
        {"IMG_0002.JPG", 640, 480, 180, kQuarters[3], kQuarters[0]},
        {"IMG_0003.JPG", 1200, 900, 90, kQuarters[1], kQuarters[2]},
    };
    for (UInt32 k = 0; k < 3; ++k) {
        const Row& r = rows[k];
        SCOPED_TRACE(r.name);
        Still(k, Jpeg(r.w, r.h), r.name, r.rotation);
        ASSERT_EQ(engine.mDisp_Params_Index, k);
        if (k < 2) {
            viewer->drawCameraImage();
        } else {
            // The transfer thread's call; the main thread serves the windows meanwhile.
            std::atomic<bool> done{false};
            std::thread transfer([&] {
                viewer->drawCameraImage();
                done = true;
            });
            // In its pause, having read the clock: an advance before it read it would be lost.
            ASSERT_TRUE(Until([&] {
                return PauseRunning() && vardo::test::SleepsOnClockSince(transfer.get_id(), clock.Now());
            }));
            clock.Advance(1900ms);
            Pump();
            EXPECT_EQ(app.launches, 0) << "the last picture is shown its full time first";
            clock.Advance(150ms);
            Until([&] { return done.load(); });
            transfer.join();
            EXPECT_EQ(app.launches, 1);
        }
        Until([&] { return DispParamsAt(k).imageData.empty() && !g_bImageNeedUpdate; });
        EXPECT_EQ(gPathCount, k);
        EXPECT_EQ(engine.mDisp_Params_Index, k + 1);
        EXPECT_EQ(Title(), std::string(r.name) + "  (" + std::to_string(k + 1) + "/3)");
        const int W = ViewSize().width(), H = ViewSize().height();
        EXPECT_TRUE(Near(Seen(W / 2 - 40, H / 2 - 40), r.atTopLeft));
        EXPECT_TRUE(Near(Seen(W / 2 + 40, H / 2 + 40), r.atBottomRight));
    }
    // The last picture, turned, is narrower than the view: black beside it.
    EXPECT_TRUE(Near(Seen(ViewSize().width() / 2 - 350, ViewSize().height() / 2), Qt::black));

    viewer->closeViewerTimer();
    EXPECT_FALSE(viewer->window()->isVisible());
    EXPECT_EQ(gPathCount, 0u);
    EXPECT_EQ(engine.mDisp_Params_Index, 0u);
    EXPECT_EQ(gFirstImageFlg, 1);
    EXPECT_EQ(app.modes, std::vector<int>{0});
    EXPECT_EQ(app.launches, 2) << "the timer close hands over what came since";
    EXPECT_TRUE(engine.mCloselock.tryLock()) << "the close gate is open";
}

// In shooting mode a one-picture batch is titled "ViewerRecTitle", the shooting-mode progress
// window stays through a close (not at the program's end) and the hub hears mode 1.
TEST_F(ViewerWindows, ShootingModeKeepsItsProgressWindowAndTitle) {
    auto normal = New<NSWindow>(), shooting = New<NSWindow>();
    normal->initWithContentRect(NSMakeRect(900, 40, 300, 80));
    shooting->initWithContentRect(NSMakeRect(900, 140, 300, 60));
    viewer->setProgressWindows(normal.get(), shooting.get());
    engine.mbVersion2 = 1;
    engine.gRecModeFlg = 1;
    engine.mbNormalSave = 1;
    engine.mNotifyStatus.totalMax = 1;
    engine.mNotifyStatus.totalNow = 1;
    viewer->showDialogFull();
    Still(0, FlatJpeg(320, 240, Qt::yellow), "IMG_0100.JPG");
    viewer->drawCameraImage();
    EXPECT_EQ(Title(), "ViewerRecTitle");
    EXPECT_EQ(app.launches, 0) << "a single picture stays for the next";
    EXPECT_TRUE(Until([&] { return Near(Seen(ViewSize().width() / 2, ViewSize().height() / 2), Qt::yellow); }));

    struct Row {
        char terminating;
        bool shootingStays;
    } rows[] = {{0, true}, {1, false}};
    for (const Row& r : rows) {
        SCOPED_TRACE(int(r.terminating));
        normal->orderFront(nullptr);
        shooting->orderFront(nullptr);
        engine.gbTerminate = r.terminating;
        viewer->closeViewer();
        EXPECT_FALSE(viewer->window()->isVisible());
        EXPECT_FALSE(normal->isVisible());
        EXPECT_EQ(shooting->isVisible(), r.shootingStays);
    }
    engine.gbTerminate = 0;
    viewer->closeViewerTimer();
    EXPECT_EQ(app.modes, std::vector<int>{1});
}

// Version 1: the drawing thread shows each handed-over picture at least the full pause (a
// sound memo's none), then waits at the close gate; the camera's end opens it, the viewer
// closes and the photo library gets the files.
TEST_F(ViewerWindows, VersionOneShowsEachPictureItsTimeThenWaitsForTheCamerasEnd) {
    const QColor colours[3] = {Qt::red, Qt::green, Qt::blue};
    for (UInt32 k = 0; k < 3; ++k) {
        HLDispParams& d = DispParamsAt(k);
        d.format = kFormatEXIF;
        d.fileName = "P" + std::to_string(k) + ".JPG";
        d.imagePath = WriteFile(d.fileName, FlatJpeg(400, 300, colours[k]));
    }
    engine.gImageSize[0] = 400;
    engine.gImageSize[1] = 300;
    engine.mNotifyStatus.totalMax = 3;
    engine.mFormatCode = kFormatEXIF;
    engine.mCloselock.lock();  // polling runs
    viewer->showDialogFull();
    viewer->startDrawImageThread();
    const int W = ViewSize().width(), H = ViewSize().height();

    // Nothing handed over yet: black, the thread waits for the record.
    Pump(200ms);
    EXPECT_TRUE(Near(Seen(W / 2, H / 2), Qt::black));
    DispParamsAt(0).ready = 1;
    DispParamsAt(1).ready = 1;
    ASSERT_TRUE(Until([&] { return PauseRunning(); }));
    EXPECT_EQ(Title(), "P0.JPG  (1/3)");
    EXPECT_EQ(DispParamsAt(0).ready, 0) << "the view took it";
    EXPECT_TRUE(Near(Seen(W / 2, H / 2), Qt::red));
    const std::thread::id drawing = viewer->drawingThread();
    clock.Advance(1950ms);
    // The thread has seen the clock there and sleeps on: the picture's pause is not over.
    ASSERT_TRUE(Until([&] { return vardo::test::SleepsOnClockSince(drawing, clock.Now()); }));
    EXPECT_EQ(gPathCount, 0u) << "shown the full pause";
    EXPECT_EQ(DispParamsAt(1).ready, 1);
    clock.Advance(100ms);
    ASSERT_TRUE(Until([&] { return gPathCount == 1u && PauseRunning(); }));
    EXPECT_EQ(Title(), "P1.JPG  (2/3)");
    EXPECT_TRUE(Near(Seen(W / 2, H / 2), Qt::green));

    // The transfer now takes a sound memo: the picture shown gets no pause.
    clock.Advance(2100ms);
    engine.mFormatCode = kFormatWAV;
    ASSERT_TRUE(Until([&] { return gPathCount == 2u; }));
    DispParamsAt(2).ready = 1;
    ASSERT_TRUE(Until([&] { return gPathCount == 3u; })) << "no pause for it";
    EXPECT_TRUE(Near(Seen(W / 2, H / 2), Qt::blue));

    // At the gate until the camera's end of the transfer: done drawing, the thread has seen
    // the clock move on and sleeps on, the gate still shut.
    Pump(500ms);
    ASSERT_TRUE(Until([&] {
        return !viewer->drawThreadRunning() && vardo::test::SleepsOnClockSince(drawing, clock.Now());
    }));
    EXPECT_TRUE(viewer->window()->isVisible());
    EXPECT_EQ(app.launches, 0);
    engine.mCloselock.unlock();
    ASSERT_TRUE(Until([&] { return app.launches == 1; }));
    EXPECT_TRUE(Until([&] { return !viewer->window()->isVisible(); }));
    EXPECT_EQ(gPathCount, 0u);
    viewer->joinDrawingThread();
    EXPECT_TRUE(engine.mCloselock.tryLock()) << "the gate is open again";
}

// A cancel while a picture is shown: the thread leaves at its next check, and neither closes
// the viewer nor launches the photo library when the gate opens.
TEST_F(ViewerWindows, ACancelLeavesTheDrawingThreadWithoutTheHandOver) {
    for (UInt32 k = 0; k < 3; ++k) {
        HLDispParams& d = DispParamsAt(k);
        d.format = kFormatEXIF;
        d.fileName = "C" + std::to_string(k) + ".JPG";
        d.imagePath = WriteFile(d.fileName, FlatJpeg(200, 200, Qt::magenta));
        d.ready = 1;
    }
    engine.mNotifyStatus.totalMax = 3;
    engine.mFormatCode = kFormatEXIF;
    engine.mCloselock.lock();
    viewer->showDialogFull();
    viewer->startDrawImageThread();
    ASSERT_TRUE(Until([&] {
        return PauseRunning() && vardo::test::SleepsOnClockSince(viewer->drawingThread(), clock.Now());
    }));
    engine.mAbortFlg = 1;  // the camera's cancel
    viewer->stopDrawing();
    clock.Advance(2100ms);
    ASSERT_TRUE(Until([&] { return !viewer->drawThreadRunning(); }));
    EXPECT_EQ(gPathCount, 0u) << "left before the next picture";
    engine.mCloselock.unlock();
    viewer->joinDrawingThread();
    EXPECT_EQ(app.launches, 0);
    EXPECT_TRUE(viewer->window()->isVisible()) << "the cancel's own close is the engine's";
}

// A job of one picture saved the normal way: titled with the job's counts, closed by the
// camera's end only after its full pause, the thread stays for the next job's picture;
// stopped, it leaves the viewer with "ViewerTitleWait".
TEST_F(ViewerWindows, AOnePictureJobStaysForTheNextOne) {
    HLDispParams& d = DispParamsAt(0);
    d.format = kFormatEXIF;
    d.fileName = "ONE.JPG";
    d.imagePath = WriteFile(d.fileName, FlatJpeg(200, 200, Qt::cyan));
    d.ready = 1;
    engine.mNotifyStatus.totalMax = 1;
    engine.mNotifyStatus.totalNow = 1;
    engine.mbNormalSave = 1;
    engine.mFormatCode = kFormatEXIF;
    engine.mCloselock.lock();
    viewer->showDialogFull();
    viewer->startDrawImageThread();
    ASSERT_TRUE(Until([&] { return PauseRunning(); }));
    EXPECT_EQ(Title(), "ONE.JPG  (1/1)");
    // The camera's end of the job closes the viewer from the polling thread: only once the
    // picture has had its full time.
    std::atomic<bool> closed{false};
    std::thread polling([&] {
        viewer->closeViewer();
        closed = true;
    });
    clock.Advance(1900ms);
    // The close has had its chance: it waits for the pause's lock, or it has ended.
    ASSERT_TRUE(Until([&] { return closed || viewer->mWaitLock.waiting() == 1; }));
    EXPECT_FALSE(closed) << "the pause is waited out";
    clock.Advance(200ms);
    ASSERT_TRUE(Until([&] { return closed.load(); }));
    polling.join();
    EXPECT_TRUE(Until([&] { return !viewer->window()->isVisible(); }));
    // Waiting for the next job's picture: the thread has seen the clock move on and sleeps on.
    Pump(500ms);
    ASSERT_TRUE(Until([&] { return vardo::test::SleepsOnClockSince(viewer->drawingThread(), clock.Now()); }));
    EXPECT_TRUE(viewer->drawThreadRunning()) << "waiting for the next job's picture";
    viewer->stopDrawing();
    ASSERT_TRUE(Until([&] { return !viewer->drawThreadRunning(); }));
    viewer->joinDrawingThread();
    EXPECT_EQ(Title(), "ViewerTitleWait");
    EXPECT_EQ(app.launches, 0);
}

// More files than the ring holds: the count goes on past the end, the records are read
// modulo the ring, and the view keeps showing each new picture.
TEST_F(ViewerWindows, TheRingPastItsEndKeepsShowingEachPicture) {
    engine.mbVersion2 = 1;
    engine.mNotifyStatus.totalMax = 5000;
    viewer->showDialogFull();
    gPathCount = 3098;
    engine.mDisp_Params_Index = 3098;
    gFirstImageFlg = 1;
    const QColor colours[3] = {Qt::red, Qt::green, Qt::blue};
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        const UInt32 slot = (3098 + k) % kDispParamsCount;
        Still(slot, FlatJpeg(300, 200, colours[k]), "F" + std::to_string(3099 + k) + ".JPG");
        viewer->drawCameraImage();
        EXPECT_EQ(gPathCount, 3098u + k);
        ASSERT_TRUE(Until([&] { return DispParamsAt(slot).imageData.empty() && !g_bImageNeedUpdate; }));
        EXPECT_TRUE(Near(Seen(ViewSize().width() / 2, ViewSize().height() / 2), colours[k]));
        EXPECT_EQ(Title(), "F" + std::to_string(3099 + k) + ".JPG  (" + std::to_string(3099 + k) + "/5000)");
    }
    EXPECT_EQ(engine.mDisp_Params_Index, 1u) << "the writer's index wraps";
}

// Camera bytes that are no picture, or one too large to hold, give no picture for that record
// and the next one is shown.
TEST_F(ViewerWindows, CameraBytesThatAreNoPictureAreSkipped) {
    const std::vector<UInt8> good = FlatJpeg(100, 80, Qt::green);
    std::vector<UInt8> cut(good.begin(), good.begin() + good.size() / 3);
    std::vector<UInt8> noise(5000);
    for (size_t i = 0; i < noise.size(); ++i)
        noise[i] = UInt8(i * 37 + 11);
    // A PNG whose header claims 20000 x 20000 pixels.
    QImage small(8, 8, QImage::Format_RGB32);
    small.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    small.save(&buffer, "PNG");
    std::vector<UInt8> huge(png.begin(), png.end());
    auto put32 = [&](size_t at, UInt32 v) {
        for (int i = 0; i < 4; ++i)
            huge[at + i] = UInt8(v >> (24 - 8 * i));
    };
    put32(16, 20000);
    put32(20, 20000);
    UInt32 crc = 0xFFFFFFFF;  // the header chunk's CRC over its type and data
    for (size_t i = 12; i < 29; ++i) {
        crc ^= huge[i];
        for (int b = 0; b < 8; ++b)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    put32(29, ~crc);
    struct Row {
        const char* what;
        std::vector<UInt8> bytes;
        bool picture;
    } rows[] = {{"a JPEG", good, true}, {"empty", {}, false}, {"cut short", cut, false},
                {"noise", noise, false}, {"20000 x 20000 claimed", huge, false}};
    for (const Row& r : rows)
        EXPECT_EQ(bool(HLViewerRing::DecodePreview(r.bytes)), r.picture) << r.what;

    engine.mbVersion2 = 1;
    engine.mNotifyStatus.totalMax = 3;
    viewer->showDialogFull();
    Still(0, noise, "BAD.JPG");
    viewer->drawCameraImage();
    ASSERT_TRUE(Until([&] { return !g_bImageNeedUpdate; }));
    EXPECT_TRUE(Near(Seen(ViewSize().width() / 2, ViewSize().height() / 2), Qt::black));
    Still(1, good, "GOOD.JPG");
    viewer->drawCameraImage();
    ASSERT_TRUE(Until([&] { return DispParamsAt(1).imageData.empty() && !g_bImageNeedUpdate; }));
    EXPECT_TRUE(Near(Seen(ViewSize().width() / 2, ViewSize().height() / 2), Qt::green));
}

// With colour matching on, a movie's thumbnail is matched from the preview file this transfer
// wrote, which then goes; a JPEG is matched from the written file, which stays.
TEST_F(ViewerWindows, ColourMatchingShowsTheMatchedPictureAndRemovesOnlyThePreviewFile) {
    engine.mbVersion2 = 1;
    engine.gbColorMatching = 1;
    engine.mColorSpace = 1;
    engine.mNotifyStatus.totalMax = 3;
    viewer->showDialogFull();

    HLDispParams& movie = DispParamsAt(0);
    movie.format = kFormatAVI;
    movie.fileName = "MVI_0001.AVI";
    movie.imageData = FlatJpeg(160, 120, QColor(40, 160, 200));
    movie.previewPath = WriteFile("MVI_0001.THM.jpg", movie.imageData);
    const std::string moviePreview = movie.previewPath;
    viewer->drawCameraImage();
    ASSERT_NE(gMatchedImage, nullptr);
    EXPECT_EQ(gMatchedImage->size().width, 160);
    EXPECT_FALSE(std::filesystem::exists(moviePreview));
    EXPECT_TRUE(DispParamsAt(0).previewPath.empty());
    ASSERT_TRUE(Until([&] { return !g_bImageNeedUpdate; }));
    EXPECT_TRUE(Near(Seen(ViewSize().width() / 2, ViewSize().height() / 2), QColor(40, 160, 200), 24));

    HLDispParams& still = DispParamsAt(1);
    still.format = kFormatEXIF;
    still.fileName = "IMG_0002.JPG";
    still.imageData = FlatJpeg(400, 300, QColor(200, 120, 40));
    still.imagePath = WriteFile(still.fileName, still.imageData);
    viewer->drawCameraImage();
    EXPECT_TRUE(std::filesystem::exists(DispParamsAt(1).imagePath)) << "the picture itself stays";
    ASSERT_TRUE(Until([&] { return !g_bImageNeedUpdate; }));
    EXPECT_TRUE(Near(Seen(ViewSize().width() / 2, ViewSize().height() / 2), QColor(200, 120, 40), 24));

    // A file the importer cannot read: no matched picture, nothing drawn for it.
    HLDispParams& bad = DispParamsAt(2);
    bad.format = kFormatEXIF;
    bad.fileName = "IMG_0003.JPG";
    bad.imageData = FlatJpeg(400, 300, Qt::white);
    bad.imagePath = WriteFile(bad.fileName, {1, 2, 3});
    std::atomic<bool> done{false};
    std::thread last([&] {
        viewer->drawCameraImage();
        done = true;
    });
    ASSERT_TRUE(Until([&] { return PauseRunning() && vardo::test::SleepsOnClockSince(last.get_id(), clock.Now()); }));
    EXPECT_EQ(gMatchedImage, nullptr);
    clock.Advance(2100ms);
    Until([&] { return done.load(); });
    last.join();
}

} // namespace
