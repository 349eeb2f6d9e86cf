// Export of a 60-second 640 x 480 30 fps motion-JPEG camera clip with 22050 Hz sound into a
// 640 x 480 30 fps motion-JPEG AVI, on one core. "rtf" is export time / clip time (below 1 is
// faster than real time). The shares split one export: decode (the clip's JPEG samples),
// compose (the movie drawn and scaled into the export picture, decoding excluded), encode
// (frame building) and write (sound conversion, chunks, index, headers: the rest).
// Compare with: ffmpeg -threads 1 -i clip.avi -c:v mjpeg -q:v 3 -c:a pcm_s16le out.avi
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <turbojpeg.h>

#include "FrameDrawing.h"
#include "OpenDMLExportComponent.h"
#include "OpenDMLExportSettings.h"
#include "ClipwrightClient.h"
#include "quicktime/MovieExport.h"
#include "quicktime/MovieFile.h"
#include "testing/support/TestSupport.h"
#include "toolbox/FixMath.h"
#include "toolbox/MacMemory.h"

namespace {

constexpr double kSeconds = 60;

struct Clip {
    vardo::test::TempFolder folder{"road-bench"};
    std::string dir = folder.path(), path = folder.Path("clip.avi");
    Clip() {
        vardo::test::CameraClip clip;
        clip.pattern = "testsrc2";
        clip.width = 640;
        clip.height = 480;
        clip.fps = 30;
        clip.seconds = kSeconds;
        clip.quality = 3;
        clip.sampleRate = 22050;
        if (dir.empty() || !vardo::test::MakeCameraClip(path, clip)) std::abort();
    }
};

const Clip& TheClip() {
    static Clip clip;
    return clip;
}

Movie OpenClip() {
    short ref = 0;
    OpenMovieFileAtPath(TheClip().path.c_str(), &ref, 1);
    Movie m = nullptr;
    short id = 0;
    NewMovieFromFile(&m, ref, &id, nullptr, newMovieActive, nullptr);
    CloseMovieFile(ref);
    return m;
}

double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Seconds spent decoding every video sample of the clip to RGB.
double DecodeSeconds(Movie movie) {
    Media media = GetTrackMedia(GetMovieIndTrackType(movie, 1, VideoMediaType, movieTrackMediaType));
    Handle h = NewHandle(0);
    tjhandle tj = tjInitDecompress();
    std::vector<UInt8> rgb(640 * 480 * 4);
    const double start = Now();
    for (long i = 1, n = GetMediaSampleCount(media); i <= n; ++i) {
        TimeValue t = 0;
        SampleNumToMediaTime(media, i, &t, nullptr);
        long size = 0;
        GetMediaSample(media, h, 0, &size, t, nullptr, nullptr, nullptr, nullptr, 1, nullptr, nullptr);
        tjDecompress2(tj, reinterpret_cast<UInt8*>(*h), unsigned(size), rgb.data(), 640, 0, 480,
                      TJPF_ARGB, 0);
    }
    const double s = Now() - start;
    tjDestroy(tj);
    DisposeHandle(h);
    return s;
}

void BM_ExportCameraClip(benchmark::State& state) {
    Movie movie = OpenClip();
    ComponentInstance exporter = OpenDefaultComponent('spit', 'MJAV');
    SetClipwrightComponent(exporter, 640 << 16, 480 << 16, 30.0, 22050, 16, 1);
    const std::string out = TheClip().dir + "/out.avi";
    Str255 name;
    name[0] = UInt8(out.size());
    std::memcpy(name + 1, out.data(), out.size());
    FSSpec spec{};
    FSMakeFSSpec(0, 0, name, &spec);
    double total = 0;
    for (auto _ : state) {
        const double start = Now();
        if (OSErr err = ConvertMovieToFile(movie, nullptr, &spec, 'VfW ', 'TVOD', 0, nullptr, 0, exporter))
            state.SkipWithError(("export failed: " + std::to_string(err)).c_str());
        total = Now() - start;
        state.SetIterationTime(total);
    }
    // The phases measured apart on the same clip.
    QTAtomContainer settings = nullptr;
    MovieExportGetSettingsAsAtomContainer(exporter, &settings);
    clipwright::COpenDMLAtom reader;
    reader.initialize(settings);
    const double decode = DecodeSeconds(movie);
    double drawing = 0, encode = 0;
    {
        clipwright::CTestJPEG frames(movie, reader);
        clipwright::COpenDMLMJPEG builder(reader);
        const TimeScale S = GetMovieTimeScale(movie);
        for (long i = 0; i < long(kSeconds * 30); ++i) {
            double t0 = Now();
            frames.drawImageToOffscreen(TimeValue(double(S) * i / 30));
            double t1 = Now();
            Ptr data = nullptr;
            long size = 0;
            builder.CreateOpenDMLMJPEG(GetGWorldPixMap(frames.exportOffscreen()), &data, &size);
            DisposePtr(data);
            drawing += t1 - t0;
            encode += Now() - t1;
        }
    }
    const double compose = std::max(0.0, drawing - decode);
    state.counters["rtf"] = total / kSeconds;
    state.counters["decode_share"] = decode / total;
    state.counters["compose_share"] = compose / total;
    state.counters["encode_share"] = encode / total;
    state.counters["write_share"] = std::max(0.0, 1 - (decode + compose + encode) / total);
    QTDisposeAtomContainer(settings);
    CloseComponent(exporter);
    DisposeMovie(movie);
}
BENCHMARK(BM_ExportCameraClip)->UseManualTime()->Iterations(2)->Unit(benchmark::kSecond);

void BM_FFmpegSameClip(benchmark::State& state) {
    const std::vector<std::string> ffmpeg{"ffmpeg", "-nostdin", "-v", "error", "-y", "-threads", "1", "-i",
                                          TheClip().path, "-c:v", "mjpeg", "-q:v", "3", "-c:a", "pcm_s16le",
                                          TheClip().dir + "/ff.avi"};
    for (auto _ : state) {
        const double start = Now();
        if (!vardo::test::RunCommand(ffmpeg).ok()) state.SkipWithError("ffmpeg failed");
        const double s = Now() - start;
        state.SetIterationTime(s);
        state.counters["rtf"] = s / kSeconds;
    }
}
BENCHMARK(BM_FFmpegSameClip)->UseManualTime()->Iterations(2)->Unit(benchmark::kSecond);

} // namespace
