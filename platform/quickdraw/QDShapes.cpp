// The origin, the pen, lines and shapes. Every shape becomes rows of pixel runs in local
// coordinates (a pixel belongs to a shape when its centre does), which are then cut by the
// port rectangle and clip and painted solid or through a pattern.
#include "quickdraw/QuickDraw.h"
#include "toolbox/MacErrors.h"
#include "toolbox/MacMemory.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

namespace qd = vardo::qd;

namespace {

CGrafPtr CurrentPort() {
    CGrafPtr port = nullptr;
    GetGWorld(&port, nullptr);
    return port;
}

// Rows of half-open runs [x0, x1) keyed by v.
using Shape = std::map<int, std::vector<std::pair<int, int>>>;

// Sorts the runs, drops empty ones and joins those that overlap or touch: [5,8) [0,3) [3,5)
// becomes the single run [0,8). Minus and EqualRgn depend on this one form for a given set of
// pixels.
void Normalize(std::vector<std::pair<int, int>>& runs) {
    std::sort(runs.begin(), runs.end());
    std::vector<std::pair<int, int>> out;
    for (auto r : runs) {
        if (r.second <= r.first)
            continue;
        if (!out.empty() && r.first <= out.back().second)
            out.back().second = std::max(out.back().second, r.second);
        else
            out.push_back(r);
    }
    runs.swap(out);
}

void AddRun(Shape& s, int y, int x0, int x1) {
    if (x1 > x0)
        s[y].emplace_back(x0, x1);
}

void NormalizeAll(Shape& s) {
    for (auto it = s.begin(); it != s.end();) {
        Normalize(it->second);
        // Rows left without runs are removed, so two shapes that cover the same pixels compare
        // equal as maps. erase hands back the next iterator, which keeps the walk valid.
        it = it->second.empty() ? s.erase(it) : std::next(it);
    }
}

// a minus b, row by row.
Shape Minus(const Shape& a, const Shape& b) {
    Shape out;
    for (const auto& [y, runs] : a) {
        auto bit = b.find(y);
        if (bit == b.end()) {
            out[y] = runs;
            continue;
        }
        for (auto [x0, x1] : runs) {
            // x is the first column not yet decided. Taking [2,4) and [6,8) from [0,10) emits
            // [0,2), moves x to 4, emits [4,6), moves x to 8, and the call after the loop emits
            // [8,10). The sweep needs b's runs in ascending order.
            int x = x0;
            for (auto [c0, c1] : bit->second) {
                if (c1 <= x || c0 >= x1)
                    continue;
                AddRun(out, y, x, std::min(c0, x1));
                x = std::max(x, c1);
            }
            AddRun(out, y, x, x1);
        }
    }
    NormalizeAll(out);
    return out;
}

bool Contains(const Shape& s, int x, int y) {
    auto it = s.find(y);
    if (it == s.end())
        return false;
    for (auto [x0, x1] : it->second)
        if (x >= x0 && x < x1)
            return true;
    return false;
}

Shape RectShape(const Rect& r) {
    Shape s;
    for (int y = r.top; y < r.bottom; ++y)
        AddRun(s, y, r.left, r.right);
    return s;
}

// A rectangle with elliptical corners of the given diameters (the whole rectangle's size
// makes an oval).
Shape RoundRectShape(const Rect& r, int ow, int oh) {
    int w = r.right - r.left, h = r.bottom - r.top;
    if (w <= 0 || h <= 0)
        return {};
    // Corners larger than the rectangle are cut to its size, so the two corner ellipses on a side
    // meet at most in the middle and never cross.
    ow = std::min(ow, w);
    oh = std::min(oh, h);
    if (ow <= 0 || oh <= 0)
        return RectShape(r);
    double a = ow / 2.0, b = oh / 2.0;
    Shape s;
    for (int y = r.top; y < r.bottom; ++y) {
        // dy is how far the row's centre lies above or below the centre of the nearer corner
        // ellipse. It stays 0 for the rows between the corners, which then get their full width.
        double yc = y + 0.5, dy = 0;
        if (yc < r.top + b)
            dy = r.top + b - yc;
        else if (yc > r.bottom - b)
            dy = yc - (r.bottom - b);
        // Half the ellipse's width at height dy. For a 4 by 4 oval at the origin, row 0 has dy 1.5
        // and dx about 1.32, which gives the run [1,3); row 1 has dy 0.5 and dx about 1.94, which
        // gives [0,4).
        double dx = dy > 0 ? a * std::sqrt(std::max(0.0, 1 - (dy / b) * (dy / b))) : a;
        // Pixels whose centres lie within [left + a - dx, right - a + dx).
        int x0 = int(std::ceil(r.left + a - dx - 0.5));
        int x1 = int(std::ceil(r.right - a + dx - 0.5));
        AddRun(s, y, x0, x1);
    }
    return s;
}

// The shape less its own inset by the pen: what a frame covers.
Shape FrameOf(const Rect& r, int ow, int oh, Point pen) {
    Rect inner = r;
    InsetRect(&inner, pen.h, pen.v);
    Shape outer = RoundRectShape(r, ow, oh);
    // A pen that fills the rectangle from both sides leaves no hole, so the frame is the whole
    // shape.
    if (inner.right <= inner.left || inner.bottom <= inner.top)
        return outer;
    bool oval = ow > 0 && oh > 0;
    // The inner corners lose a pen's width on both sides, which keeps the hole concentric: a 10 by
    // 10 oval with a 1 by 1 pen has an 8 by 8 oval hole. With a pen of size 0 the hole equals the
    // shape and nothing remains to draw.
    return Minus(outer, RoundRectShape(inner, oval ? std::max(0, ow - 2 * pen.h) : 0,
                                       oval ? std::max(0, oh - 2 * pen.v) : 0));
}

// Keeps the pixels whose centres lie in the wedge, angles taken against the rectangle.
Shape Wedge(const Shape& s, const Rect& r, int start, int extent) {
    if (extent == 0)
        return {};
    if (std::abs(extent) >= 360)
        return s;
    // A negative extent runs anticlockwise, so it is turned into the same wedge swept clockwise:
    // start 90, extent -30 becomes start 60, extent 30.
    if (extent < 0) {
        start += extent;
        extent = -extent;
    }
    // The remainder of a negative number is negative in C++, hence the second step: -30 becomes
    // 330.
    start = ((start % 360) + 360) % 360;
    double cx = (r.left + r.right) / 2.0, cy = (r.top + r.bottom) / 2.0;
    // Offsets are divided by half the width and height, so 45 degrees points at the rectangle's
    // corner whatever its proportions. The floor of 0.5 prevents a division by zero.
    double hw = std::max(0.5, (r.right - r.left) / 2.0), hh = std::max(0.5, (r.bottom - r.top) / 2.0);
    Shape out;
    for (const auto& [y, runs] : s)
        for (auto [x0, x1] : runs)
            for (int x = x0; x < x1; ++x) {
                double dx = (x + 0.5 - cx) / hw, dy = (y + 0.5 - cy) / hh;
                double deg = std::atan2(dx, -dy) * 180 / M_PI;  // clockwise from 12 o'clock
                // Adding 720 keeps the value positive for fmod, since deg is at least -180 and
                // start at most 359. At 9 o'clock deg is -90, so a start of 270 gives 360 and rel
                // 0, the wedge's first edge. The test below excludes the far edge, so adjoining
                // wedges share no pixel.
                double rel = std::fmod(deg - start + 720, 360.0);
                if (rel < extent)
                    AddRun(out, y, x, x + 1);
            }
    NormalizeAll(out);
    return out;
}

// Each point of a line from a to b (both ends included) with the pen hanging below-right.
void StampLine(Shape& s, Point a, Point b, Point pen) {
    // Bresenham's line in ints, with dy held negative so that one error term serves all
    // directions. From (0,0) to h 3, v 1 it stamps columns 0 and 1 in row 0, then 2 and 3 in row
    // 1. Stamps overlap, so callers must normalise the shape before painting or comparing it.
    int x0 = a.h, y0 = a.v, x1 = b.h, y1 = b.v;
    int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
    int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    int err = dx + dy;
    for (;;) {
        // A pen with no width or height adds no runs, yet the walk still goes on to the end point.
        for (int y = y0; y < y0 + pen.v; ++y)
            AddRun(s, y, x0, x0 + pen.h);
        if (x0 == x1 && y0 == y1)
            break;
        int e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x0 += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y0 += sy;
        }
    }
}

// Breaks the region's rectangles into rows and merges them, so the result does not depend on how
// the region was divided.
Shape RegionShape(RgnHandle rgn) {
    Shape s;
    for (const Rect& r : qd::RegionRects(rgn))
        for (int y = r.top; y < r.bottom; ++y)
            AddRun(s, y, r.left, r.right);
    NormalizeAll(s);
    return s;
}

std::vector<Point> PolyPoints(PolyHandle poly) {
    std::vector<Point> pts;
    if (!poly || !*poly)
        return pts;
    size_t size = size_t(GetHandleSize(reinterpret_cast<Handle>(poly)));
    size_t head = offsetof(Polygon, polyPoints);
    if (size < head)
        return pts;
    // The count comes from the handle's size and not from polySize, which AddPolyPoint caps at
    // 0x7FFF. A trailing fraction of a point is dropped by the division.
    size_t n = (size - head) / sizeof(Point);
    pts.resize(n);
    std::memcpy(pts.data(), reinterpret_cast<const char*>(*poly) + head, n * sizeof(Point));
    return pts;
}

// Even-odd fill of the closed outline through the points.
Shape PolyShape(const std::vector<Point>& pts) {
    Shape s;
    // Fewer than three points enclose no area.
    if (pts.size() < 3)
        return s;
    int top = pts[0].v, bottom = pts[0].v;
    for (Point p : pts) {
        top = std::min<int>(top, p.v);
        bottom = std::max<int>(bottom, p.v);
    }
    for (int y = top; y < bottom; ++y) {
        double yc = y + 0.5;
        std::vector<double> xs;
        for (size_t i = 0; i < pts.size(); ++i) {
            Point a = pts[i], b = pts[(i + 1) % pts.size()];
            // The row centre lies at a half, so it never equals a vertex's whole coordinate and no
            // vertex is counted twice. Horizontal edges fail the test, which keeps the divisor
            // below from being zero.
            if ((a.v <= yc) != (b.v <= yc))
                xs.push_back(a.h + (yc - a.v) * (b.h - a.h) / double(b.v - a.v));
        }
        std::sort(xs.begin(), xs.end());
        // Crossings pair up as entry and exit. For the triangle with h,v corners (0,0), (4,0),
        // (0,4), row 0 crosses at 0 and 3.5, which rounds to the run [0,3).
        for (size_t i = 0; i + 1 < xs.size(); i += 2)
            AddRun(s, y, int(std::ceil(xs[i] - 0.5)), int(std::ceil(xs[i + 1] - 0.5)));
    }
    NormalizeAll(s);
    return s;
}

// Pen uses the port's pen pattern, Back an all-clear pattern and therefore the back colour, and
// Given the caller's pattern.
enum class Ink { Pen, Back, Given };

// Paints the shape into the current port: cut by the port rectangle and the clip.
void Paint(const Shape& shape, Ink ink, const Pattern* given = nullptr) {
    CGrafPtr port = CurrentPort();
    if (!port || !port->pixMap.baseAddr) {
        qd::SetQDError(paramErr);
        return;
    }
    const PixMap& pm = port->pixMap;
    const Rect& b = pm.bounds;
    std::vector<Rect> clip;
    bool clipped = qd::PortClip(port, &clip);
    UInt8 pat[8];
    // The pattern is copied to a local in each case. A null pattern with Ink::Given falls back to
    // the port's pen pattern.
    if (ink == Ink::Back)
        std::memset(pat, 0, 8);
    else
        std::memcpy(pat, ink == Ink::Given && given ? given->pat : port->penPattern, 8);
    // Equal rows are not enough: eight rows of 0xAA are still vertical stripes. Only all-clear or
    // all-set patterns can be filled in one colour.
    bool solid = std::all_of(pat, pat + 8, [&](UInt8 v) { return v == pat[0] && (v == 0 || v == 0xFF); });
    for (const auto& [y, runs] : shape) {
        if (y < b.top || y >= b.bottom)
            continue;
        for (auto [x0, x1] : runs) {
            // Runs are ints and may pass 32767 where a pen hangs over the end of a line, so they
            // are cut to the bounds before being narrowed to SInt16.
            std::vector<Rect> pieces{Rect{SInt16(y), SInt16(std::max<int>(x0, b.left)), SInt16(y + 1),
                                          SInt16(std::min<int>(x1, b.right))}};
            if (pieces[0].right <= pieces[0].left)
                continue;
            if (clipped)
                pieces = qd::IntersectRects(pieces, clip);
            for (const Rect& piece : pieces) {
                // The row is copied in: a structured binding is no variable older compilers let a
                // lambda capture.
                auto pixels = [&, line = y](int from, int to, bool fore) {
                    // FillPixels gets coordinates counted from the buffer's corner: with
                    // bounds.left at 100, local columns 105 to 110 become 5 to 10.
                    Rect px{SInt16(line - b.top), SInt16(from - b.left), SInt16(line - b.top + 1),
                            SInt16(to - b.left)};
                    qd::FillPixels(pm, px, fore ? port->foreColor : port->backColor);
                };
                if (solid) {
                    pixels(piece.left, piece.right, pat[0] == 0xFF);
                    continue;
                }
                // Runs of equal pattern bits; the pattern is anchored at local (0, 0).
                UInt8 row = pat[((y % 8) + 8) % 8];
                // The high bit is the leftmost pixel. The double remainder keeps the pattern
                // continuous across zero, so column -1 uses bit position 7.
                auto bit = [&](int x) { return (row & (0x80 >> (((x % 8) + 8) % 8))) != 0; };
                int start = piece.left;
                // x runs one past the last pixel so that the final run is flushed too. Row 0xF0
                // over [2,10) gives [2,4) in the fore colour, [4,8) in the back colour and [8,10)
                // in the fore colour; clear bits are painted, not skipped.
                for (int x = piece.left + 1; x <= piece.right; ++x)
                    if (x == piece.right || bit(x) != bit(start)) {
                        pixels(start, x, bit(start));
                        start = x;
                    }
            }
        }
    }
    qd::SetQDError(noErr);
}

// While this is set, LineTo on this thread collects vertices and does not draw.
thread_local PolyHandle tOpenPoly = nullptr;

void AddPolyPoint(Point p) {
    Handle h = reinterpret_cast<Handle>(tOpenPoly);
    // The old size is also the offset where the new point goes.
    Size size = GetHandleSize(h);
    SetHandleSize(h, size + Size(sizeof(Point)));
    // If the handle cannot grow, this point is dropped and the earlier ones stay intact.
    if (MemError() != noErr)
        return;
    // The handle is dereferenced after the resize because growing may move the block.
    std::memcpy(*h + size, &p, sizeof p);
    (*tOpenPoly)->polySize = SInt16(std::min<Size>(size + Size(sizeof(Point)), 0x7FFF));
}

struct Recording {
    PicHandle picture = nullptr;
    GWorldPtr world = nullptr;
    CGrafPtr savedPort = nullptr;
    GDHandle savedDevice = nullptr;
};
// A non-null picture marks a recording in progress on this thread; the saved port and device are
// what ClosePicture puts back.
thread_local Recording tRecording;

Point PenOf(CGrafPtr port) {
    // Negative pen sizes count as 0, so they draw nothing.
    Point p = port->penSize;
    return Point{SInt16(std::max<int>(p.v, 0)), SInt16(std::max<int>(p.h, 0))};
}

} // namespace

// --- origin and pen ------------------------------------------------------------------------

void SetOrigin(short h, short v) {
    CGrafPtr port = CurrentPort();
    if (!port)
        return;
    Rect& b = port->pixMap.bounds;
    // The bounds shift by the difference and keep their size, while the pixels stay put: after
    // SetOrigin(100, 50) the buffer's first pixel is local h 100, v 50. The pen location is not
    // adjusted.
    OffsetRect(&b, SInt16(h - b.left), SInt16(v - b.top));
}

void GetQDGlobalsBlack(Pattern* pat) {
    if (pat)
        std::memset(pat->pat, 0xFF, 8);
}

void GetQDGlobalsWhite(Pattern* pat) {
    if (pat)
        std::memset(pat->pat, 0, 8);
}

void PenNormal() {
    if (CGrafPtr port = CurrentPort()) {
        port->penSize = Point{1, 1};
        std::memset(port->penPattern, 0xFF, 8);
    }
}

void PenSize(short width, short height) {
    // Point holds v first, so height precedes width here.
    if (CGrafPtr port = CurrentPort())
        port->penSize = Point{height, width};
}

void PenPat(const Pattern* pat) {
    if (CGrafPtr port = CurrentPort(); port && pat)
        std::memcpy(port->penPattern, pat->pat, 8);
}

void GetPenState(PenState* state) {
    CGrafPtr port = CurrentPort();
    if (!port || !state)
        return;
    state->pnLoc = port->penLoc;
    state->pnSize = port->penSize;
    // The port stores no pen mode, so patCopy is reported, and SetPenState ignores pnMode.
    state->pnMode = patCopy;
    std::memcpy(state->pnPat.pat, port->penPattern, 8);
}

void SetPenState(const PenState* state) {
    CGrafPtr port = CurrentPort();
    if (!port || !state)
        return;
    port->penLoc = state->pnLoc;
    port->penSize = state->pnSize;
    std::memcpy(port->penPattern, state->pnPat.pat, 8);
}

void GetPen(Point* pt) {
    if (CGrafPtr port = CurrentPort(); port && pt)
        *pt = port->penLoc;
}

void MoveTo(short h, short v) {
    CGrafPtr port = CurrentPort();
    if (!port)
        return;
    port->penLoc = Point{v, h};
    // A handle with just the header has no vertices yet, so this move sets the first one. Later
    // moves shift the pen without adding a vertex.
    if (tOpenPoly && GetHandleSize(reinterpret_cast<Handle>(tOpenPoly)) == Size(offsetof(Polygon, polyPoints)))
        AddPolyPoint(port->penLoc);
}

void Move(short dh, short dv) {
    // Going through MoveTo lets a relative move set an open polygon's first vertex too.
    if (CGrafPtr port = CurrentPort())
        MoveTo(short(port->penLoc.h + dh), short(port->penLoc.v + dv));
}

void LineTo(short h, short v) {
    CGrafPtr port = CurrentPort();
    if (!port)
        return;
    Point from = port->penLoc, to{v, h};
    port->penLoc = to;
    if (tOpenPoly) {
        // Without an earlier MoveTo, the line's starting point becomes the first vertex.
        if (GetHandleSize(reinterpret_cast<Handle>(tOpenPoly)) == Size(offsetof(Polygon, polyPoints)))
            AddPolyPoint(from);
        AddPolyPoint(to);
        return;
    }
    Shape s;
    StampLine(s, from, to, PenOf(port));
    NormalizeAll(s);
    Paint(s, Ink::Pen);
}

void Line(short dh, short dv) {
    if (CGrafPtr port = CurrentPort())
        LineTo(short(port->penLoc.h + dh), short(port->penLoc.v + dv));
}

// --- rectangles, ovals, round rectangles, arcs ---------------------------------------------

void FrameRect(const Rect* r) {
    // The port is needed here for its pen size. Without one the call returns before Paint and so
    // leaves the QuickDraw error as it was.
    if (CGrafPtr port = CurrentPort(); port && r)
        Paint(FrameOf(*r, 0, 0, PenOf(port)), Ink::Pen);
}

void FillRect(const Rect* r, const Pattern* pat) {
    if (r)
        Paint(RectShape(*r), Ink::Given, pat);
}

void FrameOval(const Rect* r) {
    if (CGrafPtr port = CurrentPort(); port && r)
        Paint(FrameOf(*r, r->right - r->left, r->bottom - r->top, PenOf(port)), Ink::Pen);
}

void PaintOval(const Rect* r) {
    if (r)
        Paint(RoundRectShape(*r, r->right - r->left, r->bottom - r->top), Ink::Pen);
}

void EraseOval(const Rect* r) {
    if (r)
        Paint(RoundRectShape(*r, r->right - r->left, r->bottom - r->top), Ink::Back);
}

void FillOval(const Rect* r, const Pattern* pat) {
    if (r)
        Paint(RoundRectShape(*r, r->right - r->left, r->bottom - r->top), Ink::Given, pat);
}

void FrameRoundRect(const Rect* r, short ow, short oh) {
    if (CGrafPtr port = CurrentPort(); port && r)
        Paint(FrameOf(*r, ow, oh, PenOf(port)), Ink::Pen);
}

void PaintRoundRect(const Rect* r, short ow, short oh) {
    if (r)
        Paint(RoundRectShape(*r, ow, oh), Ink::Pen);
}

void EraseRoundRect(const Rect* r, short ow, short oh) {
    if (r)
        Paint(RoundRectShape(*r, ow, oh), Ink::Back);
}

void FillRoundRect(const Rect* r, short ow, short oh, const Pattern* pat) {
    if (r)
        Paint(RoundRectShape(*r, ow, oh), Ink::Given, pat);
}

void FrameArc(const Rect* r, short start, short extent) {
    // The wedge is cut from the oval's frame, so the curved edge is drawn without the two radii;
    // PaintArc cuts the full oval and gives a pie slice.
    if (CGrafPtr port = CurrentPort(); port && r)
        Paint(Wedge(FrameOf(*r, r->right - r->left, r->bottom - r->top, PenOf(port)), *r, start, extent),
              Ink::Pen);
}

void PaintArc(const Rect* r, short start, short extent) {
    if (r)
        Paint(Wedge(RoundRectShape(*r, r->right - r->left, r->bottom - r->top), *r, start, extent), Ink::Pen);
}

void EraseArc(const Rect* r, short start, short extent) {
    if (r)
        Paint(Wedge(RoundRectShape(*r, r->right - r->left, r->bottom - r->top), *r, start, extent), Ink::Back);
}

void FillArc(const Rect* r, short start, short extent, const Pattern* pat) {
    if (r)
        Paint(Wedge(RoundRectShape(*r, r->right - r->left, r->bottom - r->top), *r, start, extent),
              Ink::Given, pat);
}

// --- polygons ------------------------------------------------------------------------------

PolyHandle OpenPoly() {
    if (tOpenPoly)
        return nullptr;  // one polygon at a time
    // Just the header is allocated, and that exact size is what MoveTo and LineTo recognise as a
    // polygon without points.
    Handle h = NewHandleClear(Size(offsetof(Polygon, polyPoints)));
    if (!h)
        return nullptr;
    tOpenPoly = reinterpret_cast<PolyHandle>(h);
    (*tOpenPoly)->polySize = SInt16(offsetof(Polygon, polyPoints));
    return tOpenPoly;
}

void ClosePoly() {
    PolyHandle poly = tOpenPoly;
    // Cleared before anything else, so LineTo draws again from here on.
    tOpenPoly = nullptr;
    if (!poly)
        return;
    std::vector<Point> pts = PolyPoints(poly);
    Rect box{0, 0, 0, 0};
    if (!pts.empty()) {
        // Starts from the first vertex, not from zero, so that a polygon away from the origin does
        // not get a box stretched to it. The far edges are the largest vertex coordinates
        // themselves.
        box = Rect{pts[0].v, pts[0].h, pts[0].v, pts[0].h};
        for (Point p : pts)
            box = Rect{std::min(box.top, p.v), std::min(box.left, p.h), std::max(box.bottom, p.v),
                       std::max(box.right, p.h)};
    }
    (*poly)->polyBBox = box;
}

void KillPoly(PolyHandle poly) {
    if (!poly)
        return;
    // Forgetting an open polygon ends its collection; otherwise the next LineTo would append to a
    // disposed handle.
    if (poly == tOpenPoly)
        tOpenPoly = nullptr;
    DisposeHandle(reinterpret_cast<Handle>(poly));
}

void OffsetPoly(PolyHandle poly, short dh, short dv) {
    std::vector<Point> pts = PolyPoints(poly);
    for (Point& p : pts)
        p = Point{SInt16(p.v + dv), SInt16(p.h + dh)};
    if (!pts.empty())
        std::memcpy(reinterpret_cast<char*>(*poly) + offsetof(Polygon, polyPoints), pts.data(),
                    pts.size() * sizeof(Point));
    // A polygon without points still has its box moved, while a null handle is left alone.
    if (poly && *poly)
        OffsetRect(&(*poly)->polyBBox, dh, dv);
}

void FramePoly(PolyHandle poly) {
    CGrafPtr port = CurrentPort();
    std::vector<Point> pts = PolyPoints(poly);
    if (!port || pts.empty())
        return;
    Shape s;
    // Edges join consecutive points and the outline is not closed, so a closed frame needs its
    // first point repeated at the end. All edges go into one shape and are painted together.
    for (size_t i = 0; i + 1 < pts.size(); ++i)
        StampLine(s, pts[i], pts[i + 1], PenOf(port));
    NormalizeAll(s);
    Paint(s, Ink::Pen);
    // The pen ends at the last vertex, as if the lines had been drawn one by one.
    port->penLoc = pts.back();
}

void PaintPoly(PolyHandle poly) { Paint(PolyShape(PolyPoints(poly)), Ink::Pen); }
void ErasePoly(PolyHandle poly) { Paint(PolyShape(PolyPoints(poly)), Ink::Back); }
void FillPoly(PolyHandle poly, const Pattern* pat) { Paint(PolyShape(PolyPoints(poly)), Ink::Given, pat); }

// --- region algebra and region drawing -----------------------------------------------------

namespace {
// Writes one rectangle, one pixel high, for each run; rows are not merged, so a solid 100 by 100
// area becomes 100 rectangles.
void SetFromShape(RgnHandle rgn, const Shape& s) {
    std::vector<Rect> rects;
    for (const auto& [y, runs] : s)
        for (auto [x0, x1] : runs)
            rects.push_back(Rect{SInt16(y), SInt16(x0), SInt16(y + 1), SInt16(x1)});
    qd::SetRegionRects(rgn, rects);
}

// a is taken by value and serves as the result; appending b's runs leaves them unordered until
// NormalizeAll merges them.
Shape Union(Shape a, const Shape& b) {
    for (const auto& [y, runs] : b)
        a[y].insert(a[y].end(), runs.begin(), runs.end());
    NormalizeAll(a);
    return a;
}
} // namespace

void DiffRgn(RgnHandle a, RgnHandle b, RgnHandle result) {
    // Both operands are turned into shapes before the result is written, so result may be the same
    // handle as a or b.
    if (a && b && result)
        SetFromShape(result, Minus(RegionShape(a), RegionShape(b)));
}

void XorRgn(RgnHandle a, RgnHandle b, RgnHandle result) {
    if (!a || !b || !result)
        return;
    Shape sa = RegionShape(a), sb = RegionShape(b);
    // The pixels in exactly one of the two regions: each less the other, joined.
    SetFromShape(result, Union(Minus(sa, sb), Minus(sb, sa)));
}

Boolean PtInRgn(Point pt, RgnHandle rgn) {
    for (const Rect& r : qd::RegionRects(rgn))
        if (PtInRect(pt, &r))
            return true;
    return false;
}

Boolean RectInRgn(const Rect* r, RgnHandle rgn) {
    if (!r)
        return false;
    Rect cut;
    for (const Rect& x : qd::RegionRects(rgn))
        if (SectRect(r, &x, &cut))
            return true;
    return false;
}

Boolean EqualRgn(RgnHandle a, RgnHandle b) {
    // Works on normalised rows, so one rectangle two rows high equals two stacked rectangles one
    // row high.
    return RegionShape(a) == RegionShape(b);
}

void FrameRgn(RgnHandle rgn) {
    CGrafPtr port = CurrentPort();
    if (!port || !rgn)
        return;
    // The region less the part of it the pen cannot reach from outside: a pixel stays inside
    // when every pixel within the pen's size of it is in the region too.
    Shape s = RegionShape(rgn);
    Point pen = PenOf(port);
    Shape inner;
    for (const auto& [y, runs] : s)
        for (auto [x0, x1] : runs)
            for (int x = x0; x < x1; ++x) {
                bool in = true;
                // Looks at the box reaching a pen's size in each direction and stops at the first
                // pixel outside. With a 1 by 1 pen, a 5 by 5 square keeps a 3 by 3 interior and
                // its frame is 16 pixels. The work per pixel grows with the pen's area.
                for (int dy = -pen.v; in && dy <= pen.v; ++dy)
                    for (int dx = -pen.h; in && dx <= pen.h; ++dx)
                        in = Contains(s, x + dx, y + dy);
                if (in)
                    AddRun(inner, y, x, x + 1);
            }
    NormalizeAll(inner);
    Paint(Minus(s, inner), Ink::Pen);
}

void PaintRgn(RgnHandle rgn) { Paint(RegionShape(rgn), Ink::Pen); }
void EraseRgn(RgnHandle rgn) { Paint(RegionShape(rgn), Ink::Back); }
void FillRgn(RgnHandle rgn, const Pattern* pat) { Paint(RegionShape(rgn), Ink::Given, pat); }

// --- recorded pictures ---------------------------------------------------------------------

PicHandle OpenCPicture(const OpenCPicParams* params) {
    // One recording at a time per thread, and an empty frame is refused since no world could be
    // built for it.
    if (!params || tRecording.picture || params->srcRect.right <= params->srcRect.left ||
        params->srcRect.bottom <= params->srcRect.top) {
        qd::SetQDError(paramErr);
        return nullptr;
    }
    Handle h = NewHandleClear(Size(sizeof(Picture)));
    if (!h)
        return nullptr;
    GWorldPtr world = nullptr;
    if (NewGWorld(&world, 32, &params->srcRect, nullptr, nullptr, 0) != noErr) {
        DisposeHandle(h);
        qd::SetQDError(memFullErr);
        return nullptr;
    }
    // Saved once both allocations have succeeded, so a failed call leaves the current port and the
    // recording state untouched.
    GetGWorld(&tRecording.savedPort, &tRecording.savedDevice);
    // Drawing carries on with the caller's colours and pen; the text fields keep the new world's
    // defaults.
    if (CGrafPtr from = tRecording.savedPort) {
        world->foreColor = from->foreColor;
        world->backColor = from->backColor;
        world->penLoc = from->penLoc;
        world->penSize = from->penSize;
        std::memcpy(world->penPattern, from->penPattern, 8);
    }
    tRecording.picture = reinterpret_cast<PicHandle>(h);
    tRecording.world = world;
    (*tRecording.picture)->picFrame = params->srcRect;
    SetGWorld(world, nullptr);
    // The caller gets the handle now, but until ClosePicture it holds little more than the frame.
    return tRecording.picture;
}

void ClosePicture() {
    Recording rec = tRecording;
    // Reset first, so a new recording can start however the rest turns out.
    tRecording = Recording{};
    if (!rec.picture)
        return;
    const PixMap& pm = rec.world->pixMap;
    // Taken from the world's present bounds: a SetOrigin during recording moves them but leaves
    // the size alone.
    int w = pm.bounds.right - pm.bounds.left, h = pm.bounds.bottom - pm.bounds.top;
    if (PicHandle made = qd::NewPictureWithAlpha(reinterpret_cast<const UInt8*>(pm.baseAddr), pm.rowBytes, w, h)) {
        Size size = GetHandleSize(reinterpret_cast<Handle>(made));
        // The caller already holds rec.picture, so the finished data is copied into that handle
        // and the temporary picture is killed. If it cannot grow, the data is not copied.
        SetHandleSize(reinterpret_cast<Handle>(rec.picture), size);
        if (MemError() == noErr) {
            std::memcpy(*reinterpret_cast<Handle>(rec.picture), *reinterpret_cast<Handle>(made), size_t(size));
            (*rec.picture)->picFrame = pm.bounds;
        }
        KillPicture(made);
    }
    // The port is restored before the world goes, and the pen's final location is carried back to
    // it. Disposal must come last because pm and penLoc are read from the world.
    SetGWorld(rec.savedPort, rec.savedDevice);
    if (CGrafPtr to = rec.savedPort)
        to->penLoc = rec.world->penLoc;
    DisposeGWorld(rec.world);
}
