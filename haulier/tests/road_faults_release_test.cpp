// The camera taken away and given back through the SDK's arbitration server in the middle of an
// import, as real processes: a second application asks the server for the camera, the server
// has the program release it (the picture in transfer is given up, its cut-off file removed, the
// camera's own mode restored), and when the other application lets it go the program opens it
// again and imports as before.
#include "haulier/tests/support/RoadFixture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace {

using namespace roadtest;
using namespace std::chrono_literals;

// The second application: the SDK's sharing peer, one command a line through a pipe, its
// answers in a file.
class OtherApplication {
public:
    explicit OtherApplication(const std::string& dir) : fOut(dir + "/peer.out") {
        const std::string fifo = dir + "/peer.in";
        mkfifo(fifo.c_str(), 0600);
        fPid = simcamtest::Spawn({"/bin/sh", "-c", "exec \"$0\" < \"$1\"", SHARING_PEER, fifo}, fOut);
        fIn = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    }
    ~OtherApplication() {
        if (fIn >= 0)
            close(fIn);
        if (fPid > 0) {
            kill(fPid, SIGTERM);
            waitpid(fPid, nullptr, 0);
        }
    }
    void Say(const std::string& line) {
        const std::string l = line + "\n";
        ASSERT_EQ(write(fIn, l.data(), l.size()), ssize_t(l.size()));
    }
    // How many lines of its output are that line.
    size_t Heard(const std::string& line) {
        const std::string out = "\n" + vardo::test::ReadFile(fOut);
        size_t n = 0;
        for (size_t at = out.find("\n" + line + "\n"); at != std::string::npos; at = out.find("\n" + line + "\n", at + 1))
            ++n;
        return n;
    }
    std::string Output() { return vardo::test::ReadFile(fOut); }

private:
    std::string fOut;
    pid_t fPid = -1;
    int fIn = -1;
};

TEST_F(RoadWithABigPicture, TheServerTakesTheCameraMidPictureAndGivesItBack) {
    const int before = EventEmulateMode(camera);
    ASSERT_GE(before, 0);
    ASSERT_NE(before, 4);
    hub = StartHub();
    ASSERT_TRUE(WaitFor([&] { return Recorded("GLYM DIWI"); })) << Record();
    const pid_t program = ProgramPid();
    ASSERT_GT(program, 0);
    OtherApplication other(dir / "");
    ASSERT_TRUE(WaitFor([&] { return other.Heard("ready") == 1; }, 20s)) << other.Output();
    other.Say("start 1");
    ASSERT_TRUE(WaitFor([&] { return other.Heard("result 00000000") == 1; }, 20s)) << other.Output();
    // Blocks of 64 KiB, so the picture takes many of them.
    SetProp(camera, 0xD02E, {0x00, 0x00, 0x01, 0x00});
    ASSERT_TRUE(AskFor("IMG_0009.JPG"));
    ASSERT_TRUE(WaitFor([&] { return WritingAPicture(); })) << Record();
    // The other application asks for the camera, the holder to release it first: the program
    // releases it within the server's wait, and that application has it.
    other.Say("open 0");
    ASSERT_TRUE(WaitFor([&] { return other.Heard("result 00000000") == 2; }, 40s)) << other.Output() << Record();
    EXPECT_EQ(EventEmulateMode(camera), before) << "the camera's own mode is restored";
    EXPECT_TRUE(WaitFor([&] { return Landed().empty(); }, 20s)) << "a cut-off file was left";
    EXPECT_EQ(kill(program, 0), 0) << "the program stays for the camera's return";
    EXPECT_FALSE(Recorded("GLYM end ")) << Record();
    // Given back: the program opens it again, the camera is in direct transfer once more and
    // a request lands.
    other.Say("close");
    ASSERT_TRUE(WaitFor([&] { return other.Heard("result 00000000") == 3; }, 20s)) << other.Output();
    ASSERT_TRUE(WaitFor([&] { return EventEmulateMode(camera) == 4; }, 40s)) << Record();
    ASSERT_TRUE(AskFor("IMG_0002.JPG"));
    ASSERT_TRUE(WaitFor([&] { return LandedWhole("IMG_0002.JPG"); })) << Record();
    // The finish event still ends it, the camera's mode restored.
    ASSERT_TRUE(WaitFor([&] {
        const std::string now = Record();
        const size_t busy = now.rfind("param=1");
        return busy != std::string::npos && now.find("param=0", busy) != std::string::npos;
    })) << Record();
    kill(hub, SIGUSR1);
    ASSERT_TRUE(WaitFor([&] { return Recorded("GLYM end "); })) << Record();
    EXPECT_TRUE(WaitFor([&] { return kill(program, 0) != 0 || ProgramPid() == 0; }, 30s)) << Record();
    EXPECT_EQ(EventEmulateMode(camera), before);
}

} // namespace
