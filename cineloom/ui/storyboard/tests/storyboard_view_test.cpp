// The storyboard view on a window made in code: the layout tables and rectangles, drawing by
// pixel probes (frames, transitions, marks, the audio lane and its labels), the selection
// rules, the wheel, the zoom limits, the contextual menu's enabling and failures caught at
// the toolbox's entry points; the placard's text.
#include "cineloom/ui/storyboard/tests/support/StoryBoardTestSupport.h"

#include "cineloom/engine/model/NotificationCodes.h"

#include "library/Foundation/NumberFormat.h"
#include "hitoolbox/Menus.h"

#include <QApplication>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <clocale>
#include <cstdlib>

using namespace storyboardtest;

namespace {

// The probes compare for exact equality, so these must match the drawn fills in every channel.
const Rgb kFrame{251, 251, 248}, kSelectedFrame{214, 228, 250};
const Rgb kTransition{228, 230, 234}, kSelectedTransition{47, 95, 191};

// Takes over the reference and releases it, so it is meant for strings from a Create function. A
// borrowed string, such as the placard's message, goes through StdString instead.
std::string Text(CFStringRef s) {
    std::string out = StdString(s);
    if (s)
        CFRelease(s);
    return out;
}

// Returns a running count of posts that carry the given bit. The first call registers the
// observer, so a test must call it before the action and compare with that value; the count is
// never reset. Only the bit passed last is watched.
int Posts(unsigned long bit) {
    static int count = 0;
    static bool registered = false;
    static unsigned long watched = 0;
    if (!registered) {
        gNotificationCenter.AddObserver(&count, [](const void*, unsigned long code) {
            // The code for everything would match whatever bit is watched, so it is left out of
            // the count.
            if (code != kCNLNotificationAll && (code & watched))
                ++count;
        });
        registered = true;
    }
    watched = bit;
    return count;
}

class StoryBoard : public StoryBoardTest {
protected:
    // The frame's fill at the top of item n, clear of text and thumbnail.
    Rgb ItemFill(short n) {
        Rect r;
        view->GetItemBounds(&r, n);
        return At(short(r.left + 40), short(r.top + 5));
    }
    Rgb TransitionFill(short n) {
        Rect r;
        view->GetTransitionContentBounds(&r, n);
        return At(short(r.left + 3), short(r.top + 3));
    }
    // Reads the selection back from the pixels, one entry per item, after pending drawing is done.
    // This checks what is shown, apart from what the view reports through Selected.
    std::vector<bool> DrawnItems() {
        Settle(window);
        std::vector<bool> out;
        for (short n = 0; n < model.GetMovieCount(); ++n)
            out.push_back(ItemFill(n) == kSelectedFrame);
        return out;
    }
    // Transition n lies between items n and n + 1, so five items give four entries.
    std::vector<bool> DrawnTransitions() {
        Settle(window);
        std::vector<bool> out;
        for (short n = 0; n + 1 < model.GetMovieCount(); ++n)
            out.push_back(TransitionFill(n) == kSelectedTransition);
        return out;
    }
    // Builds a wheel event and sends it to the window's target, so it takes the same route as a
    // real one. The send is synchronous: the result is known, and the event can be released, on
    // return.
    OSStatus Wheel(SInt32 delta, UInt16 axis, UInt32 modifiers) {
        EventRef e = nullptr;
        CreateEvent(nullptr, kEventClassMouse, kEventMouseWheelMoved, 0, 0, &e);
        SetEventParameter(e, kEventParamMouseWheelAxis, typeMouseWheelAxis, sizeof axis, &axis);
        SetEventParameter(e, kEventParamMouseWheelDelta, typeSInt32, sizeof delta, &delta);
        SetEventParameter(e, kEventParamKeyModifiers, typeUInt32, sizeof modifiers, &modifiers);
        const OSStatus r = SendEventToEventTarget(e, GetWindowEventTarget(window));
        ReleaseEvent(e);
        return r;
    }
    // Clicks the spot that ItemFill probes, clear of text and thumbnail. A Point lists v before h
    // while Global takes h first, hence the two orders. The result tells whether the view handled
    // the click.
    bool Click(short n, UInt32 modifiers = 0) {
        Rect r;
        view->GetItemBounds(&r, n);
        const short h = short(r.left + 40), v = short(r.top + 5);
        return view->HandleMouseClick(Global(h, v), Point{v, h}, modifiers, 1, false);
    }
    bool ClickTransition(short n, UInt32 modifiers = 0) {
        Rect r;
        view->GetTransitionContentBounds(&r, n);
        const short h = short(r.left + 3), v = short(r.top + 3);
        return view->HandleMouseClick(Global(h, v), Point{v, h}, modifiers, 1, false);
    }
    // The range is half-open, so equal ends mean that no item is selected; {2, 2} is what remains
    // after transition 1 alone is chosen.
    std::pair<short, short> Selected() {
        short s, e;
        view->GetSelectItems(s, e);
        return {s, e};
    }
    // Half-open like the items: {1, 3} stands for transitions 1 and 2.
    std::pair<short, short> Transitions() {
        short s, e;
        view->GetSelectTransitions(s, e);
        return {s, e};
    }
};

} // namespace

TEST_F(StoryBoard, RectanglesFollowTheTablesAndTheLevel) {
    Items({10, 10, 10, 10, 10});
    MakeView();
    long w = 0, h = 0;
    view->GetViewSize(&w, &h);
    // Five items at a pitch of 192 and a margin of 15 on either side: 960 + 30 = 990.
    EXPECT_EQ(w, 990);
    EXPECT_EQ(h, 204);
    Rect r;
    view->GetItemBounds(&r, 1);
    EXPECT_EQ(r.left, 15 + 192);
    EXPECT_EQ(r.top, 17);
    EXPECT_EQ(r.right - r.left, 134);
    view->GetMovieBounds(&r, 0);
    EXPECT_EQ(r.left, 21);
    EXPECT_EQ(r.top, 36);
    EXPECT_EQ(r.right - r.left, 120);
    view->GetControllerBounds(&r, 0);
    EXPECT_EQ(r.bottom, 17 + 109 + 16);
    view->GetOneMarkBounds(&r, 0, 2);
    EXPECT_EQ(r.left, 15 + 112 - 32);
    view->GetItemGapBounds(&r, 0);
    EXPECT_EQ(r.left, 0);
    EXPECT_EQ(r.right, 13);
    view->GetItemGapBounds(&r, 2);
    // Item 1's box starts at 207 and is 134 wide, so it ends at 341, which is 399 - 58. The gap
    // begins right there and stops 2 pixels before item 2's box at 399.
    EXPECT_EQ(r.left, 15 + 384 - 58);
    EXPECT_EQ(r.right, 15 + 384 - 2);
    const Point frame = view->GetTransitionFrameOffset(0);
    // Item 0's box ends at 15 + 134 = 149, and the transition's frame stands 14 pixels beyond it.
    EXPECT_EQ(frame.h, 15 + 134 + 14);
    EXPECT_EQ(frame.v, 17 + 52);
    view->GetTransitionContentBounds(&r, 3);
    EXPECT_EQ(r.right - r.left, 29);
    view->GetTransitionContentBounds(&r, 4);
    EXPECT_TRUE(EmptyRect(&r)) << "the last item has no transition";
    short tw, th;
    view->GetThumbnailSize(tw, th);
    EXPECT_EQ(tw, 120);
    EXPECT_EQ(th, 90);

    // Slot 0's part A reaches back to the margin; the others are centred under their box.
    Audios({25, 5});
    // The audios enter the model after the view was made, so the change is announced before the
    // bars are read.
    Changed();
    AudioLaneDisplayInfo info;
    ASSERT_TRUE(view->GetAudioLaneDisplayInformation(&info, 0));
    EXPECT_EQ(info.partARect.left, 15);
    EXPECT_EQ(info.partARect.right, 130);
    EXPECT_EQ(info.partARect.top, 162);
    EXPECT_EQ(info.partARect.bottom, 187);
    EXPECT_EQ(info.partBRect.left, 130);

    view->ZoomIn();
    view->GetThumbnailSize(tw, th);
    // The step up enlarges the thumbnail by a third both ways, from 120 by 90 to 160 by 120.
    EXPECT_EQ(tw, 160);
    EXPECT_EQ(th, 120);
}

TEST_F(StoryBoard, TheTableFollowsTheWorkFilesAspect) {
    struct Case {
        double aspect;
        // At level 2 the height stays 90 and the width follows the aspect: 352 / 288 * 90 = 110,
        // and 0.75 * 90 = 67.5 is rounded to 68. The 16:9 case shares the picture and the size of
        // 4:3 instead of growing to 160.
        short picture, thumbW, thumbH;
    } cases[] = {{352.0 / 288.0, 2012, 110, 90}, {240.0 / 320.0, 2022, 68, 90},
                 {1024.0 / 768.0, 2002, 120, 90}, {16.0 / 9.0, 2002, 120, 90}};
    MakeView();
    for (const Case& c : cases) {
        // Refills the shared geometry table. The same view serves all the cases, so it must read
        // the table afresh on each call.
        StoryBoardView::LoadGeometry(c.aspect);
        EXPECT_EQ(gStoryBoardViewGeometry[2].framePictureID, c.picture) << c.aspect;
        short w, h;
        view->GetThumbnailSize(w, h);
        EXPECT_EQ(w, c.thumbW) << c.aspect;
        EXPECT_EQ(h, c.thumbH) << c.aspect;
    }
    StoryBoardView::LoadGeometry(0.75);
    EXPECT_EQ(gStoryBoardViewGeometry[1].movieRect.right - gStoryBoardViewGeometry[1].movieRect.left, 60)
        << "a square at level 1";
    long w = 0, h = 0;
    view->GetViewSize(&w, &h);
    EXPECT_EQ(w, 30) << "an empty storyboard is two margins wide";
}

TEST_F(StoryBoard, SelectedFramesAndTransitionsFollowTheRun) {
    Items({4, 4, 4, 4, 4});
    MakeView();
    EXPECT_EQ(ItemFill(0), kFrame);
    EXPECT_EQ(TransitionFill(0), kTransition);

    // Items 1 to 3 are selected. Transitions 1 and 2 lie between them and are drawn selected;
    // transition 3 leads out to item 4 and is not.
    view->SelectItems(1, 4, false, true);
    EXPECT_EQ(DrawnItems(), (std::vector<bool>{false, true, true, true, false}));
    EXPECT_EQ(DrawnTransitions(), (std::vector<bool>{false, true, true, false}));

    // A run that begins with transition 1 and ends with transition 3.
    ClickTransition(1);
    // A transition chosen alone leaves an empty item range placed just after it, which gives a
    // later shift-click its starting point.
    EXPECT_EQ(Selected(), (std::pair<short, short>{2, 2}));
    EXPECT_EQ(DrawnItems(), (std::vector<bool>{false, false, false, false, false}));
    EXPECT_EQ(DrawnTransitions(), (std::vector<bool>{false, true, false, false}));
    Click(3, shiftKey);
    // Shift-clicking item 3 extends from transition 1 over item 2, transition 2 and item 3.
    EXPECT_EQ(Selected(), (std::pair<short, short>{2, 4}));
    EXPECT_EQ(Transitions(), (std::pair<short, short>{1, 3}));
    EXPECT_EQ(DrawnItems(), (std::vector<bool>{false, false, true, true, false}));
    EXPECT_EQ(DrawnTransitions(), (std::vector<bool>{false, true, true, false}));
}

TEST_F(StoryBoard, SelectionRulesOfOneHit) {
    struct Case {
        const char* name;
        short start, end;       // items selected first
        char what;              // 'i' item, 't' transition
        short n;
        bool shift;
        // Both expected ranges are half-open. Shift on item 7 extends 2 to 5 up to 8, which takes
        // in transitions 2 to 6. Shift on item 3 in 2 to 10 lies nearer the start, so the start
        // moves to 3. Shift on transition 6 ends the run with that transition and leaves item 7
        // out; shift on transition 1 begins it there, with item 2 as its first item.
        std::pair<short, short> items, transitions;
    } cases[] = {
        {"click", 2, 5, 'i', 7, false, {7, 8}, {7, 7}},
        {"shift after", 2, 5, 'i', 7, true, {2, 8}, {2, 7}},
        {"shift before the middle", 2, 10, 'i', 3, true, {3, 10}, {3, 9}},
        {"transition alone", 2, 5, 't', 4, false, {5, 5}, {4, 5}},
        {"shift transition after", 2, 5, 't', 6, true, {2, 7}, {2, 7}},
        {"shift transition before", 4, 7, 't', 1, true, {2, 7}, {1, 6}},
    };
    Items(std::vector<double>(10, 2.0));
    MakeView();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from its own selection, so no result depends on the case before it.
        view->SelectItems(c.start, c.end, false, true);
        EventRecord event{};
        if (c.what == 'i')
            view->HandleSelectItem(c.n, c.shift, false, &event);
        else
            view->HandleSelectTransition(c.n, c.shift, false);
        EXPECT_EQ(Selected(), c.items);
        EXPECT_EQ(Transitions(), c.transitions);
    }
    // Transition 4 alone, then shift-click item 6: transitions 4 and 5, items 5 and 6.
    view->HandleSelectTransition(4, false, false);
    EventRecord event{};
    view->HandleSelectItem(6, true, false, &event);
    EXPECT_EQ(Selected(), (std::pair<short, short>{5, 7}));
    EXPECT_EQ(Transitions(), (std::pair<short, short>{4, 6}));
    // A contextual click inside the selection keeps it.
    view->SelectItems(2, 5, false, true);
    view->HandleSelectItem(3, false, true, &event);
    EXPECT_EQ(Selected(), (std::pair<short, short>{2, 5}));
}

TEST_F(StoryBoard, AClickOnEmptySpaceDeselectsAndIsNotHandled) {
    Items({2, 2});
    Audios({1});
    MakeView();
    view->SelectAll();
    EXPECT_EQ(Selected(), (std::pair<short, short>{0, 2}));
    // Two items end at about 2 * 192 + 15 = 399, so 900 is empty space. False tells the caller
    // that the click is still free for others.
    EXPECT_FALSE(view->HandleMouseClick(Global(900, 100), Point{100, 900}, 0, 2, false));
    EXPECT_EQ(Selected(), (std::pair<short, short>{0, 0}));
    short as, ae;
    view->GetSelectAudios(as, ae, false);
    // Equal ends are an empty range; where that range lies is left open.
    EXPECT_EQ(as, ae);
}

TEST_F(StoryBoard, AudioBarsSelectAndTheCrowdedBarAsksForItsEntry) {
    Items({10, 10, 10});
    Audios({2, 2, 2, 30});
    MakeView();
    AudioLaneDisplayInfo info;
    ASSERT_TRUE(view->GetAudioLaneDisplayInformation(&info, 0));
    // The three 2 s audios share slot 0 as entries 0 to 2, and the 30 s one begins in the slot's
    // remaining 4 s as part B.
    ASSERT_EQ(info.partALast, 2);
    // The first click on the crowded part A selects its current entry.
    EventRecord event{};
    // The first two flags name the part that was hit: true, false for part A here, and false, true
    // for part B further down.
    view->HandleSelectAudioLane(0, &info, true, false, false, false, &event);
    short as, ae;
    view->GetSelectAudios(as, ae, false);
    EXPECT_EQ(as, 0);
    EXPECT_EQ(ae, 1);
    // The next one opens the entry pop-up; the hook answers its third item.
    int items = 0;
    // Answers the pop-up in place of a user, since the menu would otherwise wait for one. It also
    // notes how many entries the menu offers.
    vardo::hit::SetInteractionHook([&](const vardo::hit::InteractionRequest& r) {
        if (r.kind == vardo::hit::InteractionRequest::Menu)
            items = CountMenuItems(r.menu);
        return SInt32(3);
    });
    // The structure is filled on request, so it is fetched again after the click to bring in the
    // new state of the slot.
    ASSERT_TRUE(view->GetAudioLaneDisplayInformation(&info, 0));
    view->HandleSelectAudioLane(0, &info, true, false, false, false, &event);
    view->GetSelectAudios(as, ae, false);
    // Menu items count from 1 and audios from 0, so the answer 3 picks audio 2.
    EXPECT_EQ(as, 2);
    EXPECT_EQ(ae, 3);
    ASSERT_TRUE(view->GetAudioLaneDisplayInformation(&info, 0));
    EXPECT_EQ(info.currentEntry, 2);
    EXPECT_EQ(items, 3);
    view->GetSelectAudios(as, ae, true);
    EXPECT_EQ(as, 0) << "widened to the whole part-A group";
    EXPECT_EQ(ae, 3);
    // Part B of slot 0 is item 3.
    view->HandleSelectAudioLane(0, &info, false, true, false, false, &event);
    view->GetSelectAudios(as, ae, false);
    // The click on part B selects the long audio, which is not among the three entries of the
    // pop-up.
    EXPECT_EQ(as, 3);
    Settle(window);
    // The label of slot 0: current entry 3 of 1 to 3.
    Rect bounds;
    view->GetAudioLaneSelectionBounds(&bounds);
    EXPECT_FALSE(EmptyRect(&bounds));
}

TEST_F(StoryBoard, ZoomStopsAtItsLimitsAndPostsOnlyWhenItMoves) {
    MakeView();
    // Taken before the first zoom, because this call also registers the observer.
    const int before = Posts(kCNLNotificationChangeScale);
    view->ZoomIn();
    EXPECT_EQ(view->GetScale(), 3);
    view->ZoomIn();
    EXPECT_EQ(view->GetScale(), 3);
    // The view starts at level 2, so the first zoom reaches 3 and posts; the second is stopped at
    // the limit and posts nothing.
    EXPECT_EQ(Posts(kCNLNotificationChangeScale), before + 1);
    view->ZoomOut();
    view->ZoomOut();
    view->ZoomOut();
    EXPECT_EQ(view->GetScale(), 1);
    EXPECT_FALSE(view->CanZoomOut());
    // Of the three steps out, 3 to 2 and 2 to 1 post and the last one is stopped: 1 + 2 = 3 posts
    // in all.
    EXPECT_EQ(Posts(kCNLNotificationChangeScale), before + 3);
}

TEST_F(StoryBoard, TheWheelScrollsThirtyTwoOrTenTimesThatWithOption) {
    Items(std::vector<double>(20, 2.0));
    MakeView();
    // A negative delta moves the view to the right. Twenty items are 20 * 192 + 30 = 3870 wide,
    // which leaves plenty of room to scroll.
    EXPECT_EQ(Wheel(-1, 1, 0), noErr);
    EXPECT_EQ(view->GetScrollH(), 32);
    EXPECT_EQ(Wheel(-1, 1, optionKey), noErr);
    // With the option key the step is 320, added to the 32 already scrolled.
    EXPECT_EQ(view->GetScrollH(), 352);
    EXPECT_EQ(Wheel(1, 1, 0), noErr);
    EXPECT_EQ(view->GetScrollH(), 320);
    // The event is reported as not handled, so it can be passed on to others.
    EXPECT_EQ(Wheel(-1, 2, 0), eventNotHandledErr) << "a horizontal wheel does nothing";
    EXPECT_EQ(view->GetScrollH(), 320);
}

TEST_F(StoryBoard, MarksPackFromTheRightAndAllFiveShowAsOnePictureAtLevelOne) {
    Items({6, 6});
    StoryBoardItem* item = model.GetStoryBoardItem(0);
    // Item 0 gets one setting of each marked kind: a trimmed start, a rotation, a zoom, an effect
    // and a text.
    item->GetPlayTime()->SetPlayStartTime(1.0);
    item->GetRotation()->SetRotationType(kMVMRotationRight90);
    item->GetZoom()->SetZoomType(kMVMZoom150);
    item->GetEffect()->SetEffectType(kMVMEffectRGBColorBalance);
    CFStringRef caption = CreateCFString("Hello");
    item->GetText()->SetTextKind(kMVMTextCenter);
    item->GetText()->SetTextData(caption);
    // Balances the create above; the test gives up its own reference once the text has been set.
    CFRelease(caption);
    model.GetStoryBoardItem(1)->GetZoom()->SetZoomType(kMVMZoom150);
    MakeView();
    // Samples a point inside place k of item n. Places count from the right, so k = 0 is the
    // rightmost one.
    auto markColour = [&](short n, short k) {
        Rect r;
        view->GetOneMarkBounds(&r, n, k);
        return At(short(r.left + 6), short(r.top + 10));
    };
    // Level 2: five single marks, zoom rightmost; item 1's only mark is zoom at k = 0.
    EXPECT_EQ(markColour(0, 0), markColour(1, 0));
    for (short k = 0; k < 5; ++k)
        EXPECT_NE(markColour(0, k), kFrame) << k;
    // Item 1 has a single mark, so its second place shows the bare frame.
    EXPECT_EQ(markColour(1, 1), kFrame);
    // Level 1: the all-marks picture spans the place of the five.
    view->ZoomOut();
    Settle(window);
    Rect all;
    view->GetAllMarksBounds(&all, 0);
    EXPECT_EQ(At(short(all.left + 2), short(all.top + 6)), (Rgb{0xf4, 0xf0, 0xe4})) << "its fill";
    Rect one;
    view->GetOneMarkBounds(&one, 1, 0);
    // At level 1 the joint picture stands for all five together; an item with one mark still draws
    // that mark by itself.
    EXPECT_NE(At(short(one.left + 6), short(one.top + 10)), kFrame);
}

TEST_F(StoryBoard, ContextualMenuEnablingFollowsTheSelection) {
    Items({2, 2, 2, 2, 2, 2});
    // Transition 3 is given type none so that the delete command can be checked on it further
    // down.
    model.GetMovieTransition(3)->SetTransitionType(kMVMTransitionNone);
    MakeView();
    MenuRef menu = view->GetContextualMenu();
    ASSERT_NE(menu, nullptr);
    // Looks the item up by command, so the test does not depend on the order of the menu.
    auto enabled = [&](MenuCommand c) {
        MenuItemIndex index = 0;
        GetIndMenuItemWithCommandID(menu, c, 1, nullptr, &index);
        return IsMenuItemEnabled(menu, index) != 0;
    };
    const MenuCommand all[] = {'Play', 'Trim', 'Text', 'Efct', 'Turn', 'Zoom', 'Tran', 'aInf', 'Prop', 'DelM'};
    // Items 2 to 4 include the transitions between them, so the commands for transitions are
    // enabled along with those for items.
    view->SelectItems(2, 5, false, true);
    Rect r;
    view->GetItemBounds(&r, 3);
    EXPECT_TRUE(view->HandleContextualMenu(Global(short(r.left + 40), 30), Point{30, short(r.left + 40)}));
    EXPECT_EQ(Selected(), (std::pair<short, short>{2, 5})) << "a click inside keeps the selection";
    for (MenuCommand c : all)
        EXPECT_TRUE(enabled(c)) << std::string(reinterpret_cast<const char*>(&c), 4);
    // With the item selection cleared, the contextual click lands outside any selection and
    // chooses transition 3, and the enabling then follows that transition.
    view->SelectItems(0, 0, false, true);
    view->GetTransitionContentBounds(&r, 3);
    EXPECT_TRUE(view->HandleContextualMenu(Global(short(r.left + 3), short(r.top + 3)),
                                           Point{short(r.top + 3), short(r.left + 3)}));
    EXPECT_TRUE(enabled('Tran'));
    EXPECT_TRUE(enabled('Prop'));
    EXPECT_FALSE(enabled('DelM')) << "a transition of type none is not deleted";
    EXPECT_FALSE(enabled('Trim'));
}

TEST_F(StoryBoard, ABareCodeThrownInsideTheHandlerIsShownAsTheProgramsStopAlert) {
    Items({2, 2});
    MakeView();
    // The pane's click with a location that cannot be read: the handler answers the code.
    EventRef e = nullptr;
    CreateEvent(nullptr, kEventClassControl, kEventControlClick, 0, 0, &e);
    ControlRef pane = CNLControl(window, kCNLStoryBoardViewCtlID);
    // The pane is supplied as the direct object, so what the handler cannot find is the mouse
    // location.
    SetEventParameter(e, kEventParamDirectObject, typeControlRef, sizeof pane, &pane);
    // The handler is called directly with the view as its user data, so its own result can be
    // checked without the dispatcher in between.
    const OSStatus r = StoryBoardView::StoryBoardViewEventHandler(nullptr, e, view.get());
    ReleaseEvent(e);
    EXPECT_EQ(r, eventParameterNotFoundErr);
    // The code is both returned and shown, and the alert appears exactly once.
    EXPECT_EQ(asked.size(), 1u) << AskedTexts();
}

TEST(Placard, TotalTimeInTenthsWithTheLocalesSeparator) {
    // The time is rounded to tenths before it is split: 59.96 becomes 60.0 and carries into the
    // minute, so it never reads 0:60.0. Minutes are not turned into hours: 3725.04 is 62 * 60 +
    // 5.0, shown as 62:05.0.
    struct Case {
        double seconds;
        const char* text;
    } cases[] = {{0.0, "Total Time  0:00.0"}, {59.96, "Total Time  1:00.0"}, {65.04, "Total Time  1:05.0"},
                 {3725.04, "Total Time  62:05.0"}, {7.5, "Total Time  0:07.5"}};
    for (const Case& c : cases)
        EXPECT_EQ(Text(PlacardView::CreateInformationText(c.seconds)), c.text);
    vardo::SetNumberSeparatorsForTesting(',', '.');
    EXPECT_EQ(Text(PlacardView::CreateInformationText(7.5)), "Total Time  0:07,5");
    // The separators outlast this test unless they are reset, and later tests expect a point
    // again.
    vardo::SetNumberSeparatorsForTesting(0, 0);
}

TEST_F(StoryBoard, ThePlacardFollowsStoryboardChangesOnly) {
    Items({59.96});
    MakeView();
    EXPECT_EQ(StdString(placard->GetMessage()), "Total Time  1:00.0");
    Items({2.0});
    // The 2 s item is already in the model, yet the text must stay as it was, because a selection
    // change is no reason to work out the total again.
    gNotificationCenter.PostNotification(kCNLNotificationChangeSelection);
    EXPECT_EQ(StdString(placard->GetMessage()), "Total Time  1:00.0") << "a selection change";
    Changed();
    // 59.96 + 2.0 = 61.96, which rounds to 62.0 and is shown as one minute and two seconds.
    EXPECT_EQ(StdString(placard->GetMessage()), "Total Time  1:02.0");
}

namespace {
// Counts Play commands in the int passed as data and takes them. Other commands are answered as
// not handled, so they travel on to the next handler.
OSStatus CountPlay(EventHandlerCallRef, EventRef event, void* data) {
    HICommand command{};
    GetEventParameter(event, kEventParamDirectObject, typeHICommand, nullptr, sizeof command, nullptr, &command);
    if (command.commandID != 'Play')
        return eventNotHandledErr;
    ++*static_cast<int*>(data);
    return noErr;
}
} // namespace

TEST_F(StoryBoard, ADoubleClickOnAnItemSelectsItAndPlays) {
    Items({2, 2, 2});
    MakeView();
    int plays = 0;
    const EventTypeSpec command{kEventClassCommand, kEventCommandProcess};
    EventHandlerRef handler = nullptr;
    // The handler goes on the window's target, where the play command sent by the double click
    // arrives.
    InstallEventHandler(GetWindowEventTarget(window), NewEventHandlerUPP(CountPlay), 1, &command, &plays, &handler);
    Rect r;
    view->GetItemBounds(&r, 1);
    const short h = short(r.left + 40), v = short(r.top + 5);
    // The 2 is the click count, which makes this a double click.
    EXPECT_TRUE(view->HandleMouseClick(Global(h, v), Point{v, h}, 0, 2, false));
    EXPECT_EQ(Selected(), (std::pair<short, short>{1, 2}));
    EXPECT_EQ(plays, 1);
    // On empty space: deselects, plays nothing.
    EXPECT_FALSE(view->HandleMouseClick(Global(900, 100), Point{100, 900}, 0, 2, false));
    EXPECT_EQ(plays, 1);
    // The handler holds the address of the local counter, so it must go before the counter does.
    RemoveEventHandler(handler);
}

// A reader hears an item's length as its box shows it: the play time (a still's set time, a
// trimmed clip's kept part), not the length of the file behind it, and hears the new one after
// a trim.
TEST_F(StoryBoard, AnItemIsNamedWithThePlayTimeItsBoxShows) {
    Items({4.0});
    // The still's file claims 99.5 s while its end time is set to 5.0; the name must use the
    // latter.
    model.InsertStoryBoardItem(MakeClip(99.5, 320, 240, kMVMMovieTypeStill), -1);
    model.GetStoryBoardItem(1)->GetPlayTime()->SetPlayEndTime(5.0);
    MakeView();
    // Collects the names in the order the view lists them, with each transition between its two
    // items.
    auto names = [&] {
        std::vector<std::string> out;
        for (const ControlItem& item : view->Items())
            out.push_back(item.name);
        return out;
    };
    EXPECT_EQ(names(), (std::vector<std::string>{"Item 1, 4.0 seconds", "Transition between items 1 and 2",
                                                 "Item 2, 5.0 seconds"}));
    MVModelPlayTime* trimmed = model.GetStoryBoardItem(0)->GetPlayTime();
    trimmed->SetPlayStartTime(0.5);
    trimmed->SetPlayEndTime(3.7);
    Changed();
    Settle(window);
    // The kept part runs from 0.5 to 3.7, which is 3.2 s; the former 4.0 must be gone once the
    // change is announced.
    EXPECT_EQ(names()[0], "Item 1, 3.2 seconds");
}
