// The full-screen viewer's view on the fixed 1280 x 800 test screen: where each picture lands
// (turned, scaled, centred) probed in the view's pixels, version 2 catching up with the ring,
// version 1's hand-over, skipped records.
#include "haulier/Classes/Viewer/MyView.h"

#include <QApplication>
#include <QImage>

#include <gtest/gtest.h>

#include <deque>
#include <map>

namespace {

struct Quadrants {
    QColor topLeft, topRight, bottomLeft, bottomRight;
};
const Quadrants kColours{QColor(230, 20, 20), QColor(20, 200, 20), QColor(20, 20, 230), QColor(240, 240, 240)};

// A picture of four coloured quarters, made in a bitmap of the program's own kind.
Ref<NSImage> Picture(int w, int h, const Quadrants& q = kColours) {
    auto rep = New<NSBitmapImageRep>();
    EXPECT_TRUE(rep->initWithBitmapDataPlanes(nullptr, w, h, 8, 4, YES, NO, NSDeviceRGBColorSpace, w * 4, 32));
    for (int y = 0; y < h; ++y) {
        unsigned char* row = rep->bitmapData() + y * w * 4;
        for (int x = 0; x < w; ++x) {
            const QColor& c = y < h / 2 ? (x < w / 2 ? q.topLeft : q.topRight) : (x < w / 2 ? q.bottomLeft : q.bottomRight);
            row[x * 4] = uchar(c.red());
            row[x * 4 + 1] = uchar(c.green());
            row[x * 4 + 2] = uchar(c.blue());
            row[x * 4 + 3] = 255;
        }
    }
    auto image = New<NSImage>();
    image->initWithSize(NSSize{double(w), double(h)});
    image->addRepresentation(rep.get());
    return image;
}
Ref<NSImage> Flat(int w, int h, QColor c) { return Picture(w, h, Quadrants{c, c, c, c}); }

struct Record {
    UInt16 format = 0x3801;
    UInt32 rotation = 0;
    bool noPreview = false;
    UInt8 ready = 0;
    Ref<NSImage> image;      // version 2's decoded still
    Ref<NSImage> imageData;  // stands for the preview bytes, already decoded
    std::string imagePath;
};

class TestRing : public MyViewRing {
public:
    std::map<SInt32, Record> records;
    SInt32 count = 0;
    bool v2 = true;
    bool matching = false;
    Ref<NSImage> matched;
    NSSize stillSize{};
    std::vector<SInt32> taken;
    std::mutex countLock, imageLock;

    Record& at(SInt32 i) { return records[i]; }
    UInt16 format(SInt32 i) override { return at(i).format; }
    UInt32 rotation(SInt32 i) override { return at(i).rotation; }
    bool noPreview(SInt32 i) override { return at(i).noPreview; }
    UInt8 ready(SInt32 i) override { return at(i).ready; }
    void clearReady(SInt32 i) override { at(i).ready = 0; }
    Ref<NSImage> takeImageData(SInt32 i) override {
        taken.push_back(i);
        return std::exchange(at(i).imageData, nullptr);
    }
    Ref<NSImage> takeImage(SInt32 i) override {
        taken.push_back(i);
        return std::exchange(at(i).image, nullptr);
    }
    std::string takeImagePath(SInt32 i) override { return std::exchange(at(i).imagePath, std::string()); }
    SInt32 pathCount() override { return count; }
    std::mutex& pathCountLock() override { return countLock; }
    std::mutex& viewLock() override { return imageLock; }
    bool version2() override { return v2; }
    bool colorMatching() override { return matching; }
    Ref<NSImage> matchedImage() override { return matched ? matched->copy() : nullptr; }
    NSSize imageSize() override { return stillSize; }
};

bool Near(QRgb a, QColor b) {
    return std::abs(qRed(a) - b.red()) < 12 && std::abs(qGreen(a) - b.green()) < 12 && std::abs(qBlue(a) - b.blue()) < 12;
}

class Viewer : public ::testing::Test {
protected:
    void SetUp() override {
        view = New<MyView>();
        view->initWithFrame(NSMakeRect(10, 10, 20, 20));
        EXPECT_EQ(view->frame().size.width, 1280) << "made at the screen's size";
        view->changeValue();
        view->setRing(&ring);
        g_bImageNeedUpdate = 0;
        gFirstImageFlg = 0;
    }
    void TearDown() override {
        view = nullptr;
        QApplication::processEvents();
    }
    // One display request: the view draws, as the drawing thread's request makes it.
    QImage Show() { return view->widget()->grab().toImage(); }

    TestRing ring;
    Ref<MyView> view;
};

// The placements of the view's rule, in the turned coordinates.
TEST(ViewerPlacement, ScalesByTheRuleAndCentresTheTurnedPicture) {
    struct Row {
        double w, h;
        UInt32 degrees;
        double scale;
        NSRect rect;
    } rows[] = {
        {4000, 3000, 0, 800.0 / 3000, NSMakeRect(640 - 533.333, 0, 1066.667, 800)},
        {4000, 3000, 90, 0.2, NSMakeRect(0, -640 - 300, 800, 600)},
        {640, 480, 180, 1, NSMakeRect(-960, -640, 640, 480)},
        {640, 480, 270, 1, NSMakeRect(-720, 400, 640, 480)},
        {160, 120, 0, 1, NSMakeRect(560, 340, 160, 120)},
        {1280, 900, 0, 800.0 / 900, NSMakeRect(640 - 568.889, 0, 1137.778, 800)},
        // Fits unturned, so drawn at its own size although it overhangs once turned.
        {1000, 700, 90, 1, NSMakeRect(-100, -990, 1000, 700)},
    };
    for (const Row& r : rows) {
        const MyViewPlacement p = PlaceViewerImage(1280, 800, r.w, r.h, r.degrees);
        SCOPED_TRACE(testing::Message() << r.w << "x" << r.h << " at " << r.degrees);
        EXPECT_NEAR(p.scale, r.scale, 1e-6);
        EXPECT_NEAR(p.rect.origin.x, r.rect.origin.x, 0.01);
        EXPECT_NEAR(p.rect.origin.y, r.rect.origin.y, 0.01);
        EXPECT_NEAR(p.rect.size.width, r.rect.size.width, 0.01);
        EXPECT_NEAR(p.rect.size.height, r.rect.size.height, 0.01);
    }
}

// Each picture turned and fitted as a person sees it: its quarters where the turn puts them,
// black around it.
TEST_F(Viewer, PicturesStandUprightAndFitTheScreen) {
    struct Row {
        const char* what;
        int w, h;
        UInt16 format;
        UInt32 degrees;
        // probes in the view's pixels (rows from the top)
        std::vector<std::pair<QPoint, QColor>> probes;
    } rows[] = {
        {"4000x3000 upright", 4000, 3000, 0x3801, 0,
         {{{120, 10}, kColours.topLeft}, {{1160, 10}, kColours.topRight}, {{120, 790}, kColours.bottomLeft},
          {{1160, 790}, kColours.bottomRight}, {{95, 400}, Qt::black}, {{1185, 400}, Qt::black}}},
        {"4000x3000 a quarter turn", 4000, 3000, 0x3801, 90,
         {{{350, 790}, kColours.topLeft}, {{350, 10}, kColours.topRight}, {{930, 790}, kColours.bottomLeft},
          {{930, 10}, kColours.bottomRight}, {{330, 400}, Qt::black}, {{950, 400}, Qt::black}}},
        {"640x480 upside down at its size", 640, 480, 0x3801, 180,
         {{{950, 630}, kColours.topLeft}, {{330, 630}, kColours.topRight}, {{950, 170}, kColours.bottomLeft},
          {{330, 170}, kColours.bottomRight}, {{310, 400}, Qt::black}, {{640, 150}, Qt::black}}},
        {"a movie's thumbnail at 160x120", 320, 240, 0x300A, 0,
         {{{565, 345}, kColours.topLeft}, {{715, 455}, kColours.bottomRight}, {{550, 400}, Qt::black},
          {{640, 470}, Qt::black}}},
    };
    SInt32 index = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Record& rec = ring.at(index);
        rec.format = r.format;
        rec.rotation = r.degrees;
        (r.format == 0x300A ? rec.imageData : rec.image) = Picture(r.w, r.h);
        ring.count = index;
        gFirstImageFlg = 1;
        g_bImageNeedUpdate = 1;
        const QImage shot = Show();
        ASSERT_EQ(shot.width(), 1280);
        ASSERT_EQ(shot.height(), 800);
        for (const auto& [point, colour] : r.probes)
            EXPECT_TRUE(Near(shot.pixel(point), colour))
                << point.x() << "," << point.y() << " is " << QColor(shot.pixel(point)).name().toStdString()
                << " not " << colour.name().toStdString();
        EXPECT_EQ(rec.image, nullptr) << "the record's picture is taken";
        EXPECT_EQ(rec.imageData, nullptr);
        ++index;
    }
}

// A view that fell behind shows k and k+1 in one request and k+2 at the next; a record
// without a preview is passed over.
TEST_F(Viewer, VersionTwoCatchesUpAndPassesOverRecordsWithoutAPreview) {
    const QColor colours[] = {Qt::red, Qt::green, Qt::blue, Qt::yellow, Qt::cyan};
    for (SInt32 i = 4; i < 9; ++i)
        ring.at(i).image = Flat(400, 300, colours[i - 4]);
    // Shown, the view starts at the newest record: 4, with nothing ready yet.
    ring.count = 4;
    gFirstImageFlg = 1;
    Show();
    EXPECT_EQ(view->viewCount(), 4);
    EXPECT_TRUE(ring.taken.empty());

    ring.count = 6;
    g_bImageNeedUpdate = 1;
    QImage shot = Show();
    EXPECT_EQ(ring.taken, (std::vector<SInt32>{4, 5}));
    EXPECT_EQ(view->viewCount(), 6);
    EXPECT_TRUE(Near(shot.pixel(640, 400), Qt::green)) << "record 5 drawn last";

    g_bImageNeedUpdate = 1;
    ring.count = 7;
    shot = Show();
    EXPECT_EQ(ring.taken.back(), 6);
    EXPECT_TRUE(Near(shot.pixel(640, 400), Qt::blue));

    // Record 7 has no preview: passed over at this request, 8 shown at the next.
    ring.at(7).noPreview = true;
    ring.count = 8;
    g_bImageNeedUpdate = 1;
    shot = Show();
    EXPECT_TRUE(Near(shot.pixel(640, 400), Qt::black));
    EXPECT_EQ(view->viewCount(), 8);
    g_bImageNeedUpdate = 1;
    shot = Show();
    EXPECT_TRUE(Near(shot.pixel(640, 400), Qt::cyan));
}

// Version 1 draws the newest record once its ready byte hands it over; until then black.
// With colour matching on the matched picture is drawn in the still's size.
TEST_F(Viewer, VersionOneDrawsOnlyARecordHandedOver) {
    ring.v2 = false;
    ring.count = 3;
    ring.at(3).imagePath = "/nowhere/picture.jpg";
    QImage shot = Show();
    EXPECT_TRUE(Near(shot.pixel(640, 400), Qt::black));

    ring.matching = true;
    ring.matched = Flat(100, 100, Qt::magenta);
    ring.stillSize = NSSize{400, 200};
    ring.at(3).ready = 1;
    shot = Show();
    EXPECT_EQ(ring.at(3).ready, 0);
    EXPECT_TRUE(Near(shot.pixel(640, 400), Qt::magenta));
    EXPECT_TRUE(Near(shot.pixel(445, 400), Qt::magenta)) << "drawn in the still's size";
    EXPECT_TRUE(Near(shot.pixel(640, 290), Qt::black));
    EXPECT_TRUE(ring.at(3).imagePath.empty());
}

} // namespace
