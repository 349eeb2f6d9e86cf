// One movie with the standard movie controller in a user pane of a window: the movie fills the
// pane and the controller's bar hangs 16 pixels below it. The view owns the controller, idles it
// on the timer centre's ticks, routes clicks and keys to it and follows the pane's bounds. The
// window's owner owns the movie.
//
// Both movie programs' movie boxes are this view; what differs between them stays in their own
// subclass: the strip that shows the times, the way the pane's command travels, how a failure in
// a callback is shown, and what happens around a newly made controller and an empty box.
#pragma once

#include "library/Foundation/TimerCenter.h"
#include "library/UserInterface/UserView.h"

#include "hitoolbox/CarbonEvents.h"
#include "quicktime/MovieController.h"
#include "quicktime/Movies.h"

class MoviePaneView : public UserView {
public:
    // Options fixed at construction.
    struct Options {
        // Volume 0 and no speaker button.
        bool muteSound = false;
        bool keysEnabled = false;
        bool clickEnabled = true;
        // The pane's command goes to the window on every idle or jump while the movie stands
        // still, or before a click in the box reaches the controller.
        bool commandOnIdle = false;
        bool commandOnClick = false;
    };

    MoviePaneView(WindowRef window, UInt32 paneID, const RGBColor* background, TimerCenter& timerCenter,
                  const Options& options);
    ~MoviePaneView() override;

    // Throws FoundationException with the status of a failed installation.
    void Init() override;
    void Activate() override;
    void Deactivate() override;
    void DrawContents() override;

    // The movie shown (null: none), not owned, at the time, playing or not.
    void SetMovie(Movie movie, double startSeconds, bool play);
    Movie GetMovie() const { return fMovie; }
    MovieController GetController() const { return fController; }
    double GetDuration() const;
    double GetCurrentTime() const;
    void SetCurrentTime(double seconds);
    void StopPlaying();
    Rect GetTimeSliderBounds() const;
    // Feeds the subclass's time strip from the controller.
    void UpdateInformationBox();

    // Toolbox entry points bound to the view; nothing thrown leaves them.
    static OSErr MovieBoxViewUncoverProc(Movie movie, RgnHandle region, long refCon);
    static OSStatus MovieBoxViewEventHandler(EventHandlerCallRef call, EventRef event, void* view);
    static Boolean MovieBoxViewActionFilter(MovieController controller, short action, void* params, long refCon);
    static void MovieBoxViewNotificationCallback(const void* owner, unsigned long code);

protected:
    // The pane and the controller's bar below it: where a click belongs to the controller.
    static Rect WithBar(Rect pane);

    // The current time and the duration, for the subclass's strip; a pane without one ignores
    // them.
    virtual void ShowTimes(double, double) {}
    // Sends the pane's command (non-zero) on its way.
    virtual void DeliverPaneCommand(UInt32 command) = 0;
    // Shows the exception being handled in the window; answers the status for an event handler.
    virtual OSStatus ReportCurrentException() noexcept = 0;
    // Right after SetMovie made the controller, before it goes to the start time.
    virtual void ControllerMade() {}
    // After SetMovie set the controller's options, before it prerolls.
    virtual void ControllerReady() {}

    Movie fMovie = nullptr;
    MovieController fController = nullptr;

private:
    void SendPaneCommand();
    OSStatus HandleEvent(EventHandlerCallRef call, EventRef event);
    void PlayAtRateZero();

    TimerCenter& fTimerCenter;
    const Options fOptions;
    MovieRgnCoverUPP fUncoverProc = nullptr;
    EventHandlerUPP fEventHandler = nullptr;
    MCActionFilterWithRefConUPP fActionFilter = nullptr;
    // Kept so the destructor removes them: the window and the pane outlive the view.
    EventHandlerRef fWindowHandler = nullptr;
    EventHandlerRef fBoundsHandler = nullptr;
};
