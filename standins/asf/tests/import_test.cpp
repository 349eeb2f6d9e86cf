// The ASF importer stand-in, loaded from the component folder, against ffprobe.
#include "support/AsfFixtures.h"

#include "quicktime/MovieImport.h"
#include "toolbox/MacErrors.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace asftest;

namespace {

double ProbeDuration(const std::string& path, const char* stream) {
    std::string out = Run({"ffprobe", "-v", "error", "-select_streams", stream, "-show_entries",
                           "packet=duration_time", "-of", "csv=p=0", path});
    double total = 0;
    size_t at = 0;
    while (at < out.size()) {
        size_t end = out.find('\n', at);
        std::string line = out.substr(at, end - at);
        if (!line.empty() && line != "N/A")
            total += std::stod(line);
        if (end == std::string::npos)
            break;
        at = end + 1;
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
    const double soundSeconds = double(GetMediaDuration(a)) / GetMediaTimeScale(a);
    EXPECT_NEAR(soundSeconds, ProbeDuration(path, "a"), 0.001);
    Media v = GetTrackMedia(video);
    const double videoSeconds = double(GetMediaDuration(v)) / GetMediaTimeScale(v);
    EXPECT_NEAR(videoSeconds, ProbeDuration(path, "v"), 0.07);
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

TEST(ImportRefusal, NotAnASFFileIsNoMovie) {
    TempDir dir;
    WriteFile(dir.Path("x.asf"), std::vector<unsigned char>(100, 0x30));
    Movie movie = nullptr;
    EXPECT_NE(vardo::qt::movieimport::ImportFileAsMovie(dir.Path("x.asf").c_str(), 0, &movie), noErr);
    EXPECT_EQ(movie, nullptr);
}

} // namespace
