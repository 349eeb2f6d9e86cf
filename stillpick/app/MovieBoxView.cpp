#include "stillpick/app/MovieBoxView.h"

#include "stillpick/app/ExceptionReport.h"
#include "stillpick/app/StillpickConstants.h"
#include "stillpick/app/StillpickGlobals.h"

#include "library/Foundation/StillpickException.h"
#include "library/Foundation/ui/QuickDrawUtilities.h"
#include "hitoolbox/EventRecord.h"
#include "hitoolbox/Menus.h"
#include "quicktime/MovieCompositor.h"

#include <cmath>
#include <cstdint>
#include <new>

namespace {

void* Param(long value) { return reinterpret_cast<void*>(static_cast<intptr_t>(value)); }

// The pane and the controller's bar below it: where a click belongs to the controller.
Rect HitArea(Rect pane) {
    pane.bottom = SInt16(pane.bottom + kControllerBarHeight);
    return pane;
}

} // namespace

MovieBoxView::MovieBoxView(WindowRef window, UInt32 paneID, UInt32 timeViewID, bool muteSound, bool controllerVisible,
                           bool keysEnabled, bool clickEnabled, bool commandOnIdle, bool commandOnClick)
    : UserView(window, long(paneID), &kSPQColorWhite, 0), fTimeViewID(timeViewID), fMuteSound(muteSound),
      fControllerVisible(controllerVisible), fKeysEnabled(keysEnabled), fClickEnabled(clickEnabled),
      fCommandOnIdle(commandOnIdle), fCommandOnClick(commandOnClick) {}

MovieBoxView::~MovieBoxView() {
    gTimerCenter.RemoveObserver(this);
    if (fMovieController)
        DisposeMovieController(fMovieController);
    if (fUncoverUPP) {
        if (fMovie)
            SetMovieCoverProcs(fMovie, nullptr, nullptr, 0);
        DisposeMovieRgnCoverUPP(fUncoverUPP);
    }
    // The window and the pane live on: their events must not reach a view that is gone.
    if (fWindowHandler)
        RemoveEventHandler(fWindowHandler);
    if (fPaneHandler)
        RemoveEventHandler(fPaneHandler);
    DisposeEventHandlerUPP(fEventHandlerUPP);
    DisposeMCActionFilterWithRefConUPP(fActionFilterUPP);
    delete fTimeView;
}

void MovieBoxView::Init() {
    UserView::Init();
    fUncoverUPP = NewMovieRgnCoverUPP(MovieBoxViewUncoverProc);
    fEventHandlerUPP = NewEventHandlerUPP(MovieBoxViewEventHandler);
    fActionFilterUPP = NewMCActionFilterWithRefConUPP(MovieBoxViewActionFilter);
    const EventTypeSpec windowEvents[] = {{kEventClassControl, kEventControlClick},
                                          {kEventClassKeyboard, kEventRawKeyDown},
                                          {kEventClassKeyboard, kEventRawKeyRepeat}};
    OSStatus err =
        InstallEventHandler(GetWindowEventTarget(fWindow), fEventHandlerUPP, 3, windowEvents, this, &fWindowHandler);
    if (err != noErr)
        throw StillpickException(err, nullptr);
    const EventTypeSpec paneEvents[] = {{kEventClassControl, kEventControlBoundsChanged}};
    err = InstallEventHandler(GetControlEventTarget(fControl), fEventHandlerUPP, 1, paneEvents, this, &fPaneHandler);
    if (err != noErr)
        throw StillpickException(err, nullptr);
    if (fTimeViewID != 0) {
        fTimeView = new (std::nothrow) MovieTimeView(fWindow, fTimeViewID);
        if (!fTimeView)
            throw StillpickException(memFullErr, nullptr);
        fTimeView->Init();
    }
}

void MovieBoxView::PlayAtRateZero() {
    if (fMovieController)
        MCDoAction(fMovieController, mcActionPlay, Param(0));
}

void MovieBoxView::SetMovie(Movie movie, double startSeconds, bool play) {
    QDSetCurrentPort port(GetWindowPort(fWindow), nullptr);
    QDViewCoordinator origin(nullptr, 0, 0);
    PlayAtRateZero();
    gTimerCenter.RemoveObserver(this);
    if (fMovieController) {
        PlayAtRateZero();
        DisposeMovieController(fMovieController);
        fMovieController = nullptr;
    }
    if (fMovie)
        SetMovieCoverProcs(fMovie, nullptr, nullptr, 0);
    fMovie = movie;
    InvalidateContents();
    if (!fMovie)
        return;

    const Rect pane = GetViewBounds();
    Rect box = pane;
    OffsetRect(&box, SInt16(-box.left), SInt16(-box.top));
    SetMovieGWorld(fMovie, GetWindowPort(fWindow), nullptr);
    SetMovieBox(fMovie, &box);
    fMovieController = NewMovieController(fMovie, &pane, mcTopLeftMovie);
    if (!fMovieController)
        return;
    SetControllerVisible(fControllerVisible);
    SetCurrentTime(startSeconds);
    SetMovieCoverProcs(fMovie, fUncoverUPP, nullptr, reinterpret_cast<long>(this));
    MCSetActionFilterWithRefCon(fMovieController, fActionFilterUPP, reinterpret_cast<long>(this));
    if (fMuteSound) {
        MCDoAction(fMovieController, mcActionSetVolume, Param(0));
        MCDoAction(fMovieController, mcActionSetFlags, Param(mcFlagSuppressSpeakerButton));
    }
    if (fKeysEnabled)
        MCDoAction(fMovieController, mcActionSetKeysEnabled, Param(true));
    MCDoAction(fMovieController, mcActionSetDragEnabled, Param(false));
    if (play)
        MCDoAction(fMovieController, mcActionPrerollAndPlay, Param(GetMoviePreferredRate(fMovie)));
    else
        PrerollMovie(fMovie, GetMovieTime(fMovie, nullptr), GetMoviePreferredRate(fMovie));
    gTimerCenter.AddObserver(this, MovieBoxViewNotificationCallback);
}

void MovieBoxView::SetControllerVisible(unsigned char visible) {
    if (!fMovieController)
        return;
    MCSetVisible(fMovieController, visible != 0);
    Rect area = HitArea(GetViewBounds());
    InvalWindowRect(fWindow, &area);
}

bool MovieBoxView::IsMoviePlaying() const {
    if (!fMovieController)
        return false;
    long flags = 0;
    const ComponentResult err = MCGetControllerInfo(fMovieController, &flags);
    if (err != noErr)
        throw StillpickException(long(err), "MovieBoxView::IsMoviePlaying()");
    return (flags & mcInfoIsPlaying) != 0;
}

void MovieBoxView::StopPlaying() {
    if (fMovie)
        PlayAtRateZero();
}

double MovieBoxView::GetCurrentTime() const {
    if (!fMovie || !fMovieController)
        return 0.0;
    TimeScale scale = 0;
    const TimeValue t = MCGetCurrentTime(fMovieController, &scale);
    return scale > 0 ? double(t) / double(scale) : 0.0;
}

void MovieBoxView::SetCurrentTime(double seconds) {
    if (!fMovie || !fMovieController)
        return;
    PlayAtRateZero();
    const TimeScale scale = GetMovieTimeScale(fMovie);
    TimeRecord when{SInt64(std::llround(double(scale) * seconds)), scale, nullptr};
    MCDoAction(fMovieController, mcActionGoToTime, &when);
}

double MovieBoxView::GetDuration() const {
    if (!fMovie)
        return 0.0;
    const TimeScale scale = GetMovieTimeScale(fMovie);
    return scale > 0 ? double(GetMovieDuration(fMovie)) / double(scale) : 0.0;
}

Rect MovieBoxView::GetTimeSliderBounds() const {
    Rect r{0, 0, 0, 0};
    if (fMovieController)
        MCDoAction(fMovieController, mcActionGetTimeSliderRect, &r);
    return r;
}

void MovieBoxView::UpdateInformationBox() {
    if (fMovieController && fTimeView)
        fTimeView->SetTimeInformation(GetCurrentTime(), GetDuration());
}

void MovieBoxView::Activate() {
    UserView::Activate();
    if (fMovieController) {
        QDSetCurrentPort port(GetWindowPort(fWindow), nullptr);
        QDViewCoordinator origin(nullptr, 0, 0);
        MCActivate(fMovieController, fWindow, true);
    }
}

void MovieBoxView::Deactivate() {
    if (fMovieController) {
        QDSetCurrentPort port(GetWindowPort(fWindow), nullptr);
        QDViewCoordinator origin(nullptr, 0, 0);
        MCActivate(fMovieController, fWindow, false);
    }
    UserView::Deactivate();
}

void MovieBoxView::DrawContents() {
    UserView::DrawContents();
    if (fMovieController) {
        QDSetCurrentPort port(GetWindowPort(fWindow), nullptr);
        QDViewCoordinator origin(nullptr, 0, 0);
        MCDraw(fMovieController, fWindow);
    }
}

void MovieBoxView::SendPaneCommand() {
    UInt32 command = 0;
    if (GetControlCommandID(fControl, &command) != noErr || command == 0)
        return;
    HICommand hi{0, command, {nullptr, 0}};
    ProcessHICommand(&hi);
}

OSErr MovieBoxView::MovieBoxViewUncoverProc(Movie, RgnHandle, long) {
    // The pane's own drawing covers what the movie leaves.
    return noErr;
}

Boolean MovieBoxView::MovieBoxViewActionFilter(MovieController, short action, void*, long refCon) {
    auto* view = reinterpret_cast<MovieBoxView*>(refCon);
    try {
        if (action == mcActionIdle || action == mcActionGoToTime) {
            view->UpdateInformationBox();
            if (view->fCommandOnIdle && view->fMovie && GetMovieRate(view->fMovie) == 0)
                view->SendPaneCommand();
        }
    } catch (...) {
        ShowCurrentException(view->fWindow);
    }
    return false;
}

void MovieBoxView::MovieBoxViewNotificationCallback(const void* owner, unsigned long) {
    auto* view = const_cast<MovieBoxView*>(static_cast<const MovieBoxView*>(owner));
    try {
        if (!view->fMovieController)
            return;
        QDSetCurrentPort port(GetWindowPort(view->fWindow), nullptr);
        QDViewCoordinator origin(nullptr, 0, 0);
        MCIdle(view->fMovieController);
    } catch (...) {
        ShowCurrentException(view->fWindow);
    }
}

OSStatus MovieBoxView::MovieBoxViewEventHandler(EventHandlerCallRef call, EventRef event, void* data) {
    auto* view = static_cast<MovieBoxView*>(data);
    try {
        return view->HandleEvent(call, event);
    } catch (...) {
        return ShowCurrentException(view->fWindow);
    }
}

OSStatus MovieBoxView::HandleEvent(EventHandlerCallRef call, EventRef event) {
    if (!fMovieController)
        return eventNotHandledErr;
    QDSetCurrentPort port(GetWindowPort(fWindow), nullptr);
    QDViewCoordinator origin(nullptr, 0, 0);
    const UInt32 cls = GetEventClass(event), kind = GetEventKind(event);
    if (cls == kEventClassControl && kind == kEventControlClick) {
        if (!fClickEnabled)
            return eventNotHandledErr;
        Point global{};
        UInt32 modifiers = 0;
        if (GetEventParameter(event, kEventParamMouseLocation, typeQDPoint, nullptr, sizeof global, nullptr, &global) !=
                noErr ||
            GetEventParameter(event, kEventParamKeyModifiers, typeUInt32, nullptr, sizeof modifiers, nullptr,
                              &modifiers) != noErr)
            return eventNotHandledErr;
        Point local = global;
        GlobalToLocal(&local);
        const Rect area = HitArea(GetViewBounds());
        if (!PtInRect(local, &area))
            return eventNotHandledErr;
        if (fCommandOnClick) {
            SendPaneCommand();
            // The command may have taken the movie away.
            if (!fMovieController)
                return eventNotHandledErr;
        }
        EventRecord record{};
        record.what = mouseDown;
        record.message = UInt32(reinterpret_cast<uintptr_t>(GetWindowPort(fWindow)));
        record.when = UInt32(std::lround(GetCurrentEventTime() * 60.0));
        record.where = global;
        record.modifiers = UInt16(modifiers & 0xFFFF);
        return MCIsPlayerEvent(fMovieController, &record) ? OSStatus(noErr) : eventNotHandledErr;
    }
    if (cls == kEventClassControl && kind == kEventControlBoundsChanged) {
        const OSStatus err = CallNextEventHandler(call, event);
        // The pane's own handler passes the event on: that is no failure either.
        if (err == noErr || err == eventNotHandledErr) {
            const Rect pane = GetViewBounds();
            MCSetControllerAttached(fMovieController, false);
            MCPositionController(fMovieController, &pane, nullptr, 0);
            SetMovieBox(fMovie, &pane);
            MCSetControllerAttached(fMovieController, true);
        }
        return err;
    }
    if (cls == kEventClassKeyboard && (kind == kEventRawKeyDown || kind == kEventRawKeyRepeat)) {
        if (!fKeysEnabled)
            return eventNotHandledErr;
        SendPaneCommand();
        if (!fMovieController)
            return eventNotHandledErr;
        EventRecord record{};
        if (!ConvertEventRefToEventRecord(event, &record))
            return eventNotHandledErr;
        const UInt32 character = record.message & charCodeMask;
        // Return and Enter belong to the window's default button.
        if (character == 0x0D || character == 0x03)
            return eventNotHandledErr;
        return MCIsPlayerEvent(fMovieController, &record) ? OSStatus(noErr) : eventNotHandledErr;
    }
    return eventNotHandledErr;
}
