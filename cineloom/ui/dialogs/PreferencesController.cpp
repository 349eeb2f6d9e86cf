/*
 * Runs the preferences window between the model and its controls. Init builds the window, its
 * handlers and the helpers of the duration field once; each showing then loads the controls from
 * the model again, so edits left by a cancel are dropped. Commands arrive at the window's handler,
 * and only 'pfOK' copies the controls back and saves. The work folder is chosen in a sheet that
 * reports through a callback; the choice stays in this object until that copy. Copies taken at
 * loading tell whether the folder setup has changed and a notice is due.
 */
#include "cineloom/ui/dialogs/PreferencesController.h"

#include "cineloom/ui/dialogs/DialogSupport.h"
#include "cineloom/ui/dialogs/EditingDialog.h"
#include "cineloom/ui/dialogs/LittleArrowsController.h"
#include "cineloom/ui/dialogs/PreferencesVolumes.h"

#include "cineloom/engine/model/NotificationCodes.h"
#include "cineloom/engine/model/PreferencesModel.h"

#include "library/Foundation/CineloomException.h"
#include "library/Foundation/NotificationCenter.h"
#include "library/Foundation/NumberFormat.h"
#include "library/UserInterface/NumericFieldValidator.h"
#include "hitoolbox/Menus.h"

#include <cmath>
#include <new>
#include <string>

namespace {

// This file's copies of the editor's number formats.
const CFStringRef kCNLInputFormatReal = CFSTR("#####.#;-#####.#;0");
const CFStringRef kCNLOutputFormatReal = CFSTR("####0.#;-####0.#;0.0");

// The validator and the arrows are both given these limits, so an arrow cannot step to a number
// the validator is set to refuse.
constexpr double kDurationLower = 0.5;
constexpr double kDurationUpper = 10.0;
constexpr double kDurationStep = 0.5;

// Pop-up items of the work file's size.
enum : SInt32 { kSizeAutomatic = 1, kSize4To3 = 3, kSize640 = 4, kSize11To9 = 5, kSize3To4 = 6 };

// A control the window lacks stops the set-up here with an exception, so the members filled from
// this are not null later.
ControlRef Take(WindowRef window, SInt32 id) {
    ControlRef c = CNLControl(window, id);
    if (!c)
        throw CineloomException(errUnknownControl, nullptr);
    return c;
}

bool On(ControlRef c) { return GetControl32BitValue(c) != 0; }

// A reply of the chooser, disposed of however the work on it ends.
struct Reply {
    NavReplyRecord record{};
    bool taken = false;
    ~Reply() {
        if (taken)
            NavDisposeReply(&record);
    }
};

} // namespace

// Element 0 is the number of pages and the rest are their control IDs, so a tab's number, counted
// from 1, is also its index. The loops over the pages use a literal 3 and must change along with
// this list.
const SInt32 PreferencesController::fTabList[4] = {3, 1901, 1902, 1903};

PreferencesController::PreferencesController(PreferencesModel* model) : fPreferencesModel(model) {}

// Handlers are removed before the procedure pointers they call through are disposed of. The
// helpers go before the window, because the arrows' controller still takes its action off a
// control in that window.
PreferencesController::~PreferencesController() {
    if (fNavDialog)
        NavDialogDispose(fNavDialog);
    if (fTabHandler)
        RemoveEventHandler(fTabHandler);
    if (fDialogHandler)
        RemoveEventHandler(fDialogHandler);
    DisposeEventHandlerUPP(fTabHandlerUPP);
    DisposeEventHandlerUPP(fDialogHandlerUPP);
    DisposeNavEventUPP(fNavEventUPP);
    DisposeNavObjectFilterUPP(fNavFilterUPP);
    delete fValidator;
    delete fLittleArrows;
    if (fWindow)
        DisposeWindow(fWindow);
}

void PreferencesController::Init() {
    ThrowIfError(CreateDialogWindow("preferencesDialog", "PreferencesDialog", &fWindow));
    fTabControl = Take(fWindow, kCNLPreferencesTabCtlID);
    fFixedRatioCheckBox = Take(fWindow, kCNLPreferencesFixedRatioCtlID);
    fDefaultImageDurationTextBox = Take(fWindow, kCNLPreferencesImageDurationCtlID);
    fWorkDirectoryCheckBox = Take(fWindow, kCNLPreferencesWorkDirectoryCheckCtlID);
    fWorkDirectoryButton = Take(fWindow, kCNLPreferencesWorkDirectoryButtonCtlID);
    fWorkDirectoryTextBox = Take(fWindow, kCNLPreferencesWorkDirectoryTextCtlID);
    fWorkFileRatioPopupMenu = Take(fWindow, kCNLPreferencesWorkFileSizeCtlID);
    fQuickTimeExporterCheckBox = Take(fWindow, kCNLPreferencesQuickTimeExporterCtlID);
    // The results are dropped on purpose: this only makes sure that the three pages exist, since
    // SwitchItemOfTabControl looks them up without a check.
    for (int i = 1; i <= 3; ++i)
        Take(fWindow, fTabList[i]);

    fTabHandlerUPP = NewEventHandlerUPP(PreferencesTabEventHandler);
    fDialogHandlerUPP = NewEventHandlerUPP(PreferencesDialogEventHandler);
    fNavEventUPP = NewNavEventUPP(PreferencesDialogNavEventCallBack);
    fNavFilterUPP = NewNavObjectFilterUPP(PreferencesDialogNavObjectFilter);
    // Hits are watched on the tab control itself, commands on the window, where those from the
    // controls inside it arrive.
    const EventTypeSpec hit{kEventClassControl, kEventControlHit};
    ThrowIfError(InstallEventHandler(GetControlEventTarget(fTabControl), fTabHandlerUPP, 1, &hit, this, &fTabHandler));
    const EventTypeSpec command{kEventClassCommand, kEventCommandProcess};
    ThrowIfError(InstallEventHandler(GetWindowEventTarget(fWindow), fDialogHandlerUPP, 1, &command, this,
                                &fDialogHandler));

    fValidator = new (std::nothrow)
        NumericFieldValidator(fWindow, kCNLPreferencesImageDurationCtlID, kDurationLower, kDurationUpper, false,
                              PreferencesNumericFieldValidatorCallBack, this);
    fLittleArrows = new (std::nothrow)
        LittleArrowsController(fWindow, kCNLPreferencesImageDurationArrowsCtlID, kCNLPreferencesImageDurationCtlID,
                               kDurationLower, kDurationUpper, kDurationStep, false);
    // Both allocations are tested together; if just one failed, the other stays in its member for
    // the destructor to delete.
    if (!fValidator || !fLittleArrows)
        throw CineloomException(memFullErr, nullptr);
    fValidator->Init();
    fLittleArrows->Init();

    LocalizeTabControl();
    // Hides the second and third page and sets fTabIndex, against which the tab handler compares
    // later hits.
    SwitchItemOfTabControl(1);
}

void PreferencesController::ShowPreferencesDialog() {
    SetupPreferencesDialog();
    ShowWindow(fWindow);
    SelectWindow(fWindow);
}

void PreferencesController::HidePreferencesDialog() {
    if (fWindow)
        HideWindow(fWindow);
}

void PreferencesController::LocalizeTabControl() {
    for (int tab = 1; tab <= 3; ++tab) {
        // The same record is read and written back, so only the name changes and the tab's other
        // data stays as it was. Each name held in it, the one read and the one created, is
        // released here once.
        ControlTabInfoRecV1 info{kControlTabInfoVersionOne, 0, nullptr};
        if (GetControlData(fTabControl, ControlPartCode(tab), kControlTabInfoTag, sizeof info, &info, nullptr) !=
                noErr ||
            !info.name)
            continue;
        // The nib's name is the key, and its own text when the bundle has none.
        const std::string key = StdString(info.name);
        CFRelease(info.name);
        info.name = CreateLocalizedCFString(key.c_str());
        if (!info.name)
            continue;
        SetControlData(fTabControl, ControlPartCode(tab), kControlTabInfoTag, sizeof info, &info);
        CFRelease(info.name);
    }
}

void PreferencesController::SwitchItemOfTabControl(long tab) {
    // Tab numbers out of range are ignored, which also keeps 0 from taking the count in fTabList
    // as a control ID.
    if (tab < 1 || tab > fTabList[0])
        return;
    fTabIndex = tab;
    // The keyboard leaves a control of the page going away; on the tabs themselves it stays,
    // so the arrows go on turning the pages.
    ControlRef focus = nullptr;
    GetKeyboardFocus(fWindow, &focus);
    for (long i = 1; i <= 3; ++i)
        if (i != tab)
            HideControl(CNLControl(fWindow, fTabList[i]));
    if (focus != fTabControl)
        ClearKeyboardFocus(fWindow);
    ShowControl(CNLControl(fWindow, fTabList[tab]));
    // After a click the control already has this value; calls from Init and from the validator's
    // callback need it set so that tab and page agree.
    SetControl32BitValue(fTabControl, SInt32(tab));
    Draw1Control(fTabControl);
}

void PreferencesController::SetupPreferencesDialog() {
    const PreferencesModel& m = *fPreferencesModel;
    SetControl32BitValue(fFixedRatioCheckBox, m.fFixedRatio ? 1 : 0);
    if (CFStringRef text = CreateStringWithLocaleFormat(m.fDefaultImageDuration, kCNLOutputFormatReal)) {
        SetControlText(fDefaultImageDurationTextBox, text);
        CFRelease(text);
    }

    // The saved copies are the state CheckNoticeOfWorkDirectory compares with; the others change
    // as the user chooses.
    fHasWorkDirectory = fSavedHasWorkDirectory = m.fHasWorkDirectory;
    fWorkDirectory = fSavedWorkDirectory = m.fWorkDirectory;
    // The box means the opposite of the model's flag: checked stands for a folder of the user's
    // own, unchecked for the default. SavePreferencesDialog turns it round again.
    SetControl32BitValue(fWorkDirectoryCheckBox, m.fDefaultWorkDirectory ? 0 : 1);
    fSavedWorkDirectoryCheck = On(fWorkDirectoryCheckBox);
    fShowVolumeNameOnly = true;
    SetupWorkDirectoryBox();

    MenuRef menu = nullptr;
    GetControlData(fWorkFileRatioPopupMenu, 0, kControlPopupButtonMenuRefTag, sizeof menu, &menu, nullptr);
    // The check mark is taken off the item selected so far while the control's old value still
    // tells which one it is.
    if (menu)
        CheckMenuItem(menu, MenuItemIndex(GetControl32BitValue(fWorkFileRatioPopupMenu)), false);
    // Automatic stays selected when the model says so, when the height is 0, which would spoil the
    // division, or when no ratio below fits.
    SInt32 item = kSizeAutomatic;
    if (!m.fWorkFileAutoSizing && m.fWorkFileHeight != 0) {
        // 352 x 288 gives 1.2222, which is 11:9, and 240 x 320 gives 0.75. Both 640 x 480 and 320
        // x 240 give 4:3, so there the width decides between the two items.
        const double ratio = double(m.fWorkFileWidth) / double(m.fWorkFileHeight);
        if (std::fabs(ratio - 4.0 / 3.0) < 0.001)
            item = m.fWorkFileWidth == 640 ? kSize640 : kSize4To3;
        else if (std::fabs(ratio - 11.0 / 9.0) < 0.001)
            item = kSize11To9;
        else if (std::fabs(ratio - 0.75) < 0.001)
            item = kSize3To4;
    }
    SetControl32BitValue(fWorkFileRatioPopupMenu, item);

    // Each showing of the dialog may give the notice once more.
    fNoticeArmed = true;
    SetControl32BitValue(fQuickTimeExporterCheckBox, m.fQuickTimeExporter ? 1 : 0);
    Draw1Control(fTabControl);
}

// Works from the check box, the chosen folder and the display mode, so it is called again after a
// change to one of them. An unchecked box, a missing folder and an empty path all end in the
// system disk text.
void PreferencesController::SetupWorkDirectoryBox() {
    std::string text;
    if (!On(fWorkDirectoryCheckBox)) {
        DisableControl(fWorkDirectoryButton);
        DisableControl(fWorkDirectoryTextBox);
    } else {
        if (fHasWorkDirectory) {
            CFStringRef path = CopyColonPathOf(fWorkDirectory);
            text = StdString(path);
            if (path)
                CFRelease(path);
            // The volume's name comes before the first colon: "Media:Work:Temp" is shown as
            // "Media" until 'tDir' switches to the whole path.
            const size_t colon = text.find(':');
            if (fShowVolumeNameOnly && colon != std::string::npos)
                text.erase(colon);
        }
        EnableControl(fWorkDirectoryButton);
        EnableControl(fWorkDirectoryTextBox);
    }
    if (text.empty())
        text = BundleLocalizedText("On the system disk");
    SetControlText(fWorkDirectoryTextBox, text);
    Draw1Control(fWorkDirectoryCheckBox);
}

// The duration is not checked against its limits here, so the caller validates the field first, as
// 'pfOK' does. With save false the model changes in memory only.
void PreferencesController::SavePreferencesDialog(bool save) {
    PreferencesModel& m = *fPreferencesModel;
    m.fFixedRatio = On(fFixedRatioCheckBox);
    CFStringRef text = nullptr;
    if (GetControlData(fDefaultImageDurationTextBox, kControlEditTextPart, kControlEditTextCFStringTag, sizeof text,
                       &text, nullptr) == noErr &&
        text) {
        m.fDefaultImageDuration = GetNumberWithLocaleFormat(text, kCNLInputFormatReal, nullptr);
        CFRelease(text);
    }
    m.fDefaultWorkDirectory = !On(fWorkDirectoryCheckBox);
    // Without a folder the model keeps what it had. Unchecking the box does not erase a chosen
    // folder either, so it is there again when the box is checked later.
    if (fHasWorkDirectory) {
        m.fWorkDirectory = fWorkDirectory;
        m.fHasWorkDirectory = true;
    }
    const SInt32 item = GetControl32BitValue(fWorkFileRatioPopupMenu);
    if (item == kSizeAutomatic) {
        // The notification goes out only on the change from a fixed size to automatic, and after
        // the flag is set, so a receiver reading the model finds the new state.
        if (!m.fWorkFileAutoSizing) {
            m.fWorkFileAutoSizing = true;
            gNotificationCenter.PostNotification(kCNLNotificationCheckAutoPreviewSize);
        }
    } else {
        m.fWorkFileAutoSizing = false;
        switch (item) {
        case kSize640: m.fWorkFileWidth = 640, m.fWorkFileHeight = 480; break;
        case kSize11To9: m.fWorkFileWidth = 352, m.fWorkFileHeight = 288; break;
        case kSize3To4: m.fWorkFileWidth = 240, m.fWorkFileHeight = 320; break;
        // Takes the plain 4:3 item and any value not listed. The sizes set here are ones
        // SetupPreferencesDialog maps back to the same item.
        default: m.fWorkFileWidth = 320, m.fWorkFileHeight = 240; break;
        }
    }
    m.fQuickTimeExporter = On(fQuickTimeExporterCheckBox);
    if (save)
        m.SaveToPreferencesFile();
}

void PreferencesController::SetWorkDirectory() {
    if (fNavDialog)
        return;  // one chooser at a time: the sheet is already on the window
    NavDialogCreationOptions options{};
    ThrowIfError(NavGetDefaultDialogCreationOptions(&options));
    options.modality = kWindowModalityWindowModal;
    options.parentWindow = fWindow;
    NavDialogRef dialog = nullptr;
    ThrowIfError(NavCreateChooseVolumeDialog(&options, fNavEventUPP, fNavFilterUPP, this, &dialog));
    // A window-modal sheet returns from this call at once, and its outcome comes through
    // PreferencesDialogNavEventCallBack. The reference is kept only after a successful start;
    // otherwise the dialog is disposed of here and a later 'wDir' can try again.
    if (NavDialogRun(dialog) != noErr) {
        NavDialogDispose(dialog);
        return;
    }
    fNavDialog = dialog;
}

void PreferencesController::CheckNoticeOfWorkDirectory() {
    if (!fNoticeArmed)
        return;
    // With no folder before or now, the check box alone gives no notice. With a folder both times,
    // the box and the folder must both match; a comparison that fails counts as a change.
    bool unchanged = fHasWorkDirectory == fSavedHasWorkDirectory;
    if (unchanged && fHasWorkDirectory)
        unchanged = On(fWorkDirectoryCheckBox) == fSavedWorkDirectoryCheck &&
                    FSCompareFSRefs(&fWorkDirectory, &fSavedWorkDirectory) == noErr;
    if (unchanged)
        return;
    // Disarmed before the alert, so later changes in the same showing stay quiet.
    fNoticeArmed = false;
    CineloomException("The setup of the temporary work area was changed.",
                      "A setup becomes effective after the next launching.", 1)
        .ShowNoteAlert(fWindow);
}

void PreferencesController::TakeChosenVolume(NavDialogRef dialog) {
    Reply reply;
    const OSStatus err = NavDialogGetReply(dialog, &reply.record);
    // Set before the error is looked at, so that Reply's destructor disposes of the record when
    // the next line throws as well.
    reply.taken = true;
    ThrowIfError(err);
    FSRef chosen{};
    AEKeyword keyword = 0;
    DescType type = 0;
    Size size = 0;
    // Apple event lists count from 1, so this is the first chosen item, asked for as an FSRef.
    ThrowIfError(AEGetNthPtr(&reply.record.selection, 1, typeFSRef, &keyword, &type, &chosen, sizeof chosen, &size));
    FSRef folder{};
    ThrowIfError(WorkAreaOfVolume(chosen, &folder));
    // Assigned only after all steps that can throw, so a failure leaves the earlier choice
    // standing.
    fWorkDirectory = folder;
    fHasWorkDirectory = true;
    SetupWorkDirectoryBox();
}

OSStatus PreferencesController::HandleCommand(EventHandlerCallRef call, EventRef event) {
    HICommand command{};
    // Returning eventNotHandledErr lets the event travel on to other handlers; noErr ends it here.
    if (!CommandOf(event, &command))
        return eventNotHandledErr;
    switch (command.commandID) {
    case 'pfOK':
        // A refused duration leaves the dialog open and the model untouched.
        if (!fValidator->Validate(false, 0.0))
            return noErr;
        SavePreferencesDialog(true);
        HidePreferencesDialog();
        return noErr;
    case kHICommandCancel:
        HidePreferencesDialog();
        return noErr;
    // The standard OK command is swallowed without effect; saving hangs on 'pfOK' alone.
    case kHICommandOK:
        return noErr;
    case 'dDir':
        // The other handlers get the command first, and the check box is read only after they are
        // done.
        CallNextEventHandler(call, event);
        SetupWorkDirectoryBox();
        CheckNoticeOfWorkDirectory();
        return noErr;
    case 'tDir':
        fShowVolumeNameOnly = !fShowVolumeNameOnly;
        SetupWorkDirectoryBox();
        return noErr;
    case 'wDir':
        SetWorkDirectory();
        return noErr;
    default:
        return eventNotHandledErr;
    }
}

OSStatus PreferencesController::PreferencesTabEventHandler(EventHandlerCallRef, EventRef, void* data) {
    auto* self = static_cast<PreferencesController*>(data);
    if (!self)
        return eventNotHandledErr;
    return RunDialogHandler(self->fWindow, [self]() -> OSStatus {
        const SInt32 tab = GetControl32BitValue(self->fTabControl);
        // A hit on the page already shown is left to the other handlers and redraws nothing.
        if (tab == self->fTabIndex)
            return eventNotHandledErr;
        self->SwitchItemOfTabControl(tab);
        return noErr;
    });
}

OSStatus PreferencesController::PreferencesDialogEventHandler(EventHandlerCallRef call, EventRef event,
                                                              void* data) {
    auto* self = static_cast<PreferencesController*>(data);
    if (!self)
        return eventNotHandledErr;
    return RunDialogHandler(self->fWindow, [&] { return self->HandleCommand(call, event); });
}

void PreferencesController::PreferencesDialogNavEventCallBack(NavEventCallbackMessage message, NavCBRecPtr params,
                                                              void* data) {
    auto* self = static_cast<PreferencesController*>(data);
    if (!self || !params)
        return;
    RunDialogHandler(self->fWindow, [&]() -> OSStatus {
        switch (message) {
        case kNavCBTerminate:
            // The user's action is reported before the termination, so a chosen folder is already
            // stored when the notice is checked. Clearing fNavDialog allows the next chooser and
            // keeps the destructor from disposing of this one a second time.
            NavDialogDispose(params->context);
            if (params->context == self->fNavDialog)
                self->fNavDialog = nullptr;
            self->CheckNoticeOfWorkDirectory();
            break;
        case kNavCBUserAction:
            if (NavDialogGetUserAction(params->context) == kNavUserActionChoose)
                self->TakeChosenVolume(params->context);
            break;
        default:
            break;
        }
        return noErr;
    });
}

Boolean PreferencesController::PreferencesDialogNavObjectFilter(AEDesc* item, void*, void*, NavFilterModes mode) {
    // Only fixed volumes that keep long names may hold the work area; anything else, and any
    // failure to tell, stays hidden.
    try {
        // The filter answers for items of the browser list only; in other modes the item is
        // refused.
        if (mode != kNavFilteringBrowserList)
            return false;
        return IsWorkAreaVolume(item);
    } catch (...) {
        return false;
    }
}

void PreferencesController::PreferencesNumericFieldValidatorCallBack(ControlRef, const void* data) {
    auto* self = static_cast<PreferencesController*>(const_cast<void*>(data));
    if (!self)
        return;
    try {
        // Brings up the page with the duration field, which may be hidden when OK is pressed from
        // another tab.
        self->SwitchItemOfTabControl(1);
    } catch (...) {
        // The validator shows its own alert next; the tab is only a help to find the field.
    }
}
