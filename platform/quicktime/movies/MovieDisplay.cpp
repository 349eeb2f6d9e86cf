// The public display calls: a movie's port, box and clips, its drawing and its pictures. What
// is drawn, and when, is the compositor's.
#include "quicktime/MovieCompositor.h"
#include "quicktime/Playback.h"

#include <vector>

#include "quickdraw/PixelDraw.h"
#include "quicktime/movies/MovieModel.h"
#include "toolbox/FixMath.h"
#include "toolbox/MacErrors.h"
#include "toolbox/MacMemory.h"

using namespace vardo::qt;
namespace qd = vardo::qd;

// A null port stands for the current one; the device passed in is then replaced by the current
// device as well.
void SetMovieGWorld(Movie movie, CGrafPtr port, GDHandle device) {
    if (!qtmodel::Live(movie)) {
        qtmodel::SetError(invalidMovie);
        return;
    }
    if (!port)
        GetGWorld(&port, &device);
    compositor::SetPort(movie, port, device);
    qtmodel::SetError(noErr);
}

void GetMovieGWorld(Movie movie, CGrafPtr* port, GDHandle* device) {
    if (!qtmodel::Live(movie)) {
        qtmodel::SetError(invalidMovie);
        return;
    }
    compositor::PortOf(movie, port, device);
    qtmodel::SetError(noErr);
}

void GetMovieNaturalBoundsRect(Movie movie, Rect* natural) {
    if (!qtmodel::Live(movie) || !natural) {
        // A dead movie is reported ahead of a null pointer when both are wrong.
        qtmodel::SetError(qtmodel::Live(movie) ? paramErr : invalidMovie);
        return;
    }
    *natural = compositor::NaturalBoundsOf(movie);
    qtmodel::SetError(noErr);
}

void GetMovieBox(Movie movie, Rect* box) {
    if (!qtmodel::Live(movie) || !box) {
        qtmodel::SetError(qtmodel::Live(movie) ? paramErr : invalidMovie);
        return;
    }
    *box = compositor::BoxOf(movie);
    qtmodel::SetError(noErr);
}

// Sets the movie's matrix so that its natural bounds land on the box; the box itself is not
// stored. Natural bounds of 320 by 240 at the origin and a 640 by 480 box at (10, 20) give a scale
// of 2 and a shift to (10, 20).
void SetMovieBox(Movie movie, const Rect* box) {
    if (!qtmodel::Live(movie) || !box) {
        qtmodel::SetError(qtmodel::Live(movie) ? paramErr : invalidMovie);
        return;
    }
    Rect n = compositor::NaturalBoundsOf(movie);
    MatrixRecord m;
    // Empty natural bounds leave nothing to scale from. In that case, or if RectMatrix refuses,
    // the movie is only moved to the box's top left corner at its own size.
    if (n.right <= n.left || n.bottom <= n.top || !RectMatrix(&m, &n, box)) {
        SetIdentityMatrix(&m);
        TranslateMatrix(&m, Long2Fix(box->left), Long2Fix(box->top));
    }
    movie->matrix = m;
    qtmodel::SetError(noErr);
}

namespace {
// Makes a new region on each call, or answers null if NewRgn fails.
RgnHandle RegionFromBytes(const std::vector<UInt8>& bytes) {
    RgnHandle rgn = NewRgn();
    if (rgn)
        qd::SetRegionRects(rgn, compositor::RegionRects(bytes));
    return rgn;
}
// Copies the region's entire handle, and dereferences it without a test: callers must first check
// both the handle and its master pointer.
std::vector<UInt8> BytesOf(RgnHandle rgn) {
    const UInt8* p = reinterpret_cast<const UInt8*>(*rgn);
    return std::vector<UInt8>(p, p + GetHandleSize(reinterpret_cast<Handle>(rgn)));
}
} // namespace

void SetMovieClipRgn(Movie movie, RgnHandle clip) {
    if (!qtmodel::Live(movie)) {
        qtmodel::SetError(invalidMovie);
        return;
    }
    // A null handle or an empty master pointer removes the clip, and the old bytes go with it.
    movie->hasClip = clip && *clip;
    movie->clip = movie->hasClip ? BytesOf(clip) : std::vector<UInt8>{};
    qtmodel::SetError(noErr);
}

// The region is a fresh copy that the caller must dispose of; changing it does not change the
// movie. Null together with noErr means that the movie has no clip.
RgnHandle GetMovieClipRgn(Movie movie) {
    if (!qtmodel::Live(movie)) {
        qtmodel::SetError(invalidMovie);
        return nullptr;
    }
    qtmodel::SetError(noErr);
    return movie->hasClip ? RegionFromBytes(movie->clip) : nullptr;
}

void SetTrackClipRgn(Track track, RgnHandle clip) {
    if (!qtmodel::Live(track)) {
        qtmodel::SetError(invalidTrack);
        return;
    }
    SetTrackClipRgnData(track, clip && *clip ? reinterpret_cast<Handle>(clip) : nullptr);
}

RgnHandle GetTrackClipRgn(Track track) {
    if (!qtmodel::Live(track)) {
        qtmodel::SetError(invalidTrack);
        return nullptr;
    }
    qtmodel::SetError(noErr);
    return track->hasClip ? RegionFromBytes(track->clip) : nullptr;
}

// Moves playback on and then draws what changed. A null movie serves them all: playback advances
// first, then each movie that has a port comes back through this function on its own.
void MoviesTask(Movie movie, long) {
    if (!movie) {
        vardo::qt::playback::AdvanceAll();
        vardo::qt::playback::AnnounceNextTask();
        // Every movie: draw each one that has a port.
        for (Movie m : compositor::MoviesWithPorts())
            MoviesTask(m, 0);
        // Replaces whatever the single passes recorded, so an error in one movie is not reported
        // by a call for all of them.
        qtmodel::SetError(noErr);
        return;
    }
    if (!qtmodel::Live(movie)) {
        qtmodel::SetError(invalidMovie);
        return;
    }
    // A playing movie's time moves on first; the next pass is due at its next frame.
    vardo::qt::playback::Advance(movie);
    vardo::qt::playback::AnnounceNextTask();
    qtmodel::SetError(compositor::DrawIfChanged(movie));
}

// Draws whether or not anything changed, where MoviesTask draws only on a change; it does not move
// the movie's time on.
OSErr UpdateMovie(Movie movie) {
    if (!qtmodel::Live(movie)) {
        qtmodel::SetError(invalidMovie);
        return invalidMovie;
    }
    OSErr err = compositor::DrawNow(movie);
    qtmodel::SetError(err);
    return err;
}

// Renders the frame at the given time offscreen, at the size of the movie's box, and makes a
// picture of the pixels. The movie's own time is not set.
PicHandle GetMoviePict(Movie movie, TimeValue time) {
    if (!qtmodel::Live(movie)) {
        qtmodel::SetError(invalidMovie);
        return nullptr;
    }
    Rect box;
    GetMovieBox(movie, &box);
    if (box.right <= box.left || box.bottom <= box.top) {
        qtmodel::SetError(paramErr);
        return nullptr;
    }
    GWorldPtr world = nullptr;
    if (OSErr err = NewGWorld(&world, 32, &box, nullptr, nullptr, 0)) {
        qtmodel::SetError(err);
        return nullptr;
    }
    PixMap& pm = *GetGWorldPixMap(world)[0];
    // The pixels are addressed from (0, 0) wherever the box lies: a box from (10, 20) to (330,
    // 260) gives a width of 320 and a height of 240.
    Rect whole{0, 0, SInt16(box.bottom - box.top), SInt16(box.right - box.left)};
    // Parts of the box that the frame does not cover come out black instead of holding leftover
    // memory.
    qd::FillPixels(pm, whole, RGBColor{0, 0, 0});
    OSErr err = compositor::DrawFrame(movie, time, pm, nullptr);
    // The picture must be made before the world is disposed of, because it is built from the
    // world's pixels and pm refers into it.
    PicHandle pic = VardoNewPictureFromPixels(reinterpret_cast<const UInt8*>(pm.baseAddr),
                                              pm.rowBytes, whole.right, whole.bottom);
    DisposeGWorld(world);
    // A drawing error does not withhold the picture, so a caller can get a picture and an error
    // together.
    qtmodel::SetError(pic ? err : memFullErr);
    return pic;
}

PicHandle GetMoviePosterPict(Movie movie) {
    // Checked here as well as in GetMoviePict, since posterTime is read from the movie before that
    // call.
    if (!qtmodel::Live(movie)) {
        qtmodel::SetError(invalidMovie);
        return nullptr;
    }
    return GetMoviePict(movie, movie->posterTime);
}
