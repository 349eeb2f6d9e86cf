// The standard controller. Every action, the idle one included, passes the action filter
// first; clicks and keys become actions too, so the filter sees what the user did.
#include "quicktime/MovieController.h"

#include "hitoolbox/PlayerTracking.h"
#include "quickdraw/QDOffscreen.h"
#include "quicktime/MovieCompositor.h"
#include "toolbox/MacErrors.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <new>

namespace {

struct CoverProcs {
    MovieRgnCoverUPP uncover = nullptr;
    long refCon = 0;
};
std::map<Movie, CoverProcs>& Covers() {
    static auto* covers = new std::map<Movie, CoverProcs>;  // never destroyed
    return *covers;
}

constexpr short kBar = kControllerBarHeight;
constexpr short kButton = 16;
constexpr short kBadge = 16;
constexpr short kThumb = 8;
constexpr short kVolumeStep = 0x20;

} // namespace

struct MovieControllerRecord {
    Movie movie = nullptr;
    Rect rect = {};        // the movie's rectangle in the port
    Rect detachedBar = {}; // the bar's rectangle while detached
    long flags = 0;
    long actionFlags = 0;
    bool useBadge = false;
    bool keysEnabled = false;
    bool dragEnabled = false;
    bool visible = true;
    bool attached = true;
    bool active = true;
    MCActionFilterWithRefConUPP filter = nullptr;
    long filterRefCon = 0;
    RgnHandle controllerClip = nullptr;
    RgnHandle movieClip = nullptr;
    short thumbDrawnAt = -1;
    bool playingDrawn = false;
};

namespace {

using MC = MovieControllerRecord;

bool HasBar(const MC* c) { return c->visible; }

Rect BarRect(const MC* c) {
    if (!c->attached)
        return c->detachedBar;
    return Rect{c->rect.bottom, c->rect.left, short(c->rect.bottom + kBar), c->rect.right};
}

struct BarParts {
    Rect speaker{}, play{}, slider{}, back{}, forward{};
    bool hasSpeaker = false;
};

BarParts Layout(const MC* c) {
    BarParts p;
    Rect bar = BarRect(c);
    short x = bar.left;
    if (!(c->actionFlags & mcFlagSuppressSpeakerButton)) {
        p.hasSpeaker = true;
        p.speaker = Rect{bar.top, x, bar.bottom, short(x + kButton)};
        x += kButton;
    }
    p.play = Rect{bar.top, x, bar.bottom, short(x + kButton)};
    x += kButton;
    p.forward = Rect{bar.top, short(bar.right - kButton), bar.bottom, bar.right};
    p.back = Rect{bar.top, short(bar.right - 2 * kButton), bar.bottom, short(bar.right - kButton)};
    short sl = short(x + 4), sr = short(std::max<int>(sl, p.back.left - 4));
    p.slider = Rect{short(bar.top + 4), sl, short(bar.bottom - 4), sr};
    return p;
}

Rect BadgeRect(const MC* c) {
    return Rect{short(c->rect.bottom - kBadge - 2), short(c->rect.left + 2), short(c->rect.bottom - 2),
                short(c->rect.left + 2 + kBadge)};
}

Rect ThumbRect(const MC* c, const Rect& slider) {
    TimeValue d = c->movie ? GetMovieDuration(c->movie) : 0;
    TimeValue t = c->movie ? GetMovieTime(c->movie, nullptr) : 0;
    int span = std::max(0, slider.right - slider.left - kThumb);
    int x = slider.left + (d > 0 ? int(SInt64(span) * std::clamp<TimeValue>(t, 0, d) / d) : 0);
    return Rect{short(slider.top - 2), short(x), short(slider.bottom + 2), short(x + kThumb)};
}

bool Playing(const MC* c) { return c->movie && GetMovieRate(c->movie) != 0; }

// Draws with the movie's port current and the bar's clip, restoring both after; a window
// showing the port shows the area drawn.
template <typename F>
void InPort(const MC* c, RgnHandle clip, const Rect& area, F draw) {
    CGrafPtr port = nullptr;
    if (c->movie)
        GetMovieGWorld(c->movie, &port, nullptr);
    if (!port)
        return;
    CGrafPtr oldPort;
    GDHandle oldDevice;
    GetGWorld(&oldPort, &oldDevice);
    SetGWorld(port, nullptr);
    RgnHandle saved = NewRgn();
    GetClip(saved);
    if (clip)
        SetClip(clip);
    draw();
    SetClip(saved);
    DisposeRgn(saved);
    SetGWorld(oldPort, oldDevice);
    vardo::qd::PortDrawn(port, area);
}

void Paint(const Rect& r, UInt16 grey) {
    RGBColor c{grey, grey, grey};
    RGBForeColor(&c);
    PaintRect(&r);
}

void DrawBar(MC* c) {
    if (!HasBar(c))
        return;
    InPort(c, c->controllerClip, BarRect(c), [&] {
        const UInt16 face = c->active ? 0xC000 : 0xE000, ink = c->active ? 0x0000 : 0x9000;
        Rect bar = BarRect(c);
        Paint(bar, face);
        BarParts p = Layout(c);
        if (p.hasSpeaker) {
            Rect cone{short(p.speaker.top + 5), short(p.speaker.left + 4), short(p.speaker.bottom - 5),
                      short(p.speaker.left + 9)};
            Paint(cone, ink);
            Rect horn{short(p.speaker.top + 3), short(p.speaker.left + 9), short(p.speaker.bottom - 3),
                      short(p.speaker.left + 12)};
            Paint(horn, ink);
        }
        if (Playing(c)) {  // pause: two bars
            Rect a{short(p.play.top + 4), short(p.play.left + 4), short(p.play.bottom - 4), short(p.play.left + 7)};
            Rect b{short(p.play.top + 4), short(p.play.left + 9), short(p.play.bottom - 4), short(p.play.left + 12)};
            Paint(a, ink);
            Paint(b, ink);
        } else {  // play: a triangle pointing right
            for (short i = 0; i < 8; ++i) {
                Rect col{short(p.play.top + 4 + i / 2), short(p.play.left + 4 + i),
                         short(p.play.bottom - 4 - i / 2), short(p.play.left + 5 + i)};
                Paint(col, ink);
            }
        }
        for (const Rect* s : {&p.back, &p.forward}) {
            bool fwd = s == &p.forward;
            Rect mark{short(s->top + 5), short(s->left + (fwd ? 9 : 5)), short(s->bottom - 5),
                      short(s->left + (fwd ? 11 : 7))};
            Paint(mark, ink);
            for (short i = 0; i < 4; ++i) {
                short x = fwd ? short(s->left + 5 + i) : short(s->left + 10 - i);
                Rect col{short(s->top + 5 + i / 2), x, short(s->bottom - 5 - i / 2), short(x + 1)};
                Paint(col, ink);
            }
        }
        Rect track{short(p.slider.top + 3), p.slider.left, short(p.slider.bottom - 3), p.slider.right};
        Paint(track, 0x8000);
        Rect thumb = ThumbRect(c, p.slider);
        Paint(thumb, ink);
        c->thumbDrawnAt = thumb.left;
        c->playingDrawn = Playing(c);
    });
}

void DrawBadgeNow(MC* c) {
    InPort(c, c->movieClip, BadgeRect(c), [&] {
        Rect b = BadgeRect(c);
        Paint(b, 0x2000);
        Rect inner = b;
        InsetRect(&inner, 4, 4);
        Paint(inner, 0xFFFF);
    });
}

void DrawMovie(MC* c, bool now) {
    if (!c->movie)
        return;
    // The compositor tells of the frame it draws.
    InPort(c, c->movieClip, Rect{}, [&] {
        if (now)
            UpdateMovie(c->movie);
        else
            MoviesTask(c->movie, 0);
    });
}

void DrawAll(MC* c) {
    DrawMovie(c, true);
    if (HasBar(c))
        DrawBar(c);
    else if (c->useBadge)
        DrawBadgeNow(c);
}

// Moves the movie; what it no longer covers goes to the uncover procedure (nothing erases it).
void MoveMovie(MC* c, const Rect& to) {
    Rect old = c->rect;
    c->rect = to;
    if (!c->movie)
        return;
    Rect box = to;
    SetMovieBox(c->movie, &box);
    auto it = Covers().find(c->movie);
    if (it == Covers().end() || !it->second.uncover || EqualRect(&old, &to))
        return;
    RgnHandle was = NewRgn(), now = NewRgn(), gone = NewRgn();
    RectRgn(was, &old);
    RectRgn(now, &to);
    DiffRgn(was, now, gone);
    if (!EmptyRgn(gone)) {
        try {
            it->second.uncover(c->movie, gone, it->second.refCon);
        } catch (...) {
            std::fprintf(stderr, "movie uncover procedure threw; ignored\n");
        }
    }
    DisposeRgn(was);
    DisposeRgn(now);
    DisposeRgn(gone);
}

TimeValue Step(Movie movie, long frames) {
    const OSType vide = VideoMediaType;
    TimeValue t = GetMovieTime(movie, nullptr);
    for (long i = 0; i < std::labs(frames); ++i) {
        TimeValue next = -1;
        GetMovieNextInterestingTime(movie, nextTimeMediaSample, 1, &vide, t, frames > 0 ? 0x10000 : -0x10000,
                                    &next, nullptr);
        if (next < 0)
            break;
        t = next;
    }
    return t;
}

long PointerValue(void* params) { return long(reinterpret_cast<intptr_t>(params)); }

ComponentResult Perform(MC* c, short action, void* params) {
    Movie m = c->movie;
    switch (action) {
    case mcActionIdle:
        if (m) {
            DrawMovie(c, false);
            if (HasBar(c)) {
                BarParts p = Layout(c);
                if (ThumbRect(c, p.slider).left != c->thumbDrawnAt || Playing(c) != c->playingDrawn)
                    DrawBar(c);
            }
        }
        return noErr;
    case mcActionPlay:
    case mcActionPrerollAndPlay: {
        if (!m)
            return paramErr;
        Fixed rate = Fixed(PointerValue(params));
        if (action == mcActionPrerollAndPlay) {
            if (rate == 0)
                rate = GetMoviePreferredRate(m);
            PrerollMovie(m, GetMovieTime(m, nullptr), rate);
        }
        // Play from the end starts over.
        if (rate > 0 && GetMovieTime(m, nullptr) >= GetMovieDuration(m))
            SetMovieTimeValue(m, 0);
        SetMovieRate(m, rate);
        DrawBar(c);
        return noErr;
    }
    case mcActionGoToTime: {
        auto* t = static_cast<const TimeRecord*>(params);
        if (!t || !m)
            return paramErr;
        TimeScale own = GetMovieTimeScale(m);
        SInt64 value = t->value;
        if (t->scale > 0 && own > 0 && t->scale != own)
            value = value * own / t->scale;
        if (value < 0)
            value = 0;
        TimeValue end = GetMovieDuration(m);
        SetMovieTimeValue(m, value > end ? end : TimeValue(value));
        return noErr;
    }
    case mcActionSetVolume:
        if (!m)
            return paramErr;
        SetMovieVolume(m, short(PointerValue(params)));
        return noErr;
    case mcActionGetVolume:
        if (!m || !params)
            return paramErr;
        *static_cast<short*>(params) = GetMovieVolume(m);
        return noErr;
    case mcActionStep: {
        if (!m)
            return paramErr;
        SetMovieRate(m, 0);
        SetMovieTimeValue(m, Step(m, PointerValue(params)));
        DrawMovie(c, false);
        DrawBar(c);
        return noErr;
    }
    case mcActionSetKeysEnabled:
        c->keysEnabled = params != nullptr;
        return noErr;
    case mcActionSetUseBadge:
        c->useBadge = params != nullptr;
        return noErr;
    case mcActionSetDragEnabled:
        c->dragEnabled = params != nullptr;
        return noErr;
    case mcActionGetKeysEnabled:
    case mcActionGetUseBadge:
    case mcActionGetDragEnabled:
        if (!params)
            return paramErr;
        *static_cast<Boolean*>(params) = action == mcActionGetKeysEnabled ? c->keysEnabled
                                         : action == mcActionGetUseBadge  ? c->useBadge
                                                                          : c->dragEnabled;
        return noErr;
    case mcActionSetFlags:
        c->actionFlags = PointerValue(params);
        return noErr;
    case mcActionGetFlags:
        if (!params)
            return paramErr;
        *static_cast<long*>(params) = c->actionFlags;
        return noErr;
    case mcActionGetTimeSliderRect:
        if (!params)
            return paramErr;
        *static_cast<Rect*>(params) = Layout(c).slider;
        return noErr;
    default:
        return badComponentSelector;
    }
}

// The filter first: true from it means it handled the action.
ComponentResult Act(MC* c, short action, void* params) {
    if (c->filter) {
        try {
            if (c->filter(c, action, params, c->filterRefCon))
                return noErr;
        } catch (...) {
            std::fprintf(stderr, "movie controller action filter threw; action %d refused\n", action);
            return internalComponentErr;
        }
    }
    return Perform(c, action, params);
}

void* AsParam(long v) { return reinterpret_cast<void*>(intptr_t(v)); }

// The slider follows the mouse until the button is released.
void Scrub(MC* c, Point local, CGrafPtr port) {
    auto* source = vardo::hit::GetPlayerTrackingSource();
    for (;;) {
        BarParts p = Layout(c);
        int span = std::max(1, p.slider.right - p.slider.left - kThumb);
        int x = std::clamp(local.h - p.slider.left - kThumb / 2, 0, span);
        TimeRecord t{SInt64(GetMovieDuration(c->movie)) * x / span, GetMovieTimeScale(c->movie), nullptr};
        Act(c, mcActionGoToTime, &t);
        DrawMovie(c, false);
        DrawBar(c);
        Point global{};
        if (!source || !source->NextMouse(&global))
            break;
        local = source->GlobalToPortLocal(port, global);
    }
}

} // namespace

MovieController NewMovieController(Movie movie, const Rect* movieRect, long flags) {
    if (!movie)
        return nullptr;
    auto* c = new (std::nothrow) MovieControllerRecord;
    if (!c)
        return nullptr;
    c->movie = movie;
    c->flags = flags;
    c->useBadge = (flags & mcWithBadge) != 0;
    c->visible = (flags & mcNotVisible) == 0;
    Rect r = movieRect ? *movieRect : Rect{};
    if (flags & mcTopLeftMovie) {
        // The movie at its present size (its box, which is its natural size until someone
        // sets it) at the rectangle's top left, the bar under it.
        Rect present;
        GetMovieBox(movie, &present);
        r = Rect{r.top, r.left, short(r.top + present.bottom - present.top),
                 short(r.left + present.right - present.left)};
    } else if (c->visible) {
        r.bottom = short(std::max<int>(r.top, r.bottom - kBar));
    }
    c->rect = r;
    SetMovieBox(movie, &r);
    return c;
}

void DisposeMovieController(MovieController controller) {
    if (!controller)
        return;
    if (controller->controllerClip)
        DisposeRgn(controller->controllerClip);
    if (controller->movieClip)
        DisposeRgn(controller->movieClip);
    delete controller;
}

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
    return Act(controller, action, params);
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

ComponentResult MCSetActionFilterWithRefCon(MovieController c, MCActionFilterWithRefConUPP filter, long refCon) {
    if (!c)
        return paramErr;
    c->filter = filter;
    c->filterRefCon = refCon;
    return noErr;
}

ComponentResult MCIdle(MovieController c) { return c ? Act(c, mcActionIdle, nullptr) : paramErr; }

ComponentResult MCDraw(MovieController c, WindowRef) {
    if (!c)
        return paramErr;
    DrawAll(c);
    return noErr;
}

ComponentResult MCActivate(MovieController c, WindowRef, Boolean activate) {
    if (!c)
        return paramErr;
    c->active = activate;
    DrawBar(c);
    return noErr;
}

ComponentResult MCSetVisible(MovieController c, Boolean visible) {
    if (!c)
        return paramErr;
    bool was = c->visible;
    c->visible = visible;
    if (visible && !was) {
        DrawMovie(c, true);
        DrawBar(c);
    } else if (!visible && was && c->movie) {
        // The bar's place is uncovered: the window's owner repaints it.
        auto it = Covers().find(c->movie);
        if (it != Covers().end() && it->second.uncover) {
            RgnHandle r = NewRgn();
            Rect bar = BarRect(c);
            RectRgn(r, &bar);
            try {
                it->second.uncover(c->movie, r, it->second.refCon);
            } catch (...) {
                std::fprintf(stderr, "movie uncover procedure threw; ignored\n");
            }
            DisposeRgn(r);
        }
        if (c->useBadge)
            DrawBadgeNow(c);
    }
    return noErr;
}

ComponentResult MCGetVisible(MovieController c) { return c && c->visible ? 1 : 0; }

ComponentResult MCSetClip(MovieController c, RgnHandle controllerClip, RgnHandle movieClip) {
    if (!c)
        return paramErr;
    auto keep = [](RgnHandle& mine, RgnHandle given) {
        if (!given) {
            if (mine)
                DisposeRgn(mine);
            mine = nullptr;
            return;
        }
        if (!mine)
            mine = NewRgn();
        CopyRgn(given, mine);
    };
    keep(c->controllerClip, controllerClip);
    keep(c->movieClip, movieClip);
    return noErr;
}

ComponentResult MCDrawBadge(MovieController c, RgnHandle, RgnHandle* badgeRegion) {
    if (!c)
        return paramErr;
    DrawBadgeNow(c);
    if (badgeRegion) {
        *badgeRegion = NewRgn();
        Rect b = BadgeRect(c);
        RectRgn(*badgeRegion, &b);
    }
    return noErr;
}

ComponentResult MCGetControllerBoundsRect(MovieController c, Rect* bounds) {
    if (!c || !bounds)
        return paramErr;
    *bounds = c->rect;
    if (c->attached && c->visible)
        bounds->bottom = short(bounds->bottom + kBar);
    return noErr;
}

ComponentResult MCSetControllerBoundsRect(MovieController c, const Rect* bounds) {
    if (!c || !bounds)
        return paramErr;
    Rect r = *bounds;
    if (c->attached && c->visible)
        r.bottom = short(std::max<int>(r.top, r.bottom - kBar));
    MoveMovie(c, r);
    return noErr;
}

ComponentResult MCPositionController(MovieController c, const Rect* movieRect, const Rect* controllerRect, long) {
    if (!c || !movieRect)
        return paramErr;
    if (!c->attached && controllerRect)
        c->detachedBar = Rect{short(controllerRect->bottom - kBar), controllerRect->left, controllerRect->bottom,
                              controllerRect->right};
    MoveMovie(c, *movieRect);
    return noErr;
}

ComponentResult MCSetControllerAttached(MovieController c, Boolean attach) {
    if (!c)
        return paramErr;
    if (!attach && c->attached)
        c->detachedBar = BarRect(c);
    c->attached = attach;
    return noErr;
}

ComponentResult MCIsControllerAttached(MovieController c) { return c && c->attached ? 1 : 0; }

ComponentResult MCGetControllerInfo(MovieController c, long* someFlags) {
    if (!c || !someFlags)
        return paramErr;
    *someFlags = Playing(c) ? long(mcInfoIsPlaying) : 0L;
    return noErr;
}

ComponentResult MCIsPlayerEvent(MovieController c, const EventRecord* e) {
    if (!c || !e || !c->movie)
        return 0;
    Movie m = c->movie;
    if (e->what == mouseDown) {
        CGrafPtr port = nullptr;
        GetMovieGWorld(m, &port, nullptr);
        auto* source = vardo::hit::GetPlayerTrackingSource();
        Point local = source ? source->GlobalToPortLocal(port, e->where) : e->where;
        if (!c->visible) {
            Rect badge = BadgeRect(c);
            if (c->useBadge && PtInRect(local, &badge)) {
                MCSetVisible(c, true);
                return 1;
            }
            return 0;
        }
        Rect bar = BarRect(c);
        if (!PtInRect(local, &bar))
            return 0;
        BarParts p = Layout(c);
        if (p.hasSpeaker && PtInRect(local, &p.speaker)) {
            // The speaker silences and restores the volume (negative: silenced, keeps its level).
            short v = GetMovieVolume(m);
            Act(c, mcActionSetVolume, AsParam(v > 0 ? -v : (v < 0 ? -v : 0x100)));
        } else if (PtInRect(local, &p.play)) {
            Act(c, mcActionPlay, AsParam(Playing(c) ? 0 : GetMoviePreferredRate(m)));
        } else if (PtInRect(local, &p.back)) {
            Act(c, mcActionStep, AsParam(-1));
        } else if (PtInRect(local, &p.forward)) {
            Act(c, mcActionStep, AsParam(1));
        } else if (local.h >= p.slider.left && local.h < p.slider.right) {
            Scrub(c, local, port);
        }
        return 1;
    }
    if ((e->what == keyDown || e->what == autoKey) && c->keysEnabled) {
        switch (e->message & charCodeMask) {
        case ' ':
            Act(c, mcActionPlay, AsParam(Playing(c) ? 0 : GetMoviePreferredRate(m)));
            return 1;
        case 0x1C:  // left arrow
            Act(c, mcActionStep, AsParam(-1));
            return 1;
        case 0x1D:  // right arrow
            Act(c, mcActionStep, AsParam(1));
            return 1;
        case 0x1E:  // up arrow
        case 0x1F: {
            int v = GetMovieVolume(m) + ((e->message & charCodeMask) == 0x1E ? kVolumeStep : -kVolumeStep);
            Act(c, mcActionSetVolume, AsParam(std::clamp(v, 0, 0x100)));
            return 1;
        }
        default:
            return 0;  // Return and Enter among them: they belong to the window
        }
    }
    return 0;
}

void SetMovieCoverProcs(Movie movie, MovieRgnCoverUPP uncoverProc, MovieRgnCoverUPP, long refCon) {
    if (!movie)
        return;
    if (!uncoverProc)
        Covers().erase(movie);
    else
        Covers()[movie] = CoverProcs{uncoverProc, refCon};
}

RgnHandle GetMovieDisplayBoundsRgn(Movie movie) {
    RgnHandle r = NewRgn();
    if (!movie)
        return r;
    Rect box;
    GetMovieBox(movie, &box);
    RectRgn(r, &box);
    return r;
}
