// The movie editor's one document window: the storyboard document and its exporter, the
// dialogs, the tool bar of four steps with its tabs, the guidance pane, the storyboard and export
// panes; the command dispatcher and the files taken from outside.
#pragma once

#include "cineloom/ui/app/Panes.h"
#include "cineloom/ui/app/StoryBoardAEHandler.h"

#include "cineloom/ui/storyboard/StoryBoardHost.h"

#include "cineloom/ui/dialogs/EffectController.h"
#include "cineloom/ui/dialogs/PreferencesController.h"
#include "cineloom/ui/dialogs/PreviewController.h"
#include "cineloom/ui/dialogs/PropertyController.h"
#include "cineloom/ui/dialogs/RotationController.h"
#include "cineloom/ui/dialogs/TextController.h"
#include "cineloom/ui/dialogs/TransitionController.h"
#include "cineloom/ui/dialogs/TrimAudioController.h"
#include "cineloom/ui/dialogs/TrimMovieController.h"
#include "cineloom/ui/dialogs/TrimStillController.h"
#include "cineloom/ui/dialogs/ZoomController.h"
#include "cineloom/engine/export/MVModelCompExporter.h"
#include "cineloom/engine/model/MVModelProgress.h"
#include "cineloom/engine/model/CineloomModel.h"

#include "library/Foundation/Lumbra.h"
#include "library/Foundation/ui/AboutController.h"
#include "library/Foundation/ui/BuiltOnFirstUse.h"
#include "library/Foundation/ui/HeldOpenDocuments.h"
#include "library/Foundation/ui/LayoutManager.h"
#include "library/UserInterface/UserView.h"
#include "hitoolbox/CarbonEvents.h"
#include "hitoolbox/Navigation.h"

#include <string>
#include <vector>

class MainWindow : public StoryBoardHost {
public:
    explicit MainWindow(WindowRef window);
    ~MainWindow() override;
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    // Throws CineloomException.
    virtual void Init();

    static constexpr short kCNLPositionIsNotSpecified = ::kCNLPositionIsNotSpecified;

    void CreateToolBarItems();
    // Places each step's tool-bar items within its pane's width: the nib's 80-pixel items where
    // they fit, closer items where they do not, and behind the pane's More button the items a
    // narrower pane cannot show. Runs again whenever the window's size changes.
    void LayOutToolBar();
    // The More button's menu of the hidden items of the showing step; answers the command
    // chosen, or 0.
    UInt32 ChooseHiddenTool();
    static void SetPictureToControl(WindowRef window, SInt32 id, CFStringRef caption, SInt16 pictID);
    void HandleToolTabCommand(const HICommand* command);
    void HandleToolBarCommand(const HICommand* command);
    void UpdateGuidanceMessage();
    void EnableGuidanceMessage(bool show);
    void HandleShowHelp();
    void EnableToolBarCommand(UInt32 command, bool enable);
    void AdjustToolBar();
    void AdjustMenus();

    // The commands (MainWindowCommands.cpp).
    void HandleCautionAlert(const HICommand* lastCommand, bool ok);
    void HandleOpenMovies(FSRef* files, short count, short position, bool clearAudioSelection);
    void HandleOpenSounds(FSRef* files, short count, short position, bool clearItemSelection);
    void HandleMoveMovies(short first, short end, short offset) override;
    void HandleMoveSounds(short first, short end, short offset) override;
    void HandleDuplicateMovies(bool clearAudioSelection);
    void HandleDuplicateSounds(bool clearItemSelection);
    void HandleDuplicateMoviesAndSounds();
    void AddMovieFile();
    void AddSoundFile();
    void SelectAndOpenFiles(NavObjectFilterUPP filter, NavEventUPP eventProc);
    void ExportMovieFile();
    // The Save sheet's answer, kept for a confirmed export.
    void SetExportTarget(const FSRef& folder, CFStringRef name);
    // Where 'Play' starts the preview: storyboard item and audio-lane item (-1 for none), from
    // the step and the half-open selections of items, transitions and audio-lane items.
    static void GetPlayStart(OSType step, short s0, short s1, short t0, short t1, short a0, short a1, short* item,
                             short* audio);
    // One command of the table; false when the command is not the window's.
    bool DispatchCommand(const HICommand& command);

    // Files from outside (OpenDocuments.cpp): packed into the add-items event. Throws.
    void HandleAddItems(FSRef* movies, long movieCount, FSRef* sounds, long soundCount, long movieWarning,
                        long soundWarning, long moviePosition, long soundPosition) override;
    // Files received by the open-documents event, with the paths it carried that name no file or
    // no regular file, by their reason.
    void HandleAddItems(FSRef* movies, long movieCount, FSRef* sounds, long soundCount, long movieWarning,
                        const std::vector<SkippedKind>& missing);
    WindowRef GetStoryBoardWindow() const override { return fWindow; }
    // An open-documents event that came while a dialog was in front: kept, and handed to the
    // handler once the main window is in front again, in the order the events came. Throws.
    void HoldOpenDocuments(const AppleEvent* event);
    size_t GetHeldOpenDocumentsCount() const { return fHeldOpenDocuments.Count(); }

    WindowRef GetWindow() const { return fWindow; }
    OSType GetStep() const { return fStep; }
    bool IsGuidanceShown() const { return fGuidanceShown; }
    bool IsCommandBusy() const { return fCommandBusy; }
    const HICommand& GetLastCommand() const { return fLastCommand; }
    CineloomModel& GetModel() { return fModel; }
    Lumbra& GetLumbra() { return fLumbra; }
    MVModelCompExporter& GetExporter() { return fExporter; }
    MainWindowPanes& Panes() { return fPanes; }
    LayoutManager& GetLayoutManager() { return fLayoutManager; }

    friend OSStatus ToolBarEventHandler(EventHandlerCallRef, EventRef, void*);
    friend void MovieFileNavEventCallBack(NavEventCallbackMessage, NavCBRecPtr, void*);
    friend void SoundFileNavEventCallBack(NavEventCallbackMessage, NavCBRecPtr, void*);

    static const LayoutManager::LayoutTable kLayoutTable[];
    static const RGBColor kStoryBoardBackgroundColor;
    static const RGBColor kToolBarColor;
    static const RGBColor kToolBarBackgroundColor;
    static const RGBColor kGuideAreaBackgroundColor;
    static const RGBColor kExportPaneBackgroundColor;

private:
    void ShowConfirmation(const char* message, const char* explanation, const char* ok);

    CineloomModel fModel;
    MVModelCompExporter fExporter;
    Lumbra fLumbra;
    OSType fStep = 'Stp1';
    // The dialogs' windows are built at their first command; the text dialog builds its own
    // for every showing.
    BuiltOnFirstUse<PreviewController> fPreviewController;
    BuiltOnFirstUse<PropertyController> fPropertyController;
    BuiltOnFirstUse<RotationController> fRotationController;
    BuiltOnFirstUse<ZoomController> fZoomController;
    BuiltOnFirstUse<TrimStillController> fTrimStillController;
    BuiltOnFirstUse<TrimMovieController> fTrimMovieController;
    BuiltOnFirstUse<TrimAudioController> fTrimAudioController;
    BuiltOnFirstUse<TransitionController> fTransitionController;
    BuiltOnFirstUse<EffectController> fEffectController;
    TextController fTextController;
    BuiltOnFirstUse<PreferencesController> fPreferencesController;
    BuiltOnFirstUse<AboutController> fAboutController;
    WindowRef fWindow;
    MainWindowPanes fPanes;
    StoryBoardAEHandler fAEHandler;
    UserView fGuideArea;
    UserView fGuidePicture;
    UserView fToolBar;
    UserView fToolBarBackground;
    UserView fTab1;
    UserView fTab2;
    UserView fTab3;
    UserView fTab4;
    UserView fExportPane;
    LayoutManager fLayoutManager;
    MVModelProgress fProgress;
    bool fGuidanceShown = true;
    EventHandlerUPP fToolBarHandlerUPP = nullptr;
    EventHandlerUPP fWindowHandlerUPP = nullptr;
    // Removed first when the window object goes: a dialog window disposed with the members
    // below would otherwise activate this window into a half-destroyed object.
    EventHandlerRef fToolBarHandler = nullptr;
    EventHandlerRef fWindowHandler = nullptr;
    NavEventUPP fMovieNavEventUPP = nullptr;
    NavEventUPP fSoundNavEventUPP = nullptr;
    MovieProgressUPP fMovieProgressUPP = nullptr;
    bool fCommandBusy = false;
    HICommand fLastCommand{};
    FSRef fExportFolder{};
    CFStringRef fExportFileName = nullptr;
    Rect fNibContent{};
    // Each step pane's items in order, and its More button.
    struct ToolBarEntry {
        ControlRef control = nullptr;  // the icon, or the separator
        ControlRef label = nullptr;
        SInt16 textWidth = 0;
        bool separator = false;
    };
    std::vector<ToolBarEntry> fToolBarEntries[4];
    ControlRef fMoreTools[4] = {};
    // The tabs' captioned pictures, disposed with the window object.
    PicHandle fTabPictures[4] = {};
    HeldOpenDocuments fHeldOpenDocuments{"Cineloom", OpenDocumentsAppleEventHandler, reinterpret_cast<long>(&fLumbra)};
};

OSStatus ToolBarEventHandler(EventHandlerCallRef call, EventRef event, void* mainWindow);
OSStatus MainWindowEventHandler(EventHandlerCallRef call, EventRef event, void* mainWindow);
void MainWindowNotificationCallback(const void* mainWindow, unsigned long code);
void MainWindowGetIdealSizeCallback(Point* ioSize, void* mainWindow);
void MovieFileNavEventCallBack(NavEventCallbackMessage message, NavCBRecPtr params, void* mainWindow);
void SoundFileNavEventCallBack(NavEventCallbackMessage message, NavCBRecPtr params, void* mainWindow);
