// What the camera hears of a version-2 selection, through real processes (its journal of the
// operations received): one progress notice per object with the selection's count and the
// object's place in it, and each transferred object marked as archived; and the movie's
// thumbnail kept with the movie as resource 'THMF' 128.
#include "haulier/tests/support/RoadV2.h"

#include "testing/haulier/THMResources.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

using namespace roadtest;
using namespace std::chrono_literals;

TEST_F(RoadV2, TheCameraHearsEachObjectsProgressAndArchiveMarkAndTheMovieKeepsItsThumbnail) {
    hub = StartHub();
    ASSERT_TRUE(WaitFor([&] { return Recorded("GLYM DIWI"); })) << Record();
    // The memo is named in the selection; the program takes it with its picture.
    const std::vector<std::string> objects = {"IMG_0001.JPG", "IMG_0002.JPG", "MOV_0003.AVI"};
    Select({"IMG_0001.JPG", "IMG_0001.WAV", "IMG_0002.JPG", "MOV_0003.AVI"});
    Request(1, 0);
    ASSERT_TRUE(WaitFor([&] { return SeriesEnded(1); }, 120s)) << Record();
    const auto landed = Landed();
    std::map<std::string, std::string> byName;
    for (const auto& [relative, path] : landed)
        byName[std::filesystem::path(path).filename().string()] = path;
    for (const char* name : {"IMG_0001.JPG", "IMG_0001.WAV", "IMG_0002.JPG", "MOV_0003.AVI"}) {
        ASSERT_TRUE(byName.count(name)) << name;
        EXPECT_TRUE(SameAsCard(byName[name], name)) << name;
    }
    // Three objects after the memo was folded into its picture: (3, 1), (3, 2), (3, 3).
    EXPECT_EQ(Journal("902A"), (std::vector<std::string>{"902A 3 1", "902A 3 2", "902A 3 3"}));
    // Each object taken is marked archived (value 0), once.
    std::multiset<std::string> marks;
    for (const std::string& line : Journal("9002"))
        marks.insert(line);
    std::multiset<std::string> wanted;
    for (const std::string& name : objects)
        wanted.insert("9002 " + std::to_string(HandleOf(camera, name)) + " 0");
    EXPECT_EQ(marks, wanted);
    // The movie keeps the thumbnail the camera holds beside it, exactly.
    const std::vector<std::vector<UInt8>> thumbnails = hltest::THMResources(byName["MOV_0003.AVI"]);
    ASSERT_EQ(thumbnails.size(), 1u);
    EXPECT_EQ(thumbnails[0], vardo::test::ReadBytes(CardFolder() + "/MOV_0003.THM"));
    kill(hub, SIGUSR1);
    ASSERT_TRUE(WaitFor([&] { return Recorded("GLYM end "); })) << Record();
    EXPECT_TRUE(Journal("902B").empty()) << "no cancel";
}

} // namespace
