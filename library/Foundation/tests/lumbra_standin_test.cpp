#include "library/Foundation/Lumbra.h"

#include "appleevents/AppleEvents.h"
#include "corefoundation/CFPreferences.h"
#include "corefoundation/CFString.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;
using namespace std::chrono_literals;

// Lumbra::Init binds the program's handler; this test sends only.
OSErr OpenDocumentsAppleEventHandler(const AEDesc*, AEDesc*, long) { return noErr; }

namespace {

std::vector<std::string> Lines(const std::string& file) {
    std::ifstream in(file);
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);)
        out.push_back(l);
    return out;
}

// Polls up to 500 times with 10 ms between, so for about 5 seconds. On a time-out it answers the
// lines there are, and the caller's check on the count fails instead of the test hanging.
std::vector<std::string> WaitForLines(const std::string& file, size_t n) {
    for (int i = 0; i < 500; ++i) {
        auto l = Lines(file);
        if (l.size() >= n)
            return l;
        std::this_thread::sleep_for(10ms);
    }
    return Lines(file);
}

// The caller owns the event and must dispose of it. The address descriptor is needed only until
// the event is created.
AppleEvent ToLumbra(AEEventID id) {
    OSType sig = 'Lumb';
    AEDesc target;
    AECreateDesc(typeApplSignature, &sig, 4, &target);
    AppleEvent e;
    AECreateAppleEvent(kCoreEventClass, id, &target, kAutoGenerateReturnID, kAnyTransactionID, &e);
    AEDisposeDesc(&target);
    return e;
}

// Sizes are in bytes, two for each UTF-16 unit: "shot 0.jpg" has 10 units and takes 20. With
// asList the text becomes the single item of a list, and list positions count from 1.
void PutUnicode(AEDesc* into, AEKeyword key, const std::u16string& text, bool asList) {
    if (!asList) {
        AEPutParamPtr(into, key, typeUnicodeText, text.data(), Size(text.size() * 2));
        return;
    }
    AEDescList l;
    AECreateList(nullptr, 0, false, &l);
    AEPutPtr(&l, 1, typeUnicodeText, text.data(), Size(text.size() * 2));
    AEPutParamDesc(into, key, &l);
    AEDisposeDesc(&l);
}

} // namespace

TEST(LumbraStandIn, RecordsOpenPrintAndQuitEvents) {
    // The process id keeps runs that overlap out of each other's folder.
    auto dir = std::filesystem::temp_directory_path() / ("lumbra-standin-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir / "config");
    // Set before the first preference call here and handed to the child through environ, so both
    // use this folder and the user's own settings stay out of it.
    setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    std::string record = (dir / "record.txt").string();
    CFStringRef value = CFStringCreateWithCString(nullptr, record.c_str(), kCFStringEncodingUTF8);
    CFPreferencesSetAppValue(CFSTR("RecordFile"), value, CFSTR("com.vardo.Lumbra"));
    // The child is another process and sees only what has been written out, so this must come
    // before the spawn.
    CFPreferencesAppSynchronize(CFSTR("com.vardo.Lumbra"));
    CFRelease(value);

    std::vector<FSRef> refs;
    std::vector<std::string> paths;
    for (int i = 0; i < 3; ++i) {
        // The space in the name shows that the record writes paths as they are, without quoting,
        // and joins them with a space.
        std::string p = (dir / ("shot " + std::to_string(i) + ".jpg")).string();
        std::ofstream(p) << i;
        FSRef r;
        ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(p.c_str()), &r, nullptr), noErr);
        refs.push_back(r);
        paths.push_back(p);
    }

    std::string prog = LUMBRA_STANDIN;
    char* argv[] = {prog.data(), nullptr};
    pid_t pid;
    ASSERT_EQ(posix_spawn(&pid, prog.c_str(), nullptr, nullptr, argv, environ), 0);
    // Until the stand-in owns its name, sends answer -600.
    AppleEvent probe = ToLumbra(kAEOpenDocuments);
    OSErr err = procNotFound;
    // Only procNotFound is tried again; another error ends the loop and fails the check. The loop
    // also stops at the first success, so the probe gets through just once.
    for (int i = 0; i < 500 && err == procNotFound; ++i) {
        err = AESend(&probe, nullptr, kAENoReply, kAENormalPriority, kAEDefaultTimeout, nullptr, nullptr);
        if (err == procNotFound)
            std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(err, noErr);
    AEDisposeDesc(&probe);
    // The probe's line is number 0. Waiting for it keeps the lines of the later events at fixed
    // positions 1, 2 and 3.
    ASSERT_EQ(WaitForLines(record, 1).size(), 1u);

    Lumbra lumbra(nullptr);
    // Goes through the program's own sender: one open event that carries all three files, hence a
    // single line.
    lumbra.Notify(refs.data(), 3);
    auto lines = WaitForLines(record, 2);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "aevt odoc ----=[" + paths[0] + " " + paths[1] + " " + paths[2] + "]");

    AppleEvent print = ToLumbra(kAEPrintDocuments);
    AEDescList one;
    AECreateList(nullptr, 0, false, &one);
    AEPutPtr(&one, 1, typeFSRef, &refs[0], sizeof(FSRef));
    AEPutParamDesc(&print, keyDirectObject, &one);
    SInt32 copies = 4;
    AEPutParamPtr(&print, 'CPpm', typeSInt32, &copies, 4);
    PutUnicode(&print, 'CPdn', u"shot 0.jpg", true);
    EXPECT_EQ(AESend(&print, nullptr, kAENoReply | kAEAlwaysInteract | kAECanSwitchLayer, kAENormalPriority,
                  kAEDefaultTimeout, nullptr, nullptr),
        noErr);
    lines = WaitForLines(record, 3);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[2], "aevt pdoc ----=[" + paths[0] + "] CPpm=4 CPdn=[shot 0.jpg]");

    AppleEvent quit = ToLumbra(kAEQuitApplication);
    PutUnicode(&quit, 'VAsp', u"VardoApplication -DirectPrintSetting", false);
    EXPECT_EQ(AESend(&quit, nullptr, kAENoReply, kAENormalPriority, kAEDefaultTimeout, nullptr, nullptr), noErr);
    int status = -1;
    // Blocks until the child has ended by itself after the quit event; status 0 also rules out an
    // end by a signal.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The child is gone and the file complete, so reading it once is enough.
    lines = Lines(record);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[3], "aevt quit VAsp=VardoApplication -DirectPrintSetting");
    AEDisposeDesc(&one);
    AEDisposeDesc(&print);
    AEDisposeDesc(&quit);
    std::filesystem::remove_all(dir);
}
