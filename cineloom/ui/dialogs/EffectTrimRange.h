// The in and out points under the effect and text dialogs' previews, kept in 1/10000 s over the
// movie in the movie box with half a second between them at least. It keeps the values as the
// trimming bar does (its setters' clamping and pushing), without drawing or dragging: the
// dialogs read and write the range through it and tell it when the movie box's movie changes.
#pragma once

#include "ui/dialogs/MovieBoxView.h"

class EffectTrimRange {
public:
    EffectTrimRange(WindowRef window, long controlID, MovieBoxView* movieBox)
        : fWindow(window), fControlID(controlID), fMovieBox(movieBox) {}
    EffectTrimRange(const EffectTrimRange&) = delete;
    EffectTrimRange& operator=(const EffectTrimRange&) = delete;
    virtual ~EffectTrimRange() = default;

    virtual void Init() { MovieChanged(); }
    // The whole movie of the movie box selected (none: 0 .. 0).
    void MovieChanged();
    // In seconds.
    void GetInOutPoint(double& in, double& out) const;
    void SetInOutPoint(double in, double out);

    long GetMinValue() const { return fMinimum; }
    long GetMaxValue() const { return fMaximum; }
    long GetLowValue() const { return fLow; }
    long GetHighValue() const { return fHigh; }
    void SetLowValue(long value);
    void SetHighValue(long value);

private:
    WindowRef fWindow;
    long fControlID;
    MovieBoxView* fMovieBox;
    long fMinimum = 0;
    long fMaximum = 100;
    long fLow = 0;
    long fHigh = 100;
    long fGap = 0;
};
