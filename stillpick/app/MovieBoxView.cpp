/*
 * Adds a controller bar that can be shown or hidden and an optional time display to the movie pane
 * it derives from. The base class receives the playback switches and does the pane's work; this
 * class keeps the wish for a visible bar until a controller exists. Init must run before times can
 * appear, since it makes the time view.
 */
#include "stillpick/app/MovieBoxView.h"

#include "stillpick/app/StillpickConstants.h"
#include "stillpick/app/StillpickGlobals.h"

#include "library/Foundation/ExceptionReport.h"
#include "library/Foundation/StillpickException.h"
#include "hitoolbox/Menus.h"

#include <new>

MovieBoxView::MovieBoxView(WindowRef window, UInt32 paneID, UInt32 timeViewID, bool muteSound, bool controllerVisible,
                           bool keysEnabled, bool clickEnabled, bool commandOnIdle, bool commandOnClick)
    : MoviePaneView(window, paneID, &kSPQColorWhite, gTimerCenter,
                    {.muteSound = muteSound, .keysEnabled = keysEnabled, .clickEnabled = clickEnabled,
                     .commandOnIdle = commandOnIdle, .commandOnClick = commandOnClick}),
      fTimeViewID(timeViewID), fControllerVisible(controllerVisible) {}

MovieBoxView::~MovieBoxView() {
    delete fTimeView;
    fTimeView = nullptr;
}

void MovieBoxView::Init() {
    MoviePaneView::Init();
    // A time view ID of 0 means a box without a time display, and ShowTimes then does nothing.
    if (fTimeViewID != 0) {
        fTimeView = new (std::nothrow) MovieTimeView(fWindow, fTimeViewID);
        if (!fTimeView)
            throw StillpickException(memFullErr, nullptr);
        fTimeView->Init();
    }
}

// Applies the visibility given to the constructor, which could have no effect while there was no
// controller.
void MovieBoxView::ControllerMade() {
    SetControllerVisible(fControllerVisible);
}

void MovieBoxView::SetControllerVisible(unsigned char visible) {
    if (!fController)
        return;
    MCSetVisible(fController, visible != 0);
    // Covers the bar's area as well as the view, so the place of a hidden bar is redrawn too.
    Rect area = WithBar(GetViewBounds());
    InvalWindowRect(fWindow, &area);
}

bool MovieBoxView::IsMoviePlaying() const {
    if (!fController)
        return false;
    long flags = 0;
    const ComponentResult err = MCGetControllerInfo(fController, &flags);
    if (err != noErr)
        throw StillpickException(long(err), "MovieBoxView::IsMoviePlaying()");
    return (flags & mcInfoIsPlaying) != 0;
}

void MovieBoxView::ShowTimes(double seconds, double duration) {
    if (fTimeView)
        fTimeView->SetTimeInformation(seconds, duration);
}

// Sent as an ordinary command, so it goes through the same handlers as one from a button or menu.
void MovieBoxView::DeliverPaneCommand(UInt32 command) {
    HICommand hi{0, command, {nullptr, 0}};
    ProcessHICommand(&hi);
}

OSStatus MovieBoxView::ReportCurrentException() noexcept {
    return ShowCurrentException(fWindow);
}
