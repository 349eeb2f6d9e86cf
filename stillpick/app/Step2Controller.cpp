#include "Step2Controller.h"

Step2Controller::Step2Controller(StillpickModel* model, ThumbnailModel* thumbnails, WindowRef window)
    : fThumbnailView(model, thumbnails, window, &kSPQColorWhite) {}

void Step2Controller::Init() { fThumbnailView.Init(); }

void Step2Controller::Show() {
    fThumbnailView.EnableTimer(true);
    fThumbnailView.SetupWindowEventHandler();
    fThumbnailView.AdjustLayout();
    fThumbnailView.InvalidateContents();
}

void Step2Controller::Hide() {
    fThumbnailView.EnableTimer(false);
    fThumbnailView.RemoveWindowEventHandler();
}
