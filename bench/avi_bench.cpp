// Join throughput of the motion-JPEG AVI joiner on five 100 MB pieces (page cache warm),
// beside `cat` of the same pieces followed by an fsync of its output (the join's durability),
// the reader's parse time per 1000 index entries, and the movie layer's import of the joined
// file in this process.
// BM_WholeOpenBesideFfprobe opens an hour-long four-part OpenDML camera clip (made once by
// ffmpeg in the fixture folder) as a whole process of its own (this program again, started
// with --open <file>) in turns with ffprobe, warm and with the file's pages dropped.
#include "quicktime/MovieFile.h"
#include "cineloom/engine/joinMjpeg.h"
#include "cineloom/engine/MjpegBlock.h"
#include "quicktime/MovieImport.h"
#include "quicktime/Movies.h"
#include "testing/support/TestSupport.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

void put32(std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b.push_back(uint8_t(v >> (8 * i)));
}

// The timing of a piece and the size of its sound chunks (8 kHz 16-bit mono).
struct Clock {
    uint32_t microSecPerFrame, rate, scale, audioBytes;
};
// A camera's clip: 12.5 fps, 640 samples to a frame, each sound chunk the size the joiner
// gives it, so a piece lies as the join writes it.
constexpr Clock kCamera{80000, 25, 2, 1280};
// 15 fps with 1066-byte sound chunks where the joiner's alternate 1066 and 1068 bytes: every
// chunk of such a piece is written one by one.
constexpr Clock kUnlike{66666, 15, 1, 1066};

// An 8 kHz 16-bit mono AVI 1.0 piece of `frames` frames of frameSize bytes.
std::vector<uint8_t> Piece(int frames, uint32_t frameSize, Clock clock) {
    std::vector<uint8_t> b;
    auto code = [&](char const (&c)[5]) { put32(b, RIFFCode(c)); };
    code("RIFF"), put32(b, 0), code("AVI "), code("LIST"), put32(b, 4 + 64 + 12 + 64 + 48 + 12 + 64 + 24), code("hdrl");
    code("avih"), put32(b, 56);
    for (uint32_t v : {clock.microSecPerFrame, 0u, 0u, 0x10u, uint32_t(frames), 0u, 2u, 0u, 640u, 480u, 0u, 0u, 0u, 0u})
        put32(b, v);
    code("LIST"), put32(b, 4 + 64 + 48), code("strl"), code("strh"), put32(b, 56), code("vids"), code("MJPG");
    for (uint32_t v : {0u, 0u, 0u, clock.scale, clock.rate, 0u, uint32_t(frames), 0u, 0u, 0u, 0u, 0u})
        put32(b, v);
    code("strf"), put32(b, 40);
    for (uint32_t v : {40u, 640u, 480u, 0x00180001u, RIFFCode("MJPG"), 0u, 0u, 0u, 0u, 0u})
        put32(b, v);
    code("LIST"), put32(b, 4 + 64 + 24), code("strl"), code("strh"), put32(b, 56), code("auds"), put32(b, 1);
    for (uint32_t v : {0u, 0u, 0u, 1u, 8000u, 0u, 0u, 16000u, 0u, 2u, 0u, 0u})
        put32(b, v);
    code("strf"), put32(b, 16), put32(b, 0x00010001), put32(b, 8000), put32(b, 16000), put32(b, 0x00100002);
    size_t movi = b.size();
    code("LIST"), put32(b, 0), code("movi");
    std::vector<uint32_t> index;
    for (int f = 0; f < frames; ++f) {
        for (int stream = 0; stream < 2; ++stream) {
            uint32_t size = stream == 0 ? frameSize : clock.audioBytes;
            index.insert(index.end(), {stream == 0 ? RIFFCode("00dc") : RIFFCode("01wb"), stream == 0 ? 0x10u : 0u,
                                       uint32_t(b.size() - movi - 8), size});
            stream == 0 ? code("00dc") : code("01wb");
            put32(b, size);
            b.insert(b.end(), size + (size & 1), uint8_t(f));
        }
    }
    uint32_t moviSize = uint32_t(b.size() - movi - 8);
    std::memcpy(&b[movi + 4], &moviSize, 4);
    code("idx1"), put32(b, uint32_t(4 * index.size()));
    for (uint32_t v : index)
        put32(b, v);
    uint32_t riff = uint32_t(b.size() - 8);
    std::memcpy(&b[4], &riff, 4);
    return b;
}

// Five different 100 MB pieces of about 100 kB frames, as a camera's clips would be.
std::vector<std::string> MakePieces(std::string const& dir, std::string const& name, Clock clock) {
    std::vector<std::string> pieces;
    for (int p = 0; p < 5; ++p) {
        std::vector<uint8_t> piece = Piece(1000, 100000 + uint32_t(p), clock);
        pieces.push_back(dir + "/" + name + std::to_string(p) + ".avi");
        if (!vardo::test::WriteFile(pieces.back(), piece))
            std::abort();
    }
    return pieces;
}

struct Files {
    vardo::test::TempFolder folder{"avi-bench"};
    std::string dir = folder.path(), big, out;
    std::vector<std::string> pieces, unlike;
    Files() {
        pieces = MakePieces(dir, "piece", kCamera);
        joinMjpeg join;
        for (auto const& p : pieces)
            join.addFile(p, 0.0, 0.0);
        big = dir + "/big.avi";
        out = dir + "/out.avi";
        if (join.joinFiles(big) != 0)
            std::abort();
    }
    std::vector<std::string> const& Unlike() {
        if (unlike.empty())
            unlike = MakePieces(dir, "unlike", kUnlike);
        return unlike;
    }
};

Files& Shared() {
    static Files files;
    return files;
}

// Processor time of this process and of its waited-for children, in seconds.
double CpuNow() {
    rusage self{}, children{};
    ::getrusage(RUSAGE_SELF, &self);
    ::getrusage(RUSAGE_CHILDREN, &children);
    auto s = [](timeval t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return s(self.ru_utime) + s(self.ru_stime) + s(children.ru_utime) + s(children.ru_stime);
}

double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// `cat pieces... > out`, spawned with an argument vector, then its output forced to the disk
// as the join forces its own before naming it.
bool Cat(std::vector<std::string> const& pieces, std::string const& out) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> argv{const_cast<char*>("cat")};
    for (auto const& p : pieces)
        argv.push_back(const_cast<char*>(p.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    int status = 0;
    bool ok = posix_spawnp(&pid, "cat", &actions, nullptr, argv.data(), environ) == 0 &&
              ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    posix_spawn_file_actions_destroy(&actions);
    int fd = ::open(out.c_str(), O_WRONLY | O_CLOEXEC);
    ok = ok && fd >= 0 && ::fsync(fd) == 0;
    if (fd >= 0)
        ::close(fd);
    return ok;
}

// The join of the five pieces and `cat` of the same five pieces with an fsync of its output
// into the same folder, taken in turns in each iteration (page cache warm, outputs removed
// before each run). The iteration time is the join's; "speed_vs_cat" is cat's time over the
// join's (1 is copy speed). Argument 0: camera pieces, whose chunks lie as the join writes
// them; 1: pieces whose sound chunks the join sizes otherwise, written chunk by chunk.
void BM_JoinBesideCat(benchmark::State& state) {
    Files& f = Shared();
    std::vector<std::string> const& pieces = state.range(0) == 0 ? f.pieces : f.Unlike();
    UInt64 bytes = 0;
    for (auto const& p : pieces)
        bytes += std::filesystem::file_size(p);
    double joinTotal = 0, catTotal = 0, joinCpu = 0, catCpu = 0;
    bool joinFirst = true;
    for (auto _ : state) {
        auto timeJoin = [&] {
            std::filesystem::remove(f.out);
            double t0 = Now(), c0 = CpuNow();
            joinMjpeg join;
            for (auto const& p : pieces)
                join.addFile(p, 0.0, 0.0);
            if (join.joinFiles(f.out) != 0)
                state.SkipWithError("join failed");
            joinCpu += CpuNow() - c0;
            return Now() - t0;
        };
        auto timeCat = [&] {
            std::filesystem::remove(f.out + ".cat");
            double t0 = Now(), c0 = CpuNow();
            if (!Cat(pieces, f.out + ".cat"))
                state.SkipWithError("cat failed");
            catCpu += CpuNow() - c0;
            return Now() - t0;
        };
        // Turn about, so neither always meets the other's dirty pages.
        double joinS = 0, catS = 0;
        if (joinFirst)
            joinS = timeJoin(), catS = timeCat();
        else
            catS = timeCat(), joinS = timeJoin();
        joinFirst = !joinFirst;
        state.SetIterationTime(joinS);
        joinTotal += joinS;
        catTotal += catS;
    }
    state.SetBytesProcessed(int64_t(bytes) * state.iterations());
    state.counters["join_s"] = joinTotal / double(state.iterations());
    state.counters["cat_s"] = catTotal / double(state.iterations());
    state.counters["speed_vs_cat"] = catTotal / joinTotal;
    // Processor time (user and system, cat's own included): what the load does not blur.
    state.counters["join_cpu_s"] = joinCpu / double(state.iterations());
    state.counters["cat_cpu_s"] = catCpu / double(state.iterations());
}
BENCHMARK(BM_JoinBesideCat)->Arg(0)->Arg(1)->UseManualTime()->Iterations(6)->Unit(benchmark::kMillisecond);

// Parse of the 500 MB file's 'idx1' (two entries per frame); the counter gives the time
// per 1000 entries.
void BM_ParseIndex(benchmark::State& state) {
    Files& f = Shared();
    UInt64 entries = 0;
    for (auto _ : state) {
        MjpegBlock piece(f.big);
        if (piece.parseAVIFile() != 0)
            state.SkipWithError("parse failed");
        entries = 0;
        for (auto const& block : piece.fIndexArrays)
            entries += block.videoEntries.size() + block.audioEntries.size();
    }
    state.counters["entries"] = double(entries);
    // Seconds per 1000 entries.
    state.counters["s_per_1000_entries"] = benchmark::Counter(
        double(entries) / 1000.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ParseIndex)->Unit(benchmark::kMillisecond)->UseRealTime();

// Bytes this process has read from files so far.
double BytesRead() {
    FILE* f = std::fopen("/proc/self/io", "r");
    long long rchar = 0;
    if (f) {
        if (std::fscanf(f, "rchar: %lld", &rchar) != 1)
            rchar = 0;
        std::fclose(f);
    }
    return double(rchar);
}

// The movie layer's import of the joined 500 MB file in this process (no start-up): the
// import alone, and "read_share", the share of the file it read. A whole process beside a whole
// ffprobe is BM_WholeOpenBesideFfprobe's comparison; this one has no fair anchor of its own.
void BM_OpenInProcess(benchmark::State& state) {
    Files& f = Shared();
    if (EnterMovies() != noErr)
        state.SkipWithError("EnterMovies failed");
    const double bytes = double(std::filesystem::file_size(f.big));
    double openTotal = 0, read = 0;
    for (auto _ : state) {
        double before = BytesRead();
        double t0 = Now();
        Movie movie = NewMovie(0);
        if (vardo::qt::movieimport::ImportAVI(f.big, movie) != noErr)
            state.SkipWithError("import failed");
        DisposeMovie(movie);
        double openS = Now() - t0;
        read += BytesRead() - before;
        state.SetIterationTime(openS);
        openTotal += openS;
    }
    state.counters["open_s"] = openTotal / double(state.iterations());
    state.counters["read_share"] = read / double(state.iterations()) / bytes;
}
BENCHMARK(BM_OpenInProcess)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

// --- the hour-long clip opened by a whole process --------------------------------------

// The camera's hour: 640 x 480 motion JPEG (4:2:2) at 30 fps with 22,050 Hz mono 16-bit sound,
// 108,000 frames in about 3.66 GB, which ffmpeg writes as one 'RIFF AVI ' and three 'RIFF AVIX'
// parts. Kept in the fixture folder (AVI_BENCH_FIXTURES, else bench-fixtures at the top of
// the build that holds this program) between runs: making it takes minutes.
constexpr long kHourFrames = 108000;

std::string HourClip() {
    std::error_code ec;
    const char* folder = std::getenv("AVI_BENCH_FIXTURES");
    const std::filesystem::path dir = folder && *folder ? std::filesystem::path(folder)
                                                        : std::filesystem::read_symlink("/proc/self/exe", ec)
                                                                  .parent_path()
                                                                  .parent_path() /
                                                              "bench-fixtures";
    const std::string clip = (dir / "hour.avi").string();
    if (std::filesystem::exists(clip, ec))
        return clip;
    std::filesystem::create_directories(dir, ec);
    // Made under a name of its own and named once whole.
    const std::string part = (dir / ("hour-" + std::to_string(::getpid()) + ".avi")).string();
    const bool made = vardo::test::RunCommand({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                               "testsrc2=size=640x480:rate=30", "-f", "lavfi", "-i", "sine", "-t",
                                               "3600", "-c:v", "mjpeg", "-q:v", "3", "-pix_fmt", "yuvj422p", "-c:a",
                                               "pcm_s16le", "-ar", "22050", "-ac", "1", part})
                          .ok();
    if (!made || std::rename(part.c_str(), clip.c_str()) != 0) {
        std::filesystem::remove(part, ec);
        return "";
    }
    return clip;
}

// The RIFF parts at the top of the file.
int RiffParts(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    int parts = 0;
    struct stat st {};
    ::fstat(fd, &st);
    for (off_t at = 0; at + 12 <= st.st_size;) {
        uint8_t h[12];
        if (::pread(fd, h, sizeof h, at) != ssize_t(sizeof h) || std::memcmp(h, "RIFF", 4) != 0)
            break;
        ++parts;
        const uint32_t size = uint32_t(h[4]) | uint32_t(h[5]) << 8 | uint32_t(h[6]) << 16 | uint32_t(h[7]) << 24;
        at += off_t(8) + size + (size & 1);
    }
    ::close(fd);
    return parts;
}

// Drops the file's pages from the page cache; answers the share still resident (mincore).
double DropPages(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 1;
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    struct stat st {};
    ::fstat(fd, &st);
    double resident = 1;
    void* map = ::mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_SHARED, fd, 0);
    if (map != MAP_FAILED) {
        const size_t page = size_t(::sysconf(_SC_PAGESIZE)), pages = (size_t(st.st_size) + page - 1) / page;
        std::vector<unsigned char> in(pages);
        if (::mincore(map, size_t(st.st_size), in.data()) == 0)
            resident = double(std::count_if(in.begin(), in.end(), [](unsigned char c) { return c & 1; })) /
                       double(pages);
        ::munmap(map, size_t(st.st_size));
    }
    ::close(fd);
    return resident;
}

struct ChildRun {
    bool ok = false;
    double wallS = 0, cpuS = 0;
    double rchar = 0, readBytes = 0;  // from /proc/<pid>/io, read before the child is reaped
    std::string out;
};

// Runs argv (found on PATH) with its standard output collected and standard error thrown away.
ChildRun RunChild(std::vector<std::string> const& args) {
    ChildRun r;
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return r;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    std::vector<char*> argv;
    for (auto const& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const double t0 = Now();
    const bool started = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (started) {
        char buffer[4096];
        for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) != 0;) {
            if (n > 0)
                r.out.append(buffer, size_t(n));
            else if (errno != EINTR)
                break;
        }
    }
    ::close(pipeFds[0]);
    if (!started)
        return r;
    // Ended but not reaped: its counters can still be read.
    siginfo_t info{};
    while (::waitid(P_PID, id_t(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    const double t1 = Now();
    if (FILE* io = std::fopen(("/proc/" + std::to_string(pid) + "/io").c_str(), "r")) {
        char key[64];
        long long value = 0;
        while (std::fscanf(io, "%63[^:]: %lld\n", key, &value) == 2) {
            if (std::strcmp(key, "rchar") == 0)
                r.rchar = double(value);
            else if (std::strcmp(key, "read_bytes") == 0)
                r.readBytes = double(value);
        }
        std::fclose(io);
    }
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    auto s = [](timeval t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    r.wallS = t1 - t0;
    r.cpuS = s(usage.ru_utime) + s(usage.ru_stime);
    r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return r;
}

// The median (of an odd count; the upper middle of an even one).
double Median(std::vector<double> v) {
    if (v.empty())
        return 0;
    auto middle = v.begin() + long(v.size() / 2);
    std::nth_element(v.begin(), middle, v.end());
    return *middle;
}

// --open <file>: what a program does to open a movie the user chose, then its length.
int OpenOnce(const char* path) {
    if (EnterMovies() != noErr)
        return 2;
    short ref = -1;
    if (OpenMovieFileAtPath(path, &ref, fsRdPerm) != noErr)
        return 3;
    Movie movie = nullptr;
    short resId = 0;
    const OSErr err = NewMovieFromFile(&movie, ref, &resId, nullptr, newMovieActive, nullptr);
    CloseMovieFile(ref);
    if (err != noErr || !movie)
        return 4;
    Track video = GetMovieIndTrackType(movie, 1, VideoMediaType, movieTrackMediaType);
    const long frames = video ? GetMediaSampleCount(GetTrackMedia(video)) : 0;
    std::printf("duration_s=%.3f frames=%ld\n", double(GetMovieDuration(movie)) / double(GetMovieTimeScale(movie)),
                frames);
    DisposeMovie(movie);
    ExitMovies();
    return 0;
}

// Our whole process (start-up, the movie layer, the import of headers and indexes) and
// `ffprobe -v error -show_streams -show_format`, in turns (ours first in odd iterations), first
// warm, then each with the file's pages dropped just before. "speed_vs_ffprobe_warm"/"_cold"
// are ffprobe's median wall time over ours; "read_share" the bytes our process read (rchar,
// its largest over the runs) over the file's size, "disk_share_cold" what it had read from the
// disk (read_bytes) in a cold run; "resident_after_drop" what mincore still found cached after
// a drop.
void BM_WholeOpenBesideFfprobe(benchmark::State& state) {
    const std::string clip = HourClip();
    if (clip.empty()) {
        state.SkipWithError("ffmpeg could not make the hour-long clip");
        return;
    }
    const double bytes = double(std::filesystem::file_size(clip));
    // This program again: /proc/self/exe is this process's own file when the child starts.
    const std::vector<std::string> ours{"/proc/self/exe", "--open", clip};
    const std::vector<std::string> probe{"ffprobe", "-v", "error", "-show_streams", "-show_format", clip};
    std::vector<double> oursWarm, probeWarm, oursCold, probeCold, oursCpu, probeCpu, share, disk, probeShare;
    double resident = 0;
    bool oursFirst = true, failed = false;
    auto run = [&](bool mine, bool cold) {
        if (cold)
            resident = std::max(resident, DropPages(clip));
        ChildRun r = RunChild(mine ? ours : probe);
        const std::string want = "frames=" + std::to_string(kHourFrames);
        if (!r.ok || (mine && r.out.find(want) == std::string::npos) || (!mine && r.out.find("[STREAM]") == std::string::npos))
            failed = true;
        (mine ? (cold ? oursCold : oursWarm) : (cold ? probeCold : probeWarm)).push_back(r.wallS);
        if (!cold)
            (mine ? oursCpu : probeCpu).push_back(r.cpuS);
        (mine ? share : probeShare).push_back(r.rchar / bytes);
        if (mine && cold)
            disk.push_back(r.readBytes / bytes);
    };
    // Untimed: the program's and ffprobe's own files, and the pages each reads, in the cache.
    run(true, false), run(false, false);
    oursWarm.clear(), probeWarm.clear(), oursCpu.clear(), probeCpu.clear(), share.clear(), probeShare.clear();
    for (auto _ : state) {
        for (bool cold : {false, true}) {
            if (oursFirst)
                run(true, cold), run(false, cold);
            else
                run(false, cold), run(true, cold);
        }
        oursFirst = !oursFirst;
    }
    if (failed)
        state.SkipWithError("a run failed or did not find every frame");
    state.counters["parts"] = RiffParts(clip);
    state.counters["file_GB"] = bytes / 1e9;
    state.counters["ours_warm_s"] = Median(oursWarm);
    state.counters["ffprobe_warm_s"] = Median(probeWarm);
    state.counters["ours_cold_s"] = Median(oursCold);
    state.counters["ffprobe_cold_s"] = Median(probeCold);
    state.counters["speed_vs_ffprobe_warm"] = Median(probeWarm) / Median(oursWarm);
    state.counters["speed_vs_ffprobe_cold"] = Median(probeCold) / Median(oursCold);
    state.counters["ours_cpu_s"] = Median(oursCpu);
    state.counters["ffprobe_cpu_s"] = Median(probeCpu);
    state.counters["read_share"] = *std::max_element(share.begin(), share.end());
    state.counters["ffprobe_read_share"] = *std::max_element(probeShare.begin(), probeShare.end());
    state.counters["disk_share_cold"] = disk.empty() ? 0 : *std::max_element(disk.begin(), disk.end());
    state.counters["resident_after_drop"] = resident;
}
BENCHMARK(BM_WholeOpenBesideFfprobe)->UseRealTime()->Iterations(7)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--open") == 0)
        return OpenOnce(argv[2]);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
