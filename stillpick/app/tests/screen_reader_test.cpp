// The program itself on a real X server with a window manager and an accessibility bus, read as a
// screen reader reads it: started with a clip on its command line and taken to Step 2 by a
// press over the bus, its main window is a frame named for the program, every control of its
// three steps has a name (the interval pop-up its label's, not the unit it shows), and the grid
// of frames is a list whose frames are ticked check boxes named by number and time.
#include "testing/support/MissingTool.h"
#include "testing/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

using vardo::test::RunCommand;
using vardo::test::TempFolder;
using vardo::test::ToolInstalled;

TEST(StillpickScreenReader, EveryControlOfTheMainWindowAndEachFrameOfTheGridIsNamed) {
    for (const char* tool : {"Xvfb", "xauth", "openbox", "xprop", "dbus-run-session", "ffmpeg"})
        if (!ToolInstalled(tool))
            VARDO_MISSING_TOOL() << tool << " is not installed";
    if (RunCommand({"/usr/bin/python3", "-c", "import pyatspi"}).status != 0)
        VARDO_MISSING_TOOL() << "python3-pyatspi is not installed";
    TempFolder folder("stillpick-reader");
    const std::string clip = folder.Path("clip.avi");
    const auto made = RunCommand({"ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                  "testsrc=s=320x240:r=10:d=2", "-c:v", "mjpeg", clip});
    ASSERT_TRUE(made.ok()) << made.err;
    const std::string probe = std::string(VARDO_SOURCE_DIR) + "/testing/ui/probes/atspi_tree.py";
    const std::string program = std::string(STILLPICK_BUNDLE) + "/Contents/MacOS/Stillpick";
    // The program in the background, the probe pressing the Step 2 tab as a reader's user does
    // and waiting for the last frame, then the program ended by its process ID.
    const std::string script =
        "\"$0\" \"$1\" & p=$!; /usr/bin/python3 \"$2\" --unnamed --press 'Step 2' --until 'Frame 20,' Stillpick 60; "
        "s=$?; kill $p; wait $p; exit $s";
    const auto r = RunCommand({"env", "-u", "QT_QPA_PLATFORM", "-u", "WAYLAND_DISPLAY", "-u", "DISPLAY",
                               "XDG_RUNTIME_DIR=" + folder.path(), "XDG_CONFIG_HOME=" + folder.path(),
                               "QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1", "ASAN_OPTIONS=detect_leaks=0", "dbus-run-session",
                               "--", vardo::test::OnXvfb(), "-s", "-screen 0 1280x800x24",
                               std::string(VARDO_SOURCE_DIR) + "/testing/ui/probes/on-display.sh", "sh", "-c", script,
                               program, clip, probe});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // Nothing a person can use (focusable, or a control) is without a name.
    EXPECT_EQ(r.out.find("unnamed: "), std::string::npos) << r.out;
    for (const char* wanted :
         {"|frame|Stillpick|", "|list|Thumbnails|", "|push button|Step 1|", "|push button|Step 3|",
          "|push button|Select Movie|", "|push button|Check All|", "|push button|Clear Next|", "|push button|Save|",
          "|push button|Help|", "|push button|Add Frame|", "|radio button|By interval|", "|text|File name|",
          "|combo box|One frame every interval|", "|scroll bar|Vertical scroll bar|"})
        EXPECT_NE(r.out.find(wanted), std::string::npos) << wanted << "\n" << r.out;
    // Each of the 20 frames, ticked as "All frames" ticks them, with its number and time.
    for (int n = 1; n <= 20; ++n) {
        char time[32];
        std::snprintf(time, sizeof time, "0:%02d.%02d", (n - 1) / 10, ((n - 1) % 10) * 10);
        const std::string start = "|check box|Frame " + std::to_string(n) + ", " + time + "|";
        const size_t at = r.out.find(start);
        ASSERT_NE(at, std::string::npos) << start << "\n" << r.out;
        const std::string line = r.out.substr(at, r.out.find('\n', at) - at);
        EXPECT_NE(line.find("checked"), std::string::npos) << line;
        EXPECT_NE(line.find("focusable"), std::string::npos) << line;
    }
    EXPECT_EQ(r.out.find("|check box|Frame 21,"), std::string::npos) << "a 2-second clip at 10 frames a second";
}

} // namespace
