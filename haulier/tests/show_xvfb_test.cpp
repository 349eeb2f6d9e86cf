// What a person sees of an import, photographed on a real X server (Xvfb, the xcb platform, a
// window manager), each run with its own runtime folder and session bus: the import of three
// pictures from the simulated camera with the preview on (tools/run-haulier), and the program
// started without the camera hub, standing with its alert. The photographs are kept with the
// test output (test-output/haulier-show).
#include "haulier/tests/support/ShowSupport.h"
#include "testing/support/MissingTool.h"
#include "testing/support/SharedClock.h"
#include "toolbox/Clock.h"

#include <QColor>
#include <QImage>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using showtest::Dark;
using showtest::kOutput;

TEST(HaulierOnScreen, AnImportWithThePreviewShowsEachPictureFullScreenAndHandsTheFilesOver) {
    if (const std::string missing = showtest::MissingTool(); !missing.empty())
        VARDO_MISSING_TOOL() << missing << " is not installed";
    vardo::test::TempFolder samples("vardo-haulier-show");
    // The run's programs keep time at a fifth of the real pace: the first picture's 2 s on the
    // screen are 10 s to photograph it in, however busy the machine.
    vardo::test::SharedClock clock(samples.Path("clock"), 0.2);
    auto r = vardo::test::RunCommand(
        {"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u", "DBUS_SESSION_BUS_ADDRESS", "-u", "QT_QPA_PLATFORM",
         "RUN_HAULIER_SAMPLES=" + samples.path(), std::string(vardo::kSharedClockVariable) + "=" + clock.path(),
         std::string(VARDO_SOURCE_DIR) + "/tools/run-haulier", VARDO_BINARY_DIR});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string photo = samples.path() + "/haulier-viewer.png";
    ASSERT_TRUE(std::filesystem::exists(photo)) << "no photograph of the viewer\n" << r.out << r.err;
    std::filesystem::create_directories(kOutput);
    std::filesystem::copy_file(photo, kOutput + "/import-first-picture.png",
                               std::filesystem::copy_options::overwrite_existing);

    // Each picture landed whole, and the program ended on the hub's finish event.
    const std::string card = samples.path() + "/card/DCIM/100VARDO/";
    for (const char* name : {"IMG_0001.JPG", "IMG_0002.JPG", "IMG_0003.JPG"}) {
        bool found = false;
        for (const auto& e : std::filesystem::recursive_directory_iterator(samples.path() + "/home/Pictures"))
            found = found || (e.path().filename() == name &&
                              vardo::test::ReadBytes(e.path()) == vardo::test::ReadBytes(card + name));
        EXPECT_TRUE(found) << name;
    }
    // The photo library was handed each of them once (the requests came while the viewer still
    // showed the picture before, so the viewer's close hands them over together).
    const std::string library = vardo::test::ReadFile(samples.path() + "/lumbra-events.txt");
    for (const char* name : {"IMG_0001.JPG", "IMG_0002.JPG", "IMG_0003.JPG"}) {
        int named = 0;
        for (size_t at = library.find("aevt odoc"); at != std::string::npos; at = library.find("aevt odoc", at + 1)) {
            const std::string line = library.substr(at, library.find('\n', at) - at);
            for (size_t p = line.find(std::string("/") + name); p != std::string::npos;
                 p = line.find(std::string("/") + name, p + 1))
                ++named;
        }
        EXPECT_EQ(named, 1) << name << "\n" << library;
    }
    const std::string hub = vardo::test::ReadFile(samples.path() + "/hub-events.txt");
    EXPECT_NE(hub.find("GLYM end "), std::string::npos) << hub;
    // The status item, read by the run's status-notifier host: it blinked during the
    // transfers and rests on its "on" icon.
    if (vardo::test::RunCommand({"/usr/bin/python3", "-c", "import dbus, gi"}).ok()) {
        const std::string status = vardo::test::ReadFile(samples.path() + "/status-item-at-rest.txt");
        EXPECT_NE(status.find("icon #808080"), std::string::npos) << status;
        EXPECT_EQ(status.rfind("icon "), status.rfind("icon #1f9e3f")) << status;
        EXPECT_NE(status.rfind("icon #1f9e3f"), std::string::npos) << status;
    }
    // The progress window was up, titled with the camera's model after the maker's name.
    const std::string windows = vardo::test::ReadFile(samples.path() + "/windows-seen.txt");
    EXPECT_NE(windows.find("Importing from USB Model"), std::string::npos) << windows;

    // The first picture (1600 x 1200) fitted to the 1280 x 800 screen: 1066 x 800 in the middle,
    // black beside it; the picture's colour bars across it.
    const QImage shot(QString::fromStdString(photo));
    ASSERT_FALSE(shot.isNull());
    ASSERT_EQ(shot.size(), QSize(1280, 800));
    EXPECT_TRUE(Dark(shot.pixelColor(50, 300)));
    EXPECT_TRUE(Dark(shot.pixelColor(1230, 300)));
    EXPECT_FALSE(Dark(shot.pixelColor(130, 300)));
    EXPECT_FALSE(Dark(shot.pixelColor(1150, 300)));
    int colours = 0;
    QColor last;
    for (int x = 110; x < 1170; x += 20) {
        const QColor c = shot.pixelColor(x, 300);
        colours += c != last;
        last = c;
    }
    EXPECT_GE(colours, 6) << "the picture's bars are on the screen";
    // The progress window stands over the picture at the bottom right: its light panel where
    // the picture's last bar would be.
    // Its content ends at the screen's bottom edge, so 85 px above that edge is its panel, not
    // its title bar (the panel stood a title bar's height too low, its last line cut).
    for (int y : {760, 715}) {
        const QColor panel = shot.pixelColor(1100, y);
        EXPECT_GT(panel.red(), 200) << y;
        EXPECT_GT(panel.green(), 200) << y;
        EXPECT_GT(panel.blue(), 200) << y;
    }
}

TEST(HaulierOnScreen, WithoutTheHubTheProgramStandsWithItsAlertInTheMiddleOfTheScreen) {
    if (const std::string missing = showtest::MissingTool(); !missing.empty())
        VARDO_MISSING_TOOL() << missing << " is not installed";
    vardo::test::TempFolder dir("vardo-haulier-alert");
    const std::string photo = dir.path() + "/alert.png";
    // The program alone on its own bus: its alert is photographed once it is up, then the
    // program is ended by its process ID.
    const std::string script = R"SH(
"$1" > "$2/program.out" 2>&1 &
pid=$!
window=""
for _ in $(seq 1 600); do
  window="$(xdotool search --onlyvisible --pid "$pid" 2>/dev/null | head -n 1 || true)"
  [ -n "$window" ] && break
  sleep 0.1
done
sleep 0.5
xdotool getwindowgeometry "$window" || true
ffmpeg -loglevel error -y -f x11grab -video_size 1280x800 -i "$DISPLAY" -frames:v 1 "$2/alert.png"
kill "$pid"
wait "$pid"
[ -n "$window" ]
)SH";
    auto r = showtest::OnNewScreen(dir.path(), {"sh", "-c", script, "sh", std::string(HAULIER_APP) + "/Contents/MacOS/Haulier", dir.path()},
                                   {"HOME=" + dir.path(), "XDG_CONFIG_HOME=" + dir.path() + "/config",
                                    "XDG_DATA_HOME=" + dir.path() + "/data",
                                    std::string("XDG_DATA_DIRS=") + VARDO_BUILD_DATA_DIR});
    ASSERT_EQ(r.status, 0) << r.out << r.err << vardo::test::ReadFile(dir.path() + "/program.out");
    EXPECT_NE(vardo::test::ReadFile(dir.path() + "/program.out").find("the camera hub is not running"),
              std::string::npos);
    std::filesystem::create_directories(kOutput);
    std::filesystem::copy_file(photo, kOutput + "/alert-without-hub.png", std::filesystem::copy_options::overwrite_existing);
    const QImage shot(QString::fromStdString(photo));
    ASSERT_FALSE(shot.isNull());
    ASSERT_EQ(shot.size(), QSize(1280, 800));
    // The alert stands centred across, a little above the middle as a centred window does; the
    // corners are the bare screen.
    EXPECT_FALSE(Dark(shot.pixelColor(640, 290)));
    EXPECT_FALSE(Dark(shot.pixelColor(450, 290)));
    EXPECT_FALSE(Dark(shot.pixelColor(830, 290)));
    EXPECT_TRUE(Dark(shot.pixelColor(420, 290)));
    EXPECT_TRUE(Dark(shot.pixelColor(860, 290)));
    // The message is broken at words onto a second line rather than cut at the field's edge:
    // text in the band below the first line.
    int ink = 0;
    for (int y = 272; y < 284; ++y)
        for (int x = 460; x < 620; ++x)
            ink += Dark(shot.pixelColor(x, y));
    EXPECT_GT(ink, 20) << "the message's second line";
    EXPECT_TRUE(Dark(shot.pixelColor(20, 20)));
    EXPECT_TRUE(Dark(shot.pixelColor(1260, 780)));
}

} // namespace
