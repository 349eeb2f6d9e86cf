// The desktop picture against a fake desktop portal (python3-dbusmock) on the test's session
// bus, and without one against the desktop's settings in a private keyfile store, read back with
// gsettings itself.
#include "session/DesktopPicture.h"

#include "testing/support/MissingTool.h"
#include "testing/support/TestSupport.h"
#include "toolbox/MacErrors.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

extern char** environ;

namespace {

using vardo::session::DesktopPlacement;
using vardo::session::SetDesktopPicture;
using vardo::test::RunCommand;

const char* kPython = "/usr/bin/python3";
const char* kSchema = "org.gnome.desktop.background";

// Returns the value as gsettings prints it, without the line end. Strings keep their single
// quotes, which is why the expected values below contain them.
std::string Setting(const char* key) {
    auto r = RunCommand({"gsettings", "get", kSchema, key});
    std::string out = r.out;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

// Gives each test its own folder, settings store and picture file, and stops the fake portal if
// the test started one.
class DesktopPicture : public ::testing::Test {
protected:
    void SetUp() override {
        // access checks only the interpreter; whether the dbusmock module is installed shows
        // later, when StartPortal runs it.
        if (!std::getenv("DBUS_SESSION_BUS_ADDRESS") || access(kPython, X_OK) != 0)
            VARDO_MISSING_TOOL() << "needs a session bus and python3-dbusmock";
        // The settings go to a keyfile of this test's own, never the person's desktop.
        setenv("GSETTINGS_BACKEND", "keyfile", 1);
        // The keyfile backend stores its data under this folder. Child processes inherit the
        // environment, so the gsettings runs of SetDesktopPicture and those of Setting reach the
        // same store.
        setenv("XDG_CONFIG_HOME", fDir.path().c_str(), 1);
        // The space and the # make the tests depend on escaping: they must arrive as %20 and %23.
        fPicture = fDir.path() + "/my picture #1.jpg";
        // The content is not a real image; SetDesktopPicture only asks for a regular file.
        std::ofstream(fPicture) << "picture";
    }
    void TearDown() override {
        // The check matters because kill with -1 would signal every process the user may signal.
        // Waiting afterwards reaps the child.
        if (fMock > 0) {
            kill(fMock, SIGTERM);
            waitpid(fMock, nullptr, 0);
        }
    }

    // The fake portal; with the wallpaper method unless told otherwise. Its calls are logged.
    void StartPortal(bool withMethod) {
        const std::string log = fDir.path() + "/portal.log";
        const char* argv[] = {kPython, "-m", "dbusmock", "--session", "-l", log.c_str(),
                              "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                              "org.freedesktop.portal.Wallpaper", nullptr};
        // A failed ASSERT leaves only this function, not the test that called it.
        ASSERT_EQ(posix_spawn(&fMock, kPython, nullptr, nullptr, const_cast<char**>(argv), environ), 0);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // The spawn returns before the mock owns its bus name, so gdbus is repeated until it
        // succeeds. Adding the method therefore doubles as the readiness check, and introspection
        // serves when the method is to be absent. Tries are 50 ms apart for up to 20 seconds.
        for (;;) {
            // The input signature ssa{sv} matches what the portal route sends: two strings and an
            // options dictionary. The mock answers with a request object path, and a reply of any
            // content counts as acceptance there.
            auto r = withMethod ? RunCommand({"gdbus", "call", "--session", "--dest", "org.freedesktop.portal.Desktop",
                                              "--object-path", "/org/freedesktop/portal/desktop", "--method",
                                              "org.freedesktop.DBus.Mock.AddMethod", "org.freedesktop.portal.Wallpaper",
                                              "SetWallpaperURI", "ssa{sv}", "o",
                                              "ret = dbus.ObjectPath('/org/freedesktop/portal/desktop/request/1_1/t')"})
                                : RunCommand({"gdbus", "introspect", "--session", "--dest",
                                              "org.freedesktop.portal.Desktop", "--object-path",
                                              "/org/freedesktop/portal/desktop"});
            if (r.ok())
                break;
            ASSERT_LT(std::chrono::steady_clock::now(), until) << "the fake portal never came up: " << r.err;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    std::string PortalLog() { return vardo::test::ReadFile(fDir.path() + "/portal.log"); }

    vardo::test::TempFolder fDir;
    std::string fPicture;
    // Stays -1 in tests that start no portal, which tells TearDown to leave it alone.
    pid_t fMock = -1;
};

// Uses no fixture, so it runs without a session bus. The ä shows that escaping works on bytes: its
// two UTF-8 bytes give %C3%A4. The second path holds the unescaped punctuation and must come
// through unchanged.
TEST(DesktopPictureURI, EscapesWhatAURIMayNotHold) {
    EXPECT_EQ(vardo::session::FileURIOfPath("/home/a b/Bild #1 (ä).jpg"),
              "file:///home/a%20b/Bild%20%231%20%28%C3%A4%29.jpg");
    EXPECT_EQ(vardo::session::FileURIOfPath("/p/A-z_0.9~x"), "file:///p/A-z_0.9~x");
}

// Without a portal the desktop's settings take the picture and the placement.
TEST_F(DesktopPicture, WithoutAPortalTheSettingsTakePictureAndPlacement) {
    const std::string uri = "'" + vardo::session::FileURIOfPath(fPicture) + "'";
    struct Case {
        DesktopPlacement placement;
        const char* options;
    } cases[] = {{DesktopPlacement::Crop, "'zoom'"}, {DesktopPlacement::Centered, "'centered'"}};
    // Both placements share one store, so the second pass must overwrite the first one's options,
    // from 'zoom' to 'centered'.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        ASSERT_EQ(SetDesktopPicture(fPicture, c.placement), noErr);
        EXPECT_EQ(Setting("picture-uri"), uri);
        EXPECT_EQ(Setting("picture-uri-dark"), uri);
        EXPECT_EQ(Setting("picture-options"), c.options);
    }
}

// A portal takes the picture; the settings stay as they were.
TEST_F(DesktopPicture, APortalTakesThePictureAndTheSettingsStay) {
    // Read before the call, so the comparison holds whatever the schema's default is.
    const std::string before = Setting("picture-uri");
    StartPortal(true);
    ASSERT_EQ(SetDesktopPicture(fPicture, DesktopPlacement::Crop), noErr);
    const std::string log = PortalLog();
    // The logged call shows the empty first argument, then the escaped URI.
    EXPECT_NE(log.find("SetWallpaperURI \"\" \"" + vardo::session::FileURIOfPath(fPicture) + "\""), std::string::npos)
        << log;
    EXPECT_EQ(Setting("picture-uri"), before);
}

// A portal without the wallpaper interface's method refuses; the settings take the picture.
TEST_F(DesktopPicture, APortalThatRefusesLeavesItToTheSettings) {
    // The portal's name is on the bus but the call fails, which exercises the fallback after an
    // error reply.
    StartPortal(false);
    ASSERT_EQ(SetDesktopPicture(fPicture, DesktopPlacement::Centered), noErr);
    EXPECT_EQ(Setting("picture-uri"), "'" + vardo::session::FileURIOfPath(fPicture) + "'");
    EXPECT_EQ(Setting("picture-options"), "'centered'");
}

TEST_F(DesktopPicture, NoFileNoPicture) {
    const std::string before = Setting("picture-uri");
    // One path for each refusal: a missing file, a directory, a relative path and an empty one.
    // The last two are turned down before stat is called.
    for (const std::string& path : {fDir.path() + "/gone.jpg", fDir.path(), std::string("relative.jpg"),
                                    std::string()}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(SetDesktopPicture(path, DesktopPlacement::Crop), fnfErr);
    }
    // A refused path must not reach either route, so the stored picture is the same as before.
    EXPECT_EQ(Setting("picture-uri"), before);
}

} // namespace
