/*
 * Tests two things: the code that builds QuickTime effect and transition parameters, and the cache
 * that decides when a saved render is out of date. In the first half, small helpers assemble an
 * expected tree of atoms, Container flattens it, and Bytes turns the container under test into a
 * vector, so the two are compared byte for byte. In the second half, a fixture supplies
 * preferences and a scratch folder; setters store a snapshot in the cache, and check calls then
 * say whether changed values still match it. The cache needs Init before its accessors work, and
 * it deletes the files given to it.
 */
#include "cineloom/engine/model/QTAtomParameter.h"
#include "cineloom/engine/model/StoryBoardItemTemp.h"
#include "cineloom/engine/model/EngineGlobals.h"

#include "library/Foundation/FoundationException.h"
#include "quicktime/MovieFileSpec.h"
#include "toolbox/FixMath.h"
#include "toolbox/MacMemory.h"
#include "cineloom/engine/model/PreferencesModel.h"
#include "testing/support/FileSpecs.h"
#include "cineloom/engine/model/PreferencesModel.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// The published serialised layout, assembled independently of the layer.
struct Atom {
    OSType type;
    UInt32 id;
    std::vector<UInt8> data;
    // The trees in these tests give an atom either data or children. If both were set, Serialise
    // would write the data first.
    std::vector<Atom> children;
};

// Writes the highest byte first, so 0x00010000 becomes 00 01 00 00 on a host of either byte order.
void Put32(std::vector<UInt8>& b, UInt32 v) {
    for (int s = 24; s >= 0; s -= 8)
        b.push_back(UInt8(v >> s));
}

// Works depth first. The children are flattened before the header is written, because the header
// opens with the size of the whole atom. A leaf with 4 data bytes gives 24; a Tween gives 20 + 24
// + 28 = 72.
std::vector<UInt8> Serialise(const Atom& a) {
    std::vector<UInt8> body = a.data;
    for (const Atom& c : a.children) {
        std::vector<UInt8> cb = Serialise(c);
        body.insert(body.end(), cb.begin(), cb.end());
    }
    std::vector<UInt8> out;
    // The 20 is the header itself: size, type and id take 12 bytes, the two zero bytes and the
    // child count 4, and the closing zero word 4.
    Put32(out, UInt32(20 + body.size()));
    Put32(out, a.type);
    Put32(out, a.id);
    out.push_back(0);
    out.push_back(0);
    // Only direct children are counted, in two bytes with the high one first; grandchildren are
    // counted in their own parent.
    out.push_back(UInt8(a.children.size() >> 8));
    out.push_back(UInt8(a.children.size()));
    Put32(out, 0);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// Twelve zero bytes come before the root atom. An empty child list would still give 32 bytes, so
// an empty set is not the same as no container.
std::vector<UInt8> Container(std::vector<Atom> rootChildren) {
    std::vector<UInt8> out(12, 0);
    std::vector<UInt8> root = Serialise(Atom{'sean', 1, {}, std::move(rootChildren)});
    out.insert(out.end(), root.begin(), root.end());
    return out;
}

// Negative values wrap to two's complement, so -100 is stored as FF FF FF 9C. Fixed values go in
// unchanged, with 1.0 as 0x00010000.
std::vector<UInt8> L(long v) {
    std::vector<UInt8> b;
    Put32(b, UInt32(v));
    return b;
}
// A colour atom holds 6 bytes: three 16-bit channels, high byte first, with no padding.
std::vector<UInt8> C(UInt16 r, UInt16 g, UInt16 bl) {
    return {UInt8(r >> 8), UInt8(r), UInt8(g >> 8), UInt8(g), UInt8(bl >> 8), UInt8(bl)};
}
Atom Leaf(OSType t, long v, UInt32 id = 1) { return Atom{t, id, L(v), {}}; }
// A value that runs from a to b is an atom with two children: a 'twnt' leaf and one 'data' atom
// holding both ends, start first, 8 bytes in all.
Atom Tween(OSType t, long a, long b) {
    std::vector<UInt8> d = L(a);
    std::vector<UInt8> e = L(b);
    d.insert(d.end(), e.begin(), e.end());
    return Atom{t, 1, {}, {Leaf('twnt', 3), Atom{'data', 1, d, {}}}};
}
// The atoms that open a transition set. The two 'src ' atoms share a type and are told apart by
// their ids, 1 and 2. Since whole byte strings are compared, the builders must insert their atoms
// in this same order.
std::vector<Atom> TransitionHead(OSType what, long start, long end) {
    return {Leaf('what', long(what)), Leaf('srcs', 2), Leaf('src ', long('srcA'), 1),
            Leaf('src ', long('srcB'), 2), Tween('pcnt', start, end)};
}
// An effect has a single source and, unlike a transition, no 'pcnt' progress atom.
std::vector<Atom> EffectHead(OSType what) {
    return {Leaf('what', long(what)), Leaf('srcs', 1), Leaf('src ', long('srcA'), 1)};
}

// Takes over the container: the bytes are copied out and the container is disposed, so the caller
// must not use it afterwards. Null gives an empty vector, which the type 0 checks rely on.
std::vector<UInt8> Bytes(QTAtomContainer c) {
    std::vector<UInt8> out;
    if (!c)
        return out;
    out.assign(reinterpret_cast<UInt8*>(*c), reinterpret_cast<UInt8*>(*c) + GetHandleSize(c));
    QTDisposeAtomContainer(c);
    return out;
}

const long kOne = 0x10000;
const RGBColor kBlack = {0, 0, 0};
const RGBColor kWhite = {65535, 65535, 65535};

// Takes the values expected after clamping. Only the width is converted here, from a whole number
// to 16.16, so 2 becomes 0x00020000. The progress is fixed at 0 to 1 and the border at black.
std::vector<Atom> Wipe(OSType what, long code, long h, long v, long width, long soft) {
    std::vector<Atom> a = TransitionHead(what, 0, kOne);
    a.push_back(Leaf('wpID', code));
    a.push_back(Leaf('hori', h));
    a.push_back(Leaf('vert', v));
    a.push_back(Leaf('widt', width << 16));
    a.push_back(Atom{'bclr', 1, C(0, 0, 0), {}});
    a.push_back(Leaf('soft', soft));
    return a;
}

} // namespace

// The stored type number is the index into the expected list, so a new type needs an entry at its
// own position and a higher loop bound.
TEST(ParameterAtoms, StoredTransitionSetsMatchThePublishedLayout) {
    std::vector<Atom> zoom = TransitionHead('zoom', 0, kOne);
    for (Atom a : {Leaf('zvar', 1), Leaf('xcnt', 0), Leaf('ycnt', 0), Leaf('zdst', 5 * kOne)})
        zoom.push_back(a);
    // Progress stops at 0.7 here. Both centres are tweens even though their ends are equal; plain
    // leaves would give different bytes.
    std::vector<Atom> page = TransitionHead('xplo', 0, FixRatio(7, 10));
    page.push_back(Tween('xcnt', -kOne, -kOne));
    page.push_back(Tween('ycnt', -kOne, -kOne));
    std::vector<Atom> pushLeft = TransitionHead('push', 0, kOne);
    pushLeft.push_back(Leaf('from', 2));
    std::vector<Atom> pushRight = TransitionHead('push', 0, kOne);
    pushRight.push_back(Leaf('from', 4));
    const std::vector<std::vector<Atom>> expected = {
        {},
        Wipe('smpt', 2, 1, 1, 0, 0),
        Wipe('smpt', 1, 1, 1, 0, 0),
        Wipe('smp3', 201, 1, 1, 0, 0),
        TransitionHead('dslv', 0, kOne),
        Wipe('smp4', 310, 1, 1, 0, 0),
        pushLeft,
        pushRight,
        zoom,
        page,
    };
    for (long type = 0; type < 10; ++type) {
        SCOPED_TRACE(type);
        std::vector<UInt8> got = Bytes(MakeStoredTransitionParameter(type));
        // Type 0 makes no container at all. Its empty entry in the list only keeps the other
        // indices in step.
        if (type == 0)
            EXPECT_TRUE(got.empty());
        else
            EXPECT_EQ(got, Container(expected[size_t(type)]));
    }
}

// The same five numbers are passed for each type. The colour amounts 150, -4 and 250 must be
// stored as 150, 0 and 200, and brightness -130 and contrast 40 as -100 and 40. The tint, emboss
// and noise sets expect fixed values, so the five numbers must leave no trace in them.
TEST(ParameterAtoms, StoredEffectSetsMatchThePublishedLayout) {
    std::vector<Atom> rgb = EffectHead('rgbb');
    for (Atom a : {Leaf('rmul', 150), Leaf('gmul', 0), Leaf('bmul', 200)})
        rgb.push_back(a);
    // Types 2 and 3 differ only in the 'tint' value, 3 for one and 1 for the other.
    auto tint = [](long kind) {
        std::vector<Atom> t = EffectHead('tint');
        t.push_back(Leaf('tint', kind));
        t.push_back(Atom{'fore', 1, C(65535, 65535, 65535), {}});
        t.push_back(Atom{'back', 1, C(0, 0, 0), {}});
        t.push_back(Leaf('brig', 0));
        t.push_back(Leaf('cont', 0));
        t.push_back(Leaf('amnt', kOne));
        return t;
    };
    std::vector<Atom> emboss = EffectHead('embs');
    emboss.push_back(Leaf('ksiz', 3));
    std::vector<Atom> noise = EffectHead('fmns');
    long values[] = {5, 10, 5, 20, 3, 8, 10, 3};
    OSType names[] = {'hden', 'hlen', 'sden', 'sdur', 'swid', 'dden', 'dsiz', 'fade'};
    for (int i = 0; i < 8; ++i)
        noise.push_back(Leaf(names[i], values[i]));
    std::vector<Atom> bc = EffectHead('brco');
    bc.push_back(Leaf('bryt', -100));
    bc.push_back(Leaf('cntr', 40));
    const std::vector<std::vector<Atom>> expected = {{}, rgb, tint(3), tint(1), emboss, noise, bc};
    for (long type = 0; type < 7; ++type) {
        SCOPED_TRACE(type);
        // The dialog's values, out of range where the builders clamp them.
        std::vector<UInt8> got = Bytes(MakeStoredEffectParameter(type, 150, -4, 250, -130, 40));
        if (type == 0)
            EXPECT_TRUE(got.empty());
        else
            EXPECT_EQ(got, Container(expected[size_t(type)]));
    }
}

// One object builds several sets in a row, so an atom left over from an earlier build would show
// up as extra bytes in the next comparison.
TEST(ParameterAtoms, ClampingTable) {
    QTAtomTransitionParameter t;
    // Percentages outside 0..1, counts 0, soft 5, width 2.
    t.MakeWipeParameter(-kOne / 2, kOne * 3 / 2, 7, 0, 0, 2, kBlack, 5);
    EXPECT_EQ(Bytes(t.GetParameter()), Container(Wipe('smpt', 7, 1, 1, 2, 1)));
    // The softness of -3 is stored as it is, while the 5 given to the builder above was cut to 1.
    t.MakeRadialWipeParameter(0, kOne, 7, 3, 4, 0, kBlack, -3);
    EXPECT_EQ(Bytes(t.GetParameter()), Container(Wipe('smp3', 7, 3, 4, 0, -3)));
    // The centres are held to -1..1 and the distance to at most 9, so -5, 5 and 20 become -1, 1
    // and 9. The variant 9 passes through unchanged.
    t.MakeZoomParameter(0, kOne, 9, -5 * kOne, 5 * kOne, 20 * kOne);
    std::vector<Atom> zoom = TransitionHead('zoom', 0, kOne);
    for (Atom a : {Leaf('zvar', 9), Leaf('xcnt', -kOne), Leaf('ycnt', kOne), Leaf('zdst', 9 * kOne)})
        zoom.push_back(a);
    EXPECT_EQ(Bytes(t.GetParameter()), Container(zoom));

    QTAtomEffectParameter e;
    // The expected sizes fit 2 x level + 1 held between 3 and 15: level 4 gives 9, level 0 is
    // raised from 1 to 3, and level 9 is lowered from 19 to 15.
    struct { long level, ksiz; } emboss[] = {{0, 3}, {1, 3}, {4, 9}, {9, 15}};
    for (auto c : emboss) {
        e.MakeEmbossParameter(c.level);
        std::vector<Atom> a = EffectHead('embs');
        a.push_back(Leaf('ksiz', c.ksiz));
        EXPECT_EQ(Bytes(e.GetParameter()), Container(a)) << c.level;
    }
    // Each of the first seven arguments lies just outside its range: 60 drops to 50, -1 rises to 0
    // and the fourth, 0, rises to 1. The last, -7, is stored unclamped.
    e.MakeFilmNoiseParameter(60, -1, 30, 0, 30, 51, 26, -7);
    std::vector<Atom> noise = EffectHead('fmns');
    long values[] = {50, 0, 25, 1, 20, 50, 25, -7};
    OSType names[] = {'hden', 'hlen', 'sden', 'sdur', 'swid', 'dden', 'dsiz', 'fade'};
    for (int i = 0; i < 8; ++i)
        noise.push_back(Leaf(names[i], values[i]));
    EXPECT_EQ(Bytes(e.GetParameter()), Container(noise));
    // Different tint amounts make a tween; both clamped to 0..1.
    e.MakeColorTintParameter(2, kWhite, kBlack, 300, -200, -kOne, 2 * kOne);
    std::vector<Atom> tint = EffectHead('tint');
    tint.push_back(Leaf('tint', 2));
    tint.push_back(Atom{'fore', 1, C(65535, 65535, 65535), {}});
    tint.push_back(Atom{'back', 1, C(0, 0, 0), {}});
    tint.push_back(Leaf('brig', 255));
    tint.push_back(Leaf('cont', -128));
    tint.push_back(Tween('amnt', 0, kOne));
    EXPECT_EQ(Bytes(e.GetParameter()), Container(tint));
}

TEST(ParameterAtoms, ReadersAndShortAtoms) {
    QTAtomEffectParameter e;
    long b = 7, c = 7;
    EXPECT_EQ(e.GetParameter(), nullptr);
    // Setting null counts as success and leaves the object empty, so the read that follows fails
    // with paramErr.
    EXPECT_EQ(e.SetParameter(nullptr), noErr);
    UInt8 buf[8];
    EXPECT_EQ(e.GetAtomParamData(0, 'what', 1, nullptr, 4, buf), paramErr) << "empty object";
    e.MakeBrightnessContrastParameter(30, -20);
    e.GetBrightnessContrastParameter(&b, &c);
    EXPECT_EQ(b, 30);
    EXPECT_EQ(c, -20);
    // The object now holds a 'brco' set. The colour balance reader must throw instead of handing
    // back numbers that belong to a different effect.
    try {
        long r, g, bl;
        e.GetRGBColorBalanceParameter(&r, &g, &bl);
        ADD_FAILURE() << "another effect's container";
    } catch (const FoundationException& x) {
        EXPECT_EQ(x.GetCode(), paramErr);
    }
    // A container without 'bryt' keeps the brightness; without 'cntr' throws -50.
    QTAtomContainer raw = nullptr;
    // The test keeps ownership of raw: it is edited, passed in a second time and disposed at the
    // end while e is still alive, so e must hold a copy of its own.
    ASSERT_EQ(QTNewAtomContainer(&raw), noErr);
    UInt8 what[4] = {'b', 'r', 'c', 'o'};
    UInt8 v[4] = {0, 0, 0, 12};
    QTInsertChild(raw, 0, 'what', 1, 0, 4, what, nullptr);
    QTInsertChild(raw, 0, 'cntr', 1, 0, 4, v, nullptr);
    // A short atom: two bytes where four are asked for.
    QTInsertChild(raw, 0, 'shrt', 1, 0, 2, v + 2, nullptr);
    ASSERT_EQ(e.SetParameter(raw), noErr);
    // 99 differs from both the stored 30 and the new contrast of 12, so finding it again shows
    // that the reader left b alone.
    b = 99;
    e.GetBrightnessContrastParameter(&b, &c);
    EXPECT_EQ(b, 99);
    EXPECT_EQ(c, 12);
    // The buffer starts as 0xEE, so zeros in the last six bytes can only have been written by the
    // call.
    std::memset(buf, 0xEE, sizeof buf);
    short index = 0;
    EXPECT_EQ(e.GetAtomParamData(0, 'shrt', 1, &index, 8, buf), noErr);
    const UInt8 expected[8] = {0, 12, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(buf, expected, 8), 0) << "the atom's bytes, then zeros";
    // The index counts from 1, so the first atom of a type reports 1.
    EXPECT_EQ(index, 1);
    EXPECT_EQ(e.GetAtomParamData(0, 'none', 1, nullptr, 4, buf), paramErr);
    QTRemoveAtom(raw, QTFindChildByID(raw, 0, 'cntr', 1, nullptr));
    e.SetParameter(raw);
    try {
        e.GetBrightnessContrastParameter(&b, &c);
        ADD_FAILURE();
    } catch (const FoundationException& x) {
        EXPECT_EQ(x.GetCode(), paramErr);
    }
    QTDisposeAtomContainer(raw);
}

// The first build adds a 'from' atom that a cross fade does not have. The comparison with a bare
// 'dslv' head fails if any of it survives the second build.
TEST(ParameterAtoms, ABuildReplacesAndAFailedBuildLeavesTheObjectEmpty) {
    QTAtomTransitionParameter t;
    t.MakePushWipeParameter(0, kOne, 2);
    t.MakeCrossFadeParameter(0, kOne);
    EXPECT_EQ(Bytes(t.GetParameter()), Container(TransitionHead('dslv', 0, kOne)));
    // A copy that cannot be made: no memory for the container.
    QTAtomContainer bad = NewHandle(5);  // not a container
    EXPECT_NE(t.SetParameter(bad), noErr);
    EXPECT_EQ(t.GetParameter(), nullptr);
    DisposeHandle(bad);
}

// ---- render cache

namespace {

// Points the global preferences at a member, so a test can change a preference and watch the
// checks react. TearDown clears the pointer before that member is destroyed.
class Cache : public ::testing::Test {
protected:
    void SetUp() override {
        prefs.fFixedRatio = true;
        prefs.fDefaultImageDuration = 5.0;
        prefs.fWorkFileWidth = 320;
        prefs.fWorkFileHeight = 240;
        gPreferencesModel = &prefs;
        // mkdtemp writes the final name over the X characters, so the template has to be a
        // writable array and not a string literal.
        char t[] = "/tmp/cnl-cache-XXXXXX";
        dir = mkdtemp(t);
    }
    void TearDown() override {
        gPreferencesModel = nullptr;
        std::filesystem::remove_all(dir);
    }
    // The spec is allocated here and handed to the cache; the tests do not free it. The one-byte
    // file lets Exists show the moment the cache deletes it.
    FSSpec* NewFile(const std::string& name) {
        std::string path = dir + "/" + name;
        std::ofstream(path) << "x";
        auto* spec = new FSSpec{};
        *spec = vardo::test::SpecOf(path);
        return spec;
    }
    bool Exists(const std::string& name) { return std::filesystem::exists(dir + "/" + name); }
    Movie AMovie() { return NewMovie(newMovieActive); }

    PreferencesModel prefs;
    std::string dir;
};

} // namespace

// Init is left out on purpose. Null arguments are enough, because the exception is expected
// whatever is passed. Both the code and the location text are compared, so renaming a location
// string breaks this test.
TEST_F(Cache, BeforeInitEveryAccessorFailsWith1001AndItsLocation) {
    StoryBoardItemTemp temp;
    struct Case {
        std::function<void()> call;
        const char* location;
    } cases[] = {
        {[&] { temp.SetTotalSecs(1); }, "StoryBoardItemTemp::SetTotalSecs"},
        {[&] { temp.SetEditedBlackEffectSrcTrack(nullptr); },
         "StoryBoardItemTemp::SetEditedBlackSrcEffectTrack"},
        {[&] { temp.GetStillImageMovie(0); }, "StoryBoardItemTemp::GetStillImageMovie"},
        {[&] { temp.CheckPlaySettings(nullptr, 1, 0); }, "StoryBoardItemTemp::CheckPlaySettings"},
    };
    for (auto& c : cases) {
        try {
            c.call();
            ADD_FAILURE() << c.location;
        } catch (const MVModelException& e) {
            EXPECT_EQ(e.GetCode(), 1001);
            EXPECT_EQ(e.GetExplanation().value_or(""), c.location);
        }
    }
    temp.ClearEditedTracks();  // allowed before Init
}

// The last two arguments of the set and check calls pick the slot. Each check returns 1 for stale
// and 0 for a match, and a check can only match once a movie has been stored for its slot.
TEST_F(Cache, InitValuesAndTheStaleTable) {
    StoryBoardItemTemp temp;
    temp.Init(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(temp.GetCanSmartRendering(), 0);
    EXPECT_EQ(temp.GetInAdjust(), 0.0);
    EXPECT_EQ(temp.GetEditedVideoTrack(), nullptr);
    EXPECT_EQ(temp.GetMjpegFileForSmartRendering(), nullptr);
    MVModelPlayTime play;
    MVModelRotation rot;
    MVModelZoom zoom;
    // Without a render every transition-source check is stale.
    EXPECT_EQ(temp.CheckPlaySettings(&play, 1, 0), 1);
    EXPECT_EQ(temp.CheckExportSizeSettings(0, 0, 0), 1);
    EXPECT_EQ(temp.CheckMovieSizeSettings(1, 1), 1);
    temp.SetRenderedTransitionSrcMovie(AMovie(), 1, 0);
    temp.SetRenderedTransitionSrcMovie(AMovie(), 1, 1);
    temp.SetRenderedTransitionSrcMovie(AMovie(), 0, 0);
    play.SetPlayStartTime(2.0);
    play.SetPlayEndTime(6.0);
    temp.SetPlaySettings(&play, 1, 0);
    temp.SetPlaySettings(&play, 1, 1);
    // The saved range is 2.0 to 6.0. A start moved by 0.0005 still matches and one moved by 0.002
    // does not. Slot 1 stays fresh even at 1.0, because only the start has moved and the end is
    // still 6.0.
    struct { double start; short head, tail; } moves[] = {{2.0005, 0, 0}, {2.002, 1, 0}, {1.0, 1, 0}};
    for (auto m : moves) {
        play.SetPlayStartTime(m.start);
        EXPECT_EQ(temp.CheckPlaySettings(&play, 1, 0), m.head) << m.start;
        EXPECT_EQ(temp.CheckPlaySettings(&play, 1, 1), m.tail) << m.start;
    }
    temp.SetMovieSizeSettings(1, 0);
    EXPECT_EQ(temp.CheckMovieSizeSettings(1, 0), 0);
    // The arguments are the same as in the check before; the changed preference alone makes the
    // movie size stale.
    prefs.fFixedRatio = false;
    EXPECT_EQ(temp.CheckMovieSizeSettings(1, 0), 1);
    temp.SetRotationSettings(&rot, 1, 0);
    rot.SetRotationType(kMVMRotationRight90);
    EXPECT_EQ(temp.CheckRotationSettings(&rot, 1, 0), 1);
    temp.SetZoomSettings(&zoom, 1, 0);
    EXPECT_EQ(temp.CheckZoomSettings(&zoom, 1, 0), 0);
    // This shift is smaller than the 0.0005 a play time may move, yet it already counts as a
    // change.
    zoom.SetZoomPosition(0.0001, 0);
    EXPECT_EQ(temp.CheckZoomSettings(&zoom, 1, 0), 1) << "exact comparison";

    // Effects: purpose 0 never stale and stores nothing; values read back from the atoms.
    MVModelEffect effect;
    effect.SetEffectType(kMVMEffectBrightnessContrast);
    // The container is released as soon as the effect has it, so the effect must have taken its
    // own copy. The same holds for the second container below.
    QTAtomContainer p = MakeStoredEffectParameter(6, 0, 0, 0, 10, 20);
    effect.SetEffectParameter(p);
    QTDisposeAtomContainer(p);
    EXPECT_EQ(temp.CheckEffectSettings(&effect, 0, 1, 0, 2, 0, 0), 0);
    temp.SetEffectSettings(&effect, 0, 1, 1, 0);
    EXPECT_EQ(temp.CheckEffectSettings(&effect, 0, 1, 0, 1, 1, 0), 0);
    EXPECT_EQ(temp.CheckEffectSettings(&effect, 0, 1, 0, 1.01, 1, 0), 1);
    EXPECT_EQ(temp.CheckEffectSettings(&effect, 0, 0, 1, 1, 1, 0), 0) << "both ranges empty";
    p = MakeStoredEffectParameter(6, 0, 0, 0, 10, 21);
    effect.SetEffectParameter(p);
    QTDisposeAtomContainer(p);
    EXPECT_EQ(temp.CheckEffectSettings(&effect, 0, 1, 0, 1, 1, 0), 1) << "contrast changed";
    effect.ClearEffectParameter();
    EXPECT_EQ(temp.CheckEffectSettings(&effect, 0, 1, 0, 1, 1, 0), 1) << "parameters on one side";

    // Captions: a fixed kind ignores its own start; a scrolling kind does not.
    MVModelText text;
    text.SetTextKind(kMVMTextCenter);
    text.SetTextStartTime(1.0);
    text.SetTextEndTime(3.0);
    temp.SetTextSettings(&text, 1, 3, 1, 0);
    text.SetTextStartTime(0.5);
    EXPECT_EQ(temp.CheckTextSettings(&text, 1, 3, 1, 3, 1, 3, 1, 0), 0);
    // The snapshot is taken again with the scrolling kind, since the change of kind alone could
    // make the check stale and hide what the start time does.
    text.SetTextKind(kMVMTextCenterLeftScroll);
    text.SetTextStartTime(1.0);
    temp.SetTextSettings(&text, 1, 3, 1, 0);
    text.SetTextStartTime(0.5);
    EXPECT_EQ(temp.CheckTextSettings(&text, 1, 3, 1, 3, 1, 3, 1, 0), 1);
    // The start goes back to its saved value, which leaves the colour as the only difference.
    text.SetTextStartTime(1.0);
    text.SetTextFontColor({1, 2, 3});
    EXPECT_EQ(temp.CheckTextSettings(&text, 1, 3, 1, 3, 1, 3, 1, 0), 1);
}

TEST_F(Cache, AFailedParameterCopyLeavesTheSnapshotAsItWas) {
    StoryBoardItemTemp temp;
    temp.Init(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    temp.SetRenderedTransitionSrcMovie(AMovie(), 2, 1);
    MVModelEffect effect;
    effect.SetEffectType(kMVMEffectEmboss);
    temp.SetEffectSettings(&effect, 0, 1, 2, 1);
    // A held container that is not one: its copy fails.
    MVModelEffect broken;
    broken.SetEffectType(kMVMEffectSepia);
    QTAtomContainer bad = NewHandle(3);
    std::memset(*bad, 0xFF, 3);
    // Install it past the value object's own copy check.
    QTAtomContainer good = MakeStoredEffectParameter(2, 0, 0, 0, 0, 0);
    broken.SetEffectParameter(good);
    QTDisposeAtomContainer(good);
    // Cuts the container inside the effect to 3 bytes, in place. The effect was set up without
    // trouble, so the first failure comes when the cache tries to copy it.
    SetHandleSize(broken.HeldParameter(), 3);
    // The error arrives as a plain OSErr value, not as a FoundationException.
    try {
        temp.SetEffectSettings(&broken, 5, 6, 2, 1);
        ADD_FAILURE() << "the copy must fail";
    } catch (OSErr err) {
        EXPECT_NE(err, noErr);
    }
    DisposeHandle(bad);
    // The failed call asked for 5 to 6 and sepia. The copy must therefore be made before any field
    // is stored, or the snapshot would mix new times with old parameters.
    EXPECT_EQ(temp.GetRenderedEffectStartTime(2, 1), 0.0);
    EXPECT_EQ(temp.GetRenderedEffectEndTime(2, 1), 1.0);
    EXPECT_EQ(temp.CheckEffectSettings(&effect, 0, 1, 0, 1, 2, 1), 0) << "type unchanged";
}

// Covers the three ways a file goes: replaced by another, replaced by null, and dropped with the
// cache itself, which is why the cache lives in an inner block.
TEST_F(Cache, ReplacingOrDestroyingDeletesTheFiles) {
    {
        StoryBoardItemTemp temp;
        temp.Init(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        temp.SetRenderedTransitionSrcMovieFile(NewFile("r1.mov"), 1, 0);
        temp.SetRenderedTransitionSrcMovieFile(NewFile("r2.mov"), 1, 0);
        EXPECT_FALSE(Exists("r1.mov"));
        temp.SetStillImageMovieFile(NewFile("s1.mov"), 3);
        temp.SetStillImageMovie(AMovie(), 3);
        temp.SetStillImageMovie(AMovie(), 3);
        temp.SetStillImageMovieFile(NewFile("s2.mov"), 3);
        EXPECT_FALSE(Exists("s1.mov"));
        temp.SetMjpegFileForSmartRendering(NewFile("piece.avi"));
        temp.SetMjpegFileForSmartRendering(nullptr);
        EXPECT_FALSE(Exists("piece.avi"));
        temp.SetMjpegFileForSmartRendering(NewFile("kept.avi"));
        FSSpec* kept = temp.GetMjpegFileForSmartRendering();
        // Clearing a slot that was never filled must not touch the files held in other slots.
        temp.SetStillImageMovieFile(nullptr, 4);
        EXPECT_TRUE(Exists("r2.mov"));
        EXPECT_TRUE(Exists("s2.mov"));
        (void)kept;
        temp.SetMjpegFileForSmartRendering(nullptr);
    }
    // The cache has been destroyed by now, so its destructor must have removed the files that were
    // still in place a few lines above.
    EXPECT_FALSE(Exists("r2.mov"));
    EXPECT_FALSE(Exists("s2.mov"));
}
