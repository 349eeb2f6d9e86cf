// vardo-simcam --announce: the camera program announces its PTP/IP door on the fake Bonjour
// backend while it serves, and withdraws the announcement when it stops.
#include "testing/camera/fixtures/CameraFixtures.h"
#include "testing/camera/fixtures/CameraFixtures.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

namespace {

// Runs the camera program once for each case, with a fake Bonjour folder inside a fresh temporary
// directory, and checks the announcement file that appears there. Announcements lists the folder's
// .service files and gives an empty list when the folder cannot be opened, so the test uses it
// both to wait for the announcement and to see it gone. The line the program prints supplies the
// port to compare with the announced one. SIGTERM then ends the program, which must be waited for
// before the folder is looked at again.
std::vector<std::string> Announcements(const std::string& folder)
{
    std::vector<std::string> out;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string name = e->d_name;
            if (name.size() > 8 && name.compare(name.size() - 8, 8, ".service") == 0)
                out.push_back(folder + "/" + name);
        }
        closedir(d);
    }
    return out;
}

TEST(SimcamProgram, AnnouncesItsDoorWhileItServes)
{
    // "paired": the GUID of the card's registered pairing slot, in upper case, or an empty entry.
    simcamtest::Bytes record(256, 0);
    record[1] = 1;      // 256 bytes
    record[4] = 100;    // format word
    record[8] = 1;      // slot 1
    record[12] = 1;     // valid
    // The GUID takes the record's last 16 bytes, 240 to 255. The values 0xA0 to 0xAF, written in
    // order, give the A0A1A2A3-... entry that the third case expects.
    for (size_t i = 0; i < 16; ++i)
        record[240 + i] = uint8_t(0xA0 + i);
    struct Case {
        std::string guid;
        bool carriesGUID;
        std::string entry;  // the InitiatorGUID entry expected
        bool slot = false;  // the card holds `record` in slot 1
    };
    for (const Case& c : {Case {"0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9", true, "0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9"},
             Case {"any", false, ""}, Case {"paired", true, "A0A1A2A3-A4A5-A6A7-A8A9-AAABACADAEAF", true},
             Case {"paired", true, "", false}}) {
        SCOPED_TRACE(c.guid);
        simcamtest::TempDir dir;
        simcamtest::MakeCard(dir / "card");
        if (c.slot)
            simcamtest::WriteAll(dir / "card/.pairing-slot-1", record);
        mkdir((dir / "bonjour").c_str(), 0700);
        setenv("VARDO_BONJOUR_FAKE_DIR", (dir / "bonjour").c_str(), 1);
        int pid = simcamtest::Spawn({VARDO_SIMCAM, "--announce", c.guid, dir / "card", "0", "Hand Camera"}, dir / "log");
        unsetenv("VARDO_BONJOUR_FAKE_DIR");
        ASSERT_GT(pid, 0);
        std::string line;
        // Waits up to 500 x 10 ms, about 5 s, for both a whole line in the log and an announcement
        // file; the port and the file are both read below.
        for (int i = 0; i < 500 && (line.find('\n') == std::string::npos || Announcements(dir / "bonjour").empty());
             ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            simcamtest::Bytes b = simcamtest::ReadAll(dir / "log");
            line.assign(b.begin(), b.end());
        }
        auto files = Announcements(dir / "bonjour");
        ASSERT_EQ(files.size(), 1u) << line;
        simcamtest::Bytes b = simcamtest::ReadAll(files[0]);
        std::string text(b.begin(), b.end());
        std::string port = line.substr(line.rfind(':') + 1, line.find('\n') - line.rfind(':') - 1);
        EXPECT_NE(text.find("type=_ptp._tcp.\n"), std::string::npos) << text;
        EXPECT_NE(text.find("port=" + port + "\n"), std::string::npos) << text;
        EXPECT_NE(text.find("txt=ModelName=Hand Camera\n"), std::string::npos) << text;
        EXPECT_EQ(text.find("txt=InitiatorGUID=" + c.entry + "\n") != std::string::npos, c.carriesGUID) << text;
        // Tells no entry at all ("any") from an empty one ("paired" without a registered slot).
        EXPECT_EQ(text.find("InitiatorGUID") != std::string::npos, c.carriesGUID) << text;

        kill(pid, SIGTERM);
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_TRUE(Announcements(dir / "bonjour").empty());
    }
}

} // namespace
