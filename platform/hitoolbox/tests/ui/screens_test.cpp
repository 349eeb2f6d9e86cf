// Screens from a replaced source: windows constrained onto a small screen, the screen holding
// most of a window across two, the positioning bounds less a panel; Qt's fixed screen otherwise.
#include "hitoolbox/Screens.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using vardo::hit::ScreenGeometry;

// Rect fields run top, left, bottom, right, so this is a screen 1024 wide and 768 high at the
// global origin.
const Rect kSmall{0, 0, 768, 1024};
// Its left edge is kSmall's right edge, 1024, so the two screens touch without overlapping: 2464 -
// 1024 = 1440 wide and 900 high.
const Rect kRightOfSmall{0, 1024, 900, 2464};

// Rectangles are compared as text so that a failed check prints all four edges, in the Rect's own
// order of top, left, bottom, right.
std::string Str(const Rect& r) {
    return "{" + std::to_string(r.top) + "," + std::to_string(r.left) + "," + std::to_string(r.bottom) + "," +
           std::to_string(r.right) + "}";
}

// Holds at most one window at a time. The screen source is shared by the whole program, so
// whatever a test installs through Use has to be taken back before the next test.
class Screens : public ::testing::Test {
protected:
    void SetUp() override { vardo::hit::InitializeUserInterface(); }
    void TearDown() override {
        if (fWindow)
            DisposeWindow(fWindow);
        // A null source brings back Qt's own screen, which the default-screen test relies on
        // whichever test ran before it.
        vardo::hit::SetScreenSource(nullptr);
        QApplication::processEvents();
    }
    // The lambda keeps its own copy of the list, so the caller may pass a temporary and the source
    // can still answer long after this returns.
    void Use(std::vector<ScreenGeometry> screens) {
        vardo::hit::SetScreenSource([screens] { return screens; });
    }
    WindowRef Window(const Rect& content) {
        // CreateNewWindow overwrites fWindow, so the window from the previous case is disposed of
        // first; otherwise nothing would hold it any more.
        if (fWindow)
            DisposeWindow(fWindow);
        EXPECT_EQ(CreateNewWindow(kDocumentWindowClass, 0, &content, &fWindow), noErr);
        return fWindow;
    }
    WindowRef fWindow = nullptr;
};

TEST_F(Screens, QtsFixedScreenIsTheDefault) {
    GDHandle main = GetMainDevice();
    ASSERT_NE(main, nullptr);
    // A screen 1280 wide and 800 high reads {0,0,800,1280} here because bottom comes before right.
    EXPECT_EQ(Str((*main)->gdRect), Str(Rect{0, 0, 800, 1280}));
    Rect available{};
    ASSERT_EQ(GetAvailableWindowPositioningBounds(main, &available), noErr);
    EXPECT_EQ(Str(available), Str(Rect{0, 0, 800, 1280}));
}

TEST_F(Screens, WindowsConstrainedOntoTheScreenHoldingThem) {
    struct Case {
        const char* name;
        std::vector<ScreenGeometry> screens;
        Rect content;
        WindowConstrainOptions options;
        Rect expected;
    };
    // The second rectangle of a ScreenGeometry is the part windows may use. This one starts 22
    // pixels down, as if a panel lay along the top.
    const Rect panelled{22, 0, 768, 1024};
    // A window that fits keeps its size and only moves. The first case is 300 high and 500 wide,
    // so its top becomes 768 - 300 = 468 and its left 1024 - 500 = 524. In the last case the part
    // on a screen lies wholly on the second, so the window is pushed back to that one's edges: 900
    // - 150 = 750 and 2464 - 700 = 1764.
    const Case cases[] = {
        {"half off the right and bottom: moved", {{kSmall, kSmall}}, {600, 700, 900, 1200},
         kWindowConstrainMayResize, {468, 524, 768, 1024}},
        {"half off the left and top: moved", {{kSmall, kSmall}}, {-100, -200, 200, 300},
         kWindowConstrainMayResize, {0, 0, 300, 500}},
        {"larger than the screen, may resize: shrunk onto it", {{kSmall, kSmall}}, {50, 50, 950, 1150},
         kWindowConstrainMayResize, kSmall},
        {"larger than the screen, no resize: left as it is", {{kSmall, kSmall}}, {50, 50, 950, 1150}, 0,
         {50, 50, 950, 1150}},
        {"larger than the screen, moved regardless: top-left on it, not shrunk", {{kSmall, kSmall}},
         {50, 50, 950, 1150}, kWindowConstrainMoveRegardlessOfFit, {0, 0, 900, 1100}},
        {"under a panel: moved below it", {{kSmall, panelled}}, {0, 100, 300, 500},
         kWindowConstrainMayResize, {22, 100, 322, 500}},
        {"already on the screen: unchanged", {{kSmall, kSmall}}, {100, 100, 300, 300},
         kWindowConstrainMayResize, {100, 100, 300, 300}},
        {"mostly on the second screen: kept on that one", {{kSmall, kSmall}, {kRightOfSmall, kRightOfSmall}},
         {850, 1900, 1000, 2600}, kWindowConstrainMayResize, {750, 1764, 900, 2464}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Use(c.screens);
        WindowRef w = Window(c.content);
        Rect out{};
        ASSERT_EQ(ConstrainWindowToScreen(w, kWindowStructureRgn, c.options, nullptr, &out), noErr);
        Rect now{};
        // The window was created from a content rectangle but is read back by its structure, so
        // the expected values hold only while the two coincide, as they do on this offscreen
        // platform.
        GetWindowBounds(w, kWindowStructureRgn, &now);
        EXPECT_EQ(Str(now), Str(c.expected));
        // The rectangle handed back has to agree with where the window really went, also when
        // nothing moved.
        EXPECT_EQ(Str(out), Str(c.expected));
    }
}

TEST_F(Screens, CalcOnlyAnswersWithoutMoving) {
    Use({{kSmall, kSmall}});
    WindowRef w = Window({600, 700, 900, 1200});
    Rect out{};
    ASSERT_EQ(ConstrainWindowToScreen(w, kWindowStructureRgn,
                                      kWindowConstrainMayResize | kWindowConstrainCalcOnly, nullptr, &out),
              noErr);
    // The same window and answer as the first case of the constraining test, so only the calc-only
    // flag makes the difference.
    EXPECT_EQ(Str(out), Str(Rect{468, 524, 768, 1024}));
    Rect now{};
    GetWindowBounds(w, kWindowContentRgn, &now);
    EXPECT_EQ(Str(now), Str(Rect{600, 700, 900, 1200}));
}

TEST_F(Screens, GreatestAreaDeviceAndItsPositioningBounds) {
    const Rect panelled{0, 1024, 860, 2464};  // a dock along the second screen's bottom
    Use({{kSmall, kSmall}, {kRightOfSmall, panelled}});
    struct Case {
        Rect content;
        SInt16 device;
        Rect bounds, available;
    };
    // The heights on both screens are equal, so the widths decide: in the first row 124 x 200
    // pixels lose against 276 x 200.
    const Case cases[] = {
        {{100, 900, 300, 1300}, 1, kRightOfSmall, panelled},  // 124 pixels wide on one, 276 on two
        {{100, 800, 300, 1200}, 0, kSmall, kSmall},           // 224 on one, 176 on two
        {{2000, 3000, 2100, 3100}, 0, kSmall, kSmall},        // on none: the main screen
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Str(c.content));
        WindowRef w = Window(c.content);
        GDHandle device = nullptr;
        Rect rect{};
        ASSERT_EQ(GetWindowGreatestAreaDevice(w, kWindowContentRgn, &device, &rect), noErr);
        ASSERT_NE(device, nullptr);
        // The device's reference number is the screen's place in the list given to Use, counted
        // from 0.
        EXPECT_EQ((*device)->gdRefNum, c.device);
        // The call reports the device's full bounds; the dock is taken off only by the positioning
        // bounds asked for below.
        EXPECT_EQ(Str(rect), Str(c.bounds));
        Rect available{};
        ASSERT_EQ(GetAvailableWindowPositioningBounds(device, &available), noErr);
        EXPECT_EQ(Str(available), Str(c.available));
    }
    EXPECT_EQ(GetAvailableWindowPositioningBounds(nullptr, nullptr), paramErr);
}

} // namespace
