// Haulier's full-screen preview, per picture of a 4000 x 3000 camera JPEG (with EXIF written
// by exiftool) shown on the 1280 x 800 view: read and decoded through the graphics importer,
// colour-matched from sRGB into an Adobe RGB display (on one core and on every core) or not
// matched, and drawn by the viewer's view. The anchor is a bare program doing the same work
// with the libraries directly: libjpeg-turbo's decode, one cmsDoTransform of the whole picture
// and a QPainter scaled draw of the same QImage. Each phase's share is reported as a counter
// (seconds).
#include "haulier/Classes/ColorMatch/ColorMatchGlobals.h"
#include "haulier/Classes/ColorMatch/MyDocument.h"
#include "haulier/Classes/Viewer/MyView.h"
#include "haulier/Classes/ColorMatch/Utils.h"
#include "colorsync/ColorSync.h"
#include "testing/support/TestSupport.h"

#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>
#include <lcms2.h>
#include <turbojpeg.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

const std::string kSRGB = "/usr/share/color/icc/sRGB.icc";
const std::string kAdobe = "/usr/share/color/icc/compatibleWithAdobeRGB1998.icc";

// Seconds on the steady clock, which never goes back, so a difference of two readings can't be
// negative. A single reading means nothing by itself.
double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The shared input of all the runs. `folder` must stay declared before `jpeg`, whose initialiser
// asks it for a path. A failure of ffmpeg or exiftool aborts the program, since there would be no
// picture to measure.
struct Setup {
    vardo::test::TempFolder folder{"vardo-haulier-view-bench"};
    std::string jpeg = folder.Path("IMG_0001.JPG");
    std::vector<unsigned char> bytes;
    Setup() {
        std::string log;
        if (!vardo::test::MakeWithFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=4000x3000:rate=1", "-frames:v", "1",
                                          "-q:v", "2"},
                                         jpeg, &log))
            std::abort();
        // A camera's picture carries EXIF (make, model, orientation 1, sRGB colour space).
        if (!vardo::test::RunCommand({"exiftool", "-q", "-overwrite_original", "-Make=Vardo", "-Model=Vardo Test Camera",
                                      "-n", "-Orientation=1", "-ColorSpace=1", jpeg})
                 .ok())
            std::abort();
        // Read only after exiftool has rewritten the file, so the copy in memory carries the same
        // EXIF as the one on disk.
        bytes = vardo::test::ReadBytes(jpeg);
        vardo::colorsync::SetDisplayProfileSource([] { return kAdobe; });
        gSRGBICCProfilePath = NSString::stringWithUTF8String(("file://" + kSRGB).c_str());
        gAdobeRGBICCProfilePath = NSString::stringWithUTF8String(("file://" + kAdobe).c_str());
    }
};
// Built on the first call and kept until the program exits. Ours and Anchor both call it before
// their loops, so making the picture is in no phase's time.
Setup& TheSetup() {
    static Setup setup;
    return setup;
}

// The viewer's view showing one picture, as a display request draws it.
class OneRecord : public MyViewRing {
public:
    Ref<NSImage> picture;
    std::mutex a, b;
    UInt16 format(SInt32) override { return 0x3801; }
    UInt32 rotation(SInt32) override { return 0; }
    bool noPreview(SInt32) override { return false; }
    UInt8 ready(SInt32) override { return 0; }
    void clearReady(SInt32) override {}
    Ref<NSImage> takeImageData(SInt32) override { return nullptr; }
    // Hands the picture over once and leaves null behind, so Draw has to put it back before each
    // grab.
    Ref<NSImage> takeImage(SInt32) override { return std::exchange(picture, nullptr); }
    std::string takeImagePath(SInt32) override { return {}; }
    SInt32 pathCount() override { return 0; }
    std::mutex& pathCountLock() override { return a; }
    std::mutex& viewLock() override { return b; }
    bool version2() override { return true; }
    // False even in the matched runs: there the picture comes from MyDocument, and its matching is
    // timed under the read phase.
    bool colorMatching() override { return false; }
    Ref<NSImage> matchedImage() override { return nullptr; }
    NSSize imageSize() override { return {}; }
};

// Times one repaint. The picture and both flags must be in place before the grab, which paints the
// widget before it returns. Turning the pixmap into a QImage is part of the time too.
double Draw(MyView* view, OneRecord& ring, const Ref<NSImage>& picture) {
    const double t = Now();
    ring.picture = picture;
    gFirstImageFlg = 1;
    g_bImageNeedUpdate = 1;
    QImage shot = view->widget()->grab().toImage();
    benchmark::DoNotOptimize(shot.constBits());
    return Now() - t;
}

// One view serves all the runs, but the ring is a local of each Ours call, so it has to be set
// again on every call and not just when the view is made.
Ref<MyView> TheView(OneRecord& ring) {
    static Ref<MyView> view = [] {
        auto v = New<MyView>();
        v->initWithFrame(NSMakeRect(0, 0, 1280, 800));
        v->setFrameSize(NSSize{1280, 800});
        v->changeValue();
        return v;
    }();
    view->setRing(&ring);
    return view;
}

// `threads` is 1 for one core and 0 for every core. The matched path reads the file from disk in
// each iteration, while the unmatched one decodes the bytes already in memory, so only the first
// has file reading in `read_match_s`.
void Ours(benchmark::State& state, bool match, int threads) {
    Setup& setup = TheSetup();
    vardo::colorsync::SetMatchThreadsForTesting(threads);
    OneRecord ring;
    Ref<MyView> view = TheView(ring);
    auto document = New<MyDocument>();
    double read = 0, draw = 0;
    for (auto _ : state) {
        double t = Now();
        Ref<NSImage> picture;
        if (match) {
            if (!document->readFromFile(setup.jpeg, nullptr, 0x3801, 1))
                state.SkipWithError("no picture");
            picture = document->nsimage();
        } else {
            picture = New<NSImage>();
            picture->initWithData(setup.bytes.data(), setup.bytes.size());
            // Asked for within the read phase, so any work the size needs is counted there and not
            // in the draw.
            picture->size();
        }
        read += Now() - t;
        draw += Draw(view.get(), ring, picture);
    }
    state.counters["read_match_s"] = benchmark::Counter(read / double(state.iterations()));
    state.counters["draw_s"] = benchmark::Counter(draw / double(state.iterations()));
    // The thread setting outlives this call, so it goes back to 0 for whatever runs next.
    vardo::colorsync::SetMatchThreadsForTesting(0);
}

void BM_Haulier_MatchOn_OneCore(benchmark::State& state) { Ours(state, true, 1); }
void BM_Haulier_MatchOn_EveryCore(benchmark::State& state) { Ours(state, true, 0); }
void BM_Haulier_MatchOff(benchmark::State& state) { Ours(state, false, 0); }

// The decompressor, profiles and transform are made once outside the loop, so the phases hold only
// the work done per picture. Without matching, `match_s` is just the gap between two clock
// readings.
void Anchor(benchmark::State& state, bool match) {
    Setup& setup = TheSetup();
    tjhandle tj = tjInitDecompress();
    cmsHPROFILE in = cmsOpenProfileFromFile(kSRGB.c_str(), "r");
    cmsHPROFILE out = cmsOpenProfileFromFile(kAdobe.c_str(), "r");
    cmsHTRANSFORM transform = cmsCreateTransform(in, TYPE_ARGB_8, out, TYPE_ARGB_8, INTENT_PERCEPTUAL, 0);
    double decode = 0, matchTime = 0, draw = 0;
    for (auto _ : state) {
        double t = Now();
        int w = 0, h = 0, sub = 0, space = 0;
        tjDecompressHeader3(tj, setup.bytes.data(), (unsigned long)setup.bytes.size(), &w, &h, &sub, &space);
        QImage image(w, h, QImage::Format_ARGB32);
        // Format_ARGB32 keeps a pixel as a 0xAARRGGBB word, which lies in memory as B, G, R, A on
        // a little-endian machine, hence TJPF_BGRA.
        tjDecompress2(tj, setup.bytes.data(), (unsigned long)setup.bytes.size(), image.bits(), w, int(image.bytesPerLine()),
                      h, TJPF_BGRA, 0);
        decode += Now() - t;
        t = Now();
        // Converted in place, as input and output pixels are both four bytes. One call can cover
        // all 12,000,000 pixels because rows of 32-bit pixels have no padding between them.
        if (match)
            cmsDoTransform(transform, image.constBits(), image.bits(), cmsUInt32Number(w) * cmsUInt32Number(h));
        matchTime += Now() - t;
        t = Now();
        QImage screen(1280, 800, QImage::Format_ARGB32_Premultiplied);
        QPainter p(&screen);
        // A new QImage holds undefined pixels, and the picture doesn't cover the whole screen.
        p.fillRect(screen.rect(), Qt::black);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        // The smaller ratio fits the whole picture: for 4000 x 3000, min(0.32, 0.2667) gives about
        // 1066.7 x 800, drawn from x = 106.7, y = 0, with black bars left and right.
        const double s = std::min(1280.0 / w, 800.0 / h);
        p.drawImage(QRectF(640 - w * s / 2, 400 - h * s / 2, w * s, h * s), image);
        p.end();
        benchmark::DoNotOptimize(screen.constBits());
        draw += Now() - t;
    }
    state.counters["decode_s"] = benchmark::Counter(decode / double(state.iterations()));
    state.counters["match_s"] = benchmark::Counter(matchTime / double(state.iterations()));
    state.counters["draw_s"] = benchmark::Counter(draw / double(state.iterations()));
    cmsDeleteTransform(transform);
    cmsCloseProfile(in);
    cmsCloseProfile(out);
    tjDestroy(tj);
}
void BM_Anchor_MatchOn(benchmark::State& state) { Anchor(state, true); }
void BM_Anchor_MatchOff(benchmark::State& state) { Anchor(state, false); }

// Interleaved, so that a busy machine weighs on both alike.
BENCHMARK(BM_Anchor_MatchOn)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5)->Repetitions(3);
// Real time is used because matching may run on other threads, whose work the main thread's CPU
// time would miss. Each repetition calls the function afresh, so its sums start at zero and
// average over five pictures.
BENCHMARK(BM_Haulier_MatchOn_OneCore)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5)->Repetitions(3);
BENCHMARK(BM_Haulier_MatchOn_EveryCore)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5)->Repetitions(3);
BENCHMARK(BM_Anchor_MatchOff)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5)->Repetitions(3);
BENCHMARK(BM_Haulier_MatchOff)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5)->Repetitions(3);

} // namespace

int main(int argc, char** argv) {
    // Lets the view be drawn without a display. The last argument, 0, keeps a platform already
    // chosen in the environment.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
