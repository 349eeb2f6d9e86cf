// Stillpick's one document window: the model, the three steps, the tool bar, the guidance pane
// and the layout; the step switch with its checks and cautions.
#pragma once

#include "stillpick/app/MoviePreviewBoxView.h"
#include "stillpick/app/Step1Controller.h"
#include "stillpick/app/Step2Controller.h"
#include "stillpick/app/Step3Controller.h"

#include "library/Foundation/Lumbra.h"
#include "library/Foundation/ui/AboutController.h"
#include "library/Foundation/ui/BuiltOnFirstUse.h"
#include "library/Foundation/ui/HeldOpenDocuments.h"
#include "library/Foundation/ui/LayoutManager.h"
#include "library/UserInterface/UserView.h"
#include "stillpick/export/StillExporter.h"
#include "stillpick/model/StillpickModel.h"
#include "stillpick/thumbnail/ThumbnailModel.h"

#include "appleevents/AppleEvents.h"
#include "hitoolbox/CarbonEvents.h"
#include "hitoolbox/EventLoop.h"
#include "hitoolbox/Menus.h"
#include "hitoolbox/Navigation.h"

#include <memory>
#include <string>

class MainWindow {
public:
    explicit MainWindow(WindowRef window);
    virtual ~MainWindow();
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    virtual void Init();

    // The step switch; false when refused or deferred behind a caution. Throws.
    bool HandleToolTabCommand(const HICommand& command, const FSRef* movieRef);
    void HandleCautionAlert(const HICommand& command, bool ok);
    void HandleSetMovieFile(FSRef* movieRef);
    void HandleMakeStillModel();
    void HandleUpdateStillModel();
    void UpdateGuidanceMessage();
    void EnableGuidanceMessage(bool show);
    // The picture made belongs to the caller (null when none was set).
    static PicHandle SetPictureToControl(WindowRef window, SInt32 controlID, CFStringRef caption, SInt16 pictID);
    void AdjustToolBar();
    void UpdateStep2ToolBarButtons() {}
    void UpdateStep3Tab();
    void AdjustMenus();

    // The tool bar.
    void CreateToolBarItems();
    void HandleToolBarCommand(UInt32 command);
    void EnableToolBarCommand(UInt32 command, bool enable);
    void HandleThumbnailCheck(UInt32 command);
    void HandleShowHelp();
    void ResetRotateMenu();
    void HandleRotateMenu(Point globalPoint, Point localPoint);
    void HandleThumbnailSizeMenu(Point globalPoint, Point localPoint);
    static bool IsPtInIconRef(ControlRef control, Point localPoint);

    // The movie and folder sheets, the export's names and folder, the export.
    void SetMovieFile();
    void SelectAndOpenFiles(NavObjectFilterUPP filter, NavEventUPP eventCallback);
    void ExportImages();
    bool HandleFolderFileName();
    static OSErr CreateExportDirectory(FSRef parent, CFStringRef name, FSRef* result);
    // The line of an alert that names the file a failure met ("File: <path>").
    static std::string FileLine(const FSRef& file);
    // The first units of the string, at most maxLength of them and maxBytes in UTF-8, never
    // ending inside a character; the caller releases it.
    static CFStringRef CFStringCreateWithTruncated(CFStringRef string, CFIndex maxLength, size_t maxBytes);
    void HandleExportImages();
    // An open-documents event that came while another kind of window was in front (a sheet,
    // the progress window): kept, and handed to the handler once the window in front is a
    // document window again, in the order the events came.
    void HoldOpenDocuments(const AppleEvent* event);
    size_t GetHeldOpenDocumentsCount() const { return fHeldOpenDocuments.Count(); }
    CFStringRef GetFolderName() const { return fFolderName; }
    CFStringRef GetFileName() const { return fFileName; }

    WindowRef GetWindow() const { return fWindow; }
    bool IsMovieSet() const { return fModel.IsMovieSet(); }
    UInt32 GetCurrentStep() const { return fCurrentStep; }
    bool IsGuidanceShown() const { return fGuidanceShown; }
    StillpickModel& GetModel() { return fModel; }
    ThumbnailModel& GetThumbnailModel() { return fThumbnailModel; }
    Step1Controller& GetStep1Controller() { return fStep1Controller; }
    Step2Controller& GetStep2Controller() { return fStep2Controller; }
    Step3Controller& GetStep3Controller() { return fStep3Controller; }
    MoviePreviewBoxView& GetPosterBox() { return fPosterBox; }
    MoviePreviewBoxView& GetPreviewBox() { return fPreviewBox; }
    const HICommand& GetPendingCommand() const { return fPendingCommand; }
    LayoutManager& GetLayoutManager() { return fLayoutManager; }

    friend OSStatus ToolBarEventHandler(EventHandlerCallRef, EventRef, void*);
    friend OSStatus MainWindowEventHandler(EventHandlerCallRef, EventRef, void*);
    friend void MovieFileNavEventCallBack(NavEventCallbackMessage, NavCBRecPtr, void*);

    static const LayoutManager::LayoutTable kLayoutTable[];
    static const RGBColor kToolBarColor;
    static const RGBColor kToolBarBackgroundColor;
    static const RGBColor kGuideAreaBackgroundColor;

private:
    void ShowCaution(UInt32 pending, const char* message, const char* explanation, const char* ok);
    // The box of the step shown: the preview box in Step 2 by hand, else the poster box. The box
    // that leaves is hidden first; with again, a box already shown takes its movie anew.
    void ShowMovieBox(bool again);

    StillpickModel fModel;
    ThumbnailModel fThumbnailModel;
    StillExporter fStillExporter;
    Lumbra fLumbra;
    UInt32 fCurrentStep = 'Stp1';
    Step1Controller fStep1Controller;
    Step2Controller fStep2Controller;
    Step3Controller fStep3Controller;
    MoviePreviewBoxView fPosterBox;
    MoviePreviewBoxView fPreviewBox;
    // Its window is built at the first About command.
    BuiltOnFirstUse<AboutController> fAboutController;
    WindowRef fWindow;
    UserView fGuideArea;
    UserView fGuidePicture;
    UserView fToolBar;
    UserView fToolBarBackground;
    UserView fStep1State;
    UserView fStep2State;
    UserView fStep3State;
    UserView fTaskArea;
    LayoutManager fLayoutManager;
    bool fGuidanceShown = true;
    MenuRef fRotateMenu = nullptr;
    MenuRef fThumbnailSizeMenu = nullptr;
    EventHandlerUPP fToolBarHandlerUPP = nullptr;
    EventHandlerUPP fWindowHandlerUPP = nullptr;
    EventHandlerUPP fRotateHandlerUPP = nullptr;
    EventHandlerUPP fSizeHandlerUPP = nullptr;
    // Tool bar, window, Rotate and size handlers, removed with the object.
    EventHandlerRef fHandlers[4] = {};
    bool fCommandBusy = false;
    HICommand fPendingCommand{};
    CFURLRef fPendingMovieURL = nullptr;
    FSRef fExportFolder{};
    CFStringRef fFolderName = nullptr;
    CFStringRef fFileName = nullptr;
    UInt32 fLastShownStep = 'Stp1';
    // The nib's content size, before the layout manager grows the window to its minimum.
    Rect fNibContent{};
    // The tabs' captioned pictures, disposed with the window object.
    PicHandle fTabPictures[3] = {};
    HeldOpenDocuments fHeldOpenDocuments{"Stillpick", OpenDocumentsAppleEventHandler, reinterpret_cast<long>(&fLumbra)};
};

OSStatus ToolBarEventHandler(EventHandlerCallRef call, EventRef event, void* window);
OSStatus MainWindowEventHandler(EventHandlerCallRef call, EventRef event, void* window);
OSStatus RotateButtonEventHandler(EventHandlerCallRef call, EventRef event, void* window);
OSStatus ThumbnailSizeButtonEventHandler(EventHandlerCallRef call, EventRef event, void* window);
void MainWindowNotificationCallback(const void* owner, unsigned long code);
void MovieFileNavEventCallBack(NavEventCallbackMessage message, NavCBRecPtr params, void* window);
void MainWindowGetIdealSizeCallback(Point* size, void* owner);
// The folder sheet's filter (the sheet runs without it): a folder, or an alias to one, is listed
// only when the user may make changes in it. Only the browser list is filtered.
Boolean ChooseFolderDialogObjectFilter(AEDesc* item, void* info, void* userData, NavFilterModes filterMode);
