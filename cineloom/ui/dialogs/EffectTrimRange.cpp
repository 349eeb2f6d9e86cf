/*
 * Clamps each new in or out point to the movie and, when less than the gap would be left, sets
 * that point back from the other one, shifting the other one too only at an end of the movie.
 */
#include "ui/dialogs/EffectTrimRange.h"

#include "toolbox/FixMath.h"

#include <algorithm>

namespace {
constexpr long kGap = 5000;  // half a second
}

void EffectTrimRange::MovieChanged() {
    fGap = kGap;
    fMinimum = 0;
    fMaximum = roundtol((fMovieBox ? fMovieBox->GetDuration() : 0.0) * 10000.0);
    fLow = fMinimum;
    fHigh = fMaximum;
}

void EffectTrimRange::GetInOutPoint(double& in, double& out) const {
    in = fLow / 10000.0;
    out = fHigh / 10000.0;
}

void EffectTrimRange::SetInOutPoint(double in, double out) {
    SetLowValue(roundtol(in * 10000.0));
    SetHighValue(roundtol(out * 10000.0));
}

void EffectTrimRange::SetLowValue(long value) {
    const long c = std::min(std::max(value, fMinimum), fMaximum);
    fLow = std::min(c, fHigh);
    // With the high value at 100000, a request for 98000 leaves only 2000 units, under the gap of
    // 5000, so the low value becomes 95000.
    if (fHigh - fLow < fGap) {
        fLow = fHigh - fGap;
        if (fLow < fMinimum) {
            fLow = fMinimum;
            fHigh = fMinimum + fGap;
        }
    }
}

void EffectTrimRange::SetHighValue(long value) {
    const long c = std::min(std::max(value, fMinimum), fMaximum);
    fHigh = std::max(c, fLow);
    if (fHigh - fLow < fGap) {
        fHigh = fLow + fGap;
        if (fHigh > fMaximum) {
            fHigh = fMaximum;
            fLow = fMaximum - fGap;
        }
    }
}
