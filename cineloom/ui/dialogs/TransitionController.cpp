/*
 * Edits the transitions between storyboard items in a modal dialog that Init builds once.
 * ShowTransitionDialog hands over to Open, which clamps the stored lengths, loads the controls and
 * stays in the modal loop until HideTransitionDialog ends it. Commands and released keys arrive at
 * TransitionDialogEventHandler, which calls the item methods. With a single transition,
 * ItemDataChange writes straight into the model and rebuilds the preview, and a saved copy lets
 * Cancel undo that; with a range, the choice waits in the controls until OK. List rows count from
 * 1, transition types from 0.
 */
#include "cineloom/ui/dialogs/TransitionController.h"

#include "cineloom/ui/dialogs/TrimDialogSupport.h"

#include "cineloom/engine/model/NotificationCodes.h"

#include "cineloom/engine/model/QTAtomParameter.h"

#include "library/Foundation/CineloomException.h"
#include "library/Foundation/NotificationCenter.h"
#include "library/Foundation/ui/SetBusyCursor.h"
#include "quicktime/AtomContainer.h"

#include <algorithm>
#include <cmath>
#include <new>

// Filled by Init and read by the data browser callback, which is handed no controller; index i
// belongs to row i + 1.
IconRefUtility gTransitionIcons[10];

namespace {

// key looks up the localized name, icon names the icns file. The position in kRows ties a row to
// its type, so reordering the entries changes what a row selects.
struct Row {
    const char* key;
    const char* icon;
};

// Row n stands for the transition type n - 1; its icon type is 2099 + n.
const Row kRows[] = {
    {"TrsNone", "transition_non.icns"},           {"TrsWipeDown", "transition_downwipe.icns"},
    {"TrsWipeRight", "transition_rightwipe.icns"}, {"TrsRotate", "transition_rotatwipe.icns"},
    {"TrsCrossFade", "transition_crossfade.icns"}, {"TrsSpiral", "transition_helterskelt.icns"},
    {"TrsPushLeft", "transition_leftcrowd.icns"},  {"TrsPushRight", "transition_rightcrowd.icns"},
    {"TrsZoom", "transition_zoom.icns"},           {"TrsPage", "transition_page.icns"},
};
// Has to match both kRows and gTransitionIcons: the callback indexes the two with item - 1 after
// checking against this count alone.
constexpr UInt32 kRowCount = 10;

constexpr double kShortest = 0.1;
constexpr double kLongest = 5.0;
constexpr double kStep = 0.5;
constexpr double kMixedDuration = 2.0;

// Init records the layout of these controls before any showing, and HideTransitionDialog restores
// it. The controls that SetPreviewArea hands on are all in this list.
const std::vector<SInt32> kControls = {
    kCNLTransitionMovieBoxCtlID,        kCNLTransitionMovieControllerCtlID,
    kCNLTransitionMovieInformationBoxCtlID, kCNLTransitionDurationTextBoxCtlID,
    kCNLTransitionDurationLittleArrowsCtlID, kCNLTransitionTypeDataBrowserCtlID,
    kCNLTransitionDurationTitleCtlID,   kCNLTransitionOkCtlID,
    kCNLTransitionCancelCtlID};

// Length of the part that plays between the start and end points, not of the whole source movie.
double PlayLength(const StoryBoardItem* item) {
    const MVModelPlayTime* play = item->GetPlayTime();
    return play->GetPlayEndTime() - play->GetPlayStartTime();
}

} // namespace

// Takes half the shorter item, cut to tenths: lengths 3.7 and 8.0 give 18.5 tenths, cut to 18, so
// 1.8. From 10.0 upward the result is the longest duration.
double TransitionDurationLimit(double firstLength, double secondLength) {
    const double r = std::min(firstLength, secondLength);
    // In tenths toward zero; the allowance keeps 1.4 x 5 from becoming 6.999...
    const double limit = r >= 10.0 ? kLongest : std::trunc(r * 0.5 * 10.0 + 1e-9) * 0.1;
    // Matters for very short items: 0.15 gives 0.75 tenths, cut to 0, and is raised here to 0.1.
    return std::clamp(limit, kShortest, kLongest);
}

TransitionController::TransitionController(CineloomModel* model, MVModelExporter* exporter)
    : fModel(model), fExporter(exporter) {}

// The movie box goes before the preview movie it may still hold, and the window goes last because
// the validator, the arrows and the box were built on it.
TransitionController::~TransitionController() {
    DisposeEventHandlerUPP(fEventHandlerUPP);
    delete fValidator;
    delete fArrows;
    DisposeDataBrowserItemDataUPP(fItemDataUPP);
    delete fMovieBox;
    if (fPreviewMovie)
        DisposeMovie(fPreviewMovie);
    delete fSavedTransition;
    if (fWindow)
        DisposeWindow(fWindow);
}

// Has to succeed before a showing, as Open uses the validator, arrows, movie box and saved
// transition without checking them. After a throw midway, whatever was made stays in the members
// for the destructor.
void TransitionController::Init() {
    ThrowIfError(CreateDialogWindow("transitionDialog", "TransitionDialog", &fWindow));
    fSavedTransition = new (std::nothrow) MVModelTransition;
    if (!fSavedTransition)
        throw CineloomException(memFullErr, nullptr);
    fLayout.Record(fWindow, kControls);
    fMovieBox = new (std::nothrow)
        MovieBoxView(fWindow, kCNLTransitionMovieBoxCtlID, kCNLTransitionMovieInformationBoxCtlID,
                     false, false, false, true);
    if (!fMovieBox)
        throw CineloomException(memFullErr, nullptr);
    fMovieBox->Init();
    for (UInt32 i = 0; i < kRowCount; ++i) {
        CFStringRef name = CreateCFString(kRows[i].icon);
        try {
            gTransitionIcons[i].SetIconRefFromAppResoIcnsFile('Cnlm', OSType(2100 + i), name);
        } catch (...) {
            // The created name has to be released on this path too before the exception goes on.
            CFRelease(name);
            throw;
        }
        CFRelease(name);
    }
    ThrowIfError(SetupDataBrowser());
    fEventHandlerUPP = NewEventHandlerUPP(TransitionDialogEventHandler);
    if (!fEventHandlerUPP)
        throw CineloomException(memFullErr, nullptr);
    // Key-up is used because by then the key has been acted on, so the focus and the list's
    // selection are already the new ones.
    const EventTypeSpec events[] = {{kEventClassCommand, kEventCommandProcess},
                                    {kEventClassKeyboard, kEventRawKeyUp}};
    ThrowIfError(InstallEventHandler(GetWindowEventTarget(fWindow), fEventHandlerUPP, 2, events, this,
                                nullptr));
    fValidator = new (std::nothrow) NumericFieldValidator(
        fWindow, kCNLTransitionDurationTextBoxCtlID, kShortest, kLongest, false, nullptr, nullptr);
    if (!fValidator)
        throw CineloomException(memFullErr, nullptr);
    fValidator->Init();
    fArrows = new (std::nothrow) LittleArrowsController(
        fWindow, kCNLTransitionDurationLittleArrowsCtlID, kCNLTransitionDurationTextBoxCtlID,
        kShortest, kLongest, kStep, false);
    if (!fArrows)
        throw CineloomException(memFullErr, nullptr);
    fArrows->Init();
}

OSStatus TransitionController::SetupDataBrowser() {
    fItemDataUPP = NewDataBrowserItemDataUPP(TransitionDataBrowserGetSetItemData);
    return SetupTypeList(List(), fItemDataUPP, kRowCount, 6, true);
}

// Transition n joins items n and n + 1, so n may be at most the item count minus 2.
double TransitionController::Limit(short n) const {
    return TransitionDurationLimit(PlayLength(fModel->GetStoryBoardItem(n)),
                                   PlayLength(fModel->GetStoryBoardItem(short(n + 1))));
}

// Returns once the dialog has closed. A window already on screen when something fails is taken
// down before the error goes on, so that no modal window stays behind.
void TransitionController::ShowTransitionDialog(short first, short last) {
    fFirst = first;
    fLast = last;
    OSStatus status = noErr;
    try {
        status = Open();
    } catch (...) {
        if (fWindow && IsWindowVisible(fWindow))
            HideTransitionDialog();
        throw;
    }
    if (status != noErr) {
        if (fWindow && IsWindowVisible(fWindow))
            HideTransitionDialog();
        throw CineloomException(status, nullptr);
    }
}

// The order matters: lengths are clamped before Cancel's copy and the controls are taken from
// them, and the controls are loaded before the modal loop blocks.
OSStatus TransitionController::Open() {
    const short count = fModel->GetMovieCount();
    if (count < 2)
        return OSStatus(kCNLBadRangeCode);
    if (fFirst == -1)
        fFirst = 0;
    // Four items have transitions 0 to 2, so -1 becomes 2 here; a last of 3 would have no item
    // after it and is refused below.
    if (fLast == -1)
        fLast = short(count - 2);
    if (fFirst < 0 || fFirst > fLast || fLast >= count - 1)
        return OSStatus(kCNLBadRangeCode);

    fMaximumDuration = kLongest;
    bool clamped = false;
    // Each stored length is held to its own limit, while fMaximumDuration collects the smallest,
    // so one length entered for the range fits every joint. With limits 1.5 and 4.0, a stored 3.0
    // on the second stays, but the field accepts at most 1.5.
    for (short n = fFirst; n <= fLast; ++n) {
        const double limit = Limit(n);
        fMaximumDuration = std::min(fMaximumDuration, limit);
        MVModelTransition* t = fModel->GetMovieTransition(n);
        const double before = t->GetTransitionDuration();
        const double within = ClampAndSnap(before, kShortest, limit);
        if (within != before) {
            t->SetTransitionDuration(within);
            clamped = true;
        }
    }
    // The storyboard and the placard show the lengths just brought within their limits.
    if (clamped)
        gNotificationCenter.PostNotification(kCNLNotificationChangeStoryBoard);
    *fSavedTransition = *fModel->GetMovieTransition(fFirst);
    // Init gave both the widest bounds; each showing sets them to what the chosen transitions
    // allow.
    fValidator->SetLimitValues(kShortest, fMaximumDuration);
    fArrows->SetLimitValues(kShortest, fMaximumDuration);

    // The first transition speaks for the range unless another differs. Gaps under 0.001 count as
    // equal, since tenths are not exact in a double.
    double shown = fSavedTransition->GetTransitionDuration();
    bool mixedType = false;
    for (short n = short(fFirst + 1); n <= fLast; ++n) {
        const MVModelTransition* t = fModel->GetMovieTransition(n);
        if (std::fabs(t->GetTransitionDuration() - fSavedTransition->GetTransitionDuration()) >= 0.001)
            shown = kMixedDuration;
        mixedType = mixedType || t->GetTransitionType() != fSavedTransition->GetTransitionType();
    }
    WriteRealField(Field(), std::clamp(shown, kShortest, fMaximumDuration));
    // Type 0 is row 1 and type 9 is row 10, the reverse of the row - 1 used when the choice is
    // read back.
    if (OSStatus err = ShowListChoice(List(), mixedType,
                                      DataBrowserItemID(fSavedTransition->GetTransitionType()) + 1))
        return err;
    if (OSStatus err = SetPreviewArea())
        return err;

    // A preview is built for a single transition; a range gets a message in the movie box instead.
    const bool one = fFirst == fLast;
    if (one) {
        SetBusyCursor busy;
        fPreviewMovie = fExporter->MakeTransitionPreviewMovie(fFirst);
        fVolume.Shown(fPreviewMovie);
        CFStringRef empty = CreateCFString("");
        fMovieBox->SetMessage(empty, false, 0, false);
        CFRelease(empty);
    } else {
        CFStringRef key = CreateCFString("TransitionMovieMessage");
        fMovieBox->SetMessage(key, true, 0, true);
        CFRelease(key);
    }
    if (ControlRef info = CNLControl(fWindow, kCNLTransitionMovieInformationBoxCtlID))
        SetControlVisibility(info, one, true);
    ShowWindow(fWindow);
    fMovieBox->SetMovie(fPreviewMovie, 0.0, false);
    SetKeyboardFocus(fWindow, Field(), kControlEditTextPart);
    // Noted here so that the first Tab out of the field already counts as leaving it in
    // DurationLeftInvalid.
    fFocusControl = Field();
    RunAppModalLoopForWindow(fWindow);
    return noErr;
}

// Quitting the modal loop is what lets Open, and with it ShowTransitionDialog, return.
void TransitionController::HideTransitionDialog() {
    if (fWindow) {
        QuitAppModalLoopForWindow(fWindow);
        HideWindow(fWindow);
        fLayout.Restore();
    }
    // The box has to let go of the movie before the movie is disposed of.
    if (fMovieBox)
        fMovieBox->SetMovie(nullptr, 0.0, false);
    fVolume.Dispose(fPreviewMovie);
}

bool TransitionController::TextValidate() { return fValidator->Validate(false, 0.0); }

// Compares the focus with the one at the previous key release. Just the step from the field to
// another control triggers the check, so typing inside the field raises no alert.
bool TransitionController::DurationLeftInvalid(ControlRef focus) {
    const bool left = fFocusControl == Field() && focus != Field();
    fFocusControl = focus;
    if (!left || TextValidate())
        return false;
    // The refusal may have put the focus back, so the actual one is read again; keeping the other
    // control here would let the next step out of the field pass unchecked.
    GetKeyboardFocus(fWindow, &fFocusControl);
    return true;
}

QTAtomContainer TransitionController::MakeTransitionParameter(MVMTransitionType type) {
    return MakeStoredTransitionParameter(long(type));
}

// Applies the controls to a single transition at once. No chosen row, an unreadable field or a
// length out of bounds leaves the model alone and still returns noErr.
OSStatus TransitionController::ItemDataChange() {
    if (fFirst != fLast)
        return noErr;
    MVModelTransition* t = fModel->GetMovieTransition(fFirst);
    DataBrowserItemID row = 0;
    if (OSStatus err = SelectedListRow(List(), &row))
        return err;
    if (row == 0 || row > kRowCount)
        return noErr;
    const MVMTransitionType type = MVMTransitionType(row - 1);
    double duration = 0;
    if (!ReadTenthsField(Field(), &duration))
        return noErr;
    if (duration < kShortest || duration > fMaximumDuration)
        return noErr;
    duration = ClampAndSnap(duration, kShortest, fMaximumDuration);
    // Without a new type or length the preview is not rebuilt.
    const bool typeChanged = type != t->GetTransitionType();
    if (!typeChanged && std::fabs(duration - t->GetTransitionDuration()) < 0.001)
        return noErr;
    t->SetTransitionType(type);
    QTAtomContainer parameter = MakeTransitionParameter(type);
    const OSErr err = t->SetTransitionParameter(parameter);
    // The container belongs to this method, so it is disposed of before the result is looked at
    // and neither path leaks it.
    if (parameter)
        QTDisposeAtomContainer(parameter);
    if (err != noErr)
        return err;
    t->SetTransitionDuration(duration);
    // A new type starts playing; a new length alone reloads the preview without playing it.
    return SetPreviewItem(typeChanged);
}

// The exporter is given just the index, so the new type, parameter and length must be in the model
// before this is called.
OSStatus TransitionController::SetPreviewItem(bool play) {
    SetBusyCursor busy;
    fMovieBox->SetMovie(nullptr, 0.0, false);
    fVolume.Dispose(fPreviewMovie);
    fPreviewMovie = fExporter->MakeTransitionPreviewMovie(fFirst);
    fVolume.Apply(fPreviewMovie);
    fMovieBox->SetMovie(fPreviewMovie, 0.0, play);
    return noErr;
}

// Gathers the choice in a local transition and passes it to the model for the whole range in one
// call.
OSStatus TransitionController::ItemOkButton() {
    double duration = kShortest;
    ReadTenthsField(Field(), &duration);
    duration = ClampAndSnap(duration, kShortest, fMaximumDuration);
    DataBrowserItemID row = 0;
    MVMTransitionType type = kMVMTransitionNone;
    // Stays 3 when no row is chosen, so that the placeholder type none in the local transition
    // does not replace the stored types.
    short keep = 3;
    if (SelectedListRow(List(), &row) == noErr && row >= 1 && row <= kRowCount) {
        type = MVMTransitionType(row - 1);
        keep = 0;
    }
    MVModelTransition chosen;
    chosen.SetTransitionType(type);
    QTAtomContainer parameter = MakeTransitionParameter(type);
    const OSErr err = chosen.SetTransitionParameter(parameter);
    if (parameter)
        QTDisposeAtomContainer(parameter);
    if (err != noErr)
        return err;
    chosen.SetTransitionDuration(duration);
    fModel->SetMovieTransition(fFirst, fLast, &chosen, keep);
    // Posted after the model has changed, so that observers read the new values.
    gNotificationCenter.PostNotification(kCNLNotificationChangeStoryBoard);
    return noErr;
}

// The copy dates from after Open's clamping, so a shortened length stays shortened. Restoring the
// first transition is enough, because ItemDataChange writes nothing for a longer range.
OSStatus TransitionController::ItemCancelButton() {
    *fModel->GetMovieTransition(fFirst) = *fSavedTransition;
    return noErr;
}

OSStatus TransitionController::SetPreviewArea() {
    return FitTrimPreviewArea(
        fLayout, kCNLTransitionMovieBoxCtlID,
        {kCNLTransitionMovieControllerCtlID, kCNLTransitionMovieInformationBoxCtlID},
        {kCNLTransitionDurationTextBoxCtlID, kCNLTransitionDurationLittleArrowsCtlID,
         kCNLTransitionDurationTitleCtlID},
        false);
}

// Supplies a row's icon and localized name; requests to store a value are accepted and ignored.
OSStatus TransitionDataBrowserGetSetItemData(ControlRef, DataBrowserItemID item,
                                             DataBrowserPropertyID property,
                                             DataBrowserItemDataRef itemData, Boolean setValue) {
    // The toolbox makes this call, so a C++ exception must not get out of it.
    try {
        if (setValue)
            return noErr;
        if (property != 'TrsT')
            return errDataBrowserPropertyNotSupported;
        // Guards the item - 1 indexing below; 0 is outside because rows start at 1.
        if (item < 1 || item > kRowCount)
            return errDataBrowserItemNotFound;
        CFStringRef text = CreateLocalizedCFString(kRows[item - 1].key);
        OSStatus err = SetDataBrowserItemDataText(itemData, text);
        if (text)
            CFRelease(text);
        if (err == noErr)
            err = SetDataBrowserItemDataIcon(itemData, gTransitionIcons[item - 1].GetIconRef());
        return err;
    } catch (...) {
        return errDataBrowserItemNotFound;
    }
}

OSStatus TransitionDialogEventHandler(EventHandlerCallRef, EventRef event, void* data) {
    auto* controller = static_cast<TransitionController*>(data);
    return RunDialogHandler(controller->GetWindow(), [&]() -> OSStatus {
        if (GetEventClass(event) == kEventClassKeyboard) {
            ControlRef focus = nullptr;
            if (GetKeyboardFocus(controller->GetWindow(), &focus) != noErr)
                return eventNotHandledErr;
            // Comes before the list's turn: after Tab from the field into the list, the focus is
            // already on the list, and a refused length must not be applied.
            if (controller->DurationLeftInvalid(focus))
                return noErr;
            if (!focus || focus != controller->List())
                return eventNotHandledErr;
            // A key released in the list may have changed the selected row, so the choice is
            // applied as after a click.
            if (controller->TextValidate())
                controller->ItemDataChange();
            return noErr;
        }
        HICommand command{};
        if (!CommandOf(event, &command))
            return eventNotHandledErr;
        switch (command.commandID) {
        case 'ok  ':
            // A refused length keeps the dialog open. Cancel skips this check, so a bad entry
            // cannot hold the user in the dialog.
            if (controller->TextValidate()) {
                controller->ItemOkButton();
                controller->HideTransitionDialog();
            }
            return noErr;
        case 'not!':
            controller->ItemCancelButton();
            controller->HideTransitionDialog();
            return noErr;
        case 'TrsA':
            // No check with an alert here; ItemDataChange by itself ignores a length outside the
            // bounds.
            controller->ItemDataChange();
            return noErr;
        case 'TrsT':
        case 'TrsB':
            if (controller->TextValidate())
                controller->ItemDataChange();
            return noErr;
        default:
            return eventNotHandledErr;
        }
    });
}
