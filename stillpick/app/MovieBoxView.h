// The movie box of Stillpick's main window: the shared movie pane, with a time view when it has
// one (the current time and the duration). Options fixed at construction: sound off, bar
// visible, keys and clicks to the controller, and when the pane's command goes to the window.
#pragma once

#include "stillpick/app/MovieTimeView.h"

#include "library/UserInterface/MoviePaneView.h"

class MovieBoxView : public MoviePaneView {
public:
    MovieBoxView(WindowRef window, UInt32 paneID, UInt32 timeViewID, bool muteSound, bool controllerVisible,
                 bool keysEnabled, bool clickEnabled, bool commandOnIdle, bool commandOnClick);
    ~MovieBoxView() override;

    // Throws StillpickException with a failed installation's status, -108 without a time view.
    void Init() override;

    MovieTimeView* GetTimeView() const { return fTimeView; }
    // Now, without changing the option that the next SetMovie applies.
    void SetControllerVisible(unsigned char visible);
    // Throws StillpickException with "MovieBoxView::IsMoviePlaying()".
    bool IsMoviePlaying() const;

private:
    void ShowTimes(double seconds, double duration) override;
    void DeliverPaneCommand(UInt32 command) override;
    OSStatus ReportCurrentException() noexcept override;
    void ControllerMade() override;

    UInt32 fTimeViewID;
    MovieTimeView* fTimeView = nullptr;
    bool fControllerVisible;
};
