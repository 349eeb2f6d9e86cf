/*
 * Builds the storyboard, placard and export controller of one window and passes the main window's
 * calls on to them. Selection queries, the stop call and the drop switch test for the storyboard
 * first, so they can be called before Init. The other forwarding calls use their view unchecked
 * and need Init to have made it.
 */
#include "cineloom/ui/app/Panes.h"

#include "cineloom/ui/app/MainWindow.h"

#include "cineloom/ui/export/ExportController.h"
#include "cineloom/ui/storyboard/PlacardView.h"
#include "cineloom/ui/storyboard/StoryBoardView.h"
#include "cineloom/engine/model/NotificationCodes.h"

#include "library/Foundation/NotificationCenter.h"

// Only stores the pointers, which this class never deletes; the views are made in Init.
MainWindowPanes::MainWindowPanes(MainWindow* owner, CineloomModel* model, MVModelCompExporter* exporter,
                                 WindowRef window)
    : fOwner(owner), fModel(model), fExporter(exporter), fWindow(window) {}

// Defined here, where the view classes are complete: the header only declares them, and unique_ptr
// needs the full type to delete its object.
MainWindowPanes::~MainWindowPanes() = default;

// The notification goes out last, since posted earlier it would precede the panes it is meant to
// fill.
void MainWindowPanes::Init() {
    // The pointer is set before the view's own Init runs, so the null checks below tell that the
    // view exists, not that it is ready.
    fStoryBoardView = std::make_unique<StoryBoardView>(fModel, fOwner, &kCNLStoryBoardBackgroundColor);
    fStoryBoardView->Init();
    fPlacardView = std::make_unique<PlacardView>(fModel, fWindow);
    fPlacardView->Init();
    fExportController = std::make_unique<ExportController>(fWindow, fModel, &fOwner->GetLumbra(), fExporter);
    fExportController->Init();
    // Fills the placard and the export pane's texts.
    gNotificationCenter.PostNotification(kCNLNotificationAll);
}

// Before the views are made (the window's first events) nothing is selected.
void MainWindowPanes::GetSelectItems(short& first, short& end) const {
    // Without a storyboard the caller gets [0, 0), an empty range, rather than unset values.
    first = end = 0;
    if (fStoryBoardView)
        fStoryBoardView->GetSelectItems(first, end);
}

void MainWindowPanes::GetSelectTransitions(short& first, short& end) const {
    first = end = 0;
    if (fStoryBoardView)
        fStoryBoardView->GetSelectTransitions(first, end);
}

void MainWindowPanes::GetSelectAudios(short& first, short& end, bool widen) const {
    first = end = 0;
    if (fStoryBoardView)
        fStoryBoardView->GetSelectAudios(first, end, widen);
}

// Unlike the queries above, selecting has no null check and must wait for Init.
void MainWindowPanes::SelectItems(short first, short end, bool notify, bool clearOther) {
    fStoryBoardView->SelectItems(first, end, notify, clearOther);
}

void MainWindowPanes::SelectAudios(short first, short end, bool notify, bool clearOther) {
    fStoryBoardView->SelectAudios(first, end, notify, clearOther);
}

void MainWindowPanes::SelectAll() { fStoryBoardView->SelectAll(); }
void MainWindowPanes::DeselectAll() { fStoryBoardView->DeselectAll(); }
bool MainWindowPanes::CanZoomIn() const { return fStoryBoardView->CanZoomIn(); }
bool MainWindowPanes::CanZoomOut() const { return fStoryBoardView->CanZoomOut(); }
void MainWindowPanes::ZoomIn() { fStoryBoardView->ZoomIn(); }
void MainWindowPanes::ZoomOut() { fStoryBoardView->ZoomOut(); }
void MainWindowPanes::StopAndCloseAllControllers() {
    if (fStoryBoardView)
        fStoryBoardView->StopAndCloseAllControllers();
}

void MainWindowPanes::GetThumbnailSize(short& width, short& height) const {
    fStoryBoardView->GetThumbnailSize(width, height);
}

void MainWindowPanes::GetViewSize(long* width, long* height) const { fStoryBoardView->GetViewSize(width, height); }

void MainWindowPanes::HandleExportCommand(const HICommand& command) { fExportController->HandleCommand(command); }

void MainWindowPanes::Export(FSRef* folder, CFStringRef name, bool checkPlayTime) {
    fExportController->Export(folder, name, checkPlayTime);
}

CFStringRef MainWindowPanes::GetFileNameExtension() const { return fExportController->GetFileNameExtension(); }
OSType MainWindowPanes::GetFileType() const { return fExportController->GetFileType(); }
OSType MainWindowPanes::GetCreatorType() const { return fExportController->GetCreatorType(); }

// Before Init the request is dropped, not remembered for the later view.
void MainWindowPanes::SetDropEnabled(bool enabled) {
    if (fStoryBoardView)
        fStoryBoardView->GetDragController()->SetDropEnabled(enabled);
}

bool MainWindowPanes::IsDropEnabled() const {
    // The && stops at a null view, so the answer before Init is false, even after
    // SetDropEnabled(true).
    return fStoryBoardView && fStoryBoardView->GetDragController()->IsDropEnabled();
}
