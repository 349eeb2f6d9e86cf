// Export of a 60-second 640 x 480 30 fps 4:2:2 motion-JPEG camera clip with 22050 Hz sound into
// a 640 x 480 30 fps motion-JPEG AVI.
//
// BM_ExportBesideFfmpeg: in each iteration the component exports on one thread and on one per
// core (N), and `ffmpeg -i clip.avi -c:v mjpeg -q:v 3 -pix_fmt yuvj422p -c:a pcm_s16le out.avi`
// runs with its default threads, all on the same machine in the same iteration. Counters: wall
// seconds of each, "speedup_1_to_N", CPU seconds per frame on 1 and N threads and their ratio
// ("cpu_growth", at most 1.1 wanted), and "speed_vs_ffmpeg" (ffmpeg's wall time over ours on N
// threads; 1 or more is as fast). "caller_share_N" is the calling thread's part of the CPU time
// of the N-thread export: the serial part, which bounds its speed-up whatever the machine's
// load (a share s allows at most 1/s). The machine's load average is printed beside them.
//
// BM_ExportPhases: the one-thread export again, its CPU time split in the same pass by
// sampling its stacks every millisecond: decode (the clip's JPEG samples), compose (the movie
// drawn and copied into the export picture, decoding excluded), encode (frame building) and
// write (the rest). Every sample counts in one phase: the shares add up to 1.
#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <sys/resource.h>
#include <thread>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>


#include "clipwright/src/FrameDrawing.h"
#include "bench/PhaseSampler.h"
#include "clipwright/src/OpenDMLExportComponent.h"
#include "clipwright/src/OpenDMLExportSettings.h"
#include "clipwright/client/ClipwrightClient.h"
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
        clip.pixelFormat = "yuvj422p";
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

double ProcessCpu() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double ThreadCpu() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double ChildrenCpu() {
    rusage r{};
    getrusage(RUSAGE_CHILDREN, &r);
    return double(r.ru_utime.tv_sec + r.ru_stime.tv_sec) + double(r.ru_utime.tv_usec + r.ru_stime.tv_usec) * 1e-6;
}

struct Exporter {
    Movie movie = OpenClip();
    ComponentInstance component = OpenDefaultComponent('spit', 'MJAV');
    FSSpec spec{};
    Exporter() {
        SetClipwrightComponent(component, 640 << 16, 480 << 16, 30.0, 22050, 16, 1);
        const std::string out = TheClip().dir + "/out.avi";
        Str255 name;
        name[0] = UInt8(out.size());
        std::memcpy(name + 1, out.data(), out.size());
        FSMakeFSSpec(0, 0, name, &spec);
    }
    ~Exporter() {
        CloseComponent(component);
        DisposeMovie(movie);
    }
    // Wall and CPU seconds of one export on `threads` threads, and the calling thread's CPU
    // seconds.
    bool Run(int threads, double* wall, double* cpu, double* callerCpu = nullptr) {
        ::setenv("CLIPWRIGHT_THREADS", std::to_string(threads).c_str(), 1);
        const double w0 = Now(), c0 = ProcessCpu(), t0 = ThreadCpu();
        const OSErr err = ConvertMovieToFile(movie, nullptr, &spec, 'VfW ', 'TVOD', 0, nullptr, 0, component);
        *wall = Now() - w0;
        *cpu = ProcessCpu() - c0;
        if (callerCpu)
            *callerCpu = ThreadCpu() - t0;
        ::unsetenv("CLIPWRIGHT_THREADS");
        return err == noErr;
    }
};

constexpr double kFrames = kSeconds * 30;

void BM_ExportBesideFfmpeg(benchmark::State& state) {
    Exporter exporter;
    const int cores = int(std::max(1u, std::thread::hardware_concurrency()));
    const std::string ffmpeg = "ffmpeg -v error -y -i " + TheClip().path +
                               " -c:v mjpeg -q:v 3 -pix_fmt yuvj422p -c:a pcm_s16le " + TheClip().dir + "/ff.avi";
    double wall1 = 0, cpu1 = 0, wallN = 0, cpuN = 0, callerN = 0, wallF = 0, cpuF = 0;
    for (auto _ : state) {
        double w = 0, c = 0, caller = 0;
        if (!exporter.Run(1, &w, &c))
            state.SkipWithError("export on one thread failed");
        wall1 += w, cpu1 += c;
        if (!exporter.Run(cores, &w, &c, &caller))
            state.SkipWithError("export on every core failed");
        wallN += w, cpuN += c, callerN += caller;
        state.SetIterationTime(w);
        const double w0 = Now(), c0 = ChildrenCpu();
        if (std::system(ffmpeg.c_str()) != 0)
            state.SkipWithError("ffmpeg failed");
        wallF += Now() - w0, cpuF += ChildrenCpu() - c0;
    }
    const double n = double(state.iterations());
    double load[3] = {};
    getloadavg(load, 3);
    state.counters["threads"] = cores;
    state.counters["wall_1"] = wall1 / n;
    state.counters["wall_N"] = wallN / n;
    state.counters["wall_ffmpeg"] = wallF / n;
    state.counters["speedup_1_to_N"] = wall1 / wallN;
    state.counters["cpu_per_frame_1"] = cpu1 / n / kFrames;
    state.counters["cpu_per_frame_N"] = cpuN / n / kFrames;
    state.counters["cpu_per_frame_ffmpeg"] = cpuF / n / kFrames;
    state.counters["cpu_growth"] = cpuN / cpu1;
    state.counters["caller_share_N"] = callerN / cpuN;
    state.counters["speed_vs_ffmpeg"] = wallF / wallN;
    state.counters["load_avg"] = load[0];
}
BENCHMARK(BM_ExportBesideFfmpeg)->UseManualTime()->Iterations(2)->Unit(benchmark::kSecond);

bool Has(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// A sample's phase: 0 decode (the clip's JPEG samples), 1 compose (the movie drawn and copied
// into the export picture), 2 encode (frame building), 3 write (the rest: sound conversion,
// chunks, index, headers).
size_t PhaseOf(const std::vector<bench::PhaseSampler::Frame>& stack) {
    for (const auto& f : stack)
        if (Has(f.file, "libturbojpeg") || Has(f.function, "imagedecode") || Has(f.function, "Decompress"))
            return 0;
    for (const auto& f : stack)
        if (Has(f.function, "drawImageToOffscreen") || Has(f.function, "drawMovie") || Has(f.function, "MoviesTask") ||
            Has(f.function, "MyCopyBits"))
            return 1;
    if (!stack.empty() && Has(stack.front().file, "libjpeg.so"))
        return 2;
    for (const auto& f : stack)
        if (Has(f.function, "COpenDMLMJPEG::") || Has(f.function, "SCCompress") || Has(f.function, "JpegEncoder"))
            return 2;
    return 3;
}

// One export on one thread, its CPU time split into phases by sampling its stacks in the
// same pass.
void BM_ExportPhases(benchmark::State& state) {
    Exporter exporter;
    double total = 0;
    std::vector<double> shares;
    for (auto _ : state) {
        double cpu = 0;
        bool ok = true;
        shares = bench::PhaseSampler::Run([&] { ok = exporter.Run(1, &total, &cpu); }, 4, PhaseOf);
        if (!ok)
            state.SkipWithError("export failed");
        state.SetIterationTime(total);
    }
    state.counters["rtf"] = total / kSeconds;
    state.counters["decode_share"] = shares[0];
    state.counters["compose_share"] = shares[1];
    state.counters["encode_share"] = shares[2];
    state.counters["write_share"] = shares[3];
}
BENCHMARK(BM_ExportPhases)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
