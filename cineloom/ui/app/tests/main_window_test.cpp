// The main window offscreen over the built bundle: first size, steps, guidance, enabling, the
// dispatcher and its confirmations.
#include "cineloom/ui/app/tests/support/AppFixture.h"

#include "cineloom/ui/app/CineloomStartup.h"

#include "cineloom/engine/model/PreferencesModel.h"
#include "cineloom/ui/dialogs/DialogSupport.h"
#include "cineloom/ui/dialogs/RotationController.h"
#include "cineloom/ui/storyboard/StoryBoardView.h"

#include "library/Foundation/NotificationCenter.h"
#include "hitoolbox/Appearance.h"
#include "hitoolbox/Controls.h"
#include "hitoolbox/EventLoop.h"
#include "hitoolbox/MacHelp.h"
#include "hitoolbox/Menus.h"

#include <QAbstractItemModel>
#include <QListView>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <map>

namespace apptest {
namespace {

using CineloomMainWindow = CineloomWindowTest;

SInt16 TabPicture(WindowRef window, SInt32 id) {
    // The user views keep their picture in the control's value.
    (void)window;
    (void)id;
    return 0;
}

TEST_F(CineloomMainWindow, FirstStartIsTheNibSizePlus85By30AtLeast800By430) {
    const Rect r = Content(W().GetWindow());
    EXPECT_EQ(r.right - r.left, 800);
    EXPECT_EQ(r.bottom - r.top, 430);
    EXPECT_EQ(W().GetStep(), OSType('Stp1'));
    EXPECT_TRUE(IsControlVisible(Control(W().GetWindow(), 1501)));
    EXPECT_FALSE(IsControlVisible(Control(W().GetWindow(), 1502)));
    EXPECT_TRUE(IsControlVisible(Control(W().GetWindow(), 1700)));
    EXPECT_FALSE(IsControlVisible(Control(W().GetWindow(), 1701)));
    EXPECT_EQ(GetControl32BitValue(Control(W().GetWindow(), 1400)), 1010);
}

TEST_F(CineloomMainWindow, TheMenuBarLosesTheFileMenuAndThe1024ItemAndHelpStartsWithGuidanceChecked) {
    MenuRef menu = nullptr;
    MenuItemIndex item = 0;
    EXPECT_NE(GetIndMenuItemWithCommandID(nullptr, 'save', 1, &menu, &item), noErr);
    EXPECT_NE(GetIndMenuItemWithCommandID(nullptr, 'PSzX', 1, &menu, &item), noErr);
    ASSERT_EQ(GetIndMenuItemWithCommandID(nullptr, 'PSzL', 1, &menu, &item), noErr);
    MenuRef help = nullptr;
    MenuItemIndex first = 0;
    ASSERT_EQ(HMGetHelpMenu(&help, &first), noErr);
    MenuCommand command = 0;
    ASSERT_EQ(GetMenuItemCommandID(help, 1, &command), noErr);
    EXPECT_EQ(command, MenuCommand('shGM'));
    CFStringRef text = nullptr;
    ASSERT_EQ(CopyMenuItemTextAsCFString(help, 1, &text), noErr);
    EXPECT_EQ(CFStringCompare(text, CFSTR("Guidance"), 0), kCFCompareEqualTo);
    CFRelease(text);
    UInt16 mark = 0;
    GetItemMark(help, 1, &mark);
    EXPECT_EQ(mark, checkMark);
}

TEST_F(CineloomMainWindow, TheStepSwitchShowsPanesTabsAndGuidance) {
    AddMovies({Clip("a.mov", 1.0)});
    WindowRef w = W().GetWindow();
    EXPECT_EQ(GetControl32BitValue(Control(w, 1400)), 1011) << "the first item changes step 1's guidance";
    ASSERT_EQ(Command('Stp4'), noErr);
    EXPECT_FALSE(IsControlVisible(Control(w, 1501)));
    EXPECT_TRUE(IsControlVisible(Control(w, 1504)));
    EXPECT_FALSE(IsControlVisible(Control(w, 1700)));
    EXPECT_TRUE(IsControlVisible(Control(w, 1701)));
    EXPECT_EQ(GetControl32BitValue(Control(w, 1400)), 1040);
    ASSERT_EQ(Command('Stp2'), noErr);
    EXPECT_TRUE(IsControlVisible(Control(w, 1700)));
    EXPECT_FALSE(IsControlVisible(Control(w, 1701)));
    EXPECT_EQ(GetControl32BitValue(Control(w, 1400)), 1020);
    (void)TabPicture;
}

TEST_F(CineloomMainWindow, HiddenGuidanceMovesEveryControlAndTheMinimumHeight) {
    WindowRef w = W().GetWindow();
    Rect toolBar{}, area{};
    GetControlBounds(Control(w, 1000), &toolBar);
    GetControlBounds(Control(w, 1700), &area);
    const Rect before = Content(w);
    short minW = 0, minH = 0;
    W().GetLayoutManager().GetMinWindowSize(minW, minH);
    ASSERT_EQ(Command('shGM'), noErr);
    EXPECT_FALSE(W().IsGuidanceShown());
    Rect moved{};
    GetControlBounds(Control(w, 1000), &moved);
    EXPECT_EQ(moved.top, toolBar.top - 80);
    GetControlBounds(Control(w, 1700), &moved);
    EXPECT_EQ(moved.top, area.top - 80);
    EXPECT_EQ(Content(w).bottom - Content(w).top, before.bottom - before.top - 80);
    short minW2 = 0, minH2 = 0;
    W().GetLayoutManager().GetMinWindowSize(minW2, minH2);
    EXPECT_EQ(minH2, minH - 80);
    EXPECT_FALSE(gCNLPreferencesModel.fGuidanceState);
    ASSERT_EQ(Command('shGM'), noErr);
    GetControlBounds(Control(w, 1000), &moved);
    EXPECT_EQ(moved.top, toolBar.top);
}

// The enabling of the tool bar and the menus as one table over selections.
TEST_F(CineloomMainWindow, EnablingFollowsTheSelection) {
    AddMovies({Clip("a.mov", 1.0), Clip("b.mov", 1.0), Clip("c.mov", 1.0)});
    struct Row {
        short s0, s1;
        bool play, left, right, prop, del, trim, tran;
    } rows[] = {
        {0, 0, true, false, false, false, false, false, false},
        {0, 1, true, false, true, true, true, true, false},
        {1, 3, true, true, false, true, true, true, true},
        {0, 3, true, false, false, true, true, true, true},
    };
    for (const Row& r : rows) {
        W().Panes().SelectItems(r.s0, r.s1, true, true);
        SCOPED_TRACE(testing::Message() << "items " << r.s0 << ".." << r.s1);
        EXPECT_EQ(Enabled('Play'), r.play);
        EXPECT_EQ(Enabled('Left'), r.left);
        EXPECT_EQ(Enabled('Rght'), r.right);
        EXPECT_EQ(Enabled('Prop'), r.prop);
        EXPECT_EQ(Enabled('DelM'), r.del);
        EXPECT_EQ(Enabled('Trim'), r.trim);
        EXPECT_EQ(Enabled('Tran'), r.tran);
        W().AdjustMenus();
        EXPECT_EQ(IsMenuCommandEnabled(nullptr, 'Prop'), r.prop);
        EXPECT_EQ(IsMenuCommandEnabled(nullptr, 'DelM'), r.del);
        EXPECT_EQ(IsMenuCommandEnabled(nullptr, 'dSel'), r.prop);
        EXPECT_TRUE(IsControlEnabled(Control(W().GetWindow(), 1102)));
    }
    ASSERT_EQ(Command('Stp4'), noErr);
    W().AdjustMenus();
    EXPECT_FALSE(IsMenuCommandEnabled(nullptr, 'DelM')) << "never in step 4";
    EXPECT_FALSE(IsMenuCommandEnabled(nullptr, 'sall'));
}

TEST_F(CineloomMainWindow, WorkSizeMarksAndThe1024CommandWhenAlreadySet) {
    ASSERT_EQ(Command('PSzM'), noErr);
    W().AdjustMenus();
    UInt16 mark = 0;
    MenuRef menu = nullptr;
    MenuItemIndex item = 0;
    ASSERT_EQ(GetIndMenuItemWithCommandID(nullptr, 'PSzM', 1, &menu, &item), noErr);
    GetItemMark(menu, item, &mark);
    EXPECT_EQ(mark, checkMark);
    EXPECT_EQ(gCNLPreferencesModel.fWorkFileWidth, 320);

    unsigned long posted = 0;
    gNotificationCenter.AddObserver(&posted, [](const void* owner, unsigned long code) {
        *const_cast<unsigned long*>(static_cast<const unsigned long*>(owner)) |= code;
    });
    gCNLPreferencesModel.fWorkFileWidth = 1024;
    gCNLPreferencesModel.fWorkFileHeight = 768;
    gCNLPreferencesModel.fWorkFileAutoSizing = true;
    ASSERT_EQ(Command('PSzX'), noErr);
    EXPECT_FALSE(gCNLPreferencesModel.fWorkFileAutoSizing);
    EXPECT_EQ(posted & 16, 0u) << "the size did not change: nothing is posted";
    ASSERT_EQ(Command('PSzA'), noErr);
    EXPECT_TRUE(gCNLPreferencesModel.fWorkFileAutoSizing);
    EXPECT_NE(posted & 32, 0u);
    gNotificationCenter.RemoveObserver(&posted);
}

TEST_F(CineloomMainWindow, DeletingTheLastItemsAfterConfirmationReturnsToStep1) {
    AddMovies({Clip("a.mov", 1.0), Clip("b.mov", 1.0)});
    ASSERT_EQ(Command('Stp3'), noErr);
    W().Panes().SelectItems(0, 2, true, true);
    fAnswer = 1;  // the confirmation's Delete
    ASSERT_EQ(Command('DelM'), noErr);
    ASSERT_FALSE(fAsked.empty());
    EXPECT_EQ(fAsked.back().message.toStdString(), "May I delete the chosen items?");
    // The sheet's Delete sends 'ok  ', replayed against the stored 'DelM'.
    Settle();
    EXPECT_EQ(W().GetModel().GetMovieCount(), 0);
    EXPECT_EQ(W().GetStep(), OSType('Stp1'));
    EXPECT_FALSE(IsControlEnabled(Control(W().GetWindow(), 1102)));
    EXPECT_FALSE(IsControlEnabled(Control(W().GetWindow(), 1104)));
}

// The window object goes while the preview still shows (a quit from the preview): disposing of
// the preview's window activates the main window again, which must no longer reach the object
// being destroyed (the sanitizer build reports the call into its gone panes).
TEST_F(CineloomMainWindow, ClosingWithThePreviewShowingLeavesNoCallIntoTheGoneWindow) {
    AddMovies({Clip("a.mov", 2.0)});
    ASSERT_EQ(Command('Play'), noErr);
    WindowRef preview = FrontWindow();
    ASSERT_NE(preview, W().GetWindow());
    ASSERT_TRUE(IsWindowVisible(preview));
    CloseMainWindow();
    Settle();
}

TEST_F(CineloomMainWindow, MovingLeftAndRightKeepsTheRangeSelected) {
    AddMovies({Clip("a.mov", 1.0), Clip("b.mov", 2.0), Clip("c.mov", 1.0)});
    W().Panes().SelectItems(1, 2, true, true);
    ASSERT_EQ(Command('Left'), noErr);
    short s0 = 0, s1 = 0;
    W().Panes().GetSelectItems(s0, s1);
    EXPECT_EQ(s0, 0);
    EXPECT_EQ(s1, 1);
    EXPECT_NEAR(W().GetModel().GetMovieTime(0)->GetPlayEndTime() - W().GetModel().GetMovieTime(0)->GetPlayStartTime(), 2.0, 0.1);
    EXPECT_FALSE(Enabled('Left'));
    ASSERT_EQ(Command('Left'), noErr);
    W().Panes().GetSelectItems(s0, s1);
    EXPECT_EQ(s0, 0) << "nothing moves past the start";
}

// A command that arrives while one is being handled is left to the other handlers.
TEST_F(CineloomMainWindow, ANestedCommandIsPassedOnWhileOneRuns) {
    OSStatus nested = noErr;
    bool busy = false;
    vardo::hit::SetInteractionHook([&](const vardo::hit::InteractionRequest& r) {
        fAsked.push_back(r);
        busy = W().IsCommandBusy();
        HICommand zoom{0, 'ZmIn', {nullptr, 0}};
        EventRef e = nullptr;
        CreateEvent(nullptr, kEventClassCommand, kEventCommandProcess, 0, 0, &e);
        SetEventParameter(e, kEventParamDirectObject, typeHICommand, sizeof zoom, &zoom);
        nested = ToolBarEventHandler(nullptr, e, &W());
        ReleaseEvent(e);
        return SInt32(2);
    });
    const SInt32 scale = gCNLPreferencesModel.fStoryBoardScale;
    ASSERT_EQ(Command('quit'), noErr);
    ASSERT_FALSE(fAsked.empty());
    EXPECT_TRUE(busy);
    EXPECT_EQ(nested, eventNotHandledErr);
    EXPECT_EQ(gCNLPreferencesModel.fStoryBoardScale, scale);
    EXPECT_FALSE(W().IsCommandBusy());
}

// A bare status thrown under a command (as the engine's preview builders do) is shown as the
// program's stop sheet on the main window; the command counts as not handled.
TEST_F(CineloomMainWindow, ABareCodeUnderACommandIsShownAsAStopSheetAndNotRemembered) {
    static int observer;
    gNotificationCenter.AddObserver(&observer, [](const void*, unsigned long code) {
        if (code == 8)
            throw OSStatus(-2014);
    });
    ASSERT_EQ(Command('ZmOt'), eventNotHandledErr);
    gNotificationCenter.RemoveObserver(&observer);
    ASSERT_EQ(fAsked.size(), 1u);
    EXPECT_EQ(fAsked[0].kind, vardo::hit::InteractionRequest::Sheet);
    EXPECT_EQ(fAsked[0].window, W().GetWindow());
    EXPECT_NE(fAsked[0].informative.toStdString().find("-2014"), std::string::npos)
        << fAsked[0].informative.toStdString();
    EXPECT_NE(W().GetLastCommand().commandID, UInt32('ZmOt'));
    EXPECT_FALSE(W().IsCommandBusy());
    // The window goes on working.
    ASSERT_EQ(Command('ZmIn'), noErr);
}

TEST_F(CineloomMainWindow, AnOutsideQuitIsRefusedWithADialogInFront) {
    const Rect r{100, 100, 200, 300};
    WindowRef dialog = nullptr;
    ASSERT_EQ(CreateNewWindow(kMovableModalWindowClass, 0, &r, &dialog), noErr);
    ShowWindow(dialog);
    Settle();
    EventRef quit = nullptr;
    ASSERT_EQ(CreateEvent(nullptr, kEventClassApplication, kEventAppQuit, 0, 0, &quit), noErr);
    EXPECT_EQ(CineloomEventHandler(nullptr, quit, nullptr), noErr) << "handled: not quitting";
    DisposeWindow(dialog);
    Settle();
    EXPECT_EQ(CineloomEventHandler(nullptr, quit, nullptr), eventNotHandledErr) << "the standard quit goes on";
    ReleaseEvent(quit);
}

} // namespace
} // namespace apptest

namespace apptest {
namespace {

// Where the window is wide enough for them, labels narrower than 80 pixels get 80-pixel items
// with the icon centred over them; the help item has no label, is 80 wide and its icon starts 11
// pixels below the pane's top.
TEST_F(CineloomMainWindow, ToolBarItemsAre80WideAndTheHelpIconSitsLower) {
    Rect wide = Content(W().GetWindow());
    wide.right = SInt16(wide.left + 1280);
    SetWindowBounds(W().GetWindow(), kWindowContentRgn, &wide);
    Settle();
    ControlRef pane = Control(W().GetWindow(), 1501);
    ASSERT_NE(pane, nullptr);
    Rect p{};
    GetControlBounds(pane, &p);
    UInt16 count = 0;
    ASSERT_EQ(CountSubControls(pane, &count), noErr);
    std::vector<std::pair<Rect, UInt32>> items;
    for (UInt16 i = 1; i <= count; ++i) {
        ControlRef sub = nullptr;
        GetIndexedSubControl(pane, i, &sub);
        Rect r{};
        GetControlBounds(sub, &r);
        UInt32 command = 0;
        GetControlCommandID(sub, &command);
        if (command != kCNLMoreToolsCommand)
            items.push_back({r, command});
    }
    // 'Play': its label, then its icon.
    ASSERT_GE(items.size(), 3u);
    EXPECT_EQ(items[0].first.left, p.left);
    EXPECT_EQ(items[0].first.right - items[0].first.left, 80);
    EXPECT_EQ(items[0].first.top, p.top + 40);
    EXPECT_EQ(items[1].second, UInt32('Play'));
    EXPECT_EQ(items[1].first.left, p.left + 24);
    EXPECT_EQ(items[1].first.top, p.top + 1);
    EXPECT_EQ(items[1].first.right - items[1].first.left, 32);
    // The separator after it, 4 pixels.
    EXPECT_EQ(items[2].first.left, p.left + 80 + 2);
    const auto& help = items.back();
    EXPECT_EQ(help.second, UInt32('ahlp'));
    EXPECT_EQ(help.first.top, p.top + 11);
    EXPECT_EQ(help.first.bottom - help.first.top, 32);
}

// The showing items of a tool pane, in order, with their bounds; the More button apart.
struct ShownItems {
    std::vector<std::pair<Rect, UInt32>> items;  // icons with their commands, labels and separators (0)
    ControlRef more = nullptr;
};
ShownItems ShownToolItems(ControlRef pane) {
    ShownItems shown;
    UInt16 count = 0;
    CountSubControls(pane, &count);
    for (UInt16 i = 1; i <= count; ++i) {
        ControlRef sub = nullptr;
        GetIndexedSubControl(pane, i, &sub);
        UInt32 command = 0;
        GetControlCommandID(sub, &command);
        if (command == kCNLMoreToolsCommand) {
            shown.more = IsControlVisible(sub) ? sub : nullptr;
            continue;
        }
        Rect r{};
        GetControlBounds(sub, &r);
        if (IsControlVisible(sub))
            shown.items.push_back({r, command});
    }
    return shown;
}

// At the first start's 800 pixels every item of every step shows whole within the window, the
// items side by side; the nib's 80-pixel items would run past the window's edge.
TEST_F(CineloomMainWindow, EveryStepsToolBarFitsTheFirstStartsWidth) {
    WindowRef w = W().GetWindow();
    const Rect content = Content(w);
    ASSERT_EQ(content.right - content.left, 800);
    const int commands[] = {11, 10, 10, 3};  // each step's buttons, help included
    for (SInt32 step = 0; step < 4; ++step) {
        SCOPED_TRACE(step + 1);
        ASSERT_EQ(Command(OSType('Stp1' + step)), noErr);
        ControlRef pane = Control(w, 1501 + step);
        ASSERT_TRUE(IsControlVisible(pane));
        Rect p{};
        GetControlBounds(pane, &p);
        const ShownItems shown = ShownToolItems(pane);
        EXPECT_EQ(shown.more, nullptr) << "nothing is behind the More button";
        int buttons = 0, lastRight = p.left;
        for (const auto& [r, command] : shown.items) {
            EXPECT_GE(r.left, p.left);
            EXPECT_LE(r.right, p.right) << "an item runs past its pane";
            EXPECT_LE(r.right, content.right - content.left) << "an item runs past the window";
            if (command) {
                ++buttons;
                EXPECT_GE(r.left, lastRight) << "buttons overlap";
                lastRight = r.right;
            }
        }
        EXPECT_EQ(buttons, commands[step]);
    }
}

// A window narrower than its first start (a small screen) keeps every item reachable: those
// without room go behind a More button at the pane's end, whose menu lists them with their
// labels and enabling and runs the one chosen.
TEST_F(CineloomMainWindow, ItemsWithoutRoomAreChosenFromTheMoreButtonsMenu) {
    WindowRef w = W().GetWindow();
    AddMovies({Clip("one.mov", 1.0)});
    Rect narrow = Content(w);
    narrow.right = SInt16(narrow.left + 600);
    SetWindowBounds(w, kWindowContentRgn, &narrow);
    Settle();
    ControlRef pane = Control(w, 1501);
    Rect p{};
    GetControlBounds(pane, &p);
    const ShownItems shown = ShownToolItems(pane);
    ASSERT_NE(shown.more, nullptr);
    Rect m{};
    GetControlBounds(shown.more, &m);
    EXPECT_LE(m.right, p.right);
    std::vector<UInt32> showing;
    for (const auto& [r, command] : shown.items) {
        EXPECT_LE(r.right, m.left) << "an item under the More button";
        if (command)
            showing.push_back(command);
    }
    ASSERT_GE(showing.size(), 3u);
    EXPECT_LT(showing.size(), 11u);

    // The menu: the hidden buttons in order, after the last one showing, named by their labels.
    std::vector<std::string> listed;
    std::vector<UInt32> listedCommands;
    std::vector<bool> enabled;
    const UInt32 zoomIn = 'ZmIn';
    vardo::hit::SetInteractionHook([&](const vardo::hit::InteractionRequest& r) -> SInt32 {
        if (r.kind != vardo::hit::InteractionRequest::Menu || !r.menu)
            return fAnswer;
        SInt32 pick = 0;
        for (UInt16 i = 1; i <= CountMenuItems(r.menu); ++i) {
            CFStringRef text = nullptr;
            CopyMenuItemTextAsCFString(r.menu, i, &text);
            listed.push_back(StdString(text));
            if (text)
                CFRelease(text);
            MenuCommand c = 0;
            GetMenuItemCommandID(r.menu, i, &c);
            listedCommands.push_back(c);
            enabled.push_back(IsMenuItemEnabled(r.menu, i));
            if (c == zoomIn)
                pick = i;
        }
        return pick;
    });
    const long scale = W().Panes().GetStoryBoardView()->GetScale();
    ASSERT_TRUE(ToolBarItemEnabled(w, zoomIn));
    std::map<UInt32, bool> wasEnabled;
    for (UInt32 c : {UInt32('Play'), UInt32('AddM'), UInt32('Trim'), UInt32('Turn'), UInt32('Left'), UInt32('Rght'),
                     UInt32('Prop'), UInt32('DelM'), UInt32('ZmIn'), UInt32('ZmOt'), UInt32('ahlp')})
        wasEnabled[c] = ToolBarItemEnabled(w, c);
    ASSERT_EQ(Command(kCNLMoreToolsCommand), noErr);
    ASSERT_EQ(showing.size() + listedCommands.size(), 11u);
    EXPECT_EQ(listedCommands.back(), UInt32(kCNLHelpCommand));
    EXPECT_EQ(listed.back(), "Help");
    for (size_t i = 0; i < listedCommands.size(); ++i) {
        EXPECT_EQ(std::count(showing.begin(), showing.end(), listedCommands[i]), 0);
        EXPECT_FALSE(listed[i].empty());
        EXPECT_EQ(enabled[i], wasEnabled[listedCommands[i]]) << listed[i];
    }
    EXPECT_NE(std::find(listed.begin(), listed.end(), "Enlarge"), listed.end());
    EXPECT_EQ(W().Panes().GetStoryBoardView()->GetScale(), scale + 1) << "the chosen item's command ran";

    // Wide again: everything shows and the More button goes.
    narrow.right = SInt16(narrow.left + 1280);
    SetWindowBounds(w, kWindowContentRgn, &narrow);
    Settle();
    EXPECT_EQ(ShownToolItems(pane).more, nullptr);
}

// The I-beam over an enabled edit field that is not locked, in any window; the arrow over a
// locked or disabled one and over anything else.
TEST_F(CineloomMainWindow, TheCursorIsTheIBeamOnlyOverAnEnabledUnlockedEditField) {
    const Rect bounds{120, 120, 320, 520};
    WindowRef window = nullptr;
    ASSERT_EQ(CreateNewWindow(kDocumentWindowClass, 0, &bounds, &window), noErr);
    ShowWindow(window);
    const Rect fieldBounds[] = {{10, 10, 32, 200}, {50, 10, 72, 200}, {90, 10, 112, 200}};
    ControlRef fields[3] = {};
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(CreateEditUnicodeTextControl(window, &fieldBounds[i], CFSTR("text"), false, nullptr, &fields[i]), noErr);
    const Boolean locked = true;
    SetControlData(fields[1], kControlNoPart, kControlEditTextLockedTag, sizeof locked, &locked);
    DisableControl(fields[2]);
    Settle();
    auto cursorAt = [&](SInt16 h, SInt16 v) {
        Point where{v, h};
        SetPortWindowPort(window);
        LocalToGlobal(&where);
        EventRef e = nullptr;
        CreateEvent(nullptr, kEventClassWindow, kEventWindowCursorChange, 0, 0, &e);
        SetEventParameter(e, kEventParamDirectObject, typeWindowRef, sizeof window, &window);
        SetEventParameter(e, kEventParamMouseLocation, typeQDPoint, sizeof where, &where);
        EXPECT_EQ(CineloomEventHandler(nullptr, e, nullptr), noErr);
        ReleaseEvent(e);
        return vardo::hit::CurrentThemeCursor();
    };
    EXPECT_EQ(cursorAt(50, 20), kThemeIBeamCursor);
    EXPECT_EQ(cursorAt(50, 60), kThemeArrowCursor) << "locked";
    EXPECT_EQ(cursorAt(50, 100), kThemeArrowCursor) << "disabled";
    EXPECT_EQ(cursorAt(300, 150), kThemeArrowCursor) << "no control";
    DisposeWindow(window);
}

} // namespace
} // namespace apptest

namespace apptest {
namespace {

TEST(CineloomPlayStart, FollowsTheStepAndTheSelection) {
    struct Row {
        OSType step;
        short s0, s1, t0, t1, a0, a1;
        short item, audio;
    } rows[] = {
        {'Stp4', 1, 3, 1, 2, 0, 1, 0, -1},   // step 4 plays everything
        {'Stp1', 2, 4, 0, 0, 0, 0, 2, -1},   // items only
        {'Stp2', 0, 0, 2, 3, 0, 0, 3, -1},   // only transition 2: from item 3
        {'Stp2', 4, 5, 1, 2, 0, 0, 2, -1},   // items and transitions: the earlier
        {'Stp3', 0, 0, 0, 0, 3, 5, -1, 3},   // audio-lane items only
        {'Stp1', 0, 0, 0, 0, 0, 0, 0, -1},   // nothing selected
    };
    for (const Row& r : rows) {
        short item = 99, audio = 99;
        MainWindow::GetPlayStart(r.step, r.s0, r.s1, r.t0, r.t1, r.a0, r.a1, &item, &audio);
        EXPECT_EQ(item, r.item) << r.s0 << " " << r.t0 << " " << r.a0;
        EXPECT_EQ(audio, r.audio) << r.s0 << " " << r.t0 << " " << r.a0;
    }
}

} // namespace
} // namespace apptest

namespace apptest {
namespace {

class CineloomRotation : public CineloomWindowTest {
protected:
    void TwoItemsChosenTheSecondZoomed() {
        AddMovies({Clip("a.mov", 1.0), Clip("b.mov", 1.0)});
        MVModelZoom zoom;
        zoom.SetZoomType(kMVMZoom150);
        W().GetModel().SetMovieZoom(1, 1, &zoom, 0);
        W().Panes().SelectItems(0, 2, true, true);
        fAsked.clear();
    }
};

// Rotating zoomed items asks first; the sheet's Cancel ('not!') changes nothing.
TEST_F(CineloomRotation, RotatingAZoomedItemAsksFirst) {
    TwoItemsChosenTheSecondZoomed();
    ASSERT_EQ(Command('Turn'), noErr);
    ASSERT_EQ(fAsked.size(), 1u);
    EXPECT_EQ(fAsked[0].kind, vardo::hit::InteractionRequest::Sheet);
    EXPECT_EQ(fAsked[0].message.toStdString(), "May I rotate the chosen items?");
    EXPECT_EQ(fAsked[0].informative.toStdString(), "The zoom settings will be deleted.");
    EXPECT_TRUE(W().GetModel().GetStoryBoardItem(1)->IsZoom()) << "Cancel leaves the zoom";
}

// Continue on the rotation question opens the rotation dialog over the chosen items (the
// answer replayed against the stored 'Turn'); the turn chosen there is set on both items and
// drops the zoom of the item it turns.
TEST_F(CineloomRotation, ContinuingTheRotationQuestionOpensTheDialogAndTheTurnDropsTheZoom) {
    TwoItemsChosenTheSecondZoomed();
    fAnswer = 1;  // the sheet's Continue
    // Inside the dialog's modal loop: the "90 degrees right" row, then OK.
    bool shown = false;
    int turns = 0;
    std::function<void()> answer = [&] {
        WindowRef front = FrontNonFloatingWindow();
        ControlRef list = front && front != W().GetWindow() ? Control(front, kCNLRotationTypeDataBrowserCtlID) : nullptr;
        if (!list) {
            if (++turns < 2000)
                QTimer::singleShot(1, answer);
            return;
        }
        shown = true;
        auto* view = static_cast<QListView*>(vardo::hit::ControlWidget(list));
        const QRect row = view->visualRect(view->model()->index(kMVMRotationRight90, 0));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, row.center());
        QTest::mouseClick(static_cast<QWidget*>(vardo::hit::ControlWidget(Control(front, kCNLRotationOkCtlID))),
                          Qt::LeftButton);
    };
    QTimer::singleShot(0, answer);
    ASSERT_EQ(Command('Turn'), noErr);
    for (int i = 0; i < 200 && W().GetModel().GetMovieRotation(1)->GetRotationType() == kMVMRotationNone; ++i)
        Settle();
    ASSERT_TRUE(shown) << "the rotation dialog came up";
    ASSERT_EQ(fAsked.size(), 1u) << "the question only";
    EXPECT_EQ(fAsked[0].message.toStdString(), "May I rotate the chosen items?");
    for (short i = 0; i < 2; ++i)
        EXPECT_EQ(W().GetModel().GetMovieRotation(i)->GetRotationType(), kMVMRotationRight90) << "item " << i;
    EXPECT_FALSE(W().GetModel().GetStoryBoardItem(1)->IsZoom()) << "the zoom settings were deleted";
    EXPECT_EQ(W().GetLastCommand().commandID, UInt32('ok  '));
}

} // namespace
} // namespace apptest

namespace apptest {
namespace {

// The close box never closes the window: it asks the quit question; Cancel keeps the window.
TEST_F(CineloomMainWindow, TheCloseBoxAsksTheQuitQuestion) {
    EventRef close = nullptr;
    ASSERT_EQ(CreateEvent(nullptr, kEventClassWindow, kEventWindowClose, 0, 0, &close), noErr);
    WindowRef window = W().GetWindow();
    SetEventParameter(close, kEventParamDirectObject, typeWindowRef, sizeof window, &window);
    EXPECT_EQ(SendEventToEventTarget(close, GetWindowEventTarget(window)), noErr);
    ReleaseEvent(close);
    Settle();
    ASSERT_EQ(fAsked.size(), 1u);
    EXPECT_EQ(fAsked[0].message.toStdString(), "Do you quit the application?");
    EXPECT_TRUE(IsWindowVisible(window));
}

} // namespace
} // namespace apptest
