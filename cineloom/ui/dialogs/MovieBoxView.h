// One movie with its standard controller in a user pane of a dialog: the movie fills the pane,
// the controller's bar hangs 16 pixels below it. An optional info box strip shows the times and
// the item's marks. The dialog owns the movie; the view owns the controller.
//
// Options fixed at construction: silent playback, keyboard control of the controller, and the
// two moments the pane's command (the command ID the nib gives the pane) goes to the dialog:
// on every idle or jump while the movie stands still, or before a click in the box reaches the
// controller.
#pragma once

#include "cineloom/ui/dialogs/MovieInfoBoxView.h"

#include "hitoolbox/CarbonEvents.h"
#include "quicktime/MovieController.h"
#include "quicktime/Movies.h"

class MovieBoxView : public UserView {
public:
    MovieBoxView(WindowRef window, unsigned long paneID, unsigned long infoBoxID, bool silent,
                 bool keysEnabled, bool commandWhenStopped, bool commandOnClick);
    ~MovieBoxView() override;

    // Throws CineloomException with the status of a failed installation, -108 when the info
    // box cannot be made.
    void Init() override;
    void Activate() override;
    void Deactivate() override;
    void DrawContents() override;

    // Shows the movie (none leaves a black box) at the time, playing or not.
    void SetMovie(Movie movie, double time, bool play);
    Movie GetMovie() const { return fMovie; }
    MovieController GetController() const { return fController; }
    MovieInfoBoxView* GetInfoBox() const { return fInfoBox; }
    double GetDuration() const;
    double GetCurrentTime() const;
    void SetCurrentTime(double seconds);
    void StopPlaying();
    Rect GetTimeSliderBounds() const;

    void SetTextMark(bool on);
    void SetEffectMark(bool on);
    void SetTrimmingMark(bool on);
    void SetRotationMark(bool on);
    void SetZoomMark(bool on);
    bool GetTextMark() const { return fInfoBox && fInfoBox->GetTextMark(); }
    bool GetEffectMark() const { return fInfoBox && fInfoBox->GetEffectMark(); }
    bool GetTrimmingMark() const { return fInfoBox && fInfoBox->GetTrimmingMark(); }
    bool GetRotationMark() const { return fInfoBox && fInfoBox->GetRotationMark(); }
    bool GetZoomMark() const { return fInfoBox && fInfoBox->GetZoomMark(); }
    void UpdateInformationBox();

    // Entry points of the toolbox and the movie toolbox; nothing thrown leaves them.
    static OSErr MovieBoxViewUncoverProc(Movie movie, RgnHandle region, long refCon);
    static Boolean MovieBoxViewActionFilter(MovieController controller, short action,
                                            void* params, long refCon);
    static void MovieBoxViewNotificationCallback(const void* owner, unsigned long code);
    static OSStatus MovieBoxViewEventHandler(EventHandlerCallRef call, EventRef event, void* view);

private:
    void SendPaneCommand();
    OSStatus HandleEvent(EventHandlerCallRef call, EventRef event);
    void StopController();

    Movie fMovie = nullptr;
    MovieController fController = nullptr;
    unsigned long fInfoBoxID;
    MovieInfoBoxView* fInfoBox = nullptr;
    long fSilent;
    long fKeysEnabled;
    long fCommandWhenStopped;
    long fCommandOnClick;
    MovieRgnCoverUPP fUncoverProc = nullptr;
    EventHandlerUPP fEventHandler = nullptr;
    MCActionFilterWithRefConUPP fActionFilter = nullptr;
    EventHandlerRef fWindowHandler = nullptr;
    EventHandlerRef fPaneHandler = nullptr;
    bool fObserving = false;
};
