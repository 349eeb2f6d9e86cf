// vardo-gallery [--nibs FOLDER] [--movie CLIP] [--check-screen | --probe PROGRAM [ARGS...]]:
// shows the test nib with every control kind, its user pane drawn through the port (theme
// text, a placard, a slider track), for a person to look at; with --movie, also a window
// playing the clip under a movie controller. --check-screen instead waits until the window is on
// screen, reads the screen back over the pane and exits 0 when every pixel there is the
// port's and the controls stay drawn after a repaint of two far corners. --probe runs the
// program beside the shown window (an accessibility reader), prints what it printed and exits
// with its status.
#include "hitoolbox/Appearance.h"
#include "hitoolbox/Controls.h"
#include "hitoolbox/EventLoop.h"
#include "hitoolbox/MacWindows.h"
#include "hitoolbox/Nibs.h"
#include "quicktime/MovieCompositor.h"
#include "quicktime/MovieController.h"
#include "quicktime/MovieImport.h"
#include "quicktime/Playback.h"

#include <QApplication>
#include <QEventLoop>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QThread>
#include <QWidget>
#include <QWindow>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

const ControlID kPane{'Test', 1};

void DrawPane(ControlRef pane, SInt16) {
    Rect r;
    GetControlBounds(pane, &r);
    const RGBColor back{0xFFFF, 0xF0F0, 0xD0D0};
    RGBBackColor(&back);
    EraseRect(&r);
    const Rect placard{r.top, r.left, short(r.top + 20), r.right};
    DrawThemePlacard(&placard, kThemeStateActive);
    const Rect text{short(r.top + 3), short(r.left + 2), short(r.top + 20), short(r.right - 2)};
    DrawThemeTextBox(CFSTR("Gallery"), kThemeSmallSystemFont, kThemeStateActive, false, &text, teCenter, nullptr);
    ThemeTrackDrawInfo track{};
    track.kind = kThemeSmallSlider;
    track.bounds = Rect{short(r.bottom - 20), short(r.left + 4), short(r.bottom - 4), short(r.right - 4)};
    track.max = 100;
    track.value = 40;
    track.attributes = kThemeTrackHorizontal;
    DrawThemeTrack(&track, nullptr, nullptr, 0);
}

OSStatus QuitOnClose(EventHandlerCallRef, EventRef, void*) {
    QuitApplicationEventLoop();
    return eventNotHandledErr;
}

// Pixels of the pane on the screen that differ from the port's.
int CompareScreenWithPort(WindowRef window, int* compared) {
    Rect content, pane;
    GetWindowBounds(window, kWindowContentRgn, &content);
    ControlRef control = nullptr;
    GetControlByID(window, &kPane, &control);
    GetControlBounds(control, &pane);
    QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
    const PixMap& pm = GetWindowPort(window)->pixMap;
    int differ = 0;
    *compared = 0;
    for (int y = pane.top; y < pane.bottom; ++y)
        for (int x = pane.left; x < pane.right; ++x) {
            const UInt8* p = reinterpret_cast<const UInt8*>(pm.baseAddr) + long(y) * pm.rowBytes + x * 4;
            const QRgb port = qRgb(p[1], p[2], p[3]);
            const int sx = content.left + x, sy = content.top + y;
            ++*compared;
            if (sx >= screen.width() || sy >= screen.height() || (screen.pixel(sx, sy) & 0xFFFFFF) != (port & 0xFFFFFF))
                ++differ;
        }
    return differ;
}

// Pixels of the controls on the screen that differ from what each control draws itself, after
// the window repainted only two far corners (the controls between them are not repainted).
int CompareControlsAfterCornerRepaint(QWidget* window, const std::vector<QWidget*>& controls, int* compared) {
    QRegion corners(QRect(0, 0, 4, 4));
    corners += QRect(window->width() - 4, window->height() - 4, 4, 4);
    window->repaint(corners);
    QApplication::processEvents();
    QApplication::sync();
    const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
    int differ = 0;
    *compared = 0;
    for (QWidget* c : controls) {
        const QImage own = c->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QPoint at = c->mapToGlobal(QPoint(0, 0));
        // The inside only: a frame's outer pixels blend with the window behind.
        for (int y = 3; y < own.height() - 3; ++y)
            for (int x = 3; x < own.width() - 3; ++x) {
                ++*compared;
                const QPoint s = at + QPoint(x, y);
                if (!screen.rect().contains(s) || (screen.pixel(s) & 0xFFFFFF) != (own.pixel(x, y) & 0xFFFFFF))
                    ++differ;
            }
    }
    return differ;
}

// A window with the clip under its controller, beside the gallery.
struct MovieWindow {
    Movie movie = nullptr;
    WindowRef window = nullptr;
    MovieController controller = nullptr;

    bool Open(const char* clip) {
        vardo::qt::playback::UseNoOutput();
        if (EnterMovies() != noErr || vardo::qt::movieimport::ImportFileAsMovie(clip, 0, &movie) != noErr)
            return false;
        Rect natural;
        GetMovieNaturalBoundsRect(movie, &natural);
        const short w = short(natural.right - natural.left), h = short(natural.bottom - natural.top);
        const Rect content{60, 700, short(60 + h + kControllerBarHeight + 20), short(700 + w + 20)};
        if (CreateNewWindow(kDocumentWindowClass, 0, &content, &window) != noErr)
            return false;
        const Rect pane{10, 10, short(10 + h + kControllerBarHeight), short(10 + w)};
        ControlRef box = nullptr;
        CreateUserPaneControl(window, &pane, 0, &box);
        SetMovieGWorld(movie, GetWindowPort(window), nullptr);
        const Rect at{10, 10, 10, 10};
        controller = NewMovieController(movie, &at, mcTopLeftMovie);
        ShowWindow(window);
        MCDraw(controller, window);
        return controller != nullptr;
    }
    ~MovieWindow() {
        if (controller)
            DisposeMovieController(controller);
        if (window)
            DisposeWindow(window);
        if (movie)
            DisposeMovie(movie);
    }
};

void WaitUntilShown(QWidget* widget) {
    // Until the window is on screen and painted (bounded: a missing server gives up).
    for (int i = 0; i < 500 && !(widget->windowHandle() && widget->windowHandle()->isExposed()); ++i) {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(10);
    }
    for (int i = 0; i < 20; ++i) {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(10);
    }
    QApplication::sync();
}

} // namespace

int main(int argc, char** argv) {
    std::string nibs = VARDO_GALLERY_NIBS;
    bool check = false;
    const char* clip = nullptr;
    char** probe = nullptr;
    int probeCount = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--nibs") == 0 && i + 1 < argc)
            nibs = argv[++i];
        else if (std::strcmp(argv[i], "--movie") == 0 && i + 1 < argc)
            clip = argv[++i];
        else if (std::strcmp(argv[i], "--check-screen") == 0)
            check = true;
        else if (std::strcmp(argv[i], "--probe") == 0 && i + 1 < argc) {
            probe = argv + i + 1;
            probeCount = argc - i - 1;
            break;
        } else {
            std::fprintf(stderr, "usage: vardo-gallery [--nibs FOLDER] [--movie CLIP] [--check-screen | --probe PROGRAM "
                                 "[ARGS...]]\n");
            return 2;
        }
    }
    vardo::hit::InitializeUserInterface();
    vardo::hit::SetNibFolder(nibs);
    IBNibRef nib = nullptr;
    WindowRef window = nullptr;
    if (CreateNibReference(CFSTR("gallery"), &nib) != noErr ||
        CreateWindowFromNib(nib, CFSTR("MainWindow"), &window) != noErr) {
        std::fprintf(stderr, "vardo-gallery: no gallery nib in %s\n", nibs.c_str());
        return 1;
    }
    ControlRef pane = nullptr;
    GetControlByID(window, &kPane, &pane);
    ControlUserPaneDrawUPP draw = DrawPane;
    SetControlData(pane, kControlNoPart, kControlUserPaneDrawProcTag, sizeof draw, &draw);
    const EventTypeSpec close{kEventClassWindow, kEventWindowClose};
    InstallEventHandler(GetWindowEventTarget(window), QuitOnClose, 1, &close, nullptr, nullptr);
    ShowWindow(window);
    MovieWindow movie;
    if (clip && !movie.Open(clip)) {
        std::fprintf(stderr, "vardo-gallery: cannot show the movie %s\n", clip);
        return 1;
    }
    if (probe) {
        // The reader runs while the loop answers it.
        auto* widget = static_cast<QWidget*>(vardo::hit::WindowQWidget(window));
        WaitUntilShown(widget);
        QStringList args;
        for (int i = 1; i < probeCount; ++i)
            args << QString::fromLocal8Bit(probe[i]);
        QProcess reader;
        reader.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        int status = 1;
        // A loop of its own: the application's quit would first ask every window to close.
        QEventLoop loop;
        QObject::connect(&reader, &QProcess::finished, &reader, [&](int code, QProcess::ExitStatus how) {
            status = how == QProcess::NormalExit ? code : 1;
            loop.quit();
        });
        QObject::connect(&reader, &QProcess::errorOccurred, &reader, [&](QProcess::ProcessError) { loop.quit(); });
        reader.start(QString::fromLocal8Bit(probe[0]), args);
        loop.exec();
        std::fputs(reader.readAllStandardOutput().constData(), stdout);
        std::fflush(stdout);
        DisposeWindow(window);
        DisposeNibReference(nib);
        return status;
    }
    if (!check) {
        RunApplicationEventLoop();
        DisposeWindow(window);
        DisposeNibReference(nib);
        return 0;
    }
    auto* widget = static_cast<QWidget*>(vardo::hit::WindowQWidget(window));
    WaitUntilShown(widget);
    int compared = 0;
    const int differ = CompareScreenWithPort(window, &compared);
    std::printf("%s: %d of %d pixels of the pane differ from the port\n", QGuiApplication::platformName().toUtf8().constData(),
                differ, compared);
    std::vector<QWidget*> controls;
    for (SInt32 id : {4, 7, 14}) {
        const ControlID cid{'Test', id};
        ControlRef c = nullptr;
        if (GetControlByID(window, &cid, &c) == noErr)
            controls.push_back(static_cast<QWidget*>(vardo::hit::ControlWidget(c)));
    }
    int controlsCompared = 0;
    const int controlsDiffer = CompareControlsAfterCornerRepaint(widget, controls, &controlsCompared);
    std::printf("controls: %d of %d pixels differ after a corner repaint\n", controlsDiffer, controlsCompared);
    std::fflush(stdout);
    DisposeWindow(window);
    DisposeNibReference(nib);
    return differ == 0 && compared > 0 && controlsDiffer == 0 && controlsCompared > 0 ? 0 : 1;
}
