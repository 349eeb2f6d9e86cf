// Folder Manager and volumes.
#include "files/FileBridge.h"
#include "files/Folders.h"
#include "files/WorkFile.h"
#include "files/tests/support/TempTree.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace vardo::testing;

namespace {

std::string PathOf(const FSRef& ref) {
    char path[2048];
    return FSRefMakePath(&ref, reinterpret_cast<UInt8*>(path), sizeof path) == noErr ? path : "";
}

TEST(FindFolder, TemporaryItemsArePrivatePerUser) {
    TempTree t;
    setenv("TMPDIR", t.path().c_str(), 1);
    FSRef temp;
    ASSERT_EQ(FSFindFolder(kOnSystemDisk, kTemporaryFolderType, kCreateFolder, &temp), noErr);
    std::string p = PathOf(temp);
    EXPECT_EQ(p, t.Path("vardo-" + std::to_string(geteuid())));
    struct stat st;
    ASSERT_EQ(stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // A folder of that name that is open to others is narrowed again.
    chmod(p.c_str(), 0777);
    ASSERT_EQ(FSFindFolder(kOnSystemDisk, kTemporaryFolderType, kCreateFolder, &temp), noErr);
    ASSERT_EQ(stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    unsetenv("TMPDIR");
}

// Without leave to create, a missing temporary folder answers -43 and nothing is made; one
// that is there is found.
TEST(FindFolder, TemporaryFolderIsNotCreatedWhenToldNotTo) {
    TempTree t;
    setenv("TMPDIR", t.path().c_str(), 1);
    const std::string p = t.Path("vardo-" + std::to_string(geteuid()));
    FSRef temp;
    EXPECT_EQ(FSFindFolder(kOnSystemDisk, kTemporaryFolderType, kDontCreateFolder, &temp), fnfErr);
    EXPECT_FALSE(t.Exists("vardo-" + std::to_string(geteuid())));
    ASSERT_EQ(FSFindFolder(kOnSystemDisk, kTemporaryFolderType, kCreateFolder, &temp), noErr);
    ASSERT_EQ(FSFindFolder(kOnSystemDisk, kTemporaryFolderType, kDontCreateFolder, &temp), noErr);
    EXPECT_EQ(PathOf(temp), p);
    unsetenv("TMPDIR");
}

// The temporary folder goes with the last work folder in it, stays while another run's work
// is there, and a create in it by path after another run took it away makes it again.
TEST(FindFolder, TemporaryFolderGoesWithTheLastWorkFolderInIt) {
    TempTree t;
    setenv("TMPDIR", t.path().c_str(), 1);
    const std::string name = "vardo-" + std::to_string(geteuid());
    FSRef temp;
    ASSERT_EQ(FSFindFolder(kOnSystemDisk, kTemporaryFolderType, kCreateFolder, &temp), noErr);
    const std::string p = PathOf(temp);
    {
        vardo::files::WorkFolder work;
        EXPECT_EQ(work.CreateIn(p, "sound"), noErr);
    }
    EXPECT_FALSE(t.Exists(name));
    {
        vardo::files::WorkFolder work;
        EXPECT_EQ(work.CreateIn(p, "sound"), noErr);
        int fd = -1;
        EXPECT_EQ(vardo::files::CreateExclusive(p + "/other", 0600, &fd), noErr);
        close(fd);
    }
    EXPECT_TRUE(t.Exists(name + "/other"));  // another run's file keeps the folder
    unlink((p + "/other").c_str());
    rmdir(p.c_str());
    int fd = -1;
    EXPECT_EQ(vardo::files::CreateExclusive(p + "/again", 0600, &fd), noErr);
    close(fd);
    EXPECT_TRUE(t.Exists(name + "/again"));
    unsetenv("TMPDIR");
}

// A file or folder that cannot be made in a volume's temporary folder for want of room takes
// the folder made for it along, when nothing else is there; a temporary file removed as the
// last in it does the same. The full volume is a small file system made in a user namespace.
TEST(FindFolder, TemporaryFolderGoesWhenTheWorkInItCannotStart) {
    std::string why;
    const int result = vardo::test::RunInUserNamespace(
        [] {
            const std::string volume = "/tmp/vol";
            if (mkdir(volume.c_str(), 0755) != 0 ||
                mount("tmpfs", volume.c_str(), "tmpfs", 0, "size=256k,nr_inodes=16") != 0)
                return 2;
            // Filled until one more object fits: the temporary folder, and nothing in it.
            int files = 0;
            for (; files < 64; ++files) {
                const int fd = open((volume + "/f" + std::to_string(files)).c_str(), O_CREAT | O_WRONLY, 0600);
                if (fd < 0)
                    break;
                close(fd);
            }
            if (files == 0 || files == 64 || unlink((volume + "/f0").c_str()) != 0)
                return 3;
            setenv("TMPDIR", "/tmp", 1);
            const std::string temp = volume + "/.vardo-temp-" + std::to_string(geteuid());
            FSRef root;
            FSCatalogInfo info{};
            if (FSPathMakeRef(reinterpret_cast<const UInt8*>(volume.c_str()), &root, nullptr) != noErr ||
                FSGetCatalogInfo(&root, kFSCatInfoVolume, &info, nullptr, nullptr, nullptr) != noErr)
                return 4;
            for (bool folder : {true, false}) {
                FSRef made;
                if (FSFindFolder(info.volume, kTemporaryFolderType, kCreateFolder, &made) != noErr || PathOf(made) != temp)
                    return folder ? 10 : 20;
                auto n = U("work");
                const OSErr err = folder
                    ? FSCreateDirectoryUnicode(&made, n.size(), UC(n), kFSCatInfoNone, nullptr, nullptr, nullptr, nullptr)
                    : FSCreateFileUnicode(&made, n.size(), UC(n), kFSCatInfoNone, nullptr, nullptr, nullptr);
                struct stat st;
                if (err != dskFulErr)
                    return folder ? 11 : 21;
                if (lstat(temp.c_str(), &st) == 0)
                    return folder ? 12 : 22;
            }
            // The last temporary file removed.
            if (mkdir(temp.c_str(), 0700) != 0 || unlink((volume + "/f1").c_str()) != 0)
                return 30;
            const int fd = open((temp + "/temp1.mov").c_str(), O_CREAT | O_WRONLY, 0600);
            if (fd < 0)
                return 31;
            close(fd);
            unlink((temp + "/temp1.mov").c_str());
            vardo::files::ReleaseTemporaryItemsFolder(temp);
            struct stat st;
            if (lstat(temp.c_str(), &st) == 0)
                return 32;
            vardo::files::ReleaseTemporaryItemsFolder(volume);  // not a temporary-items folder
            return lstat(volume.c_str(), &st) == 0 ? 0 : 33;
        },
        &why);
    if (result == -1)
        GTEST_SKIP() << why;
    EXPECT_EQ(result, 0);
}

TEST(FindFolder, PlantedLinkIsNotUsed) {
    TempTree t;
    mkdir(t.Path("target").c_str(), 0777);
    std::string name = "vardo-" + std::to_string(geteuid());
    symlink(t.Path("target").c_str(), t.Path(name).c_str());
    setenv("TMPDIR", t.path().c_str(), 1);
    FSRef temp;
    ASSERT_EQ(FSFindFolder(kOnSystemDisk, kTemporaryFolderType, kCreateFolder, &temp), noErr);
    std::string p = PathOf(temp);
    EXPECT_NE(p, t.Path(name));
    EXPECT_NE(p, t.Path("target"));
    EXPECT_EQ(p.rfind(t.Path(name + "-"), 0), 0u) << p;
    unsetenv("TMPDIR");
}

TEST(FindFolder, UserFoldersFollowTheEnvironment) {
    TempTree t;
    setenv("XDG_CONFIG_HOME", t.Path("config").c_str(), 1);
    setenv("XDG_DESKTOP_DIR", t.Path("desk").c_str(), 1);
    FSRef ref;
    EXPECT_EQ(FSFindFolder(kUserDomain, kPreferencesFolderType, kDontCreateFolder, &ref), fnfErr);
    ASSERT_EQ(FSFindFolder(kUserDomain, kPreferencesFolderType, kCreateFolder, &ref), noErr);
    EXPECT_EQ(PathOf(ref), t.Path("config/vardo"));
    ASSERT_EQ(FSFindFolder(kUserDomain, kDesktopFolderType, kCreateFolder, &ref), noErr);
    EXPECT_EQ(PathOf(ref), t.Path("desk"));
    EXPECT_EQ(FSFindFolder(kOnSystemDisk, 'zzzz', kCreateFolder, &ref), paramErr);
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("XDG_DESKTOP_DIR");
}

TEST(Volumes, InfoOfTheVolumeHoldingAFolder) {
    TempTree t;
    FSRef dir = t.Ref();
    FSVolumeRefNum vol;
    ASSERT_EQ(FSGetVRefNum(&dir, &vol), noErr);
    FSVolumeInfo info;
    FSRef root;
    ASSERT_EQ(FSGetVolumeInfo(vol, 0, nullptr, kFSVolInfoSizes, &info, nullptr, &root), noErr);
    EXPECT_GT(info.totalBytes, 0u);
    EXPECT_EQ(t.path().rfind(PathOf(root) == "/" ? "/" : PathOf(root), 0), 0u);
    GetVolParmsInfoBuffer parms;
    UInt32 size = 0;
    ASSERT_EQ(FSGetVolParms(vol, 32, &parms, &size), noErr);
    EXPECT_EQ(size, 32u);
    EXPECT_EQ(parms.vMVersion, 3);
    EXPECT_TRUE(parms.vMExtendedAttributes & (1 << bSupportsLongNames));
    EXPECT_EQ(FSGetVolParms(12345, 32, &parms, &size), nsvErr);
}

// Flushing the volume of a written file succeeds; an unknown volume is refused. The file
// viewer has no notices to take.
TEST(Volumes, FlushVolOfAKnownVolumeAndFNNotify) {
    TempTree t;
    FSRef dir = t.Ref();
    FSVolumeRefNum vol;
    ASSERT_EQ(FSGetVRefNum(&dir, &vol), noErr);
    EXPECT_EQ(FlushVol(nullptr, vol), noErr);
    EXPECT_EQ(FlushVol(nullptr, 12345), nsvErr);
    EXPECT_EQ(FNNotify(&dir, kFNDirectoryModifiedMessage, 0), noErr);
}

} // namespace
