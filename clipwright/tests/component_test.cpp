/*
 * Exercises the movie export component as a client would, mostly through Component Manager calls
 * on an instance that the fixture opens and closes around each test. Settings travel as atom
 * containers: a test sets one by selector, gets a fresh copy back and compares the two byte for
 * byte. Failures are provoked by lowering a process-wide memory limit, which has to be raised
 * again before anything else allocates. Two groups need no fixture: one drives opening and the
 * dispatch entry directly, the other calls the progress callback with a globals record built by
 * hand.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "clipwright/client/ClipwrightClient.h"
#include "clipwright/src/OpenDMLExportComponent.h"
#include "clipwright/src/OpenDMLExportSettings.h"
#include "toolbox/FixMath.h"
#include "toolbox/MacErrors.h"
#include "toolbox/MacMemory.h"

using namespace clipwright;

namespace {

// Copies the block out, so the result stays valid after the handle is disposed. The handle is
// dereferenced unchecked and must not be null.
std::vector<UInt8> BytesOf(Handle h) {
    return std::vector<UInt8>(reinterpret_cast<UInt8*>(*h),
                              reinterpret_cast<UInt8*>(*h) + GetHandleSize(h));
}

// The caller disposes the returned container. A failed call is recorded without stopping the test,
// and the result may then be null.
QTAtomContainer GetSettings(ComponentInstance ci) {
    QTAtomContainer c = nullptr;
    EXPECT_EQ(CallComponentSelector(ci, kMovieExportGetSettingsAsAtomContainerSelect, &c), noErr);
    return c;
}

class ClipwrightComponent : public ::testing::Test {
protected:
    void SetUp() override {
        ComponentDescription d{'spit', 'MJAV', 'VRDO', 0, 0};
        component = FindNextComponent(nullptr, &d);
        ASSERT_NE(component, nullptr) << "the component shared object is in the build tree";
        ci = OpenComponent(component);
        ASSERT_NE(ci, nullptr);
    }
    // Runs after a fatal assertion too, so a test that stops while the memory limit is lowered
    // does not starve the tests after it.
    void TearDown() override {
        // Still null when SetUp stopped before the open succeeded.
        if (ci) {
            EXPECT_EQ(CloseComponent(ci), noErr);
        }
        SetMemoryLimitForTesting(Size(1) << 40);
    }
    Component component = nullptr;
    ComponentInstance ci = nullptr;
};

TEST_F(ClipwrightComponent, RegistrationFlagsVersionAndDefaultOpen) {
    ComponentDescription info{};
    ASSERT_EQ(GetComponentInfo(component, &info, nullptr, nullptr, nullptr), noErr);
    EXPECT_EQ(info.componentFlags & movieExportHasConfigDialog, UInt32(movieExportHasConfigDialog));
    // Zero subtype and manufacturer match any component, while the last two fields ask for flag
    // bit 0x20 and mask out the other flags. The loop hands each match back to continue the search
    // behind it, until null ends it.
    ComponentDescription withDialog{'spit', 0, 0, 0x20, 0x20};
    bool found = false;
    for (Component c = FindNextComponent(nullptr, &withDialog); c;
         c = FindNextComponent(c, &withDialog))
        found |= c == component;
    EXPECT_TRUE(found);
    // The high word is the interface version, 1, and the low word the code version, 4.
    EXPECT_EQ(GetComponentVersion(ci), 0x00010004);
    ComponentInstance byDefault = OpenDefaultComponent('spit', 'MJAV');
    ASSERT_NE(byDefault, nullptr);
    EXPECT_EQ(GetComponentVersion(byDefault), 0x00010004);
    EXPECT_EQ(CloseComponent(byDefault), noErr);
}

// Each row pairs a selector with the expected can-do answer. The negative ones are the Component
// Manager's own requests, such as open (-1) and close (-2). Only selectors answered with 0 are
// also called, to show that the dispatcher refuses what can-do denies.
TEST_F(ClipwrightComponent, SelectorTableAndCanDo) {
    struct Row {
        SInt16 selector;
        long canDo;
    } rows[] = {{-6, 0},   {-5, 0},   {-4, 1},   {-3, 1},   {-2, 1},   {-1, 1},   {0x80, 0},
                {0x81, 1}, {0x82, 0}, {0x83, 0}, {0x84, 1}, {0x85, 0}, {0x86, 1}, {0x87, 0},
                {0x88, 0}, {0x89, 0}, {0x8B, 0}, {0x8C, 1}, {0x8D, 1}, {0x8E, 1}, {0x8F, 1},
                {0x90, 1}, {0x91, 0}, {0x92, 0}, {0x01, 0}, {0x100, 0}, {-7, 0}};
    for (const Row& r : rows) {
        EXPECT_EQ(ComponentFunctionImplemented(ci, r.selector), r.canDo) << std::hex << r.selector;
        if (!r.canDo) {
            EXPECT_EQ(CallComponentSelector(ci, r.selector, 0L, 0L, 0L, 0L, 0L, 0L),
                      badComponentSelector)
                << std::hex << r.selector;
        }
    }
}

TEST_F(ClipwrightComponent, SimpleSelectorsAnswerTheirValues) {
    OSType extension = 0;
    EXPECT_EQ(CallComponentSelector(ci, kMovieExportGetFileNameExtensionSelect, &extension), noErr);
    EXPECT_EQ(extension, OSType('avi '));
    unsigned char type[8];
    // The filler makes sure that the terminating zero compared below was written by the call.
    std::memset(type, 0xEE, sizeof type);
    EXPECT_EQ(CallComponentSelector(ci, kMovieExportGetShortFileTypeStringSelect, type), noErr);
    // Six bytes: the Pascal length 4, four characters and a zero. The literal is split because A
    // is a hex digit, so "\x04A" would be read as the single byte 0x4A.
    EXPECT_EQ(std::memcmp(type, "\x04" "AVI \0", 6), 0);
    // Starts as a non-zero value, so the zero expected below must come from the component.
    OSType media = 'xxxx';
    EXPECT_EQ(CallComponentSelector(ci, kMovieExportGetSourceMediaTypeSelect, &media), noErr);
    EXPECT_EQ(media, 0u);
    EXPECT_EQ(CallComponentSelector(ci, kMovieExportSetProgressProcSelect,
                                    MovieProgressUPP(nullptr), 5L),
              noErr);
    Boolean cancelled = false;
    EXPECT_EQ(CallComponentSelector(ci, kMovieExportDoUserDialogSelect, Movie(nullptr),
                                    Track(nullptr), 0L, 600L, &cancelled),
              internalComponentErr);
    // This program carries no user-interface layer: the dialog answers at once, the flag
    // cleared, the settings untouched.
    QTAtomContainer before = GetSettings(ci);
    // Set to true this time, so that the check below can tell a cleared flag from an untouched
    // one.
    cancelled = true;
    EXPECT_EQ(CallComponentSelector(ci, kMovieExportDoUserDialogSelect, Movie(nullptr),
                                    Track(nullptr), 0L, 600L, &cancelled),
              internalComponentErr);
    EXPECT_EQ(cancelled, 0);
    QTAtomContainer after = GetSettings(ci);
    EXPECT_EQ(BytesOf(before), BytesOf(after));
    QTDisposeAtomContainer(before);
    QTDisposeAtomContainer(after);
}

TEST_F(ClipwrightComponent, SettingsStartAtDefaultsAndSetIsAByteCopy) {
    QTAtomContainer got = GetSettings(ci);
    QTAtomContainer defaults = CreateDefaultAtom();
    EXPECT_EQ(BytesOf(got), BytesOf(defaults));

    // Any content is accepted unchanged, even bytes that are no container at all.
    Handle odd = NewHandle(5);
    std::memcpy(*odd, "\x01\x02\x03\x04\x05", 5);
    EXPECT_EQ(CallComponentSelector(ci, kMovieExportSetSettingsFromAtomContainerSelect, odd), noErr);
    std::memcpy(*odd, "zzzzz", 5);  // the component keeps its own copy
    Handle back = nullptr;
    // Get copies through the container layer, which refuses a malformed block.
    EXPECT_EQ(CallComponentSelector(ci, kMovieExportGetSettingsAsAtomContainerSelect, &back),
              invalidAtomContainerErr);

    QTAtomContainer changed = CreateDefaultAtom();
    // Sizes and sample rate are 16.16 fixed point. The rate needs the unsigned literal: 44100 x
    // 65536 = 2890137600, beyond the largest signed 32-bit value, 2147483647.
    ASSERT_EQ(SetClipwrightAtom(changed, 640 << 16, 480 << 16, kRate30, 44100u << 16, 16, 2),
              noErr);
    EXPECT_EQ(CallComponentSelector(ci, kMovieExportSetSettingsFromAtomContainerSelect, changed),
              noErr);
    QTAtomContainer again = GetSettings(ci);
    EXPECT_EQ(BytesOf(again), BytesOf(changed));

    // A failed copy keeps the old settings and reports the failure.
    Handle huge = NewHandle(64 * 1024);
    std::memset(*huge, 0, 64 * 1024);
    SetMemoryLimitForTesting(32 * 1024);
    EXPECT_EQ(CallComponentSelector(ci, kMovieExportSetSettingsFromAtomContainerSelect, huge),
              memFullErr);
    // Raised before the settings are read back, because the get allocates a copy as well.
    SetMemoryLimitForTesting(Size(1) << 40);
    QTAtomContainer kept = GetSettings(ci);
    EXPECT_EQ(BytesOf(kept), BytesOf(changed));

    for (Handle h : {got, defaults, odd, changed, again, huge, kept})
        DisposeHandle(h);
}

TEST_F(ClipwrightComponent, SetClipwrightComponentRewritesThroughTheSelectors) {
    // 14.9855 is not an exact rate: the checks below expect it to settle on kRate14_985, stored in
    // the stream header as 15000 / 1001 = 14.98501 frames per second.
    ASSERT_EQ(SetClipwrightComponent(ci, 1024 << 16, 768 << 16, 14.9855, 22050u << 16, 16, 2),
              noErr);
    QTAtomContainer c = GetSettings(ci);
    COpenDMLAtom reader;
    reader.initialize(c);
    TemporalSettings tprl;
    MiniAVIStreamHeader vsth;
    pcmwaveformat_tag astf;
    // noErr is 0, so the combined value equals it only if all three reads succeeded.
    ASSERT_EQ(reader.gettprl(&tprl) | reader.getVStH(&vsth) | reader.getAStF(&astf), noErr);
    EXPECT_EQ(tprl.frameRate, kRate14_985);
    EXPECT_EQ(vsth.dwScale, 1001u);
    EXPECT_EQ(vsth.dwRate, 15000u);
    // Index 2 is the right edge of the frame rectangle, which equals the width when the left edge
    // is 0.
    EXPECT_EQ(vsth.rcFrame[2], 1024);
    EXPECT_EQ(astf.nChannels, 2);
    QTDisposeAtomContainer(c);

    // The rewrite's error comes back: settings without 'soun' cannot be rewritten.
    QTAtomContainer broken = CreateDefaultAtom();
    // The set call below still takes the container, since it does not look at the content; the
    // missing atom shows only when the rewrite needs it.
    QTRemoveAtom(broken, QTFindChildByID(broken, 0, 'soun', 1, nullptr));
    ASSERT_EQ(CallComponentSelector(ci, kMovieExportSetSettingsFromAtomContainerSelect, broken),
              noErr);
    EXPECT_EQ(SetClipwrightComponent(ci, 320 << 16, 240 << 16, 15.0, 22050u << 16, 16, 1),
              paramErr);
    QTAtomContainer after = GetSettings(ci);
    EXPECT_EQ(BytesOf(after), BytesOf(broken));  // a failed rewrite is not set back
    QTDisposeAtomContainer(broken);
    QTDisposeAtomContainer(after);
    EXPECT_NE(SetClipwrightComponent(nullptr, 320 << 16, 240 << 16, 15.0, 22050u << 16, 16, 1),
              noErr);
}

// Close arrives here with null storage, the state of an instance whose open never got its globals,
// and must still answer noErr.
TEST(ClipwrightDispatch, CloseWithoutStorageAndFailedOpen) {
    ComponentParameters p{};
    p.what = kComponentCloseSelect;
    p.paramSize = sizeof(intptr_t);
    EXPECT_EQ(OpenDMLExportComponentDispatch(&p, nullptr), noErr);
    // Open cannot allocate: the error comes back and no instance is left behind.
    ComponentDescription d{'spit', 'MJAV', 'VRDO', 0, 0};
    Component c = FindNextComponent(nullptr, &d);
    ASSERT_NE(c, nullptr);
    // Eight bytes are too few for the open to succeed. No fixture restores the limit here, so only
    // a non-fatal check stands between lowering and raising it.
    SetMemoryLimitForTesting(8);
    ComponentInstance ci = nullptr;
    EXPECT_EQ(OpenAComponent(c, &ci), memFullErr);
    SetMemoryLimitForTesting(Size(1) << 40);
    EXPECT_EQ(ci, nullptr);
}

// An update reports base + (1 - base) x 0.1 x percent, capped at 0.9, and a close message moves
// the base on by a tenth of the remainder. From 0, a full pass reports 0.1 and its close leaves
// the base at 0.1; half of the next pass gives 0.1 + 0.9 x 0.1 x 0.5 = 0.145. Open and close are
// not forwarded, hence three client calls for five messages.
TEST(ClipwrightProgress, InnerExportsFillATenthOfWhatIsLeft) {
    struct Call {
        short message;
        Fixed percent;
    };
    // Static so that the lambda can reach it without a capture; a capturing lambda would not
    // convert to the plain function pointer. Clearing it keeps repeated runs in one process
    // independent.
    static std::vector<Call> calls;
    calls.clear();
    OpenDMLExportGlobalsRecord g{};
    g.clientProgressProc = [](Movie, short message, short operation, Fixed percent,
                              long refcon) -> OSErr {
        EXPECT_EQ(operation, 12);
        EXPECT_EQ(refcon, 77);
        calls.push_back({message, percent});
        // Of the three reported values only the last, 0.9, exceeds a half, so that call alone must
        // hand the client's error back to its caller.
        return percent > X2Fix(0.5) ? -2019 : noErr;
    };
    g.clientRefcon = 77;
    // The record travels as the callback's refcon, which relies on long being as wide as a
    // pointer.
    const long refcon = reinterpret_cast<long>(&g);
    EXPECT_EQ(OpenDMLExportMovieProgressProc(nullptr, 0, 12, 0, refcon), noErr);
    EXPECT_EQ(OpenDMLExportMovieProgressProc(nullptr, 1, 12, X2Fix(1.0), refcon), noErr);
    EXPECT_EQ(OpenDMLExportMovieProgressProc(nullptr, 2, 12, 0, refcon), noErr);
    EXPECT_DOUBLE_EQ(g.progressBase, 0.1);
    EXPECT_EQ(OpenDMLExportMovieProgressProc(nullptr, 1, 12, X2Fix(0.5), refcon), noErr);
    // Set by hand to reach the cap: 0.95 + 0.05 x 0.1 = 0.955 would be reported otherwise.
    g.progressBase = 0.95;
    EXPECT_EQ(OpenDMLExportMovieProgressProc(nullptr, 1, 12, X2Fix(1.0), refcon), -2019);
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].percent, X2Fix(0.1));
    EXPECT_EQ(calls[1].percent, X2Fix(0.1 + 0.9 * 0.1 * 0.5));
    EXPECT_EQ(calls[2].percent, X2Fix(0.9));  // limited
}

} // namespace
