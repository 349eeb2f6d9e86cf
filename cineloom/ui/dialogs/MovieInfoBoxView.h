// The strip under a dialog's movie box: current time and duration on one line, and the marks of
// the item being edited packed from its right end. Only MovieBoxView makes one.
#pragma once

#include "library/Foundation/ui/QuickDrawUtilities.h"
#include "library/UserInterface/UserView.h"

#include <string>

class MovieInfoBoxView : public UserView {
public:
    MovieInfoBoxView(WindowRef window, unsigned long paneID);
    ~MovieInfoBoxView() override;

    void Activate() override;
    void Deactivate() override;
    void DrawContents() override;

    void GetTimeInformation(double& currentTime, double& duration) const;
    // Makes the text and draws it at once; nothing when the times (within a millisecond) and
    // the pane width are those of the last text.
    void SetTimeInformation(double currentTime, double duration);

    bool GetTextMark() const { return fTextMark != 0; }
    bool GetEffectMark() const { return fEffectMark != 0; }
    bool GetTrimmingMark() const { return fTrimmingMark != 0; }
    bool GetRotationMark() const { return fRotationMark != 0; }
    bool GetZoomMark() const { return fZoomMark != 0; }
    void SetTextMark(bool on) { SetMark(fTextMark, on); }
    void SetEffectMark(bool on) { SetMark(fEffectMark, on); }
    void SetTrimmingMark(bool on) { SetMark(fTrimmingMark, on); }
    void SetRotationMark(bool on) { SetMark(fRotationMark, on); }
    void SetZoomMark(bool on) { SetMark(fZoomMark, on); }

    // The strip's text for the times in a pane of the given width (a space first).
    static std::string MakeTimeText(double currentTime, double duration, short width);

private:
    void SetMark(long& mark, bool on);

    double fCurrentTime = -1.0;
    double fDuration = -1.0;
    short fShownWidth = -1;
    long fTextMark = false;
    long fEffectMark = false;
    long fTrimmingMark = false;
    long fRotationMark = false;
    long fZoomMark = false;
    QDPicture fTextPicture{2300};
    QDPicture fEffectPicture{2301};
    QDPicture fTrimPicture{2302};
    QDPicture fRotationPicture{2303};
    QDPicture fZoomPicture{2304};
};
