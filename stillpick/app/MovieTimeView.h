// The current time and the duration of a movie box's movie as one line, minutes and seconds with
// tenths, over an active or an inactive background picture. It redraws only when a value or
// the pane's width has changed, so the controller's idle can feed it.
#pragma once

#include "library/UserInterface/UserView.h"

#include <string>

class MovieTimeView : public UserView {
public:
    MovieTimeView(WindowRef window, UInt32 paneID);

    void Activate() override;
    void Deactivate() override;
    void DrawContents() override;

    // The values last shown; -1.0 before the first SetTimeInformation.
    void GetTimeInformation(double& current, double& duration) const;
    void SetTimeInformation(double current, double duration);
    // The line for the values in a pane of the width: the long form with tenths unless the
    // duration reaches 100 minutes in a pane of 180 pixels or less.
    static std::string MakeTimeText(double current, double duration, short width);

private:
    double fCurrentTime = -1.0;
    double fDuration = -1.0;
    SInt16 fLastWidth = -1;
};
