// Step 2: the thumbnail grid of the still list. The controller owns the grid and follows the
// step being shown or hidden.
#pragma once

#include "ThumbnailView.h"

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

private:
    ThumbnailView fThumbnailView;
};
