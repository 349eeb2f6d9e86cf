/*
 * Runs a modal dialog that edits the first chosen item's effect directly in the model and rebuilds
 * a preview movie after each change. Open resolves the range, saves a copy of the effect and
 * blocks in the modal loop; meanwhile the event handler passes list, bar and button commands to
 * the Item methods. These compare the controls with the live effect, write the differences and
 * call SetPreviewItem. OK or Cancel settles the effect first, then HideEffectDialog ends the loop
 * and releases the movie. Init must have succeeded before a showing, since the window and views
 * come from it.
 */
#include "cineloom/ui/dialogs/EffectController.h"

#include "cineloom/ui/dialogs/EffectOptionController.h"

#include "cineloom/engine/model/NotificationCodes.h"

#include "cineloom/engine/model/QTAtomParameter.h"

#include "library/Foundation/CineloomException.h"
#include "library/Foundation/ExceptionReport.h"
#include "library/Foundation/NotificationCenter.h"
#include "library/Foundation/ui/SetBusyCursor.h"
#include "quicktime/MovieCompositor.h"
#include "toolbox/FixMath.h"

#include <cmath>
#include <new>

// Global because the list's item-data callback receives no user data through which it could reach
// a controller.
IconRefUtility gEffectIcons[7];

namespace {

// Indexed by effect type; a row's id is the type + 1. Brightness and contrast is never offered.
const TypeListRow kRows[] = {
    {"EfeNone", "effect_non.icns", 2200},
    {"EfeRGBColorBalance", "effect_rgb_balance.icns", 2202},
    {"EfeSepia", "effect_sepia.icns", 2203},
    {"EfeBlackWhite", "effect_monochrome.icns", 2204},
    {"EfeEmboss", "effect_embossing.icns", 2205},
    {"EfeFilmNoise", "effect_film_noise.icns", 2206},
    {"EfeBrightnessContrast", "effect_bright_cont.icns", 2201},
};
// Icons and row answers cover all seven entries of kRows, while only the first six become list
// rows.
constexpr UInt32 kIconCount = 7;
constexpr UInt32 kListRows = 6;
constexpr double kSnap = 0.01;     // an end this close to the play range's snaps onto it
constexpr double kMoved = 0.001;   // smaller moves of an end are no change

// Only the controls named here have recorded bounds, so one missing from this list is neither put
// back by Restore nor placed by the preview fitting.
const std::vector<SInt32> kControls = {
    kCNLEffectMovieBoxCtlID,        kCNLEffectMovieControllerCtlID,
    kCNLEffectMovieInformationBoxCtlID, kCNLEffectTrimBarCtlID,
    kCNLEffectTypeDataBrowserCtlID, kCNLEffectOptionButtonCtlID,
    kCNLEffectOkCtlID,              kCNLEffectCancelCtlID};

// Decides for the whole dialog whether a type has option values: the button's state, the reading
// of values into the fields and the opening of the option sheet all depend on it.
bool HasOptions(MVMEffectType type) {
    return type == kMVMEffectRGBColorBalance || type == kMVMEffectBrightnessContrast;
}

// The starting values are the same ones Open resets the dialog's fields to, 0 for brightness and
// contrast and 100 for each colour.
struct Options {
    long brightness = 0, contrast = 0, red = 100, green = 100, blue = 100;
};

// The option values a parameter holds for its type; false when it holds none readable.
bool ReadOptions(MVMEffectType type, QTAtomContainer parameter, Options* out) {
    if (!parameter)
        return false;
    // A FoundationException raised while reading is turned into false, so a damaged parameter
    // counts as unreadable instead of ending the showing. A type without options reads nothing and
    // still answers true.
    try {
        QTAtomEffectParameter p;
        if (p.SetParameter(parameter) != noErr)
            return false;
        if (type == kMVMEffectBrightnessContrast)
            p.GetBrightnessContrastParameter(&out->brightness, &out->contrast);
        else if (type == kMVMEffectRGBColorBalance)
            p.GetRGBColorBalanceParameter(&out->red, &out->green, &out->blue);
        return true;
    } catch (const FoundationException&) {
        return false;
    }
}

// The effect's option values, read from its own parameter.
bool EffectOptions(const MVModelEffect* effect, Options* out) {
    // GetEffectParameter hands out a container that the caller must dispose of, unlike
    // HeldParameter, whose result Open only reads. It may be null, which ReadOptions answers with
    // false.
    QTAtomContainer parameter = effect->GetEffectParameter();
    const bool read = ReadOptions(effect->GetEffectType(), parameter, out);
    if (parameter)
        QTDisposeAtomContainer(parameter);
    return read;
}

void SetOptionButton(WindowRef window, MVMEffectType type) {
    if (ControlRef button = CNLControl(window, kCNLEffectOptionButtonCtlID)) {
        if (HasOptions(type))
            ActivateControl(button);
        else
            DeactivateControl(button);
    }
}

} // namespace

// Neither pointer is owned; the destructor leaves both the model and the exporter alone.
EffectController::EffectController(CineloomModel* model, MVModelExporter* exporter)
    : fModel(model), fExporter(exporter) {}

// Init can throw half-way, so the movie and the window are tested before they are disposed of. The
// views go before the movie they were given to show.
EffectController::~EffectController() {
    DisposeEventHandlerUPP(fEventHandlerUPP);
    DisposeDataBrowserItemDataUPP(fItemDataUPP);
    delete fTrimmingBarView;
    delete fMovieBoxView;
    if (fMovie)
        DisposeMovie(fMovie);
    delete fSavedEffect;
    if (fWindow)
        DisposeWindow(fWindow);
}

// Each member is stored as soon as it is made, so when a later step throws, the destructor still
// finds what was built. The layout is recorded before any preview fitting moves the controls.
void EffectController::Init() {
    ThrowIfError(CreateDialogWindow("effectDialog", "EffectDialog", &fWindow));
    fSavedEffect = new (std::nothrow) MVModelEffect;
    if (!fSavedEffect)
        throw CineloomException(memFullErr, nullptr);
    fLayout.Record(fWindow, kControls);
    fMovieBoxView = new (std::nothrow)
        MovieBoxView(fWindow, kCNLEffectMovieBoxCtlID, kCNLEffectMovieInformationBoxCtlID, false,
                     false, false, true);
    if (!fMovieBoxView)
        throw CineloomException(memFullErr, nullptr);
    fMovieBoxView->Init();
    fTrimmingBarView =
        new (std::nothrow) EffectTrimmingBar(fWindow, kCNLEffectTrimBarCtlID, fMovieBoxView);
    if (!fTrimmingBarView)
        throw CineloomException(memFullErr, nullptr);
    fTrimmingBarView->Init();
    // The icons are registered before SetupTypeList adds the rows that ask for them.
    for (UInt32 i = 0; i < kIconCount; ++i)
        RegisterRowIcon(gEffectIcons[i], kRows[i].iconType, kRows[i].icon);
    fItemDataUPP = NewDataBrowserItemDataUPP(EffectDataBrowserGetSetItemData);
    // Five rows fill the list.
    ThrowIfError(SetupTypeList(List(), fItemDataUPP, kListRows, 5, true));
    // The controller itself is the handler's user data, so it must stay at the same address for as
    // long as the window can send events.
    fEventHandlerUPP = NewEventHandlerUPP(EffectDialogEventHandler);
    const EventTypeSpec events[] = {{kEventClassCommand, kEventCommandProcess},
                                    {kEventClassKeyboard, kEventRawKeyUp}};
    ThrowIfError(InstallEventHandler(GetWindowEventTarget(fWindow), fEventHandlerUPP, 2, events, this,
                                nullptr));
}

// Uses the current option fields, not fixed defaults. If the user accepts a red balance of 120,
// switches to sepia and returns to colour balance, the new parameter holds 120 again, because
// choosing a type without options leaves the fields alone.
QTAtomContainer EffectController::MakeEffectParameter(MVMEffectType type) const {
    return MakeStoredEffectParameter(type, fRedBalance, fGreenBalance, fBlueBalance, fBrightness,
                                     fContrast);
}

// Overwrites only the fields belonging to the type, and none at all when the parameter is null or
// unreadable, so earlier values survive.
void EffectController::ReadOptionValues(MVMEffectType type, QTAtomContainer parameter) {
    Options o;
    if (!HasOptions(type) || !ReadOptions(type, parameter, &o))
        return;
    if (type == kMVMEffectBrightnessContrast) {
        fBrightness = SInt32(o.brightness);
        fContrast = SInt32(o.contrast);
    } else {
        fRedBalance = SInt32(o.red);
        fGreenBalance = SInt32(o.green);
        fBlueBalance = SInt32(o.blue);
    }
}

// fEditing starts false, so a failure before Open has saved the effect cannot copy an older
// showing's saved effect into the model. Both ways of failing, a thrown exception and a returned
// status, go through the same recovery.
void EffectController::ShowEffectDialog(short first, short last) {
    fFirstItem = first;
    fLastItem = last;
    fEditing = false;
    OSStatus status = noErr;
    const auto recover = [this] {
        // Nothing of a failed showing stays in the model: the first item's effect as it was.
        if (fEditing)
            *fModel->GetMovieEffect(fFirstItem) = *fSavedEffect;
        fEditing = false;
        if (fWindow && IsWindowVisible(fWindow))
            HideEffectDialog();
    };
    try {
        status = Open();
    } catch (...) {
        recover();
        throw;
    }
    if (status != noErr) {
        recover();
        throw CineloomException(status, "ShowEffectDialog");
    }
}

// Returns only after the dialog has closed, because the modal loop runs inside it. An error status
// returned earlier leaves the clean-up to ShowEffectDialog.
OSStatus EffectController::Open() {
    // With five items, -1 and -1 become 0 and 4. An empty storyboard fails here, before any effect
    // is touched.
    if (OSStatus err = ResolveEditingRange(fModel->GetMovieCount(), fFirstItem, fLastItem))
        return err;
    // Kept for the whole showing: ItemDataChange and SetPreviewItem use it to convert between the
    // item's times and the preview's, which count from the play start.
    fPlayTime = fModel->GetMovieTime(fFirstItem);
    const double ps = fPlayTime->GetPlayStartTime(), pe = fPlayTime->GetPlayEndTime();
    MVModelEffect* effect = fModel->GetMovieEffect(fFirstItem);
    const bool one = fFirstItem == fLastItem;
    // Brings the effect's ends into the play range. With a play range of 2 to 10, a start of 2.005
    // snaps to 2 and an end of 12 becomes 10; a start beyond 10 also falls back to 2, and an end
    // before 2 to 10.
    if (one) {
        double start = effect->GetEffectStartTime(), end = effect->GetEffectEndTime();
        if (start < ps || start > pe || std::fabs(start - ps) < kSnap)
            start = ps;
        if (end < ps || end > pe || std::fabs(end - pe) < kSnap)
            end = pe;
        effect->SetEffectStartTime(start);
        effect->SetEffectEndTime(end);
    }
    *fSavedEffect = *effect;
    // From here on a failure copies the saved effect back, so this must follow the copy and
    // precede the changes below.
    fEditing = true;
    const MVMEffectType type = fSavedEffect->GetEffectType();
    fBrightness = fContrast = 0;
    fRedBalance = fGreenBalance = fBlueBalance = 100;
    ReadOptionValues(type, fSavedEffect->HeldParameter());

    bool mixed = false;
    if (!one) {
        // Each item is compared with the first one's type and option values, and the first
        // difference ends the loop. An item whose options cannot be read counts as different.
        for (short i = fFirstItem; i <= fLastItem && !mixed; ++i) {
            const MVModelEffect* other = fModel->GetMovieEffect(i);
            if (other->GetEffectType() != type) {
                mixed = true;
                continue;
            }
            Options o;
            if (type == kMVMEffectBrightnessContrast)
                mixed = !EffectOptions(other, &o) || o.brightness != fBrightness ||
                        o.contrast != fContrast;
            else if (type == kMVMEffectRGBColorBalance)
                mixed = !EffectOptions(other, &o) || o.red != fRedBalance ||
                        o.green != fGreenBalance || o.blue != fBlueBalance;
        }
        // The first item gets default options now because choosing its own type in the list is no
        // type change for ItemDataChange, which would then leave the old values in place for OK to
        // spread.
        if (mixed) {
            fBrightness = fContrast = 0;
            fRedBalance = fGreenBalance = fBlueBalance = 100;
            QTAtomContainer defaults = MakeEffectParameter(type);
            const OSErr err = defaults ? effect->SetEffectParameter(defaults)
                                       : effect->ClearEffectParameter();
            if (defaults)
                QTDisposeAtomContainer(defaults);
            if (err != noErr)
                return err;
        }
    }
    if (OSStatus err = ShowListChoice(List(), mixed, DataBrowserItemID(type) + 1))
        return err;
    SetOptionButton(fWindow, type);
    if (OSStatus err = SetPreviewArea())
        return err;

    // Only a single item gets a preview movie. For a range fMovie stays null, which later tells
    // ItemDataChange to ignore the bar and ItemOptionButton to go without a picture.
    if (one) {
        SetBusyCursor busy;
        fMovie = fExporter->MakeEffectPreviewMovie(fFirstItem, nullptr);
        fVolume.Shown(fMovie);
        CFStringRef empty = CreateCFString("");
        fMovieBoxView->SetMessage(empty, false, 0, false);
        CFRelease(empty);
    } else {
        CFStringRef key = CreateCFString("EffectMovieMessage");
        fMovieBoxView->SetMessage(key, true, 0, true);
        CFRelease(key);
    }
    for (SInt32 id : {kCNLEffectMovieInformationBoxCtlID, kCNLEffectTrimBarCtlID})
        if (ControlRef c = CNLControl(fWindow, id))
            SetControlVisibility(c, one, true);
    ShowWindow(fWindow);
    fMovieBoxView->SetMovie(fMovie, 0.0, false);
    fTrimmingBarView->MovieChanged();
    // The bar counts from the play start: with play starting at 2, an effect from 4 to 7 is shown
    // as 2 to 5.
    fTrimmingBarView->SetInOutPoint(effect->GetEffectStartTime() - ps,
                                    effect->GetEffectEndTime() - ps);
    if (one)
        ShowMarks();
    SetKeyboardFocus(fWindow, List(), 1);
    // Blocks until HideEffectDialog quits the loop; every edit happens in event handlers called
    // from inside it.
    RunAppModalLoopForWindow(fWindow);
    return noErr;
}

void EffectController::ShowMarks() {
    ShowItemMarks(fMovieBoxView, fModel->GetStoryBoardItem(fFirstItem));
}

// Leaves the effect alone, so OK or Cancel must have settled it before. The box lets go of the
// movie and the bar is told before the movie is disposed of, so that neither still refers to it.
OSStatus EffectController::HideEffectDialog() {
    if (fWindow) {
        QuitAppModalLoopForWindow(fWindow);
        HideWindow(fWindow);
        fLayout.Restore();
    }
    if (fMovieBoxView)
        fMovieBoxView->SetMovie(nullptr, 0.0, false);
    if (fTrimmingBarView)
        fTrimmingBarView->MovieChanged();
    fVolume.Dispose(fMovie);
    return noErr;
}

// Serves every list and bar event alike: it reads both controls, compares them with the live
// effect and does nothing when they agree, so repeated events do not rebuild the preview.
OSStatus EffectController::ItemDataChange() {
    MVModelEffect* effect = fModel->GetMovieEffect(fFirstItem);
    const MVMEffectType oldType = effect->GetEffectType();
    const double oldStart = effect->GetEffectStartTime(), oldEnd = effect->GetEffectEndTime();
    const double ps = fPlayTime->GetPlayStartTime(), pe = fPlayTime->GetPlayEndTime();
    DataBrowserItemID row = 0;
    if (SelectedListRow(List(), &row) != noErr || row == 0 || row > kIconCount)
        return noErr;
    const MVMEffectType type = MVMEffectType(row - 1);
    double start = oldStart, end = oldEnd;
    // Back from bar time to item time. With a play start of 2, an in point of 0.004 gives 2.004,
    // which snaps to 2.
    if (fMovie) {
        double in = 0, out = 0;
        fTrimmingBarView->GetInOutPoint(in, out);
        start = in + ps;
        end = out + ps;
        if (std::fabs(start - ps) < kSnap)
            start = ps;
        if (std::fabs(end - pe) < kSnap)
            end = pe;
    }
    // Subtracting the play start for the bar and adding it again can shift a value by a rounding
    // error; the threshold keeps that from counting as a move.
    const bool startMoved = std::fabs(start - oldStart) >= kMoved;
    const bool endMoved = std::fabs(end - oldEnd) >= kMoved;
    const bool typeChanged = type != oldType;
    if (!typeChanged && !startMoved && !endMoved)
        return noErr;
    if (typeChanged) {
        effect->SetEffectType(type);
        QTAtomContainer parameter = MakeEffectParameter(type);
        const OSErr err = parameter ? effect->SetEffectParameter(parameter)
                                    : effect->ClearEffectParameter();
        // The container is ours whether or not the effect accepted it, so it is released before
        // the error is returned.
        if (parameter)
            QTDisposeAtomContainer(parameter);
        if (err != noErr)
            return err;
    }
    if (fFirstItem == fLastItem) {
        if (startMoved)
            effect->SetEffectStartTime(start);
        if (endMoved)
            effect->SetEffectEndTime(end);
    }
    SetOptionButton(fWindow, type);
    // A new type shows the preview from the effect's start, while a moved end keeps the time the
    // user was looking at.
    return SetPreviewItem(typeChanged);
}

// Rebuilds the movie from the live effect, so changes must be written to the model before the
// call. A range has no preview and succeeds at once.
OSStatus EffectController::SetPreviewItem(bool restart) {
    if (fFirstItem != fLastItem)
        return noErr;
    if (!fMovieBoxView)
        return paramErr;
    SetBusyCursor busy;
    // The time is read while the old movie is still in the box. The box and bar then give it up
    // before it is disposed of, and the disposal remembers the user's volume, which Apply sets on
    // the new movie.
    const double at = fMovieBoxView->GetCurrentTime();
    fMovieBoxView->SetMovie(nullptr, 0.0, false);
    fTrimmingBarView->MovieChanged();
    fVolume.Dispose(fMovie);
    fMovie = fExporter->MakeEffectPreviewMovie(fFirstItem, nullptr);
    fVolume.Apply(fMovie);
    const MVModelEffect* effect = fModel->GetMovieEffect(fFirstItem);
    const double ps = fPlayTime->GetPlayStartTime();
    // With a play start of 2 and an effect start of 5, a restart opens the preview at 3.
    fMovieBoxView->SetMovie(fMovie, restart ? effect->GetEffectStartTime() - ps : at, restart);
    fTrimmingBarView->MovieChanged();
    fTrimmingBarView->SetInOutPoint(effect->GetEffectStartTime() - ps,
                                    effect->GetEffectEndTime() - ps);
    ShowMarks();
    return noErr;
}

// The caller owns the returned picture and must kill it; imageRect is filled only once the still
// has been made.
PicHandle EffectController::GrabOptionPicture(Rect* imageRect) {
    Movie still = nullptr;
    try {
        const double at = fMovieBoxView->GetCurrentTime();
        DoubleRect r{};
        still = fExporter->MakeEffectPreviewMovie(fFirstItem, &r);
        if (!still)
            return nullptr;
        // Seconds become the still's own time units: 1.5 seconds at a time scale of 600 is 900.
        TimeValue time = TimeValue(roundtol(at * GetMovieTimeScale(still)));
        // A preview that played through stands at its end and shows its last frame there; the
        // still's movie has nothing at that time, and its picture would be black.
        if (const TimeValue end = GetMovieDuration(still); end > 0 && time >= end)
            time = end - 1;
        *imageRect = Rect{short(roundtol(r.top)), short(roundtol(r.left)),
                          short(roundtol(r.bottom)), short(roundtol(r.right))};
        PicHandle picture = GetMoviePict(still, time);
        // A frame that could not be decoded leaves the picture black where it should be: the
        // failure is told and the sheet opens without it.
        const OSErr drawn = GetMoviesError();
        // The error was fetched before this call because a further Movie Toolbox call may replace
        // it. Clearing still keeps the catch block, which the throw below reaches, from disposing
        // of the movie twice.
        DisposeMovie(still);
        still = nullptr;
        if (picture && drawn != noErr) {
            KillPicture(picture);
            throw CineloomException(drawn, nullptr);
        }
        return picture;
    } catch (...) {
        // The sheet still opens, without a picture; the failure is shown first, as an alert
        // rather than a sheet, which would hold the window's place for the option sheet.
        if (still)
            DisposeMovie(still);
        ShowCurrentException(nullptr);
        return nullptr;
    }
}

// The picture stays owned here and is killed whether the sheet returns or throws. A cancelled
// sheet changes neither the fields nor the preview.
OSStatus EffectController::ItemOptionButton() {
    fMovieBoxView->StopPlaying();
    MVModelEffect* effect = fModel->GetMovieEffect(fFirstItem);
    const MVMEffectType type = effect->GetEffectType();
    if (!HasOptions(type))
        return noErr;
    PicHandle picture = nullptr;
    Rect imageRect{};
    if (fFirstItem == fLastItem && fMovie)
        picture = GrabOptionPicture(&imageRect);
    bool accepted = false;
    try {
        EffectOptionController options;
        accepted = options.DoEffectOptionDialog(effect, fWindow, picture, imageRect, nullptr);
    } catch (...) {
        if (picture)
            KillPicture(picture);
        throw;
    }
    if (picture)
        KillPicture(picture);
    if (!accepted)
        return noErr;
    // The accepted values are copied into the fields so that a later return to this type builds
    // its parameter from them.
    QTAtomContainer parameter = effect->GetEffectParameter();
    ReadOptionValues(type, parameter);
    if (parameter)
        QTDisposeAtomContainer(parameter);
    return SetPreviewItem(false);
}

// No selected row, as when a mixed range was left untouched, means there is no choice to spread,
// so OK then acts as Cancel.
OSStatus EffectController::ItemOkButton() {
    DataBrowserItemID row = 0;
    if (SelectedListRow(List(), &row) != noErr || row == 0 || row > kIconCount)
        return ItemCancelButton();
    // The model is given a copy because the first item's own effect lies within the range being
    // written.
    MVModelEffect copy = *fModel->GetMovieEffect(fFirstItem);
    fModel->SetMovieEffect(fFirstItem, fLastItem, &copy, 0);
    fEditing = false;
    gNotificationCenter.PostNotification(kCNLNotificationChangeStoryBoard);
    return noErr;
}

// Needs the copy saved by Open, and runs before the dialog is hidden. Clearing fEditing marks the
// effect as settled.
OSStatus EffectController::ItemCancelButton() {
    *fModel->GetMovieEffect(fFirstItem) = *fSavedEffect;
    fEditing = false;
    return noErr;
}

// The controller, information box and trim bar follow the box's lower edge. Positions are worked
// out from the recorded layout, so repeated showings do not add up their shifts.
OSStatus EffectController::SetPreviewArea() {
    return FitPreviewArea(fLayout, kCNLEffectMovieBoxCtlID,
                          {kCNLEffectMovieControllerCtlID, kCNLEffectMovieInformationBoxCtlID,
                           kCNLEffectTrimBarCtlID});
}

// The column's property is 'EfcT', and the rows and icons passed on share one index, the effect
// type.
OSStatus EffectDataBrowserGetSetItemData(ControlRef, DataBrowserItemID item,
                                         DataBrowserPropertyID property,
                                         DataBrowserItemDataRef itemData, Boolean setValue) {
    return AnswerTypeListRow(item, property, 'EfcT', itemData, setValue, kRows, gEffectIcons,
                             kIconCount);
}

// Failures are thrown so that RunDialogHandler shows them, whereas eventNotHandledErr is returned
// plainly, letting the event pass on without an alert.
OSStatus EffectDialogEventHandler(EventHandlerCallRef, EventRef event, void* data) {
    auto* controller = static_cast<EffectController*>(data);
    return RunDialogHandler(controller->GetWindow(), [&]() -> OSStatus {
        if (GetEventClass(event) == kEventClassKeyboard) {
            // Keys can change the list's selection without a command arriving. The key-up follows
            // the key-down that moved it, so the new row is read; keys released in other controls
            // pass on.
            if (!HasKeyboardFocus(controller->GetWindow(), kCNLEffectTypeDataBrowserCtlID))
                return eventNotHandledErr;
            ThrowIfError(controller->ItemDataChange());
            return noErr;
        }
        HICommand command{};
        if (!CommandOf(event, &command))
            return eventNotHandledErr;
        switch (command.commandID) {
        // All three commands share one path, since ItemDataChange finds out by itself whether the
        // type or an end changed.
        case 'EfcT':
        case 'EfcS':
        case 'EfcB':
            ThrowIfError(controller->ItemDataChange());
            return noErr;
        case 'EfcO':
            ThrowIfError(controller->ItemOptionButton());
            return noErr;
        case 'ok  ':
            // If this throws, hiding is skipped and the dialog stays open with the edit still in
            // progress.
            ThrowIfError(controller->ItemOkButton());
            controller->HideEffectDialog();
            return noErr;
        case 'not!':
            controller->ItemCancelButton();
            controller->HideEffectDialog();
            return noErr;
        default:
            return eventNotHandledErr;
        }
    });
}
