// The in-point/out-point bar under a movie box: a double slider whose values are times in
// ten-thousandths of a second over the movie in the box, its track lined up with the movie
// controller's time slider. The movie follows a dragged thumb when the mouse rests for half a
// second and when it is released, not on every step of the drag.
#pragma once

#include "cineloom/ui/dialogs/DoubleSliderView.h"

class MovieBoxView;

class TrimmingBarView : public DoubleSliderView {
public:
    TrimmingBarView(WindowRef window, long controlID, MovieBoxView* movieBox);

    // DoubleSliderView::Init, then MovieChanged.
    void Init() override;
    // Re-reads the movie box: the whole movie selected, the track under the controller's time
    // slider. The owning dialog calls it after each change of the box's movie.
    void MovieChanged();
    // In seconds.
    void GetInOutPoint(double& in, double& out) const;
    void SetInOutPoint(double in, double out);
    void UpdateThumbs(unsigned short part, long value) override;
    std::string ValueText(long value) const override;
    double ValueNumber(long value) const override;

    double GetLastTrackedTime() const { return fLastTrackedTime; }

private:
    MovieBoxView* fMovieBox;
    double fLastTrackedTime = -1.0;
};
