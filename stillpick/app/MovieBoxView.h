// One movie with the standard movie controller in a user pane of the main window: the movie
// fills the pane and the controller's bar hangs below it. The view owns the controller, idles
// it on the timer centre's ticks, routes clicks and keys to it and follows the pane's bounds;
// a time view, when it has one, shows the current time and the duration. Options fixed at
// construction: sound off, bar visible, keys and clicks to the controller, and when the pane's
// command goes to the window.
#pragma once

#include "stillpick/app/MovieTimeView.h"

#include "library/UserInterface/UserView.h"
#include "hitoolbox/CarbonEvents.h"
#include "quicktime/MovieController.h"
#include "quicktime/Movies.h"

class MovieBoxView : public UserView {
public:
    MovieBoxView(WindowRef window, UInt32 paneID, UInt32 timeViewID, bool muteSound, bool controllerVisible,
                 bool keysEnabled, bool clickEnabled, bool commandOnIdle, bool commandOnClick);
    ~MovieBoxView() override;
    MovieBoxView(const MovieBoxView&) = delete;
    MovieBoxView& operator=(const MovieBoxView&) = delete;

    // Throws StillpickException with a failed installation's status, -108 without a time view.
    void Init() override;
    void Activate() override;
    void Deactivate() override;
    void DrawContents() override;

    // The movie shown (null: none), not owned, at the time, playing or not.
    void SetMovie(Movie movie, double startSeconds, bool play);
    Movie GetMovie() const { return fMovie; }
    MovieController GetController() const { return fMovieController; }
    MovieTimeView* GetTimeView() const { return fTimeView; }
    // Now, without changing the option that the next SetMovie applies.
    void SetControllerVisible(unsigned char visible);
    // Throws StillpickException with "MovieBoxView::IsMoviePlaying()".
    bool IsMoviePlaying() const;
    void StopPlaying();
    double GetCurrentTime() const;
    void SetCurrentTime(double seconds);
    double GetDuration() const;
    Rect GetTimeSliderBounds() const;
    void UpdateInformationBox();

    // Toolbox entry points bound to the view; nothing thrown leaves them.
    static OSErr MovieBoxViewUncoverProc(Movie movie, RgnHandle region, long refCon);
    static OSStatus MovieBoxViewEventHandler(EventHandlerCallRef call, EventRef event, void* view);
    static Boolean MovieBoxViewActionFilter(MovieController controller, short action, void* params, long refCon);
    static void MovieBoxViewNotificationCallback(const void* owner, unsigned long code);

private:
    OSStatus HandleEvent(EventHandlerCallRef call, EventRef event);
    void SendPaneCommand();
    void PlayAtRateZero();

    Movie fMovie = nullptr;
    MovieController fMovieController = nullptr;
    UInt32 fTimeViewID;
    MovieTimeView* fTimeView = nullptr;
    bool fMuteSound;
    bool fControllerVisible;
    bool fKeysEnabled;
    bool fClickEnabled;
    bool fCommandOnIdle;
    bool fCommandOnClick;
    MovieRgnCoverUPP fUncoverUPP = nullptr;
    EventHandlerUPP fEventHandlerUPP = nullptr;
    MCActionFilterWithRefConUPP fActionFilterUPP = nullptr;
    // Kept so the destructor removes them: the window and the pane outlive the view.
    EventHandlerRef fWindowHandler = nullptr;
    EventHandlerRef fPaneHandler = nullptr;
};
