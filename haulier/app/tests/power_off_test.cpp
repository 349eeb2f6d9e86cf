// The power-off notice's folder on the Desktop: made only when nothing of its name is there,
// never through a link, and never in place of the person's own file.
#include "haulier/app/Haulier.h"

#include "testing/support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

bool IsFolder(const std::string& p) {
    struct stat st{};
    return lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

TEST(HaulierPowerOff, TheDesktopFolderIsMadeOnlyWhenMissingAndNeverThroughALink) {
    vardo::test::TempFolder dir("poweroff");
    Haulier* haulier = new Haulier;
    const std::string desktop = dir.Path("Desktop");
    setenv("XDG_DESKTOP_DIR", desktop.c_str(), 1);

    // Missing: made.
    ASSERT_EQ(mkdir(desktop.c_str(), 0700), 0);
    haulier->powerOffNotification(nullptr);
    EXPECT_TRUE(IsFolder(desktop + "/newFolder"));

    // A file of that name stays the person's file.
    ASSERT_EQ(rmdir((desktop + "/newFolder").c_str()), 0);
    ASSERT_TRUE(vardo::test::WriteFile(desktop + "/newFolder", std::string("mine")));
    haulier->powerOffNotification(nullptr);
    EXPECT_EQ(vardo::test::ReadFile(desktop + "/newFolder"), "mine");

    // A link named newFolder is not followed, nor a Desktop that is a link.
    ASSERT_EQ(unlink((desktop + "/newFolder").c_str()), 0);
    ASSERT_EQ(mkdir(dir.Path("elsewhere").c_str(), 0700), 0);
    ASSERT_EQ(symlink(dir.Path("elsewhere/target").c_str(), (desktop + "/newFolder").c_str()), 0);
    haulier->powerOffNotification(nullptr);
    EXPECT_FALSE(IsFolder(dir.Path("elsewhere/target")));
    const std::string linked = dir.Path("LinkedDesktop");
    ASSERT_EQ(symlink(dir.Path("elsewhere").c_str(), linked.c_str()), 0);
    setenv("XDG_DESKTOP_DIR", linked.c_str(), 1);
    haulier->powerOffNotification(nullptr);
    EXPECT_FALSE(IsFolder(dir.Path("elsewhere/newFolder")));
    unsetenv("XDG_DESKTOP_DIR");
    haulier->release();
}

} // namespace
