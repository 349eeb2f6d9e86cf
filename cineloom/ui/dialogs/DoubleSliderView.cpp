/*
 * Shows a range as two thumbs on one bar and turns mouse drags and keyboard steps into new low and
 * high values. Init has to run first, since it makes the thumb pictures and installs the click
 * handler. A click goes from the handler to TrackClick, which maps the mouse to a value with
 * ValueAt, stores it through SetLowValue or SetHighValue and redraws. Drawing and hit testing both
 * use GetThumbsBounds, so a thumb is grabbed where it is seen. A finished drag or step sends the
 * control's command, if it has one, to the window.
 */
#include "cineloom/ui/dialogs/DoubleSliderView.h"

#include "cineloom/ui/dialogs/DialogSupport.h"
#include "cineloom/ui/dialogs/EditingDialog.h"

#include "library/Foundation/CineloomException.h"
#include "library/Foundation/ui/QuickDrawUtilities.h"
#include "hitoolbox/Appearance.h"
#include "toolbox/FixMath.h"

#include <algorithm>
#include <new>

namespace {

// The theme's small horizontal slider over the track, without a thumb.
ThemeTrackDrawInfo TrackInfo(const Rect& bounds, long minimum, long maximum, long value,
                             ThemeTrackAttributes attributes) {
    ThemeTrackDrawInfo info{};
    info.kind = kThemeSmallSlider;
    info.bounds = bounds;
    info.min = SInt32(minimum);
    info.max = SInt32(maximum);
    info.value = SInt32(value);
    info.attributes = attributes;
    info.enableState = kThemeTrackActive;
    info.trackInfo.slider.thumbDir = 0;
    info.trackInfo.slider.pressState = 0;
    return info;
}

// The bounding box of the theme's thumb at the value; throws the theme's failure.
Rect ThumbBox(ThemeTrackDrawInfo info, long value) {
    // The info is passed by value, so one prepared track can serve for both thumbs.
    info.value = SInt32(value);
    RgnHandle region = NewRgn();
    if (!region)
        throw CineloomException(memFullErr, nullptr);
    const OSStatus err = GetThemeTrackThumbRgn(&info, region);
    Rect box{};
    if (err == noErr)
        GetRegionBounds(region, &box);
    // The region is disposed of before the status is looked at, so the throw below cannot leak it.
    DisposeRgn(region);
    if (err != noErr)
        throw CineloomException(err, nullptr);
    return box;
}

} // namespace

DoubleSliderView::DoubleSliderView(WindowRef window, long controlID, unsigned long trackingTicks)
    : UserView(window, controlID, nullptr, kCNLDoubleSliderActivePict),
      fTrackingTicks(trackingTicks) {}

DoubleSliderView::~DoubleSliderView() {
    // The control holds the address of fThumbs, a member that dies with this view, so it has to
    // let go of it first.
    if (fControl)
        SetControlItemSource(fControl, nullptr);
    // The handler calls through the UPP with this view as its data, so it is removed before the
    // UPP and the pictures go.
    if (fEventHandler)
        RemoveEventHandler(fEventHandler);
    DisposeEventHandlerUPP(fEventHandlerUPP);
    delete fLowThumb;
    delete fHighThumb;
}

void DoubleSliderView::Init() {
    UserView::Init();
    // The nothrow form leaves null on failure, so one check below covers all three objects.
    // Whatever was made before a throw stays in the fields for the destructor.
    fLowThumb = new (std::nothrow) QDPicture(kCNLDoubleSliderLowThumbPict);
    fHighThumb = new (std::nothrow) QDPicture(kCNLDoubleSliderHighThumbPict);
    fEventHandlerUPP = NewEventHandlerUPP(DoubleSliderViewEventHandler);
    if (!fLowThumb || !fHighThumb || !fEventHandlerUPP)
        throw CineloomException(memFullErr, nullptr);
    const EventTypeSpec click{kEventClassControl, kEventControlClick};
    const OSStatus err = InstallEventHandler(GetWindowEventTarget(fWindow), fEventHandlerUPP, 1,
                                             &click, this, &fEventHandler);
    if (err != noErr)
        throw CineloomException(err, nullptr);
    SetControlItemSource(fControl, &fThumbs);
}

std::vector<ControlItem> DoubleSliderView::Thumbs::Items() {
    Rect low{}, high{};
    fView.GetThumbsBounds(&low, &high);
    auto thumb = [this](const char* name, const Rect& bounds, long value) {
        ControlItem it;
        it.name = name;
        it.bounds = bounds;
        it.adjustable = true;
        it.value = fView.ValueText(value);
        it.number = fView.ValueNumber(value);
        it.minimum = fView.ValueNumber(fView.fMinimum);
        it.maximum = fView.ValueNumber(fView.fMaximum);
        return it;
    };
    // The order is fixed: StepItem takes index 0 for the low thumb and any other index for the
    // high one.
    return {thumb("Start", low, fView.fLowValue), thumb("End", high, fView.fHighValue)};
}

void DoubleSliderView::StepThumb(bool low, int steps) {
    // A range of 2500 steps by 25; a range of 30 would give 0 and is raised to 1, so that a key
    // press still moves the thumb.
    const long step = std::max(1L, (fMaximum - fMinimum) / 100);
    const long before = low ? fLowValue : fHighValue;
    UpdateThumbs(kMouseTrackingMouseDown, before);
    if (low)
        SetLowValue(before + steps * step, true);
    else
        SetHighValue(before + steps * step, true);
    // The value is read again because the setter may have clamped it to the range or the gap.
    UpdateThumbs(kMouseTrackingMouseUp, low ? fLowValue : fHighValue);
    UInt32 command = 0;
    if (GetControlCommandID(fControl, &command) == noErr && command != 0)
        SendCommandToWindow(fWindow, command);
    ControlItemsChanged(fControl);
}

void DoubleSliderView::Activate() {
    UserView::Activate();
    SetPictureID(kCNLDoubleSliderActivePict);
}

void DoubleSliderView::Deactivate() {
    SetPictureID(kCNLDoubleSliderInactivePict);
    UserView::Deactivate();
}

// Does nothing here; a subclass overrides it to follow a drag as it happens.
void DoubleSliderView::UpdateThumbs(unsigned short, long) {}

void DoubleSliderView::GetMargin(short& left, short& right) const {
    left = fLeftMargin;
    right = fRightMargin;
}

void DoubleSliderView::Redraw(bool redraw) {
    if (redraw)
        InvalidateContents();
}

void DoubleSliderView::SetMinValue(long value, bool redraw) {
    fMinimum = value;
    // Both values are carried along by a rising minimum: with 10 and 15, a minimum of 20 makes
    // both 20.
    if (fLowValue < value)
        fLowValue = value;
    if (fHighValue < value)
        fHighValue = value;
    Redraw(redraw);
}

void DoubleSliderView::SetMaxValue(long value, bool redraw) {
    fMaximum = value;
    if (fLowValue > value)
        fLowValue = value;
    if (fHighValue > value)
        fHighValue = value;
    Redraw(redraw);
}

// Clamps to the range, then stops at the high value, then makes room for the gap. With a range of
// 0 to 100, a gap of 10 and a high value of 50, asking for 45 gives 40. With a high value of 5 the
// low one would land on -5, so the pair becomes 0 and 10.
void DoubleSliderView::SetLowValue(long value, bool redraw) {
    long c = value < fMinimum ? fMinimum : value;
    if (c > fMaximum)
        c = fMaximum;
    fLowValue = c < fHighValue ? c : fHighValue;
    if (fHighValue - fLowValue < fGap) {
        fLowValue = fHighValue - fGap;
        if (fLowValue < fMinimum) {
            // The high thumb is pushed up instead.
            fLowValue = fMinimum;
            fHighValue = fMinimum + fGap;
        }
    }
    Redraw(redraw);
}

// The mirror image of SetLowValue. With a range of 0 to 100, a gap of 10 and a low value of 50,
// asking for 55 gives 60. With a low value of 95, asking for 97 would need 105, so the pair
// becomes 90 and 100.
void DoubleSliderView::SetHighValue(long value, bool redraw) {
    long c = value < fMinimum ? fMinimum : value;
    if (c > fMaximum)
        c = fMaximum;
    fHighValue = c > fLowValue ? c : fLowValue;
    if (fHighValue - fLowValue < fGap) {
        fHighValue = fLowValue + fGap;
        if (fHighValue > fMaximum) {
            // The low thumb is pushed down instead.
            fHighValue = fMaximum;
            fLowValue = fMaximum - fGap;
        }
    }
    Redraw(redraw);
}

void DoubleSliderView::SetGapValue(long gap, bool redraw) {
    fGap = gap;
    if (fHighValue - fLowValue < gap) {
        // The high value gives way first, the low one when there is no room above. In a range of 0
        // to 100 with a gap of 10, 40 and 45 become 40 and 50, while 95 and 98 become 88 and 98.
        if (fLowValue + gap <= fMaximum)
            fHighValue = fLowValue + gap;
        else if (fHighValue - gap >= fMinimum)
            fLowValue = fHighValue - gap;
    }
    Redraw(redraw);
}

void DoubleSliderView::SetMargin(short left, short right, bool redraw) {
    fLeftMargin = left;
    fRightMargin = right;
    Redraw(redraw);
}

void DoubleSliderView::GetSliderBounds(Rect* bounds) const {
    *bounds = GetViewBounds();
    bounds->left = short(bounds->left + fLeftMargin);
    bounds->right = short(bounds->right - fRightMargin);
}

void DoubleSliderView::GetThumbsBounds(Rect* low, Rect* high) const {
    const Rect lowFrame = fLowThumb ? fLowThumb->GetFrame() : Rect{};
    const Rect highFrame = fHighThumb ? fHighThumb->GetFrame() : Rect{};
    const short w1 = short(lowFrame.right - lowFrame.left), h1 = short(lowFrame.bottom - lowFrame.top);
    const short w2 = short(highFrame.right - highFrame.left), h2 = short(highFrame.bottom - highFrame.top);
    Rect bounds{};
    GetSliderBounds(&bounds);
    // The bar handed to the theme is wider than the track by half a thumb picture at each end: a
    // track from 20 to 220 with pictures 12 wide becomes 14 to 226.
    bounds.left = short(bounds.left - w1 / 2);
    bounds.right = short(bounds.right + w2 / 2);
    const ThemeTrackDrawInfo info = TrackInfo(bounds, fMinimum, fMaximum, 0,
                                              kThemeTrackHorizontal | kThemeTrackShowThumb);
    // Takes the centre of the theme's own thumb as the position of the value and puts one edge of
    // the picture there. With the centre at 100 and a picture 12 wide, the low thumb covers 88 to
    // 100 and the high one 100 to 112.
    auto place = [&](long value, short w, short h, bool leftOfValue) {
        Rect r{};
        const Rect box = ThumbBox(info, value);
        // The empty rectangle can't be hit by a click and makes DrawContents skip the picture,
        // which may be null.
        if (EmptyRect(&box) || w <= 0 || h <= 0)
            return r;
        const short ch = short((box.left + box.right) / 2);
        const short cv = short((box.top + box.bottom) / 2);
        r.left = leftOfValue ? short(ch - w) : ch;
        r.right = short(r.left + w);
        r.top = short(cv - h / 2);
        r.bottom = short(r.top + h);
        return r;
    };
    if (low)
        *low = place(fLowValue, w1, h1, true);
    if (high)
        *high = place(fHighValue, w2, h2, false);
}

long DoubleSliderView::ValueAt(short h, long current) const {
    Rect track{};
    GetSliderBounds(&track);
    const double width = double(track.right) - double(track.left);
    if (width <= 0.0)
        return current;
    // With a track from 20 to 220 and a range of 0 to 1000, h = 70 gives 1000 * 50 / 200 = 250. A
    // position beyond the track gives a value beyond the range, which the setters clamp.
    const double share = (double(fMaximum) - double(fMinimum)) * (double(h) - double(track.left)) / width;
    return fMinimum + roundtol(share);
}

void DoubleSliderView::DrawContents() {
    UserView::DrawContents();
    QDSetCurrentPort port(GetWindowPort(fWindow), nullptr);
    QDViewCoordinator origin(nullptr, 0, 0);
    Rect track{};
    GetSliderBounds(&track);
    // The track is drawn without the theme's thumb; the selection and the two pictures are painted
    // over it, in that order.
    ThemeTrackDrawInfo info = TrackInfo(track, fMinimum, fMaximum, 0, kThemeTrackHorizontal);
    info.enableState = IsActive() ? kThemeTrackActive : kThemeTrackDisabled;
    DrawThemeTrack(&info, nullptr, nullptr, 0);
    Rect low{}, high{};
    GetThumbsBounds(&low, &high);
    Rect drag{};
    if (GetThemeTrackDragRect(&info, &drag) == noErr) {
        // Only the height comes from the theme, less a pixel above and below; the sides are the
        // inner edges of the thumbs. Equal values make these meet, and nothing is painted.
        drag.top = short(drag.top + 1);
        drag.bottom = short(drag.bottom - 1);
        drag.left = low.right;
        drag.right = high.left;
        if (!EmptyRect(&drag)) {
            QDSetColor colour(&kCNLDoubleSliderSelectionColor, nullptr);
            PaintRect(&drag);
        }
    }
    if (!EmptyRect(&low))
        fLowThumb->Draw(low.left, low.top, nullptr);
    if (!EmptyRect(&high))
        fHighThumb->Draw(high.left, high.top, nullptr);
}

OSStatus DoubleSliderView::TrackClick(EventRef event) {
    QDSetPortAndThemeBrush port(fWindow, kThemeBrushMovableModalBackground);
    QDViewCoordinator origin(nullptr, 0, 0);
    Point where{};
    const OSStatus err = GetEventParameter(event, kEventParamMouseLocation, typeQDPoint, nullptr,
                                           sizeof where, nullptr, &where);
    if (err != noErr)
        throw CineloomException(err, nullptr);
    // The event gives the mouse in global coordinates; the conversion relies on the window's port
    // having been set above.
    GlobalToLocal(&where);
    Rect low{}, high{};
    GetThumbsBounds(&low, &high);
    bool lowThumb = false;
    if (PtInRect(where, &low))
        lowThumb = true;
    else if (!PtInRect(where, &high))
        return eventNotHandledErr;
    auto tracked = [&] { return lowThumb ? fLowValue : fHighValue; };
    UpdateThumbs(kMouseTrackingMouseDown, tracked());
    MouseTrackingResult result = 0;
    while (result != kMouseTrackingMouseUp) {
        // With a timeout the call also returns while the mouse rests, so 6 ticks give an update
        // every 0.1 seconds. Without one it waits for the mouse to do something.
        if (fTrackingTicks != 0)
            TrackMouseLocationWithOptions(GetWindowPort(fWindow), 0, double(fTrackingTicks) / 60.0,
                                          &where, nullptr, &result);
        else
            TrackMouseLocation(GetWindowPort(fWindow), &where, &result);
        if (result != kMouseTrackingMouseDragged && result != kMouseTrackingTimedOut)
            continue;
        const long value = ValueAt(where.h, tracked());
        // No invalidation is asked for, because this loop keeps control until the button is
        // released and draws the view directly.
        if (lowThumb)
            SetLowValue(value, false);
        else
            SetHighValue(value, false);
        UpdateThumbs(result, tracked());
        DrawContents();
    }
    UpdateThumbs(kMouseTrackingMouseUp, tracked());
    UInt32 command = 0;
    // The command goes out once, after the last change, so its receiver reads the final values.
    if (GetControlCommandID(fControl, &command) == noErr && command != 0)
        SendCommandToWindow(fWindow, command);
    return noErr;
}

OSStatus DoubleSliderView::DoubleSliderViewEventHandler(EventHandlerCallRef, EventRef event,
                                                        void* data) {
    auto* view = static_cast<DoubleSliderView*>(data);
    return RunDialogHandler(view->fWindow, [&] { return view->TrackClick(event); });
}
