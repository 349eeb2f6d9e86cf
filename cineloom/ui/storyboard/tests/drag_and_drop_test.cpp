// Drag and drop on the storyboard through the platform's drag sessions: moves of own items to
// a gap, files dropped from outside sorted into movies and sounds, the mark drawn and the
// pixels under it given back exactly, the auto-scroll on the test clock, no mark while a
// dialog is in front and none while the add-items event runs.
#include "cineloom/ui/storyboard/tests/support/StoryBoardTestSupport.h"

#include "library/Foundation/FileIdentifier.h"
#include "hitoolbox/Drag.h"
#include "quickdraw/QDOffscreen.h"
#include "toolbox/Clock.h"

#include <QApplication>

#include <chrono>
#include <cstring>
#include <filesystem>

using namespace storyboardtest;
using namespace std::chrono_literals;

namespace {

// Copies the raw pixel memory of the window's port, whole rows including any padding, so that two
// snapshots can be compared byte for byte. The copy is the vector's own and later drawing does not
// change it.
std::vector<UInt8> Snapshot(WindowRef window) {
    PixMapHandle pm = GetPortPixMap(GetWindowPort(window));
    const Rect b = (*pm)->bounds;
    const size_t size = size_t(GetPixRowBytes(pm)) * size_t(b.bottom - b.top);
    const UInt8* p = reinterpret_cast<const UInt8*>(GetPixBaseAddr(pm));
    return std::vector<UInt8>(p, p + size);
}

class DragAndDrop : public StoryBoardTest {
protected:
    // Runs once before the first test of the suite, so the identifier is ready when dropped files
    // are told apart as movies and sounds.
    static void SetUpTestSuite() { gFileIdentifier.Init(); }
    void SetUp() override {
        StoryBoardTest::SetUp();
        // Set after the base SetUp and before a test calls MakeView, so the view starts at this
        // level.
        prefs.model.fStoryBoardScale = 1; // pitch 144: gaps 0 to 6 in view
    }
    // Builds a drag that carries items first up to but not including end; (4, 2, 4) carries items
    // 2 and 3. The flavor is marked for the sender only, so other programs cannot read it. The
    // caller owns the drag and must dispose of it.
    DragRef OwnDrag(SInt32 kind, short first, short end) {
        DragRef drag = nullptr;
        EXPECT_EQ(NewDrag(&drag), noErr);
        const StoryBoardFlavor own{kind, first, end};
        EXPECT_EQ(AddDragItemFlavor(drag, 1, kCNLStoryBoardFlavorType, &own, sizeof own, flavorSenderOnly), noErr);
        return drag;
    }
    // Takes the middle of the gap across and a fixed height of 60, so the view must have been made
    // first.
    Point GapPoint(short n) {
        Rect gap;
        view->GetItemGapBounds(&gap, n);
        return Global(short((gap.left + gap.right) / 2), 60);
    }
    // Has ffmpeg write a one-second 16-bit sine tone. A failed run is recorded as a test failure,
    // but the path is returned all the same and the test goes on.
    std::string Sound(const std::string& leaf) {
        const std::string path = dir.Path(leaf);
        const auto made = RunCommand({"ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                      "sine=f=440:r=22050:d=1", "-c:a", "pcm_s16le", path});
        EXPECT_TRUE(made.ok()) << made.err;
        return path;
    }
};

} // namespace

TEST_F(DragAndDrop, OwnItemsMoveToAGapOutsideTheirRun) {
    Items(std::vector<double>(8, 2.0));
    MakeView();
    // With items 2 and 3 dragged, the last number of an expected move is the distance from the
    // near edge of the run: gap 6 gives 6 - 4 = 2 and gap 0 gives 0 - 2 = -2. Gaps 2 and 4 touch
    // the run, so the mark shows but nothing moves, and gap 3 inside it shows no mark.
    struct Case {
        short gap;
        bool mark;
        std::vector<TestHost::Move> moves;
    } cases[] = {{6, true, {{4, 2, 4, 2}}}, {0, true, {{4, 2, 4, -2}}}, {4, true, {}}, {3, false, {}}, {2, true, {}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gap);
        // The host collects moves across drops, so the list is emptied for each case to be
        // compared alone.
        host.moves.clear();
        view->SelectItems(2, 4, false, true);
        DragRef drag = OwnDrag(4, 2, 4);
        vardo::hit::MoveDragOver(drag, window, GapPoint(c.gap), 0);
        EXPECT_EQ(view->GetDragController()->IsMarkShown(), c.mark);
        vardo::hit::DropDrag(drag, GapPoint(c.gap));
        EXPECT_EQ(host.moves, c.moves);
        EXPECT_FALSE(view->GetDragController()->IsMarkShown());
        DisposeDrag(drag);
    }
}

TEST_F(DragAndDrop, FilesFromOutsideAreSortedAndAppendedAFolderIgnored) {
    Items({2, 2});
    MakeView();
    const std::string a = Clip("a.mov", 1), b = Clip("b.mov", 1), s = Sound("s.wav");
    DragRef drag = vardo::hit::NewIncomingDrag();
    for (const auto& path : {a, s, b})
        ASSERT_EQ(vardo::hit::AddFileDragItem(drag, path), noErr);
    // Two items at a pitch of 144 end well to the left of 500, so this point lies past the last
    // one and the drop appends.
    const Point over = Global(500, 150);
    vardo::hit::MoveDragOver(drag, window, over, 0);
    EXPECT_EQ(view->GetDragController()->GetDropKind(), kCNLDropAppend);
    EXPECT_EQ(vardo::hit::DropDrag(drag, over), noErr);
    DisposeDrag(drag);
    ASSERT_EQ(host.adds.size(), 1u);
    // The sound was dragged between the two movies; each list keeps the order of the drag within
    // its own kind.
    EXPECT_EQ(host.adds[0].movies, (std::vector<std::string>{a, b}));
    EXPECT_EQ(host.adds[0].sounds, (std::vector<std::string>{s}));
    // An append leaves the position open, unlike the later drop on gap 1, which names position 1.
    EXPECT_EQ(host.adds[0].moviePosition, kCNLPositionIsNotSpecified);

    // A folder: nothing usable, no mark, nothing added.
    const std::string folder = dir.Path("folder");
    std::filesystem::create_directories(folder);
    drag = vardo::hit::NewIncomingDrag();
    ASSERT_EQ(vardo::hit::AddFileDragItem(drag, folder), noErr);
    vardo::hit::MoveDragOver(drag, window, over, 0);
    EXPECT_FALSE(view->GetDragController()->IsMarkShown());
    vardo::hit::DropDrag(drag, over);
    DisposeDrag(drag);
    EXPECT_EQ(host.adds.size(), 1u);

    // Movies only, over a gap: inserted there.
    drag = vardo::hit::NewIncomingDrag();
    ASSERT_EQ(vardo::hit::AddFileDragItem(drag, a), noErr);
    vardo::hit::MoveDragOver(drag, window, GapPoint(1), 0);
    EXPECT_EQ(view->GetDragController()->GetDropKind(), kCNLDropBetweenItems);
    vardo::hit::DropDrag(drag, GapPoint(1));
    DisposeDrag(drag);
    ASSERT_EQ(host.adds.size(), 2u);
    EXPECT_EQ(host.adds[1].moviePosition, 1);

    // Adding fails with a bare code: the drop is still taken and the failure shown, once.
    host.throwOnAdd = -36;
    drag = vardo::hit::NewIncomingDrag();
    ASSERT_EQ(vardo::hit::AddFileDragItem(drag, b), noErr);
    vardo::hit::MoveDragOver(drag, window, over, 0);
    EXPECT_EQ(vardo::hit::DropDrag(drag, over), noErr);
    DisposeDrag(drag);
    EXPECT_EQ(asked.size(), 1u) << AskedTexts();
}

TEST_F(DragAndDrop, TheMarkIsAThickFrameAndThePixelsUnderItComeBackExactly) {
    Items({2, 2, 2, 2});
    MakeView();
    // Pending drawing has to be finished before the pixels are copied, or a late update would look
    // like a difference.
    Settle(window);
    const std::vector<UInt8> before = Snapshot(window);
    view->SelectItems(0, 1, false, true);
    Settle(window);
    // This is the picture to return to: selecting item 0 changes its frame, so a snapshot from
    // before the selection would not match.
    const std::vector<UInt8> selected = Snapshot(window);
    DragRef drag = OwnDrag(4, 0, 1);
    vardo::hit::MoveDragOver(drag, window, GapPoint(3), 0);
    ASSERT_TRUE(view->GetDragController()->IsMarkShown());
    Rect gap;
    view->GetItemGapBounds(&gap, 3);
    RGBColor hilite{};
    GetDragHiliteColor(window, &hilite);
    // The mark's colour is four fifths of the hilite colour, cut from 16 to 8 bits per channel.
    // The product is worked out in int, so a full channel does not overflow: 65535 * 4 / 5 =
    // 52428, and shifted by 8 that is 204.
    const Rgb darker{(hilite.red * 4 / 5) >> 8, (hilite.green * 4 / 5) >> 8, (hilite.blue * 4 / 5) >> 8};
    EXPECT_EQ(At(short(gap.left + 2), 60), darker) << "inside the 4-pixel frame";
    EXPECT_EQ(At(short(gap.left + 3), 60), darker);
    EXPECT_NE(At(short(gap.left + 5), 60), darker) << "the frame is 4 pixels thick";
    // Leaving the window gives every pixel back.
    vardo::hit::MoveDragOver(drag, nullptr, Point{0, 0}, 0);
    EXPECT_FALSE(view->GetDragController()->IsMarkShown());
    EXPECT_TRUE(Snapshot(window) == selected);
    DisposeDrag(drag);
    (void)before;
}

TEST_F(DragAndDrop, NearTheEdgeItScrollsAtOnceThenEveryFiftyMilliseconds) {
    Items(std::vector<double>(20, 2.0));
    MakeView();
    // Time stands still until the test advances it, so the number of scroll steps does not depend
    // on how fast the test runs.
    vardo::ManualClock clock;
    DragRef drag = OwnDrag(4, 0, 1);
    view->SelectItems(0, 1, false, true);
    // Ten pixels inside the pane's right edge, near enough to start the scrolling.
    const Point edge = Global(short(kPane.right - kPane.left - 10), 60);
    vardo::hit::MoveDragOver(drag, window, edge, 0);
    // The first step of 32 comes with the move itself, before any time has passed.
    EXPECT_EQ(view->GetScrollH(), 32);
    EXPECT_TRUE(view->GetDragController()->IsAutoScrolling());
    clock.Advance(50ms);
    // The step is delivered through Qt's event loop, which may need several passes. The clock does
    // not move meanwhile, so just one more step is due: 32 + 32 = 64.
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
    EXPECT_EQ(view->GetScrollH(), 64);
    vardo::hit::MoveDragOver(drag, nullptr, Point{0, 0}, 0);
    EXPECT_FALSE(view->GetDragController()->IsAutoScrolling()) << "leaving the window stops it";
    DisposeDrag(drag);
}

TEST_F(DragAndDrop, NoMarkWhileADialogIsInFrontOrTheAddItemsEventRuns) {
    Items({2, 2, 2});
    MakeView();
    view->SelectItems(0, 1, false, true);
    WindowRef dialog = nullptr;
    // A Rect lists top, left, bottom, right, so the dialog is 100 high and 200 wide.
    const Rect r{150, 150, 250, 350};
    ASSERT_EQ(CreateNewWindow(kMovableModalWindowClass, 0, &r, &dialog), noErr);
    ShowWindow(dialog);
    DragRef drag = OwnDrag(4, 0, 1);
    vardo::hit::MoveDragOver(drag, window, GapPoint(2), 0);
    EXPECT_FALSE(view->GetDragController()->IsMarkShown());
    EXPECT_EQ(view->GetDragController()->GetDropKind(), kCNLDropNowhere);
    // The drag leaves the window before the dialog closes, so the next move enters it afresh with
    // the other condition alone in force.
    vardo::hit::MoveDragOver(drag, nullptr, Point{0, 0}, 0);
    DisposeWindow(dialog);

    // The dialog is gone by now, so the disabled drop is what must keep the mark away.
    view->GetDragController()->SetDropEnabled(false);
    vardo::hit::MoveDragOver(drag, window, GapPoint(2), 0);
    EXPECT_FALSE(view->GetDragController()->IsMarkShown());
    vardo::hit::DropDrag(drag, GapPoint(2));
    // Moving item 0 to gap 2 would be a real change of place, so an empty list shows that the drop
    // was refused and not that there was nothing to move.
    EXPECT_TRUE(host.moves.empty());
    DisposeDrag(drag);
}

TEST_F(DragAndDrop, AnAudioBarEdgeTakesADropWithinFourPixels) {
    Items({10, 10, 10});
    Audios({25, 5});
    MakeView();
    AudioLaneDisplayInfo info;
    ASSERT_TRUE(view->GetAudioLaneDisplayInformation(&info, 0));
    Rect bar;
    // Parts A and B of slot 0 together make up the whole bar of the 25 s audio, whose two outer
    // edges are the targets.
    UnionRect(&info.partARect, &info.partBRect, &bar);
    short position = -1;
    const short v = short((bar.top + bar.bottom) / 2);
    // 7 and 9 are just two distinct positions: a hit near the left edge must hand back the first
    // and one near the right edge the second. Three pixels outside the bar is still within reach.
    RgnHandle mark = view->GetAudioLaneSingleDropTarget(Point{v, short(bar.left - 3)}, &bar, 7, 9, &position);
    ASSERT_NE(mark, nullptr);
    EXPECT_EQ(position, 7);
    Rect b;
    GetRegionBounds(mark, &b);
    EXPECT_EQ(b.top, bar.top - 10) << "the strip reaches into the lane's gap";
    // The region belongs to the caller once it is returned, so each hit is followed by a dispose.
    DisposeRgn(mark);
    // Five pixels out is beyond the reach of four: the result is null and there is no region to
    // dispose of.
    EXPECT_EQ(view->GetAudioLaneSingleDropTarget(Point{v, short(bar.left - 5)}, &bar, 7, 9, &position), nullptr);
    mark = view->GetAudioLaneSingleDropTarget(Point{v, short(bar.right + 2)}, &bar, 7, 9, &position);
    ASSERT_NE(mark, nullptr);
    EXPECT_EQ(position, 9);
    DisposeRgn(mark);
}
