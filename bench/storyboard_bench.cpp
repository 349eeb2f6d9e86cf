// Cineloom's storyboard pane in a 1024 x 300 window: 99 items at scale 3 with every mark on,
// a transition after each, the audio lane full, scrolled to the middle.
// - an update pass of the pane and a one-page scroll (right and back, so two redraws), beside a
//   QWidget painting the same frame pictures, marks, transitions, audio bars and texts with
//   QPainter into an image and showing it (the user-interface layer's anchor);
// - the CPU time per second of the 30 Hz timer-centre tick reaching the view with its visible
//   thumbnail controllers stopped, beside a bare 30 Hz QTimer.
// The items carry no thumbnail movies (both sides draw the same without them).
// Target: within 2x of each anchor. Run interleaved with medians of several runs:
//   storyboard_bench --benchmark_enable_random_interleaving=true --benchmark_repetitions=5
//                    --benchmark_report_aggregates_only=true
// Runs offscreen unless a platform is named.
#include "cineloom/engine/model/PreferencesModel.h"
#include "cineloom/ui/dialogs/EditorGlobals.h"
#include "cineloom/ui/storyboard/StoryBoardHost.h"
#include "cineloom/ui/storyboard/StoryBoardView.h"

#include "cineloom/engine/model/CineloomModel.h"
#include "cineloom/engine/model/EngineGlobals.h"

#include "library/Foundation/ProgramTraits.h"
#include "corefoundation/CFBundle.h"
#include "corefoundation/CFString.h"
#include "files/Files.h"
#include "files/Resources.h"
#include "hitoolbox/Controls.h"
#include "hitoolbox/MacWindows.h"

#include <QApplication>
#include <QEventLoop>
#include <QImage>
#include <QPainter>
#include <QTimer>
#include <QWidget>

#include <benchmark/benchmark.h>

#include <ctime>
#include <cstdlib>
#include <memory>
#include <string>

// The program's own open-documents handler, which the foundation names; no program here.
OSErr OpenDocumentsAppleEventHandler(const AEDesc*, AEDesc*, long) { return noErr; }

namespace {

// Both the real board and the anchor's row count with this, so their middle item is the same, 99 /
// 2 = 49.
constexpr int kItems = 99;
// Top, left, bottom, right: 990 wide and 234 high, the size of the anchor's image.
const Rect kPaneBounds{10, 10, 244, 1000};

// Supplies the window the view asks for. The edit handlers do nothing, because the benchmarks only
// draw, scroll and tick.
class BenchHost : public StoryBoardHost {
public:
    WindowRef GetStoryBoardWindow() const override { return window; }
    void HandleAddItems(FSRef*, long, FSRef*, long, long, long, long, long) override {}
    void HandleMoveMovies(short, short, short) override {}
    void HandleMoveSounds(short, short, short) override {}
    // Null until TheBoard creates the window, which therefore has to happen before the view is
    // built.
    WindowRef window = nullptr;
};

// The current program and gPreferencesModel point at members of this object, so it must outlive
// all use of them. The view comes last because it is built from the model and the host.
struct Board {
    PreferencesModel prefs;
    ProgramTraits traits;
    CineloomModel model;
    BenchHost host;
    std::unique_ptr<StoryBoardView> view;
};

// The view is given the model, the host and a colour but no control references, so each control
// needs its ID before the view's Init().
void AddControl(WindowRef window, SInt32 id, ControlRef control) {
    const ControlID cid{'Cnlm', id};
    SetControlID(control, &cid);
    (void)window;
}

Board& TheBoard() {
    // The board is made on the first call and never deleted, so the globals that point into it
    // stay valid until the process ends and no destructor runs at exit.
    static Board* board = [] {
        // Has to come before the user interface is started, since Qt picks its platform when the
        // application object is made.
        if (!std::getenv("QT_QPA_PLATFORM"))
            setenv("QT_QPA_PLATFORM", "offscreen", 1);
        vardo::hit::InitializeUserInterface();
        vardo::SetMainBundlePathForTesting(CINELOOM_BUILD_DIR);
        FSRef rsrc;
        // The path is joined by the compiler, so CINELOOM_BUILD_DIR must be a string literal.
        FSPathMakeRef(reinterpret_cast<const UInt8*>(CINELOOM_BUILD_DIR "/Resources/Cineloom.rsrc"), &rsrc, nullptr);
        SInt16 refNum = 0;
        vardo::files::OpenApplicationResFile(&rsrc, &refNum);
        auto* b = new Board;
        b->traits.signature = 'Cnlm';
        SetCurrentProgram(&b->traits);
        // The preferences are filled in before the global pointer is set and before the model's
        // Init(), so neither can meet half-set values.
        b->prefs.fStoryBoardScale = 3;
        b->prefs.fWorkFileWidth = 640;
        b->prefs.fWorkFileHeight = 480;
        gPreferencesModel = &b->prefs;
        b->model.Init();
        for (int i = 0; i < kItems; ++i) {
            auto* item = new StoryBoardItem;
            item->GetMovie()->SetMovieDuration(10.0);
            item->GetPlayTime()->SetPlayStartTime(1.0);
            // With the start at 1.0 the play length is 7 + i % 5 seconds: 7 for item 0, 11 for
            // item 4. RowWidget prints the same figures.
            item->GetPlayTime()->SetPlayEndTime(8.0 + i % 5);
            item->GetRotation()->SetRotationType(kMVMRotationRight90);
            item->GetZoom()->SetZoomType(kMVMZoom150);
            item->GetEffect()->SetEffectType(kMVMEffectRGBColorBalance);
            item->GetText()->SetTextKind(kMVMTextCenter);
            item->GetText()->SetTextData(CFSTR("Caption"));
            // Runs through types 1 to 9 and never 0, so every item has a transition; RowWidget
            // picks its pictures by the same formula.
            item->GetTransition()->SetTransitionType(MVMTransitionType(1 + i % 9));
            item->GetTransition()->SetTransitionDuration(1.0);
            b->model.InsertStoryBoardItem(item, -1);
            auto* audio = new AudioLaneItem;
            // Lengths of 3 to 13 seconds in mixed order: 3, 10, 6 and so on. As 7 and 11 share no
            // factor, eleven items in a row get eleven different values.
            audio->GetPlayTime()->SetPlayEndTime(3.0 + (i * 7) % 11);
            b->model.InsertAudioLaneItem(audio, -1);
        }
        // 300 high and 1024 wide, in the order top, left, bottom, right.
        const Rect r{60, 60, 360, 1084};
        CreateNewWindow(kDocumentWindowClass, 0, &r, &b->host.window);
        ControlRef c = nullptr;
        // The variable c is used again for each control, so the ID must be given before the next
        // creation overwrites it.
        CreateUserPaneControl(b->host.window, &kPaneBounds, 0, &c);
        AddControl(b->host.window, kCNLStoryBoardViewCtlID, c);
        // Starts at 244, the pane's bottom, and is 16 high; the vertical bar below likewise starts
        // at the pane's right edge, 1000, and is 16 wide.
        const Rect h{244, 10, 260, 1000};
        CreateScrollBarControl(b->host.window, &h, 0, 0, 0, 0, true, nullptr, &c);
        AddControl(b->host.window, kCNLStoryBoardHScrollBarCtlID, c);
        const Rect v{10, 1000, 244, 1016};
        CreateScrollBarControl(b->host.window, &v, 0, 0, 0, 0, true, nullptr, &c);
        AddControl(b->host.window, kCNLStoryBoardVScrollBarCtlID, c);
        ShowWindow(b->host.window);
        // Built only now that the window, the controls with their IDs and all the items exist.
        b->view = std::make_unique<StoryBoardView>(&b->model, &b->host, &kCNLStoryBoardBackgroundColor);
        b->view->Init();
        // Both layout calls run after the items are in and before GetViewSize, whose width decides
        // where the middle is.
        b->view->UpdateAudioLaneLayout();
        b->view->AdjustLayout();
        long width = 0, height = 0;
        b->view->GetViewSize(&width, &height);
        b->view->ScrollAt(width / 2, 0);
        // The selection starts at item 49, near the place just scrolled to, so the pane also has
        // selected items to draw.
        b->view->SelectItems(kItems / 2, kItems / 2 + 3, false, true);
        b->view->DrawContents();
        return b;
    }();
    return *board;
}

void StoryBoardUpdatePass(benchmark::State& state) {
    Board& b = TheBoard();
    for (auto _ : state)
        b.view->DrawContents();
}
BENCHMARK(StoryBoardUpdatePass)->Unit(benchmark::kMillisecond);

void StoryBoardPageScroll(benchmark::State& state) {
    Board& b = TheBoard();
    const Rect bounds = b.view->GetViewBounds();
    // The pane scrolls sideways, so a page is the width of its bounds. Right and then left by the
    // same amount brings every iteration back to the same offset.
    const long page = bounds.right - bounds.left;
    for (auto _ : state) {
        b.view->ScrollBy(page, 0);
        b.view->ScrollBy(-page, 0);
    }
}
BENCHMARK(StoryBoardPageScroll)->Unit(benchmark::kMillisecond);

// The same row painted with QPainter from the same artwork files.
class RowWidget : public QWidget {
public:
    // The size equals kPaneBounds, so both sides fill the same number of pixels.
    explicit RowWidget(int offset) : fOffset(offset), fImage(990, 234, QImage::Format_ARGB32) {
        resize(fImage.size());
        const QString dir = QStringLiteral(CINELOOM_BUILD_DIR "/Resources/");
        // Artwork is loaded once here to keep file reading and PNG decoding out of the timed
        // paints. An image that fails to load stays null and draws nothing, so the resources must
        // be built for the comparison to hold.
        fFrame.load(dir + "storyboard_43_l3.png");
        fSelected.load(dir + "storyboard_43_l3_sel.png");
        fTransitionFrame.load(dir + "transition_frame.png");
        for (int t = 0; t < 10; ++t)
            fTransition[t].load(dir + QStringLiteral("transition_%1.png").arg(t));
        // The order sets the place: the first mark is drawn rightmost, at x + 152, and each next
        // one 16 pixels further left, down to x + 88.
        const char* marks[] = {"mark_zoom.png", "mark_effect.png", "mark_text.png", "mark_rotation.png", "mark_trim.png"};
        for (int k = 0; k < 5; ++k)
            fMarks[k].load(dir + marks[k]);
        fAudio.load(dir + "audiolane_normal.png");
        fFont.setPixelSize(10);
    }
    // Content pixels scrolled off the left side; the scroll anchor changes it directly.
    int fOffset;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(&fImage);
        p.fillRect(fImage.rect(), QColor(0xEE, 0xF0, 0xDC));
        p.setFont(fFont);
        p.setPen(Qt::black);
        const int pitch = 240;
        // Starts with the item that may still reach into the image. At offset 11760 that is 11745
        // / 240 = 48, drawn at x = -225, and the loop runs to item 53. An offset below 15 still
        // gives 0, because the division drops the fraction toward zero.
        for (int n = (fOffset - 15) / pitch; n < kItems && 15 + n * pitch - fOffset < fImage.width(); ++n) {
            const int x = 15 + n * pitch - fOffset, y = 17;
            // Only item 49 has the selected look; at the starting offset it stands at x = 15.
            p.drawImage(x, y, n == kItems / 2 ? fSelected : fFrame);
            p.drawText(QRect(x + 6, y + 154, 20, 11), Qt::AlignLeft | Qt::AlignVCenter, QString::number(n + 1));
            p.drawText(QRect(x + 121, y + 17, 45, 8), Qt::AlignCenter, QStringLiteral("0:%1").arg(7 + n % 5, 2, 10, QLatin1Char('0')));
            for (int k = 0; k < 5; ++k)
                p.drawImage(x + 152 - 16 * k, y + 153, fMarks[k]);
            p.drawImage(x + 174 + 18, y + 72, fTransitionFrame);
            // Drawn after its frame and one pixel further in, so the frame's edge stays visible.
            p.drawImage(x + 174 + 19, y + 73, fTransition[1 + n % 9]);
            // As wide as the pitch, so the bars of neighbouring items meet and the lane has no
            // gaps.
            const QRect bar(x + 15, y + 185, pitch, 25);
            p.setPen(QColor(0x54, 0x64, 0x76));
            p.drawRect(bar);
            // drawRect puts its right and bottom lines one pixel beyond the rectangle, so only the
            // left and top sides need moving in to keep the outline unpainted.
            p.fillRect(bar.adjusted(1, 1, 0, 0), QColor(0x96, 0xB3, 0xB6));
            p.drawImage(bar.right() - fAudio.width(), bar.top() + 1, fAudio);
            // Text takes the pen's colour: black is needed for the caption below and for the next
            // item's number and time.
            p.setPen(Qt::black);
            p.drawText(bar.adjusted(6, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("%1(%1-%2)").arg(n + 1).arg(n + 2));
        }
        // The image must be finished before it is copied to the widget.
        p.end();
        QPainter(this).drawImage(0, 0, fImage);
    }

private:
    QImage fImage, fFrame, fSelected, fTransitionFrame, fTransition[10], fMarks[5], fAudio;
    QFont fFont;
};

void StoryBoardUpdatePassQPainterAnchor(benchmark::State& state) {
    // Brings up the user interface, without which no QWidget can be made; the board itself is not
    // used.
    TheBoard();
    // The division comes first: 49 * 240 = 11760, the start of the middle item.
    RowWidget widget(kItems / 2 * 240);
    widget.show();
    // Handles the first showing before timing begins.
    QApplication::processEvents();
    for (auto _ : state)
        widget.repaint();
}
BENCHMARK(StoryBoardUpdatePassQPainterAnchor)->Unit(benchmark::kMillisecond);

void StoryBoardPageScrollQPainterAnchor(benchmark::State& state) {
    TheBoard();
    RowWidget widget(kItems / 2 * 240);
    widget.show();
    QApplication::processEvents();
    const int page = widget.width();
    for (auto _ : state) {
        // repaint() paints at once, so each iteration is two full paints, 990 pixels apart, and
        // ends at the starting offset.
        widget.fOffset += page;
        widget.repaint();
        widget.fOffset -= page;
        widget.repaint();
    }
}
BENCHMARK(StoryBoardPageScrollQPainterAnchor)->Unit(benchmark::kMillisecond);

// Processor time of all the process's threads together; time spent asleep adds nothing, which is
// what makes an idle event loop measurable.
double ProcessSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// One second of the event loop; the iteration's time is the process's CPU time in it.
void RunOneSecond(benchmark::State& state) {
    for (auto _ : state) {
        const double start = ProcessSeconds();
        // A new loop for each iteration, ended by its own one-shot timer. While it waits, the
        // timers under test are served.
        QEventLoop loop;
        QTimer::singleShot(1000, &loop, &QEventLoop::quit);
        loop.exec();
        // Counts only for benchmarks registered with UseManualTime. A result of 12 ms would mean
        // 12 ms of processor time per second, or 1.2% of one core.
        state.SetIterationTime(ProcessSeconds() - start);
    }
}

void StoryBoardTickCpuPerSecond(benchmark::State& state) {
    Board& b = TheBoard();
    // Leaves the tick itself as the cost, without thumbnail playback. The board is shared, so the
    // controllers stay closed for whatever runs next.
    b.view->StopAndCloseAllControllers();
    // A static initialiser runs once, so the timer centre is not started again when repetitions
    // enter this function anew.
    static bool started = [] {
        gTimerCenter.Init(false);
        return true;
    }();
    (void)started;
    RunOneSecond(state);
}
BENCHMARK(StoryBoardTickCpuPerSecond)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void StoryBoardTickQTimerAnchor(benchmark::State& state) {
    TheBoard();
    QTimer timer;
    // Whole-number division gives 33 ms, about 30.3 ticks a second.
    timer.setInterval(1000 / 30);
    int ticks = 0;
    // Does next to nothing per tick, so the figure is the price of the timer and the event loop
    // alone.
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start();
    RunOneSecond(state);
    // Marks the count as used, so the compiler may not drop the work of keeping it.
    benchmark::DoNotOptimize(ticks);
}
BENCHMARK(StoryBoardTickQTimerAnchor)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace
