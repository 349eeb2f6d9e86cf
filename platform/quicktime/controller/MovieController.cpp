// The standard controller. Every action, the idle one included, passes the action filter
// first; clicks and keys become actions too, so the filter sees what the user did.
#include "quicktime/MovieController.h"

#include "quicktime/PlayerTracking.h"
#include "quickdraw/QDOffscreen.h"
#include "quicktime/MovieCompositor.h"
#include "toolbox/MacErrors.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <new>
#include <string>
#include <vector>

namespace {

// Cover procedures are keyed by movie, not by controller, so they can be registered before a
// controller exists and they outlast one that is disposed.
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
// The badge is a square of this side, and BadgeRect keeps it two pixels in from the movie's left
// and bottom edges.
constexpr short kBadge = 16;
// The thumb's width is taken off the slider's travel in both ThumbRect and Scrub; the two must
// agree or the thumb would jump away from the mouse.
constexpr short kThumb = 8;
// An eighth of 0x100, the top of the range that TakeKey clamps to, so eight presses go from
// silence to full.
constexpr short kVolumeStep = 0x20;

} // namespace

// The controller is also a player the window layer shows to screen readers and gives the
// keyboard focus (quicktime/PlayerTracking.h).
struct MovieControllerRecord : vardo::hit::PortPlayer {
    const void* Port() const override;
    std::string Name() const override { return "Movie controller"; }
    std::vector<vardo::hit::PlayerPart> Parts() const override;
    void Press(size_t part) override;
    void SetValue(size_t part, double value) override;
    bool Key(UInt8 charCode, UInt32 modifiers) override;

    Movie movie = nullptr;
    // The picture alone, without the bar. BarRect derives an attached bar's place from it, so
    // moving the movie moves the bar too.
    Rect rect = {};        // the movie's rectangle in the port
    Rect detachedBar = {}; // the bar's rectangle while detached
    // The creation flags as given. MCGetControllerFlags returns them unchanged, while the later
    // state lives in visible, useBadge and actionFlags.
    long flags = 0;
    // Set and read through the filter's actions; the speaker bit decides whether Layout gives the
    // bar a speaker button.
    long actionFlags = 0;
    bool useBadge = false;
    // Governs keys passed in through MCIsPlayerEvent; Key, used when the controller has the focus,
    // does not look at it.
    bool keysEnabled = false;
    bool dragEnabled = false;
    bool visible = true;
    bool attached = true;
    bool active = true;
    MCActionFilterWithRefConUPP filter = nullptr;
    long filterRefCon = 0;
    // Both clips are the controller's own copies, made by MCSetClip and freed on disposal. Null
    // means the port's own clip stays in force.
    RgnHandle controllerClip = nullptr;
    RgnHandle movieClip = nullptr;
    // What the last painted bar showed: the thumb's left edge and the play state. Idle compares
    // against these two to skip needless repaints.
    short thumbDrawnAt = -1;
    bool playingDrawn = false;
    // What the window layer was last told: the port, the bar's place and what it shows.
    struct Shown {
        const void* port = nullptr;
        Rect bar{0, 0, 0, 0};
        bool visible = false, playing = false, speaker = false, movie = false;
        bool operator==(const Shown& o) const {
            return port == o.port && EqualRect(&bar, &o.bar) && visible == o.visible && playing == o.playing &&
                   speaker == o.speaker && movie == o.movie;
        }
    } shown;
    // Makes the first NoteShown report even when the state happens to equal a default Shown.
    bool shownOnce = false;
};

namespace {

using MC = MovieControllerRecord;

// Says nothing about the movie: without one the bar still counts as visible, but InPort finds no
// port and paints nothing.
bool HasBar(const MC* c) { return c->visible; }

// Gives the bar's place whether or not it is showing; MCSetVisible relies on this to uncover a bar
// it has just hidden.
Rect BarRect(const MC* c) {
    if (!c->attached)
        return c->detachedBar;
    return Rect{c->rect.bottom, c->rect.left, short(c->rect.bottom + kBar), c->rect.right};
}

struct BarParts {
    Rect speaker{}, play{}, slider{}, back{}, forward{};
    bool hasSpeaker = false;
};

// Painting, hit testing and the accessibility parts all take their rectangles from here, so a
// change to the layout reaches them together. Buttons are placed from both ends and the slider
// gets what remains. A bar from 0 to 160 with a speaker has the speaker at 0, play at 16, back at
// 128, forward at 144 and the slider from 36 to 124.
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
    // On a bar too narrow for a slider the right edge stops at the left one, giving an empty
    // slider and not an inverted rectangle.
    short sl = short(x + 4), sr = short(std::max<int>(sl, p.back.left - 4));
    p.slider = Rect{short(bar.top + 4), sl, short(bar.bottom - 4), sr};
    return p;
}

Rect BadgeRect(const MC* c) {
    return Rect{short(c->rect.bottom - kBadge - 2), short(c->rect.left + 2), short(c->rect.bottom - 2),
                short(c->rect.left + 2 + kBadge)};
}

// The thumb's left edge runs over the slider's width less the thumb, so that it stays inside at
// both ends. With a slider from 36 to 124 the span is 80, and halfway through the movie the thumb
// starts at 36 + 40 = 76.
Rect ThumbRect(const MC* c, const Rect& slider) {
    TimeValue d = c->movie ? GetMovieDuration(c->movie) : 0;
    TimeValue t = c->movie ? GetMovieTime(c->movie, nullptr) : 0;
    int span = std::max(0, slider.right - slider.left - kThumb);
    // The product is taken in 64 bits because span times a long movie's time can pass 32. A movie
    // of no duration keeps the thumb at the left and avoids dividing by zero.
    int x = slider.left + (d > 0 ? int(SInt64(span) * std::clamp<TimeValue>(t, 0, d) / d) : 0);
    return Rect{short(slider.top - 2), short(x), short(slider.bottom + 2), short(x + kThumb)};
}

// A negative rate, playing backwards, counts as playing too.
bool Playing(const MC* c) { return c->movie && GetMovieRate(c->movie) != 0; }

// Draws with the movie's port current and the bar's clip, restoring both after; a window
// showing the port shows the area drawn.
template <typename F>
void InPort(const MC* c, RgnHandle clip, const Rect& area, F draw) {
    CGrafPtr port = nullptr;
    if (c->movie)
        GetMovieGWorld(c->movie, &port, nullptr);
    // With no movie or no port the draw function is not called at all, so whatever it would have
    // recorded, such as thumbDrawnAt, stays as it was.
    if (!port)
        return;
    CGrafPtr oldPort;
    GDHandle oldDevice;
    // The caller's port is kept before switching. Clip and colours belong to the current port, so
    // they are saved after the switch and must be put back before switching away again.
    GetGWorld(&oldPort, &oldDevice);
    SetGWorld(port, nullptr);
    RgnHandle saved = NewRgn();
    GetClip(saved);
    // The bar paints in its own greys; the port's owner (a pane drawing its texts next) keeps
    // the colours it had.
    RGBColor fore, back;
    GetForeColor(&fore);
    GetBackColor(&back);
    if (clip)
        SetClip(clip);
    draw();
    RGBForeColor(&fore);
    RGBBackColor(&back);
    SetClip(saved);
    DisposeRgn(saved);
    SetGWorld(oldPort, oldDevice);
    // Comes after the drawing is finished and the old port is back. DrawMovie passes an empty area
    // here.
    vardo::qd::PortDrawn(port, area);
}

void Paint(const Rect& r, UInt16 grey) {
    RGBColor c{grey, grey, grey};
    RGBForeColor(&c);
    PaintRect(&r);
}

// Tells the window layer when the parts' port, places or names change (not their values: a
// reader asks for those when it wants them, and a playing movie changes them every frame).
void NoteShown(MC* c) {
    MC::Shown now;
    now.port = c->Port();
    now.bar = BarRect(c);
    now.visible = HasBar(c);
    now.playing = Playing(c);
    now.speaker = !(c->actionFlags & mcFlagSuppressSpeakerButton);
    now.movie = c->movie != nullptr;
    if (c->shownOnce && now == c->shown)
        return;
    // The new state is stored before the window layer is told, so a nested call made during the
    // notice finds nothing changed and stops there.
    c->shown = now;
    c->shownOnce = true;
    vardo::hit::NotePlayerChanged(c);
}

void DrawBar(MC* c) {
    // Runs before the visibility test, so the window layer also learns that a bar has been hidden.
    NoteShown(c);
    if (!HasBar(c))
        return;
    InPort(c, c->controllerClip, BarRect(c), [&] {
        // An inactive controller gets a lighter face and grey marks in place of black ones.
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
            // Eight columns, each pair one pixel shorter at top and bottom. On a button 16 high
            // the heights run 8, 8, 6, 6, 4, 4, 2, 2.
            for (short i = 0; i < 8; ++i) {
                Rect col{short(p.play.top + 4 + i / 2), short(p.play.left + 4 + i),
                         short(p.play.bottom - 4 - i / 2), short(p.play.left + 5 + i)};
                Paint(col, ink);
            }
        }
        // The two step buttons mirror each other: a small triangle pointing at an upright mark,
        // which lies on the right for forward and on the left for back.
        for (const Rect* s : {&p.back, &p.forward}) {
            bool fwd = s == &p.forward;
            Rect mark{short(s->top + 5), short(s->left + (fwd ? 9 : 5)), short(s->bottom - 5),
                      short(s->left + (fwd ? 11 : 7))};
            Paint(mark, ink);
            for (short i = 0; i < 4; ++i) {
                // Columns are drawn from the triangle's base to its tip: forward goes right from 5
                // to 8, back goes left from 10 to 7.
                short x = fwd ? short(s->left + 5 + i) : short(s->left + 10 - i);
                Rect col{short(s->top + 5 + i / 2), x, short(s->bottom - 5 - i / 2), short(x + 1)};
                Paint(col, ink);
            }
        }
        Rect track{short(p.slider.top + 3), p.slider.left, short(p.slider.bottom - 3), p.slider.right};
        Paint(track, 0x8000);
        Rect thumb = ThumbRect(c, p.slider);
        Paint(thumb, ink);
        // Recorded inside the draw function, so these hold what was really painted and not what
        // was merely asked for.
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

// With now set the movie is redrawn whether or not a new frame is due; otherwise it is given time
// and draws what it needs.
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
    // The movie goes first because the badge lies on top of its picture and would be painted over.
    DrawMovie(c, true);
    if (HasBar(c))
        DrawBar(c);
    else if (c->useBadge)
        DrawBadgeNow(c);
    NoteShown(c);
}

// Moves the movie; what it no longer covers goes to the uncover procedure (nothing erases it).
void MoveMovie(MC* c, const Rect& to) {
    Rect old = c->rect;
    // Set before NoteShown, which works out an attached bar's place from it. The rectangle is kept
    // even when there is no movie.
    c->rect = to;
    NoteShown(c);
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
    // The region is the old rectangle less the new one. A movie moved ten pixels to the right
    // gives a strip ten wide at its old left edge; one that grows in place gives an empty region
    // and no call.
    DiffRgn(was, now, gone);
    if (!EmptyRgn(gone)) {
        // The procedure belongs to the program. Catching what it throws lets the regions below be
        // disposed and the move complete.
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

// Walks from one video sample to the next, starting at the movie's present time, and returns the
// time reached without setting it. A negative count searches backwards.
TimeValue Step(Movie movie, long frames) {
    const OSType vide = VideoMediaType;
    TimeValue t = GetMovieTime(movie, nullptr);
    for (long i = 0; i < std::labs(frames); ++i) {
        TimeValue next = -1;
        GetMovieNextInterestingTime(movie, nextTimeMediaSample, 1, &vide, t, frames > 0 ? 0x10000 : -0x10000,
                                    &next, nullptr);
        // No further sample in that direction: the walk ends at the last one found, so stepping
        // past the end stays there.
        if (next < 0)
            break;
        t = next;
    }
    return t;
}

// Some actions carry a number in the pointer itself. Play, set volume, step and set flags read it
// this way, and such a pointer must not be dereferenced; AsParam is the inverse.
long PointerValue(void* params) { return long(reinterpret_cast<intptr_t>(params)); }

ComponentResult Perform(MC* c, short action, void* params) {
    Movie m = c->movie;
    switch (action) {
    case mcActionIdle:
        if (m) {
            DrawMovie(c, false);
            if (HasBar(c)) {
                BarParts p = Layout(c);
                // Painting is skipped while the thumb rests on the same pixel and the play state
                // is unchanged. Over a span of 80 pixels an 80 second movie repaints its bar about
                // once a second, however often idle is called.
                if (ThumbRect(c, p.slider).left != c->thumbDrawnAt || Playing(c) != c->playingDrawn)
                    DrawBar(c);
            }
            NoteShown(c);
        }
        return noErr;
    case mcActionPlay:
    case mcActionPrerollAndPlay: {
        if (!m)
            return paramErr;
        // A rate of 0 stops the movie for plain play, but for preroll and play it asks for the
        // movie's preferred rate.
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
        // Held in 64 bits because the time times the movie's scale can pass 32. With a movie scale
        // of 600, a time of 60 in scale 30 becomes 60 * 600 / 30 = 1200.
        SInt64 value = t->value;
        // A time whose scale is zero or negative is taken to be in the movie's own scale already.
        if (t->scale > 0 && own > 0 && t->scale != own)
            value = value * own / t->scale;
        if (value < 0)
            value = 0;
        TimeValue end = GetMovieDuration(m);
        // Times past the end land on the end, as times before the start were set to 0 above, so
        // neither is an error.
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
        // Stopped first, so that the time Step starts from does not run on while the next sample
        // is looked up.
        SetMovieRate(m, 0);
        SetMovieTimeValue(m, Step(m, PointerValue(params)));
        DrawMovie(c, false);
        DrawBar(c);
        return noErr;
    }
    case mcActionSetKeysEnabled:
        // Switches are passed as null or not null; the pointer is not read.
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
        NoteShown(c);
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
        // The filter has already been offered the action by now, so a program can give meaning to
        // numbers not handled here.
        return badComponentSelector;
    }
}

// The filter first: true from it means it handled the action.
ComponentResult Act(MC* c, short action, void* params) {
    if (c->filter) {
        try {
            // Perform is skipped when the filter takes an action, and the caller sees success. For
            // the actions that return a value, the filter must then have filled in params itself.
            if (c->filter(c, action, params, c->filterRefCon))
                return noErr;
        } catch (...) {
            std::fprintf(stderr, "movie controller action filter threw; action %d refused\n", action);
            // A filter that throws has given no answer, so the action is not performed: it may
            // have been about to forbid it.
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
        // Worked out afresh on each pass, since the filter runs in between and may change what the
        // bar holds.
        BarParts p = Layout(c);
        // At least 1, because the span divides below and a narrow bar can leave no travel.
        int span = std::max(1, p.slider.right - p.slider.left - kThumb);
        // Half a thumb is taken off so that the thumb's middle sits under the mouse. With the
        // slider at 36 and a span of 80, a mouse at 80 gives 80 - 36 - 4 = 40, the middle of the
        // movie.
        int x = std::clamp(local.h - p.slider.left - kThumb / 2, 0, span);
        TimeRecord t{SInt64(GetMovieDuration(c->movie)) * x / span, GetMovieTimeScale(c->movie), nullptr};
        // The filter sees a go-to-time action for each mouse position. If it takes one, the movie
        // keeps its time and the thumb is redrawn where it was.
        Act(c, mcActionGoToTime, &t);
        DrawMovie(c, false);
        DrawBar(c);
        Point global{};
        // Without a tracking source the loop runs once, so a click still moves the movie to the
        // place clicked.
        if (!source || !source->NextMouse(&global))
            break;
        local = source->GlobalToPortLocal(port, global);
    }
}

// The bar's parts in the order a reader meets them, each with what it does.
enum class PartKind { Speaker, Play, Slider, Back, Forward };

// A button of the bar pressed, by a click or through the accessibility tree.
void PressPart(MC* c, PartKind kind) {
    // The movie must not be null here. Clicks and keys check it beforehand, and Press finds no
    // parts without one.
    Movie m = c->movie;
    switch (kind) {
    case PartKind::Speaker: {
        // The speaker silences and restores the volume (negative: silenced, keeps its level).
        const short v = GetMovieVolume(m);
        // A level of 0x80 becomes -0x80 and the next press brings 0x80 back. At 0 there is no
        // level to restore, so the speaker goes to full, 0x100.
        Act(c, mcActionSetVolume, AsParam(v > 0 ? -v : (v < 0 ? -v : 0x100)));
        break;
    }
    case PartKind::Play:
        Act(c, mcActionPlay, AsParam(Playing(c) ? 0 : GetMoviePreferredRate(m)));
        break;
    case PartKind::Back:
    case PartKind::Forward:
        Act(c, mcActionStep, AsParam(kind == PartKind::Back ? -1 : 1));
        break;
    case PartKind::Slider:
        break;
    }
}

// Space plays or stops, the left and right arrows step a frame, up and down set the volume.
bool TakeKey(MC* c, UInt8 charCode) {
    Movie m = c->movie;
    if (!m)
        return false;
    switch (charCode) {
    case ' ':
        PressPart(c, PartKind::Play);
        return true;
    case 0x1C:  // left arrow
        PressPart(c, PartKind::Back);
        return true;
    case 0x1D:  // right arrow
        PressPart(c, PartKind::Forward);
        return true;
    case 0x1E:  // up arrow
    case 0x1F: {
        // Clamped before it is sent, so the filter sees the final level: 0xF0 and up gives 0x110,
        // sent as 0x100.
        int v = GetMovieVolume(m) + (charCode == 0x1E ? kVolumeStep : -kVolumeStep);
        Act(c, mcActionSetVolume, AsParam(std::clamp(v, 0, 0x100)));
        return true;
    }
    default:
        return false;  // Return and Enter among them: they belong to the window
    }
}

std::string TimeText(double seconds) {
    // Rounding to tenths comes before the split, so that it carries into the minutes: 59.96
    // seconds is 600 tenths and reads 1:00.0, not 0:60.0. Hours show once there are some: 3725.2
    // reads 1:02:05.2.
    const long tenths = std::lround(std::max(0.0, seconds) * 10);
    const long s = tenths / 10, h = s / 3600, m = s / 60 % 60;
    char out[40];
    if (h > 0)
        std::snprintf(out, sizeof out, "%ld:%02ld:%02ld.%ld", h, m, s % 60, tenths % 10);
    else
        std::snprintf(out, sizeof out, "%ld:%02ld.%ld", m, s % 60, tenths % 10);
    return out;
}

// Parts, Press and SetValue all number the parts by this list, so its order is a contract between
// them. With a speaker play is 1 and the slider 2; without one they are 0 and 1. A hidden bar or a
// missing movie gives an empty list.
std::vector<std::pair<PartKind, vardo::hit::PlayerPart>> BarPartList(const MC* c) {
    using vardo::hit::PlayerPart;
    using vardo::hit::PlayerPartRole;
    std::vector<std::pair<PartKind, PlayerPart>> out;
    if (!c->movie || !HasBar(c))
        return out;
    const BarParts p = Layout(c);
    auto button = [&](PartKind kind, const char* name, const Rect& r) {
        PlayerPart part;
        part.role = PlayerPartRole::Button;
        part.name = name;
        part.bounds = r;
        out.emplace_back(kind, part);
    };
    // The name tells what a press will do, so it follows the volume: a silenced or zero level
    // offers Sound.
    if (p.hasSpeaker)
        button(PartKind::Speaker, GetMovieVolume(c->movie) > 0 ? "Mute" : "Sound", p.speaker);
    button(PartKind::Play, Playing(c) ? "Pause" : "Play", p.play);
    PlayerPart slider;
    slider.role = PlayerPartRole::Slider;
    slider.name = "Time";
    slider.bounds = p.slider;
    const TimeScale scale = GetMovieTimeScale(c->movie);
    // A scale of zero or less cannot be divided by; the slider then keeps its default value and
    // maximum.
    if (scale > 0) {
        slider.maximum = double(GetMovieDuration(c->movie)) / scale;
        slider.value = double(GetMovieTime(c->movie, nullptr)) / scale;
    }
    slider.valueText = TimeText(slider.value) + " of " + TimeText(slider.maximum);
    out.emplace_back(PartKind::Slider, slider);
    button(PartKind::Back, "Step back", p.back);
    button(PartKind::Forward, "Step forward", p.forward);
    return out;
}

} // namespace

const void* MovieControllerRecord::Port() const {
    CGrafPtr port = nullptr;
    if (movie)
        GetMovieGWorld(movie, &port, nullptr);
    return port;
}

std::vector<vardo::hit::PlayerPart> MovieControllerRecord::Parts() const {
    std::vector<vardo::hit::PlayerPart> out;
    for (auto& [kind, part] : BarPartList(this))
        out.push_back(std::move(part));
    return out;
}

// A part pressed through the accessibility tree does what a click on it does.
void MovieControllerRecord::Press(size_t index) {
    const auto parts = BarPartList(this);
    // The list is built anew, so an index from before the bar was hidden or the movie removed
    // falls outside it and does nothing.
    if (index >= parts.size())
        return;
    PressPart(this, parts[index].first);
    // Needed for presses that did not paint the bar themselves, such as the speaker or an action
    // the filter took.
    DrawBar(this);
}

void MovieControllerRecord::SetValue(size_t index, double seconds) {
    const auto parts = BarPartList(this);
    // Infinities and NaN are refused because a clamp lets NaN through and rounding it to an
    // integer has no defined result. The kind is checked too, since only the slider takes a value.
    if (index >= parts.size() || parts[index].first != PartKind::Slider || !std::isfinite(seconds))
        return;
    const TimeScale scale = GetMovieTimeScale(movie);
    const double end = parts[index].second.maximum;
    // Seconds become movie time units: 2.5 at a scale of 600 is 1500.
    TimeRecord t{SInt64(std::llround(std::clamp(seconds, 0.0, end) * scale)), scale, nullptr};
    Act(this, mcActionGoToTime, &t);
    DrawMovie(this, false);
    DrawBar(this);
}

// With the keyboard focus on the controller a person means it: its keys work whether or not
// the program turned them on for keys it passes along itself. Keys with Command or Control
// stay the menus' and the window's.
bool MovieControllerRecord::Key(UInt8 charCode, UInt32 modifiers) {
    constexpr UInt32 kCommandOptionControl = 0x0100 | 0x0800 | 0x1000;
    if (modifiers & kCommandOptionControl)
        return false;
    return TakeKey(this, charCode);
}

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
        // sets it) at the rectangle's top left, the bar under it. A movie with no picture has
        // no size of its own: it takes the rectangle, so that the bar lies under it as wide as
        // it, where the bar of a movie that fills the rectangle would.
        Rect natural, present;
        GetMovieNaturalBoundsRect(movie, &natural);
        // Read before SetMovieBox below replaces it. A present box of 320 by 240 placed at top 10,
        // left 20 gives bottom 250 and right 340.
        GetMovieBox(movie, &present);
        if (!EmptyRect(&natural))
            r = Rect{r.top, r.left, short(r.top + present.bottom - present.top),
                     short(r.left + present.right - present.left)};
    } else if (c->visible) {
        // Here the rectangle holds movie and bar together, so the bar's height comes off the
        // bottom. One shorter than the bar leaves a movie of no height, not an inverted rectangle.
        r.bottom = short(std::max<int>(r.top, r.bottom - kBar));
    }
    c->rect = r;
    SetMovieBox(movie, &r);
    NoteShown(c);
    return c;
}

void DisposeMovieController(MovieController controller) {
    if (!controller)
        return;
    // Told while the record still exists, so the window layer can let go of the pointer before it
    // is deleted. The movie itself is not disposed; it stays the caller's.
    vardo::hit::NotePlayerGone(controller);
    if (controller->controllerClip)
        DisposeRgn(controller->controllerClip);
    if (controller->movieClip)
        DisposeRgn(controller->movieClip);
    delete controller;
}

ComponentResult MCRemoveMovie(MovieController controller) {
    if (!controller)
        return paramErr;
    // Lets go of the movie without disposing it. The controller stays usable: its parts list
    // becomes empty and actions that need a movie return paramErr.
    controller->movie = nullptr;
    NoteShown(controller);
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
    // Without a movie both the time and the scale are 0, so a caller should test the scale before
    // dividing by it.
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

// Goes through Act, so a filter that takes the idle action also holds back the movie's drawing for
// that turn.
ComponentResult MCIdle(MovieController c) { return c ? Act(c, mcActionIdle, nullptr) : paramErr; }

ComponentResult MCDraw(MovieController c, WindowRef) {
    if (!c)
        return paramErr;
    // Draws directly, so unlike MCIdle this does not pass the action filter.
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
    // Changed before drawing, because DrawBar paints nothing while the bar counts as hidden.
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
    NoteShown(c);
    return noErr;
}

ComponentResult MCGetVisible(MovieController c) { return c && c->visible ? 1 : 0; }

ComponentResult MCSetClip(MovieController c, RgnHandle controllerClip, RgnHandle movieClip) {
    if (!c)
        return paramErr;
    // Regions are copied, so the caller keeps its own and may change or dispose them afterwards.
    // Both clips are set on each call, and a null one removes the earlier clip.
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
    // Draws whether or not the badge is turned on. The region handed back is newly made, and the
    // caller must dispose it.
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
    // A detached or hidden bar adds nothing, leaving the movie's rectangle alone.
    if (c->attached && c->visible)
        bounds->bottom = short(bounds->bottom + kBar);
    return noErr;
}

ComponentResult MCSetControllerBoundsRect(MovieController c, const Rect* bounds) {
    if (!c || !bounds)
        return paramErr;
    // The bounds hold the bar's place under the movie whether the bar shows or not: a hidden
    // bar must not let the movie grow over what lies under it.
    Rect r = *bounds;
    if (c->attached)
        r.bottom = short(std::max<int>(r.top, r.bottom - kBar));
    MoveMovie(c, r);
    return noErr;
}

ComponentResult MCPositionController(MovieController c, const Rect* movieRect, const Rect* controllerRect, long) {
    if (!c || !movieRect)
        return paramErr;
    // The controller's rectangle counts only while the bar is detached, and the bar sits along its
    // bottom edge. The movie's rectangle is used whole, with no height taken off for the bar.
    if (!c->attached && controllerRect)
        c->detachedBar = Rect{short(controllerRect->bottom - kBar), controllerRect->left, controllerRect->bottom,
                              controllerRect->right};
    MoveMovie(c, *movieRect);
    return noErr;
}

ComponentResult MCSetControllerAttached(MovieController c, Boolean attach) {
    if (!c)
        return paramErr;
    // Read while still attached, so the bar stays where it was at the moment of detaching.
    // Detaching again keeps the place it has since been given.
    if (!attach && c->attached)
        c->detachedBar = BarRect(c);
    c->attached = attach;
    NoteShown(c);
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
    // Returns 1 when the controller used the event, so that the caller does not handle it again.
    if (e->what == mouseDown) {
        CGrafPtr port = nullptr;
        GetMovieGWorld(m, &port, nullptr);
        auto* source = vardo::hit::GetPlayerTrackingSource();
        Point local = source ? source->GlobalToPortLocal(port, e->where) : e->where;
        if (!c->visible) {
            Rect badge = BadgeRect(c);
            // With the bar hidden, the badge is the one place that takes a click, and it brings
            // the bar back.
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
            PressPart(c, PartKind::Speaker);
        } else if (PtInRect(local, &p.play)) {
            PressPart(c, PartKind::Play);
        } else if (PtInRect(local, &p.back)) {
            PressPart(c, PartKind::Back);
        } else if (PtInRect(local, &p.forward)) {
            PressPart(c, PartKind::Forward);
        } else if (local.h >= p.slider.left && local.h < p.slider.right) {
            Scrub(c, local, port);
        }
        // A click on the bar's empty parts is used up as well, so it does not reach what lies
        // beneath.
        return 1;
    }
    // A key that TakeKey does not know gives 0 and stays the caller's to handle.
    if ((e->what == keyDown || e->what == autoKey) && c->keysEnabled)
        return TakeKey(c, UInt8(e->message & charCodeMask)) ? 1 : 0;
    return 0;
}

void SetMovieCoverProcs(Movie movie, MovieRgnCoverUPP uncoverProc, MovieRgnCoverUPP, long refCon) {
    if (!movie)
        return;
    // A null uncover procedure removes the movie's entry, its refCon included; another one
    // replaces the earlier entry.
    if (!uncoverProc)
        Covers().erase(movie);
    else
        Covers()[movie] = CoverProcs{uncoverProc, refCon};
}

RgnHandle GetMovieDisplayBoundsRgn(Movie movie) {
    // A new region that the caller must dispose. A null movie gives an empty region, not a null
    // handle.
    RgnHandle r = NewRgn();
    if (!movie)
        return r;
    Rect box;
    GetMovieBox(movie, &box);
    RectRgn(r, &box);
    return r;
}
