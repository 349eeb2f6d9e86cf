// The camera's cancel in the middle of a version-2 selection over the USB door, through real
// processes: the camera hears how far the transfer got and that the cancel was taken, the
// pictures before stay whole, the one cut off and those after leave nothing behind.
#include "haulier/tests/support/RoadV2.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace roadtest;
using namespace std::chrono_literals;

// Five pictures; the third takes many blocks, so the cancel finds it in transfer.
class RoadV2Cancel : public RoadV2 {
protected:
    void SetUp() override {
        for (UInt32 i = 1; i <= 5; ++i)
            AddToCard(Name(i), NoisePicture(i == 3 ? 48u << 20 : 100000, i));
        RoadV2::SetUp();
    }
    static std::string Name(UInt32 i) { return "IMG_002" + std::to_string(i) + ".JPG"; }
};

TEST_F(RoadV2Cancel, ACancelInTheThirdOfFiveReportsTwoDoneThenTheAcceptedCancelAndLeavesNoPartialFile) {
    hub = StartHub();
    ASSERT_TRUE(WaitFor([&] { return Recorded("GLYM DIWI"); })) << Record();
    // Blocks of 64 KiB asked for, so the third picture takes many of them (the camera may keep
    // its own).
    SetProp(camera, 0xD02E, {0x00, 0x00, 0x01, 0x00});
    Select({Name(1), Name(2), Name(3), Name(4), Name(5)});
    Request(1, 0);
    // The third under way: the second was reported and a file is being written.
    ASSERT_TRUE(WaitFor([&] { return Journal("902A").size() == 2 && WritingAPicture(); })) << Record();
    simcamtest::SendControl(control, "event 1 C013");
    ASSERT_TRUE(WaitFor([&] { return !Journal("902B").empty(); })) << Record();
    ASSERT_TRUE(WaitFor([&] { return SeriesEnded(1); })) << Record();
    kill(hub, SIGUSR1);
    ASSERT_TRUE(WaitFor([&] { return Recorded("GLYM end "); })) << Record();

    // (5, 1), (5, 2), then the cancel during the third: two done, and the cancel taken.
    EXPECT_EQ(Journal("902A"), (std::vector<std::string>{"902A 5 1", "902A 5 2", "902A 5 2"}));
    EXPECT_EQ(Journal("902B").size(), 1u);
    // Only the two pictures taken are marked archived.
    EXPECT_EQ(Journal("9002"), (std::vector<std::string>{"9002 " + std::to_string(HandleOf(camera, Name(1))) + " 0",
                                                         "9002 " + std::to_string(HandleOf(camera, Name(2))) + " 0"}));
    // The two whole, nothing of the others.
    std::vector<std::string> names;
    for (const auto& [relative, path] : Landed()) {
        const std::string name = std::filesystem::path(path).filename().string();
        names.push_back(name);
        EXPECT_TRUE(SameAsCard(path, name)) << name;
    }
    EXPECT_EQ(names, (std::vector<std::string>{Name(1), Name(2)}));
}

} // namespace
