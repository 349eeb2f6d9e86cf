// The effects on pixel maps: their defining properties, then ffmpeg's filters as independent
// oracles on the same pictures (ffmpeg reads and writes raw R,G,B frames made here).
#include "testing/support/MissingTool.h"
#include "testing/support/TestSupport.h"
#include "quicktime/Effects.h"
#include "quickdraw/QDOffscreen.h"

#include "toolbox/MacErrors.h"
#include "toolbox/MacMemory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

namespace fx = vardo::qt::effects;

// Both sides divide by 4, so at progress 1/4, 2/4 and 3/4 an edge falls on a whole pixel: columns
// 16, 32, 48 and rows 12, 24, 36. The exact comparisons with ffmpeg rest on this.
constexpr int kW = 64, kH = 48;

// A tightly packed ARGB picture: rows are w * 4 bytes with no padding, so two pictures of one size
// can be compared as plain vectors. A new picture is all zero, alpha included.
struct Picture {
    int w = kW, h = kH;
    std::vector<UInt8> argb;
    Picture(int width = kW, int height = kH) : w(width), h(height), argb(size_t(width * height * 4), 0) {}
    // The map borrows argb's storage and owns nothing, so the picture must outlive it and the
    // vector must not be resized meanwhile. Rect takes top, left, bottom, right, hence h before w.
    PixMap Map() {
        return PixMap{reinterpret_cast<Ptr>(argb.data()), SInt32(w * 4),
                      Rect{0, 0, SInt16(h), SInt16(w)}, 32, k32ARGBPixelFormat};
    }
    // Points at the alpha byte; the colour bytes follow at +1 to +3, which is why the comparisons
    // that ignore alpha add 1 and take 3 bytes.
    const UInt8* At(int x, int y) const { return &argb[size_t((y * w + x) * 4)]; }
    // Drops alpha to give the 3-byte pixels that ffmpeg is told to read as rgb24.
    std::vector<UInt8> RGB() const {
        std::vector<UInt8> out;
        for (size_t i = 0; i < argb.size(); i += 4)
            out.insert(out.end(), {argb[i + 1], argb[i + 2], argb[i + 3]});
        return out;
    }
};

// Two busy, different pictures.
Picture PatternA() {
    // Red climbs with x to 252 and green with y to 235, so neither wraps at this size. Blue does
    // wrap: at (10, 10) it is 700 & 0xFF = 188, which gives hard jumps between neighbours.
    Picture p;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            UInt8* q = &p.argb[size_t((y * kW + x) * 4)];
            q[0] = 0xFF;
            q[1] = UInt8(x * 4);
            q[2] = UInt8(y * 5);
            q[3] = UInt8((x * y * 7) & 0xFF);
        }
    return p;
}
// Runs against PatternA: red falls down the rows from 255 to 114, green wraps along the diagonals,
// blue climbs from 40 to 166. Mixing up the two pictures or the two axes therefore changes the
// result.
Picture PatternB() {
    Picture p;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            UInt8* q = &p.argb[size_t((y * kW + x) * 4)];
            q[0] = 0xFF;
            q[1] = UInt8(255 - y * 3);
            q[2] = UInt8(((x + y) * 11) & 0xFF);
            q[3] = UInt8(40 + x * 2);
        }
    return p;
}

// Effect containers as the engine writes them: big-endian atoms with ID 1 under the root.
struct Container {
    // Owned here and disposed in the destructor. Pass a Container by reference: a copy would share
    // this handle and dispose it a second time.
    QTAtomContainer c = nullptr;
    Container() { EXPECT_EQ(QTNewAtomContainer(&c), noErr); }
    ~Container() { QTDisposeAtomContainer(c); }
    // The swap is unconditional, so the result is big-endian on a little-endian host.
    static UInt32 BE(UInt32 v) { return __builtin_bswap32(v); }
    // Stores the low 32 bits of value as one 4-byte atom directly under the root. It returns the
    // container itself, so calls can be chained without copying the handle's owner.
    Container& Long(OSType type, long value) {
        UInt32 v = BE(UInt32(value));
        EXPECT_EQ(QTInsertChild(c, kParentAtomIsContainer, type, 1, 0, 4, &v, nullptr), noErr);
        return *this;
    }
    // Three 16-bit channels, 6 bytes without alpha, each swapped on its own so that the channel
    // order stays red, green, blue.
    Container& Color(OSType type, UInt16 r, UInt16 g, UInt16 b) {
        UInt16 v[3] = {__builtin_bswap16(r), __builtin_bswap16(g), __builtin_bswap16(b)};
        EXPECT_EQ(QTInsertChild(c, kParentAtomIsContainer, type, 1, 0, 6, v, nullptr), noErr);
        return *this;
    }
    // A tween is a parent atom without data of its own and two children: a 4-byte type and 8 bytes
    // holding the start, then the end. Both are 16.16 fixed point, so 0x8000 is 0.5 and 0x10000 is
    // 1.0.
    Container& Tween(OSType type, Fixed start, Fixed end) {
        QTAtom parent = 0;
        EXPECT_EQ(QTInsertChild(c, kParentAtomIsContainer, type, 1, 0, 0, nullptr, &parent), noErr);
        UInt32 kind = BE(3), data[2] = {BE(UInt32(start)), BE(UInt32(end))};
        EXPECT_EQ(QTInsertChild(c, parent, kTweenType, 1, 0, 4, &kind, nullptr), noErr);
        EXPECT_EQ(QTInsertChild(c, parent, kTweenData, 1, 0, 8, data, nullptr), noErr);
        return *this;
    }
    // The effect's own code is the value of the 'what' atom, not its type. The tween from 0 to 1.0
    // makes the progress equal to the fraction given to Apply.
    Container& Transition(OSType what) {
        Long(kParameterWhatName, long(what)).Long(kParameterSourceCountName, 2);
        return Tween(kParameterTweenAtom, 0, 0x10000);
    }
    // Dereferences the handle, so take the pointer after the last insertion: growing the container
    // may move its block.
    const UInt8* bytes() const { return reinterpret_cast<const UInt8*>(*c); }
    size_t size() const { return size_t(GetHandleSize(c)); }
};

// Renders into a fresh picture the size of a and checks the result code against expect. A mismatch
// is recorded without stopping, so a picture comes back either way; after an expected error,
// ignore it.
Picture Apply(const Container& c, Picture& a, Picture* b, double fraction, UInt32 seed = 0,
              OSErr expect = noErr) {
    Picture out(a.w, a.h);
    // mb is declared out here, not inside the if, because in.b still points at it when Render
    // runs.
    PixMap ma = a.Map(), mb{}, mo = out.Map();
    fx::Inputs in;
    in.a = &ma;
    if (b) {
        mb = b->Map();
        in.b = &mb;
    }
    in.fraction = fraction;
    in.frameSeed = seed;
    EXPECT_EQ(fx::Render(c.bytes(), c.size(), in, mo), expect);
    return out;
}

// Largest difference over the colour bytes; every fourth byte, starting at 0, is alpha and is
// skipped. The loop is bounded by a, so b must be at least as large.
int MaxDifference(const Picture& a, const Picture& b) {
    int worst = 0;
    for (size_t i = 0; i < a.argb.size(); ++i)
        if (i % 4)
            worst = std::max(worst, std::abs(int(a.argb[i]) - int(b.argb[i])));
    return worst;
}

// Multipliers are percentages, so 100 is neutral, while brightness and contrast are neutral at 0.
// Whole vectors are compared, so alpha must survive as well.
TEST(Effects, NeutralFiltersGiveTheSourceByteForByte) {
    Picture a = PatternA();
    Container brco;
    brco.Long(kParameterWhatName, 'brco').Long('bryt', 0).Long('cntr', 0);
    Container rgbb;
    rgbb.Long(kParameterWhatName, 'rgbb').Long('rmul', 100).Long('gmul', 100).Long('bmul', 100);
    // Atoms missing altogether take their neutral values too.
    Container bare;
    bare.Long(kParameterWhatName, 'brco');
    for (const Container* c : {&brco, &rgbb, &bare})
        EXPECT_EQ(Apply(*c, a, nullptr, 0).argb, a.argb);
}

// Checks both ends exactly and the middle within rounding, then shows that progress comes from the
// tween and not straight from the fraction.
TEST(Effects, DissolveRunsFromAThroughTheMeanToB) {
    Picture a = PatternA(), b = PatternB();
    Container c;
    c.Transition('dslv');
    EXPECT_EQ(Apply(c, a, &b, 0).argb, a.argb);
    EXPECT_EQ(Apply(c, a, &b, 1).argb, b.argb);
    Picture half = Apply(c, a, &b, 0.5);
    for (size_t i = 0; i < half.argb.size(); ++i) {
        if (i % 4) {
            // A mean can end in one half, and rounding either way is accepted: 0 and 255 give
            // 127.5, so 127 and 128 both pass.
            ASSERT_NEAR(half.argb[i], (a.argb[i] + b.argb[i]) / 2.0, 1.0) << i;
        }
    }
    // The 'pcnt' tween sets the progress: from 0.5 to 0.5 is the mean all along.
    Container fixed;
    // Start and end are both 0.5, so the fraction 0 passed below still gives progress 0.5. The
    // match with half is exact, not just within 1.
    fixed.Long(kParameterWhatName, 'dslv').Tween(kParameterTweenAtom, 0x8000, 0x8000);
    EXPECT_EQ(Apply(fixed, a, &b, 0).argb, half.argb);
}

// The ends are compared byte for byte, so a transition may not leave even one line of the other
// picture at progress 0 or 1.
TEST(Effects, EveryTransitionShowsAAtTheStartAndBAtTheEnd) {
    struct Case {
        const char* name;
        OSType what;
        long code;  // wipe code or push direction, 0 for none
    } cases[] = {
        {"wipe right", 'smpt', 1}, {"wipe down", 'smpt', 2}, {"clock", 'smp3', 201},
        {"spiral", 'smp4', 310},   {"push left", 'push', 2}, {"push right", 'push', 4},
        {"zoom", 'zoom', 0},       {"explode", 'xplo', 0},
    };
    Picture a = PatternA(), b = PatternB();
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Container c;
        c.Transition(k.what);
        // A push reads its direction from 'from', the wipes read their code from 'wpID'. Zoom and
        // explode carry code 0 and get neither atom.
        if (k.what == 'push')
            c.Long('from', k.code);
        else if (k.code)
            c.Long('wpID', k.code).Long('hori', 1).Long('vert', 1).Long('widt', 0).Long('soft', 0);
        // 'zdst' is 16.16 fixed point, so 5 << 16 is 5.0.
        if (k.what == 'zoom')
            c.Long('zvar', 1).Long('xcnt', 0).Long('ycnt', 0).Long('zdst', 5 << 16);
        // The centre is given as tweens rather than plain values; with equal start and end it
        // stays at -1.0 throughout.
        if (k.what == 'xplo')
            c.Tween('xcnt', -0x10000, -0x10000).Tween('ycnt', -0x10000, -0x10000);
        EXPECT_EQ(Apply(c, a, &b, 0).argb, a.argb);
        EXPECT_EQ(Apply(c, a, &b, 1).argb, b.argb);
        // Half way both pictures show.
        Picture mid = Apply(c, a, &b, 0.5);
        // A weak check on purpose of the middle frame: it must differ from both pictures, but its
        // exact pixels are left to the tests of the single effects.
        EXPECT_NE(mid.argb, a.argb);
        EXPECT_NE(mid.argb, b.argb);
    }
}

// At 0.5 the edge is at row 24, so rows 0 to 23 must be B and rows 24 to 47 A. The row at the edge
// itself belongs to A.
TEST(Effects, WipeDownHalfWayShowsBAboveAndABelow) {
    Picture a = PatternA(), b = PatternB();
    Container c;
    c.Transition('smpt').Long('wpID', 2);
    Picture mid = Apply(c, a, &b, 0.5);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            ASSERT_EQ(std::memcmp(mid.At(x, y) + 1, (y < kH / 2 ? b : a).At(x, y) + 1, 3), 0)
                << x << "," << y;
}

TEST(Effects, WipeBorderAndUnknownCodes) {
    Picture a = PatternA(), b = PatternB();
    Container border;
    // The width is 16.16 fixed point too: 4 << 16 is 4 pixels.
    border.Transition('smpt').Long('wpID', 1).Long('widt', 4 << 16).Color('bclr', 0xFFFF, 0, 0);
    Picture mid = Apply(border, a, &b, 0.5);
    int red = 0;
    for (int x = 0; x < kW; ++x) {
        // In row 10 neither picture has a pure red pixel of its own: A's green is 50 there and B's
        // red is 225. The count is therefore the border alone.
        const UInt8* p = mid.At(x, 10);
        red += p[1] == 0xFF && p[2] == 0 && p[3] == 0;
    }
    EXPECT_EQ(red, 4);  // a 4-pixel border between the two pictures
    // A wipe code counts only together with its effect type: 1 and 2 work for 'smpt' but are
    // refused for 'smp3' and 'smp4'. The refusal is noCodecErr, as for an unknown effect.
    for (auto [what, code] : {std::pair<OSType, long>{'smpt', 7}, {'smp3', 1}, {'smp4', 2}}) {
        Container c;
        c.Transition(what).Long('wpID', code);
        Apply(c, a, &b, 0.5, 0, noCodecErr);
    }
}

TEST(Effects, FilmNoiseIsTheSamePictureForTheSameFrame) {
    Picture a = PatternA();
    Container c;
    c.Long(kParameterWhatName, 'fmns').Long('hden', 5).Long('hlen', 10).Long('sden', 5)
        .Long('sdur', 20).Long('swid', 3).Long('dden', 8).Long('dsiz', 10).Long('fade', 3);
    // The frame seed alone may vary the noise. Equal seeds must repeat the picture, and seed 620
    // must change it.
    Picture first = Apply(c, a, nullptr, 0.2, 600);
    EXPECT_EQ(Apply(c, a, nullptr, 0.2, 600).argb, first.argb);
    EXPECT_NE(Apply(c, a, nullptr, 0.2, 620).argb, first.argb);
    // Without this, an effect that drew nothing would still pass the repeat check.
    EXPECT_NE(first.argb, a.argb);
}

// ---- emboss and film noise, byte for byte

// The bytes both effects have always written, recorded as hashes: pictures of every awkward
// size (one pixel, fewer rows or columns than the kernel, an odd-width strip, the bench's frame)
// filled with values over the whole range, so every edge, clip and rounding is reached. Rows
// are padded and the padding must come through untouched; each case runs into a separate
// destination and over its own source.
struct Noisy {
    int w, h;
    // 12 bytes more than the pixels need, so code that assumes rows of w * 4 bytes goes wrong
    // here. It is declared before bytes because the constructor sizes bytes from it.
    SInt32 rowBytes;
    std::vector<UInt8> bytes;
    Noisy(int width, int height, UInt64 seed)
        : w(width), h(height), rowBytes(width * 4 + 12), bytes(size_t(rowBytes) * size_t(height)) {
        for (UInt8& b : bytes) {
            // A 64-bit linear congruential generator that wraps modulo 2^64. The top byte is taken
            // because the low bits of such a generator repeat after short periods. Padding and
            // alpha are filled as well, so a stray write to them shows in the hash.
            seed = seed * 6364136223846793005ull + 1442695040888963407ull;
            b = UInt8(seed >> 56);
        }
    }
    PixMap Map() {
        return PixMap{reinterpret_cast<Ptr>(bytes.data()), rowBytes,
                      Rect{0, 0, SInt16(h), SInt16(w)}, 32, k32ARGBPixelFormat};
    }
};

// 64-bit FNV-1a: xor the byte in, then multiply. Taking the hash so far as an argument lets
// several buffers be chained into one value, and their order then matters.
UInt64 Fnv(UInt64 hash, const std::vector<UInt8>& bytes) {
    for (UInt8 b : bytes)
        hash = (hash ^ b) * 0x100000001B3ull;
    return hash;
}

// The usual 64-bit FNV-1a starting value; every recorded hash depends on it.
constexpr UInt64 kFnvStart = 0xCBF29CE484222325ull;

// Runs an effect into a separate destination and over its source; answers the hash carried
// on over both.
template <typename Effect> UInt64 BothWays(UInt64 hash, int w, int h, Effect effect) {
    // src and same share seed 1 and so hold the same pixels, while dst starts with other bytes, so
    // pixels the effect fails to write are hashed as seed 2's noise. Changing a seed or the row
    // padding invalidates every recorded hash that goes through here.
    Noisy src(w, h, 1), dst(w, h, 2), same(w, h, 1);
    PixMap s = src.Map(), d = dst.Map(), m = same.Map();
    effect(s, d);
    // One map serves as source and destination, so the effect must not read back pixels it has
    // already written.
    effect(m, m);
    return Fnv(Fnv(hash, dst.bytes), same.bytes);
}

TEST(EffectBytes, EmbossIsTheBytesRecorded) {
    struct Case {
        int w, h, kernel;
        UInt64 hash;
    };
    // Equal hashes show how kernel sizes are treated: at 37 x 29, size 2 gives the bytes of 3, and
    // 4 those of 5. Size 99 on a 16 x 9 picture is far larger than the picture itself.
    const Case cases[] = {
        {1, 1, 3, 0x8c93a9b126e87418},     {2, 3, 3, 0xd0e19de3caab7e49},
        {3, 2, 3, 0x946b589fb451cee8},     {3, 3, 3, 0xbe2637b3bc532fb0},
        {4, 4, 3, 0x4c2d8efa1f04844f},     {641, 3, 3, 0x7cd5988246c3fdb7},
        {37, 29, 3, 0xad7756e39b6b2f38},   {64, 48, 3, 0x142a5e01c645d434},
        {640, 480, 3, 0x283724aaea69ef7d}, {1, 1, 5, 0x8c93a9b126e87418},
        {2, 3, 5, 0xe33be6f3a88b9e1},      {641, 3, 5, 0xf6f43a4196a01803},
        {37, 29, 5, 0xb5883015fe3099f0},   {37, 29, 2, 0xad7756e39b6b2f38},
        {37, 29, 4, 0xb5883015fe3099f0},   {37, 29, 15, 0x417301a973880d30},
        {16, 9, 99, 0x91c0b06b96289b95},
    };
    for (const Case& c : cases) {
        // Each case starts again from kFnvStart, so one failing case does not upset the hashes of
        // the others.
        UInt64 got = BothWays(kFnvStart, c.w, c.h, [&](const PixMap& s, const PixMap& d) {
            fx::Emboss(s, d, c.kernel);
        });
        // The message prints the hash obtained in hex, in the form the table uses.
        EXPECT_EQ(got, c.hash) << c.w << "x" << c.h << " kernel " << c.kernel << ": 0x" << std::hex
                               << got;
    }
}

TEST(EffectBytes, FilmNoiseIsTheBytesRecorded) {
    // none keeps the struct's defaults, and faded changes the fade alone, which separates fading
    // from the drawn hairs, scratches and dust.
    fx::FilmNoise none, usual, faded, heavy;
    // The same settings as the 'fmns' container in the film noise test above, here given straight
    // to the effect without the parsing of atoms.
    usual.hairDensity = 5, usual.hairLength = 10, usual.scratchDensity = 5,
    usual.scratchDuration = 20, usual.scratchWidth = 3, usual.dustDensity = 8, usual.dustSize = 10,
    usual.fade = 3;
    faded.fade = 100;
    heavy.hairDensity = 50, heavy.hairLength = 50, heavy.scratchDensity = 25,
    heavy.scratchDuration = 1, heavy.scratchWidth = 20, heavy.dustDensity = 50, heavy.dustSize = 25,
    heavy.fade = 77;
    struct Case {
        int w, h;
        // Points at one of the locals above, so the table must not outlive them.
        const fx::FilmNoise* noise;
        UInt64 hash;
    };
    const Case cases[] = {
        {1, 1, &usual, 0x91f076425c2bc234},     {2, 3, &usual, 0xf73b4d882bdff7f5},
        {641, 3, &usual, 0x469a93068a3f1f53},   {64, 48, &usual, 0x7f0bbacca32883cc},
        {640, 480, &usual, 0x8929d1a8671232b9}, {2, 3, &faded, 0x77b91e503a4b0779},
        {641, 3, &faded, 0xa1df6abf55f5c6bb},   {640, 480, &faded, 0x77f27662444b35d},
        {1, 1, &heavy, 0x105b6a5e815afb28},     {641, 3, &heavy, 0x81feb30edd78b19b},
        {640, 480, &heavy, 0x6e222debacc9b721}, {37, 29, &none, 0x5ca360eeb826f488},
    };
    for (const Case& c : cases) {
        UInt64 got = kFnvStart;
        // One hash runs on through three seeds, including both ends of the 32-bit range, so their
        // order is part of the recorded value.
        for (UInt32 seed : {0u, 600u, 0xFFFFFFFFu})
            got = BothWays(got, c.w, c.h, [&](const PixMap& s, const PixMap& d) {
                fx::FilmNoiseOver(s, d, *c.noise, seed);
            });
        EXPECT_EQ(got, c.hash) << c.w << "x" << c.h << " case " << (&c - cases) << ": 0x"
                               << std::hex << got;
    }
    // Every strength of fading, alone.
    UInt64 fades = kFnvStart;
    // Runs 102 strengths, 0 to 101, the last one past 100, into a single hash. A mismatch tells
    // that some strength changed, not which one.
    for (int fade = 0; fade <= 101; ++fade) {
        fx::FilmNoise n;
        n.fade = fade;
        fades = BothWays(fades, 67, 5,
                         [&](const PixMap& s, const PixMap& d) { fx::FilmNoiseOver(s, d, n, 9); });
    }
    EXPECT_EQ(fades, 0x0b70116194f11011u) << "fading: 0x" << std::hex << fades;
}

// A destination laid over its source a row lower or a pixel further on: each effect reads
// the source as it was before any of it was written over.
TEST(EffectBytes, OverlappingMapsAreTheBytesRecorded) {
    fx::FilmNoise usual;
    usual.hairDensity = 5, usual.scratchDensity = 5, usual.dustDensity = 8, usual.dustSize = 10,
    usual.fade = 40;
    struct Case {
        // With w = 37 a row is 37 * 4 + 12 = 160 bytes, so the shifts below are one whole row or
        // one pixel, forwards or backwards.
        int w, h, shift; // shift in bytes of the destination from the source
        bool emboss;
        int kernel;
        UInt64 hash;
    };
    const Case cases[] = {
        {37, 29, 37 * 4 + 12, true, 3, 0x8abe5a546d84adb1},
        {37, 29, 4, true, 3, 0xe412d5581aae4a74},
        {37, 29, -4, true, 3, 0xbdb7d797f4d8cf44},
        {37, 29, 37 * 4 + 12, true, 5, 0x9313a7709299610d},
        {37, 29, 37 * 4 + 12, false, 0, 0x336b28fd02e6a8ab},
        {37, 29, 4, false, 0, 0x6ba2a04449168cf9},
        {37, 29, -(37 * 4 + 12), false, 0, 0x190e803e774eb105},
    };
    for (const Case& c : cases) {
        // Two spare rows, one above and one below the source, keep every shifted destination
        // inside the buffer. Shifted by 160, it starts at byte 320 and its 29 rows end at 4960,
        // exactly the end of 31 rows.
        Noisy all(c.w, c.h + 2, 3);
        PixMap src = all.Map(), dst = all.Map();
        // Map() covers all 31 rows; both maps are cut back to the h rows the effect is to process.
        src.bounds.bottom = dst.bounds.bottom = SInt16(c.h);
        // Must come before the next line, which derives the destination from the moved source
        // address.
        src.baseAddr += all.rowBytes;
        dst.baseAddr = src.baseAddr + c.shift;
        if (c.emboss)
            fx::Emboss(src, dst, c.kernel);
        else
            fx::FilmNoiseOver(src, dst, usual, 600);
        // Hashes the whole buffer, so the spare rows and the parts of the source left uncovered
        // count too.
        UInt64 got = Fnv(kFnvStart, all.bytes);
        EXPECT_EQ(got, c.hash) << "case " << (&c - cases) << ": 0x" << std::hex << got;
    }
}

// With white as fore and black as back, the grey tint must come out as the luminance itself, which
// can be worked out here independently.
TEST(Effects, TintMapsLuminanceBetweenBackAndFore) {
    Picture a = PatternA();
    Container grey;
    // 'amnt' is 16.16 fixed point: 0x10000 is the full effect.
    grey.Long(kParameterWhatName, 'tint').Long('tint', 1).Color('fore', 0xFFFF, 0xFFFF, 0xFFFF)
        .Color('back', 0, 0, 0).Long('brig', 0).Long('cont', 0).Long('amnt', 0x10000);
    Picture g = Apply(grey, a, nullptr, 0);
    Container sepia;
    sepia.Long(kParameterWhatName, 'tint').Long('tint', 3).Color('fore', 0xFFFF, 0xFFFF, 0xFFFF)
        .Color('back', 0, 0, 0).Long('amnt', 0x10000);
    Picture s = Apply(sepia, a, nullptr, 0);
    for (int y = 0; y < kH; y += 7)
        for (int x = 0; x < kW; x += 5) {
            const UInt8* p = g.At(x, y);
            const UInt8* q = a.At(x, y);
            // The Rec. 601 luma weights. At (10, 14) the source is 40, 70, 212, so lum is 11.96 +
            // 41.09 + 24.17 = 77.2 and the grey may be 77 or 78.
            double lum = 0.299 * q[1] + 0.587 * q[2] + 0.114 * q[3];
            EXPECT_EQ(p[1], p[2]);
            EXPECT_EQ(p[2], p[3]);
            EXPECT_NEAR(p[1], lum, 1.0);
            const UInt8* t = s.At(x, y);
            // Not strictly greater, because black has no room for a colour cast and the channels
            // may meet.
            EXPECT_GE(t[1], t[2]);  // warm: red over green over blue
            EXPECT_GE(t[2], t[3]);
        }
    // Amount 0 leaves the source.
    Container none;
    none.Long(kParameterWhatName, 'tint').Long('tint', 1).Long('amnt', 0);
    EXPECT_EQ(Apply(none, a, nullptr, 0).argb, a.argb);
}

TEST(Effects, ContainersThatCannotBeReadAreRefused) {
    Picture a = PatternA();
    Picture out;
    PixMap ma = a.Map(), mo = out.Map();
    fx::Inputs in;
    in.a = &ma;
    Container good;
    good.Long(kParameterWhatName, 'brco');
    // Cut anywhere, the container is refused without reading past its end.
    for (size_t cut = 0; cut < good.size(); ++cut) {
        // Each prefix gets a vector of exactly its own length, so a read beyond the cut leaves the
        // buffer, where a memory checker can see it, instead of landing in the rest of the
        // container.
        std::vector<UInt8> part(good.bytes(), good.bytes() + cut);
        EXPECT_EQ(fx::Render(part.data(), part.size(), in, mo), paramErr) << cut;
    }
    Container unknown;
    unknown.Long(kParameterWhatName, 'blur');
    // A well-formed container with an unknown effect gives noCodecErr; paramErr is for containers
    // that cannot be parsed.
    EXPECT_EQ(fx::Render(unknown.bytes(), unknown.size(), in, mo), noCodecErr);
    // A short atom takes the neutral value: 2 bytes of brightness are no brightness.
    Container shortAtom;
    shortAtom.Long(kParameterWhatName, 'brco');
    // On a little-endian host this is stored as 00 64, a big-endian 100. A reader that accepted
    // two bytes would brighten the picture and fail the comparison below.
    UInt16 two = 0x6400;
    ASSERT_EQ(QTInsertChild(shortAtom.c, kParentAtomIsContainer, 'bryt', 1, 0, 2, &two, nullptr), noErr);
    EXPECT_EQ(Apply(shortAtom, a, nullptr, 0).argb, a.argb);
}

TEST(Effects, MakeImageDescriptionForEffect) {
    ImageDescriptionHandle d = nullptr;
    ASSERT_EQ(MakeImageDescriptionForEffect('dslv', &d), noErr);
    ASSERT_NE(d, nullptr);
    // 86 bytes is the bare ImageDescription structure with no extensions after it.
    EXPECT_EQ((**d).idSize, 86);
    EXPECT_EQ((**d).cType, OSType('dslv'));
    EXPECT_EQ((**d).vendor, SInt32('appl'));
    EXPECT_EQ((**d).spatialQuality, codecNormalQuality);
    DisposeHandle(reinterpret_cast<Handle>(d));
    // d still holds the handle disposed just above, so the null check that follows proves that a
    // failing call clears the caller's variable.
    EXPECT_EQ(MakeImageDescriptionForEffect('blur', &d), noCodecErr);
    EXPECT_EQ(d, nullptr);
}

// ---- effect decompression sequences: a still preview through the effect code

// A 32-bit offscreen world holding a picture (or empty), disposed with the test.
struct World {
    // Owned and disposed in the destructor, so a World must not be copied.
    GWorldPtr g = nullptr;
    explicit World(int w, int h) {
        Rect r{0, 0, SInt16(h), SInt16(w)};
        EXPECT_EQ(NewGWorld(&g, 32, &r, nullptr, nullptr, 0), noErr);
    }
    // Copies row by row because the world's rows may be wider than w * 4 bytes. It is not
    // explicit, so a Picture converts to a World without a cast.
    World(const Picture& p) : World(p.w, p.h) {
        for (int y = 0; y < p.h; ++y)
            std::memcpy(Row(y), p.At(0, y), size_t(p.w) * 4);
    }
    ~World() { DisposeGWorld(g); }
    PixMapHandle Map() const { return GetGWorldPixMap(g); }
    // Steps by the map's own row bytes, never by the width.
    UInt8* Row(int y) const { return reinterpret_cast<UInt8*>(GetPixBaseAddr(Map())) + y * GetPixRowBytes(Map()); }
    // Counts whole rows with any padding, which makes it the full length of the pixel data as
    // handed to a sequence.
    long Size() const { return GetPixRowBytes(Map()) * ((**Map()).bounds.bottom - (**Map()).bounds.top); }
    // The way back to a packed Picture: any row padding is dropped, so the result can be compared
    // with Apply's.
    Picture Pixels(int w, int h) const {
        Picture p(w, h);
        for (int y = 0; y < h; ++y)
            std::memcpy(&p.argb[size_t(y * w * 4)], Row(y), size_t(w) * 4);
        return p;
    }
};

struct Sequence {
    ImageSequence seq = nullptr;
    ImageDescriptionHandle effect = nullptr;
    // Connect puts each description here before using it, so it is disposed even when the
    // connection is refused.
    std::vector<ImageDescriptionHandle> sources;
    ~Sequence() {
        // The sequence is ended before the descriptions it was given are disposed. It stays null
        // if Begin was refused, and is then skipped.
        if (seq)
            CDSequenceEnd(seq);
        for (auto* d : sources)
            DisposeHandle(reinterpret_cast<Handle>(d));
        if (effect)
            DisposeHandle(reinterpret_cast<Handle>(effect));
    }
    // Call it once per Sequence: a second call would overwrite both seq and effect and lose the
    // first ones. The result code is returned unchecked, so a test can expect a refusal.
    OSErr Begin(OSType type, const Container& c, const World& destination) {
        EXPECT_EQ(MakeImageDescriptionForEffect(type, &effect), noErr);
        return DecompressSequenceBeginS(&seq, effect, Ptr(c.bytes()), long(c.size()), destination.g, nullptr,
                                        nullptr, nullptr, 64, nullptr, 0, codecNormalQuality, nullptr);
    }
    // Registers a source under a name and input number, then hands over its pixels; the first
    // error ends it. A negative size means the world's full size, while a test can pass a smaller
    // one to provoke a refusal.
    OSErr Connect(OSType name, long input, const World& source, long size = -1) {
        ImageDescriptionHandle d = nullptr;
        EXPECT_EQ(MakeImageDescriptionForPixMap(source.Map(), &d), noErr);
        sources.push_back(d);
        ImageSequenceDataSource s = nullptr;
        OSErr e = CDSequenceNewDataSource(seq, &s, name, input, reinterpret_cast<Handle>(d), nullptr, nullptr);
        if (e != noErr)
            return e;
        return CDSequenceSetSourceData(s, GetPixBaseAddr(source.Map()), size < 0 ? source.Size() : size);
    }
    // The parameters travel with each frame, so successive frames of one sequence can use
    // different settings.
    OSErr Frame(const Container& c) {
        CodecFlags flags = 0;
        return DecompressSequenceFrameS(seq, Ptr(c.bytes()), long(c.size()), 0, &flags, nullptr);
    }
};

TEST(EffectSequences, APreviewFrameIsWhatTheEffectTrackDraws) {
    Picture a = PatternA(), b = PatternB();
    World source(a), destination(kW, kH);
    Container balance;
    balance.Long(kParameterWhatName, 'rgbb').Long('rmul', 150).Long('gmul', 40).Long('bmul', 100);
    // Declared after the worlds, so it is destroyed first and the sequence ends while their pixels
    // still exist.
    Sequence s;
    ASSERT_EQ(s.Begin('rgbb', balance, destination), noErr);
    ASSERT_EQ(s.Connect(kSourceOneName, 1, source), noErr);
    ASSERT_EQ(s.Frame(balance), noErr);
    // The reference is the same container rendered directly by Apply, so the sequence may add
    // nothing of its own.
    EXPECT_EQ(destination.Pixels(kW, kH).argb, Apply(balance, a, nullptr, 0).argb);
    // A slider moved: the next frame brings its own bytes.
    Container neutral;
    neutral.Long(kParameterWhatName, 'rgbb');
    ASSERT_EQ(s.Frame(neutral), noErr);
    // Getting A back exactly shows that the earlier multipliers do not linger and that the frame
    // is drawn from the source again, not from the balanced pixels already in the destination.
    EXPECT_EQ(destination.Pixels(kW, kH).argb, a.argb);

    // Two sources, one at twice the size, scaled to the destination; half way is the mean.
    Picture big(kW * 2, kH * 2);
    // Each pixel of B becomes a 2 x 2 block, so halving gives B back exactly whether the scaler
    // picks a pixel or averages the block.
    for (int y = 0; y < big.h; ++y)
        for (int x = 0; x < big.w; ++x)
            std::memcpy(&big.argb[size_t((y * big.w + x) * 4)], b.At(x / 2, y / 2), 4);
    World sourceB(big);
    Container dissolve;
    dissolve.Long(kParameterWhatName, long('dslv')).Long(kParameterSourceCountName, 2)
        .Tween(kParameterTweenAtom, 0x8000, 0x8000);
    Sequence t;
    ASSERT_EQ(t.Begin('dslv', dissolve, destination), noErr);
    ASSERT_EQ(t.Connect(kSourceOneName, 1, source), noErr);
    ASSERT_EQ(t.Connect(kSourceTwoName, 2, sourceB), noErr);
    ASSERT_EQ(t.Frame(dissolve), noErr);
    // The tween is fixed at 0.5, so the fraction 0 here and the time of the frame above do not
    // affect the mix.
    EXPECT_EQ(destination.Pixels(kW, kH).argb, Apply(dissolve, a, &b, 0).argb);
}

TEST(EffectSequences, WhatCannotBeRunIsRefused) {
    Picture a = PatternA();
    // Despite its name, wide is as large as source, so its refusal further down comes from the
    // input being taken, not from its size.
    World source(a), destination(kW, kH), wide(kW, kH);
    Container brco;
    brco.Long(kParameterWhatName, 'brco');
    // The container without its last 3 bytes, for a frame whose parameters are cut short.
    std::vector<UInt8> few(brco.bytes(), brco.bytes() + brco.size() - 3);
    {   // a description that is no effect
        ImageDescriptionHandle raw = nullptr;
        ASSERT_EQ(MakeImageDescriptionForPixMap(source.Map(), &raw), noErr);
        ImageSequence seq = nullptr;
        EXPECT_EQ(DecompressSequenceBeginS(&seq, raw, Ptr(brco.bytes()), long(brco.size()), destination.g,
                                           nullptr, nullptr, nullptr, 64, nullptr, 0, codecNormalQuality, nullptr),
                  noCodecErr);
        // A refused start must leave no sequence behind.
        EXPECT_EQ(seq, nullptr);
        DisposeHandle(reinterpret_cast<Handle>(raw));
    }
    Sequence s;
    ASSERT_EQ(s.Begin('brco', brco, destination), noErr);
    EXPECT_EQ(s.Frame(brco), paramErr) << "a frame before a source has pixels";
    // Three faults one at a time: an unknown source name, a known name with the wrong input
    // number, and pixel data one byte short of its rows.
    EXPECT_EQ(s.Connect('srcC', 1, source), paramErr);
    EXPECT_EQ(s.Connect(kSourceOneName, 2, source), paramErr);
    EXPECT_EQ(s.Connect(kSourceOneName, 1, source, source.Size() - 1), paramErr) << "rows cut short";
    // None of the refused connections may count as a source, so the frame fails just as it did
    // before them.
    EXPECT_EQ(s.Frame(brco), paramErr);
    // A new sequence, because the short connection above got as far as its pixel data and may have
    // left input 1 of s in use.
    Sequence r;
    ASSERT_EQ(r.Begin('brco', brco, destination), noErr);
    ASSERT_EQ(r.Connect(kSourceOneName, 1, source), noErr);
    EXPECT_EQ(r.Connect(kSourceOneName, 1, wide), paramErr) << "one source per input";
    CodecFlags flags = 0;
    EXPECT_EQ(DecompressSequenceFrameS(r.seq, Ptr(few.data()), long(few.size()), 0, &flags, nullptr), paramErr);
    Container unknown;
    unknown.Long(kParameterWhatName, 'blur');
    EXPECT_EQ(r.Frame(unknown), noCodecErr);
    // Refused frames must not spoil the sequence: the same one still draws, and the picture is A,
    // so the refused second source did not replace the first.
    EXPECT_EQ(r.Frame(brco), noErr);
    EXPECT_EQ(destination.Pixels(kW, kH).argb, a.argb);
}

// ---- ffmpeg as the oracle

class EffectOracles : public ::testing::Test {
protected:
    void SetUp() override {
        if (!vardo::test::ToolInstalled("ffmpeg"))
            VARDO_MISSING_TOOL() << "ffmpeg is not installed";
        dir = temp.path();
    }
    // Writes `frames` copies of a picture as raw R,G,B at 4 frames per second.
    std::string Raw(const std::string& name, const Picture& p, int frames = 1) {
        std::vector<UInt8> rgb;
        for (int i = 0; i < frames; ++i) {
            std::vector<UInt8> one = p.RGB();
            rgb.insert(rgb.end(), one.begin(), one.end());
        }
        std::string path = dir + "/" + name;
        EXPECT_TRUE(vardo::test::WriteFile(path, rgb));
        return path;
    }
    // Runs a filter graph over inputs and answers output frame `index` as a picture.
    Picture Filter(const std::vector<std::string>& inputs, const std::string& graph, int index) {
        std::vector<std::string> argv{"ffmpeg", "-v", "error", "-y"};
        // ffmpeg applies these options to the next -i, so they are repeated in front of each
        // input.
        for (const std::string& in : inputs)
            argv.insert(argv.end(), {"-f", "rawvideo", "-pix_fmt", "rgb24", "-s",
                                     std::to_string(kW) + "x" + std::to_string(kH), "-r", "4", "-i", in});
        const std::string out = dir + "/out.rgb";
        argv.insert(argv.end(), {"-filter_complex", graph, "-f", "rawvideo", "-pix_fmt", "rgb24", out});
        auto r = vardo::test::RunCommand(argv);
        EXPECT_TRUE(r.ok()) << r.err;
        std::vector<UInt8> bytes = vardo::test::ReadBytes(out);
        Picture p;
        const size_t frame = size_t(kW * kH * 3);
        EXPECT_GE(bytes.size(), frame * size_t(index + 1));
        // The check above only records the failure, so this return is what keeps the copy below
        // inside the bytes. A frame is 64 * 48 * 3 = 9216 bytes, and index 2 therefore needs
        // 27648.
        if (bytes.size() < frame * size_t(index + 1))
            return p;
        for (int i = 0; i < kW * kH; ++i) {
            // rgb24 has no alpha; it is set opaque, as in the patterns.
            p.argb[size_t(i * 4)] = 0xFF;
            std::memcpy(&p.argb[size_t(i * 4 + 1)], &bytes[frame * size_t(index) + size_t(i * 3)], 3);
        }
        return p;
    }
    // xfade over 1 s from the first frame: at 4 fps output frame i is our progress i / 4
    // (xfade's own progress runs the other way, 1 - i / 4).
    Picture XFade(const std::string& transition, int index) {
        Picture a = PatternA(), b = PatternB();
        // 8 frames at 4 per second last 2 s, longer than the 1 s transition. Both inputs go to
        // planar RGB first, so the mixing happens on the R, G, B values and not after a conversion
        // to YUV.
        return Filter({Raw("a.rgb", a, 8), Raw("b.rgb", b, 8)},
                      "[0:v]format=gbrp[a];[1:v]format=gbrp[b];[a][b]xfade=transition=" +
                          transition + ":duration=1:offset=0,format=rgb24",
                      index);
    }
    vardo::test::TempFolder temp;
    std::string dir;
};

TEST_F(EffectOracles, DissolveAgainstBlendAverageAndXFadeFade) {
    Picture a = PatternA(), b = PatternB();
    Container c;
    c.Transition('dslv');
    Picture half = Apply(c, a, &b, 0.5);
    Picture average = Filter({Raw("a.rgb", a), Raw("b.rgb", b)},
                             "[0:v]format=gbrp[a];[1:v]format=gbrp[b];[a][b]blend=all_mode=average,format=rgb24", 0);
    // One step is allowed because the two sides may round a half differently.
    EXPECT_LE(MaxDifference(half, average), 1);
    for (int i : {1, 2, 3}) {
        SCOPED_TRACE(i);
        EXPECT_LE(MaxDifference(Apply(c, a, &b, i / 4.0), XFade("fade", i)), 1);
    }
}

// Wipes agree with xfade everywhere but the one line where the edge falls (xfade counts it
// to B, this layer to A, so that progress 0 is all A).
TEST_F(EffectOracles, WipesAgainstXFadeWipes) {
    struct Case {
        long code;
        const char* transition;
        bool rows;  // the edge is a row (wipe down) or a column (wipe right)
    } cases[] = {{2, "wipedown", true}, {1, "wiperight", false}};
    Picture a = PatternA(), b = PatternB();
    for (const Case& k : cases)
        for (int i : {1, 2, 3}) {
            SCOPED_TRACE(std::string(k.transition) + " " + std::to_string(i));
            Container c;
            c.Transition('smpt').Long('wpID', k.code);
            Picture ours = Apply(c, a, &b, i / 4.0);
            Picture theirs = XFade(k.transition, i);
            // Exact for every case: rows 12, 24, 36 or columns 16, 32, 48. Only this line is left
            // out of the comparison; all other pixels must match exactly.
            const int edge = (k.rows ? kH : kW) * i / 4;
            for (int y = 0; y < kH; ++y)
                for (int x = 0; x < kW; ++x) {
                    if ((k.rows ? y : x) == edge)
                        continue;
                    ASSERT_EQ(std::memcmp(ours.At(x, y) + 1, theirs.At(x, y) + 1, 3), 0) << x << "," << y;
                }
        }
}

// 'push' from 2 is xfade's slideleft (B enters from the right), from 4 its slideright.
TEST_F(EffectOracles, PushesAgainstXFadeSlides) {
    Picture a = PatternA(), b = PatternB();
    for (auto [from, transition] : {std::pair<long, const char*>{2, "slideleft"}, {4, "slideright"}})
        for (int i : {1, 2, 3}) {
            SCOPED_TRACE(std::string(transition) + " " + std::to_string(i));
            Container c;
            c.Transition('push').Long('from', from);
            // No tolerance: a push moves whole pixels, here by 16, 32 or 48 columns, and blends
            // nothing.
            EXPECT_EQ(MaxDifference(Apply(c, a, &b, i / 4.0), XFade(transition, i)), 0);
        }
}

TEST_F(EffectOracles, ColorBalanceAgainstColorChannelMixer) {
    Picture a = PatternA();
    Container c;
    // Percentages against ffmpeg's factors: 50 is 0.5, 150 is 1.5, 80 is 0.8. The green gain also
    // reaches the upper clip: at row 40, 200 * 1.5 = 300 must stop at 255.
    c.Long(kParameterWhatName, 'rgbb').Long('rmul', 50).Long('gmul', 150).Long('bmul', 80);
    Picture theirs = Filter({Raw("a.rgb", a)}, "[0:v]colorchannelmixer=rr=0.5:gg=1.5:bb=0.8", 0);
    EXPECT_LE(MaxDifference(Apply(c, a, nullptr, 0), theirs), 1);
}

// The same 3 x 3 kernel evaluated by ffmpeg's expression filter on every plane (this ffmpeg's
// convolution filter does not apply its divisor to a kernel that sums to 0, so it cannot stand
// in). The border is left out: the two treat pixels beyond the edge differently, and the
// expression filter reads the last row and column through its interpolation.
TEST_F(EffectOracles, EmbossAgainstTheKernelInFfmpeg) {
    Picture a = PatternA();
    Container c;
    c.Long(kParameterWhatName, 'embs').Long('ksiz', 3);
    Picture ours = Apply(c, a, nullptr, 0);
    std::string graph = "[0:v]format=gbrp,geq=";
    for (const char* p : {"r", "g", "b"}) {
        std::string q(p);
        // Builds one sample of the current plane for the expression, such as r(X-1,Y-1).
        auto at = [&](const char* dx, const char* dy) {
            return q + "(X" + dx + ",Y" + dy + ")";
        };
        // Right and lower neighbours minus left and upper ones, divided by 3 around mid-grey. The
        // extra 0.5 before floor rounds to nearest: a flat area gives 128, and a sum of 32 gives
        // 10.67 + 128.5, so 139. The colon separates the planes' options.
        graph += (q == "r" ? "" : ":") + q + "='clip(floor((-" + at("-1", "-1") + "-" + at("", "-1") +
                 "-" + at("-1", "") + "+" + at("+1", "") + "+" + at("", "+1") + "+" + at("+1", "+1") +
                 ")/3+128.5),0,255)'";
    }
    graph += ",format=rgb24";
    Picture theirs = Filter({Raw("a.rgb", a)}, graph, 0);
    int worst = 0;
    // Stops two short of the far edges: the last row compared is 45, whose kernel reads row 46 and
    // so never touches row 47. Columns work the same way.
    for (int y = 1; y < kH - 2; ++y)
        for (int x = 1; x < kW - 2; ++x)
            for (int k = 1; k <= 3; ++k)
                worst = std::max(worst, std::abs(int(ours.At(x, y)[k]) - int(theirs.At(x, y)[k])));
    EXPECT_LE(worst, 1);
}

} // namespace
