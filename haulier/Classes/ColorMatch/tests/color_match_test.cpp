// The colour-matched preview: pictures matched from Adobe RGB, sRGB or their own embedded
// profile into the display's profile, compared with LittleCMS's own calculator (transicc) on
// the system's free profiles; the fall-backs when a profile or the match is missing; the
// picture's pixel order; the document reused for many pictures.
#include "haulier/Classes/ColorMatch/ColorMatchGlobals.h"
#include "haulier/Classes/ColorMatch/ColorSyncUtils.h"
#include "haulier/Classes/ColorMatch/ConcatProfileSet.h"
#include "haulier/Classes/ColorMatch/MyDocument.h"
#include "haulier/Classes/ColorMatch/Utils.h"

#include "testing/support/MissingTool.h"
#include "testing/support/TestSupport.h"

#include <QBuffer>
#include <QColor>
#include <QImage>

#include <gtest/gtest.h>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VARDO_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define VARDO_ASAN 1
#endif
#ifdef VARDO_ASAN
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

#include <unistd.h>

#include <cmath>
#include <sstream>

namespace {

using vardo::test::RunCommand;
using vardo::test::TempFolder;

const std::string kIcc = "/usr/share/color/icc/";
const std::string kSRGB = kIcc + "sRGB.icc";
const std::string kAdobe = kIcc + "compatibleWithAdobeRGB1998.icc";
const std::string kLStar = kIcc + "LStar-RGB.icc";

// Colours where the spaces differ: saturated primaries, a skin tone, a dark and a light grey.
const QColor kPatches[] = {QColor(220, 30, 40), QColor(30, 200, 60), QColor(40, 60, 210),
                           QColor(230, 180, 150), QColor(50, 50, 50), QColor(200, 200, 200)};
constexpr int kPatch = 16;

// A JPEG of flat patches, optionally carrying an ICC profile in an APP2 segment.
std::string MakeJpeg(const TempFolder& dir, const std::string& name, const std::string& profilePath = "") {
    QImage image(kPatch * 6, kPatch, QImage::Format_RGB32);
    for (int i = 0; i < 6; ++i)
        for (int y = 0; y < kPatch; ++y)
            for (int x = 0; x < kPatch; ++x)
                image.setPixelColor(i * kPatch + x, y, kPatches[i]);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, "JPEG", 100));
    std::string jpeg(bytes.constData(), size_t(bytes.size()));
    if (!profilePath.empty()) {
        std::vector<uint8_t> icc = vardo::test::ReadBytes(profilePath);
        EXPECT_FALSE(icc.empty());
        std::string app2 = "\xFF\xE2";
        const size_t length = 2 + 12 + 2 + icc.size();
        app2 += char(length >> 8);
        app2 += char(length & 0xFF);
        app2 += std::string("ICC_PROFILE\0", 12);
        app2 += '\x01';
        app2 += '\x01';
        app2.append(icc.begin(), icc.end());
        jpeg.insert(2, app2);
    }
    const std::string path = dir.Path(name);
    EXPECT_TRUE(vardo::test::WriteFile(path, jpeg));
    return path;
}

// The picture's pixels as the importer decodes them, A,R,G,B.
std::vector<uint8_t> Decoded(const std::string& path, Rect* bounds) {
    auto importer = New<GraphicsImporterImage>();
    EXPECT_TRUE(importer->initGraphicsImporterImage(path));
    EXPECT_EQ(importer->imageMacRect(bounds), noErr);
    GWorldPtr world = nullptr;
    EXPECT_EQ(Utils::AllocateGWorld(*bounds, &world), noErr);
    EXPECT_EQ(importer->drawImageToGWorld(world), noErr);
    PixMapHandle pm = GetGWorldPixMap(world);
    const long w = bounds->right - bounds->left, h = bounds->bottom - bounds->top;
    std::vector<uint8_t> out(size_t(w * h * 4));
    for (long y = 0; y < h; ++y)
        std::memcpy(out.data() + y * w * 4, GetPixBaseAddr(pm) + y * GetPixRowBytes(pm), size_t(w * 4));
    DisposeGWorld(world);
    return out;
}

// What transicc makes of each patch's centre pixel between two profiles, perceptual intent.
std::vector<std::array<int, 3>> Transicc(const std::vector<uint8_t>& argb, long width, const std::string& from,
                                         const std::string& to, const TempFolder& dir) {
    std::ostringstream input;
    for (int i = 0; i < 6; ++i) {
        const uint8_t* p = &argb[size_t((kPatch / 2 * width + i * kPatch + kPatch / 2) * 4)];
        input << int(p[1]) << ' ' << int(p[2]) << ' ' << int(p[3]) << '\n';
    }
    EXPECT_TRUE(vardo::test::WriteFile(dir.Path("in.txt"), input.str()));
    auto r = RunCommand({"sh", "-c", "transicc -i \"$0\" -o \"$1\" -t 0 -n < \"$2\"", from, to, dir.Path("in.txt")});
    EXPECT_TRUE(r.ok()) << r.err;
    std::vector<std::array<int, 3>> out;
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream values(line);
        double v[3];
        if (values >> v[0] >> v[1] >> v[2])
            out.push_back({int(std::lround(v[0])), int(std::lround(v[1])), int(std::lround(v[2]))});
    }
    return out;
}

std::string FileURL(const std::string& path) { return "file://" + path; }

size_t LiveHeapBytes() {
#ifdef VARDO_ASAN
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

class ColorMatch : public ::testing::Test {
protected:
    void SetUp() override {
        if (access(kSRGB.c_str(), R_OK) != 0 || access(kAdobe.c_str(), R_OK) != 0 || access(kLStar.c_str(), R_OK) != 0)
            VARDO_MISSING_TOOL() << "needs the free ICC profiles (icc-profiles-free)";
        if (!vardo::test::ToolInstalled("transicc"))
            VARDO_MISSING_TOOL() << "needs transicc (liblcms2-utils)";
        gAdobeRGBICCProfilePath = NSString::stringWithUTF8String(FileURL(kAdobe).c_str());
        gSRGBICCProfilePath = NSString::stringWithUTF8String(FileURL(kSRGB).c_str());
        gbColorMatching = true;
    }
    void TearDown() override {
        vardo::colorsync::SetDisplayProfileSource(nullptr);
        gAdobeRGBICCProfilePath = nullptr;
        gSRGBICCProfilePath = nullptr;
        gbColorMatching = false;
    }
    void Display(const std::string& path) {
        vardo::colorsync::SetDisplayProfileSource([path] { return path; });
    }
    TempFolder dir;
};

// Each colour-space code picks its source profile; the display's profile is the destination;
// a missing source profile falls back to sRGB. Every patch as transicc gives it, within one
// level; alpha stays opaque.
TEST_F(ColorMatch, MatchesFromThePicturesColourSpaceIntoTheDisplaysProfile) {
    const std::string plain = MakeJpeg(dir, "plain.jpg");
    const std::string embedded = MakeJpeg(dir, "embedded.jpg", kLStar);
    struct Case {
        const char* what;
        UInt16 code;
        const std::string& file;
        std::string display;    // "" : no colour daemon, sRGB
        std::string adobeSetting;
        std::string expectFrom;
        std::string expectTo;
    } cases[] = {
        {"code 2, Adobe RGB", 2, plain, kSRGB, FileURL(kAdobe), kAdobe, kSRGB},
        {"code 1, sRGB", 1, plain, kAdobe, FileURL(kAdobe), kSRGB, kAdobe},
        {"another code, sRGB", 7, plain, kLStar, FileURL(kAdobe), kSRGB, kLStar},
        {"0xFF, the embedded profile", 0xFF, embedded, kAdobe, FileURL(kAdobe), kLStar, kAdobe},
        {"0xFF without a profile: sRGB", 0xFF, plain, kAdobe, FileURL(kAdobe), kSRGB, kAdobe},
        {"a missing profile file: sRGB", 2, plain, kAdobe, FileURL(dir.Path("gone.icc")), kSRGB, kAdobe},
        {"no colour daemon: to sRGB", 2, plain, "", FileURL(kAdobe), kAdobe, kSRGB},
        {"sRGB to an sRGB display", 1, plain, kSRGB, FileURL(kAdobe), kSRGB, kSRGB},
    };
    auto document = New<MyDocument>();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Display(c.display);
        gAdobeRGBICCProfilePath = NSString::stringWithUTF8String(c.adobeSetting.c_str());
        ASSERT_TRUE(document->readFromFile(c.file, nullptr, 0x3801, c.code));
        NSImage* image = document->nsimage();
        ASSERT_NE(image, nullptr);
        const QImage matched = image->qimage().convertToFormat(QImage::Format_RGBA8888);
        ASSERT_EQ(matched.width(), kPatch * 6);
        ASSERT_EQ(matched.height(), kPatch);
        EXPECT_EQ(image->size().width, kPatch * 6);

        Rect bounds{};
        const std::vector<uint8_t> source = Decoded(c.file, &bounds);
        const auto expected = Transicc(source, kPatch * 6, c.expectFrom, c.expectTo, dir);
        ASSERT_EQ(expected.size(), 6u);
        for (int i = 0; i < 6; ++i) {
            const uchar* px = matched.constScanLine(kPatch / 2) + (i * kPatch + kPatch / 2) * 4;
            for (int ch = 0; ch < 3; ++ch)
                EXPECT_LE(std::abs(int(px[ch]) - expected[size_t(i)][size_t(ch)]), 1)
                    << "patch " << i << " channel " << ch << " got " << int(px[ch]) << " want "
                    << expected[size_t(i)][size_t(ch)];
            EXPECT_EQ(px[3], 255);
        }
    }
}

// Files that are no picture, or no file at all, make nothing and leave no image behind.
TEST_F(ColorMatch, AFileTheImporterCannotReadGivesNoImage) {
    auto document = New<MyDocument>();
    ASSERT_TRUE(document->readFromFile(MakeJpeg(dir, "good.jpg"), nullptr, 0x3801, 1));
    ASSERT_NE(document->nsimage(), nullptr);
    ASSERT_TRUE(vardo::test::WriteFile(dir.Path("words.jpg"), std::string("only words, no picture\n")));
    std::string truncated = vardo::test::ReadFile(MakeJpeg(dir, "whole.jpg")).substr(0, 40);
    ASSERT_TRUE(vardo::test::WriteFile(dir.Path("cut.jpg"), truncated));
    for (const std::string& path : {dir.Path("words.jpg"), dir.Path("missing.jpg"), dir.path(), dir.Path("cut.jpg")}) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(document->readFromFile(path, nullptr, 0x3801, 1));
        EXPECT_EQ(document->nsimage(), nullptr);
    }
}

// A world that cannot be built shows the picture unmatched, never a blank one.
TEST_F(ColorMatch, AFailedMatchShowsThePictureUnmatched) {
    // A display "profile" that is a grey profile cannot take RGB pixels.
    Display(kIcc + "Gray.icc");
    auto document = New<MyDocument>();
    const std::string path = MakeJpeg(dir, "plain.jpg");
    ASSERT_TRUE(document->readFromFile(path, nullptr, 0x3801, 1));
    ASSERT_NE(document->nsimage(), nullptr);
    const QImage shown = document->nsimage()->qimage().convertToFormat(QImage::Format_RGBA8888);
    Rect bounds{};
    const std::vector<uint8_t> source = Decoded(path, &bounds);
    for (int i = 0; i < 6; ++i) {
        const uchar* px = shown.constScanLine(kPatch / 2) + (i * kPatch + kPatch / 2) * 4;
        const uint8_t* src = &source[size_t((kPatch / 2 * kPatch * 6 + i * kPatch + kPatch / 2) * 4)];
        EXPECT_EQ(int(px[0]), int(src[1]));
        EXPECT_EQ(int(px[1]), int(src[2]));
        EXPECT_EQ(int(px[2]), int(src[3]));
    }
}

// The buffer's A,R,G,B bytes become R,G,B,A in the picture, row by row past the row padding.
TEST(ColorMatchUtils, BufferPixelsBecomeRGBASamples) {
    Rect bounds{0, 0, 2, 3};  // top, left, bottom, right: 3 wide, 2 high
    GWorldPtr world = nullptr;
    ASSERT_EQ(Utils::AllocateGWorld(bounds, &world), noErr);
    PixMapHandle pm = GetGWorldPixMap(world);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) {
            uint8_t* p = reinterpret_cast<uint8_t*>(GetPixBaseAddr(pm)) + y * GetPixRowBytes(pm) + x * 4;
            p[0] = uint8_t(0x10 + x);  // alpha
            p[1] = uint8_t(0x20 + y);  // red
            p[2] = uint8_t(0x30 + x + y);
            p[3] = 0x40;
        }
    Ref<NSImage> image = Utils::gworldToNSImage(world);
    ASSERT_TRUE(image);
    const QImage q = image->qimage().convertToFormat(QImage::Format_RGBA8888);
    ASSERT_EQ(q.width(), 3);
    ASSERT_EQ(q.height(), 2);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) {
            const uchar* px = q.constScanLine(y) + x * 4;
            // The picture is not premultiplied: the samples come back as stored.
            EXPECT_EQ(px[0], 0x20 + y);
            EXPECT_EQ(px[1], 0x30 + x + y);
            EXPECT_EQ(px[2], 0x40);
            EXPECT_EQ(px[3], 0x10 + x);
        }
    DisposeGWorld(world);
    EXPECT_FALSE(Utils::gworldToNSImage(nullptr));
}

// Default modes are looked up again each time; a handed-in profile is kept.
TEST_F(ColorMatch, DefaultModesAreLookedUpAgainAndHandedInProfilesKept) {
    auto set = New<ConcatProfileSet>();
    EXPECT_EQ(set->sourceMode(), OSType('sRGB'));
    EXPECT_EQ(set->destinationMode(), OSType('dply'));
    Display(kAdobe);
    CMProfileRef first = set->destModeProfile();
    ASSERT_NE(first, nullptr);
    CWDisposeColorWorld([&] {
        CMWorldRef w = nullptr;
        EXPECT_EQ(set->buildColorWorld(&w), noErr);
        return w;
    }());
    Display(kLStar);
    CMProfileRef second = set->destModeProfile();
    EXPECT_NE(first, second) << "the display's profile is asked for again";

    CMProfileRef adobe = nullptr;
    ASSERT_EQ(ColorSyncUtils::openProfileFromNSStringPath(kAdobe, &adobe), noErr);
    set->setSrcModeAndProfile('othr', adobe);
    EXPECT_EQ(set->srcModeProfile(), adobe);
    EXPECT_EQ(set->srcModeProfile(), adobe);
    CMCloseProfile(adobe);  // the set holds its own reference
    EXPECT_EQ(set->srcModeProfile(), adobe);
    EXPECT_EQ(set->buildColorWorld(nullptr), -1);

    CMProfileRef none = nullptr;
    EXPECT_NE(ColorSyncUtils::openProfileFromNSStringPath(dir.Path("missing.icc"), &none), noErr);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(ColorSyncUtils::openProfileFromNSStringPath(kSRGB, nullptr), -1);
}

// The pixel maps of 16 and 32 bits are the two bitmap spaces; other depths are refused.
TEST(ColorMatchUtils, PixelMapsBecomeBitmapsOfTheirDepth) {
    struct Case {
        SInt16 depth;
        OSStatus status;
        UInt32 space;
    } cases[] = {{32, noErr, 0x1881}, {16, noErr, 0x0501}, {24, paramErr, 0}, {1, paramErr, 0}};
    for (const Case& c : cases) {
        PixMap map{};
        map.bounds = Rect{2, 3, 12, 23};
        map.rowBytes = 96;
        map.pixelSize = c.depth;
        PixMapPtr master = &map;
        CMBitmap bm{};
        EXPECT_EQ(ColorSyncUtils::PixMapToCMBitMap(&master, &bm), c.status) << c.depth;
        EXPECT_EQ(bm.space, c.space) << c.depth;
        if (c.status == noErr) {
            EXPECT_EQ(bm.width, 20);
            EXPECT_EQ(bm.height, 10);
            EXPECT_EQ(bm.rowBytes, 96);
        }
    }
    EXPECT_EQ(ColorSyncUtils::colorMatchSrcOffscreenToDestOffscreen(nullptr, nullptr, nullptr), -1);
}

// One document for a long import: each picture gives back what the previous one made.
TEST_F(ColorMatch, ADocumentReusedForFiftyPicturesKeepsItsMemoryFlat) {
    Display(kAdobe);
    const std::string path = MakeJpeg(dir, "plain.jpg", kLStar);
    auto document = New<MyDocument>();
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(document->readFromFile(path, nullptr, 0x3801, UInt16(i % 2 ? 0xFF : 2)));
    const size_t settled = LiveHeapBytes();
    for (int i = 0; i < 50; ++i)
        ASSERT_TRUE(document->readFromFile(path, nullptr, 0x3801, UInt16(i % 2 ? 0xFF : 2)));
    // One picture's objects are a few tens of kilobytes here; fifty kept would be megabytes.
    EXPECT_LT(LiveHeapBytes(), settled + 256 * 1024);
}

} // namespace
