/*
 * Runs still-image frames through imagedecode::Decode and compares the resulting pixels with
 * ffmpeg, libjpeg-turbo or the source picture. A decoded Picture is read throughout as four bytes
 * a pixel, alpha then red, green and blue, with rows packed end to end. The JPEG helpers walk a
 * stream's segments so that the tests can drop or relabel its Huffman tables, or patch its frame
 * header, and then decode the altered bytes. Later tests cover two-field frames, lossless formats,
 * failing input, decompressor lookup and a round trip through CompressImage. The ffmpeg program
 * must be runnable, since some input frames and reference pixels come from it.
 */
#include "quicktime/tests/compose_fixtures.h"

#include <png.h>
#include <tiffio.h>
#include <turbojpeg.h>

#include <tuple>

using namespace composetest;

namespace {

// ffmpeg's own decoding of a JPEG file, as R,G,B bytes, its chroma interpolated at full
// resolution with exact rounding as libjpeg-turbo's does.
std::vector<UInt8> FFmpegRGB(const TempDir& dir, const std::string& jpeg) {
    // The name is fixed, so a second call with the same directory overwrites the first result (-y
    // permits that). This works because the bytes are read into memory before returning.
    std::string out = dir.Path("oracle.rgb");
    vardo::test::CommandResult r =
        vardo::test::RunCommand({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", jpeg, "-sws_flags",
                                 "bilinear+accurate_rnd+full_chroma_int", "-f", "rawvideo", "-pix_fmt", "rgb24", out});
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and do not
    // compile in a function that returns one.
    EXPECT_EQ(r.status, 0) << r.err;
    return ReadBytes(out);
}

// Distance between two pictures in 8-bit levels: the mean over every colour sample, and the
// largest distance at a single sample.
struct Difference {
    double mean = 0;
    int max = 0;
};

// Compares colour only; the alpha byte of each decoded pixel is stepped over, as the rgb24 data
// has none.
Difference Compare(const vardo::qt::imagedecode::Picture& pic, const std::vector<UInt8>& rgb) {
    Difference d;
    EXPECT_EQ(rgb.size(), size_t(pic.width * pic.height * 3));
    // A size mismatch returns the worst possible values, so the callers' upper bounds fail too and
    // the loop never indexes past the shorter buffer.
    if (rgb.size() != size_t(pic.width * pic.height * 3))
        return Difference{255, 255};
    long sum = 0;
    for (int i = 0; i < pic.width * pic.height; ++i)
        for (int c = 0; c < 3; ++c) {
            // The + 1 skips alpha. For pixel 2, green (c = 1), byte 2*4+1+1 = 10 of the picture is
            // compared with byte 2*3+1 = 7 of the rgb data.
            int diff = std::abs(int(pic.pixels[size_t(i * 4 + 1 + c)]) - rgb[size_t(i * 3 + c)]);
            sum += diff;
            d.max = std::max(d.max, diff);
        }
    d.mean = double(sum) / (pic.width * pic.height * 3);
    return d;
}

// Segments of a JPEG stream before its first scan, as (offset, marker).
std::vector<std::pair<size_t, UInt8>> Segments(const std::vector<UInt8>& j) {
    // The list includes the scan header itself as its last entry when the walk reaches one;
    // nothing after it is listed.
    std::vector<std::pair<size_t, UInt8>> out;
    // Offset 2 skips the SOI marker, which has no length field and would break the stepping below.
    size_t p = 2;
    // Four bytes are needed for a marker and its length. The walk also ends quietly at a byte that
    // is not 0xFF, so a malformed stream gives a shorter list, not an error.
    while (p + 4 <= j.size() && j[p] == 0xFF) {
        out.emplace_back(p, j[p + 1]);
        // Entropy-coded data follows the scan header, and it has no length to step over, so the
        // walk must stop here.
        if (j[p + 1] == 0xDA)
            break;
        // The stored length counts its own two bytes but not the marker's two. A length of 0x0011
        // (17) therefore moves p on by 19.
        p += 2 + (size_t(j[p + 2]) << 8 | j[p + 3]);
    }
    return out;
}

// Rebuilds the stream segment by segment, leaving the Huffman tables out or, with underAPP2,
// keeping their bytes under an application marker that a JPEG decoder does not take for tables.
std::vector<UInt8> WithoutHuffmanTables(const std::vector<UInt8>& j, bool underAPP2) {
    std::vector<UInt8> out(j.begin(), j.begin() + 2);
    auto segs = Segments(j);
    for (size_t i = 0; i < segs.size(); ++i) {
        size_t start = segs[i].first;
        // A segment runs up to the start of the next one, so marker, length and payload are copied
        // together.
        size_t end = i + 1 < segs.size() ? segs[i + 1].first : j.size();
        // The scan header carries everything behind it along: the compressed data, the end marker
        // and whatever trails it.
        if (segs[i].second == 0xDA)
            end = j.size();
        if (segs[i].second == 0xC4 && !underAPP2)
            continue;
        // The position has to be taken in the output, because segments dropped earlier make it
        // differ from the offset in the input.
        size_t at = out.size();
        out.insert(out.end(), j.begin() + long(start), j.begin() + long(end));
        // Only the marker code changes from 0xC4 to 0xE2. Length and payload stay as they were, so
        // the segment can still be stepped over.
        if (segs[i].second == 0xC4)
            out[at + 1] = 0xE2;
    }
    return out;
}

// Counts whole segments ahead of the scan data. A byte equal to the marker inside a payload is not
// counted, because Segments jumps over payloads.
int CountMarker(const std::vector<UInt8>& j, UInt8 marker) {
    int n = 0;
    for (auto& s : Segments(j))
        n += s.second == marker;
    return n;
}

} // namespace

TEST(ComposeDecode, FFmpegMotionJPEGFramesDecodeLikeFFmpeg) {
    // An ffmpeg mjpeg frame with the standard tables; then the same frame as an OpenDML frame
    // without tables and with its tables under APP2. All must decode like ffmpeg's decoder
    // within a mean difference of 1.5 levels and at most 16 on one channel (the two
    // decoders upsample chroma and convert colour with different rounding).
    TempDir dir;
    std::string jpeg = dir.Path("frame.jpg");
    // "-huffman default" makes the encoder use the standard tables. The table-less variants below
    // can match the reference only because of that.
    vardo::test::CommandResult made = vardo::test::RunCommand(
        {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=96x64:rate=1", "-frames:v", "1",
         "-c:v", "mjpeg", "-huffman", "default", "-q:v", "3", "-pix_fmt", "yuvj422p", "-f", "mjpeg", jpeg});
    ASSERT_EQ(made.status, 0) << made.err;
    std::vector<UInt8> original = ReadBytes(jpeg);
    // If the frame had no table segment to begin with, stripping would change nothing and the
    // cases below would prove nothing.
    ASSERT_GT(CountMarker(original, 0xC4), 0);

    vardo::qt::imagedecode::Picture reference;
    ASSERT_EQ(vardo::qt::imagedecode::Decode(kJPEGCodecType, original.data(), original.size(), nullptr,
                                  &reference),
              noErr);
    Difference d = Compare(reference, FFmpegRGB(dir, jpeg));
    EXPECT_LE(d.mean, 1.5);
    EXPECT_LE(d.max, 16);

    struct Case {
        const char* name;
        OSType codec;
        bool underAPP2;
    } cases[] = {{"no tables", kOpenDMLJPEGCodecType, false},
                 {"tables under APP2", kOpenDMLJPEGCodecType, true},
                 {"no tables as Motion-JPEG A", kMotionJPEGACodecType, false}};
    for (const Case& c : cases) {
        std::vector<UInt8> frame = WithoutHuffmanTables(original, c.underAPP2);
        // Holds for the APP2 case as well, since the relabelled segment now counts as 0xE2.
        EXPECT_EQ(CountMarker(frame, 0xC4), 0);
        vardo::qt::imagedecode::Picture pic;
        ASSERT_EQ(vardo::qt::imagedecode::Decode(c.codec, frame.data(), frame.size(), nullptr, &pic), noErr)
            << c.name;
        // Removing or relabelling tables leaves the coefficients alone, so the match with the
        // reference is exact, alpha included. Tolerances apply only against ffmpeg.
        EXPECT_EQ(pic.pixels, reference.pixels) << c.name;
        // Each case reuses this file. FFmpegRGB finishes reading it before the next case writes,
        // so the order inside the loop matters.
        std::string path = dir.Path("odml.jpg");
        WriteFile(path, frame);
        Difference fd = Compare(pic, FFmpegRGB(dir, path));
        EXPECT_LE(fd.mean, 1.5) << c.name;
        EXPECT_LE(fd.max, 16) << c.name;
    }
}

TEST(ComposeDecode, AFrameWithoutTablesUsesTheStandardOnesWhateverCameBefore) {
    // A phone's 1080p frame with tables of its own (optimal, not the standard ones), decoded
    // first; then a camera-like frame without tables. The second must come out as
    // libjpeg-turbo decodes the same frame with the standard tables in it.
    TempDir dir;
    std::string phone = dir.Path("phone.jpg"), camera = dir.Path("camera.jpg");
    // The two frames differ in size and in Huffman mode only; the quality and pixel format options
    // are shared.
    for (const auto& [size, huffman, path] :
         {std::tuple{"1920x1080", "optimal", phone}, std::tuple{"160x120", "default", camera}}) {
        vardo::test::CommandResult made = vardo::test::RunCommand(
            {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
             std::string("testsrc=size=") + size + ":rate=1", "-frames:v", "1", "-c:v", "mjpeg",
             "-huffman", huffman, "-q:v", "3", "-pix_fmt", "yuvj422p", "-f", "mjpeg", path});
        ASSERT_EQ(made.status, 0) << made.err;
    }
    std::vector<UInt8> phoneFrame = ReadBytes(phone), standard = ReadBytes(camera);
    // The unstripped copy stays in 'standard' for libjpeg-turbo, while the decoder under test gets
    // only the stripped one.
    std::vector<UInt8> cameraFrame = WithoutHuffmanTables(standard, false);
    ASSERT_EQ(CountMarker(cameraFrame, 0xC4), 0);

    tjhandle tj = tjInitDecompress();
    // 160 * 120 * 4 = 76800 bytes in the same ARGB order as Picture::pixels, so the two vectors
    // can be compared whole.
    std::vector<UInt8> oracle(160 * 120 * 4);
    // A pitch of 0 tells libjpeg-turbo to pack rows without padding, which that whole-vector
    // comparison needs.
    ASSERT_EQ(tjDecompress2(tj, standard.data(), (unsigned long)standard.size(), oracle.data(), 160,
                            0, 120, TJPF_ARGB, 0),
              0);
    tjDestroy(tj);

    const OSType codecs[] = {kJPEGCodecType, kOpenDMLJPEGCodecType, kMotionJPEGACodecType};
    for (OSType codec : codecs) {
        // The phone frame is decoded again before each codec's turn, so tables kept over from the
        // previous call would be the phone's and would spoil the second picture.
        vardo::qt::imagedecode::Picture first, second;
        ASSERT_EQ(vardo::qt::imagedecode::Decode(kJPEGCodecType, phoneFrame.data(), phoneFrame.size(),
                                                 nullptr, &first),
                  noErr);
        ASSERT_EQ(first.width, 1920);
        ASSERT_EQ(vardo::qt::imagedecode::Decode(codec, cameraFrame.data(), cameraFrame.size(), nullptr,
                                                 &second),
                  noErr);
        // The label shows the code's bytes in memory order, so a little-endian machine prints the
        // four characters reversed.
        EXPECT_TRUE(second.pixels == oracle) << std::string(reinterpret_cast<const char*>(&codec), 4);
    }
}

TEST(ComposeDecode, TwoFieldFramesInterleave) {
    // Field one holds the even lines (red), field two the odd lines (blue).
    std::vector<UInt8> top = EncodeJPEG(Pixels(16, 8, RGB{255, 0, 0}));
    std::vector<UInt8> bottom = EncodeJPEG(Pixels(16, 8, RGB{0, 0, 255}));
    // Here the second field is simply a complete JPEG stream after the first one, with no header
    // giving its offset.
    std::vector<UInt8> concatenated = top;
    concatenated.insert(concatenated.end(), bottom.begin(), bottom.end());
    // Motion-JPEG A: an APP1 field header right after SOI names the next field.
    std::vector<UInt8> mjpa{0xFF, 0xD8, 0xFF, 0xE1, 0, 42};
    mjpa.resize(6 + 40, 0);
    std::memcpy(&mjpa[10], "mjpg", 4);
    // Copying starts at byte 2 because the SOI has already been written above.
    mjpa.insert(mjpa.end(), top.begin() + 2, top.end());
    // Must be taken before the second field is appended: at this moment the size equals that
    // field's offset, 46 + top.size() - 2. It is then stored big-endian in bytes 22 to 25.
    UInt32 next = UInt32(mjpa.size());
    mjpa[22] = UInt8(next >> 24);
    mjpa[23] = UInt8(next >> 16);
    mjpa[24] = UInt8(next >> 8);
    mjpa[25] = UInt8(next);
    mjpa.insert(mjpa.end(), bottom.begin(), bottom.end());

    const std::pair<OSType, std::vector<UInt8>> frames[] = {{kOpenDMLJPEGCodecType, concatenated},
                                                            {kMotionJPEGACodecType, mjpa}};
    for (const auto& [codec, bytes] : frames) {
        vardo::qt::imagedecode::Picture pic;
        ASSERT_EQ(vardo::qt::imagedecode::Decode(codec, bytes.data(), bytes.size(), nullptr, &pic), noErr);
        // Two fields of 8 lines give a frame of 16; no image description is passed that could
        // supply the height.
        ASSERT_EQ(pic.height, 16);
        const UInt8* even = &pic.pixels[size_t((4 * 16 + 5) * 4)];
        const UInt8* odd = &pic.pixels[size_t((5 * 16 + 5) * 4)];
        EXPECT_GT(even[1], 240);
        EXPECT_LT(even[3], 16);
        EXPECT_GT(odd[3], 240);
        EXPECT_LT(odd[1], 16);
    }
}

TEST(ComposeDecode, LosslessFormatsDecodeExactly) {
    Pixels p(5, 3, RGB{10, 20, 30}, 0xFF);
    // Makes columns 1 to 3 of the middle row translucent, so the formats with alpha have something
    // other than 0xFF to keep.
    p.Fill(1, 1, 4, 2, RGB{200, 100, 50}, 0x40);
    TempDir dir;

    std::vector<UInt8> png = EncodePNG(p);

    // TIFF, 8-bit RGB with an unassociated alpha, through libtiff.
    std::string tiffPath = dir.Path("p.tif");
    {
        TIFF* t = TIFFOpen(tiffPath.c_str(), "w");
        ASSERT_NE(t, nullptr);
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 5);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, 3);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 4);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        // Unassociated means that the colours are stored without being multiplied by alpha, which
        // is how the rows below are written.
        uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, extra);
        for (int y = 0; y < 3; ++y) {
            UInt8 row[20];
            for (int x = 0; x < 5; ++x) {
                const UInt8* s = &p.argb[size_t((y * 5 + x) * 4)];
                // The source order is A,R,G,B and TIFF wants R,G,B,A, so alpha moves from first to
                // last.
                row[x * 4] = s[1];
                row[x * 4 + 1] = s[2];
                row[x * 4 + 2] = s[3];
                row[x * 4 + 3] = s[0];
            }
            TIFFWriteScanline(t, row, uint32_t(y), 0);
        }
        // Closing writes the TIFF directory, so the file can be read back only after this.
        TIFFClose(t);
    }
    std::vector<UInt8> tiff = ReadBytes(tiffPath);

    std::vector<UInt8> raw24, raw16;
    for (int i = 0; i < 15; ++i) {
        const UInt8* s = &p.argb[size_t(i * 4)];
        raw24.insert(raw24.end(), {s[1], s[2], s[3]});
        // Five bits a channel with the top bit clear. For 200,100,50 the parts are 25, 12 and 6,
        // giving 0x6586, stored high byte first.
        UInt16 v = UInt16((s[1] >> 3) << 10 | (s[2] >> 3) << 5 | (s[3] >> 3));
        raw16.insert(raw16.end(), {UInt8(v >> 8), UInt8(v)});
    }

    struct Case {
        const char* name;
        OSType codec;
        std::vector<UInt8> bytes;
        short depth;
        bool alpha;
        // Largest error allowed per byte. Dropping three low bits in 16-bit pixels loses at most
        // 7. For TIFF at alpha 64, one premultiplied step is worth about four colour levels, so
        // rounding alone costs about two.
        int tolerance;
    } cases[] = {
        {"png", kPNGCodecType, png, 32, true, 0},
        {"tiff", kTIFFCodecType, tiff, 32, true, 3},  // through premultiplied 8 bits
        {"raw 32", kRawCodecType, p.argb, 32, true, 0},
        {"raw 24", kRawCodecType, raw24, 24, false, 0},
        {"raw 16", kRawCodecType, raw16, 16, false, 7},
    };
    for (const Case& c : cases) {
        // The three raw cases share one codec type, so the depth in the description is what tells
        // their layouts apart.
        Handle desc = ImageDesc(c.codec, 5, 3, c.depth);
        vardo::qt::imagedecode::Picture pic;
        ASSERT_EQ(vardo::qt::imagedecode::Decode(c.codec, c.bytes.data(), c.bytes.size(),
                                      reinterpret_cast<ImageDescription*>(*desc), &pic),
                  noErr)
            << c.name;
        DisposeHandle(desc);
        ASSERT_EQ(pic.width, 5);
        ASSERT_EQ(pic.height, 3);
        EXPECT_EQ(pic.hasAlpha, c.alpha) << c.name;
        for (size_t i = 0; i < pic.pixels.size(); ++i) {
            // Without stored alpha the pixels must come out opaque, even where the source picture
            // had 0x40.
            if (i % 4 == 0 && !c.alpha) {
                EXPECT_EQ(pic.pixels[i], 0xFF) << c.name;
                continue;
            }
            EXPECT_LE(std::abs(int(pic.pixels[i]) - int(p.argb[i])), c.tolerance)
                << c.name << " byte " << i;
        }
    }
}

TEST(ComposeDecode, BadDataFailsCleanly) {
    std::vector<UInt8> jpeg = EncodeJPEG(Pixels(16, 16, RGB{1, 2, 3}));
    const std::vector<UInt8> garbage{0x00, 0x01, 0x02, 0x03, 0x04};
    for (OSType codec : std::initializer_list<OSType>{kJPEGCodecType, kOpenDMLJPEGCodecType,
                                                        kPNGCodecType, kTIFFCodecType}) {
        vardo::qt::imagedecode::Picture pic;
        EXPECT_NE(vardo::qt::imagedecode::Decode(codec, garbage.data(), garbage.size(), nullptr, &pic), noErr);
        // Forty bytes end inside the JPEG's header segments, so the JPEG codecs see a truncated
        // stream. For PNG and TIFF the signature is already wrong.
        EXPECT_NE(vardo::qt::imagedecode::Decode(codec, jpeg.data(), 40, nullptr, &pic), noErr);
    }
    vardo::qt::imagedecode::Picture pic;
    // Raw pixels carry no header, so without a description there is no size to decode to, and that
    // case has an error of its own.
    EXPECT_EQ(vardo::qt::imagedecode::Decode(kRawCodecType, garbage.data(), garbage.size(), nullptr, &pic),
              badImageDescription);

    // A frame header claiming 30000 x 30000 pixels is refused before anything is allocated.
    std::vector<UInt8> huge = jpeg;
    for (auto& [at, marker] : Segments(huge))
        if (marker == 0xC0) {
            // The height follows the marker (2 bytes), length (2) and precision (1), hence offset
            // 5. 0x7530 is 30000, and at four bytes a pixel the picture would take 3.6 billion
            // bytes.
            huge[at + 5] = 0x75, huge[at + 6] = 0x30;  // height
            huge[at + 7] = 0x75, huge[at + 8] = 0x30;  // width
        }
    EXPECT_EQ(vardo::qt::imagedecode::Decode(kJPEGCodecType, huge.data(), huge.size(), nullptr, &pic), codecErr);
    // The bytes are a good JPEG, so this refusal comes from the codec type alone and differs from
    // the error for bad data.
    EXPECT_EQ(vardo::qt::imagedecode::Decode('avc1', jpeg.data(), jpeg.size(), nullptr, &pic), codecUnimpErr);
}

TEST(ComposeDecode, RegistryAnswersEachDecompressor) {
    for (OSType codec : std::initializer_list<OSType>{kJPEGCodecType, kOpenDMLJPEGCodecType,
                                                      kMotionJPEGACodecType, kTIFFCodecType,
                                                      kPNGCodecType, kRawCodecType}) {
        // Zero for subtype maker and flags means "do not care" to the Component Manager, so the
        // search goes by type and codec only.
        ComponentDescription want{decompressorComponentType, codec, 0, 0, 0};
        Component c = FindNextComponent(nullptr, &want);
        ASSERT_NE(c, nullptr);
        ComponentInstance ci = OpenComponent(c);
        EXPECT_NE(ci, nullptr);
        CloseComponent(ci);
    }
    ComponentDescription none{decompressorComponentType, 'zzzz', 0, 0, 0};
    EXPECT_EQ(FindNextComponent(nullptr, &none), nullptr);
}

TEST(ComposeDecode, TheLayersOwnCompressorOutputDecodes) {
    // Pictures compressed by CompressImage (complete JPEG, Motion-JPEG A with its field
    // header) come back within the codec's loss.
    World w(48, 32);
    w.Fill(RGB{30, 60, 90});
    {
        // The drawing calls act on the current port. The previous port and device are put back
        // afterwards, so that no later code is left drawing into w.
        CGrafPtr old;
        GDHandle dev;
        GetGWorld(&old, &dev);
        SetGWorld(w.gw, nullptr);
        RGBColor c{0xFFFF, 0xC000, 0};
        RGBForeColor(&c);
        // Rect order is top, left, bottom, right: rows 8 to 23 and columns 16 to 39 are painted.
        Rect r{8, 16, 24, 40};
        PaintRect(&r);
        SetGWorld(old, dev);
    }
    PixMapHandle pm = GetGWorldPixMap(w.gw);
    Rect all{0, 0, 32, 48};
    for (OSType codec : std::initializer_list<OSType>{kJPEGCodecType, kMotionJPEGACodecType}) {
        long max = 0;
        ASSERT_EQ(GetMaxCompressionSize(pm, &all, 0, codecHighQuality, codec, anyCodec, &max), noErr);
        std::vector<UInt8> data(static_cast<size_t>(max));
        auto desc = reinterpret_cast<ImageDescriptionHandle>(NewHandleClear(86));
        ASSERT_EQ(CompressImage(pm, &all, codecHighQuality, codec, desc,
                                reinterpret_cast<Ptr>(data.data())),
                  noErr);
        vardo::qt::imagedecode::Picture pic;
        // The buffer has the worst-case size, so the length to decode is the dataSize that
        // CompressImage left in the description.
        ASSERT_EQ(vardo::qt::imagedecode::Decode(codec, data.data(), size_t((*desc)->dataSize), *desc, &pic),
                  noErr);
        EXPECT_EQ(pic.width, 48);
        EXPECT_EQ(pic.height, 32);
        // Column 28, row 16 lies well inside the painted rectangle; column 2, row 2 lies well
        // outside it, so JPEG ringing at the edges hardly touches either.
        const UInt8* inside = &pic.pixels[size_t((16 * 48 + 28) * 4)];
        const UInt8* outside = &pic.pixels[size_t((2 * 48 + 2) * 4)];
        EXPECT_TRUE(Close(RGB{inside[1], inside[2], inside[3]}, RGB{255, 192, 0}, 6));
        EXPECT_TRUE(Close(RGB{outside[1], outside[2], outside[3]}, RGB{30, 60, 90}, 6));
        DisposeHandle(reinterpret_cast<Handle>(desc));
    }
}
