// Views drawing through drawRect: with y upwards, turned by affine transforms, images and the
// programs' bitmaps, colours and fonts; pixels probed from the offscreen widgets.
#include "appkit/AppKit.h"
#include "appkit/Nib.h"
#include "testing/support/TurnUntil.h"

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>
#include <stdexcept>
#include <thread>

namespace {

class TestCanvas : public NSView {
public:
    void drawRect(NSRect rect) override {
        ++draws;
        onMain = onMain && vardo::ak::IsMainThread();
        lastRect = rect;
        if (fillFirst) {
            NSColor::colorWithDeviceRed(1, 1, 1, 1)->set();
            NSRectFill(bounds());
        }
        if (draw)
            draw();
    }
    const char* className() const override { return "TestCanvas"; }
    std::function<void()> draw;
    std::atomic<int> draws{0};
    bool onMain = true;
    bool fillFirst = true;
    NSRect lastRect;
};
const RegisterClass<TestCanvas> kCanvas = RegisterClass<TestCanvas>("TestCanvas", "NSView");

using vardo::test::TurnUntil;

bool Near(QRgb a, QColor b) {
    return std::abs(qRed(a) - b.red()) < 8 && std::abs(qGreen(a) - b.green()) < 8 && std::abs(qBlue(a) - b.blue()) < 8;
}

class Views : public ::testing::Test {
protected:
    void SetUp() override {
        vardo::ak::SetNibFolder(std::string(VARDO_SOURCE_DIR) + "/platform/appkit/tests/fixtures");
        ASSERT_TRUE(vardo::ak::LoadNib("Views", nullptr, &fNib));
        vardo::ak::ShowVisibleWindows(fNib);
        canvas = ref_cast<TestCanvas>(fNib.find("canvas"));
        window = ref_cast<NSWindow>(fNib.find("window"));
        ASSERT_TRUE(canvas);
        ASSERT_TRUE(window);
    }
    void TearDown() override {
        window->orderOut(nullptr);
        canvas = nullptr;
        window = nullptr;
        fNib = {};
        vardo::ak::SetNibFolder("");
        QApplication::processEvents();
    }
    // The canvas as it draws now; Qt's rows go down from the top.
    QImage Shot() { return canvas->widget()->grab().toImage(); }

    vardo::ak::NibContents fNib;
    Ref<TestCanvas> canvas;
    Ref<NSWindow> window;
};

// A 20 x 20 square at x 60..80, y 10..30 (y upwards) of the 100 x 100 canvas, filled after the
// drawing is turned by each quarter turn: the rectangle is given in the turned coordinates.
TEST_F(Views, FillsStandUpwardsUnderEveryQuarterTurn) {
    struct Row {
        double degrees;
        NSRect turned;
    };
    const Row rows[] = {
        {0, NSMakeRect(60, 10, 20, 20)},
        {90, NSMakeRect(10, -80, 20, 20)},
        {180, NSMakeRect(-80, -30, 20, 20)},
        {270, NSMakeRect(-30, 60, 20, 20)},
    };
    for (const Row& row : rows) {
        canvas->draw = [&] {
            Ref<NSAffineTransform> t = NSAffineTransform::transform();
            t->rotateByDegrees(row.degrees);
            t->concat();
            NSColor::blackColor()->set();
            NSRectFill(row.turned);
        };
        QImage shot = Shot();
        // Qt rows: y upwards 10..30 is rows 70..90.
        EXPECT_TRUE(Near(shot.pixel(70, 80), Qt::black)) << row.degrees;
        EXPECT_TRUE(Near(shot.pixel(60, 70), Qt::black)) << row.degrees << " corner";
        EXPECT_TRUE(Near(shot.pixel(79, 89), Qt::black)) << row.degrees << " corner";
        EXPECT_TRUE(Near(shot.pixel(70, 20), Qt::white)) << row.degrees << " drawn y downwards";
        EXPECT_TRUE(Near(shot.pixel(20, 80), Qt::white)) << row.degrees << " turned the wrong way";
        EXPECT_TRUE(Near(shot.pixel(81, 80), Qt::white)) << row.degrees;
        EXPECT_TRUE(Near(shot.pixel(70, 91), Qt::white)) << row.degrees;
    }
}

// Rows from the top of a program-filled RGBA bitmap, drawn into a y-upwards rectangle: the top
// row stays on top and the first column on the left.
TEST_F(Views, BitmapRowsAndImagesStandUpright) {
    auto rep = Ref<NSBitmapImageRep>::adopt(new NSBitmapImageRep);
    ASSERT_TRUE(rep->initWithBitmapDataPlanes(nullptr, 2, 2, 8, 4, YES, NO, NSDeviceRGBColorSpace, 2 * 4, 32));
    auto image = New<NSImage>();
    image->initWithSize(NSSize{2, 2});
    image->addRepresentation(rep.get());
    // Filled after it was added, as the buffer is read when drawn.
    const unsigned char rows[2][8] = {{255, 0, 0, 255, 0, 255, 0, 255}, {0, 0, 255, 255, 255, 255, 0, 255}};
    for (int y = 0; y < 2; ++y)
        std::memcpy(rep->bitmapData() + y * rep->bytesPerRow(), rows[y], 8);
    EXPECT_EQ(image->qimage().pixel(0, 0), qRgb(255, 0, 0));
    EXPECT_EQ(image->qimage().pixel(0, 1), qRgb(0, 0, 255));

    canvas->draw = [&] { image->drawInRect(NSMakeRect(0, 0, 20, 20), NSZeroRect, NSCompositeSourceOver, 1.0); };
    QImage shot = Shot();
    // The 20 x 20 square is Qt rows 80..100; its upper half is the bitmap's row 0.
    EXPECT_TRUE(Near(shot.pixel(4, 83), Qt::red));
    EXPECT_TRUE(Near(shot.pixel(15, 83), Qt::green));
    EXPECT_TRUE(Near(shot.pixel(4, 96), Qt::blue));
    EXPECT_TRUE(Near(shot.pixel(15, 96), Qt::yellow));
    EXPECT_TRUE(Near(shot.pixel(30, 83), Qt::white));

    // Turned a quarter: the top row (red, green) becomes the left column, green below red.
    canvas->draw = [&] {
        Ref<NSAffineTransform> t = NSAffineTransform::transform();
        t->rotateByDegrees(90);
        t->concat();
        image->drawInRect(NSMakeRect(0, -20, 20, 20), NSZeroRect, NSCompositeSourceOver, 1.0);
    };
    shot = Shot();
    EXPECT_TRUE(Near(shot.pixel(4, 83), Qt::green));
    EXPECT_TRUE(Near(shot.pixel(4, 96), Qt::red));
    EXPECT_TRUE(Near(shot.pixel(15, 83), Qt::yellow));
}

// setSize: changes the drawing size and not the pixels; a part of the image is named in the
// drawing size; a copy keeps both.
TEST_F(Views, SetSizeChangesTheDrawingSizeOnly) {
    QImage source(4, 2, QImage::Format_RGB32);
    source.fill(Qt::blue);
    source.setPixel(0, 0, qRgb(255, 0, 0));
    source.setPixel(1, 0, qRgb(255, 0, 0));
    source.setPixel(0, 1, qRgb(255, 0, 0));
    source.setPixel(1, 1, qRgb(255, 0, 0));  // the left half red
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(source.save(&buffer, "PNG"));
    auto image = Ref<NSImage>::adopt(new NSImage);
    ASSERT_TRUE(image->initWithData(png.constData(), NSUInteger(png.size())));
    EXPECT_EQ(image->size().width, 4);
    image->setSize(NSSize{8, 4});
    EXPECT_EQ(image->size().width, 8);
    EXPECT_EQ(image->size().height, 4);
    EXPECT_EQ(image->qimage().size(), QSize(4, 2));
    Ref<NSImage> copy = image->copy();
    EXPECT_EQ(copy->size().width, 8);
    EXPECT_EQ(copy->qimage().size(), QSize(4, 2));

    // The right half of the drawing size (x 4..8) is the blue pixels, stretched over 40 x 40.
    canvas->draw = [&] { copy->drawInRect(NSMakeRect(0, 0, 40, 40), NSMakeRect(4, 0, 4, 4), NSCompositeCopy, 1.0); };
    QImage shot = Shot();
    EXPECT_TRUE(Near(shot.pixel(5, 70), Qt::blue));
    EXPECT_TRUE(Near(shot.pixel(35, 95), Qt::blue));

    auto bad = Ref<NSImage>::adopt(new NSImage);
    EXPECT_EQ(bad->initWithData("not an image", 12), nullptr);
    auto missing = Ref<NSImage>::adopt(new NSImage);
    ASSERT_TRUE(missing->initByReferencingFile("/nonexistent/picture.jpg"));
    EXPECT_EQ(missing->size().width, 0) << "a referenced file that is not there has no pixels";
}

TEST(Bitmaps, OnlyBuffersTheRepOwnsAndCanSizeAreMade) {
    unsigned char pixels[16] = {};
    unsigned char* planes[1] = {pixels};
    struct Row {
        const char* why;
        unsigned char** planes;
        NSInteger w, h, bits, samples;
        BOOL alpha, planar;
        NSInteger bytesPerRow;
        bool made;
    };
    const Row rows[] = {
        {"RGBA", nullptr, 3, 2, 8, 4, YES, NO, 12, true},
        {"bytes per row taken as width x 4", nullptr, 3, 2, 8, 4, YES, NO, 0, true},
        {"planes handed in", planes, 2, 2, 8, 4, YES, NO, 8, false},
        {"16 bits", nullptr, 2, 2, 16, 4, YES, NO, 16, false},
        {"planar", nullptr, 2, 2, 8, 4, YES, YES, 8, false},
        {"rows too short", nullptr, 3, 2, 8, 4, YES, NO, 11, false},
        {"no width", nullptr, 0, 2, 8, 4, YES, NO, 0, false},
        {"too large", nullptr, 40000, 40000, 8, 4, YES, NO, 0, false},
        {"alpha without a fourth sample", nullptr, 2, 2, 8, 3, YES, NO, 6, false},
    };
    for (const Row& r : rows) {
        auto rep = Ref<NSBitmapImageRep>::adopt(new NSBitmapImageRep);
        bool made = rep->initWithBitmapDataPlanes(r.planes, r.w, r.h, r.bits, r.samples, r.alpha, r.planar,
                                                  NSDeviceRGBColorSpace, r.bytesPerRow, r.samples * r.bits) != nullptr;
        EXPECT_EQ(made, r.made) << r.why;
        if (made) {
            EXPECT_NE(rep->bitmapData(), nullptr) << r.why;
        }
    }
}

TEST_F(Views, FramesAreYUpwardsAndSizesKeepTheBottomEdge) {
    EXPECT_EQ(canvas->frame(), NSMakeRect(10, 200 - 20 - 100, 100, 100));
    EXPECT_EQ(canvas->superview().get(), window->contentView().get());
    Ref<NSView> marker = ref_cast<NSView>(fNib.find("marker"));
    EXPECT_EQ(marker->superview().get(), canvas.get());
    EXPECT_EQ(marker->frame(), NSMakeRect(60, 100 - 10 - 20, 30, 20));
    canvas->setFrameSize(NSSize{50, 40});
    EXPECT_EQ(canvas->frame(), NSMakeRect(10, 80, 50, 40));
    EXPECT_EQ(canvas->bounds(), NSMakeRect(0, 0, 50, 40));
    EXPECT_FALSE(window->contentView()->superview());

    auto loose = Ref<NSView>::adopt(new NSView);
    loose->initWithFrame(NSMakeRect(5, 5, 64, 32));
    EXPECT_EQ(loose->bounds(), NSMakeRect(0, 0, 64, 32));
    EXPECT_FALSE(loose->superview());
}

// A worker asks for a display: drawRect: runs on the main thread.
TEST_F(Views, DisplayFromAWorkerDrawsOnTheMainThread) {
    ASSERT_TRUE(TurnUntil([&] { return canvas->draws > 0; })) << "shown windows draw";
    const int before = canvas->draws;
    std::thread worker([&] { canvas->display(); });
    worker.join();
    ASSERT_TRUE(TurnUntil([&] { return canvas->draws > before; }));
    EXPECT_TRUE(canvas->onMain);
    EXPECT_EQ(canvas->lastRect, NSMakeRect(0, 0, 100, 100));
}

// Between lockFocus and unlockFocus the main thread draws onto the view; a worker draws nothing.
// An exception out of drawRect: is logged and the paint goes on.
TEST_F(Views, FocusDrawsOnlyOnTheMainThreadAndDrawRectFaultsStayInside) {
    std::thread worker([&] {
        canvas->lockFocus();
        NSColor::blackColor()->set();
        NSRectFill(NSMakeRect(0, 0, 100, 100));
        canvas->unlockFocus();
    });
    worker.join();
    canvas->fillFirst = false;
    canvas->lockFocus();
    NSColor::blackColor()->set();
    NSRectFill(NSMakeRect(0, 0, 20, 20));
    canvas->unlockFocus();
    QImage shot = Shot();
    EXPECT_TRUE(Near(shot.pixel(10, 90), Qt::black)) << "the main thread's focus drawing shows";
    EXPECT_FALSE(Near(shot.pixel(50, 50), Qt::black)) << "the worker's drawing went nowhere";
    canvas->fillFirst = true;

    canvas->draw = [] { throw std::runtime_error("drawing failed"); };
    testing::internal::CaptureStderr();
    shot = Shot();
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("exception in drawRect: ignored"), std::string::npos) << log;
    EXPECT_TRUE(Near(shot.pixel(50, 50), Qt::white)) << "what was drawn before the fault stays";
}

// Owners of tracking rectangles: one answers the interface, the other only registers the two
// actions, as a plain object of the programs does.
struct Heard {
    std::string what;
    void* userData;
};
class InterfaceOwner : public NSObject, public NSTrackingOwner {
public:
    void mouseEntered(NSEvent* e) override { heard->push_back({"enter A", e->userData()}); }
    void mouseExited(NSEvent* e) override { heard->push_back({"exit A", e->userData()}); }
    std::vector<Heard>* heard = nullptr;
};
class ActionOwner : public NSObject {
public:
    void entered(NSObject* e) { heard->push_back({"enter B", static_cast<NSEvent*>(e)->userData()}); }
    void exited(NSObject* e) {
        heard->push_back({"exit B", static_cast<NSEvent*>(e)->userData()});
        if (throwOnExit)
            throw std::runtime_error("owner failed");
    }
    const char* className() const override { return "ActionOwner"; }
    std::vector<Heard>* heard = nullptr;
    bool throwOnExit = false;
};
const RegisterClass<ActionOwner> kActionOwner = RegisterClass<ActionOwner>("ActionOwner")
                                                    .action("mouseEntered:", &ActionOwner::entered)
                                                    .action("mouseExited:", &ActionOwner::exited);

// Rectangle A: the canvas's bottom-left 40 x 40; B: the frame of the label inside the canvas
// (which takes the moves over it), assumed inside so that the first move out of it is an exit.
TEST_F(Views, TrackingRectanglesTellTheirOwnersWithTheirUserData) {
    std::vector<Heard> heard;
    auto a = New<InterfaceOwner>();
    auto b = New<ActionOwner>();
    a->heard = b->heard = &heard;
    int dataA = 0, dataB = 0;
    NSTrackingRectTag tagA = canvas->addTrackingRect(NSMakeRect(0, 0, 40, 40), a.get(), &dataA, NO);
    NSTrackingRectTag tagB = canvas->addTrackingRect(NSMakeRect(60, 70, 30, 20), b.get(), &dataB, YES);
    EXPECT_NE(tagA, tagB);
    QWidget* view = canvas->widget();
    QWidget* content = window->contentView()->widget();
    struct Move {
        QWidget* over;
        QPoint at;  // Qt coordinates of `over`
        std::vector<std::string> expected;
    };
    const Move moves[] = {
        {view, {20, 20}, {"exit B"}},             // outside both: B was assumed inside
        {view, {20, 80}, {"enter A"}},            // y upwards 20
        {view, {30, 70}, {}},                     // still inside A
        {view, {75, 20}, {"exit A", "enter B"}},  // over the label
        {content, {250, 150}, {"exit B"}},        // out of the canvas
        {view, {20, 80}, {"enter A"}},
    };
    for (const Move& m : moves) {
        heard.clear();
        QTest::mouseMove(m.over, m.at);
        std::vector<std::string> got;
        for (const Heard& h : heard)
            got.push_back(h.what);
        EXPECT_EQ(got, m.expected) << m.at.x() << "," << m.at.y();
        for (const Heard& h : heard)
            EXPECT_EQ(h.userData, h.what.back() == 'A' ? static_cast<void*>(&dataA) : static_cast<void*>(&dataB));
    }
    // Removed rectangles are silent; an owner's exception is logged and tracking goes on.
    canvas->removeTrackingRect(tagA);
    b->throwOnExit = true;
    heard.clear();
    QTest::mouseMove(view, QPoint(75, 20));
    testing::internal::CaptureStderr();
    QTest::mouseMove(view, QPoint(5, 95));
    std::string log = testing::internal::GetCapturedStderr();
    std::vector<std::string> got;
    for (const Heard& h : heard)
        got.push_back(h.what);
    EXPECT_EQ(got, (std::vector<std::string>{"enter B", "exit B"}));
    EXPECT_NE(log.find("exception in mouseExited: ignored"), std::string::npos) << log;
    canvas->removeTrackingRect(tagB);
}

TEST(Drawing, CallsOutsideADrawingDoNothingAndFontsAreLookedUp) {
    NSColor::blackColor()->set();
    NSRectFill(NSMakeRect(0, 0, 10, 10));
    NSAffineTransform::transform()->concat();
    Ref<NSAffineTransform> t = NSAffineTransform::transform();
    t->rotateByDegrees(90);
    NSPoint p = t->transformPoint(NSPoint{1, 0});
    EXPECT_NEAR(p.x, 0, 1e-12);
    EXPECT_NEAR(p.y, 1, 1e-12) << "counter-clockwise with y upwards";

    EXPECT_EQ(NSFont::fontWithName("DejaVu Sans", 11)->fontName()->UTF8String(), "DejaVu Sans");
    EXPECT_EQ(NSFont::fontWithName("DejaVu Sans", 11)->pointSize(), 11);
    EXPECT_FALSE(NSFont::fontWithName("No Such Face", 11));
    EXPECT_EQ(NSFont::systemFontOfSize(10)->pointSize(), 10);
    EXPECT_EQ(NSColor::colorWithDeviceRed(1, 0.5, 2, 1)->qcolor(), QColor::fromRgbF(1, 0.5f, 1, 1));
}

} // namespace
