// A small Cocoa-layer program for the tests on a real X server (xcb):
//   --status SECONDS  a status item with a two-entry menu (the second disabled) whose image
//                     blinks red and blue every 0.3 s, for SECONDS;
//   --levels          a normal window, a pop-up-level and a cursor-level window overlapping it;
//                     the normal window is activated last, then the screen is read back and one
//                     line per probe is printed ("<where> #rrggbb").
#include "appkit/AppKit.h"

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QMenu>
#include <QPalette>
#include <QScreen>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

Ref<NSImage> Filled(QColor colour) {
    QImage image(22, 22, QImage::Format_ARGB32);
    image.fill(colour);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    auto ns = Ref<NSImage>::adopt(new NSImage);
    return ns->initWithData(png.constData(), NSUInteger(png.size())) ? ns : nullptr;
}

int Status(double seconds) {
    Ref<NSImage> red = Filled(Qt::red), blue = Filled(Qt::blue);
    Ref<NSStatusItem> item = NSStatusBar::systemStatusBar()->statusItemWithLength(NSVariableStatusItemLength);
    if (!item->shown()) {
        std::fprintf(stderr, "no status area\n");
        return 2;
    }
    auto* qmenu = new QMenu;
    auto menu = New<NSMenu>();
    menu->attachMenu(qmenu);
    menu->setAutoenablesItems(NO);
    for (const char* title : {"Import", "Show Preview"}) {
        auto entry = New<NSMenuItem>();
        entry->attachAction(qmenu->addAction(QString::fromUtf8(title)));
        menu->addItem(entry.get());
    }
    menu->itemAtIndex(1)->setEnabled(NO);
    item->setImage(red.get());
    item->setMenu(menu.get());
    bool on = false;
    QTimer blink;
    QObject::connect(&blink, &QTimer::timeout, [&] {
        on = !on;
        item->setImage(on ? blue.get() : red.get());
    });
    blink.start(300);
    QTimer::singleShot(int(seconds * 1000), qApp, [] { QCoreApplication::exit(0); });
    QApplication::exec();
    return 0;
}

Ref<NSWindow> Window(NSRect frame, QColor colour, CGWindowLevel level) {
    auto w = New<NSWindow>();
    w->initWithContentRect(frame);
    w->setLevel(level);
    QWidget* content = w->contentView()->widget();
    QPalette p = content->palette();
    p.setColor(QPalette::Window, colour);
    content->setPalette(p);
    return w;
}

int Levels() {
    const int h = int(NSScreen::mainScreen()->frame().size.height);
    // Qt's top-left rectangles turned into Cocoa's: the normal window at 100,100 400x300, the
    // pop-up level window over its right part, the cursor level window over both.
    auto frame = [h](int x, int y, int w, int hh) { return NSMakeRect(x, h - y - hh, w, hh); };
    Ref<NSWindow> cursor = Window(frame(380, 300, 200, 200), Qt::red, CGWindowLevelForKey(kCGCursorWindowLevelKey));
    Ref<NSWindow> popup = Window(frame(300, 200, 200, 200), Qt::blue, CGWindowLevelForKey(kCGPopUpMenuWindowLevelKey));
    Ref<NSWindow> normal = Window(frame(100, 100, 400, 300), Qt::green, kCGNormalWindowLevel);
    cursor->orderFront(nullptr);
    popup->orderFront(nullptr);
    normal->makeKeyAndOrderFront(nullptr);
    struct Probe {
        const char* where;
        QPoint at;
    };
    const Probe probes[] = {
        {"normal", {150, 150}},
        {"normal+popup", {350, 250}},
        {"normal+popup+cursor", {450, 350}},
        {"popup+cursor", {450, 450}},
    };
    // Read the screen once every probe shows one of the windows (none is black, the empty
    // screen's colour) and two looks in a row agree; at most 300 looks.
    std::vector<QRgb> last;
    int status = 3;
    int polls = 0;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QImage shot = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
        bool ready = !shot.isNull();
        std::vector<QRgb> seen;
        for (const Probe& p : probes) {
            seen.push_back(shot.isNull() ? 0 : shot.pixel(p.at));
            ready = ready && QColor(seen.back()) != QColor(Qt::black);
        }
        ready = ready && seen == last;
        last = seen;
        if (!ready && ++polls < 300)
            return;
        poll.stop();
        for (const Probe& p : probes) {
            QColor c = shot.isNull() ? QColor() : QColor(shot.pixel(p.at));
            std::printf("%s %s\n", p.where, c.name().toUtf8().constData());
        }
        std::fflush(stdout);
        status = ready ? 0 : 3;
        // exit, not quit: a quit asks every window to close, and Cocoa windows may refuse.
        QCoreApplication::exit(0);
    });
    poll.start(100);
    QApplication::exec();
    return status;
}

} // namespace

int main(int argc, char** argv) {
    vardo::hit::InitializeUserInterface();
    if (argc >= 3 && std::strcmp(argv[1], "--status") == 0)
        return Status(std::atof(argv[2]));
    if (argc >= 2 && std::strcmp(argv[1], "--levels") == 0)
        return Levels();
    std::fprintf(stderr, "usage: %s --status SECONDS | --levels\n", argv[0]);
    return 64;
}
