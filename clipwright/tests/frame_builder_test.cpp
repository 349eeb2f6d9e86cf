/*
 * Checks the code that turns a picture into an AVI-style JPEG frame, both as one call and as its
 * two steps: compressing to a Motion-JPEG A field, then rebuilding that field with fixed headers.
 * The builder tests follow one order: make settings, initialize a reader from them, construct a
 * builder on that reader, feed it a picture, and dispose of what came back. Results are judged by
 * byte layout, by decoding and measuring the distance from the source, or by comparison with a
 * second build. The last test runs the marker scanners on hand-written bytes.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "clipwright/src/OpenDMLMJPEG.h"
#include "clipwright/tests/support/TestSupport.h"
#include "quicktime/ImageCompression.h"
#include "toolbox/Endian.h"
#include "toolbox/MacErrors.h"
#include "toolbox/MacMemory.h"

using namespace clipwright;
using namespace clipwright::test;

namespace {

// Frames decode within this bound of the source at the default quality (0x200).
constexpr double kMinPSNR = 30.0;

// Owns the frame pointer a builder hands back, so an assertion that leaves a test early still
// releases it. It must not be copied, because both copies would dispose of the same pointer.
struct Frame {
    Ptr data = nullptr;
    long size = 0;
    ~Frame() {
        if (data)
            DisposePtr(data);
    }
    const UInt8* bytes() const { return reinterpret_cast<const UInt8*>(data); }
};

// Builds one frame with a reader and builder made just for it, so nothing carries over between
// calls. The constructor's result is checked with EXPECT because ASSERT can't be used in a
// function that returns a value. The settings are disposed of only after the frame has been built.
OSErr BuildFrame(long width, long height, UInt16 marker, GWorldPtr world, Frame& frame) {
    QTAtomContainer settings = MakeSettings(width, height, kRate15, 22050, 16, 1, marker);
    COpenDMLAtom reader;
    reader.initialize(settings);
    COpenDMLMJPEG builder(reader);
    EXPECT_EQ(builder.initResult(), noErr);
    OSErr err = builder.CreateOpenDMLMJPEG(GetGWorldPixMap(world), &frame.data, &frame.size);
    QTDisposeAtomContainer(settings);
    return err;
}

TEST(FrameBuilder, FramesHaveTheFixedLayoutAndDecodeEverywhere) {
    // The cases mix landscape and portrait shapes, both pixel depths and both markers that may
    // introduce the Huffman segment.
    struct Case {
        short width, height, depth;
        UInt16 marker;
    } cases[] = {{320, 240, 32, 0xFFE2}, {640, 480, 24, 0xFFE2}, {1024, 768, 32, 0xFFC4},
                 {768, 1024, 32, 0xFFE2}, {160, 120, 32, 0xFFC4}, {120, 160, 24, 0xFFC4}};
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " " << std::hex << c.marker);
        GWorldPtr world = MakePicture(c.depth, c.width, c.height);
        Frame f;
        ASSERT_EQ(BuildFrame(c.width, c.height, c.marker, world, f), noErr);
        const UInt8 head[] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'A', 'V', 'I', '1'};
        ASSERT_GT(f.size, 512);
        EXPECT_EQ(std::memcmp(f.bytes(), head, sizeof head), 0);
        EXPECT_EQ(f.size % 4, 0);
        // Offset 20 is the 2-byte SOI plus the 18-byte APP0 segment: its marker and the 0x10 bytes
        // its length counts. The 6-byte DRI then puts the DQT at 26.
        EXPECT_EQ(std::memcmp(f.bytes() + 20, Vardo_DRI, 6), 0);
        // DQT copied whole, with both tables.
        const UInt8* dqt = f.bytes() + 26;
        ASSERT_EQ(endian::ReadBE16(dqt), 0xFFDB);
        // A JPEG segment length counts itself but not the marker, hence the 2. Two 8-bit tables of
        // 1 + 64 bytes give 2 + 2 + 130 = 134.
        const long dqtLength = endian::ReadBE16(dqt + 2) + 2;
        EXPECT_EQ(dqtLength, 134);
        const UInt8* sof = dqt + dqtLength;
        EXPECT_EQ(endian::ReadBE16(sof), 0xFFC0);
        EXPECT_EQ(endian::ReadBE16(sof + 5), c.height);
        EXPECT_EQ(endian::ReadBE16(sof + 7), c.width);
        // Height and width are the only fields that vary with the picture. The 10 bytes after
        // them, the component count and three 3-byte component entries, must match the template.
        EXPECT_EQ(std::memcmp(sof + 9, Vardo_SOF + 9, 10), 0);
        const UInt8* tables = sof + 19;
        // Marker and length are read as one word: 0xFFE2 gives 0xFFE201A2. The length 0x01A2 is
        // 418, so the segment takes 420 bytes and SOS follows at that offset.
        EXPECT_EQ(endian::ReadBE32(tables), (UInt32(c.marker) << 16) | 0x01A2);
        // Starts past the marker, which the settings choose and which may differ from the
        // template's.
        EXPECT_EQ(std::memcmp(tables + 2, Vardo_APP2.data() + 2, 418), 0);
        EXPECT_EQ(std::memcmp(tables + 420, Vardo_SOS, sizeof Vardo_SOS), 0);
        // EOI, then zero fill.
        long end = f.size;
        // EOI ends in the nonzero byte 0xD9, so stripping trailing zeros stops right after it.
        while (end > 2 && f.bytes()[end - 1] == 0)
            --end;
        const long eoi = end - 2;
        EXPECT_EQ(endian::ReadBE16(f.bytes() + eoi), 0xFFD9);
        // Padding to a multiple of 4 needs at most 3 bytes: an EOI ending at 1001 is filled up to
        // 1004.
        EXPECT_LE(f.size - (eoi + 2), 3);

        int w = 0, h = 0;
        // Two independent decoders must accept the frame, this one from memory and FFmpeg from a
        // file.
        auto rgb = DecodeWithTurbo(f.data, size_t(f.size), &w, &h);
        ASSERT_EQ(w, c.width);
        ASSERT_EQ(h, c.height);
        EXPECT_GT(PSNR(world, rgb), kMinPSNR);
        const std::string path = dir.Path("frame.jpg");
        WriteFile(path, f.data, size_t(f.size));
        EXPECT_GT(PSNR(world, DecodeWithFFmpeg(path, c.width, c.height)), kMinPSNR);
        DisposeGWorld(world);
    }
}

// The export hands the compressor the movie's 32-bit picture where it is the export picture:
// the frame must be the one the 24-bit export picture of the same pixels gives, byte for byte.
TEST(FrameBuilder, ThirtyTwoAndTwentyFourBitPicturesGiveTheSameFrame) {
    for (auto size : {std::pair<short, short>{640, 480}, {320, 240}, {160, 120}}) {
        SCOPED_TRACE(size.first);
        GWorldPtr deep = MakePicture(32, size.first, size.second);
        GWorldPtr packed = MakePicture(24, size.first, size.second);
        Frame a, b;
        ASSERT_EQ(BuildFrame(size.first, size.second, 0xFFE2, deep, a), noErr);
        ASSERT_EQ(BuildFrame(size.first, size.second, 0xFFE2, packed, b), noErr);
        ASSERT_EQ(a.size, b.size);
        EXPECT_EQ(std::memcmp(a.bytes(), b.bytes(), size_t(a.size)), 0);
        DisposeGWorld(deep);
        DisposeGWorld(packed);
    }
}

// A builder keeps its compressed field and its compressor's memory from one frame to the
// next: every frame must be the one the compressor component's own field gives when rebuilt,
// whatever came before it.
TEST(FrameBuilder, FramesInTurnAreTheComponentsFieldRebuilt) {
    QTAtomContainer settings = MakeSettings(640, 480, kRate15, 22050, 16, 1);
    COpenDMLAtom reader;
    reader.initialize(settings);
    COpenDMLMJPEG kept(reader);
    ASSERT_EQ(kept.initResult(), noErr);
    GWorldPtr pictures[] = {MakePicture(32, 640, 480), MakePicture(24, 640, 480), MakePicture(32, 640, 480)};
    // The third: a flat band across the picture, so it compresses to a smaller field.
    PixMapHandle third = GetGWorldPixMap(pictures[2]);
    // Overwrites rows 100 to 299, counting in row bytes so that any row padding is covered too.
    std::memset(GetPixBaseAddr(third) + 100 * GetPixRowBytes(third), 0x80, size_t(200 * GetPixRowBytes(third)));
    for (int round = 0; round < 2; ++round) {
        // The smaller field of picture 2 comes between two larger ones, so the kept builder has to
        // shrink and then grow. Bytes or a size left over from the previous frame would show up as
        // a mismatch. The second round starts again from a builder that has already been used.
        for (int i : {0, 2, 1}) {
            SCOPED_TRACE(::testing::Message() << "round " << round << " picture " << i);
            // The reference comes from a new builder with no earlier frames, through the two
            // separate steps; the kept builder goes through the single call.
            COpenDMLMJPEG fresh(reader);
            Handle field = nullptr;
            long fieldSize = 0;
            ASSERT_EQ(fresh.createQTMJPEGA(GetGWorldPixMap(pictures[i]), &field, &fieldSize), noErr);
            Frame want, got;
            ASSERT_EQ(fresh.convertQTMJPEGAToOpenDMLMJPEG(field, fieldSize, &want.data, &want.size), noErr);
            DisposeHandle(field);
            ASSERT_EQ(kept.CreateOpenDMLMJPEG(GetGWorldPixMap(pictures[i]), &got.data, &got.size), noErr);
            ASSERT_EQ(got.size, want.size);
            EXPECT_EQ(std::memcmp(got.bytes(), want.bytes(), size_t(want.size)), 0);
        }
    }
    for (GWorldPtr p : pictures)
        DisposeGWorld(p);
    QTDisposeAtomContainer(settings);
}

TEST(FrameBuilder, HuffmanTemplateIsTheCodecsStandardTableSegment) {
    // The compressor writes the standard tables of its library; the template must be the same.
    QTAtomContainer settings = MakeSettings(320, 240, kRate15, 22050, 16, 1);
    COpenDMLAtom reader;
    reader.initialize(settings);
    COpenDMLMJPEG builder(reader);
    GWorldPtr world = MakePicture(32, 320, 240);
    Handle mjpa = nullptr;
    long size = 0;
    ASSERT_EQ(builder.createQTMJPEGA(GetGWorldPixMap(world), &mjpa, &size), noErr);
    const UInt8* b = reinterpret_cast<const UInt8*>(*mjpa);
    bool missing = false;
    const UInt8* dht = COpenDMLMJPEG::searchMarker(b, b + size, 0xC4, &missing);
    ASSERT_FALSE(missing);
    // The markers may differ, so the comparison starts at the length. The 418 bytes are the length
    // (2), two DC tables of 1 + 16 + 12 and two AC tables of 1 + 16 + 162.
    EXPECT_EQ(std::memcmp(dht + 2, Vardo_APP2.data() + 2, 418), 0);
    DisposeHandle(mjpa);
    DisposeGWorld(world);
    QTDisposeAtomContainer(settings);
}

// A Motion-JPEG A stream of two fields, built from two real fields of different pictures.
TEST(FrameBuilder, OnlyTheFirstFieldIsKept) {
    QTAtomContainer settings = MakeSettings(320, 240, kRate15, 22050, 16, 1);
    COpenDMLAtom reader;
    reader.initialize(settings);
    COpenDMLMJPEG builder(reader);
    GWorldPtr first = MakePicture(32, 320, 240);
    GWorldPtr second = MakePicture(32, 320, 240);
    // Flattens the second picture, so a frame decoded from the wrong field would be far from the
    // first picture.
    std::memset(GetPixBaseAddr(GetGWorldPixMap(second)), 0x40,
                size_t(GetPixRowBytes(GetGWorldPixMap(second)) * 240));
    Handle a = nullptr, b = nullptr;
    long sa = 0, sb = 0;
    ASSERT_EQ(builder.createQTMJPEGA(GetGWorldPixMap(first), &a, &sa), noErr);
    ASSERT_EQ(builder.createQTMJPEGA(GetGWorldPixMap(second), &b, &sb), noErr);
    // Appends b to a, which leaves a holding both fields, sa + sb bytes long; b is unchanged and
    // still has to be disposed of.
    ASSERT_EQ(HandAndHand(b, a), noErr);
    Ptr out = nullptr;
    long outSize = 0;
    ASSERT_EQ(builder.convertQTMJPEGAToOpenDMLMJPEG(a, sa + sb, &out, &outSize), noErr);
    int w = 0, h = 0;
    EXPECT_GT(PSNR(first, DecodeWithTurbo(out, size_t(outSize), &w, &h)), kMinPSNR);
    // The rebuilt frame may exceed the first field alone by fewer than 600 bytes.
    EXPECT_LT(outSize, sa + 600);
    DisposePtr(out);
    DisposeHandle(a);
    DisposeHandle(b);
    DisposeGWorld(first);
    DisposeGWorld(second);
    QTDisposeAtomContainer(settings);
}

TEST(FrameBuilder, UnusableInputIsRefusedWithoutAFrame) {
    QTAtomContainer settings = MakeSettings(320, 240, kRate15, 22050, 16, 1);
    COpenDMLAtom reader;
    reader.initialize(settings);
    COpenDMLMJPEG builder(reader);
    // A non-null starting value shows that a refused call clears the output itself. This is a
    // plain Ptr because Frame's destructor would pass a leftover 1 to DisposePtr.
    Ptr out = reinterpret_cast<Ptr>(1);
    long size = 0;
    EXPECT_EQ(builder.CreateOpenDMLMJPEG(nullptr, &out, &size), paramErr);
    EXPECT_EQ(out, nullptr);
    // The settings say 320 by 240, so a valid picture of another size must be refused as well.
    GWorldPtr wrongSize = MakePicture(32, 640, 480);
    EXPECT_EQ(builder.CreateOpenDMLMJPEG(GetGWorldPixMap(wrongSize), &out, &size), paramErr);
    EXPECT_EQ(out, nullptr);
    DisposeGWorld(wrongSize);

    Handle empty = NewHandle(0);
    EXPECT_EQ(builder.convertQTMJPEGAToOpenDMLMJPEG(empty, 0, &out, &size), paramErr);
    // A JFIF stream has neither the field header nor is it rebuildable into a field.
    const UInt8 noTables[] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x04, 0x00, 0x00, 0xFF, 0xD9};
    Handle h = nullptr;
    PtrToHand(noTables, &h, sizeof noTables);
    EXPECT_EQ(builder.convertQTMJPEGAToOpenDMLMJPEG(h, sizeof noTables, &out, &size),
              kFrameNotRebuildableErr);
    EXPECT_EQ(out, nullptr);
    // A field header claiming more bytes than there are.
    const UInt8 lying[] = {0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x2A, 0, 0, 0, 0, 'm', 'j', 'p', 'g',
                           0x7F, 0xFF, 0xFF, 0xFF};
    Handle l = nullptr;
    PtrToHand(lying, &l, sizeof lying);
    EXPECT_EQ(builder.convertQTMJPEGAToOpenDMLMJPEG(l, sizeof lying, &out, &size),
              kFrameNotRebuildableErr);
    DisposeHandle(l);
    DisposeHandle(h);
    DisposeHandle(empty);
    QTDisposeAtomContainer(settings);
}

TEST(FrameBuilder, Scanners) {
    const UInt8 stream[] = {0xFF, 0xD8,                          // SOI
                            0xFF, 0xDB, 0x00, 0x04, 0x01, 0x02,  // a short segment
                            0xFF, 0xDA, 0x00, 0x03, 0x00,        // SOS
                            0x12, 0xFF, 0x00, 0x34,              // scan with a stuffed byte
                            0xFF, 0xD9};
    const UInt8* end = stream + sizeof stream;
    bool missing = false;
    // The result points at the 0xFF of the marker: 2 bytes of SOI plus a 6-byte segment give 8.
    // The scan data starts after the 5-byte SOS segment, at 13.
    EXPECT_EQ(COpenDMLMJPEG::searchMarker(stream, end, 0xDA, &missing), stream + 8);
    EXPECT_EQ(COpenDMLMJPEG::searchStartOfData(stream, end, &missing), stream + 13);
    EXPECT_FALSE(missing);
    // A failed search returns the end pointer and sets the flag, so callers must test one of them
    // before reading through the result.
    EXPECT_EQ(COpenDMLMJPEG::searchMarker(stream, end, 0xC4, &missing), end);
    EXPECT_TRUE(missing);
    // Cleared so that the next check proves this search sets the flag itself.
    missing = false;
    const UInt8 headersOnly[] = {0xFF, 0xD8, 0xFF, 0xD9};
    EXPECT_EQ(COpenDMLMJPEG::searchStartOfData(headersOnly, headersOnly + 4, &missing),
              headersOnly + 4);
    EXPECT_TRUE(missing);
}

} // namespace
