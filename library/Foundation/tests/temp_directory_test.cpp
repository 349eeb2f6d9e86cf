// The program's work folder: creation, reuse, switching, clean-up and crashed runs.
#include "testing/support/FileSpecs.h"
#include "testing/support/TestSupport.h"
#include "library/Foundation/FoundationException.h"
#include "library/Foundation/TempDirectory.h"
#include "files/Files.h"
#include "files/Folders.h"
#include "files/WorkFile.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <dlfcn.h>
#include <functional>
#include <sys/file.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using vardo::test::RefOf;

namespace {

// What runs before each exclusive lock this process takes: the seam where another run's sweep
// is put between the making of a work folder and its lock.
std::function<void(int fd)> gBeforeLocking;
bool gInBeforeLocking = false;

// What runs after each descriptor this process closes: the seam where another run's sweep is
// put just after a lock is let go.
std::function<void()> gAfterClosing;
bool gInAfterClosing = false;

} // namespace

extern "C" int close(int fd) {
    static const auto real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "close"));
    const int result = real(fd);
    if (gAfterClosing && !gInAfterClosing) {
        gInAfterClosing = true;
        gAfterClosing();
        gInAfterClosing = false;
    }
    return result;
}

extern "C" int flock(int fd, int operation) {
    static const auto real = reinterpret_cast<int (*)(int, int)>(dlsym(RTLD_NEXT, "flock"));
    if (gBeforeLocking && !gInBeforeLocking && (operation & LOCK_EX)) {
        gInBeforeLocking = true;
        gBeforeLocking(fd);
        gInBeforeLocking = false;
    }
    return real(fd, operation);
}

namespace {

// 8-4-4-4-12 hexadecimal digits joined by hyphens.
bool IsUuidText(const std::string& s) {
    if (s.size() != 36)
        return false;
    for (size_t i = 0; i < s.size(); ++i) {
        bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphen ? s[i] != '-' : !std::isxdigit(static_cast<unsigned char>(s[i])))
            return false;
    }
    return true;
}

class TempDirectoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(fTemp.path().empty());
        root = fTemp.path();
        setenv("TMPDIR", root.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("TMPDIR");
    }
    static std::string PathOf(const FSRef& ref) {
        char p[4096];
        return FSRefMakePath(&ref, reinterpret_cast<UInt8*>(p), sizeof p) == noErr ? p : "";
    }
    vardo::test::TempFolder fTemp;
    std::string root;
};

TEST_F(TempDirectoryTest, FirstUseCreatesAUuidFolderWithTheLockFileAndLaterUsesReuseIt) {
    std::string work;
    {
        TempDirectory td;
        FSRef dir = td.GetTempDir();
        work = PathOf(dir);
        std::string temp = root + "/vardo-" + std::to_string(geteuid());
        EXPECT_EQ(fs::path(work).parent_path().string(), temp);
        EXPECT_TRUE(IsUuidText(fs::path(work).filename().string())) << work;
        EXPECT_TRUE(fs::exists(work + "/_MVModelDriveDirTemp.lock"));
        FSRef again = td.GetTempDir();
        EXPECT_EQ(FSCompareFSRefs(&dir, &again), noErr);
        EXPECT_EQ(std::distance(fs::directory_iterator(temp), fs::directory_iterator()), 1);
        EXPECT_FALSE(TempDirectory::IsAbandonedWorkFolder(dir));
    }
    // Destruction removes the lock file and the empty folder.
    EXPECT_FALSE(fs::exists(work));
}

TEST_F(TempDirectoryTest, SwitchingMovesAnEmptyWorkFolderAndKeepsOneWithFiles) {
    fs::create_directory(root + "/a");
    fs::create_directory(root + "/b");
    fs::create_directory(root + "/c");
    TempDirectory td;
    td.SetPrfTempDir(RefOf(root + "/a"));
    std::string first = PathOf(td.GetTempDir());
    EXPECT_EQ(fs::path(first).parent_path(), root + "/a");
    td.SetPrfTempDir(RefOf(root + "/b"));
    std::string second = PathOf(td.GetTempDir());
    EXPECT_FALSE(fs::exists(first));
    EXPECT_EQ(fs::path(second).parent_path(), root + "/b");
    // A work file keeps the old folder in use, with a new lock file.
    std::ofstream(second + "/_MVModelMovie00000001") << "x";
    td.SetPrfTempDir(RefOf(root + "/c"));
    EXPECT_EQ(PathOf(td.GetTempDir()), second);
    EXPECT_TRUE(fs::exists(second + "/_MVModelDriveDirTemp.lock"));
    EXPECT_EQ(PathOf(td.GetPrfTempDir()), root + "/c");
    EXPECT_TRUE(fs::is_empty(root + "/c"));
}

TEST_F(TempDirectoryTest, ADirectoryWhereNoFolderCanBeMadeThrowsWithTheLocation) {
    // A plain file in place of the directory: nothing can be created in it, also for root.
    std::ofstream(root + "/notadir") << "x";
    TempDirectory td;
    try {
        td.SetPrfTempDir(RefOf(root + "/notadir"));
        FAIL() << "no exception";
    } catch (const FoundationException& e) {
        EXPECT_EQ(e.GetCode(), dirNFErr);
        EXPECT_EQ(e.GetExplanation().value_or(""), "TempDirectory::SetPrfTempDir");
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator()), 1);
    // The preferred directory was never adopted, so the next use falls back to the
    // temporary-items folder.
    std::string work = PathOf(td.GetTempDir());
    EXPECT_EQ(fs::path(work).parent_path(), root + "/vardo-" + std::to_string(geteuid()));
}

TEST_F(TempDirectoryTest, ACrashedRunsFolderIsToldFromALiveOne) {
    TempDirectory live;
    FSRef liveDir = live.GetTempDir();
    // What a crashed run leaves: a UUID folder with its lock file, and no process holding it.
    std::string parent = fs::path(PathOf(liveDir)).parent_path();
    std::string left = parent + "/00000000-1111-2222-3333-444444444444";
    fs::create_directory(left);
    std::ofstream(left + "/_MVModelDriveDirTemp.lock");
    EXPECT_TRUE(TempDirectory::IsAbandonedWorkFolder(RefOf(left)));
    EXPECT_FALSE(TempDirectory::IsAbandonedWorkFolder(liveDir));
    // A folder without the lock file is nobody's work folder.
    fs::create_directory(parent + "/other");
    EXPECT_FALSE(TempDirectory::IsAbandonedWorkFolder(RefOf(parent + "/other")));
    EXPECT_EQ(live.DeleteTempFile(), noErr);
    EXPECT_EQ(live.DeleteTempDir(), noErr);
    EXPECT_EQ(live.DeleteTempDir(), noErr);
}

// Another run's start sweeps the folder while this one makes its work folders, at the worst
// moment: just before each lock this run takes there. A brand-new folder is never taken for a
// killed run's; the work folder keeps its lock file, the exporter's folder stays held.
TEST_F(TempDirectoryTest, ASweepWhileAFolderIsMadeLeavesItToItsRun) {
    const std::string parent = root + "/work";
    fs::create_directory(parent);
    const FSRef parentRef = RefOf(parent);
    int sweeps = 0;
    gBeforeLocking = [&](int fd) {
        char self[64], target[4096];
        std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
        const ssize_t n = readlink(self, target, sizeof target - 1);
        if (n > 0 && std::string(target, size_t(n)).rfind(parent + "/", 0) == 0) {
            ++sweeps;
            TempDirectory::RemoveAbandonedWorkFolders(parentRef);
        }
    };
    TempDirectory td;
    td.SetPrfTempDir(parentRef);
    const std::string work = PathOf(td.GetTempDir());
    const std::string exporter = parent + "/_Exporter787000002.00000001";
    const OSErr made = vardo::files::MakeHeldFolder(exporter);
    gBeforeLocking = nullptr;

    EXPECT_GE(sweeps, 2);
    EXPECT_TRUE(fs::exists(work + "/_MVModelDriveDirTemp.lock")) << work;
    EXPECT_FALSE(TempDirectory::IsAbandonedWorkFolder(RefOf(work)));
    ASSERT_EQ(made, noErr);
    EXPECT_TRUE(fs::is_directory(exporter));
    EXPECT_EQ(TempDirectory::RemoveAbandonedWorkFolders(parentRef), 0);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(parent))
        names.push_back(e.path().filename().string());
    std::vector<std::string> expected{"_Exporter787000002.00000001", fs::path(work).filename().string()};
    std::sort(names.begin(), names.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
    // A name that is taken is not made again.
    EXPECT_EQ(vardo::files::MakeHeldFolder(exporter), dupFNErr);
    vardo::files::ReleaseFolder(exporter);
    EXPECT_EQ(TempDirectory::RemoveAbandonedWorkFolders(parentRef), 1);
}

// A work folder that still holds work files is kept when the program moves to another folder;
// another run's sweep at any moment of that leaves it and its files alone.
TEST_F(TempDirectoryTest, ASweepWhileAWorkFolderIsLetGoKeepsItsFiles) {
    const std::string first = root + "/first", second = root + "/second";
    fs::create_directory(first);
    fs::create_directory(second);
    const FSRef firstRef = RefOf(first);
    TempDirectory td;
    td.SetPrfTempDir(firstRef);
    const std::string work = PathOf(td.GetTempDir());
    std::ofstream(work + "/_MVModelMovie00000001") << "work";
    int sweeps = 0;
    gAfterClosing = [&] {
        ++sweeps;
        TempDirectory::RemoveAbandonedWorkFolders(firstRef);
    };
    td.SetPrfTempDir(RefOf(second));
    gAfterClosing = nullptr;
    EXPECT_GT(sweeps, 0);
    EXPECT_EQ(PathOf(td.GetTempDir()), work);
    EXPECT_TRUE(fs::exists(work + "/_MVModelMovie00000001"));
    EXPECT_FALSE(TempDirectory::IsAbandonedWorkFolder(RefOf(work)));
}

// Work folders of runs that were killed (a UUID folder with its lock file, an exporter's folder)
// go when a program next sets its work folder there; live ones of this and other runs, and
// anything this program did not make, stay.
TEST_F(TempDirectoryTest, SettingTheFolderRemovesOnlyWorkFoldersOfDeadRuns) {
    const std::string parent = root + "/work";
    fs::create_directory(parent);
    TempDirectory live;
    live.SetPrfTempDir(RefOf(parent));
    const std::string liveWork = PathOf(live.GetTempDir());
    const std::string liveExport = parent + "/_Exporter787000001.00000001";
    fs::create_directory(liveExport);
    ASSERT_TRUE(vardo::files::HoldFolder(liveExport));

    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A run killed in the middle of its work: nothing of it is cleaned up.
        TempDirectory td;
        td.SetPrfTempDir(RefOf(parent));
        std::ofstream(PathOf(td.GetTempDir()) + "/_MVModelMovie00000001") << "work";
        fs::create_directory(parent + "/_Exporter787000000.12345678");
        std::ofstream(parent + "/_Exporter787000000.12345678/w.mov") << "half";
        bool held = vardo::files::HoldFolder(parent + "/_Exporter787000000.12345678");
        _exit(held ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Not this program's: a user's folders whose names only look alike.
    for (const char* other : {"/_Exporter notes", "/keep", "/00000000-1111-2222-3333-44444444444"}) {
        fs::create_directory(parent + other);
        std::ofstream(parent + other + "/_MVModelDriveDirTemp.lock");
    }
    ASSERT_EQ(std::distance(fs::directory_iterator(parent), fs::directory_iterator()), 7);

    TempDirectory next;
    next.SetPrfTempDir(RefOf(parent));
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(parent))
        left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    const std::string nextWork = fs::path(PathOf(next.GetTempDir())).filename().string();
    std::vector<std::string> expected{"00000000-1111-2222-3333-44444444444", "_Exporter notes",
                                      "_Exporter787000001.00000001", "keep",
                                      fs::path(liveWork).filename().string(), nextWork};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(left, expected);
    EXPECT_TRUE(fs::exists(liveWork + "/_MVModelDriveDirTemp.lock"));
    vardo::files::ReleaseFolder(liveExport);
    // Once its exporter let it go, the folder is nobody's.
    EXPECT_EQ(TempDirectory::RemoveAbandonedWorkFolders(RefOf(parent)), 1);
    EXPECT_FALSE(fs::exists(liveExport));
}

} // namespace
