// Stillpick's still export of every frame of a 60-second 640 x 480 30 fps camera motion-JPEG
// AVI: the rebuild path (each frame copied and patched into a JFIF file, no pixel decoded)
// against `ffmpeg -i clip.avi -c:v copy -f image2 out%04d.jpg`, and the draw-rotate-compress
// path with a quarter turn against
// `ffmpeg -threads 1 -i clip.avi -vf transpose=1 -q:v 2 out%04d.jpg`. "fps" is stills written
// per second; the ffmpeg runs also report "stillpick_ratio", Stillpick's fps over ffmpeg's for
// the same work (run the whole program: the Stillpick figure comes first).
// BM_WholeBesideFfmpeg runs the rebuild export as a whole process of its own (this program
// again, started with --stills <clip> <out> <work>: start-up, opening the clip, the stills)
// in turns with the ffmpeg copy, each into an emptied folder, and reports medians. Our stills
// are on disk when the export ends, ffmpeg's only in the cache: the same copy followed by
// `sync -f` of its folder (the file system's flush) is the anchor of equal durability.
#include "library/Foundation/ProgramTraits.h"
#include "library/Foundation/TempDirectory.h"
#include "stillpick/export/StillExporter.h"
#include "stillpick/model/ModelMessageTable.h"
#include "stillpick/model/StillpickModel.h"
#include "quicktime/Movies.h"
#include "testing/support/TestSupport.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using vardo::test::TempFolder;

constexpr int kFrames = 60 * 30;

double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double ChildrenCpu() {
    rusage r{};
    ::getrusage(RUSAGE_CHILDREN, &r);
    return double(r.ru_utime.tv_sec + r.ru_stime.tv_sec) + double(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

// What the program sets up before its first export: the movie layer, its traits and its
// work folder.
void StartProgram(ProgramTraits* traits, const std::string& work) {
    if (EnterMovies() != noErr)
        std::abort();
    traits->signature = 'Stpk';
    traits->modelTable = kMVModelExceptionMessageTable;
    SetCurrentProgram(traits);
    fs::create_directories(work);
    FSRef ref{};
    FSPathMakeRef(reinterpret_cast<const UInt8*>(work.c_str()), &ref, nullptr);
    gTempDirectory.SetPrfTempDir(ref);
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
        StartProgram(&traits, folder.Path("work"));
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

// One export of every frame of `clip` into `out` as a whole process (--stills).
int StillsOnce(const char* clip, const char* out, const char* work) {
    ProgramTraits traits;
    StartProgram(&traits, work);
    unsigned long count = 0;
    {
        StillpickModel model;
        model.Init();
        StillExporter exporter(&model);
        exporter.Init();
        FSRef ref{};
        FSPathMakeRef(reinterpret_cast<const UInt8*>(clip), &ref, nullptr);
        model.SetMovieFile(&ref);
        model.SetRotationType(2);
        model.CreateStillItemsByAll();
        FSPathMakeRef(reinterpret_cast<const UInt8*>(out), &ref, nullptr);
        exporter.Export(ref, CFSTR("clip"), &count);
    }
    gTempDirectory.DeleteTempDir();
    return count == unsigned(kFrames) ? 0 : 1;
}

std::string gSelf;

double Median(std::vector<double> v) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Our whole process, ffmpeg's and ffmpeg's with the flush after it, in turns (each first in
// turn); "speed_vs_ffmpeg" is ffmpeg's median wall time over ours, "speed_vs_ffmpeg_synced"
// the synced anchor's over ours, the cpu counters their median processor time.
void BM_WholeBesideFfmpeg(benchmark::State& state) {
    Setup& s = TheSetup();
    enum Runner { kOurs, kFfmpeg, kFfmpegSynced, kRunners };
    std::vector<double> wall[kRunners], cpu[kRunners];
    int first = 0;
    for (auto _ : state) {
        auto run = [&](int who) {
            s.FreshOut();
            const std::vector<std::string> argv =
                who == kOurs ? std::vector<std::string>{gSelf, "--stills", s.clip, s.out, s.folder.Path("work")}
                             : std::vector<std::string>{"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", s.clip,
                                                        "-c:v", "copy", "-f", "image2", s.out + "/out%04d.jpg"};
            const double t0 = Now(), c0 = ChildrenCpu();
            if (!vardo::test::RunCommand(argv).ok() ||
                (who == kFfmpegSynced && !vardo::test::RunCommand({"sync", "-f", s.out}).ok()))
                state.SkipWithError("a run failed");
            wall[who].push_back(Now() - t0);
            cpu[who].push_back(ChildrenCpu() - c0);
        };
        for (int i = 0; i < kRunners; ++i)
            run((first + i) % kRunners);
        first = (first + 1) % kRunners;
    }
    const double ours = Median(wall[kOurs]);
    state.counters["ours_s"] = ours;
    state.counters["ffmpeg_s"] = Median(wall[kFfmpeg]);
    state.counters["ffmpeg_synced_s"] = Median(wall[kFfmpegSynced]);
    state.counters["speed_vs_ffmpeg"] = Median(wall[kFfmpeg]) / ours;
    state.counters["speed_vs_ffmpeg_synced"] = Median(wall[kFfmpegSynced]) / ours;
    state.counters["ours_cpu_s"] = Median(cpu[kOurs]);
    state.counters["ffmpeg_cpu_s"] = Median(cpu[kFfmpeg]);
}
BENCHMARK(BM_WholeBesideFfmpeg)->UseRealTime()->Iterations(9)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    char resolved[4096];
    const ssize_t n = ::readlink("/proc/self/exe", resolved, sizeof resolved - 1);
    gSelf = n > 0 ? std::string(resolved, size_t(n)) : std::string(argv[0]);
    if (argc == 5 && std::strcmp(argv[1], "--stills") == 0)
        return StillsOnce(argv[2], argv[3], argv[4]);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
