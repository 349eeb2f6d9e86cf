// Opening a one-hour motion-JPEG camera AVI (108,000 frames at 30 fps; the frames are tiny
// stand-in JPEG payloads, since only the file's structure matters here), then seeking with
// next-interesting-time and looking samples up at random times.
#include "quicktime/MovieFile.h"
#include "quicktime/Movies.h"

#include "toolbox/Endian.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Builds a synthetic AVI in memory, writes it to a temporary file and times movie calls on it.
// CameraAVI makes the file once per process, OpenAVI turns it into a new movie, and each benchmark
// disposes of the movies it opened. Opening is timed only in the first benchmark; the others open
// before their loop. The random lookups use fixed seeds, so runs draw the same sequence of times.
constexpr int kFrames = 108000;

// Copies exactly four characters, so the trailing space in "AVI " has to be there.
void PutTag(std::vector<UInt8>& b, const char* tag) {
    for (int i = 0; i < 4; ++i)
        b.push_back(UInt8(tag[i]));
}
void Put32(std::vector<UInt8>& b, UInt32 v) {
    UInt8 x[4];
    endian::WriteLE32(x, v);
    b.insert(b.end(), x, x + 4);
}
void Put16(std::vector<UInt8>& b, UInt16 v) {
    UInt8 x[2];
    endian::WriteLE16(x, v);
    b.insert(b.end(), x, x + 2);
}

// Chunk sizes are worked out by hand and must follow any change in fields. The stream header and
// format chunks come to 64 + 48 = 112 bytes, so the inner list size is 4 + 112 = 116 and the outer
// one 4 + 8 + 56 + 12 + 112 = 192.
std::string MakeCameraAVI() {
    std::vector<UInt8> strl;
    PutTag(strl, "strh");
    Put32(strl, 56);
    PutTag(strl, "vids");
    PutTag(strl, "MJPG");
    for (int i = 0; i < 3; ++i) Put32(strl, 0);
    // Rate over scale gives 30000 / 1001, about 29.97 frames per second, so 108,000 frames last
    // 3603.6 s.
    Put32(strl, 1001);   // scale
    Put32(strl, 30000);  // rate
    Put32(strl, 0);
    Put32(strl, kFrames);
    for (int i = 0; i < 5; ++i) Put32(strl, 0);
    PutTag(strl, "strf");
    Put32(strl, 40);
    Put32(strl, 40);
    Put32(strl, 640);
    Put32(strl, 480);
    Put16(strl, 1);
    Put16(strl, 24);
    PutTag(strl, "MJPG");
    for (int i = 0; i < 5; ++i) Put32(strl, 0);

    std::vector<UInt8> hdrl;
    PutTag(hdrl, "LIST");
    Put32(hdrl, UInt32(4 + 8 + 56 + 12 + strl.size()));
    PutTag(hdrl, "hdrl");
    PutTag(hdrl, "avih");
    Put32(hdrl, 56);
    for (int i = 0; i < 14; ++i) Put32(hdrl, 0);
    PutTag(hdrl, "LIST");
    Put32(hdrl, UInt32(4 + strl.size()));
    PutTag(hdrl, "strl");
    hdrl.insert(hdrl.end(), strl.begin(), strl.end());

    static const UInt8 frame[16] = {0xFF, 0xD8, 0xFF, 0xE0, 0, 4, 'A', 'V', 0xFF, 0xD9, 0, 0, 0, 0, 0, 0};
    std::vector<UInt8> movi;
    movi.reserve(size_t(kFrames) * 24 + 12);
    PutTag(movi, "LIST");
    // Each frame takes an 8-byte chunk header and 16 bytes of data; the even length needs no pad
    // byte. No index chunk follows, so the file gives frame positions only through these headers.
    Put32(movi, UInt32(4 + kFrames * 24));
    PutTag(movi, "movi");
    for (int i = 0; i < kFrames; ++i) {
        PutTag(movi, "00dc");
        Put32(movi, 16);
        movi.insert(movi.end(), frame, frame + 16);
    }
    std::vector<UInt8> file;
    PutTag(file, "RIFF");
    Put32(file, UInt32(4 + hdrl.size() + movi.size()));
    PutTag(file, "AVI ");
    file.insert(file.end(), hdrl.begin(), hdrl.end());
    file.insert(file.end(), movi.begin(), movi.end());
    std::string path = "/tmp/movie-bench-" + std::to_string(getpid()) + ".avi";
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(file.data(), 1, file.size(), f);
    std::fclose(f);
    return path;
}

const std::string& CameraAVI() {
    static std::string path = MakeCameraAVI();
    return path;
}

// The file reference is needed only while the movie is built. The caller disposes of the movie.
Movie OpenAVI() {
    short ref = 0;
    OpenMovieFileAtPath(CameraAVI().c_str(), &ref, 1);
    Movie m = nullptr;
    NewMovieFromFile(&m, ref, nullptr, nullptr, newMovieActive, nullptr);
    CloseMovieFile(ref);
    return m;
}

void BM_OpenCameraAVI(benchmark::State& state) {
    for (auto _ : state) {
        Movie m = OpenAVI();
        if (GetMediaSampleCount(GetTrackMedia(GetMovieIndTrack(m, 1))) != kFrames) state.SkipWithError("count");
        DisposeMovie(m);
    }
    state.counters["frames"] = kFrames;
}
BENCHMARK(BM_OpenCameraAVI)->Unit(benchmark::kMillisecond);

void BM_NextInterestingTime(benchmark::State& state) {
    Movie m = OpenAVI();
    TimeValue duration = GetMovieDuration(m);
    std::mt19937 rng(1);
    // The distribution includes its upper bound, and a time equal to the duration lies past the
    // last frame.
    std::uniform_int_distribution<TimeValue> pick(0, duration - 1);
    const OSType types[] = {'vide'};
    for (auto _ : state) {
        TimeValue next = 0;
        GetMovieNextInterestingTime(m, nextTimeMediaSample, 1, types, pick(rng), 0x10000, &next, nullptr);
        benchmark::DoNotOptimize(next);
    }
    DisposeMovie(m);
}
BENCHMARK(BM_NextInterestingTime);

void BM_WalkEveryFrame(benchmark::State& state) {
    Movie m = OpenAVI();
    const OSType types[] = {'vide'};
    for (auto _ : state) {
        long frames = 0;
        TimeValue t = 0;
        // The edge flag lets the frame starting at time 0 itself count; without it the walk would
        // come out one short.
        GetMovieNextInterestingTime(m, nextTimeMediaSample | nextTimeEdgeOK, 1, types, 0, 0x10000, &t, nullptr);
        while (t >= 0) {
            ++frames;
            // No edge flag here, so the search moves on from t instead of finding the same frame
            // again. A negative time ends the walk.
            GetMovieNextInterestingTime(m, nextTimeMediaSample, 1, types, t, 0x10000, &t, nullptr);
        }
        if (frames != kFrames) state.SkipWithError("frames");
    }
    DisposeMovie(m);
}
BENCHMARK(BM_WalkEveryFrame)->Unit(benchmark::kMillisecond);

void BM_SampleLookup(benchmark::State& state) {
    Movie m = OpenAVI();
    Media media = GetTrackMedia(GetMovieIndTrack(m, 1));
    // Taken from the media, not the movie, because the lookup below expects times in the media's
    // own scale.
    TimeValue duration = GetMediaDuration(media);
    std::mt19937 rng(2);
    std::uniform_int_distribution<TimeValue> pick(0, duration - 1);
    for (auto _ : state) {
        SInt64 offset = 0;
        long size = 0;
        GetMediaSampleReference64(media, &offset, &size, pick(rng), nullptr, nullptr, nullptr,
                                  nullptr, 1, nullptr, nullptr);
        // Marks the result as used, so the compiler cannot discard it.
        benchmark::DoNotOptimize(offset);
    }
    DisposeMovie(m);
}
BENCHMARK(BM_SampleLookup);

} // namespace
