// Commands the tests run: a bounded run that hangs ends with what it wrote and takes what it
// started with it, and the X server script gives runs side by side screens of their own.
#include "testing/support/MissingTool.h"
#include "testing/support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <set>
#include <string>
#include <vector>

#include <signal.h>
#include <unistd.h>

namespace {

using vardo::test::CommandResult;
using vardo::test::RunCommand;

TEST(RunCommand, AHangIsEndedWithItsOutputAndWhatItStarted) {
    vardo::test::TempFolder folder("vardo-run");
    const std::string pidFile = folder.Path("child");
    const CommandResult r = RunCommand(
        {"sh", "-c", "sleep 600 & echo $! > \"$0\"; echo written; echo told >&2; wait", pidFile}, std::chrono::seconds(1));
    EXPECT_EQ(r.status, 128 + SIGKILL);
    EXPECT_EQ(r.out, "written\n");
    EXPECT_NE(r.err.find("told\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("had not ended after 1 s"), std::string::npos) << r.err;
    const pid_t child = pid_t(std::stol(vardo::test::ReadFile(pidFile)));
    // The sleep was the group's too; once reaped by init it is gone.
    bool gone = false;
    for (int i = 0; i < 200 && !gone; ++i) {
        gone = ::kill(child, 0) != 0 || vardo::test::ReadFile("/proc/" + std::to_string(child) + "/stat").find(") Z ") !=
                                             std::string::npos;
        if (!gone)
            ::usleep(50000);
    }
    EXPECT_TRUE(gone) << "the command's own child outlived it";

    const CommandResult quick = RunCommand({"sh", "-c", "echo done; exit 3"}, std::chrono::seconds(60));
    EXPECT_EQ(quick.status, 3);
    EXPECT_EQ(quick.out, "done\n");
    EXPECT_EQ(quick.err, "");
}

TEST(OnXvfb, RunsSideBySideHaveScreensOfTheirOwnAndOnlyTheirCookieGetsIn) {
    if (!vardo::test::ToolInstalled("Xvfb") || !vardo::test::ToolInstalled("xauth") ||
        !vardo::test::ToolInstalled("xprop"))
        VARDO_MISSING_TOOL() << "Xvfb, xauth and xprop are not all installed";
    // Each run sets a property on its root window and reads it back after a pause: a screen shared
    // with another run would show the other's value.
    const std::string script = "xprop -root -f VARDO_RUN 8s -set VARDO_RUN \"$0\" && sleep 0.5 && "
                               "xprop -root VARDO_RUN && echo \"$DISPLAY\" && "
                               "! env -u XAUTHORITY HOME=/nonexistent xprop -root VARDO_RUN 2>/dev/null";
    std::vector<std::future<CommandResult>> runs;
    for (int i = 0; i < 6; ++i)
        runs.push_back(std::async(std::launch::async, [&, i] {
            return RunCommand({vardo::test::OnXvfb(), "-s", "-screen 0 320x200x24", "sh", "-c", script,
                               "run" + std::to_string(i)},
                              std::chrono::seconds(120));
        }));
    std::set<std::string> displays;
    for (int i = 0; i < 6; ++i) {
        const CommandResult r = runs[size_t(i)].get();
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_NE(r.out.find("VARDO_RUN(STRING) = \"run" + std::to_string(i) + "\""), std::string::npos) << r.out;
        displays.insert(r.out.substr(r.out.find('\n') + 1));
    }
    EXPECT_EQ(displays.size(), 6u);

    const CommandResult refused = RunCommand({vardo::test::OnXvfb(), "-s", "-no-such-option", "true"}, std::chrono::seconds(60));
    EXPECT_NE(refused.status, 0);
    EXPECT_NE(refused.err.find("the X server did not start"), std::string::npos) << refused.err;
}

} // namespace
