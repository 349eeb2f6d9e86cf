// The preferences window: three tabs over the preferences model (fixed ratio and the still
// images' duration; the work area on another volume, chosen in a volume chooser sheet; the work
// file's size and the other export formats). Each showing starts from the model; OK writes the
// model back and saves it, Cancel leaves it untouched. A changed work area takes effect at the
// next launch, which the window tells once per showing.
#pragma once

#include "files/Files.h"
#include "hitoolbox/CarbonEvents.h"
#include "hitoolbox/Controls.h"
#include "hitoolbox/MacWindows.h"
#include "hitoolbox/Navigation.h"

class LittleArrowsController;
class NumericFieldValidator;
class PreferencesModel;

enum : SInt32 {
    kCNLPreferencesTabCtlID = 1900,
    kCNLPreferencesFixedRatioCtlID = 1910,
    kCNLPreferencesImageDurationCtlID = 1911,
    kCNLPreferencesWorkDirectoryCheckCtlID = 1912,
    kCNLPreferencesWorkDirectoryButtonCtlID = 1913,
    kCNLPreferencesWorkDirectoryTextCtlID = 1914,
    kCNLPreferencesWorkFileSizeCtlID = 1915,
    kCNLPreferencesQuickTimeExporterCtlID = 1916,
    kCNLPreferencesImageDurationArrowsCtlID = 1917,
};

class PreferencesController {
public:
    explicit PreferencesController(PreferencesModel* model);
    PreferencesController(const PreferencesController&) = delete;
    PreferencesController& operator=(const PreferencesController&) = delete;
    virtual ~PreferencesController();
    // Builds the window once; CineloomException with the OS code.
    virtual void Init();

    // Fills the window from the model and shows it (modeless).
    void ShowPreferencesDialog();
    void HidePreferencesDialog();

    void SetupPreferencesDialog();
    void SetupWorkDirectoryBox();
    void SavePreferencesDialog(bool save);
    void SwitchItemOfTabControl(long tab);
    void LocalizeTabControl();
    // Opens the volume chooser sheet on the window; CineloomException when it cannot be made.
    void SetWorkDirectory();
    void CheckNoticeOfWorkDirectory();

    WindowRef GetWindow() const { return fWindow; }
    long TabIndex() const { return fTabIndex; }
    // True while the volume chooser is open on the window.
    bool ChoosingVolume() const { return fNavDialog != nullptr; }

    // The count of tabs, then the panes of tabs 1 to 3.
    static const SInt32 fTabList[4];

    // Entry points of the toolbox; nothing thrown leaves them.
    static OSStatus PreferencesTabEventHandler(EventHandlerCallRef call, EventRef event, void* controller);
    static OSStatus PreferencesDialogEventHandler(EventHandlerCallRef call, EventRef event, void* controller);
    static void PreferencesDialogNavEventCallBack(NavEventCallbackMessage message, NavCBRecPtr params,
                                                  void* controller);
    static Boolean PreferencesDialogNavObjectFilter(AEDesc* item, void* info, void* controller,
                                                    NavFilterModes mode);
    static void PreferencesNumericFieldValidatorCallBack(ControlRef control, const void* controller);

private:
    OSStatus HandleCommand(EventHandlerCallRef call, EventRef event);
    void TakeChosenVolume(NavDialogRef dialog);

    PreferencesModel* fPreferencesModel;
    WindowRef fWindow = nullptr;
    ControlRef fTabControl = nullptr;
    ControlRef fFixedRatioCheckBox = nullptr;
    ControlRef fDefaultImageDurationTextBox = nullptr;
    ControlRef fWorkDirectoryCheckBox = nullptr;
    ControlRef fWorkDirectoryButton = nullptr;
    ControlRef fWorkDirectoryTextBox = nullptr;
    ControlRef fWorkFileRatioPopupMenu = nullptr;
    ControlRef fQuickTimeExporterCheckBox = nullptr;
    long fTabIndex = 1;
    bool fShowVolumeNameOnly = true;
    bool fNoticeArmed = true;
    bool fHasWorkDirectory = false;
    FSRef fWorkDirectory{};
    bool fSavedHasWorkDirectory = false;
    FSRef fSavedWorkDirectory{};
    bool fSavedWorkDirectoryCheck = false;
    NumericFieldValidator* fValidator = nullptr;
    LittleArrowsController* fLittleArrows = nullptr;
    EventHandlerUPP fTabHandlerUPP = nullptr;
    EventHandlerUPP fDialogHandlerUPP = nullptr;
    NavEventUPP fNavEventUPP = nullptr;
    NavObjectFilterUPP fNavFilterUPP = nullptr;
    EventHandlerRef fTabHandler = nullptr;
    EventHandlerRef fDialogHandler = nullptr;
    // The volume chooser while it is open, so that it never calls a controller that is gone.
    NavDialogRef fNavDialog = nullptr;
};
