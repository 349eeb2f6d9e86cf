/*
 * Runs an app-modal dialog that sets how long one still item plays, from a number field with
 * little arrows. Each accepted change goes straight into the item's play time and the preview
 * movie is built anew from it, while a saved copy lets Cancel go back. OK reads the field again,
 * stores the length through the model and may need a second pass when the new range cuts
 * something. Init must have succeeded first, since the field's validator, the arrows and the
 * recorded layout come from it.
 */
#include "cineloom/ui/dialogs/TrimStillController.h"

#include "cineloom/ui/dialogs/DialogSupport.h"
#include "cineloom/ui/dialogs/TrimDialogSupport.h"

#include "cineloom/engine/model/NotificationCodes.h"

#include "library/Foundation/CineloomException.h"
#include "library/Foundation/NotificationCenter.h"
#include "library/Foundation/ui/SetBusyCursor.h"

#include <cmath>
#include <new>

namespace {

// Limits in seconds, shared by the validator, the arrows and both places that read the field, so
// that they agree on what is allowed.
constexpr double kShortest = 0.5;
constexpr double kLongest = 99.5;
constexpr double kStep = 0.5;

const std::vector<SInt32> kControls = {
    kCNLTrimStillMovieBoxCtlID,        kCNLTrimStillMovieControllerCtlID,
    kCNLTrimStillMovieInformationBoxCtlID, kCNLTrimStillDurationTextBoxCtlID,
    kCNLTrimStillDurationLittleArrowsCtlID, kCNLTrimStillDurationTitleCtlID,
    kCNLTrimStillOkCtlID,              kCNLTrimStillCancelCtlID};

} // namespace

TrimStillController::TrimStillController(CineloomModel* model, MVModelExporter* exporter)
    : fModel(model), fExporter(exporter) {}

// The validator, the arrows and the movie box were all built on the window, so they go before it.
// The movie is still set here only if the dialog was not hidden.
TrimStillController::~TrimStillController() {
    DisposeEventHandlerUPP(fEventHandlerUPP);
    delete fValidator;
    delete fArrows;
    delete fMovieBox;
    if (fPreviewMovie)
        DisposeMovie(fPreviewMovie);
    delete fSavedPlayTime;
    if (fWindow)
        DisposeWindow(fWindow);
}

// Records the layout before anything can move the controls. If a step throws, what was already
// made stays in the members for the destructor to release.
void TrimStillController::Init() {
    ThrowIfError(CreateDialogWindow("trimDialog", "TrimStillDialog", &fWindow));
    fSavedPlayTime = new (std::nothrow) MVModelPlayTime;
    if (!fSavedPlayTime)
        throw CineloomException(memFullErr, nullptr);
    fLayout.Record(fWindow, kControls);
    fMovieBox = new (std::nothrow)
        MovieBoxView(fWindow, kCNLTrimStillMovieBoxCtlID, kCNLTrimStillMovieInformationBoxCtlID,
                     false, false, false, true);
    if (!fMovieBox)
        throw CineloomException(memFullErr, nullptr);
    fMovieBox->Init();
    fEventHandlerUPP = NewEventHandlerUPP(TrimStillDialogEventHandler);
    if (!fEventHandlerUPP)
        throw CineloomException(memFullErr, nullptr);
    const EventTypeSpec command{kEventClassCommand, kEventCommandProcess};
    ThrowIfError(InstallEventHandler(GetWindowEventTarget(fWindow), fEventHandlerUPP, 1, &command,
                                this, nullptr));
    fValidator = new (std::nothrow) NumericFieldValidator(
        fWindow, kCNLTrimStillDurationTextBoxCtlID, kShortest, kLongest, false, nullptr, nullptr);
    if (!fValidator)
        throw CineloomException(memFullErr, nullptr);
    fValidator->Init();
    fArrows = new (std::nothrow)
        LittleArrowsController(fWindow, kCNLTrimStillDurationLittleArrowsCtlID,
                               kCNLTrimStillDurationTextBoxCtlID, kShortest, kLongest, kStep, false);
    if (!fArrows)
        throw CineloomException(memFullErr, nullptr);
    fArrows->Init();
}

// A failure after the window has appeared hides the dialog before the exception goes on, which
// also ends the modal loop and frees the preview.
void TrimStillController::ShowTrimStillDialog(short item) {
    fItem = item;
    try {
        Open();
    } catch (...) {
        if (fWindow && IsWindowVisible(fWindow))
            HideTrimStillDialog();
        throw;
    }
}

void TrimStillController::Open() {
    if (fItem < 0 || fItem >= fModel->GetMovieCount())
        throw MVModelException(kCNLBadRangeCode, "ShowTrimStillDialog");
    fCutWarningShown = false;
    StoryBoardItem* item = fModel->GetStoryBoardItem(fItem);
    *fSavedPlayTime = *item->GetPlayTime();
    // The field shows a length, not an end time: a range of 0.0 to 4.0 is written as 4.0.
    WriteRealField(Field(), fSavedPlayTime->GetPlayEndTime() - fSavedPlayTime->GetPlayStartTime());
    if (OSStatus err = SetPreviewArea())
        throw MVModelException(err, "ShowTrimStillDialog");
    {
        SetBusyCursor busy;
        // The preview covers just the item's own range, so nothing in the item has to be changed
        // and put back around the build.
        fPreviewMovie = fExporter->MakePlayTimePreviewMovie(fItem);
    }
    if (ControlRef info = CNLControl(fWindow, kCNLTrimStillMovieInformationBoxCtlID))
        SetControlVisibility(info, true, true);
    ShowWindow(fWindow);
    fMovieBox->SetMovie(fPreviewMovie, 0.0, false);
    ShowItemMarks(fMovieBox, item);
    // Focus goes to the duration field once the window is up, so the user can type at once.
    SetKeyboardFocus(fWindow, Field(), kControlEditTextPart);
    RunAppModalLoopForWindow(fWindow);
}

// The movie is taken out of the box before it is disposed of, and the pointer is cleared so that a
// later call finds nothing to free.
void TrimStillController::HideTrimStillDialog() {
    if (fWindow) {
        QuitAppModalLoopForWindow(fWindow);
        HideWindow(fWindow);
        fLayout.Restore();
    }
    if (fMovieBox)
        fMovieBox->SetMovie(nullptr, 0.0, false);
    if (fPreviewMovie)
        DisposeMovie(fPreviewMovie);
    fPreviewMovie = nullptr;
}

bool TrimStillController::TextValidate() { return fValidator->Validate(false, 0.0); }

// Called for changes to the duration while the dialog is open. Text that is no number is ignored
// and the item keeps its last good length.
OSStatus TrimStillController::ItemDataChange() {
    double value = 0;
    if (!ReadTenthsField(Field(), &value))
        return noErr;
    // A value outside the limits is skipped, not clamped, so a half typed 0 on the way to 0.8
    // neither changes the item nor rebuilds the preview.
    if (value < kShortest || value > kLongest)
        return noErr;
    value = ClampAndSnap(value, kShortest, kLongest);
    MVModelPlayTime* play = fModel->GetStoryBoardItem(fItem)->GetPlayTime();
    // A value that matches what the item already has stops here, which saves building the same
    // preview again.
    if (std::fabs(value - play->GetPlayEndTime()) < 0.001)
        return noErr;
    play->SetPlayEndTime(value);
    return SetPreviewItem(false);
}

// Replaces the preview with one built from the item's present play time; play is handed on to the
// movie box with the new movie.
OSStatus TrimStillController::SetPreviewItem(bool play) {
    SetBusyCursor busy;
    fMovieBox->SetMovie(nullptr, 0.0, false);
    if (fPreviewMovie)
        DisposeMovie(fPreviewMovie);
    // Cleared before the build, because the exporter may throw; otherwise the member would still
    // point to the disposed movie and hiding the dialog would dispose of it again.
    fPreviewMovie = nullptr;
    fPreviewMovie = fExporter->MakePlayTimePreviewMovie(fItem);
    fMovieBox->SetMovie(fPreviewMovie, 0.0, play);
    ShowItemMarks(fMovieBox, fModel->GetStoryBoardItem(fItem));
    return noErr;
}

// Reads the field again instead of relying on ItemDataChange, which skips some entries. As the
// flag is set only when the caution is shown, the second OK passes the test below, clips what is
// cut and posts the change.
OSStatus TrimStillController::ItemOkButton() {
    // ReadTenthsField leaves this value alone when the text is no number, so the length falls back
    // to 0.5; a readable 120 is clamped to 99.5.
    double value = kShortest;
    ReadTenthsField(Field(), &value);
    value = ClampAndSnap(value, kShortest, kLongest);
    MVModelPlayTime chosen;
    chosen.SetPlayStartTime(fModel->GetStoryBoardItem(fItem)->GetPlayTime()->GetPlayStartTime());
    chosen.SetPlayEndTime(value);
    fModel->SetMovieTime(fItem, fItem, &chosen, 0);
    // Must come after SetMovieTime, as the check sees only the range stored in the model.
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

// Puts back the whole saved play time, however many previews were built from changed lengths in
// between.
OSStatus TrimStillController::ItemCancelButton() {
    *fModel->GetStoryBoardItem(fItem)->GetPlayTime() = *fSavedPlayTime;
    return noErr;
}

// The field, its arrows and title and the two buttons keep their size and move up by the height
// the box lost; the window shortens by the same amount.
OSStatus TrimStillController::SetPreviewArea() {
    return FitTrimPreviewArea(
        fLayout, kCNLTrimStillMovieBoxCtlID,
        {kCNLTrimStillMovieControllerCtlID, kCNLTrimStillMovieInformationBoxCtlID},
        {kCNLTrimStillDurationTextBoxCtlID, kCNLTrimStillDurationLittleArrowsCtlID,
         kCNLTrimStillDurationTitleCtlID, kCNLTrimStillOkCtlID, kCNLTrimStillCancelCtlID},
        true);
}

// The caution's buttons send the same two commands as the dialog's, so the warning flag decides
// which of them is meant.
OSStatus TrimStillDialogEventHandler(EventHandlerCallRef, EventRef event, void* data) {
    auto* controller = static_cast<TrimStillController*>(data);
    return RunDialogHandler(controller->GetWindow(), [&]() -> OSStatus {
        HICommand command{};
        if (!CommandOf(event, &command))
            return eventNotHandledErr;
        switch (command.commandID) {
        case 'ok  ':
            // A failed validation leaves the dialog open and still counts as handled. The
            // caution's OK passes through here too, so the field is validated again before the
            // second pass.
            if (controller->TextValidate()) {
                controller->ItemOkButton();
                if (!controller->IsCutWarningShown())
                    controller->HideTrimStillDialog();
            }
            return noErr;
        case 'not!':
            // Declining the caution only drops the flag; the dialog stays open and a later OK asks
            // again if the range still cuts something.
            if (controller->IsCutWarningShown()) {
                controller->ClearCutWarning();
                return noErr;
            }
            controller->ItemCancelButton();
            controller->HideTrimStillDialog();
            return noErr;
        // These two go directly to ItemDataChange, which quietly skips unusable text, whereas
        // 'TrSB' has the field validated first and changes the item only if that succeeds.
        case 'TrSA':
        case 'TrST':
            controller->ItemDataChange();
            return noErr;
        case 'TrSB':
            if (controller->TextValidate())
                controller->ItemDataChange();
            return noErr;
        default:
            return eventNotHandledErr;
        }
    });
}
