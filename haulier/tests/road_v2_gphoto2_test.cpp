// The files a version-2 selection lands over the USB door, through real processes, against an
// independent initiator: gphoto2 downloading the same card over the camera's PTP/IP door. Each
// file both hold is the same, byte for byte.
#include "haulier/tests/support/RoadV2.h"

#include "testing/camera/PtpIpDoor.h"
#include "testing/camera/SimCamera.h"
#include "testing/support/MissingTool.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

using namespace roadtest;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

class RoadV2AgainstGphoto2 : public RoadV2 {
protected:
    void SetUp() override {
        if (!vardo::test::ToolInstalled("gphoto2"))
            VARDO_MISSING_TOOL() << "gphoto2 is not installed";
        std::vector<UInt8> raw = NoisePicture(300000, 5);
        raw[0] = 'Q', raw[1] = 'X';  // a raw file of the maker's form is no JPEG
        AddToCard("IMG_0005.QXM", raw);
        RoadV2::SetUp();
    }
};

TEST_F(RoadV2AgainstGphoto2, EachFileBothDownloadIsTheSame) {
    const std::vector<std::string> wanted = {"IMG_0001.JPG", "IMG_0001.WAV", "IMG_0002.JPG", "IMG_0005.QXM",
                                             "MOV_0003.AVI"};
    hub = StartHub();
    ASSERT_TRUE(WaitFor([&] { return Recorded("GLYM DIWI"); })) << Record();
    Select(wanted);
    Request(1, 0);
    ASSERT_TRUE(WaitFor([&] { return SeriesEnded(1); }, 120s)) << Record();
    kill(hub, SIGUSR1);
    ASSERT_TRUE(WaitFor([&] { return Recorded("GLYM end "); })) << Record();
    std::map<std::string, std::string> haulier;
    for (const auto& [relative, path] : Landed())
        haulier[fs::path(path).filename().string()] = path;
    for (const std::string& name : wanted)
        EXPECT_TRUE(haulier.count(name)) << name;

    // gphoto2 takes every file of the same card from a camera of its own.
    simcam::Camera other(card);
    simcam::PtpIpDoor door(other, 0);
    ASSERT_TRUE(door.Start());
    const std::string port = std::to_string(door.port());
    const std::string out = dir / "gphoto2";
    fs::create_directories(out);
    fs::create_directories(dir / "gphoto2-home");
    const simcamtest::RunResult r = simcamtest::Run(
        {"gphoto2", "--port", "ptpip:127.0.0.1:" + port + ":" + port, "--get-all-files"}, out,
        {{"HOME", dir / "gphoto2-home"}, {"LANG", "C"}, {"LC_ALL", "C"}});
    door.Stop();
    ASSERT_EQ(r.status, 0) << r.err;
    std::set<std::string> compared;
    for (const auto& entry : fs::directory_iterator(out)) {
        const std::string name = entry.path().filename().string();
        auto at = haulier.find(name);
        if (at == haulier.end())
            continue;
        compared.insert(name);
        EXPECT_TRUE(vardo::test::RunCommand({"cmp", "-s", entry.path().string(), at->second}).ok()) << name;
    }
    // gphoto2 fetches every format of the selection: the pictures, the memo, the raw file and
    // the movie.
    for (const std::string& name : wanted)
        EXPECT_TRUE(compared.count(name)) << name << " not compared";
}

} // namespace
