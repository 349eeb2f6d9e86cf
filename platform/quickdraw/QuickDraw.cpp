/*
 * Implements rectangle and region arithmetic, the clip and colours of the current port, and
 * filling and copying of pixels. Regions are decoded into lists of rectangles, worked on in that
 * form, and encoded again by SetRegionRects. Drawing cuts its target by the pixel map and by the
 * list from PortClip before it writes pixels. Clip lists are kept by port address under one mutex,
 * until ForgetPort removes them. The last drawing error is kept separately for each thread.
 */
#include "quickdraw/QuickDraw.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <mutex>
#include <unordered_map>

#include "toolbox/MacErrors.h"
#include "toolbox/MacMemory.h"

namespace qd = vardo::qd;

namespace {

thread_local OSErr tQDError = noErr;

// Port clips live beside the ports: the port record belongs to the offscreen layer.
struct PortClips {
    // Guards both maps. It is not recursive, so PortClip must not be called while it is held.
    std::mutex lock;
    // In the port's local coordinates. A port without an entry is wide open, whereas an entry with
    // an empty list lets nothing be drawn.
    std::unordered_map<CGrafPtr, std::vector<Rect>> clips;
    // A window's update pass: what it may draw in, in pixel-map coordinates.
    std::unordered_map<CGrafPtr, std::vector<Rect>> visible;
};
PortClips& Clips() {
    // Built on first use, so it is ready even for a call made while other globals are still being
    // set up.
    static PortClips c;
    return c;
}

// Right and bottom lie outside the rectangle, so equal edges already make it empty, as do reversed
// ones.
bool IsEmpty(const Rect& r) { return r.right <= r.left || r.bottom <= r.top; }

Rect Intersect(const Rect& a, const Rect& b) {
    Rect r{std::max(a.top, b.top), std::max(a.left, b.left), std::min(a.bottom, b.bottom),
           std::min(a.right, b.right)};
    // Rectangles that do not meet give reversed edges; they are replaced by the zero rectangle so
    // that callers see one form of empty.
    if (IsEmpty(r))
        r = Rect{0, 0, 0, 0};
    return r;
}

Rect BoundsOf(const std::vector<Rect>& rects) {
    Rect b{0, 0, 0, 0};
    bool first = true;
    for (const Rect& r : rects) {
        // Skipping empties matters: a zero rectangle would otherwise stretch the bounds to the
        // origin.
        if (IsEmpty(r))
            continue;
        if (first) {
            b = r;
            first = false;
        } else {
            b = Rect{std::min(b.top, r.top), std::min(b.left, r.left), std::max(b.bottom, r.bottom),
                     std::max(b.right, r.right)};
        }
    }
    return b;
}

// Cuts each rectangle of 'a' by each of 'b'. Both are unions, so the result is their
// intersection (rectangles may overlap; every consumer only fills them).
std::vector<Rect> IntersectAll(const std::vector<Rect>& a, const std::vector<Rect>& b) {
    std::vector<Rect> out;
    for (const Rect& x : a)
        for (const Rect& y : b) {
            Rect r = Intersect(x, y);
            // Only pieces with some area are kept, so an empty result list means that the two
            // unions do not meet.
            if (!IsEmpty(r))
                out.push_back(r);
        }
    return out;
}

UInt8 Hi(UInt16 v) { return UInt8(v >> 8); }

// Port clip in pixel-map coordinates, cut to the pixel map; the whole map when wide open.
std::vector<Rect> DrawableRects(CGrafPtr port, const Rect& want) {
    const Rect& bounds = port->pixMap.bounds;
    std::vector<Rect> area{Intersect(want, bounds)};
    std::vector<Rect> clip;
    // The clip, the wanted rectangle and the map bounds share the port's local coordinates here,
    // so the cut must come before the shift below.
    if (qd::PortClip(port, &clip))
        area = IntersectAll(area, clip);
    // Shifts to coordinates counted from the map's first pixel, as FillPixels expects. With
    // bounds.left = -20, a local left edge of 5 becomes 25.
    for (Rect& r : area)
        OffsetRect(&r, SInt16(-bounds.left), SInt16(-bounds.top));
    return area;
}

CGrafPtr CurrentPort() {
    CGrafPtr port = nullptr;
    GetGWorld(&port, nullptr);
    return port;
}

// Reads one pixel as alpha, red, green, blue, with x and y counted from the map's first pixel.
// Maps without alpha give 0xFF.
void ReadPixel(const PixMap& pm, int x, int y, UInt8 argb[4]) {
    const UInt8* row = reinterpret_cast<const UInt8*>(pm.baseAddr) + long(y) * pm.rowBytes;
    switch (pm.pixelSize) {
    case 32:
        std::memcpy(argb, row + x * 4, 4);
        break;
    case 24:
        argb[0] = 0xFF;
        std::memcpy(argb + 1, row + x * 3, 3);
        break;
    default: {
        // The leftmost pixel is the highest bit, and a set bit is black. Pixel 10 lies in byte 10
        // >> 3 = 1 under the mask 0x80 >> 2 = 0x20.
        UInt8 v = (row[x >> 3] & (0x80 >> (x & 7))) ? 0 : 0xFF;
        argb[0] = 0xFF;
        argb[1] = argb[2] = argb[3] = v;
        break;
    }
    }
}

// The counterpart of ReadPixel; together they let CopyBits convert between depths. Alpha survives
// only in 32-bit maps.
void WritePixel(const PixMap& pm, int x, int y, const UInt8 argb[4]) {
    UInt8* row = reinterpret_cast<UInt8*>(pm.baseAddr) + long(y) * pm.rowBytes;
    switch (pm.pixelSize) {
    case 32:
        std::memcpy(row + x * 4, argb, 4);
        break;
    case 24:
        std::memcpy(row + x * 3, argb + 1, 3);
        break;
    // The weights add up to 1000, so the limit corresponds to grey 128: grey 127 gives 127000 and
    // turns black, grey 128 gives 128000 and turns white.
    default: {
        // One bit: black where the colour is darker than mid grey.
        bool black = (int(argb[1]) * 299 + int(argb[2]) * 587 + int(argb[3]) * 114) < 128000;
        UInt8 bit = UInt8(0x80 >> (x & 7));
        // Changes just this pixel's bit; the other seven pixels share the byte.
        row[x >> 3] = black ? UInt8(row[x >> 3] | bit) : UInt8(row[x >> 3] & ~bit);
        break;
    }
    }
}

// The depth check is needed because ReadPixel and WritePixel treat every depth other than 32 and
// 24 as one bit.
bool ValidMap(const PixMap* pm) {
    return pm && pm->baseAddr && !IsEmpty(pm->bounds) &&
           (pm->pixelSize == 32 || pm->pixelSize == 24 || pm->pixelSize == 1);
}

} // namespace

// --- rectangles ----------------------------------------------------------------------------

void SetRect(Rect* r, short left, short top, short right, short bottom) {
    // The arguments come left first, but Rect stores top first.
    if (r)
        *r = Rect{top, left, bottom, right};
}

void OffsetRect(Rect* r, short dh, short dv) {
    if (!r)
        return;
    r->left = SInt16(r->left + dh);
    r->right = SInt16(r->right + dh);
    r->top = SInt16(r->top + dv);
    r->bottom = SInt16(r->bottom + dv);
}

// Negative amounts grow the rectangle. Insetting a width of 10 by 5 from both sides leaves
// nothing, and the zero rectangle is stored.
void InsetRect(Rect* r, short dh, short dv) {
    if (!r)
        return;
    r->left = SInt16(r->left + dh);
    r->right = SInt16(r->right - dh);
    r->top = SInt16(r->top + dv);
    r->bottom = SInt16(r->bottom - dv);
    if (IsEmpty(*r))
        *r = Rect{0, 0, 0, 0};
}

// The intersection is complete before it is written, so result may be the same rectangle as a or
// b.
Boolean SectRect(const Rect* a, const Rect* b, Rect* result) {
    Rect r = Intersect(*a, *b);
    *result = r;
    return !IsEmpty(r);
}

void UnionRect(const Rect* a, const Rect* b, Rect* result) {
    *result = BoundsOf({*a, *b});
}

Boolean EmptyRect(const Rect* r) { return !r || IsEmpty(*r); }

// Compares the edges only, so two empty rectangles at different places are not equal.
Boolean EqualRect(const Rect* a, const Rect* b) {
    return a->top == b->top && a->left == b->left && a->bottom == b->bottom &&
           a->right == b->right;
}

Boolean PtInRect(Point pt, const Rect* r) {
    // The left and top edges belong to the rectangle, the right and bottom ones do not, so a point
    // on a shared edge is in one neighbour only.
    return pt.h >= r->left && pt.h < r->right && pt.v >= r->top && pt.v < r->bottom;
}

// --- regions -------------------------------------------------------------------------------

namespace vardo::qd {

std::vector<Rect> RegionRectsFromBytes(const UInt8* bytes, size_t size) {
    std::vector<Rect> out;
    // Too short to hold even a header, so it counts as an empty region.
    if (!bytes || size < sizeof(MacRegion))
        return out;
    MacRegion head;
    // Copied out because the bytes need not be aligned for the structure.
    std::memcpy(&head, bytes, sizeof head);
    if (IsEmpty(head.rgnBBox))
        return out;
    // Reading stops at the smaller of the buffer and the size in the header, so a wrong header
    // cannot lead past the buffer.
    const size_t end = std::min<size_t>(size, head.rgnSize);
    // A region with no words after its header is its bounding box.
    if (end <= sizeof(MacRegion)) {
        out.push_back(head.rgnBBox);
        return out;
    }
    // Walk the inversion lines; between two lines the flipped h coordinates, taken in pairs,
    // are the spans of every row.
    auto word = [&](size_t at) {
        SInt16 v;
        std::memcpy(&v, bytes + at, 2);
        return v;
    };
    // The h coordinates in force for the current rows, sorted and without repeats; each pair is
    // the left and right of a span.
    std::vector<SInt16> edges;
    size_t p = sizeof(MacRegion);
    bool haveLine = false;
    SInt16 lastV = 0;
    while (p + 2 <= end) {
        SInt16 v = word(p);
        p += 2;
        if (v == 0x7FFF)
            break;
        // Emits the rows between the previous line and this one before the new flips apply. The
        // first line has no rows above it, hence haveLine.
        if (haveLine && v > lastV)
            for (size_t i = 0; i + 1 < edges.size(); i += 2)
                out.push_back(Rect{lastV, edges[i], v, edges[i + 1]});
        for (SInt16 h; p + 2 <= end && (h = word(p)) != 0x7FFF; p += 2) {
            auto at = std::lower_bound(edges.begin(), edges.end(), h);
            if (at != edges.end() && *at == h)
                edges.erase(at);
            else
                edges.insert(at, h);
        }
        // Steps over the 0x7FFF that ended this line; another one in its place ends the region.
        p += 2;
        haveLine = true;
        lastV = v;
    }
    return out;
}

std::vector<Rect> RegionRects(RgnHandle rgn) {
    // A null or purged handle counts as an empty region.
    if (!rgn || !*rgn)
        return {};
    return RegionRectsFromBytes(reinterpret_cast<const UInt8*>(*rgn),
                                size_t(GetHandleSize(reinterpret_cast<Handle>(rgn))));
}

std::vector<Rect> IntersectRects(const std::vector<Rect>& a, const std::vector<Rect>& b) {
    return IntersectAll(a, b);
}

// Encodes a union of rectangles as region data, the reverse of RegionRectsFromBytes. The
// rectangles may overlap, touch or repeat.
void SetRegionRects(RgnHandle rgn, const std::vector<Rect>& rects) {
    if (!rgn)
        return;
    std::vector<Rect> kept;
    for (const Rect& r : rects)
        if (!IsEmpty(r))
            kept.push_back(r);
    Rect bounds = BoundsOf(kept);
    std::vector<SInt16> words;
    // Nothing, one rectangle, or copies of the same one need only the header.
    bool plain = kept.empty() || (kept.size() == 1) ||
                 std::all_of(kept.begin(), kept.end(), [&](const Rect& r) { return EqualRect(&r, &bounds); });
    if (!plain) {
        // Every top and bottom starts a new band; within a band the set of covering rectangles
        // cannot change.
        std::vector<SInt16> ys;
        for (const Rect& r : kept)
            ys.insert(ys.end(), {r.top, r.bottom});
        std::sort(ys.begin(), ys.end());
        ys.erase(std::unique(ys.begin(), ys.end()), ys.end());
        // The edges of the band before, against which each new band is compared.
        std::vector<SInt16> above;
        for (size_t i = 0; i < ys.size(); ++i) {
            // The merged spans of the band that starts here (none after the last edge).
            std::vector<std::pair<SInt16, SInt16>> spans;
            if (i + 1 < ys.size())
                for (const Rect& r : kept)
                    if (r.top <= ys[i] && r.bottom >= ys[i + 1])
                        spans.emplace_back(r.left, r.right);
            // Merging looks only at the last span, so the spans must come in order of their left
            // edges.
            std::sort(spans.begin(), spans.end());
            std::vector<SInt16> band;
            for (const auto& [l, r] : spans) {
                // Touching spans merge as well: 0 to 10 and 10 to 20 become 0 to 20.
                if (!band.empty() && l <= band.back())
                    band.back() = std::max(band.back(), r);
                else
                    band.insert(band.end(), {l, r});
            }
            std::vector<SInt16> flips;
            // Writes just the coordinates that differ from the band above, which are the flips the
            // decoder applies. Both lists must be sorted, and the merged spans are.
            std::set_symmetric_difference(above.begin(), above.end(), band.begin(), band.end(),
                                          std::back_inserter(flips));
            // A band equal to the one above needs no line, so stacked rectangles of the same width
            // grow together.
            if (!flips.empty()) {
                words.push_back(ys[i]);
                words.insert(words.end(), flips.begin(), flips.end());
                words.push_back(0x7FFF);
            }
            above = std::move(band);
        }
        // Rectangles 0 to 10 wide on rows 0 to 5 and 5 to 10 leave the words 0, 0, 10, end, 10, 0,
        // 10, end, end: nine words whose edges match the bounds, so only the header is stored.
        words.push_back(0x7FFF);
        // A union that fills its bounding box is a plain rectangle after all.
        plain = words.size() == 9 && words[0] == bounds.top && words[1] == bounds.left &&
                words[2] == bounds.right && words[4] == bounds.bottom;
    }
    size_t size = sizeof(MacRegion) + (plain ? 0 : words.size() * 2);
    // Resizing may move the block, so the region is reached through the handle again afterwards;
    // after a failure nothing is written.
    SetHandleSize(reinterpret_cast<Handle>(rgn), Size(size));
    if (MemError() != noErr)
        return;
    (*rgn)->rgnSize = UInt16(size);
    (*rgn)->rgnBBox = bounds;
    if (!plain)
        std::memcpy(reinterpret_cast<char*>(*rgn) + sizeof(MacRegion), words.data(), words.size() * 2);
}

// Gives the rectangles the port may draw in, in its local coordinates. False means no limit and
// leaves the list untouched; true with an empty list means that nothing may be drawn.
bool PortClip(CGrafPtr port, std::vector<Rect>* rects) {
    PortClips& c = Clips();
    std::lock_guard guard(c.lock);
    auto it = c.clips.find(port);
    const bool clipped = it != c.clips.end();
    if (clipped)
        *rects = it->second;
    // The visible part is counted from the map's first pixel, so adding the origin brings it to
    // the clip's coordinates: with bounds.left = -20, 25 becomes 5.
    auto visible = c.visible.find(port);
    if (visible == c.visible.end())
        return clipped;
    // Into the port's local coordinates, wherever its origin now stands.
    std::vector<Rect> local = visible->second;
    for (Rect& r : local)
        OffsetRect(&r, port->pixMap.bounds.left, port->pixMap.bounds.top);
    *rects = clipped ? IntersectAll(*rects, local) : local;
    return true;
}

void SetPortVisibleRects(CGrafPtr port, const std::vector<Rect>* rects) {
    PortClips& c = Clips();
    std::lock_guard guard(c.lock);
    // An empty list hides the whole port; only null ends the limit.
    if (rects)
        c.visible[port] = *rects;
    else
        c.visible.erase(port);
}

// The maps go by address, so without this a later port at the same address would take over the old
// clip.
void ForgetPort(CGrafPtr port) {
    PortClips& c = Clips();
    std::lock_guard guard(c.lock);
    c.clips.erase(port);
    c.visible.erase(port);
}

void SetQDError(OSErr err) { tQDError = err; }

// Fills r, counted from the map's first pixel. Nothing is cut here, so the caller must keep r
// inside the map, as DrawableRects does.
void FillPixels(const PixMap& pm, const Rect& r, const RGBColor& color) {
    const UInt8 argb[4] = {0xFF, Hi(color.red), Hi(color.green), Hi(color.blue)};
    if (pm.pixelSize == 32) {
        UInt32 word;
        // Copying the bytes into the word keeps their order in memory the same on every processor,
        // and lets a row be filled by whole pixels.
        std::memcpy(&word, argb, 4);
        for (int y = r.top; y < r.bottom; ++y) {
            UInt32* row = reinterpret_cast<UInt32*>(pm.baseAddr + long(y) * pm.rowBytes);
            std::fill(row + r.left, row + r.right, word);
        }
        return;
    }
    for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x < r.right; ++x)
            WritePixel(pm, x, y, argb);
}

} // namespace vardo::qd

RgnHandle NewRgn() {
    // Cleared memory already has an empty bounding box, so only the size is left to set.
    Handle h = NewHandleClear(sizeof(MacRegion));
    if (!h)
        return nullptr;
    RgnHandle rgn = reinterpret_cast<RgnHandle>(h);
    (*rgn)->rgnSize = sizeof(MacRegion);
    return rgn;
}

void DisposeRgn(RgnHandle rgn) { DisposeHandle(reinterpret_cast<Handle>(rgn)); }

void RectRgn(RgnHandle rgn, const Rect* r) { qd::SetRegionRects(rgn, {*r}); }

void SetRectRgn(RgnHandle rgn, short left, short top, short right, short bottom) {
    qd::SetRegionRects(rgn, {Rect{top, left, bottom, right}});
}

void SetEmptyRgn(RgnHandle rgn) { qd::SetRegionRects(rgn, {}); }

void CopyRgn(RgnHandle source, RgnHandle destination) {
    // The source is decoded in full before the destination is written, so both may be the same
    // region; the other region calls work alike.
    qd::SetRegionRects(destination, qd::RegionRects(source));
}

void UnionRgn(RgnHandle a, RgnHandle b, RgnHandle result) {
    std::vector<Rect> all = qd::RegionRects(a);
    std::vector<Rect> more = qd::RegionRects(b);
    // Simply joined; SetRegionRects sorts out the overlaps.
    all.insert(all.end(), more.begin(), more.end());
    qd::SetRegionRects(result, all);
}

void SectRgn(RgnHandle a, RgnHandle b, RgnHandle result) {
    qd::SetRegionRects(result, IntersectAll(qd::RegionRects(a), qd::RegionRects(b)));
}

void OffsetRgn(RgnHandle rgn, short dh, short dv) {
    std::vector<Rect> rects = qd::RegionRects(rgn);
    for (Rect& r : rects)
        OffsetRect(&r, dh, dv);
    qd::SetRegionRects(rgn, rects);
}

Boolean EmptyRgn(RgnHandle rgn) { return qd::RegionRects(rgn).empty(); }

Rect* GetRegionBounds(RgnHandle rgn, Rect* bounds) {
    // Taken from the decoded rectangles, not from the box in the header.
    if (bounds)
        *bounds = BoundsOf(qd::RegionRects(rgn));
    return bounds;
}

// --- port state ----------------------------------------------------------------------------

void RGBForeColor(const RGBColor* color) {
    if (CGrafPtr port = CurrentPort(); port && color)
        port->foreColor = *color;
}

void RGBBackColor(const RGBColor* color) {
    if (CGrafPtr port = CurrentPort(); port && color)
        port->backColor = *color;
}

void GetForeColor(RGBColor* color) {
    if (CGrafPtr port = CurrentPort(); port && color)
        *color = port->foreColor;
}

void GetBackColor(RGBColor* color) {
    if (CGrafPtr port = CurrentPort(); port && color)
        *color = port->backColor;
}

void ClipRect(const Rect* r) {
    CGrafPtr port = CurrentPort();
    if (!port || !r)
        return;
    PortClips& c = Clips();
    std::lock_guard guard(c.lock);
    // An empty rectangle is stored as an empty list rather than by removing the entry, because a
    // missing entry would mean no clip at all.
    c.clips[port] = IsEmpty(*r) ? std::vector<Rect>{} : std::vector<Rect>{*r};
}

void SetClip(RgnHandle rgn) {
    CGrafPtr port = CurrentPort();
    if (!port || !rgn)
        return;
    std::vector<Rect> rects = qd::RegionRects(rgn);
    PortClips& c = Clips();
    std::lock_guard guard(c.lock);
    c.clips[port] = std::move(rects);
}

void GetClip(RgnHandle rgn) {
    CGrafPtr port = CurrentPort();
    if (!port || !rgn)
        return;
    // The clip alone: an update pass's visible part is no part of it.
    std::vector<Rect> rects{Rect{-32767, -32767, 32767, 32767}};
    {
        PortClips& c = Clips();
        std::lock_guard guard(c.lock);
        auto it = c.clips.find(port);
        // Without a stored clip the caller gets one huge rectangle, which SetClip can put back
        // later to the same effect. The region is built after the lock is released.
        if (it != c.clips.end())
            rects = it->second;
    }
    qd::SetRegionRects(rgn, rects);
}

// --- drawing -------------------------------------------------------------------------------

namespace {
void FillInCurrentPort(const Rect* r, bool back) {
    CGrafPtr port = CurrentPort();
    // Without a port, a rectangle or a usable map the error is set and nothing drawn. A rectangle
    // that is wholly clipped away still counts as success.
    if (!port || !r || !ValidMap(&port->pixMap)) {
        qd::SetQDError(paramErr);
        return;
    }
    const RGBColor& color = back ? port->backColor : port->foreColor;
    for (const Rect& area : DrawableRects(port, *r))
        qd::FillPixels(port->pixMap, area, color);
    qd::SetQDError(noErr);
}
} // namespace

void EraseRect(const Rect* r) { FillInCurrentPort(r, true); }
void PaintRect(const Rect* r) { FillInCurrentPort(r, false); }

// Returns the address of the port's own map, not a copy; CopyBits compares that address to decide
// whether the port's clip applies.
const BitMap* GetPortBitMapForCopyBits(CGrafPtr port) { return port ? &port->pixMap : nullptr; }

void CopyBits(const BitMap* srcBits, const BitMap* dstBits, const Rect* srcRect,
              const Rect* dstRect, short mode, RgnHandle maskRgn) {
    if (!ValidMap(srcBits) || !ValidMap(dstBits) || !srcRect || !dstRect ||
        IsEmpty(*srcRect) || IsEmpty(*dstRect) || (mode != srcCopy && mode != ditherCopy)) {
        qd::SetQDError(paramErr);
        return;
    }
    // The area drawn, in destination coordinates: the destination rectangle cut by the
    // destination map, the current port's clip when drawing into its pixels, and the mask.
    std::vector<Rect> area{Intersect(*dstRect, dstBits->bounds)};
    CGrafPtr port = CurrentPort();
    std::vector<Rect> clip;
    // Drawing into a map other than the current port's ignores the clip.
    if (port && &port->pixMap == dstBits && qd::PortClip(port, &clip))
        area = IntersectAll(area, clip);
    if (maskRgn)
        area = IntersectAll(area, qd::RegionRects(maskRgn));

    const int sw = srcRect->right - srcRect->left, sh = srcRect->bottom - srcRect->top;
    const int dw = dstRect->right - dstRect->left, dh = dstRect->bottom - dstRect->top;
    // Source columns worked out once for all rows, by the centre of each target pixel. Shrinking 4
    // to 2 gives (0 * 8 + 4) / 4 = 1 and (8 + 4) / 4 = 3; at equal widths each column maps to
    // itself.
    std::vector<int> columns(static_cast<size_t>(dw));
    for (int x = 0; x < dw; ++x)
        columns[size_t(x)] = srcRect->left + int((long(x) * sw * 2 + sw) / (2L * dw)) -
                             srcBits->bounds.left;
    const Rect& sb = srcBits->bounds;
    const Rect& db = dstBits->bounds;
    for (const Rect& a : area) {
        for (int y = a.top; y < a.bottom; ++y) {
            int sy = srcRect->top + int((long(y - dstRect->top) * sh * 2 + sh) / (2L * dh));
            // Source rows and columns outside the source map are skipped, leaving the target
            // pixels as they were.
            if (sy < sb.top || sy >= sb.bottom)
                continue;
            for (int x = a.left; x < a.right; ++x) {
                // The index is in range because every area lies within dstRect.
                int sx = columns[size_t(x - dstRect->left)];
                if (sx < 0 || sx >= sb.right - sb.left)
                    continue;
                UInt8 argb[4];
                ReadPixel(*srcBits, sx, sy - sb.top, argb);
                WritePixel(*dstBits, x - db.left, y - db.top, argb);
            }
        }
    }
    qd::SetQDError(noErr);
}

// Reading the error does not clear it; it stands until the next call that sets it on this thread.
OSErr QDError() { return tQDError; }
