// The camera's two job requests besides a plain transfer, through real processes: a desktop
// picture (type 4) lands the picture and tells the Finder's signature, held here by a test
// peer, to show it, from an upright copy when the camera held it turned; a print (type 11)
// lands it and hands it to the photo library's print event with its options and name.
#include "haulier/tests/support/RoadV2.h"

#include "testing/haulier/Pictures.h"
#include "testing/support/AEPeer.h"
#include "testing/support/AEPeer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace roadtest;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

class RoadV2Jobs : public RoadV2 {
protected:
    void SetUp() override {
        // A picture held turned a quarter (EXIF orientation 6) and an upright one.
        simcamtest::MakeCard(dir / "card");
        for (auto [name, orientation] : {std::pair{"IMG_0010.JPG", "6"}, std::pair{"IMG_0011.JPG", "1"}}) {
            const std::string path = CardFolder() + "/" + name;
            std::string log;
            ASSERT_TRUE(vardo::test::MakeTestPicture(path, 64, 32, &log)) << log;
            ASSERT_TRUE(vardo::test::RunCommand({"exiftool", "-q", "-overwrite_original", "-n",
                                                 std::string("-Orientation=") + orientation, path})
                            .ok());
        }
        RoadV2::SetUp();
    }
    // The landed file of that name, or empty.
    std::string LandedFile(const std::string& name) {
        for (const auto& [relative, path] : Landed())
            if (fs::path(path).filename() == name)
                return path;
        return {};
    }
};

TEST_F(RoadV2Jobs, ADesktopPictureRequestShowsAnUprightCopyOfATurnedPictureAndAnUprightOneAsItLanded) {
    vardo::test::Peer finder({"MACS", "ok"});
    ASSERT_EQ(finder.Line(), "ready");
    ASSERT_EQ(finder.Line(), "event aevt oapp from-self=1 param=none");
    ASSERT_TRUE(vardo::test::RunCommand({"jpegtran", "-rotate", "90", "-outfile", dir / "upright.jpg",
                                         CardFolder() + "/IMG_0010.JPG"})
                    .ok());
    int ew = 0, eh = 0;
    const std::vector<uint8_t> expected = hltest::DecodedPixels(dir / "upright.jpg", &ew, &eh);
    ASSERT_FALSE(expected.empty());
    hub = StartHub();
    ASSERT_TRUE(WaitFor([&] { return Recorded("GLYM DIWI"); })) << Record();
    struct Case {
        const char* name;
        bool turned;
    } cases[] = {{"IMG_0010.JPG", true}, {"IMG_0011.JPG", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Request(4, HandleOf(camera, c.name));
        const std::string line = finder.Line();
        ASSERT_EQ(line.rfind("event core setd from-self=0 param=obj :", 0), 0u) << line;
        ASSERT_TRUE(WaitFor([&] { return !LandedFile(c.name).empty(); })) << Record();
        const std::string landed = LandedFile(c.name);
        EXPECT_TRUE(SameAsCard(landed, c.name)) << "the camera's file lands as it came";
        const std::string wall = landed.substr(0, landed.size() - 4) + "_wall.JPG";
        const std::string shown = line.substr(line.find(" data=") + 6);
        EXPECT_EQ(shown, c.turned ? wall : landed) << line;
        EXPECT_EQ(fs::exists(wall), c.turned);
        if (c.turned) {
            int w = 0, h = 0;
            EXPECT_EQ(hltest::DecodedPixels(wall, &w, &h), expected) << "the copy shows what jpegtran turns";
            EXPECT_EQ(w, ew);
            EXPECT_EQ(h, eh);
        }
    }
    // Each reported to the camera as one of one.
    ASSERT_TRUE(WaitFor([&] { return Journal("902A").size() == 2; }));
    EXPECT_EQ(Journal("902A"), (std::vector<std::string>{"902A 1 1", "902A 1 1"}));
    kill(hub, SIGUSR1);
    ASSERT_TRUE(WaitFor([&] { return Recorded("GLYM end "); })) << Record();
}

TEST_F(RoadV2Jobs, APrintRequestHandsTheLandedPictureToThePhotoLibrarysPrintEventOnly) {
    // The photo library would be handed new files after a series; a printed one is not.
    CFPreferencesSetAppValue(CFSTR("AutoLaunchLU"), kCFBooleanTrue, CFSTR("com.vardo.Haulier"));
    CFPreferencesAppSynchronize(CFSTR("com.vardo.Haulier"));
    hub = StartHub();
    ASSERT_TRUE(WaitFor([&] { return Recorded("GLYM DIWI"); })) << Record();
    Request(11, HandleOf(camera, "IMG_0011.JPG"));
    ASSERT_TRUE(WaitFor([&] { return vardo::test::ReadFile(lumbra).find("aevt pdoc") != std::string::npos; }))
        << Record();
    ASSERT_TRUE(WaitFor([&] { return SeriesEnded(1); })) << Record();
    const std::string landed = LandedFile("IMG_0011.JPG");
    ASSERT_FALSE(landed.empty());
    EXPECT_TRUE(SameAsCard(landed, "IMG_0011.JPG"));
    kill(hub, SIGUSR1);
    ASSERT_TRUE(WaitFor([&] { return Recorded("GLYM end "); })) << Record();
    // One print event: the landed file, four for the print options, the file's name.
    const std::string record = vardo::test::ReadFile(lumbra);
    const size_t at = record.find("aevt pdoc");
    const std::string print = record.substr(at, record.find('\n', at) - at);
    EXPECT_NE(print.find("----=[" + landed + "]"), std::string::npos) << print;
    EXPECT_NE(print.find("CPpm=4"), std::string::npos) << print;
    EXPECT_NE(print.find("CPdn=[IMG_0011.JPG]"), std::string::npos) << print;
    EXPECT_EQ(record.find("aevt pdoc", at + 1), std::string::npos) << record;
    EXPECT_EQ(record.find("aevt odoc"), std::string::npos) << record;
    EXPECT_EQ(Journal("902A"), (std::vector<std::string>{"902A 1 1"}));
}

} // namespace
