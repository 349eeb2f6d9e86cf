// The panes the main window installs in its window: the storyboard (pane 1600 with its scroll
// bars, ui/storyboard/StoryBoardView.h), the total-time placard (1603, PlacardView.h) and the
// export pane (1650-1656, ui/export/ExportController.h). The main window reaches them only
// through this class, whose operations forward to the views of the same names.
#pragma once

#include "files/Files.h"
#include "hitoolbox/CarbonEvents.h"
#include "hitoolbox/MacWindows.h"

#include <memory>

class CineloomModel;
class ExportController;
class MainWindow;
class MVModelCompExporter;
class PlacardView;
class StoryBoardView;

class MainWindowPanes {
public:
    MainWindowPanes(MainWindow* owner, CineloomModel* model, MVModelCompExporter* exporter, WindowRef window);
    virtual ~MainWindowPanes();
    MainWindowPanes(const MainWindowPanes&) = delete;
    MainWindowPanes& operator=(const MainWindowPanes&) = delete;

    // Installs the views in their panes; throws CineloomException.
    virtual void Init();

    // Half-open ranges [first, end) of the selected items, transitions and audio-lane items.
    void GetSelectItems(short& first, short& end) const;
    void GetSelectTransitions(short& first, short& end) const;
    void GetSelectAudios(short& first, short& end, bool widen) const;
    // Selects [first, end) (an empty range selects nothing); clearOther drops the other lane's
    // selection; notify posts kCNLNotificationChangeSelection.
    void SelectItems(short first, short end, bool notify, bool clearOther);
    void SelectAudios(short first, short end, bool notify, bool clearOther);
    void SelectAll();
    void DeselectAll();

    bool CanZoomIn() const;
    bool CanZoomOut() const;
    void ZoomIn();
    void ZoomOut();

    void StopAndCloseAllControllers();
    // The size of the thumbnail movies the storyboard shows.
    void GetThumbnailSize(short& width, short& height) const;
    // The size of the storyboard's content at the present zoom level.
    void GetViewSize(long* width, long* height) const;

    // The export pane (step 4): its commands, the export and the Save sheet's file kind.
    void HandleExportCommand(const HICommand& command);
    void Export(FSRef* folder, CFStringRef name, bool checkPlayTime);
    // The caller releases it.
    CFStringRef GetFileNameExtension() const;
    OSType GetFileType() const;
    OSType GetCreatorType() const;

    // The drag controller's permission to take drops.
    void SetDropEnabled(bool enabled);
    bool IsDropEnabled() const;

    StoryBoardView* GetStoryBoardView() const { return fStoryBoardView.get(); }

private:
    MainWindow* fOwner;
    CineloomModel* fModel;
    MVModelCompExporter* fExporter;
    WindowRef fWindow;
    std::unique_ptr<StoryBoardView> fStoryBoardView;
    std::unique_ptr<PlacardView> fPlacardView;
    std::unique_ptr<ExportController> fExportController;
};
