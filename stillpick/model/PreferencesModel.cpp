/*
 * Loads the settings into fields, hands the work folder choice to the temporary directory, and
 * stores the fields again on destruction. Init must run first: it sets fLoaded, which lets the
 * destructor save. Saving flushes the preference domain, then posts a change notification.
 */
#include "stillpick/model/PreferencesModel.h"

#include "library/Foundation/NotificationCenter.h"
#include "library/Foundation/PreferenceValues.h"
#include "library/Foundation/TempDirectory.h"
#include "corefoundation/CFNumber.h"
#include "corefoundation/CFPreferences.h"
#include "corefoundation/CFString.h"

namespace {

const CFStringRef kApp = kCFPreferencesCurrentApplication;

} // namespace

PreferencesModel::PreferencesModel()
    : fLoaded(false), fDefaultWorkDirectory(true), fWorkDirectoryValid(false), fWorkDirectory(),
      fMainWindowBounds{0, 0, 0, 0}, fMainWindowState(false), fThumbnailSize(1), fGuidanceState(true),
      fNotificationCenter(&gNotificationCenter), fTempDirectory(&gTempDirectory) {}

PreferencesModel::~PreferencesModel() {
    // Without Init the fields still hold constructor defaults, and saving them would overwrite the
    // stored settings.
    if (fLoaded)
        SaveToPreferencesFile();
}

void PreferencesModel::Init() {
    RestoreFromPreferencesFile();
    if (!fDefaultWorkDirectory && fWorkDirectoryValid)
        fTempDirectory->SetPrfTempDir(fWorkDirectory);
    else
        fTempDirectory->DefPrfTempDir();
    fLoaded = true;
}

void PreferencesModel::RestoreFromPreferencesFile() {
    fDefaultWorkDirectory = vardo::ReadBooleanPreference(CFSTR("defaultWorkDirectory"), true);

    fWorkDirectoryValid = vardo::ReadFolderPreference(CFSTR("workDirectoryPath"), &fWorkDirectory);
    // A stored folder that cannot be read forces the default, so a custom choice is not left
    // without a folder.
    if (!fWorkDirectoryValid)
        fDefaultWorkDirectory = true;

    fMainWindowBounds = vardo::ReadRectPreference(CFSTR("mainWindowBounds"));

    fMainWindowState = vardo::ReadBooleanPreference(CFSTR("mainWindowState"), false);

    Boolean valid = false;
    CFIndex size = CFPreferencesGetAppIntegerValue(CFSTR("thumbnailSize"), kApp, &valid);
    // A missing or non-integer value gives 1. Clamping to 0 through 3 happens before the narrowing
    // to SInt32: a stored 7 becomes 3, -2 becomes 0.
    fThumbnailSize = !valid ? 1 : SInt32(size > 3 ? 3 : (size < 0 ? 0 : size));

    fGuidanceState = vardo::ReadBooleanPreference(CFSTR("guidanceState"), true);
}

void PreferencesModel::SaveToPreferencesFile() {
    vardo::WriteBooleanPreference(CFSTR("defaultWorkDirectory"), fDefaultWorkDirectory);
    // With no valid folder nothing is written, so the stored path stays as it was.
    if (fWorkDirectoryValid)
        vardo::WriteFolderPreference(CFSTR("workDirectoryPath"), fWorkDirectory);
    vardo::WriteRectPreference(CFSTR("mainWindowBounds"), fMainWindowBounds);
    vardo::WriteBooleanPreference(CFSTR("mainWindowState"), fMainWindowState);
    if (CFNumberRef size = CFNumberCreate(nullptr, kCFNumberSInt32Type, &fThumbnailSize)) {
        CFPreferencesSetAppValue(CFSTR("thumbnailSize"), size, kApp);
        CFRelease(size);
    }
    vardo::WriteBooleanPreference(CFSTR("guidanceState"), fGuidanceState);
    // Flushed before posting, so observers that reread the domain find the new values.
    CFPreferencesAppSynchronize(kApp);
    if (fNotificationCenter)
        fNotificationCenter->PostNotification(kSPQNotificationChangePreferences);
}
