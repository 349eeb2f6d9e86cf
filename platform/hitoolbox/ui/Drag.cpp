// The Drag Manager's window side: the nested loop that feeds a drag session the translated
// mouse, the outline that follows it, and the drops of other programs, which reach the
// windows' widgets as Qt drag events and become the same sessions over local files.
#include "hitoolbox/ui/UIInternal.h"

#include "hitoolbox/Drag.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QEventLoop>
#include <QFile>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QRegion>
#include <QUrl>

#include <deque>
#include <vector>

namespace vardo::hit {
namespace {

Point ToPoint(const QPointF& g) { return Point{static_cast<SInt16>(g.y()), static_cast<SInt16>(g.x())}; }

// The drag outline: black where the region is, transparent to input, never activated.
class OutlineWidget : public QWidget {
public:
    OutlineWidget()
        : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowTransparentForInput |
                               Qt::WindowDoesNotAcceptFocus) {
        setAttribute(Qt::WA_ShowWithoutActivating);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), Qt::black); }
};

struct MouseInput {
    DragPlatform::Mouse kind;
    Point global;
    UInt32 modifiers;
};

// While a drag runs, mouse and key input belong to it alone; installed after the input
// translation, so it sees events first.
class DragInput : public QObject {
public:
    std::deque<MouseInput> queue;
    QEventLoop* loop = nullptr;

    bool eventFilter(QObject* object, QEvent* event) override {
        if (!object->isWidgetType())
            return false;
        switch (event->type()) {
        case QEvent::MouseMove:
        case QEvent::MouseButtonRelease: {
            auto* m = static_cast<QMouseEvent*>(event);
            if (event->type() == QEvent::MouseButtonRelease)
                NoteMouseReleaseTaken();
            Push({event->type() == QEvent::MouseMove ? DragPlatform::Mouse::Moved : DragPlatform::Mouse::Released,
                  ToPoint(m->globalPosition()), TranslateModifiers(m->modifiers())});
            return true;
        }
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::KeyRelease:
            return true;
        case QEvent::KeyPress:
            if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape)
                Push({DragPlatform::Mouse::Cancelled, Point{0, 0}, 0});
            return true;
        default:
            return false;
        }
    }

private:
    void Push(const MouseInput& in) {
        queue.push_back(in);
        if (loop)
            loop->quit();
    }
};

class QtDragPlatform : public DragPlatform {
public:
    WindowRef WindowAt(Point global) override {
        for (WindowRef w : WindowOrder())
            if (w && !w->disposed && w->visible && PtInRect(global, &w->content))
                return w;
        return nullptr;
    }

    Mouse NextMouse(Point* global, UInt32* modifiers) override {
        DragInput& in = Input();
        while (in.queue.empty()) {
            // The program ending from outside cancels the drag as Escape does.
            if (ModalRun::Ending()) {
                in.queue.push_back({Mouse::Cancelled, Point{0, 0}, 0});
                break;
            }
            QEventLoop loop;
            in.loop = &loop;
            ModalRun run([&in] {
                in.queue.push_back({Mouse::Cancelled, Point{0, 0}, 0});
                if (in.loop)
                    in.loop->quit();
            });
            loop.exec();
            in.loop = nullptr;
        }
        MouseInput next = in.queue.front();
        in.queue.pop_front();
        if (next.kind != Mouse::Cancelled) {
            *global = next.global;
            *modifiers = next.modifiers;
        }
        return next.kind;
    }

    void ShowOutline(RgnHandle outline, Point offset) override {
        if (!outline || EmptyRgn(outline)) {
            if (fOutline)
                fOutline->hide();
            return;
        }
        if (!fOutline)
            fOutline = new OutlineWidget;
        QRegion shape;
        for (const Rect& r : vardo::qd::RegionRects(outline))
            shape += QRect(r.left, r.top, r.right - r.left, r.bottom - r.top);
        shape.translate(offset.h, offset.v);
        const QRect box = shape.boundingRect();
        fOutline->setGeometry(box);
        fOutline->setMask(shape.translated(-box.topLeft()));
        fOutline->show();
    }

    RGBColor HiliteColor(WindowRef window) override {
        QWidget* w = window && window->widget ? static_cast<QWidget*>(window->widget) : nullptr;
        const QColor c = (w ? w->palette() : QApplication::palette()).color(QPalette::Highlight);
        return RGBColor{static_cast<UInt16>(c.red() * 257), static_cast<UInt16>(c.green() * 257),
                        static_cast<UInt16>(c.blue() * 257)};
    }

    // Input goes to the drag only while one runs.
    void BeginTracking() override {
        if (fRunning++ == 0) {
            fInput = new DragInput;
            qApp->installEventFilter(fInput);
            // Moves reach the widgets without a button held only with mouse tracking on.
            for (QWidget* top : QApplication::topLevelWidgets())
                if (!top->hasMouseTracking()) {
                    top->setMouseTracking(true);
                    fTracked.push_back(top);
                }
        }
    }
    void EndTracking() override {
        if (--fRunning > 0)
            return;
        delete fInput;
        fInput = nullptr;
        for (QWidget* top : fTracked)
            if (top)
                top->setMouseTracking(false);
        fTracked.clear();
    }

    QPointer<OutlineWidget> fOutline;

private:
    DragInput& Input() { return *fInput; }
    int fRunning = 0;
    DragInput* fInput = nullptr;
    std::vector<QPointer<QWidget>> fTracked;
};

QtDragPlatform& Platform() {
    static QtDragPlatform platform;
    return platform;
}

// The one drag coming from another program, the widget's window that has it, and the window
// whose content it is over (none over a menu bar).
DragRef gIncoming = nullptr;
WindowRef gIncomingOver = nullptr;
WindowRef gIncomingWindow = nullptr;

void EndIncoming() {
    if (gIncoming)
        DisposeDrag(gIncoming);
    gIncoming = nullptr;
    gIncomingOver = nullptr;
    gIncomingWindow = nullptr;
}

void MoveIncoming(WindowRef w, Point global, Qt::KeyboardModifiers modifiers) {
    gIncomingWindow = w;
    MoveDragOver(gIncoming, w, global, TranslateModifiers(modifiers));
}

// Only local files become items; other URLs, and paths the file layer cannot name, none.
DragRef IncomingFromMime(const QMimeData* mime) {
    DragRef drag = NewIncomingDrag();
    if (!drag)
        return nullptr;
    if (mime && mime->hasUrls())
        for (const QUrl& url : mime->urls()) {
            if (!url.isLocalFile())
                continue;
            const QByteArray path = QFile::encodeName(url.toLocalFile());
            if (!path.isEmpty())
                AddFileDragItem(drag, path.toStdString());
        }
    UInt16 n = 0;
    CountDragItems(drag, &n);
    if (n == 0) {
        DisposeDrag(drag);
        return nullptr;
    }
    return drag;
}

// The window under a drop event: the widget's window while the point is in its content.
WindowRef DropWindow(WindowWidget* widget, const QPointF& local, Point* global) {
    *global = ToPoint(widget->mapToGlobal(local));
    WindowRef w = widget->window();
    if (!w || w->disposed || !PtInRect(*global, &w->content))
        return nullptr;
    return w;
}

} // namespace

void InstallDragPlatform() {
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    SetDragPlatform(&Platform());
}

bool DragOutlineBounds(Rect* global) {
    QtDragPlatform& p = Platform();
    if (!p.fOutline || !p.fOutline->isVisible())
        return false;
    const QRect g = p.fOutline->geometry();
    *global = Rect{static_cast<SInt16>(g.top()), static_cast<SInt16>(g.left()),
                   static_cast<SInt16>(g.bottom() + 1), static_cast<SInt16>(g.right() + 1)};
    return true;
}

void WindowWidget::dragEnterEvent(QDragEnterEvent* event) {
    EndIncoming();
    Point global;
    WindowRef w = DropWindow(this, event->position(), &global);
    gIncoming = IncomingFromMime(event->mimeData());
    if (!gIncoming) {
        event->ignore();
        return;
    }
    gIncomingOver = fWindow;
    MoveIncoming(w, global, event->modifiers());
    event->acceptProposedAction();
}

void WindowWidget::dragMoveEvent(QDragMoveEvent* event) {
    if (!gIncoming || gIncomingOver != fWindow) {
        event->ignore();
        return;
    }
    Point global;
    WindowRef w = DropWindow(this, event->position(), &global);
    MoveIncoming(w, global, event->modifiers());
    event->acceptProposedAction();
}

void WindowWidget::dragLeaveEvent(QDragLeaveEvent*) {
    if (!gIncoming || gIncomingOver != fWindow)
        return;
    MoveIncoming(nullptr, Point{0, 0}, Qt::NoModifier);
    EndIncoming();
}

void WindowWidget::dropEvent(QDropEvent* event) {
    Point global;
    WindowRef w = DropWindow(this, event->position(), &global);
    // Qt brings a drop only to the widget that took the drag's enter.
    if (!gIncoming || gIncomingOver != fWindow) {
        event->ignore();
        return;
    }
    Point now{0, 0};
    GetDragMouse(gIncoming, &now, nullptr);
    if (w != gIncomingWindow || now.h != global.h || now.v != global.v)
        MoveIncoming(w, global, event->modifiers());
    OSErr result = DropDrag(gIncoming, global);
    EndIncoming();
    if (result == noErr)
        event->acceptProposedAction();
    else
        event->ignore();
}

} // namespace vardo::hit
