// The device host's cost on the simulated camera, which the host serves through its device-module
// door: 'pass' round trips of GetDeviceInfo through the host against the same transaction on
// the camera's in-process door, and a 100 MB GetObject through 'pass' against the same object
// read by the in-process door. The host is a process of its own, started here with a private
// runtime folder; its peak resident memory is reported beside this process's.
#include "imagecapture/ImageCapture.h"
#include "testing/camera/InProcessDoor.h"
#include "testing/camera/SimCamera.h"
#include "testing/support/TestSupport.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;
constexpr size_t kObjectSize = 100 * 1024 * 1024;
const char* kObjectPath = "DCIM/100VARDO/BIG_0001.AVI";

double PeakResidentMB(const std::string& pid)
{
    std::ifstream status("/proc/" + pid + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
    return 0;
}

// A card with one 100 MB object, the host serving it, and the device's object ID.
struct Setup {
    vardo::test::TempFolder folder {"vardo-imagecapture-bench"};
    std::string card = folder.Path("card");
    pid_t host = 0;
    ICAObject device = 0;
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
        setenv("XDG_RUNTIME_DIR", folder.Path("run").c_str(), 1);
        setenv("VARDO_SIMCAM_FOLDERS", card.c_str(), 1);
        setenv("VARDO_IMAGECAPTURE_HOTPLUG", SIMCAM_MODULE_BUNDLE, 1);
        setenv("VARDO_IMAGECAPTURE_IDLE", "5", 1);
        // Started here rather than on demand, so its memory can be read.
        char* argv[] = {const_cast<char*>(VARDO_IMAGECAPTURED), nullptr};
        if (posix_spawn(&host, VARDO_IMAGECAPTURED, nullptr, nullptr, argv, environ) != 0)
            std::abort();
        for (int i = 0; i < 500 && !device; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            ICAGetDeviceListPB list {};
            if (ICAGetDeviceList(&list, nullptr) != 0)
                continue;
            ICAGetNthChildPB nth {};
            nth.parentObject = list.object;
            if (ICAGetNthChild(&nth, nullptr) == 0)
                device = nth.childObject;
        }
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

OSErr Pass(ICAObject device, std::vector<UInt8>& block, UInt16 code, UInt32 param, UInt32 room)
{
    auto* b = reinterpret_cast<ICAPTPPassThroughPB*>(block.data());
    memset(b, 0, kICAPTPPassThroughHeaderSize);
    b->commandCode = code;
    b->numOfInputParams = param ? 1 : 0;
    b->params[0] = param;
    b->dataUsageMode = kICACameraPassThruReceive;
    b->dataSize = room;
    ICAObjectSendMessagePB pb {};
    pb.object = device;
    pb.message.messageType = kICAMessagePassThrough;
    pb.message.dataPtr = block.data();
    pb.message.dataSize = UInt32(block.size());
    pb.message.dataType = kICATypeData;
    OSErr err = ICAObjectSendMessage(&pb, nullptr);
    return err == 0 && b->resultCode != 0x2001 ? OSErr(-1) : err;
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

} // namespace
