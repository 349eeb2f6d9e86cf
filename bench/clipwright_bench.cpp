// The motion-JPEG frame builder of the export component on one core (one compression and one
// rebuild per frame) at 4:2:2, quality 90, on a 640 x 480 test picture, beside libjpeg-turbo's
// own `tjbench` compressing the same picture at the same quality and subsampling in the same
// run. "fps_cpu" is frames per CPU-second of the builder, "tjbench_fps" tjbench's compress
// rate, "ratio_vs_tjbench" the first over the second (0.8 or more wanted), and
// "allocs_per_frame" the heap allocations per frame in steady state.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "bench/AllocationCount.h"
#include "clipwright/client/ClipwrightClient.h"
#include "clipwright/src/OpenDMLMJPEG.h"
#include "quicktime/ImageCompression.h"
#include "testing/support/TestSupport.h"
#include "toolbox/Endian.h"
#include "toolbox/MacMemory.h"

using namespace clipwright;

namespace {

struct Picture {
    std::string dir, ppm;
    int width = 0, height = 0;
    std::vector<UInt8> rgb;
};

// A testsrc2 frame from ffmpeg as a binary PPM, read back as RGB.
const Picture& ThePicture(int width, int height) {
    static Picture p = [&] {
        Picture q;
        static const vardo::test::TempFolder folder("clipwright-bench");
        q.dir = folder.path();
        q.ppm = folder.Path("frame.ppm");
        if (q.dir.empty() ||
            !vardo::test::RunCommand({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                      "testsrc2=size=" + std::to_string(width) + "x" + std::to_string(height),
                                      "-frames:v", "1", q.ppm})
                 .ok())
            std::abort();
        std::ifstream in(q.ppm, std::ios::binary);
        std::string magic;
        int maxval = 0;
        in >> magic >> q.width >> q.height >> maxval;
        in.get();
        q.rgb.resize(size_t(q.width) * size_t(q.height) * 3);
        in.read(reinterpret_cast<char*>(q.rgb.data()), long(q.rgb.size()));
        return q;
    }();
    return p;
}

double ThreadCpu() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// tjbench's compress rate in frames per second for the picture at quality 90, 4:2:2, from
// A,R,G,B pixels as the export hands them over.
double TjbenchFps(const Picture& p) {
    const std::string out = p.dir + "/tjbench.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> args = {"tjbench", p.ppm, "90", "-subsamp", "422", "-xrgb", "-benchtime", "2",
                                     "-quiet", "-nowrite"};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    int status = 0;
    const bool ran = posix_spawnp(&pid, "tjbench", &actions, nullptr, argv.data(), environ) == 0 &&
                     ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    posix_spawn_file_actions_destroy(&actions);
    if (!ran)
        return 0;
    // The table's last row: format, "(TD)", subsampling, quality, width, height, Mpixels/s, ...
    std::ifstream in(out);
    std::string line, last;
    while (std::getline(in, line))
        if (line.find("4:2:2") != std::string::npos)
            last = line;
    std::istringstream row(last);
    std::string format, flags, subsamp;
    double quality = 0, w = 0, h = 0, mpixels = 0;
    row >> format >> flags >> subsamp >> quality >> w >> h >> mpixels;
    return w > 0 && h > 0 ? mpixels * 1e6 / (w * h) : 0;
}

GWorldPtr PictureWorld(const Picture& p) {
    Rect r{0, 0, short(p.height), short(p.width)};
    GWorldPtr world = nullptr;
    NewGWorld(&world, 32, &r, nullptr, nullptr, 0);
    PixMapHandle pm = GetGWorldPixMap(world);
    for (int y = 0; y < p.height; ++y) {
        UInt8* row = reinterpret_cast<UInt8*>(GetPixBaseAddr(pm)) + y * GetPixRowBytes(pm);
        const UInt8* in = p.rgb.data() + size_t(y) * size_t(p.width) * 3;
        for (int x = 0; x < p.width; ++x) {
            row[x * 4] = 0xFF;
            row[x * 4 + 1] = in[x * 3];
            row[x * 4 + 2] = in[x * 3 + 1];
            row[x * 4 + 3] = in[x * 3 + 2];
        }
    }
    return world;
}

void BuildFramesBesideTjbench(benchmark::State& state) {
    const Picture& picture = ThePicture(640, 480);
    QTAtomContainer settings = CreateDefaultAtom();
    SetClipwrightAtom(settings, Fixed(picture.width) << 16, Fixed(picture.height) << 16, kRate30, 22050u << 16, 16, 1);
    // Quality 90: the high spatial quality.
    QTAtom vide = QTFindChildByID(settings, kParentAtomIsContainer, 'vide', 1, nullptr);
    QTAtom sptl = vide ? QTFindChildByID(settings, vide, 'sptl', 1, nullptr) : 0;
    UInt8 spatial[14] = {};
    QTCopyAtomDataToPtr(settings, sptl, false, sizeof spatial, spatial, nullptr);
    endian::WriteBE32(spatial + 10, UInt32(codecHighQuality));
    QTSetAtomData(settings, sptl, sizeof spatial, spatial);
    COpenDMLAtom reader;
    reader.initialize(settings);
    COpenDMLMJPEG builder(reader);
    GWorldPtr world = PictureWorld(picture);
    auto one = [&]() -> long {
        Ptr frame = nullptr;
        long size = 0;
        if (builder.CreateOpenDMLMJPEG(GetGWorldPixMap(world), &frame, &size) != noErr)
            return -1;
        DisposePtr(frame);
        return size;
    };
    for (int i = 0; i < 10; ++i)
        one();  // steady state: whatever is kept between frames exists by now
    long bytes = 0;
    const long allocations = bench::gAllocations.load();
    const double cpu = ThreadCpu();
    for (auto _ : state) {
        const long size = one();
        if (size < 0) {
            state.SkipWithError("frame not built");
            break;
        }
        bytes += size;
    }
    const double cpuSeconds = ThreadCpu() - cpu;
    const double frames = double(state.iterations());
    state.counters["allocs_per_frame"] = double(bench::gAllocations.load() - allocations) / frames;
    state.counters["bytes/frame"] = double(bytes) / frames;
    state.counters["fps_cpu"] = frames / cpuSeconds;
    const double tj = TjbenchFps(picture);
    state.counters["tjbench_fps"] = tj;
    state.counters["ratio_vs_tjbench"] = tj > 0 ? frames / cpuSeconds / tj : 0;
    DisposeGWorld(world);
    QTDisposeAtomContainer(settings);
}

} // namespace

BENCHMARK(BuildFramesBesideTjbench)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
