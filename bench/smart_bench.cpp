// Smart rendering against the ordinary export of the same storyboard and against ffmpeg doing
// the same edit. A 10-minute camera-like clip (640 x 480, 30 fps, motion JPEG with the
// standard tables, about 40 KB a frame, 16-bit 22050 Hz mono) is cut into five items: 0-290 s;
// 290-300 s with a 1 s dissolve into 300-310 s; 310-590 s; 590-600 s with a caption. Each
// round runs, one after the other: (a) smart rendering, (b) the export through the component,
// (c) ffmpeg -threads 1 -filter_threads 1 with trim, xfade/acrossfade, drawtext and concat,
// (d) ffmpeg -c copy, the lower bound. The counters are medians over the rounds; every output
// is checked for the same frame count and duration, and (a) and (b) must answer 0.
#include <benchmark/benchmark.h>

#include "clipwright/client/ClipwrightClient.h"
#include "cineloom/engine/export/MVModelCompExporter.h"
#include "cineloom/engine/model/QTAtomParameter.h"
#include "cineloom/engine/model/StoryBoardItemTemp.h"
#include "cineloom/engine/model/EngineGlobals.h"
#include "cineloom/engine/model/PreferencesModel.h"

#include "library/Foundation/FoundationException.h"
#include "library/Foundation/TempDirectory.h"
#include "files/Files.h"
#include "quicktime/MovieExport.h"
#include "testing/support/TestSupport.h"
#include "toolbox/FixMath.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// The pieces in Setup and the trim points in FfmpegEdit are literals that end at 600, so a new
// length has to be carried into both.
constexpr int kSeconds = 600;

double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The path must already exist, because an FSRef can only name something on disk. That is why
// callers create the folder or file first.
FSRef RefOf(const std::string& path) {
    FSRef ref{};
    FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &ref, nullptr);
    return ref;
}

// The caller owns the string and must CFRelease it.
CFStringRef Str(const char* s) {
    return CFStringCreateWithCString(nullptr, s, kCFStringEncodingUTF8);
}

// Takes a copy, so sorting leaves the caller's order alone. With three rounds index 1 is the true
// middle: 5, 3, 9 sorts to 3, 5, 9 and gives 5. An even count gives the upper of the two middle
// values.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

struct Frames {
    long count = 0;
    double seconds = 0;
};

// Text that does not start with a number parses as 0, so a failed probe appears as zero frames or
// zero seconds.
Frames Probe(const std::string& path) {
    Frames f;
    // The frame count the file's header and index give, without decoding.
    const std::string n = vardo::test::FfprobeValue(path, "v:0", "stream=nb_frames");
    const std::string d = vardo::test::FfprobeValue(path, "", "format=duration");
    f.count = std::strtol(n.c_str(), nullptr, 10);
    f.seconds = std::strtod(d.c_str(), nullptr);
    return f;
}

// The clip with the camera's stream headers (the frame period as the video rate, no sound
// handler), as smart rendering joins it with the component's pieces.
bool MakeClip(const std::string& path) {
    const std::string d = std::to_string(kSeconds);
    // The default Huffman setting makes ffmpeg write the standard JPEG tables instead of computing
    // optimal ones.
    if (!vardo::test::RunCommand({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                  "testsrc2=s=640x480:r=30:d=" + d, "-f", "lavfi", "-i",
                                  "sine=f=440:r=22050:d=" + d, "-c:v", "mjpeg", "-q:v", "4",
                                  "-huffman", "default", "-pix_fmt", "yuvj422p", "-c:a",
                                  "pcm_s16le", "-ac", "1", path})
             .ok())
        return false;
    std::vector<std::uint8_t> bytes = vardo::test::ReadBytes(path);
    // Writes 32 bits in little-endian order, as AVI headers need: 33333 is 0x8235 and becomes 35
    // 82 00 00.
    auto put = [&](size_t at, UInt32 v) {
        for (int k = 0; k < 4; ++k)
            bytes[at + size_t(k)] = std::uint8_t(v >> (8 * k));
    };
    // The stream headers sit near the start, so the first 8 KB are enough. The margin of 64 keeps
    // every access in bounds, the furthest being the rate's last byte at i + 35; adding it to i
    // rather than subtracting it from the size avoids unsigned wrap-around on a tiny file.
    for (size_t i = 0; i + 64 < std::min<size_t>(bytes.size(), 8192); ++i) {
        if (std::memcmp(&bytes[i], "strh", 4) != 0)
            continue;
        // The tag and the chunk size take 8 bytes, so the header proper starts at i + 8 with the
        // stream type. Inside it the handler is at 4, the scale at 20 and the rate at 24; 1000000
        // / 33333 gives about 30.0003 frames a second.
        if (std::memcmp(&bytes[i + 8], "vids", 4) == 0) {
            put(i + 8 + 20, 33333);
            put(i + 8 + 24, 1000000);
        } else if (std::memcmp(&bytes[i + 8], "auds", 4) == 0) {
            put(i + 8 + 4, 0);
        }
    }
    return vardo::test::WriteFile(path, bytes);
}

// The folder is declared first and so destroyed last, after the model and the preferences. `ok`
// stays false unless the clip was made and all five items were added, and both benchmarks test it
// before doing any work.
struct Setup {
    vardo::test::TempFolder dir{"smart-bench"};
    std::string clip, work, out;
    PreferencesModel prefs;
    CineloomModel model;
    bool ok = false;

    Setup() {
        clip = dir.Path("clip.avi");
        work = dir.Path("work");
        out = dir.Path("out");
        std::filesystem::create_directories(work);
        std::filesystem::create_directories(out);
        gTempDirectory.SetPrfTempDir(RefOf(work));
        prefs.fFixedRatio = true;
        prefs.fWorkFileWidth = 640;
        prefs.fWorkFileHeight = 480;
        prefs.fWorkFileAutoSizing = true;
        // The global borrows the address of a member, so it is valid only while this Setup lives;
        // the destructor clears it.
        gPreferencesModel = &prefs;
        model.Init();
        if (!MakeClip(clip))
            return;
        struct Piece {
            double start, end;
            bool dissolve, caption;
        } pieces[] = {{0, 290, false, false},
                      {290, 300, true, false},
                      {300, 310, false, false},
                      {310, 590, false, false},
                      {590, 600, false, true}};
        for (const Piece& p : pieces) {
            FSRef ref = RefOf(clip);
            model.AddMovieInStoryBoard(&ref, -1, nullptr, false, 80, 60, kMVMRotationNone);
            // The item just added is fetched as the last one, so this relies on the index -1 above
            // meaning append.
            StoryBoardItem* item = model.GetStoryBoardItem(short(model.GetMovieCount() - 1));
            item->GetPlayTime()->SetPlayStartTime(p.start);
            item->GetPlayTime()->SetPlayEndTime(p.end);
            // The transition is set on the outgoing item: the 290-300 s piece carries the dissolve
            // that leads into 300-310 s.
            item->GetTransition()->SetTransitionType(p.dissolve ? kMVMTransitionCrossFade
                                                                : kMVMTransitionNone);
            item->GetTransition()->SetTransitionDuration(1.0);
            if (p.dissolve) {
                QTAtomContainer c = MakeStoredTransitionParameter(kMVMTransitionCrossFade);
                item->GetTransition()->SetTransitionParameter(c);
                QTDisposeAtomContainer(c);
            }
            if (p.caption) {
                CFStringRef text = Str("The end");
                item->GetText()->SetTextKind(kMVMTextCenter);
                item->GetText()->SetTextData(text);
                CFRelease(text);
            }
        }
        ok = model.GetMovieCount() == 5;
    }
    // The items close their movies while the toolbox is still there, and the preferences go
    // out of the globals before they do.
    ~Setup() {
        model.Init();
        if (gPreferencesModel == &prefs)
            gPreferencesModel = nullptr;
    }
};

// One clip and storyboard for both benchmarks.
Setup& TheSetup() {
    // Built on the first call, which both benchmarks make before their timed loop, so encoding the
    // clip is not measured. A failed setup is not tried again.
    static Setup setup;
    return setup;
}

// Exports through the catalogue's motion-JPEG AVI row; version 0x10003 takes the ordinary
// export, the component's own version smart rendering. Answers the export's code.
long Export(Setup& s, bool smart, const std::string& leaf) {
    MVModelCompExporter exporter(&s.model);
    exporter.Init();
    exporter.SetAutoSave(true);
    const ComponentDescription d{MovieExportType, 'MJAV', 'VRDO', 0, 0};
    MVModelAtomExportFormat f = exporter.GetFormat(d);
    if (!smart)
        f.componentVersion = 0x00010003;
    // FindNextComponent takes a non-const description, hence the copy of `d`.
    ComponentDescription c = d;
    ComponentInstance ci = OpenComponent(FindNextComponent(nullptr, &c));
    // Sizes and sample rate are 16.16 fixed point: 640 becomes 640 * 65536, and 22050 is shifted
    // left by 16 bits.
    SetClipwrightComponent(ci, Long2Fix(640), Long2Fix(480), 30.0, 22050u << 16, 16, 1);
    FSRef folder = RefOf(s.out);
    CFStringRef name = Str(leaf.c_str());
    long code = 0;
    try {
        // The qualified name calls MVModelExporter's own Export without virtual dispatch, so a
        // version in MVModelCompExporter is not chosen.
        exporter.MVModelExporter::Export(&folder, name, 'MJAV', 'Cnlm', ci, f);
    } catch (const FoundationException& e) {
        // Turning the exception into a code lets the release and close below run on this path too.
        code = e.GetCode();
    }
    CFRelease(name);
    CloseComponent(ci);
    return code;
}

bool FfmpegEdit(const Setup& s, const std::string& output) {
    // The setpts filters restart each piece at zero, as xfade and concat expect. The fade starts
    // at 9 because the first 10 s piece overlaps the next by 1 s. The dissolved pair counts as one
    // segment, so concat joins four: 290 + 19 + 280 + 10 = 599 s.
    const std::string graph =
        "[0:v]trim=0:290,setpts=PTS-STARTPTS[v0];[0:a]atrim=0:290,asetpts=PTS-STARTPTS[a0];"
        "[0:v]trim=290:300,setpts=PTS-STARTPTS[v1];[0:a]atrim=290:300,asetpts=PTS-STARTPTS[a1];"
        "[0:v]trim=300:310,setpts=PTS-STARTPTS[v2];[0:a]atrim=300:310,asetpts=PTS-STARTPTS[a2];"
        "[0:v]trim=310:590,setpts=PTS-STARTPTS[v3];[0:a]atrim=310:590,asetpts=PTS-STARTPTS[a3];"
        "[0:v]trim=590:600,setpts=PTS-STARTPTS,drawtext=text='The end':fontsize=28:"
        "fontcolor=white:x=(w-tw)/2:y=(h-th)/2[v4];[0:a]atrim=590:600,asetpts=PTS-STARTPTS[a4];"
        "[v1][v2]xfade=transition=fade:duration=1:offset=9[v12];"
        "[a1][a2]acrossfade=d=1[a12];"
        "[v0][a0][v12][a12][v3][a3][v4][a4]concat=n=4:v=1:a=1[v][a]";
    return vardo::test::RunCommand({"ffmpeg", "-v", "error", "-y", "-threads", "1",
                                    "-filter_threads", "1", "-i", s.clip, "-filter_complex",
                                    graph, "-map", "[v]", "-map", "[a]", "-c:v", "mjpeg", "-q:v",
                                    "3", "-c:a", "pcm_s16le", output})
        .ok();
}

// Copies all 600 s uncut, so its length is not compared with the edited outputs.
bool FfmpegCopy(const Setup& s, const std::string& output) {
    return vardo::test::RunCommand(
               {"ffmpeg", "-v", "error", "-y", "-i", s.clip, "-c", "copy", output})
        .ok();
}

void BM_SmartRendering(benchmark::State& state) {
    Setup& s = TheSetup();
    if (!s.ok) {
        state.SkipWithError("could not make the clip or the storyboard");
        return;
    }
    // Each step is timed by hand, since the framework's own time covers all four together.
    std::vector<double> smart, ordinary, edit, copy;
    for (auto _ : state) {
        double t = Now();
        const long a = Export(s, true, "smart.avi");
        smart.push_back(Now() - t);
        t = Now();
        const long b = Export(s, false, "ordinary.avi");
        ordinary.push_back(Now() - t);
        t = Now();
        const bool c = FfmpegEdit(s, s.out + "/edit.avi");
        edit.push_back(Now() - t);
        t = Now();
        const bool d = FfmpegCopy(s, s.out + "/copy.avi");
        copy.push_back(Now() - t);
        if (a != 0 || b != 0 || !c || !d) {
            state.SkipWithError(("an export failed: smart " + std::to_string(a) +
                                 ", ordinary " + std::to_string(b))
                                    .c_str());
            return;
        }
    }
    // Each round reuses the same file names, so this checks what the last round left, outside the
    // timed loop.
    const Frames fa = Probe(s.out + "/smart.avi"), fb = Probe(s.out + "/ordinary.avi"),
                 fc = Probe(s.out + "/edit.avi");
    // Within one frame per joint of each other.
    if (std::abs(fa.count - fb.count) > 4 || std::abs(fa.count - fc.count) > 4 ||
        std::fabs(fa.seconds - fb.seconds) > 4.0 / 30 ||
        std::fabs(fa.seconds - fc.seconds) > 4.0 / 30) {
        state.SkipWithError("the outputs differ in frame count or duration");
        return;
    }
    const double a = Median(smart), b = Median(ordinary), c = Median(edit), d = Median(copy);
    state.counters["smart_s"] = a;
    state.counters["ordinary_s"] = b;
    state.counters["ffmpeg_edit_s"] = c;
    state.counters["ffmpeg_copy_s"] = d;
    // Above 1 means smart rendering is faster: 60 s against 20 s gives 3. The ratio to the copy is
    // the other way up and tells how many times longer smart rendering takes.
    state.counters["speed_vs_ordinary"] = b / a;
    state.counters["speed_vs_ffmpeg"] = c / a;
    state.counters["ratio_vs_copy"] = a / d;
    state.counters["frames"] = double(fa.count);
}
// Real time is needed because ffmpeg works in child processes, whose CPU time is not the bench's
// own.
BENCHMARK(BM_SmartRendering)->Iterations(3)->Unit(benchmark::kSecond)->UseRealTime();

// Where smart rendering spends its time: the stages run one by one on the same storyboard.
void BM_SmartRenderingShares(benchmark::State& state) {
    Setup& s = TheSetup();
    if (!s.ok) {
        state.SkipWithError("could not make the clip or the storyboard");
        return;
    }
    std::vector<double> render, join, total;
    for (auto _ : state) {
        MVModelCompExporter exporter(&s.model);
        exporter.Init();
        exporter.SetAutoSave(true);
        const ComponentDescription d{MovieExportType, 'MJAV', 'VRDO', 0, 0};
        MVModelAtomExportFormat f = exporter.GetFormat(d);
        ComponentDescription c = d;
        ComponentInstance ci = OpenComponent(FindNextComponent(nullptr, &c));
        SetClipwrightComponent(ci, Long2Fix(640), Long2Fix(480), 30.0, 22050u << 16, 16, 1);
        // The total starts after the component is open, so finding and opening it is in none of
        // the shares.
        const double start = Now();
        exporter.InitForEditMovies(-1, -1);
        exporter.SetExportFrameRate(f.frameRate);
        exporter.SetIsSmartRendering(true);
        int copyable = 0;
        exporter.MarkItemsForSmartRendering(&f, &copyable);
        exporter.SetJoinMjpeg(new joinMjpeg);
        double t = Now();
        // An error is kept rather than returned at once: the join is skipped, but the cleanup
        // below still runs.
        short err = exporter.RenderStoryBoardMoviesForSmartRendering('MJAV', 'Cnlm', ci, &f);
        render.push_back(Now() - t);
        const std::string joined = s.out + "/joined.avi";
        // The empty file gives the FSRef and FSSpec something to name. This step lies outside the
        // render and join times but inside the total, so it falls to the rest.
        vardo::test::WriteFile(joined, "");
        FSSpec spec{};
        FSRef ref = RefOf(joined);
        FSGetCatalogInfo(&ref, kFSCatInfoNone, nullptr, nullptr, &spec, nullptr);
        t = Now();
        if (!err)
            err = exporter.DoSmartRenderingSecond(&spec, JoinFilesCallbackProc);
        join.push_back(Now() - t);
        exporter.SetJoinMjpeg(nullptr);
        exporter.CloseProgressDialog();
        total.push_back(Now() - start);
        CloseComponent(ci);
        if (err) {
            state.SkipWithError(("the stages failed: " + std::to_string(err)).c_str());
            return;
        }
    }
    // Each median is taken on its own and may come from a different round. With 6 s of rendering
    // and 3 s of joining in 10 s, the shares are 0.6, 0.3 and 0.1.
    const double whole = Median(total);
    state.counters["render_share"] = Median(render) / whole;
    state.counters["join_share"] = Median(join) / whole;
    state.counters["rest_share"] = 1.0 - (Median(render) + Median(join)) / whole;
}
BENCHMARK(BM_SmartRenderingShares)->Iterations(3)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace
