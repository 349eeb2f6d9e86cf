// The tool bar of the real window: the Step 2 pane's order and rectangles, a label wider than the
// item, the Rotate pop-up opened only over the icon's opaque pixels, the thumbnail-size pop-up,
// and Clear Prev and Clear Next as a table.
#include "stillpick/app/tests/support/WindowFixture.h"

#include "hitoolbox/Controls.h"
#include "hitoolbox/MacWindows.h"

#include <QTest>
#include <QWidget>

namespace {

using namespace sptest;
using ToolBarTest = StillpickWindowTest;

Rect Bounds(ControlRef c) {
    Rect r{};
    GetControlBounds(c, &r);
    return r;
}

TEST_F(ToolBarTest, StepTwoPaneInOrderWithTheHelpButtonElevenPixelsDown) {
    WindowRef w = fWindow->GetWindow();
    ControlRef pane = Control(w, kSPQToolBarPaneStep2ID);
    ASSERT_NE(pane, nullptr);
    const Rect p = Bounds(pane);
    UInt16 count = 0;
    ASSERT_EQ(CountSubControls(pane, &count), noErr);
    std::vector<UInt32> commands;
    std::vector<Rect> buttons;
    for (UInt16 i = 1; i <= count; ++i) {
        ControlRef sub = nullptr;
        GetIndexedSubControl(pane, i, &sub);
        UInt32 command = 0;
        GetControlCommandID(sub, &command);
        ControlKind kind{};
        GetControlKind(sub, &kind);
        if (kind.kind == kControlKindSeparator) {
            commands.push_back('----');
            buttons.push_back(Bounds(sub));
        } else if (command) {
            commands.push_back(command);
            buttons.push_back(Bounds(sub));
        }
    }
    EXPECT_EQ(commands, (std::vector<UInt32>{'Rote', 'Size', '----', 'ChkA', 'ClrA', 'ClrP', 'ClrN', '----', 'ahlp'}));
    ASSERT_EQ(buttons.size(), 9u);
    // Rotate: an 80-wide item, the icon centred: left 24, top 1, 32 x 32.
    EXPECT_EQ(buttons[0].left - p.left, 24);
    EXPECT_EQ(buttons[0].top - p.top, 1);
    EXPECT_EQ(buttons[0].right - buttons[0].left, 32);
    // The separator after the two items: one pixel wide, from 1 to 50.
    EXPECT_EQ(buttons[2].top - p.top, 1);
    EXPECT_EQ(buttons[2].bottom - p.top, 50);
    EXPECT_EQ(buttons[2].right - buttons[2].left, 1);
    // The help button has no caption: 11 pixels from the top, 24 from its item's left.
    EXPECT_EQ(buttons[8].top - p.top, 11);
    EXPECT_EQ(buttons[8].left - buttons[7].right, 24 + 1);
    // "Thumbnail Size" is wider than 80 pixels in the small font: its item is wider, the icon
    // centred in it.
    const short sizeItemLeft = short(buttons[0].left - 24 + 80);
    EXPECT_GT(buttons[1].left - sizeItemLeft, 24);
}

// A screen reader names every button of every step's tool bar: by its caption, the help
// button (which has none) as Help.
TEST_F(ToolBarTest, EveryButtonHasANameForScreenReaders) {
    WindowRef w = fWindow->GetWindow();
    int named = 0;
    for (SInt32 paneID : {kSPQToolBarPaneStep1ID, kSPQToolBarPaneStep2ID, kSPQToolBarPaneStep3ID}) {
        ControlRef pane = Control(w, paneID);
        ASSERT_NE(pane, nullptr) << paneID;
        UInt16 count = 0;
        CountSubControls(pane, &count);
        for (UInt16 i = 1; i <= count; ++i) {
            ControlRef sub = nullptr;
            GetIndexedSubControl(pane, i, &sub);
            ControlKind kind{};
            GetControlKind(sub, &kind);
            if (kind.kind != kControlKindIcon)
                continue;
            auto* widget = static_cast<QWidget*>(vardo::hit::ControlWidget(sub));
            ASSERT_NE(widget, nullptr);
            EXPECT_FALSE(widget->accessibleName().isEmpty()) << paneID << " button " << i;
            ++named;
        }
    }
    EXPECT_GE(named, 10);
}

TEST_F(ToolBarTest, RotateOpensOnlyOverTheIconsOpaquePixels) {
    WindowRef w = fWindow->GetWindow();
    SetMovie(MakeMJpegAvi(fFolder, "clip.avi", 10, 10, 160, 120, true));
    ControlRef rotate = Control(w, kSPQToolBarRoteteButtonID);
    ASSERT_NE(rotate, nullptr);
    const Rect r = Bounds(rotate);
    const Point corner{r.top, r.left};  // the tile's rounded corner is transparent
    const Point middle{short(r.top + 16), short(r.left + 16)};
    EXPECT_FALSE(MainWindow::IsPtInIconRef(rotate, corner));
    EXPECT_TRUE(MainWindow::IsPtInIconRef(rotate, middle));
    fAsked.requests.clear();
    fAsked.answer = 3;
    fWindow->HandleRotateMenu(corner, corner);
    EXPECT_TRUE(fAsked.requests.empty()) << "no menu beside the icon";
    EXPECT_EQ(fWindow->GetModel().GetRotationType(), 2u);
    fWindow->HandleRotateMenu(middle, middle);
    ASSERT_EQ(fAsked.requests.size(), 1u);
    EXPECT_EQ(fAsked.requests[0].kind, vardo::hit::InteractionRequest::Menu);
    EXPECT_EQ(fWindow->GetModel().GetRotationType(), 3u) << "item 3 turns by +90 degrees";
}

TEST_F(ToolBarTest, ThumbnailSizePopUpSetsTheGridSize) {
    WindowRef w = fWindow->GetWindow();
    SetMovie(MakeMJpegAvi(fFolder, "clip.avi", 10, 10, 160, 120, true));
    Command(kSPQToolBarTabStep2Command);
    ControlRef size = Control(w, kSPQToolBarThumbnailSizeButtonID);
    const Rect r = Bounds(size);
    const Point middle{short(r.top + 16), short(r.left + 16)};
    ThumbnailView* grid = fWindow->GetStep2Controller().GetThumbnailView();
    EXPECT_EQ(grid->GetThumbnailSize(), 1);
    fAsked.answer = 4;
    fWindow->HandleThumbnailSizeMenu(middle, middle);
    EXPECT_EQ(grid->GetThumbnailSize(), 3);
    fAsked.answer = 0;  // dismissed
    fWindow->HandleThumbnailSizeMenu(middle, middle);
    EXPECT_EQ(grid->GetThumbnailSize(), 3);
}

TEST_F(ToolBarTest, ClearPreviousAndNextAsATable) {
    SetMovie(MakeMJpegAvi(fFolder, "clip.avi", 10, 10, 160, 120, true));
    Command(kSPQToolBarTabStep2Command);
    auto& thumbs = fWindow->GetThumbnailModel();
    struct Case {
        UInt32 command;
        std::vector<long> selected;
        std::vector<long> cleared;
    } cases[] = {
        {kSPQToolBarClearPrevCommand, {3, 5}, {0, 1, 2}},
        {kSPQToolBarClearPrevCommand, {0}, {}},
        {kSPQToolBarClearPrevCommand, {}, {}},
        {kSPQToolBarClearNextCommand, {3, 5}, {6, 7, 8, 9}},
        {kSPQToolBarClearNextCommand, {9}, {}},
        {kSPQToolBarClearNextCommand, {}, {}},
    };
    for (const Case& c : cases) {
        Command(kSPQToolBarCheckAllCommand);
        for (long i = 0; i < 10; ++i)
            thumbs.GetModelThumbnailByIndex(i)->SetSelected(false);
        for (long i : c.selected)
            thumbs.GetModelThumbnailByIndex(i)->SetSelected(true);
        Command(c.command);
        for (long i = 0; i < 10; ++i) {
            const bool cleared = std::find(c.cleared.begin(), c.cleared.end(), i) != c.cleared.end();
            EXPECT_EQ(fWindow->GetModel().GetStillItemAtIndex(i)->GetFrame()->GetCheck(), !cleared)
                << "command " << c.command << " still " << i;
        }
    }
}


// The pop-up buttons clicked as a user clicks them: the click reaches the button's handler, the
// menu opens only over the icon's opaque pixels, the chosen item acts; a dismissed menu changes
// nothing. (QTest takes the point (0, 0) for the widget's centre, so the corner is (31, 0).)
TEST_F(ToolBarTest, PopUpButtonsOpenTheirMenusThroughClicks) {
    WindowRef w = fWindow->GetWindow();
    SetMovie(MakeMJpegAvi(fFolder, "clip.avi", 10, 10, 160, 120, true));
    Command(kSPQToolBarTabStep2Command);
    ThumbnailView* grid = fWindow->GetStep2Controller().GetThumbnailView();
    auto click = [&](SInt32 id, short h, short v) {
        QWidget* widget = static_cast<QWidget*>(vardo::hit::ControlWidget(Control(w, id)));
        ASSERT_NE(widget, nullptr);
        QTest::mouseClick(widget, Qt::LeftButton, {}, QPoint(h, v));
        Settle();
    };
    struct Case {
        SInt32 button;
        short h, v;
        SInt32 answer;
        size_t menus;
        unsigned long rotation;
        long size;
    } cases[] = {
        {kSPQToolBarRoteteButtonID, 31, 0, 1, 0, 2, 1},     // the top-right corner, transparent: no menu
        {kSPQToolBarRoteteButtonID, 16, 16, 1, 1, 1, 1},    // the icon: item 1 turns by -90 degrees
        {kSPQToolBarThumbnailSizeButtonID, 16, 16, 4, 1, 1, 3},
        {kSPQToolBarThumbnailSizeButtonID, 16, 16, 0, 1, 1, 3},  // dismissed
    };
    for (const Case& c : cases) {
        fAsked.requests.clear();
        fAsked.answer = c.answer;
        click(c.button, c.h, c.v);
        size_t menus = 0;
        for (const auto& r : fAsked.requests)
            menus += r.kind == vardo::hit::InteractionRequest::Menu;
        EXPECT_EQ(menus, c.menus) << c.button << " at " << c.h << "," << c.v;
        EXPECT_EQ(fWindow->GetModel().GetRotationType(), c.rotation) << c.button;
        EXPECT_EQ(grid->GetThumbnailSize(), c.size) << c.button;
    }
}

} // namespace
