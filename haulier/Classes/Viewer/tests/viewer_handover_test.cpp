// Which files the photo library is handed when the camera's requests follow each other closely:
// version 2 from the simulated camera in process, the program's viewer hooks, the test clock. A
// request that comes while the viewer still shows the last picture (its 2.0 s before closing)
// continues the same showing; the files go to the photo library once each, all of them.
#include "haulier/Classes/Viewer/ViewerWindows.h"
#include "testing/haulier/SimBinding.h"

#include "testing/camera/fixtures/CameraFixtures.h"
#include "testing/camera/fixtures/CameraFixtures.h"
#include "hitoolbox/MacWindows.h"
#include "toolbox/Clock.h"

#include <QApplication>
#include <QBuffer>
#include <QImage>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Names = std::vector<std::string>;

simcam::Bytes FlatJpeg(QColor c) {
    QImage image(320, 240, QImage::Format_RGB32);
    image.fill(c);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", 90);
    return simcam::Bytes(bytes.begin(), bytes.end());
}

// The program's hooks as far as the viewer and the hand-over go: the preview item as the row
// says, the photo-library item on; the hand-over takes what the program's would.
struct ProgramHooks : HLEngineHooks {
    HLViewerWindows* viewer = nullptr;
    LoadBundle* engine = nullptr;
    bool preview = true;
    std::atomic<int> drawn{0}, closes{0};
    std::mutex lock;
    std::vector<Names> handed;

    void showDialogFull() override { viewer->showDialogFull(); }
    void closeViewer() override { viewer->closeViewer(); }
    void closeViewerTimer() override { viewer->closeViewerTimer(); }
    void stopDrawing() override { viewer->stopDrawing(); }
    void setViewerTitleWait() override { viewer->setViewerTitleWait(); }
    void drawCameraImage() override {
        viewer->drawCameraImage();
        ++drawn;
    }
    bool prevChkState() override { return preview; }
    bool luChkState() override { return true; }
    void launchLU() override {
        if (engine->mNotifyLUFileCount <= 0)
            return;
        Names names;
        for (const std::string& p : engine->takeFilesToHandOver())
            names.push_back(fs::path(p).filename());
        std::lock_guard<std::mutex> g(lock);
        handed.push_back(names);
    }
    void sendChangeModeAE(int) override { ++closes; }
    int getRuntimeTypeProperty(const std::string&, UInt16* degrees) override {
        *degrees = 0;
        return 0;
    }
};

// One request of the camera: a single picture, or (several names) the camera's selection.
struct Row {
    const char* what;
    bool preview;
    std::vector<Names> requests;
    std::vector<Names> handed;
};

TEST(ViewerHandOver, RequestsDuringTheViewersLastSecondsHandEachFileOverOnce) {
    vardo::hit::InitializeUserInterface();
    const std::vector<Row> rows = {
        {"three pictures, each asked for while the last is shown", true,
         {{"IMG_0004.JPG"}, {"IMG_0005.JPG"}, {"IMG_0006.JPG"}},
         {{"IMG_0004.JPG", "IMG_0005.JPG", "IMG_0006.JPG"}}},
        {"the same with the preview off", false,
         {{"IMG_0004.JPG"}, {"IMG_0005.JPG"}, {"IMG_0006.JPG"}},
         {{"IMG_0004.JPG", "IMG_0005.JPG", "IMG_0006.JPG"}}},
        {"a selection handed over at its end, then one picture", true,
         {{"IMG_0004.JPG", "IMG_0005.JPG"}, {"IMG_0006.JPG"}},
         {{"IMG_0004.JPG", "IMG_0005.JPG"}, {"IMG_0006.JPG"}}},
        {"one picture, then a selection: the picture waits for the selection's end", true,
         {{"IMG_0004.JPG"}, {"IMG_0005.JPG", "IMG_0006.JPG"}},
         {{"IMG_0004.JPG", "IMG_0005.JPG", "IMG_0006.JPG"}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        vardo::ManualClock clock;
        simcamtest::TempDir card, target;
        simcamtest::MakeCard(card.path());
        const QColor colours[] = {QColor(210, 40, 40), QColor(40, 190, 60), QColor(50, 60, 200)};
        for (int i = 0; i < 3; ++i)
            simcamtest::WriteAll(card / ("DCIM/100VARDO/IMG_000" + std::to_string(4 + i) + ".JPG"), FlatJpeg(colours[i]));
        simcam::CameraDescription description;
        description.vendorExtension = true;
        description.directTransfer = simcam::CameraDescription::DirectTransfer::Ex2;
        description.eventEmulateMode = 1;
        simcam::Camera camera(card.path(), description);
        hltest::SimBinding binding(camera);

        for (HLDispParams& d : gDisp_Params)
            d = HLDispParams();
        gPathCount = 0;
        ProgramHooks hooks;
        hooks.preview = row.preview;
        LoadBundle engine(&hooks);
        HLViewerWindows viewer(engine, hooks);
        hooks.viewer = &viewer;
        hooks.engine = &engine;
        engine.sendCommand().setvkHSource(binding.Source());
        engine.mTargetFolder = target.path();
        engine.freeSpaceInDirectry = [](const std::string&) { return UInt64(1) << 40; };
        engine.mbVersion2 = 1;

        // The main thread serves the windows while the test clock moves on.
        auto pump = [&](vardo::MonoDuration step) {
            QApplication::processEvents();
            clock.Advance(step);
            std::this_thread::sleep_for(1ms);
        };
        auto landed = [&] {
            size_t n = 0;
            for (auto& e : fs::recursive_directory_iterator(target.path()))
                n += e.is_regular_file();
            return n;
        };
        size_t expected = 0;
        for (const Names& request : row.requests) {
            std::vector<uint32_t> handles;
            for (const std::string& name : request)
                handles.push_back(camera.HandleOf("DCIM/100VARDO/" + name).value_or(0));
            ++engine.mWaitViewCount;
            if (handles.size() == 1) {
                engine.divergenceByType(1, handles[0], 0);
            } else {
                camera.SetSelection(handles);
                engine.divergenceByType(1, 0, 0);
            }
            expected += request.size();
            for (int i = 0; i < 30000 && (landed() < expected || (row.preview && hooks.drawn < int(expected))); ++i)
                pump(10ms);
            ASSERT_EQ(landed(), expected);
            // Another second of the picture on the screen; the viewer is not closed yet.
            for (int i = 0; i < 100; ++i)
                pump(10ms);
            ASSERT_EQ(hooks.closes, 0) << "the next request comes while the viewer is up";
        }
        for (int i = 0; i < 30000 && hooks.closes == 0; ++i)
            pump(10ms);
        EXPECT_EQ(hooks.closes, 1);
        {
            std::lock_guard<std::mutex> g(hooks.lock);
            EXPECT_EQ(hooks.handed, row.handed);
        }
        engine.stopTransferThreadAndWait();
    }
}

} // namespace
