// The program itself on a real X server with a window manager and an accessibility bus, read as a
// screen reader reads it: started with two clips on its command line, its main window is a frame
// named for the program, every control of the window (the four steps' tool bars, the tabs, the
// export pane, the scroll bars, the menus) has a name, and the storyboard is a list whose boxes
// and joints are its items, named by number, file and the time the box shows (a still's given
// time, not its picture's), the one chosen selected.
#include "testing/support/MissingTool.h"
#include "testing/support/TestSupport.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

using vardo::test::RunCommand;
using vardo::test::TempFolder;
using vardo::test::ToolInstalled;

// The tree's lines without their depth; the probe's "unnamed: " lines whole.
std::vector<std::string> Lines(const std::string& out) {
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line.rfind("unnamed: ", 0) == 0 ? line : line.substr(line.find('|') + 1));
    return lines;
}

// The first line starting with the role and name, or "".
std::string Find(const std::vector<std::string>& lines, const std::string& start) {
    for (const std::string& l : lines)
        if (l.rfind(start, 0) == 0)
            return l;
    return "";
}

bool HasState(const std::string& line, const std::string& state) {
    std::istringstream in(line.substr(line.rfind('|') + 1));
    for (std::string s; std::getline(in, s, ',');)
        if (s == state)
            return true;
    return false;
}

TEST(CineloomScreenReader, EveryControlOfTheMainWindowAndEachStoryboardItemIsNamed) {
    for (const char* tool : {"Xvfb", "xauth", "openbox", "xprop", "dbus-run-session", "ffmpeg"})
        if (!ToolInstalled(tool))
            VARDO_MISSING_TOOL() << tool << " is not installed";
    if (RunCommand({"/usr/bin/python3", "-c", "import pyatspi"}).status != 0)
        VARDO_MISSING_TOOL() << "python3-pyatspi is not installed";
    TempFolder folder("cineloom-reader");
    std::vector<std::string> clips;
    for (const char* source : {"testsrc", "smptebars"}) {
        const std::string path = folder.Path(std::string(source) + ".avi");
        const auto made = RunCommand({"ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                      std::string(source) + "=s=320x240:r=30:d=2", "-f", "lavfi", "-i",
                                      "sine=f=440:r=22050:d=2", "-c:v", "mjpeg", "-huffman", "default", "-c:a",
                                      "pcm_s16le", "-ac", "1", path});
        ASSERT_TRUE(made.ok()) << made.err;
        clips.push_back(path);
    }
    // A still: its box shows the time it is given (the default 0:05), not the length of the
    // picture's own movie.
    const std::string still = folder.Path("still.jpg");
    const auto madeStill = RunCommand(
        {"ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc=s=320x240", "-frames:v", "1", still});
    ASSERT_TRUE(madeStill.ok()) << madeStill.err;
    const std::string probe = std::string(VARDO_SOURCE_DIR) + "/testing/ui/probes/atspi_tree.py";
    // The program in the background, the probe pressing the second box as a reader's user does
    // once both boxes are in (the program selects what it added once all of it is), then the
    // program ended by its process ID.
    const std::string script =
        "\"$0\" \"$1\" \"$2\" \"$5\" & p=$!; /usr/bin/python3 \"$3\" --unnamed --press \"$4\" --when-selected Cineloom 60; "
        "s=$?; kill $p; wait $p; exit $s";
    const auto r = RunCommand({"env", "-u", "QT_QPA_PLATFORM", "-u", "WAYLAND_DISPLAY", "-u", "DISPLAY",
                               "XDG_RUNTIME_DIR=" + folder.path(), "XDG_CONFIG_HOME=" + folder.path(),
                               "QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1", "ASAN_OPTIONS=detect_leaks=0", "dbus-run-session",
                               "--", vardo::test::OnXvfb(), "-s", "-screen 0 1280x800x24",
                               std::string(VARDO_SOURCE_DIR) + "/testing/ui/probes/on-display.sh", "sh", "-c", script,
                               CINELOOM_EXE, clips[0], clips[1], probe, "Item 3, still.jpg, 5.0 seconds", still});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::vector<std::string> lines = Lines(r.out);
    // Nothing a person can use (focusable, or a control) is without a name.
    for (const std::string& l : lines) {
        EXPECT_NE(l.rfind("unnamed: ", 0), 0u) << l;
    }
    EXPECT_NE(Find(lines, "frame|Cineloom|"), "") << r.out;
    EXPECT_NE(Find(lines, "list|Storyboard|"), "") << r.out;
    struct Row {
        const char* start;
        bool selected;
    };
    for (const Row& row : {Row{"list item|Item 1, testsrc.avi, 2.0 seconds|", false},
                           Row{"list item|Transition between items 1 and 2|", false},
                           Row{"list item|Item 2, smptebars.avi, 2.0 seconds|", false},
                           Row{"list item|Transition between items 2 and 3|", false},
                           Row{"list item|Item 3, still.jpg, 5.0 seconds|", true}}) {
        const std::string line = Find(lines, row.start);
        ASSERT_NE(line, "") << row.start << "\n" << r.out;
        EXPECT_EQ(HasState(line, "selected"), row.selected) << line;
    }
    // The tool bars' buttons by their captions, the tabs, the export pane's controls.
    for (const char* control : {"push button|Add Image|", "push button|Transition|", "push button|Text Effect|",
                                "push button|Save|", "push button|Help|", "push button|Step 1|",
                                "push button|Step 4|", "radio button|Automatic format|", "combo box|",
                                "check box|Use the default settings|", "scroll bar|Vertical scroll bar|",
                                "scroll bar|Horizontal scroll bar|", "menu item|Storyboard|"})
        EXPECT_NE(Find(lines, control), "") << control << "\n" << r.out;
}

} // namespace
