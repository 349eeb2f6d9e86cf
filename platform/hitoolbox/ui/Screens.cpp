// Screens as graphics devices, and windows placed on them. Every call reads the one screen
// source, so a test that replaces it sees the same screens everywhere.
#include "hitoolbox/ui/UIInternal.h"

#include "hitoolbox/Screens.h"

#include <QGuiApplication>
#include <QScreen>

#include <algorithm>
#include <memory>

namespace vardo::hit {

namespace {

// Returned by reference so that SetScreenSource can assign to it and CurrentScreens can call it.
// While the function held here is empty, the screens come from Qt.
std::function<std::vector<ScreenGeometry>()>& Source() {
    static std::function<std::vector<ScreenGeometry>()> source;
    return source;
}

// Shifts r so that origin becomes 0,0, then limits each edge to what an SInt16 holds: an edge at
// 40000 becomes 32767 instead of wrapping to a negative number. The far edges are start plus size,
// since QRect's own bottom() and right() lie one pixel short of the exclusive edge a Rect has.
// With the main screen at x 1920, a 1920-wide screen at x 0 becomes left -1920, right 0.
Rect ToRect(const QRect& r, const QPoint& origin) {
    auto clamp = [](int v) { return static_cast<SInt16>(std::clamp(v, -32768, 32767)); };
    return Rect{clamp(r.top() - origin.y()), clamp(r.left() - origin.x()),
                clamp(r.top() + r.height() - origin.y()), clamp(r.left() + r.width() - origin.x())};
}

std::vector<ScreenGeometry> QtScreens() {
    // Qt knows its screens only once the application object exists.
    EnsureApplication();
    std::vector<ScreenGeometry> out;
    QScreen* primary = QGuiApplication::primaryScreen();
    if (!primary)
        return out;
    // Global coordinates start at the main screen's top-left.
    const QPoint origin = primary->geometry().topLeft();
    // The main screen must come first: GetMainDevice hands out index 0 and GreatestArea falls back
    // to it.
    out.push_back({ToRect(primary->geometry(), origin), ToRect(primary->availableGeometry(), origin)});
    for (QScreen* s : QGuiApplication::screens())
        if (s != primary)
            out.push_back({ToRect(s->geometry(), origin), ToRect(s->availableGeometry(), origin)});
    return out;
}

// Devices live as long as the process: handles given out never dangle.
struct DeviceSlot {
    GDevice device{};
    // The address of this field is the GDHandle given out, so a slot must never move in memory.
    GDevice* master = &device;
};

// Held through unique_ptr so that growth of the vector moves the pointers and not the slots.
std::vector<std::unique_ptr<DeviceSlot>>& Slots() {
    static std::vector<std::unique_ptr<DeviceSlot>> devices;
    return devices;
}

// The screens of the moment, with the devices brought up to date.
std::vector<ScreenGeometry> Refresh() {
    std::vector<ScreenGeometry> screens = CurrentScreens();
    auto& devices = Slots();
    // Slots beyond the current number of screens stay untouched: when three screens become two,
    // the third device keeps its number and last bounds.
    for (size_t i = 0; i < screens.size(); ++i) {
        if (i == devices.size())
            devices.push_back(std::make_unique<DeviceSlot>());
        // The number is the index into the list of screens, which
        // GetAvailableWindowPositioningBounds reads back. A handle thus stands for a position in
        // that list, whichever screen is there now.
        devices[i]->device.gdRefNum = static_cast<SInt16>(i);
        devices[i]->device.gdRect = screens[i].bounds;
    }
    return screens;
}

// Looks only among slots already made, so callers run Refresh first; null when the index has none.
GDHandle DeviceHandle(size_t index) {
    auto& devices = Slots();
    return index < devices.size() ? &devices[index]->master : nullptr;
}

// Each side is held at zero on its own, since two negative sides would multiply to a positive
// area.
long Area(const Rect& a) {
    return std::max(0L, long(a.right) - a.left) * std::max(0L, long(a.bottom) - a.top);
}

// A window from 1800 to 2200 across and 100 to 400 down covers 120 by 300, or 36000, of a 1920 by
// 1080 screen at 0,0. Rectangles that merely touch give 0.
long OverlapArea(const Rect& a, const Rect& b) {
    const long top = std::max(a.top, b.top), left = std::max(a.left, b.left);
    const long bottom = std::min(a.bottom, b.bottom), right = std::min(a.right, b.right);
    return std::max(0L, bottom - top) * std::max(0L, right - left);
}

// The screen holding most of r; the main one when r meets none.
size_t GreatestArea(const std::vector<ScreenGeometry>& screens, const Rect& r) {
    size_t best = 0;
    long bestArea = 0;
    // The strict comparison lets the earlier screen win a tie. An empty list also gives 0, so the
    // caller must rule that out before indexing.
    for (size_t i = 0; i < screens.size(); ++i)
        if (long a = OverlapArea(screens[i].bounds, r); a > bestArea) {
            best = i;
            bestArea = a;
        }
    return best;
}

// One axis of a constraint: the new start and length of [start, start + length) inside
// [low, high).
bool Fit(long* start, long* length, long low, long high, bool mayResize, bool moveAnyway) {
    // A length that is too great is cut to the room, refused with nothing changed, or, with
    // moveAnyway, kept whole.
    if (*length > high - low) {
        if (mayResize)
            *length = std::max(1L, high - low);
        else if (!moveAnyway)
            return false;
    }
    // The far end is pulled in first and the start corrected last, so the start wins when both
    // cannot fit. In 0 to 1000, a length of 1200 at 300 goes to -200, then to 0, and runs over the
    // far end.
    if (*start + *length > high)
        *start = high - *length;
    if (*start < low)
        *start = low;
    return true;
}

} // namespace

std::vector<ScreenGeometry> CurrentScreens() {
    if (Source()) {
        std::vector<ScreenGeometry> screens = Source()();
        // An empty answer from the replacement counts as none, and Qt's screens are used.
        if (!screens.empty())
            return screens;
    }
    return QtScreens();
}

// An empty function brings Qt's screens back. Devices follow at the next Refresh, not here.
void SetScreenSource(std::function<std::vector<ScreenGeometry>()> source) {
    Source() = std::move(source);
}

} // namespace vardo::hit

using namespace vardo::hit;

GDHandle GetMainDevice() {
    Refresh();
    return DeviceHandle(0);
}

OSStatus GetWindowGreatestAreaDevice(WindowRef w, WindowRegionCode region, GDHandle* outDevice,
                                     Rect* outRect) {
    Rect r{};
    // Any region code other than the structure is measured as the content.
    if (OSStatus err = GetWindowBounds(w, region == kWindowStructureRgn ? kWindowStructureRgn : kWindowContentRgn, &r))
        return err;
    const std::vector<ScreenGeometry> screens = Refresh();
    // GreatestArea would answer 0 here, and screens[0] would not exist.
    if (screens.empty())
        return paramErr;
    const size_t index = GreatestArea(screens, r);
    if (outDevice)
        *outDevice = DeviceHandle(index);
    if (outRect)
        *outRect = screens[index].bounds;
    return noErr;
}

OSStatus GetAvailableWindowPositioningBounds(GDHandle device, Rect* out) {
    if (!device || !*device || !out)
        return paramErr;
    const std::vector<ScreenGeometry> screens = Refresh();
    const auto index = static_cast<size_t>((*device)->gdRefNum);
    // A screen gone since keeps its last bounds, with nothing taken by panels.
    *out = index < screens.size() ? screens[index].available : (*device)->gdRect;
    return noErr;
}

// Fits the structure rectangle into the area one axis at a time, then carries the change over to
// the content, which is what SetWindowBounds sets. The region matters only for choosing a screen
// when inScreenRect is null. A window that does not fit and may be neither resized nor moved
// regardless stays put, still with noErr.
OSStatus ConstrainWindowToScreen(WindowRef w, WindowRegionCode region, WindowConstrainOptions options,
                                 const Rect* inScreenRect, Rect* outStructure) {
    Rect structure{}, content{};
    if (OSStatus err = GetWindowBounds(w, kWindowStructureRgn, &structure))
        return err;
    GetWindowBounds(w, kWindowContentRgn, &content);
    Rect area{};
    if (inScreenRect) {
        area = *inScreenRect;
    } else {
        GDHandle device = nullptr;
        if (OSStatus err = GetWindowGreatestAreaDevice(w, region, &device, nullptr))
            return err;
        GetAvailableWindowPositioningBounds(device, &area);
    }
    // A failed lookup of the available bounds leaves area all zeros and ends here too.
    if (Area(area) == 0)
        return paramErr;
    const bool mayResize = options & kWindowConstrainMayResize;
    const bool moveAnyway = options & kWindowConstrainMoveRegardlessOfFit;
    long left = structure.left, width = structure.right - structure.left;
    long top = structure.top, height = structure.bottom - structure.top;
    // The frame around the content keeps its size; only the content shrinks.
    const long frameH = width - (content.right - content.left);
    const long frameV = height - (content.bottom - content.top);
    if (mayResize) {
        width = std::max(width, frameH + 1);
        height = std::max(height, frameV + 1);
    }
    // Both axes are tried before either is applied, so a window is never moved along one axis
    // alone.
    const bool fitsH = Fit(&left, &width, area.left, area.right, mayResize, moveAnyway);
    const bool fitsV = Fit(&top, &height, area.top, area.bottom, mayResize, moveAnyway);
    Rect placed = structure;
    if (fitsH && fitsV) {
        // Fit knows nothing of the frame: with a 28-pixel frame in an area 20 high it answers 20,
        // and this makes it 29 so that one row of content remains.
        width = std::max(width, frameH + 1);
        height = std::max(height, frameV + 1);
        placed = Rect{static_cast<SInt16>(top), static_cast<SInt16>(left),
                      static_cast<SInt16>(top + height), static_cast<SInt16>(left + width)};
    }
    if (!(options & kWindowConstrainCalcOnly) && !EqualRect(&placed, &structure)) {
        // Each content edge moves as far as its structure edge did. A structure from 900 to 1328
        // with content from 928, put into 0 to 1080, goes to 652 to 1080; both edges move by -248
        // and the content ends at 680 to 1080.
        const Rect moved{static_cast<SInt16>(content.top + placed.top - structure.top),
                         static_cast<SInt16>(content.left + placed.left - structure.left),
                         static_cast<SInt16>(content.bottom + placed.bottom - structure.bottom),
                         static_cast<SInt16>(content.right + placed.right - structure.right)};
        if (OSStatus err = SetWindowBounds(w, kWindowContentRgn, &moved))
            return err;
        // Read back because a handler of the bounds-changing event may have put other bounds in
        // place of these.
        GetWindowBounds(w, kWindowStructureRgn, &placed);
    }
    if (outStructure)
        *outStructure = placed;
    return noErr;
}
