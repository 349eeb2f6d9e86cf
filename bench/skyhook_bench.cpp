// A 200 MB object from the simulated camera over PTP/IP on 127.0.0.1: read by a client through
// the device host and Skyhook (a 'pass' GetObject into the client's block), against
// gphoto2 --get-file of the same object (its time includes starting the program and both
// handshakes; HOME a folder of this run). The two run in turn, A B A B, so a shared machine's
// load weighs on both alike; `speed_vs_gphoto2` is the median of gphoto2's times over the
// median of ours. Skyhook keeps its session between reads, as a program reading many objects
// would; each camera (the same card) has a door of its own, so neither waits for the other's
// session. Run it inside a session bus.
#include "imagecapture/ImageCapture.h"

#include "corefoundation/CFDictionary.h"
#include "corefoundation/CFNumber.h"
#include "corefoundation/CFRunLoop.h"
#include "corefoundation/CFString.h"
#include "testing/camera/PtpIpDoor.h"
#include "testing/camera/SimCamera.h"
#include "testing/support/TestSupport.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
constexpr size_t kObjectSize = 200 * 1024 * 1024;
const char* kObjectPath = "DCIM/100VARDO/BIG_0001.AVI";

// A figure of /proc/PID/status ("VmRSS:", "VmHWM:") in MB.
double StatusMB(const std::string& pid, const char* field)
{
    std::ifstream status("/proc/" + pid + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0)
            return std::strtod(line.c_str() + std::strlen(field), nullptr) / 1024.0;
    return 0;
}

size_t OpenFiles(const std::string& pid)
{
    std::error_code ec;
    size_t n = 0;
    for (auto it = fs::directory_iterator("/proc/" + pid + "/fd", ec); !ec && it != fs::directory_iterator();
         it.increment(ec))
        ++n;
    return n;
}

double Median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The card, a camera with its door for Skyhook and another for gphoto2, the host (started on
// demand by the first call) with Skyhook loaded for the first door.
struct Setup {
    vardo::test::TempFolder folder {"vardo-skyhook-bench"};
    std::string card = folder.Path("card");
    std::unique_ptr<simcam::Camera> ours, theirs;
    std::unique_ptr<simcam::PtpIpDoor> ourDoor, theirDoor;
    ICAObject device = 0;
    UInt32 handle = 0;

    Setup()
    {
        fs::create_directories(card + "/DCIM/100VARDO");
        for (const char* sub : {"run", "home", "out", "bonjour", "devices"})
            fs::create_directories(folder.Path(sub));
        chmod(folder.Path("run").c_str(), 0700);
        std::vector<char> data(kObjectSize);
        std::mt19937 rng(7);
        for (auto& c : data)
            c = char(rng());
        if (!vardo::test::WriteFile(card + "/" + kObjectPath, data.data(), data.size()))
            std::abort();
        ours = std::make_unique<simcam::Camera>(card);
        theirs = std::make_unique<simcam::Camera>(card);
        ourDoor = std::make_unique<simcam::PtpIpDoor>(*ours, 0);
        theirDoor = std::make_unique<simcam::PtpIpDoor>(*theirs, 0);
        if (!ourDoor->Start() || !theirDoor->Start())
            std::abort();
        handle = ours->HandleOf(kObjectPath).value_or(0);
        setenv("XDG_RUNTIME_DIR", folder.Path("run").c_str(), 1);
        setenv("VARDO_IMAGECAPTURED", VARDO_IMAGECAPTURED, 1);
        setenv("VARDO_IMAGECAPTURE_HOTPLUG", "", 1);
        setenv("VARDO_IMAGECAPTURE_IDLE", "30", 1);
        setenv("VARDO_BONJOUR_FAKE_DIR", folder.Path("bonjour").c_str(), 1);
        setenv("VARDO_IMAGECAPTURE_DEVICES", folder.Path("devices").c_str(), 1);
        device = Load();
    }
    ~Setup()
    {
        if (device) {
            ICAUnloadDeviceModulePB u {};
            u.deviceObject = device;
            ICAUnloadDeviceModule(&u, nullptr);
        }
        vardo::imagecapture::DisconnectFromHost();
        ourDoor->Stop();
        theirDoor->Stop();
    }

    ICAObject Load() { return Load(ourDoor->port()); }
    // The camera at `port` loaded: the first device listed other than `other`.
    ICAObject Load(SInt32 port, ICAObject other = 0)
    {
        CFMutableDictionaryRef d = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
            &kCFTypeDictionaryValueCallBacks);
        CFDictionarySetValue(d, kICADeviceModulePathKey, CFSTR(SKYHOOK_BUNDLE));
        CFDictionarySetValue(d, kICATransportTypeKey, kICATCPIPTransportType);
        CFDictionarySetValue(d, kICAIPAddressKey, CFSTR("127.0.0.1"));
        CFNumberRef n = CFNumberCreate(nullptr, kCFNumberSInt32Type, &port);
        CFDictionarySetValue(d, kICAIPPortKey, n);
        CFRelease(n);
        CFDictionarySetValue(d, CFSTR("InitiatorGUID"), CFSTR("00112233-4455-6677-8899-AABBCCDDEEFF"));
        ICALoadDeviceModulePB pb {};
        pb.paramDictionary = d;
        OSErr err = ICALoadDeviceModule(&pb, nullptr);
        CFRelease(d);
        if (err != 0)
            return 0;
        for (int i = 0; i < 3000; ++i) {
            CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.01, false);
            ICAGetDeviceListPB list {};
            if (ICAGetDeviceList(&list, nullptr) != 0)
                continue;
            for (UInt32 index = 0; index < 2; ++index) {
                ICAGetNthChildPB nth {};
                nth.parentObject = list.object;
                nth.index = index;
                if (ICAGetNthChild(&nth, nullptr) == 0 && nth.childObject != other)
                    return nth.childObject;
            }
        }
        return 0;
    }

    // The devices the host lists.
    static UInt32 DeviceCount()
    {
        ICAGetDeviceListPB list {};
        if (ICAGetDeviceList(&list, nullptr) != 0)
            return 0;
        ICAGetChildCountPB count {};
        count.object = list.object;
        return ICAGetChildCount(&count, nullptr) == 0 ? count.count : 0;
    }

    // The host's process ID (the peer of its socket).
    std::string HostPid() const
    {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr {};
        addr.sun_family = AF_UNIX;
        std::string path = folder.Path("run") + "/vardo/imagecapture.sock";
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        ucred cred {};
        socklen_t len = sizeof cred;
        bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0
            && getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0;
        close(fd);
        return ok ? std::to_string(cred.pid) : std::string();
    }
};

// One host and its cameras for the whole run.
Setup& Shared()
{
    static Setup s;
    return s;
}

OSErr PassGetObject(ICAObject device, std::vector<UInt8>& block, UInt32 handle)
{
    auto* b = reinterpret_cast<ICAPTPPassThroughPB*>(block.data());
    std::memset(b, 0, kICAPTPPassThroughHeaderSize);
    b->commandCode = 0x1009;
    b->numOfInputParams = 1;
    b->params[0] = handle;
    b->dataUsageMode = kICACameraPassThruReceive;
    b->dataSize = UInt32(block.size() - kICAPTPPassThroughHeaderSize);
    ICAObjectSendMessagePB pb {};
    pb.object = device;
    pb.message.messageType = kICAMessagePassThrough;
    pb.message.dataPtr = block.data();
    pb.message.dataSize = UInt32(block.size());
    pb.message.dataType = kICATypeData;
    OSErr err = ICAObjectSendMessage(&pb, nullptr);
    return err == 0 && (b->resultCode != 0x2001 || b->dataSize != kObjectSize) ? OSErr(-1) : err;
}

void BM_GetObject200MBHostSkyhookVsGphoto2(benchmark::State& state)
{
    Setup& s = Shared();
    if (!s.device || !s.handle) {
        state.SkipWithError("no device in the host");
        return;
    }
    std::vector<UInt8> block(kICAPTPPassThroughHeaderSize + kObjectSize);
    std::string port = std::to_string(s.theirDoor->port());
    std::vector<std::string> gphoto2 = {"env", "-C", s.folder.Path("out"), "HOME=" + s.folder.Path("home"), "gphoto2",
        "--port", "ptpip:127.0.0.1:" + port + ":" + port, "--force-overwrite", "--get-file",
        std::string("/store_00010001/") + kObjectPath};
    std::vector<double> ourTimes, theirTimes;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        if (PassGetObject(s.device, block, s.handle) != 0) {
            state.SkipWithError("GetObject through the host failed");
            return;
        }
        auto t1 = std::chrono::steady_clock::now();
        if (!vardo::test::RunCommand(gphoto2).ok()) {
            state.SkipWithError("gphoto2 failed");
            return;
        }
        auto t2 = std::chrono::steady_clock::now();
        double ours = std::chrono::duration<double>(t1 - t0).count();
        ourTimes.push_back(ours);
        theirTimes.push_back(std::chrono::duration<double>(t2 - t1).count());
        state.SetIterationTime(ours);
    }
    if (fs::file_size(s.folder.Path("out") + "/BIG_0001.AVI") != kObjectSize)
        state.SkipWithError("gphoto2 wrote another size");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kObjectSize));
    state.counters["ours_median_ms"] = Median(ourTimes) * 1000;
    state.counters["gphoto2_median_ms"] = Median(theirTimes) * 1000;
    state.counters["speed_vs_gphoto2"] = Median(ourTimes) > 0 ? Median(theirTimes) / Median(ourTimes) : 0;
    std::string host = s.HostPid();
    if (!host.empty())
        state.counters["host_peak_MB"] = StatusMB(host, "VmHWM:");
    state.counters["client_peak_MB"] = StatusMB("self", "VmHWM:");
}
BENCHMARK(BM_GetObject200MBHostSkyhookVsGphoto2)->UseManualTime()->Iterations(7)->Unit(benchmark::kMillisecond);

// Camera sessions that come and go: 1,000 times Skyhook loaded for the second camera, its
// session opened, the device unloaded and gone from the list, as discovery does for every camera
// met. The host's resident memory and descriptors after the first ten sessions and after all;
// what stays must not grow with their number (`host_rss_growth_MB`, `host_fd_growth`).
void BM_SessionsComeAndGoHostStaysBounded(benchmark::State& state)
{
    constexpr int kSessions = 1000, kWarm = 10;
    Setup& s = Shared();
    const std::string host = s.HostPid();
    if (!s.device || host.empty()) {
        state.SkipWithError("no device in the host");
        return;
    }
    auto session = [&] {
        const UInt32 before = Setup::DeviceCount();
        const ICAObject device = s.Load(s.theirDoor->port(), s.device);
        if (!device)
            return false;
        ICAUnloadDeviceModulePB u {};
        u.deviceObject = device;
        if (ICAUnloadDeviceModule(&u, nullptr) != 0)
            return false;
        for (int i = 0; i < 3000; ++i) {
            if (Setup::DeviceCount() == before)
                return true;
            CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.01, false);
        }
        return false;
    };
    std::vector<double> times;
    double rssWarm = 0, rssEnd = 0;
    size_t fdWarm = 0, fdEnd = 0;
    for (auto _ : state) {
        for (int i = 0; i < kSessions; ++i) {
            auto t0 = std::chrono::steady_clock::now();
            if (!session()) {
                state.SkipWithError(("session " + std::to_string(i) + " failed").c_str());
                return;
            }
            times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
            if (i + 1 == kWarm) {
                rssWarm = StatusMB(host, "VmRSS:");
                fdWarm = OpenFiles(host);
            }
        }
        rssEnd = StatusMB(host, "VmRSS:");
        fdEnd = OpenFiles(host);
    }
    state.counters["session_median_ms"] = Median(times) * 1000;
    state.counters["host_rss_MB_after_10"] = rssWarm;
    state.counters["host_rss_MB_after_1000"] = rssEnd;
    state.counters["host_rss_growth_MB"] = rssEnd - rssWarm;
    state.counters["host_fd_growth"] = double(fdEnd) - double(fdWarm);
    state.counters["host_peak_MB"] = StatusMB(host, "VmHWM:");
}
BENCHMARK(BM_SessionsComeAndGoHostStaysBounded)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
