/*
 * Compresses synthetic pictures to JPEG and Motion JPEG A and checks the results in three ways: by
 * decoding them with libjpeg-turbo and measuring the PSNR against the source, by reading the
 * marker segments byte by byte, and by comparing whole outputs for equality. Two routes are
 * exercised: the direct CompressImage call, which writes into a buffer sized by
 * GetMaxCompressionSize, and the standard compression component, which takes its codec and quality
 * from an atom container and returns new handles. MakePicture, SettingsFor, Decode and PSNR are
 * the shared helpers; worlds, containers and handles are released by the test that obtained them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include <turbojpeg.h>

#include "quicktime/ImageCompression.h"
#include "toolbox/Endian.h"
#include "toolbox/MacMemory.h"

namespace {

// A smooth synthetic picture with some edges, so the codec has real work to do.
GWorldPtr MakePicture(short depth, short width, short height) {
    Rect r{0, 0, height, width};
    GWorldPtr world = nullptr;
    EXPECT_EQ(NewGWorld(&world, depth, &r, nullptr, nullptr, 0), noErr);
    PixMapHandle pm = GetGWorldPixMap(world);
    // Handles 24 and 32 bits, the depths these tests pass: three or four bytes a pixel.
    const int bpp = depth / 8;
    for (int y = 0; y < height; ++y) {
        UInt8* row = reinterpret_cast<UInt8*>(GetPixBaseAddr(pm)) + y * GetPixRowBytes(pm);
        for (int x = 0; x < width; ++x) {
            // Points at red in either layout: a 32-bit pixel has alpha first, which is then
            // px[-1].
            UInt8* px = row + x * bpp + (bpp == 4 ? 1 : 0);
            if (bpp == 4)
                px[-1] = 0xFF;
            // Red ramps across and green ramps down, while blue is a checkerboard of 40-pixel
            // squares that supplies the edges. In a 320-wide picture the last column gets 319 *
            // 255 / 320 = 254.
            px[0] = UInt8(x * 255 / width);
            px[1] = UInt8(y * 255 / height);
            px[2] = UInt8(((x / 40 + y / 40) % 2) ? 200 : 60);
        }
    }
    return world;
}

// PSNR of a decoded RGB picture against the source pixel map.
double PSNR(GWorldPtr world, const std::vector<UInt8>& rgb) {
    PixMapHandle pm = GetGWorldPixMap(world);
    const PixMap& p = **pm;
    // Right and bottom serve as width and height because MakePicture puts the bounds' origin at 0,
    // 0.
    const int w = p.bounds.right, h = p.bounds.bottom, bpp = p.pixelSize / 8;
    double sum = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) {
                // Skips the alpha byte of 32-bit pixels so that c counts red, green and blue, as
                // in the decoded RGB.
                const UInt8* src = reinterpret_cast<const UInt8*>(p.baseAddr) + y * p.rowBytes +
                                   x * bpp + (bpp == 4 ? 1 : 0);
                double d = double(src[c]) - rgb[size_t((y * w + x) * 3 + c)];
                sum += d * d;
            }
    double mse = sum / (double(w) * h * 3);
    return 10 * std::log10(255.0 * 255.0 / mse);
}

std::vector<UInt8> Decode(const UInt8* data, size_t size, int* w, int* h, int* subsamp) {
    tjhandle tj = tjInitDecompress();
    int colorspace = 0;
    // The header is read first because its size determines the output buffer. If it can't be read,
    // the callers' zero width and height leave that buffer empty.
    EXPECT_EQ(tjDecompressHeader3(tj, data, (unsigned long)size, w, h, subsamp, &colorspace), 0)
        << tjGetErrorStr2(tj);
    std::vector<UInt8> rgb(size_t(*w) * size_t(*h) * 3);
    // A pitch of 0 means packed rows, which is what PSNR's (y * w + x) * 3 index expects.
    EXPECT_EQ(tjDecompress2(tj, data, (unsigned long)size, rgb.data(), *w, 0, *h, TJPF_RGB, 0), 0)
        << tjGetErrorStr2(tj);
    tjDestroy(tj);
    return rgb;
}

TEST(ImageCompression, QualityTable) {
    // 0x180 lies halfway between 50 and 75, and 62.5 is cut to 62. The last two rows pin a jump at
    // the top: 0x3FF still gives 95, and 0x400 gives 100.
    struct Row {
        CodecQ q;
        int jpeg;
    } rows[] = {{0, 25}, {0x100, 50}, {0x180, 62}, {0x200, 75}, {0x300, 90}, {0x3FF, 95}, {0x400, 100}};
    for (const Row& r : rows)
        EXPECT_EQ(JPEGQualityForCodecQ(r.q), r.jpeg) << r.q;
}

TEST(ImageCompression, CompressImageJPEGDecodesCloseToSource) {
    for (short depth : {32, 24}) {
        GWorldPtr world = MakePicture(depth, 320, 240);
        PixMapHandle pm = GetGWorldPixMap(world);
        Rect r{0, 0, 240, 320};
        long max = 0;
        // CompressImage is given no buffer length, so the buffer has to be allocated at this upper
        // bound beforehand. The real length comes back in the description's dataSize.
        ASSERT_EQ(GetMaxCompressionSize(pm, &r, 0, codecNormalQuality, 'jpeg', anyCodec, &max),
                  noErr);
        std::vector<UInt8> out(static_cast<size_t>(max));
        auto desc = reinterpret_cast<ImageDescriptionHandle>(NewHandle(0));
        ASSERT_EQ(CompressImage(pm, &r, codecNormalQuality, 'jpeg', desc,
                                reinterpret_cast<Ptr>(out.data())),
                  noErr);
        EXPECT_EQ((**desc).cType, OSType('jpeg'));
        EXPECT_EQ((**desc).width, 320);
        long size = (**desc).dataSize;
        ASSERT_GT(size, 100);
        // FF D8 is the start-of-image marker that opens a JPEG stream.
        EXPECT_EQ(out[0], 0xFF);
        EXPECT_EQ(out[1], 0xD8);
        int w = 0, h = 0, ss = -1;
        auto rgb = Decode(out.data(), size_t(size), &w, &h, &ss);
        EXPECT_EQ(w, 320);
        EXPECT_EQ(h, 240);
        // 30 dB allows a mean squared error of about 65, or roughly 8 levels per channel.
        EXPECT_GT(PSNR(world, rgb), 30.0) << depth;
        DisposeHandle(reinterpret_cast<Handle>(desc));
        DisposeGWorld(world);
    }
}

TEST(ImageCompression, BadArgumentsAreRefused) {
    GWorldPtr world = MakePicture(32, 16, 16);
    PixMapHandle pm = GetGWorldPixMap(world);
    // Twice as tall as the 16 by 16 picture, so it reaches past the bottom edge.
    Rect outside{0, 0, 32, 16};
    long size = 0;
    EXPECT_EQ(GetMaxCompressionSize(pm, &outside, 0, 0x200, 'jpeg', anyCodec, &size), paramErr);
    EXPECT_EQ(GetMaxCompressionSize(pm, nullptr, 0, 0x200, 'zzzz', anyCodec, &size), noCodecErr);
    EXPECT_EQ(GetMaxCompressionSize(nullptr, nullptr, 0, 0x200, 'jpeg', anyCodec, &size),
              paramErr);
    Rect bad{0, 0, 0, 0};
    GWorldPtr none = nullptr;
    EXPECT_EQ(NewGWorld(&none, 32, &bad, nullptr, nullptr, 0), paramErr);
    // The rectangle is a valid size here, which leaves the depth of 8 as the reason for refusal.
    EXPECT_EQ(NewGWorld(&none, 8, &outside, nullptr, nullptr, 0), paramErr);
    DisposeGWorld(world);
}

QTAtomContainer SettingsFor(CodecType codec, CodecQ quality) {
    QTAtomContainer c = nullptr;
    QTNewAtomContainer(&c);
    QTAtom vide = 0;
    QTInsertChild(c, 0, 'vide', 1, 0, 0, nullptr, &vide);
    // Laid out as QuickTime's SCSpatialSettings, big-endian: codec type at 0, a compressor
    // component at 4 that stays zero, depth at 8 and quality at 10. The atom sits inside 'vide',
    // and the caller disposes of the container.
    UInt8 sptl[14] = {};
    endian::WriteBE32(sptl, codec);
    endian::WriteBE16(sptl + 8, 24);
    endian::WriteBE32(sptl + 10, quality);
    QTInsertChild(c, vide, 'sptl', 1, 0, sizeof sptl, sptl, nullptr);
    return c;
}

TEST(ImageCompression, StandardCompressionMakesOneFieldMotionJPEGA) {
    ComponentInstance sc = OpenDefaultComponent('scdi', 'imag');
    ASSERT_NE(sc, nullptr);
    QTAtomContainer settings = SettingsFor('mjpa', codecNormalQuality);
    ASSERT_EQ(SCSetSettingsFromAtomContainer(sc, settings), noErr);
    // Disposed before compressing, so the component must have taken what it needs from the
    // container by now.
    QTDisposeAtomContainer(settings);
    GWorldPtr world = MakePicture(32, 640, 480);
    ImageDescriptionHandle desc = nullptr;
    Handle data = nullptr;
    ASSERT_EQ(SCCompressImage(sc, GetGWorldPixMap(world), nullptr, &desc, &data), noErr);
    const long size = (**desc).dataSize;
    ASSERT_EQ(GetHandleSize(data), size);
    EXPECT_EQ((**desc).cType, OSType('mjpa'));
    const UInt8* b = reinterpret_cast<const UInt8*>(*data);

    // SOI, then the APP1 field header with its offsets.
    ASSERT_EQ(endian::ReadBE32(b), 0xFFD8FFE1u);
    // The length counts its own two bytes but not the marker, so the segment ends at 4 + 42 = 46,
    // just where the quantisation tables are expected below.
    EXPECT_EQ(endian::ReadBE16(b + 4), 42);
    EXPECT_EQ(endian::ReadBE32(b + 10), UInt32('mjpg'));
    EXPECT_EQ(endian::ReadBE32(b + 14), UInt32(size));  // field size, 12 bytes after the marker
    EXPECT_EQ(endian::ReadBE32(b + 22), 0u);            // no next field
    // These offsets count from the start of the picture, not of the segment, so they can be added
    // to b directly.
    const UInt32 dqt = endian::ReadBE32(b + 26), dht = endian::ReadBE32(b + 30),
                 sof = endian::ReadBE32(b + 34), sos = endian::ReadBE32(b + 38),
                 sod = endian::ReadBE32(b + 42);
    EXPECT_EQ(dqt, 46u);
    EXPECT_EQ(endian::ReadBE16(b + dqt), 0xFFDB);
    // Each table is one id byte and 64 values. The ids 0 and 1 therefore stand 65 bytes apart, at
    // dqt + 4 and dqt + 69.
    EXPECT_EQ(endian::ReadBE16(b + dqt + 2), 2 + 2 * 65);  // both tables in one segment
    EXPECT_EQ(b[dqt + 4], 0);
    EXPECT_EQ(b[dqt + 4 + 65], 1);
    EXPECT_EQ(endian::ReadBE16(b + dht), 0xFFC4);
    // 2 length bytes, two DC tables of 17 + 12 bytes and two AC tables of 17 + 162 bytes: 2 + 58 +
    // 358 = 418.
    EXPECT_EQ(endian::ReadBE16(b + dht + 2), 418);  // the four standard tables
    EXPECT_EQ(endian::ReadBE16(b + sof), 0xFFC0);
    // Three components: the first sampled 2 by 1 with quantisation table 0, the other two 1 by 1
    // with table 1. The bytes start 9 past the marker, after length, precision, height and width.
    const UInt8 sofTail[] = {0x03, 0x01, 0x21, 0x00, 0x02, 0x11, 0x01, 0x03, 0x11, 0x01};
    EXPECT_EQ(std::memcmp(b + sof + 9, sofTail, sizeof sofTail), 0);  // 4:2:2
    EXPECT_EQ(endian::ReadBE16(b + sof + 5), 480);
    EXPECT_EQ(endian::ReadBE16(b + sof + 7), 640);
    EXPECT_EQ(endian::ReadBE16(b + sos), 0xFFDA);
    // The scan data begins right behind the SOS header; the 2 is the marker, which the segment
    // length leaves out.
    EXPECT_EQ(sod, sos + 2 + endian::ReadBE16(b + sos + 2));
    // The end-of-image marker closes the data, with no padding after it.
    EXPECT_EQ(endian::ReadBE16(b + size - 2), 0xFFD9);
    // Stops short of the closing marker; FF D0 to FF D7 are the restart markers.
    for (long i = sod; i + 1 < size - 2; ++i)  // no restart markers in the scan
        ASSERT_FALSE(b[i] == 0xFF && b[i + 1] >= 0xD0 && b[i + 1] <= 0xD7) << i;

    int w = 0, h = 0, ss = -1;
    auto rgb = Decode(b, size_t(size), &w, &h, &ss);
    EXPECT_EQ(ss, TJSAMP_422);
    EXPECT_GT(PSNR(world, rgb), 30.0);

    // Quality shows in the quantisation tables.
    settings = SettingsFor('mjpa', codecLowQuality);
    // Reuses the open component, so the new settings must replace the earlier ones.
    ASSERT_EQ(SCSetSettingsFromAtomContainer(sc, settings), noErr);
    ImageDescriptionHandle low = nullptr;
    Handle lowData = nullptr;
    ASSERT_EQ(SCCompressImage(sc, GetGWorldPixMap(world), nullptr, &low, &lowData), noErr);
    EXPECT_LT((**low).dataSize, size);
    // dqt + 5 is the first value of table 0, just past its id byte. A larger quantiser step means
    // coarser rounding, and so the smaller file checked above.
    EXPECT_GT(UInt8((*lowData)[dqt + 5]), b[dqt + 5]);

    QTDisposeAtomContainer(settings);
    DisposeHandle(lowData);
    DisposeHandle(reinterpret_cast<Handle>(low));
    DisposeHandle(data);
    DisposeHandle(reinterpret_cast<Handle>(desc));
    DisposeGWorld(world);
    EXPECT_EQ(CloseComponent(sc), noErr);
}

TEST(ImageCompression, StandardCompressionRefusesUnknownCodec) {
    ComponentInstance sc = OpenDefaultComponent('scdi', 'imag');
    ASSERT_NE(sc, nullptr);
    QTAtomContainer settings = SettingsFor('zzzz', codecNormalQuality);
    // An unknown codec is refused when the settings are handed over, before any picture is
    // compressed.
    EXPECT_EQ(SCSetSettingsFromAtomContainer(sc, settings), noCodecErr);
    QTAtomContainer empty = nullptr;
    QTNewAtomContainer(&empty);
    // A container without a 'vide' atom is a parameter error, distinct from the unknown codec.
    EXPECT_EQ(SCSetSettingsFromAtomContainer(sc, empty), paramErr);
    QTDisposeAtomContainer(settings);
    QTDisposeAtomContainer(empty);
    CloseComponent(sc);
}

// A compressor keeps its working memory from one picture to the next; whatever it compressed
// before, a picture must come out as a fresh compressor makes it (the first picture of an
// encoder uses only the codec library's own memory). Sizes grow and shrink in turn.
TEST(ImageCompression, AKeptCompressorGivesAFreshOnesBytesWhateverCameBefore) {
    // Codec and quality change along with the size. 322 by 242 is no multiple of the 8-pixel
    // block, so it also exercises partly filled blocks at the right and bottom edges.
    struct Step {
        CodecType codec;
        short width, height;
        CodecQ quality;
    } steps[] = {{'mjpa', 640, 480, codecNormalQuality}, {'jpeg', 1280, 960, codecHighQuality},
                 {'mjpa', 16, 8, codecNormalQuality},    {'mjpa', 640, 480, codecNormalQuality},
                 {'jpeg', 322, 242, codecLowQuality},    {'mjpa', 1280, 960, codecMaxQuality}};
    ComponentInstance kept = OpenDefaultComponent('scdi', 'imag');
    ASSERT_NE(kept, nullptr);
    auto compress = [](ComponentInstance sc, const Step& s, GWorldPtr world) {
        QTAtomContainer settings = SettingsFor(s.codec, s.quality);
        EXPECT_EQ(SCSetSettingsFromAtomContainer(sc, settings), noErr);
        QTDisposeAtomContainer(settings);
        ImageDescriptionHandle desc = nullptr;
        Handle data = nullptr;
        EXPECT_EQ(SCCompressImage(sc, GetGWorldPixMap(world), nullptr, &desc, &data), noErr);
        std::vector<UInt8> bytes;
        // Without data the result stays empty, which the caller's size check or comparison turns
        // into a failure.
        if (data)
            bytes.assign(*data, *data + (**desc).dataSize);
        DisposeHandle(data);
        DisposeHandle(reinterpret_cast<Handle>(desc));
        return bytes;
    };
    // The kept component lives through both rounds. The second repeats the steps with 24-bit
    // sources, so it also meets a change of pixel layout, and begins with 640 by 480 straight
    // after 1280 by 960.
    for (int round = 0; round < 2; ++round) {
        for (const Step& s : steps) {
            SCOPED_TRACE(::testing::Message() << round << " " << s.width << "x" << s.height << " q" << s.quality);
            GWorldPtr world = MakePicture(round ? 24 : 32, s.width, s.height);
            ComponentInstance fresh = OpenDefaultComponent('scdi', 'imag');
            ASSERT_NE(fresh, nullptr);
            const std::vector<UInt8> want = compress(fresh, s, world);
            CloseComponent(fresh);
            // Guards the comparisons below: two failed compressions would both be empty and count
            // as equal.
            ASSERT_GT(want.size(), 100u);
            EXPECT_EQ(compress(kept, s, world), want);
            // This thread's compressor behind CompressImage is kept the same way.
            long max = 0;
            ASSERT_EQ(GetMaxCompressionSize(GetGWorldPixMap(world), nullptr, 0, s.quality, s.codec, nullptr, &max),
                      noErr);
            std::vector<UInt8> out(static_cast<size_t>(max));
            auto desc = reinterpret_cast<ImageDescriptionHandle>(NewHandle(sizeof(ImageDescription)));
            ASSERT_EQ(CompressImage(GetGWorldPixMap(world), nullptr, s.quality, s.codec, desc,
                                    reinterpret_cast<Ptr>(out.data())),
                      noErr);
            // Cuts the worst-case buffer to the bytes written, since the unused tail would spoil
            // the comparison.
            out.resize(size_t((**desc).dataSize));
            EXPECT_EQ(out, want);
            DisposeHandle(reinterpret_cast<Handle>(desc));
            DisposeGWorld(world);
        }
    }
    EXPECT_EQ(CloseComponent(kept), noErr);
}

} // namespace
