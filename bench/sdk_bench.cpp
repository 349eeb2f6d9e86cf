// A 100 MB object downloaded from the simulated camera through the camera SDK (VKGetFile into a
// file: blocks of the maker's partial-object operation, each a 'pass' message through the device
// host to the camera's device-module door), against gphoto2 --get-file of the same object from
// the same card over the camera's PTP/IP door on 127.0.0.1 (its time includes starting the
// program and both handshakes). Both write the object into a file. Run it inside a session bus:
// dbus-run-session -- build/bench/bench/sdk_bench
#include "VKSDK_Source/ICATransport.h"
#include "VKSDK_Source/VKErrors.h"
#include "VKSDK_Source/VKItems.h"
#include "VKSDK_Source/VKSource.h"
#include "VKSDK_Source/VKTransfers.h"

#include "corefoundation/CFRunLoop.h"
#include "files/Files.h"
#include "imagecapture/ImageCapture.h"
#include "testing/camera/PtpIpDoor.h"
#include "testing/camera/SimCamera.h"
#include "testing/support/TestSupport.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <sys/stat.h>
#include <thread>

namespace {

namespace fs = std::filesystem;
constexpr size_t kObjectSize = 100 * 1024 * 1024;
const char* kObjectPath = "DCIM/100VARDO/BIG_0001.AVI";

// Turns the run loop in slices of at most 10 ms and tests done() between them, for up to 30
// seconds. A run loop with nothing to wait for returns at once as finished, and the 5 ms sleep
// keeps that from becoming a busy loop. The last done() decides the result, so a condition met in
// the final slice still counts.
template <class F>
bool RunLoopUntil(F done) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        if (CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.01, false) == kCFRunLoopRunFinished)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
}

// The card with the object, the SDK opened on it through the device host, the item's file
// object, and the same card behind a PTP/IP door for gphoto2.
struct Setup {
    vardo::test::TempFolder folder{"vardo-sdk-bench"};
    std::string card = folder.Path("card");
    vkHSource source = nullptr;
    vkHandle file = nullptr;
    std::unique_ptr<simcam::Camera> ipCamera;
    std::unique_ptr<simcam::PtpIpDoor> door;
    // Empty when the SDK side is ready. The constructor's early returns set it and leave door
    // null; a missing object sets it too, but the door is still made.
    std::string error;

    Setup() {
        fs::create_directories(card + "/DCIM/100VARDO");
        for (const char* sub : {"run", "home", "out"})
            fs::create_directories(folder.Path(sub));
        // The XDG rules want the runtime directory open to its owner only.
        chmod(folder.Path("run").c_str(), 0700);
        std::vector<char> data(kObjectSize);
        std::mt19937 rng(7);
        for (auto& c : data)
            c = char(rng());
        if (!vardo::test::WriteFile(card + "/" + kObjectPath, data.data(), data.size()))
            std::abort();
        // The environment has to be complete before ICAGetDeviceList, the first call here that
        // needs the device host. Processes started later inherit it as well.
        setenv("XDG_RUNTIME_DIR", folder.Path("run").c_str(), 1);
        setenv("VARDO_IMAGECAPTURED", VARDO_IMAGECAPTURED, 1);
        setenv("VARDO_IMAGECAPTURE_HOTPLUG", SIMCAM_MODULE_BUNDLE, 1);
        setenv("VARDO_IMAGECAPTURE_IDLE", "5", 1);
        setenv("VARDO_SIMCAM_FOLDERS", card.c_str(), 1);
        setenv("VARDO_SIMCAM_VENDOR", "1", 1);
        ICAGetDeviceListPB pb{};
        // The camera may appear some time after the list call returns, so the run loop turns until
        // the device list has exactly one child.
        if (ICAGetDeviceList(&pb, nullptr) != 0 || !RunLoopUntil([&] { return GetChildCount_ICA(pb.object) == 1; })) {
            error = "no camera at the device host";
            return;
        }
        vkHandle e = nullptr;
        vkSourceInfo info{};
        // These calls return 0 on success, so the chain stops at the first one that fails. The
        // first source enumerated is the one opened.
        if (VKStartSDK(nullptr, 0) || VKEnumDeviceReset(1, &e) || VKEnumDeviceNext(e, &info)) {
            error = "no camera for the SDK";
            return;
        }
        VKEnumDeviceRelease(e);
        if (VKOpenSource(&info, &source)) {
            error = "the SDK could not open the camera";
            return;
        }
        // Needs the open source. There is no return on failure, because gphoto2 can still be
        // measured without the SDK's file object.
        file = FindFile();
        if (!file)
            error = "the object is not among the items";

        // A second simulated camera on the same folder, in this process, so that both programs
        // download the same object.
        ipCamera = std::make_unique<simcam::Camera>(card);
        door = std::make_unique<simcam::PtpIpDoor>(*ipCamera, 0);
        door->Start();
    }
    // Also runs after an early return in the constructor, when door and source may still be null.
    // The source is closed before the SDK is finished, and the connection to the host goes last.
    ~Setup() {
        if (door)
            door->Stop();
        if (source)
            VKCloseSource(source);
        VKFinishSDK();
        vardo::imagecapture::DisconnectFromHost();
    }

    // Volume, DCIM, 100VARDO, then the object's item and its one file.
    vkHandle FindFile() {
        // Walks down one level for each name: the item found becomes the parent, `at`, of the next
        // enumeration. Starting at the volume, `at` is DCIM, then 100VARDO, then the movie's item,
        // whose first file is returned. A name that is not found gives null.
        vkEnumHandle e = nullptr;
        vkHandle at = nullptr;
        if (VKEnumVolumeReset(source, &e) || VKEnumVolumeNext(e, &at))
            return nullptr;
        VKEnumVolumeRelease(e);
        for (const char* name : {"DCIM", "100VARDO", "BIG_0001.AVI"}) {
            if (VKEnumItemReset(at, kVKItemMovies, &e))
                return nullptr;
            vkHandle item = nullptr, found = nullptr;
            while (!found && VKEnumItemNext(e, &item) == 0) {
                vkItemInfo info{};
                if (VKGetItemInfo(item, &info) == 0 && std::strcmp(info.name, name) == 0)
                    found = item;
            }
            // Released before the test of found, so a search without a match gives its enumerator
            // back too.
            VKEnumItemRelease(e);
            if (!found)
                return nullptr;
            at = found;
        }
        vkHandle f = nullptr;
        if (VKEnumFileInItemReset(at, &e) || VKEnumFileInItemNext(e, &f))
            return nullptr;
        VKEnumFileInItemRelease(e);
        return f;
    }
};

// The first benchmark to call this pays for the whole setup, before its timed loop; the others
// reuse the same open source and door.
Setup& Shared() {
    static Setup setup;
    return setup;
}

void BM_SdkGetFile(benchmark::State& state) {
    Setup& s = Shared();
    if (!s.error.empty()) {
        state.SkipWithError(s.error.c_str());
        return;
    }
    std::string path = s.folder.Path("out/sdk.avi");
    // A Pascal string: the length goes into name[0] and the characters start at name[1], with no
    // closing zero. A path of 40 characters gives name[0] = 40.
    Str255 name;
    name[0] = UInt8(path.size());
    std::memcpy(name + 1, path.data(), path.size());
    FSSpec spec{};
    FSMakeFSSpec(0, 0, name, &spec);
    vkStgMedium medium{kVKMediumFile, &spec};
    for (auto _ : state) {
        // The order matters: the size is asked for only after VKGetFile has reported success,
        // since file_size throws when there is no file. A file of the wrong size counts as a
        // failure.
        if (VKGetFile(s.file, &medium, nullptr, 0, kVKProgressNever) != 0 || fs::file_size(path) != kObjectSize) {
            state.SkipWithError("VKGetFile failed");
            break;
        }
    }
    // Widened to 64 bits before multiplying: five iterations of 104857600 bytes make 524288000.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kObjectSize));
    state.counters["block_KB"] = double(gPTPBlock.downloadBlockSize) / 1024.0;
}
BENCHMARK(BM_SdkGetFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The same download into a memory stream: the transport's share without the file.
void BM_SdkGetFileToMemory(benchmark::State& state) {
    Setup& s = Shared();
    if (!s.error.empty()) {
        state.SkipWithError(s.error.c_str());
        return;
    }
    vkStream mem{};
    // Created once at the object's full size, outside the timed loop, and used by each iteration.
    VKCreateMemStream(UInt32(kObjectSize), 0, &mem);
    vkStgMedium medium{kVKMediumStream, &mem};
    for (auto _ : state) {
        if (VKGetFile(s.file, &medium, nullptr, 0, kVKProgressNever) != 0) {
            state.SkipWithError("VKGetFile failed");
            break;
        }
    }
    VKDestroyMemStream(&mem);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kObjectSize));
}
BENCHMARK(BM_SdkGetFileToMemory)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_Gphoto2GetFile(benchmark::State& state) {
    Setup& s = Shared();
    // Tests the door and not the error text, so this benchmark still runs when only FindFile
    // failed. A null door means that the constructor returned early, with error set.
    if (!s.door) {
        state.SkipWithError(s.error.c_str());
        return;
    }
    std::string port = std::to_string(s.door->port());
    // The port appears twice because PTP/IP uses two connections, one for commands and one for
    // events. The store's name is the storage ID 0x00010001 as gphoto2 writes it, followed by the
    // object's path on the card.
    std::vector<std::string> argv = {"env", "-C", s.folder.Path("out"), "HOME=" + s.folder.Path("home"), "gphoto2",
        "--port", "ptpip:127.0.0.1:" + port + ":" + port, "--force-overwrite", "--get-file",
        std::string("/store_00010001/") + kObjectPath};
    for (auto _ : state) {
        if (!vardo::test::RunCommand(argv).ok()) {
            state.SkipWithError("gphoto2 failed");
            break;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kObjectSize));
}
// Wall time, as gphoto2 runs in a process of its own, and five iterations as for the SDK's
// downloads.
BENCHMARK(BM_Gphoto2GetFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace
