// The artwork tool: descriptions refused with their line, shapes landing where they are
// written at every size, icons readable by the icon layer, and the tool writing pictures and a
// resource description the resource compiler takes.
#include "tools/artwork/Artwork.h"

#include "files/rez/RezCompiler.h"
#include "hitoolbox/Icons.h"
#include "testing/support/TestSupport.h"

#include <QGuiApplication>
#include <QImage>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>

namespace {

using vardo::artwork::Description;
using vardo::artwork::Parse;
using vardo::artwork::Render;

// Text needs the font database of a GUI application.
void App() {
    // QGuiApplication keeps a reference to argc and uses argv for as long as it lives, so these
    // are static rather than locals. The name is a writable array because argv holds plain char
    // pointers.
    static int argc = 1;
    static char name[] = "artwork_test";
    static char* argv[] = {name, nullptr};
    // Qt allows one application object per process. The static makes the first call build it and
    // later calls do nothing, so each drawing test can call App() in any order or when run alone.
    static QGuiApplication* app = new QGuiApplication(argc, argv);
    (void)app;
}

// The result points into d, so the description must be held in a variable: passing Parse(...)
// directly would leave a dangling reference. The EXPECT checks don't stop the test, but at(0)
// throws when there is no image.
const vardo::artwork::Image& Only(const Description& d) {
    EXPECT_TRUE(d.ok()) << d.error;
    EXPECT_EQ(d.images.size(), 1u);
    return d.images.at(0);
}

TEST(ArtworkDescription, RefusesFaultsNamingTheLine) {
    struct Case {
        const char* text;
        // Only the beginning of the expected message, so a case may leave out the explanation that
        // follows.
        const char* error;
    } cases[] = {
        {"fill #ffffff", "line 1: a shape before the first 'image'"},
        {"image a.png 10\n\n  fill #fffff", "line 3: 'fill' needs a colour"},
        {"image a.png 10\n  rect 1 2 3 #000000", "line 2: 'rect' takes 4 numbers"},
        {"image a.png 10\n  rect 1 2 3 x #000000", "line 2: 'x' is not a number"},
        {"image a.png 10\n  polygon #000000 1 2 3 4", "line 2: 'polygon' takes a colour and at least three points"},
        {"image a.png 10\n  label Hi #000000", "line 2: 'label' takes a quoted text"},
        {"image a.png 10\n  label \"Hi #000000", "line 2: a text without its closing quote"},
        {"image a.png 10\n  label \"1\" #000000 8 1 2", "line 2: 'label' takes a size and then a box of 4"},
        {"image a.png 10\n  star 1 2", "line 2: unknown word 'star'"},
        {"image a.gif 10", "line 1: the file name 'a.gif'"},
        {"image ../a.png 10", "line 1: the file name '../a.png'"},
        {"image a.png 0", "line 1: sizes run from 1 to 1024"},
        {"image a.png 2000x10", "line 1: sizes run from 1 to 1024"},
        {"image a.png 10x", "line 1: the size '10x' must be N or WxH"},
        {"image a.icns 32x16", "line 1: an icon is square"},
        {"image a.icns 32 pict 128", "line 1: only a .png picture"},
        {"image a.png 32 pict 40000", "line 1: expected 'pict' and a resource ID"},
        {"image a.png 32\nimage a.png 16", "line 2: 'a.png' is described twice"},
        {"image a.png 32 pict 5\nimage b.png 16 pict 5", "line 2: 'PICT' 5 is described twice"},
    };
    for (const Case& c : cases) {
        Description d = Parse(c.text);
        // Searching backwards from position 0 can match only at the very start, so 0 means the
        // message begins with the expected text. A description wrongly accepted has an empty error
        // and fails here as well.
        EXPECT_EQ(d.error.rfind(c.error, 0), 0u) << c.text << " -> " << d.error;
        // A refusal gives back no images at all, not even the good ones before the fault: the last
        // two cases each have a valid first image.
        EXPECT_TRUE(d.images.empty()) << c.text;
    }
}

TEST(ArtworkDescription, ReadsImagesShapesAndComments) {
    // The doubled backslashes are for C++; Parse sees \n and \" as two characters each. The text
    // also uses # in three roles: starting a comment, starting a colour, and as an ordinary
    // character inside quotes.
    Description d = Parse("# pictures\n"
                          "image step.png 120x90 pict 1000   # the first step\n"
                          "  fill #102030 4\n"
                          "  rect 1 2 3 4 #ff000080 2\n"
                          "  label \"Two\\nlines\" #ffffff 12\n"
                          "image tool.icns 128\n"
                          "  text 4 5 10 #000000 \"a \\\"quote\\\" # not a comment\"\n");
    ASSERT_TRUE(d.ok()) << d.error;
    ASSERT_EQ(d.images.size(), 2u);
    const auto& step = d.images[0];
    EXPECT_EQ(step.name, "step.png");
    EXPECT_EQ(step.width, 120);
    EXPECT_EQ(step.height, 90);
    EXPECT_TRUE(step.hasPict);
    EXPECT_EQ(step.pict, 1000);
    ASSERT_EQ(step.shapes.size(), 3u);
    // Six digits mean an opaque colour, so FF is put in front.
    EXPECT_EQ(step.shapes[0].colour, 0xFF102030u);
    EXPECT_EQ(step.shapes[0].numbers, std::vector<double>{4});
    // The description writes alpha last and the shape stores it first: #ff000080 becomes
    // 0x80FF0000.
    EXPECT_EQ(step.shapes[1].colour, 0x80FF0000u);
    // The optional radius comes after the colour in the text but simply follows the other numbers
    // here, so a fifth number is what tells a rounded rect from a square one.
    EXPECT_EQ(step.shapes[1].numbers, (std::vector<double>{1, 2, 3, 4, 2}));
    EXPECT_EQ(step.shapes[2].text, QStringLiteral("Two\nlines"));
    const auto& tool = d.images[1];
    EXPECT_TRUE(tool.IsIcon());
    EXPECT_FALSE(tool.hasPict);
    ASSERT_EQ(tool.shapes.size(), 1u);
    EXPECT_EQ(tool.shapes[0].text, QStringLiteral("a \"quote\" # not a comment"));
}

TEST(ArtworkRender, ShapesLandWhereWrittenAtEverySize) {
    App();
    // The shapes overlap on purpose: each later one must cover the blue fill. The probed points
    // lie well away from the edges, where anti-aliasing would mix the colours.
    const auto d = Parse("image a.png 40x20\n"
                         "  fill #0000ff 6\n"
                         "  rect 20 0 20 10 #00ff00\n"
                         "  ellipse 2 12 6 6 #ff0000\n"
                         "  line 0 19 40 19 2 #000000\n"
                         "  polygon #ffffff 30 12 38 12 38 17\n");
    const auto& image = Only(d);
    for (int scale : {1, 3}) {
        QImage q = Render(image, 40 * scale, 20 * scale);
        ASSERT_EQ(q.size(), QSize(40 * scale, 20 * scale));
        // Takes a point in the description's units and finds its pixel at the current scale. For y
        // = 19.2 that is row 19 at scale 1 and row 57 at scale 3, both within the line, which
        // covers 18 to 20.
        auto at = [&](double x, double y) { return q.pixel(int(x * scale), int(y * scale)); };
        EXPECT_EQ(qAlpha(at(0, 0)), 0) << "a rounded corner stays transparent, scale " << scale;
        EXPECT_EQ(at(10, 5), 0xFF0000FFu) << scale;
        EXPECT_EQ(at(30, 5), 0xFF00FF00u) << scale;
        EXPECT_EQ(at(5, 15), 0xFFFF0000u) << scale;
        EXPECT_EQ(at(20, 19.2), 0xFF000000u) << scale;
        EXPECT_EQ(at(37, 13), 0xFFFFFFFFu) << scale;
        // The sloping side runs from (30, 12) to (38, 17), so at x = 31 the triangle ends near y =
        // 12.6 and y = 16 shows the fill.
        EXPECT_EQ(at(31, 16), 0xFF0000FFu) << "outside the triangle, scale " << scale;
    }
}

TEST(ArtworkRender, LabelsAreDrawnCentredAndShrunkToFit) {
    App();
    // No size is given, so the label has to find its own, limited here by the width as well as by
    // a third of the height.
    const auto d = Parse("image a.png 100x30\n  fill #ffffff\n  label \"A rather long label text\" #000000\n");
    QImage q = Render(Only(d));
    // The bounds start inside out, so the first dark pixel sets all four. If none is found, right
    // stays at -1, which the check after the loop relies on.
    int left = q.width(), right = -1, top = q.height(), bottom = -1;
    for (int y = 0; y < q.height(); ++y)
        for (int x = 0; x < q.width(); ++x)
            if (qGray(q.pixel(x, y)) < 128) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    ASSERT_GE(right, 0) << "the label drew nothing";
    EXPECT_GT(left, 0) << "the text fits inside the width";
    EXPECT_LT(right, q.width() - 1);
    // The sum of both ends is twice the middle, so 4 allows a shift of two pixels. Ink from 10 to
    // 89 would give 99, exactly the width less one.
    EXPECT_LE(std::abs((left + right) - (q.width() - 1)), 4) << "centred across";
    // Looser than across, since the height of the ink depends on which letters rise or descend.
    EXPECT_LE(std::abs((top + bottom) - (q.height() - 1)), 8) << "centred down";
}

// A figure in a circle that does not fill the picture is centred in the circle, not the picture:
// the step tabs' numbers, as the movie editor's description draws them, at both scales.
TEST(ArtworkRender, ALabelIsCentredInTheBoxItIsGiven) {
    App();
    // Reads the real description from the source tree, so moving the tabs' circles or renaming
    // those images there means changing the numbers here.
    std::ifstream in(std::string(VARDO_SOURCE_DIR) + "/cineloom/Resources/artwork.txt");
    ASSERT_TRUE(in) << "the movie editor's description";
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const Description d = Parse(text);
    ASSERT_TRUE(d.ok()) << d.error;
    int tabs = 0;
    for (const auto& image : d.images) {
        if (image.name.rfind("tab_step", 0) != 0)
            continue;
        ++tabs;
        // The figure's pixels: where the picture differs from itself drawn without its label.
        auto unlabelled = image;
        std::erase_if(unlabelled.shapes, [](const vardo::artwork::Shape& shape) { return shape.kind == "label"; });
        // Exactly one label must have gone; with none removed the two drawings would be identical,
        // and with several the bounds would span more than the figure.
        ASSERT_EQ(unlabelled.shapes.size() + 1, image.shapes.size()) << image.name;
        for (int scale : {1, 2}) {
            const QImage q = Render(image, image.width * scale, image.height * scale);
            const QImage bare = Render(unlabelled, image.width * scale, image.height * scale);
            int left = q.width(), right = -1, top = q.height(), bottom = -1;
            for (int y = 0; y < q.height(); ++y)
                for (int x = 0; x < q.width(); ++x)
                    if (q.pixel(x, y) != bare.pixel(x, y)) {
                        left = std::min(left, x);
                        right = std::max(right, x);
                        top = std::min(top, y);
                        bottom = std::max(bottom, y);
                    }
            ASSERT_GE(right, 0) << image.name << " drew no figure";
            // Pixel bounds are inclusive, so 1 is added to reach the far edge before halving;
            // dividing by the scale returns to the description's units. Columns 52 to 67 at scale
            // 2 give 120 / 2 / 2 = 30.
            const double middleX = (left + right + 1) / 2.0 / scale, middleY = (top + bottom + 1) / 2.0 / scale;
            EXPECT_NEAR(middleX, 30.0, 1.5) << image.name << " at scale " << scale;
            EXPECT_NEAR(middleY, 16.0, 1.5) << image.name << " at scale " << scale;
            EXPECT_GE(top, 4 * scale) << image.name << " inside the circle, scale " << scale;
            EXPECT_LE(bottom, 28 * scale) << image.name << " inside the circle, scale " << scale;
        }
    }
    // Guards against a loop that matched no names and so checked nothing.
    EXPECT_EQ(tabs, 4);
}

TEST(ArtworkIcon, IconFileCarriesPngMembersTheIconLayerReads) {
    App();
    const auto d = Parse("image t.icns 128\n  ellipse 0 0 64 64 #ff0000\n");
    std::vector<unsigned char> bytes = vardo::artwork::IcnsBytes(Only(d));
    ASSERT_GE(bytes.size(), 8u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "icns");
    // The length is stored high byte first and counts the whole file, including its 8-byte header.
    const size_t total = size_t(bytes[4]) << 24 | size_t(bytes[5]) << 16 | size_t(bytes[6]) << 8 | bytes[7];
    EXPECT_EQ(total, bytes.size());
    std::vector<std::string> members;
    // Each member is a four-letter type, a four-byte length and its data. The condition makes sure
    // a full member header is left before it is read.
    for (size_t pos = 8; pos + 8 <= bytes.size();) {
        size_t length = size_t(bytes[pos + 4]) << 24 | size_t(bytes[pos + 5]) << 16 | size_t(bytes[pos + 6]) << 8 |
                        bytes[pos + 7];
        // The length includes the member's own header. Stopping here also keeps the loop moving: a
        // length of 0 would repeat the same member forever.
        ASSERT_GE(length, 8u);
        members.emplace_back(bytes.begin() + long(pos), bytes.begin() + long(pos) + 4);
        // A PNG signature has one byte before its letters, so they start at 9 from the member's
        // start: 8 of header plus 1.
        EXPECT_EQ(std::string(bytes.begin() + long(pos) + 9, bytes.begin() + long(pos) + 12), "PNG");
        pos += length;
    }
    EXPECT_EQ(members, (std::vector<std::string>{"icp4", "icp5", "ic07", "ic08"}));
    std::vector<UInt8> argb;
    ASSERT_TRUE(vardo::hit::DecodeIconFamily(bytes.data(), bytes.size(), &argb));
    ASSERT_EQ(argb.size(), 32u * 32 * 4);
    // Four bytes a pixel, alpha first, in rows of 32: pixel (8, 8) starts at byte (8 * 32 + 8) * 4
    // = 1056.
    auto px = [&](int x, int y) { return &argb[size_t(y * 32 + x) * 4]; };
    // The circle fills the top left quarter of the 128 square, so at 32 pixels it spans 0 to 16
    // and its centre is (8, 8).
    EXPECT_EQ(px(8, 8)[0], 255) << "opaque inside the circle";
    EXPECT_EQ(px(8, 8)[1], 255);
    EXPECT_EQ(px(8, 8)[2], 0);
    EXPECT_EQ(px(24, 24)[0], 0) << "transparent outside it";
}

TEST(ArtworkTool, WritesPicturesIconsAndCompilableResources) {
    vardo::test::TempFolder dir;
    ASSERT_TRUE(vardo::test::WriteFile(dir.Path("own.r"), "resource 'TEXT' (1010) { \"Guidance\" };\n"));
    // Covers each kind of entry: two pictures with an ID, one without an ID or any shapes, and an
    // icon.
    ASSERT_TRUE(vardo::test::WriteFile(dir.Path("art.txt"),
                                       "image one.png 20x10 pict 1000\n  fill #336699\n"
                                       "image two.png 8 pict 2000\n  fill #ffffff\n"
                                       "image plain.png 8\n"
                                       "image tool.icns 32\n  fill #000000\n"));
    ::mkdir(dir.Path("out").c_str(), 0700);
    auto r = vardo::test::RunCommand({ARTWORK_TOOL, dir.Path("art.txt"), "-o", dir.Path("out"), "-r",
                                      dir.Path("out/all.r"), "-m", dir.Path("own.r")});
    ASSERT_EQ(r.status, 0) << r.err;
    QImage one(QString::fromStdString(dir.Path("out/one.png")));
    ASSERT_EQ(one.size(), QSize(20, 10));
    EXPECT_EQ(one.pixel(10, 5), 0xFF336699u);
    EXPECT_TRUE(vardo::test::FileExists(dir.Path("out/plain.png")));
    EXPECT_EQ(vardo::test::ReadFile(dir.Path("out/tool.icns")).substr(0, 4), "icns");

    const std::string text = vardo::test::ReadFile(dir.Path("out/all.r"));
    auto compiled = vardo::rez::Compile(text, "all.r", dir.Path("out"));
    ASSERT_TRUE(compiled.ok) << compiled.error << "\n" << text;
    std::vector<std::pair<std::string, int>> seen;
    for (const auto& rec : compiled.map.resources) {
        // A resource type is four characters packed into one number, the first in the highest
        // byte.
        std::string type{char(rec.type >> 24), char(rec.type >> 16), char(rec.type >> 8), char(rec.type)};
        seen.emplace_back(type, rec.id);
        if (type == "PICT") {
            EXPECT_EQ(rec.data, vardo::test::ReadFile(dir.Path(rec.id == 1000 ? "out/one.png" : "out/two.png")));
        }
    }
    // The merged text's resource comes first, then the pictures in the order described. The
    // picture without an ID and the icon add nothing.
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, int>>{{"TEXT", 1010}, {"PICT", 1000}, {"PICT", 2000}}));
}

TEST(ArtworkTool, RefusedDescriptionNamesTheLineAndLeavesFilesAlone) {
    vardo::test::TempFolder dir;
    ASSERT_TRUE(vardo::test::WriteFile(dir.Path("one.png"), "kept"));
    // The image and its fill are valid and the fault comes last, so this shows that nothing is
    // written before the whole text has been accepted.
    ASSERT_TRUE(vardo::test::WriteFile(dir.Path("art.txt"), "image one.png 20\n  fill #336699\n  blob 1\n"));
    auto r = vardo::test::RunCommand({ARTWORK_TOOL, dir.Path("art.txt"), "-o", dir.path()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("art.txt:line 3: unknown word 'blob'"), std::string::npos) << r.err;
    EXPECT_EQ(vardo::test::ReadFile(dir.Path("one.png")), "kept");
    r = vardo::test::RunCommand({ARTWORK_TOOL, dir.Path("art.txt")});
    // Leaving out -o is a usage error with status 2, distinct from the 1 of a refused description.
    EXPECT_EQ(r.status, 2);
}

} // namespace

namespace {

TEST(ArtworkBuild, DescriptionIsDrawnAndCompiledAtBuildTime) {
    // The folder is set at compile time and must already hold the built sample files; this test
    // draws nothing itself and only reads them.
    const std::string dir = ARTWORK_BUILT;
    QImage picture(QString::fromStdString(dir + "/sample.png"));
    ASSERT_EQ(picture.size(), QSize(64, 48));
    // The mask drops alpha, so only the colour is compared. The point is halfway along the top
    // edge, clear of the corners.
    EXPECT_EQ(picture.pixel(32, 1) & 0xFFFFFFu, 0x40506Au) << "the border";
    std::vector<UInt8> argb;
    const std::string icon = vardo::test::ReadFile(dir + "/sample.icns");
    EXPECT_TRUE(vardo::hit::DecodeIconFamily(reinterpret_cast<const UInt8*>(icon.data()), icon.size(), &argb));
    vardo::files::ResourceMapData map;
    ASSERT_EQ(vardo::files::ParseResourceFork(vardo::test::ReadFile(dir + "/sample.rsrc"), &map), noErr);
    ASSERT_EQ(map.resources.size(), 2u);
    EXPECT_EQ(map.resources[0].type, ResType('TEXT'));
    EXPECT_EQ(map.resources[1].type, ResType('PICT'));
    EXPECT_EQ(map.resources[1].id, 1000);
    // The 'PICT' data must be the picture file byte for byte, so both have to come from the same
    // build.
    EXPECT_EQ(map.resources[1].data, vardo::test::ReadFile(dir + "/sample.png"));
}

} // namespace
