// The standard movie controller as far as a controller's state goes: the movie it runs, its
// flags, badge and key settings and its current time. Drawing, the bar, clicks and idling
// belong to the user-interface layer, which builds on this record.
#pragma once

#include "quicktime/Components.h"
#include "quicktime/Movies.h"
#include "toolbox/MacTypes.h"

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
};

// A controller on the movie; null when there is no movie.
MovieController NewMovieController(Movie movie, const Rect* movieRect, long flags);
void DisposeMovieController(MovieController controller);
// Detaches the movie: the controller then runs none.
ComponentResult MCRemoveMovie(MovieController controller);
Movie MCGetMovie(MovieController controller);
long MCGetControllerFlags(MovieController controller);
// Actions 12 (params: TimeRecord*), 32 and 36 (params: Boolean as a pointer-sized value),
// 33 and 37 (params: Boolean*); other actions answer badComponentSelector.
ComponentResult MCDoAction(MovieController controller, short action, void* params);
// The movie's current time in the controller's movie time scale, which it returns.
TimeValue MCGetCurrentTime(MovieController controller, TimeScale* scale);
