// A horizontal slider with two thumbs bracketing a range of integer values, dragged with the
// mouse. The setters keep minimum <= low <= high <= maximum and a gap between the two values
// (while the range is at least the gap wide), pushing the other thumb when one would cross it.
// The in thumb hangs to the left of its value and the out thumb to the right of its value, so
// the two pictures touch when the values are equal.
#pragma once

#include "library/UserInterface/UserView.h"

#include "hitoolbox/CarbonEvents.h"
#include "hitoolbox/ControlItems.h"

#include <string>

class QDPicture;

inline constexpr RGBColor kCNLDoubleSliderSelectionColor = {0xD3D3, 0xA8A8, 0x2626};

enum : short {
    kCNLDoubleSliderLowThumbPict = 2500,
    kCNLDoubleSliderHighThumbPict = 2501,
    kCNLDoubleSliderActivePict = 2502,
    kCNLDoubleSliderInactivePict = 2503,
};

class DoubleSliderView : public UserView {
public:
    // trackingTicks: a mouse resting that many ticks (1/60 s) during a drag counts as a move;
    // 0 never.
    DoubleSliderView(WindowRef window, long controlID, unsigned long trackingTicks);
    ~DoubleSliderView() override;

    // Throws CineloomException: -108 when a thumb picture cannot be made, the status of a
    // failing handler installation.
    void Init() override;
    void Activate() override;
    void Deactivate() override;
    void DrawContents() override;
    // Called during a drag with the tracking result (1 down, 2 up, 5 dragged, 8 timed out)
    // and the dragged thumb's value.
    virtual void UpdateThumbs(unsigned short part, long value);

    long GetMinValue() const { return fMinimum; }
    long GetMaxValue() const { return fMaximum; }
    long GetLowValue() const { return fLowValue; }
    long GetHighValue() const { return fHighValue; }
    long GetGapValue() const { return fGap; }
    void GetMargin(short& left, short& right) const;

    void SetMinValue(long value, bool redraw);
    void SetMaxValue(long value, bool redraw);
    void SetLowValue(long value, bool redraw);
    void SetHighValue(long value, bool redraw);
    void SetGapValue(long gap, bool redraw);
    void SetMargin(short left, short right, bool redraw);

    // The pane's bounds less the margins: where the values lie.
    void GetSliderBounds(Rect* bounds) const;
    // The window-local rectangles of the two thumbs (either may be null); a thumb without a
    // picture has an empty rectangle. Throws CineloomException when the theme fails.
    void GetThumbsBounds(Rect* low, Rect* high) const;

    // The value under the window-local horizontal position h on the track: the track's share of
    // the range, worked out in double so that a long range on a short bar cannot overflow; a
    // track of no width answers `current`.
    long ValueAt(short h, long current) const;

    // The Carbon event handler of the window's control clicks; nothing thrown leaves it.
    static OSStatus DoubleSliderViewEventHandler(EventHandlerCallRef call, EventRef event,
                                                 void* view);

    // The thumbs from the keyboard: a step is a hundredth of the range (at least 1), taken as
    // a drag of that thumb to the new value would be.
    void StepThumb(bool low, int steps);
    // A value as a listener hears it, in words and as a number (a time in seconds).
    virtual std::string ValueText(long value) const { return std::to_string(value); }
    virtual double ValueNumber(long value) const { return double(value); }

private:
    OSStatus TrackClick(EventRef event);
    void Redraw(bool redraw);

    long fMinimum = 0;
    long fMaximum = 100;
    long fLowValue = 0;
    long fHighValue = 100;
    long fGap = 0;
    QDPicture* fLowThumb = nullptr;
    QDPicture* fHighThumb = nullptr;
    short fLeftMargin = 0;
    short fRightMargin = 0;
    unsigned long fTrackingTicks;
    EventHandlerUPP fEventHandlerUPP = nullptr;
    EventHandlerRef fEventHandler = nullptr;
    // The two thumbs told to the keyboard and screen readers.
    struct Thumbs : ControlItemSource {
        explicit Thumbs(DoubleSliderView& view) : fView(view) {}
        std::vector<ControlItem> Items() override;
        void SelectItem(size_t, bool) override {}
        void StepItem(size_t index, int steps) override { fView.StepThumb(index == 0, steps); }
        DoubleSliderView& fView;
    } fThumbs{*this};
};
