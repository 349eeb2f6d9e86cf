// Sixty minutes of 48 kHz stereo Layer II at 192 kbit/s and of 8 kHz G.726 at 32 kbit/s, made
// once with ffmpeg, decoded through the access-unit framer into 16-bit PCM as the export path
// does, each beside `ffmpeg -threads 1 -i <file> -f null -` on the same file in the same
// iteration. "realtime" is seconds of sound decoded per second of time; "speed_vs_ffmpeg" is
// ffmpeg's time over ours (above 1 is faster than ffmpeg).
#include "clipwright/wv/AudioRawHandleOut.h"
#include "clipwright/G726/G726Dec.h"
#include "clipwright/G726/GetAudioAU.h"
#include "clipwright/G726/Layer2dec.h"
#include "clipwright/wv/WaveFormatEx.h"
#include "testing/support/TestSupport.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Made with ffmpeg in a folder of this run, removed at its end.
std::string Fixture(const std::string& name, std::vector<std::string> args)
{
    // One folder is made at the first call and shared by both benchmarks. A file already there is
    // reused by name alone, so two different argument lists need two names.
    static const vardo::test::TempFolder dir("clipwright-audio-bench");
    std::string path = dir.Path(name);
    if (!vardo::test::FileExists(path)) {
        // Callers pass only input and codec options: the program with its general options goes in
        // front, the output path last.
        args.insert(args.begin(), {"ffmpeg", "-nostdin", "-y", "-loglevel", "error"});
        args.push_back(path);
        if (!vardo::test::RunCommand(args).ok())
            return "";
    }
    return path;
}

// Feeds the stream through the framer and decoder; returns the sample frames produced.
double Now()
{
    // Only the difference of two calls means anything, as the steady clock counts from an
    // arbitrary point.
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Seconds ffmpeg takes to decode the file on one thread, its output thrown away.
double FfmpegDecodeSeconds(const std::string& path, const char* format)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> args = {"ffmpeg", "-v", "error", "-threads", "1"};
    // Raw G.726 has no header to tell its rate or code size, so both are given before -i. They are
    // fixed here, so a non-null format suits only the 8 kHz, 4-bit fixture.
    if (format)
        args.insert(args.end(), {"-f", format, "-sample_rate", "8000", "-code_size", "4"});
    args.insert(args.end(), {"-i", path, "-f", "null", "-"});
    std::vector<char*> argv;
    // The pointers lead into the strings of args, which must not change until the process has been
    // spawned.
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    // The clock covers ffmpeg's start-up and file reading too, up to its exit.
    const double start = Now();
    pid_t pid = 0;
    int status = 0;
    bool ok = posix_spawnp(&pid, "ffmpeg", &actions, nullptr, argv.data(), environ) == 0 &&
              ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    posix_spawn_file_actions_destroy(&actions);
    return ok ? Now() - start : -1;
}

// The decoder must already be open, since its wave format sets up the output. The framer and
// output are locals, so dec must not decode again after the return without new streams.
long DecodeAll(AudioDecWrapper& dec, const std::vector<unsigned char>& config, const std::vector<unsigned char>& s)
{
    GetAudioAU framer(65536);
    framer.Open(config.data(), int(config.size()), nullptr);
    const WaveFormat* f = dec.GetWaveFormat();
    AudioRawHandleOut out(f->m_SamplesPerSec, f->GetChannelCount());
    out.Open(f);
    dec.SetInputStream(&framer);
    dec.SetOutputStream(&out);
    long frames = 0;
    for (size_t pos = 0; pos < s.size();) {
        // pos moves by what Copy reports taken, not by what was offered, so bytes left over are
        // offered again. A 20,000-byte stream taken whole goes in as 16,384 and then 3,616 bytes.
        pos += size_t(framer.Copy(s.data() + pos, int(std::min<size_t>(16384, s.size() - pos))));
        // One piece of input may complete several access units or none. Each is decoded and
        // counted before the next is framed, and the output cleared so that no frame is counted
        // twice.
        while (framer.GetAU() > 0) {
            dec.GetFrame();
            frames += out.Frames();
            out.ClearSample();
        }
    }
    // With the input used up, this collects what the decoder still gives.
    while (dec.GetFrame() > 0) {
        frames += out.Frames();
        out.ClearSample();
    }
    return frames;
}

void BM_Layer2_48k_Stereo_192k(benchmark::State& state)
{
    std::string path = Fixture("l2_48k_192k_60min.mp2",
                               {"-f", "lavfi", "-i",
                                "aevalsrc=0.4*sin(2*PI*440*t)+0.2*(random(0)-0.5)|0.4*sin(2*PI*660*t)"
                                "+0.2*(random(1)-0.5):s=48000:d=3600",
                                "-c:a", "mp2", "-b:a", "192k", "-f", "mp2"});
    std::vector<unsigned char> s = vardo::test::ReadBytes(path);
    if (s.size() < 4) {
        state.SkipWithError("ffmpeg could not make the fixture");
        return;
    }
    long frames = 0;
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        // A new decoder each time keeps state from leaking between iterations; its set-up is part
        // of our time.
        const double start = Now();
        Layer2decWrapper dec;
        dec.Open(s.data(), 4, nullptr);
        frames = DecodeAll(dec, std::vector<unsigned char>(s.begin(), s.begin() + 7), s);
        benchmark::DoNotOptimize(frames);
        const double t = Now() - start;
        // Only our decoding is reported as the iteration's time; the ffmpeg run below stays out of
        // it.
        state.SetIterationTime(t);
        ours += t;
        theirs += FfmpegDecodeSeconds(path, nullptr);
    }
    // frames is the last iteration's count and stands for each, as all decode the same bytes.
    // 172,800,000 frames are 3600 s of sound; three iterations in 6 s altogether give 1800.
    state.counters["realtime"] = double(frames) / 48000.0 * double(state.iterations()) / ours;
    state.counters["ffmpeg_s"] = theirs / double(state.iterations());
    state.counters["speed_vs_ffmpeg"] = theirs / ours;
}
BENCHMARK(BM_Layer2_48k_Stereo_192k)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_G726_8k_32k(benchmark::State& state)
{
    std::string path = Fixture("g726_8k_32k_60min.g726",
                               {"-f", "lavfi", "-i", "aevalsrc=0.4*sin(2*PI*440*t)+0.2*(random(0)-0.5):s=8000:d=3600",
                                "-c:a", "adpcm_g726", "-code_size", "4", "-f", "g726"});
    std::vector<unsigned char> s = vardo::test::ReadBytes(path);
    if (s.empty()) {
        state.SkipWithError("ffmpeg could not make the fixture");
        return;
    }
    WAVEFORMATEX w{};
    w.wFormatTag = 0x45;
    w.nChannels = 1;
    w.nSamplesPerSec = 8000;
    // 8000 samples of 4 bits are 4000 bytes a second, so a block of 1000 bytes holds a quarter of
    // a second, or 2000 samples.
    w.nAvgBytesPerSec = 4000;
    w.nBlockAlign = 1000;
    w.wBitsPerSample = 4;
    // The structure's fields take 18 bytes, the last being cbSize, left zero above because no
    // extra bytes follow.
    std::vector<unsigned char> config(18);
    std::memcpy(config.data(), &w, 18);
    long frames = 0;
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        const double start = Now();
        G726DecWrapper dec;
        dec.Open(config.data(), 18, nullptr);
        frames = DecodeAll(dec, config, s);
        benchmark::DoNotOptimize(frames);
        const double t = Now() - start;
        state.SetIterationTime(t);
        ours += t;
        theirs += FfmpegDecodeSeconds(path, "g726");
    }
    state.counters["realtime"] = double(frames) / 8000.0 * double(state.iterations()) / ours;
    state.counters["ffmpeg_s"] = theirs / double(state.iterations());
    state.counters["speed_vs_ffmpeg"] = theirs / ours;
}
BENCHMARK(BM_G726_8k_32k)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace
