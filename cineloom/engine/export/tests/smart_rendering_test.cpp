// Smart rendering's decisions: which items are copied, which stretches are rendered into one
// piece each, and where the export falls back to the ordinary one. Pieces are rendered by an
// export component the test registers, so the decisions are seen without the joiner.
#include "cineloom/engine/export/MVModelExporter.h"
#include "cineloom/engine/model/QTAtomParameter.h"
#include "cineloom/engine/model/StoryBoardItemTemp.h"
#include "testing/cineloom/FakeExporters.h"
#include "testing/cineloom/ModelFixtures.h"
#include "testing/cineloom/ExportTestSupport.h"

#include "library/Foundation/TempDirectory.h"
#include "quicktime/MovieExport.h"
#include "toolbox/FixMath.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace modeltest;
using namespace exportsupport;

namespace {

// The defaults describe a clip that matches the default Format and can be copied, so a case only
// names what differs.
struct ItemSpec {
    Fixed rate = Long2Fix(30);
    bool sound = true;
    bool effect = false;
    bool transition = false;
    double seconds = 2;
};

// The work size, the clips and the export format agree on 640 by 480, so size does not keep a clip
// from being copied. The fake component is a member of the fixture, so it has to be unregistered
// before the fixture goes.
class SmartRendering : public ::testing::Test {
protected:
    void SetUp() override {
        work = dir.Path("work");
        std::filesystem::create_directories(work);
        gTempDirectory.SetPrfTempDir(RefOf(work));
        prefs.model.fWorkFileWidth = 640;
        prefs.model.fWorkFileHeight = 480;
        model.Init();
        piece.description = {MovieExportType, 'MJAV', 'VTST', 0, 0};
        RegisterFake(&piece);
    }
    void TearDown() override {
        UnregisterFake(&piece);
        model.Init();
        RemoveEditorTempFolder();
    }
    // Builds a clip that fits Format in codec, size and sound rate, then applies the differences
    // from the spec. The cache is initialised before it is attached, as marking and rendering
    // leave their results there.
    StoryBoardItem* Add(const ItemSpec& spec) {
        StoryBoardItem* item = MakeClip(spec.seconds, 640, 480);
        if (spec.sound)
            AddSoundTrack(item->GetMovie()->GetMovie(), spec.seconds, 22050);
        MVModelMovie* m = item->GetMovie();
        m->SetOriginalFormat('dmb1');
        m->SetOriginalFrameRate(spec.rate);
        item->GetAudio()->SetAudioVolume(256);
        UseTransition(item, spec.transition ? kMVMTransitionCrossFade : kMVMTransitionNone, 0.5);
        if (spec.effect) {
            item->GetEffect()->SetEffectType(kMVMEffectSepia);
            // The effect keeps its own copy of the parameters, so this container is released
            // straight away.
            QTAtomContainer p = MakeStoredEffectParameter(kMVMEffectSepia, 0, 0, 0, 0, 0);
            item->GetEffect()->SetEffectParameter(p);
            QTDisposeAtomContainer(p);
        }
        auto* temp = new StoryBoardItemTemp;
        temp->Init(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        item->SetTempData(temp);
        model.InsertStoryBoardItem(item, -1);
        return item;
    }
    static StoryBoardItemTemp* Cache(StoryBoardItem* item) {
        return dynamic_cast<StoryBoardItemTemp*>(item->GetTempData());
    }
    // Without sound the four sound fields keep their initial values, which is how a soundless
    // export is described.
    MVModelAtomExportFormat Format(Fixed rate = Long2Fix(30), bool sound = true) {
        MVModelAtomExportFormat f;
        f.videoCodec = 'dmb1';
        f.width = 640;
        f.height = 480;
        f.frameRate = rate;
        if (sound) {
            f.soundFormat = 'sowt';
            f.sampleRate = 22050;
            f.channels = 1;
            f.sampleSize = 16;
        }
        f.componentVersion = 0x00010004;
        return f;
    }

    Preferences prefs;
    TempFolder dir;
    std::string work;
    CineloomModel model;
    FakeExporter piece;
};

} // namespace

// Each case is read as three strings with one digit per item. A run is a stretch of neighbouring
// items that cannot be copied; it gives one piece, held by its first item. In the case with a
// transition, items 1 and 2 are rendered together, so the pieces read 0100.
TEST_F(SmartRendering, CopiedItemsAndRenderedRuns) {
    // 59.94 is not a whole number of frames, and there a rate up to 659 units of 1/65536 away,
    // about 0.01 frames a second, still counts as equal. At 30 a single unit is too much.
    const Fixed r30 = Long2Fix(30), r15 = Long2Fix(15), r5994 = FixRatio(5994, 100);
    struct Case {
        const char* name;
        std::vector<ItemSpec> items;
        Fixed formatRate;
        bool formatSound;
        bool audioLane;
        const char* copied;  // per item: 1 copied, 0 rendered
        const char* same;    // per item: 1 at the export frame rate
        const char* pieces;  // per item: 1 holds a rendered piece (first item of a run)
    };
    const Case cases[] = {
        {"one matching clip is copied, nothing rendered", {{}}, r30, true, false, "1", "1", "0"},
        {"an audio-lane item makes every item rendered", {{}, {}}, r30, true, true, "00", "00",
         "10"},
        {"59.94 accepts 659/65536 away", {{r5994 + 659}}, r5994, true, false, "1", "1", "0"},
        {"but not 660", {{r5994 + 660}}, r5994, true, false, "0", "0", "1"},
        {"30 only the exact rate", {{r30 + 1}}, r30, true, false, "0", "0", "1"},
        {"an effect between two copyable clips is one run",
         {{}, {r30, true, true}, {}}, r30, true, false, "101", "111", "010"},
        {"a clip after a transition is never copied",
         {{}, {r30, true, false, true}, {}, {}}, r30, true, false, "1001", "1111", "0100"},
        {"a differing rate starts a final run to the end",
         {{}, {r15}, {}, {}}, r30, true, false, "1000", "1000", "0100"},
        {"a soundless source needs an all-zero format sound",
         {{r30, false}}, r30, false, false, "1", "1", "0"},
        {"and is rendered otherwise", {{r30, false}}, r30, true, false, "0", "1", "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model.Init();
        std::vector<StoryBoardItem*> items;
        for (const ItemSpec& spec : c.items)
            items.push_back(Add(spec));
        if (c.audioLane)
            model.InsertAudioLaneItem(MakeSound(1), -1);
        MVModelExporter exporter(&model);
        exporter.Init();
        exporter.InitForEditMovies(-1, -1);
        exporter.SetIsSmartRendering(true);
        MVModelAtomExportFormat f = Format(c.formatRate, c.formatSound);
        int copyable = 0;
        // Marking comes before rendering, because the marks decide which items are left out of the
        // pieces.
        ASSERT_EQ(exporter.MarkItemsForSmartRendering(&f, &copyable), 0);
        // The search takes a pointer to a description it may write to, so it gets a copy and the
        // registered one stays unchanged.
        ComponentDescription d = piece.description;
        ComponentInstance ci = OpenComponent(FindNextComponent(nullptr, &d));
        ASSERT_EQ(exporter.RenderStoryBoardMoviesForSmartRendering('MJAV', 'Cnlm', ci, &f), 0);
        CloseComponent(ci);
        std::string copied, same, pieces;
        for (StoryBoardItem* item : items) {
            copied += Cache(item)->GetCanSmartRendering() ? '1' : '0';
            same += Cache(item)->GetIsSameFrameRate() ? '1' : '0';
            pieces += Cache(item)->GetMjpegFileForSmartRendering() ? '1' : '0';
        }
        EXPECT_EQ(copied, c.copied);
        EXPECT_EQ(same, c.same);
        // The marks and the pieces are checked apart, because an item can have the right frame
        // rate and still be rendered, as the soundless clip in a format with sound shows.
        EXPECT_EQ(pieces, c.pieces);
    }
}

// The two middle clips form one run: the first has an effect and a transition, and the second
// follows that transition. Their cuts at 0.51 s and 2.49 s lie between frames on purpose, so that
// both adjustments are not zero.
TEST_F(SmartRendering, RunSecondsLeaveOutTheTransitionAndCutsMoveToTheFrameGrid) {
    Add({});
    StoryBoardItem* a = Add({Long2Fix(30), true, true, true, 3});
    StoryBoardItem* b = Add({Long2Fix(30), true, false, false, 3});
    a->GetPlayTime()->SetPlayStartTime(0.51);
    b->GetPlayTime()->SetPlayEndTime(2.49);
    Add({});
    MVModelExporter exporter(&model);
    exporter.Init();
    exporter.InitForEditMovies(-1, -1);
    MVModelAtomExportFormat f = Format();
    int copyable = 0;
    ASSERT_EQ(exporter.MarkItemsForSmartRendering(&f, &copyable), 0);
    // The two are the plain clips at either end.
    EXPECT_EQ(copyable, 2);
    ComponentDescription d = piece.description;
    ComponentInstance ci = OpenComponent(FindNextComponent(nullptr, &d));
    ASSERT_EQ(exporter.RenderStoryBoardMoviesForSmartRendering('MJAV', 'Cnlm', ci, &f), 0);
    CloseComponent(ci);
    // (3 - 0.51 - 0.5) + (2.49 - 0): the run's seconds without the transition's overlap.
    EXPECT_NEAR(Cache(a)->GetTotalSecs(), 2.49 - 0.5 + 2.49, 1e-9);
    // The play start back to the frame at or before 0.51 s; the cut tail (0.51 s) grown to
    // whole frames (16).
    EXPECT_NEAR(Cache(a)->GetInAdjust(), 0.5 - 0.51, 1e-9);
    // At 30 frames a second 0.51 s is 15.3 frames. The start goes back to frame 15, an adjustment
    // of -0.01 s, while the tail goes up to 16 frames, about 0.0233 s more.
    EXPECT_NEAR(Cache(b)->GetOutAdjust(), 16.0 / 30 - 0.51, 1e-9);
    // One export for two clips shows that the run was rendered as a single piece.
    EXPECT_EQ(piece.exports, 1);
}

namespace {
// A window that is only a record of what it was shown.
struct QuietPresenter : ProgressPresenter {
    // Returns the presenter's own address, so the caller gets a window reference that is not null.
    // The other methods here ignore it, and it must not be used as a real window.
    WindowRef CreateProgressWindow(MVModelProgress*) override {
        return reinterpret_cast<WindowRef>(this);
    }
    void DisposeProgressWindow(WindowRef) override {}
    void SetMessageText(WindowRef, CFStringRef) override {}
    void DrawMessage(WindowRef) override {}
    void SetBar(WindowRef, SInt32, SInt32, SInt32 value) override { bar = value; }
    void DrawBar(WindowRef) override {}
    void ShowWindow(WindowRef) override { shown = true; }
    void HideWindow(WindowRef) override { shown = false; }
    bool IsWindowActive(WindowRef) override { return true; }
    void PumpEvents(bool) override {}
    // Starts at -1, a value that no percentage has, so a bar that was never set can be told from
    // one set to 0.
    SInt32 bar = -1;
    bool shown = false;
};
} // namespace

// The progress object lives in an inner block, so it is destroyed while the presenter is still
// installed; only then is the presenter removed.
TEST(JoinFilesCallback, MessagesMapToTheProgressProcedureAndAStopStopsTheJoin) {
    QuietPresenter presenter;
    SetProgressPresenter(&presenter);
    {
        MVModelProgress progress;
        // An unknown message is an open: a new operation begins and the window shows.
        EXPECT_EQ(JoinFilesCallbackProc(joinMjpeg::ECallbackMessage(5), 0, &progress),
                  joinMjpeg::eCallbackContinue);
        EXPECT_TRUE(presenter.shown);
        EXPECT_EQ(JoinFilesCallbackProc(joinMjpeg::eCallbackProgress, 50, &progress),
                  joinMjpeg::eCallbackContinue);
        EXPECT_EQ(presenter.bar, 50);
        // The Stop button's command.
        EXPECT_EQ(ProgressStopCommand(&progress, 'not!'), noErr);
        EXPECT_EQ(JoinFilesCallbackProc(joinMjpeg::eCallbackProgress, 60, &progress),
                  joinMjpeg::eCallbackStop);
    }
    SetProgressPresenter(nullptr);
}
