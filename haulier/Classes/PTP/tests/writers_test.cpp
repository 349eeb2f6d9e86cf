#include "testing/support/TestSupport.h"
#include "haulier/Classes/PTP/PtpCmd.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/resource.h>

namespace fs = std::filesystem;

namespace {

class Writers : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(fTemp.path().empty());
        dir = fTemp.path();
    }
    static std::string Read(const fs::path& p) { return vardo::test::ReadFile(p.string()); }
    vardo::test::TempFolder fTemp;
    fs::path dir;
    PtpCmd cmd;
};

TEST_F(Writers, BlockPhasesWriteReceivedBytesAtTheirOffsets) {
    std::string path = dir / "IMG_0001.JPG";
    const char a[] = "AAAA", b[] = "BBBB", c[] = "CC";
    EXPECT_EQ(cmd.saveObjectFile(b, 4, 4, 4, 2, path), PtpCmd::kSaveNotOpen);  // nothing open yet
    EXPECT_EQ(cmd.saveObjectFile(a, 4, 0, 4, 1, path), PtpCmd::kSaveOK);
    EXPECT_EQ(cmd.saveObjectFile(b, 4, 4, 4, 2, path), PtpCmd::kSaveOK);
    // Until its last block the object has no name: a kill now leaves nothing under it.
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(vardo::test::RunCommand({"find", dir.string(), "-mindepth", "1"}).out, "");
    // The camera asked for 4 bytes but only 2 arrived: only those are written.
    EXPECT_EQ(cmd.saveObjectFile(c, 2, 8, 4, 3, path), PtpCmd::kSaveOK);
    EXPECT_EQ(Read(path), "AAAABBBBCC");
    EXPECT_EQ(cmd.saveObjectFile(c, 2, 0, 2, 3, path), PtpCmd::kSaveNotOpen);  // closed by phase 3
    // A file that holds the name is never replaced: the object fails, nothing of it is left.
    EXPECT_EQ(cmd.saveObjectFile(a, 4, 0, 3, 0, path), PtpCmd::kSaveWriteError);
    EXPECT_EQ(Read(path), "AAAABBBBCC");
    const std::string other = dir / "IMG_0002.JPG";
    EXPECT_EQ(cmd.saveObjectFile(a, 4, 0, 3, 0, other), PtpCmd::kSaveOK);
    EXPECT_EQ(Read(other), "AAA");
    // A dropped object leaves nothing either.
    const std::string dropped = dir / "IMG_0003.JPG";
    EXPECT_EQ(cmd.saveObjectFile(a, 4, 0, 4, 1, dropped), PtpCmd::kSaveOK);
    cmd.discardObjectFile();
    EXPECT_FALSE(fs::exists(dropped));
    EXPECT_EQ(cmd.saveObjectFile(b, 4, 4, 4, 3, dropped), PtpCmd::kSaveNotOpen);
    EXPECT_EQ(cmd.saveObjectFile(a, 4, 0, 4, 0, (dir / "no/such/dir/x").string()), PtpCmd::kSaveNotOpen);
}

TEST_F(Writers, AFailedWriteIsReportedAndThePartialFileRemoved) {
    std::string path = dir / "BIG.JPG";
    std::vector<char> data(64 * 1024, 'x');
    struct rlimit old;
    getrlimit(RLIMIT_FSIZE, &old);
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = {4096, old.rlim_max};
    setrlimit(RLIMIT_FSIZE, &small);
    int r = cmd.saveObjectFile(data.data(), data.size(), 0, UInt32(data.size()), 0, path);
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(r, PtpCmd::kSaveWriteError);
    EXPECT_FALSE(fs::exists(path));
}

TEST_F(Writers, SideFilesTakeTheFirstFreeSuffixAndNeverOverwrite) {
    std::string object = dir / "IMG_0001.QXM";
    std::ofstream(dir / "IMG_0001.THM") << "old";
    std::ofstream(dir / "IMG_0001_1.THM") << "old1";
    std::string out;
    ASSERT_TRUE(cmd.saveThumbFile("thumb", object, 5, &out));
    EXPECT_EQ(out, (dir / "IMG_0001_2.THM").string());
    EXPECT_EQ(Read(out), "thumb");
    EXPECT_EQ(Read(dir / "IMG_0001.THM"), "old");

    ASSERT_TRUE(cmd.qxmJpgtoTmpFile("jpeg", object, 4, &out));
    EXPECT_EQ(out, (dir / "IMG_0001.JPG").string());

    // Every candidate taken: the file fails and nothing existing is touched.
    std::string crowded = dir / "IMG_0002.QXM";
    std::ofstream(dir / "IMG_0002.THM") << "keep";
    for (int n = 1; n <= 9998; ++n)
        std::ofstream(dir / ("IMG_0002_" + std::to_string(n) + ".THM"));
    EXPECT_FALSE(cmd.saveThumbFile("new", crowded, 3, &out));
    EXPECT_EQ(Read(dir / "IMG_0002.THM"), "keep");
}

} // namespace
