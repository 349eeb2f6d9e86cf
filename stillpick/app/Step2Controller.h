// Step 2: the thumbnail grid of the still list. The controller owns the grid and follows the
// step being shown or hidden.
#pragma once

#include "stillpick/app/ThumbnailView.h"

#include "library/UserInterface/UserView.h"

// Step 2's pane: a rounded frame around the grid under a title band that reads how many of the
// listed stills are checked, redrawn whenever the still list or a check mark changes.
class Step2RightView : public UserView {
public:
    Step2RightView(StillpickModel* model, WindowRef window, long paneID);
    ~Step2RightView() override;

    void Init() override;
    void DrawContents() override;
    void Show();
    void Hide();

    static void Step2RightViewNotificationCallback(const void* owner, unsigned long code);

private:
    StillpickModel* fModel;
};

class Step2Controller {
public:
    Step2Controller(StillpickModel* model, ThumbnailModel* thumbnails, WindowRef window);
    virtual ~Step2Controller() = default;
    Step2Controller(const Step2Controller&) = delete;
    Step2Controller& operator=(const Step2Controller&) = delete;

    virtual void Init();
    void Show();
    void Hide();
    // The preview box's mode of the movie controller; the preview box is not part of the
    // window yet, so there is nothing to switch.
    void SetMCPreviewMode(bool) {}
    ThumbnailView* GetThumbnailView() { return &fThumbnailView; }
    Step2RightView* GetRightView() { return &fRightView; }

private:
    Step2RightView fRightView;
    ThumbnailView fThumbnailView;
};
