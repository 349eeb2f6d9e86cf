// A 100 MB object from the simulated camera over PTP/IP on 127.0.0.1: Skyhook's
// ProcessGetDataCmd into a buffer of the object's size, against gphoto2 --get-file of the same
// object (its time includes starting the program and both handshakes). Peak resident memory of
// this process is reported beside Skyhook's rate.
#include "skyhook/CPTPIPSessionHandler.h"
#include "testing/camera/PtpIpDoor.h"
#include "testing/camera/SimCamera.h"
#include "testing/support/TestSupport.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace {

namespace fs = std::filesystem;
constexpr size_t kObjectSize = 100 * 1024 * 1024;
const char* kObjectPath = "DCIM/100VARDO/BIG_0001.AVI";

struct Camera {
    vardo::test::TempFolder folder{"vardo-ptpip-bench"};
    std::string root = folder.path();
    std::unique_ptr<simcam::Camera> camera;
    std::unique_ptr<simcam::PtpIpDoor> door;

    Camera() {
        fs::create_directories(root + "/DCIM/100VARDO");
        fs::create_directories(root + "/home");
        fs::create_directories(root + "/out");
        std::vector<char> data(kObjectSize);
        // The fixed seed gives the object the same bytes in every run.
        std::mt19937 rng(7);
        for (auto& c : data)
            c = char(rng());
        if (!vardo::test::WriteFile(root + "/" + kObjectPath, data.data(), data.size()))
            std::abort();
        camera = std::make_unique<simcam::Camera>(root);
        // Port 0 leaves the choice of a free port to the system; both benchmarks read the real one
        // back through port().
        door = std::make_unique<simcam::PtpIpDoor>(*camera, 0);
        door->Start();
    }
    ~Camera() { door->Stop(); }
};

// Built at the first call, which both benchmarks make before their timed loop, so writing the
// object and starting the door stay out of the rates.
Camera& Shared() {
    static Camera camera;
    return camera;
}

double PeakResidentMB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // The number follows the six characters of the key and is in kB. strtod skips the blanks
        // and stops at the unit, so "VmHWM: 204800 kB" gives 200.
        if (line.rfind("VmHWM:", 0) == 0)
            return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
    }
    return 0;
}

void BM_SkyhookGetObject(benchmark::State& state) {
    Camera& cam = Shared();
    CPTPIPSessionHandler session(nullptr, CFSTR("00112233-4455-6677-8899-AABBCCDDEEFF"));
    if (!session.EstablishConnection("127.0.0.1", cam.door->port())) {
        state.SkipWithError("no PTP/IP session");
        return;
    }
    UInt32 tid = 0, got = 0, count = 0, rparams[5];
    UInt16 code = 0;
    UInt32 one = 1;
    // OpenSession, with transaction ID 0 and session ID 1. The loop's GetObject calls (0x1009)
    // take the transaction IDs that follow.
    session.ProcessGetDataCmd(0x1002, 0, 1, &one, nullptr, 0, &got, &code, &count, rparams);
    UInt32 handle = cam.camera->HandleOf(kObjectPath).value_or(0);
    // Allocated and zero-filled once, before the timing starts. It counts in peak_MB, as does
    // whatever else this process has held, the data vector of Camera() included.
    std::vector<UInt8> buffer(kObjectSize);
    for (auto _ : state) {
        tid = PTPIPNextTransactionID(tid);
        OSErr err = session.ProcessGetDataCmd(0x1009, tid, 1, &handle, buffer.data(), UInt32(buffer.size()), &got,
            &code, &count, rparams);
        if (err != noErr || got != kObjectSize) {
            state.SkipWithError("GetObject failed");
            break;
        }
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kObjectSize));
    state.counters["peak_MB"] = PeakResidentMB();
}
BENCHMARK(BM_SkyhookGetObject)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_Gphoto2GetFile(benchmark::State& state) {
    Camera& cam = Shared();
    std::string port = std::to_string(cam.door->port());
    std::string home = "HOME=" + cam.root + "/home";
    // env -C makes out/ the working directory, where gphoto2 leaves the file, and HOME keeps the
    // user's own gphoto2 settings out of the run. From the second iteration on the file already
    // exists, hence --force-overwrite.
    std::vector<std::string> argv = {"env", "-C", cam.root + "/out", home, "gphoto2", "--port",
        "ptpip:127.0.0.1:" + port + ":" + port, "--force-overwrite", "--get-file",
        std::string("/store_00010001/") + kObjectPath};
    for (auto _ : state) {
        if (!vardo::test::RunCommand(argv).ok()) {
            state.SkipWithError("gphoto2 failed");
            break;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kObjectSize));
}
// The work happens in a child process, so the rate has to come from wall time; this process's CPU
// time would miss it.
BENCHMARK(BM_Gphoto2GetFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace
