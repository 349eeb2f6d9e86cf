// Raw files (0xB101) through the real road, in either protocol: each lands as the card holds
// it; the photo library is handed a raw file whose preview the maker's parse bundle reads, as
// it is handed every picture, and not one whose preview cannot be read (such a file has no
// display values and is not counted). The pictures after it are handed over all the same.
#include "haulier/tests/support/RoadScripts.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace roadtest;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// "ex": version 1 (a storage job), "ex2": version 2 (the camera's selection).
class RoadWithRawFiles : public RoadWithThePhotoLibrary, public ::testing::WithParamInterface<const char*> {
protected:
    RoadWithRawFiles() { directTransfer = GetParam(); }
    void SetUp() override {
        const std::string root = dir / "card", folder = root + "/DCIM/100VARDO";
        simcamtest::MakeCard(root);
        // A raw file of the maker's form: "VRDQXM01", the preview's offset and length, the
        // sensor's bytes, the JPEG preview at its offset.
        const std::vector<UInt8> preview = vardo::test::ReadBytes(folder + "/IMG_0002.JPG");
        std::vector<UInt8> raw(16 + 200000 + preview.size());
        for (size_t i = 16; i < raw.size(); ++i)
            raw[i] = UInt8(i * 2654435761u >> 24);
        const char magic[8] = {'V', 'R', 'D', 'Q', 'X', 'M', '0', '1'};
        std::copy(magic, magic + 8, raw.begin());
        const UInt32 offset = 16 + 200000, length = UInt32(preview.size());
        for (int i = 0; i < 4; ++i) {
            raw[8 + i] = UInt8(offset >> (8 * i));
            raw[12 + i] = UInt8(length >> (8 * i));
        }
        std::copy(preview.begin(), preview.end(), raw.begin() + offset);
        simcamtest::WriteAll(folder + "/IMG_0005.QXM", raw);
        // A raw file whose preview cannot be read, and a picture after it.
        std::vector<UInt8> noise(300000);
        for (size_t i = 0; i < noise.size(); ++i)
            noise[i] = UInt8(i * 40503u >> 8);
        simcamtest::WriteAll(folder + "/IMG_0006.QXM", noise);
        fs::copy_file(folder + "/IMG_0002.JPG", folder + "/IMG_0007.JPG");
        RoadWithThePhotoLibrary::SetUp();
    }
};

TEST_P(RoadWithRawFiles, EachLandsAndTheOnesWithAReadablePreviewAreHandedOver) {
    const std::vector<std::string> names = {"IMG_0002.JPG", "IMG_0005.QXM", "IMG_0006.QXM", "IMG_0007.JPG"};
    std::vector<UInt32> handles;
    hub = StartHub();
    ASSERT_TRUE(WaitFor([&] { return Recorded("GLYM CPVS"); })) << Record();
    ASSERT_TRUE(WaitFor([&] { return EventEmulateMode(camera) == 4; }));
    for (const std::string& name : names) {
        handles.push_back(Handle(name));
        ASSERT_NE(handles.back(), 0u) << name;
    }
    if (directTransfer == "ex") {
        SendScript(StorageJob("80000000", handles, handles.size()));
    } else {
        std::string select = "select 1";
        for (UInt32 h : handles) {
            char hex[16];
            std::snprintf(hex, sizeof hex, " %X", unsigned(h));
            select += hex;
        }
        simcamtest::SendControl(control, select);
        simcamtest::SendControl(control, "event 1 C011 1 0 0");
    }
    ASSERT_TRUE(WaitFor([&] { return AllLandedWhole(names); }, 120s)) << Record() << Names();
    ASSERT_TRUE(WaitFor([&] { return !Odoc().empty(); })) << vardo::test::ReadFile(lumbra);
    kill(hub, SIGUSR1);
    ASSERT_TRUE(WaitFor([&] { return Recorded("GLYM end "); })) << Record();
    const auto landed = Landed();
    ASSERT_EQ(Odoc().size(), 1u) << vardo::test::ReadFile(lumbra);
    const std::string odoc = Odoc()[0];
    for (const char* name : {"IMG_0002.JPG", "IMG_0005.QXM", "IMG_0007.JPG"})
        EXPECT_NE(odoc.find(landed.at(name)), std::string::npos) << name << "\n" << odoc;
    EXPECT_EQ(odoc.find(landed.at("IMG_0006.QXM")), std::string::npos) << odoc;
}

INSTANTIATE_TEST_SUITE_P(BothProtocols, RoadWithRawFiles, ::testing::Values("ex", "ex2"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param) == "ex" ? "StorageJob" : "Selection";
                         });

} // namespace
