// What a hostile camera names and dates, over the USB door as real processes (version 2, the
// preview off): a name refused fails its object alone, and every good picture of the later
// requests still reaches the photo library; a name the file layer keeps for its own files is
// refused like ".."; control characters never reach a file name; a date that is no day of the
// calendar gives the import's day; a dated or stitch folder planted as a link is never entered.
#include "haulier/tests/support/RoadScripts.h"
#include "haulier/tests/support/RoadV2.h"

#include <gtest/gtest.h>

#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace roadtest;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

class RoadWithHostileNames : public RoadWithThePhotoLibrary {
protected:
    void SetUp() override {
        const std::string root = dir / "card";
        simcamtest::MakeCard(root);
        // Pictures of their own bytes each, so a file landed is known by its bytes alone.
        for (const auto& [name, seed] : std::vector<std::pair<std::string, UInt32>>{
                 {"IMG_0004.JPG", 4}, {"IMG_0005.JPG", 5}, {"IMG_0006.JPG", 6}, {"IMG_0009.JPG", 9},
                 {"IMG_0010.JPG", 10}, {"IMG_0011.JPG", 11}, {"IMG_0012.JPG", 12}, {"IMG_0013.JPG", 13},
                 {"STA_0100.JPG", 100}})
            simcamtest::WriteAll(root + "/DCIM/100VARDO/" + name, NoisePicture(20000 + seed, seed));
        // The capture dates the camera gives (from the files' times): 4 July 2019, and for
        // IMG_0009 2 January 2020, at noon UTC.
        for (const char* name : {"IMG_0004.JPG", "IMG_0012.JPG", "IMG_0009.JPG", "STA_0100.JPG"}) {
            const time_t taken = std::string(name) == "IMG_0009.JPG" ? 1577966400 : 1562241600;
            struct timeval times[2] = {{taken, 0}, {taken, 0}};
            ASSERT_EQ(utimes((root + "/DCIM/100VARDO/" + name).c_str(), times), 0);
        }
        RoadWithThePhotoLibrary::SetUp();
        // The handles are read before the camera is told to lie about names.
        for (const auto& e : fs::directory_iterator(root + "/DCIM/100VARDO"))
            handles[e.path().filename().string()] = Handle(e.path().filename().string());
    }
    void Start() {
        hub = StartHub();
        ASSERT_TRUE(WaitFor([&] { return Recorded("GLYM DIWI"); })) << Record();
    }
    void Select(const std::vector<std::string>& names) {
        std::string select = "select 1";
        for (const std::string& name : names) {
            const UInt32 h = handles[name];
            ASSERT_NE(h, 0u) << name;
            char hex[16];
            std::snprintf(hex, sizeof hex, " %X", unsigned(h));
            select += hex;
        }
        simcamtest::SendControl(control, select);
    }
    void Finish() {
        kill(hub, SIGUSR1);
        ASSERT_TRUE(WaitFor([&] { return Recorded("GLYM end "); })) << Record();
    }
    // Every open-documents event's text, joined.
    std::string HandedOver() {
        std::string all;
        for (const std::string& e : Odoc())
            all += e + "\n";
        return all;
    }
    // Every file under ~/Pictures (hidden ones too) holding that card picture's bytes.
    std::vector<std::string> CopiesOf(const std::string& name) {
        const std::vector<UInt8> source = vardo::test::ReadBytes(card + "/DCIM/100VARDO/" + name);
        std::vector<std::string> found;
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(dir / "home/Pictures", ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec))
            if (it->is_regular_file() && vardo::test::ReadBytes(it->path()) == source)
                found.push_back(it->path().string());
        return found;
    }
    static std::string Today() {
        std::time_t now = std::time(nullptr);
        std::tm tm{};
        localtime_r(&now, &tm);
        char day[16];
        std::strftime(day, sizeof day, "%Y_%m_%d", &tm);
        return day;
    }
    std::map<std::string, UInt32> handles;
};

// The program takes a selection in the order of the camera's paths. A batch ends at the refused
// name (the photo library gets what came before it); each later
// request, of one picture or of several, is taken whole and handed over; a name of the file
// layer's is refused as ".." is.
TEST_F(RoadWithHostileNames, ARefusedNameFailsItsObjectAloneAndEveryLaterPictureIsHandedOver) {
    simcamtest::SendControl(control, "fault 1 object-name-of IMG_0013.JPG ..");
    simcamtest::SendControl(control, "fault 1 object-name-of IMG_0012.JPG ._IMG_0001.JPG");
    Start();
    size_t events = 0;
    struct Step {
        std::vector<std::string> selection;  // one picture: asked for by its handle
        std::vector<std::string> handedOver;  // the step's good pictures
    } steps[] = {
        {{"IMG_0009.JPG", "IMG_0013.JPG"}, {"IMG_0009.JPG"}},
        {{"IMG_0001.JPG"}, {"IMG_0001.JPG"}},
        {{"IMG_0002.JPG", "IMG_0012.JPG"}, {"IMG_0002.JPG"}},
        {{"IMG_0006.JPG"}, {"IMG_0006.JPG"}},
        {{"IMG_0010.JPG"}, {"IMG_0010.JPG"}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.selection.front());
        if (step.selection.size() == 1) {
            Request(1, handles[step.selection.front()]);
        } else {
            Select(step.selection);
            simcamtest::SendControl(control, "event 1 C011 1 0 0");
        }
        // Each step ends with an open-documents event: its pictures, or the ones before the
        // refused name.
        ASSERT_TRUE(WaitFor([&] { return Odoc().size() > events; }, 60s)) << Record() << Names();
        ASSERT_TRUE(WaitFor([&] { return AllLandedWhole(step.handedOver); }, 30s)) << Names();
        ASSERT_TRUE(WaitFor([&] {
            const std::string all = HandedOver();
            for (const std::string& name : step.handedOver)
                if (all.find("/" + name) == std::string::npos)
                    return false;
            return true;
        })) << HandedOver();
        events = Odoc().size();
    }
    Finish();
    for (const char* refused : {"IMG_0013.JPG", "IMG_0012.JPG"})
        EXPECT_EQ(CopiesOf(refused), std::vector<std::string>{}) << refused << " was written";
    EXPECT_EQ(HandedOver().find("/._"), std::string::npos) << HandedOver();
}

// Names lose their control characters (a terminal's title escape among them) before they are
// written or handed over; dates that are no day of the calendar file the picture under the
// import's day.
TEST_F(RoadWithHostileNames, ControlCharactersLeaveNamesAndImpossibleDatesGiveTheImportsDay) {
    simcamtest::SendControl(control, "fault 1 object-name-of IMG_0004.JPG IMG\x1b]0;owned\x07_0004.JPG");
    Start();
    const struct {
        const char* date;
        std::string picture, second;
    } cases[] = {
        {"20261399T120000", "IMG_0004.JPG", "IMG_0010.JPG"},
        {"00000101T000000", "IMG_0005.JPG", "IMG_0011.JPG"},
        {"99991231T235959", "IMG_0006.JPG", "IMG_0012.JPG"},
        {"20230229T120000", "IMG_0009.JPG", "IMG_0013.JPG"},
    };
    size_t events = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.date);
        const std::string before = Today();
        simcamtest::SendControl(control, std::string("fault 1 object-date ") + c.date);
        Select({c.picture, c.second});
        simcamtest::SendControl(control, "event 1 C011 1 0 0");
        ASSERT_TRUE(WaitFor([&] { return CopiesOf(c.picture).size() == 1; }, 30s)) << Record() << Names();
        const fs::path landed = CopiesOf(c.picture).front();
        const std::string folder = landed.parent_path().filename().string();
        EXPECT_TRUE(folder == before || folder == Today()) << landed;
        EXPECT_EQ(landed.parent_path().parent_path(), dir / "home/Pictures") << landed;
        ASSERT_TRUE(WaitFor([&] { return Odoc().size() > events; }, 30s)) << Record();
        events = Odoc().size();
    }
    Finish();
    const fs::path named = CopiesOf("IMG_0004.JPG").front();
    EXPECT_EQ(named.filename().string(), "IMG]0;owned_0004.JPG");
    EXPECT_EQ(HandedOver().find('\x1b'), std::string::npos);
    EXPECT_NE(HandedOver().find("IMG]0;owned_0004.JPG"), std::string::npos) << HandedOver();
}

// A dated folder, and a stitch folder inside a real one, planted as links to a folder outside
// the target: nothing is written through either; the picture before it in its batch lands and
// is handed over.
TEST_F(RoadWithHostileNames, ADatedOrStitchFolderThatIsALinkIsNeverEntered) {
    const fs::path outside = dir / "outside", pictures = dir / "home/Pictures";
    fs::create_directories(outside);
    fs::create_directories(pictures / "2019_07_04");
    fs::create_directory_symlink(outside, pictures / "2019_07_04/STITCH_0100");
    fs::create_directory_symlink(outside, pictures / "2020_01_02");
    Start();
    const struct {
        std::string first, linked;
    } cases[] = {
        {"IMG_0004.JPG", "IMG_0009.JPG"},  // its dated folder is the link
        {"IMG_0012.JPG", "STA_0100.JPG"},  // its stitch folder is
    };
    size_t events = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.linked);
        Select({c.first, c.linked});
        simcamtest::SendControl(control, "event 1 C011 1 0 0");
        ASSERT_TRUE(WaitFor([&] { return Odoc().size() > events; }, 60s)) << Record() << Names();
        events = Odoc().size();
        EXPECT_EQ(CopiesOf(c.first), std::vector<std::string>{(pictures / "2019_07_04" / c.first).string()});
        EXPECT_EQ(CopiesOf(c.linked), std::vector<std::string>{});
        EXPECT_TRUE(fs::is_empty(outside)) << "written through the link into " << outside;
    }
    Finish();
    EXPECT_TRUE(fs::is_symlink(pictures / "2020_01_02"));
    EXPECT_TRUE(fs::is_symlink(pictures / "2019_07_04/STITCH_0100"));
}

} // namespace
