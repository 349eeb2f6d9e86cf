/*
 * Shows a movie with its QuickTime controller in a pane of a window. Init comes before SetMovie,
 * because it makes the procedures that SetMovie hands to the movie and the controller. SetMovie
 * takes the old controller down, builds a new one and registers with the timer; each tick then
 * idles the controller, whose action filter refreshes the times and may send the pane's command.
 * Clicks and keys go through HandleEvent to the controller as classic event records. fController
 * is null while nothing can be played, and a command can change it in the middle of an event.
 */
#include "library/UserInterface/MoviePaneView.h"

#include "library/Foundation/FoundationException.h"
#include "library/Foundation/ui/QuickDrawUtilities.h"
#include "hitoolbox/EventRecord.h"
#include "quicktime/MovieCompositor.h"

#include <cmath>
#include <cstdint>

namespace {

// The controller takes small numbers in the pointer argument itself, not behind it. Going through
// intptr_t gives the value the width of a pointer before the cast.
void* Param(long value) { return reinterpret_cast<void*>(static_cast<intptr_t>(value)); }

} // namespace

MoviePaneView::MoviePaneView(WindowRef window, UInt32 paneID, const RGBColor* background,
                             TimerCenter& timerCenter, const Options& options)
    : UserView(window, long(paneID), background, 0), fTimerCenter(timerCenter), fOptions(options) {}

MoviePaneView::~MoviePaneView() {
    // First of all, so that no timer tick can reach a view that is half taken apart.
    fTimerCenter.RemoveObserver(this);
    if (fController)
        DisposeMovieController(fController);
    if (fUncoverProc) {
        // The movie is not disposed of here and may live on, so it has to forget the procedure
        // before that is freed.
        if (fMovie)
            SetMovieCoverProcs(fMovie, nullptr, nullptr, 0);
        DisposeMovieRgnCoverUPP(fUncoverProc);
    }
    // The window and the pane live on: their events must not reach a view that is gone.
    if (fWindowHandler)
        RemoveEventHandler(fWindowHandler);
    if (fBoundsHandler)
        RemoveEventHandler(fBoundsHandler);
    // Freed after the handlers that call it are removed. The action filter likewise outlasts the
    // controller that uses it.
    DisposeEventHandlerUPP(fEventHandler);
    DisposeMCActionFilterWithRefConUPP(fActionFilter);
}

// The view bounds hold the movie alone; the bar hangs below them.
Rect MoviePaneView::WithBar(Rect pane) {
    pane.bottom = SInt16(pane.bottom + kControllerBarHeight);
    return pane;
}

void MoviePaneView::Init() {
    UserView::Init();
    fUncoverProc = NewMovieRgnCoverUPP(MovieBoxViewUncoverProc);
    fEventHandler = NewEventHandlerUPP(MovieBoxViewEventHandler);
    fActionFilter = NewMCActionFilterWithRefConUPP(MovieBoxViewActionFilter);
    const EventTypeSpec windowEvents[] = {{kEventClassControl, kEventControlClick},
                                          {kEventClassKeyboard, kEventRawKeyDown},
                                          {kEventClassKeyboard, kEventRawKeyRepeat}};
    // The count must match the array above. If either installation fails, Init throws, and what
    // was already made stays in the members for the destructor to release.
    OSStatus err =
        InstallEventHandler(GetWindowEventTarget(fWindow), fEventHandler, 3, windowEvents, this, &fWindowHandler);
    if (err != noErr)
        throw FoundationException(err, nullptr);
    const EventTypeSpec paneEvents[] = {{kEventClassControl, kEventControlBoundsChanged}};
    err = InstallEventHandler(GetControlEventTarget(fControl), fEventHandler, 1, paneEvents, this, &fBoundsHandler);
    if (err != noErr)
        throw FoundationException(err, nullptr);
}

void MoviePaneView::PlayAtRateZero() {
    // Playing at rate 0 is how a controller is told to stop.
    if (fController)
        MCDoAction(fController, mcActionPlay, Param(0));
}

void MoviePaneView::SetMovie(Movie movie, double startSeconds, bool play) {
    // The controller works in the coordinates of the window's port, so that port is made current
    // with its origin at 0, 0. The methods below that call the controller to draw, activate or
    // idle do the same.
    QDSetCurrentPort port(GetWindowPort(fWindow), nullptr);
    QDViewCoordinator origin(nullptr, 0, 0);
    PlayAtRateZero();
    fTimerCenter.RemoveObserver(this);
    if (fController) {
        PlayAtRateZero();
        DisposeMovieController(fController);
        fController = nullptr;
    }
    // The old movie may outlive its place in this pane, and its cover procedure must no longer run
    // for it.
    if (fMovie)
        SetMovieCoverProcs(fMovie, nullptr, nullptr, 0);
    fMovie = movie;
    InvalidateContents();
    if (!fMovie)
        return;

    const Rect pane = GetViewBounds();
    Rect box = pane;
    // Same size, moved to 0, 0: a pane of {50, 20, 290, 340} gives the box {0, 0, 240, 320}.
    // Placing the movie in the pane is left to NewMovieController.
    OffsetRect(&box, SInt16(-box.left), SInt16(-box.top));
    SetMovieGWorld(fMovie, GetWindowPort(fWindow), nullptr);
    SetMovieBox(fMovie, &box);
    fController = NewMovieController(fMovie, &pane, mcTopLeftMovie);
    // fMovie stays set although no controller exists, so code that needs the controller has to
    // test fController and not fMovie.
    if (!fController)
        return;
    ControllerMade();
    // Comes before the action filter is installed, so this first jump neither refreshes the times
    // nor sends a command.
    SetCurrentTime(startSeconds);
    SetMovieCoverProcs(fMovie, fUncoverProc, nullptr, reinterpret_cast<long>(this));
    MCSetActionFilterWithRefCon(fController, fActionFilter, reinterpret_cast<long>(this));
    if (fOptions.muteSound) {
        MCDoAction(fController, mcActionSetVolume, Param(0));
        MCDoAction(fController, mcActionSetFlags, Param(mcFlagSuppressSpeakerButton));
    }
    if (fOptions.keysEnabled)
        MCDoAction(fController, mcActionSetKeysEnabled, Param(true));
    MCDoAction(fController, mcActionSetDragEnabled, Param(false));
    // ControllerMade ran before the start time and the options were applied; this one runs after
    // them and before playing starts.
    ControllerReady();
    if (play)
        MCDoAction(fController, mcActionPrerollAndPlay, Param(GetMoviePreferredRate(fMovie)));
    else
        PrerollMovie(fMovie, GetMovieTime(fMovie, nullptr), GetMoviePreferredRate(fMovie));
    // Last, so that the first idle finds the controller completely set up.
    fTimerCenter.AddObserver(this, MovieBoxViewNotificationCallback);
}

double MoviePaneView::GetDuration() const {
    if (!fMovie)
        return 0.0;
    const TimeScale scale = GetMovieTimeScale(fMovie);
    // Movie time is counted in units of the scale: 1800 units at 600 a second make 3.0 seconds. A
    // scale of zero would divide by zero and gives 0.0 instead.
    return scale > 0 ? double(GetMovieDuration(fMovie)) / double(scale) : 0.0;
}

double MoviePaneView::GetCurrentTime() const {
    if (!fMovie || !fController)
        return 0.0;
    TimeScale scale = 0;
    const TimeValue t = MCGetCurrentTime(fController, &scale);
    return scale > 0 ? double(t) / double(scale) : 0.0;
}

void MoviePaneView::SetCurrentTime(double seconds) {
    if (!fMovie || !fController)
        return;
    // The movie stays stopped after the jump; a caller that wants it to run on must start it
    // again.
    PlayAtRateZero();
    const TimeScale scale = GetMovieTimeScale(fMovie);
    // Rounds to the nearest unit: 1.5 seconds at a scale of 600 is unit 900.
    TimeRecord when{SInt64(std::llround(seconds * double(scale))), scale, nullptr};
    MCDoAction(fController, mcActionGoToTime, &when);
}

void MoviePaneView::StopPlaying() {
    if (fMovie)
        PlayAtRateZero();
}

Rect MoviePaneView::GetTimeSliderBounds() const {
    Rect r{0, 0, 0, 0};
    if (fController)
        MCDoAction(fController, mcActionGetTimeSliderRect, &r);
    return r;
}

void MoviePaneView::UpdateInformationBox() {
    if (fController)
        ShowTimes(GetCurrentTime(), GetDuration());
}

void MoviePaneView::Activate() {
    UserView::Activate();
    if (fController) {
        QDSetCurrentPort port(GetWindowPort(fWindow), nullptr);
        QDViewCoordinator origin(nullptr, 0, 0);
        MCActivate(fController, fWindow, true);
    }
}

void MoviePaneView::Deactivate() {
    // Mirrors Activate: there the base class goes first, here the controller does.
    if (fController) {
        QDSetCurrentPort port(GetWindowPort(fWindow), nullptr);
        QDViewCoordinator origin(nullptr, 0, 0);
        MCActivate(fController, fWindow, false);
    }
    UserView::Deactivate();
}

void MoviePaneView::DrawContents() {
    UserView::DrawContents();
    if (fController) {
        QDSetCurrentPort port(GetWindowPort(fWindow), nullptr);
        QDViewCoordinator origin(nullptr, 0, 0);
        // After the base class, so that its drawing does not cover the movie and the bar.
        MCDraw(fController, fWindow);
    }
}

void MoviePaneView::SendPaneCommand() {
    UInt32 command = 0;
    // A pane without a command, or with command 0, sends nothing.
    if (GetControlCommandID(fControl, &command) == noErr && command != 0)
        DeliverPaneCommand(command);
}

OSErr MoviePaneView::MovieBoxViewUncoverProc(Movie, RgnHandle, long) {
    // Nothing is erased: the pane's own drawing covers what the movie leaves.
    return noErr;
}

Boolean MoviePaneView::MovieBoxViewActionFilter(MovieController, short action, void*, long refCon) {
    auto* view = reinterpret_cast<MoviePaneView*>(refCon);
    try {
        if (action == mcActionIdle || action == mcActionGoToTime) {
            view->UpdateInformationBox();
            // The command goes out while the movie stands still, on idles as well as on jumps to a
            // time.
            if (view->fOptions.commandOnIdle && view->fMovie && GetMovieRate(view->fMovie) == 0)
                view->SendPaneCommand();
        }
    } catch (...) {
        // The callers are C code of the toolbox, so no exception may leave this function. The same
        // holds for the other callbacks below.
        view->ReportCurrentException();
    }
    // False lets the controller carry out the action as usual; the filter merely listens.
    return false;
}

void MoviePaneView::MovieBoxViewNotificationCallback(const void* owner, unsigned long) {
    auto* view = const_cast<MoviePaneView*>(static_cast<const MoviePaneView*>(owner));
    try {
        if (!view->fController)
            return;
        QDSetCurrentPort port(GetWindowPort(view->fWindow), nullptr);
        QDViewCoordinator origin(nullptr, 0, 0);
        // Leads back into MovieBoxViewActionFilter with mcActionIdle, and so to the refreshed
        // times.
        MCIdle(view->fController);
    } catch (...) {
        view->ReportCurrentException();
    }
}

OSStatus MoviePaneView::MovieBoxViewEventHandler(EventHandlerCallRef call, EventRef event, void* data) {
    auto* view = static_cast<MoviePaneView*>(data);
    try {
        return view->HandleEvent(call, event);
    } catch (...) {
        return view->ReportCurrentException();
    }
}

OSStatus MoviePaneView::HandleEvent(EventHandlerCallRef call, EventRef event) {
    if (!fController)
        return eventNotHandledErr;
    QDSetCurrentPort port(GetWindowPort(fWindow), nullptr);
    QDViewCoordinator origin(nullptr, 0, 0);
    const UInt32 cls = GetEventClass(event), kind = GetEventKind(event);
    if (cls == kEventClassControl && kind == kEventControlClick) {
        if (!fOptions.clickEnabled)
            return eventNotHandledErr;
        Point global{};
        UInt32 modifiers = 0;
        if (GetEventParameter(event, kEventParamMouseLocation, typeQDPoint, nullptr, sizeof global, nullptr, &global) !=
                noErr ||
            GetEventParameter(event, kEventParamKeyModifiers, typeUInt32, nullptr, sizeof modifiers, nullptr,
                              &modifiers) != noErr)
            return eventNotHandledErr;
        // Both forms are needed: the hit test works in window coordinates, the event record
        // carries global ones.
        Point local = global;
        GlobalToLocal(&local);
        // Includes the bar, or clicks on its buttons would be turned away here.
        const Rect area = WithBar(GetViewBounds());
        if (!PtInRect(local, &area))
            return eventNotHandledErr;
        if (fOptions.commandOnClick) {
            SendPaneCommand();
            // The command may have put another movie (or none) in the box meanwhile.
            if (!fController)
                return eventNotHandledErr;
        }
        EventRecord record{};
        record.what = mouseDown;
        record.message = UInt32(reinterpret_cast<uintptr_t>(GetWindowPort(fWindow)));
        // Event records count time in sixtieths of a second: 2.5 seconds become 150.
        record.when = UInt32(std::lround(GetCurrentEventTime() * 60.0));
        record.where = global;
        record.modifiers = UInt16(modifiers & 0xFFFF);
        // A click the controller does not want is reported as not handled, so other handlers still
        // get it.
        return MCIsPlayerEvent(fController, &record) ? OSStatus(noErr) : eventNotHandledErr;
    }
    if (cls == kEventClassControl && kind == kEventControlBoundsChanged) {
        // The other handlers go first, so that the bounds read below are the pane's new ones.
        const OSStatus err = CallNextEventHandler(call, event);
        // The pane's own handler passes the event on: that is no failure either.
        if (err == noErr || err == eventNotHandledErr) {
            const Rect pane = GetViewBounds();
            // Detached while the controller and the movie box are placed separately, then joined
            // again.
            MCSetControllerAttached(fController, false);
            MCPositionController(fController, &pane, nullptr, 0);
            SetMovieBox(fMovie, &pane);
            MCSetControllerAttached(fController, true);
        }
        return err;
    }
    if (cls == kEventClassKeyboard && (kind == kEventRawKeyDown || kind == kEventRawKeyRepeat)) {
        if (!fOptions.keysEnabled)
            return eventNotHandledErr;
        // Sent before the character is looked at, so Return and Enter trigger the command too. As
        // with a click, it may replace the movie, hence the second test of fController.
        SendPaneCommand();
        if (!fController)
            return eventNotHandledErr;
        EventRecord record{};
        if (!ConvertEventRefToEventRecord(event, &record))
            return eventNotHandledErr;
        const UInt32 character = record.message & charCodeMask;
        // Return and Enter belong to the window's default button.
        if (character == 0x0D || character == 0x03)
            return eventNotHandledErr;
        return MCIsPlayerEvent(fController, &record) ? OSStatus(noErr) : eventNotHandledErr;
    }
    return eventNotHandledErr;
}
