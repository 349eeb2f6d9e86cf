// The gallery on a real X server (Xvfb) through the xcb platform: what the screen shows over
// the user pane is the port's pixels.
#include "testing/support/TestSupport.h"

#include <gtest/gtest.h>

TEST(Xvfb, TheScreenShowsThePort) {
    if (!vardo::test::ToolInstalled("xvfb-run") || !vardo::test::ToolInstalled("xauth"))
        GTEST_SKIP() << "xvfb-run and xauth are not installed";
    auto r = vardo::test::RunCommand({"env", "-u", "QT_QPA_PLATFORM", "-u", "WAYLAND_DISPLAY", "xvfb-run", "-a",
                                      "-s", "-screen 0 1280x800x24", GALLERY, "--check-screen"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("xcb: 0 of "), std::string::npos) << r.out;
}
