// The program itself: its start-up failures (in this process, the alert answered through the
// interaction hook), and the program as a second process started from the built bundle: its
// settings stored at quit (read with python3's plistlib) and its add-items event refused from
// any process but its own.
#include "cineloom/ui/app/CineloomStartup.h"
#include "cineloom/ui/app/StoryBoardAEHandler.h"

#include "cineloom/engine/model/Rasterly.h"

#include "appleevents/AEDataModel.h"
#include "appleevents/AppleEvents.h"
#include "corefoundation/CFBundle.h"
#include "hitoolbox/Interaction.h"
#include "hitoolbox/MacWindows.h"
#include "quicktime/Components.h"
#include "quicktime/Movies.h"
#include "testing/support/KeyboardWalk.h"
#include "testing/support/TermOnDisplay.h"
#include "testing/support/TestSupport.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

// Passed to posix_spawn, so that what the tests put in with setenv reaches the started program.
extern char** environ;

namespace {

using namespace std::chrono_literals;

// Runs CineloomMain inside this process and answers every interaction request with 1, so no alert
// waits for a user. The requests are returned in the order they were asked; main's result goes out
// through status.
std::vector<vardo::hit::InteractionRequest> RunMainAnswered(int* status) {
    std::vector<vardo::hit::InteractionRequest> asked;
    vardo::hit::SetInteractionHook([&](const vardo::hit::InteractionRequest& r) {
        asked.push_back(r);
        return SInt32(1);
    });
    char name[] = "Cineloom";
    char* argv[] = {name, nullptr};
    *status = CineloomMain(1, argv);
    // The hook holds a reference to the local list, so it has to be gone before this function
    // returns.
    vardo::hit::SetInteractionHook(nullptr);
    return asked;
}

// Both failures in one process, in start-up's order: the imaging library first, then (with it
// bound and QuickTime entered) the AVI component.
TEST(CineloomProgram, StartUpStopsWithoutTheImagingBundleAndWithoutTheAviComponent) {
    vardo::SetMainBundlePathForTesting(CINELOOM_BUNDLE);
    vardo::test::TempFolder empty;
    // An empty folder stands where the imaging library is looked for, so start-up is expected to
    // end with -43, the file-not-found error, after exactly one alert.
    SetRasterlyFolderForTesting(empty.path().c_str());
    int status = 0;
    auto asked = RunMainAnswered(&status);
    EXPECT_EQ(status, -43);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].kind, vardo::hit::InteractionRequest::Alert);
    EXPECT_EQ(asked[0].message.toStdString(), "Couldn't initialize Rasterly.");
    EXPECT_EQ(FrontNonFloatingWindow(), nullptr);

    // The second run has to get past the first failure, so the library's folder is set to the
    // bundle's own before the reset. The different message expected below shows that start-up went
    // further this time.
    SetRasterlyFolderForTesting((std::string(CINELOOM_BUNDLE) + "/Contents/MacOS").c_str());
    ResetRasterlyForTesting();
    ASSERT_EQ(EnterMovies(), noErr);
    // The zero flags and mask leave the search to match on type, subtype and manufacturer alone.
    ComponentDescription avi{'spit', 'MJAV', 'VRDO', 0, 0};
    // Each search starts again from nullptr because the component found last has just been
    // unregistered and can't serve as the starting point. The assertion also keeps the loop from
    // finding the same component for ever if unregistering fails.
    while (Component c = FindNextComponent(nullptr, &avi))
        ASSERT_EQ(UnregisterComponent(c), noErr);
    asked = RunMainAnswered(&status);
    EXPECT_EQ(status, 1);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].message.toStdString(), "Couldn't initialize the application.");
    EXPECT_EQ(asked[0].informative.toStdString(), "A Clipwright.component file wasn't installed.");
    EXPECT_EQ(FrontNonFloatingWindow(), nullptr);
}

// Prints top, left, bottom, right, guidance and zoomed on one line for sscanf. The bounds are four
// big-endian signed 16-bit numbers; unpack raises an error unless the data is exactly 8 bytes, and
// int() turns a stored true into 1.
constexpr char kRead[] = R"(
import plistlib, struct, sys
p = plistlib.load(open(sys.argv[1], "rb"))
b = struct.unpack(">4h", p["mainWindowBounds"])
print(b[0], b[1], b[2], b[3], int(p["guidanceState"]), int(p["mainWindowState"]))
)";

// Changes two keys and keeps the others as the program stored them. The new bounds are 540 - 40 =
// 500 high and 930 - 30 = 900 wide, unlike the first run's 430 and 800, so a restored window can
// be told from a default one.
constexpr char kWrite[] = R"(
import plistlib, struct, sys
path = sys.argv[1]
p = plistlib.load(open(path, "rb"))
p["mainWindowBounds"] = struct.pack(">4h", 40, 30, 540, 930)
p["guidanceState"] = False
plistlib.dump(p, open(path, "wb"))
)";

// Owns one running copy of the program. The environment must be set before construction, since the
// child takes it over when it is spawned. A test that leaves early still ends the child through
// the destructor.
class Program {
public:
    Program() {
        std::string exe = CINELOOM_EXE;
        char* argv[] = {exe.data(), nullptr};
        EXPECT_EQ(posix_spawn(&fPid, exe.c_str(), nullptr, nullptr, argv, environ), 0);
        // Events are addressed by application signature rather than by process ID. The address can
        // be made before the program is ready to receive; Send deals with the wait.
        OSType signature = 'Cnlm';
        AECreateDesc(typeApplSignature, &signature, sizeof signature, &fTarget);
    }
    ~Program() {
        // After Quit the ID is -1 and must not reach kill, where it would mean every process this
        // one may signal. The waitpid after the kill reaps the child.
        if (fPid > 0) {
            kill(fPid, SIGKILL);
            waitpid(fPid, nullptr, 0);
        }
        AEDisposeDesc(&fTarget);
    }
    // Sends the event, waiting for the handler's answer while the program starts; the handler's
    // result (the reply's 'errn', 0 without one), or the send's failure.
    OSErr Send(AppleEvent* event, bool waitReply) {
        // Starting from procNotFound lets the loop run its first pass. Only that error is retried,
        // up to 3000 times with 10 ms between, so about 30 seconds of sleeping at most; any other
        // result ends the loop at once.
        OSErr err = procNotFound;
        AppleEvent reply{};
        for (int i = 0; i < 3000 && err == procNotFound; ++i) {
            err = AESend(event, waitReply ? &reply : nullptr, waitReply ? kAEWaitReply : kAENoReply,
                         kAENormalPriority, kAEDefaultTimeout, nullptr, nullptr);
            if (err == procNotFound)
                std::this_thread::sleep_for(10ms);
        }
        if (err == noErr && waitReply) {
            // Stays 0 when the reply has no error number, and err then remains noErr.
            SInt32 handlerErr = 0;
            DescType type = 0;
            Size size = 0;
            if (AEGetParamPtr(&reply, keyErrorNumber, typeSInt32, &type, &handlerErr, sizeof handlerErr, &size) ==
                noErr)
                err = OSErr(handlerErr);
            AEDisposeDesc(&reply);
        }
        return err;
    }
    // The caller owns the event and disposes of it after sending.
    AppleEvent Make(AEEventClass cls, AEEventID id) {
        AppleEvent event{};
        AECreateAppleEvent(cls, id, &fTarget, kAutoGenerateReturnID, kAnyTransactionID, &event);
        return event;
    }
    // Asks the program to quit without waiting for a reply, then waits for the process itself to
    // end. Gives its exit code, 128 plus the signal number if a signal ended it (SIGKILL, 9, gives
    // 137), or -2 if the event couldn't be sent.
    int Quit() {
        AppleEvent quit = Make(kCoreEventClass, kAEQuitApplication);
        const OSErr err = Send(&quit, false);
        AEDisposeDesc(&quit);
        int status = -1;
        waitpid(fPid, &status, 0);
        // The process is reaped and its ID may be used again, so the destructor must not signal
        // it.
        fPid = -1;
        return err != noErr ? -2 : WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

private:
    pid_t fPid = -1;
    AEAddressDesc fTarget{};
};

TEST(CineloomProgram, StoresItsBoundsAndStateAtQuitAndRestoresThem) {
    vardo::test::TempFolder settings;
    setenv("XDG_CONFIG_HOME", settings.path().c_str(), 1);
    // The child's exit code is compared with 0, and a leak report at exit under AddressSanitizer
    // would change it.
    setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    const std::string plist = settings.path() + "/vardo/com.vardo.Cineloom.plist";
    {
        // Quit returns only after the process has ended, so the settings file can be read straight
        // after this block.
        Program program;
        ASSERT_EQ(program.Quit(), 0);
    }
    auto read = vardo::test::RunCommand({"python3", "-c", kRead, plist});
    ASSERT_TRUE(read.ok()) << read.err;
    int top = 0, left = 0, bottom = 0, right = 0, guidance = 0, zoomed = 0;
    ASSERT_EQ(std::sscanf(read.out.c_str(), "%d %d %d %d %d %d", &top, &left, &bottom, &right, &guidance, &zoomed), 6);
    // The settings folder was empty, so these are the defaults. Only the size is compared, not the
    // window's position.
    EXPECT_EQ(right - left, 800);
    EXPECT_EQ(bottom - top, 430);
    EXPECT_EQ(guidance, 1);
    EXPECT_EQ(zoomed, 0);

    // Guidance hidden: the window is shorter by the guide area, yet the stored bounds count it.
    ASSERT_TRUE(vardo::test::RunCommand({"python3", "-c", kWrite, plist}).ok());
    {
        Program program;
        ASSERT_EQ(program.Quit(), 0);
    }
    read = vardo::test::RunCommand({"python3", "-c", kRead, plist});
    ASSERT_EQ(std::sscanf(read.out.c_str(), "%d %d %d %d %d %d", &top, &left, &bottom, &right, &guidance, &zoomed), 6);
    // The size written between the runs comes back unchanged: 930 - 30 and 540 - 40.
    EXPECT_EQ(right - left, 900);
    EXPECT_EQ(bottom - top, 500);
    EXPECT_EQ(guidance, 0);
}

// The add-items event is the program's message to itself: from this (another) process it is
// answered -1708, while the open-documents event of the same file is taken.
TEST(CineloomProgram, AForeignAddItemsEventIsRefusedWhileAnOpenIsTaken) {
    vardo::test::TempFolder settings;
    setenv("XDG_CONFIG_HOME", settings.path().c_str(), 1);
    setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    const std::string clip = settings.Path("clip.mov");
    ASSERT_TRUE(vardo::test::RunCommand({"ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                         "testsrc=s=320x240:r=30:d=1", "-c:v", "mjpeg", clip})
                    .ok());
    FSRef ref{};
    ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(clip.c_str()), &ref, nullptr), noErr);
    Program program;

    AppleEvent add = program.Make(kCNLAddItemsEventClass, kCNLAddItemsEventID);
    AEDescList list{}, empty{};
    AECreateList(nullptr, 0, false, &list);
    AECreateList(nullptr, 0, false, &empty);
    // List positions count from 1, so this puts the first item into the empty list.
    AEPutPtr(&list, 1, typeFSRef, &ref, sizeof ref);
    const SInt32 position = -2, warning = 0;
    AEPutParamDesc(&add, 'mLst', &list);
    AEPutParamPtr(&add, 'mPos', typeSInt32, &position, sizeof position);
    AEPutParamPtr(&add, 'mErr', typeSInt32, &warning, sizeof warning);
    AEPutParamDesc(&add, 'sLst', &empty);
    AEPutParamPtr(&add, 'sPos', typeSInt32, &position, sizeof position);
    AEPutParamPtr(&add, 'sErr', typeSInt32, &warning, sizeof warning);
    // Send passes on the error number from the reply, so the refusal arrives here as its result.
    // This is also the first event sent, so it sits out the program's start.
    EXPECT_EQ(program.Send(&add, true), -1708);
    AEDisposeDesc(&add);

    AppleEvent open = program.Make(kCoreEventClass, kAEOpenDocuments);
    // The same list goes into both events, so the file reference can't be the reason for the
    // different answers.
    AEPutParamDesc(&open, keyDirectObject, &list);
    EXPECT_EQ(program.Send(&open, true), noErr);
    AEDisposeDesc(&open);
    AEDisposeDesc(&list);
    AEDisposeDesc(&empty);
    // A normal exit shows that the program was still running and answering after the refused
    // event.
    EXPECT_EQ(program.Quit(), 0);
}

constexpr const char* kTermOnDisplay = "CINELOOM_TERM_ON_DISPLAY";

// The session's end (TERM) while the note of the work size is up (a portrait clip opened at
// start-up changes it): the program ends at once as its Quit ends it, its settings stored,
// instead of waiting for an answer nobody gives.
TEST(CineloomProgram, OnXvfbTermWithTheWorkSizeNoteUpStoresTheSettings) {
    // The string below repeats this test's suite and name, so renaming the test means changing it
    // too.
    if (!vardo::test::OnDisplay(kTermOnDisplay))
        return vardo::test::RunOnDisplay(
            kTermOnDisplay, "CineloomProgram.OnXvfbTermWithTheWorkSizeNoteUpStoresTheSettings",
            {"python3", "ffmpeg"});
    vardo::test::TempFolder settings;
    setenv("XDG_CONFIG_HOME", settings.path().c_str(), 1);
    setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    const std::string plist = settings.path() + "/vardo/com.vardo.Cineloom.plist";
    const std::string clip = settings.Path("portrait.mov");
    ASSERT_TRUE(vardo::test::RunCommand({"ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                         "testsrc=s=240x320:r=30:d=1", "-c:v", "mjpeg", clip})
                    .ok());
    vardo::test::ProgramOnDisplay program({CINELOOM_EXE, clip});
    ASSERT_TRUE(program.Shows(2)) << "the work size's note over the main window";
    // With no file here before the signal, the one read below must have been written while the
    // program was ending.
    EXPECT_FALSE(std::filesystem::exists(plist)) << "stored at quit only";
    // The program is expected to exit with 0, as after Quit, rather than die from the signal.
    EXPECT_EQ(program.Terminate(), 0);
    auto read = vardo::test::RunCommand({"python3", "-c", kRead, plist});
    ASSERT_TRUE(read.ok()) << read.err;
    int top = 0, left = 0, bottom = 0, right = 0, guidance = 0, zoomed = 0;
    ASSERT_EQ(std::sscanf(read.out.c_str(), "%d %d %d %d %d %d", &top, &left, &bottom, &right,
                          &guidance, &zoomed),
              6);
    EXPECT_EQ(right - left, 800);
}

} // namespace
