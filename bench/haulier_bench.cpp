// Haulier's import of a card, version 2 with the preview off, through the transfer engine at
// DownloadBlockSize 1 MiB and 64 KiB on two roads: in process (the SDK's pass-through bound to
// the simulated camera's in-process door, as the USB road ends in the camera) and over PTP/IP
// (the camera SDK through the device host and Skyhook to the camera's PTP/IP door on
// 127.0.0.1, the pass-through bound as the program binds it); against
// `gphoto2 --get-all-files` of the same card over a PTP/IP door (HOME a temporary folder),
// interleaved, medians. The card: JPEGs of 2-6 MB with EXIF and motion-JPEG AVI movies with
// their THM, made by ffmpeg; about 150 MB by default, HAULIER_BENCH_MB sets its size (1000 for
// the full card). Then the per-file cost on a card of 500 small JPEGs, with the engine's 0.1 s
// pause per object and without it (a test clock turned fast in the background). Prints times,
// MB/s, CPU time, ratios and each import's peak resident memory (the camera's card reads are in
// this process too; the host's and Skyhook's are not). HAULIER_BENCH_PTPIP_PICTURES=N measures
// instead the whole program's import of N small pictures from a network camera as a person meets
// it (the photo library on), picture by picture, against gphoto2 with an fsync of each file. Run
// it inside a session bus:
// dbus-run-session -- build/bench/bench/haulier_bench
#include "bench/HaulierWirelessRoad.h"
#include "haulier/Classes/Engine/LoadBundle.h"
#include "testing/haulier/SimBinding.h"

#include "testing/camera/PtpIpDoor.h"
#include "testing/camera/fixtures/CameraFixtures.h"
#include "testing/camera/SimCamera.h"
#include "ptp/PTPCodes.h"
#include "testing/support/TestSupport.h"
#include "toolbox/Clock.h"

#include "corefoundation/CFNumber.h"
#include "corefoundation/CFPreferences.h"
#include "corefoundation/CFString.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#include <sys/resource.h>
#include <sys/wait.h>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using DT = simcam::CameraDescription::DirectTransfer;

double StatusMB(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(key, 0) == 0)
            return std::strtod(line.c_str() + std::strlen(key), nullptr) / 1024.0;
    return 0;
}

double PeakResidentMB() { return StatusMB("VmHWM:"); }

// The peak of the next import alone: the kernel's high-water mark starts again from what is
// resident now, which is printed beside it.
double ResetPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
    return StatusMB("VmRSS:");
}

double CpuSeconds(int who) {
    rusage u{};
    getrusage(who, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

std::string Load() {
    std::ifstream in("/proc/loadavg");
    std::string one;
    in >> one;
    return one;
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

// Every picture and movie of the card landed below out (with what goes beside them).
bool Landed(const std::string& card, const std::string& out) {
    uint64_t wanted = 0;
    for (auto& e : fs::directory_iterator(card + "/DCIM/100VARDO"))
        if (e.path().extension() == ".JPG" || e.path().extension() == ".AVI")
            wanted += e.file_size();
    return FolderBytes(out) >= wanted;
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
            // A movie of 30-100 MB: noise compresses poorly (about 340 KB a frame), so the size
            // follows the frames.
            std::snprintf(name, sizeof name, "MOV_%04d", i);
            std::string avi = folder + "/" + name + ".AVI", thm = folder + "/" + name + ".THM";
            int frames = 90 + (i * 37) % 210;
            if (!Ffmpeg({"-f", "lavfi", "-i", "nullsrc=s=640x480:r=30,noise=alls=60:allf=t", "-frames:v",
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
                             ",noise=alls=60:allf=t",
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

// The camera as the engine's imports describe it: vendor extension, direct transfer Ex2,
// EventEmulateMode 1; block 0 keeps the camera's own 32 KiB.
simcam::CameraDescription Description(UInt32 block) {
    simcam::CameraDescription d;
    d.vendorExtension = true;
    d.directTransfer = DT::Ex2;
    if (block)
        d.downloadBlockSize = block;
    d.eventEmulateMode = 1;
    return d;
}

// The camera's handles of every picture and movie of the card, in order.
std::vector<uint32_t> Wanted(const simcam::Camera& camera, const std::string& card) {
    std::vector<uint32_t> wanted;
    for (auto& e : fs::directory_iterator(card + "/DCIM/100VARDO")) {
        std::string ext = e.path().extension().string();
        if (ext == ".JPG" || ext == ".AVI")
            wanted.push_back(camera.HandleOf("DCIM/100VARDO/" + e.path().filename().string()).value_or(0));
    }
    std::sort(wanted.begin(), wanted.end());
    return wanted;
}

// The test clock turned fast in the background while it lives: the engine's 0.1 s pause per
// object takes no time.
class FastClock {
public:
    FastClock()
        : fTurner([this] {
              while (!fStop) {
                  fClock.Advance(std::chrono::seconds(1));
                  std::this_thread::sleep_for(std::chrono::microseconds(50));
              }
          }) {}
    ~FastClock() {
        fStop = true;
        fTurner.join();
    }

private:
    vardo::ManualClock fClock;
    std::atomic<bool> fStop{false};
    std::thread fTurner;
};

// Tells when the engine's batch is over: the busy animation goes on at its start and off at
// its end.
struct BatchHooks : HLEngineHooks {
    std::atomic<bool> started{false}, ended{false};
    void setAnimeStart(int on) override {
        if (on)
            started = true;
        else if (started)
            ended = true;
    }
};

// The engine's version-2 import of the camera's selection (transfer type 1) through the bound
// pass-through on source, into out, until done (by default: the batch is over) and every file
// landed: seconds, or -1 when that did not come within 10 minutes. The batch ends a 2 s
// viewer timer after the last object, which only the fast clock skips: with the real one,
// done is the camera's last progress notice.
double RunImport(vkHSource source, const std::string& card, const std::string& out,
                 std::function<bool()> done = nullptr) {
    BatchHooks hooks;
    double seconds = -1;
    LoadBundle lb(&hooks);
    lb.sendCommand().setvkHSource(source);
    lb.mTargetFolder = out;
    lb.freeSpaceInDirectry = [](const std::string&) { return UInt64(1) << 40; };
    lb.mbVersion2 = 1;
    auto start = Clock::now(), limit = start + std::chrono::minutes(10);
    ++lb.mWaitViewCount;
    lb.divergenceByType(1, 0, 0);
    if (!done)
        done = [&] { return bool(hooks.ended); };
    while (!done() && Clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    if (done() && Landed(card, out))
        seconds = std::chrono::duration<double>(Clock::now() - start).count();
    lb.stopTransferThreadAndWait();
    return seconds;
}

// One import of every picture and movie of the card through the engine on the camera's
// in-process door: seconds.
double EngineImport(const std::string& card, const std::string& out, UInt32 block, bool pause) {
    simcam::Camera camera(card, Description(block));
    const size_t count = Wanted(camera, card).size();
    camera.SetSelection(Wanted(camera, card));
    hltest::SimBinding binding(camera);
    std::unique_ptr<FastClock> fast = pause ? nullptr : std::make_unique<FastClock>();
    return RunImport(binding.Source(), card, out, [&] { return camera.ProgressNotices().size() >= count; });
}

// One import over PTP/IP as EngineImport does it in process: a camera of that block size
// behind its door, Skyhook loaded for it, the SDK's source opened on it and the engine's
// pass-through bound to the SDK's, as the program binds it. Seconds, or -1.
double EngineImportOverPtpIp(const std::string& card, const std::string& out, UInt32 block) {
    simcam::Camera camera(card, Description(block));
    camera.SetSelection(Wanted(camera, card));
    simcam::PtpIpDoor door(camera, 0);
    if (!door.Start())
        return -1;
    uint32_t device = hlbench::LoadSkyhook(door.port());
    void* source = device ? hlbench::OpenSource(device) : nullptr;
    double seconds = -1;
    if (source) {
        pVKSendPTPCommand = reinterpret_cast<VKSendPTPCommandProc>(hlbench::SdkPassThrough());
        {
            FastClock fast;
            seconds = RunImport(source, card, out);
        }
        pVKSendPTPCommand = nullptr;
        hlbench::CloseSource(source);
    }
    if (device)
        hlbench::UnloadDevice(device);
    door.Stop();
    return seconds;
}

// One import from the simulated USB camera in the device host (the card the road was started
// with, the camera's own 32 KiB blocks) through the SDK, as the program takes it. Seconds, or -1.
double EngineImportOverUsb(const std::string& card, const std::string& out) {
    // The host's module describes its camera as Description(0) does: its handles are these.
    hlbench::SelectOnUsbCamera(Wanted(simcam::Camera(card, Description(0)), card));
    void* source = hlbench::OpenSource(hlbench::UsbDevice());
    if (!source)
        return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the selection reaches the camera
    pVKSendPTPCommand = reinterpret_cast<VKSendPTPCommandProc>(hlbench::SdkPassThrough());
    double seconds = -1;
    {
        FastClock fast;
        seconds = RunImport(source, card, out);
    }
    pVKSendPTPCommand = nullptr;
    hlbench::CloseSource(source);
    return seconds;
}

void Fresh(const std::string& dir) {
    fs::remove_all(dir);
    fs::create_directories(dir);
}

// Every picture and movie of the card under out by its name and size: only files given their
// names (whole) count, not the work file of one under way.
bool LandedWhole(const std::string& card, const std::string& out) {
    std::map<std::string, uint64_t> wanted;
    for (auto& e : fs::directory_iterator(card + "/DCIM/100VARDO"))
        if (e.path().extension() == ".JPG" || e.path().extension() == ".AVI")
            wanted[e.path().filename().string()] = e.file_size();
    size_t found = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(out, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        auto w = wanted.find(it->path().filename().string());
        found += w != wanted.end() && it->is_regular_file() && it->file_size() == w->second;
    }
    return found == wanted.size();
}

// The whole program's import: its start (the hub stand-in started until the program has the
// camera in direct transfer) and the import (the camera's request until every file landed).
struct ProgramFigure {
    double start = -1, import = -1;
    size_t files = 0;
    // Seconds from the request (then from each picture's report to the camera) to each
    // picture's report, when the camera counts its reports.
    std::vector<double> cycles;
};

void SetPreference(CFStringRef domain, CFStringRef key, CFPropertyListRef value) {
    CFPreferencesSetAppValue(key, value, domain);
    CFPreferencesAppSynchronize(domain);
}

void SetTextPreference(CFStringRef domain, CFStringRef key, const std::string& text) {
    CFStringRef value = CFStringCreateWithCString(nullptr, text.c_str(), kCFStringEncodingUTF8);
    SetPreference(domain, key, value);
    CFRelease(value);
}

bool WaitUntil(const std::function<bool()>& done, std::chrono::seconds limit,
               std::chrono::milliseconds every = std::chrono::milliseconds(5)) {
    const auto end = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > end)
            return false;
        std::this_thread::sleep_for(every);
    }
    return true;
}

// The camera the whole program imports from, as the bench reaches it: its handles of every
// picture and movie of the card, how its selection is set and how its "send" request is raised.
struct ProgramCamera {
    std::vector<uint32_t> handles;
    std::function<void(const std::vector<uint32_t>&)> select;
    std::function<void()> request;
    // The moments the program reported its pictures to the camera so far (none when the bench
    // cannot see the camera's reports). Taken as the camera is asked, never by looking: a
    // watcher that looks often takes the processor and the camera's lock from the import.
    std::function<std::vector<Clock::time_point>()> reports;
    // The photo library on (the program launches it and hands it the pictures after the
    // series), as a person has it; off, the program only imports.
    bool photoLibrary = false;
};

// The whole program as the camera hub starts it, as Haulier's road tests run it: the SDK's
// arbitration server, the hub stand-in, which finds the device host's camera and starts Haulier
// offscreen with the preview off; the camera then asks for its selection of every picture and
// movie. Each round in a fresh home below dir.
ProgramFigure ProgramImport(const std::string& card, const std::string& dir, const ProgramCamera& camera) {
    ProgramFigure f;
    Fresh(dir);
    const std::string out = dir + "/out", record = dir + "/hub.log";
    fs::create_directories(out);
    setenv("HOME", (dir + "/home").c_str(), 1);
    fs::create_directories(dir + "/home");
    setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
    setenv("XDG_DATA_HOME", (dir + "/data").c_str(), 1);
    setenv("XDG_DATA_DIRS", VARDO_BUILD_DATA_DIR, 1);
    setenv("GSETTINGS_BACKEND", "keyfile", 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    vardo::CFPreferencesResetForTesting();
    SetTextPreference(CFSTR("com.vardo.Pictavo"), CFSTR("RecordFile"), record);
    SetPreference(CFSTR("com.vardo.Haulier"), CFSTR("ShowPreview"), kCFBooleanFalse);
    SetPreference(CFSTR("com.vardo.Haulier"), CFSTR("AutoLaunchLU"),
                  camera.photoLibrary ? kCFBooleanTrue : kCFBooleanFalse);
    // The photo-library stand-in keeps what it is handed in a file of the round's.
    SetTextPreference(CFSTR("com.vardo.Lumbra"), CFSTR("RecordFile"), dir + "/lumbra.log");
    SetTextPreference(CFSTR("PictavoHlAp"), CFSTR("TargetFolder"), out);
    const pid_t server = simcamtest::Spawn({SDK_SERVER}, dir + "/server.out");
    pid_t hub = 0;
    auto recorded = [&](const char* line) { return vardo::test::ReadFile(record).find(line) != std::string::npos; };
    if (server > 0 && WaitUntil([&] { return vardo::test::ReadFile(dir + "/server.out").find("ready") != std::string::npos; },
                                std::chrono::seconds(30))) {
        f.files = camera.handles.size();
        auto start = Clock::now();
        hub = simcamtest::Spawn({"/bin/sh", "-c", "exec \"$0\" 2>&1", PICTAVO_PROGRAM}, dir + "/hub.out");
        if (hub > 0 && WaitUntil([&] { return recorded("GLYM DIWI"); }, std::chrono::seconds(120))) {
            f.start = std::chrono::duration<double>(Clock::now() - start).count();
            camera.select(camera.handles);
            start = Clock::now();
            camera.request();
            // Looked at every 50 ms: a walk of the whole folder more often would take the
            // processor from the import it measures.
            if (WaitUntil([&] { return LandedWhole(card, out); }, std::chrono::minutes(10), std::chrono::milliseconds(50)))
                f.import = std::chrono::duration<double>(Clock::now() - start).count();
            if (camera.reports) {
                // The last report follows the last picture's naming by its pause at least.
                WaitUntil([&] { return camera.reports().size() >= camera.handles.size(); }, std::chrono::seconds(10));
                // The cycles: from the request to the first report, then from each to the next.
                Clock::time_point last = start;
                for (Clock::time_point at : camera.reports()) {
                    f.cycles.push_back(std::chrono::duration<double>(at - last).count());
                    last = at;
                }
            }
        }
    }
    if (hub > 0) {
        kill(hub, SIGUSR1);  // the hub's finish event: the program ends
        WaitUntil([&] { return recorded("GLYM end "); }, std::chrono::seconds(60));
        kill(hub, SIGTERM);
        waitpid(hub, nullptr, 0);
    }
    if (server > 0) {
        kill(server, SIGTERM);
        waitpid(server, nullptr, 0);
    }
    if (f.import < 0)
        std::fprintf(stderr, "the program's import did not finish:\n%s\n%s\n", vardo::test::ReadFile(record).c_str(),
                     vardo::test::ReadFile(dir + "/hub.out").c_str());
    return f;
}

// Every file below folder flushed to the disk, one fsync each, as the program's imports do.
bool FlushEach(const std::string& folder) {
    bool ok = true;
    for (auto& e : fs::recursive_directory_iterator(folder)) {
        if (!e.is_regular_file())
            continue;
        const int fd = open(e.path().c_str(), O_RDONLY | O_CLOEXEC);
        ok = ok && fd >= 0 && fsync(fd) == 0;
        if (fd >= 0)
            close(fd);
    }
    return ok;
}

// gphoto2 --get-all-files over a PTP/IP door of a camera of its own on the card: seconds, or
// -1. With flushEach, every file it wrote is flushed to the disk after it (in the time).
double Gphoto2Import(const std::string& card, const std::string& home, const std::string& out,
                     bool flushEach = false) {
    simcam::Camera camera(card);
    simcam::PtpIpDoor door(camera, 0);
    door.Start();
    std::string port = std::to_string(door.port());
    auto start = Clock::now();
    bool ok = vardo::test::RunCommand({"env", "-C", out, "HOME=" + home, "gphoto2", "--port",
                                       "ptpip:127.0.0.1:" + port + ":" + port, "--force-overwrite",
                                       "--get-all-files"})
                  .ok();
    ok = ok && (!flushEach || FlushEach(out));
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    door.Stop();
    return ok ? seconds : -1;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

struct Figure {
    double seconds = 0, cpu = 0, peakMB = 0, baseMB = 0;
};

// One import in turn, with its own peak memory and CPU time (this process's for the engine,
// which includes the camera's card reads; gphoto2's own for the anchor, which the camera's
// PTP/IP door serves from this process).
template <class F>
Figure Measure(bool child, F&& import) {
    Figure f;
    f.baseMB = ResetPeak();
    double cpu = CpuSeconds(child ? RUSAGE_CHILDREN : RUSAGE_SELF);
    f.seconds = import();
    f.cpu = CpuSeconds(child ? RUSAGE_CHILDREN : RUSAGE_SELF) - cpu;
    f.peakMB = PeakResidentMB();
    return f;
}

double MedianOf(const std::vector<Figure>& v, double Figure::*field) {
    std::vector<double> x;
    for (const Figure& f : v)
        x.push_back(f.*field);
    return Median(x);
}

// The whole program's import of a card of small pictures from a network camera (Skyhook in the
// device host, the camera's PTP/IP door on 127.0.0.1, no USB door), in turn with gphoto2 over a
// door of its own followed by an fsync of each file it wrote; each round a fresh camera. Prints
// each round, then medians: the program's time beyond its 0.1 s pause per picture, per picture,
// beside gphoto2's time per picture.
// A round's pictures one by one, from the camera's reports: the typical picture beyond the pause
// and the stalls (a picture that took more than 0.1 s beyond its pause), which make up most of a
// slow round.
void PrintCycles(const std::vector<double>& cycles) {
    if (cycles.empty())
        return;
    std::vector<double> beyond;
    for (double c : cycles)
        beyond.push_back(c - 0.1);
    const double typical = Median(beyond);
    size_t stalls = 0;
    double stalled = 0, longest = 0;
    std::string where;
    for (size_t i = 0; i < beyond.size(); ++i)
        if (const double b = beyond[i]; b > 0.1) {
            ++stalls;
            stalled += b - typical;
            longest = std::max(longest, b);
            if (stalls <= 8)
                where += (where.empty() ? "" : ", ") + std::to_string(i + 1);
        }
    std::vector<double> sorted = beyond;
    std::sort(sorted.begin(), sorted.end());
    std::printf("  a picture beyond its pause: median %.2f ms, 90th %.2f ms, 99th %.2f ms; %zu stalls over 0.1 s "
                "(longest %.3f s, %.2f s beyond the typical picture in all)%s%s\n",
                typical * 1000, sorted[sorted.size() * 9 / 10] * 1000, sorted[sorted.size() * 99 / 100] * 1000, stalls,
                longest, stalled, where.empty() ? "" : "; pictures ", where.c_str());
}

// The moments the camera is asked each operation: printed as the median time before each kind
// since the operation before it (the camera's answer to that one, the way back through the
// device host to the program, what the program does, and the way to the camera again).
class OperationGaps {
public:
    void Arrived(uint16_t code) {
        const auto now = Clock::now();
        std::lock_guard<std::mutex> lock(fMutex);
        if (code == ptp::op::HL_NotifyProgress)
            fReports.push_back(now);
        if (fLast != Clock::time_point{})
            fGaps[code].push_back(std::chrono::duration<double>(now - fLast).count());
        fLast = now;
    }
    void Print() {
        std::lock_guard<std::mutex> lock(fMutex);
        std::printf("  before each operation, since the one before (median ms, count):");
        for (auto& [code, gaps] : fGaps)
            std::printf(" %04X %.2f (%zu)", unsigned(code), Median(gaps) * 1000, gaps.size());
        std::printf("\n");
    }
    // The program's reports of its pictures, as the camera was asked them.
    std::vector<Clock::time_point> Reports() {
        std::lock_guard<std::mutex> lock(fMutex);
        return fReports;
    }

private:
    std::vector<Clock::time_point> fReports;
    std::mutex fMutex;
    Clock::time_point fLast{};
    std::map<uint16_t, std::vector<double>> fGaps;
};

// Another program writing to the same disk all the while: files of `mb` MB written and flushed
// one after another in `folder`, each replacing the last, until the writer goes.
class BusyDisk {
public:
    BusyDisk(const std::string& folder, int mb)
        : fWriter([this, path = folder + "/busy-disk", mb] {
              const std::vector<char> block(1 << 20, 'x');
              while (!fStop) {
                  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
                  if (fd < 0)
                      return;
                  for (int i = 0; i < mb && !fStop; ++i)
                      if (write(fd, block.data(), block.size()) != ssize_t(block.size()))
                          break;
                  fdatasync(fd);
                  close(fd);
              }
              unlink(path.c_str());
          }) {}
    ~BusyDisk() {
        fStop = true;
        fWriter.join();
    }

private:
    std::atomic<bool> fStop{false};
    std::thread fWriter;
};

int SmallCardOverPtpIp(int pictures, int runs, const std::string& cards, vardo::test::TempFolder& folder) {
    // HAULIER_BENCH_PHOTO_LIBRARY=0 turns the photo library off (the program only imports); on by
    // default, as a person has it.
    const char* library = std::getenv("HAULIER_BENCH_PHOTO_LIBRARY");
    const bool photoLibrary = !(library && std::strcmp(library, "0") == 0);
    const std::string card = cards + "/small" + std::to_string(pictures), out = folder.Path("out"),
                      home = folder.Path("home");
    fs::create_directories(home);
    if (!fs::exists(card + "/DCIM") && !MakeSmallCard(card, pictures)) {
        std::fprintf(stderr, "the card could not be made (ffmpeg)\n");
        return 1;
    }
    // HAULIER_BENCH_BUSY_DISK=MB: another program writes and flushes files of that many MB to the
    // disk the pictures go to, all through the rounds (none by default).
    const int busyMB = std::getenv("HAULIER_BENCH_BUSY_DISK") ? std::atoi(std::getenv("HAULIER_BENCH_BUSY_DISK")) : 0;
    std::printf("card: %d pictures of %.1f KB over PTP/IP, the preview off, the photo library %s%s\n", pictures,
                double(fs::file_size(card + "/DCIM/100VARDO/IMG_0001.JPG")) / 1024, photoLibrary ? "on" : "off",
                busyMB > 0 ? (", another program writing files of " + std::to_string(busyMB) + " MB to the disk").c_str() : "");
    std::optional<BusyDisk> busy;
    if (busyMB > 0)
        busy.emplace(folder.path(), busyMB);
    const std::string error = hlbench::StartWirelessRoad(folder.Path("host"), "");
    if (!error.empty()) {
        std::fprintf(stderr, "the device host did not start: %s\n", error.c_str());
        return 1;
    }
    constexpr const char* kModel = "Vardo W1";
    std::vector<double> beyond, anchor;
    for (int r = 0; r < runs; ++r) {
        simcam::CameraDescription d = Description(0);
        d.model = kModel;
        simcam::Camera camera(card, d);
        OperationGaps gaps;
        camera.WithFaults([&](simcam::Faults& f) { f.onOperation = [&](const simcam::Operation& op) { gaps.Arrived(op.code); }; });
        simcam::PtpIpDoor door(camera, 0);
        const uint32_t device = door.Start() ? hlbench::LoadSkyhook(door.port(), kModel) : 0;
        ProgramFigure p;
        if (device) {
            const ProgramCamera network{Wanted(camera, card),
                                        [&](const std::vector<uint32_t>& h) { camera.SetSelection(h); },
                                        [&] { camera.RaiseEvent(0xC011, {1, 0, 0}); },
                                        [&] { return gaps.Reports(); }, photoLibrary};
            p = ProgramImport(card, folder.Path("program"), network);
            hlbench::UnloadDevice(device);
        }
        door.Stop();
        if (p.import < 0) {
            std::fprintf(stderr, "round %d: the program's import over PTP/IP did not finish\n", r + 1);
            return 1;
        }
        beyond.push_back((p.import - 0.1 * double(p.files)) / double(p.files));
        Fresh(out);
        const double g = Gphoto2Import(card, home, out, true);
        if (g < 0) {
            std::fprintf(stderr, "round %d: gphoto2 failed\n", r + 1);
            return 1;
        }
        anchor.push_back(g / pictures);
        std::printf("round %d: program %.3f s (pause %.1f s), beyond the pause %.2f ms a picture; gphoto2 with an "
                    "fsync of each file %.3f s, %.2f ms a picture; start %.3f s  load %s\n",
                    r + 1, p.import, 0.1 * double(p.files), beyond.back() * 1000, g, anchor.back() * 1000, p.start,
                    Load().c_str());
        PrintCycles(p.cycles);
        gaps.Print();
        std::fflush(stdout);
    }
    const double b = Median(beyond), a = Median(anchor);
    std::printf("medians of %d: the program beyond its 0.1 s pause %.2f ms a picture; gphoto2 with an fsync of each "
                "file %.2f ms a picture (%.1fx)\n",
                runs, b * 1000, a * 1000, a > 0 ? b / a : 0);
    hlbench::FinishWirelessRoad();
    return 0;
}

} // namespace

int main() {
    int mb = std::getenv("HAULIER_BENCH_MB") ? std::atoi(std::getenv("HAULIER_BENCH_MB")) : 150;
    int runs = std::getenv("HAULIER_BENCH_RUNS") ? std::atoi(std::getenv("HAULIER_BENCH_RUNS")) : 3;
    vardo::test::TempFolder folder{"vardo-haulier-bench"};
    // HAULIER_BENCH_CARDS names a folder that keeps the cards between runs (made when missing),
    // so two builds can be measured on the same card without making it again.
    const char* keep = std::getenv("HAULIER_BENCH_CARDS");
    std::string cards = keep && *keep ? std::string(keep) : folder.path();
    std::string card = cards + "/card" + std::to_string(mb), small = cards + "/small", out = folder.Path("out"),
                home = folder.Path("home");
    fs::create_directories(home);
    // HAULIER_BENCH_PTPIP_PICTURES=N measures only the whole program's import of N small pictures
    // from a network camera against gphoto2 with an fsync of each file.
    if (const char* n = std::getenv("HAULIER_BENCH_PTPIP_PICTURES"); n && std::atoi(n) > 0)
        return SmallCardOverPtpIp(std::atoi(n), runs, cards, folder);
    uint64_t largest = 0;
    bool made = fs::exists(card + "/DCIM") || MakeCard(card, mb, &largest);
    if (!made || (!fs::exists(small + "/DCIM") && !MakeSmallCard(small, 500))) {
        std::fprintf(stderr, "the cards could not be made (ffmpeg, exiftool)\n");
        return 1;
    }
    for (auto& e : fs::directory_iterator(card + "/DCIM/100VARDO"))
        if (e.path().extension() == ".JPG")
            largest = std::max<uint64_t>(largest, e.file_size());
    double cardMB = double(FolderBytes(card + "/DCIM")) / (1 << 20);
    std::printf("card: %.1f MB, largest still %.1f MB\n", cardMB, double(largest) / (1 << 20));

    // HAULIER_BENCH_WIRELESS=0 leaves out the road over PTP/IP (the device host and Skyhook);
    // "only" measures that road alone (to profile it).
    const char* wireless = std::getenv("HAULIER_BENCH_WIRELESS");
    const bool onlyWireless = wireless && std::strcmp(wireless, "only") == 0;
    bool road = false;
    // The hub stand-in takes the maker's first camera by its name.
    setenv("VARDO_SIMCAM_MODELS", "Vardo USB Model", 1);
    if (!wireless || std::strcmp(wireless, "0") != 0) {
        std::string error = hlbench::StartWirelessRoad(folder.Path("host"), card);
        road = error.empty();
        if (!road)
            std::printf("the road over PTP/IP is not measured: %s\n", error.c_str());
    }
    std::vector<Figure> big, small64, anchor, ipBig, ipSmall, usb, usbInProcess;
    // HAULIER_BENCH_PROGRAM=0 leaves out the whole program's import (through the host over USB).
    const bool wholeProgram = road && !onlyWireless &&
                              !(std::getenv("HAULIER_BENCH_PROGRAM") && std::strcmp(std::getenv("HAULIER_BENCH_PROGRAM"), "0") == 0);
    std::vector<ProgramFigure> program;
    auto show = [&](const char* what, const Figure& f) {
        std::printf("  %-22s %7.3f s %6.1f MB/s  cpu %6.3f s  peak %6.1f MB (from %5.1f MB)  load %s\n", what,
                    f.seconds, cardMB / f.seconds, f.cpu, f.peakMB, f.baseMB, Load().c_str());
        std::fflush(stdout);
    };
    for (int r = 0; r < runs; ++r) {  // interleaved
        std::printf("run %d\n", r + 1);
        if (!onlyWireless) {
            Fresh(out);
            big.push_back(Measure(false, [&] { return EngineImport(card, out, 1u << 20, false); }));
            show("engine 1 MiB", big.back());
            Fresh(out);
            small64.push_back(Measure(false, [&] { return EngineImport(card, out, 64u << 10, false); }));
            show("engine 64 KiB", small64.back());
            Fresh(out);
            anchor.push_back(Measure(true, [&] { return Gphoto2Import(card, home, out); }));
            show("gphoto2 PTP/IP", anchor.back());
        }
        if (road) {
            Fresh(out);
            ipBig.push_back(Measure(false, [&] { return EngineImportOverPtpIp(card, out, 1u << 20); }));
            show("engine PTP/IP 1 MiB", ipBig.back());
            Fresh(out);
            ipSmall.push_back(Measure(false, [&] { return EngineImportOverPtpIp(card, out, 64u << 10); }));
            show("engine PTP/IP 64 KiB", ipSmall.back());
            Fresh(out);
            usb.push_back(Measure(false, [&] { return EngineImportOverUsb(card, out); }));
            show("engine USB host 32 KiB", usb.back());
            if (!onlyWireless) {
                Fresh(out);
                usbInProcess.push_back(Measure(false, [&] { return EngineImport(card, out, 32u << 10, false); }));
                show("engine 32 KiB", usbInProcess.back());
            }
        }
        if (wholeProgram) {
            const ProgramCamera usbCamera{Wanted(simcam::Camera(card, Description(0)), card),
                                          hlbench::SelectOnUsbCamera,
                                          [] { hlbench::ControlUsbCamera("event 1 C011 1 0 0"); }, nullptr,
                                          false};
            program.push_back(ProgramImport(card, folder.Path("program"), usbCamera));
            const ProgramFigure& p = program.back();
            std::printf("  %-22s %7.3f s %6.1f MB/s  of which the 0.1 s pause x %zu: %.1f s  start %.3f s  load %s\n",
                        "program (hub, Haulier)", p.import, cardMB / p.import, p.files, 0.1 * double(p.files), p.start,
                        Load().c_str());
            std::fflush(stdout);
        }
    }
    double b = MedianOf(big, &Figure::seconds), s = MedianOf(small64, &Figure::seconds),
           a = MedianOf(anchor, &Figure::seconds);
    std::printf("medians of %d:\n", runs);
    if (!onlyWireless) {
        std::printf("engine, in-process door, 1 MiB blocks : %.3f s  %.1f MB/s  cpu %.3f s  peak %.1f MB\n", b, cardMB / b,
                    MedianOf(big, &Figure::cpu), MedianOf(big, &Figure::peakMB));
        std::printf("engine, in-process door, 64 KiB blocks: %.3f s  %.1f MB/s  cpu %.3f s  peak %.1f MB\n", s,
                    cardMB / s, MedianOf(small64, &Figure::cpu), MedianOf(small64, &Figure::peakMB));
        if (a > 0)
            std::printf("gphoto2 --get-all-files over PTP/IP    : %.3f s  %.1f MB/s  cpu %.3f s  (engine/gphoto2: %.2f, "
                        "%.2f)\n",
                        a, cardMB / a, MedianOf(anchor, &Figure::cpu), b / a, s / a);
        else
            std::printf("gphoto2 --get-all-files over PTP/IP    : failed\n");
    }
    if (road) {
        double ib = MedianOf(ipBig, &Figure::seconds), is = MedianOf(ipSmall, &Figure::seconds);
        std::printf("engine over PTP/IP (host, Skyhook), 1 MiB : %.3f s  %.1f MB/s  cpu %.3f s  (engine/gphoto2: %.2f)\n",
                    ib, cardMB / ib, MedianOf(ipBig, &Figure::cpu), a > 0 ? ib / a : 0);
        std::printf("engine over PTP/IP (host, Skyhook), 64 KiB: %.3f s  %.1f MB/s  cpu %.3f s  (engine/gphoto2: %.2f)\n",
                    is, cardMB / is, MedianOf(ipSmall, &Figure::cpu), a > 0 ? is / a : 0);
        double u = MedianOf(usb, &Figure::seconds);
        std::printf("engine over USB (host, module), 32 KiB : %.3f s  %.1f MB/s  cpu %.3f s  (engine/gphoto2: %.2f)\n", u,
                    cardMB / u, MedianOf(usb, &Figure::cpu), a > 0 ? u / a : 0);
        if (!usbInProcess.empty()) {
            double ui = MedianOf(usbInProcess, &Figure::seconds);
            std::printf("engine, in-process door, 32 KiB blocks: %.3f s  %.1f MB/s  cpu %.3f s  (engine/gphoto2: %.2f)\n",
                        ui, cardMB / ui, MedianOf(usbInProcess, &Figure::cpu), a > 0 ? ui / a : 0);
        }
    }
    if (!program.empty()) {
        std::vector<double> imports, starts;
        for (const ProgramFigure& p : program) {
            imports.push_back(p.import);
            starts.push_back(p.start);
        }
        const double p = Median(imports), pause = 0.1 * double(program.front().files);
        std::printf("whole program (hub, Haulier, USB host, 32 KiB): %.3f s  %.1f MB/s  (program/gphoto2: %.2f); "
                    "the 0.1 s pause per file %.1f s, the rest %.3f s (rest/gphoto2: %.2f); start %.3f s\n",
                    p, cardMB / p, a > 0 ? p / a : 0, pause, p - pause, a > 0 ? (p - pause) / a : 0, Median(starts));
    }
    std::printf("peak resident memory of the whole run: %.1f MB (largest still + two 1 MiB blocks: %.1f MB)\n",
                PeakResidentMB(), double(largest) / (1 << 20) + 2);
    if (road)
        hlbench::FinishWirelessRoad();

    if (onlyWireless)
        return 0;
    int paused = std::getenv("HAULIER_BENCH_PAUSED") ? std::atoi(std::getenv("HAULIER_BENCH_PAUSED")) : 100;
    Fresh(out);
    double fastSmall = EngineImport(small, out, 1u << 20, false);
    std::printf("500 small JPEGs without the pause: %.3f s, %.2f ms per file  load %s\n", fastSmall,
                fastSmall * 1000 / 500, Load().c_str());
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
        std::printf("%d small JPEGs with the pause: %.3f s, %.2f ms per file (%.2f ms with 100 ms subtracted)  "
                    "load %s\n",
                    paused, withPause, withPause * 1000 / paused, withPause * 1000 / paused - 100, Load().c_str());
    }
    return 0;
}
