// Haulier's import of a card, version 2 with the preview off, through the transfer engine in
// process (the SDK's pass-through bound to the simulated camera's in-process door, as the USB
// road ends in the camera), at DownloadBlockSize 1 MiB and 64 KiB, against
// `gphoto2 --get-all-files` of the same card over the camera's PTP/IP door (HOME a temporary
// folder), interleaved, medians. The card: JPEGs of 2-6 MB with EXIF and motion-JPEG AVI movies
// with their THM, made by ffmpeg; about 150 MB by default, HAULIER_BENCH_MB sets its size (1000
// for the full card). Then the per-file cost on a card of 500 small JPEGs, with the engine's
// 0.1 s pause per object and without it (a test clock turned fast in the background).
// Prints times, MB/s, ratios and this process's peak resident memory (the camera's card reads
// are in this process too).
#include "LoadBundle.h"
#include "SimBinding.h"

#include "testing/camera/PtpIpDoor.h"
#include "testing/camera/SimCamera.h"
#include "testing/support/TestSupport.h"
#include "toolbox/Clock.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using DT = simcam::CameraDescription::DirectTransfer;

double PeakResidentMB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
    return 0;
}

bool Ffmpeg(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error", "-y"};
    argv.insert(argv.end(), args.begin(), args.end());
    return vardo::test::RunCommand(argv).ok();
}

uint64_t FolderBytes(const std::string& dir) {
    uint64_t n = 0;
    for (auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file())
            n += e.file_size();
    return n;
}

// The large card: stills and movies until about mb megabytes; the largest still's size.
bool MakeCard(const std::string& root, int mb, uint64_t* largestStill) {
    std::string folder = root + "/DCIM/100VARDO";
    fs::create_directories(folder);
    uint64_t total = 0, target = uint64_t(mb) << 20;
    *largestStill = 0;
    for (int i = 1; total < target; ++i) {
        char name[32];
        if (i % 8 == 0) {
            // A movie of 30-100 MB: noise compresses poorly, so the size follows the frames.
            std::snprintf(name, sizeof name, "MOV_%04d", i);
            std::string avi = folder + "/" + name + ".AVI", thm = folder + "/" + name + ".THM";
            int frames = 120 + (i * 37) % 280;
            if (!Ffmpeg({"-f", "lavfi", "-i", "nullsrc=s=640x480:r=30,geq=random(1)*255:128:128", "-frames:v",
                         std::to_string(frames), "-c:v", "mjpeg", "-q:v", "2", avi}) ||
                !Ffmpeg({"-i", avi, "-frames:v", "1", "-s", "160x120", "-q:v", "5", "-f", "mjpeg", thm}))
                return false;
            std::vector<uint8_t> thumb = vardo::test::ReadBytes(thm);
            if (!simcam::AddMovieThumbnailChunk(avi, thumb))
                return false;
            total += fs::file_size(avi) + fs::file_size(thm);
        } else {
            std::snprintf(name, sizeof name, "IMG_%04d.JPG", i);
            std::string jpg = folder + "/" + name;
            int side = 1800 + (i * 211) % 800;
            if (!Ffmpeg({"-f", "lavfi", "-i",
                         "nullsrc=s=" + std::to_string(side * 4 / 3) + "x" + std::to_string(side) +
                             ",geq=random(1)*200:128:128",
                         "-frames:v", "1", "-q:v", "3", jpg}))
                return false;
            *largestStill = std::max<uint64_t>(*largestStill, fs::file_size(jpg));
            total += fs::file_size(jpg);
        }
    }
    return vardo::test::RunCommand({"exiftool", "-q", "-overwrite_original", "-ext", "JPG", "-Make=Vardo",
                                    "-Model=Vardo Test Camera", "-n", "-Orientation=1", folder})
        .ok();
}

bool MakeSmallCard(const std::string& root, int count) {
    std::string folder = root + "/DCIM/100VARDO";
    fs::create_directories(folder);
    std::string first = folder + "/IMG_0001.JPG";
    if (!Ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=320x240", "-frames:v", "1", "-q:v", "4", first}))
        return false;
    for (int i = 2; i <= count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "/IMG_%04d.JPG", i);
        fs::copy_file(first, folder + name);
    }
    return true;
}

struct Hooks : HLEngineHooks {};

// One import of every picture and movie of the card through the engine: seconds.
double EngineImport(const std::string& card, const std::string& out, UInt32 block, bool pause) {
    simcam::CameraDescription d;
    d.vendorExtension = true;
    d.directTransfer = DT::Ex2;
    d.downloadBlockSize = block;
    d.eventEmulateMode = 1;
    simcam::Camera camera(card, d);
    std::vector<uint32_t> wanted;
    for (auto& e : fs::directory_iterator(card + "/DCIM/100VARDO")) {
        std::string ext = e.path().extension().string();
        if (ext == ".JPG" || ext == ".AVI")
            wanted.push_back(camera.HandleOf("DCIM/100VARDO/" + e.path().filename().string()).value_or(0));
    }
    std::sort(wanted.begin(), wanted.end());
    hltest::SimBinding binding(camera);
    std::unique_ptr<vardo::ManualClock> fast;
    std::atomic<bool> stop{false};
    std::thread turner;
    if (!pause) {
        fast = std::make_unique<vardo::ManualClock>();
        turner = std::thread([&] {
            while (!stop) {
                fast->Advance(std::chrono::seconds(1));
                std::this_thread::sleep_for(std::chrono::microseconds(50));
            }
        });
    }
    Hooks hooks;
    double seconds = 0;
    {
        LoadBundle lb(&hooks);
        lb.sendCommand().setvkHSource(binding.Source());
        lb.mTargetFolder = out;
        lb.freeSpaceInDirectry = [](const std::string&) { return UInt64(1) << 40; };
        lb.mbVersion2 = 1;
        camera.SetSelection(wanted);
        auto start = Clock::now();
        ++lb.mWaitViewCount;
        lb.divergenceByType(1, 0, 0);
        while (camera.ProgressNotices().size() < wanted.size())
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        seconds = std::chrono::duration<double>(Clock::now() - start).count();
        lb.stopTransferThreadAndWait();
    }
    stop = true;
    if (turner.joinable())
        turner.join();
    return seconds;
}

double Gphoto2Import(const std::string& card, const std::string& home, const std::string& out) {
    simcam::Camera camera(card);
    simcam::PtpIpDoor door(camera, 0);
    door.Start();
    std::string port = std::to_string(door.port());
    auto start = Clock::now();
    bool ok = vardo::test::RunCommand({"env", "-C", out, "HOME=" + home, "gphoto2", "--port",
                                       "ptpip:127.0.0.1:" + port + ":" + port, "--force-overwrite",
                                       "--get-all-files"})
                  .ok();
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    door.Stop();
    return ok ? seconds : -1;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

void Fresh(const std::string& dir) {
    fs::remove_all(dir);
    fs::create_directories(dir);
}

} // namespace

int main() {
    int mb = std::getenv("HAULIER_BENCH_MB") ? std::atoi(std::getenv("HAULIER_BENCH_MB")) : 150;
    int runs = std::getenv("HAULIER_BENCH_RUNS") ? std::atoi(std::getenv("HAULIER_BENCH_RUNS")) : 3;
    vardo::test::TempFolder folder{"vardo-haulier-bench"};
    std::string card = folder.Path("card"), small = folder.Path("small"), out = folder.Path("out"),
                home = folder.Path("home");
    fs::create_directories(home);
    uint64_t largest = 0;
    if (!MakeCard(card, mb, &largest) || !MakeSmallCard(small, 500)) {
        std::fprintf(stderr, "the cards could not be made (ffmpeg, exiftool)\n");
        return 1;
    }
    double cardMB = double(FolderBytes(card + "/DCIM")) / (1 << 20);
    std::printf("card: %.1f MB, largest still %.1f MB\n", cardMB, double(largest) / (1 << 20));

    std::vector<double> big, small64, anchor;
    for (int r = 0; r < runs; ++r) {  // interleaved
        Fresh(out);
        big.push_back(EngineImport(card, out, 1u << 20, false));
        Fresh(out);
        small64.push_back(EngineImport(card, out, 64u << 10, false));
        Fresh(out);
        anchor.push_back(Gphoto2Import(card, home, out));
    }
    double b = Median(big), s = Median(small64), a = Median(anchor);
    std::printf("engine, in-process door, 1 MiB blocks : %.3f s  %.1f MB/s\n", b, cardMB / b);
    std::printf("engine, in-process door, 64 KiB blocks: %.3f s  %.1f MB/s\n", s, cardMB / s);
    if (a > 0)
        std::printf("gphoto2 --get-all-files over PTP/IP    : %.3f s  %.1f MB/s  (engine/gphoto2: %.2f, %.2f)\n", a,
                    cardMB / a, b / a, s / a);
    else
        std::printf("gphoto2 --get-all-files over PTP/IP    : failed\n");
    std::printf("peak resident memory: %.1f MB (largest still + two 1 MiB blocks: %.1f MB)\n", PeakResidentMB(),
                double(largest) / (1 << 20) + 2);

    int paused = std::getenv("HAULIER_BENCH_PAUSED") ? std::atoi(std::getenv("HAULIER_BENCH_PAUSED")) : 100;
    Fresh(out);
    double fastSmall = EngineImport(small, out, 1u << 20, false);
    std::printf("500 small JPEGs without the pause: %.3f s, %.2f ms per file\n", fastSmall, fastSmall * 1000 / 500);
    // With the real 0.1 s pause per object, on the first `paused` files only (it is 0.1 s each).
    if (paused > 0) {
        std::string part = folder.Path("paused");
        fs::create_directories(part + "/DCIM/100VARDO");
        for (int i = 1; i <= paused; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "/IMG_%04d.JPG", i);
            fs::copy_file(small + "/DCIM/100VARDO" + name, part + "/DCIM/100VARDO" + name);
        }
        Fresh(out);
        double withPause = EngineImport(part, out, 1u << 20, true);
        std::printf("%d small JPEGs with the pause: %.3f s, %.2f ms per file (%.2f ms with 100 ms subtracted)\n",
                    paused, withPause, withPause * 1000 / paused, withPause * 1000 / paused - 100);
    }
    return 0;
}
