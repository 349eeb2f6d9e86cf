// The export pane on a window from a test nib with the pane's controls, over the engine's real
// exporter catalogue: pruned pop-ups, the stored type falling back, the other-format sheet and
// the save-settings window, the option button's enabling, the format information as text and
// a name the system cannot take refused before anything is written.
#include "testing/cineloom/ui/DialogTestSupport.h"

#include "cineloom/ui/export/ExportController.h"

#include "cineloom/engine/model/NotificationCodes.h"
#include "cineloom/ui/dialogs/DialogSupport.h"

#include "library/Foundation/FoundationException.h"
#include "library/Foundation/NotificationCenter.h"
#include "library/Foundation/NumberFormat.h"
#include "hitoolbox/Menus.h"
#include "hitoolbox/Nibs.h"

#include <filesystem>
#include <memory>

using namespace dialogtest;

// The program's own open-documents handler, which the photo-library link names; these tests
// run without the program.
OSErr OpenDocumentsAppleEventHandler(const AEDesc*, AEDesc*, long) { return noErr; }

namespace {

// Takes over the caller's reference: the characters are copied into the result first, then the
// string is released. It therefore fits calls that hand out an owned string, such as
// GetFileNameExtension, and a string passed here must not be used afterwards.
std::string Text(CFStringRef s) {
    std::string out = StdString(s);
    // CFRelease crashes on null, so a missing string has to skip it.
    if (s)
        CFRelease(s);
    return out;
}

// Reads the command IDs from the pop-up's own menu in item order, so a test sees what is left
// after the controller has pruned it. Menu items count from 1, hence the loop bounds.
std::vector<UInt32> Commands(ControlRef popup) {
    MenuRef menu = nullptr;
    GetControlData(popup, 0, kControlPopupButtonMenuRefTag, sizeof menu, &menu, nullptr);
    std::vector<UInt32> out;
    for (MenuItemIndex i = 1; i <= CountMenuItems(menu); ++i) {
        // Reset for each item, so one whose command cannot be read is recorded as 0 and not as a
        // repeat of the item before.
        MenuCommand c = 0;
        GetMenuItemCommandID(menu, i, &c);
        out.push_back(c);
    }
    return out;
}

bool Has(const std::vector<UInt32>& commands, UInt32 c) {
    return std::find(commands.begin(), commands.end(), c) != commands.end();
}

// SetUp builds the window and the preferences but no controller. A test can thus change the
// preferences first and then call Make, which is when the controller picks them up.
class ExportPane : public DialogTest {
protected:
    void SetUp() override {
        DialogTest::SetUp();
        NewPane();
        prefs.model.fExportFileType = 'MJAV';
        prefs.model.fOtherExportFileType = 'MooV';
        prefs.model.fExportAsAuto = false;
        prefs.model.fExportAsDefault = true;
        prefs.model.fQuickTimeExporter = true;
    }
    void TearDown() override {
        // The controller goes first: it holds controls of this window and writes its choices back
        // to the preferences when destroyed, so both must still exist.
        controller.reset();
        if (window)
            DisposeWindow(window);
        DialogTest::TearDown();
    }
    // Gives a pane with the nib's full menus again, since a controller prunes the pop-ups of the
    // window it is given. Any controller on the old window must be destroyed before this call.
    void NewPane() {
        if (window)
            DisposeWindow(window);
        IBNibRef nib = nullptr;
        ASSERT_EQ(CreateNibReference(CFSTR("exportPaneTest"), &nib), noErr);
        ASSERT_EQ(CreateWindowFromNib(nib, CFSTR("ExportPane"), &window), noErr);
        DisposeNibReference(nib);
        ShowWindow(window);
    }
    void Make() {
        // The photo library may be null here because the one export these tests try is refused
        // before there is a file to announce.
        controller = std::make_unique<ExportController>(window, &model, nullptr, &exporter);
        controller->Init();
        controller->AdjustDialogItems();
    }
    // Calls the controller directly, so an exception would reach the test. SheetCommand instead
    // goes through the window's event handler, which lets nothing thrown out and answers with a
    // status.
    void Command(UInt32 c) {
        HICommand command{};
        command.commandID = c;
        controller->HandleCommand(command);
    }
    OSStatus SheetCommand(UInt32 c) {
        return SendCommandToWindow(controller->GetExporterDialog(), c);
    }
    ControlRef Control(SInt32 id) { return CNLControl(window, id); }

    WindowRef window = nullptr;
    std::unique_ptr<ExportController> controller;
};

} // namespace

TEST_F(ExportPane, TheCatalogueWithoutTheMakersComponentsPrunesThePopUps) {
    Make();
    const auto format = Commands(Control(kCNLExportFormatPopupCtlID));
    EXPECT_TRUE(Has(format, 'fDML'));
    EXPECT_TRUE(Has(format, 'fREF'));
    EXPECT_TRUE(Has(format, 'fOTH'));
    EXPECT_FALSE(Has(format, 'fASF'));
    EXPECT_FALSE(Has(format, 'f2PS'));
    const auto other = Commands(CNLControl(controller->GetExporterDialog(), kCNLExportOtherFormatPopupCtlID));
    EXPECT_TRUE(Has(other, 'fDVC')) << "never pruned";
    EXPECT_FALSE(Has(other, 'fMP4'));
    EXPECT_EQ(controller->GetExportFileType(), OSType('MJAV'));
    EXPECT_EQ(controller->GetFileType(), OSType('MJAV'));
    EXPECT_EQ(Text(controller->GetFileNameExtension()), ".avi");
}

TEST_F(ExportPane, AStoredTypeWhoseItemIsGoneFallsToTheOtherItemAndOnPastIt) {
    prefs.model.fExportFileType = 'm4AS';
    Make();
    EXPECT_EQ(controller->GetExportFileType(), controller->GetOtherFileType()) << "the 'fOTH' item";

    // Destroying the first controller stores its fallen-back type in the preferences, which is why
    // 'm4AS' has to be set again below before the second Make.
    controller.reset();
    NewPane();
    prefs.model.fExportFileType = 'm4AS';
    // With this off the 'fOTH' item is no longer a fallback, so the search goes on to item 1,
    // whose type is 'MJAV'.
    prefs.model.fQuickTimeExporter = false;
    Make();
    EXPECT_EQ(controller->GetExportFileType(), OSType('MJAV')) << "the first enabled item";
    EXPECT_EQ(GetControl32BitValue(Control(kCNLExportFormatPopupCtlID)), 1);
}

TEST_F(ExportPane, TheSheetsOkTakesItsTypeAndCancelDropsIt) {
    Make();
    Command('fOTH');
    ASSERT_EQ(controller->GetExportFileType(), controller->GetOtherFileType());
    Command('EOpt');
    ASSERT_TRUE(IsWindowVisible(controller->GetExporterDialog()));
    EXPECT_FALSE(IsControlEnabled(Control(kCNLExportDefaultCheckBoxCtlID))) << "the sheet disables it";
    // Taken before the sheet changes anything: 'fDVC' alters the other type at once, while the
    // sheet is still open, so Cancel has to put this value back.
    const OSType before = controller->GetOtherFileType();
    SheetCommand('fDVC');
    EXPECT_EQ(controller->GetOtherFileType(), OSType('dvc!'));
    SheetCommand('not!');
    EXPECT_FALSE(IsWindowVisible(controller->GetExporterDialog()));
    EXPECT_EQ(controller->GetOtherFileType(), before) << "Cancel drops the sheet's choice";

    Command('fDML');
    EXPECT_TRUE(IsControlEnabled(Control(kCNLExportDefaultCheckBoxCtlID)));
    EXPECT_EQ(GetControl32BitValue(Control(kCNLExportDefaultCheckBoxCtlID)), 1) << "its value comes back";
    // Opened while the pop-up stands on 'fDML', not 'fOTH', so OK has to move the export type
    // itself and not just the other type.
    controller->ShowExporterOptionDialog();
    SheetCommand('fDVC');
    SheetCommand('ok  ');
    EXPECT_EQ(controller->GetExportFileType(), OSType('dvc!')) << "OK makes it the export type";
}

TEST_F(ExportPane, TheSaveSettingsWindowSetsSelfContained) {
    Make();
    Command('fREF');
    EXPECT_EQ(controller->GetFileType(), OSType('MooV'));
    EXPECT_EQ(controller->GetCreatorType(), OSType('TVOD'));
    EXPECT_EQ(Text(controller->GetFileNameExtension()), ".mov");
    // The checkbox decides here: with default settings on the answer is true although the window's
    // own choice starts as false. That choice shows through once the box is cleared below.
    EXPECT_TRUE(controller->IsMakeMovieSelfContained()) << "default settings on";
    EXPECT_FALSE(IsControlEnabled(Control(kCNLExportOptionButtonCtlID)));
    SetControl32BitValue(Control(kCNLExportDefaultCheckBoxCtlID), 0);
    // Setting a control's value from code sends no command, so the pane has to be adjusted by
    // hand.
    controller->AdjustDialogItems();
    EXPECT_TRUE(IsControlEnabled(Control(kCNLExportOptionButtonCtlID)));
    EXPECT_FALSE(controller->IsMakeMovieSelfContained());
    Command('EOpt');
    WindowRef settings = controller->GetSaveSettingsDialog();
    ASSERT_TRUE(IsWindowVisible(settings));
    SendCommandToWindow(settings, 'ESlf');
    SendCommandToWindow(settings, 'ok  ');
    EXPECT_FALSE(IsWindowVisible(settings));
    EXPECT_TRUE(controller->IsMakeMovieSelfContained());
    CFStringRef text = nullptr;
    GetControlData(Control(kCNLExportMessageBoxCtlID), 0, kControlStaticTextCFStringTag, sizeof text, &text, nullptr);
    // The control hands out a string the caller must release, which Text does.
    const std::string shown = Text(text);
    EXPECT_NE(shown.find("Other : Make movie self-contained"), std::string::npos) << shown;
    EXPECT_NE(shown.find("File : .mov"), std::string::npos) << shown;
}

TEST_F(ExportPane, TheAutomaticChoiceForcesMotionJpegAndDisablesThePopUpAndOptions) {
    Make();
    Command('fREF');
    // The radio group's value is the position of the chosen button: 1 is the automatic choice, 2
    // the pop-up's. The 'EFmt' command then makes the controller read it.
    SetControl32BitValue(Control(kCNLExportFormatRadioCtlID), 1);
    Command('EFmt');
    EXPECT_EQ(controller->GetExportFileType(), OSType('MJAV'));
    EXPECT_TRUE(exporter.GetAutoSave());
    EXPECT_FALSE(IsControlEnabled(Control(kCNLExportFormatPopupCtlID)));
    EXPECT_FALSE(IsControlEnabled(Control(kCNLExportOptionButtonCtlID)));
    SetControl32BitValue(Control(kCNLExportFormatRadioCtlID), 2);
    Command('EFmt');
    // 'fREF' stands for export type 0, which GetFileType reports as 'MooV'. The forced 'MJAV' must
    // not have replaced the pop-up's choice.
    EXPECT_EQ(controller->GetExportFileType(), OSType(0)) << "the pop-up's own choice comes back";
    EXPECT_FALSE(exporter.GetAutoSave());
    // The destructor writes the preferences, so they can be checked only after this.
    controller.reset();
    EXPECT_EQ(prefs.model.fExportFileType, OSType(0));
    EXPECT_FALSE(prefs.model.fExportAsAuto);
}

TEST_F(ExportPane, ANameWithTheYenSignIsRefusedBeforeAnythingIsWritten) {
    Make();
    const std::string out = dir.Path("out");
    std::filesystem::create_directories(out);
    FSRef folder = RefOf(out);
    // The literal is split because a hex escape takes every hex digit that follows: unsplit, the
    // "1" would join \xA5. The two bytes are the yen sign in UTF-8.
    CFStringRef name = CreateCFString("clip\xC2\xA5" "1.avi");
    // Stays 0 if nothing is thrown, so a missing refusal fails the check for code 1.
    long code = 0;
    std::string message;
    try {
        controller->Export(&folder, name, true);
    } catch (const FoundationException& e) {
        code = e.GetCode();
        message = e.GetMessage().value_or("");
    }
    CFRelease(name);
    EXPECT_EQ(code, 1);
    EXPECT_EQ(message, "The file or folder name included the invalid character.");
    EXPECT_TRUE(std::filesystem::is_empty(out));
}

TEST_F(ExportPane, AFailureInsideTheSheetsHandlerIsShownOnTheMainWindow) {
    Make();
    // A format pop-up without its 'fOTH' item makes the adjustment fail inside the handler.
    MenuRef menu = nullptr;
    GetControlData(Control(kCNLExportFormatPopupCtlID), 0, kControlPopupButtonMenuRefTag, sizeof menu, &menu, nullptr);
    MenuItemIndex other = 0;
    ASSERT_EQ(GetIndMenuItemWithCommandID(menu, 'fOTH', 1, nullptr, &other), noErr);
    // Removed only after Make, whose own adjustment would otherwise fail outside the handler.
    DeleteMenuItem(menu, other);
    controller->ShowExporterOptionDialog();
    // The handler catches the exception, shows one alert and reports the command as not handled.
    EXPECT_EQ(SheetCommand('ok  '), eventNotHandledErr);
    ASSERT_EQ(asked.size(), 1u) << AskedTexts();
}
