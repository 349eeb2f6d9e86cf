// Icon Services on icon families written by the test: the members read, the registry and its
// references, plotting into a port.
#include "hitoolbox/Icons.h"

#include "quickdraw/PNGPixels.h"
#include "testing/support/TestSupport.h"
#include "toolbox/MacErrors.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<UInt8>;

// Writes the most significant byte first: 0x0118 becomes 00 00 01 18.
void Put32(Bytes* b, UInt32 v) {
    for (int s = 24; s >= 0; s -= 8)
        b->push_back(UInt8(v >> s));
}

// The stored length counts the 8 bytes of type and length as well as the data. The type must have
// at least four characters, since exactly four are copied.
void AddElement(Bytes* family, const char* type, const Bytes& data) {
    family->insert(family->end(), type, type + 4);
    Put32(family, UInt32(data.size() + 8));
    family->insert(family->end(), data.begin(), data.end());
}

// The body is built first because the header in front of it holds the total length, again
// including its own 8 bytes.
Bytes Family(const std::vector<std::pair<const char*, Bytes>>& elements) {
    Bytes body;
    for (const auto& [type, data] : elements)
        AddElement(&body, type, data);
    Bytes family{'i', 'c', 'n', 's'};
    Put32(&family, UInt32(body.size() + 8));
    family.insert(family.end(), body.begin(), body.end());
    return family;
}

// The run-length form of one channel: repeats of 3 to 130 bytes as runs, the rest literally.
Bytes Pack(const Bytes& channel) {
    Bytes out;
    size_t i = 0;
    while (i < channel.size()) {
        // The cap of 130 keeps the control byte below within a byte: 130 + 125 is 255.
        size_t run = 1;
        while (i + run < channel.size() && run < 130 && channel[i + run] == channel[i])
            ++run;
        if (run >= 3) {
            // Control bytes from 128 up mean a run: length 3 gives 128, and 16 bytes of 0xFF
            // become 0x8D 0xFF.
            out.push_back(UInt8(run + 125));
            out.push_back(channel[i]);
            i += run;
            continue;
        }
        size_t start = i, n = 0;
        while (i < channel.size() && n < 128) {
            // Ends the literal stretch where three equal bytes begin, so that the outer loop can
            // pack them as a run. This cannot happen on the first byte, because a run of 3 or more
            // was handled above; n is therefore at least 1 and n - 1 does not wrap.
            if (i + 2 < channel.size() && channel[i] == channel[i + 1] && channel[i] == channel[i + 2])
                break;
            ++i;
            ++n;
        }
        // Control bytes 0 to 127 announce 1 to 128 literal bytes.
        out.push_back(UInt8(n - 1));
        out.insert(out.end(), channel.begin() + long(start), channel.begin() + long(i));
    }
    return out;
}

// A 32 x 32 icon: left half red, right half blue, the top-left 4 x 4 corner transparent.
std::vector<std::pair<const char*, Bytes>> RedBlue32() {
    Bytes r(1024), g(1024, 0), b(1024), mask(1024, 0xFF);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            r[size_t(y * 32 + x)] = x < 16 ? 0xFF : 0;
            b[size_t(y * 32 + x)] = x < 16 ? 0 : 0xFF;
            if (x < 4 && y < 4)
                mask[size_t(y * 32 + x)] = 0;
        }
    // Each channel is packed on its own, so no run crosses from one to the next, and they are
    // joined in the order red, green, blue. The 1024 zeros of green become seven runs of 130 and
    // one of 114, 16 bytes in all. The mask is stored unpacked.
    Bytes colour = Pack(r);
    Bytes pg = Pack(g), pb = Pack(b);
    colour.insert(colour.end(), pg.begin(), pg.end());
    colour.insert(colour.end(), pb.begin(), pb.end());
    return {{"il32", colour}, {"l8mk", mask}};
}

// A PNG member of the given side, one colour.
Bytes SolidPNG(int side, UInt8 r, UInt8 g, UInt8 b) {
    Bytes argb;
    for (int i = 0; i < side * side; ++i)
        argb.insert(argb.end(), {0xFF, r, g, b});
    Bytes png;
    // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that returns
    // a value.
    EXPECT_EQ(vardo::qd::EncodePNG(argb.data(), side * 4, side, side, &png), noErr);
    return png;
}

// Gives each test a folder of its own for icon files. Write turns bytes into a file and its FSRef,
// and Rgb reads one pixel of a decoded 32 x 32 image.
class Icons : public ::testing::Test {
protected:
    FSRef Write(const std::string& name, const Bytes& bytes) {
        const std::string path = fFolder.Path(name);
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the reference to it is made.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));
        FSRef ref{};
        EXPECT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &ref, nullptr), noErr);
        return ref;
    }
    // Expects four bytes a pixel, alpha first, in rows of 32; alpha is left out of the result.
    // Pixel (28, 20) starts at (20 * 32 + 28) * 4 = 2672.
    static UInt32 Rgb(const Bytes& argb, int x, int y) {
        const UInt8* p = argb.data() + (y * 32 + x) * 4;
        return UInt32(p[1]) << 16 | UInt32(p[2]) << 8 | p[3];
    }
    vardo::test::TempFolder fFolder;
};

} // namespace

// Decodes each family straight from memory and samples both halves and the corner. The last two
// cases give their members different colours, so the result shows which one was chosen whatever
// their order in the family.
TEST_F(Icons, MembersAreReadAndBroughtTo32Pixels) {
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, Bytes>> elements;
        UInt32 left, right;  // colours at (20, 20) and (28, 20)
        UInt8 cornerAlpha;
    } cases[] = {
        {"run-length 32 with its mask", RedBlue32(), 0xFF0000, 0x0000FF, 0},
        {"a 128-pixel PNG averaged down", {{"ic07", SolidPNG(128, 0, 0xFF, 0)}}, 0x00FF00, 0x00FF00, 0xFF},
        {"a 16-pixel PNG repeated up", {{"icp4", SolidPNG(16, 0x80, 0x40, 0x20)}}, 0x804020, 0x804020, 0xFF},
        {"the 32-pixel member before a larger one",
         {{"ic08", SolidPNG(256, 0, 0xFF, 0)}, RedBlue32()[0], RedBlue32()[1]}, 0xFF0000, 0x0000FF, 0},
        {"a larger member before a smaller one",
         {{"icp4", SolidPNG(16, 0, 0, 0)}, {"ic07", SolidPNG(128, 0, 0xFF, 0)}}, 0x00FF00, 0x00FF00, 0xFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes family = Family(c.elements);
        Bytes argb;
        ASSERT_TRUE(vardo::hit::DecodeIconFamily(family.data(), family.size(), &argb));
        ASSERT_EQ(argb.size(), 32u * 32 * 4);
        // Red covers x 0 to 15, so x = 10 and x = 28 fall on either side of the border, and row 20
        // is clear of the transparent corner.
        EXPECT_EQ(Rgb(argb, 10, 20), c.left);
        EXPECT_EQ(Rgb(argb, 28, 20), c.right);
        EXPECT_EQ(argb[0], c.cornerAlpha);
        EXPECT_EQ(argb[(20 * 32 + 20) * 4], 0xFF);
    }
}

TEST_F(Icons, DamagedFamiliesRegisterNothing) {
    Bytes good = Family(RedBlue32());
    // The whole family has 1320 bytes: 8 of header, 280 for the colour member and 1032 for the
    // mask. The first 300 keep the colour member complete but only 4 bytes of mask data, while the
    // header still claims 1320.
    Bytes truncated(good.begin(), good.begin() + 300);
    Bytes overlong = good;
    // Offset 15 is the low byte of the first member's length, which goes from 280 (0x0118) to 511
    // (0x01FF); by that length the next member would start among the mask's 0xFF bytes.
    overlong[8 + 7] = 0xFF;  // the first member runs past the family
    // 0x7F announces 128 literal bytes, but only two follow.
    Bytes badRun = Family({{"il32", Bytes{0x7F, 1, 2}}});
    // The mask has 100 bytes where 32 x 32 pixels need 1024.
    Bytes wrongMask = Family({RedBlue32()[0], {"l8mk", Bytes(100, 0xFF)}});
    // Well formed, but without an icon image.
    Bytes noMember = Family({{"TOC ", Bytes(8, 0)}});
    Bytes notAFamily{'P', 'K', 3, 4, 0, 0, 0, 0};
    const int before = vardo::hit::LiveIconCount();
    int n = 0;
    for (const Bytes& bytes : {truncated, overlong, badRun, wrongMask, noMember, notAFamily}) {
        SCOPED_TRACE(n);
        FSRef file = Write("damaged" + std::to_string(n++) + ".icns", bytes);
        IconRef icon = nullptr;
        EXPECT_EQ(RegisterIconRefFromFSRef('Cnlm', 'dmgd', &file, &icon), paramErr);
        EXPECT_EQ(icon, nullptr);
        // All cases use the same type pair, so an entry left behind by a failed registration would
        // be found here.
        EXPECT_EQ(GetIconRef(kOnSystemDisk, 'Cnlm', 'dmgd', &icon), fnfErr);
    }
    EXPECT_EQ(vardo::hit::LiveIconCount(), before);

    // A file gone before it is read answers the File Manager's error.
    FSRef gone = Write("gone.icns", good);
    // The reference is made while the file exists and the file removed afterwards, so the error
    // comes from registering.
    std::remove(fFolder.Path("gone.icns").c_str());
    IconRef icon = nullptr;
    EXPECT_EQ(RegisterIconRefFromFSRef('Cnlm', 'gone', &gone, &icon), fnfErr);
}

// Registering and looking up each hand the caller a reference to release, apart from the
// registry's own hold. LiveIconCount shows when the last one has gone.
TEST_F(Icons, RegistryLooksUpAndCountsReferences) {
    FSRef file = Write("rotate.icns", Family(RedBlue32()));
    const int before = vardo::hit::LiveIconCount();
    IconRef registered = nullptr;
    ASSERT_EQ(RegisterIconRefFromFSRef('Stpk', 'rott', &file, &registered), noErr);
    IconRef found = nullptr;
    ASSERT_EQ(GetIconRef(kOnSystemDisk, 'Stpk', 'rott', &found), noErr);
    EXPECT_EQ(found, registered);
    IconRef other = nullptr;
    EXPECT_EQ(GetIconRef(kOnSystemDisk, 'Cnlm', 'rott', &other), fnfErr);
    EXPECT_EQ(GetIconRef(kOnSystemDisk, 'Stpk', 'zoom', &other), fnfErr);

    // Unregistered, the icon lives on while references remain.
    EXPECT_EQ(UnregisterIconRef('Stpk', 'rott'), noErr);
    EXPECT_EQ(GetIconRef(kOnSystemDisk, 'Stpk', 'rott', &other), fnfErr);
    Bytes argb;
    EXPECT_TRUE(vardo::hit::IconImage(found, kTransformNone, &argb));
    EXPECT_EQ(ReleaseIconRef(found), noErr);
    // The registry and the lookup have let go; the reference from registering still keeps the icon
    // alive.
    EXPECT_EQ(vardo::hit::LiveIconCount(), before + 1);
    EXPECT_EQ(ReleaseIconRef(registered), noErr);
    EXPECT_EQ(vardo::hit::LiveIconCount(), before);
    // A reference whose icon is gone must be refused with an error here and give no image below.
    EXPECT_EQ(ReleaseIconRef(registered), paramErr);
    EXPECT_FALSE(vardo::hit::IconImage(registered, kTransformNone, &argb));

    // Registering the pair again replaces the earlier icon.
    IconRef first = nullptr, second = nullptr;
    ASSERT_EQ(RegisterIconRefFromFSRef('Stpk', 'rott', &file, &first), noErr);
    ASSERT_EQ(RegisterIconRefFromFSRef('Stpk', 'rott', &file, &second), noErr);
    ASSERT_EQ(GetIconRef(kOnSystemDisk, 'Stpk', 'rott', &found), noErr);
    EXPECT_EQ(found, second);
    ReleaseIconRef(found);
    // The second registration took this icon out of the registry, so this release is its last.
    ReleaseIconRef(first);
    ReleaseIconRef(second);
    UnregisterIconRef('Stpk', 'rott');
    EXPECT_EQ(vardo::hit::LiveIconCount(), before);
}

TEST_F(Icons, PlottedScaledCentredAndDarkenedWhenSelected) {
    FSRef file = Write("plot.icns", Family(RedBlue32()));
    IconRef icon = nullptr;
    ASSERT_EQ(RegisterIconRefFromFSRef('Cnlm', 'plot', &file, &icon), noErr);
    GWorldPtr world = nullptr;
    // Rect lists top, left, bottom, right: the world is 80 high and 100 wide.
    const Rect all{0, 0, 80, 100};
    ASSERT_EQ(NewGWorld(&world, 32, &all, nullptr, nullptr, 0), noErr);
    CGrafPtr savedPort;
    GDHandle savedDevice;
    GetGWorld(&savedPort, &savedDevice);
    // Erasing and plotting draw into the current port, so the world has to be set before the loop.
    SetGWorld(world, nullptr);
    auto pixel = [&](int x, int y) {
        const UInt8* p = reinterpret_cast<const UInt8*>(world->pixMap.baseAddr) + y * world->pixMap.rowBytes + x * 4;
        return UInt32(p[1]) << 16 | UInt32(p[2]) << 8 | p[3];
    };
    struct Case {
        IconTransformType transform;
        // Selection halves each channel, rounding down: 255 becomes 127, 0x7F.
        UInt32 red, blue;
    } cases[] = {{kTransformNone, 0xFF0000, 0x0000FF}, {kTransformSelected, 0x7F0000, 0x00007F}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.transform);
        // Back to white for each case, as the pixels outside the icon and in its transparent
        // corner are expected to show the background.
        EraseRect(&all);
        // A 64 x 64 square centred in a 64 x 100 rectangle: from x = 18 to 82.
        const Rect r{8, 0, 72, 100};
        ASSERT_EQ(PlotIconRef(&r, kAlignNone, c.transform, kIconServicesNormalUsageFlag, icon), noErr);
        EXPECT_EQ(pixel(17, 40), 0xFFFFFFu);
        EXPECT_EQ(pixel(18, 40), c.red);
        EXPECT_EQ(pixel(49, 40), c.red);
        // Doubled, the 16 red columns cover 32 pixels from x = 18, so blue starts at 50.
        EXPECT_EQ(pixel(50, 40), c.blue);
        EXPECT_EQ(pixel(81, 40), c.blue);
        EXPECT_EQ(pixel(82, 40), 0xFFFFFFu);
        EXPECT_EQ(pixel(25, 15), 0xFFFFFFu);  // the transparent corner, 8 x 8 when doubled
        EXPECT_EQ(pixel(26, 15), c.red);
        EXPECT_EQ(pixel(40, 71), c.red);
        EXPECT_EQ(pixel(40, 72), 0xFFFFFFu);
    }
    // The saved port comes back before the world is disposed, so the current port does not refer
    // to a disposed world.
    SetGWorld(savedPort, savedDevice);
    DisposeGWorld(world);
    ReleaseIconRef(icon);
    UnregisterIconRef('Cnlm', 'plot');
    // Both the caller's reference and the registration are gone, so the old value must be refused.
    EXPECT_EQ(PlotIconRef(&all, kAlignNone, kTransformNone, 0, icon), paramErr);
}

TEST_F(Icons, PointsHitOnlyDrawnPixelsWhereTheIconIsPlotted) {
    FSRef file = Write("hit.icns", Family(RedBlue32()));
    IconRef icon = nullptr;
    ASSERT_EQ(RegisterIconRefFromFSRef('Cnlm', 'hitt', &file, &icon), noErr);
    // A 64 x 64 square centred in a 64 x 100 rectangle: x from 18 to 82, y from 8 to 72; the
    // transparent corner covers x 18..25 and y 8..15.
    const Rect r{8, 0, 72, 100};
    struct Row {
        SInt16 h, v;
        Boolean hit;
    } rows[] = {
        {18, 16, true},  {25, 16, true},  {26, 8, true},   {81, 71, true},  {50, 40, true},
        {18, 8, false},  {25, 15, false}, {17, 40, false}, {82, 40, false}, {40, 7, false},
        {40, 72, false}, {0, 0, false},
    };
    for (const Row& row : rows) {
        // Point takes the vertical coordinate first, while the rows list h before v.
        const Point pt{row.v, row.h};
        EXPECT_EQ(PtInIconRef(&pt, &r, kAlignNone, kIconServicesNormalUsageFlag, icon), row.hit)
            << row.h << "," << row.v;
    }
    // The same point as the row {50, 40}, which hits; the misses below therefore come from the
    // empty rectangle, the null point or the released icon.
    const Point inside{40, 50};
    // Top equals bottom, so the rectangle has no height.
    const Rect empty{10, 10, 10, 40};
    EXPECT_FALSE(PtInIconRef(&inside, &empty, kAlignNone, kIconServicesNormalUsageFlag, icon));
    EXPECT_FALSE(PtInIconRef(nullptr, &r, kAlignNone, kIconServicesNormalUsageFlag, icon));
    UnregisterIconRef('Cnlm', 'hitt');
    ReleaseIconRef(icon);
    EXPECT_FALSE(PtInIconRef(&inside, &r, kAlignNone, kIconServicesNormalUsageFlag, icon));
}
