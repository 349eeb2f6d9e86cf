// What the tests of what a person sees share: the tools of a real X server (Xvfb with a window
// manager), a fresh server with its own runtime folder and bus for a command, the screen read
// back, and the windows on it as the window manager has them.
#pragma once

#include "testing/support/TestSupport.h"

#include <QColor>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QImage>
#include <QRect>

#include <filesystem>
#include <string>
#include <vector>

namespace showtest {

inline const std::string kOutput = std::string(VARDO_BINARY_DIR) + "/test-output/haulier-show";

// The first tool that is not installed, or empty.
inline std::string MissingTool() {
    for (const char* tool : {"Xvfb", "xauth", "openbox", "xprop", "xdotool", "ffmpeg", "exiftool", "dbus-run-session"})
        if (!vardo::test::ToolInstalled(tool))
            return tool;
    return {};
}

inline bool Dark(const QColor& c) { return c.red() + c.green() + c.blue() < 40; }

// The command on a new 1280 x 800 X server with a window manager and the xcb platform, its own
// runtime folder (made under `folder`) and session bus; nothing of the caller's display or bus.
inline vardo::test::CommandResult OnNewScreen(const std::string& folder, const std::vector<std::string>& command,
                                             const std::vector<std::string>& environment = {}) {
    std::filesystem::create_directories(folder + "/run");
    std::filesystem::permissions(folder + "/run", std::filesystem::perms::owner_all);
    std::vector<std::string> argv = {"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u", "DBUS_SESSION_BUS_ADDRESS",
                                     "QT_QPA_PLATFORM=xcb", "XDG_RUNTIME_DIR=" + folder + "/run"};
    argv.insert(argv.end(), environment.begin(), environment.end());
    for (const std::string& a : {vardo::test::OnXvfb(), std::string("-s"),
                                 std::string("-screen 0 1280x800x24"),
                                 std::string(VARDO_SOURCE_DIR) + "/testing/ui/probes/on-display.sh",
                                 std::string("dbus-run-session"), std::string("--")})
        argv.push_back(a);
    argv.insert(argv.end(), command.begin(), command.end());
    return vardo::test::RunCommand(argv);
}

// The whole screen read back from the X server of DISPLAY (this process connects to it once,
// through the xcb platform), also saved as a PNG at `path`.
inline QImage Screenshot(const std::string& path) {
    static int argc = 3;
    static char name[] = "show", option[] = "-platform", platform[] = "xcb";
    static char* argv[] = {name, option, platform, nullptr};
    if (!QGuiApplication::instance())
        new QGuiApplication(argc, argv);
    QScreen* screen = QGuiApplication::primaryScreen();
    const QImage shot = screen ? screen->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32) : QImage();
    shot.save(QString::fromStdString(path));
    return shot;
}

// A copy of a photograph kept with the test output.
inline void Keep(const std::string& photo, const std::string& name) {
    std::filesystem::create_directories(kOutput);
    std::error_code ec;
    std::filesystem::copy_file(photo, kOutput + "/" + name, std::filesystem::copy_options::overwrite_existing, ec);
}

// The visible windows whose title matches the pattern (xdotool's --name), as the window manager
// placed them: title and the client area on the screen.
struct Seen {
    std::string title;
    QRect area;
};
inline std::vector<Seen> VisibleWindows(const std::string& pattern) {
    std::vector<Seen> found;
    const std::string ids = vardo::test::RunCommand({"xdotool", "search", "--onlyvisible", "--name", pattern}).out;
    size_t at = 0;
    while (at < ids.size()) {
        const size_t end = ids.find('\n', at);
        const std::string id = ids.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? ids.size() : end + 1;
        if (id.empty())
            continue;
        Seen s;
        s.title = vardo::test::RunCommand({"xdotool", "getwindowname", id}).out;
        while (!s.title.empty() && s.title.back() == '\n')
            s.title.pop_back();
        // --shell prints X=, Y=, WIDTH=, HEIGHT= of the client area.
        const std::string g = vardo::test::RunCommand({"xdotool", "getwindowgeometry", "--shell", id}).out;
        auto value = [&](const char* key) {
            const size_t p = g.find(std::string(key) + "=");
            return p == std::string::npos ? 0 : std::atoi(g.c_str() + p + std::string(key).size() + 1);
        };
        s.area = QRect(value("X"), value("Y"), value("WIDTH"), value("HEIGHT"));
        found.push_back(s);
    }
    return found;
}

} // namespace showtest
