// Theme drawing state, brushes, the placard and the small slider track, drawn with QuickDraw
// into the current port.
#include "hitoolbox/Appearance.h"

#include "toolbox/MacErrors.h"

#include <algorithm>
#include <cstring>

// A snapshot of the port's colours and pen. GetThemeDrawingState allocates it and the caller owns
// it until DisposeThemeDrawingState, or SetThemeDrawingState with disposeNow, frees it.
struct OpaqueThemeDrawingState {
    RGBColor fore;
    RGBColor back;
    PenState pen;
};

namespace {

CGrafPtr CurrentPort() {
    CGrafPtr port = nullptr;
    GetGWorld(&port, nullptr);
    return port;
}

constexpr RGBColor kBlack{0, 0, 0};
constexpr RGBColor kWhite{0xFFFF, 0xFFFF, 0xFFFF};
// The face of dialogs and panels, the same light grey as the widgets' own window colour.
constexpr RGBColor kDialogFace{0xEFEF, 0xEFEF, 0xEFEF};
constexpr RGBColor kInactiveFace{0xF6F6, 0xF6F6, 0xF6F6};
constexpr RGBColor kPlacardFace{0xE4E4, 0xE4E4, 0xE4E4};
constexpr RGBColor kPlacardInactiveFace{0xEEEE, 0xEEEE, 0xEEEE};
constexpr RGBColor kBevelLight{0xFFFF, 0xFFFF, 0xFFFF};
constexpr RGBColor kBevelDark{0xA0A0, 0xA0A0, 0xA0A0};
constexpr RGBColor kBevelInactive{0xC8C8, 0xC8C8, 0xC8C8};
constexpr RGBColor kGroove{0x8080, 0x8080, 0x8080};
constexpr RGBColor kGrooveDisabled{0xC8C8, 0xC8C8, 0xC8C8};

// One centre pixel with kHalfThumb on either side, so the two constants must change together.
constexpr int kThumb = 11;
constexpr int kHalfThumb = 5;
constexpr int kBand = 5;
constexpr int kGrooveHeight = 4;

// Puts the fore colour back afterwards, so drawing a placard or track leaves the caller's colour
// as it was.
void Fill(const Rect& r, const RGBColor& color) {
    RGBColor saved;
    GetForeColor(&saved);
    RGBForeColor(&color);
    PaintRect(&r);
    RGBForeColor(&saved);
}

// The common gate of the three track functions: null, another kind, a vertical track or empty
// bounds make each of them return paramErr.
bool HorizontalSlider(const ThemeTrackDrawInfo* info) {
    return info && info->kind == kThemeSmallSlider && (info->attributes & kThemeTrackHorizontal) &&
           info->bounds.right > info->bounds.left && info->bounds.bottom > info->bounds.top;
}

// The top of a band of the given height centred vertically in the bounds.
short CentredTop(const Rect& bounds, int height) {
    // An odd remainder goes below the band: height 11 in 10..30 starts at 14, with 4 rows above
    // and 5 below.
    return short(bounds.top + (bounds.bottom - bounds.top - height) / 2);
}

} // namespace

OSStatus GetThemeDrawingState(ThemeDrawingState* state) {
    CGrafPtr port = CurrentPort();
    if (!state || !port)
        return paramErr;
    auto* s = new OpaqueThemeDrawingState{};
    GetForeColor(&s->fore);
    GetBackColor(&s->back);
    GetPenState(&s->pen);
    *state = s;
    return noErr;
}

OSStatus NormalizeThemeDrawingState() {
    if (!CurrentPort())
        return paramErr;
    RGBForeColor(&kBlack);
    RGBBackColor(&kWhite);
    PenNormal();
    return noErr;
}

OSStatus SetThemeDrawingState(ThemeDrawingState state, Boolean disposeNow) {
    if (!state)
        return paramErr;
    // Without a current port the restore is skipped, but the state is still freed on request and
    // the result is noErr.
    if (CurrentPort()) {
        RGBForeColor(&state->fore);
        RGBBackColor(&state->back);
        SetPenState(&state->pen);
    }
    if (disposeNow)
        delete state;
    return noErr;
}

OSStatus DisposeThemeDrawingState(ThemeDrawingState state) {
    // Null is accepted, as deleting a null pointer does nothing.
    delete state;
    return noErr;
}

// Leaves the colour untouched and returns false for a brush it does not know.
bool ThemeBrushColor(ThemeBrush brush, RGBColor* color) {
    switch (brush) {
    case kThemeBrushBlack:
        *color = kBlack;
        return true;
    case kThemeBrushWhite:
        *color = kWhite;
        return true;
    case kThemeBrushDialogBackgroundActive:
    case kThemeBrushMovableModalBackground:
        *color = kDialogFace;
        return true;
    case kThemeBrushDialogBackgroundInactive:
        *color = kInactiveFace;
        return true;
    default:
        return false;
    }
}

OSStatus SetThemeBackground(ThemeBrush brush, SInt16, Boolean) {
    RGBColor color;
    // Tested before the port, so an unknown brush reports themeInvalidBrushErr even when no port
    // is current.
    if (!ThemeBrushColor(brush, &color))
        return themeInvalidBrushErr;
    if (!CurrentPort())
        return paramErr;
    RGBBackColor(&color);
    return noErr;
}

OSStatus DrawThemePlacard(const Rect* bounds, ThemeDrawState state) {
    if (!bounds || !CurrentPort())
        return paramErr;
    // An empty rectangle is a success that draws nothing.
    if (bounds->right <= bounds->left || bounds->bottom <= bounds->top)
        return noErr;
    const bool active = state != kThemeStateInactive;
    Fill(*bounds, active ? kPlacardFace : kPlacardInactiveFace);
    const Rect& b = *bounds;
    // When inactive, the light edge equals the face colour, so only the dark edges show.
    const RGBColor& light = active ? kBevelLight : kPlacardInactiveFace;
    const RGBColor& dark = active ? kBevelDark : kBevelInactive;
    Fill(Rect{b.top, b.left, SInt16(b.top + 1), b.right}, light);
    Fill(Rect{b.top, b.left, b.bottom, SInt16(b.left + 1)}, light);
    // Painted after the light edges, so the dark ones win the two corners they share, top right
    // and bottom left.
    Fill(Rect{SInt16(b.bottom - 1), b.left, b.bottom, b.right}, dark);
    Fill(Rect{b.top, SInt16(b.right - 1), b.bottom, b.right}, dark);
    return noErr;
}

OSStatus DrawThemeTrack(const ThemeTrackDrawInfo* info, RgnHandle, ThemeEraseUPP, UInt32) {
    if (!HorizontalSlider(info) || !CurrentPort())
        return paramErr;
    const Rect& b = info->bounds;
    short top = CentredTop(b, kGrooveHeight);
    // Inset by half a thumb at both ends, so the groove runs from the thumb's centre at the
    // minimum to its centre at the maximum.
    Rect groove{top, SInt16(b.left + kHalfThumb), SInt16(top + kGrooveHeight), SInt16(b.right - kHalfThumb)};
    if (groove.right <= groove.left)
        return noErr;
    Fill(groove, info->enableState == kThemeTrackActive ? kGroove : kGrooveDisabled);
    return noErr;
}

OSStatus GetThemeTrackThumbRgn(const ThemeTrackDrawInfo* info, RgnHandle thumbRgn) {
    if (!HorizontalSlider(info) || !thumbRgn)
        return paramErr;
    const Rect& b = info->bounds;
    long centre = b.left + kHalfThumb;
    // The centre can move by the width less one thumb: bounds 211 wide leave 200 pixels.
    long travel = long(b.right - b.left) - kThumb;
    // With an empty range or no room to move, the thumb stays at the left end; the test also keeps
    // the division below from dividing by zero.
    if (info->max > info->min && travel > 0) {
        long long value = std::clamp<long long>(info->value, info->min, info->max);
        // Worked in long long, because max - min can exceed 32 bits. With bounds starting at 20
        // and 200 of travel, value 25 of 0..100 puts the centre at 25 + 50 = 75.
        centre += long((value - info->min) * travel / (static_cast<long long>(info->max) - info->min));
    }
    short top = CentredTop(b, kThumb);
    SetRectRgn(thumbRgn, short(centre - kHalfThumb), top, short(centre - kHalfThumb + kThumb), short(top + kThumb));
    return noErr;
}

OSStatus GetThemeTrackDragRect(const ThemeTrackDrawInfo* info, Rect* dragRect) {
    if (!HorizontalSlider(info) || !dragRect)
        return paramErr;
    const Rect& b = info->bounds;
    short top = CentredTop(b, kBand);
    *dragRect = Rect{top, SInt16(b.left + kHalfThumb), SInt16(top + kBand), SInt16(b.right - kHalfThumb)};
    return noErr;
}
