// Version 2 over the PTP/IP door, as real processes (support/PtpIpRoad.h): the hub finds the
// network camera Skyhook serves, the program opens it and tells the hub each step in order, a
// request for one picture with its sound memo and a request for the camera's selection land as
// the card holds them, and the finish event gives the camera back in its own mode.
#include "haulier/tests/support/PtpIpRoad.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace roadtest;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

class RoadOverPtpIpVersion2 : public RoadOverPtpIp {
protected:
    void MakeCardFiles() override { MakeCardWithAProtectedCopyAndARawFile(dir / "card"); }
    // The series the camera asked for is over: the hub heard busy (1), then idle (0), after `from`.
    bool SeriesOver(size_t from) {
        const std::string r = Record();
        const size_t busy = r.find("param=1", r.find("GLYM CPVS", from));
        return busy != std::string::npos && r.find("GLYM CPVS", busy) != std::string::npos &&
               r.find("param=0", r.find("GLYM CPVS", busy)) != std::string::npos;
    }
};

TEST_F(RoadOverPtpIpVersion2, TheHubFindsTheNetworkCameraAndBothRequestsLandAsTheCardHoldsThem) {
    const UInt16 before = sim->EventEmulateMode();
    ASSERT_NE(before, 4);
    ASSERT_TRUE(LoadSkyhook());
    hub = StartHub();
    ASSERT_GT(hub, 0);
    ASSERT_TRUE(WaitFor([&] { return Recorded("GLYM DIWI"); })) << Record();
    EXPECT_TRUE(Recorded(std::string("camera ") + kModel)) << Record();
    EXPECT_EQ(sim->EventEmulateMode(), 4);
    EXPECT_NE(sim->DirectTransferMode(), 0);

    // One picture with its sound memo (transfer type 1, the memo as the ancillary handle).
    const UInt32 picture = Handle("IMG_0001.JPG"), memo = Handle("IMG_0001.WAV");
    ASSERT_NE(picture, 0u);
    ASSERT_NE(memo, 0u);
    size_t mark = Record().size();
    sim->RaiseEvent(0xC011, {1, picture, memo});
    ASSERT_TRUE(WaitFor([&] { return LandedWhole({"IMG_0001.JPG", "IMG_0001.WAV"}); }, 120s)) << Record();
    ASSERT_TRUE(WaitFor([&] { return SeriesOver(mark); })) << Record();
    auto landed = Landed();
    EXPECT_EQ(fs::path(landed.at("IMG_0001.WAV")).parent_path(), fs::path(landed.at("IMG_0001.JPG")).parent_path());

    // The camera's selection (handle 0): stills, a protected one, a raw file and a movie.
    const std::vector<std::string> selected = {"IMG_0002.JPG", "IMG_0004.JPG", "IMG_0005.QXM", "MOV_0003.AVI"};
    ASSERT_TRUE(SelectOnCamera(selected));
    mark = Record().size();
    sim->RaiseEvent(0xC011, {1, 0, 0});
    ASSERT_TRUE(WaitFor([&] { return LandedWhole(selected); }, 120s)) << Record();
    ASSERT_TRUE(WaitFor([&] { return SeriesOver(mark); })) << Record();
    landed = Landed();
    struct stat st{};
    ASSERT_EQ(stat(landed.at("IMG_0004.JPG").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0222, 0u) << std::oct << st.st_mode;
    // Each transferred object got the camera's archive mark (SetObjectArchive with 0).
    std::set<uint32_t> marked;
    for (const simcam::Operation& op : sim->TakeOperationLog())
        if (op.code == 0x9002 && op.numParams >= 2 && op.params[1] == 0)
            marked.insert(op.params[0]);
    for (const char* name : {"IMG_0001.JPG", "IMG_0002.JPG", "IMG_0004.JPG", "IMG_0005.QXM", "MOV_0003.AVI"})
        EXPECT_EQ(marked.count(Handle(name)), 1u) << name;
    // Each object reported to the camera as done (total, current): the memo goes with its picture.
    EXPECT_EQ(sim->ProgressNotices(),
              (std::vector<std::pair<uint32_t, uint32_t>>{{1, 1}, {4, 1}, {4, 2}, {4, 3}, {4, 4}}));

    // The hub's finish event: 'end ' last, the camera back in the mode it had.
    kill(hub, SIGUSR1);
    ASSERT_TRUE(WaitFor([&] { return Recorded("GLYM end "); })) << Record();
    EXPECT_EQ(sim->EventEmulateMode(), before);
    EXPECT_EQ(sim->DirectTransferMode(), 0);

    // Everything the hub heard, in order: announcement, record handed over, idle, direct
    // transfer, then busy and idle for each request, and the end.
    const std::string r = Record();
    const size_t hlcr = r.find("GLYM HLCR"), vksi = r.find("sent GLYM VKSI err=0"), diwi = r.find("GLYM DIWI"),
                 end = r.find("GLYM end ");
    ASSERT_NE(hlcr, std::string::npos) << r;
    ASSERT_NE(vksi, std::string::npos) << r;
    EXPECT_NE(r.find("param=HlAp", hlcr), std::string::npos) << r;
    EXPECT_LT(hlcr, vksi);
    EXPECT_LT(vksi, r.find("GLYM CPVS"));
    EXPECT_LT(r.find("GLYM CPVS"), diwi);
    EXPECT_LT(diwi, end);
    EXPECT_EQ(r.find("GLYM", end + 1), std::string::npos) << "after 'end ':\n" << r.substr(end);
    EXPECT_EQ(ModeEvents(), (std::vector<std::string>{"0", "1", "0", "1", "0"})) << r;
    // Every file the card holds was asked for and landed whole; nothing else but the movie's
    // thumbnail side file was written.
    EXPECT_TRUE(LandedWhole({"IMG_0001.JPG", "IMG_0001.WAV", "IMG_0002.JPG", "IMG_0004.JPG", "IMG_0005.QXM",
                             "MOV_0003.AVI"}));
    for (const auto& [name, path] : Landed()) {
        // The folder's own marker (~/Pictures/.localized) is no import.
        const bool imported = fs::path(path).parent_path() != fs::path(dir / "home/Pictures");
        EXPECT_TRUE(!imported || name == "._MOV_0003.AVI" || fs::exists(card + "/DCIM/100VARDO/" + name)) << path;
    }
}

} // namespace
