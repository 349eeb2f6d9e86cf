// The device host's cost on the simulated camera, which the host serves through its device-module
// door: 'pass' round trips of GetDeviceInfo through the host against the same transaction on
// the camera's in-process door, and a 100 MB GetObject through 'pass' against the same object
// read by the in-process door. The host is a process of its own, started here with a private
// runtime folder; its peak resident memory is reported beside this process's, and measured
// under one user's misbehaving clients.
#include "imagecapture/ImageCapture.h"
#include "testing/camera/InProcessDoor.h"
#include "testing/camera/SimCamera.h"
#include "testing/camera/fixtures/RawClient.h"
#include "testing/support/TestSupport.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <poll.h>
#include <random>
#include <spawn.h>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;
constexpr size_t kObjectSize = 100 * 1024 * 1024;
const char* kObjectPath = "DCIM/100VARDO/BIG_0001.AVI";

// A field of /proc/PID/status, in MB.
double StatusMB(const std::string& pid, const char* field)
{
    std::ifstream status("/proc/" + pid + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0)
            return std::strtod(line.c_str() + strlen(field), nullptr) / 1024.0;
    return 0;
}

double PeakResidentMB(const std::string& pid)
{
    return StatusMB(pid, "VmHWM:");
}

double ResidentMB(const std::string& pid)
{
    return StatusMB(pid, "VmRSS:");
}

// Three cameras whose cards each hold the same 100 MB object, the host serving them, and the
// first device's object ID (the others' beside it).
struct Setup {
    static constexpr int kCameras = 3;
    vardo::test::TempFolder folder {"vardo-imagecapture-bench"};
    std::string card = folder.Path("card");
    pid_t host = 0;
    ICAObject device = 0;
    std::vector<ICAObject> devices;
    UInt32 handle = 0;

    Setup()
    {
        fs::create_directories(card + "/DCIM/100VARDO");
        fs::create_directories(folder.Path("run"));
        chmod(folder.Path("run").c_str(), 0700);
        std::vector<char> data(kObjectSize);
        std::mt19937 rng(7);
        for (auto& c : data)
            c = char(rng());
        if (!vardo::test::WriteFile(card + "/" + kObjectPath, data.data(), data.size()))
            std::abort();
        // The other cards share the first one's object (a link each, not a copy).
        std::string folders = card;
        for (int i = 2; i <= kCameras; ++i) {
            const std::string other = card + std::to_string(i);
            fs::create_directories(other + "/DCIM/100VARDO");
            fs::create_hard_link(card + "/" + kObjectPath, other + "/" + kObjectPath);
            folders += ":" + other;
        }
        setenv("XDG_RUNTIME_DIR", folder.Path("run").c_str(), 1);
        setenv("VARDO_SIMCAM_FOLDERS", folders.c_str(), 1);
        setenv("VARDO_IMAGECAPTURE_HOTPLUG", SIMCAM_MODULE_BUNDLE, 1);
        setenv("VARDO_IMAGECAPTURE_IDLE", "5", 1);
        // Started here rather than on demand, so its memory can be read.
        char* argv[] = {const_cast<char*>(VARDO_IMAGECAPTURED), nullptr};
        if (posix_spawn(&host, VARDO_IMAGECAPTURED, nullptr, nullptr, argv, environ) != 0)
            std::abort();
        for (int i = 0; i < 500 && devices.size() < kCameras; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            ICAGetDeviceListPB list {};
            if (ICAGetDeviceList(&list, nullptr) != 0)
                continue;
            devices.clear();
            for (UInt32 n = 0; n < kCameras; ++n) {
                ICAGetNthChildPB nth {};
                nth.parentObject = list.object;
                nth.index = n;
                if (ICAGetNthChild(&nth, nullptr) == 0)
                    devices.push_back(nth.childObject);
            }
        }
        device = devices.size() == kCameras ? devices[0] : 0;
        simcam::Camera probe(card);
        handle = probe.HandleOf(kObjectPath).value_or(0);
    }
    ~Setup()
    {
        vardo::imagecapture::DisconnectFromHost();
        if (host > 0) {
            kill(host, SIGTERM);
            waitpid(host, nullptr, 0);
        }
    }
};

Setup& Shared()
{
    static Setup setup;
    return setup;
}

// A pass-through of `code` in `mode` with `size` bytes: sent to the camera, or room for what comes
// from it. The host's answer, whatever the camera's.
OSErr PassThrough(ICAObject device, std::vector<UInt8>& block, UInt16 code, UInt32 param, UInt32 mode, UInt32 size)
{
    auto* b = reinterpret_cast<ICAPTPPassThroughPB*>(block.data());
    memset(b, 0, kICAPTPPassThroughHeaderSize);
    b->commandCode = code;
    b->numOfInputParams = param ? 1 : 0;
    b->params[0] = param;
    b->dataUsageMode = mode;
    b->dataSize = size;
    ICAObjectSendMessagePB pb {};
    pb.object = device;
    pb.message.messageType = kICAMessagePassThrough;
    pb.message.dataPtr = block.data();
    pb.message.dataSize = kICAPTPPassThroughHeaderSize + size;
    pb.message.dataType = kICATypeData;
    return ICAObjectSendMessage(&pb, nullptr);
}

// Data from the camera: failed unless the camera too answered OK.
OSErr Pass(ICAObject device, std::vector<UInt8>& block, UInt16 code, UInt32 param, UInt32 room)
{
    OSErr err = PassThrough(device, block, code, param, kICACameraPassThruReceive, room);
    return err == 0 && reinterpret_cast<ICAPTPPassThroughPB*>(block.data())->resultCode != 0x2001 ? OSErr(-1) : err;
}

void BM_PassGetDeviceInfoThroughHost(benchmark::State& state)
{
    Setup& s = Shared();
    if (!s.device) {
        state.SkipWithError("no device in the host");
        return;
    }
    std::vector<UInt8> block(kICAPTPPassThroughHeaderSize + 64 * 1024);
    for (auto _ : state)
        if (Pass(s.device, block, 0x1001, 0, 64 * 1024) != 0) {
            state.SkipWithError("GetDeviceInfo failed");
            return;
        }
    state.counters["round_trips"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PassGetDeviceInfoThroughHost)->UseRealTime();

void BM_GetDeviceInfoInProcess(benchmark::State& state)
{
    simcam::Camera camera(Shared().card);
    simcam::InProcessDoor door(camera);
    door.Transact(0x1002, {1});
    for (auto _ : state)
        benchmark::DoNotOptimize(door.Transact(0x1001).data.size());
    state.counters["round_trips"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_GetDeviceInfoInProcess)->UseRealTime();

void BM_GetObject100MBThroughHost(benchmark::State& state)
{
    Setup& s = Shared();
    if (!s.device || !s.handle) {
        state.SkipWithError("no device or object");
        return;
    }
    std::vector<UInt8> block(kICAPTPPassThroughHeaderSize + kObjectSize);
    for (auto _ : state) {
        if (Pass(s.device, block, 0x1009, s.handle, UInt32(kObjectSize)) != 0
            || reinterpret_cast<ICAPTPPassThroughPB*>(block.data())->dataSize != kObjectSize) {
            state.SkipWithError("GetObject failed");
            return;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kObjectSize));
    state.counters["host_peak_MB"] = PeakResidentMB(std::to_string(s.host));
    state.counters["client_peak_MB"] = PeakResidentMB("self");
}
BENCHMARK(BM_GetObject100MBThroughHost)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_GetObject100MBInProcess(benchmark::State& state)
{
    simcam::Camera camera(Shared().card);
    simcam::InProcessDoor door(camera);
    door.Transact(0x1002, {1});
    UInt32 handle = camera.HandleOf(kObjectPath).value_or(0);
    for (auto _ : state) {
        auto r = door.Transact(0x1009, {handle});
        if (r.data.size() != kObjectSize) {
            state.SkipWithError("GetObject failed");
            return;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kObjectSize));
}
BENCHMARK(BM_GetObject100MBInProcess)->UseRealTime()->Unit(benchmark::kMillisecond);

// The two in turn (host, door, host, door...), so that the load of a shared machine weighs on
// both alike: `speed_vs_door` is the door's time over the host's (1 is the door's speed).
void BM_GetObject100MBHostVsDoor(benchmark::State& state)
{
    Setup& s = Shared();
    if (!s.device || !s.handle) {
        state.SkipWithError("no device or object");
        return;
    }
    simcam::Camera camera(s.card);
    simcam::InProcessDoor door(camera);
    door.Transact(0x1002, {1});
    UInt32 handle = camera.HandleOf(kObjectPath).value_or(0);
    std::vector<UInt8> block(kICAPTPPassThroughHeaderSize + kObjectSize);
    double hostSeconds = 0, doorSeconds = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        if (Pass(s.device, block, 0x1009, s.handle, UInt32(kObjectSize)) != 0
            || reinterpret_cast<ICAPTPPassThroughPB*>(block.data())->dataSize != kObjectSize) {
            state.SkipWithError("GetObject failed");
            return;
        }
        auto t1 = std::chrono::steady_clock::now();
        if (door.Transact(0x1009, {handle}).data.size() != kObjectSize) {
            state.SkipWithError("GetObject failed");
            return;
        }
        auto t2 = std::chrono::steady_clock::now();
        double host = std::chrono::duration<double>(t1 - t0).count();
        hostSeconds += host;
        doorSeconds += std::chrono::duration<double>(t2 - t1).count();
        state.SetIterationTime(host);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kObjectSize));
    state.counters["speed_vs_door"] = hostSeconds > 0 ? doorSeconds / hostSeconds : 0;
    state.counters["host_peak_MB"] = PeakResidentMB(std::to_string(s.host));
}
BENCHMARK(BM_GetObject100MBHostVsDoor)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

// Sends all of `bytes` as the host takes them, until `stop` (false when the host ended the
// connection or `stop` came first).
bool SendAllOf(int fd, const UInt8* bytes, size_t n, const std::atomic<bool>& stop)
{
    while (n > 0 && !stop) {
        const ssize_t sent = send(fd, bytes, n, MSG_NOSIGNAL);
        if (sent < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            continue;  // the connection's send timeout: the flag is looked at again
        if (sent <= 0)
            return false;
        bytes += sent;
        n -= size_t(sent);
    }
    return n == 0;
}

// One connection that asks the camera's device information 1,000 times at once, each request
// naming room for just under a megabyte, and reads no answer; it connects again once dropped.
void Pipelined(ICAObject device, const std::atomic<bool>& stop)
{
    const std::vector<UInt8> requests = simcamtest::RawClient::DeviceInfoRequests(device, 1000, (UInt32(1) << 20) - 4096);
    while (!stop) {
        simcamtest::RawClient c;
        if (!SendAllOf(c.fd, requests.data(), requests.size(), stop))
            continue;
        // Until the host ends it, nothing read.
        for (pollfd p {c.fd, POLLRDHUP, 0}; !stop && !(p.revents & (POLLRDHUP | POLLHUP | POLLERR));)
            poll(&p, 1, 100);
    }
}

// Another program's client that sends 150 MiB blocks to the camera one after another at an
// honest 6 MiB a second (600 KiB every tenth of a second); a new program's once dropped.
void BigSender(ICAObject device, const std::atomic<bool>& stop)
{
    constexpr UInt32 kFrame = UInt32(150) << 20;
    constexpr size_t kStep = size_t(600) << 10;
    const std::vector<UInt8> zeros(kStep, 0);
    while (!stop) {
        auto c = std::move(simcamtest::RawClient::OfAnotherProgram(1).front());
        bool up = c->fd >= 0;
        while (up && !stop) {
            ICAPTPPassThroughPB head {};
            head.commandCode = 0x100D;
            head.dataUsageMode = kICACameraPassThruSend;
            const UInt32 data = kFrame - 24 - kICAPTPPassThroughHeaderSize;
            head.dataSize = data;
            vardo::imagecapture::wire::Writer w;
            w.U32(device);
            w.U32(kICAMessagePassThrough);
            w.U32(0);
            w.U32(kICATypeData);
            w.U32(kICAPTPPassThroughHeaderSize + data);
            w.U32(kICAPTPPassThroughHeaderSize + data);
            w.Raw(&head, kICAPTPPassThroughHeaderSize);
            const UInt32 header[3] = {kFrame, vardo::imagecapture::wire::kSendMessage, 1};
            up = SendAllOf(c->fd, reinterpret_cast<const UInt8*>(header), sizeof header, stop)
                && SendAllOf(c->fd, w.bytes().data(), w.bytes().size(), stop);
            for (size_t left = data; up && left > 0 && !stop;) {
                const size_t n = std::min(left, kStep);
                up = SendAllOf(c->fd, zeros.data(), n, stop);
                left -= n;
                std::this_thread::sleep_for(std::chrono::milliseconds(100));  // its pace, not a wait
            }
            // Its answers are left to the socket: small, and few.
        }
    }
}

// The host's peak memory under one user's misbehaving clients, for twenty seconds: six clients
// each trickling the largest frame the host takes (connecting again whenever the host drops them),
// another program holding 1,100 silent connections under the common limit of 1,024 descriptors,
// 200 clients that each ask an 8 MiB read and never take it, and reads in parts of the whole
// 100 MB object that nobody takes on the three cameras (one program's on each, and 200 other
// programs' spread over them), a connection asking the camera's device information 1,000 times
// at once with room for a megabyte each and reading nothing, and five other programs each
// sending 150 MiB blocks to the camera one after another at 6 MiB a second; each alone (the
// argument's bits 1, 2, 4, 8, 16, 32), then all together (63). Meanwhile this program asks the
// device list, the first camera's device information and sends it a kilobyte, every half second.
// `host_peak_MB` is the host's VmHWM over this benchmark alone (the peak is reset first);
// `slowest_list_ms` the slowest device list, `lists_failed` those not answered;
// `slowest_pass_ms` and `passes_failed` the same of the camera's answers (its device information
// and the host's answer to the kilobyte sent).
void BM_HostPeakUnderHostileClients(benchmark::State& state)
{
    Setup& s = Shared();
    rlimit own {};
    getrlimit(RLIMIT_NOFILE, &own);
    own.rlim_cur = own.rlim_max;
    setrlimit(RLIMIT_NOFILE, &own);
    rlimit common {};
    prlimit(s.host, RLIMIT_NOFILE, nullptr, &common);
    common.rlim_cur = std::min<rlim_t>(1024, common.rlim_max);
    if (!s.device || !s.handle || own.rlim_cur < 1200 || prlimit(s.host, RLIMIT_NOFILE, &common, nullptr) != 0) {
        state.SkipWithError("no device, or no room for the connections");
        return;
    }
    // The host's peak from here on (a "5" resets it).
    std::ofstream(std::string("/proc/") + std::to_string(s.host) + "/clear_refs") << "5";
    state.counters["host_before_MB"] = ResidentMB(std::to_string(s.host));
    double slowest = 0, slowestPass = 0;
    int failed = 0, passesFailed = 0;
    std::vector<UInt8> block(kICAPTPPassThroughHeaderSize + 64 * 1024);
    std::vector<UInt8> small(kICAPTPPassThroughHeaderSize + 1024);
    const auto since = [](std::chrono::steady_clock::time_point start) {
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    };
    for (auto _ : state) {
        const int64_t which = state.range(0);
        simcamtest::Tricklers tricklers(which & 1 ? 6 : 0, size_t(4) << 20, UInt32(150) << 20);
        simcamtest::ConnectionsOfAnotherProcess silent(which & 2 ? 1100 : 0);
        std::vector<std::unique_ptr<simcamtest::RawClient>> nonReaders;
        for (int i = 0; i < (which & 4 ? 200 : 0); ++i) {
            nonReaders.push_back(std::make_unique<simcamtest::RawClient>());
            nonReaders.back()->AskObject(s.device, s.handle, UInt32(8) << 20);
        }
        std::vector<std::unique_ptr<simcamtest::RawClient>> untaken;
        if (which & 8) {
            untaken = simcamtest::RawClient::OfAnotherProgram(Setup::kCameras);
            for (int i = 0; i < 200; ++i)
                untaken.push_back(std::move(simcamtest::RawClient::OfAnotherProgram(1).front()));
        }
        for (size_t i = 0; i < untaken.size(); ++i)
            untaken[i]->AskObject(s.devices[i % s.devices.size()], s.handle, UInt32(kObjectSize), true);
        const ICAObject device = s.device;
        simcamtest::ClientThreads pipelined(which & 16 ? 1 : 0, [device](const std::atomic<bool>& stop) { Pipelined(device, stop); });
        simcamtest::ClientThreads bigSenders(which & 32 ? 5 : 0, [device](const std::atomic<bool>& stop) { BigSender(device, stop); });
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < until) {
            auto start = std::chrono::steady_clock::now();
            ICAGetDeviceListPB list {};
            ICAGetChildCountPB count {};
            count.object = ICAGetDeviceList(&list, nullptr) == 0 ? list.object : 0;
            if (!count.object || ICAGetChildCount(&count, nullptr) != 0 || count.count != UInt32(Setup::kCameras))
                ++failed;
            slowest = std::max(slowest, since(start));
            start = std::chrono::steady_clock::now();
            passesFailed += Pass(s.device, block, 0x1001, 0, 64 * 1024) != 0;
            slowestPass = std::max(slowestPass, since(start));
            start = std::chrono::steady_clock::now();
            // SendObject with no object announced: the camera takes the data and refuses it.
            passesFailed += PassThrough(s.device, small, 0x100D, 0, kICACameraPassThruSend, 1024) != 0;
            slowestPass = std::max(slowestPass, since(start));
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
    }
    state.counters["host_peak_MB"] = PeakResidentMB(std::to_string(s.host));
    state.counters["host_after_MB"] = ResidentMB(std::to_string(s.host));
    state.counters["slowest_list_ms"] = slowest;
    state.counters["lists_failed"] = failed;
    state.counters["slowest_pass_ms"] = slowestPass;
    state.counters["passes_failed"] = passesFailed;
}
BENCHMARK(BM_HostPeakUnderHostileClients)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Arg(16)->Arg(32)->Arg(63)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

} // namespace
