// A transfer request for the camera's selection, over the USB door, as real processes: stills,
// one with a sound memo, a raw file, a movie and a protected picture land as the card holds
// them, the memo beside its picture and the protected one locked; the photo library is
// launched once with the files. A request while nothing is selected ends at once.
#include "haulier/tests/support/RoadScripts.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace roadtest;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

class RoadWithASelection : public RoadWithThePhotoLibrary {
protected:
    void SetUp() override {
        // Made before the camera starts (the card is read then).
        MakeCardWithAProtectedCopyAndARawFile(dir / "card");
        // The photo library records what it is handed; the program launches it after a series.
        RoadWithThePhotoLibrary::SetUp();
    }
};

TEST_F(RoadWithASelection, EveryFileLandsAsTheCardHoldsItAndThePhotoLibraryIsHandedThemOnce) {
    hub = StartHub();
    ASSERT_TRUE(WaitFor([&] { return Recorded("GLYM DIWI"); })) << Record();
    const std::vector<std::string> selected = {"IMG_0001.JPG", "IMG_0002.JPG", "IMG_0004.JPG", "IMG_0005.QXM",
                                               "MOV_0003.AVI"};
    // The camera's selection names the memo too; the program takes it with its picture.
    std::vector<std::string> wanted = selected;
    wanted.push_back("IMG_0001.WAV");
    ASSERT_TRUE(Select(wanted));
    // Transfer type 1 for the selection (handle 0).
    Request(1, 0);
    ASSERT_TRUE(WaitFor([&] { return AllLandedWhole(wanted); }, 120s)) << Record();
    const auto landed = Landed();
    // The memo beside its picture.
    EXPECT_EQ(fs::path(landed.at("IMG_0001.WAV")).parent_path(), fs::path(landed.at("IMG_0001.JPG")).parent_path());
    // The protected picture is locked, the others are not.
    struct stat st{};
    ASSERT_EQ(stat(landed.at("IMG_0004.JPG").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0222, 0u) << std::oct << st.st_mode;
    ASSERT_EQ(stat(landed.at("IMG_0002.JPG").c_str(), &st), 0);
    EXPECT_NE(st.st_mode & 0200, 0u) << std::oct << st.st_mode;
    // One open-documents event at the photo library, naming the pictures and the movie.
    std::vector<std::string> odoc;
    ASSERT_TRUE(WaitFor([&] {
        odoc = Odoc();
        return !odoc.empty();
    })) << Record();
    kill(hub, SIGUSR1);
    ASSERT_TRUE(WaitFor([&] { return Recorded("GLYM end "); })) << Record();
    ASSERT_EQ(odoc.size(), 1u) << vardo::test::ReadFile(lumbra);
    for (const char* name : {"IMG_0001.JPG", "IMG_0002.JPG", "IMG_0004.JPG", "MOV_0003.AVI"})
        EXPECT_NE(odoc[0].find(landed.at(name)), std::string::npos) << name << "\n" << odoc[0];
    // Nothing else was written (the movie's thumbnail is its side file): no work file left.
    for (const auto& entry : fs::directory_iterator(fs::path(landed.at("IMG_0001.JPG")).parent_path())) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(std::find(wanted.begin(), wanted.end(), name) != wanted.end() || name == "._MOV_0003.AVI") << name;
    }
}

// The mode events the hub heard, in order: '1' busy, '0' idle.
std::string Modes(const std::string& record) {
    std::istringstream lines(record);
    std::string modes;
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("GLYM CPVS ", 0) == 0)
            modes += line.find("param=1") != std::string::npos ? '1' : '0';
    return modes;
}

// The camera asks for its selection while nothing is selected: the request ends at once, the hub
// hearing the program idle again, and an import asked for after it ends idle too.
TEST_F(RoadWithASelection, AnEmptySelectionEndsAtOnceAndTheNextImportEndsIdleToo) {
    hub = StartHub();
    ASSERT_TRUE(WaitFor([&] { return Recorded("GLYM DIWI"); })) << Record();
    const std::string before = Modes(Record());
    ASSERT_TRUE(Select({}));
    Request(1, 0);
    ASSERT_TRUE(WaitFor([&] { return Modes(Record()) == before + "10"; })) << Record();
    ASSERT_TRUE(Select({"IMG_0001.JPG"}));
    Request(1, 0);
    ASSERT_TRUE(WaitFor([&] { return LandedWhole("IMG_0001.JPG"); }, 120s)) << Record();
    ASSERT_TRUE(WaitFor([&] { return Modes(Record()) == before + "1010"; })) << Record();
}

// The camera's selection may hold its print order (MISC/AUTPRINT.MRK): the file is taken as
// asked, but it is no picture, and the photo library is handed only the picture.
class RoadWithAPrintOrderSelected : public RoadWithThePhotoLibrary {
protected:
    void SetUp() override {
        simcamtest::MakeCard(dir / "card");
        fs::create_directories(dir / "card/MISC");
        vardo::test::WriteFile(dir / "card/MISC/AUTPRINT.MRK",
                               "[HDR]\r\nGEN REV = 01.10\r\n\r\n[JOB]\r\nPRT PID = 001\r\nPRT TYP = STD\r\n"
                               "PRT QTY = 001\r\nIMG FMT = EXIF2 -J\r\n<IMG SRC = \"../DCIM/100VARDO/IMG_0002.JPG\">\r\n");
        RoadWithThePhotoLibrary::SetUp();
    }
};

TEST_F(RoadWithAPrintOrderSelected, ThePrintOrderIsNotHandedToThePhotoLibrary) {
    hub = StartHub();
    ASSERT_TRUE(WaitFor([&] { return Recorded("GLYM DIWI"); })) << Record();
    ASSERT_TRUE(Select({"IMG_0002.JPG", "AUTPRINT.MRK"}));
    Request(1, 0);
    ASSERT_TRUE(WaitFor([&] { return LandedWhole("IMG_0002.JPG") && FilesByName(false).count("AUTPRINT.MRK"); }, 120s))
        << Record();
    std::vector<std::string> odoc;
    ASSERT_TRUE(WaitFor([&] { return !(odoc = Odoc()).empty(); })) << Record();
    kill(hub, SIGUSR1);
    ASSERT_TRUE(WaitFor([&] { return Recorded("GLYM end "); })) << Record();
    ASSERT_EQ(Odoc().size(), 1u) << vardo::test::ReadFile(lumbra);
    EXPECT_NE(odoc[0].find("IMG_0002.JPG"), std::string::npos) << odoc[0];
    EXPECT_EQ(odoc[0].find("AUTPRINT.MRK"), std::string::npos) << odoc[0];
}

} // namespace
