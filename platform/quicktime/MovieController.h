// The standard movie controller: the movie in its rectangle and a 16-pixel bar under it
// (speaker, play/pause, time slider, step buttons), or a badge over the movie while the bar is
// hidden. It draws straight into the movie's port and takes clicks and keys as classic event
// records; while the slider is dragged it follows the mouse through the window layer's
// tracking source (quicktime/PlayerTracking.h).
#pragma once

#include "quickdraw/QuickDraw.h"
#include "quicktime/Components.h"
#include "quicktime/Movies.h"
#include "toolbox/EventRecord.h"
#include "toolbox/MacTypes.h"

typedef struct OpaqueWindowPtr* WindowRef;
struct MovieControllerRecord;
typedef MovieControllerRecord* MovieController;

struct TimeRecord {
    SInt64 value;
    TimeScale scale;
    void* base;  // unused: times are on the movie's own base
};

// Creation flags.
enum : long {
    mcTopLeftMovie = 1 << 0,
    mcScaleMovieToFit = 1 << 1,
    mcWithBadge = 1 << 2,
    mcNotVisible = 1 << 3,
    mcWithFrame = 1 << 4,
};

// Actions with the numbers callers pass.
enum : short {
    mcActionIdle = 1,
    mcActionPlay = 8,
    mcActionGoToTime = 12,
    mcActionSetVolume = 14,
    mcActionSetKeysEnabled = 32,
    mcActionSetUseBadge = 36,
    mcActionGetUseBadge = 37,
    mcActionGetKeysEnabled = 33,
    mcActionGetVolume = 15,
    mcActionStep = 18,
    mcActionSetFlags = 38,
    mcActionGetFlags = 39,
    mcActionGetTimeSliderRect = 49,
    mcActionSetDragEnabled = 52,
    mcActionGetDragEnabled = 53,
    mcActionPrerollAndPlay = 55,
};

// Flags of action 38/39.
enum : long { mcFlagSuppressSpeakerButton = 1 << 2 };
// MCGetControllerInfo.
enum : long { mcInfoIsPlaying = 1 << 6 };
// Height of the bar.
inline constexpr short kControllerBarHeight = 16;

typedef Boolean (*MCActionFilterWithRefConProcPtr)(MovieController controller, short action,
                                                   void* params, long refCon);
typedef MCActionFilterWithRefConProcPtr MCActionFilterWithRefConUPP;
inline MCActionFilterWithRefConUPP NewMCActionFilterWithRefConUPP(MCActionFilterWithRefConProcPtr p) {
    return p;
}
inline void DisposeMCActionFilterWithRefConUPP(MCActionFilterWithRefConUPP) {}

// Called instead of erasing what the movie no longer covers (window coordinates).
typedef OSErr (*MovieRgnCoverProcPtr)(Movie movie, RgnHandle changedRgn, long refCon);
typedef MovieRgnCoverProcPtr MovieRgnCoverUPP;
inline MovieRgnCoverUPP NewMovieRgnCoverUPP(MovieRgnCoverProcPtr p) { return p; }
inline void DisposeMovieRgnCoverUPP(MovieRgnCoverUPP) {}
void SetMovieCoverProcs(Movie movie, MovieRgnCoverUPP uncoverProc, MovieRgnCoverUPP coverProc, long refCon);
// A new region of the movie's box in its port, for the window's validate call.
RgnHandle GetMovieDisplayBoundsRgn(Movie movie);

// A controller on the movie; null when there is no movie.
MovieController NewMovieController(Movie movie, const Rect* movieRect, long flags);
void DisposeMovieController(MovieController controller);
// Detaches the movie: the controller then runs none.
ComponentResult MCRemoveMovie(MovieController controller);
Movie MCGetMovie(MovieController controller);
long MCGetControllerFlags(MovieController controller);
// Every action goes to the action filter first; true from it means handled. Parameters:
// 1 none; 8 and 55 a Fixed rate, 14 a volume, 18 a frame count (negative: back), 32, 36 and
// 52 a Boolean, 38 the flags, all as pointer-sized values; 12 TimeRecord*; 15 short*;
// 33, 37 and 53 Boolean*; 39 long*; 49 Rect* (window coordinates). Others answer
// badComponentSelector.
ComponentResult MCDoAction(MovieController controller, short action, void* params);
ComponentResult MCSetActionFilterWithRefCon(MovieController controller,
                                            MCActionFilterWithRefConUPP filter, long refCon);
ComponentResult MCIdle(MovieController controller);
ComponentResult MCDraw(MovieController controller, WindowRef window);
ComponentResult MCActivate(MovieController controller, WindowRef window, Boolean activate);
ComponentResult MCSetVisible(MovieController controller, Boolean visible);
ComponentResult MCGetVisible(MovieController controller);
// Clips in window coordinates: the bar's and the movie's; null removes one.
ComponentResult MCSetClip(MovieController controller, RgnHandle controllerClip, RgnHandle movieClip);
ComponentResult MCDrawBadge(MovieController controller, RgnHandle movieRegion, RgnHandle* badgeRegion);
ComponentResult MCGetControllerBoundsRect(MovieController controller, Rect* bounds);
ComponentResult MCSetControllerBoundsRect(MovieController controller, const Rect* bounds);
// The movie into movieRect; a detached bar goes into controllerRect.
ComponentResult MCPositionController(MovieController controller, const Rect* movieRect,
                                     const Rect* controllerRect, long someFlags);
ComponentResult MCSetControllerAttached(MovieController controller, Boolean attach);
ComponentResult MCIsControllerAttached(MovieController controller);
ComponentResult MCGetControllerInfo(MovieController controller, long* someFlags);
// True when the event was the controller's: a mouse-down on the bar or the badge, or a key.
ComponentResult MCIsPlayerEvent(MovieController controller, const EventRecord* event);
// The movie's current time in the controller's movie time scale, which it returns.
TimeValue MCGetCurrentTime(MovieController controller, TimeScale* scale);
