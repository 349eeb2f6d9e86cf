/*
 * Turns the two thumbs of a double slider into an in and an out time over the movie in a movie
 * box. MovieChanged sets the range and the margins from the box, the in/out methods convert
 * between seconds and slider units, and UpdateThumbs moves the movie to the thumb at chosen
 * moments of a mouse track. The box is borrowed and may be null, in which case the bar has a zero
 * range and seeks nothing.
 */
#include "cineloom/ui/dialogs/TrimmingBarView.h"

#include <cstdio>

#include "cineloom/ui/dialogs/MovieBoxView.h"

#include "library/Foundation/ui/QuickDrawUtilities.h"
#include "hitoolbox/ControlItems.h"
#include "hitoolbox/MacWindows.h"
#include "toolbox/FixMath.h"

#include <cmath>

namespace {

// Slider values are whole numbers, so 2.5 s is held as 25000.
constexpr double kUnitsPerSecond = 10000.0;
// Half a second: the shortest range a bar selects.
constexpr long kTrimGap = 5000;
// Ticks a resting mouse waits before the movie follows it.
constexpr unsigned long kTrimTrackingTicks = 30;

} // namespace

TrimmingBarView::TrimmingBarView(WindowRef window, long controlID, MovieBoxView* movieBox)
    : DoubleSliderView(window, controlID, kTrimTrackingTicks), fMovieBox(movieBox) {}

void TrimmingBarView::Init() {
    DoubleSliderView::Init();
    // A list of its ends for a screen reader, which shows no words to name it by.
    SetControlAccessibleName(fControl, CFSTR("Trimming bar"));
    MovieChanged();
}

void TrimmingBarView::MovieChanged() {
    QDSetCurrentPort port(GetWindowPort(fWindow), nullptr);
    QDViewCoordinator origin(nullptr, 0, 0);
    const double duration = fMovieBox && fMovieBox->GetMovie() ? fMovieBox->GetDuration() : 0.0;
    SetGapValue(kTrimGap, false);
    SetMinValue(0, false);
    SetMaxValue(roundtol(duration * kUnitsPerSecond), false);
    SetLowValue(GetMinValue(), false);
    SetHighValue(GetMaxValue(), false);
    if (!fMovieBox)
        return;
    const Rect slider = fMovieBox->GetTimeSliderBounds();
    if (EmptyRect(&slider))
        return;
    const Rect pane = GetViewBounds();
    // Margins are measured from the pane's edges: a pane from 20 to 260 with a slider from 40 to
    // 220 gives 19 and 39.
    SetMargin(short(slider.left - pane.left - 1), short(pane.right - slider.right - 1), true);
}

void TrimmingBarView::GetInOutPoint(double& in, double& out) const {
    in = double(GetLowValue()) / kUnitsPerSecond;
    out = double(GetHighValue()) / kUnitsPerSecond;
}

void TrimmingBarView::SetInOutPoint(double in, double out) {
    // Each setter clamps against the other value as it stands: the in point first.
    SetLowValue(roundtol(in * kUnitsPerSecond), true);
    SetHighValue(roundtol(out * kUnitsPerSecond), true);
}

void TrimmingBarView::UpdateThumbs(unsigned short part, long value) {
    const double t = double(value) / kUnitsPerSecond;
    // Ten units are a millisecond, so a move from 25000 to 25005 does not seek again.
    const bool differs = std::fabs(t - fLastTrackedTime) >= 0.001;
    switch (part) {
    case kMouseTrackingMouseDown:
        if (differs && fMovieBox)
            fMovieBox->SetCurrentTime(t);
        fLastTrackedTime = t;
        break;
    case kMouseTrackingTimedOut:
        if (differs) {
            if (fMovieBox)
                fMovieBox->SetCurrentTime(t);
            fLastTrackedTime = t;
        }
        break;
    case kMouseTrackingMouseUp:
        if (differs && fMovieBox)
            fMovieBox->SetCurrentTime(t);
        // No slider time is near -1, so the next press always seeks, even on the same spot.
        fLastTrackedTime = -1.0;
        break;
    default:
        break;
    }
}

double TrimmingBarView::ValueNumber(long value) const { return double(value) / kUnitsPerSecond; }

std::string TrimmingBarView::ValueText(long value) const {
    char text[32];
    // 25000 reads as "2.50 seconds".
    std::snprintf(text, sizeof text, "%.2f seconds", double(value) / kUnitsPerSecond);
    return text;
}
