// The commands of the editing dialogs: trimming ('Trim', 'aInf'), transitions ('Tran'),
// filter effects ('Efct'), text ('Text') and the preferences dialog ('pref').
#include "MainWindow.h"

#include "CineloomConstants.h"

#include "model/StoryBoardItem.h"

#include "Foundation/CineloomException.h"

namespace {

// Raised whenever a command's selection does not suit it, so callers need no return after it.
[[noreturn]] void ThrowOneItemError() {
    throw CineloomException("More than one item is chosen.", "Click on the button after you choose one item.", 1);
}

} // namespace

// Selections are half-open ranges: item 4 alone gives s0 = 4 and s1 = 5. The dialogs that take a
// range want the last index itself, hence the s1 - 1. False means only that the command is not one
// of these; a true result may also mean that nothing suitable was selected and no dialog opened,
// as for effects and transitions.
bool MainWindow::DispatchEditingDialogCommand(const HICommand& command) {
    short s0 = 0, s1 = 0, t0 = 0, t1 = 0, a0 = 0, a1 = 0;
    fPanes.GetSelectItems(s0, s1);
    fPanes.GetSelectTransitions(t0, t1);
    fPanes.GetSelectAudios(a0, a1, false);
    const bool items = s0 < s1, transitions = t0 < t1, audios = a0 < a1;
    switch (command.commandID) {
    case kCNLTrimCommand: {
        // Needs exactly one item and no transition; a stale index gives a null item, which falls
        // through to the -50 below.
        if (s1 - s0 != 1 || transitions)
            ThrowOneItemError();
        StoryBoardItem* item = fModel.GetStoryBoardItem(s0);
        const MVMMovieType type = item ? item->GetMovie()->GetMovieType() : kMVMMovieTypeNone;
        if (type == kMVMMovieTypeMovie)
            fTrimMovieController.ShowTrimMovieDialog(s0);
        else if (type == kMVMMovieTypeStill)
            fTrimStillController.ShowTrimStillDialog(s0);
        else
            throw CineloomException(-50, "can't happened");
        return true;
    }
    case kCNLTextCommand:
        if (s1 - s0 != 1 || transitions)
            ThrowOneItemError();
        fTextController.ShowTextDialog(s0);
        return true;
    case kCNLEffectCommand:
        if (items)
            fEffectController.ShowEffectDialog(s0, short(s1 - 1));
        return true;
    case kCNLTransitionCommand:
        if (transitions)
            fTransitionController.ShowTransitionDialog(t0, short(t1 - 1));
        return true;
    case kCNLAudioInfoCommand:
        // The whole movie is tested first: with 5 items and 2 sounds, the ranges 0 to 5 and 0 to 2
        // open the dialog for everything. A mix of some items and some sounds fits no branch and
        // is refused. Without any sound, selecting all items takes the second branch.
        if (items && s0 == 0 && s1 == fModel.GetMovieCount() && audios && a0 == 0 && a1 == fModel.GetAudioCount())
            fTrimAudioController.ShowTrimAllAudioDialog();
        else if (items && !audios)
            fTrimAudioController.ShowTrimStoryBoardAudioDialog(s0, short(s1 - 1));
        else if (!items && !transitions && audios)
            fTrimAudioController.ShowTrimAudioLaneAudioDialog(a0, short(a1 - 1));
        else
            ThrowOneItemError();
        return true;
    case kCNLPreferencesCommand:
        fPreferencesController.ShowPreferencesDialog();
        return true;
    default:
        return false;
    }
}
