// Step 2's grid in the real window: layout counts (a pane narrower than a box included), the
// selection by clicks and keys, the tool-bar state, the lazy maker's ticks and the time texts.
#include "stillpick/app/tests/support/WindowFixture.h"

#include "hitoolbox/Controls.h"
#include "hitoolbox/Menus.h"
#include "stillpick/model/StillpickNotifications.h"

#include <QAccessible>
#include <QTest>
#include <QWidget>

namespace {

using namespace sptest;

// Starts each test at Step 2 with a movie of 40 stills, indexes 0 to 39. Most tests call the
// view's own methods directly, so they need no event loop between an action and its check.
class ThumbnailViewTest : public StillpickWindowTest {
protected:
    // The base set-up has to come first, because it opens the window that SetMovie and Command
    // work on.
    void SetUp() override {
        StillpickWindowTest::SetUp();
        SetMovie(MakeMJpegAvi(fFolder, "clip.avi", 40, 10, 160, 120, true));
        Command(kSPQToolBarTabStep2Command);
        ASSERT_EQ(fWindow->GetCurrentStep(), kSPQToolBarTabStep2Command);
        fView = fWindow->GetStep2Controller().GetThumbnailView();
    }
    // Resizes the grid's pane, keeping its top-left corner.
    void PaneSize(short width, short height) {
        ControlRef pane = Control(fWindow->GetWindow(), kSPQThumbnailViewID);
        Rect r;
        GetControlBounds(pane, &r);
        r.right = short(r.left + width);
        r.bottom = short(r.top + height);
        SetControlBounds(pane, &r);
        // The new bounds come first, since the column and row counts are worked out from them.
        fView->AdjustLayout();
    }
    // Selection is read from the thumbnail model and the check mark from the still's frame in the
    // document model, so the two can differ for one index.
    bool Selected(long i) { return fWindow->GetThumbnailModel().GetModelThumbnailByIndex(i)->GetSelected(); }
    bool Checked(long i) { return fWindow->GetModel().GetStillItemAtIndex(i)->GetFrame()->GetCheck(); }
    // Clicks the centre of a box, or of its check box, at the current scroll position. The point
    // goes straight to the view's handler, and inside this class the name hides the fixture's
    // Click for controls.
    void Click(long index, UInt32 modifiers, bool inCheck = false) {
        Rect r;
        if (inCheck)
            fView->GetCheckBounds(index, fView->GetScrollV(), &r);
        else
            fView->GetItemBounds(index, fView->GetScrollV(), &r);
        const Point p{short(r.top + (r.bottom - r.top) / 2), short(r.left + (r.right - r.left) / 2)};
        ASSERT_TRUE(fView->HandleMouseClick(p, p, modifiers, 1, false));
    }
    ThumbnailView* fView = nullptr;
};

TEST_F(ThumbnailViewTest, LayoutCountsFollowThePaneAndTheSize) {
    // Two pixels come off each side length before dividing, and one row is added for the row cut
    // off at the bottom. At size 1 a 400 x 300 pane gives 398 / 95 = 4 columns and 298 / 96 + 1 =
    // 4 rows; the 97 x 96 pane gives 95 / 95 = 1 and 94 / 96 + 1 = 1.
    struct Case {
        short width, height;
        unsigned long size;
        long columns, rows;
    } cases[] = {
        {400, 300, 1, (400 - 2) / 95, (300 - 2) / 96 + 1},
        {97, 96, 1, 1, 1},
        {400, 300, 0, (400 - 2) / 75, (300 - 2) / 76 + 1},
        {400, 300, 3, (400 - 2) / 175, (300 - 2) / 176 + 1},
    };
    for (const Case& c : cases) {
        fView->SetThumbnailSize(c.size);
        PaneSize(c.width, c.height);
        EXPECT_EQ(fView->GetItemColumnCountInOneRow(), c.columns) << c.width << " " << c.size;
        EXPECT_EQ(fView->GetItemRowCountInOneColumn(), c.rows) << c.height << " " << c.size;
        long w = 0, h = 0;
        fView->GetViewSize(&w, &h);
        const long per = fView->GetItemColumnCountInOneRow();
        // Stops here on zero columns, because the height below divides by this count.
        ASSERT_GT(per, 0);
        const auto& g = gThumbnailViewGeometry4To3[c.size];
        // The height covers all 40 stills, not just the visible rows, with a part-filled row
        // counted whole: 4 columns make 10 rows, 5 make 8, and one column makes 40.
        EXPECT_EQ(h, 2 * g.topMargin + (g.boxHeight + g.vGap) * (40 / per + (40 % per ? 1 : 0)));
    }
}

TEST_F(ThumbnailViewTest, APaneNarrowerThanABoxShowsAndHitsNothing) {
    // At the starting size a column needs 95 pixels, so (60 - 2) / 95 comes to no columns at all.
    PaneSize(60, 300);
    EXPECT_EQ(fView->GetItemColumnCountInOneRow(), 0);
    // Starting from -1 shows that the zero height was really written by the call.
    long w = -1, h = -1;
    fView->GetViewSize(&w, &h);
    EXPECT_EQ(h, 0);
    fView->DrawContents();
    const Point p{20, 20};
    EXPECT_EQ(fView->GetSelectedItem(p, nullptr, nullptr), -1);
    // The click and the key still count as handled; they just find no box to act on.
    EXPECT_TRUE(fView->HandleMouseClick(p, p, 0, 1, false));
    EXPECT_EQ(fView->HandleKey(125, 0), noErr);
    EXPECT_EQ(fView->DoMakeThumbnails(), 0);
    for (long i = 0; i < 40; ++i)
        EXPECT_FALSE(Selected(i));
}

TEST_F(ThumbnailViewTest, ClicksSelectAsTheModifiersSay) {
    // The whole grid shows: 998 / 96 + 1 = 11 rows fit and 40 stills in 4 columns fill 10, so any
    // index can be clicked without scrolling.
    PaneSize(400, 1000);
    fView->DrawContents();
    // The range grows at either end: 4 alone, then 4 to 10, then 2 to 10.
    Click(4, 0);
    Click(10, shiftKey);
    Click(2, shiftKey);
    for (long i = 0; i < 14; ++i)
        EXPECT_EQ(Selected(i), i >= 2 && i <= 10) << i;
    // Command-click in the check box of an unselected box: it joins, the marks toggle, it ends
    // selected; every still starts checked, so the selection is cleared of its marks.
    Click(12, cmdKey, true);
    EXPECT_TRUE(Selected(12));
    EXPECT_FALSE(Checked(12));
    EXPECT_FALSE(Checked(2));
    EXPECT_TRUE(Checked(1));
    // Outside the check box a command-click only turns the box's selection over, so 12 leaves the
    // selection.
    Click(12, cmdKey);
    EXPECT_FALSE(Selected(12));
    // A plain click selects one box alone; shift-click with nothing selected selects nothing.
    Click(7, 0);
    for (long i = 0; i < 14; ++i)
        EXPECT_EQ(Selected(i), i == 7) << i;
    // A Point is vertical first: this is the pane's bottom right pixel, below the tenth row and
    // right of the fourth column.
    const Point empty{999, 399};
    EXPECT_TRUE(fView->HandleMouseClick(empty, empty, 0, 1, false));
    EXPECT_FALSE(Selected(7));
    Click(9, shiftKey);
    EXPECT_FALSE(Selected(9));
}

TEST_F(ThumbnailViewTest, KeysMoveTheSelectionAndSpaceTogglesTheMarks) {
    PaneSize(400, 200);  // 4 columns, 3 rows visible
    fView->DrawContents();
    Click(1, 0);
    Click(2, shiftKey);
    // Leaves the selection mixed, 1 checked and 2 not, which is the case where Space has to
    // choose.
    fWindow->GetModel().GetStillItemAtIndex(2)->GetFrame()->SetCheck(false);
    EXPECT_EQ(fView->HandleKey(49, 0), noErr);
    EXPECT_TRUE(Checked(1));
    EXPECT_TRUE(Checked(2)) << "not all checked: all become checked";
    // Both are checked now, so the same key clears both.
    fView->HandleKey(49, 0);
    EXPECT_FALSE(Checked(1));
    EXPECT_FALSE(Checked(2));
    // The steps build on each other, starting from boxes 1 and 2 selected: down goes from the last
    // one, 2 + 4 = 6, and shift-right then stretches that to 6 and 7. Reordering the rows changes
    // what they should give.
    struct Step {
        UInt32 key, modifiers;
        long first, last;
    } steps[] = {
        {125, 0, 6, 6},          // down: last + 4 columns
        {124, shiftKey, 6, 7},   // shift-right adds the next
        {115, 0, 0, 0},          // Home
        {123, 0, 0, 0},          // left at the first box does nothing
        {119, 0, 39, 39},        // End
        {124, 0, 39, 39},        // right at the last box does nothing
        {125, 0, 39, 39},        // down from the last row does nothing
        {116, 0, 39 - 12, 39 - 12},  // Page Up: a visible page of 4 x 3 boxes
    };
    for (const Step& s : steps) {
        fView->HandleKey(s.key, s.modifiers);
        // Finds the two ends of the selection; with nothing selected both stay -1 and match no
        // step.
        long first = -1, last = -1;
        for (long i = 0; i < 40; ++i)
            if (Selected(i)) {
                if (first < 0)
                    first = i;
                last = i;
            }
        EXPECT_EQ(first, s.first) << "key " << s.key;
        EXPECT_EQ(last, s.last) << "key " << s.key;
    }
    // Still true after the Page Up that followed End, as box 27 lies below the first page.
    EXPECT_GT(fView->GetScrollV(), 0) << "End scrolled the grid";
}

TEST_F(ThumbnailViewTest, ToolBarButtonsFollowTheSelection) {
    PaneSize(400, 1000);
    fView->DrawContents();
    WindowRef w = fWindow->GetWindow();
    // One digit for each button, in the order Check All, Clear All, Clear Previous, Clear Next.
    auto state = [&] {
        std::vector<int> s;
        for (SInt32 id : {kSPQToolBarCheckAllButtonID, kSPQToolBarClearAllButtonID, kSPQToolBarClearPreviousButtonID,
                          kSPQToolBarClearNextButtonID})
            s.push_back(IsControlEnabled(Control(w, id)) ? 1 : 0);
        return s;
    };
    EXPECT_EQ(state(), (std::vector<int>{1, 1, 0, 0})) << "nothing selected";
    Click(0, 0);
    EXPECT_EQ(state(), (std::vector<int>{1, 1, 0, 1})) << "the first selected";
    Click(39, 0);
    EXPECT_EQ(state(), (std::vector<int>{1, 1, 1, 0})) << "the last selected";
    Click(5, 0);
    EXPECT_EQ(state(), (std::vector<int>{1, 1, 1, 1}));
    // Extends from 5 back to 0, then the command-click adds 39 without dropping the rest. With
    // both ends of the movie selected, nothing lies before the first or after the last.
    Click(0, shiftKey);
    Click(39, cmdKey);
    EXPECT_EQ(state(), (std::vector<int>{1, 1, 0, 0})) << "first and last selected";
    // Clear Next unchecks the stills after the last selected one.
    Click(30, 0);
    Command(kSPQToolBarClearNextCommand);
    // The selected still keeps its own mark; clearing starts at the one after it.
    EXPECT_TRUE(Checked(30));
    EXPECT_FALSE(Checked(31));
    EXPECT_FALSE(Checked(39));
}

TEST_F(ThumbnailViewTest, TheLazyMakerMakesAtMostFivePerTickThenStops) {
    // The window's own timer may have made thumbnails already: a new size starts from none, and
    // the ticks below are the test's, with no event loop turning in between.
    fView->SetThumbnailSize(0);
    // At size 0 this shows 398 / 75 = 5 columns and 198 / 76 + 1 = 3 rows. Fifteen boxes at five a
    // tick would take three full ticks and then one that makes nothing.
    PaneSize(400, 200);
    fView->DrawContents();
    ASSERT_EQ(fWindow->GetThumbnailModel().GetThumbnail(0), nullptr);
    EXPECT_TRUE(fView->IsTimerEnabled()) << "a box drawn without its thumbnail starts the timer";
    long total = 0;
    std::vector<long> perTick;
    // Each direct call stands for one timer tick. The limit of 10 ends the loop even if the timer
    // never stops.
    for (int tick = 0; tick < 10 && fView->IsTimerEnabled(); ++tick) {
        const long made = fView->DoMakeThumbnails();
        perTick.push_back(made);
        total += made;
        fView->DrawContents();
    }
    for (long made : perTick)
        EXPECT_LE(made, 5);
    // Both display numbers are inclusive, hence the + 1: only the visible boxes get thumbnails,
    // not all 40.
    EXPECT_EQ(total, fView->GetLastDisplayNumber() - fView->GetFirstDisplayNumber() + 1);
    EXPECT_FALSE(fView->IsTimerEnabled()) << "the tick that finds nothing to make stops the timer";
    EXPECT_EQ(perTick.back(), 0);
    for (long i = fView->GetFirstDisplayNumber(); i <= fView->GetLastDisplayNumber(); ++i)
        EXPECT_NE(fWindow->GetThumbnailModel().GetThumbnail(i), nullptr) << i;
}

TEST_F(ThumbnailViewTest, ContextualMenuEnablesByPlaceAndCarriesOutTheChoice) {
    // Filled by the hook while the menu is up and compared once HandleContextualMenu returns.
    struct Seen {
        bool check, uncheck, clearPrev, clearNext;
        UInt16 rotateMark[3], sizeMark[4];
    } seen{};
    SInt32 answer = 0;
    // Takes the place of the fixture's hook, so fAsked records nothing in this test. The menu's
    // enabled items and marks have to be read here, while the menu is being asked about.
    vardo::hit::SetInteractionHook([&](const vardo::hit::InteractionRequest& q) -> SInt32 {
        if (q.kind != vardo::hit::InteractionRequest::Menu)
            return 1;
        seen.check = IsMenuItemEnabled(q.menu, 5);
        seen.uncheck = IsMenuItemEnabled(q.menu, 6);
        seen.clearPrev = IsMenuItemEnabled(q.menu, 9);
        seen.clearNext = IsMenuItemEnabled(q.menu, 10);
        MenuRef rotate = nullptr, size = nullptr;
        // Items 1 and 3 carry the rotation and size submenus; their items count from 1 and the
        // arrays from 0.
        GetMenuItemHierarchicalMenu(q.menu, 1, &rotate);
        GetMenuItemHierarchicalMenu(q.menu, 3, &size);
        for (MenuItemIndex i = 1; i <= 3; ++i)
            GetItemMark(rotate, i, &seen.rotateMark[i - 1]);
        for (MenuItemIndex i = 1; i <= 4; ++i)
            GetItemMark(size, i, &seen.sizeMark[i - 1]);
        return answer;
    });
    auto at = [&](long index) {
        Rect r;
        fView->GetItemBounds(index, fView->GetScrollV(), &r);
        return Point{short(r.top + 30), short(r.left + 30)};
    };
    const long last = fWindow->GetModel().GetStillItemCount() - 1;
    // An answer from a submenu has the submenu's number in its upper 16 bits and the item in the
    // lower ones, while a plain 6 is an item of the menu itself and 0 is a dismissal. The cases
    // share one window, and the checks after the loop rely on what each left behind.
    struct Case {
        long over;  // -1: empty space below the boxes
        SInt32 answer;
        bool check, clearPrev, clearNext;
        OSStatus result;
    } cases[] = {
        {0, (1901 << 16) | 3, true, false, true, noErr},     // the first box: Clear Previous off
        {2, (1902 << 16) | 1, true, true, true, noErr},      // size index 0
        {2, 6, true, true, true, noErr},                     // clear the selected still's mark
        {-1, 0, false, false, false, userCanceledErr},       // empty space, dismissed
    };
    for (const Case& c : cases) {
        answer = c.answer;
        Point p{};
        if (c.over >= 0) {
            p = at(c.over);
        } else {
            // A point of the pane between the boxes.
            const Rect b = fView->GetViewBounds();
            // Searches in steps of two pixels for the first point that hits no box, so the test
            // doesn't depend on the exact margins.
            bool found = false;
            for (short v = 0; v < b.bottom - b.top && !found; v += 2)
                for (short h = 0; h < b.right - b.left && !found; h += 2)
                    if (fView->GetSelectedItem(Point{v, h}, nullptr, nullptr) < 0) {
                        p = Point{v, h};
                        found = true;
                    }
            ASSERT_TRUE(found);
        }
        EXPECT_EQ(fView->HandleContextualMenu(p, p), c.result) << c.over;
        EXPECT_EQ(seen.check, c.check) << c.over;
        // Check and Uncheck are enabled together, so one expected value serves both.
        EXPECT_EQ(seen.uncheck, c.check) << c.over;
        EXPECT_EQ(seen.clearPrev, c.clearPrev) << c.over;
        EXPECT_EQ(seen.clearNext, c.clearNext) << c.over;
        // A rotation or a size rebuilds the records; an unchanged list keeps the selection.
        if (c.over >= 0 && (c.answer >> 16) == 0) {
            // Only the third case gets here, because its answer has nothing in the upper half.
            EXPECT_TRUE(Selected(c.over));
        }
    }
    // Left by the first case; the size below comes from the second and the cleared mark on 2 from
    // the third. The marks in seen are those of the last menu shown.
    EXPECT_EQ(fWindow->GetModel().GetRotationType(), 3u);
    EXPECT_EQ(seen.rotateMark[2], UInt16(checkMark)) << "the rotation chosen before is marked";
    EXPECT_EQ(fView->GetThumbnailSize(), 0);
    EXPECT_FALSE(Checked(2));
    EXPECT_TRUE(Checked(1));
    for (long i = 0; i <= last; ++i) {
        EXPECT_FALSE(Selected(i)) << "empty space clears the selection";
    }
}

TEST_F(ThumbnailViewTest, TheWheelScrollsByAUnitAndTenWithOption) {
    // Two columns make 20 rows in a pane 150 high, which leaves plenty of room to scroll.
    PaneSize(200, 150);
    fView->ScrollAt(0, 0);
    // A negative delta scrolls down, ten pixels a unit. The moves add up from the top as 10, 30,
    // 130, 30 and 20, so no step runs into the upper limit and gets cut short.
    struct Case {
        SInt32 delta;
        UInt32 modifiers;
        long moved;
    } cases[] = {{-1, 0, 10}, {-2, 0, 20}, {-1, optionKey, 100}, {1, optionKey, -100}, {1, 0, -10}};
    for (const Case& c : cases) {
        const long before = fView->GetScrollV();
        EventRef e = nullptr;
        CreateEvent(nullptr, kEventClassMouse, kEventMouseWheelMoved, 0, 0, &e);
        UInt16 axis = 1;  // the vertical axis
        SetEventParameter(e, kEventParamMouseWheelAxis, typeMouseWheelAxis, sizeof axis, &axis);
        SetEventParameter(e, kEventParamMouseWheelDelta, typeSInt32, sizeof c.delta, &c.delta);
        SetEventParameter(e, kEventParamKeyModifiers, typeUInt32, sizeof c.modifiers, &c.modifiers);
        // Sent to the window and not to the view, so the route from one to the other is tested
        // too.
        EXPECT_EQ(SendEventToEventTarget(e, GetWindowEventTarget(fWindow->GetWindow())), noErr);
        ReleaseEvent(e);
        EXPECT_EQ(fView->GetScrollV() - before, c.moved) << c.delta << " " << c.modifiers;
    }
}

// Needs no window, as the formatter is static. Minutes run on past an hour: 3725 seconds is 62 x
// 60 + 5, shown as 62:05.00.
TEST(ThumbnailViewTimeText, MinutesSecondsAndHundredths) {
    struct Case {
        double seconds;
        const char* text;
    } cases[] = {{0, "0:00.00"}, {65.25, "1:05.25"}, {3725, "62:05.00"}, {10.5, "0:10.50"}};
    for (const Case& c : cases) {
        CFStringRef t = ThumbnailView::CreateFormatedTimeText(c.seconds);
        char buffer[64];
        CFStringGetCString(t, buffer, sizeof buffer, kCFStringEncodingUTF8);
        EXPECT_STREQ(buffer, c.text);
        CFRelease(t);
    }
}

// From the keyboard and for a screen reader: the grid is one Tab stop whose frames are the
// check boxes of a list, named by number and time; the arrows select as clicks do and space
// ticks the frame.
TEST_F(ThumbnailViewTest, FramesAreWalkedTickedAndReadFromTheKeys) {
    // Here the keys go through the Qt widget, where the earlier key test calls HandleKey itself.
    auto* grid = static_cast<QWidget*>(vardo::hit::ControlWidget(fView->GetControl()));
    ASSERT_NE(grid, nullptr);
    EXPECT_TRUE(grid->focusPolicy() & Qt::TabFocus);
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(grid);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->role(), QAccessible::List);
    ASSERT_GE(list->childCount(), 3);
    QAccessibleInterface* first = list->child(0);
    QAccessibleInterface* second = list->child(1);
    // Names count from 1 while children count from 0.
    EXPECT_TRUE(first->text(QAccessible::Name).startsWith(QStringLiteral("Frame 1, "))) << first->text(QAccessible::Name).toStdString();
    EXPECT_EQ(first->role(), QAccessible::CheckBox);
    grid->setFocus(Qt::TabFocusReason);
    QTest::keyClick(grid, Qt::Key_Home);
    EXPECT_TRUE(first->state().selected);
    QTest::keyClick(grid, Qt::Key_Right);
    EXPECT_FALSE(first->state().selected);
    EXPECT_TRUE(second->state().selected);
    // Compared with the mark found at the start, so the test holds whichever way the frame began;
    // Space and the toggle action together bring it back.
    const bool was = second->state().checked;
    QTest::keyClick(grid, Qt::Key_Space);
    EXPECT_EQ(second->state().checked, !was);
    EXPECT_EQ(first->state().checked, list->child(0)->state().checked);
    // A screen reader's toggle does the same.
    second->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    EXPECT_EQ(second->state().checked, was);
}

} // namespace
