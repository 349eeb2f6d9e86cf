// Drawing one decoded picture into a pixel map through an affine transform, a clip and a
// graphics mode. The compositor draws each track's sample with it, and the graphics importers
// their pictures. Scaling and rotation filter bilinearly through pixman.
#pragma once

#include "quickdraw/QuickDraw.h"
#include "toolbox/Matrix.h"
#include "toolbox/MacTypes.h"

#include <vector>

namespace vardo::qd {

// x' = a*x + c*y + tx, y' = b*x + d*y + ty, as the movie toolbox's matrices map points.
struct Affine {
    double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
};
Affine FromMatrix(const MatrixRecord& m);
Affine Scale(double sx, double sy);
Affine Translate(double dx, double dy);
// 'first', then 'second'.
Affine Then(const Affine& first, const Affine& second);
bool Invert(const Affine& m, Affine* inverse);
// Bounding box of a rectangle's mapped corners, rounded outwards to whole pixels except
// within a hair of a pixel edge.
Rect MapRect(const Affine& m, double left, double top, double right, double bottom);

// Graphics modes of the media.
enum : long {
    kCopyMode = 0,
    kTransparentMode = 36,
    kDitherCopyMode = 64,
    kStraightAlphaMode = 256,
    kCompositionMode = 259,
};

struct Source {
    const UInt8* argb = nullptr;  // A,R,G,B per pixel; alpha straight when hasAlpha
    long rowBytes = 0;
    int width = 0;
    int height = 0;
    bool hasAlpha = false;
    // The colours are already multiplied by alpha (pictures drawn once and kept, such as
    // text): the alpha modes blend them without a converted copy.
    bool premultiplied = false;
};

struct Placement {
    Affine toPort;               // source pixels to port coordinates
    bool clipped = false;        // when set, only 'clip' (port coordinates) is drawn
    std::vector<Rect> clip;
    long mode = kDitherCopyMode;
    RGBColor key = {0, 0, 0};    // transparent mode: pixels of exactly this colour stay out
    bool highQuality = true;     // bilinear; nearest otherwise
    // A picture drawn smaller (on neither axis larger) averages every source pixel each
    // destination pixel covers (pixman's box filter) instead of the bilinear filter, which
    // reads only the nearest four and so loses detail once the picture shrinks to below half.
    bool boxWhenShrunk = false;
};

// Draws into a 32- or 24-bit pixel map whose bounds give its port coordinates.
OSErr Draw(const PixMap& destination, const Source& source, const Placement& placement);

} // namespace vardo::qd
