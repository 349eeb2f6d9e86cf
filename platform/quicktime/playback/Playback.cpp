// The clock of playing movies. Everything here runs on the toolbox's thread; the output's
// callback sees only the queues in Output.cpp.
#include "quicktime/Playback.h"

#include "quicktime/NextTask.h"
#include "quicktime/movies/MovieModel.h"
#include "quicktime/playback/Output.h"
#include "quicktime/sound/SoundMix.h"
#include "toolbox/Clock.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <numeric>
#include <vector>

using namespace vardo::qt;
namespace output = vardo::qt::playback::output;
using vardo::qt::playback::kMixAheadSeconds;

namespace {

// A playing movie with nothing to show still wants its idle time every so often.
constexpr double kIdleInterval = 0.010;
constexpr Fixed kFixed1 = 0x10000;

struct Play {
    Fixed rate = 0;
    bool withSound = false;
    int source = 0;
    output::Format format;
    TimeValue anchorTime = 0;        // movie time when the clock or the sound started
    vardo::MonoDuration anchorClock{0};
    TimeValue mixedTo = 0;           // movie time up to which sound is queued
    // The mix from the last anchor on, taken a chunk at a time.
    std::shared_ptr<soundmix::MixStream> stream;
    TimeValue lastTime = 0;          // time last given to the movie by playback
    playback::Stats stats;
};

// Never destroyed: movies disposed by static objects at exit still come here.
std::map<Movie, Play>& Playing() {
    static auto* playing = new std::map<Movie, Play>;
    return *playing;
}
std::map<Movie, playback::Stats>& Finished() {
    static auto* finished = new std::map<Movie, playback::Stats>;
    return *finished;
}

double Seconds(vardo::MonoDuration d) { return std::chrono::duration<double>(d).count(); }

// The next video frame strictly after t (or before it when playing backwards); -1 when none.
TimeValue NextFrame(Movie movie, TimeValue t, Fixed rate) {
    const OSType vide = VideoMediaType;
    TimeValue next = -1;
    GetMovieNextInterestingTime(movie, nextTimeMediaSample, 1, &vide, t, rate, &next, nullptr);
    return next;
}

// Movie time the playing movie has reached now, before its end is applied.
TimeValue TimeNow(Movie movie, const Play& p) {
    if (p.withSound) {
        UInt64 played = output::Played(p.source);
        return p.anchorTime + TimeValue(SInt64(played) * movie->timeScale / SInt64(p.format.rate));
    }
    double elapsed = Seconds(vardo::MonotonicNow() - p.anchorClock);
    double units = elapsed * movie->timeScale * (double(p.rate) / kFixed1);
    return p.anchorTime + TimeValue(std::floor(units + 1e-9));
}

// The sound is done when all of it up to the end was mixed and the output played it.
bool SoundDone(Movie movie, const Play& p) {
    return p.withSound && p.mixedTo >= GetMovieDuration(movie) && output::Queued(p.source) == 0;
}

struct Pusher {
    int source;
    size_t frames = 0;  // pushed so far
    static OSErr Sink(const float* s, size_t frames, void* refcon) {
        auto* p = static_cast<Pusher*>(refcon);
        output::Push(p->source, s, frames);
        p->frames += frames;
        return noErr;
    }
};

// Mixes ahead of the output in chunks whose length is a whole number of output frames, so the
// chunks join without a gap or a repeated frame. One stream of the mix serves every chunk from
// the anchor on, made again only when the movie's sound changes under it.
void Feed(Movie movie, Play& p) {
    if (!p.withSound)
        return;
    const TimeValue end = GetMovieDuration(movie);
    const SInt64 scale = movie->timeScale, rate = p.format.rate;
    const SInt64 step = scale / std::gcd(scale, rate);  // movie units of a whole frame count
    SInt64 chunk = std::max<SInt64>(step, (scale / 10 + step - 1) / step * step);
    const size_t ahead = size_t(kMixAheadSeconds * double(rate));
    while (p.mixedTo < end && output::Queued(p.source) < ahead) {
        if (!p.stream || !p.stream->Matches(movie)) {
            soundmix::Request r;
            r.start = p.mixedTo;
            r.duration = end - p.mixedTo;
            r.format = {p.format.rate, p.format.channels};
            p.stream = std::make_shared<soundmix::MixStream>(movie, r);
        }
        const TimeValue duration = TimeValue(std::min<SInt64>(chunk, end - p.mixedTo));
        // Whole frames except for the last chunk, rounded as the mix rounds its length.
        const size_t frames = size_t(std::llround(double(duration) * double(rate) / double(scale)));
        Pusher push{p.source};
        p.stream->Next(frames, &Pusher::Sink, &push);
        if (push.frames < frames) {
            // A mix that fails, or one the movie outgrew, plays as silence for the rest of its
            // chunk: the output's count of frames played is the movie's clock.
            std::vector<float> silence((frames - push.frames) * p.format.channels, 0.0f);
            output::Push(p.source, silence.data(), frames - push.frames);
        }
        p.mixedTo += duration;
    }
}

// Starts the clock (and the sound) again from the movie's present time.
void Reanchor(Movie movie, Play& p) {
    p.anchorTime = movie->time;
    p.anchorClock = vardo::MonotonicNow();
    p.mixedTo = movie->time;
    p.lastTime = movie->time;
    p.stream.reset();
    if (p.withSound)
        output::Flush(p.source);
    Feed(movie, p);
}

void Stop(Movie movie) {
    auto it = Playing().find(movie);
    if (it == Playing().end())
        return;
    if (it->second.withSound)
        output::RemoveSource(it->second.source);
    Finished()[movie] = it->second.stats;
    Playing().erase(it);
}

// Counts the frames passed between the last time and now: one shown, the rest skipped.
void CountFrames(Movie movie, Play& p, TimeValue now) {
    if (now == p.lastTime)
        return;
    unsigned long passed = 0;
    TimeValue x = p.lastTime;
    for (int guard = 0; guard < 100000; ++guard) {
        TimeValue n = NextFrame(movie, x, p.rate);
        if (n < 0 || (p.rate > 0 ? n > now : n < now))
            break;
        ++passed;
        x = n;
    }
    if (passed > 0) {
        ++p.stats.framesShown;
        p.stats.framesSkipped += passed - 1;
    }
}

} // namespace

namespace vardo::qt::playback {

void RateChanged(Movie movie, Fixed oldRate, Fixed newRate) {
    auto it = Playing().find(movie);
    if (it != Playing().end()) {
        // Settle the time reached before the clock changes.
        TimeValue t = TimeNow(movie, it->second);
        movie->time = std::clamp<TimeValue>(t, 0, GetMovieDuration(movie));
        Stop(movie);
    }
    (void)oldRate;
    if (newRate != 0) {
        Play p;
        p.rate = newRate;
        // Only the preferred speed sounds; other rates play silently on the clock.
        if (newRate == kFixed1 && soundmix::HasEnabledSound(movie)) {
            output::Format f;
            if (output::Open(&f) && f.rate > 0 && f.channels > 0) {
                p.withSound = true;
                p.format = f;
                p.source = output::AddSource();
            }
        }
        Finished().erase(movie);
        Play& stored = Playing()[movie] = p;
        Reanchor(movie, stored);
    }
    AnnounceNextTask();
}

void TimeSet(Movie movie) {
    auto it = Playing().find(movie);
    if (it == Playing().end())
        return;
    Reanchor(movie, it->second);
    AnnounceNextTask();
}

void VolumeChanged(Movie movie) {
    auto it = Playing().find(movie);
    if (it == Playing().end() || !it->second.withSound)
        return;
    movie->time = std::clamp<TimeValue>(TimeNow(movie, it->second), 0, GetMovieDuration(movie));
    Reanchor(movie, it->second);
}

void Forget(Movie movie) {
    Stop(movie);
    Finished().erase(movie);
    AnnounceNextTask();
}

void Advance(Movie movie) {
    auto it = Playing().find(movie);
    if (it == Playing().end())
        return;
    Play& p = it->second;
    const TimeValue end = GetMovieDuration(movie);
    TimeValue t = TimeNow(movie, p);
    bool atEnd = end > 0 && (p.rate > 0 ? (t >= end || SoundDone(movie, p)) : t <= 0);
    if (atEnd)
        t = p.rate > 0 ? end : 0;
    t = std::clamp<TimeValue>(t, 0, std::max<TimeValue>(end, 0));
    CountFrames(movie, p, t);
    movie->time = t;
    p.lastTime = t;
    if (atEnd) {
        // The movie stops on its last frame; the rate goes to 0 as if set.
        movie->rate = 0;
        Stop(movie);
        qtmodel::NoteStopped(movie);
    } else {
        Feed(movie, p);
    }
}

void AdvanceAll() {
    std::vector<Movie> movies;
    for (auto& [m, p] : Playing())
        movies.push_back(m);
    for (Movie m : movies)
        Advance(m);
}

void Preroll(Movie movie, TimeValue, Fixed rate) {
    if (rate == kFixed1 && soundmix::HasEnabledSound(movie))
        output::Open(nullptr);
}

void AnnounceNextTask() {
    if (Playing().empty()) {
        vardo::QTAnnounceNextTask(-1);
        return;
    }
    double soonest = kIdleInterval;
    bool any = false;
    for (auto& [movie, p] : Playing()) {
        TimeValue next = NextFrame(movie, movie->time, p.rate);
        if (next < 0)
            continue;
        double rate = std::fabs(double(p.rate) / kFixed1);
        double s;
        if (p.withSound)
            s = double(next - movie->time) / movie->timeScale / rate;
        else
            s = double(next - p.anchorTime) / movie->timeScale / rate -
                Seconds(vardo::MonotonicNow() - p.anchorClock);
        s = std::max(s, 0.0);
        soonest = any ? std::min(soonest, s) : s;
        any = true;
    }
    vardo::QTAnnounceNextTask(soonest);
}

Stats StatsOf(Movie movie) {
    auto it = Playing().find(movie);
    if (it != Playing().end())
        return it->second.stats;
    auto f = Finished().find(movie);
    return f == Finished().end() ? Stats{} : f->second;
}

} // namespace vardo::qt::playback
