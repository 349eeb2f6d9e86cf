// The command dispatcher of the main window: the command table, the enabling of tool-bar items
// and menu commands, the confirmations replayed through the last command, the add, move and
// duplicate operations and the file sheets.
#include "cineloom/ui/app/MainWindow.h"

#include "cineloom/ui/app/CineloomConstants.h"

#include "cineloom/engine/model/NotificationCodes.h"
#include "cineloom/engine/model/PreferencesModel.h"
#include "cineloom/ui/dialogs/DialogSupport.h"
#include "cineloom/engine/export/MVModelExporter.h"
#include "cineloom/engine/model/EngineGlobals.h"
#include "cineloom/engine/model/MVModelUtility.h"
#include "cineloom/engine/model/StoryBoardItem.h"

#include "library/Foundation/CineloomException.h"
#include "library/Foundation/ExceptionReport.h"
#include "library/Foundation/FileIdentifier.h"
#include "library/Foundation/NotificationCenter.h"
#include "appleevents/AEDataModel.h"
#include "hitoolbox/Controls.h"
#include "hitoolbox/EventLoop.h"
#include "hitoolbox/Menus.h"
#include "library/Foundation/ui/SetBusyCursor.h"

#include <cmath>
#include <new>
#include <vector>

namespace {

void Post(unsigned long code) { gNotificationCenter.PostNotification(code); }

// Shared failure of the commands that work on exactly one item. It does not return, so a branch
// that calls it needs no return of its own; when the command came through ToolBarEventHandler, the
// catch there shows the message.
[[noreturn]] void ThrowOneItemError() {
    throw CineloomException("More than one item is chosen.", "Click on the button after you choose one item.", 1);
}

// Snapshot of the counts and the three selections. Each selection is a half-open range, start
// included and end left out: s0 = 2 and s1 = 5 mean items 2, 3 and 4, and equal ends mean nothing
// is selected. Dialog and model calls that want the last index therefore get the end minus 1, here
// 4.
struct Selection {
    short n = 0, m = 0;
    short s0 = 0, s1 = 0, t0 = 0, t1 = 0, a0 = 0, a1 = 0;
    bool items() const { return s0 < s1; }
    bool transitions() const { return t0 < t1; }
    bool audios() const { return a0 < a1; }
    bool anything() const { return items() || transitions() || audios(); }
};

// The values do not follow later changes. Code that alters the panes' selection goes on using the
// old ranges, while a new reading is needed to see the new ones.
Selection ReadSelection(MainWindow& window) {
    Selection s;
    s.n = window.GetModel().GetMovieCount();
    s.m = window.GetModel().GetAudioCount();
    window.Panes().GetSelectItems(s.s0, s.s1);
    window.Panes().GetSelectTransitions(s.t0, s.t1);
    window.Panes().GetSelectAudios(s.a0, s.a1, false);
    return s;
}

// Exactly one transition selected, and its type is not none.
bool OneRealTransition(MainWindow& window, const Selection& s) {
    // The count is tested before the lookup, so the model is asked just for a transition that is
    // really selected. A null answer counts as no transition.
    if (s.t1 - s.t0 != 1)
        return false;
    MVModelTransition* transition = window.GetModel().GetMovieTransition(s.t0);
    return transition && transition->GetTransitionType() != 0;
}

// Used by both the tool bar and the menu so that they agree on when Delete is offered. One
// selected item or audio lane is enough, while transitions alone count just when there is a single
// real one.
bool CanDelete(MainWindow& window, const Selection& s) {
    return s.items() || OneRealTransition(window, s) || s.audios();
}

} // namespace

// Runs one command at a time for the main window. A command that comes while another is running,
// an event without an HICommand, an unknown command and a failed one all answer
// eventNotHandledErr. fLastCommand changes just on success, which the replay of confirmations
// relies on.
OSStatus ToolBarEventHandler(EventHandlerCallRef call, EventRef event, void* data) {
    auto* window = static_cast<MainWindow*>(data);
    if (window->fCommandBusy)
        return eventNotHandledErr;
    HICommand command{};
    if (GetEventParameter(event, kEventParamDirectObject, typeHICommand, nullptr, sizeof command, nullptr, &command))
        return eventNotHandledErr;
    // Clears the busy flag at every way out, including the early returns below. Without it one
    // forgotten path would leave the window refusing all further commands.
    struct BusyGuard {
        bool& busy;
        ~BusyGuard() { busy = false; }
    } busy{window->fCommandBusy};
    window->fCommandBusy = true;
    try {
        // Comes before the command is looked at, so the controllers are closed even for a command
        // that turns out to be unknown.
        window->Panes().StopAndCloseAllControllers();
        // The More button's menu stands for the hidden item chosen in it.
        if (command.commandID == kCNLMoreToolsCommand) {
            // A result of zero means that nothing was chosen. The event then counts as handled,
            // and fLastCommand keeps its former value.
            command.commandID = window->ChooseHiddenTool();
            if (!command.commandID)
                return noErr;
        }
        switch (command.commandID) {
        case 'EDef': case 'EFmt': case 'EOpt': case 'fDML': case 'fASF': case 'f2PS': case 'fOTH': case 'fREF': {
            // These commands go to the panes first and then on along the handler chain. An answer
            // other than noErr from the chain is handed back as it is, and the command is then not
            // remembered.
            window->Panes().HandleExportCommand(command);
            const OSStatus next = CallNextEventHandler(call, event);
            if (next != noErr)
                return next;
            window->fLastCommand = command;
            return noErr;
        }
        default:
            break;
        }
        if (!window->DispatchCommand(command))
            return eventNotHandledErr;
        // Stored after the dispatch, not before. When OK arrives for a Delete question,
        // fLastCommand still holds kCNLDeleteCommand while DispatchCommand runs, so
        // HandleCautionAlert knows what was confirmed; storing first would replace it with the OK
        // command itself.
        window->fLastCommand = command;
        return noErr;
    } catch (...) {
        // A bare status from the engine or a failed allocation is shown as the program's own
        // exception would be; the command counts as not handled and is not remembered.
        window->fCommandBusy = false;
        ShowCurrentException(window->GetWindow());
        return eventNotHandledErr;
    }
}

// True means that the command is known, even if an empty selection left nothing to do; just the
// default case gives false. Failures leave as exceptions. The selection is read once at the top,
// so every case works on the state from before the command.
bool MainWindow::DispatchCommand(const HICommand& command) {
    const Selection s = ReadSelection(*this);
    switch (command.commandID) {
    case kCNLPlayCommand: {
        short item = 0, audio = -1;
        GetPlayStart(fStep, s.s0, s.s1, s.t0, s.t1, s.a0, s.a1, &item, &audio);
        fPreviewController->ShowPreviewDialog(item, audio);
        return true;
    }
    case kCNLAddMovieCommand:
        AddMovieFile();
        return true;
    case kCNLAddSoundCommand:
        AddSoundFile();
        return true;
    case kCNLTurnCommand:
        // The upper 16 bits hold the major and minor version. For example, 0x05028000 shifts to
        // 0x0502, which is below 0x0600 and throws, while 0x06008000 gives 0x0600 and passes.
        if ((MVModelUtility::GetQuickTimeVersion() >> 16) < 0x0600)
            throw CineloomException("Couldn't rotate the item because QuickTime 5 is installed.",
                                    "You need to update QuickTime 6 or later.", 1);
        if (s.items()) {
            // The first zoomed item is enough to ask. The command then ends without the dialog,
            // and HandleCautionAlert opens it if the answer is OK; with no zoomed item the dialog
            // opens at once.
            for (short i = s.s0; i < s.s1; ++i)
                if (StoryBoardItem* item = fModel.GetStoryBoardItem(i); item && item->IsZoom()) {
                    ShowConfirmation("May I rotate the chosen items ?", "The zoom settings will be deleted.", "Continue");
                    return true;
                }
            if (fRotationController->ShowRotationDialog(s.s0, short(s.s1 - 1), fWindow))
                ReCalAutoPreviewSize(&fModel, CFSTR("Preview size change by rotation. %@"), fWindow);
        }
        return true;
    case kCNLMoveLeftCommand:
    case kCNLMoveRightCommand: {
        const short offset = command.commandID == kCNLMoveLeftCommand ? -1 : 1;
        // Both moves use the ranges read before either of them. The first move changes the
        // selection in the panes, so reading the audio range again between the two could give a
        // different one.
        if (s.items())
            HandleMoveMovies(s.s0, s.s1, offset);
        if (s.audios())
            HandleMoveSounds(s.a0, s.a1, offset);
        return true;
    }
    case kCNLPropertyCommand:
        // The selection has to be a single entry of a single kind. An empty, mixed or longer one
        // falls through to the error.
        if (s.s1 - s.s0 == 1 && !s.transitions() && !s.audios())
            fPropertyController->ShowStoryBoardPropertyDialog(s.s0);
        else if (!s.items() && s.t1 - s.t0 == 1 && !s.audios())
            fPropertyController->ShowTransitionPropertyDialog(s.t0);
        else if (!s.items() && !s.transitions() && s.a1 - s.a0 == 1)
            fPropertyController->ShowAudioLanePropertyDialog(s.a0);
        else
            ThrowOneItemError();
        return true;
    case kCNLDeleteCommand:
        // Nothing is deleted here. The question is shown, this command becomes fLastCommand, and
        // HandleCautionAlert does the deletion when OK arrives.
        ShowConfirmation("May I delete the chosen items ?", "The chosen items will be deleted.", "Delete");
        return true;
    case kCNLZoomInCommand:
        fPanes.ZoomIn();
        return true;
    case kCNLZoomOutCommand:
        fPanes.ZoomOut();
        return true;
    case kCNLZoomCommand:
        if (s.items())
            fZoomController->ShowZoomDialog(s.s0, short(s.s1 - 1));
        return true;
    case kCNLExportCommand:
        ExportMovieFile();
        return true;
    case kCNLHelpCommand:
        HandleShowHelp();
        return true;
    case kCNLStep1Command:
    case kCNLStep2Command:
    case kCNLStep3Command:
    case kCNLStep4Command:
        // The tab is handled first and the tool bar second, with the same command. Other places
        // that change the step by hand make the same pair of calls.
        HandleToolTabCommand(&command);
        HandleToolBarCommand(&command);
        return true;
    case kCNLDuplicateCommand:
        // Selected transitions play no part in the choice. With both items and audio lanes
        // selected, the combined method is needed so that both sets of copies end up selected.
        if (s.items() && !s.audios())
            HandleDuplicateMovies(true);
        else if (!s.items() && s.audios())
            HandleDuplicateSounds(true);
        else if (s.items() && s.audios())
            HandleDuplicateMoviesAndSounds();
        return true;
    case kCNLSelectAllCommand:
        fPanes.SelectAll();
        return true;
    case kCNLDeselectCommand:
        fPanes.DeselectAll();
        return true;
    case kCNLSizeAutoCommand:
        // Posted just when the setting really changes; choosing the automatic size again does
        // nothing.
        if (gPreferencesModel && !gPreferencesModel->fWorkFileAutoSizing) {
            gPreferencesModel->fWorkFileAutoSizing = true;
            Post(kCNLNotificationCheckAutoPreviewSize);
        }
        return true;
    case kCNLSize320Command:
    case kCNLSize640Command:
    case kCNLSize1024Command:
    case kCNLSize352Command:
    case kCNLSize240Command: {
        if (!gPreferencesModel)
            return true;
        struct Size {
            UInt32 command;
            SInt32 width, height;
        };
        static constexpr Size kSizes[] = {{kCNLSize320Command, 320, 240},
                                          {kCNLSize640Command, 640, 480},
                                          {kCNLSize1024Command, 1024, 768},
                                          {kCNLSize352Command, 352, 288},
                                          {kCNLSize240Command, 240, 320}};
        // A fixed size always ends automatic sizing. The preferences notification follows just
        // when the width or height differs from the stored one: with 320 by 240 stored, choosing
        // 640 by 480 posts once, and choosing 320 by 240 posts nothing.
        gPreferencesModel->fWorkFileAutoSizing = false;
        for (const Size& size : kSizes)
            if (size.command == command.commandID &&
                (gPreferencesModel->fWorkFileWidth != size.width || gPreferencesModel->fWorkFileHeight != size.height)) {
                gPreferencesModel->fWorkFileWidth = size.width;
                gPreferencesModel->fWorkFileHeight = size.height;
                Post(kCNLNotificationChangePreferences);
            }
        return true;
    }
    case kCNLSizeOtherCommand:
        return true;
    case kCNLAboutCommand:
        fAboutController->ShowAboutDialog();
        return true;
    case kCNLQuitCommand:
        ShowConfirmation("Do you quit the application ?", "The application will be quitted.", "Quit");
        return true;
    case kCNLShowGuidanceCommand:
        EnableGuidanceMessage(!fGuidanceShown);
        return true;
    case kCNLOkCommand:
    case kCNLCancelCommand:
        // Refers to the command before this one, since fLastCommand has not yet been replaced by
        // OK or Cancel.
        HandleCautionAlert(&fLastCommand, command.commandID == kCNLOkCommand);
        return true;
    case kCNLOpenCommand:
    case kCNLSaveCommand:
    case kCNLSaveAsCommand:
        return true;
    // The editing dialogs.
    case kCNLTrimCommand: {
        // The tool bar enables Trim for any number of items, so the exact count is enforced here.
        if (s.s1 - s.s0 != 1 || s.transitions())
            ThrowOneItemError();
        StoryBoardItem* item = fModel.GetStoryBoardItem(s.s0);
        // A missing item is given the type none, which ends in the exception below together with
        // every type other than movie and still.
        const MVMMovieType type = item ? item->GetMovie()->GetMovieType() : kMVMMovieTypeNone;
        if (type == kMVMMovieTypeMovie)
            fTrimMovieController->ShowTrimMovieDialog(s.s0);
        else if (type == kMVMMovieTypeStill)
            fTrimStillController->ShowTrimStillDialog(s.s0);
        else
            throw CineloomException(-50, "can't happened");
        return true;
    }
    case kCNLTextCommand:
        if (s.s1 - s.s0 != 1 || s.transitions())
            ThrowOneItemError();
        fTextController.ShowTextDialog(s.s0);
        return true;
    case kCNLEffectCommand:
        if (s.items())
            fEffectController->ShowEffectDialog(s.s0, short(s.s1 - 1));
        return true;
    case kCNLTransitionCommand:
        if (s.transitions())
            fTransitionController->ShowTransitionDialog(s.t0, short(s.t1 - 1));
        return true;
    case kCNLAudioInfoCommand:
        // The whole-project case must come first. With n = 3 and m = 2 it needs items 0 to 3 and
        // audio lanes 0 to 2, ends left out. With no audio lanes at all, a fully selected
        // storyboard goes to the storyboard dialog instead, and a partial mix of items and lanes
        // is refused.
        if (s.items() && s.s0 == 0 && s.s1 == s.n && s.audios() && s.a0 == 0 && s.a1 == s.m)
            fTrimAudioController->ShowTrimAllAudioDialog();
        else if (s.items() && !s.audios())
            fTrimAudioController->ShowTrimStoryBoardAudioDialog(s.s0, short(s.s1 - 1));
        else if (!s.items() && !s.transitions() && s.audios())
            fTrimAudioController->ShowTrimAudioLaneAudioDialog(s.a0, short(s.a1 - 1));
        else
            ThrowOneItemError();
        return true;
    case kCNLPreferencesCommand:
        fPreferencesController->ShowPreferencesDialog();
        return true;
    default:
        return false;
    }
}

// Finds where the preview begins. A transition t0 leads to item t0 + 1, and the earlier start wins
// when items are selected too: t0 = 2 with s0 = 5 gives min(3, 5) = 3. Audio lanes count just when
// nothing else is selected, and then item becomes -1. With no selection, or in step 4, the preview
// starts at item 0 with audio -1.
void MainWindow::GetPlayStart(OSType step, short s0, short s1, short t0, short t1, short a0, short a1, short* item,
                              short* audio) {
    const bool items = s0 < s1, transitions = t0 < t1, audios = a0 < a1;
    *item = 0;
    *audio = -1;
    if (step == kCNLStep4Command)
        return;
    if (items && !transitions)
        *item = s0;
    else if (!items && transitions)
        *item = short(t0 + 1);
    else if (items && transitions)
        *item = std::min(short(t0 + 1), s0);
    else if (audios)
        *item = -1, *audio = a0;
}

// The exception is built for its alert and is not thrown. The call returns no answer: the choice
// comes back as an OK or Cancel command, so the caller must return without doing the work.
void MainWindow::ShowConfirmation(const char* message, const char* explanation, const char* ok) {
    CineloomException(message, explanation, 1).ShowCautionAlert(fWindow, ok, "Cancel");
}

// Carries out what a confirmation asked about. It reads the selection afresh, so it acts on what
// is selected when the answer arrives. Cancel, a null command and commands without a case here do
// nothing.
void MainWindow::HandleCautionAlert(const HICommand* lastCommand, bool ok) {
    if (!ok || !lastCommand)
        return;
    const Selection s = ReadSelection(*this);
    switch (lastCommand->commandID) {
    case kCNLDeleteCommand:
        // Items take precedence over a single transition, while audio lanes are deleted in
        // addition to either. The lane range comes from the snapshot, so clearing the item
        // selection first does not disturb it.
        if (s.items()) {
            fModel.DeleteMovie(s.s0, short(s.s1 - 1));
            // An empty range from 0 to 0 drops the selection, whose old indexes may now lie past
            // the end of the shortened storyboard.
            fPanes.SelectItems(0, 0, true, false);
            Post(kCNLNotificationChangeStoryBoard);
            ReCalAutoPreviewSize(&fModel, CFSTR("Preview size change by delete storyboard. %@"), fWindow);
        } else if (s.t1 - s.t0 == 1) {
            fModel.DeleteTransition(s.t0);
            fPanes.SelectItems(0, 0, true, false);
            Post(kCNLNotificationChangeStoryBoard);
        }
        if (s.audios()) {
            fModel.DeleteAudio(s.a0, short(s.a1 - 1));
            fPanes.SelectAudios(0, 0, true, false);
            Post(kCNLNotificationChangeStoryBoard);
        }
        // Without items the window goes back to step 1, since AdjustToolBar keeps the other tabs
        // disabled while the storyboard is empty.
        if (fModel.GetMovieCount() == 0 && fStep != kCNLStep1Command) {
            const HICommand step1{0, kCNLStep1Command, {nullptr, 0}};
            HandleToolTabCommand(&step1);
            HandleToolBarCommand(&step1);
        }
        break;
    case kCNLTurnCommand:
        // The zoom test is not repeated, because the question was about just that loss. The
        // selection is tested again, as it could be empty by now.
        if (s.items() && fRotationController->ShowRotationDialog(s.s0, short(s.s1 - 1), fWindow))
            ReCalAutoPreviewSize(&fModel, CFSTR("Preview size change by rotation. %@"), fWindow);
        break;
    case kCNLQuitCommand:
        QuitApplicationEventLoop();
        break;
    case kCNLExportCommand:
        // Repeats the export with the folder and name kept by SetExportTarget. The last argument
        // is false here and true in HandleNavigationAnswer, since this time the user has already
        // chosen to continue.
        fPanes.Export(&fExportFolder, fExportFileName, false);
        break;
    default:
        break;
    }
}

// Brings the tool bar, the step tabs and the guidance text in line with the current counts and
// selection. It has to run again after either changes, as nothing here is kept up to date by
// itself.
void MainWindow::AdjustToolBar() {
    const Selection s = ReadSelection(*this);
    const bool any = s.items() || s.audios();
    struct Rule {
        UInt32 command;
        bool enabled;
    };
    // Some conditions are wider than what DispatchCommand accepts: Trim and Text need one item and
    // Property one entry, yet they are enabled for more, and the dispatcher reports the wrong
    // count. A move is offered just when no selected range touches its end: items 1 to 3 together
    // with audio lanes 0 to 1 disable Move Left, because the lanes already start at 0.
    const Rule rules[] = {
        {kCNLPlayCommand, s.n > 0},
        {kCNLAddMovieCommand, s.n < kCNLMaxItems},
        {kCNLAddSoundCommand, s.m < kCNLMaxItems},
        {kCNLTrimCommand, s.items()},
        {kCNLTurnCommand, s.items()},
        {kCNLMoveLeftCommand, any && !(s.items() && s.s0 == 0) && !(s.audios() && s.a0 == 0)},
        {kCNLMoveRightCommand, any && !(s.items() && s.s1 == s.n) && !(s.audios() && s.a1 == s.m)},
        {kCNLPropertyCommand, s.anything()},
        {kCNLDeleteCommand, CanDelete(*this, s)},
        {kCNLZoomInCommand, fPanes.CanZoomIn()},
        {kCNLZoomOutCommand, fPanes.CanZoomOut()},
        {kCNLTextCommand, s.items()},
        {kCNLEffectCommand, s.items()},
        {kCNLZoomCommand, s.items()},
        {kCNLTransitionCommand, s.transitions()},
        {kCNLAudioInfoCommand, any},
        {kCNLExportCommand, s.n > 0},
        {kCNLHelpCommand, true},
    };
    for (const Rule& rule : rules)
        EnableToolBarCommand(rule.command, rule.enabled);
    if (s.n == 0 && fStep != kCNLStep1Command) {
        HICommand step1{0, kCNLStep1Command, {nullptr, 0}};
        ProcessHICommand(&step1);
    }
    // The three tabs after the first are usable just while the storyboard has items. The first tab
    // is left out of the loop, so step 1 can be reached even when it is empty.
    for (SInt32 id = kCNLTab1ID + 1; id <= kCNLTab1ID + 3; ++id) {
        ControlRef tab = CNLControl(fWindow, id);
        if (!tab)
            continue;
        if (s.n == 0 && IsControlEnabled(tab))
            DisableControl(tab);
        else if (s.n > 0 && !IsControlEnabled(tab))
            EnableControl(tab);
        Rect r;
        GetControlBounds(tab, &r);
        InvalWindowRect(fWindow, &r);
    }
    UpdateGuidanceMessage();
}

// A null menu reference makes the Menu Manager look the command up across the menus, so no menu
// handle is needed. In step 4 the commands that edit or change the selection are turned off,
// whatever is selected.
void MainWindow::AdjustMenus() {
    const Selection s = ReadSelection(*this);
    auto enable = [](MenuCommand command, bool on) {
        on ? EnableMenuCommand(nullptr, command) : DisableMenuCommand(nullptr, command);
    };
    for (MenuCommand c : {kCNLAboutCommand, kCNLPreferencesCommand, kCNLQuitCommand, kCNLOpenCommand,
                          kCNLSaveCommand, kCNLSaveAsCommand})
        EnableMenuCommand(nullptr, c);
    const bool step4 = fStep == kCNLStep4Command;
    enable(kCNLDeleteCommand, !step4 && CanDelete(*this, s));
    enable(kCNLSelectAllCommand, !step4);
    enable(kCNLDeselectCommand, !step4 && s.anything());
    enable(kCNLDuplicateCommand, !step4 && (s.items() || s.audios()));
    enable(kCNLZoomInCommand, fPanes.CanZoomIn());
    enable(kCNLZoomOutCommand, fPanes.CanZoomOut());
    enable(kCNLPropertyCommand, s.anything());
    const MenuCommand sizes[] = {kCNLSizeOtherCommand, kCNLSizeAutoCommand, kCNLSize320Command, kCNLSize640Command,
                                 kCNLSize1024Command,  kCNLSize352Command,  kCNLSize240Command};
    for (MenuCommand c : sizes) {
        EnableMenuCommand(nullptr, c);
        // All size marks are removed before one is set below, so the mark of an earlier choice
        // cannot stay beside the new one.
        SetMenuCommandMark(nullptr, c, noMark);
    }
    MenuCommand marked = 0;
    if (gPreferencesModel) {
        if (gPreferencesModel->fWorkFileAutoSizing) {
            marked = kCNLSizeAutoCommand;
        } else if (gPreferencesModel->fWorkFileHeight > 0) {
            const double r = double(gPreferencesModel->fWorkFileWidth) / double(gPreferencesModel->fWorkFileHeight);
            // The mark follows the shape first and the width second. 352 by 288 gives 1.2222,
            // which is 11/9, and 240 by 320 gives 0.75. For 4:3, widths 640 and 1024 have their
            // own entries and every other width marks the 320 entry. The tolerance of 0.001
            // absorbs rounding in the division.
            if (std::fabs(r - 4.0 / 3.0) < 0.001)
                marked = gPreferencesModel->fWorkFileWidth == 640    ? kCNLSize640Command
                         : gPreferencesModel->fWorkFileWidth == 1024 ? kCNLSize1024Command
                                                                     : kCNLSize320Command;
            else if (std::fabs(r - 11.0 / 9.0) < 0.001)
                marked = kCNLSize352Command;
            else if (std::fabs(r - 0.75) < 0.001)
                marked = kCNLSize240Command;
        }
    }
    if (marked)
        SetMenuCommandMark(nullptr, marked, checkMark);
    EnableMenuCommand(nullptr, kCNLShowGuidanceCommand);
}

// Adds files at a given position, or after the selected items if none is given, or at the end if
// nothing is selected. Afterwards the new items are the selection, which is also where a further
// add without a position would continue.
void MainWindow::HandleOpenMovies(FSRef* files, short count, short position, bool clearAudioSelection) {
    short s0 = 0, s1 = 0;
    fPanes.GetSelectItems(s0, s1);
    if (position == kCNLPositionIsNotSpecified)
        position = s0 < s1 ? s1 : short(-1);
    SetBusyCursor busy;
    const short oldCount = fModel.GetMovieCount();
    // A negative position tells the model to append, but the selection needs a real index. With 5
    // items and none selected, position is -1 and p is 5, so 2 added files select 5 to 7; with
    // items 1 to 3 selected, both are 3 and the new range is 3 to 5.
    const short p = position < 0 ? oldCount : position;
    short width = 0, height = 0;
    fPanes.GetThumbnailSize(width, height);
    try {
        const short added = fModel.AddStoryBoard(count, files, position, fWindow, true, width, height);
        Post(kCNLNotificationChangeStoryBoard);
        fPanes.SelectItems(p, short(p + added), true, clearAudioSelection);
        ReCalAutoPreviewSize(&fModel, CFSTR("Preview size change by add storyboard. %@"), fWindow);
    } catch (const MVModelException&) {
        // The model may have taken some files before it failed. The growth of the count tells how
        // many, so these are announced and selected before the exception goes on to the caller.
        Post(kCNLNotificationChangeStoryBoard);
        fPanes.SelectItems(p, short(p + fModel.GetMovieCount() - oldCount), true, clearAudioSelection);
        throw;
    }
}

// The audio counterpart of HandleOpenMovies, with the same rules for position and for a partly
// failed add. It leaves the preview size alone.
void MainWindow::HandleOpenSounds(FSRef* files, short count, short position, bool clearItemSelection) {
    short a0 = 0, a1 = 0;
    fPanes.GetSelectAudios(a0, a1, false);
    if (position == kCNLPositionIsNotSpecified)
        position = a0 < a1 ? a1 : short(-1);
    SetBusyCursor busy;
    const short oldCount = fModel.GetAudioCount();
    const short p = position < 0 ? oldCount : position;
    try {
        const short added = fModel.AddAudioLane(count, files, position, nullptr, false);
        Post(kCNLNotificationChangeStoryBoard);
        fPanes.SelectAudios(p, short(p + added), true, clearItemSelection);
    } catch (const MVModelException&) {
        Post(kCNLNotificationChangeStoryBoard);
        fPanes.SelectAudios(p, short(p + fModel.GetAudioCount() - oldCount), true, clearItemSelection);
        throw;
    }
}

void MainWindow::HandleMoveMovies(short first, short end, short offset) {
    // A move that would leave the list is dropped as a whole, not shortened. With 5 items, moving
    // 3 to 5 right by 1 gives 6, which is more than 5, so nothing changes. An empty range or a
    // zero offset also ends here, without a notification.
    if (first >= end || offset == 0 || (offset < 0 && first + offset < 0) ||
        (offset > 0 && end + offset > fModel.GetMovieCount()))
        return;
    fModel.ShiftMovie(first, short(end - 1), offset);
    Post(kCNLNotificationChangeStoryBoard);
    // The selection travels with the moved items, so repeating the command moves the same ones
    // again.
    fPanes.SelectItems(short(first + offset), short(end + offset), true, true);
}

void MainWindow::HandleMoveSounds(short first, short end, short offset) {
    if (first >= end || offset == 0 || (offset < 0 && first + offset < 0) ||
        (offset > 0 && end + offset > fModel.GetAudioCount()))
        return;
    fModel.ShiftAudio(first, short(end - 1), offset);
    Post(kCNLNotificationChangeStoryBoard);
    fPanes.SelectAudios(short(first + offset), short(end + offset), true, true);
}

// Puts the copies right behind the originals and selects them. With items 1 to 3 selected the
// model gets first 1, last 2 and target 3, and two copies give the selection 3 to 5. The selection
// must not be empty, which DispatchCommand checks before the call.
void MainWindow::HandleDuplicateMovies(bool clearAudioSelection) {
    short s0 = 0, s1 = 0;
    fPanes.GetSelectItems(s0, s1);
    const short oldCount = fModel.GetMovieCount();
    try {
        const short d = fModel.DupMovie(s0, short(s1 - 1), s1, fWindow, true, 0);
        Post(kCNLNotificationChangeStoryBoard);
        fPanes.SelectItems(s1, short(s1 + d), true, clearAudioSelection);
        ReCalAutoPreviewSize(&fModel, CFSTR("Preview size change by duplicate storyboard. %@"), fWindow);
    } catch (const CineloomException&) {
        Post(kCNLNotificationChangeStoryBoard);
        // The returned number is lost when the model throws, so the copies that were made are
        // counted by the growth of the storyboard.
        fPanes.SelectItems(s1, short(s1 + fModel.GetMovieCount() - oldCount), true, clearAudioSelection);
        ReCalAutoPreviewSize(&fModel, CFSTR("Preview size change by duplicate storyboard. %@"), fWindow);
        throw;
    }
}

// Works as HandleDuplicateMovies does, on the audio lanes. It too expects a selection that is not
// empty.
void MainWindow::HandleDuplicateSounds(bool clearItemSelection) {
    short a0 = 0, a1 = 0;
    fPanes.GetSelectAudios(a0, a1, false);
    const short oldCount = fModel.GetAudioCount();
    try {
        const short d = fModel.DupAudio(a0, short(a1 - 1), a1, fWindow, true, 0);
        Post(kCNLNotificationChangeStoryBoard);
        fPanes.SelectAudios(a1, short(a1 + d), true, clearItemSelection);
    } catch (const CineloomException&) {
        Post(kCNLNotificationChangeStoryBoard);
        fPanes.SelectAudios(a1, short(a1 + fModel.GetAudioCount() - oldCount), true, clearItemSelection);
        throw;
    }
}

void MainWindow::HandleDuplicateMoviesAndSounds() {
    short s0 = 0, s1 = 0, a0 = 0, a1 = 0;
    fPanes.GetSelectItems(s0, s1);
    fPanes.GetSelectAudios(a0, a1, false);
    const short oldMovies = fModel.GetMovieCount(), oldAudios = fModel.GetAudioCount();
    // Shared by success and failure. The order and the last arguments matter: selecting the items
    // clears the old audio selection, and selecting the lanes must then pass false, or the items
    // just selected would be dropped again.
    auto select = [&](short movies, short audios) {
        Post(kCNLNotificationChangeStoryBoard);
        fPanes.SelectItems(s1, short(s1 + movies), true, true);
        fPanes.SelectAudios(a1, short(a1 + audios), true, false);
        ReCalAutoPreviewSize(&fModel, CFSTR("Preview size change by duplicate storyboard. %@"), fWindow);
    };
    try {
        short movies = 0, audios = 0;
        fModel.DupMovieAndAudio(s0, short(s1 - 1), s1, &movies, a0, short(a1 - 1), a1, &audios, fWindow, true);
        select(movies, audios);
    } catch (const CineloomException&) {
        // Each list is measured on its own, since the failure may have come after a different
        // number of copies in each.
        select(short(fModel.GetMovieCount() - oldMovies), short(fModel.GetAudioCount() - oldAudios));
        throw;
    }
}

void MainWindow::AddMovieFile() {
    SelectAndOpenFiles(gFileIdentifier.GetImageOrMovieFileNavObjectFilter(), fMovieNavEventUPP);
}

void MainWindow::AddSoundFile() {
    SelectAndOpenFiles(gFileIdentifier.GetAudioFileNavObjectFilter(), fSoundNavEventUPP);
}

// Opens the file dialog as a sheet on the main window. The call returns before the user has
// answered, so the files are added later, by the event callback, which receives this window as its
// user data.
void MainWindow::SelectAndOpenFiles(NavObjectFilterUPP filter, NavEventUPP eventProc) {
    NavDialogCreationOptions options{};
    if (OSStatus err = NavGetDefaultDialogCreationOptions(&options))
        throw CineloomException(err, nullptr);
    options.optionFlags = kNavAllowMultipleFiles;
    options.modality = kWindowModalityWindowModal;
    options.parentWindow = fWindow;
    NavDialogRef dialog = nullptr;
    // A failed creation may still have left a dialog behind, which is disposed of before the error
    // is thrown.
    if (OSStatus err = NavCreateGetFileDialog(&options, nullptr, eventProc, nullptr, filter, this, &dialog)) {
        if (dialog)
            NavDialogDispose(dialog);
        throw CineloomException(err, nullptr);
    }
    // Once the sheet runs, the callback disposes of it at terminate. If it could not start, that
    // duty stays here.
    if (NavDialogRun(dialog) != noErr)
        NavDialogDispose(dialog);
}

void MainWindow::ExportMovieFile() {
    NavDialogCreationOptions options{};
    if (OSStatus err = NavGetDefaultDialogCreationOptions(&options))
        throw CineloomException(err, nullptr);
    options.optionFlags |= kNavPreserveSaveFileExtension;
    options.modality = kWindowModalityWindowModal;
    options.parentWindow = fWindow;
    CFStringRef untitled = CreateLocalizedCFString("untitled");
    CFStringRef extension = fPanes.GetFileNameExtension();
    // The format puts nothing between the two parts, so the extension must bring its own dot. A
    // missing part counts as empty text.
    CFStringRef name = CFStringCreateWithFormat(nullptr, nullptr, CFSTR("%@%@"), untitled ? untitled : CFSTR(""),
                                                extension ? extension : CFSTR(""));
    // The name is a new string, so both parts can be released once it exists. The extension is
    // released too, which means GetFileNameExtension has to hand over a reference of its own.
    if (untitled)
        CFRelease(untitled);
    if (extension)
        CFRelease(extension);
    options.saveFileName = name;
    NavDialogRef dialog = nullptr;
    // Takes the same callback as the movie sheet. The two are told apart later by the user's
    // action, Open or Save As.
    const OSStatus err = NavCreatePutFileDialog(&options, fPanes.GetFileType(), fPanes.GetCreatorType(),
                                                fMovieNavEventUPP, this, &dialog);
    if (name)
        CFRelease(name);
    if (err) {
        if (dialog)
            NavDialogDispose(dialog);
        throw CineloomException(err, nullptr);
    }
    if (NavDialogRun(dialog) != noErr)
        NavDialogDispose(dialog);
}

namespace {

// The chosen items of an Open answer, or the folder and name of a Save As answer.
void HandleNavigationAnswer(MainWindow* window, NavCBRecPtr params, bool movies) {
    // Turns a finished sheet into an add or an export. Any other action, such as a cancel, does
    // nothing, and errors are thrown for NavigationCallback to show.
    NavReplyRecord reply{};
    const OSStatus err = NavDialogGetReply(params->context, &reply);
    // The reply is disposed of on every path, including the exceptions thrown by an add or an
    // export.
    struct ReplyGuard {
        NavReplyRecord* reply;
        ~ReplyGuard() { NavDisposeReply(reply); }
    } guard{&reply};
    if (err != noErr)
        return;
    const NavUserAction action = NavDialogGetUserAction(params->context);
    if (action == kNavUserActionOpen) {
        std::vector<FSRef> files = CopyFSRefList(&reply.selection);
        if (files.empty())
            return;
        // CopyFSRefList already refuses more than 4096 files, so this limit just keeps the
        // narrowing to short within range.
        const short count = short(std::min<size_t>(files.size(), 32767));
        // The files the add leaves out are named in its warning, as for files from outside.
        window->GetModel().ClearSkippedFiles();
        try {
            if (movies)
                window->HandleOpenMovies(files.data(), count, MainWindow::kCNLPositionIsNotSpecified, true);
            else
                window->HandleOpenSounds(files.data(), count, MainWindow::kCNLPositionIsNotSpecified, true);
        } catch (FoundationException& e) {
            // The names of the skipped files are attached while the exception is on its way, and
            // the same exception then goes on to the callback, which shows it.
            NameSkippedFiles(e, {{e.GetCode(), window->GetModel().GetSkippedFiles()}});
            throw;
        }
    } else if (action == kNavUserActionSaveAs && movies) {
        std::vector<FSRef> folder = CopyFSRefList(&reply.selection);
        if (folder.empty() || !reply.saveFileName)
            throw CineloomException(paramErr, nullptr);
        // Must precede the export. If that stops with a play-time warning and the user continues,
        // HandleCautionAlert exports again from the stored folder and name, when this reply is
        // long gone.
        window->SetExportTarget(folder.front(), reply.saveFileName);
        window->Panes().Export(&folder.front(), reply.saveFileName, true);
    }
}

// Both ends of the range belong to it: 1022 and 1031 ask whether to continue, while 1032 gets a
// plain stop alert.
bool IsPlayTimeWarning(long code) { return (code >= 1022 && code <= 1031) || code == 1041 || code == 1042; }

} // namespace

void MainWindow::SetExportTarget(const FSRef& folder, CFStringRef name) {
    fExportFolder = folder;
    // Copied before the old name is released, so passing in fExportFileName itself would still
    // work. The window owns the copy, which therefore outlives the reply that the name came from.
    CFStringRef copy = CFStringCreateCopy(nullptr, name);
    if (fExportFileName)
        CFRelease(fExportFileName);
    fExportFileName = copy;
}

namespace {

// Both sheets' callbacks: the dialog goes at terminate; an answer is taken as Open (movies or
// sounds) or Save As (the export); an export's play-time warning asks whether to go on.
void NavigationCallback(NavEventCallbackMessage message, NavCBRecPtr params, MainWindow* window, bool movies) {
    // No exception may leave this function, since the caller is the system's navigation code and
    // not this program. Each one ends as an alert on the window.
    try {
        if (message == kNavCBTerminate) {
            NavDialogDispose(params->context);
            return;
        }
        if (message == kNavCBUserAction)
            HandleNavigationAnswer(window, params, movies);
    } catch (const CineloomException& e) {
        // Continue comes back as an OK command. The Export command that opened the sheet is still
        // fLastCommand then, unless another command has run since, and so the export is the one
        // replayed.
        if (movies && IsPlayTimeWarning(e.GetCode()))
            e.ShowCautionAlert(window->GetWindow(), "Continue", "Cancel");
        else
            e.ShowStopAlert(window->GetWindow());
    } catch (...) {
        ShowCurrentException(window->GetWindow());
    }
}

} // namespace

// Serves both the movie sheet and the export sheet. The user data must be the MainWindow pointer
// given when the dialog was created, as the cast has no way to check it.
void MovieFileNavEventCallBack(NavEventCallbackMessage message, NavCBRecPtr params, void* data) {
    NavigationCallback(message, params, static_cast<MainWindow*>(data), true);
}

// Passing false sends chosen files to HandleOpenSounds, and also rules out the Save As branch and
// the question about play time.
void SoundFileNavEventCallBack(NavEventCallbackMessage message, NavCBRecPtr params, void* data) {
    NavigationCallback(message, params, static_cast<MainWindow*>(data), false);
}
