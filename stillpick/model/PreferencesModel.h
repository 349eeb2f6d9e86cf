// Stillpick's settings, kept in the program's own preference domain and written back once,
// when the model is destroyed at the end of the program.
#pragma once

#include "files/Files.h"
#include "toolbox/MacTypes.h"

class NotificationCenter;
class TempDirectory;

inline constexpr unsigned long kSPQNotificationChangePreferences = 256;

class PreferencesModel {
public:
    PreferencesModel();
    virtual ~PreferencesModel();
    PreferencesModel(const PreferencesModel&) = delete;
    PreferencesModel& operator=(const PreferencesModel&) = delete;

    virtual void Init();
    void RestoreFromPreferencesFile();
    void SaveToPreferencesFile();

    Rect GetMainWindowBounds() const { return fMainWindowBounds; }
    void SetMainWindowBounds(Rect bounds) { fMainWindowBounds = bounds; }
    void SetMainWindowState(bool zoomed) { fMainWindowState = zoomed; }
    bool GetGuidanceState() const { return fGuidanceState; }
    void SetGuidanceState(bool shown) { fGuidanceState = shown; }
    long GetThumbanailSize() const { return fThumbnailSize; }
    void SetThumbanailSize(long size) { fThumbnailSize = SInt32(size); }

    // Where saving posts and which temporary directory Init sets up: gNotificationCenter and
    // gTempDirectory unless a test attaches others.
    void SetNotificationCenter(NotificationCenter* center) { fNotificationCenter = center; }
    void SetTempDirectory(TempDirectory* tempDirectory) { fTempDirectory = tempDirectory; }

    bool IsLoaded() const { return fLoaded; }
    bool IsDefaultWorkDirectory() const { return fDefaultWorkDirectory; }
    bool IsWorkDirectoryValid() const { return fWorkDirectoryValid; }

private:
    bool fLoaded;
    bool fDefaultWorkDirectory;
    bool fWorkDirectoryValid;
    FSRef fWorkDirectory;
    Rect fMainWindowBounds;
    bool fMainWindowState;
    SInt32 fThumbnailSize;
    bool fGuidanceState;
    NotificationCenter* fNotificationCenter;
    TempDirectory* fTempDirectory;
};
