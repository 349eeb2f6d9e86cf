#include "quicktime/MovieController.h"

#include "toolbox/MacErrors.h"

#include <new>

struct MovieControllerRecord {
    Movie movie = nullptr;
    Rect rect = {};
    long flags = 0;
    bool useBadge = false;
    bool keysEnabled = false;
};

MovieController NewMovieController(Movie movie, const Rect* movieRect, long flags) {
    if (!movie)
        return nullptr;
    auto* c = new (std::nothrow) MovieControllerRecord;
    if (!c)
        return nullptr;
    c->movie = movie;
    if (movieRect)
        c->rect = *movieRect;
    c->flags = flags;
    c->useBadge = (flags & mcWithBadge) != 0;
    return c;
}

void DisposeMovieController(MovieController controller) { delete controller; }

ComponentResult MCRemoveMovie(MovieController controller) {
    if (!controller)
        return paramErr;
    controller->movie = nullptr;
    return noErr;
}

Movie MCGetMovie(MovieController controller) { return controller ? controller->movie : nullptr; }

long MCGetControllerFlags(MovieController controller) { return controller ? controller->flags : 0; }

ComponentResult MCDoAction(MovieController controller, short action, void* params) {
    if (!controller)
        return paramErr;
    switch (action) {
    case mcActionGoToTime: {
        auto* t = static_cast<const TimeRecord*>(params);
        if (!t || !controller->movie)
            return paramErr;
        TimeScale own = GetMovieTimeScale(controller->movie);
        SInt64 value = t->value;
        if (t->scale > 0 && own > 0 && t->scale != own)
            value = value * own / t->scale;
        if (value < 0)
            value = 0;
        TimeValue end = GetMovieDuration(controller->movie);
        SetMovieTimeValue(controller->movie, value > end ? end : TimeValue(value));
        return noErr;
    }
    case mcActionSetKeysEnabled:
        controller->keysEnabled = params != nullptr;
        return noErr;
    case mcActionSetUseBadge:
        controller->useBadge = params != nullptr;
        return noErr;
    case mcActionGetKeysEnabled:
        if (!params)
            return paramErr;
        *static_cast<Boolean*>(params) = controller->keysEnabled;
        return noErr;
    case mcActionGetUseBadge:
        if (!params)
            return paramErr;
        *static_cast<Boolean*>(params) = controller->useBadge;
        return noErr;
    default:
        return badComponentSelector;
    }
}

TimeValue MCGetCurrentTime(MovieController controller, TimeScale* scale) {
    if (!controller || !controller->movie) {
        if (scale)
            *scale = 0;
        return 0;
    }
    if (scale)
        *scale = GetMovieTimeScale(controller->movie);
    return GetMovieTime(controller->movie, nullptr);
}
