// Stillpick's Step 2 grid in a 1024 x 768 window at thumbnail size 1: 10,000 stills scrolled to
// the middle, every visible thumbnail cached. An update pass of the grid and a one-page scroll
// (down and back, so two redraws), beside a QWidget painting the same boxes, thumbnails and
// texts with QPainter into an image and showing it (the user-interface layer's anchor).
// Target: within 2x of the anchor. Runs offscreen unless a platform is named.
#include "stillpick/app/MainWindow.h"
#include "stillpick/app/StillpickConstants.h"
#include "stillpick/app/StillpickStartup.h"
#include "stillpick/app/ThumbnailView.h"

#include "corefoundation/CFBundle.h"
#include "files/Files.h"
#include "hitoolbox/EventLoop.h"
#include "testing/support/TestSupport.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QWidget>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

namespace {

// Also sets the clip's length and the scroll position of the QPainter anchors, so both sides stand
// at the middle of the same number of stills.
constexpr int kStills = 10000;

// Members are destroyed in reverse order, so the window goes before the folder that holds its
// clip. The view is a borrowed pointer taken from the window's Step 2 controller; nothing here
// deletes it.
struct Grid {
    std::unique_ptr<vardo::test::TempFolder> folder;
    std::unique_ptr<MainWindow> window;
    ThumbnailView* view = nullptr;
};

// The first caller pays for the whole set-up, outside its timed loop. Later callers share the same
// window and scroll position, so a benchmark must leave the offset as it found it.
Grid& TheGrid() {
    static Grid grid = [] {
        Grid g;
        // Qt reads this variable when the application object is made, so it has to be set before
        // the start-up calls below. A platform the user has named is kept.
        if (!std::getenv("QT_QPA_PLATFORM"))
            setenv("QT_QPA_PLATFORM", "offscreen", 1);
        g.folder = std::make_unique<vardo::test::TempFolder>("stillpick-grid-bench");
        // Configuration files looked up through this variable now land in the temporary folder, so
        // a run neither reads nor changes the user's own settings.
        setenv("XDG_CONFIG_HOME", g.folder->path().c_str(), 1);
        const std::string clip = g.folder->Path("clip.avi");
        vardo::test::CameraClip spec;
        spec.width = 160;
        spec.height = 120;
        spec.fps = 30;
        // 10000 / 30.0 + 0.5 is about 333.8 seconds, or some 10,015 frames at 30 fps, so rounding
        // in the clip's length cannot leave fewer than kStills.
        spec.seconds = kStills / 30.0 + 0.5;
        spec.sampleRate = 0;
        vardo::test::MakeCameraClip(clip, spec);
        vardo::SetMainBundlePathForTesting(STILLPICK_BUNDLE);
        InstallStillpickTraits();
        InitializeStillpick();
        WindowRef w = LoadMainWindowAndMenuFromNib();
        RegisterStillpickHelp();
        g.window = std::make_unique<MainWindow>(w);
        g.window->Init();
        // Rect lists top, left, bottom, right: 768 high and 1024 wide. The content region is set,
        // so the title bar takes nothing from that size.
        const Rect bounds{40, 40, 40 + 768, 40 + 1024};
        SetWindowBounds(w, kWindowContentRgn, &bounds);
        ShowWindow(w);
        FSRef ref;
        FSPathMakeRef(reinterpret_cast<const UInt8*>(clip.c_str()), &ref, nullptr);
        g.window->HandleSetMovieFile(&ref);
        HICommand step2{0, kSPQToolBarTabStep2Command, {nullptr, 0}};
        g.window->HandleToolTabCommand(step2, nullptr);
        g.view = g.window->GetStep2Controller().GetThumbnailView();
        // The size is chosen before the height is read, as half of that height is the scroll
        // target.
        g.view->SetThumbnailSize(1);
        long width = 0, height = 0;
        g.view->GetViewSize(&width, &height);
        g.view->ScrollAt(0, height / 2);
        g.view->DrawContents();
        // Each round makes some thumbnails and draws again, until a call reports none made, so the
        // timed passes start with this position's thumbnails ready.
        while (g.view->DoMakeThumbnails() > 0)
            g.view->DrawContents();
        return g;
    }();
    return grid;
}

void GridUpdatePass(benchmark::State& state) {
    Grid& g = TheGrid();
    for (auto _ : state)
        g.view->DrawContents();
    // Read from the model rather than from kStills, so the report shows how many stills the grid
    // really held.
    state.counters["stills"] = double(g.window->GetModel().GetStillItemCount());
}
BENCHMARK(GridUpdatePass)->Unit(benchmark::kMillisecond);

void GridPageScroll(benchmark::State& state) {
    Grid& g = TheGrid();
    const Rect b = g.view->GetViewBounds();
    // One page is the height of the view's own bounds. Going down and then back by it leaves the
    // offset where it began, so each iteration does equal work.
    const long page = b.bottom - b.top;
    // ScrollBy redraws the pane at once, as a scroll-bar click does.
    for (auto _ : state) {
        g.view->ScrollBy(0, page);
        g.view->ScrollBy(0, -page);
    }
}
BENCHMARK(GridPageScroll)->Unit(benchmark::kMillisecond);

// The same boxes painted with QPainter: box background, thumbnail, number, time and check box.
class GridWidget : public QWidget {
public:
    // The image is 748 x 578, the part of the 1024 x 768 window that the anchor paints.
    explicit GridWidget(int offset) : fOffset(offset), fImage(1024 - 276, 768 - 190, QImage::Format_ARGB32) {
        resize(fImage.size());
        fThumb = QImage(80, 60, QImage::Format_ARGB32);
        // A made-up picture is enough, as only the cost of drawing it counts. The largest values,
        // 79 * 3 = 237 and 59 * 4 = 236, still fit a colour byte.
        for (int y = 0; y < 60; ++y)
            for (int x = 0; x < 80; ++x)
                fThumb.setPixel(x, y, qRgb(x * 3, y * 4, (x ^ y) & 255));
        fFont.setPixelSize(11);
    }
    // Content pixels scrolled off the top; public so that the scroll anchor can move it without a
    // scroll bar.
    int fOffset;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(&fImage);
        p.fillRect(fImage.rect(), Qt::white);
        p.setFont(fFont);
        // (748 - 2) / 95 gives 7 columns, the 7 that the anchors divide kStills by.
        const int columns = (fImage.width() - 2) / 95;
        // At offset 68544 this is row 714, and rows 714 to 720 start above the bottom edge: 49
        // boxes. Rows stop at the image's edge, not at kStills, so the offset must stay clear of
        // the last row.
        const int firstRow = fOffset / 96;
        for (int row = firstRow; row * 96 - fOffset < fImage.height(); ++row)
            for (int c = 0; c < columns; ++c) {
                const int x = 2 + c * 95, y = 2 + row * 96 - fOffset, i = row * columns + c;
                p.fillRect(x, y, 94, 95, QColor(0xEE, 0xF0, 0xDC));
                p.drawRect(x, y, 93, 94);
                p.drawImage(x + 6, y + 16, fThumb);
                p.drawText(QRect(x + 2, y + 4, 64, 8), Qt::AlignLeft | Qt::AlignVCenter, QString::number(i + 1));
                // Minutes, seconds and hundredths at 30 fps, a frame counting as 3 hundredths:
                // still 4998 gives 2:46.54.
                p.drawText(QRect(x + 2, y + 80, 88, 12), Qt::AlignRight | Qt::AlignVCenter,
                           QStringLiteral("%1:%2.%3").arg(i / 1800).arg((i / 30) % 60, 2, 10, QLatin1Char('0'))
                               .arg((i % 30) * 3, 2, 10, QLatin1Char('0')));
                p.drawRect(x + 77, y + 3, 10, 10);
            }
        // Painting on the image has to end before the image is itself drawn onto the widget.
        p.end();
        QPainter(this).drawImage(0, 0, fImage);
    }

private:
    QImage fImage;
    QImage fThumb;
    QFont fFont;
};

void GridUpdatePassQPainterAnchor(benchmark::State& state) {
    // Called for its start-up only: a QWidget needs the application object to exist first.
    TheGrid();
    // Whole-number division: 10000 / 7 = 1428 rows, half is 714, times 96 is 68544, so a row
    // begins exactly at the top edge.
    GridWidget widget(kStills / 7 / 2 * 96);
    widget.show();
    // Lets the events of the first showing run now instead of inside the timed loop.
    QApplication::processEvents();
    // repaint() calls paintEvent before it returns; update() would only queue a paint, and several
    // could merge into one.
    for (auto _ : state)
        widget.repaint();
}
BENCHMARK(GridUpdatePassQPainterAnchor)->Unit(benchmark::kMillisecond);

void GridPageScrollQPainterAnchor(benchmark::State& state) {
    TheGrid();
    GridWidget widget(kStills / 7 / 2 * 96);
    widget.show();
    QApplication::processEvents();
    // The widget has the image's size, so a page is 578 pixels.
    const int page = widget.height();
    for (auto _ : state) {
        widget.fOffset += page;
        widget.repaint();
        widget.fOffset -= page;
        widget.repaint();
    }
}
BENCHMARK(GridPageScrollQPainterAnchor)->Unit(benchmark::kMillisecond);

} // namespace
