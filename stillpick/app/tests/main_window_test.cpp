// The program's main window offscreen, made as start-up makes it from the built bundle: the
// menus start-up prunes and adds, the first size, the steps and their guidance, the cautions
// and the quit question, and the refusals while another kind of window is in front.
#include "stillpick/app/tests/support/WindowFixture.h"
#include "testing/support/AlertKeys.h"
#include "testing/support/TurnUntil.h"
#include "testing/support/Watchdog.h"

#include "stillpick/app/StillpickStartup.h"
#include "hitoolbox/Appearance.h"

#include "stillpick/app/StillpickGlobals.h"
#include "stillpick/app/Step3Controller.h"

#include "appleevents/AEDataModel.h"
#include "hitoolbox/AlertTypes.h"
#include "appleevents/AppleEvents.h"
#include "library/Foundation/ui/ControlUtility.h"
#include "hitoolbox/Controls.h"
#include "hitoolbox/MacHelp.h"
#include "hitoolbox/Menus.h"

#include <QApplication>
#include <QFileDialog>
#include <QTest>
#include <QWidget>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace sptest;
using MainWindowTest = StillpickWindowTest;

TEST_F(MainWindowTest, StartsOnStepOneWithTheMenusStartUpMakes) {
    WindowRef w = fWindow->GetWindow();
    // The nib's 715 x 550 content grown by 85 x 30 on a first start.
    const Rect content = Content(w);
    EXPECT_EQ(content.right - content.left, 800);
    EXPECT_EQ(content.bottom - content.top, 580);

    MenuRef help = nullptr;
    MenuItemIndex first = 0;
    ASSERT_EQ(HMGetHelpMenu(&help, &first), noErr);
    CFStringRef text = nullptr;
    ASSERT_EQ(CopyMenuItemTextAsCFString(help, 1, &text), noErr);
    EXPECT_EQ(CFStringCompare(text, CFSTR("Guidance"), 0), kCFCompareEqualTo);
    CFRelease(text);
    UInt16 mark = 0;
    GetItemMark(help, 1, &mark);
    EXPECT_EQ(mark, checkMark);
    MenuCommand command = 0;
    GetMenuItemCommandID(help, 1, &command);
    EXPECT_EQ(command, kSPQHelpShowHideGuidanceMessage);

    // The Aqua layout: the menu holding Save is gone, and Preferences with its separator.
    MenuRef menu = nullptr;
    MenuItemIndex item = 0;
    EXPECT_NE(GetIndMenuItemWithCommandID(nullptr, 'save', 1, &menu, &item), noErr);
    EXPECT_NE(GetIndMenuItemWithCommandID(nullptr, 'pref', 1, &menu, &item), noErr);
    ASSERT_EQ(GetIndMenuItemWithCommandID(nullptr, kHICommandQuit, 1, &menu, &item), noErr);
    EXPECT_EQ(CountMenuItems(menu), 3) << "About, a separator, Quit";

    EXPECT_EQ(fWindow->GetCurrentStep(), kSPQToolBarTabStep1Command);
    EXPECT_TRUE(IsControlVisible(Control(w, kSPQStep1RightViewID)));
    EXPECT_FALSE(IsControlVisible(Control(w, kSPQStep2RightViewID)));
    EXPECT_FALSE(IsControlEnabled(Control(w, kSPQToolBarTabStep2ID)));
    EXPECT_FALSE(IsControlEnabled(Control(w, kSPQToolBarTabStep3ID)));
    EXPECT_EQ(GetControl32BitValue(Control(w, kSPQGuideAreaMessageBoxID)), kSPQGuideStep1AddTextID);
}

// The question warns of frames that would be lost only when a movie is open.
TEST_F(MainWindowTest, TheCloseBoxAsksTheQuitQuestion) {
    WindowRef w = fWindow->GetWindow();
    for (bool movie : {false, true}) {
        SCOPED_TRACE(movie);
        if (movie)
            SetMovie(MakeMJpegAvi(fFolder, "clip.avi", 10, 10, 160, 120, true));
        fAsked.requests.clear();
        EventRef close = nullptr;
        CreateEvent(nullptr, kEventClassWindow, kEventWindowClose, 0, 0, &close);
        SetEventParameter(close, kEventParamDirectObject, typeWindowRef, sizeof w, &w);
        SendEventToEventTarget(close, GetWindowEventTarget(w));
        ReleaseEvent(close);
        Settle();
        ASSERT_EQ(fAsked.requests.size(), 1u);
        EXPECT_EQ(fAsked.requests[0].kind, vardo::hit::InteractionRequest::Sheet);
        EXPECT_EQ(fAsked.requests[0].message.toStdString(), "Do you want to quit Stillpick?");
        EXPECT_EQ(fAsked.requests[0].informative.toStdString(), movie ? "Frames not saved yet are lost." : "");
        EXPECT_TRUE(IsWindowVisible(w)) << "Cancel keeps the window";
    }
}

TEST_F(MainWindowTest, HidingTheGuidanceShortensTheWindowAndItsMinimum) {
    WindowRef w = fWindow->GetWindow();
    const Rect before = Content(w);
    short minW = 0, minH = 0;
    fWindow->GetLayoutManager().GetMinWindowSize(minW, minH);
    Rect guide{};
    GetControlBounds(Control(w, kSPQGuideAreaBackgroundID), &guide);
    const short h = short(guide.bottom - guide.top);
    ASSERT_GT(h, 0);
    Command(kSPQHelpShowHideGuidanceMessage);
    EXPECT_FALSE(fWindow->IsGuidanceShown());
    const Rect after = Content(w);
    EXPECT_EQ(after.bottom - after.top, before.bottom - before.top - h);
    short minW2 = 0, minH2 = 0;
    fWindow->GetLayoutManager().GetMinWindowSize(minW2, minH2);
    EXPECT_EQ(minW2, minW);
    EXPECT_EQ(minH2, minH - h);
    Rect step1{};
    GetControlBounds(Control(w, kSPQStep1RightViewID), &step1);
    EXPECT_LT(step1.top, guide.bottom) << "the controls move up by the pane's height";
    UniChar mark = 1;
    GetMenuCommandMark(nullptr, kSPQHelpShowHideGuidanceMessage, &mark);
    EXPECT_EQ(mark, noMark);
    EXPECT_FALSE(gPreferencesModel.GetGuidanceState());
    Command(kSPQHelpShowHideGuidanceMessage);
    EXPECT_EQ(Content(w).bottom - Content(w).top, before.bottom - before.top);
}

TEST_F(MainWindowTest, AMovieEnablesTheStepsAndStepThreeNeedsACheckedStill) {
    WindowRef w = fWindow->GetWindow();
    SetMovie(sptest::MakeMJpegAvi(fFolder, "clip.avi", 30, 30, 160, 120, true));
    ASSERT_TRUE(fWindow->IsMovieSet());
    EXPECT_TRUE(IsControlEnabled(Control(w, kSPQToolBarTabStep2ID)));
    EXPECT_TRUE(IsControlEnabled(Control(w, kSPQToolBarTabStep3ID)));
    EXPECT_EQ(GetControl32BitValue(Control(w, kSPQGuideAreaMessageBoxID)), kSPQGuideStep1ArrangeTextID);

    Command(kSPQToolBarTabStep2Command);
    EXPECT_EQ(fWindow->GetCurrentStep(), kSPQToolBarTabStep2Command);
    EXPECT_EQ(fWindow->GetModel().GetStillItemCount(), 30) << "every frame by default";
    EXPECT_TRUE(IsControlVisible(Control(w, kSPQStep2RightViewID)));
    EXPECT_TRUE(IsControlVisible(Control(w, kSPQToolBarPaneStep2ID)));
    EXPECT_FALSE(IsControlVisible(Control(w, kSPQToolBarPaneStep1ID)));

    // Back to Step 1 with stills: the caution; Cancel keeps Step 2 and the stills.
    Command(kSPQToolBarTabStep1Command);
    ASSERT_FALSE(fAsked.requests.empty());
    EXPECT_EQ(fAsked.requests.back().message.toStdString(), "Choose frames again?");
    Command(kHICommandCancel);
    EXPECT_EQ(fWindow->GetCurrentStep(), kSPQToolBarTabStep2Command);
    EXPECT_EQ(fWindow->GetModel().GetStillItemCount(), 30);
    // OK clears them and shows Step 1.
    fAsked.answer = 1;
    Command(kSPQToolBarTabStep1Command);
    EXPECT_EQ(fWindow->GetCurrentStep(), kSPQToolBarTabStep1Command);
    EXPECT_EQ(fWindow->GetModel().GetStillItemCount(), 0);
    EXPECT_TRUE(IsControlVisible(Control(w, kSPQToolBarPaneStep1ID)));

    // Picking by hand leaves the list empty: Step 3 is refused with 1018 and Step 1 stays.
    Click(Control(w, 1704));
    fAsked.requests.clear();
    Command(kSPQToolBarTabStep3Command);
    EXPECT_EQ(fWindow->GetCurrentStep(), kSPQToolBarTabStep1Command);
    ASSERT_FALSE(fAsked.requests.empty());
    EXPECT_EQ(fAsked.requests.back().alertType, kAlertStopAlert);
}

TEST_F(MainWindowTest, AStepOneRefusalShowsOnlyTheFieldsOwnAlert) {
    WindowRef w = fWindow->GetWindow();
    SetMovie(MakeMJpegAvi(fFolder, "clip.avi", 30, 30, 160, 120, true));
    Click(Control(w, 1703));  // by number, the field left empty
    fAsked.requests.clear();
    Command(kSPQToolBarTabStep2Command);
    EXPECT_EQ(fWindow->GetCurrentStep(), kSPQToolBarTabStep1Command);
    ASSERT_EQ(fAsked.requests.size(), 1u) << "no second alert after the validator's";
    EXPECT_EQ(fAsked.requests[0].message.toStdString(), "Input value is invalid.");
    EXPECT_EQ(fWindow->GetModel().GetStillItemCount(), 0);
}

// The field's alert over the window has only OK; Escape takes it away as it takes away every
// other dialog of the desktop.
TEST_F(MainWindowTest, AOneButtonAlertGoesAwayWithEscape) {
    WindowRef w = fWindow->GetWindow();
    SetMovie(MakeMJpegAvi(fFolder, "clip.avi", 30, 30, 160, 120, true));
    Click(Control(w, 1703)); // by number, the field left empty
    fAsked.answer = -1;      // the real alert
    vardo::test::KeyToNextAlert escape(Qt::Key_Escape);
    Command(kSPQToolBarTabStep2Command);
    ASSERT_TRUE(vardo::test::TurnUntil([&] { return escape.Shown(); }));
    EXPECT_EQ(escape.Pressed().toStdString(), "OK");
    EXPECT_TRUE(vardo::test::TurnUntil([] { return vardo::test::ShownAlert() == nullptr; }));
    EXPECT_EQ(fWindow->GetCurrentStep(), kSPQToolBarTabStep1Command);
}

TEST_F(MainWindowTest, ANewMovieResetsTheExtractionTypeUnitAndFields) {
    WindowRef w = fWindow->GetWindow();
    SetMovie(MakeMJpegAvi(fFolder, "one.avi", 10, 10, 160, 120, true));
    Click(Control(w, 1702));
    SetControl32BitValue(Control(w, kSPQExtractByIntervalPupupButtonID), 1);
    ControlID field{kSPQApplicationSignature, kSPQExtractByIntervalEditTextID};
    ASSERT_EQ(ControlUtility::SetEditTextCString(w, &field, "2.5", 0), noErr);
    ASSERT_EQ(fWindow->GetStep1Controller().GetExtractType(), kSPQExtractByIntervalCommand);
    SetMovie(MakeMJpegAvi(fFolder, "two.avi", 20, 10, 160, 120, true));
    EXPECT_EQ(fWindow->GetStep1Controller().GetExtractType(), kSPQExtractAllCommand);
    EXPECT_EQ(GetControl32BitValue(Control(w, kSPQExtractByIntervalPupupButtonID)), 2) << "frames";
    CFStringRef text = nullptr;
    ASSERT_EQ(ControlUtility::GetEditTextDataNewCFString(w, &field, &text), noErr);
    EXPECT_EQ(CFStringGetLength(text), 0);
    CFRelease(text);
}

TEST_F(MainWindowTest, ANewMovieWhileOneIsSetAsksFirst) {
    const std::string first = sptest::MakeMJpegAvi(fFolder, "one.avi", 10, 10, 160, 120, true);
    const std::string second = sptest::MakeMJpegAvi(fFolder, "two.avi", 20, 10, 160, 120, true);
    SetMovie(first);
    FSRef ref;
    ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(second.c_str()), &ref, nullptr), noErr);
    HICommand step1{0, kSPQToolBarTabStep1Command, {nullptr, 0}};
    EXPECT_FALSE(fWindow->HandleToolTabCommand(step1, &ref));
    Settle();
    ASSERT_FALSE(fAsked.requests.empty());
    EXPECT_EQ(fAsked.requests.back().message.toStdString(), "Open another movie?");
    EXPECT_EQ(fWindow->GetModel().GetMovieFrames(), 10) << "Cancel keeps the movie";
    fAsked.answer = 1;
    EXPECT_FALSE(fWindow->HandleToolTabCommand(step1, &ref));
    Settle();
    EXPECT_EQ(fWindow->GetModel().GetMovieFrames(), 20) << "OK opens the new one";
}

// Movies handed over while the Select Movie sheet is up wait for it: once the sheet is gone the
// first opens, and the second, over it, asks first, as any movie handed over does. Quit is
// refused under the sheet.
TEST_F(MainWindowTest, OpenDocumentsUnderTheMovieSheetOpenOnceItIsGone) {
    const std::string first = sptest::MakeMJpegAvi(fFolder, "one.avi", 10, 10, 160, 120, true);
    const std::string second = sptest::MakeMJpegAvi(fFolder, "two.avi", 20, 10, 160, 120, true);
    fAsked.answer = -1;  // the sheet is left to the person
    Command(kSPQToolBarAddMovieCommand);
    WindowRef sheet = FrontNonFloatingWindow();
    ASSERT_NE(sheet, fWindow->GetWindow());
    for (const std::string& path : {first, second}) {
        FSRef ref;
        ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &ref, nullptr), noErr);
        EXPECT_EQ(HandOver(typeFSRef, &ref, sizeof ref), noErr);
    }
    Settle();
    EXPECT_FALSE(fWindow->IsMovieSet());
    EXPECT_EQ(fWindow->GetHeldOpenDocumentsCount(), 2u);

    EXPECT_FALSE(QuitGoesThrough());

    fAsked.requests.clear();
    fAsked.answer = 1;  // OK to the question the second movie asks
    auto* files = static_cast<QWidget*>(vardo::hit::WindowQWidget(sheet))->findChild<QFileDialog*>();
    ASSERT_NE(files, nullptr);
    files->reject();
    EXPECT_TRUE(vardo::test::TurnUntil([&] { return fWindow->GetModel().GetMovieFrames() == 20; }));
    EXPECT_EQ(fWindow->GetHeldOpenDocumentsCount(), 0u);
    ASSERT_EQ(fAsked.requests.size(), 1u);
    EXPECT_EQ(fAsked.requests[0].message.toStdString(), "Open another movie?");
}

// A movie handed over that is not there (gone, or mistyped on the command line) arrives as its
// path, as the event layer puts a file argument that names no file: the stop alert says why and
// names the file by that path, as written (a folder that is not there either, a name beyond
// ASCII). A reference to a file removed since it was made is told as not found too, not as a
// file of the wrong format (its path went with it). No movie is set.
TEST_F(MainWindowTest, OpenDocumentsOfAMissingFileNamesItInTheAlert) {
    const std::string notFound = "Couldn't do this operation because a file isn't found. / Check that a file exists.";
    const struct {
        std::string path;
        bool byReference;  // else by its path
        std::string alert;
    } cases[] = {
        {fFolder.Path("gone.avi"), false, notFound + "\nFile: " + fFolder.Path("gone.avi")},
        {fFolder.Path("no folder/Été.avi"), false, notFound + "\nFile: " + fFolder.Path("no folder/Été.avi")},
        {fFolder.Path("removed.avi"), true, notFound},
    };
    for (const auto& c : cases) {
        fAsked.requests.clear();
        if (c.byReference) {
            const std::string clip = sptest::MakeMJpegAvi(fFolder, "removed.avi", 10, 10, 160, 120, true);
            FSRef ref;
            EXPECT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(clip.c_str()), &ref, nullptr), noErr);
            EXPECT_EQ(std::remove(clip.c_str()), 0);
            EXPECT_NE(HandOver(typeFSRef, &ref, sizeof ref), noErr) << c.path;
        } else {
            EXPECT_NE(HandOver(typeFilePath, c.path.data(), Size(c.path.size())), noErr) << c.path;
        }
        Settle();
        EXPECT_FALSE(fWindow->IsMovieSet());
        ASSERT_EQ(fAsked.requests.size(), 1u) << c.path;
        const auto& alert = fAsked.requests[0];
        EXPECT_EQ(alert.alertType, kAlertStopAlert);
        EXPECT_EQ(alert.message.toStdString() + " / " + alert.informative.toStdString(), c.alert);
    }
}

TEST_F(MainWindowTest, TheIBeamShowsOnlyOverAnEnabledUnlockedField) {
    SetMovie(MakeMJpegAvi(fFolder, "clip.avi", 10, 10, 160, 120, true));
    WindowRef w = fWindow->GetWindow();
    ControlRef field = Control(w, kSPQExtractByIntervalEditTextID);
    ASSERT_NE(field, nullptr);
    EnableControl(field);
    auto cursorOver = [&](ControlRef control) {
        Rect r;
        GetControlBounds(control, &r);
        const Rect content = Content(w);
        Point where{short(content.top + (r.top + r.bottom) / 2), short(content.left + (r.left + r.right) / 2)};
        EventRef e = nullptr;
        CreateEvent(nullptr, kEventClassWindow, kEventWindowCursorChange, 0, 0, &e);
        SetEventParameter(e, kEventParamDirectObject, typeWindowRef, sizeof w, &w);
        SetEventParameter(e, kEventParamMouseLocation, typeQDPoint, sizeof where, &where);
        EXPECT_EQ(StillpickEventHandler(nullptr, e, nullptr), noErr);
        ReleaseEvent(e);
        return vardo::hit::CurrentThemeCursor();
    };
    struct Case {
        const char* what;
        bool enabled, locked;
        ThemeCursor cursor;
    } cases[] = {
        {"enabled", true, false, kThemeIBeamCursor},
        {"locked", true, true, kThemeArrowCursor},
        {"disabled", false, false, kThemeArrowCursor},
        {"enabled again", true, false, kThemeIBeamCursor},
    };
    for (const Case& c : cases) {
        if (c.enabled)
            EnableControl(field);
        else
            DisableControl(field);
        Boolean locked = c.locked;
        SetControlData(field, kControlNoPart, kControlEditTextLockedTag, sizeof locked, &locked);
        EXPECT_EQ(cursorOver(field), c.cursor) << c.what;
    }
    EXPECT_EQ(cursorOver(Control(w, kSPQExtractAllRadioButtonID)), kThemeArrowCursor) << "a radio button";
}


TEST_F(MainWindowTest, StepOneLimitsFollowTheMovieAndTheFieldsOwnAlertsCorrectThem) {
    // 10.5 s at 30 frames a second: 315 frames.
    SetMovie(MakeMJpegAvi(fFolder, "clip.avi", 315, 30, 160, 120, true));
    WindowRef w = fWindow->GetWindow();
    Step1Controller& step1 = fWindow->GetStep1Controller();
    struct Case {
        SInt32 radio;      // the extraction type's radio button
        SInt32 unit;       // the interval's unit: 1 seconds, 2 frames
        const char* text;  // typed into the field
        bool accepted;
        double lower, upper;
        const char* after;  // the field after validation
    } cases[] = {
        {1702, 1, "0.01", false, 0.034, 10.5, "0.034"},
        {1702, 1, "11", false, 0.034, 10.5, "10.5"},
        {1702, 1, "2.5", true, 0.034, 10.5, "2.5"},
        {1702, 2, "0", false, 1, 315, "1"},
        {1702, 2, "400", false, 1, 315, "315"},
        {1702, 2, "75", true, 1, 315, "75"},
        {1703, 2, "316", false, 1, 315, "315"},
    };
    for (const Case& c : cases) {
        Click(Control(w, c.radio));
        SetControl32BitValue(Control(w, kSPQExtractByIntervalPupupButtonID), c.unit);
        const SInt32 fieldID = c.radio == 1702 ? kSPQExtractByIntervalEditTextID : kSPQExtractByNumberEditTextID;
        ControlID field{kSPQApplicationSignature, fieldID};
        ASSERT_EQ(ControlUtility::SetEditTextCString(w, &field, c.text, 0), noErr);
        fAsked.requests.clear();
        EXPECT_EQ(step1.ValidateEditText(), c.accepted) << c.text;
        Settle();
        EXPECT_EQ(fAsked.requests.size(), c.accepted ? 0u : 1u) << c.text << ": the field's own alert";
        double lower = 0, upper = 0;
        (c.radio == 1702 ? step1.GetIntervalValidator() : step1.GetNumberValidator())->GetLimitValues(&lower, &upper);
        EXPECT_NEAR(lower, c.lower, 1e-9) << c.text;
        EXPECT_NEAR(upper, c.upper, 1e-9) << c.text;
        char after[64] = {};
        long length = sizeof after;
        ControlUtility::GetEditTextDataNewCString(w, &field, after, &length);
        EXPECT_STREQ(after, c.after) << c.text;
    }
}


// A click turns its radio button on before the command arrives: the type still changes as
// the person chose, and the Step 3 tab follows it both ways.
TEST_F(MainWindowTest, ClickedStepOneTypesSetTheTypeAndTheStepThreeTab) {
    SetMovie(MakeMJpegAvi(fFolder, "clip.avi", 30, 30, 160, 120, true));
    WindowRef w = fWindow->GetWindow();
    ControlRef step3 = Control(w, kSPQToolBarTabStep3ID);
    ASSERT_TRUE(IsControlEnabled(step3));
    const struct {
        SInt32 radio;
        OSType type;
        bool step3Enabled;
    } clicks[] = {
        {1704, kSPQExtractBySpecifyCommand, false},
        {1703, kSPQExtractByNumberCommand, true},
        {1704, kSPQExtractBySpecifyCommand, false},
        {1701, kSPQExtractAllCommand, true},
    };
    for (const auto& c : clicks) {
        Click(Control(w, c.radio));
        EXPECT_EQ(fWindow->GetStep1Controller().GetExtractType(), c.type) << c.radio;
        for (SInt32 id : {1701, 1702, 1703, 1704})
            EXPECT_EQ(GetControl32BitValue(Control(w, id)), id == c.radio ? 1 : 0) << c.radio << " then " << id;
        EXPECT_EQ(bool(IsControlEnabled(step3)), c.step3Enabled) << c.radio;
    }
    // By hand the list starts empty: a click on the disabled tab leaves Step 1 without a word.
    Click(Control(w, 1704));
    fAsked.requests.clear();
    Click(step3);
    EXPECT_EQ(fWindow->GetCurrentStep(), kSPQToolBarTabStep1Command);
    EXPECT_TRUE(fAsked.requests.empty()) << (fAsked.requests.empty() ? "" : fAsked.requests[0].message.toStdString());
}

TEST_F(MainWindowTest, StepOneTypesByTheirRadiosAndTheUnitConvertsTheInterval) {
    SetMovie(MakeMJpegAvi(fFolder, "clip.avi", 315, 30, 160, 120, true));
    WindowRef w = fWindow->GetWindow();
    ASSERT_EQ(SendCommandToControl(Control(w, 1702), kSPQExtractByIntervalCommand), noErr);
    EXPECT_EQ(fWindow->GetStep1Controller().GetExtractType(), kSPQExtractByIntervalCommand);
    for (SInt32 id : {1701, 1703, 1704})
        EXPECT_EQ(GetControl32BitValue(Control(w, id)), 0) << id;
    EXPECT_TRUE(IsControlEnabled(Control(w, kSPQExtractByIntervalEditTextID)));
    EXPECT_FALSE(IsControlEnabled(Control(w, kSPQExtractByNumberEditTextID)));
    SendCommandToControl(Control(w, 1704), kSPQExtractBySpecifyCommand);
    EXPECT_FALSE(IsControlEnabled(Control(w, kSPQToolBarTabStep3ID))) << "by hand, Step 3 waits for frames";
    SendCommandToControl(Control(w, 1702), kSPQExtractByIntervalCommand);
    EXPECT_TRUE(IsControlEnabled(Control(w, kSPQToolBarTabStep3ID)));
    ControlID field{kSPQApplicationSignature, kSPQExtractByIntervalEditTextID};
    struct Case {
        const char* before;
        UInt32 unit;
        const char* after;
        double upper;
    } cases[] = {
        {"75", 'Secs', "2.5", 10.5},
        {"2.5", 'Frms', "75", 315},
        {"", 'Secs', "", 10.5},  // an empty field stays empty; the limits follow the unit
        {"", 'Frms', "", 315},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(ControlUtility::SetEditTextCString(w, &field, c.before, 0), noErr);
        SendCommandToControl(Control(w, kSPQExtractByIntervalPupupButtonID), c.unit);
        char after[64] = {};
        long length = sizeof after;
        ControlUtility::GetEditTextDataNewCString(w, &field, after, &length);
        EXPECT_STREQ(after, c.after) << c.before;
        double lower = 0, upper = 0;
        fWindow->GetStep1Controller().GetIntervalValidator()->GetLimitValues(&lower, &upper);
        EXPECT_NEAR(upper, c.upper, 1e-9) << c.before;
    }
}

} // namespace

// Tab reads each step as the window shows it: the step tabs, the step's tool bar left to right,
// then its pane; the four extraction types are one stop, the chosen one, followed by its field.
TEST_F(MainWindowTest, TabReadsEachStepInTheOrderItIsShown) {
    WindowRef w = fWindow->GetWindow();
    SetMovie(MakeMJpegAvi(fFolder, "clip.avi", 30, 30, 160, 120, true));
    auto widget = [&](SInt32 id) { return static_cast<QWidget*>(vardo::hit::ControlWidget(Control(w, id))); };
    QWidget* top = widget(kSPQToolBarTabStep1ID)->window();
    auto shown = [&](const char* className, const char* name) -> QWidget* {
        for (QWidget* k : top->findChildren<QWidget*>())
            if (k->isVisible() && k->inherits(className) && (!name || k->accessibleName() == QLatin1String(name)))
                return k;
        return nullptr;
    };
    // The stops from the Step 1 tab to the guidance at the bottom of the window.
    auto round = [&] {
        std::vector<QWidget*> stops{widget(kSPQToolBarTabStep1ID)};
        stops.front()->setFocus();
        for (int i = 0; i < 30 && !stops.back()->inherits("QTextBrowser"); ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            stops.push_back(QApplication::focusWidget());
        }
        return stops;
    };
    const std::vector<QWidget*> tabs{widget(kSPQToolBarTabStep1ID), widget(kSPQToolBarTabStep2ID),
                                     widget(kSPQToolBarTabStep3ID)};
    auto then = [&](std::vector<QWidget*> more) {
        std::vector<QWidget*> all = tabs;
        all.insert(all.end(), more.begin(), more.end());
        all.push_back(shown("QTextBrowser", nullptr));
        return all;
    };
    EXPECT_EQ(round(), then({widget(kSPQToolSelectMovieButtonID), shown("QToolButton", "Help"), widget(1701)}));
    Click(Control(w, 1702));
    EXPECT_EQ(round(), then({widget(kSPQToolSelectMovieButtonID), shown("QToolButton", "Help"), widget(1702),
                             widget(kSPQExtractByIntervalEditTextID), widget(kSPQExtractByIntervalPupupButtonID)}));
    Click(Control(w, 1701));
    Command(kSPQToolBarTabStep2Command);
    ASSERT_EQ(fWindow->GetCurrentStep(), kSPQToolBarTabStep2Command);
    EXPECT_EQ(round(), then({widget(kSPQToolBarRoteteButtonID), widget(kSPQToolBarThumbnailSizeButtonID),
                             widget(kSPQToolBarCheckAllButtonID), widget(kSPQToolBarClearAllButtonID),
                             shown("QToolButton", "Help"), widget(kSPQThumbnailViewID)}));
}

// Step 3's two choices, how the stills are named and how their folder is, are a Tab stop each:
// Tab goes from the one to the other, and the arrows move within one choice, round its two
// buttons, leaving the other as it was.
TEST_F(MainWindowTest, StepThreesTwoNamingChoicesAreATabStopEach) {
    WindowRef w = fWindow->GetWindow();
    SetMovie(MakeMJpegAvi(fFolder, "clip.avi", 10, 10, 160, 120, true));
    Command(kSPQToolBarTabStep2Command);
    Command(kSPQToolBarTabStep3Command);
    ASSERT_EQ(fWindow->GetCurrentStep(), kSPQToolBarTabStep3Command);
    auto widget = [&](SInt32 id) { return static_cast<QWidget*>(vardo::hit::ControlWidget(Control(w, id))); };
    auto on = [&](SInt32 id) { return GetControl32BitValue(Control(w, id)) == 1; };
    QWidget* byMovie = widget(kSPQFileNameUseOriginalMoviesRadioButtonID);
    byMovie->setFocus();
    QTest::keyClick(byMovie, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), widget(kSPQFolderNameUseOriginalMoviesRadioButtonID))
        << "the file name's field waits disabled for its button";
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), byMovie);

    // The arrows in the file choice: its second button, then round to its first.
    QTest::keyClick(byMovie, Qt::Key_Down);
    EXPECT_EQ(QApplication::focusWidget(), widget(kSPQFileNameSpecifyRadioButtonID));
    EXPECT_TRUE(on(kSPQFileNameSpecifyRadioButtonID));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    EXPECT_EQ(QApplication::focusWidget(), byMovie);
    EXPECT_TRUE(on(kSPQFileNameUseOriginalMoviesRadioButtonID));
    EXPECT_TRUE(on(kSPQFolderNameUseOriginalMoviesRadioButtonID)) << "the folder choice as it was";
    EXPECT_FALSE(on(kSPQFolderNameSpecifyRadioButtonID));

    // The file name by a name: its field follows its button, then the folder choice.
    QTest::keyClick(byMovie, Qt::Key_Up);
    ASSERT_TRUE(on(kSPQFileNameSpecifyRadioButtonID));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), widget(kSPQFileNameSpecifyEditTextID));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), widget(kSPQFolderNameUseOriginalMoviesRadioButtonID));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
    EXPECT_TRUE(on(kSPQFolderNameSpecifyRadioButtonID));
    EXPECT_TRUE(on(kSPQFileNameSpecifyRadioButtonID)) << "the file choice as it was";
}

// A movie that is no regular file (a pipe, a device, a folder, named as a movie, or a device by
// its own name) is refused with the stop alert that says so, which names the file by its path
// as the alert of a missing one does.
TEST_F(MainWindowTest, AMovieThatIsNoRegularFileIsNamedInTheAlert) {
    const std::vector<std::string> paths = vardo::test::MakeNotFiles(fFolder.path(), ".avi");
    ASSERT_FALSE(paths.empty());
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        fAsked.requests.clear();
        EXPECT_NE(HandOver(typeFilePath, path.data(), Size(path.size())), noErr);
        Settle();
        EXPECT_FALSE(fWindow->IsMovieSet());
        ASSERT_EQ(fAsked.requests.size(), 1u);
        EXPECT_EQ(fAsked.requests[0].alertType, kAlertStopAlert);
        EXPECT_EQ(fAsked.requests[0].message.toStdString(),
                  "Couldn't do this operation because an item isn't a regular file.");
        const std::string informative = fAsked.requests[0].informative.toStdString();
        EXPECT_NE(informative.find("\nFile: " + path), std::string::npos) << informative;
    }
}
