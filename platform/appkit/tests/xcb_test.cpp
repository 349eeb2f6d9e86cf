// The status item and window levels on a real X server (Xvfb) through the xcb platform with a
// window manager: a status-notifier host on the session bus reads the blinking item's icon and
// its menu over D-Bus, and the screen shows the cursor-level and pop-up-level windows above an
// activated normal window.
#include "testing/support/MissingTool.h"
#include "testing/support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

namespace {

bool HaveDisplayTools() {
    return vardo::test::ToolInstalled("Xvfb") && vardo::test::ToolInstalled("xauth") &&
           vardo::test::ToolInstalled("openbox") && vardo::test::ToolInstalled("xprop");
}

// The command on a fresh Xvfb screen, the window manager up first.
vardo::test::CommandResult OnDisplay(std::vector<std::string> args) {
    std::vector<std::string> cmd = {"env",      "-u", "QT_QPA_PLATFORM", "-u", "WAYLAND_DISPLAY", vardo::test::OnXvfb(), "-s",
                                    "-screen 0 1280x800x24", std::string(VARDO_SOURCE_DIR) + "/testing/ui/probes/on-display.sh"};
    cmd.insert(cmd.end(), args.begin(), args.end());
    return vardo::test::RunCommand(cmd, std::chrono::seconds(240));
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

TEST(Xcb, AStatusNotifierHostReadsTheBlinkingIconAndTheMenu) {
    if (!HaveDisplayTools())
        VARDO_MISSING_TOOL() << "Xvfb, xauth, openbox and xprop are not all installed";
    if (vardo::test::RunCommand({"/usr/bin/python3", "-c", "import dbus, gi"}).status != 0)
        VARDO_MISSING_TOOL() << "python3-dbusmock (python3-dbus, python3-gi) is not installed";
    auto r = OnDisplay({"/usr/bin/python3", std::string(VARDO_SOURCE_DIR) + "/platform/appkit/tests/peer/status_host.py",
                        "30", XCB_PEER, "--status", "60"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::vector<std::string> lines = Lines(r.out);
    auto has = [&](const std::string& l) { return std::find(lines.begin(), lines.end(), l) != lines.end(); };
    EXPECT_TRUE(has("icon #ff0000")) << r.out << r.err;
    EXPECT_TRUE(has("icon #0000ff")) << "the host saw it blink\n" << r.out;
    EXPECT_TRUE(has("menu Import enabled=1")) << r.out;
    EXPECT_TRUE(has("menu Show Preview enabled=0")) << "no automatic enabling\n" << r.out;
}

TEST(Xcb, CursorAndPopUpLevelsStayAboveAnActivatedNormalWindow) {
    if (!HaveDisplayTools())
        VARDO_MISSING_TOOL() << "Xvfb, xauth, openbox and xprop are not all installed";
    auto r = OnDisplay({XCB_PEER, "--levels"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::vector<std::string> lines = Lines(r.out);
    auto has = [&](const std::string& l) { return std::find(lines.begin(), lines.end(), l) != lines.end(); };
    EXPECT_TRUE(has("normal #00ff00")) << r.out;
    EXPECT_TRUE(has("normal+popup #0000ff")) << r.out;
    EXPECT_TRUE(has("normal+popup+cursor #ff0000")) << r.out;
    EXPECT_TRUE(has("popup+cursor #ff0000")) << "levels keep their numeric order\n" << r.out;
}

} // namespace
