// The folder sheet's filter: folders, and aliases (symbolic links) to folders, are listed only
// where the user may make changes; items that cannot be looked at are left out; only the browser
// list is filtered.
#include "stillpick/app/MainWindow.h"

#include "testing/stillpick/StillpickFixtures.h"

#include "appleevents/AEDataModel.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {

using namespace sptest;

Boolean Filter(const std::string& path, NavFilterModes mode = kNavFilteringBrowserList) {
    FSRef ref;
    if (FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &ref, nullptr) != noErr)
        return false;
    AEDesc desc{};
    AECreateDesc(typeFSRef, &ref, sizeof ref, &desc);
    const Boolean shown = ChooseFolderDialogObjectFilter(&desc, nullptr, nullptr, mode);
    AEDisposeDesc(&desc);
    return shown;
}

TEST(ChooseFolderFilter, ListsOnlyFoldersTheUserMayChange) {
    TempFolder folder;
    const std::string open = folder.path() + "/open", shut = folder.path() + "/shut";
    ASSERT_EQ(::mkdir(open.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(shut.c_str(), 0500), 0);
    // The superuser may change anything on a writable disk: a read-only system folder stands in.
    std::string readOnly = shut;
    if (::access(readOnly.c_str(), W_OK) == 0)
        readOnly = "/proc/sys";
    ASSERT_EQ(::symlink(open.c_str(), (folder.path() + "/to-open").c_str()), 0);
    ASSERT_EQ(::symlink(readOnly.c_str(), (folder.path() + "/to-shut").c_str()), 0);
    ASSERT_EQ(::symlink((folder.path() + "/gone").c_str(), (folder.path() + "/broken").c_str()), 0);

    EXPECT_TRUE(Filter(open));
    EXPECT_TRUE(Filter(folder.path() + "/to-open"));
    if (::access(readOnly.c_str(), W_OK) != 0) {
        EXPECT_FALSE(Filter(readOnly));
        EXPECT_FALSE(Filter(folder.path() + "/to-shut"));
        EXPECT_TRUE(Filter(readOnly, kNavFilteringFavorites)) << "only the browser list is filtered";
    }
    EXPECT_FALSE(Filter(folder.path() + "/broken"));
    AEDesc none{};
    EXPECT_FALSE(ChooseFolderDialogObjectFilter(&none, nullptr, nullptr, kNavFilteringBrowserList));
    ::chmod(shut.c_str(), 0700);
}

} // namespace
