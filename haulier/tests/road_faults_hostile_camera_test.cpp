// A camera whose answers lie, over the USB door, as real processes (version 2, a selection of
// two objects, the first one sound): a short block, a byte count above the bytes sent, an
// ObjectInfo whose size, name or date lie, a movie thumbnail beyond the movie and handle lists
// whose count runs past their data. The object the lie touches fails (the batch ends there and
// the photo library is handed what came before it) or lands whole inside the target under a
// safe name and folder; nothing is ever written outside the target.
#include "haulier/tests/support/RoadScripts.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace roadtest;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

struct Lie {
    const char* name;
    std::vector<std::string> faults;     // "fault 1 ..." lines; {small}: IMG_0000.JPG's size
    std::vector<std::string> selection;  // the camera's selection, in transfer order
    std::vector<std::string> handedOver;  // landed names the photo library gets
    std::vector<std::string> whole;       // card files that land byte for byte
    std::vector<std::string> absent;      // card files that leave nothing behind
    const char* folder;                   // the dated folder's first characters, or ""
    size_t landed;                        // files under ~/Pictures at the end
};

const Lie kLies[] = {
    {"ShortBlock", {"short-block {small}"}, {"IMG_0000.JPG", "IMG_0001.JPG"}, {"IMG_0000.JPG"}, {"IMG_0000.JPG"},
     {"IMG_0001.JPG"}, "", 1},
    {"CountAboveTheBytesSent", {"short-block {small}", "block-excess 1000000"}, {"IMG_0000.JPG", "IMG_0001.JPG"},
     {"IMG_0000.JPG"}, {"IMG_0000.JPG"}, {"IMG_0001.JPG"}, "", 1},
    {"SizeThatLies", {"object-size {small}"}, {"IMG_0000.JPG", "IMG_0008.JPG"}, {"IMG_0000.JPG"}, {"IMG_0000.JPG"},
     {"IMG_0008.JPG"}, "", 1},
    // The name's last part only, inside the dated folder.
    {"NameThatLies", {"object-name ../../../ESCAPE.JPG"}, {"IMG_0000.JPG", "IMG_0002.JPG"}, {"ESCAPE.JPG"}, {},
     {}, "", 2},
    // Date parts that are no digits give the folder of the import's day (this century's).
    {"DateThatLies", {"object-date ../../../x"}, {"IMG_0000.JPG", "IMG_0002.JPG"}, {"IMG_0000.JPG", "IMG_0002.JPG"},
     {"IMG_0000.JPG", "IMG_0002.JPG"}, {}, "20", 2},
    // The movie's thumbnail read fails: the movie is written whole, but the batch ends there and
    // the movie is not handed over.
    {"ThumbnailBeyondTheMovie", {"thumb-skew 100000000"}, {"IMG_0000.JPG", "MOV_0003.AVI"}, {"IMG_0000.JPG"},
     {"IMG_0000.JPG", "MOV_0003.AVI"}, {}, "", 2},
    // The lists are read as far as their data goes: both pictures come.
    {"ListCountBeyondTheData", {"count-skew 3"}, {"IMG_0000.JPG", "IMG_0002.JPG"}, {"IMG_0000.JPG", "IMG_0002.JPG"},
     {"IMG_0000.JPG", "IMG_0002.JPG"}, {}, "", 2},
};

void PrintTo(const Lie& lie, std::ostream* os) { *os << lie.name; }

class RoadWithALyingCamera : public RoadWithThePhotoLibrary, public ::testing::WithParamInterface<Lie> {
protected:
    void SetUp() override {
        const std::string root = dir / "card", folder = root + "/DCIM/100VARDO";
        simcamtest::MakeCard(root);
        // A small picture first in every selection, and a cut-down one smaller still.
        fs::copy_file(folder + "/IMG_0002.JPG", folder + "/IMG_0000.JPG");
        std::vector<UInt8> cut = vardo::test::ReadBytes(folder + "/IMG_0002.JPG");
        cut.resize(cut.size() / 3);
        simcamtest::WriteAll(folder + "/IMG_0008.JPG", cut);
        RoadWithThePhotoLibrary::SetUp();
    }
    // Every file under the test's folder outside the card and ~/Pictures that bears a name the
    // camera gave.
    std::vector<std::string> WrittenOutside() {
        std::vector<std::string> found;
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(dir.path(), ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec)) {
            const std::string p = it->path().string(), name = it->path().filename().string();
            if (p.starts_with(card) || p.starts_with(dir / "home/Pictures"))
                continue;
            if (name.find("IMG_") != std::string::npos || name.find("MOV_") != std::string::npos ||
                name.find("ESCAPE") != std::string::npos)
                found.push_back(p);
        }
        return found;
    }
};

TEST_P(RoadWithALyingCamera, TheObjectItTouchesFailsOrLandsSafelyAndNothingIsWrittenOutsideTheTarget) {
    const Lie& lie = GetParam();
    hub = StartHub();
    ASSERT_TRUE(WaitFor([&] { return Recorded("GLYM DIWI"); })) << Record();
    // The handles are read before the camera starts lying about its lists.
    std::string select = "select 1";
    for (const std::string& name : lie.selection) {
        const UInt32 h = Handle(name);
        ASSERT_NE(h, 0u) << name;
        char hex[16];
        std::snprintf(hex, sizeof hex, " %X", unsigned(h));
        select += hex;
    }
    simcamtest::SendControl(control, select);
    const std::string small = std::to_string(fs::file_size(card + "/DCIM/100VARDO/IMG_0000.JPG"));
    for (std::string fault : lie.faults) {
        if (const size_t at = fault.find("{small}"); at != std::string::npos)
            fault.replace(at, 7, small);
        simcamtest::SendControl(control, "fault 1 " + fault);
    }
    simcamtest::SendControl(control, "event 1 C011 1 0 0");
    // The batch over, whole or cut short: the photo library is handed what it holds.
    ASSERT_TRUE(WaitFor([&] { return !Odoc().empty(); }, 60s)) << Record() << Names();
    kill(hub, SIGUSR1);
    ASSERT_TRUE(WaitFor([&] { return Recorded("GLYM end "); })) << Record();
    const auto landed = Landed();
    EXPECT_EQ(landed.size(), lie.landed) << Names();
    for (const std::string& name : lie.whole)
        EXPECT_TRUE(AllLandedWhole({name})) << name << "\n" << Names();
    for (const std::string& name : lie.absent)
        EXPECT_EQ(landed.count(name), 0u) << name << "\n" << Names();
    for (const auto& [name, path] : landed)
        EXPECT_TRUE(fs::path(path).parent_path().filename().string().starts_with(lie.folder)) << path;
    ASSERT_EQ(Odoc().size(), 1u) << vardo::test::ReadFile(lumbra);
    for (const std::string& name : lie.handedOver)
        EXPECT_NE(Odoc()[0].find("/" + name), std::string::npos) << name << "\n" << Odoc()[0];
    for (const std::string& name : lie.absent)
        EXPECT_EQ(Odoc()[0].find(name), std::string::npos) << Odoc()[0];
    EXPECT_EQ(WrittenOutside(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Lies, RoadWithALyingCamera, ::testing::ValuesIn(kLies),
                         [](const ::testing::TestParamInfo<Lie>& info) { return std::string(info.param.name); });

} // namespace
