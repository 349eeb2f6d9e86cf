// The viewer on a real X server (Xvfb) through the xcb platform with a window manager: the
// in-process version-2 import runs there and photographs the viewer showing the first
// transferred picture; the screen read back equals what the view draws, and the photograph
// is kept with the test output.
#include "testing/support/MissingTool.h"
#include "testing/support/TestSupport.h"

#include <QColor>
#include <QImage>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

TEST(ViewerXvfb, APhotographOfTheViewerShowsTheFirstTransferredPicture) {
    for (const char* tool : {"Xvfb", "xauth", "openbox", "xprop"})
        if (!vardo::test::ToolInstalled(tool))
            VARDO_MISSING_TOOL() << tool << " is not installed";
    const std::string output = std::string(VARDO_BINARY_DIR) + "/test-output/haulier-viewer";
    std::filesystem::create_directories(output);
    std::filesystem::remove(output + "/viewer-first-picture.png");
    vardo::test::TempFolder runtime("vardo-viewer-xvfb");
    auto r = vardo::test::RunCommand(
        {"env", "-u", "QT_QPA_PLATFORM", "-u", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR=" + runtime.path(),
         "VARDO_VIEWER_PHOTO=" + output, vardo::test::OnXvfb(), "-s", "-screen 0 1280x800x24",
         std::string(VARDO_SOURCE_DIR) + "/testing/ui/probes/on-display.sh", ROAD_TEST,
         "--gtest_filter=ViewerRoad.*"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("screen-vs-view: 0 of "), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("screen-vs-view: 0 of 0 "), std::string::npos) << "the view was on the screen";
    const QImage photo(QString::fromStdString(output + "/viewer-first-picture.png"));
    ASSERT_FALSE(photo.isNull());
    EXPECT_EQ(photo.width(), 1280);
    EXPECT_EQ(photo.height(), 800);
    // The first picture (red, 800 x 600) stands in the middle of the screen, black around it.
    const QColor middle = photo.pixelColor(640, 420), side = photo.pixelColor(100, 420);
    EXPECT_GT(middle.red(), 180);
    EXPECT_LT(middle.green(), 80);
    EXPECT_LT(side.red() + side.green() + side.blue(), 30);
}
