// Windows are windows of the platform's window layer (its z-order with levels, its modal stack
// and activation); the content view is a plain widget filling the window.
#include "appkit/AppKit.h"

#include "appkit/AppKitInternal.h"
#include "appkit/NSLog.h"
#include "appkit/Nib.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <cmath>

namespace vardo::ak {

std::vector<NSWindow*>& AllWindows() {
    static auto* windows = new std::vector<NSWindow*>;
    return *windows;
}

namespace {

int ScreenHeight() {
    QScreen* s = QGuiApplication::primaryScreen();
    return s ? s->geometry().height() : 0;
}

// Cocoa frame (bottom-left origin, y up) to the window layer's global content rectangle.
Rect ContentRect(const NSRect& f) {
    const int h = ScreenHeight();
    auto clamp16 = [](double v) { return static_cast<SInt16>(std::clamp<long>(std::lround(v), -32768, 32767)); };
    return Rect{clamp16(h - f.origin.y - f.size.height), clamp16(f.origin.x), clamp16(h - f.origin.y),
                clamp16(f.origin.x + f.size.width)};
}

NSRect CocoaRect(const Rect& r) {
    const int h = ScreenHeight();
    return NSMakeRect(r.left, h - r.bottom, r.right - r.left, r.bottom - r.top);
}

// Keeps the content view the size of the window.
class ContentFitter : public QObject {
public:
    ContentFitter(QWidget* window, QWidget* content) : QObject(window), fContent(content) {}
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() == QEvent::Resize && fContent)
            fContent->setGeometry(QRect(QPoint(0, 0), static_cast<QResizeEvent*>(e)->size()));
        return QObject::eventFilter(o, e);
    }

private:
    QPointer<QWidget> fContent;
};

// Return and Enter that no control of the window took (a text field, a pop-up, a button without
// the focus pass them on to the window): a focused push button of the window takes them, as on
// the desktop, else the window's default button (key equivalent "\r"), when shown and enabled.
// Escape and Ctrl+. (Command-period) that no control took press the window's cancel button (key
// equivalent Escape), when shown and enabled; a window without one leaves them to the layer.
class DefaultButtonKeys : public QObject {
public:
    explicit DefaultButtonKeys(QWidget* window) : QObject(window), fWindow(window) {}
    bool eventFilter(QObject* o, QEvent* e) override {
        if (o != fWindow || e->type() != QEvent::KeyPress)
            return false;
        auto* key = static_cast<QKeyEvent*>(e);
        const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
        auto live = [this](QPushButton* b) { return b && b->window() == fWindow && b->isVisible() && b->isEnabled(); };
        if ((key->key() == Qt::Key_Escape && mods == Qt::NoModifier) ||
            (key->key() == Qt::Key_Period && mods == Qt::ControlModifier)) {
            for (QPushButton* b : fWindow->findChildren<QPushButton*>())
                if (b->property(kCancelButtonProperty).toBool() && live(b)) {
                    b->click();
                    return true;
                }
            return false;
        }
        if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) || mods != Qt::NoModifier)
            return false;
        QPushButton* chosen = qobject_cast<QPushButton*>(QApplication::focusWidget());
        if (!live(chosen)) {
            chosen = nullptr;
            for (QPushButton* b : fWindow->findChildren<QPushButton*>())
                if (!chosen && b->isDefault() && live(b))
                    chosen = b;
        }
        if (!chosen)
            return false;
        chosen->click();
        return true;
    }

private:
    QWidget* fWindow;
};

} // namespace
} // namespace vardo::ak

using namespace vardo::ak;

NSWindow* NSWindow::initWithContentRect(NSRect content) {
    Ask([&] {
        vardo::hit::InitializeUserInterface();
        Rect r = ContentRect(content);
        if (CreateNewWindow(kDocumentWindowClass, 0, &r, &fWindow) != noErr)
            return;
        auto* top = static_cast<QWidget*>(vardo::hit::WindowQWidget(fWindow));
        auto* widget = new QWidget(top);
        widget->setGeometry(QRect(QPoint(0, 0), top->size()));
        widget->setAutoFillBackground(true);
        top->installEventFilter(new ContentFitter(top, widget));
        top->installEventFilter(new DefaultButtonKeys(top));
        fContent = New<NSView>();
        fContent->attachWidget(widget);
        fContent->fWindow = this;
        EventTypeSpec close{kEventClassWindow, kEventWindowClose};
        InstallEventHandler(GetWindowEventTarget(fWindow), &NSWindow::CloseHandler, 1, &close, this, nullptr);
        AllWindows().push_back(this);
    });
    return this;
}

void NSWindow::dealloc() {
    CallOnMain([this] {
        auto& all = AllWindows();
        all.erase(std::remove(all.begin(), all.end(), this), all.end());
        if (fWindow)
            DisposeWindow(fWindow);
        fWindow = nullptr;
    });
    NSObject::dealloc();
}

OSStatus NSWindow::CloseHandler(EventHandlerCallRef, EventRef, void* data) {
    // The window layer would dispose of the window; a Cocoa window only closes (orders out)
    // after its delegate agreed, and a disabled close box ignores the request.
    auto* self = static_cast<NSWindow*>(data);
    try {
        if (self->fCloseEnabled)
            self->performClose(self);
    } catch (...) {
        LogEntryFault("window close", std::current_exception());
    }
    return noErr;
}

void NSWindow::performClose(NSObject* sender) {
    if (isNil())
        return;
    Ref<NSWindow> keep(this);
    Ask([&] {
        auto* delegate = dynamic_cast<NSWindowDelegate*>(fDelegate);
        BOOL should = YES;
        if (delegate)
            Guarded("windowShouldClose:", [&] { should = delegate->windowShouldClose(this); });
        if (!should)
            return;
        auto note = New<NSNotification>();
        if (delegate)
            Guarded("windowWillClose:", [&] { delegate->windowWillClose(note.get()); });
        HideWindow(fWindow);
        WindowClosed(this);
    });
}

void NSWindow::setCloseButtonEnabled(BOOL enabled) {
    Tell([=, this] { fCloseEnabled = enabled; });
}

BOOL NSWindow::isCloseButtonEnabled() {
    return Ask([&] { return fCloseEnabled ? YES : NO; });
}

void NSWindow::setLevel(CGWindowLevel level) {
    Tell([=, this] { vardo::hit::SetWindowLevel(fWindow, level); });
}

CGWindowLevel NSWindow::level() {
    return Ask([&] { return vardo::hit::GetWindowLevel(fWindow); });
}

void NSWindow::setFrame(NSRect frame, BOOL) {
    Ask([&] {
        Rect r = ContentRect(frame);
        SetWindowBounds(fWindow, kWindowContentRgn, &r);
    });
}

void NSWindow::setFrameOrigin(NSPoint origin) {
    Ask([&] {
        NSRect f = frame();
        f.origin = origin;
        setFrame(f, YES);
    });
}

NSRect NSWindow::frame() {
    return Ask([&] {
        Rect r{0, 0, 0, 0};
        GetWindowBounds(fWindow, kWindowContentRgn, &r);
        return CocoaRect(r);
    });
}

void NSWindow::center() {
    Ask([&] {
        NSRect screen = NSScreen::mainScreen()->visibleFrame();
        NSRect f = frame();
        f.origin.x = std::floor(screen.origin.x + (screen.size.width - f.size.width) / 2);
        // Cocoa puts a centred window somewhat above the middle.
        f.origin.y = std::floor(screen.origin.y + (screen.size.height - f.size.height) * 2 / 3);
        setFrame(f, YES);
    });
}

void NSWindow::setTitle(const std::string& title) {
    Tell([this, title] {
        CFStringRef s = CFStringCreateWithCString(nullptr, title.c_str(), kCFStringEncodingUTF8);
        SetWindowTitleWithCFString(fWindow, s);
        if (s)
            CFRelease(s);
    });
}

Ref<NSString> NSWindow::title() {
    if (isNil())
        return nullptr;
    return NSString::stringWithString(Ask([&] {
        auto* w = static_cast<QWidget*>(vardo::hit::WindowQWidget(fWindow));
        return w ? w->windowTitle().toStdString() : std::string();
    }));
}

void NSWindow::orderFront(NSObject*) {
    Ask([&] { ShowWindow(fWindow); });
}

void NSWindow::makeKeyAndOrderFront(NSObject*) {
    Ask([&] {
        ShowWindow(fWindow);
        SelectWindow(fWindow);
    });
}

void NSWindow::orderBack(NSObject*) {
    // Shown without being brought forward: a window shown for the first time has no place
    // behind yet and comes in at the back of its level's visible windows' activation only.
    Ask([&] {
        if (!IsWindowVisible(fWindow)) {
            ShowWindow(fWindow);
            if (auto* w = static_cast<QWidget*>(vardo::hit::WindowQWidget(fWindow)))
                w->lower();
        }
    });
}

void NSWindow::orderOut(NSObject*) {
    Ask([&] { HideWindow(fWindow); });
}

void NSWindow::addChildWindow(NSWindow* child, NSInteger) {
    if (!child || child == this)
        return;
    Ask([&] {
        auto* top = static_cast<QWidget*>(vardo::hit::WindowQWidget(fWindow));
        auto* own = static_cast<QWidget*>(vardo::hit::WindowQWidget(child->windowRef()));
        if (!top || !own)
            return;
        top->winId();
        own->winId();
        QWindow* owner = top->windowHandle();
        const bool shown = own->isVisible();
        // A window manager reads the owner of dialogs only; a window whose kind changes is made
        // anew, hidden.
        if (own->windowType() == Qt::Window) {
            own->setWindowFlags((own->windowFlags() & ~Qt::WindowType_Mask) | Qt::Dialog);
            own->winId();
        }
        QWindow* handle = own->windowHandle();
        if (!handle)
            return;
        handle->setTransientParent(owner);
        // The owner is read when the child is mapped (and forgotten when the owner is unmapped):
        // one on the screen is mapped again.
        if (shown) {
            own->hide();
            own->show();
        }
    });
}

BOOL NSWindow::isVisible() {
    return Ask([&] { return IsWindowVisible(fWindow) ? YES : NO; });
}

void NSWindow::displayIfNeeded() {
    Ask([&] {
        if (auto* w = static_cast<QWidget*>(vardo::hit::WindowQWidget(fWindow)))
            w->repaint();
    });
}

Ref<NSView> NSWindow::contentView() { return isNil() ? nullptr : fContent; }

// ---- NSWindowController ------------------------------------------------------------------

NSWindowController* NSWindowController::initWithWindowNibName(const std::string& nibName) {
    fNibName = nibName;
    return this;
}

Ref<NSWindow> NSWindowController::window() {
    if (isNil())
        return nullptr;
    if (!fLoaded) {
        fLoaded = true;
        Guarded("windowWillLoad", [&] { windowWillLoad(); });
        NibContents nib;
        CallOnMain([&] { LoadNib(fNibName, this, &nib); });
        for (auto& [name, object] : nib.objects)
            fNibObjects.push_back(object);
        Guarded("windowDidLoad", [&] { windowDidLoad(); });
    }
    return fWindowObject;
}

void NSWindowController::showWindow(NSObject* sender) { window()->makeKeyAndOrderFront(sender); }

// ---- NSScreen ----------------------------------------------------------------------------

Ref<NSScreen> NSScreen::mainScreen() {
    static Ref<NSScreen>* screen = new Ref<NSScreen>(New<NSScreen>());
    return *screen;
}

NSRect NSScreen::frame() {
    return Ask([] {
        QScreen* s = QGuiApplication::primaryScreen();
        if (!s)
            return NSRect{};
        QRect g = s->geometry();
        return NSMakeRect(0, 0, g.width(), g.height());
    });
}

NSRect NSScreen::visibleFrame() {
    return Ask([] {
        QScreen* s = QGuiApplication::primaryScreen();
        if (!s)
            return NSRect{};
        QRect g = s->geometry(), a = s->availableGeometry();
        return NSMakeRect(a.x() - g.x(), g.height() - (a.y() - g.y()) - a.height(), a.width(), a.height());
    });
}
