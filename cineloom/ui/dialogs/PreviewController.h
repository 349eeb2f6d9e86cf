// The preview window: the whole edited storyboard playing in a movie box of exactly the work
// size, from the start of the selected item or audio. The window keeps its fitted size and is
// refitted when the screens change; a 1024 x 768 work size that does not fit on the screen is
// shown at 640 x 480 with a note. Modeless: Play while it is shown builds the preview anew in
// the same window.
#pragma once

#include "cineloom/ui/dialogs/MovieBoxView.h"

#include "library/Foundation/ui/LayoutManager.h"
#include "appleevents/AppleEvents.h"
#include "hitoolbox/Notification.h"
#include "cineloom/engine/export/MVModelExporter.h"
#include "cineloom/engine/model/CineloomModel.h"

enum : SInt32 {
    kCNLPreviewMovieBoxCtlID = 1800,
    kCNLPreviewMovieControllerCtlID = 1801,
    kCNLPreviewCornerCtlID = 1802,
    kCNLPreviewMovieInformationBoxCtlID = 1803,
};

class PreviewController {
public:
    PreviewController(CineloomModel* model, MVModelExporter* exporter);
    PreviewController(const PreviewController&) = delete;
    PreviewController& operator=(const PreviewController&) = delete;
    virtual ~PreviewController();
    // CineloomException with the OS code, -108 when a view cannot be made.
    virtual void Init();

    // Shows the window and plays from the start of storyboard item `item` (> 0), else of
    // audio-lane item `audio` (> 0), else from 0. The engine's failures go to the caller.
    void ShowPreviewDialog(short item, short audio);
    void HidePreviewDialog();
    void FitWindowSizeAsMovieBox(bool fromDisplayChange);
    bool AdjustWindowSize(short& width, short& height);

    // The start time ShowPreviewDialog plays from.
    double StartTime(short item, short audio) const;

    WindowRef GetWindow() const { return fWindow; }
    Movie GetMovie() const { return fMovie; }
    MovieBoxView* GetMovieBox() const { return fMovieBoxView; }

    static const LayoutManager::LayoutTable kLayoutTable[];

    // Entry points of the toolbox; nothing thrown leaves them.
    static void PreviewDialogGetIdealSizeCallback(Point* size, void* controller);
    static OSStatus PreviewDialogEventHandler(EventHandlerCallRef call, EventRef event,
                                              void* controller);
    static void DisplayNotificationProc(void* controller, SInt16 message, void* data);
    static OSErr DisplayNoticeEventHandler(const AppleEvent* event, AppleEvent* reply,
                                           long controller);

private:
    void FittedSize(short* width, short* height) const;
    OSStatus HandleEvent(EventHandlerCallRef call, EventRef event);

    WindowRef fWindow = nullptr;
    CineloomModel* fModel;
    Movie fMovie = nullptr;
    MovieBoxView* fMovieBoxView = nullptr;
    MVModelExporter* fExporter;
    SInt16 fMarginWidth = 0;
    SInt16 fMarginHeight = 0;
    LayoutManager* fLayoutManager = nullptr;
    EventHandlerUPP fHandlerUPP = nullptr;
    EventHandlerRef fHandler = nullptr;
    AEEventHandlerUPP fAEHandlerUPP = nullptr;
    DMExtendedNotificationUPP fDisplayProc = nullptr;
};
