#include "hitoolbox/ui/UIInternal.h"
#include "hitoolbox/ui/KeyboardInternal.h"

#include "corefoundation/CFBundle.h"
#include "hitoolbox/Screens.h"
#include "hitoolbox/WindowLevels.h"
#include "toolbox/Endian.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QImage>
#include <QPaintEngine>
#include <QPainter>
#include <QPaintEvent>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>

namespace vardo::hit {

namespace {

std::atomic<int> gBeeps{0};

Rect LocalBounds(WindowRef w) {
    return Rect{0, 0, static_cast<SInt16>(w->content.bottom - w->content.top),
                static_cast<SInt16>(w->content.right - w->content.left)};
}

// Fills the whole port with a colour (A, R, G, B bytes).
void Fill(CGrafPtr port, const RGBColor& color) {
    PixMap& pm = port->pixMap;
    const UInt8 argb[4] = {0xFF, UInt8(color.red >> 8), UInt8(color.green >> 8), UInt8(color.blue >> 8)};
    UInt32 pixel;  // the four bytes in memory order, stored a word at a time
    std::memcpy(&pixel, argb, 4);
    int h = pm.bounds.bottom - pm.bounds.top, w = pm.bounds.right - pm.bounds.left;
    for (int y = 0; y < h; ++y)
        std::fill_n(reinterpret_cast<UInt32*>(reinterpret_cast<UInt8*>(pm.baseAddr) + long(y) * pm.rowBytes), w, pixel);
}


// Gives the port the content's size, keeping the record (callers hold it as current port);
// a port whose pixels are not allocated yet keeps its one-pixel stand-in.
void ResizePort(WindowRef w) {
    Rect local = LocalBounds(w);
    if (local.right < 1)
        local.right = 1;
    if (local.bottom < 1)
        local.bottom = 1;
    if (!w->portSized)
        local = Rect{0, 0, 1, 1};
    if (w->port) {
        Rect now = w->port->pixMap.bounds;
        if (now.right - now.left == local.right && now.bottom - now.top == local.bottom)
            return;
    }
    GWorldPtr fresh = nullptr;
    if (NewGWorld(&fresh, 32, &local, nullptr, nullptr, 0) != noErr)
        return;
    const RGBColor back = w->port ? w->port->backColor : RGBColor{0xFFFF, 0xFFFF, 0xFFFF};
    fresh->backColor = back;
    Fill(fresh, back);
    if (!w->port) {
        w->port = fresh;
        return;
    }
    // Keep what was drawn where it still fits.
    PixMap& from = w->port->pixMap;
    PixMap& to = fresh->pixMap;
    int rows = std::min(from.bounds.bottom - from.bounds.top, to.bounds.bottom - to.bounds.top);
    int cols = std::min(from.bounds.right - from.bounds.left, to.bounds.right - to.bounds.left);
    for (int y = 0; y < rows; ++y)
        std::memcpy(to.baseAddr + y * to.rowBytes, from.baseAddr + y * from.rowBytes, cols * 4);
    std::swap(w->port->pixMap.baseAddr, fresh->pixMap.baseAddr);
    std::swap(w->port->pixMap.rowBytes, fresh->pixMap.rowBytes);
    std::swap(w->port->pixMap.bounds, fresh->pixMap.bounds);
    std::swap(w->port->storage, fresh->storage);
    DisposeGWorld(fresh);
}

// The port's bounds as they are or will be once its pixels are allocated.
Rect PortBounds(WindowRef w) {
    if (w->portSized)
        return w->port->pixMap.bounds;
    Rect local = LocalBounds(w);
    local.right = std::max<SInt16>(local.right, 1);
    local.bottom = std::max<SInt16>(local.bottom, 1);
    return local;
}

void SendWindowEvent(WindowRef w, UInt32 kind) {
    EventRef e;
    CreateEvent(nullptr, kEventClassWindow, kind, 0, 0, &e);
    SetEventParameter(e, kEventParamDirectObject, typeWindowRef, sizeof w, &w);
    SendEventToEventTarget(e, w->target);
    ReleaseEvent(e);
}

bool Meets(const Rect& a, const std::vector<Rect>& rgn) {
    for (const Rect& r : rgn) {
        Rect s;
        if (SectRect(&a, &r, &s))
            return true;
    }
    return false;
}

void QueueUpdate(WindowRef w) {
    if (w->updateQueued || !w->widget)
        return;
    w->updateQueued = true;
    QPointer<WindowWidget> widget = w->widget;
    QTimer::singleShot(0, widget, [widget] {
        if (widget && widget->window())
            UpdateWindowNow(widget->window());
    });
}

void ActivateControls(ControlRef c, bool active) {
    if (!c)
        return;
    EventRef e;
    CreateEvent(nullptr, kEventClassControl, active ? kEventControlActivate : kEventControlDeactivate,
                0, 0, &e);
    SetEventParameter(e, kEventParamDirectObject, typeControlRef, sizeof c, &c);
    SendEventToEventTarget(e, c->target);
    ReleaseEvent(e);
    for (ControlRef k : c->children)
        ActivateControls(k, active);
}

WindowRef gActive = nullptr;

void Reactivate() {
    WindowRef front = FrontNonFloatingWindow();
    if (front == gActive)
        return;
    WindowRef old = gActive;
    gActive = front;
    if (old && !old->disposed) {
        SendWindowEvent(old, kEventWindowDeactivated);
        ActivateControls(old->root, false);
        RepaintWindow(old);
    }
    if (front) {
        SendWindowEvent(front, kEventWindowActivated);
        ActivateControls(front->root, true);
        if (front->widget)
            front->widget->activateWindow();
        RepaintWindow(front);
    }
}

// The standard handler of every window: the close sequence and the zoom box.
OSStatus WindowStandard(WindowRef w, EventRef e) {
    if (GetEventClass(e) == kEventClassCommand && GetEventKind(e) == kEventCommandProcess) {
        HICommand cmd{};
        GetEventParameter(e, kEventParamDirectObject, typeHICommand, nullptr, sizeof cmd, nullptr,
                          &cmd);
        if (cmd.commandID == kHICommandClose) {
            EventRef close;
            CreateEvent(nullptr, kEventClassWindow, kEventWindowClose, 0, 0, &close);
            SetEventParameter(close, kEventParamDirectObject, typeWindowRef, sizeof w, &w);
            SendEventToEventTarget(close, w->target);
            ReleaseEvent(close);
            return noErr;
        }
    }
    if (GetEventClass(e) == kEventClassWindow && GetEventKind(e) == kEventWindowClose) {
        DisposeWindow(w);
        return noErr;
    }
    return eventNotHandledErr;
}

} // namespace

std::vector<WindowRef>& WindowOrder() {
    static std::vector<WindowRef> order;
    return order;
}

std::vector<WindowRef>& ModalStack() {
    static std::vector<WindowRef> stack;
    return stack;
}

bool WindowBlockedByModal(WindowRef w) {
    // A window showing a sheet answers nothing itself until the sheet has gone.
    if (w && w->sheet && w->sheet->visible)
        return true;
    auto& stack = ModalStack();
    if (stack.empty())
        return false;
    WindowRef top = stack.back();
    // A sheet on the modal window is the modal window's own.
    for (WindowRef s = w; s; s = s->sheetParent)
        if (s == top)
            return false;
    return true;
}

void RepaintWindow(WindowRef w) {
    if (w && w->widget)
        w->widget->update();
}

bool IsDialogClass(WindowClass c) {
    return c == kSheetWindowClass || c == kMovableModalWindowClass || c == kModalWindowClass ||
           c == kAlertWindowClass || c == kMovableAlertWindowClass;
}

void NoteBeep() { ++gBeeps; }
int BeepCount() { return gBeeps.load(); }

QString ApplicationName() {
    static const QString name = [] {
        // The bundle's name, else the program's file name.
        if (CFBundleRef main = CFBundleGetMainBundle()) {
            CFTypeRef v = CFBundleGetValueForInfoDictionaryKey(main, kCFBundleNameKey);
            if (v && CFGetTypeID(v) == CFStringGetTypeID()) {
                QString n = QStringFromCF(static_cast<CFStringRef>(v)).trimmed();
                if (!n.isEmpty() && !n.contains(QLatin1Char('/')))
                    return n;
            }
        }
        std::error_code ec;
        const std::string exe = std::filesystem::read_symlink("/proc/self/exe", ec).filename().string();
        return exe.empty() ? QStringLiteral("vardo") : QString::fromLocal8Bit(exe.c_str());
    }();
    return name;
}

namespace {

// Whether `w` is `dialog` or stands, through its owners, on it.
bool StandsOn(QWindow* w, QWindow* dialog) {
    for (int depth = 0; w && depth < 64; w = w->transientParent(), ++depth)
        if (w == dialog)
            return true;
    return false;
}

// The window that keeps the keyboard when a person clicks `clicked`: the modal window in front
// (or the sheet it shows) while one runs and blocks it; else the frontmost window shown modal
// over it, which no loop runs (a sheet on it, an alert put up as one); none when nothing blocks
// it.
WindowRef KeyHolderOver(WindowRef clicked) {
    if (!ModalStack().empty()) {
        WindowRef top = ModalStack().back();
        if (top->sheet && top->sheet->visible)
            top = top->sheet;
        return top != clicked && WindowBlockedByModal(clicked) ? top : nullptr;
    }
    QWindow* under = clicked->widget ? clicked->widget->windowHandle() : nullptr;
    if (!under)
        return nullptr;
    for (WindowRef w : WindowOrder())
        if (w != clicked && w->visible && w->widget && w->widget->windowModality() != Qt::NonModal &&
            StandsOn(w->widget->windowHandle(), under))
            return w;
    return nullptr;
}

// A click on a window a modal window, a sheet or an alert blocks gives that window the keyboard
// on some window managers, the one blocking it staying above it; that one takes the keyboard
// back, so the keys a person presses next still reach it.
void KeepTheKeyboardWithTheModalWindow() {
    static bool watching = false;
    if (watching)
        return;
    watching = true;
    QObject::connect(qApp, &QGuiApplication::focusWindowChanged, qApp, [](QWindow* now) {
        if (!now)
            return;
        const auto& order = WindowOrder();
        const auto clicked = std::find_if(order.begin(), order.end(), [now](WindowRef w) {
            return w->widget && w->widget->windowHandle() == now;
        });
        WindowRef holder = clicked == order.end() ? nullptr : KeyHolderOver(*clicked);
        if (!holder)
            return;
        QTimer::singleShot(0, qApp, [widget = QPointer<WindowWidget>(holder->widget)] {
            if (widget && widget->isVisible() && widget->windowHandle() != QGuiApplication::focusWindow()) {
                widget->raise();
                widget->activateWindow();
            }
        });
    });
}

} // namespace

void EnsureApplication() {
    if (!QApplication::instance()) {
        // On a desktop the X server places windows where the programs ask, which a Wayland
        // session does not; an environment that names a platform keeps it.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && !qEnvironmentVariableIsEmpty("DISPLAY"))
            qputenv("QT_QPA_PLATFORM", "xcb");
        // Each program under its own name: the window class, untitled windows and the desktop's
        // grouping come from it, and its desktop entry is "vardo-<name>.desktop".
        const QString appName = ApplicationName();
        static std::string name = appName.toLocal8Bit().toStdString();
        static int argc = 1;
        static char* argv[] = {name.data(), nullptr};
        new QApplication(argc, argv);
        QApplication::setApplicationName(appName);
        QGuiApplication::setApplicationDisplayName(appName);
        QGuiApplication::setDesktopFileName(QStringLiteral("vardo-") + appName.toLower());
        QApplication::setStyle(QStringLiteral("Fusion"));
    }
    InstallDragPlatform();
    InstallInputTranslation();
    InstallLoopBridge();
    InstallPlayerSupport();
    WatchApplicationAndScreens();
    KeepTheKeyboardWithTheModalWindow();
}

void InitializeUserInterface() { EnsureApplication(); }

WindowWidget::WindowWidget(WindowRef window) : fWindow(window) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Keys reach the window when no control has the focus, but Tab never stops on it.
    setFocusPolicy(Qt::ClickFocus);
    setAcceptDrops(true);
}

void WindowWidget::paintEvent(QPaintEvent* event) {
    if (!fWindow || !fWindow->port)
        return;
    const PixMap& pm = fWindow->port->pixMap;
    int w = pm.bounds.right - pm.bounds.left, h = pm.bounds.bottom - pm.bounds.top;
    // The port keeps A,R,G,B in memory; Qt's 32-bit formats want host-order words. Only the
    // part being painted is turned, a pixel's four bytes read as one big-endian word. A menu bar
    // above takes its rows.
    const int top = fWindow->menuBarHeight;
    const QRect port(0, 0, w, h);
    auto turn = [&](const QRect& area, QImage& into, QPoint to) {
        for (int y = 0; y < area.height(); ++y) {
            const UInt8* src = reinterpret_cast<const UInt8*>(pm.baseAddr) + long(area.top() + y) * pm.rowBytes +
                               4 * long(area.left());
            auto* dst = reinterpret_cast<QRgb*>(into.scanLine(to.y() + y)) + to.x();
            const int n = area.width();
            // Bytes A,R,G,B to the word 0xFFRRGGBB.
            for (int x = 0; x < n; ++x)
                dst[x] = 0xFF000000u | (endian::ReadBE32(src + 4 * x) & 0x00FFFFFFu);
        }
    };
    QPainter p(this);
    // A window painted into a 32-bit image of its own size (Qt's raster backing store) takes
    // the turned words in place; anything else gets an image drawn by the painter.
    QPaintDevice* device = p.paintEngine() ? p.paintEngine()->paintDevice() : nullptr;
    QImage* store = nullptr;
    if (device && device->devType() == QInternal::Image && isWindow() && devicePixelRatio() == 1 &&
        p.deviceTransform().isIdentity()) {
        auto* image = static_cast<QImage*>(device);
        const QImage::Format f = image->format();
        if (f == QImage::Format_RGB32 || f == QImage::Format_ARGB32 || f == QImage::Format_ARGB32_Premultiplied)
            store = image;
    }
    // Only the region's own rectangles: the child widgets between them are not repainted and
    // must keep what they drew.
    for (const QRect& painted : event->region()) {
        const QRect area = painted.translated(0, -top).intersected(port);
        if (area.isEmpty())
            continue;
        const QPoint at = area.topLeft() + QPoint(0, top);
        if (store && store->rect().contains(QRect(at, area.size()))) {
            turn(area, *store, at);
            continue;
        }
        // One buffer kept for every paint (a playing movie repaints its window 30 times a
        // second); only the main thread paints.
        static std::vector<QRgb> buffer;
        const size_t need = size_t(area.width()) * size_t(area.height());
        if (buffer.size() < need)
            buffer.resize(need);
        QImage image(reinterpret_cast<uchar*>(buffer.data()), area.width(), area.height(), area.width() * 4,
                     QImage::Format_RGB32);
        turn(area, image, QPoint(0, 0));
        p.drawImage(at, image);
    }
    PaintFocusRing(this, p);
}

void WindowWidget::closeEvent(QCloseEvent* event) {
    // The window manager's close becomes the Carbon sequence; Qt never closes on its own.
    event->ignore();
    if (!fWindow)
        return;
    WindowRef w = fWindow;
    if (w->windowClass == kSheetWindowClass) {
        SendCommand(w->target, kHICommandCancel, kHICommandFromWindow);
        return;
    }
    SendCommand(w->target, kHICommandClose, kHICommandFromWindow);
}

void WindowWidget::resizeEvent(QResizeEvent*) {
    if (!fWindow)
        return;
    QRect g = geometry();
    if (fWindow->menuBar)
        fWindow->menuBar->setGeometry(0, 0, g.width(), fWindow->menuBarHeight);
    Rect now{static_cast<SInt16>(g.top() + fWindow->menuBarHeight), static_cast<SInt16>(g.left()),
             static_cast<SInt16>(g.bottom() + 1), static_cast<SInt16>(g.right() + 1)};
    if (EqualRect(&now, &fWindow->content))
        return;
    SetWindowBounds(fWindow, kWindowContentRgn, &now);
}

void WindowWidget::moveEvent(QMoveEvent*) {
    if (!fWindow)
        return;
    QRect g = geometry();
    SInt16 dh = static_cast<SInt16>(g.left() - fWindow->content.left);
    SInt16 dv = static_cast<SInt16>(g.top() + fWindow->menuBarHeight - fWindow->content.top);
    OffsetRect(&fWindow->content, dh, dv);
    // A sheet goes with its parent.
    if (fWindow->sheet && fWindow->sheet->visible && !fWindow->sheet->disposed)
        PlaceSheet(fWindow->sheet, fWindow);
}

void UpdateWindowNow(WindowRef w) {
    if (!w || w->disposed)
        return;
    w->updateQueued = false;
    if (w->update.empty())
        return;
    std::vector<Rect> rgn;
    rgn.swap(w->update);
    CGrafPtr savedPort;
    GDHandle savedDevice;
    GetGWorld(&savedPort, &savedDevice);
    SizeWindowPort(w);
    SetGWorld(w->port, nullptr);
    // Controls draw in content coordinates whatever origin a view left set.
    Rect saved = w->port->pixMap.bounds;
    SetOrigin(0, 0);
    // Nothing drawn in the pass reaches outside the region: a pane behind others repaints
    // its whole face, and what lies in front of it outside the region is not drawn again.
    vardo::qd::SetPortVisibleRegion(w->port, &rgn);
    // Erase what needs it; the owner draws the content first (its handler may erase the
    // whole port and leave the rest to the standard drawing), then, unless it drew all of
    // it, the controls draw over it in embedding order.
    for (const Rect& r : rgn)
        EraseRect(&r);
    EventRef drawContent;
    CreateEvent(nullptr, kEventClassWindow, kEventWindowDrawContent, 0, 0, &drawContent);
    SetEventParameter(drawContent, kEventParamDirectObject, typeWindowRef, sizeof w, &w);
    const OSStatus drawn = SendEventToEventTarget(drawContent, w->target);
    ReleaseEvent(drawContent);
    std::function<void(ControlRef)> walk = [&](ControlRef c) {
        if (!EffectivelyVisible(c))
            return;
        if (c != w->root && Meets(c->bounds, rgn))
            DrawControlIntoPort(c);
        for (ControlRef k : std::vector<ControlRef>(c->children))
            walk(k);
    };
    if (drawn != noErr && !w->disposed && w->root) {
        SetGWorld(w->port, nullptr);
        SetOrigin(0, 0);
        walk(w->root);
    }
    if (!w->disposed && w->port)
        vardo::qd::SetPortVisibleRegion(w->port, nullptr);
    SetOrigin(saved.left, saved.top);
    SetGWorld(savedPort, savedDevice);
    RepaintWindow(w);
}

void* WindowQWidget(WindowRef window) { return window ? window->widget.data() : nullptr; }

namespace {

// The margins of the frame the window manager put around the last titled window it framed:
// what a titled window not yet framed will get, so a program constraining it before showing
// it counts its title bar.
QMargins& LearnedFrame() {
    static QMargins margins;
    return margins;
}

bool TakesTitledFrame(WindowRef w) {
    return w->windowClass == kDocumentWindowClass || w->windowClass == kMovableModalWindowClass ||
           w->windowClass == kMovableAlertWindowClass;
}

// The frame's margins as the window manager drew them, when it has framed the window.
QMargins DrawnFrame(WindowRef w) {
    const QRect f = w->widget->frameGeometry(), g = w->widget->geometry();
    return QMargins(g.left() - f.left(), g.top() - f.top(), f.right() - g.right(), f.bottom() - g.bottom());
}

// Moves (and shrinks, where a person may resize it) a window onto the available part of the
// screen holding most of it, frame and menu bar included.
void KeepOnScreen(WindowRef w) {
    if (w->disposed || w->windowClass == kSheetWindowClass || w->sheetParent)
        return;
    WindowConstrainOptions options = kWindowConstrainMoveRegardlessOfFit;
    if (w->resizable)
        options |= kWindowConstrainMayResize;
    ConstrainWindowToScreen(w, kWindowStructureRgn, options, nullptr, nullptr);
}

// A window raised above the menu bar that covers the whole free part of its screen stands for
// the screen itself (a viewer of one picture after another): it is shown full-screen, with no
// frame for the window manager to add and so none to keep on the screen.
bool StandsForTheScreen(WindowRef w) {
    if (!w->widget || GetWindowLevel(w) <= CGWindowLevelForKey(kCGMainMenuWindowLevelKey))
        return false;
    const QScreen* screen = w->widget->screen();
    return screen && w->widget->geometry().contains(screen->availableGeometry());
}

// Under a window manager the frame arrives after the window is mapped: once it does, the
// window is kept on the screen again with its title bar counted.
void KeepOnScreenOnceFramed(WindowRef w) {
    if (QGuiApplication::platformName() != QLatin1String("xcb") || !w->widget)
        return;
    auto* timer = new QTimer(w->widget);
    timer->setInterval(20);
    auto tries = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, timer, [w, timer, tries] {
        // A manager that frames nothing (or never answers) leaves the window as it is.
        if (w->disposed || !w->widget || ++*tries > 250) {
            timer->stop();
            timer->deleteLater();
            return;
        }
        if (!w->visible || DrawnFrame(w).isNull())
            return;
        timer->stop();
        timer->deleteLater();
        WindowFrameMargins(w);  // notes the window framed and learns its frame
        KeepOnScreen(w);
    });
    timer->start();
}

} // namespace

QMargins WindowFrameMargins(WindowRef w) {
    if (!w || w->disposed || !w->widget)
        return QMargins();
    const QMargins drawn = DrawnFrame(w);
    if (!drawn.isNull()) {
        w->framed = true;
        if (TakesTitledFrame(w))
            LearnedFrame() = drawn;
        return drawn;
    }
    return w->framed || !TakesTitledFrame(w) ? QMargins() : LearnedFrame();
}

void PlaceWindowWidget(WindowRef w, const Rect& content) {
    if (!w || !w->widget)
        return;
    const int bar = w->menuBarHeight;
    ApplySizeLimits(w);
    w->widget->setGeometry(content.left, content.top - bar, content.right - content.left,
                           content.bottom - content.top + bar);
    // A sheet goes with its parent.
    if (w->sheet && w->sheet->visible && !w->sheet->disposed)
        PlaceSheet(w->sheet, w);
}

void SizeWindowPort(WindowRef w) {
    if (!w || w->disposed || w->portSized || !w->port)
        return;
    // Filled with the colour the window was made with, as its pixels would have been then.
    const RGBColor back = w->port->backColor;
    const auto* made = reinterpret_cast<const UInt8*>(w->port->pixMap.baseAddr);
    w->port->backColor = RGBColor{UInt16(made[1] * 0x101), UInt16(made[2] * 0x101), UInt16(made[3] * 0x101)};
    w->portSized = true;
    ResizePort(w);
    w->port->backColor = back;
}

void ApplySizeLimits(WindowRef w) {
    if (!w || !w->widget || w->disposed)
        return;
    const int width = w->content.right - w->content.left;
    const int height = w->content.bottom - w->content.top;
    const int bar = w->menuBarHeight;
    if (!w->resizable) {
        w->widget->setFixedSize(width, height + bar);
        return;
    }
    // The owner's limits (its layout's) where it answers, asked again each time because it
    // changes them while the program runs; else the window's own.
    Point least = w->minimum;
    if (w->target) {
        EventRef e;
        CreateEvent(nullptr, kEventClassWindow, kEventWindowGetMinimumSize, 0, 0, &e);
        SetEventParameter(e, kEventParamDirectObject, typeWindowRef, sizeof w, &w);
        Point answer{0, 0};
        if (SendEventToEventTarget(e, w->target) == noErr &&
            GetEventParameter(e, kEventParamDimensions, typeQDPoint, nullptr, sizeof answer, nullptr, &answer) == noErr)
            least = answer;
        ReleaseEvent(e);
    }
    // A size the program sets itself stands, even below the limit a person is held to.
    const int minWidth = std::clamp<int>(least.h, 0, width), minHeight = std::clamp<int>(least.v, 0, height);
    w->widget->setMinimumSize(minWidth, minHeight + bar);
    w->widget->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
}

} // namespace vardo::hit

using namespace vardo::hit;

OSStatus CreateNewWindow(WindowClass windowClass, WindowAttributes, const Rect* contentBounds,
                         WindowRef* outWindow) {
    if (!contentBounds || !outWindow)
        return paramErr;
    EnsureApplication();
    auto* w = new OpaqueWindowPtr;
    w->windowClass = windowClass;
    w->level = LevelOfWindowClass(windowClass);
    w->content = *contentBounds;
    w->target = NewEventTarget({[w] {
                                    // A sheet passes what it leaves to the application.
                                    (void)w;
                                    return GetApplicationEventTarget();
                                },
                                [w](EventRef e) { return WindowStandard(w, e); }, w, 'wind'});
    ResizePort(w);
    w->widget = new WindowWidget(w);
    if (IsDialogClass(windowClass)) {
        // Dialogs stand on the style's window colour, as Qt's own dialogs do, keep the size
        // they are given and have no minimise or maximise button.
        const QColor face = QApplication::palette().color(QPalette::Window);
        w->port->backColor = RGBColor{UInt16(face.red() * 0x101), UInt16(face.green() * 0x101),
                                      UInt16(face.blue() * 0x101)};
        Fill(w->port, w->port->backColor);
        w->resizable = false;
        w->widget->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                  Qt::WindowCloseButtonHint);
    }
    if (w->level > kCGNormalWindowLevel)
        w->widget->setWindowFlag(Qt::WindowStaysOnTopHint);
    w->widget->setGeometry(contentBounds->left, contentBounds->top,
                           contentBounds->right - contentBounds->left,
                           contentBounds->bottom - contentBounds->top);
    ApplySizeLimits(w);
    w->root = NewControlOfKind(w, kControlKindRoot, LocalBounds(w));
    *outWindow = w;
    return noErr;
}

void DisposeWindow(WindowRef w) {
    if (!w || w->disposed)
        return;
    if (w->sheet)
        HideSheetWindow(w->sheet);
    w->disposed = true;
    QuitAppModalLoopForWindow(w);
    auto& order = WindowOrder();
    order.erase(std::remove(order.begin(), order.end(), w), order.end());
    auto& stack = ModalStack();
    stack.erase(std::remove(stack.begin(), stack.end(), w), stack.end());
    DisposeControlTree(w->root);
    w->root = nullptr;
    DisposeEventTarget(w->target);
    if (w->widget) {
        w->widget->forget();
        w->widget->hide();
        w->widget->deleteLater();
    }
    CGrafPtr port;
    GDHandle device;
    GetGWorld(&port, &device);
    if (port == w->port)
        SetGWorld(nullptr, nullptr);
    DisposeGWorld(w->port);
    w->port = nullptr;
    Reactivate();
    // The record stays (a dangling WindowRef in a stale handler reads `disposed`), small.
    static std::vector<std::unique_ptr<OpaqueWindowPtr>> graveyard;
    graveyard.emplace_back(w);
}

void ReleaseWindow(WindowRef w) { DisposeWindow(w); }

namespace {

// Marks a window that is a dialog only while it runs modally.
constexpr const char* kDialogWhileModal = "vardoDialogWhileModal";

// A window is application-modal for Qt only while its modal loop runs. Qt keeps a window in its
// list of modal windows from a modal show until a modal hide, so the modality is taken back only
// once the window is hidden: taken back while shown, Qt would count it modal for good. Left
// modal, its next show would shut every other window (an alert over it too) out of keys and
// clicks. A window shown as a dialog for its run is a plain window again.
void EndAppModality(WindowRef w) {
    if (!w->widget || w->modalLoop || w->widget->isVisible() || w->widget->windowModality() != Qt::ApplicationModal)
        return;
    w->widget->setWindowModality(Qt::NonModal);
    if (w->widget->property(kDialogWhileModal).toBool()) {
        w->widget->setProperty(kDialogWhileModal, false);
        w->widget->setWindowFlags((w->widget->windowFlags() & ~Qt::WindowType_Mask) | Qt::Window);
    }
}

// A dialog is made to stand on the window it belongs to before it is mapped: the window manager
// reads both only then. As that window's transient it is kept above it, a click on that window
// raising the two together; as a modal window the click leaves it the keyboard. The window it
// belongs to is the frontmost of the program's own (a palette aside), which is the dialog
// beneath while one runs. A window Qt has already mapped keeps what it was mapped with.
void StandOnOwner(WindowRef dialog, Qt::WindowModality modality) {
    QWidget* widget = dialog->widget;
    if (!widget || widget->isVisible() || dialog->sheetParent)
        return;
    // A window manager reads the owner of dialogs only: any other window run modally is shown as
    // one for the run (before its native window is made, which a change of kind makes again).
    if (widget->windowType() == Qt::Window) {
        widget->setWindowFlags((widget->windowFlags() & ~Qt::WindowType_Mask) | Qt::Dialog);
        widget->setProperty(kDialogWhileModal, true);
    }
    if (widget->windowModality() == Qt::NonModal)
        widget->setWindowModality(modality);
    widget->winId();
    QWindow* own = widget->windowHandle();
    if (!own)
        return;
    QWindow* owner = nullptr;
    for (WindowRef w : WindowOrder()) {
        if (w == dialog || !w->visible || w->disposed || !w->widget || w->windowClass == kFloatingWindowClass ||
            w->windowClass == kUtilityWindowClass)
            continue;
        w->widget->winId();
        if (QWindow* candidate = w->widget->windowHandle(); candidate && !StandsOn(candidate, own)) {
            owner = candidate;
            break;
        }
    }
    own->setTransientParent(owner);
}

} // namespace

void ShowWindow(WindowRef w) {
    if (!w || w->disposed)
        return;
    auto& order = WindowOrder();
    if (!w->visible) {
        SizeWindowPort(w);
        w->visible = true;
        order.erase(std::remove(order.begin(), order.end(), w), order.end());
        // Shown for the first time or again: it comes to the front.
        order.insert(order.begin(), w);
        const bool firstShow = !w->shownOnce;
        w->shownOnce = true;
        // Movable-modal windows take the input while shown (progress windows pump events).
        if (w->windowClass == kMovableModalWindowClass || w->windowClass == kModalWindowClass)
            ModalStack().push_back(w);
        ApplySizeLimits(w);
        if (IsDialogClass(w->windowClass))
            StandOnOwner(w, Qt::WindowModal);
        const bool wholeScreen = StandsForTheScreen(w);
        if (w->widget) {
            if (wholeScreen)
                w->widget->setWindowState(w->widget->windowState() | Qt::WindowFullScreen);
            w->widget->show();
        }
        if (w->windowClass == kDocumentWindowClass)
            AttachMenuBar(w, false);
        if (firstShow && !wholeScreen) {
            // Wherever the program put it, a window first appears whole on its screen.
            KeepOnScreen(w);
            KeepOnScreenOnceFramed(w);
        }
        InvalWindowRect(w, &w->port->pixMap.bounds);
        PlacePlayersOf(w);
    }
    KeepLevelsInOrder();
    Reactivate();
}

void HideWindow(WindowRef w) {
    if (!w || w->disposed || !w->visible)
        return;
    w->visible = false;
    auto& order = WindowOrder();
    order.erase(std::remove(order.begin(), order.end(), w), order.end());
    if (w->windowClass == kMovableModalWindowClass || w->windowClass == kModalWindowClass) {
        auto& stack = ModalStack();
        stack.erase(std::remove(stack.begin(), stack.end(), w), stack.end());
    }
    if (w->widget) {
        // A pop-up open over the window holding the keyboard (a field's completions, a menu)
        // closes with it: while one is open Qt lets no window become active, so the window the
        // keyboard goes back to would be left with no focus, deaf to every key.
        if (w->widget->isActiveWindow())
            for (int i = 0; i < 16 && QApplication::activePopupWidget(); ++i)
                QApplication::activePopupWidget()->close();
        w->widget->hide();
    }
    EndAppModality(w);
    Reactivate();
}

void SelectWindow(WindowRef w) {
    if (!w || w->disposed)
        return;
    auto& order = WindowOrder();
    if (w->visible) {
        order.erase(std::remove(order.begin(), order.end(), w), order.end());
        order.insert(order.begin(), w);
        if (w->widget)
            w->widget->raise();
    }
    KeepLevelsInOrder();
    Reactivate();
}

Boolean IsWindowVisible(WindowRef w) { return w && !w->disposed && w->visible; }

Boolean IsWindowActive(WindowRef w) { return w && w == gActive && !w->disposed; }

OSStatus ActivateWindow(WindowRef w, Boolean activate) {
    if (!w || w->disposed)
        return paramErr;
    SendWindowEvent(w, activate ? kEventWindowActivated : kEventWindowDeactivated);
    ActivateControls(w->root, activate);
    RepaintWindow(w);
    return noErr;
}

OSStatus GetWindowClass(WindowRef w, WindowClass* outClass) {
    if (!w || w->disposed || !outClass)
        return paramErr;
    *outClass = w->windowClass;
    return noErr;
}

WindowRef FrontNonFloatingWindow() {
    for (WindowRef w : WindowOrder())
        if (w->visible && w->windowClass != kFloatingWindowClass &&
            w->windowClass != kUtilityWindowClass)
            return w;
    return nullptr;
}

WindowRef FrontWindow() {
    auto& order = WindowOrder();
    return order.empty() ? nullptr : order.front();
}

EventTargetRef GetWindowEventTarget(WindowRef w) { return w && !w->disposed ? w->target : nullptr; }

CGrafPtr GetWindowPort(WindowRef w) {
    if (!w || w->disposed)
        return nullptr;
    // Whoever takes the port may draw into it.
    SizeWindowPort(w);
    return w->port;
}

OSStatus SetThemeWindowBackground(WindowRef w, ThemeBrush brush, Boolean update) {
    if (!w || w->disposed || !w->port)
        return paramErr;
    RGBColor color;
    if (!ThemeBrushColor(brush, &color))
        return themeInvalidBrushErr;
    w->port->backColor = color;
    if (update) {
        const Rect all = PortBounds(w);
        return InvalWindowRect(w, &all);
    }
    return noErr;
}

WindowRef GetWindowFromPort(CGrafPtr port) {
    for (WindowRef w : WindowOrder())
        if (w->port == port)
            return w;
    return nullptr;
}

namespace {
// The window of the current port, and how far its local coordinates sit from global ones.
bool PortOffset(Point* offset) {
    CGrafPtr port = nullptr;
    GetGWorld(&port, nullptr);
    if (!port)
        return false;
    const Rect& b = port->pixMap.bounds;
    WindowRef w = GetWindowFromPort(port);
    SInt16 top = w ? w->content.top : 0, left = w ? w->content.left : 0;
    *offset = Point{SInt16(top - b.top), SInt16(left - b.left)};
    return true;
}
} // namespace

void GlobalToLocal(Point* pt) {
    Point o;
    if (pt && PortOffset(&o))
        *pt = Point{SInt16(pt->v - o.v), SInt16(pt->h - o.h)};
}

void LocalToGlobal(Point* pt) {
    Point o;
    if (pt && PortOffset(&o))
        *pt = Point{SInt16(pt->v + o.v), SInt16(pt->h + o.h)};
}

void SetPortWindowPort(WindowRef w) {
    if (w && !w->disposed) {
        SizeWindowPort(w);
        SetGWorld(w->port, nullptr);
    }
}

OSStatus GetWindowBounds(WindowRef w, WindowRegionCode region, Rect* out) {
    if (!w || w->disposed || !out)
        return paramErr;
    *out = w->content;
    if (region == kWindowStructureRgn && w->widget) {
        // The window manager's frame where there is one (offscreen there is none), and the
        // menu bar; before the window is first shown, the ones it will get.
        const QMargins frame = WindowFrameMargins(w);
        const int bar = w->menuBar ? w->menuBarHeight : ProspectiveMenuBarHeight(w);
        out->top = static_cast<SInt16>(out->top - bar - frame.top());
        out->left = static_cast<SInt16>(out->left - frame.left());
        out->bottom = static_cast<SInt16>(out->bottom + frame.bottom());
        out->right = static_cast<SInt16>(out->right + frame.right());
    }
    return noErr;
}

OSStatus SetWindowBounds(WindowRef w, WindowRegionCode, const Rect* bounds) {
    if (!w || w->disposed || !bounds)
        return paramErr;
    Rect previous = w->content;
    Rect proposed = *bounds;
    UInt32 attributes = 0;
    if (proposed.right - proposed.left != previous.right - previous.left ||
        proposed.bottom - proposed.top != previous.bottom - previous.top)
        attributes |= kWindowBoundsChangeSizeChanged;
    if (proposed.left != previous.left || proposed.top != previous.top)
        attributes |= kWindowBoundsChangeOriginChanged;
    // A handler of bounds-changing may replace the proposal.
    EventRef changing;
    CreateEvent(nullptr, kEventClassWindow, kEventWindowBoundsChanging, 0, 0, &changing);
    SetEventParameter(changing, kEventParamDirectObject, typeWindowRef, sizeof w, &w);
    SetEventParameter(changing, kEventParamAttributes, typeUInt32, sizeof attributes, &attributes);
    SetEventParameter(changing, kEventParamOriginalBounds, typeQDRectangle, sizeof previous,
                      &previous);
    SetEventParameter(changing, kEventParamPreviousBounds, typeQDRectangle, sizeof previous,
                      &previous);
    SetEventParameter(changing, kEventParamCurrentBounds, typeQDRectangle, sizeof proposed,
                      &proposed);
    SendEventToEventTarget(changing, w->target);
    GetEventParameter(changing, kEventParamCurrentBounds, typeQDRectangle, nullptr, sizeof proposed,
                      nullptr, &proposed);
    ReleaseEvent(changing);
    if (EqualRect(&proposed, &previous)) {
        if (w->widget)
            PlaceWindowWidget(w, previous);
        return noErr;
    }
    w->content = proposed;
    ResizePort(w);
    if (w->root)
        w->root->bounds = PortBounds(w);
    if (w->widget)
        PlaceWindowWidget(w, proposed);
    EventRef changed;
    CreateEvent(nullptr, kEventClassWindow, kEventWindowBoundsChanged, 0, 0, &changed);
    SetEventParameter(changed, kEventParamDirectObject, typeWindowRef, sizeof w, &w);
    SetEventParameter(changed, kEventParamAttributes, typeUInt32, sizeof attributes, &attributes);
    SetEventParameter(changed, kEventParamPreviousBounds, typeQDRectangle, sizeof previous,
                      &previous);
    SetEventParameter(changed, kEventParamCurrentBounds, typeQDRectangle, sizeof proposed,
                      &proposed);
    SendEventToEventTarget(changed, w->target);
    ReleaseEvent(changed);
    if (attributes & kWindowBoundsChangeSizeChanged) {
        const Rect all = PortBounds(w);
        InvalWindowRect(w, &all);
    }
    return noErr;
}

OSStatus SetWindowTitleWithCFString(WindowRef w, CFStringRef title) {
    if (!w || w->disposed)
        return paramErr;
    if (w->widget)
        w->widget->setWindowTitle(QStringFromCF(title));
    return noErr;
}

OSStatus InvalWindowRect(WindowRef w, const Rect* r) {
    if (!w || w->disposed || !r)
        return paramErr;
    // Kept in content coordinates (origin at the port's top-left pixel), so a moved origin
    // invalidates what it names and a later origin change moves nothing.
    const Rect bounds = PortBounds(w);
    Rect cut;
    if (!SectRect(r, &bounds, &cut))
        return noErr;
    OffsetRect(&cut, SInt16(-bounds.left), SInt16(-bounds.top));
    w->update.push_back(cut);
    QueueUpdate(w);
    return noErr;
}

OSStatus InvalWindowRgn(WindowRef w, RgnHandle rgn) {
    if (!w || !rgn)
        return paramErr;
    for (const Rect& r : vardo::qd::RegionRects(rgn))
        InvalWindowRect(w, &r);
    return noErr;
}

namespace {

// Removes a rectangle from a union of rectangles, splitting what it cuts.
std::vector<Rect> Subtract(const std::vector<Rect>& rgn, const Rect& cut) {
    std::vector<Rect> out;
    for (const Rect& r : rgn) {
        Rect s;
        if (!SectRect(&r, &cut, &s)) {
            out.push_back(r);
            continue;
        }
        if (r.top < s.top)
            out.push_back(Rect{r.top, r.left, s.top, r.right});
        if (s.bottom < r.bottom)
            out.push_back(Rect{s.bottom, r.left, r.bottom, r.right});
        if (r.left < s.left)
            out.push_back(Rect{s.top, r.left, s.bottom, s.left});
        if (s.right < r.right)
            out.push_back(Rect{s.top, s.right, s.bottom, r.right});
    }
    return out;
}

} // namespace

OSStatus ValidWindowRect(WindowRef w, const Rect* r) {
    if (!w || w->disposed || !r)
        return paramErr;
    const Rect bounds = PortBounds(w);
    Rect cut = *r;
    OffsetRect(&cut, SInt16(-bounds.left), SInt16(-bounds.top));
    w->update = Subtract(w->update, cut);
    // What was drawn there now reaches the screen.
    RepaintWindow(w);
    return noErr;
}

OSStatus ValidWindowRgn(WindowRef w, RgnHandle rgn) {
    if (!w || !rgn)
        return paramErr;
    for (const Rect& r : vardo::qd::RegionRects(rgn))
        ValidWindowRect(w, &r);
    return noErr;
}

OSStatus GetWindowRegion(WindowRef w, WindowRegionCode region, RgnHandle out) {
    if (!w || w->disposed || !out)
        return paramErr;
    if (region == kWindowUpdateRgn) {
        vardo::qd::SetRegionRects(out, w->update);
        return noErr;
    }
    Rect r;
    GetWindowBounds(w, region, &r);
    RectRgn(out, &r);
    return noErr;
}

OSStatus QDFlushPortBuffer(CGrafPtr port, RgnHandle) {
    RepaintWindow(GetWindowFromPort(port));
    return noErr;
}

Boolean IsWindowInStandardState(WindowRef w, Point*, Rect*) { return w && w->zoomed; }

OSStatus ZoomWindowIdeal(WindowRef w, SInt16, Point* ioIdealSize) {
    if (!w || w->disposed)
        return paramErr;
    if (w->zoomed) {
        w->zoomed = false;
        return SetWindowBounds(w, kWindowContentRgn, &w->userState);
    }
    Point ideal = ioIdealSize ? *ioIdealSize : Point{0, 0};
    EventRef e;
    CreateEvent(nullptr, kEventClassWindow, kEventWindowGetIdealSize, 0, 0, &e);
    SetEventParameter(e, kEventParamDirectObject, typeWindowRef, sizeof w, &w);
    if (SendEventToEventTarget(e, w->target) == noErr)
        GetEventParameter(e, kEventParamDimensions, typeQDPoint, nullptr, sizeof ideal, nullptr,
                          &ideal);
    ReleaseEvent(e);
    if (ideal.h <= 0 || ideal.v <= 0)
        return noErr;
    w->userState = w->content;
    Rect r{w->content.top, w->content.left, static_cast<SInt16>(w->content.top + ideal.v),
           static_cast<SInt16>(w->content.left + ideal.h)};
    w->zoomed = true;
    return SetWindowBounds(w, kWindowContentRgn, &r);
}

namespace vardo::hit {

namespace {

// The available part of the screen a sheet's parent stands on.
QRect SheetScreen(WindowRef parent) {
    if (parent->widget && parent->widget->screen())
        return parent->widget->screen()->availableGeometry();
    if (QGuiApplication::primaryScreen())
        return QGuiApplication::primaryScreen()->availableGeometry();
    return QRect(0, 0, 32767, 32767);
}

// The frame the window manager puts around a sheet (it carries a title bar): the one it drew,
// else the one the last titled window got.
QMargins SheetFrame(WindowRef sheet) {
    const QMargins drawn = WindowFrameMargins(sheet);
    return drawn.isNull() && !sheet->framed ? LearnedFrame() : drawn;
}

// The room a sheet's content has on that screen once its frame is counted.
QRect SheetRoom(WindowRef sheet, WindowRef parent) { return SheetScreen(parent).marginsRemoved(SheetFrame(sheet)); }

} // namespace

// At the top centre of the parent's content, at its own size: a sheet wider than a small
// dialog stands out on both sides of it. Frame included, it stays on the parent's screen.
void PlaceSheet(WindowRef sheet, WindowRef parent) {
    const int width = sheet->content.right - sheet->content.left;
    const int height = sheet->content.bottom - sheet->content.top;
    const QRect room = SheetRoom(sheet, parent);
    int left = parent->content.left + (parent->content.right - parent->content.left - width) / 2;
    int top = parent->content.top;
    left = std::clamp(left, room.left(), std::max(room.left(), room.right() + 1 - width));
    top = std::clamp(top, room.top(), std::max(room.top(), room.bottom() + 1 - height));
    const Rect r{SInt16(top), SInt16(left), SInt16(top + height), SInt16(left + width)};
    if (!EqualRect(&r, &sheet->content))
        SetWindowBounds(sheet, kWindowContentRgn, &r);
}

// A sheet larger than its parent: a parent a person may resize grows as far as its screen
// allows; the sheet keeps the size its content needs, and shrinks only to what the screen
// holds. A standard alert's sheet leaves its parent as it is: it scrolls its text.
void FitSheet(WindowRef sheet, WindowRef parent) {
    const int sheetWidth = sheet->content.right - sheet->content.left;
    const int sheetHeight = sheet->content.bottom - sheet->content.top;
    const int width = parent->content.right - parent->content.left;
    const int height = parent->content.bottom - parent->content.top;
    const QRect screen = SheetScreen(parent);
    Rect grown = parent->content;
    const bool grows = parent->resizable && !IsStandardSheet(sheet);
    if (sheetWidth > width && grows) {
        const int want = std::min(sheetWidth, screen.width());
        int left = parent->content.left - (want - width) / 2;
        left = std::clamp(left, screen.left(), std::max(screen.left(), screen.right() + 1 - want));
        grown.left = SInt16(left);
        grown.right = SInt16(left + want);
    }
    if (sheetHeight > height && grows) {
        const int top = parent->content.top;
        const int want = std::min(sheetHeight, screen.bottom() + 1 - top);
        if (want > height)
            grown.bottom = SInt16(top + want);
    }
    if (!EqualRect(&grown, &parent->content))
        SetWindowBounds(parent, kWindowContentRgn, &grown);
    const QRect room = SheetRoom(sheet, parent);
    if (sheetWidth > room.width() || sheetHeight > room.height()) {
        Rect shrunk = sheet->content;
        shrunk.right = SInt16(shrunk.left + std::min(sheetWidth, room.width()));
        shrunk.bottom = SInt16(shrunk.top + std::min(sheetHeight, room.height()));
        SetWindowBounds(sheet, kWindowContentRgn, &shrunk);
    }
}

} // namespace vardo::hit

OSStatus ShowSheetWindow(WindowRef sheet, WindowRef parent) {
    if (!sheet || !parent || sheet->disposed || parent->disposed)
        return paramErr;
    // A sheet cannot host another sheet.
    if (parent->windowClass == kSheetWindowClass || parent->sheet)
        return paramErr;
    sheet->windowClass = kSheetWindowClass;
    sheet->sheetParent = parent;
    parent->sheet = sheet;
    sheet->resizable = false;
    if (sheet->widget) {
        // A dialog of the parent's: no minimise or maximise, kept above it, named for the
        // screen reader after what it asks or else after its parent.
        sheet->widget->setParent(parent->widget, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
        sheet->widget->setWindowModality(Qt::WindowModal);
        if (sheet->widget->windowTitle().isEmpty() && parent->widget)
            sheet->widget->setWindowTitle(parent->widget->windowTitle());
        if (sheet->widget->accessibleName().isEmpty())
            sheet->widget->setAccessibleName(sheet->widget->windowTitle().isEmpty() ? ApplicationName()
                                                                                     : sheet->widget->windowTitle());
    }
    FitSheet(sheet, parent);
    PlaceSheet(sheet, parent);
    ShowWindow(sheet);
    AnswerStandardSheetLater(sheet);
    return noErr;
}

OSStatus HideSheetWindow(WindowRef sheet) {
    if (!sheet || sheet->disposed)
        return noErr;
    if (sheet->sheetParent) {
        sheet->sheetParent->sheet = nullptr;
        sheet->sheetParent = nullptr;
    }
    HideWindow(sheet);
    if (sheet->onSheetClosed) {
        auto f = std::move(sheet->onSheetClosed);
        sheet->onSheetClosed = nullptr;
        f();
    }
    return noErr;
}

OSStatus GetSheetWindowParent(WindowRef sheet, WindowRef* outParent) {
    if (!sheet || !outParent || !sheet->sheetParent)
        return paramErr;
    *outParent = sheet->sheetParent;
    return noErr;
}

OSStatus RunAppModalLoopForWindow(WindowRef w) {
    if (!w || w->disposed)
        return paramErr;
    // The program is ending from outside: no new modal window holds the quit back.
    if (ModalRun::Ending())
        return noErr;
    EndHeldPresses();
    // Any window run modally is a dialog of the window in front, shown as one.
    if (!w->visible)
        StandOnOwner(w, Qt::ApplicationModal);
    ShowWindow(w);
    auto& stack = ModalStack();
    stack.push_back(w);
    QEventLoop loop;
    QEventLoop* outer = w->modalLoop;
    w->modalLoop = &loop;
    w->quitModal = false;
    if (w->widget)
        w->widget->setWindowModality(Qt::ApplicationModal);
    // When the program ends from outside, the window is answered as its Cancel (Escape) would
    // answer it, so the program closes it its own way; the loop then ends whatever it did.
    ModalRun run([w, &loop] {
        if (!w->disposed && w->modalLoop == &loop)
            PressDialogButton(w, nullptr, Qt::Key_Escape, Qt::NoModifier);
        if (w->modalLoop == &loop)
            QuitAppModalLoopForWindow(w);
        else
            loop.quit();
    });
    loop.exec();
    if (!w->disposed) {
        w->modalLoop = outer;
        stack.erase(std::remove(stack.begin(), stack.end(), w), stack.end());
        EndAppModality(w);
    }
    return noErr;
}

OSStatus QuitAppModalLoopForWindow(WindowRef w) {
    if (!w)
        return paramErr;
    // Ending a loop that is not running does nothing and succeeds.
    if (w->modalLoop) {
        w->modalLoop->quit();
        w->modalLoop = nullptr;
    }
    auto& stack = ModalStack();
    if (!w->disposed && std::find(stack.begin(), stack.end(), w) != stack.end() &&
        w->windowClass != kMovableModalWindowClass && w->windowClass != kModalWindowClass)
        stack.erase(std::remove(stack.begin(), stack.end(), w), stack.end());
    return noErr;
}

void SysBeep(short) {
    NoteBeep();
    if (QApplication::instance() && qgetenv("QT_QPA_PLATFORM") != "offscreen")
        QApplication::beep();
}
