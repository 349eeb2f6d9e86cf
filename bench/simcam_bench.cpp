// The simulated camera describing a picture of 150 MB: its ObjectInfo and its thumbnail through
// the in-process door, asked of a camera that has read nothing of the card before, beside the
// same questions about the same picture cut to its first 100 KB. What a question costs should
// not grow with the picture (`big_vs_small` near 1); a camera that read whole pictures answered
// the big one in tens of seconds on a loaded machine, and PTP/IP sessions dropped.
#include "testing/camera/InProcessDoor.h"
#include "testing/camera/SimCamera.h"
#include "testing/camera/fixtures/CameraFixtures.h"

#include "ptp/PTPCodes.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
constexpr size_t kBig = 150u << 20;
constexpr size_t kSmall = 100u << 10;
const char* kPicture = "DCIM/100VARDO/IMG_0001.JPG";

// Two cards of one picture each: a JPEG with an EXIF thumbnail followed by noise, whole on one
// card and cut to its first 100 KB on the other.
struct Cards {
    simcamtest::TempDir dir;
    std::string big = dir / "big", small = dir / "small";

    Cards() {
        simcamtest::Bytes picture = simcamtest::WithExifThumbnail(simcamtest::MakeJpeg(dir.path(), 3072, 2048),
                                                                  simcamtest::MakeJpeg(dir.path(), 160, 120));
        const size_t start = picture.size();
        picture.resize(kBig);
        for (size_t i = start; i < picture.size(); ++i)
            picture[i] = uint8_t(i * 2654435761u >> 24);
        for (const std::string& card : {big, small})
            fs::create_directories(card + "/DCIM/100VARDO");
        simcamtest::WriteAll(big + "/" + kPicture, picture);
        picture.resize(kSmall);
        simcamtest::WriteAll(small + "/" + kPicture, picture);
    }
};

Cards& Shared() {
    static Cards cards;
    return cards;
}

// One camera of the card, a session, the picture's ObjectInfo and its thumbnail; false when the
// picture was not described.
bool Describe(const std::string& card) {
    simcam::Camera camera(card);
    simcam::InProcessDoor door(camera);
    door.Transact(ptp::op::OpenSession, {1});
    const uint32_t handle = camera.HandleOf(kPicture).value_or(0);
    return door.Transact(ptp::op::GetObjectInfo, {handle}).code == ptp::rc::OK &&
           !door.Transact(ptp::op::GetThumb, {handle}).data.empty();
}

void DescribeEach(benchmark::State& state, const std::string& card) {
    for (auto _ : state) {
        if (!Describe(card))
            state.SkipWithError("the picture was not described");
    }
}

void BM_DescribeA150MBPicture(benchmark::State& state) { DescribeEach(state, Shared().big); }
void BM_DescribeItsFirst100KB(benchmark::State& state) { DescribeEach(state, Shared().small); }

// Both in turns, with the ratio of their medians.
void BM_BigVsSmall(benchmark::State& state) {
    std::vector<double> big, small;
    auto timed = [](const std::string& card) {
        const auto start = std::chrono::steady_clock::now();
        Describe(card);
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    for (auto _ : state) {
        big.push_back(timed(Shared().big));
        small.push_back(timed(Shared().small));
        state.SetIterationTime(big.back() + small.back());
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0 : v[v.size() / 2];
    };
    state.counters["big_ms"] = median(big) * 1000;
    state.counters["small_ms"] = median(small) * 1000;
    state.counters["big_vs_small"] = median(small) > 0 ? median(big) / median(small) : 0;
}

} // namespace

BENCHMARK(BM_DescribeA150MBPicture)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DescribeItsFirst100KB)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BigVsSmall)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);
