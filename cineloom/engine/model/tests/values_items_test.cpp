/*
 * Checks who owns what in the model's value objects and storyboard items, and the small rules
 * those objects answer by. The value tests copy or assign an object, delete the source and read
 * the copy, so a shared pointer would show up as freed memory. The item tests cover the cleaning
 * up of work files, the trim and caption marks, the owned cache and the iterators over a growing
 * model. Str and Container hand back new objects that the test must release, and the strings read
 * through the getters stay with their object.
 */
#include "testing/cineloom/ModelFixtures.h"

#include "cineloom/engine/model/CineloomModel.h"

#include "quicktime/MovieFileSpec.h"
#include "toolbox/Gestalt.h"
#include "toolbox/MacMemory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

using namespace modeltest;

namespace {

CFStringRef Str(const char* s) { return CFStringCreateWithCString(nullptr, s, kCFStringEncodingUTF8); }

// Returns text of up to 255 bytes. The buffer starts zeroed, so a conversion that writes nothing
// gives an empty string.
std::string Text(CFStringRef s) {
    char buf[256] = {};
    CFStringGetCString(s, buf, sizeof buf, kCFStringEncodingUTF8);
    return buf;
}

// Builds a container with a single 'prm ' atom of four bytes. Containers with different values
// have the same size, so only their bytes tell them apart.
QTAtomContainer Container(UInt32 value) {
    QTAtomContainer c = nullptr;
    QTNewAtomContainer(&c);
    QTAtom atom = 0;
    QTInsertChild(c, kParentAtomIsContainer, 'prm ', 1, 0, sizeof value, &value, &atom);
    return c;
}

bool SameBytes(QTAtomContainer a, QTAtomContainer b) {
    // The sizes are compared first, which keeps memcmp from reading past the shorter handle.
    return GetHandleSize(a) == GetHandleSize(b) && std::memcmp(*a, *b, size_t(GetHandleSize(a))) == 0;
}

} // namespace

TEST(ModelValues, CopiesOwnTheirStringsAndContainers) {
    auto* text = new MVModelText;
    CFStringRef caption = Str("caption"), font = Str("DejaVu Sans");
    text->SetTextData(caption);
    text->SetTextFontName(font);
    // Released before the copies are made, so from here on the strings live only through the text
    // object's own references.
    CFRelease(caption);
    CFRelease(font);
    MVModelText copy(*text);
    MVModelText assigned;
    assigned = *text;
    delete text;
    EXPECT_EQ(Text(copy.GetTextData()), "caption");
    EXPECT_EQ(Text(assigned.GetTextFontName()), "DejaVu Sans");

    auto* effect = new MVModelEffect;
    QTAtomContainer c = Container(0x12345678);
    ASSERT_EQ(effect->SetEffectParameter(c), noErr);
    // The setter copies the container, so the test still owns c and disposes of it further down.
    EXPECT_NE(effect->HeldParameter(), c) << "the object keeps its own copy";
    MVModelEffect effectCopy(*effect);
    MVModelTransition t1, t2;
    t1.SetTransitionParameter(c);
    t2 = t1;
    delete effect;
    ASSERT_NE(effectCopy.HeldParameter(), nullptr);
    EXPECT_TRUE(SameBytes(effectCopy.HeldParameter(), c));
    EXPECT_NE(t2.HeldParameter(), t1.HeldParameter());
    EXPECT_TRUE(SameBytes(t2.HeldParameter(), c));
    // This getter returns a fresh copy that the caller disposes of, unlike HeldParameter, which
    // shows the object's own container.
    QTAtomContainer got = t2.GetTransitionParameter();
    EXPECT_NE(got, t2.HeldParameter());
    EXPECT_TRUE(SameBytes(got, c));
    QTDisposeAtomContainer(got);
    // Assigning none leaves none.
    t2 = MVModelTransition();
    EXPECT_EQ(t2.HeldParameter(), nullptr);
    EXPECT_EQ(t1.ClearTransitionParameter(), noErr);
    EXPECT_EQ(t1.HeldParameter(), nullptr);
    QTDisposeAtomContainer(c);

    MVModelProperty* p = new MVModelProperty;
    CFStringRef name = Str("clip.avi");
    p->SetFileName(name);
    p->SetFilePath(name);
    CFRelease(name);
    MVModelProperty pc(*p);
    delete p;
    EXPECT_EQ(Text(pc.GetFileName()), "clip.avi");
    EXPECT_EQ(Text(pc.GetFilePath()), "clip.avi");
}

TEST(ModelValues, SelfAssignmentAndHeldReferenceChangeNothing) {
    MVModelEffect e;
    QTAtomContainer c = Container(7);
    e.SetEffectParameter(c);
    QTAtomContainer held = e.HeldParameter();
    MVModelEffect& alias = e;
    // An assignment that disposed of the old container before copying would lose its own source
    // here. The unchanged pointer shows that nothing was replaced.
    e = alias;
    EXPECT_EQ(e.HeldParameter(), held);
    MVModelEffect none1, none2;
    none1 = none2;
    EXPECT_EQ(none1.HeldParameter(), nullptr);
    QTDisposeAtomContainer(c);

    MVModelText t;
    CFStringRef s = Str("hello");
    t.SetTextData(s);
    CFRelease(s);
    CFStringRef heldText = t.GetTextData();
    // The object may hold the last reference to this string. A setter that released it before
    // retaining the new one would be left with a freed string.
    t.SetTextData(heldText);
    EXPECT_EQ(t.GetTextData(), heldText);
    EXPECT_EQ(Text(t.GetTextData()), "hello");
    t = t;
    EXPECT_EQ(Text(t.GetTextData()), "hello");
    t.SetTextData(nullptr);
    EXPECT_EQ(t.GetTextData(), nullptr);
}

TEST(ModelValues, ZoomTypesAndTheirPercents) {
    struct Case {
        // Types 6 and -1 lie outside the fixed steps and must fall back to 100 percent.
        SInt32 type;
        double percent;
    } cases[] = {{0, 100}, {1, 120}, {2, 150}, {3, 200}, {4, 300}, {6, 100}, {-1, 100}};
    for (const Case& c : cases) {
        MVModelZoom z;
        z.SetZoomType(MVMZoomType(c.type));
        EXPECT_DOUBLE_EQ(z.GetZoomPercent(), c.percent) << "type " << c.type;
    }
    MVModelZoom z;
    double x, y;
    z.GetZoomPosition(&x, &y);
    EXPECT_EQ(z.GetZoomPercent(), 100.0);
    z.SetZoomType(kMVMZoom200);
    z.SetZoomPosition(80, 60);
    // Switching to automatic keeps the 200 percent set before, while switching to none resets both
    // the percent and the position of 80, 60.
    z.SetZoomType(kMVMZoomAuto);
    EXPECT_EQ(z.GetZoomPercent(), 200.0) << "the stored percent until the model sets one";
    z.SetZoomType(kMVMZoomNone);
    z.GetZoomPosition(&x, &y);
    EXPECT_EQ(z.GetZoomPercent(), 100.0);
    EXPECT_EQ(x, 0.0);
    EXPECT_EQ(y, 0.0);
}

TEST(ModelValues, CaptionDefaultStyleFollowsTheMovieToolboxVersion) {
    struct Case {
        SInt32 version;
        short style;
    } cases[] = {{0x06508000, 8}, {0x06FFFFFF, 8}, {0x07008000, 0}, {0x07600000, 0}};
    for (const Case& c : cases) {
        // The version must be set before the text object is made, because its constructor picks
        // the style. The reset after the loop keeps the override from reaching later tests.
        vardo::SetGestaltForTesting('qtim', c.version);
        MVModelText t;
        EXPECT_EQ(t.GetTextFontStyle(), c.style) << std::hex << c.version;
    }
    vardo::ResetGestaltForTesting();
}

TEST(StoryBoardItems, DestroyingAnItemDeletesItsWorkFiles) {
    TempFolder dir;
    std::string a = dir.Path("_MVModelMovie00000001.mov"), b = dir.Path("_MVModelMovie00000002.wav");
    // The files are written first because the references below are taken from files that exist.
    std::ofstream(a) << "x";
    std::ofstream(b) << "y";
    auto* item = MakeClip(2.0);
    item->GetMovie()->SetWorkTempRef(RefOf(a));
    item->GetMovie()->SetWaveTempRef(RefOf(b));
    Rect r = {0, 0, 0, 0};
    item->GetMovie()->SetThumbnail(NewTestMovie());
    item->GetMovie()->SetMovieController(NewMovieController(item->GetMovie()->GetThumbnail(), &r, 13));
    // One file goes behind the program's back.
    std::filesystem::remove(b);
    delete item;
    EXPECT_FALSE(std::filesystem::exists(a));
    EXPECT_FALSE(std::filesystem::exists(b));

    MVModelMovie m;
    OSErr none = noErr;  // the path has no file: a zeroed reference
    m.SetAviTempRef(RefOf(dir.Path("gone.avi"), &none));
    m.DelAviTemp();
    EXPECT_FALSE(m.IsAviTemp()) << "a missing work file is simply forgotten";
}

TEST(StoryBoardItems, TrimMarks) {
    Preferences prefs;
    struct Case {
        const char* name;
        MVMMovieType type;
        double duration, start, end, defaultDuration;
        bool trimmed;
    } cases[] = {
        {"whole clip", kMVMMovieTypeMovie, 12.0, 0.0, 12.0, 5.0, false},
        {"0.0009 short", kMVMMovieTypeMovie, 12.0, 0.0, 11.9991, 5.0, false},
        {"0.001 short", kMVMMovieTypeMovie, 12.0, 0.0, 11.999, 5.0, true},
        {"late start", kMVMMovieTypeMovie, 12.0, 0.001, 12.0, 5.0, true},
        {"still at default", kMVMMovieTypeStill, 99.5, 0.0, 5.0, 5.0, false},
        {"still, default changed", kMVMMovieTypeStill, 99.5, 0.0, 5.0, 4.0, true},
        {"still, default above the movie", kMVMMovieTypeStill, 99.5, 0.0, 99.5, 120.0, false},
    };
    // A difference below 0.001 second counts as untrimmed: 12.0 - 11.9991 is 0.0009 and passes,
    // 11.999 does not. A still is measured against the default duration instead of its 99.5
    // seconds, so an end of 5 is trimmed once the default is 4. A default of 120 is limited to the
    // 99.5 seconds the movie has.
    for (const Case& c : cases) {
        prefs.model.fDefaultImageDuration = c.defaultDuration;
        StoryBoardItem item;
        item.GetMovie()->SetMovieType(c.type);
        item.GetMovie()->SetMovieDuration(c.duration);
        item.GetPlayTime()->SetPlayStartTime(c.start);
        item.GetPlayTime()->SetPlayEndTime(c.end);
        EXPECT_EQ(item.IsTrim(), c.trimmed) << c.name;
    }
}

TEST(StoryBoardItems, MarksAndCaches) {
    StoryBoardItem item;
    CFStringRef empty = Str(""), some = Str("a");
    // A caption counts only when it has both a kind and at least one character, so a missing or
    // empty string and the kind none each switch it off.
    item.GetText()->SetTextKind(kMVMTextCenter);
    EXPECT_FALSE(item.IsText());
    item.GetText()->SetTextData(empty);
    EXPECT_FALSE(item.IsText());
    item.GetText()->SetTextData(some);
    EXPECT_TRUE(item.IsText());
    item.GetText()->SetTextKind(kMVMTextNone);
    EXPECT_FALSE(item.IsText());
    CFRelease(empty);
    CFRelease(some);

    // Counts the living caches. It is static because the member functions of a local class cannot
    // use the function's automatic variables.
    static int alive = 0;
    struct Cache : MVModelTemp {
        Cache() { ++alive; }
        ~Cache() override { --alive; }
    };
    item.SetTempData(new Cache);
    // The item owns its cache: the second call deletes the first one, which brings the count from
    // 2 back to 1.
    item.SetTempData(new Cache);
    EXPECT_EQ(alive, 1);
    item.SetTempData(nullptr);
    EXPECT_EQ(alive, 0);
    EXPECT_EQ(item.GetTempData(), nullptr);
}

TEST(StoryBoardItems, IteratorsSeeGrowthAndStopAtTheEnd) {
    Preferences prefs;
    CineloomModel model;
    model.Init();
    // Both iterators are made while the model is empty and must see the items inserted later, so
    // they cannot keep a count from their construction.
    StoryBoardIterater it(&model);
    AudioLaneIterater lane(&model);
    EXPECT_FALSE(it.More());
    EXPECT_EQ(it.Get(), nullptr);
    model.InsertStoryBoardItem(MakeClip(1.0), -1);
    model.InsertStoryBoardItem(MakeClip(2.0), -1);
    model.InsertAudioLaneItem(MakeSound(1.0), -1);
    int seen = 0;
    for (it.First(); it.More(); it.Next())
        seen += it.Get() != nullptr;
    EXPECT_EQ(seen, 2);
    EXPECT_EQ(it.GetCurrentNumber(), 2);
    EXPECT_EQ(it.Get(), nullptr) << "past the end answers none";
    // Stepping on beyond the end must stay harmless and keep answering null.
    it.Next();
    EXPECT_EQ(it.Get(), nullptr);
    EXPECT_EQ(lane.Count(), 1);
    EXPECT_NE(lane.Get(), nullptr);
}
