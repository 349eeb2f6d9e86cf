/*
 * Exercises graphics importers and exporters from end to end. Importer tests build JPEG, PNG or
 * TIFF bytes, some with a colour profile or an orientation, pass them in as a file or a handle
 * data reference, and check the reported size and the pixels drawn into a World. An importer is
 * opened first, then given its target world and, where needed, bounds, clip or matrix, then drawn
 * and closed before the data it reads is released. The exporter test goes the other way, from a
 * bitmap context to encoded bytes that each format's own library reads back.
 */
#include "quicktime/tests/compose_fixtures.h"

#include <cmath>

#include <png.h>
#include <tiffio.h>

#include "quicktime/GraphicsExport.h"
#include "quicktime/GraphicsImport.h"
#include "testing/support/FileSpecs.h"

using namespace composetest;

namespace {

constexpr RGB kRed{255, 0, 0}, kBlue{0, 0, 255}, kGreen{0, 255, 0}, kWhite{255, 255, 255};

// The specification of a file the test made.
FSSpec SpecFor(const std::string& path) {
    // Starts as an error, so the check below passes only if the lookup really reports success.
    OSErr found = fnfErr;
    FSSpec spec = vardo::test::SpecOf(path, &found);
    EXPECT_EQ(found, noErr) << path;
    return spec;
}

// Red left half, blue right half, green top rows.
Pixels Marked(int w, int h) {
    Pixels p(w, h, kRed);
    p.Fill(w / 2, 0, w, h, kBlue);
    // Filled last, so that rows 0 and 1 are green across both halves.
    p.Fill(0, 0, w, 2, kGreen);
    return p;
}

// A small ICC profile: a valid header with no tags, then recognisable bytes.
std::vector<UInt8> FakeProfile() {
    // 132 bytes are the 128-byte header and a tag count, which stays zero. The rest is filler.
    std::vector<UInt8> icc(300);
    // Seven is odd, so i * 7 modulo 256 gives a different value for each of the 168 filler bytes.
    // Lost or swapped pieces of the profile therefore show up in a comparison.
    for (size_t i = 132; i < icc.size(); ++i)
        icc[i] = UInt8(i * 7);
    // This must agree with the vector's size, because libpng compares the two when it writes the
    // profile into a PNG.
    icc[2] = 0x01;
    icc[3] = 0x2C;  // size 300, big-endian
    icc[8] = 0x02;  // version 2
    std::memcpy(&icc[12], "mntrRGB XYZ ", 12);
    std::memcpy(&icc[36], "acsp", 4);
    const UInt8 d50[12] = {0, 0, 0xF6, 0xD6, 0, 1, 0, 0, 0, 0, 0xD3, 0x2D};
    std::memcpy(&icc[68], d50, sizeof d50);
    return icc;
}

// A JPEG with an EXIF orientation and an ICC profile, the profile split over two APP2 chunks.
std::vector<UInt8> JPEGWithMetadata(const Pixels& p, UInt16 orientation) {
    std::vector<UInt8> jpeg = EncodeJPEG(p);
    std::vector<UInt8> meta;
    // APP1 Exif: big-endian TIFF header, one IFD entry 0x0112 SHORT.
    std::vector<UInt8> exif{'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1,
                            0x01, 0x12, 0, 3, 0, 0, 0, 1, UInt8(orientation >> 8), UInt8(orientation),
                            0, 0, 0, 0, 0, 0};
    // The segment length includes its own two bytes but not the marker: 32 + 2 = 34.
    meta.insert(meta.end(), {0xFF, 0xE1, UInt8((exif.size() + 2) >> 8), UInt8(exif.size() + 2)});
    meta.insert(meta.end(), exif.begin(), exif.end());
    std::vector<UInt8> icc = FakeProfile();
    for (int chunk = 0; chunk < 2; ++chunk) {
        // Each chunk starts with the identifier and its zero byte, then the chunk number counted
        // from 1 and the total of 2. With 150 profile bytes the body is 164 long and the stored
        // length 166.
        std::vector<UInt8> body{'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0,
                                UInt8(chunk + 1), 2};
        body.insert(body.end(), icc.begin() + chunk * 150, icc.begin() + (chunk + 1) * 150);
        meta.insert(meta.end(), {0xFF, 0xE2, UInt8((body.size() + 2) >> 8), UInt8(body.size() + 2)});
        meta.insert(meta.end(), body.begin(), body.end());
    }
    // Inserted straight after SOI, ahead of the segments the encoder wrote, so that none of those
    // is split.
    jpeg.insert(jpeg.begin() + 2, meta.begin(), meta.end());
    return jpeg;
}

std::vector<UInt8> PNGWithProfile(const Pixels& p) {
    std::vector<UInt8> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng delivers the file in pieces, and the callback appends each one to 'out', which it
    // gets back through the io pointer.
    png_set_write_fn(
        png, &out,
        [](png_structp s, png_bytep d, png_size_t n) {
            auto* v = static_cast<std::vector<UInt8>*>(png_get_io_ptr(s));
            v->insert(v->end(), d, d + n);
        },
        nullptr);
    png_set_IHDR(png, info, png_uint_32(p.width), png_uint_32(p.height), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    std::vector<UInt8> icc = FakeProfile();
    // The profile must be set before png_write_info, which writes the chunks that come ahead of
    // the image data.
    png_set_iCCP(png, info, "test", 0, icc.data(), png_uint_32(icc.size()));
    png_write_info(png, info);
    // One row of R,G,B is reused for every line. The + 1 in the copy below skips the alpha byte,
    // as the PNG is declared without alpha.
    std::vector<UInt8> row(size_t(p.width) * 3);
    for (int y = 0; y < p.height; ++y) {
        for (int x = 0; x < p.width; ++x)
            std::memcpy(&row[size_t(x) * 3], &p.argb[size_t((y * p.width + x) * 4 + 1)], 3);
        png_write_row(png, row.data());
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

void WriteTIFFWithProfile(const std::string& path, const Pixels& p) {
    TIFF* t = TIFFOpen(path.c_str(), "w");
    // A failure here leaves only this helper; the calling test goes on and then fails on the file.
    ASSERT_NE(t, nullptr);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, p.width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, p.height);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    std::vector<UInt8> icc = FakeProfile();
    // TIFFSetField is variadic, so nothing converts its arguments: the profile length has to be
    // passed as exactly 32 bits, followed by the pointer.
    TIFFSetField(t, TIFFTAG_ICCPROFILE, uint32_t(icc.size()), icc.data());
    std::vector<UInt8> row(size_t(p.width) * 3);
    for (int y = 0; y < p.height; ++y) {
        for (int x = 0; x < p.width; ++x)
            std::memcpy(&row[size_t(x) * 3], &p.argb[size_t((y * p.width + x) * 4 + 1)], 3);
        TIFFWriteScanline(t, row.data(), uint32_t(y), 0);
    }
    TIFFClose(t);
}

} // namespace

TEST(ComposeGraphicsImport, EachFormatFromAFile) {
    TempDir dir;
    Pixels picture = Marked(16, 8);
    // Orientation 1 means stored upright. The metadata is there for the profile, which this test
    // reads back from each format.
    WriteFile(dir.Path("a.jpg"), JPEGWithMetadata(picture, 1));
    WriteFile(dir.Path("b.png"), PNGWithProfile(picture));
    WriteTIFFWithProfile(dir.Path("c.tif"), picture);
    struct Case {
        const char* file;
        OSType codec;
        int tolerance;
    } cases[] = {{"a.jpg", kJPEGCodecType, 12}, {"b.png", kPNGCodecType, 0}, {"c.tif", kTIFFCodecType, 0}};
    for (const Case& c : cases) {
        FSSpec spec = SpecFor(dir.Path(c.file));
        GraphicsImportComponent gi = nullptr;
        ASSERT_EQ(GetGraphicsImporterForFile(&spec, &gi), noErr) << c.file;
        ASSERT_NE(gi, nullptr);
        Rect natural;
        ASSERT_EQ(GraphicsImportGetNaturalBounds(gi, &natural), noErr);
        EXPECT_EQ(natural.right, 16);
        EXPECT_EQ(natural.bottom, 8);
        ImageDescriptionHandle desc = nullptr;
        ASSERT_EQ(GraphicsImportGetImageDescription(gi, &desc), noErr);
        EXPECT_EQ((*desc)->cType, c.codec) << c.file;
        EXPECT_EQ((*desc)->width, 16);
        DisposeHandle(reinterpret_cast<Handle>(desc));

        Handle profile = nullptr;
        ASSERT_EQ(GraphicsImportGetColorSyncProfile(gi, &profile), noErr);
        ASSERT_NE(profile, nullptr) << c.file;
        std::vector<UInt8> icc = FakeProfile();
        // For the JPEG this also shows that the two 150-byte chunks were joined; the byte
        // comparison after it shows that they are in order.
        ASSERT_EQ(size_t(GetHandleSize(profile)), icc.size()) << c.file;
        EXPECT_EQ(std::memcmp(*profile, icc.data(), icc.size()), 0) << c.file;
        // The profile comes back in a handle that the caller must dispose of, like the description
        // above.
        DisposeHandle(profile);

        // Drawn twice the size at an offset, high quality; pixels outside stay untouched.
        World w(40, 24);
        w.Fill(kWhite);
        // Top 4, left 4, bottom 20, right 36: a 32 x 16 area for a 16 x 8 picture.
        Rect bounds{4, 4, 20, 36};
        ASSERT_EQ(GraphicsImportSetBoundsRect(gi, &bounds), noErr);
        ASSERT_EQ(GraphicsImportSetQuality(gi, codecHighQuality), noErr);
        ASSERT_EQ(GraphicsImportSetGWorld(gi, w.gw, nullptr), noErr);
        ASSERT_EQ(GraphicsImportDraw(gi), noErr);
        // World (8, 14) maps back to ((8-4)/2, (14-4)/2) = (2, 5), in the red half below the green
        // rows. (30, 14) maps to (13, 5) in the blue half, and (8, 5) falls in row 0, which is
        // green.
        EXPECT_TRUE(Close(w.At(8, 14), kRed, c.tolerance)) << c.file << Show(w.At(8, 14));
        EXPECT_TRUE(Close(w.At(30, 14), kBlue, c.tolerance)) << c.file << Show(w.At(30, 14));
        EXPECT_TRUE(Close(w.At(8, 5), kGreen, c.tolerance)) << c.file << Show(w.At(8, 5));
        // Column 2 is left of the area and column 37 right of it, since 36 is already the first
        // column outside.
        EXPECT_EQ(Show(w.At(2, 10)), Show(kWhite));
        EXPECT_EQ(Show(w.At(37, 10)), Show(kWhite));

        CGImageRef image = nullptr;
        // The image has the stored 16 x 8 size, although the bounds set for drawing are twice as
        // large.
        ASSERT_EQ(GraphicsImportCreateCGImage(gi, &image, 0), noErr);
        EXPECT_EQ(CGImageGetWidth(image), 16u);
        EXPECT_EQ(CGImageGetHeight(image), 8u);
        CGImageRelease(image);
        CloseComponent(gi);
    }
}

TEST(ComposeGraphicsImport, ClipLimitsTheDrawing) {
    Handle bytes = NewHandle(0);
    std::vector<UInt8> png = PNGWithProfile(Pixels(8, 8, kRed));
    PtrAndHand(png.data(), bytes, long(png.size()));
    Handle ref = nullptr;
    // A 'hndl' data reference is a handle whose content is another handle, so the value of 'bytes'
    // is copied into it, not the PNG data.
    PtrToHand(&bytes, &ref, sizeof bytes);
    GraphicsImportComponent gi = nullptr;
    ASSERT_EQ(GetGraphicsImporterForDataRef(ref, 'hndl', &gi), noErr);
    RgnHandle clip = NewRgn();
    // SetRectRgn takes left, top, right, bottom, unlike the order in Rect: this is the left four
    // columns.
    SetRectRgn(clip, 0, 0, 4, 8);
    ASSERT_EQ(GraphicsImportSetClip(gi, clip), noErr);
    // The region is gone before the drawing starts, so the test also requires that the importer
    // does not depend on the caller's copy.
    DisposeRgn(clip);
    World w(8, 8);
    w.Fill(kWhite);
    GraphicsImportSetGWorld(gi, w.gw, nullptr);
    ASSERT_EQ(GraphicsImportDraw(gi), noErr);
    EXPECT_EQ(Show(w.At(2, 4)), Show(kRed));
    EXPECT_EQ(Show(w.At(6, 4)), Show(kWhite));
    // The importer is closed before the handles that hold its data are disposed of.
    CloseComponent(gi);
    DisposeHandle(ref);
    DisposeHandle(bytes);
}

// An importer over bytes in memory, through a handle data reference; closed with its handles.
struct MemoryImporter {
    Handle bytes = NewHandle(0);
    Handle ref = nullptr;
    GraphicsImportComponent gi = nullptr;
    OSErr err = noErr;
    explicit MemoryImporter(const std::vector<UInt8>& data) {
        PtrAndHand(data.data(), bytes, long(data.size()));
        PtrToHand(&bytes, &ref, sizeof bytes);
        // The result is kept for the test to check, because gtest's ASSERT macros cannot be used
        // in a constructor.
        err = GetGraphicsImporterForDataRef(ref, 'hndl', &gi);
    }
    ~MemoryImporter() {
        // gi is still null when no importer was found. When there is one, it has to go before the
        // handles it reads from.
        if (gi)
            CloseComponent(gi);
        DisposeHandle(ref);
        DisposeHandle(bytes);
    }
};

// A JPEG drawn at its own size into a world that holds it is decoded straight into the world's
// rows; the pixels are those of decoding first and copying (here forced by a clip that covers
// everything), in a world of the picture's size, a wider one, and one whose origin moved.
TEST(ComposeGraphicsImport, AJPEGDecodedStraightIntoTheWorldMatchesDecodeThenCopy) {
    Pixels picture = Marked(37, 21);
    // Replaces every marked pixel with a gradient, so that a shift by a single row or column
    // changes the result. The largest values are 216, 220 and 224, so none wraps around in a byte.
    for (int y = 0; y < 21; ++y)
        for (int x = 0; x < 37; ++x)
            picture.Fill(x, y, x + 1, y + 1, RGB{UInt8(x * 6), UInt8(y * 11), UInt8((x + y) * 4)});
    // Halved chroma on an odd-sized picture gives incomplete chroma cells at the right and bottom
    // edges, where two decoding paths could most easily differ.
    const std::vector<UInt8> jpeg = EncodeJPEG(picture, 90, TJSAMP_420);
    struct Case {
        const char* what;
        int w, h;
        short originH, originV;
    } cases[] = {{"the picture's size", 37, 21, 0, 0}, {"wider, odd rows", 53, 30, 0, 0}, {"origin moved", 60, 40, -5, -7}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::vector<UInt8>> results;
        // The order fixes the meaning of the results: index 0 is the unclipped drawing, index 1
        // the clipped one.
        for (bool clipped : {false, true}) {
            MemoryImporter importer(jpeg);
            ASSERT_EQ(importer.err, noErr);
            GraphicsImportComponent gi = importer.gi;
            if (clipped) {
                RgnHandle all = NewRgn();
                // Wide enough to contain each case's port, moved origin included, so the clip
                // hides nothing.
                SetRectRgn(all, -100, -100, 200, 200);
                ASSERT_EQ(GraphicsImportSetClip(gi, all), noErr);
                DisposeRgn(all);
            }
            World w(c.w, c.h);
            w.Fill(kWhite);
            CGrafPtr old;
            GDHandle dev;
            // SetOrigin works on the current port, so the world is made current for that one call
            // and the former port is restored.
            GetGWorld(&old, &dev);
            SetGWorld(w.gw, nullptr);
            SetOrigin(c.originH, c.originV);
            SetGWorld(old, dev);
            GraphicsImportSetGWorld(gi, w.gw, nullptr);
            ASSERT_EQ(GraphicsImportDraw(gi), noErr);
            const PixMap& pm = **GetGWorldPixMap(w.gw);
            // Takes c.w * 4 bytes from each row and leaves out the padding up to rowBytes, whose
            // content says nothing about the picture.
            std::vector<UInt8> rows;
            for (int y = 0; y < c.h; ++y)
                rows.insert(rows.end(), reinterpret_cast<const UInt8*>(pm.baseAddr) + y * pm.rowBytes,
                            reinterpret_cast<const UInt8*>(pm.baseAddr) + y * pm.rowBytes + c.w * 4);
            results.push_back(rows);
        }
        EXPECT_TRUE(results[0] == results[1]) << "straight decode differs from decode then copy";
        // The picture landed at the port's (0, 0), white around it.
        const int x0 = -c.originH, y0 = -c.originV;
        const UInt8* corner = &results[0][size_t((y0 * c.w + x0) * 4)];
        EXPECT_EQ(corner[0], 0xFF) << "opaque";
        // False when the world is just as wide as the picture. Otherwise column x0 + 40 is beyond
        // the picture's last column, x0 + 36, and must still be white.
        if (c.w > 37 + x0) {
            EXPECT_EQ(results[0][size_t((y0 * c.w + x0 + 40) * 4 + 1)], 0xFF) << "white beside it";
        }
    }
}

TEST(ComposeGraphicsImport, PicturesTooLargeToDecodeStillTellTheirSize) {
    // JPEGs whose frame header states a size beyond what the layer decodes: the natural
    // bounds are that size (capped at the largest rectangle side), so that a caller can
    // refuse them as too large; drawing fails cleanly.
    struct Case {
        UInt16 width, height;
        short right, bottom;
    } cases[] = {{12000, 12000, 12000, 12000}, {40000, 100, 32767, 100}};
    for (const Case& c : cases) {
        std::vector<UInt8> jpeg = EncodeJPEG(Pixels(16, 16, kRed));
        // Searches for the baseline frame header (0xFF 0xC0) byte by byte. The limit of sof + 9
        // keeps the size bytes patched below inside the vector.
        size_t sof = 2;
        while (sof + 9 < jpeg.size() && !(jpeg[sof] == 0xFF && jpeg[sof + 1] == 0xC0))
            ++sof;
        ASSERT_LT(sof + 9, jpeg.size());
        // Height comes before width, high byte first: 12000 is written as 0x2E, 0xE0.
        jpeg[sof + 5] = UInt8(c.height >> 8);
        jpeg[sof + 6] = UInt8(c.height);
        jpeg[sof + 7] = UInt8(c.width >> 8);
        jpeg[sof + 8] = UInt8(c.width);
        MemoryImporter importer(jpeg);
        ASSERT_EQ(importer.err, noErr);
        GraphicsImportComponent gi = importer.gi;
        Rect natural{};
        EXPECT_EQ(GraphicsImportGetNaturalBounds(gi, &natural), noErr) << c.width;
        EXPECT_EQ(natural.right, c.right) << c.width;
        EXPECT_EQ(natural.bottom, c.bottom) << c.width;
        ImageDescriptionHandle desc = nullptr;
        EXPECT_EQ(GraphicsImportGetImageDescription(gi, &desc), noErr);
        if (desc) {
            EXPECT_EQ((*desc)->cType, kJPEGCodecType);
        }
        DisposeHandle(reinterpret_cast<Handle>(desc));
        World w(8, 8);
        GraphicsImportSetGWorld(gi, w.gw, nullptr);
        EXPECT_NE(GraphicsImportDraw(gi), noErr) << c.width;  // the data do not hold that picture
    }
}

TEST(ComposeGraphicsImport, LookupWithoutValidationGoesByName) {
    TempDir dir;
    // Begins like none of the image formats, so a lookup that reads the content must reject it
    // whatever the name.
    std::vector<UInt8> junk{1, 2, 3, 4, 5, 6, 7, 8};
    struct Case {
        const char* name;
        bool found;         // by name, without reading
        bool validFound;    // with the content checked
    } cases[] = {
        {"x.jpg", true, false}, {"x.JPEG", true, false}, {"x.png", true, false},
        {"x.tiff", true, false}, {"x.mov", false, false}, {"x.avi", false, false},
        {"x.wav", false, false}, {"noextension", false, false},
    };
    for (const Case& c : cases) {
        WriteFile(dir.Path(c.name), junk);
        FSSpec spec = SpecFor(dir.Path(c.name));
        GraphicsImportComponent gi = nullptr;
        // With 1 as flags the lookup goes by the file name alone, which is why junk in x.jpg still
        // gets an importer.
        OSErr err = GetGraphicsImporterForFileWithFlags(&spec, &gi, 1);
        EXPECT_EQ(err == noErr && gi != nullptr, c.found) << c.name;
        if (gi)
            CloseComponent(gi);
        // Cleared so that the component just closed cannot be taken for a result of the second
        // lookup or be closed twice.
        gi = nullptr;
        err = GetGraphicsImporterForFile(&spec, &gi);
        EXPECT_EQ(err == noErr && gi != nullptr, c.validFound) << c.name;
        if (gi)
            CloseComponent(gi);
    }
    // A real JPEG named like a movie is still found when the content is checked.
    WriteFile(dir.Path("real.mov"), EncodeJPEG(Pixels(4, 4, kRed)));
    // The opposite mismatch to the cases above: the content is good and the name is wrong.
    FSSpec spec = SpecFor(dir.Path("real.mov"));
    GraphicsImportComponent gi = nullptr;
    EXPECT_EQ(GetGraphicsImporterForFile(&spec, &gi), noErr);
    EXPECT_NE(gi, nullptr);
    CloseComponent(gi);
}

TEST(ComposeGraphicsImport, StoredOrientationSixIsDrawnUprightThroughTheMatrix) {
    // An 8 x 4 picture stored sideways with orientation 6 (turn 90 degrees clockwise to view).
    // The importer keeps the stored size; the caller reads the angle and sets the orientation
    // matrix: rotate 90, exchange width and height, translate by the new width.
    TempDir dir;
    std::vector<UInt8> jpeg = JPEGWithMetadata(Marked(8, 4), 6);
    EXPECT_EQ(vardo::qt::graphicsimport::ExifOrientation(jpeg.data(), jpeg.size()), 6);
    // The first 30 bytes hold the orientation entry's tag, type and count but end just before its
    // value, so the default of 1 is expected.
    EXPECT_EQ(vardo::qt::graphicsimport::ExifOrientation(jpeg.data(), 30), 1);  // cut short: none
    WriteFile(dir.Path("turned.jpg"), jpeg);
    FSSpec spec = SpecFor(dir.Path("turned.jpg"));
    GraphicsImportComponent gi = nullptr;
    ASSERT_EQ(GetGraphicsImporterForFile(&spec, &gi), noErr);
    Rect natural;
    GraphicsImportGetNaturalBounds(gi, &natural);
    EXPECT_EQ(natural.right, 8);  // stored, not oriented
    EXPECT_EQ(natural.bottom, 4);

    MatrixRecord m;
    SetIdentityMatrix(&m);
    // The rotation takes (x, y) to (-y, x), which lies left of the world. Moving right by the
    // stored height of 4 then gives (4 - y, x). Translating first would turn the offset along with
    // the picture.
    RotateMatrix(&m, Long2Fix(90), 0, 0);
    TranslateMatrix(&m, Long2Fix(natural.bottom), 0);
    GraphicsImportSetMatrix(gi, &m);
    // Width and height are exchanged, 4 x 8 for the stored 8 x 4.
    World w(4, 8);
    GraphicsImportSetGWorld(gi, w.gw, nullptr);
    ASSERT_EQ(GraphicsImportDraw(gi), noErr);
    // The stored left (red) is now at the top, the stored top rows (green) on the right.
    EXPECT_TRUE(Close(w.At(1, 1), kRed, 12)) << Show(w.At(1, 1));
    // World pixel (1, 6) comes from stored column 6, row 2, which is blue; (3, 2) comes from
    // column 2, row 0, which is green.
    EXPECT_TRUE(Close(w.At(1, 6), kBlue, 12)) << Show(w.At(1, 6));
    EXPECT_TRUE(Close(w.At(3, 2), kGreen, 12)) << Show(w.At(3, 2));
    CloseComponent(gi);
}

TEST(ComposeGraphicsExport, OutputReadsBackWithTheFormatsLibraries) {
    // A 16 x 8 premultiplied bitmap: red left half, blue right half.
    CGColorSpaceRef space = CGColorSpaceCreateDeviceRGB();
    // 64 bytes a row are 16 pixels of four bytes, without padding.
    CGContextRef ctx = CGBitmapContextCreate(nullptr, 16, 8, 8, 64, space,
                                             kCGImageAlphaPremultipliedFirst);
    ASSERT_NE(ctx, nullptr);
    // The picture changes only from left to right, so the two colour checks at the end do not
    // depend on the row order.
    Pixels p(16, 8, kRed);
    p.Fill(8, 0, 16, 8, kBlue);
    CGImageRef image = vardo::qd::cgimage::FromARGB(p.argb.data(), 64, 16, 8, false);
    CGContextDrawImage(ctx, CGRectMake(0, 0, 16, 8), image);
    CGImageRelease(image);
    TempDir dir;

    for (OSType format : {OSType('JPEG'), OSType('TIFF'), OSType('PNGf')}) {
        GraphicsExportComponent ge = nullptr;
        ASSERT_EQ(OpenADefaultComponent(GraphicsExporterComponentType, format, &ge), noErr);
        Handle out = NewHandle(0);
        Handle ref = nullptr;
        // The reference holds the handle 'out' itself, so the test can read the encoded bytes
        // through 'out' afterwards.
        PtrToHand(&out, &ref, sizeof out);
        ASSERT_EQ(GraphicsExportSetInputCGBitmapContext(ge, ctx), noErr);
        ASSERT_EQ(GraphicsExportSetOutputDataReference(ge, ref, 'hndl'), noErr);
        unsigned long size = 0;
        ASSERT_EQ(GraphicsExportDoExport(ge, &size), noErr);
        // 'out' began empty, so the size the exporter reports must be the handle's whole size.
        ASSERT_EQ(size, size_t(GetHandleSize(out)));
        // Copied while the handle still exists; the readers below work on the copy only.
        std::vector<UInt8> bytes(reinterpret_cast<UInt8*>(*out), reinterpret_cast<UInt8*>(*out) + size);
        CloseComponent(ge);
        DisposeHandle(ref);
        DisposeHandle(out);

        // Each branch below fills this same packed R,G,B buffer, so one set of checks serves the
        // three formats.
        std::vector<UInt8> rgb(16 * 8 * 3);
        if (format == 'JPEG') {
            tjhandle tj = tjInitDecompress();
            ASSERT_EQ(tjDecompress2(tj, bytes.data(), (unsigned long)bytes.size(), rgb.data(), 16, 0, 8,
                                    TJPF_RGB, 0),
                      0);
            tjDestroy(tj);
        } else if (format == 'TIFF') {
            WriteFile(dir.Path("out.tif"), bytes);
            TIFF* t = TIFFOpen(dir.Path("out.tif").c_str(), "r");
            ASSERT_NE(t, nullptr);
            std::vector<uint32_t> raster(16 * 8);
            // The orientation is given because libtiff's plain RGBA reader puts the bottom row
            // first.
            ASSERT_TRUE(TIFFReadRGBAImageOriented(t, 16, 8, raster.data(), ORIENTATION_TOPLEFT, 0));
            TIFFClose(t);
            for (size_t i = 0; i < raster.size(); ++i) {
                // libtiff packs a pixel into one 32-bit word, and its macros take the channels out
                // by value, whatever the machine's byte order.
                rgb[i * 3] = UInt8(TIFFGetR(raster[i]));
                rgb[i * 3 + 1] = UInt8(TIFFGetG(raster[i]));
                rgb[i * 3 + 2] = UInt8(TIFFGetB(raster[i]));
            }
        } else {
            png_image img{};
            img.version = PNG_IMAGE_VERSION;
            ASSERT_TRUE(png_image_begin_read_from_memory(&img, bytes.data(), bytes.size()));
            EXPECT_EQ(img.width, 16u);
            // Has to come between the two calls: beginning the read sets the format to the file's
            // own, and finishing it converts to the one chosen here.
            img.format = PNG_FORMAT_RGB;
            ASSERT_TRUE(png_image_finish_read(&img, nullptr, rgb.data(), 0, nullptr));
        }
        // Only JPEG is lossy; TIFF and PNG must give back the exact colours.
        const int tolerance = format == 'JPEG' ? 16 : 0;
        auto at = [&](int x, int y) {
            return RGB{rgb[size_t((y * 16 + x) * 3)], rgb[size_t((y * 16 + x) * 3 + 1)],
                       rgb[size_t((y * 16 + x) * 3 + 2)]};
        };
        EXPECT_TRUE(Close(at(2, 4), kRed, tolerance)) << Show(at(2, 4));
        EXPECT_TRUE(Close(at(13, 4), kBlue, tolerance)) << Show(at(13, 4));
    }
    CGContextRelease(ctx);
    CGColorSpaceRelease(space);
}
