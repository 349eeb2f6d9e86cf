/*
 * Keeps the application's settings in memory between a load at start and a save at the end, using
 * Core Foundation preferences as the store. Init loads every value, hands the choice of work
 * folder to the temporary directory object and only then marks the model as initialised. The
 * destructor saves only after that mark is set. Each save also posts a change notification, so
 * both the load and the save must treat the same keys in the same way.
 */
#include "cineloom/engine/model/PreferencesModel.h"

#include "library/Foundation/NotificationCenter.h"
#include "library/Foundation/PreferenceValues.h"
#include "library/Foundation/TempDirectory.h"
#include "cineloom/engine/model/NotificationCodes.h"
#include "corefoundation/CFNumber.h"
#include "corefoundation/CFPreferences.h"
#include "corefoundation/CFString.h"

#include <cstring>

namespace {

const CFStringRef kApp = kCFPreferencesCurrentApplication;

} // namespace

// Sets the defaults without reading the store. The fallback values in RestoreFromPreferencesFile
// repeat them, so a changed default must be changed in both places.
PreferencesModel::PreferencesModel()
    : fInitialized(false), fFixedRatio(true), fDefaultImageDuration(5.0), fDefaultWorkDirectory(true),
      fHasWorkDirectory(false), fWorkDirectory(), fWorkFileWidth(320), fWorkFileHeight(240), fWorkFileAutoSizing(true),
      fQuickTimeExporter(false), fMainWindowBounds{0, 0, 0, 0}, fMainWindowState(false), fStoryBoardScale(2),
      fExportFileType('MJAV'), fOtherExportFileType('VfW '), fExportAsDefault(true), fExportAsAuto(true),
      fGuidanceState(true), fNotificationCenter(&gNotificationCenter), fTempDirectory(&gTempDirectory) {}

PreferencesModel::~PreferencesModel() {
    // Without Init the fields still hold defaults, and saving them would overwrite the user's
    // stored settings.
    if (fInitialized)
        SaveToPreferencesFile();
}

void PreferencesModel::Init() {
    RestoreFromPreferencesFile();
    // Needs the restored values, so it must follow the load.
    if (!fDefaultWorkDirectory && fHasWorkDirectory)
        fTempDirectory->SetPrfTempDir(fWorkDirectory);
    else
        fTempDirectory->DefPrfTempDir();
    fInitialized = true;
}

void PreferencesModel::RestoreFromPreferencesFile() {
    fFixedRatio = vardo::ReadBooleanPreference(CFSTR("fixedRatio"), true);

    fDefaultImageDuration = 5.0;
    if (CFPropertyListRef v = CFPreferencesCopyAppValue(CFSTR("defaultImageDuration"), kApp)) {
        double d = 0;
        // A stored value can be of another type, so it is checked before it is read as a number.
        // Anything unusable leaves the 5.0 set above.
        if (CFGetTypeID(v) == CFNumberGetTypeID() && CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberFloat64Type, &d))
            fDefaultImageDuration = d;
        // The Copy call returns an owned reference, which is released whether or not the value was
        // used.
        CFRelease(v);
    }

    fDefaultWorkDirectory = vardo::ReadBooleanPreference(CFSTR("defaultWorkDirectory"), true);

    fHasWorkDirectory = vardo::ReadFolderPreference(CFSTR("workDirectoryPath"), &fWorkDirectory);
    // A custom folder that is missing or cannot be read falls back to the default one, and the
    // next save stores that choice.
    if (!fHasWorkDirectory)
        fDefaultWorkDirectory = true;

    // 1024 x 768 is a size earlier versions stored and this one no longer offers.
    fWorkFileWidth = vardo::ReadIntegerPreference(CFSTR("workFileWidth"), 320);
    // Width and height are replaced separately: a stored 1024 x 768 becomes 320 x 240, while other
    // sizes are kept as they are.
    if (fWorkFileWidth == 1024)
        fWorkFileWidth = 320;
    fWorkFileHeight = vardo::ReadIntegerPreference(CFSTR("workFileHeight"), 240);
    if (fWorkFileHeight == 768)
        fWorkFileHeight = 240;

    fWorkFileAutoSizing = vardo::ReadBooleanPreference(CFSTR("workFileAutoSizing"), true);
    fQuickTimeExporter = vardo::ReadBooleanPreference(CFSTR("quickTimeExporter"), false);

    fMainWindowBounds = vardo::ReadRectPreference(CFSTR("mainWindowBounds"));

    fMainWindowState = vardo::ReadBooleanPreference(CFSTR("mainWindowState"), false);
    // Clamped in the stored width: 4294967297 is above 3, not 1 once cut to 32 bits.
    Boolean scaleValid = false;
    CFIndex scale = CFPreferencesGetAppIntegerValue(CFSTR("storyBoardScale"), kApp, &scaleValid);
    // A missing or non-integer value gives 2, whereas a number out of range goes to the nearer
    // limit: 0 becomes 1 and 7 becomes 3.
    if (!scaleValid)
        scale = 2;
    fStoryBoardScale = SInt32(scale > 3 ? 3 : scale < 1 ? 1 : scale);
    // Four-character codes are stored as signed 32-bit integers; the casts here and in the save
    // must mirror each other.
    fExportFileType = OSType(vardo::ReadIntegerPreference(CFSTR("exportFileType"), SInt32('MJAV')));
    fOtherExportFileType = OSType(vardo::ReadIntegerPreference(CFSTR("otherExportFileType"), SInt32('VfW ')));
    fExportAsDefault = vardo::ReadBooleanPreference(CFSTR("exportAsDefault"), true);
    fExportAsAuto = vardo::ReadBooleanPreference(CFSTR("exportAsAuto"), true);
    fGuidanceState = vardo::ReadBooleanPreference(CFSTR("guidanceState"), true);
}

void PreferencesModel::SaveToPreferencesFile() {
    vardo::WriteBooleanPreference(CFSTR("fixedRatio"), fFixedRatio);
    if (CFNumberRef duration = CFNumberCreate(nullptr, kCFNumberFloat64Type, &fDefaultImageDuration)) {
        CFPreferencesSetAppValue(CFSTR("defaultImageDuration"), duration, kApp);
        CFRelease(duration);
    }
    vardo::WriteBooleanPreference(CFSTR("defaultWorkDirectory"), fDefaultWorkDirectory);
    // With no folder held, the key is left alone, so a path stored earlier is not erased.
    if (fHasWorkDirectory)
        vardo::WriteFolderPreference(CFSTR("workDirectoryPath"), fWorkDirectory);
    vardo::WriteIntegerPreference(CFSTR("workFileWidth"), fWorkFileWidth);
    vardo::WriteIntegerPreference(CFSTR("workFileHeight"), fWorkFileHeight);
    vardo::WriteBooleanPreference(CFSTR("workFileAutoSizing"), fWorkFileAutoSizing);
    vardo::WriteBooleanPreference(CFSTR("quickTimeExporter"), fQuickTimeExporter);
    vardo::WriteRectPreference(CFSTR("mainWindowBounds"), fMainWindowBounds);
    vardo::WriteBooleanPreference(CFSTR("mainWindowState"), fMainWindowState);
    vardo::WriteIntegerPreference(CFSTR("storyBoardScale"), fStoryBoardScale);
    vardo::WriteIntegerPreference(CFSTR("exportFileType"), SInt32(fExportFileType));
    vardo::WriteIntegerPreference(CFSTR("otherExportFileType"), SInt32(fOtherExportFileType));
    vardo::WriteBooleanPreference(CFSTR("exportAsDefault"), fExportAsDefault);
    vardo::WriteBooleanPreference(CFSTR("exportAsAuto"), fExportAsAuto);
    vardo::WriteBooleanPreference(CFSTR("guidanceState"), fGuidanceState);
    // Flushes the values set above to permanent storage before observers are told about the
    // change.
    CFPreferencesAppSynchronize(kApp);
    if (fNotificationCenter)
        fNotificationCenter->PostNotification(kCNLNotificationChangePreferences);
}
