// The tool bar: the panes of the three steps laid out from tables, the command dispatcher of the
// window and the Rotate and Thumbnail Size pop-ups.
#include "stillpick/app/MainWindow.h"

#include "stillpick/app/StillpickConstants.h"

#include "library/Foundation/ExceptionReport.h"
#include "library/Foundation/NotificationCenter.h"
#include "library/Foundation/StillpickException.h"
#include "stillpick/model/StillList.h"
#include "stillpick/model/StillpickNotifications.h"
#include "corefoundation/CFBundle.h"
#include "hitoolbox/ControlItems.h"
#include "hitoolbox/Appearance.h"
#include "hitoolbox/Controls.h"
#include "hitoolbox/Icons.h"
#include "hitoolbox/MacHelp.h"

namespace {

// One place in a pane, from left to right in table order. A command of 0 ends a table, and a null
// label means a button without a caption. The label is both the key for the localized string and
// the text used when there is none.
struct ToolBarItem {
    UInt32 command;
    CFStringRef label;
    SInt32 controlID;
};

const ToolBarItem gSPQToolBarStep1Table[] = {
    {kSPQToolBarAddMovieCommand, CFSTR("Select Movie"), kSPQToolSelectMovieButtonID},
    {kSPQToolBarSeparatorCommand, nullptr, 0},
    {kSPQToolBarHelpCommand, nullptr, 0},
    {0, nullptr, 0},
};
const ToolBarItem gSPQToolBarStep2Table[] = {
    {kSPQToolBarRotateCommand, CFSTR("Rotate"), kSPQToolBarRoteteButtonID},
    {kSPQToolBarThumbnailSizeCommand, CFSTR("Thumbnail Size"), kSPQToolBarThumbnailSizeButtonID},
    {kSPQToolBarSeparatorCommand, nullptr, 0},
    {kSPQToolBarCheckAllCommand, CFSTR("Check All"), kSPQToolBarCheckAllButtonID},
    {kSPQToolBarClearAllCommand, CFSTR("Clear All"), kSPQToolBarClearAllButtonID},
    {kSPQToolBarClearPrevCommand, CFSTR("Clear Prev"), kSPQToolBarClearPreviousButtonID},
    {kSPQToolBarClearNextCommand, CFSTR("Clear Next"), kSPQToolBarClearNextButtonID},
    {kSPQToolBarSeparatorCommand, nullptr, 0},
    {kSPQToolBarHelpCommand, nullptr, 0},
    {0, nullptr, 0},
};
const ToolBarItem gSPQToolBarStep3Table[] = {
    {kSPQToolBarExportImageCommand, CFSTR("Save"), kSPQToolBarSaveButtonID},
    {kSPQToolBarSeparatorCommand, nullptr, 0},
    {kSPQToolBarHelpCommand, nullptr, 0},
    {0, nullptr, 0},
};
// Indexed by pane ID minus kSPQToolBarPaneStep1ID, so the pane IDs must be consecutive and in the
// same order as these tables.
const ToolBarItem* const gSPQToolBarItemsTable[] = {gSPQToolBarStep1Table, gSPQToolBarStep2Table,
                                                    gSPQToolBarStep3Table};

// Ties the command of a step's tab to the pane it shows; a command of 0 ends the table.
struct StepPane {
    UInt32 command;
    SInt32 paneID;
};
constexpr StepPane toolBarCommandTable[] = {{kSPQToolBarTabStep1Command, kSPQToolBarPaneStep1ID},
                                            {kSPQToolBarTabStep2Command, kSPQToolBarPaneStep2ID},
                                            {kSPQToolBarTabStep3Command, kSPQToolBarPaneStep3ID},
                                            {0, 0}};

// Gives null when the window has no such control, which callers take as a reason to skip it.
ControlRef Find(WindowRef window, SInt32 id) {
    ControlID cid{kSPQApplicationSignature, id};
    ControlRef control = nullptr;
    return GetControlByID(window, &cid, &control) == noErr ? control : nullptr;
}

// Embedding makes the control hide and show with its pane and lets EnableToolBarCommand reach it
// as a subcontrol. Separators and help buttons all get ID 0, so Find can't tell them apart; help
// is reached by its command instead.
void Place(WindowRef window, ControlRef control, ControlRef pane, SInt32 id) {
    ThrowIfError(EmbedControl(control, pane));
    ControlID cid{kSPQApplicationSignature, id};
    ThrowIfError(SetControlID(control, &cid));
    (void)window;
}

} // namespace

// Fills each pane from its table, with x as the running offset from the pane's left edge. A pane
// missing from the window is skipped; a control that can't be made throws and ends the layout
// there. It adds controls without looking for earlier ones, so a second call would double them.
void MainWindow::CreateToolBarItems() {
    for (SInt32 paneID = kSPQToolBarPaneStep1ID; paneID <= kSPQToolBarPaneStep3ID; ++paneID) {
        ControlRef pane = Find(fWindow, paneID);
        if (!pane)
            continue;
        Rect pb;
        GetControlBounds(pane, &pb);
        SInt16 x = 0;
        for (const ToolBarItem* row = gSPQToolBarItemsTable[paneID - kSPQToolBarPaneStep1ID]; row->command; ++row) {
            ControlRef made = nullptr;
            if (row->command == kSPQToolBarSeparatorCommand) {
                // Rect takes top, left, bottom, right: a line one pixel wide, two pixels into a
                // slot of four.
                Rect r{SInt16(pb.top + 1), SInt16(pb.left + x + 2), SInt16(pb.top + 50), SInt16(pb.left + x + 3)};
                ThrowIfError(CreateSeparatorControl(fWindow, &r, &made));
                Place(fWindow, made, pane, row->controlID);
                x = SInt16(x + 4);
                continue;
            }
            Rect button;
            if (row->label) {
                CFStringRef text = CFBundleCopyLocalizedString(CFBundleGetMainBundle(), row->label, row->label, nullptr);
                Point size{0, 0};
                SInt16 baseline = 0;
                // Measured after localization, so a longer translation widens its slot and moves
                // the buttons after it.
                GetThemeTextDimensions(text, kThemeSmallSystemFont, kThemeStateActive, false, &size, &baseline);
                // At least 80 wide, else the text plus 2, then rounded up to even so that the
                // 32-pixel icon centres exactly. A caption of 91 gives 93, then 94, with 31 on
                // each side of the icon.
                SInt16 w = size.h < 80 ? 80 : SInt16(size.h + 2);
                w = SInt16((w + 1) & ~1);
                Rect caption{SInt16(pb.top + 40), SInt16(pb.left + x), SInt16(pb.top + 54), SInt16(pb.left + x + w)};
                ControlFontStyleRec style{};
                style.flags = kControlUseFontMask | kControlUseJustMask;
                style.font = kControlFontSmallSystemFont;
                style.just = teCenter;
                ControlRef label = nullptr;
                OSStatus err = CreateStaticTextControl(fWindow, &caption, text, &style, &label);
                // Released before the error is checked, so a throw does not leak the string.
                CFRelease(text);
                ThrowIfError(err);
                // The caption gets no command of its own; only the icon above it does.
                ThrowIfError(EmbedControl(label, pane));
                const SInt16 g = SInt16((w - 32) / 2);
                button = Rect{SInt16(pb.top + 1), SInt16(pb.left + x + g), SInt16(pb.top + 33), SInt16(pb.left + x + g + 32)};
                x = SInt16(x + w);
            } else {
                // Without a caption the slot is 80 wide, 24 + 32 + 24, and the icon sits ten
                // pixels lower than the captioned ones.
                button = Rect{SInt16(pb.top + 11), SInt16(pb.left + x + 24), SInt16(pb.top + 43), SInt16(pb.left + x + 56)};
                x = SInt16(x + 80);
            }
            ControlButtonContentInfo content{};
            content.contentType = kControlContentIconRef;
            // The command code doubles as the icon's type, so a new button needs an icon
            // registered under its command.
            GetIconRef(kOnSystemDisk, kSPQApplicationSignature, row->command, &content.u.iconRef);
            ThrowIfError(CreateIconControl(fWindow, &button, &content, false, &made));
            if (content.u.iconRef)
                ReleaseIconRef(content.u.iconRef);
            // The command is what a click sends to ToolBarEventHandler and what
            // EnableToolBarCommand searches for.
            ThrowIfError(SetControlCommandID(made, row->command));
            // The others are named by their captions; the help button has none.
            if (row->command == kSPQToolBarHelpCommand)
                SetControlAccessibleName(made, CFSTR("Help"));
            Place(fWindow, made, pane, row->controlID);
        }
    }
}

// Shows the pane of the given tab and hides the others; a command that is not in the table changes
// nothing.
void MainWindow::HandleToolBarCommand(UInt32 command) {
    const StepPane* found = nullptr;
    for (const StepPane* p = toolBarCommandTable; p->command; ++p)
        if (p->command == command)
            found = p;
    if (!found)
        return;
    // The others are hidden before the new pane is shown, so two panes are not visible at the same
    // time.
    for (const StepPane* p = toolBarCommandTable; p->command; ++p)
        if (p != found)
            if (ControlRef pane = Find(fWindow, p->paneID))
                HideControl(pane);
    if (ControlRef pane = Find(fWindow, found->paneID))
        ShowControl(pane);
}

// Finds buttons by command rather than by control ID, so it also reaches the help buttons.
void MainWindow::EnableToolBarCommand(UInt32 command, bool enable) {
    for (SInt32 paneID = kSPQToolBarPaneStep1ID; paneID <= kSPQToolBarPaneStep3ID; ++paneID) {
        ControlRef pane = Find(fWindow, paneID);
        UInt16 count = 0;
        if (!pane || CountSubControls(pane, &count) != noErr)
            continue;
        // Subcontrols count from 1. The break leaves only this pane: a command such as Help has a
        // button in each pane, and all of them have to change.
        for (UInt16 i = 1; i <= count; ++i) {
            ControlRef sub = nullptr;
            UInt32 id = 0;
            if (GetIndexedSubControl(pane, i, &sub) == noErr && GetControlCommandID(sub, &id) == noErr && id == command) {
                if (enable)
                    EnableControl(sub);
                else
                    DisableControl(sub);
                break;
            }
        }
    }
}

// Turns the command into a half-open range, from up to but not including to, and gives each still
// in it the same check. The range stays empty when Clear Prev or Clear Next finds no selection.
// The update is posted even then.
void MainWindow::HandleThumbnailCheck(UInt32 command) {
    const long count = fModel.GetStillItemCount();
    long from = 0, to = 0;
    bool check = false;
    switch (command) {
    case kSPQToolBarCheckAllCommand:
        to = count;
        check = true;
        break;
    case kSPQToolBarClearAllCommand:
        to = count;
        break;
    case kSPQToolBarClearPrevCommand:
        // With stills 3 to 5 selected, the range is 0 to 2; the selected stills keep their checks.
        if (fThumbnailModel.GetFirstSelected() != -1)
            to = fThumbnailModel.GetFirstSelected();
        break;
    case kSPQToolBarClearNextCommand:
        // With stills 3 to 5 of 10 selected, the range is 6 to 9. The loop also stops at the
        // model's own count, in case the thumbnails number more.
        if (fThumbnailModel.GetLastSelected() != -1) {
            from = fThumbnailModel.GetLastSelected() + 1;
            to = fThumbnailModel.GetThumbnailItemCount();
        }
        break;
    default:
        break;
    }
    for (long i = from; i < to && i < count; ++i)
        if (StillItem* item = fModel.GetStillItemAtIndex(i))
            item->GetFrame()->SetCheck(check);
    gNotificationCenter.PostNotification(kSPQNotificationUpdateModel);
}

// Opens the help page of the current step; outside the three steps there is none to open.
void MainWindow::HandleShowHelp() {
    CFStringRef page = fCurrentStep == kSPQToolBarTabStep1Command   ? CFSTR("step1.htm")
                       : fCurrentStep == kSPQToolBarTabStep2Command ? CFSTR("step2.htm")
                       : fCurrentStep == kSPQToolBarTabStep3Command ? CFSTR("step3.htm")
                                                                    : nullptr;
    if (!page)
        return;
    // The value belongs to the bundle and is not released here. A property list can hold other
    // types, so the type is checked before the cast.
    CFTypeRef book = CFBundleGetValueForInfoDictionaryKey(CFBundleGetMainBundle(), CFSTR("CFBundleHelpBookName"));
    if (book && CFGetTypeID(book) == CFStringGetTypeID())
        AHGotoPage(static_cast<CFStringRef>(book), page, nullptr);
}

// Rotation types are the item numbers of the Rotate menu, so this makes its second item the
// checked one.
void MainWindow::ResetRotateMenu() { fModel.SetRotationType(2); }

// Tests the point against the shape of the icon, not only its rectangle. The point must be in the
// window's local coordinates, like the control's bounds. False also when the icon or its alignment
// can't be read.
bool MainWindow::IsPtInIconRef(ControlRef control, Point localPoint) {
    Rect bounds;
    GetControlBounds(control, &bounds);
    ControlButtonContentInfo content{};
    SInt16 alignment = 0;
    if (GetControlData(control, kControlIconPart, kControlIconContentTag, sizeof content, &content, nullptr) != noErr ||
        GetControlData(control, kControlIconPart, kControlIconAlignmentTag, sizeof alignment, &alignment, nullptr) != noErr)
        return false;
    return PtInIconRef(&localPoint, &bounds, IconAlignmentType(alignment), kIconServicesNormalUsageFlag,
                       content.u.iconRef);
}

namespace {

// Runs a tool-bar pop-up: the button drawn selected while the menu shows, the current choice
// checked; answers the chosen item, 0 for none.
SInt32 RunPopUp(ControlRef button, MenuRef menu, MenuItemIndex checked, MenuItemIndex marks, Point globalPoint) {
    SInt16 transform = kTransformSelected;
    SetControlData(button, kControlIconPart, kControlIconTransformTag, sizeof transform, &transform);
    // Drawn right away because the menu call below does not return until the menu closes.
    Draw1Control(button);
    // Only the first marks items are checked or unchecked; later items keep their state, and a
    // shorter menu ends the loop early.
    for (MenuItemIndex i = 1; i <= marks && i <= CountMenuItems(menu); ++i)
        CheckMenuItem(menu, i, i == checked);
    const SInt32 chosen = PopUpMenuSelect(menu, globalPoint.v, globalPoint.h, 0);
    transform = kTransformNone;
    SetControlData(button, kControlIconPart, kControlIconTransformTag, sizeof transform, &transform);
    Draw1Control(button);
    // The high word is the menu's ID and the low word the item: 0x00050003 gives item 3.
    return chosen & 0xFFFF;
}

} // namespace

// Takes the same click twice: the local point decides whether the icon was hit, the global one
// places the menu.
void MainWindow::HandleRotateMenu(Point globalPoint, Point localPoint) {
    ControlRef button = Find(fWindow, kSPQToolBarRoteteButtonID);
    if (!button || !IsPtInIconRef(button, localPoint))
        return;
    const unsigned long current = fModel.GetRotationType();
    const SInt32 item = RunPopUp(button, fRotateMenu, MenuItemIndex(current), 3, globalPoint);
    // Neither a dismissed menu nor the current choice picked again touches the model.
    if (item != 0 && (unsigned long)item != current) {
        fModel.SetRotationType((unsigned long)item);
        UpdateStep3Tab();
    }
}

void MainWindow::HandleThumbnailSizeMenu(Point globalPoint, Point localPoint) {
    ControlRef button = Find(fWindow, kSPQToolBarThumbnailSizeButtonID);
    if (!button || !IsPtInIconRef(button, localPoint))
        return;
    const long current = fThumbnailModel.GetThumbnailSize();
    // Sizes count from 0 and menu items from 1: size 2 checks item 3, and picking item 4 stores
    // size 3.
    const SInt32 item = RunPopUp(button, fThumbnailSizeMenu, MenuItemIndex(current + 1), 4, globalPoint);
    if (item != 0 && item - 1 != current) {
        fThumbnailModel.SetThumbnailSize((unsigned long)(item - 1));
        // Posted after the new size is stored, so that whoever responds reads the new value.
        gNotificationCenter.PostNotification(kSPQNotificationChangeSize);
        UpdateStep3Tab();
    }
}

namespace {

// Shared by both pop-up buttons, with rotate choosing the menu. A click that misses the icon opens
// no menu but still counts as handled.
OSStatus PopUpButtonHandler(EventRef event, MainWindow* window, bool rotate) {
    if (GetEventClass(event) != kEventClassControl || GetEventKind(event) != kEventControlClick)
        return eventNotHandledErr;
    Point global{};
    UInt32 modifiers = 0, clicks = 0;
    OSStatus err = GetEventParameter(event, kEventParamMouseLocation, typeQDPoint, nullptr, sizeof global, nullptr, &global);
    if (!err)
        err = GetEventParameter(event, kEventParamKeyModifiers, typeUInt32, nullptr, sizeof modifiers, nullptr, &modifiers);
    if (!err)
        err = GetEventParameter(event, kEventParamClickCount, typeUInt32, nullptr, sizeof clicks, nullptr, &clicks);
    if (err)
        return err;
    // GlobalToLocal converts for the current port, so the window's port is set just for that and
    // the former one restored before anything below can throw.
    GrafPtr saved = nullptr;
    GetPort(&saved);
    SetPortWindowPort(window->GetWindow());
    Point local = global;
    GlobalToLocal(&local);
    SetPort(saved);
    try {
        if (rotate)
            window->HandleRotateMenu(global, local);
        else
            window->HandleThumbnailSizeMenu(global, local);
    } catch (...) {
        return ShowCurrentException(window->GetWindow());
    }
    return noErr;
}

} // namespace

// Rotate and Thumbnail Size have no case in ToolBarEventHandler; these two handlers do their work.
// Exceptions are stopped here so that none passes into the event dispatcher.
OSStatus RotateButtonEventHandler(EventHandlerCallRef, EventRef event, void* window) {
    try {
        return PopUpButtonHandler(event, static_cast<MainWindow*>(window), true);
    } catch (...) {
        return ShowCurrentException(static_cast<MainWindow*>(window)->GetWindow());
    }
}

OSStatus ThumbnailSizeButtonEventHandler(EventHandlerCallRef, EventRef event, void* window) {
    try {
        return PopUpButtonHandler(event, static_cast<MainWindow*>(window), false);
    } catch (...) {
        return ShowCurrentException(static_cast<MainWindow*>(window)->GetWindow());
    }
}

// Dispatches the window's commands. A command that is refused, unknown or failed answers
// eventNotHandledErr, which lets other handlers try it.
OSStatus ToolBarEventHandler(EventHandlerCallRef, EventRef event, void* data) {
    auto* window = static_cast<MainWindow*>(data);
    // Keeps a command from starting inside another one, for example while the first is still
    // showing a dialog.
    if (window->fCommandBusy)
        return eventNotHandledErr;
    HICommand command{};
    if (GetEventParameter(event, kEventParamDirectObject, typeHICommand, nullptr, sizeof command, nullptr, &command))
        return eventNotHandledErr;
    // From here on each way out has to clear the flag, or the window would ignore all later
    // commands.
    window->fCommandBusy = true;
    bool handled = true;
    try {
        switch (command.commandID) {
        case kSPQToolBarTabStep1Command:
        case kSPQToolBarTabStep2Command:
        case kSPQToolBarTabStep3Command:
            // The step may refuse the change or throw; the panes switch only after it agreed, so
            // the visible pane matches the step.
            handled = window->HandleToolTabCommand(command, nullptr);
            if (handled)
                window->HandleToolBarCommand(command.commandID);
            break;
        case kSPQToolBarCheckAllCommand:
        case kSPQToolBarClearAllCommand:
        case kSPQToolBarClearPrevCommand:
        case kSPQToolBarClearNextCommand:
            window->HandleThumbnailCheck(command.commandID);
            // The checks decide how many stills an export holds, so Step 3 is brought up to date
            // with them.
            window->UpdateStep3Tab();
            break;
        case kSPQToolBarAddMovieCommand:
            window->SetMovieFile();
            break;
        case kSPQToolBarExportImageCommand:
            // The names must be stored before the folder sheet opens, because its callback uses
            // them. When one is empty, the person has seen an alert and no sheet follows.
            handled = window->HandleFolderFileName();
            if (handled)
                window->ExportImages();
            break;
        case kSPQToolBarExtractCommand:
            window->HandleUpdateStillModel();
            break;
        case kHICommandOK:
        case kHICommandCancel:
            // The answer to a caution alert arrives as a command of its own. The last handled
            // command tells which question it belongs to, and the flag whether it was OK.
            window->HandleCautionAlert(window->fPendingCommand, command.commandID == kHICommandOK);
            break;
        case kHICommandAbout:
            window->fAboutController->ShowAboutDialog();
            break;
        case kSPQToolBarHelpCommand:
            window->HandleShowHelp();
            break;
        case kHICommandQuit:
            // Without a movie no frame can be lost: the question stands alone.
            StillpickException("Do you quit the application ?",
                               window->IsMovieSet() ? "The application will be quitted." : nullptr, 1)
                .ShowCautionAlert(window->GetWindow(), "Quit", "Cancel");
            break;
        case kSPQHelpShowHideGuidanceMessage:
            window->EnableGuidanceMessage(!window->fGuidanceShown);
            break;
        default:
            handled = false;
            break;
        }
        // Stored only after the command succeeded, so a refused or failed one does not replace the
        // command that a later OK or Cancel answers.
        if (handled)
            window->fPendingCommand = command;
    } catch (const StillpickException& e) {
        // This path returns early and skips the common reset below, so it clears the flag itself.
        window->fCommandBusy = false;
        // Code 0 is Step 1's refusal, whose field validator has shown its own alert already.
        if (e.GetCode() != 0)
            e.ShowStopAlert(window->GetWindow());
        return eventNotHandledErr;
    } catch (...) {
        handled = false;
    }
    window->fCommandBusy = false;
    return handled ? OSStatus(noErr) : eventNotHandledErr;
}
