#include "corefoundation/tests/support/CFTestUtil.h"
#include "testing/support/Threads.h"
#include "testing/support/TurnLoop.h"
#include "toolbox/Clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <filesystem>
#include <functional>
#include <thread>

namespace {

class CFPreferencesTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("XDG_CONFIG_HOME", (fDir.path() + "/user").c_str(), 1);
        setenv("VARDO_SYSTEM_PREFERENCES_DIR", (fDir.path() + "/system").c_str(), 1);
        vardo::CFPreferencesResetForTesting();
    }
    void TearDown() override {
        vardo::SetPreferencesWriteHookForTesting(nullptr);
        vardo::CFPreferencesResetForTesting();
    }
    static CFNumberRef Int(SInt32 v) { return CFNumberCreate(nullptr, kCFNumberSInt32Type, &v); }

    TempDir fDir;
    CFStringRef fApp = CFSTR("com.vardo.PrefsTest");
};

TEST_F(CFPreferencesTest, StoredOneFilePerDomainAndScope) {
    CFHolder<CFNumberRef> five(Int(5));
    CFPreferencesSetAppValue(CFSTR("count"), five, fApp);
    ASSERT_TRUE(CFPreferencesAppSynchronize(fApp));
    EXPECT_TRUE(std::filesystem::exists(fDir.path() + "/user/vardo/com.vardo.PrefsTest.plist"));
    CFPreferencesSetValue(CFSTR("x"), five, fApp, kCFPreferencesAnyUser, kCFPreferencesCurrentHost);
    ASSERT_TRUE(CFPreferencesSynchronize(fApp, kCFPreferencesAnyUser, kCFPreferencesCurrentHost));
    EXPECT_TRUE(std::filesystem::exists(fDir.path() + "/system/com.vardo.PrefsTest.plist"));

    vardo::CFPreferencesResetForTesting(); // a new process reads the files
    Boolean valid = false;
    EXPECT_EQ(CFPreferencesGetAppIntegerValue(CFSTR("count"), fApp, &valid), 5);
    EXPECT_TRUE(valid);
    // Domain names never leave the preferences folder.
    CFPreferencesSetAppValue(CFSTR("k"), five, CFSTR("../escape"));
    EXPECT_FALSE(CFPreferencesAppSynchronize(CFSTR("../escape")));
    EXPECT_FALSE(std::filesystem::exists(fDir.path() + "/user/escape.plist"));
}

// A domain's file that is a symbolic link (preferences kept elsewhere, in a dotfiles folder) is
// written through: the link stays, the file it names gets the new values, whole, and no work
// file stays beside either.
TEST_F(CFPreferencesTest, ALinkedDomainFileIsWrittenThrough) {
    namespace fs = std::filesystem;
    const std::string folder = fDir.path() + "/user/vardo", elsewhere = fDir.path() + "/dotfiles";
    fs::create_directories(folder);
    fs::create_directories(elsewhere);
    const std::string link = folder + "/com.vardo.PrefsTest.plist", target = elsewhere + "/prefs.plist";
    ASSERT_EQ(symlink("../../dotfiles/prefs.plist", link.c_str()), 0);
    for (SInt32 value : {1, 2}) {  // made through the link, then replaced through it
        CFHolder<CFNumberRef> n(Int(value));
        CFPreferencesSetAppValue(CFSTR("count"), n, fApp);
        ASSERT_TRUE(CFPreferencesAppSynchronize(fApp));
        EXPECT_TRUE(fs::is_symlink(link)) << value;
        vardo::CFPreferencesResetForTesting();
        EXPECT_EQ(CFPreferencesGetAppIntegerValue(CFSTR("count"), fApp, nullptr), value);
    }
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target)));
    size_t entries = 0;
    for (const auto& e : fs::directory_iterator(elsewhere))
        entries += e.path() != target;
    EXPECT_EQ(entries, 0u);
}

TEST_F(CFPreferencesTest, AppReadsSearchUserThenAnyUserScopes) {
    CFHolder<CFNumberRef> one(Int(1)), two(Int(2));
    CFPreferencesSetValue(CFSTR("PingIntervalInSeconds"), one, fApp, kCFPreferencesAnyUser, kCFPreferencesCurrentHost);
    ASSERT_TRUE(CFPreferencesSynchronize(fApp, kCFPreferencesAnyUser, kCFPreferencesCurrentHost));
    vardo::CFPreferencesResetForTesting();

    Boolean valid = false;
    EXPECT_EQ(CFPreferencesGetAppIntegerValue(CFSTR("PingIntervalInSeconds"), fApp, &valid), 1);
    EXPECT_TRUE(valid);

    CFPreferencesSetAppValue(CFSTR("PingIntervalInSeconds"), two, fApp);
    EXPECT_EQ(CFPreferencesGetAppIntegerValue(CFSTR("PingIntervalInSeconds"), fApp, &valid), 2);
    CFPreferencesSetAppValue(CFSTR("PingIntervalInSeconds"), nullptr, fApp);
    EXPECT_EQ(CFPreferencesGetAppIntegerValue(CFSTR("PingIntervalInSeconds"), fApp, &valid), 1);

    // The global domain is searched after the application's.
    CFPreferencesSetValue(CFSTR("shared"), two, kCFPreferencesAnyApplication, kCFPreferencesCurrentUser, kCFPreferencesAnyHost);
    EXPECT_EQ(CFPreferencesGetAppIntegerValue(CFSTR("shared"), fApp, &valid), 2);
    // An explicit scope sees only itself.
    CFHolder<CFPropertyListRef> none(CFPreferencesCopyValue(CFSTR("PingIntervalInSeconds"), fApp, kCFPreferencesCurrentUser,
        kCFPreferencesAnyHost));
    EXPECT_EQ(none.get(), nullptr);
}

TEST_F(CFPreferencesTest, TypeChecksOfBooleanAndIntegerReads) {
    double real = 640.0;
    CFHolder<CFNumberRef> f64(CFNumberCreate(nullptr, kCFNumberFloat64Type, &real));
    CFHolder<CFNumberRef> one(Int(1)), zero(Int(0));
    struct Case {
        CFTypeRef stored;
        bool boolValid, boolValue, intValid;
        CFIndex intValue;
    } cases[] = {
        {f64, true, true, false, 0},           // a 64-bit float is not an integer
        {one, true, true, true, 1},            // a boolean stored as a number
        {zero, true, false, true, 0},
        {kCFBooleanTrue, true, true, false, 0},
        {CFSTR("YES"), true, true, false, 0},
        {CFSTR("12"), false, false, true, 12},
        {CFSTR("maybe"), false, false, false, 0},
        {nullptr, false, false, false, 0},     // missing
    };
    for (const auto& c : cases) {
        CFPreferencesSetAppValue(CFSTR("key"), c.stored, fApp);
        Boolean valid = true;
        EXPECT_EQ(bool(CFPreferencesGetAppBooleanValue(CFSTR("key"), fApp, &valid)), c.boolValue);
        EXPECT_EQ(bool(valid), c.boolValid);
        EXPECT_EQ(CFPreferencesGetAppIntegerValue(CFSTR("key"), fApp, &valid), c.intValue);
        EXPECT_EQ(bool(valid), c.intValid);
    }
}

bool CrashBeforeRename(const char*) { return false; }

TEST_F(CFPreferencesTest, WriteInterruptedBeforeRenameKeepsTheOldFile) {
    CFHolder<CFNumberRef> one(Int(1)), two(Int(2));
    CFPreferencesSetAppValue(CFSTR("v"), one, fApp);
    ASSERT_TRUE(CFPreferencesAppSynchronize(fApp));
    std::string path = vardo::CFPreferencesPathForDomain(fApp, kCFPreferencesCurrentUser, kCFPreferencesAnyHost);
    std::string before = ReadFile(path);

    vardo::SetPreferencesWriteHookForTesting(CrashBeforeRename);
    CFPreferencesSetAppValue(CFSTR("v"), two, fApp);
    EXPECT_FALSE(CFPreferencesAppSynchronize(fApp));
    EXPECT_EQ(ReadFile(path), before);

    vardo::SetPreferencesWriteHookForTesting(nullptr);
    vardo::CFPreferencesResetForTesting();
    Boolean valid = false;
    EXPECT_EQ(CFPreferencesGetAppIntegerValue(CFSTR("v"), fApp, &valid), 1);
}

// Two processes saving one domain at once: every key of both survives, and each one's last
// value of a key it saves again and again is the one the file keeps.
TEST_F(CFPreferencesTest, TwoProcessesSavingOneDomainKeepEachOthersKeys) {
    constexpr int kKeys = 60;
    pid_t children[2];
    for (int c = 0; c < 2; ++c) {
        children[c] = fork();
        ASSERT_GE(children[c], 0);
        if (children[c] == 0) {
            vardo::CFPreferencesResetForTesting();
            bool ok = true;
            for (int i = 0; i < kKeys; ++i) {
                char key[32];
                std::snprintf(key, sizeof key, "p%d-%d", c, i);
                CFHolder<CFStringRef> k(CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8));
                CFHolder<CFNumberRef> v(Int(i));
                CFPreferencesSetAppValue(k, v, fApp);
                CFPreferencesSetAppValue(c ? CFSTR("last1") : CFSTR("last0"), v, fApp);
                ok = CFPreferencesAppSynchronize(fApp) && ok;
            }
            _exit(ok ? 0 : 1);
        }
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    vardo::CFPreferencesResetForTesting();
    std::string path = vardo::CFPreferencesPathForDomain(fApp, kCFPreferencesCurrentUser, kCFPreferencesAnyHost);
    // Read the file as another process would, through python3's plistlib.
    const std::string count =
        vardo::test::RunCommand({"python3", "-c",
                                 "import plistlib,sys; d=plistlib.load(open(sys.argv[1],'rb')); "
                                 "print(len(d), d['last0'], d['last1'])",
                                 path})
            .out;
    EXPECT_EQ(count, std::to_string(2 * kKeys + 2) + " " + std::to_string(kKeys - 1) + " " +
                         std::to_string(kKeys - 1) + "\n");
    // No temporary file is left beside the domain.
    for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(path).parent_path())) {
        const std::string name = e.path().filename().string();
        EXPECT_TRUE(name == std::filesystem::path(path).filename().string() || name.ends_with(".lock")) << name;
    }
}

// A writer killed between writing its temporary file and the rename leaves that file; the
// next save of the domain removes it.
TEST_F(CFPreferencesTest, TemporaryFileOfAKilledWriterIsRemovedByTheNextSave) {
    CFHolder<CFNumberRef> one(Int(1)), two(Int(2));
    CFPreferencesSetAppValue(CFSTR("v"), one, fApp);
    ASSERT_TRUE(CFPreferencesAppSynchronize(fApp));
    std::string path = vardo::CFPreferencesPathForDomain(fApp, kCFPreferencesCurrentUser, kCFPreferencesAnyHost);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        vardo::SetPreferencesWriteHookForTesting([](const char*) -> bool {
            raise(SIGKILL);
            return false;
        });
        CFPreferencesSetAppValue(CFSTR("v"), two, fApp);
        CFPreferencesAppSynchronize(fApp);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    auto entries = [&] {
        size_t n = 0;
        for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(std::filesystem::path(path).parent_path()))
            ++n;
        return n;
    };
    EXPECT_EQ(entries(), 3u);  // the file, its lock file and the dead writer's temporary file
    CFPreferencesSetAppValue(CFSTR("w"), two, fApp);
    ASSERT_TRUE(CFPreferencesAppSynchronize(fApp));
    EXPECT_EQ(entries(), 2u);
}

TEST_F(CFPreferencesTest, DamagedFileReadsEmptyAndIsKeptAside) {
    std::string path = vardo::CFPreferencesPathForDomain(fApp, kCFPreferencesCurrentUser, kCFPreferencesAnyHost);
    // A binary list whose key holds U+0000 (a planted file once aborted the first read).
    CFHolder<CFMutableDictionaryRef> planted(CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
        &kCFTypeDictionaryValueCallBacks));
    const UniChar keyChars[] = {0xE9, 0, 'k'};
    CFHolder<CFStringRef> key(CFStringCreateWithCharacters(nullptr, keyChars, 3));
    CFDictionarySetValue(planted, key, kCFBooleanTrue);
    CFHolder<CFDataRef> bin(CFPropertyListCreateData(nullptr, planted, kCFPropertyListBinaryFormat_v1_0, 0, nullptr));
    ASSERT_TRUE(bin.get());
    const std::string damaged[] = {
        "<?xml version=\"1.0\"?><plist><dict><key>half",
        std::string(reinterpret_cast<const char*>(CFDataGetBytePtr(bin)), size_t(CFDataGetLength(bin))),
    };
    for (const std::string& garbage : damaged) {
        vardo::CFPreferencesResetForTesting();
        std::filesystem::remove(path + ".damaged");
        WriteFile(path, garbage);
        Boolean valid = true;
        EXPECT_EQ(CFPreferencesGetAppIntegerValue(CFSTR("half"), fApp, &valid), 0);
        EXPECT_FALSE(valid);

        CFHolder<CFNumberRef> three(Int(3));
        CFPreferencesSetAppValue(CFSTR("new"), three, fApp);
        ASSERT_TRUE(CFPreferencesAppSynchronize(fApp));
        EXPECT_EQ(ReadFile(path + ".damaged"), garbage);
        vardo::CFPreferencesResetForTesting();
        EXPECT_EQ(CFPreferencesGetAppIntegerValue(CFSTR("new"), fApp, &valid), 3);
    }
}

// A domain file that exists but cannot be read holds unknown keys, not none: the save fails and
// the file stays as it was. Shown with a file its owner may not read (a child process that is
// not root, so that permissions apply).
TEST_F(CFPreferencesTest, SaveOverADomainThatCannotBeReadFailsAndKeepsIt) {
    constexpr int kKeys = 30;
    for (int i = 0; i < kKeys; ++i) {
        CFHolder<CFStringRef> k(CFStringCreateWithFormat(nullptr, nullptr, CFSTR("k%d"), i));
        CFHolder<CFNumberRef> v(Int(i));
        CFPreferencesSetAppValue(k, v, fApp);
    }
    ASSERT_TRUE(CFPreferencesAppSynchronize(fApp));
    std::string path = vardo::CFPreferencesPathForDomain(fApp, kCFPreferencesCurrentUser, kCFPreferencesAnyHost);
    const std::string before = ReadFile(path);
    ASSERT_FALSE(before.empty());
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (geteuid() == 0) {
            const uid_t nobody = 65534;
            for (const auto& e : std::filesystem::recursive_directory_iterator(fDir.path()))
                if (chown(e.path().c_str(), nobody, nobody) != 0)
                    _exit(10);
            if (chown(fDir.path().c_str(), nobody, nobody) != 0 || setgroups(0, nullptr) != 0 ||
                setresgid(nobody, nobody, nobody) != 0 || setresuid(nobody, nobody, nobody) != 0)
                _exit(11);
        }
        if (chmod(path.c_str(), 0) != 0)
            _exit(12);
        vardo::CFPreferencesResetForTesting();
        CFHolder<CFNumberRef> v(Int(99));
        CFPreferencesSetAppValue(CFSTR("pending"), v, fApp);
        bool saved = CFPreferencesAppSynchronize(fApp);
        if (chmod(path.c_str(), 0600) != 0)
            _exit(12);
        bool kept = ReadFile(path) == before;
        // Readable again, the second try merges into every key the file kept.
        bool retried = CFPreferencesAppSynchronize(fApp);
        _exit(saved ? 1 : !kept ? 2 : retried ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: saved over the unreadable domain; 2: it changed; 3: the retry failed";
    vardo::CFPreferencesResetForTesting();
    Boolean valid = false;
    EXPECT_EQ(CFPreferencesGetAppIntegerValue(CFSTR("k29"), fApp, &valid), 29);
    EXPECT_EQ(CFPreferencesGetAppIntegerValue(CFSTR("pending"), fApp, &valid), 99);
}

// The lock beside a domain's file is a regular file of the user's own. What else stands at its
// name (planted, or left by another tool) is replaced and the save goes on; a folder there is
// kept and the save fails. Either way standard error says so.
TEST_F(CFPreferencesTest, SomethingElseAtTheLocksNameIsReplacedOrTheSaveSaysWhy) {
    namespace fs = std::filesystem;
    const std::string path = vardo::CFPreferencesPathForDomain(fApp, kCFPreferencesCurrentUser, kCFPreferencesAnyHost);
    const std::string lock = path + ".lock", elsewhere = fDir.path() + "/elsewhere";
    struct Case {
        const char* what;
        std::function<bool()> plant;
        bool saved;
    };
    const Case cases[] = {
        {"a link to a file elsewhere", [&] { return WriteFile(elsewhere, "kept") && symlink(elsewhere.c_str(), lock.c_str()) == 0; }, true},
        {"a link to nothing", [&] { return symlink((fDir.path() + "/nothing").c_str(), lock.c_str()) == 0; }, true},
        {"a FIFO", [&] { return mkfifo(lock.c_str(), 0600) == 0; }, true},
        {"a file of another user", [&] { return WriteFile(lock, "") && chown(lock.c_str(), 65534, 65534) == 0; }, true},
        {"a folder", [&] { return mkdir(lock.c_str(), 0700) == 0; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (std::string(c.what) == "a file of another user" && geteuid() != 0)
            continue;  // only root can give a file away
        vardo::CFPreferencesResetForTesting();
        fs::remove_all(fDir.path() + "/user");
        fs::remove(elsewhere);
        fs::create_directories(fs::path(path).parent_path());
        ASSERT_TRUE(c.plant());
        CFHolder<CFNumberRef> seven(Int(7));
        CFPreferencesSetAppValue(CFSTR("count"), seven, fApp);
        testing::internal::CaptureStderr();
        const bool saved = CFPreferencesAppSynchronize(fApp);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(saved, c.saved);
        EXPECT_NE(said.find(lock), std::string::npos) << said;
        struct stat st {};
        ASSERT_EQ(lstat(lock.c_str(), &st), 0);
        if (c.saved) {
            EXPECT_TRUE(S_ISREG(st.st_mode));
            EXPECT_EQ(st.st_uid, geteuid());
            vardo::CFPreferencesResetForTesting();
            EXPECT_EQ(CFPreferencesGetAppIntegerValue(CFSTR("count"), fApp, nullptr), 7);
        } else {
            EXPECT_TRUE(S_ISDIR(st.st_mode));
            EXPECT_FALSE(fs::exists(path));
        }
        if (fs::exists(elsewhere)) {
            EXPECT_EQ(ReadFile(elsewhere), "kept");  // the link's target is never written
        }
        EXPECT_FALSE(fs::exists(fDir.path() + "/nothing"));
    }
}

// The domain's lock held by another process that does not let go (stopped or hung in its own
// save) holds a save up for a bounded time on the clock: let go within it, the save goes
// through; held past it, the save fails and says so on standard error, and the changes stay
// for the next save.
TEST_F(CFPreferencesTest, ALockHeldElsewhereHoldsASaveUpForABoundedTime) {
    using namespace std::chrono_literals;
    namespace fs = std::filesystem;
    const std::string path = vardo::CFPreferencesPathForDomain(fApp, kCFPreferencesCurrentUser, kCFPreferencesAnyHost);
    const std::string lock = path + ".lock";
    const auto bound = std::chrono::duration_cast<vardo::MonoDuration>(
        std::chrono::duration<double>(vardo::kPreferencesLockWaitSeconds));
    vardo::ManualClock clock;
    auto until = [](const std::function<bool()>& done) {
        return vardo::test::TurnLoopUntil([] { std::this_thread::sleep_for(1ms); }, done, 20s);
    };
    for (const bool letGo : {true, false}) {
        SCOPED_TRACE(letGo ? "let go within the bound" : "held past the bound");
        vardo::CFPreferencesResetForTesting();
        fs::remove_all(fDir.path() + "/user");
        fs::create_directories(fs::path(path).parent_path());
        // The other process's hold: a lock on an open file of its own.
        const int held = open(lock.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(held, 0);
        ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
        CFHolder<CFNumberRef> eight(Int(8));
        CFPreferencesSetAppValue(CFSTR("count"), eight, fApp);
        const vardo::MonoDuration start = clock.Now();
        std::atomic<bool> done{false};
        bool saved = false;
        testing::internal::CaptureStderr();
        std::thread saver([&] {
            saved = CFPreferencesAppSynchronize(fApp);
            done = true;
        });
        auto sawAndWaits = [&](vardo::MonoDuration at) { return vardo::test::SleepsOnClockSince(saver.get_id(), at); };
        const bool waited = until([&] { return done || sawAndWaits(start); });
        if (!waited || done) {
            ADD_FAILURE() << "the save did not wait on the clock for the lock";
            close(held);
            EXPECT_TRUE(until([&] { return done.load(); }));
            saver.join();
            testing::internal::GetCapturedStderr();
            return;
        }
        if (letGo) {
            // Just short of the bound it still waits; the lock let go, the save goes through.
            clock.Advance(bound - 1ms);
            EXPECT_TRUE(until([&] { return done || sawAndWaits(start + bound - 1ms); }));
            EXPECT_FALSE(done) << "gave up before the bound";
            close(held);
        } else {
            clock.Advance(bound);
        }
        EXPECT_TRUE(until([&] { return done.load(); }));
        if (!letGo)
            close(held);
        saver.join();
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(saved, letGo);
        if (!letGo) {
            EXPECT_NE(said.find(lock), std::string::npos) << said;
            EXPECT_NE(said.find("the settings are not saved"), std::string::npos) << said;
            EXPECT_FALSE(fs::exists(path));
            ASSERT_TRUE(CFPreferencesAppSynchronize(fApp)) << "the changes stay pending";
        }
        vardo::CFPreferencesResetForTesting();
        EXPECT_EQ(CFPreferencesGetAppIntegerValue(CFSTR("count"), fApp, nullptr), 8);
    }
}

TEST_F(CFPreferencesTest, WholeForeignDomainsAndMerging) {
    CFHolder<CFNumberRef> one(Int(1));
    CFStringRef foreign = CFSTR("com.vardo.Haulier");
    CFPreferencesSetValue(CFSTR("PrintDisp"), one, foreign, kCFPreferencesCurrentUser, kCFPreferencesAnyHost);
    CFPreferencesSetValue(CFSTR("Other"), CFSTR("x"), foreign, kCFPreferencesCurrentUser, kCFPreferencesAnyHost);
    ASSERT_TRUE(CFPreferencesSynchronize(foreign, kCFPreferencesCurrentUser, kCFPreferencesAnyHost));

    // Another process changes a key meanwhile; our synchronise keeps it.
    std::string path = vardo::CFPreferencesPathForDomain(foreign, kCFPreferencesCurrentUser, kCFPreferencesAnyHost);
    std::string text = ReadFile(path);
    text.replace(text.find("<key>Other</key>"), 16, "<key>Extra</key>");
    WriteFile(path, text);
    CFPreferencesSetValue(CFSTR("PrintDisp"), nullptr, foreign, kCFPreferencesCurrentUser, kCFPreferencesAnyHost);
    ASSERT_TRUE(CFPreferencesSynchronize(foreign, kCFPreferencesCurrentUser, kCFPreferencesAnyHost));

    CFHolder<CFDictionaryRef> all(CFPreferencesCopyMultiple(nullptr, foreign, kCFPreferencesCurrentUser, kCFPreferencesAnyHost));
    EXPECT_EQ(CFDictionaryGetCount(all), 1);
    EXPECT_TRUE(CFEqual(CFDictionaryGetValue(all, CFSTR("Extra")), CFSTR("x")));
}

} // namespace
