// The layout manager on a window made in code: the minimum enforced at Init, controls grown
// and moved by real window resizes, moves and disabling leaving them alone, and the size
// queries answered.
#include "library/Foundation/ProgramTraits.h"
#include "library/Foundation/ui/LayoutManager.h"

#include <gtest/gtest.h>

namespace {

// The four flags after the id stand for growing in width, growing in height, moving right and
// moving down. LayoutManager is given no row count, so the row with id 0 has to stay last to end
// the table.
const LayoutManager::LayoutTable kTable[] = {
    {1, true, false, false, true},   // grows with the width, moves down
    {2, false, false, true, false},  // moves right
    {3, true, true, false, false},   // grows both ways
    {99, true, true, true, true},    // not in the window: skipped
    {0, false, false, false, false},
};

// Reads the answer through data on every call, so the Point handed to the manager must outlive it.
void Ideal(Point* size, void* data) {
    *size = *static_cast<Point*>(data);
}

class LayoutTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The traits carry the same signature as the control IDs below and are in place before any
        // manager is made.
        fTraits.signature = 'Cnlm';
        SetCurrentProgram(&fTraits);
        Rect bounds{100, 100, 400, 600};  // 500 x 300
        ASSERT_EQ(CreateNewWindow(kDocumentWindowClass, 0, &bounds, &fWindow), noErr);
        const Rect r[] = {{10, 10, 30, 200}, {10, 400, 30, 480}, {40, 10, 280, 480}};
        for (SInt32 i = 0; i < 3; ++i) {
            ControlRef c = nullptr;
            ASSERT_EQ(CreateUserPaneControl(fWindow, &r[i], 0, &c), noErr);
            // Ids run from 1, so fControls[i] belongs to the table row with id i + 1.
            const ControlID id{'Cnlm', i + 1};
            SetControlID(c, &id);
            fControls[i] = c;
        }
    }
    // Each manager is a local of its test, so it is gone before the window it works on is disposed
    // of.
    void TearDown() override {
        DisposeWindow(fWindow);
        SetCurrentProgram(nullptr);
    }
    Rect Content() {
        Rect r{};
        GetWindowBounds(fWindow, kWindowContentRgn, &r);
        return r;
    }
    Rect Bounds(int i) {
        Rect r{};
        GetControlBounds(fControls[i], &r);
        return r;
    }
    // The right edge takes both the growth and the shift, the left edge the shift alone. Resize(0,
    // 0, 30) therefore moves the window by 30 and keeps its width.
    void Resize(short dw, short dh, short dx = 0) {
        Rect r = Content();
        r.right = static_cast<short>(r.right + dw + dx);
        r.bottom = static_cast<short>(r.bottom + dh);
        r.left = static_cast<short>(r.left + dx);
        SetWindowBounds(fWindow, kWindowContentRgn, &r);
    }
    Point Ask(UInt32 kind, OSStatus* result) {
        EventRef e = nullptr;
        CreateEvent(nullptr, kEventClassWindow, kind, 0, 0, &e);
        *result = SendEventToEventTarget(e, GetWindowEventTarget(fWindow));
        // Stays at -1, -1 if no handler stores a size in the event. The answer travels in the
        // event itself and has to be read before the release.
        Point p{-1, -1};
        GetEventParameter(e, kEventParamDimensions, typeQDPoint, nullptr, sizeof p, nullptr, &p);
        ReleaseEvent(e);
        return p;
    }

    ProgramTraits fTraits;
    WindowRef fWindow = nullptr;
    ControlRef fControls[3] = {};
};

bool Same(const Rect& a, const Rect& b) {
    return a.top == b.top && a.left == b.left && a.bottom == b.bottom && a.right == b.right;
}

} // namespace

TEST_F(LayoutTest, MinimumAtInit) {
    {
        // With -1 for both sides the minimum is taken from the window as it stands, 500 x 300, so
        // Init has nothing to enlarge.
        LayoutManager keep(fWindow, kTable, nullptr, nullptr, -1, -1);
        short w = 0, h = 0;
        keep.GetMinWindowSize(w, h);
        EXPECT_EQ(w, 500);
        EXPECT_EQ(h, 300);
        keep.Init();
        EXPECT_TRUE(Same(Content(), Rect{100, 100, 400, 600}));
    }
    LayoutManager grow(fWindow, kTable, nullptr, nullptr, 640, 480);
    grow.Init();
    // The top left corner stays put: 100 + 480 gives the bottom 580, and 100 + 640 the right edge
    // 740.
    EXPECT_TRUE(Same(Content(), Rect{100, 100, 580, 740}));
}

TEST_F(LayoutTest, ResizesMoveAndGrowTheControlsByTheirRows) {
    LayoutManager manager(fWindow, kTable, nullptr, nullptr, -1, -1);
    manager.Init();
    Resize(100, 50);
    // The first control goes down by 50, from 10 to 60, and its right edge goes from 200 to 300.
    // The third keeps its top left corner and gains 100 and 50.
    EXPECT_TRUE(Same(Bounds(0), Rect{60, 10, 80, 300}));
    EXPECT_TRUE(Same(Bounds(1), Rect{10, 500, 30, 580}));
    EXPECT_TRUE(Same(Bounds(2), Rect{40, 10, 330, 580}));

    // A move without a size change moves nothing.
    Resize(0, 0, 30);
    EXPECT_TRUE(Same(Bounds(1), Rect{10, 500, 30, 580}));

    // Disabled, resizes move nothing; enabling again does not catch up.
    manager.Disable();
    Resize(-100, -50);
    manager.Enable();
    EXPECT_TRUE(Same(Bounds(0), Rect{60, 10, 80, 300}));
    Resize(10, 0);
    // 300 + 10: the step is measured from the size the window had just before. Catching up on the
    // missed -100 would have given 210.
    EXPECT_TRUE(Same(Bounds(0), Rect{60, 10, 80, 310}));
}

TEST_F(LayoutTest, AnswersTheSizeQueries) {
    Point ideal{700, 900};
    LayoutManager manager(fWindow, kTable, Ideal, &ideal, 400, 200);
    manager.Init();
    // Replaces the 400 x 200 of the constructor after Init, and the query must report the newer
    // pair.
    manager.SetMinWindowSize(450, 250);
    OSStatus result = 0;
    Point p = Ask(kEventWindowGetMinimumSize, &result);
    EXPECT_EQ(result, noErr);
    EXPECT_EQ(p.h, 450);
    EXPECT_EQ(p.v, 250);
    p = Ask(kEventWindowGetIdealSize, &result);
    EXPECT_EQ(result, noErr);
    // A Point lists v before h, so {700, 900} means 900 wide and 700 high.
    EXPECT_EQ(p.h, 900);
    EXPECT_EQ(p.v, 700);
}

TEST_F(LayoutTest, WithoutIdealProcedureTheQueryPassesOn) {
    LayoutManager manager(fWindow, kTable, nullptr, nullptr, -1, -1);
    manager.Init();
    OSStatus result = 0;
    Ask(kEventWindowGetIdealSize, &result);
    EXPECT_NE(result, noErr);
}

namespace {
// Throws a bare OSStatus, not an exception class, so the handler must cope with that type too.
void ThrowingIdeal(Point*, void*) { throw static_cast<OSStatus>(-108); }
} // namespace

// The procedure runs inside SendEventToEventTarget, and an exception must not unwind through the
// Event Manager. The sender sees a failed status instead.
TEST_F(LayoutTest, AFailingIdealProcedureStaysInsideTheHandler) {
    LayoutManager manager(fWindow, kTable, ThrowingIdeal, nullptr, -1, -1);
    manager.Init();
    OSStatus result = 0;
    Ask(kEventWindowGetIdealSize, &result);
    EXPECT_NE(result, noErr);
}
