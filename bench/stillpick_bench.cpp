// Stillpick's still export of every frame of a 60-second 640 x 480 30 fps camera motion-JPEG
// AVI: the rebuild path (each frame copied and patched into a JFIF file, no pixel decoded)
// against `ffmpeg -i clip.avi -c:v copy -f image2 out%04d.jpg`, and the draw-rotate-compress
// path with a quarter turn against
// `ffmpeg -threads 1 -i clip.avi -vf transpose=1 -q:v 2 out%04d.jpg`. "fps" is stills written
// per second; the ffmpeg runs also report "stillpick_ratio", Stillpick's fps over ffmpeg's for
// the same work (run the whole program: the Stillpick figure comes first).
#include "Foundation/ProgramTraits.h"
#include "Foundation/TempDirectory.h"
#include "export/StillExporter.h"
#include "model/ModelMessageTable.h"
#include "model/StillpickModel.h"
#include "quicktime/Movies.h"
#include "testing/support/TestSupport.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace {

namespace fs = std::filesystem;
using vardo::test::TempFolder;

constexpr int kFrames = 60 * 30;

double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The clip, the run's work folder and the program's state, made once.
struct Setup {
    TempFolder folder{"vardo-stillpick-bench"};
    std::string clip = folder.Path("clip.avi");
    std::string out = folder.Path("out");
    ProgramTraits traits;
    Setup() {
        vardo::test::CameraClip spec;
        spec.width = 640;
        spec.height = 480;
        spec.fps = 30;
        spec.seconds = 60;
        spec.quality = 3;
        spec.pixelFormat = "yuvj422p";
        if (folder.path().empty() || !vardo::test::MakeCameraClip(clip, spec))
            std::abort();
        if (EnterMovies() != noErr)
            std::abort();
        traits.signature = 'Stpk';
        traits.modelTable = kMVModelExceptionMessageTable;
        SetCurrentProgram(&traits);
        fs::create_directories(folder.Path("work"));
        FSRef work{};
        FSPathMakeRef(reinterpret_cast<const UInt8*>(folder.Path("work").c_str()), &work, nullptr);
        gTempDirectory.SetPrfTempDir(work);
    }
    ~Setup() {
        gTempDirectory.DeleteTempDir();
        SetCurrentProgram(nullptr);
    }
    // An empty output folder.
    void FreshOut() {
        std::error_code ec;
        fs::remove_all(out, ec);
        fs::create_directories(out);
    }
};

Setup& TheSetup() {
    static Setup setup;
    return setup;
}

double gRebuildFps = 0, gTurnFps = 0;

double ExportEveryFrame(benchmark::State& state, unsigned long rotation) {
    Setup& s = TheSetup();
    StillpickModel model;
    model.Init();
    StillExporter exporter(&model);
    exporter.Init();
    FSRef clip{};
    FSPathMakeRef(reinterpret_cast<const UInt8*>(s.clip.c_str()), &clip, nullptr);
    model.SetMovieFile(&clip);
    if (rotation == 2 && !model.GetMovieMJPEGAVI())
        state.SkipWithError("the clip is not taken as a motion-JPEG AVI");
    model.SetRotationType(rotation);
    model.CreateStillItemsByAll();
    double fps = 0;
    for (auto _ : state) {
        s.FreshOut();
        FSRef out{};
        FSPathMakeRef(reinterpret_cast<const UInt8*>(s.out.c_str()), &out, nullptr);
        unsigned long count = 0;
        const double start = Now();
        exporter.Export(out, CFSTR("clip"), &count);
        const double seconds = Now() - start;
        state.SetIterationTime(seconds);
        if (count != unsigned(kFrames))
            state.SkipWithError("not every frame was written");
        fps = double(count) / seconds;
        state.counters["fps"] = fps;
    }
    return fps;
}

double RunFfmpeg(benchmark::State& state, const std::vector<std::string>& args) {
    Setup& s = TheSetup();
    double fps = 0;
    for (auto _ : state) {
        s.FreshOut();
        std::vector<std::string> argv{"ffmpeg", "-nostdin", "-v", "error", "-y"};
        argv.insert(argv.end(), args.begin(), args.end());
        argv.push_back(s.out + "/out%04d.jpg");
        const double start = Now();
        vardo::test::CommandResult r = vardo::test::RunCommand(argv);
        const double seconds = Now() - start;
        state.SetIterationTime(seconds);
        if (!r.ok())
            state.SkipWithError("ffmpeg failed");
        fps = kFrames / seconds;
        state.counters["fps"] = fps;
    }
    return fps;
}

void BM_StillpickRebuild(benchmark::State& state) { gRebuildFps = ExportEveryFrame(state, 2); }
BENCHMARK(BM_StillpickRebuild)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_FFmpegCopy(benchmark::State& state) {
    double fps = RunFfmpeg(state, {"-i", TheSetup().clip, "-c:v", "copy", "-f", "image2"});
    if (gRebuildFps > 0 && fps > 0)
        state.counters["stillpick_ratio"] = gRebuildFps / fps;
}
BENCHMARK(BM_FFmpegCopy)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// Rotation type 3 turns clockwise, as transpose=1 does.
void BM_StillpickQuarterTurn(benchmark::State& state) { gTurnFps = ExportEveryFrame(state, 3); }
BENCHMARK(BM_StillpickQuarterTurn)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

void BM_FFmpegTranspose(benchmark::State& state) {
    double fps = RunFfmpeg(state, {"-threads", "1", "-i", TheSetup().clip, "-vf", "transpose=1", "-q:v", "2"});
    if (gTurnFps > 0 && fps > 0)
        state.counters["stillpick_ratio"] = gTurnFps / fps;
}
BENCHMARK(BM_FFmpegTranspose)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

} // namespace
