// The host's icon reader: the 48 x 48 picture of an .icns file as a thumbnail record, and icon
// files that are damaged or hostile.
#include "imagecapture/host/Icns.h"

#include "testing/camera/fixtures/CameraFixtures.h"
#include "testing/camera/fixtures/IcnsFixture.h"
#include "testing/support/Watchdog.h"
#include "toolbox/MacErrors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <set>
#include <vector>

namespace {

using Bytes = std::vector<UInt8>;

struct Record {
    std::vector<UInt8> bytes = std::vector<UInt8>(12 + 9216 + 64, 0xCD);
    ICAThumbnail* get() { return reinterpret_cast<ICAThumbnail*>(bytes.data()); }
};

void PutBE32At(Bytes& b, size_t at, UInt32 v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = UInt8(v >> (24 - 8 * i));
}

// Where the 'ih32' entry of a MakeIcns file starts (after the header and the 12-byte 'icnV').
constexpr size_t kIh32 = 8 + 12;

TEST(IcnsReader, TheRunLengthPictureBecomesRgbRows)
{
    struct Case {
        const char* what;
        std::function<simcamtest::Rgb(int, int)> pixel;
    };
    const Case cases[] = {
        {"gradients", simcamtest::IcnsTestPixel},
        // Runs and literals mixed across row ends, the longest runs there are.
        {"stripes", [](int x, int y) { return simcamtest::Rgb {UInt8((x / 5) * 40), UInt8(y < 24 ? 0 : 255), UInt8((x * 7 + y * 3) & 0xFF)}; }},
        {"one colour", [](int, int) { return simcamtest::Rgb {1, 2, 3}; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes file = simcamtest::MakeIcns(c.pixel);
        Record r;
        ASSERT_EQ(vardo::imagecapture::ThumbnailFromIcnsBytes(file.data(), file.size(), r.get()), 0);
        EXPECT_EQ(r.get()->width, 48u);
        EXPECT_EQ(r.get()->height, 48u);
        EXPECT_EQ(r.get()->dataSize, 9216u);
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 48; ++x) {
                simcamtest::Rgb p = c.pixel(x, y);
                const UInt8* got = r.bytes.data() + 12 + 3 * (y * 48 + x);
                ASSERT_TRUE(got[0] == p.r && got[1] == p.g && got[2] == p.b) << x << "," << y;
            }
        // Nothing past the record.
        EXPECT_EQ(r.bytes[12 + 9216], 0xCD);
    }
}

TEST(IcnsReader, DamagedAndHostileFilesAreRefused)
{
    Bytes good = simcamtest::MakeIcns(simcamtest::IcnsTestPixel);
    auto with = [&](std::function<void(Bytes&)> change) {
        Bytes b = good;
        change(b);
        return b;
    };
    struct Case {
        const char* what;
        Bytes bytes;
        OSErr status;
    };
    const Case cases[] = {
        {"not an icon file", with([](Bytes& b) { b[0] = 'x'; }), -50},
        {"shorter than a header", Bytes(good.begin(), good.begin() + 6), -50},
        {"cut inside the picture", Bytes(good.begin(), good.begin() + long(kIh32 + 200)), -50},
        {"an entry shorter than its header", with([](Bytes& b) { PutBE32At(b, 8 + 4, 4); }), -50},
        {"an entry running past the file", with([](Bytes& b) { PutBE32At(b, kIh32 + 4, 0x7FFFFFF0); }), -50},
        {"a run past a channel's end", with([](Bytes& b) {
             // The first code of the red channel becomes the longest repeat, far past 48 x 48
             // when repeated by the codes after it.
             for (size_t i = kIh32 + 8; i < kIh32 + 8 + 60; i += 2) {
                 b[i] = 0xFF;
                 b[i + 1] = 0;
             }
         }),
            -50},
        {"no 48 x 48 picture", with([](Bytes& b) { memcpy(b.data() + kIh32, "it32", 4); }), -50},
        {"a total length past the bytes is cut to them", with([](Bytes& b) { PutBE32At(b, 4, 0xFFFFFFFF); }), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Record r;
        EXPECT_EQ(vardo::imagecapture::ThumbnailFromIcnsBytes(c.bytes.data(), c.bytes.size(), r.get()), c.status);
        EXPECT_EQ(r.bytes[12 + 9216], 0xCD);
    }
}

TEST(IcnsReader, FilesAreReadFromDiskAndAMissingOneIsNotFound)
{
    simcamtest::TempDir dir;
    simcamtest::WriteAll(dir / "camera.icns", simcamtest::MakeIcns(simcamtest::IcnsTestPixel));
    Record r;
    EXPECT_EQ(vardo::imagecapture::ThumbnailFromIcns((dir / "camera.icns").c_str(), r.get()), 0);
    EXPECT_EQ(r.bytes[12], 0);
    EXPECT_EQ(r.bytes[12 + 3 * 47], 47 * 5);
    EXPECT_EQ(vardo::imagecapture::ThumbnailFromIcns((dir / "missing.icns").c_str(), r.get()), -43);
    EXPECT_EQ(vardo::imagecapture::ThumbnailFromIcns(nullptr, r.get()), -43);
}

// A module names the icon file: a FIFO there would hold the open for good and a device would
// never end the read. Each is refused at once; run in a child under a watchdog.
TEST(IcnsReader, WhatIsNotAFileIsRefusedAtOnce)
{
    using vardo::test::NotAFile;
    simcamtest::TempDir dir;
    for (NotAFile kind : vardo::test::kNotFiles) {
        SCOPED_TRACE(vardo::test::NameOf(kind));
        const std::string item = dir / (std::string("icon-") + char('0' + int(kind)) + ".icns");
        ASSERT_TRUE(vardo::test::MakeNotAFile(kind, item));
        const int status = vardo::test::RunBounded([&] {
            Record r;
            const OSErr err = vardo::imagecapture::ThumbnailFromIcns(item.c_str(), r.get());
            return err == notAFileErr && r.bytes[12] == 0xCD ? 0 : 1;
        });
        EXPECT_EQ(status, 0) << (status < 0 ? "the read waited" : "not refused as not a file");
    }
}

TEST(IcnsReader, WhatThePlatformWritesReadsBackAndTheGenericIconIsOne)
{
    std::vector<UInt8> rgb(6912), mask(2304, 0xFF);
    for (int i = 0; i < 2304; ++i) {
        simcamtest::Rgb p = simcamtest::IcnsTestPixel(i % 48, i / 48);
        rgb[3 * i] = p.r;
        rgb[3 * i + 1] = p.g;
        rgb[3 * i + 2] = p.b;
    }
    Bytes file = vardo::imagecapture::IcnsFromPicture48(rgb.data(), mask.data());
    Record r;
    ASSERT_EQ(vardo::imagecapture::ThumbnailFromIcnsBytes(file.data(), file.size(), r.get()), 0);
    auto differ = std::mismatch(rgb.begin(), rgb.end(), r.bytes.begin() + 12);
    EXPECT_EQ(differ.first, rgb.end()) << "first difference at byte " << (differ.first - rgb.begin());

    // The icon installed for models the database does not know: a picture, not a blank.
    Record generic;
    ASSERT_EQ(vardo::imagecapture::ThumbnailFromIcns(ICA_GENERIC_ICON, generic.get()), 0);
    std::set<std::array<UInt8, 3>> colours;
    for (int i = 0; i < 2304; ++i) {
        const UInt8* p = generic.bytes.data() + 12 + 3 * i;
        colours.insert({p[0], p[1], p[2]});
    }
    EXPECT_GE(colours.size(), 3u);
}

} // namespace
