// The user-interface layer's two hot paths beside plain Qt doing the same:
// - an update pass of a 1024 x 768 window whose user pane is redrawn by its draw procedure
//   (erase, a picture scaled into the pane, theme text) and shown, beside a QWidget painting
//   the same with QPainter into an image and showing it;
// - an idle timer-centre tick at 30 Hz (the event-loop timer served by the Qt loop, posting to
//   one observer), beside a bare QTimer at that rate. CPU time per tick is the cost; the wall
//   time is the 33 ms period.
// Target: within 2x of each anchor. Runs offscreen unless a platform is named.
#include "library/Foundation/TimerCenter.h"
#include "hitoolbox/Appearance.h"
#include "hitoolbox/Controls.h"
#include "hitoolbox/MacWindows.h"
#include "quickdraw/QuickDraw.h"

#include <QApplication>
#include <QEventLoop>
#include <QImage>
#include <QPainter>
#include <QTimer>
#include <QWidget>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

namespace {

constexpr int kWidth = 1024, kHeight = 768;

void StartQt() {
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    vardo::hit::InitializeUserInterface();
}

// A 256 x 256 picture with a gradient, like a tool-bar or preview picture.
PicHandle TestPicture() {
    std::vector<UInt8> argb(256 * 256 * 4);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) {
            UInt8* p = argb.data() + (y * 256 + x) * 4;
            p[0] = 0xFF;
            p[1] = UInt8(x);
            p[2] = UInt8(y);
            p[3] = UInt8(x ^ y);
        }
    return VardoNewPictureFromPixels(argb.data(), 256 * 4, 256, 256);
}

PicHandle gPicture = nullptr;
const CFStringRef kText = CFSTR("Drop movie clips and stills here to build the storyboard of the movie.");

void DrawPane(ControlRef pane, SInt16) {
    Rect r;
    GetControlBounds(pane, &r);
    EraseRect(&r);
    const Rect picture{short(r.top + 64), short(r.left + 128), short(r.bottom - 64), short(r.right - 128)};
    DrawPicture(gPicture, &picture);
    const Rect text{short(r.bottom - 48), r.left, r.bottom, r.right};
    DrawThemeTextBox(kText, kThemeSystemFont, kThemeStateActive, true, &text, teCenter, nullptr);
}

void UpdatePass(benchmark::State& state) {
    StartQt();
    gPicture = TestPicture();
    Rect bounds{40, 40, short(40 + kHeight), short(40 + kWidth)};
    WindowRef window = nullptr;
    CreateNewWindow(kDocumentWindowClass, 0, &bounds, &window);
    const Rect all{0, 0, kHeight, kWidth};
    ControlRef pane = nullptr;
    CreateUserPaneControl(window, &all, 0, &pane);
    ControlUserPaneDrawUPP draw = DrawPane;
    SetControlData(pane, kControlNoPart, kControlUserPaneDrawProcTag, sizeof draw, &draw);
    ShowWindow(window);
    QApplication::processEvents();
    auto* widget = static_cast<QWidget*>(vardo::hit::WindowQWidget(window));
    for (auto _ : state) {
        InvalWindowRect(window, &all);
        vardo::hit::UpdateWindowNow(window);
        widget->repaint();
    }
    DisposeWindow(window);
    KillPicture(gPicture);
    QApplication::processEvents();
}
BENCHMARK(UpdatePass)->Unit(benchmark::kMillisecond);

class PainterWidget : public QWidget {
public:
    PainterWidget() : fImage(kWidth, kHeight, QImage::Format_RGB32), fPicture(256, 256, QImage::Format_RGB32) {
        for (int y = 0; y < 256; ++y)
            for (int x = 0; x < 256; ++x)
                fPicture.setPixel(x, y, qRgb(x, y, x ^ y));
        QFont f(QStringLiteral("DejaVu Sans"));
        f.setPixelSize(13);
        f.setStyleStrategy(QFont::NoAntialias);
        fFont = f;
        resize(kWidth, kHeight);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        {
            QPainter p(&fImage);
            p.fillRect(fImage.rect(), Qt::white);
            p.drawImage(QRect(128, 64, kWidth - 256, kHeight - 128), fPicture);
            p.setFont(fFont);
            p.setPen(Qt::black);
            p.drawText(QRect(0, kHeight - 48, kWidth, 48), Qt::AlignHCenter | Qt::TextWordWrap,
                       QStringLiteral("Drop movie clips and stills here to build the storyboard of the movie."));
        }
        QPainter(this).drawImage(0, 0, fImage);
    }

private:
    QImage fImage;
    QImage fPicture;
    QFont fFont;
};

void UpdatePassQPainterAnchor(benchmark::State& state) {
    StartQt();
    PainterWidget widget;
    widget.show();
    QApplication::processEvents();
    for (auto _ : state)
        widget.repaint();
}
BENCHMARK(UpdatePassQPainterAnchor)->Unit(benchmark::kMillisecond);

QEventLoop* gTickLoop = nullptr;
void Ticked(const void*, unsigned long) {
    if (gTickLoop)
        gTickLoop->quit();
}

void TimerCentreTick(benchmark::State& state) {
    StartQt();
    TimerCenter centre;
    centre.Init(false);
    int owner = 0;
    centre.AddObserver(&owner, Ticked);
    for (auto _ : state) {
        QEventLoop loop;
        gTickLoop = &loop;
        loop.exec();
        gTickLoop = nullptr;
    }
    centre.RemoveObserver(&owner);
}
BENCHMARK(TimerCentreTick)->Iterations(60)->Unit(benchmark::kMicrosecond);

void TimerTickQTimerAnchor(benchmark::State& state) {
    StartQt();
    QTimer timer;
    timer.setInterval(1000 / 30);
    QEventLoop* current = nullptr;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (current)
            current->quit();
    });
    timer.start();
    for (auto _ : state) {
        QEventLoop loop;
        current = &loop;
        loop.exec();
        current = nullptr;
    }
}
BENCHMARK(TimerTickQTimerAnchor)->Iterations(60)->Unit(benchmark::kMicrosecond);

} // namespace
