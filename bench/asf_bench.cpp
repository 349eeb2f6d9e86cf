// Decoding the sound of 10-minute camera-like ASF clips through the export component's
// ASF-audio normalisation (the temporary PCM copy), against ffmpeg decoding the same file on
// one thread (ffmpeg -threads 1 -i clip.asf -vn -f null -). Both are reported as real-time
// factors (seconds of sound per second of work); the clips are made once per run by ffmpeg.
// WholeBesideFfmpeg runs the normalisation as a whole process of its own (this program again,
// started with --normalise <clip>: start-up, import, normalisation) in turns with ffmpeg.
#include <benchmark/benchmark.h>

#include "clipwright/src/NormalizedMovie.h"
#include "quicktime/MovieImport.h"
#include "toolbox/MacErrors.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

extern char** environ;

namespace {

constexpr double kSeconds = 600;

// Runs a program found on PATH without a shell; answers its exit status.
int Spawn(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Clips {
    std::string dir;
    std::map<std::string, std::string> paths;
    Clips() {
        char pattern[] = "/tmp/vardo-asf-bench-XXXXXX";
        if (!::mkdtemp(pattern))
            std::abort();
        dir = pattern;
        // MPEG-4 320x240 15 fps with G.726 32 kbit/s mono 8 kHz, or Layer II 128 kbit/s stereo 48 kHz.
        Make("g726", {"-c:a", "adpcm_g726", "-b:a", "32000", "-ar", "8000", "-ac", "1"});
        Make("mp2", {"-c:a", "mp2", "-b:a", "128000", "-ar", "48000", "-ac", "2"});
    }
    ~Clips() { std::filesystem::remove_all(dir); }
    void Make(const std::string& name, const std::vector<std::string>& audio) {
        const std::string out = dir + "/" + name + ".asf";
        std::vector<std::string> argv{"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                      "testsrc=size=320x240:rate=15", "-f", "lavfi", "-i",
                                      "sine=frequency=440:beep_factor=4", "-t",
                                      std::to_string(int(kSeconds)), "-c:v", "mpeg4", "-q:v", "5"};
        argv.insert(argv.end(), audio.begin(), audio.end());
        argv.push_back(out);
        if (Spawn(argv) != 0)
            std::abort();
        paths[name] = out;
    }
};

Clips& TheClips() {
    static Clips clips;
    return clips;
}

// The component's normalisation: every 'aASF' track decoded into a PCM track of a temporary
// movie file, without holding the decoded sound in memory.
void Normalise(benchmark::State& state, const char* name) {
    const std::string path = TheClips().paths[name];
    EnterMovies();
    Movie movie = nullptr;
    if (vardo::qt::movieimport::ImportFileAsMovie(path.c_str(), 0, &movie) != noErr) {
        state.SkipWithError("clip not opened");
        return;
    }
    for (auto _ : state) {
        clipwright::OpenDMLExportGlobalsRecord globals{};
        clipwright::CNormalizedMovie normalized(movie, &globals);
        if (normalized.error() != noErr) {
            state.SkipWithError("normalisation failed");
            break;
        }
    }
    state.counters["realtime"] =
        benchmark::Counter(kSeconds * double(state.iterations()), benchmark::Counter::kIsRate);
    DisposeMovie(movie);
}

std::string gSelf;

double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Processor time of the waited-for children so far, in seconds.
double ChildrenCpu() {
    rusage r{};
    ::getrusage(RUSAGE_CHILDREN, &r);
    return double(r.ru_utime.tv_sec + r.ru_stime.tv_sec) + double(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

// One normalisation as a whole process (--normalise): what a program pays from its start.
int NormaliseOnce(const char* path) {
    EnterMovies();
    Movie movie = nullptr;
    if (vardo::qt::movieimport::ImportFileAsMovie(path, 0, &movie) != noErr)
        return 1;
    clipwright::OpenDMLExportGlobalsRecord globals{};
    clipwright::CNormalizedMovie normalized(movie, &globals);
    int status = normalized.error() == noErr ? 0 : 2;
    DisposeMovie(movie);
    return status;
}

// The normalisation's whole process and ffmpeg's, in turns (ours first in odd iterations);
// "speed_vs_ffmpeg" is ffmpeg's wall time over ours, the cpu counters their processor time.
void WholeBesideFfmpeg(benchmark::State& state, const char* name) {
    const std::string path = TheClips().paths[name];
    double ours = 0, theirs = 0, oursCpu = 0, theirsCpu = 0;
    bool oursFirst = true;
    for (auto _ : state) {
        auto run = [&](std::vector<std::string> const& argv, double& wall, double& cpu) {
            double t0 = Now(), c0 = ChildrenCpu();
            if (Spawn(argv) != 0)
                state.SkipWithError("a run failed");
            wall += Now() - t0;
            cpu += ChildrenCpu() - c0;
        };
        std::vector<std::string> normalise{gSelf, "--normalise", path};
        std::vector<std::string> ffmpeg{"ffmpeg", "-nostdin", "-v", "error", "-threads", "1", "-i", path, "-vn",
                                        "-f", "null", "-"};
        if (oursFirst)
            run(normalise, ours, oursCpu), run(ffmpeg, theirs, theirsCpu);
        else
            run(ffmpeg, theirs, theirsCpu), run(normalise, ours, oursCpu);
        oursFirst = !oursFirst;
    }
    const double n = double(state.iterations());
    state.counters["ours_s"] = ours / n;
    state.counters["ffmpeg_s"] = theirs / n;
    state.counters["speed_vs_ffmpeg"] = theirs / ours;
    state.counters["ours_cpu_s"] = oursCpu / n;
    state.counters["ffmpeg_cpu_s"] = theirsCpu / n;
}

void FFmpeg(benchmark::State& state, const char* name) {
    const std::string path = TheClips().paths[name];
    for (auto _ : state)
        if (Spawn({"ffmpeg", "-nostdin", "-v", "error", "-threads", "1", "-i", path, "-vn", "-f",
                   "null", "-"}) != 0) {
            state.SkipWithError("ffmpeg failed");
            break;
        }
    state.counters["realtime"] =
        benchmark::Counter(kSeconds * double(state.iterations()), benchmark::Counter::kIsRate);
}

} // namespace

BENCHMARK_CAPTURE(Normalise, g726_32k_mono_8k, "g726")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK_CAPTURE(FFmpeg, g726_32k_mono_8k, "g726")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK_CAPTURE(Normalise, mp2_128k_stereo_48k, "mp2")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK_CAPTURE(FFmpeg, mp2_128k_stereo_48k, "mp2")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK_CAPTURE(WholeBesideFfmpeg, g726_32k_mono_8k, "g726")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(6);
BENCHMARK_CAPTURE(WholeBesideFfmpeg, mp2_128k_stereo_48k, "mp2")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(6);

int main(int argc, char** argv) {
    char resolved[4096];
    ssize_t n = ::readlink("/proc/self/exe", resolved, sizeof resolved - 1);
    gSelf = n > 0 ? std::string(resolved, size_t(n)) : std::string(argv[0]);
    if (argc == 3 && std::strcmp(argv[1], "--normalise") == 0)
        return NormaliseOnce(argv[2]);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
