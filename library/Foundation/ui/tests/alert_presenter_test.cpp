// The exception's alerts through the standard alerts and sheets: what is shown, modal or as a
// sheet, and where a sheet's button sends its command; once through the hook and once with the
// real windows answered by keys.
#include "library/Foundation/CineloomException.h"
#include "library/Foundation/ProgramTraits.h"
#include "library/Foundation/ui/StandardAlertPresenter.h"
#include "hitoolbox/Interaction.h"

#include <QApplication>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <vector>

namespace {

using vardo::hit::InteractionRequest;

// One handler serves both targets, and its data pointer says which list receives the command.
// Returning noErr ends the event's way, so a command taken at the window doesn't travel on to the
// application and get counted twice.
OSStatus RecordCommand(EventHandlerCallRef, EventRef e, void* data) {
    HICommand cmd{};
    GetEventParameter(e, kEventParamDirectObject, typeHICommand, nullptr, sizeof cmd, nullptr, &cmd);
    static_cast<std::vector<UInt32>*>(data)->push_back(cmd.commandID);
    return noErr;
}

// The exception finds its presenter through the current program's traits, so SetUp links the two
// before a test shows anything. Commands are recorded separately for the window and the
// application, which is how the tests tell where a sheet sent its answer.
class AlertPresenterTest : public ::testing::Test {
protected:
    void SetUp() override {
        fTraits.presenter = &fPresenter;
        SetCurrentProgram(&fTraits);
        // A Rect is top, left, bottom, right, so this window is 300 high and 500 wide.
        Rect bounds{100, 100, 400, 600};
        ASSERT_EQ(CreateNewWindow(kDocumentWindowClass, 0, &bounds, &fWindow), noErr);
        ShowWindow(fWindow);
        const EventTypeSpec spec{kEventClassCommand, kEventCommandProcess};
        InstallEventHandler(GetWindowEventTarget(fWindow), RecordCommand, 1, &spec, &fWindowCommands,
                            &fWindowHandler);
        InstallApplicationEventHandler(RecordCommand, 1, &spec, &fAppCommands, &fAppHandler);
    }
    // The hook holds a pointer to this fixture and the handlers hold pointers to its lists, so
    // they are taken away before those members go.
    void TearDown() override {
        vardo::hit::SetInteractionHook(nullptr);
        RemoveEventHandler(fWindowHandler);
        RemoveEventHandler(fAppHandler);
        DisposeWindow(fWindow);
        SetCurrentProgram(nullptr);
    }
    // The hook stores the request and answers at once with the given button, so no window has to
    // be operated. With -1 it still records but gives no answer, and the real window is shown.
    void AnswerWith(SInt32 button) {
        vardo::hit::SetInteractionHook([this, button](const InteractionRequest& r) {
            fAsked.push_back(r);
            return button;
        });
    }

    StandardAlertPresenter fPresenter;
    ProgramTraits fTraits;
    WindowRef fWindow = nullptr;
    EventHandlerRef fWindowHandler = nullptr, fAppHandler = nullptr;
    std::vector<UInt32> fWindowCommands, fAppCommands;
    std::vector<InteractionRequest> fAsked;
};

} // namespace

TEST_F(AlertPresenterTest, KindsParentsAndCommandTargetsAsTheirTable) {
    // Sheet stands for a parent that is itself a sheet, and the test has to open one first for
    // that row.
    enum Parent { None, Window, Sheet };
    struct Case {
        const char* name;
        long code;
        short alertType;
        const char* okText;
        Parent parent;
        // Answer 1 is the OK button and 2 is Cancel, as the commands expected in the sheet rows
        // show.
        SInt32 answer;
        InteractionRequest::Kind kind;
        const char* message;
        const char* informative;
        // The modal rows expect both lists empty, because a modal alert sends no command. Of the
        // sheet rows, the two without an OK text answer the application, and the caution row with
        // one answers its window.
        std::vector<UInt32> toWindow, toApp;
    } cases[] = {
        {"stop alert", -43, kAlertStopAlert, nullptr, None, 1, InteractionRequest::Alert,
         "Couldn't do this operation because a file isn't found.", "Check that a file exists.", {}, {}},
        {"stop sheet answers the application", -50, kAlertStopAlert, nullptr, Window, 1,
         InteractionRequest::Sheet, "Couldn't do this operation.", "ItemList::GetItem (code = -50)", {},
         {kHICommandOK}},
        {"note sheet answers the application", -50, kAlertNoteAlert, nullptr, Window, 1,
         InteractionRequest::Sheet, "Couldn't do this operation.", "ItemList::GetItem (code = -50)", {},
         {kHICommandOK}},
        {"confirmation sheet answers its window", -50, kAlertCautionAlert, "OK", Window, 2,
         InteractionRequest::Sheet, "Couldn't do this operation.", "ItemList::GetItem (code = -50)",
         {kHICommandCancel}, {}},
        {"a sheet as parent gives a modal alert", -50, kAlertCautionAlert, "OK", Sheet, 1,
         InteractionRequest::Alert, "Couldn't do this operation.", "ItemList::GetItem (code = -50)", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fAsked.clear();
        fWindowCommands.clear();
        fAppCommands.clear();
        WindowRef sheet = nullptr;
        DialogRef sheetDialog = nullptr;
        // With no answer from the hook, the sheet made below stays open on the window and can
        // serve as a parent.
        AnswerWith(-1);
        if (c.parent == Sheet) {
            // A sheet left open by the real window (no answer from the hook).
            ASSERT_EQ(CreateStandardSheet(kAlertNoteAlert, CFSTR("open"), nullptr, nullptr, nullptr, &sheetDialog),
                      noErr);
            sheet = GetDialogWindow(sheetDialog);
            ASSERT_EQ(ShowSheetWindow(sheet, fWindow), noErr);
            // The hook also records while the helper sheet is put up, so the list is emptied again
            // to leave just the alert under test for the count below.
            fAsked.clear();
        }
        AnswerWith(c.answer);
        // Code -43 has its own advice text, so the function name doesn't appear in that row's
        // informative text. Code -50 has none, and there the name and the code are shown:
        // "ItemList::GetItem (code = -50)".
        CineloomException error(c.code, c.code == -43 ? "TempDirectory::GetTempDir" : "ItemList::GetItem");
        error.ShowAlert(c.parent == None ? nullptr : c.parent == Window ? fWindow : sheet, c.alertType, c.okText,
                        nullptr);
        // The loop gets a turn so that a sheet's command has arrived before the lists are
        // compared.
        QApplication::processEvents();
        // This check is fatal because the lines after it read the first element.
        ASSERT_EQ(fAsked.size(), 1u);
        EXPECT_EQ(fAsked[0].kind, c.kind);
        EXPECT_EQ(fAsked[0].alertType, c.alertType);
        EXPECT_EQ(fAsked[0].message.toStdString(), c.message);
        EXPECT_EQ(fAsked[0].informative.toStdString(), c.informative);
        EXPECT_EQ(fWindowCommands, c.toWindow);
        EXPECT_EQ(fAppCommands, c.toApp);
        if (c.kind == InteractionRequest::Sheet) {
            EXPECT_EQ(fAsked[0].window, fWindow);
        }
        if (sheetDialog) {
            // The helper sheet must go before the next row, which needs the window without a sheet
            // on it.
            DisposeDialog(sheetDialog);
        }
    }
}

// The hook would record a request and answer it, so a wrongly shown alert fails the test instead
// of waiting for a person. The three calls cover the modal form and both sheet forms.
TEST_F(AlertPresenterTest, TheUsersStopShowsNothing) {
    AnswerWith(1);
    CineloomException stop(kUserCanceledCode, "MVModelExporter::Export");
    stop.ShowStopAlert(nullptr);
    stop.ShowCautionAlert(fWindow, "OK", "Cancel");
    stop.ShowNoteAlert(fWindow);
    QApplication::processEvents();
    EXPECT_TRUE(fAsked.empty());
    EXPECT_EQ(FrontNonFloatingWindow(), fWindow);
}

TEST_F(AlertPresenterTest, RealWindowsAnswerReturnAndEscape) {
    // A modal alert runs until Escape; the caution alert has its Cancel button.
    QTimer::singleShot(0, [] {
        // This runs inside the alert's own event loop, where the alert is the front window. The
        // timer has to be set beforehand because ShowCautionAlert doesn't return until the alert
        // is answered.
        WindowRef alert = FrontNonFloatingWindow();
        WindowClass windowClass = 0;
        GetWindowClass(alert, &windowClass);
        EXPECT_EQ(windowClass, kMovableAlertWindowClass);
        QTest::keyClick(static_cast<QWidget*>(vardo::hit::WindowQWidget(alert)), Qt::Key_Escape);
    });
    CineloomException(-43, nullptr).ShowCautionAlert(nullptr, "Delete", nullptr);
    EXPECT_EQ(FrontNonFloatingWindow(), fWindow);

    // A confirmation sheet shown for real: Return sends OK to the window after the sheet closed.
    CineloomException(1000, nullptr).ShowCautionAlert(fWindow, "Delete", nullptr);
    // A sheet call returns at once, so the open sheet can be picked up here as the front window
    // and sent a key directly.
    WindowRef sheet = FrontNonFloatingWindow();
    ASSERT_NE(sheet, fWindow);
    EXPECT_TRUE(fPresenter.IsSheetWindow(sheet));
    QTest::keyClick(static_cast<QWidget*>(vardo::hit::WindowQWidget(sheet)), Qt::Key_Return);
    QApplication::processEvents();
    EXPECT_EQ(fWindowCommands, (std::vector<UInt32>{kHICommandOK}));
    EXPECT_TRUE(fAppCommands.empty());
    EXPECT_EQ(FrontNonFloatingWindow(), fWindow);
}
