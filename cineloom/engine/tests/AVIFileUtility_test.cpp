/*
 * Checks the dumps that AVIFileUtility writes beside an AVI file, and the static builders that
 * format single lines of the header text. The dump tests put their input into the fixture's
 * temporary directory, wrap it in an MjpegBlock, run the dump and read back a file named after the
 * input plus a suffix such as _header.txt or _video.dat. Header text is compared with a golden
 * file or searched for its block lines, data dumps with the chunks that went into the AVI. The
 * failure tests check that a failed run leaves an old dump untouched and adds no other file.
 */
#include "cineloom/engine/AVIFileUtility.h"

#include "cineloom/engine/tests/support/AviFixtures.h"
#include "toolbox/MacErrors.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sys/resource.h>
#include <sys/wait.h>
#include <csignal>
#include <unistd.h>

using namespace avitest;

namespace {

std::string Text(std::vector<uint8_t> const& bytes) { return std::string(bytes.begin(), bytes.end()); }

// From the source tree the build names: a compiler cache may make __FILE__ relative to the
// build folder.
std::string GoldenPath(char const* name) {
    return std::string(VARDO_SOURCE_DIR) + "/cineloom/engine/tests/golden/" + name;
}

// GoogleTest makes a new fixture object for each test, so every test has its own TempDir and can
// count the directory's entries.
class AVIDump : public ::testing::Test {
protected:
    TempDir dir;
    AVIFileUtility utility;
};

} // namespace

TEST_F(AVIDump, HeaderTextMatchesTheGoldenFileAndIsReplacedOnASecondRun) {
    std::string path = dir.Path("ramp.avi");
    WriteFile(path, BuildAvi(RampAvi(2, 101, 534)));
    std::string header = path + "_header.txt";
    WriteFile(header, {'o', 'l', 'd'});
    // The first run replaces a foreign file, the second the dump's own output; text appended to
    // either would differ from the golden file.
    for (int run = 0; run < 2; ++run) {
        MjpegBlock piece(path);
        ASSERT_EQ(utility.DumpAVIHeader(&piece), noErr);
        EXPECT_EQ(Text(ReadBytes(header)), Text(ReadBytes(GoldenPath("ramp.avi_header.txt"))));
    }
}

// A piece named by FSSpec or FSRef dumps beside its file; the text file is typed for the
// Finder as text of this program.
TEST_F(AVIDump, PieceNamedByTheFileManagerGetsATypedTextFile) {
    std::string path = dir.Path("ramp.avi");
    WriteFile(path, BuildAvi(RampAvi(2, 101, 534)));
    FSSpec spec = SpecIn(dir.path(), "ramp.avi");
    FSRef ref;
    ASSERT_EQ(FSpMakeFSRef(&spec, &ref), noErr);
    MjpegBlock bySpec(&spec), byRef(&ref);
    // Both pieces name one file, so the second round overwrites the first round's dump. The shared
    // golden file shows that the text does not depend on how the piece was named.
    for (MjpegBlock* piece : {&bySpec, &byRef}) {
        ASSERT_EQ(utility.DumpAVIHeader(piece), noErr);
        EXPECT_EQ(Text(ReadBytes(path + "_header.txt")), Text(ReadBytes(GoldenPath("ramp.avi_header.txt"))));
        FSSpec header = SpecIn(dir.path(), "ramp.avi_header.txt");
        FInfo info{};
        ASSERT_EQ(FSpGetFInfo(&header, &info), noErr);
        EXPECT_EQ(info.fdType, OSType('TEXT'));
        EXPECT_EQ(info.fdCreator, OSType('RUVA'));
    }
    FSRef dat;
    // The suffix goes after the whole file name, extension included: ramp.avi gives
    // ramp.avi_video.dat.
    ASSERT_EQ(utility.CreateFileWithSuffix(&bySpec, CFSTR("_video.dat"), &dat), noErr);
    EXPECT_TRUE(FileExists(path + "_video.dat"));
}

TEST_F(AVIDump, OpenDMLPieceGetsOneBlockLinePerStandardIndex) {
    SyntheticAvi s = RampAvi(4, 100, 534);
    std::string plain = dir.Path("plain.avi");
    WriteFile(plain, BuildAvi(s));
    // BuildOpenDML takes its headers as raw bytes; parsing a plain AVI of the same chunks supplies
    // them.
    MjpegBlock parsed(plain);
    ASSERT_EQ(parsed.parseAVIFile(), noErr);
    auto bytes = [](auto const& r) {
        auto p = reinterpret_cast<uint8_t const*>(&r);
        return std::vector<uint8_t>(p, p + sizeof r);
    };
    AviHeaders h{bytes(parsed.fMainHeader), bytes(parsed.fVideoStreamHeader), bytes(parsed.fBitmapInfo),
                 bytes(parsed.fAudioStreamHeader), bytes(parsed.fPCMFormat)};
    std::string path = dir.Path("odml.avi");
    WriteFile(path, BuildOpenDML(h, s.chunks, 2));
    MjpegBlock piece(path);
    ASSERT_EQ(utility.DumpAVIHeader(&piece), noErr);
    std::string text = Text(ReadBytes(path + "_header.txt"));
    EXPECT_NE(text.find("-- RIFF 0(videoOrigin"), std::string::npos);
    EXPECT_NE(text.find("-- RIFF 1(videoOrigin"), std::string::npos);
    // Two RIFFs give blocks 0 and 1. The shorter search text finds a third block whatever follows
    // its number.
    EXPECT_EQ(text.find("-- RIFF 2("), std::string::npos);
}

// A dump that fails leaves the old dump as it was (and no dump when there was none), with no
// work file beside it.
TEST_F(AVIDump, FailedParseKeepsTheOldDump) {
    std::string path = dir.Path("bad.avi");
    // A complete 12-byte RIFF whose form is WAVE instead of AVI, so the parse refuses it with
    // 1000.
    WriteFile(path, {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V', 'E'});
    // The round without a dump has to come first, as the file planted in the second round stays in
    // the directory.
    for (bool hadDump : {false, true}) {
        SCOPED_TRACE(hadDump);
        if (hadDump)
            WriteFile(path + "_header.txt", {'o', 'l', 'd'});
        MjpegBlock piece(path);
        EXPECT_EQ(utility.DumpAVIHeader(&piece), 1000);
        EXPECT_EQ(FileExists(path + "_header.txt"), hadDump);
        if (hadDump) {
            EXPECT_EQ(Text(ReadBytes(path + "_header.txt")), "old");
        }
        // Counting entries catches a leftover under any name: bad.avi alone gives 1, with the old
        // dump 2.
        size_t entries = 0;
        for ([[maybe_unused]] auto const& e : std::filesystem::directory_iterator(dir.path()))
            ++entries;
        EXPECT_EQ(entries, hadDump ? 2u : 1u);
    }
}

// Data dumps cut short by the file size limit (a full disk alike) keep the old dumps whole.
TEST_F(AVIDump, DataDumpCutShortKeepsTheOldDump) {
    std::string path = dir.Path("long.avi");
    WriteFile(path, BuildAvi(RampAvi(100, 4000, 500)));
    WriteFile(path + "_video.dat", {'o', 'l', 'd'});
    // The limit is set in a child process, because in this one it would also hit the tests that
    // run later.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // SIGXFSZ ends a process by default; once ignored, a write over the limit fails with EFBIG
        // and the dump can report it. The 100 video chunks of 4000 bytes make 400000 bytes, four
        // times the limit.
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit{100000, 100000};
        setrlimit(RLIMIT_FSIZE, &limit);
        MjpegBlock piece(path);
        // _exit ends the child without returning into GoogleTest or flushing output buffers copied
        // from the parent.
        _exit(utility.DumpMoviData(&piece, 1, 0, 0) == noErr ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // A child killed by a signal fails here, so the exit status 1 below means that the dump itself
    // returned an error.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(Text(ReadBytes(path + "_video.dat")), "old");
    size_t entries = 0;
    for ([[maybe_unused]] auto const& e : std::filesystem::directory_iterator(dir.path()))
        ++entries;
    EXPECT_EQ(entries, 2u);
}

TEST_F(AVIDump, DataDumpsHoldEveryChunkBackToBack) {
    SyntheticAvi s = RampAvi(2, 101, 500);
    std::string path = dir.Path("d.avi");
    WriteFile(path, BuildAvi(s));
    MjpegBlock piece(path);
    ASSERT_EQ(utility.DumpMoviData(&piece, 1, 1, 1), noErr);
    std::vector<uint8_t> wav = ReadBytes(path + "_audio.wav");
    // 44 header bytes plus two audio chunks of 500. The RIFF size at byte 4 leaves out the first 8
    // bytes, 1044 - 8 = 1036, and the data size at byte 40 is 1000; both fit in the two low bytes
    // read here.
    ASSERT_EQ(wav.size(), 1044u);
    EXPECT_EQ(wav[4] | wav[5] << 8, 1036);
    EXPECT_EQ(wav[40] | wav[41] << 8, 1000);
    EXPECT_EQ(std::vector<uint8_t>(wav.begin() + 44, wav.begin() + 544), s.chunks[1].data);
    std::vector<uint8_t> video = ReadBytes(path + "_video.dat");
    std::vector<uint8_t> expected = s.chunks[0].data;
    // Chunks 0 and 2 are the video ones. Their length of 101 is odd, yet the dump holds 202 bytes,
    // with no pad byte after either.
    expected.insert(expected.end(), s.chunks[2].data.begin(), s.chunks[2].data.end());
    EXPECT_EQ(video, expected);
    EXPECT_EQ(FfprobeValue(path + "_audio.wav", "a:0", "stream=sample_rate"), "8000");

    MjpegBlock again(path);
    // With the last argument 0 the audio goes to _audio.dat as bare samples, without the 44-byte
    // WAV header.
    ASSERT_EQ(utility.DumpMoviData(&again, 0, 1, 0), noErr);
    EXPECT_EQ(ReadBytes(path + "_audio.dat").size(), 1000u);
}

TEST(AVIDumpText, LineBuildersMeasureCutAndPrint) {
    // A null buffer only measures. The buffer then gets one byte more than the measured length,
    // for the terminator.
    long length = 0;
    AVIFileUtility::DumpFOURCCValue("code", 0x00006261, nullptr, &length); // 'ab' and two zero bytes
    std::vector<char> text(size_t(length) + 1);
    length = long(text.size());
    AVIFileUtility::DumpFOURCCValue("code", 0x00006261, text.data(), &length);
    EXPECT_STREQ(text.data(), "code = 'ab'(0x00006261)\n");
    char small[8];
    // Eight bytes hold seven characters and the terminator, so the line is cut after "dwRate " and
    // the length comes back as 7.
    length = sizeof small;
    AVIFileUtility::DumpDWORDValue("dwRate", 15, small, &length);
    EXPECT_STREQ(small, "dwRate ");
    EXPECT_EQ(length, 7);
    char buffer[64];
    length = sizeof buffer;
    // The same 32 bits are printed twice, signed in decimal and then as unsigned hex.
    AVIFileUtility::DumpLONGValue("biHeight", -1, buffer, &length);
    EXPECT_STREQ(buffer, "biHeight = -1(0xffffffff)\n");
    length = sizeof buffer;
    AVIFileUtility::DumpQUADWORDValue("q", 0x0000000100000002ULL, buffer, &length);
    EXPECT_STREQ(buffer, "q = (0x0000000100000002)\n");
}
