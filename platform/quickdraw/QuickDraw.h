// QuickDraw on offscreen ports: colours, rectangle fills, clip regions, CopyBits and
// pictures, drawing into the plain pixel buffers of QDOffscreen.h.
//
// Regions are unions of rectangles, which is all the system's clips and outlines need. A
// region handle has the classic layout, every field a 16-bit number in host order: size and
// bounding box, and for anything but a plain rectangle the inversion lines after them (a line's
// v, the h coordinates where insideness flips compared with the line above, 0x7FFF; a last
// 0x7FFF). Movie files store the same words big-endian.
//
// Pictures hold a frame and a decoded 32-bit A,R,G,B image (from movie frames), or a frame
// and PNG bytes (from resources); DrawPicture scales either into its rectangle.
#pragma once

#include "quickdraw/QDOffscreen.h"
#include "toolbox/MacTypes.h"

#include <vector>

struct MacRegion {
    UInt16 rgnSize;
    Rect rgnBBox;
};
typedef MacRegion* RgnPtr;
typedef RgnPtr* RgnHandle;

// A BitMap is the leading part of a pixel map; ports hand their pixel map out as one.
typedef PixMap BitMap;

struct Picture {
    SInt16 picSize;
    Rect picFrame;
};
typedef Picture* PicPtr;
typedef PicPtr* PicHandle;

enum : short {
    srcCopy = 0,
    srcOr = 1,
    srcXor = 2,
    srcBic = 3,
    transparent = 36,
    ditherCopy = 64,
};

struct Pattern {
    UInt8 pat[8];
};
struct PenState {
    Point pnLoc;
    Point pnSize;
    SInt16 pnMode;
    Pattern pnPat;
};
struct Polygon {
    SInt16 polySize;
    Rect polyBBox;
    Point polyPoints[1];
};
typedef Polygon* PolyPtr;
typedef PolyPtr* PolyHandle;
enum : SInt16 { patCopy = 8 };

// --- rectangles
void SetRect(Rect* r, short left, short top, short right, short bottom);
void OffsetRect(Rect* r, short dh, short dv);
void InsetRect(Rect* r, short dh, short dv);
Boolean SectRect(const Rect* a, const Rect* b, Rect* result);
void UnionRect(const Rect* a, const Rect* b, Rect* result);
Boolean EmptyRect(const Rect* r);
Boolean EqualRect(const Rect* a, const Rect* b);
Boolean PtInRect(Point pt, const Rect* r);

// --- regions
RgnHandle NewRgn();
void DisposeRgn(RgnHandle rgn);
void RectRgn(RgnHandle rgn, const Rect* r);
void SetRectRgn(RgnHandle rgn, short left, short top, short right, short bottom);
void SetEmptyRgn(RgnHandle rgn);
void CopyRgn(RgnHandle source, RgnHandle destination);
void UnionRgn(RgnHandle a, RgnHandle b, RgnHandle result);
void SectRgn(RgnHandle a, RgnHandle b, RgnHandle result);
void OffsetRgn(RgnHandle rgn, short dh, short dv);
Boolean EmptyRgn(RgnHandle rgn);
Rect* GetRegionBounds(RgnHandle rgn, Rect* bounds);

// --- the current port's state
void RGBForeColor(const RGBColor* color);
void RGBBackColor(const RGBColor* color);
void GetForeColor(RGBColor* color);
void GetBackColor(RGBColor* color);
// Clip of the current port; a port starts wide open.
void ClipRect(const Rect* r);
void SetClip(RgnHandle rgn);
void GetClip(RgnHandle rgn);

// --- drawing into the current port, cut by its clip
void EraseRect(const Rect* r);  // back colour
void PaintRect(const Rect* r);  // fore colour

// --- origin, pen, lines and shapes (QDShapes.cpp). Shapes cover the pixels whose centres
// lie inside them, never anti-aliased; patterns tile from the port's local (0, 0), 1 bits in
// the fore colour and 0 bits in the back colour. Frames lie inside the shape, pen-size thick.
void SetOrigin(short h, short v);
void GetQDGlobalsBlack(Pattern* pat);
void GetQDGlobalsWhite(Pattern* pat);
void PenNormal();
void PenSize(short width, short height);
void PenPat(const Pattern* pat);
void GetPenState(PenState* state);
void SetPenState(const PenState* state);
void GetPen(Point* pt);
void MoveTo(short h, short v);
void Move(short dh, short dv);
// A line from the pen to the point, the pen's rectangle hanging below and right of each point.
void LineTo(short h, short v);
void Line(short dh, short dv);
void FrameRect(const Rect* r);
void FillRect(const Rect* r, const Pattern* pat);
void FrameOval(const Rect* r);
void PaintOval(const Rect* r);
void EraseOval(const Rect* r);
void FillOval(const Rect* r, const Pattern* pat);
void FrameRoundRect(const Rect* r, short ovalWidth, short ovalHeight);
void PaintRoundRect(const Rect* r, short ovalWidth, short ovalHeight);
void EraseRoundRect(const Rect* r, short ovalWidth, short ovalHeight);
void FillRoundRect(const Rect* r, short ovalWidth, short ovalHeight, const Pattern* pat);
// Angles in degrees clockwise from 12 o'clock, measured against the rectangle (45 points at
// its top-right corner); a negative extent runs anticlockwise. FrameArc draws the rim only.
void FrameArc(const Rect* r, short startAngle, short arcAngle);
void PaintArc(const Rect* r, short startAngle, short arcAngle);
void EraseArc(const Rect* r, short startAngle, short arcAngle);
void FillArc(const Rect* r, short startAngle, short arcAngle, const Pattern* pat);
// Between OpenPoly and ClosePoly, MoveTo and LineTo record the polygon's points and draw
// nothing. Painting fills by the even-odd rule.
PolyHandle OpenPoly();
void ClosePoly();
void KillPoly(PolyHandle poly);
void OffsetPoly(PolyHandle poly, short dh, short dv);
void FramePoly(PolyHandle poly);
void PaintPoly(PolyHandle poly);
void ErasePoly(PolyHandle poly);
void FillPoly(PolyHandle poly, const Pattern* pat);
void DiffRgn(RgnHandle a, RgnHandle b, RgnHandle result);
void XorRgn(RgnHandle a, RgnHandle b, RgnHandle result);
Boolean PtInRgn(Point pt, RgnHandle rgn);
Boolean RectInRgn(const Rect* r, RgnHandle rgn);
Boolean EqualRgn(RgnHandle a, RgnHandle b);
void FrameRgn(RgnHandle rgn);
void PaintRgn(RgnHandle rgn);
void EraseRgn(RgnHandle rgn);
void FillRgn(RgnHandle rgn, const Pattern* pat);
// Recording: drawing into the current port between OpenCPicture and ClosePicture lands in a
// new picture of the header's frame (at 72 dpi; other resolutions are recorded the same)
// and leaves the port as it was; the caller owns the picture.
struct OpenCPicParams {
    Rect srcRect;
    Fixed hRes;
    Fixed vRes;
    short version;
    short reserved1;
    long reserved2;
};
PicHandle OpenCPicture(const OpenCPicParams* params);
void ClosePicture();

const BitMap* GetPortBitMapForCopyBits(CGrafPtr port);
// Copies srcRect of one pixel map onto dstRect of another, scaling nearest-neighbour and
// converting between 1, 24 and 32 bits; copy and dither copy modes. When the destination is
// the current port's pixel map the port's clip (and the mask region, if any) cut the drawing.
void CopyBits(const BitMap* srcBits, const BitMap* dstBits, const Rect* srcRect,
              const Rect* dstRect, short mode, RgnHandle maskRgn);
// The outcome of the last QuickDraw call on this thread.
OSErr QDError();

// --- pictures
// A picture of a 32-bit A,R,G,B image (row bytes given), framed at (0, 0, height, width).
PicHandle VardoNewPictureFromPixels(const UInt8* argb, long rowBytes, short width, short height);
// A picture of PNG bytes (the design's 'PICT' resource form).
PicHandle VardoNewPictureFromPNG(const UInt8* png, size_t size);
void DrawPicture(PicHandle picture, const Rect* destination);
void KillPicture(PicHandle picture);
Rect* QDGetPictureBounds(PicHandle picture, Rect* bounds);

namespace vardo::qd {

// Rectangles of a region (one for a plain rectangle, none when empty).
std::vector<Rect> RegionRects(RgnHandle rgn);
// The same from a region handle's bytes kept elsewhere (track and movie clips).
std::vector<Rect> RegionRectsFromBytes(const UInt8* bytes, size_t size);
// Intersection of two unions of rectangles.
std::vector<Rect> IntersectRects(const std::vector<Rect>& a, const std::vector<Rect>& b);
void SetRegionRects(RgnHandle rgn, const std::vector<Rect>& rects);
// What drawing into a port may touch: its clip cut by the visible region an update pass set
// (local coordinates); false when wide open.
bool PortClip(CGrafPtr port, std::vector<Rect>* rects);
// The clip alone, as ClipRect and SetClip left it (GetClip answers it).
bool PortOwnClip(CGrafPtr port, std::vector<Rect>* rects);
// A window's update pass limits all drawing to the region being updated (local coordinates
// now; kept on the same pixels when the origin moves), whatever clip the drawing sets; null
// lifts the limit.
void SetPortVisibleRegion(CGrafPtr port, const std::vector<Rect>* rects);
void ForgetPort(CGrafPtr port);
void SetQDError(OSErr err);
// Fills a rectangle (pixel-map coordinates, already cut) with a colour.
void FillPixels(const PixMap& pm, const Rect& r, const RGBColor& color);
// A picture of a 32-bit A,R,G,B image with straight alpha, kept as it is: the form a
// recording closes into.
PicHandle NewPictureWithAlpha(const UInt8* argb, long rowBytes, int width, int height);

} // namespace vardo::qd
