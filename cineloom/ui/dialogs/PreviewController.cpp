/*
 * Plays the edited storyboard in a window whose size is derived from the work size in the
 * preferences plus margins measured once. Init must come first, since the other methods use the
 * window, the movie box and the layout manager untested. Showing fits the window, builds a movie
 * through the exporter and hands it to the movie box; hiding takes it back and disposes of it.
 * Window events go through HandleEvent, which holds the fitted size against resizing. A display
 * change sends an Apple event to this same process, whose handler fits the window again.
 */
#include "cineloom/ui/dialogs/PreviewController.h"

#include "cineloom/ui/dialogs/DialogSupport.h"
#include "cineloom/ui/dialogs/EditingDialog.h"

#include "cineloom/engine/model/EngineGlobals.h"
#include "cineloom/engine/model/PreferencesModel.h"

#include "library/Foundation/CineloomException.h"
#include "library/Foundation/ExceptionReport.h"
#include "library/Foundation/ui/QuickDrawUtilities.h"
#include "library/Foundation/ui/SetBusyCursor.h"
#include "hitoolbox/Screens.h"
#include "quickdraw/QDOffscreen.h"

#include <cstdio>
#include <memory>
#include <new>

// The layout manager gets this table without a count; the row with ID 0 closes it.
const LayoutManager::LayoutTable PreviewController::kLayoutTable[] = {
    {kCNLPreviewMovieBoxCtlID, true, true, false, false},
    {kCNLPreviewMovieControllerCtlID, true, false, false, true},
    {kCNLPreviewCornerCtlID, false, false, true, true},
    {kCNLPreviewMovieInformationBoxCtlID, true, false, false, true},
    {0, false, false, false, false},
};

namespace {

// This class and ID pair ties the sender in DisplayNotificationProc to the handler that Init
// installs and the destructor removes, so all of them must use the same pair.
constexpr AEEventClass kCNLEventClass = 'Cnlm';
constexpr AEEventID kCNLDisplayNotice = 'cnfg';

// One note for the whole run.
const CineloomException& SmallScreenNote() {
    static const CineloomException note(
        "Couldn't play the 1024 x 768 size movie because the screen size is too small.",
        "The movie size will be changed to 640 x 480.", 1);
    return note;
}

} // namespace

PreviewController::PreviewController(CineloomModel* model, MVModelExporter* exporter)
    : fModel(model), fExporter(exporter) {}

// Works after an Init that stopped halfway, because each member is still null until its step
// succeeded. The callbacks that carry this object go first, so that none can reach it while its
// parts are being taken down.
PreviewController::~PreviewController() {
    if (fDisplayProc) {
        ProcessSerialNumber psn{0, kCurrentProcess};
        DMRemoveExtendedNotifyProc(fDisplayProc, this, &psn, 0);
    }
    if (fAEHandlerUPP)
        AERemoveEventHandler(kCNLEventClass, kCNLDisplayNotice, fAEHandlerUPP, false);
    if (fHandler)
        RemoveEventHandler(fHandler);
    DisposeEventHandlerUPP(fHandlerUPP);
    // The movie box goes before the movie it may still be showing, and both views go before the
    // window they were built on.
    delete fMovieBoxView;
    if (fMovie)
        DisposeMovie(fMovie);
    delete fLayoutManager;
    if (fWindow)
        DisposeWindow(fWindow);
}

// Each failing step throws and leaves what was made so far in the members, where the destructor
// finds it.
void PreviewController::Init() {
    OSStatus err = CreateDialogWindow("previewDialog", "PreviewDialog", &fWindow);
    if (err != noErr)
        throw CineloomException(err, nullptr);
    fMovieBoxView = new (std::nothrow)
        MovieBoxView(fWindow, kCNLPreviewMovieBoxCtlID, kCNLPreviewMovieInformationBoxCtlID,
                     false, true, false, true);
    if (!fMovieBoxView)
        throw CineloomException(memFullErr, nullptr);
    fMovieBoxView->Init();
    fLayoutManager = new (std::nothrow)
        LayoutManager(fWindow, kLayoutTable, PreviewDialogGetIdealSizeCallback, this, -1, -1);
    if (!fLayoutManager)
        throw CineloomException(memFullErr, nullptr);
    fLayoutManager->Init();
    Rect content{};
    GetWindowBounds(fWindow, kWindowContentRgn, &content);
    // The margins are what the window needs around the movie box. With a content of 700 x 600 and
    // a box of 640 x 480 they are 60 and 120, and FittedSize later adds them to whatever the work
    // size is then.
    const Rect box = fMovieBoxView->GetViewBounds();
    fMarginWidth = short((content.right - content.left) - (box.right - box.left));
    fMarginHeight = short((content.bottom - content.top) - (box.bottom - box.top));
    fHandlerUPP = NewEventHandlerUPP(PreviewDialogEventHandler);
    const EventTypeSpec events[] = {{kEventClassCommand, kEventCommandProcess},
                                    {kEventClassWindow, kEventWindowDrawContent},
                                    {kEventClassWindow, kEventWindowBoundsChanging},
                                    {kEventClassWindow, kEventWindowBoundsChanged}};
    err = InstallEventHandler(GetWindowEventTarget(fWindow), fHandlerUPP, 4, events, this,
                              &fHandler);
    if (err != noErr)
        throw CineloomException(err, nullptr);
    fAEHandlerUPP = NewAEEventHandlerUPP(DisplayNoticeEventHandler);
    err = AEInstallEventHandler(kCNLEventClass, kCNLDisplayNotice, fAEHandlerUPP,
                                reinterpret_cast<long>(this), false);
    if (err != noErr) {
        // A null here tells the destructor that there is no installed handler to remove.
        fAEHandlerUPP = nullptr;
        throw CineloomException(err, nullptr);
    }
    ProcessSerialNumber psn{0, kCurrentProcess};
    err = DMRegisterExtendedNotifyProc(DisplayNotificationProc, this, 0, &psn);
    if (err != noErr)
        throw CineloomException(err, nullptr);
    // Set only once the registration has succeeded, since the destructor takes a non-null value as
    // the sign that there is a registration to undo.
    fDisplayProc = DisplayNotificationProc;
}

// Adds up the playing times of the entries before the wanted one; indexes count from 0, so item 1
// is the second. A positive item wins over audio, and when neither is positive the result is 0. An
// index past the end gives the total of the whole lane.
double PreviewController::StartTime(short item, short audio) const {
    double t = 0.0;
    if (item > 0) {
        for (short i = 0; i < item && i < fModel->GetMovieCount(); ++i) {
            const MVModelPlayTime* time = fModel->GetMovieTime(i);
            t += time->GetPlayEndTime() - time->GetPlayStartTime();
            const MVModelTransition* transition = fModel->GetMovieTransition(i);
            // A transition overlaps two neighbours, so the next item starts earlier by its length:
            // after a 10 second item with a 2 second transition, item 1 starts at 8.
            if (transition->GetTransitionType() != kMVMTransitionNone)
                t -= transition->GetTransitionDuration();
        }
    } else if (audio > 0) {
        for (short i = 0; i < audio && i < fModel->GetAudioCount(); ++i) {
            const MVModelPlayTime* time = fModel->GetAudioLaneItem(i)->GetPlayTime();
            t += time->GetPlayEndTime() - time->GetPlayStartTime();
        }
    }
    return t;
}

void PreviewController::ShowPreviewDialog(short item, short audio) {
    // The window is modeless and the tool bar stays live: Play again while it shows replaces
    // the running preview in the same window.
    if (fMovie) {
        // The movie box lets go of the movie before it is disposed of. The member is then cleared,
        // because the fitting and the building below can throw, and a stale handle would be
        // disposed of a second time later.
        fMovieBoxView->SetMovie(nullptr, 0.0, false);
        DisposeMovie(fMovie);
        fMovie = nullptr;
    }
    FitWindowSizeAsMovieBox(false);
    const double t = StartTime(item, audio);
    SetBusyCursor busy;
    // The movie spans the whole storyboard, from index 0 to the last. It is built before the
    // window is shown, so a failure here does not bring up a window that was hidden; the chosen
    // start only sets the time passed to the movie box.
    fMovie = fExporter->MakePreviewMovie(0, short(fModel->GetMovieCount() - 1));
    ShowWindow(fWindow);
    SelectWindow(fWindow);
    fMovieBoxView->SetMovie(fMovie, t, true);
}

void PreviewController::HidePreviewDialog() {
    HideWindow(fWindow);
    fMovieBoxView->SetMovie(nullptr, 0.0, false);
    if (fMovie) {
        DisposeMovie(fMovie);
        fMovie = nullptr;
    }
}

// Without a preferences model the work size counts as 0 and only the margins remain.
void PreviewController::FittedSize(short* width, short* height) const {
    *width = short((gPreferencesModel ? gPreferencesModel->fWorkFileWidth : 0) + fMarginWidth);
    *height = short((gPreferencesModel ? gPreferencesModel->fWorkFileHeight : 0) + fMarginHeight);
}

// Replaces the given size with the fitted one and returns true if that changed anything. The
// layout manager's minimum is renewed on each call, even when the size is already right, because
// the work size may have changed since the last one.
bool PreviewController::AdjustWindowSize(short& width, short& height) {
    short w = 0, h = 0;
    FittedSize(&w, &h);
    fLayoutManager->SetMinWindowSize(w, h);
    if (width == w && height == h)
        return false;
    width = w;
    height = h;
    return true;
}

// Brings the window to the fitted size with its top left corner kept in place. FittedSize reads
// the shared preferences, so a reduction is made by writing 640 x 480 there for the length of this
// fitting and putting the old size back afterwards.
void PreviewController::FitWindowSizeAsMovieBox(bool fromDisplayChange) {
    bool reduced = false;
    if (gPreferencesModel && gPreferencesModel->fWorkFileWidth == 1024) {
        GDHandle device = nullptr;
        Rect screen{}, available{};
        // Both directions must have room: an available area of 1280 x 900 leads to the reduction,
        // because 900 is below 924. If either call fails the screen counts as large enough.
        if (GetWindowGreatestAreaDevice(fWindow, kWindowContentRgn, &device, &screen) == noErr &&
            GetAvailableWindowPositioningBounds(device, &available) == noErr &&
            (available.right - available.left < 1064 || available.bottom - available.top < 924)) {
            if (!fromDisplayChange)
                SmallScreenNote().ShowNoteAlert(nullptr);
            reduced = true;
            gPreferencesModel->fWorkFileWidth = 640;
            gPreferencesModel->fWorkFileHeight = 480;
        }
    }
    OSStatus err = noErr;
    Rect content{};
    err = GetWindowBounds(fWindow, kWindowContentRgn, &content);
    if (err == noErr) {
        short w = short(content.right - content.left), h = short(content.bottom - content.top);
        if (AdjustWindowSize(w, h)) {
            // After a display change the note appears only if the window really changed size, and
            // not over an alert that is already in front. When the preview is being opened it has
            // been shown above, before the resize.
            if (reduced && fromDisplayChange) {
                WindowRef front = FrontNonFloatingWindow();
                WindowClass cls = 0;
                if (!front || GetWindowClass(front, &cls) != noErr || cls != kAlertWindowClass)
                    SmallScreenNote().ShowNoteAlert(nullptr);
            }
            content.right = short(content.left + w);
            content.bottom = short(content.top + h);
            err = SetWindowBounds(fWindow, kWindowContentRgn, &content);
        }
    }
    // Must come before the throw below, or a failed resize would leave the reduced size in the
    // preferences.
    if (reduced) {
        gPreferencesModel->fWorkFileWidth = 1024;
        gPreferencesModel->fWorkFileHeight = 768;
    }
    if (err != noErr)
        throw CineloomException(err, nullptr);
}

void PreviewController::PreviewDialogGetIdealSizeCallback(Point* size, void* data) {
    try {
        short w = 0, h = 0;
        static_cast<PreviewController*>(data)->FittedSize(&w, &h);
        // Written only after FittedSize has returned, so a failure leaves the caller's size as it
        // was.
        size->h = w;
        size->v = h;
    } catch (...) {
        std::fprintf(stderr, "Cineloom: the preview's fitted size could not be worked out (%ld)\n",
                     long(CurrentExceptionAsFoundation().GetCode()));
    }
}

OSStatus PreviewController::PreviewDialogEventHandler(EventHandlerCallRef call, EventRef event,
                                                      void* data) {
    auto* controller = static_cast<PreviewController*>(data);
    return RunDialogHandler(controller->fWindow,
                            [&] { return controller->HandleEvent(call, event); });
}

// Returning eventNotHandledErr passes the event on to the next handler, while noErr ends it here.
OSStatus PreviewController::HandleEvent(EventHandlerCallRef call, EventRef event) {
    const UInt32 cls = GetEventClass(event), kind = GetEventKind(event);
    if (cls == kEventClassCommand) {
        HICommand command{};
        if (!CommandOf(event, &command) || command.commandID != kHICommandClose)
            return eventNotHandledErr;
        HidePreviewDialog();
        return noErr;
    }
    if (cls != kEventClassWindow)
        return eventNotHandledErr;
    if (kind == kEventWindowDrawContent) {
        QDSetCurrentPort port(GetWindowPort(fWindow), nullptr);
        Rect bounds{};
        GetPortBounds(GetWindowPort(fWindow), &bounds);
        // Only the background is painted here; the event is passed on so that the controls are
        // drawn over it.
        EraseRect(&bounds);
        return eventNotHandledErr;
    }
    // If the parameter cannot be read, the attributes stay 0 and the event passes as a plain move,
    // which needs no fitting.
    UInt32 attributes = 0;
    GetEventParameter(event, kEventParamAttributes, typeUInt32, nullptr, sizeof attributes,
                      nullptr, &attributes);
    if (!(attributes & kWindowBoundsChangeSizeChanged))
        return eventNotHandledErr;
    if (kind == kEventWindowBoundsChanging) {
        Rect bounds{};
        if (GetEventParameter(event, kEventParamCurrentBounds, typeQDRectangle, nullptr,
                              sizeof bounds, nullptr, &bounds) != noErr)
            return eventNotHandledErr;
        // The proposed rectangle keeps its left and top and gets the fitted width and height, so
        // dragging the corner cannot give the window another size. A proposal that already fits is
        // passed on unchanged.
        short w = short(bounds.right - bounds.left), h = short(bounds.bottom - bounds.top);
        if (!AdjustWindowSize(w, h))
            return eventNotHandledErr;
        bounds.right = short(bounds.left + w);
        bounds.bottom = short(bounds.top + h);
        SetEventParameter(event, kEventParamCurrentBounds, typeQDRectangle, sizeof bounds,
                          &bounds);
        return noErr;
    }
    if (kind == kEventWindowBoundsChanged) {
        // The other handlers take in the new bounds first, so that the erasing and redrawing below
        // work on the final state. Their result is what this handler returns.
        const OSStatus result = CallNextEventHandler(call, event);
        QDSetCurrentPort port(GetWindowPort(fWindow), nullptr);
        QDViewCoordinator origin(nullptr, 0, 0);
        Rect bounds{};
        GetPortBounds(GetWindowPort(fWindow), &bounds);
        EraseRect(&bounds);
        InvalWindowRect(fWindow, &bounds);
        // Every control draws again.
        ActivateWindow(fWindow, false);
        ActivateWindow(fWindow, true);
        return result;
    }
    return eventNotHandledErr;
}

// Reacts to the notify event only and drops the other messages. The refit itself is done by
// DisplayNoticeEventHandler, which receives the Apple event built here.
void PreviewController::DisplayNotificationProc(void* data, SInt16 message, void*) {
    try {
        if (message != kDMNotifyEvent || !data)
            return;
        // The refit runs later from the event loop, outside the Display Manager's call.
        ProcessSerialNumber psn{0, kCurrentProcess};
        AEAddressDesc target{};
        if (AECreateDesc(typeProcessSerialNumber, &psn, sizeof psn, &target) != noErr)
            return;
        AppleEvent event{}, reply{};
        if (AECreateAppleEvent(kCNLEventClass, kCNLDisplayNotice, &target, kAutoGenerateReturnID,
                               kAnyTransactionID, &event) == noErr) {
            AESend(&event, &reply, kAENoReply, kAENormalPriority, kAEDefaultTimeout, nullptr,
                   nullptr);
            AEDisposeDesc(&event);
        }
        AEDisposeDesc(&target);
    } catch (...) {
        ShowCurrentException(static_cast<PreviewController*>(data)->fWindow);
    }
}

OSErr PreviewController::DisplayNoticeEventHandler(const AppleEvent*, AppleEvent*, long data) {
    auto* controller = reinterpret_cast<PreviewController*>(data);
    try {
        // A hidden window is left alone, since ShowPreviewDialog fits it before it is shown again.
        if (controller && IsWindowVisible(controller->fWindow))
            controller->FitWindowSizeAsMovieBox(true);
    } catch (...) {
        ShowCurrentException(controller ? controller->fWindow : nullptr);
    }
    return noErr;
}
