// Drags in windows, driven by mouse events offscreen: TrackDrag's walk over two windows with
// the outline following, timers inside, the receive under the release, Escape and a release
// over nothing; drops of other programs as Qt drop events carrying file URLs.
#include "files/Aliases.h"
#include "hitoolbox/Controls.h"
#include "hitoolbox/Drag.h"
#include "hitoolbox/EventLoop.h"
#include "hitoolbox/MacWindows.h"
#include "testing/support/TestSupport.h"
#include "toolbox/Clock.h"
#include "toolbox/MacMemory.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// Checks the drag manager by recording what its callbacks are told and comparing that record with
// an expected sequence. The fixture opens windows A and B and installs Tracking and Receive on
// both; these plain functions, and the timer callback, reach the running test through gSeen. Track
// builds a drag, queues the test's mouse input and then blocks in TrackDrag, so the input has to
// be queued before that call. The drop tests reuse the same windows and handlers but send Qt
// events directly, and Receive then reads file flavours instead of the private one.
struct CnlmFlavor {
    UInt32 kind;
    SInt16 first, end;
};

// What the handlers saw, in order.
struct Seen {
    WindowRef a = nullptr, b = nullptr;
    std::vector<std::string> log;
    std::vector<DragAttributes> attributes;  // at each in-window message
    // Stays the same length as mice, because Tracking adds to both at the same message; the tests
    // compare them by index.
    std::vector<Rect> outlines;              // the outline's bounds at each in-window message
    std::vector<Point> mice;                 // GetDragMouse at each in-window message
    FlavorFlags flags = 0;
    CnlmFlavor own{};
    bool throwOnEnter = false;
    bool throwOnReceive = false;
    // Timers the in-window message starts, as the storyboard's auto-scroll does.
    EventLoopTimerRef timer = nullptr;
    // The timer callback is not handed a drag, so the current one is kept here for it.
    DragRef timerDrag = nullptr;
    int timerFired = 0;
    std::vector<Point> timerMice;
    // Doubles as the switch for the timer: Tracking installs one only when this is set, so tests
    // that leave it empty run without a timer.
    std::function<void()> onTimer;
    // Files a drop brought.
    std::vector<HFSFlavor> hfs;
    // An item whose alias or file spec does not resolve adds an empty string here or in hfsPaths,
    // so a failure shows up in the comparison and does not shift the later entries.
    std::vector<std::string> aliasPaths;
    std::vector<std::string> hfsPaths;
};
// Points at the fixture's own record from SetUp to TearDown. Handlers dereference it without a
// check, so they must not run outside that span.
Seen* gSeen = nullptr;

std::string Name(WindowRef w) { return w == gSeen->a ? "A" : w == gSeen->b ? "B" : "?"; }

// Reads the mouse before calling onTimer, so a release sent from onTimer cannot affect the
// position recorded for that firing. The count is raised first, so onTimer sees 3 during the third
// firing.
void TimerFired(EventLoopTimerRef, void*) {
    ++gSeen->timerFired;
    Point mouse;
    GetDragMouse(gSeen->timerDrag, &mouse, nullptr);
    gSeen->timerMice.push_back(mouse);
    if (gSeen->onTimer)
        gSeen->onTimer();
}

// Logs the message before doing anything else, and throws last, so a handler that fails on entry
// still leaves its "enter" line in the log.
OSErr Tracking(DragTrackingMessage message, WindowRef window, void*, DragRef drag) {
    // Indexed by the message's value, where entering the handler is 1 and leaving it is 5; the
    // empty string fills the unused slot 0.
    const char* names[] = {"", "enter handler", "enter", "in", "leave", "leave handler"};
    gSeen->log.push_back(std::string(names[message]) + " " + Name(window));
    if (message == kDragTrackingInWindow) {
        DragAttributes attributes = 0;
        GetDragAttributes(drag, &attributes);
        gSeen->attributes.push_back(attributes);
        // Zeroed first because the return value is ignored: when there is no outline to report, a
        // defined rectangle is still recorded.
        Rect r{0, 0, 0, 0};
        vardo::hit::DragOutlineBounds(&r);
        gSeen->outlines.push_back(r);
        Point mouse{0, 0};
        GetDragMouse(drag, &mouse, nullptr);
        gSeen->mice.push_back(mouse);
        // The first in-window message starts the timer and later ones find it set, so a drag
        // resting in one window has a single timer. The delay and the interval are both 3.0 / 60,
        // or 0.05 seconds, which is three ticks.
        if (!gSeen->timer && gSeen->onTimer) {
            gSeen->timerDrag = drag;
            InstallEventLoopTimer(GetMainEventLoop(), 3.0 / 60, 3.0 / 60, TimerFired, nullptr, &gSeen->timer);
        }
    }
    // The leave message comes before the receive, so the timer is gone by the time the drop is
    // handled. Clearing the pointer lets a later entry install a new timer and keeps this one from
    // being removed twice.
    if (message == kDragTrackingLeaveWindow && gSeen->timer) {
        RemoveEventLoopTimer(gSeen->timer);
        gSeen->timer = nullptr;
    }
    if (message == kDragTrackingEnterWindow && gSeen->throwOnEnter)
        throw std::runtime_error("a tracking handler failed");
    return noErr;
}

std::string PathOfRef(const FSRef& ref) {
    UInt8 path[1024];
    return FSRefMakePath(&ref, path, sizeof path) == noErr ? std::string(reinterpret_cast<char*>(path)) : "";
}

// Sorts the items by what they carry: an item with the private flavour is copied into own and
// skipped, and the rest are read as files, first through the HFS flavour and then through the
// alias. A requested throw comes after the log line but before any item is read, so a failed
// receive adds no paths.
OSErr Receive(WindowRef window, void*, DragRef drag) {
    gSeen->log.push_back("receive " + Name(window));
    if (gSeen->throwOnReceive)
        throw std::runtime_error("a receive handler failed");
    UInt16 n = 0;
    CountDragItems(drag, &n);
    // Drag items are numbered from 1, so the loop runs up to and including n.
    for (UInt16 i = 1; i <= n; ++i) {
        DragItemRef item = 0;
        GetDragItemReferenceNumber(drag, i, &item);
        // Asking for the flags also tells whether the item has this flavour at all; an error means
        // it is a file item.
        if (GetFlavorFlags(drag, item, 'Cnlm', &gSeen->flags) == noErr) {
            Size size = sizeof gSeen->own;
            GetFlavorData(drag, item, 'Cnlm', &gSeen->own, &size, 0);
            continue;
        }
        HFSFlavor hfs{};
        Size size = sizeof hfs;
        if (GetFlavorData(drag, item, kDragFlavorTypeHFS, &hfs, &size, 0) == noErr) {
            gSeen->hfs.push_back(hfs);
            FSRef ref;
            gSeen->hfsPaths.push_back(FSpMakeFSRef(&hfs.fileSpec, &ref) == noErr ? PathOfRef(ref) : "");
        }
        // The alias: its header first, to learn its size.
        AliasRecord header{};
        // The size is passed in as the room available and comes back as the amount read, so it
        // must be set again before each read. This first read takes just the fixed header, whose
        // aliasSize gives the length of the whole record.
        size = sizeof header;
        if (GetFlavorData(drag, item, kDragFlavorTypeAlias, &header, &size, 0) != noErr)
            continue;
        // The second read starts at offset 0 again and fills the handle with the complete record,
        // header included, since resolving needs all of it.
        Handle h = NewHandle(header.aliasSize);
        size = header.aliasSize;
        GetFlavorData(drag, item, kDragFlavorTypeAlias, *h, &size, 0);
        FSRef target;
        Boolean changed = false;
        gSeen->aliasPaths.push_back(
            FSResolveAlias(nullptr, reinterpret_cast<AliasHandle>(h), &target, &changed) == noErr ? PathOfRef(target)
                                                                                                  : "");
        DisposeHandle(h);
    }
    return noErr;
}

class DragTest : public ::testing::Test {
protected:
    void SetUp() override {
        vardo::hit::InitializeUserInterface();
        gSeen = &fSeen;
        // A Rect is top, left, bottom, right, so A spans 100 to 400 across and B 500 to 800, both
        // 200 high. The 100-pixel gap between them is where a release hits no window.
        Rect ra{100, 100, 300, 400}, rb{100, 500, 300, 800};
        ASSERT_EQ(CreateNewWindow(kDocumentWindowClass, 0, &ra, &fSeen.a), noErr);
        ASSERT_EQ(CreateNewWindow(kDocumentWindowClass, 0, &rb, &fSeen.b), noErr);
        for (WindowRef w : {fSeen.a, fSeen.b}) {
            ShowWindow(w);
            ASSERT_TRUE(QTest::qWaitForWindowExposed(Widget(w)));
            ASSERT_EQ(InstallTrackingHandler(Tracking, w, nullptr), noErr);
            ASSERT_EQ(InstallReceiveHandler(Receive, w, nullptr), noErr);
        }
    }
    void TearDown() override {
        for (WindowRef w : {fSeen.a, fSeen.b}) {
            RemoveTrackingHandler(Tracking, w);
            RemoveReceiveHandler(Receive, w);
            DisposeWindow(w);
        }
        // Cleared last, after the handlers are removed and the windows disposed, since a handler
        // called before that would still use it.
        gSeen = nullptr;
    }

    static QWidget* Widget(WindowRef w) { return static_cast<QWidget*>(vardo::hit::WindowQWidget(w)); }
    // Content coordinates of a window as a global point.
    static Point Global(WindowRef w, int h, int v) {
        Rect r;
        GetWindowBounds(w, kWindowContentRgn, &r);
        // A Point holds v before h, so the vertical sum comes first.
        return Point{SInt16(r.top + v), SInt16(r.left + h)};
    }
    static QPoint Local(WindowRef w, int h, int v) {
        Point g = Global(w, h, v);
        // Goes through global coordinates so that the result is right wherever the content area
        // lies within the widget.
        return Widget(w)->mapFromGlobal(QPoint(g.h, g.v));
    }

    // A drag of the program's own flavour from a mouse-down at (50, 50) in window A, with a
    // 1-pixel outline of (40, 40)-(60, 70) in A.
    OSErr Track(const std::function<void()>& input) {
        DragRef drag = nullptr;
        EXPECT_EQ(NewDrag(&drag), noErr);
        const CnlmFlavor own{4, 3, 5};
        EXPECT_EQ(AddDragItemFlavor(drag, 1234, 'Cnlm', &own, sizeof own, flavorSenderOnly), noErr);
        fSeen.timerDrag = drag;
        Point topLeft = Global(fSeen.a, 40, 40);
        RgnHandle outline = NewRgn(), inner = NewRgn();
        // SetRectRgn takes left, top, right, bottom, so this is 30 wide and 20 high. Taking away
        // the same rectangle inset by one pixel leaves just the frame.
        SetRectRgn(outline, topLeft.h, topLeft.v, topLeft.h + 30, topLeft.v + 20);
        SetRectRgn(inner, topLeft.h + 1, topLeft.v + 1, topLeft.h + 29, topLeft.v + 19);
        DiffRgn(outline, inner, outline);
        QTest::mousePress(Widget(fSeen.a), Qt::LeftButton, {}, Local(fSeen.a, 50, 50));
        EventRecord down{mouseDown, 0, 0, Global(fSeen.a, 50, 50), 0};
        // TrackDrag does not return until the drag ends, so the input is queued here and runs from
        // the event loop inside it. Input sent directly at this point would arrive before the drag
        // had begun.
        QTimer::singleShot(0, input);
        OSErr result = TrackDrag(drag, &down, outline);
        DisposeRgn(inner);
        DisposeRgn(outline);
        EXPECT_EQ(DisposeDrag(drag), noErr);
        return result;
    }

    void Move(WindowRef w, int h, int v) { QTest::mouseMove(Widget(w), Local(w, h, v)); }
    void Release(WindowRef w, int h, int v) { QTest::mouseRelease(Widget(w), Qt::LeftButton, {}, Local(w, h, v)); }

    Seen fSeen;
};

TEST_F(DragTest, TrackingFollowsTheMouseOverTheWindowsAndTheReleaseIsReceived) {
    OSErr result = Track([&] {
        Move(fSeen.a, 60, 55);
        Move(fSeen.b, 20, 30);
        Move(fSeen.b, 25, 35);
        Release(fSeen.b, 25, 35);
    });
    EXPECT_EQ(result, noErr);
    // The first "in A" comes from the mouse-down position and the second from the move to (60,
    // 55). Crossing to B gives a leave, an enter and an "in" for one move. The release is at the
    // last move's position, so it adds no further "in" before the leave and the receive.
    const std::vector<std::string> want = {"enter A", "in A", "in A",    "leave A",
                                           "enter B", "in B", "in B",    "leave B", "receive B"};
    EXPECT_EQ(fSeen.log, want);
    // Inside the window it started in, then having left it.
    const DragAttributes inside = kDragInsideSenderApplication | kDragInsideSenderWindow;
    const DragAttributes left = kDragInsideSenderApplication | kDragHasLeftSenderWindow;
    const std::vector<DragAttributes> attributes = {inside, inside, left, left};
    EXPECT_EQ(fSeen.attributes, attributes);
    // The outline moved with the mouse: it started 10 pixels up and left of the mouse-down.
    ASSERT_EQ(fSeen.outlines.size(), fSeen.mice.size());
    for (size_t i = 0; i < fSeen.mice.size(); ++i) {
        // The outline must be displaced exactly as far as the mouse is from the mouse-down. For
        // the move to (60, 55) that is 10 right and 5 down, so its corner goes from (40, 40) to
        // (50, 45) in A's coordinates.
        Point down = Global(fSeen.a, 50, 50), at = fSeen.mice[i];
        Point topLeft = Global(fSeen.a, 40, 40);
        EXPECT_EQ(fSeen.outlines[i].left, topLeft.h + (at.h - down.h)) << i;
        EXPECT_EQ(fSeen.outlines[i].top, topLeft.v + (at.v - down.v)) << i;
        EXPECT_EQ(fSeen.outlines[i].right - fSeen.outlines[i].left, 30) << i;
    }
    Point last = fSeen.mice.back(), want35 = Global(fSeen.b, 25, 35);
    EXPECT_EQ(last.h, want35.h);
    EXPECT_EQ(last.v, want35.v);
    // The program's own flavour, sender-only, read in the receiving window.
    EXPECT_EQ(fSeen.flags, flavorSenderOnly);
    EXPECT_EQ(fSeen.own.kind, 4u);
    EXPECT_EQ(fSeen.own.first, 3);
    EXPECT_EQ(fSeen.own.end, 5);
    Rect none;
    EXPECT_FALSE(vardo::hit::DragOutlineBounds(&none)) << "the outline goes with the drag";
}

TEST_F(DragTest, EscapeOrAReleaseOverNoWindowCancels) {
    struct Case {
        const char* what;
        std::function<void()> input;
        std::vector<std::string> log;
    };
    const Case cases[] = {
        {"Escape",
         [this] {
             Move(fSeen.a, 70, 70);
             QTest::keyClick(Widget(fSeen.a), Qt::Key_Escape);
         },
         {"enter A", "in A", "in A", "leave A"}},
        {"a release beside the windows",
         [this] {
             Move(fSeen.a, 70, 70);
             Move(fSeen.a, 350, 70);  // between A (to 400) and B (from 500): 450 global
             Release(fSeen.a, 350, 70);
         },
         {"enter A", "in A", "in A", "leave A"}},
        {"a release back in the window it started in is received there",
         [this] {
             Move(fSeen.a, 350, 70);
             Move(fSeen.a, 60, 60);
             Release(fSeen.a, 60, 60);
         },
         {"enter A", "in A", "leave A", "enter A", "in A", "leave A", "receive A"}},
    };
    // In the same order as the cases above, which i walks through.
    const OSErr results[] = {userCanceledErr, userCanceledErr, noErr};
    int i = 0;
    for (const Case& c : cases) {
        // Only the log is emptied between cases. The attributes pile up, so the check after the
        // loop sees the last case, and the one that returns to its window has to stay last.
        fSeen.log.clear();
        EXPECT_EQ(Track(c.input), results[i++]) << c.what;
        EXPECT_EQ(fSeen.log, c.log) << c.what;
    }
    // Having left its window and come back, the drag says so.
    EXPECT_EQ(fSeen.attributes.back(),
              DragAttributes(kDragInsideSenderApplication | kDragInsideSenderWindow | kDragHasLeftSenderWindow));
}

TEST_F(DragTest, TimersFireWhileTheMouseRestsAndSeeWhereItIs) {
    vardo::ManualClock clock;
    QTimer advance;
    // Qt's timer runs in real time and moves the manual clock one tick about every millisecond, so
    // the three-tick timer fires without waiting out real twentieths of a second.
    QObject::connect(&advance, &QTimer::timeout, [&] { clock.AdvanceTicks(1); });
    advance.start(1);
    // Set before Track, because Tracking looks at it on the first in-window message to decide
    // whether to start the timer.
    fSeen.onTimer = [&] {
        if (fSeen.timerFired == 3)
            Release(fSeen.a, 60, 62);
    };
    OSErr result = Track([&] { Move(fSeen.a, 60, 61); });
    advance.stop();
    EXPECT_EQ(result, noErr);
    EXPECT_EQ(fSeen.timerFired, 3) << "the leave before the receive stopped the timer";
    Point at = Global(fSeen.a, 60, 61);
    // The release is one pixel below the resting point, at 62, yet all three readings must give
    // 61: the third is taken before onTimer sends the release.
    for (const Point& p : fSeen.timerMice) {
        EXPECT_EQ(p.h, at.h);
        EXPECT_EQ(p.v, at.v);
    }
    EXPECT_EQ(fSeen.log.back(), "receive A");
    EXPECT_EQ(fSeen.timer, nullptr);
}

TEST_F(DragTest, ThrowingHandlersStayInsideTheDrag) {
    fSeen.throwOnEnter = true;
    fSeen.throwOnReceive = true;
    OSErr result = Track([&] {
        Move(fSeen.b, 20, 20);
        Release(fSeen.b, 20, 20);
    });
    // The two failures differ in effect: a throw on entry is absorbed and the "in" messages still
    // follow, while a throw from the receiver turns the result into a refusal.
    EXPECT_EQ(result, dragNotAcceptedErr);
    const std::vector<std::string> want = {"enter A", "in A", "leave A", "enter B", "in B", "leave B", "receive B"};
    EXPECT_EQ(fSeen.log, want);
    // The loop goes on afterwards.
    fSeen.throwOnEnter = fSeen.throwOnReceive = false;
    fSeen.log.clear();
    // No move is needed: the drag starts over A at the mouse-down, so a release there is received
    // by A.
    EXPECT_EQ(Track([&] { Release(fSeen.a, 50, 50); }), noErr);
}

// As the storyboard starts its drags: from a click handler on a pane, the release taken by
// the drag's own loop.
OSStatus DragFromClick(EventHandlerCallRef, EventRef event, void* result) {
    Point where{0, 0};
    GetEventParameter(event, kEventParamMouseLocation, typeQDPoint, nullptr, sizeof where, nullptr, &where);
    DragRef drag = nullptr;
    NewDrag(&drag);
    const CnlmFlavor own{5, 0, 1};
    AddDragItemFlavor(drag, 1, 'Cnlm', &own, sizeof own, flavorSenderOnly);
    EventRecord down{mouseDown, 0, 0, where, 0};
    *static_cast<OSErr*>(result) = TrackDrag(drag, &down, nullptr);
    DisposeDrag(drag);
    return noErr;
}

OSStatus CountHit(EventHandlerCallRef, EventRef, void* count) {
    ++*static_cast<int*>(count);
    return noErr;
}

TEST_F(DragTest, ADragFromAClickHandlerLeavesTheNextClickWhole) {
    Rect paneBounds{0, 0, 100, 200}, buttonBounds{150, 20, 170, 120};
    ControlRef pane = nullptr, button = nullptr;
    ASSERT_EQ(CreateUserPaneControl(fSeen.a, &paneBounds, 0, &pane), noErr);
    ASSERT_EQ(CreatePushButtonControl(fSeen.a, &buttonBounds, nullptr, &button), noErr);
    // Starts as something other than noErr, so the check below fails if the click handler does not
    // run.
    OSErr result = 1;
    int hits = 0;
    const EventTypeSpec click{kEventClassControl, kEventControlClick}, hit{kEventClassControl, kEventControlHit};
    ASSERT_EQ(InstallEventHandler(GetControlEventTarget(pane), DragFromClick, 1, &click, &result, nullptr), noErr);
    ASSERT_EQ(InstallEventHandler(GetControlEventTarget(button), CountHit, 1, &hit, &hits, nullptr), noErr);
    auto* paneWidget = static_cast<QWidget*>(vardo::hit::ControlWidget(pane));
    auto* buttonWidget = static_cast<QWidget*>(vardo::hit::ControlWidget(button));
    ASSERT_NE(paneWidget, nullptr);
    // Queued before the press, because the press itself runs the click handler and so the whole
    // drag, and returns only when the release has ended it.
    QTimer::singleShot(0, [&] {
        Move(fSeen.b, 30, 30);
        Release(fSeen.b, 30, 30);
    });
    QTest::mousePress(paneWidget, Qt::LeftButton, {}, QPoint(50, 50));
    EXPECT_EQ(result, noErr);
    EXPECT_EQ(fSeen.log.back(), "receive B");
    // The pane got a press whose release went to the drag. If the pane still held the mouse after
    // that, this click would not count as a hit on the button.
    QTest::mouseClick(buttonWidget, Qt::LeftButton);
    EXPECT_EQ(hits, 1) << "the button's release reached it";
}

// Drops from other programs: Qt's drag events on the window's widget.
class DropTest : public DragTest {
protected:
    // Returns whether the widget accepted the event, which is how Qt tells the drag's source that
    // the drop is possible. A leave has no such answer, so it reports true; any type other than
    // enter, move or leave is sent as a drop.
    bool Send(WindowRef w, QEvent::Type type, const QMimeData* mime, QPoint at) {
        QWidget* widget = Widget(w);
        if (type == QEvent::DragEnter) {
            QDragEnterEvent e(at, Qt::CopyAction, mime, Qt::LeftButton, {});
            QApplication::sendEvent(widget, &e);
            return e.isAccepted();
        }
        if (type == QEvent::DragMove) {
            QDragMoveEvent e(at, Qt::CopyAction, mime, Qt::LeftButton, {});
            QApplication::sendEvent(widget, &e);
            return e.isAccepted();
        }
        if (type == QEvent::DragLeave) {
            QDragLeaveEvent e;
            QApplication::sendEvent(widget, &e);
            return true;
        }
        QDropEvent e(at, Qt::CopyAction, mime, Qt::LeftButton, {});
        QApplication::sendEvent(widget, &e);
        return e.isAccepted();
    }
};

TEST_F(DropTest, LocalFilesArriveAsHfsAndAliasItemsAndNothingElseDoes) {
    vardo::test::TempFolder tmp("vardo-drop");
    const std::string movie = tmp.Path("clip.mov"), folder = tmp.Path("Takes");
    // 84 characters with the extension, more than the 63 that the name in a file spec can hold.
    const std::string longName = tmp.Path(std::string(80, 'n') + ".wav");
    ASSERT_TRUE(vardo::test::WriteFile(movie, "moov"));
    ASSERT_TRUE(vardo::test::WriteFile(longName, "RIFF"));
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    FSRef ref;
    ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(movie.c_str()), &ref, nullptr), noErr);
    FSCatalogInfo info{};
    FInfo finder{'MooV', 'TVOD', 0, {0, 0}, 0};
    // FInfo fills the start of the catalogue's Finder information, so the type and creator set
    // here are the ones the HFS flavour should report for the movie.
    std::memcpy(info.finderInfo, &finder, sizeof finder);
    ASSERT_EQ(FSSetCatalogInfo(&ref, kFSCatInfoFinderInfo, &info), noErr);

    QMimeData mime;
    // Five URLs, of which three should become items: the web address is not a local file and
    // gone.mov does not exist. The survivors keep their order.
    mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(movie)), QUrl("https://example.org/clip.mov"),
                  QUrl::fromLocalFile(QString::fromStdString(folder)),
                  QUrl::fromLocalFile(QString::fromStdString(tmp.Path("gone.mov"))),
                  QUrl::fromLocalFile(QString::fromStdString(longName))});
    const QPoint at = Local(fSeen.b, 30, 40);
    EXPECT_TRUE(Send(fSeen.b, QEvent::DragEnter, &mime, at));
    EXPECT_TRUE(Send(fSeen.b, QEvent::DragMove, &mime, Local(fSeen.b, 31, 41)));
    EXPECT_TRUE(Send(fSeen.b, QEvent::Drop, &mime, Local(fSeen.b, 31, 41)));
    const std::vector<std::string> want = {"enter B", "in B", "in B", "leave B", "receive B"};
    EXPECT_EQ(fSeen.log, want);
    // Having come from outside, the drag has left its sender's window.
    ASSERT_FALSE(fSeen.attributes.empty());
    EXPECT_EQ(fSeen.attributes.back(), kDragHasLeftSenderWindow);
    Point drop = fSeen.mice.back(), want41 = Global(fSeen.b, 31, 41);
    EXPECT_EQ(drop.h, want41.h);
    EXPECT_EQ(drop.v, want41.v);

    const std::vector<std::string> paths = {movie, folder, longName};
    EXPECT_EQ(fSeen.hfsPaths, paths);
    EXPECT_EQ(fSeen.aliasPaths, paths);
    ASSERT_EQ(fSeen.hfs.size(), 3u);
    // The movie reports the Finder information set above, the folder the fixed pair for folders,
    // and the file with no Finder information zeros.
    const OSType types[] = {'MooV', 'fold', 0}, creators[] = {'TVOD', 'MACS', 0};
    for (size_t i = 0; i < 3; ++i) {
        const OSType type = fSeen.hfs[i].fileType, creator = fSeen.hfs[i].fileCreator;
        EXPECT_EQ(type, types[i]) << paths[i];
        EXPECT_EQ(creator, creators[i]) << paths[i];
    }
    EXPECT_EQ(fSeen.hfs[2].fileSpec.name[0], 63) << "a long name in the file layer's cut form";

    // Only other URLs: no item, the drag refused and no handler asked; a leave ends it.
    fSeen.log.clear();
    QMimeData web;
    web.setUrls({QUrl("https://example.org/a.mov"), QUrl("ftp://example.org/b.wav")});
    EXPECT_FALSE(Send(fSeen.a, QEvent::DragEnter, &web, Local(fSeen.a, 10, 10)));
    // Sent although the enter was refused, to show that a drop with no usable item does not reach
    // the receive handler either.
    EXPECT_FALSE(Send(fSeen.a, QEvent::Drop, &web, Local(fSeen.a, 10, 10)));
    EXPECT_TRUE(fSeen.log.empty());
    // A drag that enters and leaves again is received nowhere.
    EXPECT_TRUE(Send(fSeen.a, QEvent::DragEnter, &mime, Local(fSeen.a, 10, 10)));
    Send(fSeen.a, QEvent::DragLeave, &mime, QPoint());
    const std::vector<std::string> passed = {"enter A", "in A", "leave A"};
    EXPECT_EQ(fSeen.log, passed);
}

TEST_F(DropTest, AThrowingReceiverRefusesTheDrop) {
    vardo::test::TempFolder tmp("vardo-drop");
    const std::string song = tmp.Path("song.wav");
    ASSERT_TRUE(vardo::test::WriteFile(song, "RIFF"));
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(song))});
    fSeen.throwOnReceive = true;
    EXPECT_TRUE(Send(fSeen.a, QEvent::DragEnter, &mime, Local(fSeen.a, 5, 5)));
    EXPECT_FALSE(Send(fSeen.a, QEvent::Drop, &mime, Local(fSeen.a, 5, 5)));
    const std::vector<std::string> want = {"enter A", "in A", "leave A", "receive A"};
    EXPECT_EQ(fSeen.log, want);
    // The next drag is taken as usual.
    fSeen.throwOnReceive = false;
    EXPECT_TRUE(Send(fSeen.a, QEvent::DragEnter, &mime, Local(fSeen.a, 5, 5)));
    EXPECT_TRUE(Send(fSeen.a, QEvent::Drop, &mime, Local(fSeen.a, 6, 6)));
    // One path and not two: the first receive threw before reading its item, so this comes from
    // the second drop alone.
    EXPECT_EQ(fSeen.aliasPaths, std::vector<std::string>{song});
}

} // namespace
