#include "ui/export/ExportController.h"

#include "ui/NotificationCodes.h"
#include "ui/PreferencesModel.h"
#include "ui/dialogs/DialogSupport.h"

#include "model/CineloomModel.h"
#include "model/EngineGlobals.h"
#include "model/MVModelUtility.h"

#include "Foundation/CineloomException.h"
#include "Foundation/Lumbra.h"
#include "Foundation/NotificationCenter.h"
#include "Foundation/NumberFormat.h"
#include "Foundation/ProgramTraits.h"
#include "Foundation/ui/SetBusyCursor.h"
#include "hitoolbox/Menus.h"
#include "hitoolbox/Nibs.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct TypeCommand {
    OSType type;
    UInt32 command;
};
constexpr TypeCommand kTypeCommands[] = {{'MJAV', 'fDML'}, {'m4AS', 'fASF'}, {'m2PS', 'f2PS'}, {0, 'fREF'},
                                         {'VfW ', 'fAVI'}, {'MooV', 'fMOV'}, {'mpg4', 'fMP4'}, {'dvc!', 'fDVC'}};

UInt32 CommandOfType(OSType type) {
    for (const TypeCommand& t : kTypeCommands)
        if (t.type == type)
            return t.command;
    return 0;
}

bool TypeOfCommand(UInt32 command, OSType* type) {
    for (const TypeCommand& t : kTypeCommands)
        if (t.command == command) {
            *type = t.type;
            return true;
        }
    return false;
}

MenuRef MenuOf(ControlRef popup) {
    MenuRef menu = nullptr;
    if (!popup || GetControlData(popup, 0, kControlPopupButtonMenuRefTag, sizeof menu, &menu, nullptr) != noErr)
        return nullptr;
    return menu;
}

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

std::string StringOf(CFStringRef s) { return StdString(s); }

// The key's own text, or its translation when that has the same conversions; "%@" places
// are filled with the texts in order (never used as printf formats).
std::string FillTextFormat(const char* key, const std::vector<std::string>& texts) {
    std::string format = LocalizedPrintfFormat(key);
    std::string out;
    size_t next = 0;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == '@') {
            if (next < texts.size())
                out += texts[next++];
            ++i;
        } else if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == '%') {
            out += '%';
            ++i;
        } else {
            out += format[i];
        }
    }
    return out;
}

void Append(CFMutableStringRef text, const std::string& piece) {
    CFStringRef s = CreateCFString(piece);
    if (!s)
        throw CineloomException(memFullErr, nullptr);
    CFStringAppend(text, s);
    CFRelease(s);
}

std::string WithSeparator(std::string text) {
    const char separator = GetDecimalSeparatorCharacter();
    for (char& c : text)
        if (c == '.')
            c = separator;
    return text;
}

void AppendRate(CFMutableStringRef text, long bitsPerSecond) {
    if (bitsPerSecond >= 1000000)
        ExportController::AppendNumberWithFormat(text, ", %.3f Mbps", bitsPerSecond / 1000000.0, 0);
    else
        ExportController::AppendNumberWithFormat(text, ", %.3f Kbps", bitsPerSecond / 1000.0, 0);
}

std::string PascalText(const Str255 name) {
    CFStringRef s = CFStringCreateWithPascalString(nullptr, name, CFStringGetSystemEncoding());
    std::string out = StdString(s);
    if (s)
        CFRelease(s);
    return out;
}

} // namespace

// ---- construction and life

ExportController::ExportController(WindowRef window, const CineloomModel* model, const Lumbra* lumbra,
                                   MVModelCompExporter* exporter)
    : fWindow(window), fModel(model), fLumbra(lumbra), fExporter(exporter) {
    fFormatPopupMenu = Required(window, kCNLExportFormatPopupCtlID, "fFormatPopupMenu != NULL");
    fDefaultCheckBox = Required(window, kCNLExportDefaultCheckBoxCtlID, "fDefaultCheckBox != NULL");
    fMessageBox = Required(window, kCNLExportMessageBoxCtlID, "fMessageBox != NULL");
    fOptionButton = Required(window, kCNLExportOptionButtonCtlID, "fOptionButton != NULL");
    fFormatRadioButton = Required(window, kCNLExportFormatRadioCtlID, "fFormatRadioButton != NULL");
}

ExportController::~ExportController() {
    if (gPreferencesModel && fFormatRadioButton) {
        PreferencesModel& p = *gPreferencesModel;
        const bool automatic = GetControl32BitValue(fFormatRadioButton) == 1;
        p.fExportFileType = automatic ? OSType(GetControlReference(fFormatRadioButton)) : fFileType;
        p.fExportAsAuto = automatic;
        p.fOtherExportFileType = fOtherFileType;
        p.fExportAsDefault = IsControlEnabled(fDefaultCheckBox) ? GetControl32BitValue(fDefaultCheckBox) != 0
                                                                : GetControlReference(fDefaultCheckBox) != 0;
    }
    if (fRegistered)
        gNotificationCenter.RemoveObserver(this);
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
    if ((err = InstallEventHandler(GetWindowEventTarget(fExporterDialog), fExporterDialogUPP, 1, &command, this,
                                   &fExporterDialogHandler)))
        throw CineloomException(err, nullptr);
    if ((err = InstallEventHandler(GetWindowEventTarget(fSaveSettingsDialog), fSaveSettingsUPP, 1, &command, this,
                                   &fSaveSettingsHandler)))
        throw CineloomException(err, nullptr);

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
        if (index != 0) {
            if (MenuRef menu = MenuOf(popup))
                SetItemMark(menu, MenuItemIndex(GetControl32BitValue(popup)), 0);
            SetControl32BitValue(popup, index);
        }
    }
    // The other type first: the format pop-up's other-format item stands for it.
    fOtherFileType =
        GetFileTypeFromMenuItemIndex(fOtherFormatPopupMenu, MenuItemIndex(GetControl32BitValue(fOtherFormatPopupMenu)));
    fFileType = GetFileTypeFromMenuItemIndex(fFormatPopupMenu, MenuItemIndex(GetControl32BitValue(fFormatPopupMenu)));

    SetControlReference(fFormatRadioButton, SInt32(fFileType));
    if (p && p->fExportAsAuto) {
        SetControl32BitValue(fFormatRadioButton, 1);
        fExporter->SetAutoSave(true);
        fFileType = 'MJAV';
    } else {
        SetControl32BitValue(fFormatRadioButton, 2);
        fExporter->SetAutoSave(false);
    }
    gNotificationCenter.AddObserver(this, ExportNotificationCallback);
    fRegistered = true;
}

// ---- pop-ups

void ExportController::GetComponentDescription(ComponentDescription* description, OSType type) {
    *description = ComponentDescription{};
    description->componentType = 'spit';
    description->componentSubType = type;
    description->componentManufacturer = (type == 'MJAV' || type == 'm4AS' || type == 'm2PS') ? 'VRDO' : 'appl';
}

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
    if (GetControl32BitValue(popup) == index) {
        SetControl32BitValue(popup, 1);
        SetItemMark(menu, index, 0);
    }
    DeleteMenuItem(menu, index);
    SetControl32BitMaximum(popup, CountMenuItems(menu));
}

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

OSType ExportController::GetFileTypeFromMenuItemIndex(ControlRef popup, MenuItemIndex index) const {
    MenuRef menu = MenuOf(popup);
    MenuCommand command = 0;
    if (!menu || index == 0 || GetMenuItemCommandID(menu, index, &command) != noErr)
        return 0;
    if (command == 'fOTH')
        return fOtherFileType;
    OSType type = 0;
    return TypeOfCommand(command, &type) ? type : 0;
}

// ---- commands

void ExportController::HandleCommand(const HICommand& command) {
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
    return creator == 0 ? kCNLDefaultCreatorType : creator;
}

CFStringRef ExportController::GetFileNameExtension() const {
    if (fFileType == 0)
        return CreateCFString(".mov");
    ComponentDescription description;
    GetComponentDescription(&description, fFileType);
    const OSType extension = fExporter->GetFileNameExtension(description);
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
    SetControl32BitValue(fSaveNormallyButton, fMakeSelfContained ? 0 : 1);
    SetControl32BitValue(fSaveSelfContainedButton, fMakeSelfContained ? 1 : 0);
    ShowWindow(fSaveSettingsDialog);
    SelectWindow(fSaveSettingsDialog);
}

void ExportController::HideSaveSettingsDialog() {
    if (fSaveSettingsDialog)
        HideWindow(fSaveSettingsDialog);
}

bool ExportController::IsUseDefaultSettings() const {
    return fFileType != fOtherFileType && GetControl32BitValue(fDefaultCheckBox) != 0;
}

bool ExportController::IsMakeMovieSelfContained() const { return IsUseDefaultSettings() || fMakeSelfContained; }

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
    const bool sheetShown = fExporterDialog && IsWindowVisible(fExporterDialog);
    if (fFileType == fOtherFileType || sheetShown) {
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
        return eventNotHandledErr;
    }
    }
}

OSStatus ExportController::HandleSaveSettingsCommand(UInt32 command) {
    switch (command) {
    case 'ENrm':
        SetControl32BitValue(fSaveNormallyButton, 1);
        SetControl32BitValue(fSaveSelfContainedButton, 0);
        return eventNotHandledErr;
    case 'ESlf':
        SetControl32BitValue(fSaveNormallyButton, 0);
        SetControl32BitValue(fSaveSelfContainedButton, 1);
        return eventNotHandledErr;
    case 'ok  ':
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
    try {
        UInt32 command = 0;
        if (!CommandOf(event, &command))
            return eventNotHandledErr;
        return controller->HandleExporterDialogCommand(command);
    } catch (...) {
        // Shown as the stop sheet of the program's failures, on the main window.
        ReportCurrentException(controller->fWindow);
        return eventNotHandledErr;
    }
}

OSStatus ExportController::SaveSettingsDialogEventHandler(EventHandlerCallRef, EventRef event, void* data) {
    auto* controller = static_cast<ExportController*>(data);
    try {
        UInt32 command = 0;
        if (!CommandOf(event, &command))
            return eventNotHandledErr;
        return controller->HandleSaveSettingsCommand(command);
    } catch (...) {
        ReportCurrentException(controller->fWindow);
        return eventNotHandledErr;
    }
}

void ExportController::ExportNotificationCallback(const void* owner, unsigned long code) {
    auto* controller = const_cast<ExportController*>(static_cast<const ExportController*>(owner));
    try {
        if (code & (kCNLNotificationChangeStep | kCNLNotificationChangePreferences))
            controller->AdjustDialogItems();
    } catch (...) {
        std::fprintf(stderr, "Cineloom: the export pane could not be adjusted (%ld)\n",
                     long(CurrentExceptionAsFoundation().GetCode()));
    }
}

// ---- export

void ExportController::Export(FSRef* folder, CFStringRef name, bool checkPlayTime) {
    UInt8 path[1024];
    if (FSRefMakePath(folder, path, sizeof path) == noErr) {
        const std::string full = std::string(reinterpret_cast<char*>(path)) + "/" + StdString(name);
        // U+00A5 in UTF-8.
        if (full.find("\xC2\xA5") != std::string::npos)
            throw CineloomException("The file or folder name included the invalid character.",
                                    "Couldn't use a backslash character in the file or folder name.", 1);
    }
    SetBusyCursor busy;
    try {
        if (fFileType == 0) {
            fExporter->SaveRef(folder, name, IsMakeMovieSelfContained());
        } else {
            fExporter->SetDefaultSave(IsUseDefaultSettings());
            ComponentDescription description;
            GetComponentDescription(&description, fFileType);
            fExporter->Export(folder, name, fFileType, GetCreatorType(), description, checkPlayTime);
        }
    } catch (const FoundationException& e) {
        if (e.GetCode() == -2019)
            return; // the user stopped it
        if (e.GetCode() != 1036)
            throw;
        // Written up to the motion-JPEG AVI size limit: told, and the file still announced.
        e.ShowNoteAlert(fWindow);
    }
    std::vector<UniChar> chars(size_t(CFStringGetLength(name)));
    CFStringGetCharacters(name, CFRangeMake(0, CFIndex(chars.size())), chars.data());
    FSRef written{};
    if (OSErr err = FSMakeFSRefUnicode(folder, chars.size(), chars.data(), 0xFFFF, &written))
        throw CineloomException(err, nullptr);
    if (fLumbra)
        fLumbra->Notify(&written, 1);
}

// ---- format information

void ExportController::AppendTextWithFormat(CFMutableStringRef text, const char* key, CFStringRef a, CFStringRef b) {
    std::vector<std::string> args;
    if (a) {
        args.push_back(StringOf(a));
        if (b)
            args.push_back(StringOf(b));
    }
    Append(text, FillTextFormat(key, args));
}

void ExportController::AppendIntegerWithFormat(CFMutableStringRef text, const char* key, long a, long b) {
    const std::string format = LocalizedPrintfFormat(key);
    char out[256];
    if (a == 0)
        std::snprintf(out, sizeof out, "%s", format.c_str());
    else if (b == 0)
        std::snprintf(out, sizeof out, format.c_str(), int(a));
    else
        std::snprintf(out, sizeof out, format.c_str(), int(a), int(b));
    Append(text, out);
}

void ExportController::AppendNumberWithFormat(CFMutableStringRef text, const char* key, double a, double b) {
    const std::string format = LocalizedPrintfFormat(key);
    char out[256];
    if (std::fabs(a) < 0.001)
        std::snprintf(out, sizeof out, "%s", format.c_str());
    else if (std::fabs(b) < 0.001)
        std::snprintf(out, sizeof out, format.c_str(), a);
    else
        std::snprintf(out, sizeof out, format.c_str(), a, b);
    // Printed in the C locale; the reader's separator goes in.
    Append(text, WithSeparator(out));
}

CFStringRef ExportController::CreateFormatInformationText() {
    CFMutableStringRef text = CFStringCreateMutable(nullptr, 0);
    if (!text)
        throw CineloomException(memFullErr, nullptr);
    try {
        ControlRef popup = fFormatPopupMenu;
        MenuItemIndex index = GetMenuItemIndexFromFileType(popup, fFileType);
        MenuCommand command = 0;
        if (MenuRef menu = MenuOf(popup); menu && index && GetMenuItemCommandID(menu, index, &command) == noErr &&
                                          command == 'fOTH') {
            popup = fOtherFormatPopupMenu;
            index = GetMenuItemIndexFromFileType(popup, fFileType);
        }
        CFStringRef itemText = nullptr;
        if (MenuRef menu = MenuOf(popup); menu && index && GetMenuItemCommandID(menu, index, &command) == noErr &&
                                          CopyMenuItemTextAsCFString(menu, index, &itemText) == noErr && itemText) {
            AppendTextWithFormat(text, "Format : %@", itemText, nullptr);
            Append(text, "\r");
            CFRelease(itemText);
        }
        if (fFileType == 0) {
            CFStringRef mov = CreateCFString(".mov");
            AppendTextWithFormat(text, "File : %@", mov, nullptr);
            CFRelease(mov);
            Append(text, "\r");
            CFStringRef mode = CreateLocalizedCFString(IsMakeMovieSelfContained() ? "Make movie self-contained"
                                                                                  : "Save normaly");
            AppendTextWithFormat(text, "Other : %@", mode, nullptr);
            if (mode)
                CFRelease(mode);
        } else {
            fExporter->SetDefaultSave(IsUseDefaultSettings());
            ComponentDescription description;
            GetComponentDescription(&description, fFileType);
            // A type the catalogue does not hold (a never-pruned item) has no settings to show:
            // its format line and the total time still are.
            MVModelAtomExportFormat format{};
            bool known = fExporter->CheckComponent(description);
            if (known)
                format = fExporter->GetFormat(description);
            if (known && format.fileNameExtension != 0) {
                CFStringRef extension = GetFileNameExtension();
                AppendTextWithFormat(text, "File : %@", extension, nullptr);
                if (extension)
                    CFRelease(extension);
                Append(text, "\r");
            }
            if (known)
                AppendFormatDetails(text, format);
        }
        AppendTotalTime(text, fModel->GetTotalPlayTime());
    } catch (...) {
        CFRelease(text);
        throw;
    }
    return text;
}

void ExportController::AppendFormatDetails(CFMutableStringRef text, const MVModelAtomExportFormat& format) {
    Str255 name;
    if (format.videoCodec != 0) {
        MVModelUtility::GetVisualCodecName(format.videoCodec, name);
        CFStringRef codec = CreateCFString(PascalText(name));
        AppendTextWithFormat(text, "Video : %@", codec, nullptr);
        if (codec)
            CFRelease(codec);
    } else {
        AppendTextWithFormat(text, "Video : unknown", nullptr, nullptr);
    }
    if (format.width != 0 && format.height != 0)
        AppendIntegerWithFormat(text, ", %d x %d", format.width, format.height);
    if (format.frameRate != 0) {
        double rate = format.frameRate / 65536.0;
        if (std::fabs(rate - 60000.0 / 1001.0) < 0.001)
            rate = 60.0;
        AppendNumberWithFormat(text, ", %.3f fps", rate, 0);
    }
    if (format.videoDataRate != 0)
        AppendRate(text, format.videoDataRate);
    Append(text, "\r");
    if (format.soundFormat != 0) {
        MVModelUtility::GetAudioCodecName(format.soundFormat, name);
        CFStringRef codec = CreateCFString(PascalText(name));
        AppendTextWithFormat(text, "Audio : %@", codec, nullptr);
        if (codec)
            CFRelease(codec);
    } else {
        AppendTextWithFormat(text, "Audio : unknown", nullptr, nullptr);
    }
    if (format.sampleRate != 0)
        AppendNumberWithFormat(text, ", %.3f KHz", format.sampleRate / 1000.0, 0);
    if (format.sampleSize != 0)
        AppendIntegerWithFormat(text, ", %d bits", format.sampleSize, 0);
    switch (format.channels) {
    case 0: break;
    case 1: AppendTextWithFormat(text, ", mono", nullptr, nullptr); break;
    case 2: AppendTextWithFormat(text, ", stereo", nullptr, nullptr); break;
    default: AppendIntegerWithFormat(text, ", %d chanels", format.channels, 0); break;
    }
    if (format.soundDataRate != 0)
        AppendRate(text, format.soundDataRate);
}

void ExportController::AppendTotalTime(CFMutableStringRef text, double seconds) {
    const long tenths = std::lround(seconds * 10.0);
    char time[64];
    std::snprintf(time, sizeof time, "%ld:%02ld%c%1ld", tenths / 600, (tenths % 600) / 10,
                  GetDecimalSeparatorCharacter(), (tenths % 600) % 10);
    Append(text, "\r");
    CFStringRef t = CreateCFString(time);
    AppendTextWithFormat(text, "Total Time : %@", t, nullptr);
    if (t)
        CFRelease(t);
}

void ExportController::ShowFormatInformationText() {
    CFStringRef text = CreateFormatInformationText();
    SetControlText(fMessageBox, text);
    CFRelease(text);
    Rect bounds;
    GetControlBounds(fMessageBox, &bounds);
    InvalWindowRect(fWindow, &bounds);
}
