#include "cineloom/ui/dialogs/MovieBoxView.h"

#include "cineloom/ui/dialogs/DialogSupport.h"
#include "cineloom/ui/dialogs/EditorGlobals.h"

#include "library/Foundation/CineloomException.h"
#include "library/Foundation/ui/QuickDrawUtilities.h"
#include "hitoolbox/EventRecord.h"
#include "quicktime/MovieCompositor.h"

#include <cmath>
#include <cstdint>
#include <new>

namespace {

void* Param(long value) { return reinterpret_cast<void*>(static_cast<intptr_t>(value)); }

// The pane and the controller's bar under it.
Rect WithBar(Rect r) {
    r.bottom = short(r.bottom + kControllerBarHeight);
    return r;
}

} // namespace

MovieBoxView::MovieBoxView(WindowRef window, unsigned long paneID, unsigned long infoBoxID,
                           bool silent, bool keysEnabled, bool commandWhenStopped,
                           bool commandOnClick)
    : UserView(window, long(paneID), nullptr, 0), fInfoBoxID(infoBoxID), fSilent(silent),
      fKeysEnabled(keysEnabled), fCommandWhenStopped(commandWhenStopped),
      fCommandOnClick(commandOnClick) {}

MovieBoxView::~MovieBoxView() {
    gTimerCenter.RemoveObserver(this);
    if (fController)
        DisposeMovieController(fController);
    if (fUncoverProc) {
        if (fMovie)
            SetMovieCoverProcs(fMovie, nullptr, nullptr, 0);
        DisposeMovieRgnCoverUPP(fUncoverProc);
    }
    if (fWindowHandler)
        RemoveEventHandler(fWindowHandler);
    if (fPaneHandler)
        RemoveEventHandler(fPaneHandler);
    DisposeEventHandlerUPP(fEventHandler);
    DisposeMCActionFilterWithRefConUPP(fActionFilter);
    delete fInfoBox;
}

void MovieBoxView::Init() {
    UserView::Init();
    fUncoverProc = NewMovieRgnCoverUPP(MovieBoxViewUncoverProc);
    fEventHandler = NewEventHandlerUPP(MovieBoxViewEventHandler);
    fActionFilter = NewMCActionFilterWithRefConUPP(MovieBoxViewActionFilter);
    const EventTypeSpec windowEvents[] = {{kEventClassControl, kEventControlClick},
                                          {kEventClassKeyboard, kEventRawKeyDown},
                                          {kEventClassKeyboard, kEventRawKeyRepeat}};
    OSStatus err = InstallEventHandler(GetWindowEventTarget(fWindow), fEventHandler, 3,
                                       windowEvents, this, &fWindowHandler);
    if (err != noErr)
        throw CineloomException(err, nullptr);
    const EventTypeSpec paneEvents[] = {{kEventClassControl, kEventControlBoundsChanged}};
    err = InstallEventHandler(GetControlEventTarget(fControl), fEventHandler, 1, paneEvents, this,
                              &fPaneHandler);
    if (err != noErr)
        throw CineloomException(err, nullptr);
    if (fInfoBoxID != 0) {
        fInfoBox = new (std::nothrow) MovieInfoBoxView(fWindow, fInfoBoxID);
        if (!fInfoBox)
            throw CineloomException(memFullErr, nullptr);
        fInfoBox->Init();
    }
}

void MovieBoxView::StopController() {
    if (fController)
        MCDoAction(fController, mcActionPlay, Param(0));
}

void MovieBoxView::SetMovie(Movie movie, double time, bool play) {
    QDSetCurrentPort port(GetWindowPort(fWindow), nullptr);
    QDViewCoordinator origin(nullptr, 0, 0);
    StopController();
    gTimerCenter.RemoveObserver(this);
    fObserving = false;
    if (fController) {
        StopController();
        DisposeMovieController(fController);
        fController = nullptr;
    }
    if (fMovie)
        SetMovieCoverProcs(fMovie, nullptr, nullptr, 0);
    fMovie = movie;
    InvalidateContents();
    if (!fMovie)
        return;

    const Rect b = GetViewBounds();
    Rect box = b;
    OffsetRect(&box, short(-box.left), short(-box.top));
    SetMovieGWorld(fMovie, GetWindowPort(fWindow), nullptr);
    SetMovieBox(fMovie, &box);
    fController = NewMovieController(fMovie, &b, mcTopLeftMovie);
    if (!fController)
        return;
    SetCurrentTime(time);
    SetMovieCoverProcs(fMovie, fUncoverProc, nullptr, reinterpret_cast<long>(this));
    MCSetActionFilterWithRefCon(fController, fActionFilter, reinterpret_cast<long>(this));
    if (fSilent) {
        MCDoAction(fController, mcActionSetVolume, Param(0));
        MCDoAction(fController, mcActionSetFlags, Param(mcFlagSuppressSpeakerButton));
    }
    if (fKeysEnabled)
        MCDoAction(fController, mcActionSetKeysEnabled, Param(true));
    MCDoAction(fController, mcActionSetDragEnabled, Param(false));
    MCIdle(fController);
    if (RgnHandle shown = GetMovieDisplayBoundsRgn(fMovie)) {
        // Freshly drawn: the next update need not draw the movie again.
        ValidWindowRgn(fWindow, shown);
        DisposeRgn(shown);
    }
    if (play)
        MCDoAction(fController, mcActionPrerollAndPlay, Param(GetMoviePreferredRate(fMovie)));
    else
        PrerollMovie(fMovie, GetMovieTime(fMovie, nullptr), GetMoviePreferredRate(fMovie));
    gTimerCenter.AddObserver(this, MovieBoxViewNotificationCallback);
    fObserving = true;
}

double MovieBoxView::GetDuration() const {
    if (!fMovie)
        return 0.0;
    const TimeScale scale = GetMovieTimeScale(fMovie);
    return scale > 0 ? double(GetMovieDuration(fMovie)) / double(scale) : 0.0;
}

double MovieBoxView::GetCurrentTime() const {
    if (!fMovie || !fController)
        return 0.0;
    TimeScale scale = 0;
    const TimeValue t = MCGetCurrentTime(fController, &scale);
    return scale > 0 ? double(t) / double(scale) : 0.0;
}

void MovieBoxView::SetCurrentTime(double seconds) {
    if (!fMovie || !fController)
        return;
    StopController();
    const TimeScale scale = GetMovieTimeScale(fMovie);
    TimeRecord when{std::llround(seconds * double(scale)), scale, nullptr};
    MCDoAction(fController, mcActionGoToTime, &when);
}

void MovieBoxView::StopPlaying() {
    if (fMovie)
        StopController();
}

Rect MovieBoxView::GetTimeSliderBounds() const {
    Rect r{0, 0, 0, 0};
    if (fController)
        MCDoAction(fController, mcActionGetTimeSliderRect, &r);
    return r;
}

void MovieBoxView::SetTextMark(bool on) {
    if (fInfoBox)
        fInfoBox->SetTextMark(on);
}
void MovieBoxView::SetEffectMark(bool on) {
    if (fInfoBox)
        fInfoBox->SetEffectMark(on);
}
void MovieBoxView::SetTrimmingMark(bool on) {
    if (fInfoBox)
        fInfoBox->SetTrimmingMark(on);
}
void MovieBoxView::SetRotationMark(bool on) {
    if (fInfoBox)
        fInfoBox->SetRotationMark(on);
}
void MovieBoxView::SetZoomMark(bool on) {
    if (fInfoBox)
        fInfoBox->SetZoomMark(on);
}

void MovieBoxView::UpdateInformationBox() {
    if (fController && fInfoBox)
        fInfoBox->SetTimeInformation(GetCurrentTime(), GetDuration());
}

void MovieBoxView::Activate() {
    UserView::Activate();
    if (fController) {
        QDSetCurrentPort port(GetWindowPort(fWindow), nullptr);
        QDViewCoordinator origin(nullptr, 0, 0);
        MCActivate(fController, fWindow, true);
    }
}

void MovieBoxView::Deactivate() {
    if (fController) {
        QDSetCurrentPort port(GetWindowPort(fWindow), nullptr);
        QDViewCoordinator origin(nullptr, 0, 0);
        MCActivate(fController, fWindow, false);
    }
    UserView::Deactivate();
}

void MovieBoxView::DrawContents() {
    UserView::DrawContents();
    QDSetCurrentPort port(GetWindowPort(fWindow), nullptr);
    QDViewCoordinator origin(nullptr, 0, 0);
    if (fController) {
        MCDraw(fController, fWindow);
        return;
    }
    const Rect b = GetViewBounds();
    const bool hasMessage = fMessageText && CFStringGetLength(fMessageText) > 0;
    if (b.bottom - b.top > kControllerBarHeight && !hasMessage) {
        // An empty movie box shows a black movie and controller area.
        const Rect area = WithBar(b);
        const RGBColor black{0, 0, 0};
        RGBColor saved{};
        GetForeColor(&saved);
        RGBForeColor(&black);
        PaintRect(&area);
        RGBForeColor(&saved);
    }
}

void MovieBoxView::SendPaneCommand() {
    UInt32 command = 0;
    if (GetControlCommandID(fControl, &command) == noErr && command != 0)
        SendCommandToWindow(fWindow, command);
}

OSErr MovieBoxView::MovieBoxViewUncoverProc(Movie, RgnHandle, long) {
    // Nothing is erased: the pane draws what lies under the movie itself.
    return noErr;
}

Boolean MovieBoxView::MovieBoxViewActionFilter(MovieController, short action, void*,
                                               long refCon) {
    auto* view = reinterpret_cast<MovieBoxView*>(refCon);
    try {
        if (action != mcActionIdle && action != mcActionGoToTime)
            return false;
        view->UpdateInformationBox();
        if (view->fCommandWhenStopped && view->fMovie && GetMovieRate(view->fMovie) == 0)
            view->SendPaneCommand();
    } catch (...) {
        ReportCurrentException(view ? view->fWindow : nullptr);
    }
    return false;
}

void MovieBoxView::MovieBoxViewNotificationCallback(const void* owner, unsigned long) {
    auto* view = const_cast<MovieBoxView*>(static_cast<const MovieBoxView*>(owner));
    try {
        if (!view->fController)
            return;
        QDSetCurrentPort port(GetWindowPort(view->fWindow), nullptr);
        QDViewCoordinator origin(nullptr, 0, 0);
        MCIdle(view->fController);
    } catch (...) {
        ReportCurrentException(view->fWindow);
    }
}

OSStatus MovieBoxView::MovieBoxViewEventHandler(EventHandlerCallRef call, EventRef event,
                                                void* data) {
    auto* view = static_cast<MovieBoxView*>(data);
    try {
        return view->HandleEvent(call, event);
    } catch (...) {
        return ReportCurrentException(view->fWindow);
    }
}

OSStatus MovieBoxView::HandleEvent(EventHandlerCallRef call, EventRef event) {
    if (!fController)
        return eventNotHandledErr;
    QDSetCurrentPort port(GetWindowPort(fWindow), nullptr);
    QDViewCoordinator origin(nullptr, 0, 0);
    const UInt32 cls = GetEventClass(event), kind = GetEventKind(event);
    if (cls == kEventClassControl && kind == kEventControlClick) {
        Point global{};
        UInt32 modifiers = 0;
        if (GetEventParameter(event, kEventParamMouseLocation, typeQDPoint, nullptr,
                              sizeof global, nullptr, &global) != noErr ||
            GetEventParameter(event, kEventParamKeyModifiers, typeUInt32, nullptr,
                              sizeof modifiers, nullptr, &modifiers) != noErr)
            return eventNotHandledErr;
        Point local = global;
        GlobalToLocal(&local);
        const Rect area = WithBar(GetViewBounds());
        if (!PtInRect(local, &area))
            return eventNotHandledErr;
        if (fCommandOnClick) {
            SendPaneCommand();
            // The dialog may have put another movie (or none) in the box meanwhile.
            if (!fController)
                return eventNotHandledErr;
        }
        EventRecord record{};
        record.what = mouseDown;
        record.message = UInt32(reinterpret_cast<uintptr_t>(GetWindowPort(fWindow)));
        record.when = UInt32(std::lround(GetCurrentEventTime() * 60.0));
        record.where = global;
        record.modifiers = UInt16(modifiers & 0xFFFF);
        return MCIsPlayerEvent(fController, &record) ? noErr : eventNotHandledErr;
    }
    if (cls == kEventClassControl && kind == kEventControlBoundsChanged) {
        const OSStatus err = CallNextEventHandler(call, event);
        if (err == noErr || err == eventNotHandledErr) {
            const Rect b = GetViewBounds();
            MCSetControllerAttached(fController, false);
            MCPositionController(fController, &b, nullptr, 0);
            SetMovieBox(fMovie, &b);
            MCSetControllerAttached(fController, true);
        }
        return err;
    }
    if (cls == kEventClassKeyboard && (kind == kEventRawKeyDown || kind == kEventRawKeyRepeat)) {
        if (!fKeysEnabled)
            return eventNotHandledErr;
        SendPaneCommand();
        if (!fController)
            return eventNotHandledErr;
        EventRecord record{};
        if (!ConvertEventRefToEventRecord(event, &record))
            return eventNotHandledErr;
        const UInt32 character = record.message & charCodeMask;
        // Return and Enter belong to the dialog's default button.
        if (character == 13 || character == 3)
            return eventNotHandledErr;
        return MCIsPlayerEvent(fController, &record) ? noErr : eventNotHandledErr;
    }
    return eventNotHandledErr;
}
