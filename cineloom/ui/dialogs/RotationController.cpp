/*
 * Runs an app-modal dialog that picks one rotation for a single storyboard item or a range.
 * ShowRotationDialog hands over to Open, which saves the first item's rotation and zoom, sets that
 * zoom aside, fills the window and blocks in the modal loop. Events then reach
 * RotationDialogEventHandler: a new list row goes to ItemDataChange, which edits a single item in
 * place and rebuilds its preview, while OK and Cancel settle the model before HideRotationDialog
 * ends the loop. Init must have run before the dialog is shown.
 */
#include "cineloom/ui/dialogs/RotationController.h"

#include "cineloom/ui/dialogs/DialogSupport.h"

#include "cineloom/engine/model/NotificationCodes.h"

#include "library/Foundation/CineloomException.h"
#include "library/Foundation/NotificationCenter.h"
#include "library/Foundation/ui/SetBusyCursor.h"

#include <new>

// Global because the data browser callback receives no controller pointer; Init fills it before
// the list is set up.
IconRefUtility gRotationIcons[5];

namespace {

// Row n stands for the rotation type n - 1; 180 degrees has no row.
const TypeListRow kRows[] = {
    {"RotNone", "rotation_non.icns", 2900},
    {"RotRight90", "rotation_right90.icns", 2901},
    {"RotLeft90", "rotation_left90.icns", 2902},
    {"RotMirrorUpDown", "rotation_updown.icns", 2904},
    {"RotMirrorRightLeft", "rotation_rightleft.icns", 2905},
};
// Must match the length of kRows and gRotationIcons, since the loop in Init and the row checks
// rely on it for both.
constexpr UInt32 kRowCount = 5;

const std::vector<SInt32> kControls = {
    kCNLRotationMovieBoxCtlID, kCNLRotationMovieControllerCtlID,
    kCNLRotationMovieInformationBoxCtlID, kCNLRotationTypeDataBrowserCtlID,
    kCNLRotationOkCtlID, kCNLRotationCancelCtlID};

} // namespace

RotationController::RotationController(CineloomModel* model, MVModelExporter* exporter)
    : fModel(model), fExporter(exporter) {}

// The movie box goes before the preview movie it may still show, and the window goes last because
// the box was built on it.
RotationController::~RotationController() {
    DisposeEventHandlerUPP(fEventHandlerUPP);
    DisposeDataBrowserItemDataUPP(fItemDataUPP);
    delete fMovieBox;
    if (fPreviewMovie)
        DisposeMovie(fPreviewMovie);
    delete fSavedZoom;
    delete fSavedRotation;
    if (fWindow)
        DisposeWindow(fWindow);
}

void RotationController::Init() {
    ThrowIfError(CreateDialogWindow("rotationDialog", "RotationDialog", &fWindow));
    fSavedZoom = new (std::nothrow) MVModelZoom;
    fSavedRotation = new (std::nothrow) MVModelRotation;
    if (!fSavedZoom || !fSavedRotation)
        throw CineloomException(memFullErr, nullptr);
    // Recorded while the controls still stand where the new window put them, so that Restore can
    // undo what SetPreviewArea moves.
    fLayout.Record(fWindow, kControls);
    fMovieBox = new (std::nothrow)
        MovieBoxView(fWindow, kCNLRotationMovieBoxCtlID, kCNLRotationMovieInformationBoxCtlID,
                     false, false, false, true);
    if (!fMovieBox)
        throw CineloomException(memFullErr, nullptr);
    fMovieBox->Init();
    for (UInt32 i = 0; i < kRowCount; ++i)
        RegisterRowIcon(gRotationIcons[i], kRows[i].iconType, kRows[i].icon);
    ThrowIfError(SetupDataBrowser());
    fEventHandlerUPP = NewEventHandlerUPP(RotationDialogEventHandler);
    const EventTypeSpec events[] = {{kEventClassCommand, kEventCommandProcess},
                                    {kEventClassKeyboard, kEventRawKeyUp}};
    // Installed last, once the list and the movie box that the handler reaches exist. The
    // controller travels as user data, so it must outlive the window.
    ThrowIfError(InstallEventHandler(GetWindowEventTarget(fWindow), fEventHandlerUPP, 2, events, this,
                                nullptr));
}

OSStatus RotationController::SetupDataBrowser() {
    fItemDataUPP = NewDataBrowserItemDataUPP(RotationDataBrowserGetSetItemData);
    return SetupTypeList(List(), fItemDataUPP, kRowCount, kRowCount, false);
}

// Returns only after the modal loop has ended, so fChanged already holds the outcome: ItemOkButton
// sets it and Cancel leaves it false. On failure the zoom is put back only if fZoomSetAside is
// set, because before that point fFirst may still be an unresolved -1 that must not index the
// model.
bool RotationController::ShowRotationDialog(short first, short last, WindowRef parent) {
    fParent = parent;
    fChanged = false;
    fFirst = first;
    fLast = last;
    fZoomSetAside = false;
    OSStatus status = noErr;
    try {
        status = Open();
    } catch (...) {
        // The builder's failure passes on unchanged, the first item with its zoom again.
        if (fZoomSetAside)
            *fModel->GetMovieZoom(fFirst) = *fSavedZoom;
        fZoomSetAside = false;
        if (fWindow && IsWindowVisible(fWindow))
            HideRotationDialog();
        throw;
    }
    if (status != noErr) {
        if (fZoomSetAside)
            *fModel->GetMovieZoom(fFirst) = *fSavedZoom;
        fZoomSetAside = false;
        if (fWindow && IsWindowVisible(fWindow))
            HideRotationDialog();
        throw CineloomException(status, nullptr);
    }
    return fChanged;
}

OSStatus RotationController::Open() {
    // Everything below indexes the model with fFirst and fLast, so the range has to be resolved
    // before anything else.
    if (OSStatus err = ResolveEditingRange(fModel->GetMovieCount(), fFirst, fLast))
        return err;
    *fSavedRotation = *fModel->GetMovieRotation(fFirst);
    *fSavedZoom = *fModel->GetMovieZoom(fFirst);
    // The preview shows the rotation without the zoom while the dialog is open.
    fModel->GetMovieZoom(fFirst)->SetZoomType(kMVMZoomNone);
    fZoomSetAside = true;

    const MVMRotationType type = fSavedRotation->GetRotationType();
    bool mixed = false;
    // The search stops at the first item that differs from fFirst. Row ids are the type value plus
    // one, since id 0 means no selection: type value 2 becomes row 3.
    for (short i = fFirst; i <= fLast && !mixed; ++i)
        mixed = fModel->GetMovieRotation(i)->GetRotationType() != type;
    if (OSStatus err = ShowListChoice(List(), mixed && fFirst != fLast,
                                      DataBrowserItemID(type) + 1))
        return err;
    if (OSStatus err = SetPreviewArea())
        return err;

    const bool one = fFirst == fLast;
    // Only a single item gets a preview movie. A range shows a message in the box instead, and its
    // information box is hidden.
    if (one) {
        SetBusyCursor busy;
        fPreviewMovie = fExporter->MakeRotationPreviewMovie(fFirst);
        fVolume.Shown(fPreviewMovie);
        CFStringRef empty = CreateCFString("");
        fMovieBox->SetMessage(empty, false, 0, false);
        CFRelease(empty);
    } else {
        CFStringRef key = CreateCFString("RotationMovieMessage");
        fMovieBox->SetMessage(key, true, 0, true);
        CFRelease(key);
    }
    if (ControlRef info = CNLControl(fWindow, kCNLRotationMovieInformationBoxCtlID))
        SetControlVisibility(info, one, true);
    ShowWindow(fWindow);
    fMovieBox->SetMovie(fPreviewMovie, 0.0, false);
    if (one)
        ShowMarks();
    SetKeyboardFocus(fWindow, List(), 1);
    // Blocks until HideRotationDialog quits the loop; by then the OK or Cancel path has already
    // brought the model to its final state.
    RunAppModalLoopForWindow(fWindow);
    return noErr;
}

void RotationController::ShowMarks() {
    ShowItemMarks(fMovieBox, fModel->GetStoryBoardItem(fFirst));
}

// Ends the modal loop, then takes the movie out of the box before disposing it, so that the box
// does not keep a movie that is gone. ShowRotationDialog also calls it when Open fails with the
// window already visible.
void RotationController::HideRotationDialog() {
    if (fWindow) {
        QuitAppModalLoopForWindow(fWindow);
        HideWindow(fWindow);
        fLayout.Restore();
    }
    if (fMovieBox)
        fMovieBox->SetMovie(nullptr, 0.0, false);
    fVolume.Dispose(fPreviewMovie);
}

OSStatus RotationController::ItemDataChange() {
    // A range has no preview, so its items stay untouched here and ItemOkButton reads the selected
    // row itself.
    if (fFirst != fLast)
        return noErr;
    DataBrowserItemID row = 0;
    if (OSStatus err = SelectedListRow(List(), &row))
        return err;
    if (row == 0 || row > kRowCount)
        return noErr;
    MVModelRotation* rotation = fModel->GetMovieRotation(fFirst);
    const MVMRotationType chosen = MVMRotationType(row - 1);
    // A key-up can arrive without a change of row; leaving here spares a needless rebuild of the
    // movie.
    if (chosen == rotation->GetRotationType())
        return noErr;
    rotation->SetRotationType(chosen);
    return SetPreviewItem(true);
}

// The old movie leaves the box before it is disposed, and the new one is built from the model's
// item, so a changed rotation must be stored there before this call.
OSStatus RotationController::SetPreviewItem(bool play) {
    SetBusyCursor busy;
    fMovieBox->SetMovie(nullptr, 0.0, false);
    fVolume.Dispose(fPreviewMovie);
    fPreviewMovie = fExporter->MakeRotationPreviewMovie(fFirst);
    fVolume.Apply(fPreviewMovie);
    fMovieBox->SetMovie(fPreviewMovie, 0.0, play);
    if (fFirst == fLast)
        ShowMarks();
    return noErr;
}

OSStatus RotationController::ItemOkButton() {
    DataBrowserItemID row = 0;
    // Without a valid row there is nothing to apply, so OK then acts as Cancel and fChanged stays
    // false.
    if (SelectedListRow(List(), &row) != noErr || row == 0 || row > kRowCount)
        return ItemCancelButton();
    MVModelRotation chosen;
    chosen.SetRotationType(MVMRotationType(row - 1));
    *fModel->GetMovieZoom(fFirst) = *fSavedZoom;
    // The zoom is back before the loop because the loop must see the first item's own zoom type.
    // With the flag cleared, a later failure in ShowRotationDialog does not write the saved zoom
    // over the loop's result.
    fZoomSetAside = false;
    for (short i = fFirst; i <= fLast; ++i) {
        // The rotation before the dialog: the first item of one was edited in place.
        const MVMRotationType before = fFirst == fLast
                                           ? fSavedRotation->GetRotationType()
                                           : fModel->GetMovieRotation(i)->GetRotationType();
        MVModelZoom* zoom = fModel->GetMovieZoom(i);
        // Example: when type value 1 is chosen, an item already at 1 keeps its zoom, while a
        // zoomed item at 0 loses it.
        if (before != chosen.GetRotationType() && zoom->GetZoomType() != kMVMZoomNone)
            zoom->SetZoomType(kMVMZoomNone);
    }
    // Must follow the loop, which for a range still reads each item's earlier rotation from the
    // model.
    fModel->SetMovieRotation(fFirst, fLast, &chosen, 0);
    fChanged = true;
    fModel->ReMakeThumbnailMovie(fParent, true, -1, -1, fFirst, fLast);
    // Posted last, so that observers find the rotations already stored and the thumbnail call
    // finished.
    gNotificationCenter.PostNotification(kCNLNotificationChangeStoryBoard);
    return noErr;
}

// Restoring both objects suits a range as well: its first rotation was never edited, but its first
// zoom was set aside by Open.
OSStatus RotationController::ItemCancelButton() {
    *fModel->GetMovieRotation(fFirst) = *fSavedRotation;
    *fModel->GetMovieZoom(fFirst) = *fSavedZoom;
    fZoomSetAside = false;
    return noErr;
}

OSStatus RotationController::SetPreviewArea() {
    return FitPreviewArea(fLayout, kCNLRotationMovieBoxCtlID,
                          {kCNLRotationMovieControllerCtlID, kCNLRotationMovieInformationBoxCtlID});
}

OSStatus RotationDataBrowserGetSetItemData(ControlRef, DataBrowserItemID item,
                                           DataBrowserPropertyID property,
                                           DataBrowserItemDataRef itemData, Boolean setValue) {
    return AnswerTypeListRow(item, property, 'RotT', itemData, setValue, kRows, gRotationIcons,
                             kRowCount);
}

OSStatus RotationDialogEventHandler(EventHandlerCallRef, EventRef event, void* data) {
    auto* controller = static_cast<RotationController*>(data);
    return RunDialogHandler(controller->GetWindow(), [&]() -> OSStatus {
        if (GetEventClass(event) == kEventClassKeyboard) {
            // Key-ups count only while the list has the focus; others are reported as not handled
            // so that they can travel on.
            if (!HasKeyboardFocus(controller->GetWindow(), kCNLRotationTypeDataBrowserCtlID))
                return eventNotHandledErr;
            controller->ItemDataChange();
            return noErr;
        }
        HICommand command{};
        if (!CommandOf(event, &command))
            return eventNotHandledErr;
        switch (command.commandID) {
        case 'RotT':
        case 'RotB':
            controller->ItemDataChange();
            return noErr;
        case 'ok  ':
            // The model is settled before the dialog is hidden, because hiding ends the loop and
            // lets ShowRotationDialog return.
            controller->ItemOkButton();
            controller->HideRotationDialog();
            return noErr;
        case 'not!':
            controller->ItemCancelButton();
            controller->HideRotationDialog();
            return noErr;
        default:
            return eventNotHandledErr;
        }
    });
}
