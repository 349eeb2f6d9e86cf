// The ASF importer stand-in, loaded from the component folder, against ffprobe.
#include "testing/support/asf/AsfFixtures.h"
#include "testing/support/asf/AsfFixtures.h"

#include "quickdraw/QDOffscreen.h"
#include "quicktime/ImageDecompression.h"
#include "quicktime/MovieCompositor.h"
#include "quicktime/MovieImport.h"
#include "toolbox/MacErrors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>

using namespace asftest;

namespace {

// The sum of ffprobe's packet durations of the video and of the sound stream, read in one pass.
struct Durations {
    double video = 0, audio = 0;
};
Durations ProbeDurations(const std::string& path) {
    std::istringstream out(Run({"ffprobe", "-v", "error", "-show_entries", "packet=codec_type,duration_time", "-of",
                                "csv=p=0", path}));
    Durations total;
    for (std::string line; std::getline(out, line);) {
        const size_t comma = line.find(',');
        if (comma == std::string::npos || line.compare(comma + 1, std::string::npos, "N/A") == 0)
            continue;
        const double seconds = std::stod(line.substr(comma + 1));
        if (line.compare(0, comma, "video") == 0)
            total.video += seconds;
        else if (line.compare(0, comma, "audio") == 0)
            total.audio += seconds;
    }
    return total;
}

Track TrackOfType(Movie movie, OSType type) {
    for (long i = 1; i <= GetMovieTrackCount(movie); ++i) {
        Track t = GetMovieIndTrack(movie, i);
        OSType mediaType = 0;
        GetMediaHandlerDescription(GetTrackMedia(t), &mediaType, nullptr, nullptr);
        if (mediaType == type)
            return t;
    }
    return nullptr;
}

class ImportTest : public ::testing::TestWithParam<Clip> {};

TEST_P(ImportTest, OpensWithVideoAndSoundTracksOfFFprobesDurations) {
    TempDir dir;
    std::string path = MakeASF(dir, GetParam());
    ASSERT_FALSE(path.empty());
    EnterMovies();
    Boolean asMovie = false;
    CanQuickTimeOpenFileAtPath(path.c_str(), nullptr, &asMovie, nullptr, 0);
    EXPECT_TRUE(asMovie);
    Movie movie = nullptr;
    ASSERT_EQ(vardo::qt::movieimport::ImportFileAsMovie(path.c_str(), 0, &movie), noErr);
    ASSERT_EQ(GetMovieTrackCount(movie), 2);
    Track video = TrackOfType(movie, 'vASF');
    Track sound = TrackOfType(movie, 'aASF');
    ASSERT_NE(video, nullptr);
    ASSERT_NE(sound, nullptr);
    EXPECT_TRUE(MediaHasCharacteristicBool(GetTrackMedia(sound), AudioMediaCharacteristic));
    EXPECT_TRUE(MediaHasCharacteristicBool(GetTrackMedia(video), VisualMediaCharacteristic));
    Media a = GetTrackMedia(sound);
    EXPECT_EQ(GetMediaTimeScale(a), GetParam().rate);
    const Durations probed = ProbeDurations(path);
    ASSERT_GT(probed.audio, 0);
    ASSERT_GT(probed.video, 0);
    const double soundSeconds = double(GetMediaDuration(a)) / GetMediaTimeScale(a);
    EXPECT_NEAR(soundSeconds, probed.audio, 0.001);
    Media v = GetTrackMedia(video);
    const double videoSeconds = double(GetMediaDuration(v)) / GetMediaTimeScale(v);
    EXPECT_NEAR(videoSeconds, probed.video, 0.07);
    short refs = 0;
    GetMediaDataRefCount(a, &refs);
    EXPECT_EQ(refs, 2);
    Fixed w = 0, h = 0;
    GetTrackDimensions(video, &w, &h);
    EXPECT_EQ(w >> 16, 320);
    EXPECT_EQ(h >> 16, 240);
    DisposeMovie(movie);
}

INSTANTIATE_TEST_SUITE_P(Clips, ImportTest, ::testing::ValuesIn(Clips()),
                         [](const auto& info) { return std::string(info.param.name); });

// Peak signal to noise ratio of two pictures' colour bytes (A,R,G,B; alpha left out).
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

// The composed picture at a time: the 'vASF' track decodes through the stand-in's
// decompressor, forward from the last frame or from the key frame before a jump.
TEST(ASFPictures, CompositionAtATimeShowsThatFrame) {
    TempDir dir;
    std::string path = MakeASF(dir, Clips()[2], 2.0);
    ASSERT_FALSE(path.empty());
    // ffmpeg's decode of every frame, in stream order.
    // The same colour conversion as the decompressor's, so that only decoding is compared.
    const std::string theirs =
        asftest::Run({"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-map", "0:v", "-fps_mode",
                      "passthrough", "-sws_flags", "bicubic+accurate_rnd+full_chroma_int", "-f",
                      "rawvideo", "-pix_fmt", "argb", "-"});
    const size_t frameBytes = 320 * 240 * 4;
    const long frames = long(theirs.size() / frameBytes);
    ASSERT_GE(frames, 28);
    EnterMovies();
    Movie movie = nullptr;
    ASSERT_EQ(vardo::qt::movieimport::ImportFileAsMovie(path.c_str(), 0, &movie), noErr);
    Track video = TrackOfType(movie, 'vASF');
    ASSERT_NE(video, nullptr);
    Media media = GetTrackMedia(video);
    ASSERT_EQ(GetMediaSampleCount(media), frames);
    CodecInfo info{};
    ASSERT_EQ(GetCodecInfo(&info, 'vASF', nullptr), noErr);
    Rect box{0, 0, 240, 320};
    GWorldPtr world = nullptr;
    ASSERT_EQ(NewGWorld(&world, 32, &box, nullptr, nullptr, 0), noErr);
    const PixMap& pm = **GetGWorldPixMap(world);
    const long rowBytes = pm.rowBytes & 0x3FFF;
    // Forward, a jump back across key frames, forward again, the same frame twice, the last.
    const long order[] = {0, 1, 2, 20, 5, 6, 13, 13, 12, frames - 1};
    const TimeScale movieScale = GetMovieTimeScale(movie);
    for (long k : order) {
        TimeValue mediaTime = 0, duration = 0;
        SampleNumToMediaTime(media, k + 1, &mediaTime, &duration);
        // The middle of the sample, in movie time.
        const TimeValue at = TimeValue((mediaTime + duration / 2.0) * movieScale / GetMediaTimeScale(media));
        ASSERT_EQ(vardo::qt::compositor::DrawFrame(movie, at, pm, nullptr), noErr) << k;
        std::vector<UInt8> ours(frameBytes);
        for (int y = 0; y < 240; ++y)
            std::memcpy(ours.data() + size_t(y) * 320 * 4,
                        reinterpret_cast<const UInt8*>(pm.baseAddr) + y * rowBytes, 320 * 4);
        const auto* expected = reinterpret_cast<const UInt8*>(theirs.data()) + size_t(k) * frameBytes;
        EXPECT_GT(PSNR(ours.data(), expected, 320 * 240), 40.0) << "frame " << k;
        // A neighbour is a different picture: the frame shown is this one, not one near it.
        const long other = k + 1 < frames ? k + 1 : k - 1;
        EXPECT_GT(PSNR(ours.data(), expected, 320 * 240),
                  PSNR(ours.data(), reinterpret_cast<const UInt8*>(theirs.data()) + size_t(other) * frameBytes,
                       320 * 240) + 3)
            << "frame " << k << " against frame " << other;
    }
    // The track goes while its decoder lives on in the compositor: nothing of it is read again.
    DisposeMovieTrack(video);
    EXPECT_EQ(vardo::qt::compositor::DrawFrame(movie, 0, pm, nullptr), noErr);
    DisposeGWorld(world);
    DisposeMovie(movie);
}

// How many packets ffprobe's demuxer gives the video and the sound stream, read in one pass.
struct PacketCounts {
    long video = 0, audio = 0;
};
PacketCounts ProbePackets(const std::string& path) {
    std::istringstream out(Run({"ffprobe", "-v", "error", "-show_entries", "packet=codec_type", "-of", "csv=p=0", path}));
    PacketCounts counts;
    for (std::string line; std::getline(out, line);) {
        if (line == "video")
            ++counts.video;
        else if (line == "audio")
            ++counts.audio;
    }
    return counts;
}

// Wherever a clip's last packet ends (on the tail of a video frame split over packets, or on
// a whole sound object), each stream's media objects become its samples, each once.
TEST(ImportLengths, EveryClipOpensWithFFprobesPacketCounts) {
    struct Sound {
        const char* codec;
        const char* rate;
        const char* bitrate;
    };
    const Sound sounds[] = {{"adpcm_g726", "8000", "32k"}, {"mp2", "48000", "128k"}};
    const char* lengths[] = {"0.2", "0.3", "0.5", "0.7", "1.1", "1.6"};
    TempDir dir;
    EnterMovies();
    for (const Sound& sound : sounds)
        for (const char* seconds : lengths) {
            SCOPED_TRACE(std::string(sound.codec) + " " + seconds + " s");
            const std::string path = dir.Path(std::string(sound.codec) + "_" + seconds + ".asf");
            std::string log;
            ASSERT_TRUE(vardo::test::MakeWithFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=15", "-f", "lavfi",
                                                     "-i", std::string("sine=r=") + sound.rate, "-t", seconds, "-c:v",
                                                     "mpeg4", "-c:a", sound.codec, "-b:a", sound.bitrate},
                                                    path, &log))
                << log;
            Movie movie = nullptr;
            ASSERT_EQ(vardo::qt::movieimport::ImportFileAsMovie(path.c_str(), 0, &movie), noErr);
            Track video = TrackOfType(movie, 'vASF');
            Track audio = TrackOfType(movie, 'aASF');
            ASSERT_NE(video, nullptr);
            ASSERT_NE(audio, nullptr);
            const PacketCounts packets = ProbePackets(path);
            EXPECT_GT(packets.video, 0);
            EXPECT_GT(packets.audio, 0);
            EXPECT_EQ(GetMediaSampleCount(GetTrackMedia(video)), packets.video);
            EXPECT_EQ(GetMediaSampleCount(GetTrackMedia(audio)), packets.audio);
            DisposeMovie(movie);
        }
}

TEST(ImportRefusal, NotAnASFFileIsNoMovie) {
    TempDir dir;
    WriteFile(dir.Path("x.asf"), std::vector<unsigned char>(100, 0x30));
    Movie movie = nullptr;
    EXPECT_NE(vardo::qt::movieimport::ImportFileAsMovie(dir.Path("x.asf").c_str(), 0, &movie), noErr);
    EXPECT_EQ(movie, nullptr);
}

} // namespace
