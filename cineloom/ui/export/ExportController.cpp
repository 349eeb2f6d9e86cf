/*
 * Keeps the chosen export format in step between the main window's pop-up, a sheet for the other
 * formats and a window for saving by reference, and runs the export itself. Commands from all
 * three change two shared values, the current type and the other type, and AdjustDialogItems then
 * derives the state of the controls and the information text from them. A type of 0 means saving
 * the movie by reference, without an export component. Init must follow construction before any
 * command is handled, and the destructor writes the choices back to the preferences.
 */
#include "cineloom/ui/export/ExportController.h"

#include "cineloom/engine/model/NotificationCodes.h"
#include "cineloom/engine/model/PreferencesModel.h"
#include "cineloom/ui/dialogs/DialogSupport.h"

#include "cineloom/engine/export/FormatInformation.h"

#include "cineloom/engine/model/CineloomModel.h"
#include "cineloom/engine/model/EngineGlobals.h"

#include "library/Foundation/CineloomException.h"
#include "library/Foundation/ExceptionReport.h"
#include "library/Foundation/Lumbra.h"
#include "library/Foundation/NotificationCenter.h"
#include "library/Foundation/ProgramTraits.h"
#include "library/Foundation/ui/SetBusyCursor.h"
#include "hitoolbox/Menus.h"
#include "hitoolbox/Nibs.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Ties a file type to the menu command that selects it. Both lookups below walk this one table, so
// a new format needs a row here to be found in either direction.
struct TypeCommand {
    OSType type;
    UInt32 command;
};
constexpr TypeCommand kTypeCommands[] = {{'MJAV', 'fDML'}, {'m4AS', 'fASF'}, {'m2PS', 'f2PS'}, {0, 'fREF'},
                                         {'VfW ', 'fAVI'}, {'MooV', 'fMOV'}, {'mpg4', 'fMP4'}, {'dvc!', 'fDVC'}};

// The type 0 has a row of its own and gives 'fREF', so a result of 0 can only mean that the type
// is unknown.
UInt32 CommandOfType(OSType type) {
    for (const TypeCommand& t : kTypeCommands)
        if (t.type == type)
            return t.command;
    return 0;
}

// Success is reported apart from the type because 0 is a valid type, the one for 'fREF'. When
// nothing matches, *type is left untouched.
bool TypeOfCommand(UInt32 command, OSType* type) {
    for (const TypeCommand& t : kTypeCommands)
        if (t.command == command) {
            *type = t.type;
            return true;
        }
    return false;
}

// Gives null both for a missing pop-up and for a control that has no menu to hand out, so callers
// need one test only.
MenuRef MenuOf(ControlRef popup) {
    MenuRef menu = nullptr;
    if (!popup || GetControlData(popup, 0, kControlPopupButtonMenuRefTag, sizeof menu, &menu, nullptr) != noErr)
        return nullptr;
    return menu;
}

// Ends the program instead of throwing: a nib without a required control is a broken build, not
// something a caller could handle.
[[noreturn]] void AssertionFailed(const char* expression, const char* source) {
    std::fprintf(stderr, "Assertion failed: %s (%s)\n", expression, source);
    std::abort();
}

ControlRef Required(WindowRef window, SInt32 id, const char* expression) {
    ControlRef control = CNLControl(window, id);
    if (!control)
        AssertionFailed(expression, "UserInterface/ExportController");
    return control;
}

} // namespace

// ---- construction and life

ExportController::ExportController(WindowRef window, const CineloomModel* model, const Lumbra* lumbra,
                                   MVModelCompExporter* exporter)
    : fWindow(window), fModel(model), fLumbra(lumbra), fExporter(exporter) {
    // These controls belong to the main window and must exist already. The sheet, the settings
    // window and their controls are created in Init.
    fFormatPopupMenu = Required(window, kCNLExportFormatPopupCtlID, "fFormatPopupMenu != NULL");
    fDefaultCheckBox = Required(window, kCNLExportDefaultCheckBoxCtlID, "fDefaultCheckBox != NULL");
    fMessageBox = Required(window, kCNLExportMessageBoxCtlID, "fMessageBox != NULL");
    fOptionButton = Required(window, kCNLExportOptionButtonCtlID, "fOptionButton != NULL");
    fFormatRadioButton = Required(window, kCNLExportFormatRadioCtlID, "fFormatRadioButton != NULL");
}

ExportController::~ExportController() {
    // The choices are saved first because they are read from the controls, and only if there is a
    // preferences object to take them.
    if (gPreferencesModel && fFormatRadioButton) {
        PreferencesModel& p = *gPreferencesModel;
        const bool automatic = GetControl32BitValue(fFormatRadioButton) == 1;
        // In automatic mode fFileType holds 'MJAV' whatever was picked before. The format picked
        // by hand waits in the radio button's reference, and that is the one to remember.
        p.fExportFileType = automatic ? OSType(GetControlReference(fFormatRadioButton)) : fFileType;
        p.fExportAsAuto = automatic;
        p.fOtherExportFileType = fOtherFileType;
        // While the check box is disabled it shows 0 and its real value sits in its reference,
        // where AdjustDialogItems put it.
        p.fExportAsDefault = IsControlEnabled(fDefaultCheckBox) ? GetControl32BitValue(fDefaultCheckBox) != 0
                                                                : GetControlReference(fDefaultCheckBox) != 0;
    }
    // Init may have thrown before it registered, so the flag decides whether there is an observer
    // to remove.
    if (fRegistered)
        gNotificationCenter.RemoveObserver(this);
    // Handlers go before the UPPs they call through and before the windows they are installed on.
    if (fExporterDialogHandler)
        RemoveEventHandler(fExporterDialogHandler);
    if (fSaveSettingsHandler)
        RemoveEventHandler(fSaveSettingsHandler);
    DisposeEventHandlerUPP(fExporterDialogUPP);
    DisposeEventHandlerUPP(fSaveSettingsUPP);
    if (fExporterDialog)
        DisposeWindow(fExporterDialog);
    if (fSaveSettingsDialog)
        DisposeWindow(fSaveSettingsDialog);
}

void ExportController::Init() {
    IBNibRef nib = nullptr;
    if (OSStatus err = CreateNibReference(CFSTR("exporterDialog"), &nib))
        throw CineloomException(err, nullptr);
    OSStatus err = CreateWindowFromNib(nib, CFSTR("ExporterDialog"), &fExporterDialog);
    if (err == noErr)
        err = CreateWindowFromNib(nib, CFSTR("SaveSettingsDialog"), &fSaveSettingsDialog);
    // The nib is released before the error is looked at, so a failed window does not leak it.
    DisposeNibReference(nib);
    if (err)
        throw CineloomException(err, nullptr);
    fOtherFormatPopupMenu = Required(fExporterDialog, kCNLExportOtherFormatPopupCtlID, "fOtherFormatPopupMenu != NULL");
    fOtherOptionButton = Required(fExporterDialog, kCNLExportOtherOptionButtonCtlID, "fOtherOptionButton != NULL");
    fSaveNormallyButton = Required(fSaveSettingsDialog, kCNLSaveNormallyButtonCtlID, "fSaveNormallyButton != NULL");
    fSaveSelfContainedButton =
        Required(fSaveSettingsDialog, kCNLSaveSelfContainedButtonCtlID, "fSaveSelfContainedButton != NULL");

    const EventTypeSpec command{kEventClassCommand, kEventCommandProcess};
    fExporterDialogUPP = NewEventHandlerUPP(ExporterDialogEventHandler);
    fSaveSettingsUPP = NewEventHandlerUPP(SaveSettingsDialogEventHandler);
    // The controller itself travels as the handler's data, so it must outlive both handlers. The
    // destructor removes them for that reason.
    if ((err = InstallEventHandler(GetWindowEventTarget(fExporterDialog), fExporterDialogUPP, 1, &command, this,
                                   &fExporterDialogHandler)))
        throw CineloomException(err, nullptr);
    if ((err = InstallEventHandler(GetWindowEventTarget(fSaveSettingsDialog), fSaveSettingsUPP, 1, &command, this,
                                   &fSaveSettingsHandler)))
        throw CineloomException(err, nullptr);

    // Drops the formats whose component the exporter does not have. This comes before the stored
    // types are selected, because deleting items shifts the indexes of those after them.
    UpdateFormatPopupMenu(fFormatPopupMenu, 'fDML', 'MJAV');
    UpdateFormatPopupMenu(fFormatPopupMenu, 'fASF', 'm4AS');
    UpdateFormatPopupMenu(fFormatPopupMenu, 'f2PS', 'm2PS');
    UpdateFormatPopupMenu(fOtherFormatPopupMenu, 'fAVI', 'VfW ');
    UpdateFormatPopupMenu(fOtherFormatPopupMenu, 'fMOV', 'MooV');
    UpdateFormatPopupMenu(fOtherFormatPopupMenu, 'fMP4', 'mpg4');

    const PreferencesModel* p = gPreferencesModel;
    fFileType = p ? p->fExportFileType : 'MJAV';
    fOtherFileType = p ? p->fOtherExportFileType : 'VfW ';
    SetControl32BitValue(fDefaultCheckBox, IsControlVisible(fDefaultCheckBox) && p && p->fExportAsDefault ? 1 : 0);

    for (auto [popup, type] : {std::pair{fFormatPopupMenu, fFileType}, std::pair{fOtherFormatPopupMenu, fOtherFileType}}) {
        const MenuItemIndex index = GetMenuItemIndexFromFileType(popup, type);
        // An index of 0 means the stored type has no item here, and the pop-up keeps its current
        // selection. Otherwise the old item's mark is cleared before the value moves, so that two
        // items are not marked.
        if (index != 0) {
            if (MenuRef menu = MenuOf(popup))
                SetItemMark(menu, MenuItemIndex(GetControl32BitValue(popup)), 0);
            SetControl32BitValue(popup, index);
        }
    }
    // The other type first: the format pop-up's other-format item stands for it.
    fOtherFileType =
        GetFileTypeFromMenuItemIndex(fOtherFormatPopupMenu, MenuItemIndex(GetControl32BitValue(fOtherFormatPopupMenu)));
    // Both types are read back from the pop-ups, so they match what is shown even if a stored
    // format has gone. A stored 'VfW ', for instance, has no item of its own in this pop-up,
    // selects 'fOTH' and comes back as fOtherFileType.
    fFileType = GetFileTypeFromMenuItemIndex(fFormatPopupMenu, MenuItemIndex(GetControl32BitValue(fFormatPopupMenu)));

    // The real choice is stored in the reference before automatic mode replaces fFileType with
    // 'MJAV'. Turned round, the choice would be lost.
    SetControlReference(fFormatRadioButton, SInt32(fFileType));
    if (p && p->fExportAsAuto) {
        SetControl32BitValue(fFormatRadioButton, 1);
        fExporter->SetAutoSave(true);
        fFileType = 'MJAV';
    } else {
        SetControl32BitValue(fFormatRadioButton, 2);
        fExporter->SetAutoSave(false);
    }
    // Registered last, since the callback runs AdjustDialogItems, which uses the controls, menus
    // and types set up above.
    gNotificationCenter.AddObserver(this, ExportNotificationCallback);
    fRegistered = true;
}

// ---- pop-ups

void ExportController::GetComponentDescription(ComponentDescription* description, OSType type) {
    *description = ComponentDescription{};
    description->componentType = 'spit';
    description->componentSubType = type;
    // The manufacturer is part of what the exporter looks a component up by. These three types
    // take 'VRDO' and every other type 'appl', so a further 'VRDO' format has to be added here as
    // well as to kTypeCommands.
    description->componentManufacturer = (type == 'MJAV' || type == 'm4AS' || type == 'm2PS') ? 'VRDO' : 'appl';
}

// Enables the item if the exporter has the component and deletes it if not. A pop-up without a
// menu, or a command that is not in it, throws.
void ExportController::UpdateFormatPopupMenu(ControlRef popup, UInt32 command, OSType type) {
    MenuRef menu = MenuOf(popup);
    if (!menu)
        throw CineloomException(errUnknownControl, nullptr);
    MenuItemIndex index = 0;
    if (OSStatus err = GetIndMenuItemWithCommandID(menu, command, 1, nullptr, &index))
        throw CineloomException(err, nullptr);
    ComponentDescription description;
    GetComponentDescription(&description, type);
    if (fExporter->CheckComponent(description)) {
        EnableMenuCommand(menu, command);
        return;
    }
    // The selected item is about to go, so the selection moves to the first item and the mark is
    // taken off before the deletion.
    if (GetControl32BitValue(popup) == index) {
        SetControl32BitValue(popup, 1);
        SetItemMark(menu, index, 0);
    }
    DeleteMenuItem(menu, index);
    // The control's maximum has to follow the shorter menu, or the value could point past the last
    // item.
    SetControl32BitMaximum(popup, CountMenuItems(menu));
}

// Gives the item for a type, or 0 if there is none. The format pop-up falls back to its 'fOTH'
// item: 'MooV' maps to 'fMOV', which is looked up there in vain, so the item standing for the
// other formats is returned.
MenuItemIndex ExportController::GetMenuItemIndexFromFileType(ControlRef popup, OSType type) const {
    MenuRef menu = MenuOf(popup);
    if (!menu)
        return 0;
    MenuItemIndex index = 0;
    const UInt32 command = CommandOfType(type);
    if (command != 0 && (type != 0 || command == 'fREF') &&
        GetIndMenuItemWithCommandID(menu, command, 1, nullptr, &index) == noErr)
        return index;
    if (popup == fFormatPopupMenu && GetIndMenuItemWithCommandID(menu, 'fOTH', 1, nullptr, &index) == noErr)
        return index;
    return 0;
}

// A result of 0 is ambiguous: it is the type of 'fREF' and also the answer for a missing menu, an
// index of 0 or an unknown command.
OSType ExportController::GetFileTypeFromMenuItemIndex(ControlRef popup, MenuItemIndex index) const {
    MenuRef menu = MenuOf(popup);
    MenuCommand command = 0;
    if (!menu || index == 0 || GetMenuItemCommandID(menu, index, &command) != noErr)
        return 0;
    // This item has no type of its own and stands for whatever fOtherFileType holds now, so that
    // field must be up to date before the call.
    if (command == 'fOTH')
        return fOtherFileType;
    OSType type = 0;
    return TypeOfCommand(command, &type) ? type : 0;
}

// ---- commands

void ExportController::HandleCommand(const HICommand& command) {
    // The format commands only record a type. Controls, buttons and text follow in the
    // AdjustDialogItems call at the end, which runs for every command, unknown ones included.
    switch (command.commandID) {
    case 'fDML': fFileType = 'MJAV'; break;
    case 'fASF': fFileType = 'm4AS'; break;
    case 'f2PS': fFileType = 'm2PS'; break;
    case 'fREF': fFileType = 0; break;
    case 'fOTH': fFileType = fOtherFileType; break;
    case 'fAVI': fOtherFileType = 'VfW '; break;
    case 'fMOV': fOtherFileType = 'MooV'; break;
    case 'fMP4': fOtherFileType = 'mpg4'; break;
    case 'fDVC': fOtherFileType = 'dvc!'; break;
    case 'EFmt':
        // A value of 1 is automatic. The current type is parked in the button's reference and
        // comes back on the way out: with 'm4AS' chosen, automatic stores 'm4AS' and sets 'MJAV',
        // and manual restores 'm4AS'.
        if (GetControl32BitValue(fFormatRadioButton) == 1) {
            fExporter->SetAutoSave(true);
            SetControlReference(fFormatRadioButton, SInt32(fFileType));
            fFileType = 'MJAV';
        } else {
            fExporter->SetAutoSave(false);
            fFileType = OSType(GetControlReference(fFormatRadioButton));
        }
        break;
    case 'EOpt':
        // Options open in three places: the sheet for the other formats, the settings window for
        // type 0, and the component's own dialog for the rest. A false result from that dialog
        // also clears the default settings box.
        if (fFileType == 'VfW ' || fFileType == 'MooV' || fFileType == 'dvc!' || fFileType == 'mpg4') {
            ShowExporterOptionDialog();
        } else if (fFileType == 0) {
            ShowSaveSettingsDialog();
        } else {
            ComponentDescription description;
            GetComponentDescription(&description, fFileType);
            if (!fExporter->DoOptionDialog(description))
                SetControl32BitValue(fDefaultCheckBox, 0);
        }
        break;
    case 'EOp2': {
        ComponentDescription description;
        // This button sits on the sheet, where the pop-up changes only fOtherFileType. The type
        // shown there is therefore the one to configure, not fFileType.
        GetComponentDescription(&description, fOtherFileType);
        fExporter->DoOptionDialog(description);
        break;
    }
    default:
        break;
    }
    AdjustDialogItems();
}

OSType ExportController::GetFileType() const { return fFileType == 0 ? kCNLDefaultFileType : fFileType; }

OSType ExportController::GetCreatorType() const {
    if (fFileType == 0)
        return kCNLDefaultCreatorType;
    ComponentDescription description;
    GetComponentDescription(&description, fFileType);
    const OSType creator = fExporter->GetCreatorType(description);
    // An exporter that gives no creator for the format answers 0, which is replaced by the
    // default.
    return creator == 0 ? kCNLDefaultCreatorType : creator;
}

// The caller owns the returned string and must release it. Type 0 needs no component and is always
// a .mov file.
CFStringRef ExportController::GetFileNameExtension() const {
    if (fFileType == 0)
        return CreateCFString(".mov");
    ComponentDescription description;
    GetComponentDescription(&description, fFileType);
    const OSType extension = fExporter->GetFileNameExtension(description);
    // The extension is four characters packed into one number, highest byte first and padded with
    // spaces. 'avi ' gives ".avi", while four characters without a space are all kept. A leading
    // space means no extension, not even the dot.
    const char chars[4] = {char(extension >> 24), char(extension >> 16), char(extension >> 8), char(extension)};
    if (chars[0] == ' ')
        return CreateCFString("");
    std::string text = ".";
    for (char c : chars) {
        if (c == ' ')
            break;
        text += c;
    }
    return CreateCFString(text);
}

// ---- sheet and window

void ExportController::ShowExporterOptionDialog() {
    if (!fExporterDialog)
        return;
    // The pop-up is set to the current other type before the sheet appears, since a cancelled
    // sheet puts the field back but not the pop-up.
    const MenuItemIndex index = GetMenuItemIndexFromFileType(fOtherFormatPopupMenu, fOtherFileType);
    if (index != 0)
        SetControl32BitValue(fOtherFormatPopupMenu, index);
    ShowSheetWindow(fExporterDialog, fWindow);
}

void ExportController::HideExporterOptionDialog() {
    if (fExporterDialog)
        HideSheetWindow(fExporterDialog);
}

void ExportController::ShowSaveSettingsDialog() {
    if (!fSaveSettingsDialog)
        return;
    // The buttons are set from the stored choice at each showing, so a choice that was cancelled
    // last time does not reappear.
    SetControl32BitValue(fSaveNormallyButton, fMakeSelfContained ? 0 : 1);
    SetControl32BitValue(fSaveSelfContainedButton, fMakeSelfContained ? 1 : 0);
    ShowWindow(fSaveSettingsDialog);
    SelectWindow(fSaveSettingsDialog);
}

void ExportController::HideSaveSettingsDialog() {
    if (fSaveSettingsDialog)
        HideWindow(fSaveSettingsDialog);
}

// When the current type is the other type, the default settings never apply, whatever the box
// holds.
bool ExportController::IsUseDefaultSettings() const {
    return fFileType != fOtherFileType && GetControl32BitValue(fDefaultCheckBox) != 0;
}

// Default settings imply a self-contained movie. The choice made in the settings window counts
// only without them.
bool ExportController::IsMakeMovieSelfContained() const { return IsUseDefaultSettings() || fMakeSelfContained; }

// Brings every control into line with the two types, the radio button and the preferences. The
// order matters: the type may be corrected first, the check box depends on the type, the option
// button on both, and the text comes last. It may be called at any time, as repeated calls change
// nothing further.
void ExportController::AdjustDialogItems() {
    MenuRef menu = MenuOf(fFormatPopupMenu);
    MenuItemIndex other = 0;
    if (!menu || GetIndMenuItemWithCommandID(menu, 'fOTH', 1, nullptr, &other) != noErr)
        throw CineloomException(menuItemNotFoundErr, nullptr);
    const bool quickTime = gPreferencesModel && gPreferencesModel->fQuickTimeExporter;
    if (quickTime) {
        ChangeMenuItemAttributes(menu, other, 0, kMenuItemAttrHidden);
    } else {
        ChangeMenuItemAttributes(menu, other, kMenuItemAttrHidden, 0);
        // The hidden item cannot stay selected, so the first enabled one takes its place and
        // fFileType follows. If no other item is enabled, the selection stays.
        if (GetControl32BitValue(fFormatPopupMenu) == other) {
            const UInt16 count = CountMenuItems(menu);
            for (MenuItemIndex i = 1; i <= count; ++i) {
                if (i != other && IsMenuItemEnabled(menu, i)) {
                    SetControl32BitValue(fFormatPopupMenu, i);
                    fFileType = GetFileTypeFromMenuItemIndex(fFormatPopupMenu, i);
                    break;
                }
            }
        }
    }
    // On the open sheet fOtherFileType can move away from fFileType. The box has to stay disabled
    // all the same, so the sheet's visibility counts too.
    const bool sheetShown = fExporterDialog && IsWindowVisible(fExporterDialog);
    if (fFileType == fOtherFileType || sheetShown) {
        // Acts only on the change from enabled to disabled. A second pass would otherwise store
        // the 0 shown meanwhile over the real value in the reference.
        if (IsControlEnabled(fDefaultCheckBox)) {
            DisableControl(fDefaultCheckBox);
            SetControlReference(fDefaultCheckBox, GetControl32BitValue(fDefaultCheckBox));
            SetControl32BitValue(fDefaultCheckBox, 0);
        }
    } else if (!IsControlEnabled(fDefaultCheckBox)) {
        EnableControl(fDefaultCheckBox);
        SetControl32BitValue(fDefaultCheckBox, GetControlReference(fDefaultCheckBox));
    }
    const bool automatic = GetControl32BitValue(fFormatRadioButton) == 1;
    if (automatic)
        DisableControl(fFormatPopupMenu);
    else
        EnableControl(fFormatPopupMenu);

    // Stays true for type 0 and for the other formats, which open a window of this controller.
    // Automatic mode and default settings leave nothing to set, and the remaining formats depend
    // on whether their component has an interface.
    bool option = true;
    if (automatic || (fFileType != fOtherFileType && GetControl32BitValue(fDefaultCheckBox) != 0)) {
        option = false;
    } else if (fFileType != 0 && fFileType != fOtherFileType) {
        ComponentDescription description;
        GetComponentDescription(&description, fFileType);
        option = fExporter->HasUserInterface(description);
    }
    if (option)
        EnableControl(fOptionButton);
    else
        DisableControl(fOptionButton);

    bool otherOption = false;
    if (fOtherFileType != 0) {
        ComponentDescription description;
        GetComponentDescription(&description, fOtherFileType);
        otherOption = fExporter->HasUserInterface(description);
    }
    if (fOtherOptionButton) {
        if (otherOption)
            EnableControl(fOtherOptionButton);
        else
            DisableControl(fOtherOptionButton);
    }
    ShowFormatInformationText();
}

// The sheet edits fOtherFileType while fFileType keeps the old type, which is what makes Cancel
// possible. Opened on 'VfW ' and switched to 'mpg4', OK copies 'mpg4' to fFileType, while 'not!'
// copies 'VfW ' back.
OSStatus ExportController::HandleExporterDialogCommand(UInt32 command) {
    switch (command) {
    case 'ok  ':
        HideExporterOptionDialog();
        fFileType = fOtherFileType;
        AdjustDialogItems();
        return noErr;
    case 'not!':
        HideExporterOptionDialog();
        fOtherFileType = fFileType;
        AdjustDialogItems();
        return noErr;
    default: {
        HICommand c{};
        c.commandID = command;
        HandleCommand(c);
        // The command has been acted on, but it is reported as not handled so that the event also
        // reaches the handlers behind this one.
        return eventNotHandledErr;
    }
    }
}

OSStatus ExportController::HandleSaveSettingsCommand(UInt32 command) {
    switch (command) {
    case 'ENrm':
        // The two radio buttons are separate controls, so each command sets one and clears the
        // other. Nothing is stored until OK.
        SetControl32BitValue(fSaveNormallyButton, 1);
        SetControl32BitValue(fSaveSelfContainedButton, 0);
        return eventNotHandledErr;
    case 'ESlf':
        SetControl32BitValue(fSaveNormallyButton, 0);
        SetControl32BitValue(fSaveSelfContainedButton, 1);
        return eventNotHandledErr;
    case 'ok  ':
        // Only OK stores the choice. It then falls into the Cancel case, which closes the window
        // and refreshes the text, as this choice is part of it.
        fMakeSelfContained = GetControl32BitValue(fSaveSelfContainedButton) != 0;
        [[fallthrough]];
    case 'not!':
        HideSaveSettingsDialog();
        AdjustDialogItems();
        return noErr;
    default:
        return eventNotHandledErr;
    }
}

namespace {
// On false the event carried no command and *command is unset, so callers must not read it.
bool CommandOf(EventRef event, UInt32* command) {
    HICommand c{};
    if (GetEventParameter(event, kEventParamDirectObject, typeHICommand, nullptr, sizeof c, nullptr, &c) != noErr)
        return false;
    *command = c.commandID;
    return true;
}
} // namespace

OSStatus ExportController::ExporterDialogEventHandler(EventHandlerCallRef, EventRef event, void* data) {
    auto* controller = static_cast<ExportController*>(data);
    // The toolbox calls this function, and no C++ exception may pass through its frames. Whatever
    // is thrown is shown and ends here.
    try {
        UInt32 command = 0;
        if (!CommandOf(event, &command))
            return eventNotHandledErr;
        return controller->HandleExporterDialogCommand(command);
    } catch (...) {
        // Shown as the stop sheet of the program's failures, on the main window.
        ShowCurrentException(controller->fWindow);
        return eventNotHandledErr;
    }
}

OSStatus ExportController::SaveSettingsDialogEventHandler(EventHandlerCallRef, EventRef event, void* data) {
    auto* controller = static_cast<ExportController*>(data);
    // Exceptions stop here for the same reason as in the sheet's handler.
    try {
        UInt32 command = 0;
        if (!CommandOf(event, &command))
            return eventNotHandledErr;
        return controller->HandleSaveSettingsCommand(command);
    } catch (...) {
        ShowCurrentException(controller->fWindow);
        return eventNotHandledErr;
    }
}

void ExportController::ExportNotificationCallback(const void* owner, unsigned long code) {
    auto* controller = const_cast<ExportController*>(static_cast<const ExportController*>(owner));
    try {
        // The code is a set of bits and may announce several changes at once, so it is masked, not
        // compared.
        if (code & (kCNLNotificationChangeStep | kCNLNotificationChangePreferences))
            controller->AdjustDialogItems();
    } catch (...) {
        // A failure is only logged, so it does not reach the notification centre in the middle of
        // its round of observers.
        std::fprintf(stderr, "Cineloom: the export pane could not be adjusted (%ld)\n",
                     long(CurrentExceptionAsFoundation().GetCode()));
    }
}

// ---- export

void ExportController::Export(FSRef* folder, CFStringRef name, bool checkPlayTime) {
    UInt8 path[1024];
    std::string full = StdString(name);
    // If the folder gives no path, the bare name serves for the message and the character check is
    // skipped. Otherwise the check covers the folders on the way as well as the file name.
    if (FSRefMakePath(folder, path, sizeof path) == noErr) {
        full = std::string(reinterpret_cast<char*>(path)) + "/" + full;
        // U+00A5 in UTF-8.
        if (full.find("\xC2\xA5") != std::string::npos)
            throw CineloomException("The file or folder name included the invalid character.",
                                    "Couldn't use a backslash character in the file or folder name.", 1);
    }
    // Whatever stops the export is told with the file it was writing, so the person knows
    // which folder to look at, unless the failure names a file of its own (a damaged source).
    char line[1200];
    std::snprintf(line, sizeof line, LocalizedPrintfFormat("File: %s").c_str(), full.c_str());
    try {
        ExportTo(folder, name, checkPlayTime, line);
    } catch (FoundationException& e) {
        if (!e.GetSubject())
            e.SetSubject(line);
        // A bare throw passes on the caught object itself, so a derived exception keeps its type
        // and now carries the subject.
        throw;
    } catch (...) {
        // Other exceptions are turned into a FoundationException, the kind that can carry a
        // subject.
        FoundationException failure = CurrentExceptionAsFoundation();
        failure.SetSubject(line);
        throw failure;
    }
}

void ExportController::ExportTo(FSRef* folder, CFStringRef name, bool checkPlayTime, const char* fileLine) {
    SetBusyCursor busy;
    try {
        // Type 0 goes to SaveRef with the self-contained choice. All other types go through a
        // component, and the default settings flag is set before the export starts.
        if (fFileType == 0) {
            fExporter->SaveRef(folder, name, IsMakeMovieSelfContained());
        } else {
            fExporter->SetDefaultSave(IsUseDefaultSettings());
            ComponentDescription description;
            GetComponentDescription(&description, fFileType);
            fExporter->Export(folder, name, fFileType, GetCreatorType(), description, checkPlayTime);
        }
    } catch (FoundationException& e) {
        // A stopped export returns at once, so the file is neither looked up nor announced.
        if (e.GetCode() == -2019)
            return; // the user stopped it
        // Code 1036 is the one failure that still leaves a usable file: the note is shown and
        // control goes on to the announcement below. The rest go up to Export.
        if (e.GetCode() != 1036)
            throw;
        // Written up to the motion-JPEG AVI size limit: told with the file, which is still
        // announced.
        e.SetSubject(fileLine);
        e.ShowNoteAlert(fWindow);
    }
    // The exporter returns no reference to its file, so it is found again by folder and name. If
    // it is not there, the export counts as failed.
    std::vector<UniChar> chars(size_t(CFStringGetLength(name)));
    CFStringGetCharacters(name, CFRangeMake(0, CFIndex(chars.size())), chars.data());
    FSRef written{};
    if (OSErr err = FSMakeFSRefUnicode(folder, chars.size(), chars.data(), 0xFFFF, &written))
        throw CineloomException(err, nullptr);
    if (fLumbra)
        fLumbra->Notify(&written, 1);
}

// ---- format information

CFStringRef ExportController::CreateFormatInformationText() {
    formatinfo::Choice choice;
    // Both this string and choice.extension are owned here and released on each way out, by return
    // or by exception. choice.formatName only borrows this one, so the release must wait until the
    // text is made.
    CFStringRef itemText = nullptr;
    try {
        ControlRef popup = fFormatPopupMenu;
        MenuItemIndex index = GetMenuItemIndexFromFileType(popup, fFileType);
        MenuCommand command = 0;
        // If the format pop-up only points at its 'fOTH' item, the real name of the format is in
        // the sheet's pop-up, and the search is repeated there.
        if (MenuRef menu = MenuOf(popup); menu && index && GetMenuItemCommandID(menu, index, &command) == noErr &&
                                          command == 'fOTH') {
            popup = fOtherFormatPopupMenu;
            index = GetMenuItemIndexFromFileType(popup, fFileType);
        }
        if (MenuRef menu = MenuOf(popup); menu && index && GetMenuItemCommandID(menu, index, &command) == noErr &&
                                          CopyMenuItemTextAsCFString(menu, index, &itemText) == noErr && itemText)
            choice.formatName = itemText;
        choice.fileType = fFileType;
        if (fFileType == 0) {
            choice.selfContained = IsMakeMovieSelfContained();
        } else {
            // The same flag ExportTo sets before exporting, so the exporter is asked about the
            // format under the settings an export would use.
            fExporter->SetDefaultSave(IsUseDefaultSettings());
            ComponentDescription description;
            GetComponentDescription(&description, fFileType);
            choice.known = fExporter->CheckComponent(description);
            if (choice.known)
                choice.format = fExporter->GetFormat(description);
            // An extension of 0 is left out here, because GetFileNameExtension would unpack it
            // into four zero characters.
            if (choice.known && choice.format.fileNameExtension != 0)
                choice.extension = GetFileNameExtension();
        }
        choice.totalSeconds = fModel->GetTotalPlayTime();
        CFStringRef text = formatinfo::CreateText(choice);
        if (itemText)
            CFRelease(itemText);
        if (choice.extension)
            CFRelease(choice.extension);
        return text;
    } catch (...) {
        if (itemText)
            CFRelease(itemText);
        if (choice.extension)
            CFRelease(choice.extension);
        throw;
    }
}

void ExportController::ShowFormatInformationText() {
    CFStringRef text = CreateFormatInformationText();
    SetControlText(fMessageBox, text);
    // CreateFormatInformationText hands over ownership of its string, so it is released once the
    // control has been given the text.
    CFRelease(text);
    Rect bounds;
    GetControlBounds(fMessageBox, &bounds);
    // Marks the box's area for redrawing, so that the new text replaces the old one on screen.
    InvalWindowRect(fWindow, &bounds);
}
