// The foreign formats the programs open, made by ffmpeg: raw DV through the DV importer, MPEG-4
// Part 2 files through the movie-file reader, their pictures drawn by the compositor through
// the libavcodec decompressors, against ffmpeg's own decode.
#include "testing/support/TestSupport.h"
#include "quickdraw/QDOffscreen.h"
#include "quicktime/ImageDecompression.h"
#include "quicktime/MovieCompositor.h"
#include "quicktime/MovieFile.h"
#include "quicktime/MovieImport.h"
#include "quicktime/Movies.h"
#include "toolbox/MacErrors.h"
#include "toolbox/MacMemory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Encodes a synthetic ffmpeg test clip for each row of the format table, opens it as a movie, and
// checks its sample count, codec type and duration. Chosen frames are then drawn into a 32-bit
// offscreen world and compared by PSNR with the raw ARGB that ffmpeg decodes from the same file,
// so ffmpeg is both the encoder and the reference. The row decides the way in: the movie-file
// reader or an importer. A separate test feeds the importer a truncated DV file and a junk one.
struct Format {
    const char* name;
    const char* file;
    std::vector<std::string> encode;  // ffmpeg arguments between the source and the output
    int width, height;
    OSType codec;
    bool movieFile;  // opened by the movie-file reader rather than an importer
};
// GoogleTest picks this overload up by argument type, so a failing case shows its name instead of
// a dump of the struct's bytes.
void PrintTo(const Format& f, std::ostream* os) { *os << f.name; }

const Format kFormats[] = {
    {"dv_ntsc", "clip.dv", {"-r", "30000/1001", "-c:v", "dvvideo", "-pix_fmt", "yuv411p", "-f", "dv"},
     720, 480, 'dvc ', false},
    {"dv_pal", "clip.dv", {"-r", "25", "-c:v", "dvvideo", "-pix_fmt", "yuv420p", "-f", "dv"},
     720, 576, 'dvcp', false},
    {"mp4", "clip.mp4", {"-r", "15", "-c:v", "mpeg4", "-q:v", "3", "-g", "6"}, 320, 240, 'mp4v', true},
};

// Both buffers hold 4-byte ARGB pixels; c starts at 1, so alpha never counts. Identical pictures
// would divide by zero, hence the fixed 99. The 40 dB asked for below means a mean squared error
// under 65025 / 10^4, about 6.5, or some 2.5 levels per channel.
double PSNR(const UInt8* a, const UInt8* b, size_t pixels) {
    double noise = 0;
    for (size_t i = 0; i < pixels; ++i)
        for (size_t c = 1; c < 4; ++c) {
            const double d = double(a[i * 4 + c]) - b[i * 4 + c];
            noise += d * d;
        }
    noise /= double(pixels * 3);
    return noise == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / noise);
}

class ForeignFormat : public ::testing::TestWithParam<Format> {
protected:
    void SetUp() override { EnterMovies(); }
    std::string Make(const Format& f) {
        const std::string out = dir.Path(f.file);
        // The format's own arguments follow the input and so act as output options. A failed run
        // is only recorded by EXPECT, and the path is returned all the same.
        std::vector<std::string> argv{"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                      "testsrc=size=" + std::to_string(f.width) + "x" +
                                          std::to_string(f.height) + ":rate=" + (f.codec == 'dvcp' ? "25" : "15"),
                                      "-t", "1.2"};
        argv.insert(argv.end(), f.encode.begin(), f.encode.end());
        argv.push_back(out);
        EXPECT_TRUE(vardo::test::RunCommand(argv).ok());
        return out;
    }
    Movie Open(const Format& f, const std::string& path) {
        Movie m = nullptr;
        if (f.movieFile) {
            short ref = 0;
            EXPECT_EQ(OpenMovieFileAtPath(path.c_str(), &ref, fsRdPerm), noErr);
            short id = 0;
            EXPECT_EQ(NewMovieFromFile(&m, ref, &id, nullptr, newMovieActive, nullptr), noErr);
            // The file is closed as soon as the movie is made, so the movie must reach its samples
            // later without this reference number.
            CloseMovieFile(ref);
        } else {
            EXPECT_EQ(vardo::qt::movieimport::ImportFileAsMovie(path.c_str(), 0, &m), noErr);
        }
        return m;
    }
    vardo::test::TempFolder dir;
};

TEST_P(ForeignFormat, OpensWithItsCodecAndDrawsFFmpegsPictures) {
    const Format& f = GetParam();
    const std::string path = Make(f);
    if (!f.movieFile) {
        // Starts false, so a call that leaves it untouched fails the check.
        Boolean asMovie = false;
        CanQuickTimeOpenFileAtPath(path.c_str(), nullptr, &asMovie, nullptr, 0);
        EXPECT_TRUE(asMovie);
    }
    // Passthrough writes one picture per decoded frame, with none doubled or dropped to even out
    // the rate, so picture k starts at byte k * pixels * 4 of the output.
    const vardo::test::CommandResult theirs = vardo::test::RunCommand(
        {"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-map", "0:v", "-fps_mode", "passthrough",
         "-sws_flags", "bicubic+accurate_rnd+full_chroma_int", "-f", "rawvideo", "-pix_fmt", "argb", "-"});
    ASSERT_TRUE(theirs.ok());
    const size_t pixels = size_t(f.width) * size_t(f.height);
    const long frames = long(theirs.out.size() / (pixels * 4));
    // The loop below draws frame index 11, so at least 12 pictures must exist.
    ASSERT_GE(frames, 12);

    Movie movie = Open(f, path);
    ASSERT_NE(movie, nullptr);
    Track track = GetMovieIndTrackType(movie, 1, VideoMediaType, movieTrackMediaType);
    ASSERT_NE(track, nullptr);
    Media media = GetTrackMedia(track);
    EXPECT_EQ(GetMediaSampleCount(media), frames);
    // Starts empty: GetMediaSampleDescription has to size the handle before it is dereferenced.
    ImageDescriptionHandle desc = reinterpret_cast<ImageDescriptionHandle>(NewHandle(0));
    GetMediaSampleDescription(media, 1, reinterpret_cast<SampleDescriptionHandle>(desc));
    EXPECT_EQ((**desc).cType, f.codec);
    DisposeHandle(reinterpret_cast<Handle>(desc));
    CodecInfo info{};
    EXPECT_EQ(GetCodecInfo(&info, f.codec, nullptr), noErr);
    const double seconds = double(GetMediaDuration(media)) / GetMediaTimeScale(media);
    EXPECT_NEAR(seconds, std::stod(vardo::test::FfprobeValue(path, "", "format=duration")), 0.05);

    Rect box{0, 0, SInt16(f.height), SInt16(f.width)};
    GWorldPtr world = nullptr;
    ASSERT_EQ(NewGWorld(&world, 32, &box, nullptr, nullptr, 0), noErr);
    const PixMap& pm = **GetGWorldPixMap(world);
    // The top two bits of a PixMap's rowBytes are flags and not part of the stride.
    const long rowBytes = pm.rowBytes & 0x3FFF;
    const TimeScale movieScale = GetMovieTimeScale(movie);
    // Forward, back across key frames, forward again, the last.
    for (long k : {0L, 1L, 8L, 3L, 4L, 11L, frames - 1}) {
        TimeValue mediaTime = 0, duration = 0;
        // Sample numbers count from 1, frame indices from 0.
        SampleNumToMediaTime(media, k + 1, &mediaTime, &duration);
        // Aims at the middle of the sample, so rounding between time scales can't land on a
        // neighbour. With a media scale of 15, a movie scale of 600 and one-unit samples, frame 8
        // gives 8.5 * 600 / 15 = 340, inside its span of 320 to 360.
        const TimeValue at = TimeValue((mediaTime + duration / 2.0) * movieScale / GetMediaTimeScale(media));
        ASSERT_EQ(vardo::qt::compositor::DrawFrame(movie, at, pm, nullptr), noErr) << k;
        std::vector<UInt8> ours(pixels * 4);
        // Copies row by row because the world's stride may be wider than the picture, while
        // ffmpeg's rows are packed.
        for (int y = 0; y < f.height; ++y)
            std::memcpy(ours.data() + size_t(y) * f.width * 4,
                        reinterpret_cast<const UInt8*>(pm.baseAddr) + y * rowBytes, size_t(f.width) * 4);
        const auto* expected = reinterpret_cast<const UInt8*>(theirs.out.data()) + size_t(k) * pixels * 4;
        EXPECT_GT(PSNR(ours.data(), expected, pixels), 40.0) << "frame " << k;
    }
    DisposeGWorld(world);
    DisposeMovie(movie);
}

// GoogleTest allows just letters, digits and underscores in these names, so new table rows must
// keep to them.
INSTANTIATE_TEST_SUITE_P(Formats, ForeignFormat, ::testing::ValuesIn(kFormats),
                         [](const auto& info) { return std::string(info.param.name); });

// A DV file cut inside a frame keeps its whole frames; a file that only looks like DV is no movie.
TEST(DVImport, CutFileKeepsWholeFramesAndGarbageIsRefused) {
    EnterMovies();
    vardo::test::TempFolder dir;
    const std::string path = dir.Path("cut.dv");
    ASSERT_TRUE(vardo::test::RunCommand({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                         "testsrc=size=720x576:rate=25", "-t", "0.4", "-c:v", "dvvideo",
                                         "-pix_fmt", "yuv420p", "-f", "dv", path})
                    .ok());
    std::vector<std::uint8_t> bytes = vardo::test::ReadBytes(path);
    // 0.4 s at 25 frames a second is 10 PAL frames of 144000 bytes. Cutting 50000 leaves 1390000
    // bytes: nine whole frames (1296000) and 94000 bytes of the tenth.
    ASSERT_EQ(bytes.size(), 10u * 144000u);
    bytes.resize(bytes.size() - 50000);
    ASSERT_TRUE(vardo::test::WriteFile(path, bytes));
    Movie movie = nullptr;
    ASSERT_EQ(vardo::qt::movieimport::ImportFileAsMovie(path.c_str(), 0, &movie), noErr);
    EXPECT_EQ(GetMediaSampleCount(GetTrackMedia(GetMovieIndTrack(movie, 1))), 9);
    DisposeMovie(movie);

    std::vector<std::uint8_t> junk(20000, 0x55);
    junk[0] = 0x1F;
    junk[1] = 0x07;
    junk[2] = 0x00;
    ASSERT_TRUE(vardo::test::WriteFile(dir.Path("junk.dv"), junk));
    // Clears the pointer to the disposed movie, so the last check shows that a refused import
    // yields none.
    movie = nullptr;
    EXPECT_NE(vardo::qt::movieimport::ImportFileAsMovie(dir.Path("junk.dv").c_str(), 0, &movie), noErr);
    EXPECT_EQ(movie, nullptr);
}

} // namespace
