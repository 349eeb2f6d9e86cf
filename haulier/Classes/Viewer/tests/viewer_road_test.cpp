// A version-2 import from the simulated camera in process with the preview on: the transfer
// engine drives the viewer through the program's hooks, each picture is seen on the screen in
// turn (read back while the transfer thread waits), titled with its name, number and total;
// after the last one the pause, the photo library, the viewer timer's close and the hub's mode.
#include "haulier/Classes/Viewer/ViewerWindows.h"
#include "testing/haulier/SimBinding.h"

#include "testing/camera/fixtures/CameraFixtures.h"
#include "testing/camera/fixtures/CameraFixtures.h"
#include "hitoolbox/MacWindows.h"
#include "toolbox/Clock.h"

#include <QApplication>
#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

simcam::Bytes FlatJpeg(int w, int h, QColor c) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(c);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", 95);
    return simcam::Bytes(bytes.begin(), bytes.end());
}

bool Near(QRgb a, QColor b) {
    return std::abs(qRed(a) - b.red()) < 16 && std::abs(qGreen(a) - b.green()) < 16 && std::abs(qBlue(a) - b.blue()) < 16;
}

// The program's hooks as far as the viewer goes: its viewer calls forwarded, the preview and
// photo-library items on, the orientation read as upright.
struct ProgramHooks : HLEngineHooks {
    HLViewerWindows* viewer = nullptr;
    std::atomic<int> launches{0};
    std::atomic<int> modeEvents{0}, lastMode{-1};
    // Each picture's display, seen by the main thread before the transfer goes on.
    std::atomic<int> waiting{-1};
    std::atomic<int> shown{0};

    void showDialogFull() override { viewer->showDialogFull(); }
    void closeViewer() override { viewer->closeViewer(); }
    void closeViewerTimer() override { viewer->closeViewerTimer(); }
    void startDrawImageThread() override { viewer->startDrawImageThread(); }
    void stopDrawing() override { viewer->stopDrawing(); }
    void setViewerTitleWait() override { viewer->setViewerTitleWait(); }
    void drawCameraImage() override {
        viewer->drawCameraImage();
        waiting = shown.load();
        while (waiting >= 0)
            std::this_thread::sleep_for(1ms);
        ++shown;
    }
    bool prevChkState() override { return true; }
    bool luChkState() override { return true; }
    void launchLU() override { ++launches; }
    void sendChangeModeAE(int mode) override {
        lastMode = mode;
        ++modeEvents;
    }
    int getRuntimeTypeProperty(const std::string&, UInt16* degrees) override {
        *degrees = 0;
        return 0;
    }
};

// The screen until it shows what the view draws (the display server takes its time), kept in
// the folder; prints how many of the view's pixels differ.
QImage Photograph(QWidget* view, const std::string& folder) {
    QImage screen;
    int differ = -1, compared = 0;
    for (int attempt = 0; attempt < 100 && differ != 0; ++attempt) {
        QApplication::processEvents();
        QApplication::sync();
        screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
        const QImage own = view->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QPoint at = view->mapToGlobal(QPoint(0, 0));
        differ = 0;
        compared = 0;
        for (int y = 0; y < own.height(); ++y)
            for (int x = 0; x < own.width(); ++x) {
                const QPoint p = at + QPoint(x, y);
                if (!screen.rect().contains(p))
                    continue;
                ++compared;
                differ += (screen.pixel(p) & 0xFFFFFF) != (own.pixel(x, y) & 0xFFFFFF);
            }
        if (differ != 0)
            std::this_thread::sleep_for(20ms);
    }
    screen.save(QString::fromStdString(folder + "/viewer-first-picture.png"));
    std::printf("screen-vs-view: %d of %d differ\n", differ, compared);
    std::fflush(stdout);
    return screen;
}

TEST(ViewerRoad, AVersionTwoImportShowsEachPictureInTurnThenHandsTheFilesOver) {
    vardo::hit::InitializeUserInterface();  // the program's main thread runs the windows
    vardo::ManualClock clock;
    simcamtest::TempDir card, target;
    simcamtest::MakeCard(card.path());
    const std::map<std::string, QColor> pictures = {
        {"IMG_0004.JPG", QColor(210, 40, 40)}, {"IMG_0005.JPG", QColor(40, 190, 60)}, {"IMG_0006.JPG", QColor(50, 60, 200)}};
    for (const auto& [name, colour] : pictures)
        simcamtest::WriteAll(card / ("DCIM/100VARDO/" + name), FlatJpeg(800, 600, colour));
    simcam::CameraDescription description;
    description.vendorExtension = true;
    description.directTransfer = simcam::CameraDescription::DirectTransfer::Ex2;
    description.downloadBlockSize = 16384;
    description.eventEmulateMode = 1;
    simcam::Camera camera(card.path(), description);
    hltest::SimBinding binding(camera);

    for (HLDispParams& d : gDisp_Params)
        d = HLDispParams();
    gPathCount = 0;
    ProgramHooks hooks;
    LoadBundle engine(&hooks);
    HLViewerWindows viewer(engine, hooks);
    hooks.viewer = &viewer;
    engine.sendCommand().setvkHSource(binding.Source());
    engine.mTargetFolder = target.path();
    engine.freeSpaceInDirectry = [](const std::string&) { return UInt64(1) << 40; };
    engine.mbVersion2 = 1;

    std::vector<uint32_t> selection;
    for (const auto& [name, colour] : pictures)
        selection.push_back(camera.HandleOf("DCIM/100VARDO/" + name).value_or(0));
    camera.SetSelection(selection);
    ++engine.mWaitViewCount;
    engine.divergenceByType(1, 0, 0);

    // On a real display (VARDO_VIEWER_PHOTO names a folder) the first picture is photographed:
    // the screen read back, kept as a PNG, compared with what the view draws itself.
    const char* photoFolder = std::getenv("VARDO_VIEWER_PHOTO");
    std::vector<std::pair<std::string, QRgb>> seen;
    for (int i = 0; i < 30000 && hooks.modeEvents == 0; ++i) {
        QApplication::processEvents();
        if (hooks.waiting >= 0) {
            // The display was posted before the hook waits: served by these events.
            for (int k = 0; k < 20 && g_bImageNeedUpdate; ++k)
                QApplication::processEvents();
            QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
            QWidget* view = viewer.view()->widget();
            if (photoFolder && seen.empty())
                screen = Photograph(view, photoFolder);
            seen.push_back({viewer.window()->title()->UTF8String(),
                            screen.pixel(view->mapToGlobal(QPoint(view->width() / 2, view->height() / 2)))});
            hooks.waiting = -1;
        }
        clock.Advance(10ms);
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_EQ(seen.size(), 3u);
    int k = 0;
    for (const auto& [name, colour] : pictures) {
        SCOPED_TRACE(name);
        EXPECT_EQ(seen[k].first, name + "  (" + std::to_string(k + 1) + "/3)");
        EXPECT_TRUE(Near(seen[k].second, colour)) << QColor(seen[k].second).name().toStdString();
        ++k;
    }
    EXPECT_EQ(hooks.modeEvents, 1);
    EXPECT_EQ(hooks.lastMode, 0) << "the timer close tells the hub";
    EXPECT_EQ(hooks.launches, 2) << "after the last picture's pause, and at the timer close";
    // The close hides the viewer through the main thread's events.
    for (int i = 0; i < 20000 && viewer.window()->isVisible(); ++i) {
        QApplication::processEvents();
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_FALSE(viewer.window()->isVisible());
    size_t written = 0;
    for (auto& e : fs::recursive_directory_iterator(target.path()))
        written += e.is_regular_file();
    EXPECT_EQ(written, 3u);
    engine.stopTransferThreadAndWait();
}

} // namespace
