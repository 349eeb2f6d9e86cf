// The gallery on a real X server (Xvfb) through the xcb platform, with a small window manager:
// what the screen shows over the user pane is the port's pixels, the controls stay drawn when
// the window repaints part of itself, and a screen reader finds the controls by role and name.
#include "testing/support/MissingTool.h"
#include "testing/support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace {

bool HaveXvfb() { return vardo::test::ToolInstalled("Xvfb") && vardo::test::ToolInstalled("xauth"); }

// What a screen reader's test needs beside the screen: the window manager, a session bus and
// the AT-SPI bindings of the probe.
bool HaveReader() {
    return HaveXvfb() && vardo::test::ToolInstalled("openbox") && vardo::test::ToolInstalled("xprop") &&
           vardo::test::ToolInstalled("dbus-run-session") &&
           vardo::test::RunCommand({"/usr/bin/python3", "-c", "import pyatspi"}).status == 0;
}
constexpr const char* kNoReader = "Xvfb, openbox, xprop, dbus-run-session and python3-pyatspi are not all installed";

// Below the test's own ceiling, so that a run that hangs is told with its output.
constexpr std::chrono::seconds kBound{240};

std::string Probes() { return std::string(VARDO_SOURCE_DIR) + "/testing/ui/probes"; }

// The gallery with these arguments on a fresh Xvfb screen, the window manager up first; at
// scale 2 on a screen of twice the pixels each way.
vardo::test::CommandResult OnDisplay(std::vector<std::string> args, bool accessible = false, int scale = 1) {
    std::vector<std::string> cmd = {"env", "-u", "QT_QPA_PLATFORM", "-u", "WAYLAND_DISPLAY",
                                    "QT_SCALE_FACTOR=" + std::to_string(scale)};
    // The accessibility bus puts its socket in the runtime folder, else in one place under the
    // home folder that two runs at once would take from each other: each run has its own.
    vardo::test::TempFolder runtime("vardo-atspi");
    if (accessible)
        cmd.insert(cmd.end(), {"XDG_RUNTIME_DIR=" + runtime.path(), "QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1",
                               "dbus-run-session", "--"});
    cmd.insert(cmd.end(), {vardo::test::OnXvfb(), "-s", scale == 2 ? "-screen 0 2560x1600x24" : "-screen 0 1280x800x24",
                           Probes() + "/on-display.sh", GALLERY});
    cmd.insert(cmd.end(), args.begin(), args.end());
    return vardo::test::RunCommand(cmd, kBound);
}

} // namespace

TEST(Xvfb, TheScreenShowsThePortAndTheControlsStayDrawn) {
    if (!HaveXvfb() || !vardo::test::ToolInstalled("openbox") || !vardo::test::ToolInstalled("xprop"))
        VARDO_MISSING_TOOL() << "Xvfb, xauth, openbox and xprop are not all installed";
    auto r = OnDisplay({"--check-screen"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("xcb: 0 of "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("controls: 0 of "), std::string::npos) << r.out;
}

// Read through AT-SPI as a screen reader would: the program under its own name, its window as a
// frame with its title, radio
// buttons as radio buttons, the pop-up heard by its caption (its name, and labelled by it) with
// the item it shows as its value and its press and menu kept, the user pane by its nib's name,
// the tabs by their titles.
TEST(Xvfb, TheAccessibilityTreeNamesTheControls) {
    if (!HaveReader())
        VARDO_MISSING_TOOL() << kNoReader;
    auto r = OnDisplay({"--probe", "/usr/bin/python3", Probes() + "/atspi_tree.py", "--values", "vardo-gallery", "30"},
                       true);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::vector<std::string> lines;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line.substr(line.find('|') + 1));  // without the depth
    // Role, name and labels; then, when given, the value, description and actions.
    auto has = [&](const std::string& wanted) {
        for (const std::string& l : lines)
            if (l == wanted || l.rfind(wanted + "|", 0) == 0)
                return true;
        return false;
    };
    EXPECT_TRUE(has("application|vardo-gallery|")) << r.out;
    EXPECT_TRUE(has("frame|Gallery|")) << r.out;  // a window, not a filler
    EXPECT_TRUE(has("radio button|One|")) << r.out;
    EXPECT_TRUE(has("radio button|Two|")) << r.out;
    EXPECT_TRUE(has("combo box|Caption|Caption|Medium||ShowMenu,Press")) << r.out;
    EXPECT_TRUE(has("page tab|Video|")) << r.out;
    bool pane = false;
    for (const std::string& l : lines)
        pane = pane || l.find("|Preview|") != std::string::npos;
    EXPECT_TRUE(pane) << r.out;
}

// Where a reader is told a button is, in a window of the layer and in a window of Qt's alone
// (vardo-plain-window) with its button at the same place in it, at scale 1 and 2: the layer's
// report is Qt's. Qt tells places and sizes in the screen's device-independent pixels, so at
// scale 2 they are half the X server's pixels (an 80 x 24 button is told 80 x 24, covering
// 160 x 48 on the screen) for the plain window and the layer's alike.
TEST(Xvfb, AReaderIsToldWhereAButtonIsAsAPlainQtWindowTellsItAtBothScales) {
    if (!HaveReader())
        VARDO_MISSING_TOOL() << kNoReader;
    // The plain window's tree, a line between, the gallery's; each line ends with the extents.
    const std::string script =
        "\"$0\" & q=$!; /usr/bin/python3 \"$1\" --extents vardo-plain-window 30 && echo ---- && "
        "/usr/bin/python3 \"$1\" --extents vardo-gallery 30; s=$?; kill $q; wait $q; exit $s";
    struct Told {
        int x = 0, y = 0, w = 0, h = 0;
    };
    auto parse = [](const std::string& line) {
        Told t;
        std::sscanf(line.substr(line.rfind('|') + 1).c_str(), "%d,%d,%d,%d", &t.x, &t.y, &t.w, &t.h);
        return t;
    };
    // The window (the program's first object) and its Play button: the button's place in the
    // window and its size.
    auto button = [&](const std::string& tree) {
        std::istringstream in(tree);
        std::string window, play;
        for (std::string l; std::getline(in, l);) {
            if (window.empty() && l.rfind("1|", 0) == 0)
                window = l;
            if (play.empty() && l.find("|push button|Play|") != std::string::npos)
                play = l;
        }
        EXPECT_NE(window, "") << tree;
        EXPECT_NE(play, "") << tree;
        const Told w = parse(window), b = parse(play);
        return Told{b.x - w.x, b.y - w.y, b.w, b.h};
    };
    for (const int scale : {1, 2}) {
        SCOPED_TRACE("scale " + std::to_string(scale));
        auto r = OnDisplay({"--probe", "sh", "-c", script, PLAIN_WINDOW, Probes() + "/atspi_tree.py"}, true, scale);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        const size_t between = r.out.find("\n----\n");
        ASSERT_NE(between, std::string::npos) << r.out;
        const Told plain = button(r.out.substr(0, between));
        const Told ours = button(r.out.substr(between + 6));
        EXPECT_EQ(plain.w, 80) << r.out;
        EXPECT_EQ(plain.h, 24) << r.out;
        EXPECT_EQ(std::tie(ours.x, ours.y, ours.w, ours.h), std::tie(plain.x, plain.y, plain.w, plain.h)) << r.out;
    }
}

// Where the run scripts (tools/run-*) photograph a window: at the corner of its own pixels, not of
// the frame the window manager put around it, so the picture holds the window whole, its top row
// and its bottom row the window's own and no title bar or desktop in it.
TEST(Xvfb, TheRunScriptsPhotographAWindowWholeUnderAWindowManager) {
    for (const char* tool : {"Xvfb", "xauth", "openbox", "xprop", "xdotool", "xwininfo", "ffmpeg"})
        if (!vardo::test::ToolInstalled(tool))
            VARDO_MISSING_TOOL() << tool << " is not installed";
    vardo::test::TempFolder folder;
    const std::string raw = folder.Path("window.rgb"), size = folder.Path("window.size");
    const std::string script =
        "\"$1\" & plain=$!\n"
        "w=\n"
        "end=$(($(date +%s) + 30))\n"
        // Shown, and framed by the window manager (it tells the frame's extents once it has).
        "until [ -n \"$w\" ] && xprop -id \"$w\" _NET_FRAME_EXTENTS | grep -q '='; do\n"
        "  [ \"$(date +%s)\" -lt \"$end\" ] || { echo 'no framed window' >&2; kill $plain; exit 1; }\n"
        "  sleep 0.1\n"
        "  w=$(xdotool search --onlyvisible --name '^Plain$' | head -n 1)\n"
        "done\n"
        "eval \"$(\"$2\"/tools/window-geometry \"$w\")\" || { kill $plain; exit 1; }\n"
        "echo \"$WIDTH $HEIGHT\" > \"$4\"\n"
        "ffmpeg -loglevel error -y -f x11grab -video_size \"${WIDTH}x${HEIGHT}\" -i \"${DISPLAY}+${X},${Y}\" "
        "-frames:v 1 -f rawvideo -pix_fmt rgb24 \"$3\"\n"
        "status=$?\n"
        "kill $plain\n"
        "exit $status\n";
    auto r = vardo::test::RunCommand({"env", "-u", "QT_QPA_PLATFORM", "-u", "WAYLAND_DISPLAY", vardo::test::OnXvfb(), "-s",
                                      "-screen 0 1280x800x24", Probes() + "/on-display.sh", "sh", "-c", script, "sh",
                                      PLAIN_WINDOW, VARDO_SOURCE_DIR, raw, size},
                                     kBound);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    int width = 0, height = 0;
    std::ifstream(size) >> width >> height;
    ASSERT_EQ(width, 400);
    ASSERT_EQ(height, 300);
    std::ifstream in(raw, std::ios::binary);
    const std::vector<std::uint8_t> rgb((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(rgb.size(), size_t(width) * height * 3);
    auto pixel = [&](int x, int y) {
        const size_t at = (size_t(y) * width + x) * 3;
        return std::tuple(rgb[at], rgb[at + 1], rgb[at + 2]);
    };
    // The window's face, left of the middle, where it holds nothing.
    const auto face = pixel(20, height / 2);
    for (int y : {0, 1, height - 2, height - 1}) {
        int same = 0;
        for (int x = 0; x < width; ++x)
            same += pixel(x, y) == face;
        EXPECT_GE(same * 100, width * 95) << "row " << y << " is not the window's own";
    }
}

// The layer's presentation tests (repaint regions, alerts, sheets, keys, Tab, names, sizes)
// on a real display with a window manager placing and activating the windows.
TEST(Xvfb, ThePresentationTestsPassOnXcbWithAWindowManager) {
    if (!HaveXvfb() || !vardo::test::ToolInstalled("openbox") || !vardo::test::ToolInstalled("xprop") ||
        !vardo::test::ToolInstalled("dbus-run-session"))
        VARDO_MISSING_TOOL() << "Xvfb, openbox, xprop and dbus-run-session are not all installed";
    auto r = vardo::test::RunCommand({"env", "-u", "QT_QPA_PLATFORM", "-u", "WAYLAND_DISPLAY", "dbus-run-session", "--",
                                      vardo::test::OnXvfb(), "-s", "-screen 0 1280x800x24", Probes() + "/on-display.sh",
                                      PRESENTATION}, kBound);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("[  PASSED  ]"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("[  FAILED  ]"), std::string::npos) << r.out;
}

// The same windows on a screen of twice the density, as a person with a 2560 x 1600 screen
// sets it up: placed whole within the screen, title bars and menu bars included.
TEST(Xvfb, WindowsAppearWholeOnTheScreenAtScaleTwo) {
    if (!HaveXvfb() || !vardo::test::ToolInstalled("openbox") || !vardo::test::ToolInstalled("xprop") ||
        !vardo::test::ToolInstalled("dbus-run-session"))
        VARDO_MISSING_TOOL() << "Xvfb, openbox, xprop and dbus-run-session are not all installed";
    auto r = vardo::test::RunCommand({"env", "-u", "QT_QPA_PLATFORM", "-u", "WAYLAND_DISPLAY", "QT_SCALE_FACTOR=2",
                                      "dbus-run-session", "--", vardo::test::OnXvfb(), "-s", "-screen 0 2560x1600x24",
                                      Probes() + "/on-display.sh", PRESENTATION,
                                      "--gtest_filter=Presentation.WindowsAppearWholeOnTheirScreen"}, kBound);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out;
}

// A playing movie's controller read and worked through AT-SPI as a screen reader does: its
// buttons and its time slider are there by role and name, and pressing "Step forward" over
// the bus moves the movie one frame, which the slider then tells.
TEST(Xvfb, AScreenReaderFindsAndWorksTheMovieControllersParts) {
    if (!HaveXvfb() || !vardo::test::ToolInstalled("openbox") || !vardo::test::ToolInstalled("xprop") ||
        !vardo::test::ToolInstalled("dbus-run-session") || !vardo::test::ToolInstalled("ffmpeg"))
        VARDO_MISSING_TOOL() << "Xvfb, openbox, xprop, dbus-run-session and ffmpeg are not all installed";
    if (vardo::test::RunCommand({"/usr/bin/python3", "-c", "import pyatspi"}).status != 0)
        VARDO_MISSING_TOOL() << "python3-pyatspi is not installed";
    vardo::test::TempFolder folder;
    vardo::test::CameraClip clip;
    clip.fps = 10;
    clip.seconds = 3;
    clip.sampleRate = 0;
    const std::string path = folder.Path("clip.avi");
    std::string log;
    ASSERT_TRUE(vardo::test::MakeCameraClip(path, clip, &log)) << log;
    auto r = OnDisplay({"--movie", path, "--probe", "/usr/bin/python3", Probes() + "/atspi_tree.py", "--values", "--press",
                        "Step forward", "vardo-gallery", "30"},
                       true);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    auto line = [&](const std::string& start) {
        std::istringstream in(r.out);
        for (std::string l; std::getline(in, l);) {
            l = l.substr(l.find('|') + 1);  // without the depth
            if (l.rfind(start, 0) == 0)
                return l;
        }
        return std::string();
    };
    EXPECT_NE(line("tool bar|Movie controller|"), "") << r.out;
    for (const char* button : {"Mute", "Play", "Step back", "Step forward"})
        EXPECT_NE(line(std::string("push button|") + button + "|"), "") << button << "\n" << r.out;
    // One frame of a 10-frame-a-second clip of 3 seconds.
    EXPECT_EQ(line("slider|Time|"), "slider|Time||0.1/3|0:00.1 of 0:03.0|Increase,Decrease") << r.out;
}

// The players' tests (the slider following the mouse, the parts' objects, Tab and the keys) on
// a real display with a window manager giving the window the focus.
TEST(Xvfb, ThePlayerTestsPassOnXcbWithAWindowManager) {
    if (!HaveXvfb() || !vardo::test::ToolInstalled("openbox") || !vardo::test::ToolInstalled("xprop") ||
        !vardo::test::ToolInstalled("dbus-run-session") || !vardo::test::ToolInstalled("ffmpeg"))
        VARDO_MISSING_TOOL() << "Xvfb, openbox, xprop, dbus-run-session and ffmpeg are not all installed";
    auto r = vardo::test::RunCommand({"env", "-u", "QT_QPA_PLATFORM", "-u", "WAYLAND_DISPLAY", "SDL_AUDIODRIVER=dummy",
                                      "dbus-run-session", "--", vardo::test::OnXvfb(), "-s", "-screen 0 1280x800x24",
                                      Probes() + "/on-display.sh", PLAYERS}, kBound);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("[  PASSED  ]"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("[  FAILED  ]"), std::string::npos) << r.out;
}
