// The export pane of step 4 in the main window, the exporter option sheet for the other movie
// formats and the save-settings window for movies: the chosen export type, the components the
// catalogue holds, their settings dialogs, the format information under the pop-up, and the
// export itself with the photo library told about the written file.
#pragma once

#include "cineloom/engine/export/MVModelCompExporter.h"

#include "corefoundation/CFString.h"
#include "hitoolbox/CarbonEvents.h"
#include "hitoolbox/Controls.h"
#include "hitoolbox/MacWindows.h"

class CineloomModel;
class Lumbra;

enum : SInt32 {
    kCNLExportMessageBoxCtlID = 1650,
    kCNLExportFormatPopupCtlID = 1651,
    kCNLExportDefaultCheckBoxCtlID = 1652,
    kCNLExportOptionButtonCtlID = 1653,
    kCNLExportOtherFormatPopupCtlID = 1654,
    kCNLExportOtherOptionButtonCtlID = 1655,
    kCNLExportFormatRadioCtlID = 1656,
    kCNLSaveNormallyButtonCtlID = 2800,
    kCNLSaveSelfContainedButtonCtlID = 2801,
};

class ExportController {
public:
    static constexpr OSType kCNLDefaultFileType = 'MooV';
    static constexpr OSType kCNLDefaultCreatorType = 'TVOD';

    // The five pane controls are taken from the main window by their IDs.
    ExportController(WindowRef window, const CineloomModel* model, const Lumbra* lumbra,
                     MVModelCompExporter* exporter);
    ExportController(const ExportController&) = delete;
    ExportController& operator=(const ExportController&) = delete;
    // Writes the export choices back into gPreferencesModel.
    virtual ~ExportController();
    // Nib "exporterDialog"; CineloomException with the OS code.
    virtual void Init();

    // The export-pane commands ('fDML' ... 'EFmt', 'EOpt'); ends with AdjustDialogItems.
    void HandleCommand(const HICommand& command);
    OSType GetFileType() const;
    OSType GetCreatorType() const;
    // ".mov", ".avi", ...; the caller releases it.
    CFStringRef GetFileNameExtension() const;
    // Throws CineloomException: play-time warnings (checkPlayTime) and every failure but 1036
    // (shown as a note, the file still announced) and -2019 (silent). Each names the file the
    // export was writing.
    void Export(FSRef* folder, CFStringRef name, bool checkPlayTime);

    void ShowExporterOptionDialog();
    void HideExporterOptionDialog();
    void ShowSaveSettingsDialog();
    void HideSaveSettingsDialog();
    bool IsUseDefaultSettings() const;
    bool IsMakeMovieSelfContained() const;

    void AdjustDialogItems();
    void UpdateFormatPopupMenu(ControlRef popup, UInt32 command, OSType type);
    OSType GetFileTypeFromMenuItemIndex(ControlRef popup, MenuItemIndex index) const;
    MenuItemIndex GetMenuItemIndexFromFileType(ControlRef popup, OSType type) const;
    static void GetComponentDescription(ComponentDescription* description, OSType type);

    // The format information text (also shown in the pane's message box).
    void ShowFormatInformationText();
    CFStringRef CreateFormatInformationText();

    OSType GetExportFileType() const { return fFileType; }
    OSType GetOtherFileType() const { return fOtherFileType; }
    WindowRef GetExporterDialog() const { return fExporterDialog; }
    WindowRef GetSaveSettingsDialog() const { return fSaveSettingsDialog; }

    // Entry points of the toolbox and the centre; nothing thrown leaves them.
    static OSStatus ExporterDialogEventHandler(EventHandlerCallRef call, EventRef event,
                                               void* controller);
    static OSStatus SaveSettingsDialogEventHandler(EventHandlerCallRef call, EventRef event,
                                                   void* controller);
    static void ExportNotificationCallback(const void* owner, unsigned long code);

private:
    OSStatus HandleExporterDialogCommand(UInt32 command);
    OSStatus HandleSaveSettingsCommand(UInt32 command);
    // The export itself; fileLine names the file for the size-limit note.
    void ExportTo(FSRef* folder, CFStringRef name, bool checkPlayTime, const char* fileLine);

    WindowRef fWindow;
    const CineloomModel* fModel;
    const Lumbra* fLumbra;
    MVModelCompExporter* fExporter;
    OSType fFileType = 'MJAV';
    OSType fOtherFileType = 'VfW ';
    ControlRef fFormatPopupMenu = nullptr;
    ControlRef fDefaultCheckBox = nullptr;
    ControlRef fMessageBox = nullptr;
    ControlRef fOptionButton = nullptr;
    ControlRef fFormatRadioButton = nullptr;
    WindowRef fExporterDialog = nullptr;
    ControlRef fOtherFormatPopupMenu = nullptr;
    ControlRef fOtherOptionButton = nullptr;
    WindowRef fSaveSettingsDialog = nullptr;
    ControlRef fSaveNormallyButton = nullptr;
    ControlRef fSaveSelfContainedButton = nullptr;
    bool fMakeSelfContained = false;
    EventHandlerUPP fExporterDialogUPP = nullptr;
    EventHandlerUPP fSaveSettingsUPP = nullptr;
    EventHandlerRef fExporterDialogHandler = nullptr;
    EventHandlerRef fSaveSettingsHandler = nullptr;
    bool fRegistered = false;
};
