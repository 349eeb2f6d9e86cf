/*
 * Edits volume, fade-in and fade-out in a modal dialog, and for a single audio lane item also its
 * in and out points. Three entry points serve all sound, a storyboard range and a lane range; each
 * does its work inside Run, which cleans up after failures, and ends in ShowCommon, which loads
 * the controls and blocks in the modal loop. The variant they set steers the shared methods.
 * Except for all sound, ItemDataChange edits the range's first item directly in the model; OK then
 * spreads that item's values, and Cancel restores it.
 */
#include "cineloom/ui/dialogs/TrimAudioController.h"

#include "cineloom/engine/model/NotificationCodes.h"

#include "cineloom/engine/model/MVModelUtility.h"

#include "library/Foundation/CineloomException.h"
#include "library/Foundation/NotificationCenter.h"
#include "library/Foundation/ui/SetBusyCursor.h"
#include "files/Files.h"

#include <cmath>
#include <new>

namespace {

// Thrown when a storyboard range, or the storyboard and lane together, hold no sound.
constexpr long kNoAudioCode = 1008;

// A control that was not found is skipped, so callers need not check.
void Show(ControlRef control, bool visible) {
    if (control)
        SetControlVisibility(control, visible, true);
}

// Walks sound settings and tells which of volume, fade-in and fade-out differ from the first.
struct MixedAudio {
    // Seeded with the first item; a walk that meets this item again marks nothing as mixed.
    explicit MixedAudio(const MVModelAudio* first)
        : volume(first->GetAudioVolume()), fadeIn(first->GetAudioFadeIn()),
          fadeOut(first->GetAudioFadeOut()) {}
    // False once all three are mixed: the walk may stop.
    bool Add(const MVModelAudio* a) {
        // A flag once set stays set. Volumes 100, 100 and 180 with equal fades set mixedVolume
        // alone, and Add keeps returning true because the fades may still differ further on.
        mixedVolume = mixedVolume || a->GetAudioVolume() != volume;
        mixedIn = mixedIn || a->GetAudioFadeIn() != fadeIn;
        mixedOut = mixedOut || a->GetAudioFadeOut() != fadeOut;
        return !(mixedVolume && mixedIn && mixedOut);
    }
    short volume;
    Boolean fadeIn, fadeOut;
    bool mixedVolume = false, mixedIn = false, mixedOut = false;
};

} // namespace

TrimAudioController::TrimAudioController(CineloomModel* model, MVModelExporter* exporter)
    : fModel(model), fExporter(exporter) {}

// Runs against the order of building: the trimming bar was given the movie box and goes before it,
// the box goes before the movie it may hold, and the window goes last.
TrimAudioController::~TrimAudioController() {
    DisposeEventHandlerUPP(fEventHandlerUPP);
    delete fTrimmingBar;
    delete fMovieBox;
    if (fPreviewMovie)
        DisposeMovie(fPreviewMovie);
    delete fSavedAudio;
    delete fSavedPlayTime;
    if (fWindow)
        DisposeWindow(fWindow);
}

// Has to succeed before a showing, since the showing methods use the saved copies, the movie box
// and the bar unchecked. What was made before a throw stays in the members for the destructor.
void TrimAudioController::Init() {
    ThrowIfError(CreateDialogWindow("trimDialog", "TrimAudioDialog", &fWindow));
    fSavedPlayTime = new (std::nothrow) MVModelPlayTime;
    fSavedAudio = new (std::nothrow) MVModelAudio;
    if (!fSavedPlayTime || !fSavedAudio)
        throw CineloomException(memFullErr, nullptr);
    fMovieBox = new (std::nothrow)
        MovieBoxView(fWindow, kCNLTrimAudioMovieBoxCtlID, kCNLTrimAudioMovieInformationBoxCtlID,
                     false, false, false, true);
    if (!fMovieBox)
        throw CineloomException(memFullErr, nullptr);
    fMovieBox->Init();
    // The bar takes the movie box as an argument, so the box has to exist by now.
    fTrimmingBar = new (std::nothrow) TrimmingBarView(fWindow, kCNLTrimAudioTrimBarCtlID, fMovieBox);
    if (!fTrimmingBar)
        throw CineloomException(memFullErr, nullptr);
    fTrimmingBar->Init();
    if (ControlRef label = Control(kCNLTrimAudioLevelHighStaticTextCtlID)) {
        ControlFontStyleRec style{};
        // The flags say which fields of the record count; without them the font and justification
        // set below would be ignored.
        style.flags = kControlUseFontMask | kControlUseJustMask;
        style.font = kControlFontSmallSystemFont;
        style.just = teFlushRight;
        SetControlFontStyle(label, &style);
    }
    fEventHandlerUPP = NewEventHandlerUPP(TrimAudioDialogEventHandler);
    if (!fEventHandlerUPP)
        throw CineloomException(memFullErr, nullptr);
    const EventTypeSpec command{kEventClassCommand, kEventCommandProcess};
    ThrowIfError(InstallEventHandler(GetWindowEventTarget(fWindow), fEventHandlerUPP, 1, &command,
                                this, nullptr));
}

// open covers everything from the range check to the modal loop, so a failure at any stage ends up
// here. A thrown OSStatus leaves as an MVModelException carrying the location; other exceptions
// keep their type.
void TrimAudioController::Run(const char* location, const std::function<void()>& open) {
    try {
        open();
    } catch (const OSStatus& code) {
        // Visibility alone is not enough: the boxes may be moved and a preview made before the
        // window is shown. A failure in between must still undo both, or the next showing would
        // record the displaced boxes as the nib's layout.
        if (fWindow && (IsWindowVisible(fWindow) || fBoundsRecorded))
            HideTrimAudioDialog();
        throw MVModelException(code, location);
    } catch (...) {
        if (fWindow && (IsWindowVisible(fWindow) || fBoundsRecorded))
            HideTrimAudioDialog();
        throw;
    }
}

void TrimAudioController::RecordBounds() {
    // Both boxes are put back as the nib laid them out when the dialog hides, whatever this
    // showing moves.
    GetControlBounds(Control(kCNLTrimAudioMovieBoxCtlID), &fMovieBoxBounds);
    GetControlBounds(Control(kCNLTrimAudioMovieInformationBoxCtlID), &fInfoBoxBounds);
    // Tells Run and HideTrimAudioDialog that both rectangles are valid, so it is set after the two
    // reads and before a box is moved.
    fBoundsRecorded = true;
}

// The name belongs to one file; for a range the group box and the text are hidden and nothing is
// looked up.
void TrimAudioController::ShowFileName(const FSRef& file, bool one) {
    Show(Control(kCNLTrimAudioFileNameGroupBoxCtlID), one);
    ControlRef text = Control(kCNLTrimAudioFileNameStaticTextCtlID);
    Show(text, one);
    if (!one || !text)
        return;
    HFSUniStr255 name{};
    // A name that cannot be read leaves the text as it was.
    if (FSGetCatalogInfo(&file, kFSCatInfoNone, nullptr, &name, nullptr, nullptr) != noErr)
        return;
    CFStringRef full = CFStringCreateWithCharacters(nullptr, name.unicode, name.length);
    if (!full)
        return;
    Rect bounds{};
    GetControlBounds(text, &bounds);
    // The width comes from the control itself: edges at 20 and 220 leave 200 for the name. The
    // full and the shortened string are both released here.
    CFMutableStringRef shown = MVModelUtility::TruncateMiddleText(full, short(bounds.right - bounds.left));
    CFRelease(full);
    if (shown) {
        SetControlText(text, shown);
        CFRelease(shown);
    }
}

// For showings without trimming: the information box takes the hidden bar's place. RecordBounds
// has to come first, or the box's own place would be lost.
void TrimAudioController::MoveInformationBoxToBar() {
    Show(Control(kCNLTrimAudioTrimBarCtlID), false);
    Rect bar{};
    GetControlBounds(Control(kCNLTrimAudioTrimBarCtlID), &bar);
    SetControlBounds(Control(kCNLTrimAudioMovieInformationBoxCtlID), &bar);
}

// Returns the model's own settings, not a copy, so writing through the pointer changes the item at
// once. The variant and fFirst must be set, and for all sound fStoryBoardCounted too, which picks
// the storyboard over the lane.
MVModelAudio* TrimAudioController::FirstAudio() const {
    const bool lane = fVariant == kCNLTrimAudioAudioLane ||
                      (fVariant == kCNLTrimAudioAll && !fStoryBoardCounted);
    return lane ? fModel->GetAudioLaneItem(fFirst)->GetAudio()
                : fModel->GetStoryBoardItem(fFirst)->GetAudio();
}

// Saves nothing for Cancel, because this variant leaves the model untouched until OK.
void TrimAudioController::ShowTrimAllAudioDialog() {
    Run("ShowTrimAllAudioDialog", [&] {
        fVariant = kCNLTrimAudioAll;
        const short items = fModel->GetMovieCount(), sounds = fModel->GetAudioCount();
        // No items whatever is a bad range; silent storyboard items with an empty lane get the
        // no-audio code further down.
        if (items == 0 && sounds == 0)
            throw OSStatus(kCNLBadRangeCode);
        fStoryBoardCounted = false;
        // Stops at the first item with sound. Silent clips plus two lane sounds leave the flag
        // false, so FirstAudio reads the lane and fLast becomes 1.
        for (short i = 0; i < items && !fStoryBoardCounted; ++i)
            fStoryBoardCounted = fModel->GetStoryBoardItem(i)->GetAudio()->GetAudioType() != 0;
        if (!fStoryBoardCounted && sounds == 0)
            throw OSStatus(kNoAudioCode);
        RecordBounds();
        Show(Control(kCNLTrimAudioFileNameGroupBoxCtlID), false);
        Show(Control(kCNLTrimAudioFileNameStaticTextCtlID), false);
        fFirst = 0;
        fLast = short(fStoryBoardCounted ? items - 1 : sounds - 1);
        MoveInformationBoxToBar();
        ShowCommon(false);
    });
}

void TrimAudioController::ShowTrimStoryBoardAudioDialog(short first, short last) {
    Run("ShowTrimStoryBoardAudioDialog", [&] {
        fVariant = kCNLTrimAudioStoryBoard;
        if (OSStatus err = ResolveEditingRange(fModel->GetMovieCount(), first, last))
            throw err;
        fFirst = first;
        fLast = last;
        // One item with sound is enough. A silent range is refused before any control has been
        // moved.
        bool sound = false;
        for (short i = first; i <= last && !sound; ++i)
            sound = fModel->GetStoryBoardItem(i)->GetAudio()->GetAudioType() != 0;
        if (!sound)
            throw OSStatus(kNoAudioCode);
        StoryBoardItem* item = fModel->GetStoryBoardItem(first);
        *fSavedPlayTime = *item->GetPlayTime();
        *fSavedAudio = *item->GetAudio();
        RecordBounds();
        const bool one = first == last;
        ShowFileName(item->GetMovie()->GetFileRef(), one);
        if (one) {
            SetBusyCursor busy;
            fPreviewMovie = fExporter->MakePlayTimePreviewMovie(first);
            // The preview is for listening, so its visual tracks are switched off.
            MVModelUtility::SetVisualTrackEnabled(fPreviewMovie, false);
        }
        MoveInformationBoxToBar();
        ShowCommon(false);
    });
}

// The one variant that can trim, and so the one that leaves the bar in its place.
void TrimAudioController::ShowTrimAudioLaneAudioDialog(short first, short last) {
    Run("ShowTrimAudioLaneAudioDialog", [&] {
        fVariant = kCNLTrimAudioAudioLane;
        if (OSStatus err = ResolveEditingRange(fModel->GetAudioCount(), first, last))
            throw err;
        fFirst = first;
        fLast = last;
        AudioLaneItem* item = fModel->GetAudioLaneItem(first);
        *fSavedPlayTime = *item->GetPlayTime();
        *fSavedAudio = *item->GetAudio();
        RecordBounds();
        const bool one = first == last;
        ShowFileName(item->GetMovie()->GetFileRef(), one);
        if (one) {
            SetBusyCursor busy;
            // The preview takes in the whole source, not just the trimmed part, so in and out
            // points can be moved outward again and their times need no conversion. Being a
            // separate movie, it can change volume without touching the source.
            Movie source = item->GetMovie()->GetMovie();
            if (!source)
                throw OSStatus(paramErr);
            Movie preview = NewMovie(newMovieActive);
            // If the toolbox reports no error, memFullErr is thrown instead, so that a failure
            // does not go out as noErr.
            if (!preview)
                throw OSStatus(GetMoviesError() ? GetMoviesError() : memFullErr);
            const OSErr err = InsertMovieSegment(source, preview, 0, GetMovieDuration(source), 0);
            if (err != noErr) {
                // The movie is still a local here and not yet in fPreviewMovie, so the cleanup
                // through Run would not reach it.
                DisposeMovie(preview);
                // err is an OSErr, and a thrown value is not converted to suit a handler; the cast
                // gives it the type that Run catches.
                throw OSStatus(err);
            }
            CopyMovieSettings(source, preview);
            MVModelUtility::SetAudioVolume(preview, item->GetAudio()->GetAudioVolume());
            fPreviewMovie = preview;
        }
        ShowCommon(true);
    });
}

void TrimAudioController::ShowCommon(bool lane) {
    // All sound counts as several items even when there is just one, since it has no preview and
    // no file name.
    const bool one = fFirst == fLast && fVariant != kCNLTrimAudioAll;
    MixedAudio mixed(FirstAudio());
    bool more = true;
    if (fVariant == kCNLTrimAudioAll) {
        if (fStoryBoardCounted)
            for (short i = 0; more && i < fModel->GetMovieCount(); ++i)
                more = mixed.Add(fModel->GetStoryBoardItem(i)->GetAudio());
        // Lane items are compared with the same first item as the storyboard's, so both lists
        // count as one range.
        for (short i = 0; more && i < fModel->GetAudioCount(); ++i)
            more = mixed.Add(fModel->GetAudioLaneItem(i)->GetAudio());
    } else {
        for (short i = fFirst; more && i <= fLast; ++i)
            more = mixed.Add(lane ? fModel->GetAudioLaneItem(i)->GetAudio()
                                  : fModel->GetStoryBoardItem(i)->GetAudio());
    }
    // Volumes 128 and 200 put the bar at 256, while 128 and 128 leave it at 128. Differing fades
    // show as an unchecked box.
    SetControl32BitValue(Control(kCNLTrimAudioLevelBarCtlID), mixed.mixedVolume ? 256 : mixed.volume);
    SetControl32BitValue(Control(kCNLTrimAudioFadeInCheckBoxCtlID), mixed.mixedIn ? 0 : mixed.fadeIn);
    SetControl32BitValue(Control(kCNLTrimAudioFadeOutCheckBoxCtlID), mixed.mixedOut ? 0 : mixed.fadeOut);
    if (one) {
        CFStringRef empty = CreateCFString("");
        fMovieBox->SetMessage(empty, false, 0, false);
        CFRelease(empty);
    } else {
        // With the file name hidden, the movie box grows up to the group box's top. It starts from
        // the recorded bounds, which HideTrimAudioDialog puts back.
        Rect group{}, box = fMovieBoxBounds;
        GetControlBounds(Control(kCNLTrimAudioFileNameGroupBoxCtlID), &group);
        box.top = group.top;
        SetControlBounds(Control(kCNLTrimAudioMovieBoxCtlID), &box);
        CFStringRef key = CreateCFString("TrimAudioMessage");
        fMovieBox->SetMessage(key, true, 0, true);
        CFRelease(key);
    }
    Show(Control(kCNLTrimAudioMovieInformationBoxCtlID), one);
    ShowWindow(fWindow);
    fMovieBox->SetMovie(fPreviewMovie, 0.0, false);
    // The bar works with the movie box, so it is told after the box has its new movie, and the in
    // and out points follow after that.
    fTrimmingBar->MovieChanged();
    if (lane) {
        // Visibility carries over from the previous showing, where the bar may have been hidden,
        // so it is set either way.
        Show(Control(kCNLTrimAudioTrimBarCtlID), one);
        if (one) {
            const MVModelPlayTime* play = fModel->GetAudioLaneItem(fFirst)->GetPlayTime();
            fTrimmingBar->SetInOutPoint(play->GetPlayStartTime(), play->GetPlayEndTime());
        }
    }
    RunAppModalLoopForWindow(fWindow);
}

// Serves OK, Cancel and Run's failure path, so the window, the views and the movie are each tested
// before use.
void TrimAudioController::HideTrimAudioDialog() {
    if (fWindow) {
        QuitAppModalLoopForWindow(fWindow);
        HideWindow(fWindow);
        // Without the flag the rectangles are empty or left from an earlier showing and must not
        // be applied.
        if (fBoundsRecorded) {
            SetControlBounds(Control(kCNLTrimAudioMovieInformationBoxCtlID), &fInfoBoxBounds);
            SetControlBounds(Control(kCNLTrimAudioMovieBoxCtlID), &fMovieBoxBounds);
        }
        fBoundsRecorded = false;
    }
    if (fMovieBox)
        fMovieBox->SetMovie(nullptr, 0.0, false);
    if (fTrimmingBar)
        fTrimmingBar->MovieChanged();
    if (fPreviewMovie)
        DisposeMovie(fPreviewMovie);
    // A range makes no preview; an old pointer left here would be handed to the movie box by the
    // next showing and disposed of twice.
    fPreviewMovie = nullptr;
}

// Reads the controls into the first item of the range, in the model itself. All sound has no such
// working item, so its controls wait for OK.
OSStatus TrimAudioController::ItemDataChange() {
    if (fVariant == kCNLTrimAudioAll)
        return noErr;
    MVModelAudio* audio = FirstAudio();
    if (fVariant == kCNLTrimAudioAudioLane && fFirst == fLast) {
        AudioLaneItem* item = fModel->GetAudioLaneItem(fFirst);
        const double duration = item->GetMovie()->GetMovieDuration();
        double in = 0, out = 0;
        fTrimmingBar->GetInOutPoint(in, out);
        // Points within 0.01 of an end snap to it: for a duration of 10.0, an out point of 9.995
        // becomes 10.0 and an in point of 0.004 becomes 0.0. Below, changes under 0.001 are taken
        // as rounding and not stored.
        if (std::fabs(in) < 0.01)
            in = 0.0;
        if (std::fabs(out - duration) < 0.01)
            out = duration;
        MVModelPlayTime* play = item->GetPlayTime();
        if (std::fabs(in - play->GetPlayStartTime()) >= 0.001)
            play->SetPlayStartTime(in);
        if (std::fabs(out - play->GetPlayEndTime()) >= 0.001)
            play->SetPlayEndTime(out);
    }
    const short volume = short(GetControl32BitValue(Control(kCNLTrimAudioLevelBarCtlID)));
    const Boolean fadeIn = GetControl32BitValue(Control(kCNLTrimAudioFadeInCheckBoxCtlID)) != 0;
    const Boolean fadeOut = GetControl32BitValue(Control(kCNLTrimAudioFadeOutCheckBoxCtlID)) != 0;
    if (audio->GetAudioVolume() != volume)
        audio->SetAudioVolume(volume);
    if (audio->GetAudioFadeIn() != fadeIn)
        audio->SetAudioFadeIn(fadeIn);
    if (audio->GetAudioFadeOut() != fadeOut)
        audio->SetAudioFadeOut(fadeOut);
    // Makes a new volume audible at once; a range has no preview to adjust.
    if (fPreviewMovie)
        MVModelUtility::SetAudioVolume(fPreviewMovie, volume);
    return noErr;
}

OSStatus TrimAudioController::ItemOkButton() {
    switch (fVariant) {
    case kCNLTrimAudioAll: {
        // The controls are the source here, as ItemDataChange wrote nothing for this variant.
        MVModelAudio audio;
        audio.SetAudioVolume(short(GetControl32BitValue(Control(kCNLTrimAudioLevelBarCtlID))));
        audio.SetAudioFadeIn(GetControl32BitValue(Control(kCNLTrimAudioFadeInCheckBoxCtlID)) != 0);
        audio.SetAudioFadeOut(GetControl32BitValue(Control(kCNLTrimAudioFadeOutCheckBoxCtlID)) != 0);
        fModel->SetAllAudioDetail(&audio, 0);
        break;
    }
    case kCNLTrimAudioStoryBoard: {
        // The first item already carries what ItemDataChange wrote. A local copy is passed because
        // that item lies in the range being written.
        MVModelAudio audio = *FirstAudio();
        fModel->SetStoryBoardAudioDetail(fFirst, fLast, &audio, 0);
        break;
    }
    default: {
        MVModelAudio audio = *FirstAudio();
        // The play time is copied for the same reason as the settings: it comes from an item the
        // call writes to.
        MVModelPlayTime play = *fModel->GetAudioLaneItem(fFirst)->GetPlayTime();
        fModel->SetAudioLaneAudioDetail(fFirst, fLast, &audio, &play, fFirst != fLast ? 0x30 : 0);
        break;
    }
    }
    gNotificationCenter.PostNotification(kCNLNotificationChangeStoryBoard);
    return noErr;
}

// Undoes what ItemDataChange can have written: the first item's settings and, for the lane, its
// play time. For all sound there is nothing to undo.
OSStatus TrimAudioController::ItemCancelButton() {
    if (fVariant == kCNLTrimAudioAll)
        return noErr;
    *FirstAudio() = *fSavedAudio;
    if (fVariant == kCNLTrimAudioAudioLane)
        *fModel->GetAudioLaneItem(fFirst)->GetPlayTime() = *fSavedPlayTime;
    return noErr;
}

OSStatus TrimAudioDialogEventHandler(EventHandlerCallRef, EventRef event, void* data) {
    auto* controller = static_cast<TrimAudioController*>(data);
    return RunDialogHandler(controller->GetWindow(), [&]() -> OSStatus {
        HICommand command{};
        if (!CommandOf(event, &command))
            return eventNotHandledErr;
        switch (command.commandID) {
        case 'ok  ':
            controller->ItemOkButton();
            controller->HideTrimAudioDialog();
            return noErr;
        case 'not!':
            controller->ItemCancelButton();
            controller->HideTrimAudioDialog();
            return noErr;
        // These commands share one path because ItemDataChange reads all the controls again and
        // stores just the values that differ.
        case 'TrAI':
        case 'TrAL':
        case 'TrAO':
        case 'TrAS':
            controller->ItemDataChange();
            return noErr;
        default:
            return eventNotHandledErr;
        }
    });
}
