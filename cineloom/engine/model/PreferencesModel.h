// The movie editor's settings in memory, and their stored form: one key each in the
// program's own preference domain.
#pragma once

#include "files/Files.h"
#include "toolbox/MacTypes.h"

class NotificationCenter;
class TempDirectory;

class PreferencesModel {
public:
    PreferencesModel();
    virtual ~PreferencesModel();
    PreferencesModel(const PreferencesModel&) = delete;
    PreferencesModel& operator=(const PreferencesModel&) = delete;

    // Reads the preferences and chooses the work folder; exceptions of the temporary
    // directory pass through.
    virtual void Init();
    void RestoreFromPreferencesFile();
    // Writes every key, synchronises and posts kCNLNotificationChangePreferences.
    void SaveToPreferencesFile();

    // Where saving posts and which temporary directory Init sets up: gNotificationCenter and
    // gTempDirectory unless a test attaches others.
    void SetNotificationCenter(NotificationCenter* center) { fNotificationCenter = center; }
    void SetTempDirectory(TempDirectory* tempDirectory) { fTempDirectory = tempDirectory; }

    bool fInitialized;
    bool fFixedRatio;
    double fDefaultImageDuration;
    bool fDefaultWorkDirectory;
    bool fHasWorkDirectory;
    FSRef fWorkDirectory;
    SInt32 fWorkFileWidth;
    SInt32 fWorkFileHeight;
    bool fWorkFileAutoSizing;
    bool fQuickTimeExporter;
    Rect fMainWindowBounds;
    bool fMainWindowState;
    SInt32 fStoryBoardScale;
    OSType fExportFileType;
    OSType fOtherExportFileType;
    bool fExportAsDefault;
    bool fExportAsAuto;
    bool fGuidanceState;

private:
    NotificationCenter* fNotificationCenter;
    TempDirectory* fTempDirectory;
};
