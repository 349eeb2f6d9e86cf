// The compositor: a movie's picture at a time, drawn into the movie's port.
//
// At time t every enabled visual track with a sample at t is drawn, from the highest layer
// number to the lowest (lower numbers in front; of equal layers the later track is in front),
// through (picture -> track rectangle) scaling, the track matrix and the movie matrix, cut by
// the track's clip, the movie's clip and the port's clip, with its media's graphics mode.
// Each track keeps its last decoded sample, so an unchanged frame is not decoded twice.
//
// The movie box is the natural bounds (the bounding box of the enabled visual tracks'
// rectangles cut by their clips, mapped by their matrices, cut by the movie clip) mapped by
// the movie matrix; setting the box sets the movie matrix.
#pragma once

#include "quickdraw/QuickDraw.h"
#include "toolbox/Matrix.h"
#include "quicktime/ImageCompression.h"
#include "quicktime/Movies.h"

#include <vector>

void SetMovieGWorld(Movie movie, CGrafPtr port, GDHandle device);
void GetMovieGWorld(Movie movie, CGrafPtr* port, GDHandle* device);

void GetMovieNaturalBoundsRect(Movie movie, Rect* naturalBounds);
void GetMovieBox(Movie movie, Rect* box);
void SetMovieBox(Movie movie, const Rect* box);

// Clip regions: the setters keep their own copy, the getters answer a new region (or none
// when there is no clip) that the caller disposes.
void SetMovieClipRgn(Movie movie, RgnHandle clip);
RgnHandle GetMovieClipRgn(Movie movie);
void SetTrackClipRgn(Track track, RgnHandle clip);
RgnHandle GetTrackClipRgn(Track track);

// Draws the picture at the movie's current time into its port when it changed since the
// last draw (another time, another sample, another port or box).
void MoviesTask(Movie movie, long maxMilliSecToUse);
// Draws the picture at the current time now.
OSErr UpdateMovie(Movie movie);
// A new picture of the composed frame at a time, at the movie box's size (box moved to the
// origin, black where no track draws). KillPicture disposes it.
PicHandle GetMoviePict(Movie movie, TimeValue time);
PicHandle GetMoviePosterPict(Movie movie);

namespace vardo::qt::compositor {
// Draws the frame at 'time' into a pixel map whose bounds are its port coordinates (a map
// with bounds equal to the movie box takes the whole box), cut by portClip when given.
// Answers the first decoding error; tracks that fail are left out.
OSErr DrawFrame(Movie movie, TimeValue time, const PixMap& destination, const Rect* portClip);
// Drops what the compositor keeps for a movie (port, last picture, decoded samples); for
// DisposeMovie. Movies found disposed are also dropped on the next compositor call.
void ForgetMovie(Movie movie);
// Movies drawing into a port that goes away stop drawing (DisposeGWorld calls it).
void ForgetPort(CGrafPtr port);

// What the public display calls (movies/MovieDisplay.cpp) ask of the compositor; the movie is
// live.
// The port the movie draws into; a new port draws the next frame whatever it shows.
void SetPort(Movie movie, CGrafPtr port, GDHandle device);
void PortOf(Movie movie, CGrafPtr* port, GDHandle* device);
Rect NaturalBoundsOf(Movie movie);
// The natural bounds mapped by the movie matrix (empty when they are).
Rect BoxOf(Movie movie);
// The rectangles of a region kept as bytes (a movie's or track's clip).
std::vector<Rect> RegionRects(const std::vector<UInt8>& bytes);
// The live movies that have a port.
std::vector<Movie> MoviesWithPorts();
// Draws the picture at the movie's time into its port when it changed since the last draw
// (another time, sample, port or box); a movie at its end shows its last frame. noErr without
// a port.
OSErr DrawIfChanged(Movie movie);
// Draws the picture at the movie's time into its port now; noErr without a port.
OSErr DrawNow(Movie movie);

// Number of samples decoded since the process started (for tests of the per-track cache).
unsigned long DecodeCount();
// Text pictures are blended only around their glyphs; tests turn that off to compare with the
// whole picture.
void CutTextToInkForTesting(bool on);

// A frame that is one picture as it stands: the only sample drawn at `time` is an opaque JPEG
// picture whose pixels land one to one on the whole movie box (a whole-pixel shift at most; no
// scaling, turn, clip or keying mode), and the movie's port has no clip. Its bytes, decoded by
// imagedecode::DecodeInto into a 32-bit map the size of the movie box, are then exactly what
// the movie draws into its port at that time when the decoding succeeds (a failed decoding
// draws nothing), so they may be decoded on another thread. Answers false for every other
// frame, with `out` left empty.
struct WholeSample {
    OSType codec = 0;
    ImageDescription description{};
    std::vector<UInt8> bytes;
};
bool WholeSampleAt(Movie movie, TimeValue time, WholeSample* out);
} // namespace vardo::qt::compositor
