// The PTP/IP door checked against an independent initiator: gphoto2 lists the camera, its
// files, downloads them byte-identical and fetches their thumbnails.
#include "testing/camera/PtpIpDoor.h"
#include "testing/camera/SimCamera.h"

#include "testing/camera/fixtures/CameraFixtures.h"
#include "testing/camera/fixtures/CameraFixtures.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using simcamtest::RunResult;

// Runs the gphoto2 program against a simulated camera served over PTP/IP on the loopback address,
// and runs the simulator's own program the same way. For each fixture test SetUp() makes a card
// and starts the door, Gphoto() runs the client as a child process in the out folder, and the test
// compares its output and the files it saved with the card. Faults must be set before Gphoto() is
// called, since it returns only when the client has ended.
class Gphoto2 : public ::testing::Test {
protected:
    void SetUp() override {
        card = dir / "card";
        simcamtest::MakeCard(card);
        // gphoto2 gets a home of its own, so the settings of the user running the tests play no
        // part.
        fs::create_directories(dir / "home");
        fs::create_directories(dir / "out");
        camera = std::make_unique<simcam::Camera>(card);
        // Port 0 lets the system choose, so the number is asked of the door in Gphoto(), after
        // Start().
        door = std::make_unique<simcam::PtpIpDoor>(*camera, 0);
        ASSERT_TRUE(door->Start());
    }
    void TearDown() override {
        if (door)
            door->Stop();
    }
    // gphoto2 sends the event connection to 15740 unless both ports are given.
    RunResult Gphoto(std::vector<std::string> args) {
        std::string port = std::to_string(door->port());
        std::vector<std::string> argv = {"gphoto2", "--port", "ptpip:127.0.0.1:" + port + ":" + port};
        argv.insert(argv.end(), args.begin(), args.end());
        // Downloads land in the working folder, out. The C locale keeps messages in the English
        // the tests search for.
        return simcamtest::Run(argv, dir / "out", {{"HOME", dir / "home"}, {"LANG", "C"}, {"LC_ALL", "C"}});
    }
    std::string In(const std::string& name) { return card + "/DCIM/100VARDO/" + name; }

    simcamtest::TempDir dir;
    std::string card;
    // Declared before the door so that it outlives it.
    std::unique_ptr<simcam::Camera> camera;
    std::unique_ptr<simcam::PtpIpDoor> door;
};

TEST_F(Gphoto2, SummaryListsTheCameraItsStorageAndProperties) {
    RunResult r = Gphoto({"--summary"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Manufacturer: Vardo"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Model: Vardo Test Camera"), std::string::npos);
    EXPECT_NE(r.out.find("Serial Number: 0123456789"), std::string::npos);
    EXPECT_NE(r.out.find("VolumeLabel: VARDO_CARD"), std::string::npos);
    // Property values come through GetDevicePropDesc.
    EXPECT_NE(r.out.find("value: 75% (75)"), std::string::npos);
    EXPECT_NE(r.out.find("'20060314T101520'"), std::string::npos);
    // Both handshakes carried gphoto2's own GUID and name.
    std::array<uint8_t, 16> zero{};
    EXPECT_NE(door->LastInitiatorGUID(), zero);
    EXPECT_FALSE(door->LastInitiatorName().empty());
}

TEST_F(Gphoto2, ListsAndDownloadsEveryFileByteIdenticalWithThumbnails) {
    RunResult list = Gphoto({"--list-files"});
    ASSERT_EQ(list.status, 0) << list.err;
    for (const char* name : {"IMG_0001.JPG", "IMG_0002.JPG", "MOV_0003.AVI", "IMG_0001.WAV"})
        EXPECT_NE(list.out.find(name), std::string::npos) << name << "\n" << list.out;
    // The THM is not listed to the host as a file of its own; it is served as the movie's
    // thumbnail.
    EXPECT_EQ(list.out.find("MOV_0003.THM"), std::string::npos);
    EXPECT_NE(list.out.find("640x480"), std::string::npos);

    RunResult get = Gphoto({"--get-all-files", "--get-all-thumbnails"});
    ASSERT_EQ(get.status, 0) << get.err;
    for (const char* name : {"IMG_0001.JPG", "IMG_0002.JPG", "MOV_0003.AVI", "IMG_0001.WAV"})
        EXPECT_EQ(simcamtest::ReadAll(dir / ("out/" + std::string(name))), simcamtest::ReadAll(In(name))) << name;
    // Thumbnails: the EXIF one as it stands in the file, the movie's THM, a made one that
    // decodes to at most 160 x 120.
    EXPECT_EQ(simcamtest::ReadAll(dir / "out/thumb_IMG_0002.jpg"),
              simcam::ExifThumbnail(simcamtest::ReadAll(In("IMG_0002.JPG"))));
    // gphoto2 names the thumbnail after the movie, .avi included, but the bytes are the THM's.
    EXPECT_EQ(simcamtest::ReadAll(dir / "out/thumb_MOV_0003.avi"), simcamtest::ReadAll(In("MOV_0003.THM")));
    uint32_t w = 0, h = 0;
    // The thumbnail of IMG_0001 has no counterpart on the card to compare with, so its size is
    // read from the JPEG itself.
    EXPECT_TRUE(simcam::JpegSize(simcamtest::ReadAll(dir / "out/thumb_IMG_0001.jpg"), &w, &h));
    EXPECT_EQ(w, 160u);
    EXPECT_EQ(h, 120u);
}

TEST_F(Gphoto2, ShortStallAndSmallPacketsStillDownload) {
    // Many small Data packets and a pause well inside gphoto2's patience.
    camera->WithFaults([](simcam::Faults& f) {
        f.dataPacketSize = 999;
        // The pause comes only if the movie is longer than 5000 bytes.
        f.stallAfterDataBytes = 5000;
        f.stallFor = std::chrono::milliseconds(300);
    });
    RunResult get = Gphoto({"--get-file", "/store_00010001/DCIM/100VARDO/MOV_0003.AVI"});
    ASSERT_EQ(get.status, 0) << get.err;
    EXPECT_EQ(simcamtest::ReadAll(dir / "out/MOV_0003.AVI"), simcamtest::ReadAll(In("MOV_0003.AVI")));
}

TEST_F(Gphoto2, RefusedHandshakeIsAnErrorForTheInitiator) {
    camera->WithFaults([](simcam::Faults& f) { f.initFailCommand = true; });
    RunResult r = Gphoto({"--summary"});
    EXPECT_NE(r.status, 0);
    EXPECT_FALSE(door->SessionActive());
}

TEST_F(Gphoto2, UploadGoesIntoTheCurrentFolder) {
    // Put in gphoto2's working folder, so the bare name in the command finds it.
    simcamtest::WriteAll(dir / "out/NOTE.TXT", {'h', 'i', '\n'});
    RunResult r = Gphoto({"--folder", "/store_00010001/DCIM/100VARDO", "--upload-file", "NOTE.TXT"});
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    EXPECT_EQ(simcamtest::ReadAll(In("NOTE.TXT")), (simcamtest::Bytes{'h', 'i', '\n'}));
}

TEST(SimcamProgram, ServesAFolderUntilStopped) {
    simcamtest::TempDir dir;
    simcamtest::MakeCard(dir / "card");
    fs::create_directories(dir / "home");
    std::string program = VARDO_SIMCAM;
    // 70000 is above 65535, the highest port; a bad command line ends the program with status 2.
    RunResult bad = simcamtest::Run({program, dir / "card", "70000"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("bad port"), std::string::npos);

    EXPECT_EQ(simcamtest::Run({program, "--direct", "sideways", dir / "card"}).status, 2);

    // Port 0 takes a free port, which the program prints once it listens. With --direct the
    // camera has the maker's extension and the property of its direct transfer (0xD048); a
    // camera that announces itself on the network has the maker's extension too, whose block
    // size (0xD02E) the camera SDK reads before it lists a camera.
    struct Case {
        std::vector<std::string> options;
        bool vendor, direct;
    };
    for (const Case& c : {Case{{}, false, false}, Case{{"--direct", "ex2"}, true, true},
                          Case{{"--announce", "0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9"}, true, false}}) {
        SCOPED_TRACE(c.options.empty() ? "plain" : c.options[0]);
        std::vector<std::string> args = {program};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), {dir / "card", "0", "Hand Camera"});
        fs::create_directories(dir / "bonjour");
        // The child inherits the variable at its start; it is unset right after, so that gphoto2
        // and the later children run without it.
        setenv("VARDO_BONJOUR_FAKE_DIR", (dir / "bonjour").c_str(), 1);
        int pid = simcamtest::Spawn(args, dir / "log");
        unsetenv("VARDO_BONJOUR_FAKE_DIR");
        ASSERT_GT(pid, 0);
        std::string line;
        // Waits up to 500 x 10 ms, 5 seconds, for a whole line: without the newline the port could
        // be read half written.
        for (int i = 0; i < 500 && line.find('\n') == std::string::npos; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            simcamtest::Bytes b = simcamtest::ReadAll(dir / "log");
            line.assign(b.begin(), b.end());
        }
        // The port is what stands between the last colon and the end of the line: a line ending in
        // ":5000" gives "5000".
        size_t colon = line.rfind(':');
        ASSERT_NE(colon, std::string::npos) << line;
        std::string port = line.substr(colon + 1, line.find('\n') - colon - 1);
        RunResult r = simcamtest::Run({"gphoto2", "--port", "ptpip:127.0.0.1:" + port + ":" + port, "--summary"},
                                      dir.path(), {{"HOME", dir / "home"}, {"LANG", "C"}, {"LC_ALL", "C"}});
        // SIGTERM must lead to an orderly exit: dying of the signal would make WIFEXITED false.
        kill(pid, SIGTERM);
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("Model: Hand Camera"), std::string::npos) << r.out;
        // Compared with the case's flag, so the property must also be missing where it is not
        // expected.
        EXPECT_EQ(r.out.find("(0xd02e)") != std::string::npos, c.vendor) << r.out;
        EXPECT_EQ(r.out.find("(0xd048)") != std::string::npos, c.direct) << r.out;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        // The next case polls the same path and could otherwise find this run's port in it.
        std::remove((dir / "log").c_str());
    }
}

} // namespace
