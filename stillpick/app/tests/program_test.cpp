// The program itself as a second process: started offscreen, quit by a 'quit' Apple event with
// status 0, its settings stored at quit (read back with python3's plistlib) and restored at the
// next start: the bounds always describe the window with the guide area shown.
#include "appleevents/AEDataModel.h"
#include "appleevents/AppleEvents.h"
#include "testing/support/KeyboardWalk.h"
#include "testing/support/TermOnDisplay.h"
#include "testing/support/TestSupport.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

extern char** environ;

namespace {

using namespace std::chrono_literals;

constexpr char kRead[] = R"(
import plistlib, struct, sys
p = plistlib.load(open(sys.argv[1], "rb"))
b = struct.unpack(">4h", p["mainWindowBounds"])
print(b[0], b[1], b[2], b[3], int(p["guidanceState"]), p["thumbnailSize"])
)";

constexpr char kWrite[] = R"(
import plistlib, struct, sys
path = sys.argv[1]
p = plistlib.load(open(path, "rb"))
p["mainWindowBounds"] = struct.pack(">4h", 40, 30, 740, 930)
p["guidanceState"] = False
p["thumbnailSize"] = 2
plistlib.dump(p, open(path, "wb"))
)";

// Starts the program, waits until it answers on the bus, quits it with 'quit'; its status.
int RunAndQuit() {
    std::string exe = std::string(STILLPICK_BUNDLE) + "/Contents/MacOS/Stillpick";
    char* argv[] = {exe.data(), nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, environ) != 0)
        return -1;
    OSType signature = 'Stpk';
    AEAddressDesc target{};
    AECreateDesc(typeApplSignature, &signature, sizeof signature, &target);
    AppleEvent quit{};
    AECreateAppleEvent(kCoreEventClass, kAEQuitApplication, &target, kAutoGenerateReturnID, kAnyTransactionID, &quit);
    OSErr err = procNotFound;
    for (int i = 0; i < 3000 && err == procNotFound; ++i) {
        err = AESend(&quit, nullptr, kAENoReply, kAENormalPriority, kAEDefaultTimeout, nullptr, nullptr);
        if (err == procNotFound)
            std::this_thread::sleep_for(10ms);
    }
    AEDisposeDesc(&quit);
    AEDisposeDesc(&target);
    int status = -1;
    waitpid(pid, &status, 0);
    return err != noErr ? -2 : WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(StillpickProgram, StoresItsSettingsAtQuitAndRestoresThem) {
    vardo::test::TempFolder settings;
    setenv("XDG_CONFIG_HOME", settings.path().c_str(), 1);
    setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    const std::string plist = settings.path() + "/vardo/com.vardo.Stillpick.plist";

    ASSERT_EQ(RunAndQuit(), 0);
    auto read = vardo::test::RunCommand({"python3", "-c", kRead, plist});
    ASSERT_TRUE(read.ok()) << read.err;
    int top = 0, left = 0, bottom = 0, right = 0, guidance = 0, size = 0;
    ASSERT_EQ(std::sscanf(read.out.c_str(), "%d %d %d %d %d %d", &top, &left, &bottom, &right, &guidance, &size), 6);
    EXPECT_EQ(right - left, 800) << "the nib's width plus 85";
    EXPECT_EQ(bottom - top, 580) << "the nib's height plus 30";
    EXPECT_EQ(guidance, 1);
    EXPECT_EQ(size, 1);

    // Guidance hidden and other bounds: restored, and stored again as they were, with the guide
    // area counted in the height although the window was shorter by it.
    ASSERT_TRUE(vardo::test::RunCommand({"python3", "-c", kWrite, plist}).ok());
    ASSERT_EQ(RunAndQuit(), 0);
    read = vardo::test::RunCommand({"python3", "-c", kRead, plist});
    ASSERT_EQ(std::sscanf(read.out.c_str(), "%d %d %d %d %d %d", &top, &left, &bottom, &right, &guidance, &size), 6);
    EXPECT_EQ(right - left, 900);
    EXPECT_EQ(bottom - top, 700);
    EXPECT_EQ(guidance, 0);
    EXPECT_EQ(size, 2);
}

constexpr const char* kTermOnDisplay = "STILLPICK_TERM_ON_DISPLAY";

// The session's end (TERM) while the Quit question is up after Ctrl+Q: the program ends at once
// as its Quit ends it, its settings stored, instead of waiting for an answer nobody gives.
TEST(StillpickProgram, OnXvfbTermWithTheQuitQuestionUpStoresTheSettings) {
    if (!vardo::test::OnDisplay(kTermOnDisplay))
        return vardo::test::RunOnDisplay(
            kTermOnDisplay, "StillpickProgram.OnXvfbTermWithTheQuitQuestionUpStoresTheSettings",
            {"python3"});
    vardo::test::TempFolder settings;
    setenv("XDG_CONFIG_HOME", settings.path().c_str(), 1);
    setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    const std::string plist = settings.path() + "/vardo/com.vardo.Stillpick.plist";
    vardo::test::ProgramOnDisplay program(
        {std::string(STILLPICK_BUNDLE) + "/Contents/MacOS/Stillpick"});
    ASSERT_TRUE(program.Shows(1)) << "the main window";
    // Keys go to the window holding the keyboard: the program's, once the window manager gave it.
    ASSERT_TRUE(vardo::test::WaitFor([&] {
        const auto active = vardo::test::RunCommand({"xdotool", "getactivewindow", "getwindowpid"});
        return std::atoi(active.out.c_str()) == program.Pid();
    }));
    vardo::test::XKeys({"ctrl+q"});
    ASSERT_TRUE(program.Shows(2)) << "the Quit question";
    EXPECT_FALSE(std::filesystem::exists(plist)) << "stored at quit only";
    EXPECT_EQ(program.Terminate(), 0);
    auto read = vardo::test::RunCommand({"python3", "-c", kRead, plist});
    ASSERT_TRUE(read.ok()) << read.err;
    int top = 0, left = 0, bottom = 0, right = 0, guidance = 0, size = 0;
    ASSERT_EQ(std::sscanf(read.out.c_str(), "%d %d %d %d %d %d", &top, &left, &bottom, &right,
                          &guidance, &size),
              6);
    EXPECT_EQ(right - left, 800);
}

} // namespace
