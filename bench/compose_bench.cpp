// Frames per second of the compositor at three canvas sizes: a 640 x 480 motion-JPEG track
// ('dmb1', 4:2:2, a new sample every frame) scaled to the canvas over a black background track,
// drawn into a 32-bit GWorld. "decode_share" is the part of a frame spent decoding its sample.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <vector>

#include <turbojpeg.h>

#include "quicktime/ImageDecompression.h"
#include "quicktime/MovieCompositor.h"
#include "toolbox/FixMath.h"
#include "toolbox/MacMemory.h"

namespace {

// Synthetic pictures are compressed to JPEG in memory, added as samples of two movie tracks, and
// drawn by stepping the movie clock while a wall clock runs. The moving pictures are then decoded
// again without the movie, and that time is set against the composed frame. Both timings use the
// same compressed bytes, so their ratio is meaningful. The movie's default data reference has to
// be set before tracks are added, since their media name none of their own.
constexpr int kSourceW = 640, kSourceH = 480, kFrames = 8;

std::vector<UInt8> Frame(int w, int h, int phase, bool black) {
    std::vector<UInt8> argb(size_t(w) * h * 4, 0);
    // Black skips the loop and leaves the buffer zeroed; otherwise phase shifts the pattern, so
    // that successive samples differ.
    for (int y = 0; y < h && !black; ++y)
        for (int x = 0; x < w; ++x) {
            UInt8* p = &argb[(size_t(y) * w + x) * 4];
            p[0] = 0xFF;
            p[1] = UInt8((x + phase * 9) & 0xFF);
            p[2] = UInt8((y * 2 + phase * 5) & 0xFF);
            // The sine keeps this between 28 and 228, so the conversion to a byte cannot wrap.
            p[3] = UInt8(128 + 100 * std::sin((x + y + phase * 13) / 17.0));
        }
    tjhandle tj = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // With a null buffer and size 0 the library allocates the output itself, which is why it is
    // copied out and released with tjFree.
    tjCompress2(tj, argb.data(), w, w * 4, h, TJPF_ARGB, &out, &size, TJSAMP_422, 85, 0);
    std::vector<UInt8> bytes(out, out + size);
    tjFree(out);
    tjDestroy(tj);
    return bytes;
}

Track AddTrack(Movie movie, int w, int h, OSType codec, const std::vector<std::vector<UInt8>>& frames,
               int srcW, int srcH, TimeValue duration) {
    // The duration is per sample in the media's scale of 600, so 20 units make 1/30 s.
    Track t = NewMovieTrack(movie, Long2Fix(w), Long2Fix(h), 0);
    Media m = NewTrackMedia(t, VideoMediaType, 600, nullptr, 0);
    BeginMediaEdits(m);
    for (const auto& f : frames) {
        Handle data = NewHandle(Size(f.size()));
        std::memcpy(*data, f.data(), f.size());
        Handle desc = NewHandleClear(86);
        auto* d = reinterpret_cast<ImageDescription*>(*desc);
        d->idSize = 86;
        d->cType = codec;
        d->width = SInt16(srcW);
        d->height = SInt16(srcH);
        d->depth = 24;
        AddMediaSample(m, data, 0, f.size(), duration, desc, 1, 0, nullptr);
        DisposeHandle(desc);
        DisposeHandle(data);
    }
    EndMediaEdits(m);
    InsertMediaIntoTrack(t, 0, 0, GetMediaDuration(m), 0x10000);
    return t;
}

void BM_Compose(benchmark::State& state) {
    const int w = int(state.range(0)), h = int(state.range(1));
    std::vector<std::vector<UInt8>> frames;
    for (int i = 0; i < kFrames; ++i)
        frames.push_back(Frame(kSourceW, kSourceH, i, false));
    Movie movie = NewMovie(0);
    Handle ref = NewHandleClear(sizeof(Handle));
    SetMovieDefaultDataRef(movie, ref, 'hndl');
    DisposeHandle(ref);
    Track background = AddTrack(movie, w, h, 'jpeg', {Frame(w, h, 0, true)}, w, h, 20 * kFrames);
    // Lower layer numbers draw in front, so this high one keeps the black picture behind the clip.
    SetTrackLayer(background, 32000);
    AddTrack(movie, w, h, 'dmb1', frames, kSourceW, kSourceH, 20);

    Rect bounds{0, 0, SInt16(h), SInt16(w)};
    GWorldPtr world = nullptr;
    NewGWorld(&world, 32, &bounds, nullptr, nullptr, 0);
    SetMovieGWorld(movie, world, nullptr);
    int i = 0;
    auto begin = std::chrono::steady_clock::now();
    for (auto _ : state) {
        // Steps of 20 match the sample duration, so each pass lands on a new sample: 0, 20, up to
        // 140, then 0 again.
        SetMovieTimeValue(movie, TimeValue((i++ % kFrames) * 20));
        MoviesTask(movie, 0);
    }
    double frame = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count() /
                   double(state.iterations());
    state.SetItemsProcessed(state.iterations());

    // The same samples decoded alone, for the share of a frame that decoding takes.
    std::vector<UInt8> pixels(size_t(kSourceW) * kSourceH * 4);
    auto start = std::chrono::steady_clock::now();
    const int rounds = 40;
    for (int r = 0; r < rounds; ++r) {
        // Forty rounds decode each of the 8 samples five times, at source size, so no scaling is
        // counted.
        const auto& f = frames[size_t(r % kFrames)];
        vardo::qt::imagedecode::DecodeInto('dmb1', f.data(), f.size(), nullptr, pixels.data(), kSourceW * 4,
                                kSourceW, kSourceH, nullptr);
    }
    double decode = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
                    rounds;
    state.counters["fps"] = 1.0 / frame;
    state.counters["frame_ms"] = frame * 1e3;
    state.counters["decode_ms"] = decode * 1e3;
    // A 4 ms frame with 1 ms of decoding gives 0.25.
    state.counters["decode_share"] = decode / frame;
    DisposeGWorld(world);
    DisposeMovie(movie);
}

} // namespace

// The canvases halve the source, keep its size, and enlarge it 1.6 times.
BENCHMARK(BM_Compose)->Args({320, 240})->Args({640, 480})->Args({1024, 768})->Unit(benchmark::kMillisecond);
