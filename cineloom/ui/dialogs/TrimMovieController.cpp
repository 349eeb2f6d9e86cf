/*
 * Runs an app-modal dialog that edits one storyboard item's play range in place while a saved copy
 * waits for Cancel. Opening builds a preview of the whole source and hands it to the movie box and
 * the trimming bar; commands from the window then copy the bar's points into the item, accept them
 * or put the old range back. Accepting can take two passes, because a range that cuts something
 * raises a caution whose buttons send the same commands as the dialog's own. Init must have
 * succeeded before the dialog is shown.
 */
#include "cineloom/ui/dialogs/TrimMovieController.h"

#include "cineloom/ui/dialogs/TrimDialogSupport.h"

#include "cineloom/engine/model/NotificationCodes.h"

#include "library/Foundation/CineloomException.h"
#include "library/Foundation/NotificationCenter.h"
#include "library/Foundation/ui/SetBusyCursor.h"

#include <cmath>
#include <new>

namespace {

// Every control that SetPreviewArea fits or moves has to be listed here, since its new place is
// worked out from the bounds recorded for it.
const std::vector<SInt32> kControls = {
    kCNLTrimMovieMovieBoxCtlID,           kCNLTrimMovieMovieControllerCtlID,
    kCNLTrimMovieMovieInformationBoxCtlID, kCNLTrimMovieTrimBarCtlID,
    kCNLTrimMovieDurationStaticTextCtlID, kCNLTrimMovieDurationTitleCtlID,
    kCNLTrimMovieOkCtlID,                 kCNLTrimMovieCancelCtlID};

} // namespace

TrimMovieController::TrimMovieController(CineloomModel* model, MVModelExporter* exporter)
    : fModel(model), fExporter(exporter) {}

// The bar goes before the movie box it was given, and the box before the movie it shows; the
// window goes last, as both views were built on it. Members start as null, so this also cleans up
// after an Init that threw halfway.
TrimMovieController::~TrimMovieController() {
    DisposeEventHandlerUPP(fEventHandlerUPP);
    delete fTrimmingBar;
    delete fMovieBox;
    if (fPreviewMovie)
        DisposeMovie(fPreviewMovie);
    delete fSavedPlayTime;
    if (fWindow)
        DisposeWindow(fWindow);
}

// The layout is recorded while the controls still have their original bounds, and the movie box is
// built before the bar, which takes a pointer to it. A failed allocation is reported as
// memFullErr.
void TrimMovieController::Init() {
    ThrowIfError(CreateDialogWindow("trimDialog", "TrimMovieDialog", &fWindow));
    fSavedPlayTime = new (std::nothrow) MVModelPlayTime;
    if (!fSavedPlayTime)
        throw CineloomException(memFullErr, nullptr);
    fLayout.Record(fWindow, kControls);
    fMovieBox = new (std::nothrow)
        MovieBoxView(fWindow, kCNLTrimMovieMovieBoxCtlID, kCNLTrimMovieMovieInformationBoxCtlID,
                     false, false, false, true);
    if (!fMovieBox)
        throw CineloomException(memFullErr, nullptr);
    fMovieBox->Init();
    fTrimmingBar = new (std::nothrow) TrimmingBarView(fWindow, kCNLTrimMovieTrimBarCtlID, fMovieBox);
    if (!fTrimmingBar)
        throw CineloomException(memFullErr, nullptr);
    fTrimmingBar->Init();
    fEventHandlerUPP = NewEventHandlerUPP(TrimMovieDialogEventHandler);
    if (!fEventHandlerUPP)
        throw CineloomException(memFullErr, nullptr);
    const EventTypeSpec command{kEventClassCommand, kEventCommandProcess};
    ThrowIfError(InstallEventHandler(GetWindowEventTarget(fWindow), fEventHandlerUPP, 1, &command,
                                this, nullptr));
}

// Returns after the modal loop has ended. If opening fails once the window is up, the dialog is
// hidden first, so that neither the window nor the preview movie stays behind when the exception
// goes on to the caller.
void TrimMovieController::ShowTrimMovieDialog(short item) {
    fItem = item;
    try {
        Open();
    } catch (...) {
        if (fWindow && IsWindowVisible(fWindow))
            HideTrimMovieDialog();
        throw;
    }
}

// Opening passes false for draw because the window is not shown yet; a change of the range passes
// true so that the new length appears at once.
void TrimMovieController::SetLengthText(double seconds, bool draw) {
    ControlRef text = CNLControl(fWindow, kCNLTrimMovieDurationStaticTextCtlID);
    SetControlText(text, TrimLengthText(seconds));
    if (draw && text)
        Draw1Control(text);
}

void TrimMovieController::Open() {
    if (fItem < 0 || fItem >= fModel->GetMovieCount())
        throw MVModelException(kCNLBadRangeCode, "ShowTrimMovieDialog");
    fCutWarningShown = false;
    StoryBoardItem* item = fModel->GetStoryBoardItem(fItem);
    MVModelPlayTime* play = item->GetPlayTime();
    *fSavedPlayTime = *play;
    SetLengthText(play->GetPlayEndTime() - play->GetPlayStartTime(), false);
    if (OSStatus err = SetPreviewArea())
        throw MVModelException(err, "ShowTrimMovieDialog");
    {
        // The preview spans the whole source, with the item's rotation, zoom and sound; the
        // item's own range comes back whether the build succeeds or not.
        SetBusyCursor busy;
        // The exporter is given only the item's index, so the item itself must carry the full
        // range during the build. An item playing 2.0 to 5.0 of a 10 second source is built as 0
        // to 10 and then set back to 2.0 to 5.0.
        play->SetPlayStartTime(0.0);
        play->SetPlayEndTime(item->GetMovie()->GetMovieDuration());
        try {
            fPreviewMovie = fExporter->MakePlayTimePreviewMovie(fItem);
        } catch (...) {
            *play = *fSavedPlayTime;
            throw;
        }
        *play = *fSavedPlayTime;
    }
    for (SInt32 id : {kCNLTrimMovieMovieInformationBoxCtlID, kCNLTrimMovieTrimBarCtlID})
        if (ControlRef c = CNLControl(fWindow, id))
            SetControlVisibility(c, true, true);
    ShowWindow(fWindow);
    fMovieBox->SetMovie(fPreviewMovie, 0.0, false);
    // The bar must take up the new movie before it gets the in and out points, which are times
    // within that movie.
    fTrimmingBar->MovieChanged();
    fTrimmingBar->SetInOutPoint(play->GetPlayStartTime(), play->GetPlayEndTime());
    ShowItemMarks(fMovieBox, item);
    RunAppModalLoopForWindow(fWindow);
}

// The movie box lets go of the movie before it is disposed of, and the bar is told of the change.
// Clearing the pointer afterwards keeps a second call or the destructor from disposing of it
// twice.
void TrimMovieController::HideTrimMovieDialog() {
    if (fWindow) {
        QuitAppModalLoopForWindow(fWindow);
        HideWindow(fWindow);
        fLayout.Restore();
    }
    if (fMovieBox)
        fMovieBox->SetMovie(nullptr, 0.0, false);
    if (fTrimmingBar)
        fTrimmingBar->MovieChanged();
    if (fPreviewMovie)
        DisposeMovie(fPreviewMovie);
    fPreviewMovie = nullptr;
}

// Writes straight into the item's play time, without SetMovieTime or a notification, which is why
// Cancel needs the saved copy.
OSStatus TrimMovieController::ItemDataChange() {
    StoryBoardItem* item = fModel->GetStoryBoardItem(fItem);
    MVModelPlayTime* play = item->GetPlayTime();
    const double duration = item->GetMovie()->GetMovieDuration();
    double in = 0, out = 0;
    fTrimmingBar->GetInOutPoint(in, out);
    // Points within 0.01 of either end of the source become that end: with a 12.4 second source,
    // an out point of 12.395 is stored as 12.4.
    if (std::fabs(in) < 0.01)
        in = 0.0;
    if (std::fabs(out - duration) < 0.01)
        out = duration;
    // Differences under a thousandth of a second count as no move, so rounding in the bar's values
    // does not rewrite the item.
    const bool startMoved = std::fabs(in - play->GetPlayStartTime()) >= 0.001;
    const bool endMoved = std::fabs(out - play->GetPlayEndTime()) >= 0.001;
    if (!startMoved && !endMoved)
        return noErr;
    SetLengthText(out - in, true);
    if (startMoved)
        play->SetPlayStartTime(in);
    if (endMoved)
        play->SetPlayEndTime(out);
    // Asked after the new times are stored, so the mark reflects the new range.
    fMovieBox->SetTrimmingMark(item->IsTrim());
    return noErr;
}

// The first pass stores the range and, if it cuts something, shows the caution and returns with
// the flag set. The caution's OK comes back here; with the flag set, this pass clips and posts the
// change. A range that cuts nothing finishes in one pass.
OSStatus TrimMovieController::ItemOkButton() {
    MVModelPlayTime chosen = *fModel->GetStoryBoardItem(fItem)->GetPlayTime();
    fModel->SetMovieTime(fItem, fItem, &chosen, 0);
    // The check takes no range of its own and looks at the model, so it has to follow
    // SetMovieTime.
    const bool cut = IsItemRangeCut(fModel, fItem);
    if (!fCutWarningShown && cut) {
        fCutWarningShown = true;
        ShowTrimCaution(fWindow);
        return noErr;
    }
    fCutWarningShown = false;
    if (cut)
        fModel->AdjustMovieTrim(fItem, fItem);
    gNotificationCenter.PostNotification(kCNLNotificationChangeStoryBoard);
    return noErr;
}

// Undoes the bar's edits and also a range that OK stored before its caution was declined.
OSStatus TrimMovieController::ItemCancelButton() {
    *fModel->GetStoryBoardItem(fItem)->GetPlayTime() = *fSavedPlayTime;
    return noErr;
}

// The first list is fitted along with the box, the second only moves up by the height the box
// lost, and the window shortens to match.
OSStatus TrimMovieController::SetPreviewArea() {
    return FitTrimPreviewArea(fLayout, kCNLTrimMovieMovieBoxCtlID,
                              {kCNLTrimMovieMovieControllerCtlID,
                               kCNLTrimMovieMovieInformationBoxCtlID, kCNLTrimMovieTrimBarCtlID},
                              {kCNLTrimMovieDurationStaticTextCtlID, kCNLTrimMovieDurationTitleCtlID,
                               kCNLTrimMovieOkCtlID, kCNLTrimMovieCancelCtlID},
                              true);
}

OSStatus TrimMovieDialogEventHandler(EventHandlerCallRef, EventRef event, void* data) {
    auto* controller = static_cast<TrimMovieController*>(data);
    return RunDialogHandler(controller->GetWindow(), [&]() -> OSStatus {
        HICommand command{};
        if (!CommandOf(event, &command))
            return eventNotHandledErr;
        switch (command.commandID) {
        case 'ok  ':
            // ItemOkButton returns noErr in both cases, so the flag is what tells a finished OK
            // from one waiting on the caution.
            controller->ItemOkButton();
            if (!controller->IsCutWarningShown())
                controller->HideTrimMovieDialog();
            return noErr;
        case 'not!':
            // With the caution up, this is its Cancel: only the flag is dropped, and the dialog
            // stays open with the chosen range.
            if (controller->IsCutWarningShown()) {
                controller->ClearCutWarning();
                return noErr;
            }
            controller->ItemCancelButton();
            controller->HideTrimMovieDialog();
            return noErr;
        case 'TrMS':
            controller->ItemDataChange();
            return noErr;
        default:
            return eventNotHandledErr;
        }
    });
}
