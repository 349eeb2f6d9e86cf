// The stand-in's sound converters {'spit','aASF','VRDO'} and {'spit','m2AS','VRDO'}: a camera
// ASF movie's sound written as WAVE through ConvertMovieToFile, against ffmpeg's decode.
#include "testing/support/FileSpecs.h"
#include "testing/support/asf/AsfFixtures.h"
#include "testing/support/asf/AsfFixtures.h"

#include "quicktime/MovieExport.h"
#include "quicktime/MovieFileSpec.h"
#include "quicktime/MovieImport.h"
#include "toolbox/MacErrors.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

using namespace asftest;

namespace {

struct Converter {
    const char* name;
    OSType subtype;
};
// GoogleTest finds this by argument lookup and shows the name in its messages instead of the raw
// bytes of the struct.
void PrintTo(const Converter& c, std::ostream* os) { *os << c.name; }

// Zero flags and mask leave the match to type, subtype and manufacturer. The result is null if no
// such component is registered; otherwise the caller closes it.
ComponentInstance OpenConverter(OSType subtype) {
    ComponentDescription want{MovieExportType, subtype, 'VRDO', 0, 0};
    Component c = FindNextComponent(nullptr, &want);
    return c ? OpenComponent(c) : nullptr;
}

// Reads the bytes in the host's order and drops an odd last one: 5 bytes give 2 samples.
std::vector<short> S16(const std::string& bytes) {
    std::vector<short> v(bytes.size() / 2);
    std::memcpy(v.data(), bytes.data(), v.size() * 2);
    return v;
}

// Points TMPDIR at a folder inside the test's own directory, so that temporary files a conversion
// leaves there can be found afterwards.
class SoundConverter : public ::testing::TestWithParam<Converter> {
protected:
    void SetUp() override {
        temp = dir.Path("tmp");
        std::filesystem::create_directories(temp);
        ::setenv("TMPDIR", temp.c_str(), 1);
        EnterMovies();
    }
    void TearDown() override { ::unsetenv("TMPDIR"); }
    bool TempFolderEmpty() const {
        // Only regular files count, at any depth; empty folders left behind are accepted.
        for (const auto& e : std::filesystem::recursive_directory_iterator(temp))
            if (e.is_regular_file()) {
                ADD_FAILURE() << "left behind: " << e.path();
                return false;
            }
        return true;
    }
    TempDir dir;
    std::string temp;
};

TEST_P(SoundConverter, WritesTheMoviesSoundAsWave) {
    const Clip& clip = Clips().back();  // Layer II: ffmpeg's decode is the oracle within 1 LSB
    // The tolerance of one step below holds for this codec, so a change in the order of Clips()
    // has to fail here.
    ASSERT_STREQ(clip.codec, "mp2");
    const std::string asf = MakeASF(dir, clip, 2.0);
    Movie movie = nullptr;
    ASSERT_EQ(vardo::qt::movieimport::ImportFileAsMovie(asf.c_str(), 0, &movie), noErr);
    ComponentInstance converter = OpenConverter(GetParam().subtype);
    ASSERT_NE(converter, nullptr);
    const std::string wav = dir.Path("out.wav");
    FSSpec spec = vardo::test::SpecOf(wav);
    ASSERT_EQ(ConvertMovieToFile(movie, nullptr, &spec, 'WAVE', 'TVOD', -1, nullptr, 0x80000000,
                                 converter),
              noErr);
    // The converter and the movie are released first, so a temporary file that either keeps while
    // open does not count as left behind.
    CloseComponent(converter);
    DisposeMovie(movie);
    EXPECT_TRUE(TempFolderEmpty());
    EXPECT_EQ(asftest::Run({"ffprobe", "-v", "error", "-show_entries", "stream=codec_name,sample_rate,channels",
                   "-of", "csv=p=0", wav}),
              "pcm_s16le," + std::to_string(clip.rate) + "," + std::to_string(clip.channels) + "\n");
    // Both files are turned into raw samples, so headers play no part in the comparison.
    const auto ours = S16(asftest::Run({"ffmpeg", "-nostdin", "-v", "error", "-i", wav, "-f", "s16le", "-"}));
    const auto theirs = S16(asftest::Run({"ffmpeg", "-nostdin", "-v", "error", "-i", asf, "-map", "0:a", "-f",
                                 "s16le", "-"}));
    ASSERT_GT(theirs.size(), 0u);
    const size_t n = std::min(ours.size(), theirs.size());
    // The lengths may differ by one Layer II frame, which is 1152 samples per channel. The vectors
    // are interleaved, so for two channels that allows 2304 values.
    EXPECT_LE(std::max(ours.size(), theirs.size()) - n, size_t(1152 * clip.channels));
    int worst = 0;
    // The operands are promoted to int, so even 32767 - (-32768) = 65535 does not overflow.
    for (size_t i = 0; i < n; ++i)
        worst = std::max(worst, std::abs(ours[i] - theirs[i]));
    EXPECT_LE(worst, 1);
}

// The client's stop answer ends the conversion with that code, leaving no file behind.
TEST_P(SoundConverter, StopFromTheProgressProcLeavesNothing) {
    const std::string asf = MakeASF(dir, Clips()[2], 1.0);
    Movie movie = nullptr;
    ASSERT_EQ(vardo::qt::movieimport::ImportFileAsMovie(asf.c_str(), 0, &movie), noErr);
    // Stops once at the first update and once at the third, on the same movie, so a stopped
    // conversion must also leave the movie usable.
    for (int stopAt : {1, 3}) {
        // The progress procedure is a plain function pointer, so its lambda cannot capture and
        // reaches these two as statics. They keep their values between passes and are therefore
        // set again each time.
        static int updates;
        updates = 0;
        static int limit;
        limit = stopAt;
        SetMovieProgressProc(
            movie,
            [](Movie, short message, short, Fixed, long) -> OSErr {
                // Other messages are not counted, because the comparison comes first. With a limit
                // of 3, updates one and two continue and the third answers -2019; later ones would
                // answer it too.
                return message == movieProgressUpdatePercent && ++updates >= limit ? OSErr(-2019)
                                                                                   : OSErr(noErr);
            },
            0);
        ComponentInstance converter = OpenConverter(GetParam().subtype);
        ASSERT_NE(converter, nullptr);
        const std::string wav = dir.Path("stopped.wav");
        FSSpec spec = vardo::test::SpecOf(wav);
        EXPECT_EQ(ConvertMovieToFile(movie, nullptr, &spec, 'WAVE', 'TVOD', -1, nullptr, 0x80000000,
                                     converter),
                  -2019)
            << "stop at update " << stopAt;
        CloseComponent(converter);
        // A missing file and an empty one both pass; only written data fails.
        EXPECT_FALSE(std::filesystem::exists(wav) && std::filesystem::file_size(wav) > 0);
        EXPECT_TRUE(TempFolderEmpty());
    }
    DisposeMovie(movie);
}

// Runs both tests for each subtype. The names become part of the test names, so they may hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Converters, SoundConverter,
                         ::testing::Values(Converter{"aASF", 'aASF'}, Converter{"m2AS", 'm2AS'}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
