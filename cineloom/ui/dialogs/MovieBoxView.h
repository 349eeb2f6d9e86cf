// The movie box of the movie editor's dialogs: the shared movie pane (the controller's bar hangs
// 16 pixels below it) with an optional info box strip that shows the times and the item's marks.
// The dialog owns the movie; the view owns the controller.
//
// Options fixed at construction: silent playback, keyboard control of the controller, and the
// two moments the pane's command (the command ID the nib gives the pane) goes to the dialog:
// on every idle or jump while the movie stands still, or before a click in the box reaches the
// controller.
#pragma once

#include "cineloom/ui/dialogs/MovieInfoBoxView.h"
#include "library/UserInterface/MoviePaneView.h"

class MovieBoxView : public MoviePaneView {
public:
    MovieBoxView(WindowRef window, unsigned long paneID, unsigned long infoBoxID, bool silent,
                 bool keysEnabled, bool commandWhenStopped, bool commandOnClick);
    ~MovieBoxView() override;

    // Throws CineloomException with the status of a failed installation, -108 when the info
    // box cannot be made.
    void Init() override;
    void DrawContents() override;

    MovieInfoBoxView* GetInfoBox() const { return fInfoBox; }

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

private:
    void ShowTimes(double seconds, double duration) override;
    void DeliverPaneCommand(UInt32 command) override;
    OSStatus ReportCurrentException() noexcept override;
    void ControllerReady() override;

    unsigned long fInfoBoxID;
    MovieInfoBoxView* fInfoBox = nullptr;
};
