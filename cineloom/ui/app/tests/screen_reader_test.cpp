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

// What the tests need and is not installed, or "".
std::string MissingTool() {
    for (const char* tool : {"Xvfb", "xauth", "openbox", "xprop", "dbus-run-session", "ffmpeg"})
        if (!ToolInstalled(tool))
            return tool;
    if (RunCommand({"/usr/bin/python3", "-c", "import pyatspi"}).status != 0)
        return "python3-pyatspi";
    return "";
}

// A clip as the camera writes it (motion JPEG and PCM sound in AVI): two seconds of the pattern.
std::string MakeClip(const TempFolder& folder, const std::string& source, const std::string& size) {
    const std::string path = folder.Path(source + ".avi");
    const auto made = RunCommand({"ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                  source + "=s=" + size + ":r=30:d=2", "-f", "lavfi", "-i", "sine=f=440:r=22050:d=2",
                                  "-c:v", "mjpeg", "-huffman", "default", "-c:a", "pcm_s16le", "-ac", "1", path});
    EXPECT_TRUE(made.ok()) << made.err;
    return path;
}

// The shell script run on a screen of its own with a window manager and an accessibility bus,
// the program as its "$0" and the arguments after it.
vardo::test::CommandResult OnScreen(const TempFolder& folder, const std::string& script,
                                    const std::vector<std::string>& args) {
    std::vector<std::string> cmd = {"env", "-u", "QT_QPA_PLATFORM", "-u", "WAYLAND_DISPLAY", "-u", "DISPLAY",
                                    "XDG_RUNTIME_DIR=" + folder.path(), "XDG_CONFIG_HOME=" + folder.path(),
                                    "QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1", "ASAN_OPTIONS=detect_leaks=0",
                                    "dbus-run-session", "--", vardo::test::OnXvfb(), "-s", "-screen 0 1280x800x24",
                                    std::string(VARDO_SOURCE_DIR) + "/testing/ui/probes/on-display.sh", "sh", "-c",
                                    script, CINELOOM_EXE};
    cmd.insert(cmd.end(), args.begin(), args.end());
    return RunCommand(cmd);
}

const std::string kProbe = std::string(VARDO_SOURCE_DIR) + "/testing/ui/probes/atspi_tree.py";

TEST(CineloomScreenReader, EveryControlOfTheMainWindowAndEachStoryboardItemIsNamed) {
    if (const std::string missing = MissingTool(); !missing.empty())
        VARDO_MISSING_TOOL() << missing << " is not installed";
    TempFolder folder("cineloom-reader");
    std::vector<std::string> clips;
    for (const char* source : {"testsrc", "smptebars"})
        clips.push_back(MakeClip(folder, source, "320x240"));
    // A still: its box shows the time it is given (the default 0:05), not the length of the
    // picture's own movie.
    const std::string still = folder.Path("still.jpg");
    const auto madeStill = RunCommand(
        {"ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc=s=320x240", "-frames:v", "1", still});
    ASSERT_TRUE(madeStill.ok()) << madeStill.err;
    // The program in the background, the probe pressing the second box as a reader's user does
    // once both boxes are in (the program selects what it added once all of it is), then the
    // program ended by its process ID.
    const std::string script =
        "\"$0\" \"$1\" \"$2\" \"$5\" & p=$!; /usr/bin/python3 \"$3\" --unnamed --press \"$4\" --when-selected Cineloom 60; "
        "s=$?; kill $p; wait $p; exit $s";
    const auto r = OnScreen(folder, script, {clips[0], clips[1], kProbe, "Item 3, still.jpg, 5.0 seconds", still});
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

// The note a first clip of another size brings (the preview takes the clip's size) is a dialog
// in front of the main window until its OK is pressed; then it leaves the tree, as does every
// window the program keeps hidden (the progress of the files being prepared), so a reader's user
// never walks into a dialog that is not on the screen.
TEST(CineloomScreenReader, ADismissedNoteAndHiddenWindowsLeaveTheTree) {
    if (const std::string missing = MissingTool(); !missing.empty())
        VARDO_MISSING_TOOL() << missing << " is not installed";
    TempFolder folder("cineloom-note");
    const std::string clip = MakeClip(folder, "testsrc", "640x480");
    // The tree once the note is there, a line between, then the tree once OK is pressed and the
    // note has gone (or, if it stays, as it is when the wait is up).
    const std::string script =
        "\"$0\" \"$1\" & p=$!; /usr/bin/python3 \"$2\" --states --until \"$3\" Cineloom 60 && echo ---- && "
        "/usr/bin/python3 \"$2\" --states --press OK --gone \"$3\" Cineloom 30; s=$?; kill $p; wait $p; exit $s";
    const auto r = OnScreen(folder, script, {clip, kProbe, "Preview size change"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const size_t between = r.out.find("\n----\n");
    ASSERT_NE(between, std::string::npos) << r.out;
    const std::vector<std::string> before = Lines(r.out.substr(0, between));
    const std::vector<std::string> after = Lines(r.out.substr(between + 6));
    const std::string note = Find(before, "dialog|Preview size change by add storyboard. 4:3(640x480)|");
    ASSERT_NE(note, "") << r.out;
    EXPECT_TRUE(HasState(note, "showing")) << note;
    ASSERT_NE(Find(after, "frame|Cineloom|"), "") << r.out;
    for (const std::string& l : after) {
        EXPECT_EQ(l.find("Preview size change"), std::string::npos) << l;
        if (l.rfind("dialog|", 0) == 0 || l.rfind("frame|", 0) == 0 || l.rfind("alert|", 0) == 0) {
            EXPECT_TRUE(HasState(l, "showing")) << "a window not on the screen: " << l;
        }
    }
}

} // namespace
