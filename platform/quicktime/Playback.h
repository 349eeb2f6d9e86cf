// Playing movies: the clock a playing movie's time runs by, and the process's one sound output.
//
// A playing movie with sound at its preferred rate runs by its sound: its time is the movie
// time of the last sample the output has played. Other playing movies run by the toolbox's
// clock (toolbox/Clock.h, injectable in tests). The toolbox stays on the main thread: idling
// mixes a few hundred milliseconds ahead into a queue per movie, and the output's callback
// only drains those queues, so it never touches a movie.
#pragma once

#include "quicktime/Movies.h"

#include <cstddef>
#include <vector>

namespace vardo::qt::playback {

// --- the movie toolbox's side (called by movies/ and the compositor)
void RateChanged(Movie movie, Fixed oldRate, Fixed newRate);
// A new time set from outside playback (a jump): the queued sound is dropped.
void TimeSet(Movie movie);
// The queued sound was mixed at the old volume: dropped and mixed again.
void VolumeChanged(Movie movie);
void Forget(Movie movie);
// Opens the output ahead of a play with sound, so the first play starts without a wait.
void Preroll(Movie movie, TimeValue time, Fixed rate);
// Brings a playing movie's time up to now (never ahead of its sound), stops it at its end and
// mixes its sound ahead. MoviesTask calls it before drawing.
void Advance(Movie movie);
void AdvanceAll();
// Announces when the next frame of any playing movie is due (QTGetTimeUntilNextTask).
void AnnounceNextTask();

struct Stats {
    unsigned long framesShown = 0;    // distinct frames reached by idling
    unsigned long framesSkipped = 0;  // frames passed over by a late idle
};
Stats StatsOf(Movie movie);

// --- the output
// Which output the process opens on the first play. The default is the device (SDL's audio
// subsystem, driver from SDL_AUDIODRIVER); tests use the sink, which plays only when told.
void UseDeviceOutput();
void UseTestSink(UInt32 rate, UInt16 channels);
void UseNoOutput();
// The test sink plays `frames` frames and answers them, interleaved, full scale +-1; a movie
// whose queue runs dry contributes silence and its clock holds.
std::vector<float> PlayTestSink(size_t frames);
// True once an output stream is open (a movie with sound has played).
bool OutputOpen();
// How far ahead of the output idling mixes, in seconds.
inline constexpr double kMixAheadSeconds = 0.3;

} // namespace vardo::qt::playback
