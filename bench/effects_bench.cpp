// Effects beside decoding: frames per second of the compositor drawing two 640 x 480
// motion-JPEG clips (made by ffmpeg at start) under a cross-dissolve and under a wipe-down
// transition track, beside ffmpeg's xfade on the same clips on one thread; each filter effect
// over one clip beside its nearest ffmpeg filter; a captioned frame. "effect_share" is the
// part of a composed frame that the effect itself takes (its pixel work timed alone).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "quickdraw/QuickDrawText.h"
#include "quicktime/Effects.h"
#include "quicktime/MovieCompositor.h"
#include "quicktime/MovieFile.h"
#include "quicktime/TextMedia.h"
#include "testing/support/TestSupport.h"
#include "toolbox/FixMath.h"
#include "toolbox/MacMemory.h"

namespace {

// Each benchmark opens a generated clip as a movie, adds an effect or caption track in front of
// it, and times the compositor over the frames. For effects, the same parameter container then
// goes straight to the renderer on plain pictures, and ffmpeg is run over the same clip files, so
// that one composed frame time is compared with both. The clips are made once and shared, while
// each benchmark builds and disposes of its own movie. The frame rate and length here also set the
// frame count that the timing divisions and the registered iteration counts rely on.
constexpr int kW = 640, kH = 480, kFps = 30, kSeconds = 10;

double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The constructor does all the work and reports through ok. It stops at the first ffmpeg run that
// fails, leaving ok false and that run's messages in error, so callers must test ok before using
// the paths. The files live in dir, so the object has to outlast their use.
struct Clips {
    vardo::test::TempFolder dir;
    std::string a, b;
    bool ok = false;
    std::string error;
    Clips() {
        a = dir.path() + "/a.avi";
        b = dir.path() + "/b.avi";
        const std::string size = std::to_string(kW) + "x" + std::to_string(kH);
        // Appended to a source name this gives, for example, testsrc2=s=640x480:r=30:d=10, which
        // is 300 frames.
        const std::string options = "=s=" + size + ":r=" + std::to_string(kFps) + ":d=" + std::to_string(kSeconds);
        for (auto [source, path] : {std::pair{"testsrc2", a}, {"testsrc", b}}) {
            auto r = vardo::test::RunCommand({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                              source + options, "-c:v", "mjpeg", "-q:v", "3",
                                              "-pix_fmt", "yuvj422p", path});
            error += r.err;
            if (!r.ok())
                return;
        }
        ok = true;
    }
};
// The first call makes the clips and later calls reuse them, so the encoding must stay outside
// timed sections.
Clips& TheClips() {
    static Clips clips;
    return clips;
}

// Wall seconds per frame of an ffmpeg run over the clips on one thread.
double FfmpegFrameSeconds(std::vector<std::string> inputs, const std::string& filterFlag,
                          const std::string& graph) {
    std::vector<std::string> argv{"ffmpeg", "-v", "error", "-threads", "1", "-filter_threads", "1"};
    for (const std::string& in : inputs)
        argv.insert(argv.end(), {"-i", in});
    // The null output discards the frames, so no encoding or writing of a result is timed.
    argv.insert(argv.end(), {filterFlag, graph, "-f", "null", "-"});
    const double start = Now();
    if (!vardo::test::RunCommand(argv).ok())
        return 0;
    // The whole run, process start and decoding included, is spread over 30 * 10 = 300 frames. The
    // 0 returned above on failure is what callers test before dividing.
    return (Now() - start) / (kFps * kSeconds);
}

// Answers null if the file does not open or yields no movie. The caller owns the movie and must
// dispose of it.
Movie OpenMovie(const std::string& path) {
    short ref = 0;
    if (OpenMovieFileAtPath(path.c_str(), &ref, 1))
        return nullptr;
    Movie m = nullptr;
    NewMovieFromFile(&m, ref, nullptr, nullptr, newMovieActive, nullptr);
    CloseMovieFile(ref);
    if (m) {
        // Tracks added later pass no data reference of their own, so the movie needs this
        // handle-based default for their new samples.
        Handle ref2 = NewHandleClear(sizeof(Handle));
        SetMovieDefaultDataRef(m, ref2, HandleDataHandlerSubType);
        DisposeHandle(ref2);
    }
    return m;
}

// Atom data is big-endian. The swap is unconditional and so presumes a little-endian host: 3 is
// stored as the bytes 00 00 00 03.
UInt32 BE(UInt32 v) { return __builtin_bswap32(v); }

// Builds an effect's parameter container: one atom naming the effect, one 4-byte atom for each
// pair and, for a transition, a tween. The result serves both as the media sample and as direct
// input to the renderer. The caller disposes of it.
QTAtomContainer Params(OSType what, const std::vector<std::pair<OSType, long>>& longs, bool transition) {
    QTAtomContainer c = nullptr;
    QTNewAtomContainer(&c);
    UInt32 w = BE(what);
    QTInsertChild(c, kParentAtomIsContainer, kParameterWhatName, 1, 0, 4, &w, nullptr);
    for (auto [type, value] : longs) {
        UInt32 v = BE(UInt32(value));
        QTInsertChild(c, kParentAtomIsContainer, type, 1, 0, 4, &v, nullptr);
    }
    if (transition) {
        QTAtom pcnt = 0;
        QTInsertChild(c, kParentAtomIsContainer, kParameterTweenAtom, 1, 0, 0, nullptr, &pcnt);
        // The tween runs from 0 to 0x10000, which is 1.0 in 16.16 fixed point; the zero needs no
        // swap.
        UInt32 kind = BE(3), data[2] = {0, BE(0x10000)};
        QTInsertChild(c, pcnt, kTweenType, 1, 0, 4, &kind, nullptr);
        QTInsertChild(c, pcnt, kTweenData, 1, 0, 8, data, nullptr);
    }
    return c;
}

// An effect track over the sources from `start` for `duration` (movie time).
void AddEffect(Movie movie, OSType what, QTAtomContainer params, TimeValue start, TimeValue duration,
               const std::vector<std::pair<Track, OSType>>& sources) {
    Track t = NewMovieTrack(movie, Long2Fix(kW), Long2Fix(kH), 0);
    // The media takes the movie's own time scale, so the same duration value is valid for the
    // sample and for the track edit below.
    Media m = NewTrackMedia(t, VideoMediaType, GetMovieTimeScale(movie), nullptr, 0);
    ImageDescriptionHandle desc = nullptr;
    MakeImageDescriptionForEffect(what, &desc);
    (**desc).width = kW;
    (**desc).height = kH;
    BeginMediaEdits(m);
    // The parameter container is itself a handle, and its bytes are the single sample that covers
    // the whole duration.
    AddMediaSample(m, params, 0, GetHandleSize(params), duration, reinterpret_cast<Handle>(desc), 1, 0, nullptr);
    EndMediaEdits(m);
    DisposeHandle(reinterpret_cast<Handle>(desc));
    QTAtomContainer map = nullptr;
    QTNewAtomContainer(&map);
    for (auto [source, name] : sources) {
        long index = 0;
        AddTrackReference(t, source, kTrackReferenceModifier, &index);
        QTAtom in = 0;
        // The index returned for the track reference becomes the ID of the input atom. That ties
        // this map entry to its source track, and the name stored inside it is how the effect
        // tells source one from source two.
        QTInsertChild(map, kParentAtomIsContainer, kTrackModifierInput, index, 0, 0, nullptr, &in);
        UInt32 ty = BE('vide'), n = BE(name);
        QTInsertChild(map, in, kTrackModifierType, 1, 0, 4, &ty, nullptr);
        QTInsertChild(map, in, kEffectDataSourceType, 1, 0, 4, &n, nullptr);
    }
    SetMediaInputMap(m, map);
    QTDisposeAtomContainer(map);
    InsertMediaIntoTrack(t, start, 0, duration, 0x10000);
    // Lower layers draw in front, so the effect's result covers the clips it takes as input.
    SetTrackLayer(t, -4000);
}

// Draws every frame of the movie in turn; answers seconds per frame.
double ComposeLoop(benchmark::State& state, Movie movie) {
    Rect bounds{0, 0, kH, kW};
    GWorldPtr world = nullptr;
    NewGWorld(&world, 32, &bounds, nullptr, nullptr, 0);
    // This reference points into the GWorld's pixmap, so it must not be used after DisposeGWorld.
    const PixMap& pm = **GetGWorldPixMap(world);
    const TimeScale scale = GetMovieTimeScale(movie);
    long i = 0;
    const double start = Now();
    for (auto _ : state) {
        // Multiplying in 64 bits before dividing avoids overflow and keeps rounding from adding
        // up. At a scale of 600, frame 7 falls at 140 and frame 299 at 5980, after which the count
        // wraps to 0.
        const TimeValue t = TimeValue(SInt64(i++ % (kFps * kSeconds)) * scale / kFps);
        vardo::qt::compositor::DrawFrame(movie, t, pm, &bounds);
    }
    const double frame = (Now() - start) / double(state.iterations());
    DisposeGWorld(world);
    state.SetItemsProcessed(state.iterations());
    return frame;
}

// A uniform grey picture. Map points into the vector without owning it, so the Picture must
// outlive the PixMap and its vector must not be resized.
struct Picture {
    std::vector<UInt8> argb = std::vector<UInt8>(size_t(kW) * kH * 4, 0x80);
    PixMap Map() {
        return PixMap{reinterpret_cast<Ptr>(argb.data()), kW * 4, Rect{0, 0, kH, kW}, 32, k32ARGBPixelFormat};
    }
};

// The effect alone on 640 x 480 pictures: seconds per frame.
double EffectAlone(QTAtomContainer params, bool twoSources) {
    Picture a, b, out;
    PixMap ma = a.Map(), mb = b.Map(), mo = out.Map();
    vardo::qt::effects::Inputs in;
    in.a = &ma;
    // A null second input marks a filter, which has one source.
    in.b = twoSources ? &mb : nullptr;
    const int rounds = 30;
    const double start = Now();
    for (int r = 0; r < rounds; ++r) {
        // The fraction goes from 0 to 29/30, so the average cost covers the course of a transition
        // and not one fixed point of it. The seed changes as well, giving each round its own
        // value.
        in.fraction = r / double(rounds);
        in.frameSeed = UInt32(r);
        vardo::qt::effects::Render(reinterpret_cast<const UInt8*>(*params), size_t(GetHandleSize(params)), in, mo);
    }
    return (Now() - start) / rounds;
}

// The index counts from 1 among the movie's video tracks.
Track VideoTrack(Movie movie, long index) {
    return GetMovieIndTrackType(movie, index, VideoMediaType, movieTrackMediaType);
}

void BM_Transition(benchmark::State& state) {
    Clips& clips = TheClips();
    if (!clips.ok) {
        state.SkipWithError(("ffmpeg could not make the clips: " + clips.error).c_str());
        return;
    }
    // Argument 0 is the dissolve and 1 the wipe.
    const bool wipe = state.range(0) == 1;
    Movie movie = OpenMovie(clips.a);
    Movie other = OpenMovie(clips.b);
    if (!movie || !other) {
        state.SkipWithError("clips did not open");
        return;
    }
    // An effect can only refer to tracks in its own movie, so the second clip is inserted into the
    // first one's. The lookups of video tracks 1 and 2 below depend on this.
    InsertMovieSegment(other, movie, 0, GetMovieDuration(other), 0);
    DisposeMovie(other);
    // At a scale of 600 the transition starts at 300 and ends at 5700 of 6000, so 270 of the 300
    // frames fall under it.
    const TimeScale scale = GetMovieTimeScale(movie);
    QTAtomContainer params = wipe ? Params('smpt', {{'wpID', 2}}, true) : Params('dslv', {}, true);
    // As xfade's offset 0.5 s and duration 9 s.
    AddEffect(movie, wipe ? 'smpt' : 'dslv', params, scale / 2, 9 * scale,
              {{VideoTrack(movie, 1), kSourceOneName}, {VideoTrack(movie, 2), kSourceTwoName}});
    const double frame = ComposeLoop(state, movie);
    const double effect = EffectAlone(params, true);
    const double ffmpeg = FfmpegFrameSeconds(
        {clips.a, clips.b}, "-filter_complex",
        std::string("[0:v][1:v]xfade=transition=") + (wipe ? "wipedown" : "fade") +
            ":duration=9:offset=0.5,format=rgba");
    state.counters["fps"] = 1 / frame;
    state.counters["fps_ffmpeg"] = ffmpeg > 0 ? 1 / ffmpeg : 0;
    // Seconds over seconds: 8 ms for ffmpeg against 4 ms here gives 2, meaning twice as fast. A
    // failed ffmpeg run shows as 0.
    state.counters["speed_vs_ffmpeg"] = ffmpeg > 0 ? ffmpeg / frame : 0;
    // The divisor is the mean over all frames, including those before and after the transition.
    state.counters["effect_share"] = effect / frame;
    QTDisposeAtomContainer(params);
    DisposeMovie(movie);
}

// One effect code with its parameters in the form Params takes, and the ffmpeg filter string it is
// timed against.
struct FilterCase {
    OSType what;
    std::vector<std::pair<OSType, long>> params;
    const char* ffmpeg;
};
// Benchmark arguments index this table directly, so the range registered at the end must change
// along with its length.
const FilterCase kFilters[] = {
    {'brco', {{'bryt', 20}, {'cntr', 20}}, "eq=brightness=0.08:contrast=1.3"},
    {'rgbb', {{'rmul', 50}, {'gmul', 150}, {'bmul', 80}}, "colorchannelmixer=rr=0.5:gg=1.5:bb=0.8"},
    {'tint', {{'tint', 1}, {'amnt', 0x10000}}, "hue=s=0"},
    {'embs', {{'ksiz', 3}}, "convolution=0m='-1 -1 0 -1 0 1 0 1 1':1m='-1 -1 0 -1 0 1 0 1 1':2m='-1 -1 0 -1 0 1 0 1 1'"},
    {'fmns', {{'hden', 5}, {'hlen', 10}, {'sden', 5}, {'sdur', 20}, {'swid', 3}, {'dden', 8}, {'dsiz', 10}, {'fade', 3}},
     "noise=alls=20:allf=t"},
};

void BM_Filter(benchmark::State& state) {
    Clips& clips = TheClips();
    const FilterCase& f = kFilters[state.range(0)];
    // Shifting from the high byte down gives the code's characters in reading order. The array has
    // no terminator, hence the explicit length of 4 below.
    const char code[4] = {char(f.what >> 24), char(f.what >> 16), char(f.what >> 8), char(f.what)};
    state.SetLabel(std::string(code, 4) + " vs " + f.ffmpeg);
    Movie movie = clips.ok ? OpenMovie(clips.a) : nullptr;
    if (!movie) {
        state.SkipWithError("no clip");
        return;
    }
    QTAtomContainer params = Params(f.what, f.params, false);
    // The effect spans the entire clip, so unlike the transitions every composed frame passes
    // through it.
    AddEffect(movie, f.what, params, 0, GetMovieDuration(movie), {{VideoTrack(movie, 1), kSourceOneName}});
    const double frame = ComposeLoop(state, movie);
    const double effect = EffectAlone(params, false);
    const double ffmpeg = FfmpegFrameSeconds({clips.a}, "-vf", std::string(f.ffmpeg) + ",format=rgba");
    state.counters["fps"] = 1 / frame;
    state.counters["fps_ffmpeg"] = ffmpeg > 0 ? 1 / ffmpeg : 0;
    state.counters["speed_vs_ffmpeg"] = ffmpeg > 0 ? ffmpeg / frame : 0;
    state.counters["effect_share"] = effect / frame;
    QTDisposeAtomContainer(params);
    DisposeMovie(movie);
}

// A centred two-line caption track as the movie editor lays one out (twice the canvas wide,
// one and a half high, keyed), over the clip.
void BM_Caption(benchmark::State& state) {
    Clips& clips = TheClips();
    Movie movie = clips.ok ? OpenMovie(clips.a) : nullptr;
    if (!movie) {
        state.SkipWithError("no clip");
        return;
    }
    const TimeValue duration = GetMovieDuration(movie);
    // The same frames without the caption first, for the caption's share.
    Rect bounds{0, 0, kH, kW};
    GWorldPtr world = nullptr;
    NewGWorld(&world, 32, &bounds, nullptr, nullptr, 0);
    const int plainFrames = 100;
    // This has to run before the caption track is added, because it draws the same movie. It
    // averages the first 100 frames, while the captioned loop goes through the whole clip.
    const double plainStart = Now();
    for (int i = 0; i < plainFrames; ++i)
        vardo::qt::compositor::DrawFrame(movie, TimeValue(SInt64(i) * GetMovieTimeScale(movie) / kFps),
                                         **GetGWorldPixMap(world), &bounds);
    const double plain = (Now() - plainStart) / plainFrames;
    DisposeGWorld(world);
    Track t = NewMovieTrack(movie, Long2Fix(2 * kW), Long2Fix(kH * 3 / 2), 0);
    Media m = NewTrackMedia(t, TextMediaType, GetMovieTimeScale(movie), nullptr, 0);
    std::string text = "A caption over the clip\rsecond line";
    // The text is keyed on its background colour, so the foreground is kept slightly off pure
    // white; an identical colour would be dropped with the background.
    RGBColor fore{0xFEFF, 0xFEFF, 0xFEFF}, back{0xFFFF, 0xFFFF, 0xFFFF};
    // The box spans 120 to 600 in a track 720 high. The matrix below moves the track up by 120, so
    // the box covers 0 to 480, the canvas height.
    Rect box{SInt16(kH / 4), 0, SInt16(kH * 5 / 4), SInt16(2 * kW)};
    BeginMediaEdits(m);
    TextMediaAddTextSample(GetMediaHandler(m), text.data(), text.size(), GetAppFont(), 32, 0, &fore,
                           &back, teCenter, &box, dfKeyedText, 0, 0, 0, nullptr, duration, nullptr);
    EndMediaEdits(m);
    InsertMediaIntoTrack(t, 0, 0, duration, 0x10000);
    SetTrackLayer(t, -3000);
    MatrixRecord matrix;
    SetIdentityMatrix(&matrix);
    // Moving the 1280 x 720 track by -320 and -120 puts its centre at 320, 240, the middle of the
    // canvas.
    TranslateMatrix(&matrix, Long2Fix(-kW / 2), Long2Fix(-kH / 4));
    SetTrackMatrix(t, &matrix);
    const double frame = ComposeLoop(state, movie);
    state.counters["fps"] = 1 / frame;
    state.counters["fps_without_caption"] = 1 / plain;
    // With 5 ms captioned and 4 ms plain the share is 0.2. It is a difference of two separate
    // timings, so noise can push it below zero when the caption costs little.
    state.counters["caption_share"] = (frame - plain) / frame;
    DisposeMovie(movie);
}

} // namespace

// The 300 iterations equal kFps * kSeconds, so a run draws each frame of the clip once. Change
// them together, or the averages will weigh some frames more than others.
BENCHMARK(BM_Transition)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(300);
BENCHMARK(BM_Filter)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->Iterations(300);
BENCHMARK(BM_Caption)->Unit(benchmark::kMillisecond)->Iterations(300);
