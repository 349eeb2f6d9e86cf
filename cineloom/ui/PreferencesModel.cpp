/*
 * Loads the application's settings from CFPreferences into the fields of one model object and
 * writes them back under the same keys. Init reads the stored values, hands the work folder to the
 * temp directory object and marks the model as initialized, which is what allows the destructor to
 * save. Each value has a fallback for a missing key, equal to the constructor's, so a first run
 * and a bare object agree. Saving ends by posting a change notification, so observers run inside
 * SaveToPreferencesFile.
 */
#include "PreferencesModel.h"

#include "Foundation/NotificationCenter.h"
#include "Foundation/TempDirectory.h"
#include "NotificationCodes.h"
#include "corefoundation/CFData.h"
#include "corefoundation/CFNumber.h"
#include "corefoundation/CFPreferences.h"
#include "corefoundation/CFString.h"
#include "corefoundation/CFURLFSRef.h"
#include "toolbox/Endian.h"

#include <cstring>

namespace {

const CFStringRef kApp = kCFPreferencesCurrentApplication;

// The validity flag keeps a stored false apart from a key that is missing or has an unusable
// value; only the latter two give `missing`.
bool ReadBoolean(CFStringRef key, bool missing) {
    Boolean valid = false;
    Boolean value = CFPreferencesGetAppBooleanValue(key, kApp, &valid);
    return valid ? bool(value) : missing;
}

// The value arrives as a CFIndex and is cut to 32 bits here, so a setting with a range must be
// checked before the cut, as storyBoardScale is below.
SInt32 ReadInteger(CFStringRef key, SInt32 missing) {
    Boolean valid = false;
    CFIndex value = CFPreferencesGetAppIntegerValue(key, kApp, &valid);
    return valid ? SInt32(value) : missing;
}

void WriteBoolean(CFStringRef key, bool value) {
    CFPreferencesSetAppValue(key, value ? kCFBooleanTrue : kCFBooleanFalse, kApp);
}

// A null value makes CFPreferencesSetAppValue remove the key, so a failed CFNumberCreate leaves no
// entry and the next read gives the fallback. CFRelease must not be given null, hence the test.
void WriteInteger(CFStringRef key, SInt32 value) {
    CFNumberRef number = CFNumberCreate(nullptr, kCFNumberSInt32Type, &value);
    CFPreferencesSetAppValue(key, number, kApp);
    if (number)
        CFRelease(number);
}

} // namespace

PreferencesModel::PreferencesModel()
    : fInitialized(false), fFixedRatio(true), fDefaultImageDuration(5.0), fDefaultWorkDirectory(true),
      fHasWorkDirectory(false), fWorkDirectory(), fWorkFileWidth(320), fWorkFileHeight(240), fWorkFileAutoSizing(true),
      fQuickTimeExporter(false), fMainWindowBounds{0, 0, 0, 0}, fMainWindowState(false), fStoryBoardScale(2),
      fExportFileType('MJAV'), fOtherExportFileType('VfW '), fExportAsDefault(true), fExportAsAuto(true),
      fGuidanceState(true), fNotificationCenter(&gNotificationCenter), fTempDirectory(&gTempDirectory) {}

// An object that never went through Init holds only defaults; saving it would overwrite the user's
// stored settings.
PreferencesModel::~PreferencesModel() {
    if (fInitialized)
        SaveToPreferencesFile();
}

// The folder can be chosen only after the restore, which sets both flags tested here. The model
// counts as initialized last, so an Init that throws on the way leaves nothing for the destructor
// to save.
void PreferencesModel::Init() {
    RestoreFromPreferencesFile();
    if (!fDefaultWorkDirectory && fHasWorkDirectory)
        fTempDirectory->SetPrfTempDir(fWorkDirectory);
    else
        fTempDirectory->DefPrfTempDir();
    fInitialized = true;
}

void PreferencesModel::RestoreFromPreferencesFile() {
    fFixedRatio = ReadBoolean(CFSTR("fixedRatio"), true);

    fDefaultImageDuration = 5.0;
    if (CFPropertyListRef v = CFPreferencesCopyAppValue(CFSTR("defaultImageDuration"), kApp)) {
        double d = 0;
        // The type is checked first because a preference can hold any property list type, and
        // CFNumberGetValue may only be called on a CFNumber. Otherwise the 5.0 set above stays.
        if (CFGetTypeID(v) == CFNumberGetTypeID() && CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberFloat64Type, &d))
            fDefaultImageDuration = d;
        CFRelease(v);
    }

    fDefaultWorkDirectory = ReadBoolean(CFSTR("defaultWorkDirectory"), true);

    fHasWorkDirectory = false;
    if (CFPropertyListRef v = CFPreferencesCopyAppValue(CFSTR("workDirectoryPath"), kApp)) {
        if (CFGetTypeID(v) == CFStringGetTypeID()) {
            // Despite the key's name the string is a URL, as the save writes it with
            // CFURLGetString. Resolving it to an FSRef fails when the folder no longer exists, and
            // fHasWorkDirectory then stays false.
            if (CFURLRef url = CFURLCreateWithString(nullptr, static_cast<CFStringRef>(v), nullptr)) {
                FSRef ref;
                if (CFURLGetFSRef(url, &ref)) {
                    fWorkDirectory = ref;
                    fHasWorkDirectory = true;
                }
                CFRelease(url);
            }
        }
        CFRelease(v);
    }
    // Without a folder that resolves, the user's own choice cannot be honoured, so the default is
    // forced on whatever was stored.
    if (!fHasWorkDirectory)
        fDefaultWorkDirectory = true;

    // 1024 x 768 is a size earlier versions stored and this one no longer offers.
    fWorkFileWidth = ReadInteger(CFSTR("workFileWidth"), 320);
    if (fWorkFileWidth == 1024)
        fWorkFileWidth = 320;
    fWorkFileHeight = ReadInteger(CFSTR("workFileHeight"), 240);
    if (fWorkFileHeight == 768)
        fWorkFileHeight = 240;

    fWorkFileAutoSizing = ReadBoolean(CFSTR("workFileAutoSizing"), true);
    fQuickTimeExporter = ReadBoolean(CFSTR("quickTimeExporter"), false);

    fMainWindowBounds = Rect{0, 0, 0, 0};
    if (CFPropertyListRef v = CFPreferencesCopyAppValue(CFSTR("mainWindowBounds"), kApp)) {
        auto data = static_cast<CFDataRef>(v);
        // The cast above is harmless for another type, since the type test comes first and stops
        // the length from being read. At least 8 bytes are needed for the four 16-bit values.
        if (CFGetTypeID(v) == CFDataGetTypeID() && CFDataGetLength(data) >= 8) {
            const UInt8* p = CFDataGetBytePtr(data);
            // Stored as top, left, bottom, right, high byte first whatever the processor: the
            // bytes 01 02 give 258. SaveToPreferencesFile writes the same order.
            fMainWindowBounds.top = SInt16(endian::ReadBE16(p));
            fMainWindowBounds.left = SInt16(endian::ReadBE16(p + 2));
            fMainWindowBounds.bottom = SInt16(endian::ReadBE16(p + 4));
            fMainWindowBounds.right = SInt16(endian::ReadBE16(p + 6));
        }
        CFRelease(v);
    }

    fMainWindowState = ReadBoolean(CFSTR("mainWindowState"), false);
    // Clamped in the stored width: 4294967297 is above 3, not 1 once cut to 32 bits.
    Boolean scaleValid = false;
    CFIndex scale = CFPreferencesGetAppIntegerValue(CFSTR("storyBoardScale"), kApp, &scaleValid);
    if (!scaleValid)
        scale = 2;
    // Kept within 1 to 3: a stored 0 becomes 1, a 5 becomes 3, and a missing value has already
    // become 2.
    fStoryBoardScale = SInt32(scale > 3 ? 3 : scale < 1 ? 1 : scale);
    fExportFileType = OSType(ReadInteger(CFSTR("exportFileType"), SInt32('MJAV')));
    fOtherExportFileType = OSType(ReadInteger(CFSTR("otherExportFileType"), SInt32('VfW ')));
    fExportAsDefault = ReadBoolean(CFSTR("exportAsDefault"), true);
    fExportAsAuto = ReadBoolean(CFSTR("exportAsAuto"), true);
    fGuidanceState = ReadBoolean(CFSTR("guidanceState"), true);
}

void PreferencesModel::SaveToPreferencesFile() {
    WriteBoolean(CFSTR("fixedRatio"), fFixedRatio);
    if (CFNumberRef duration = CFNumberCreate(nullptr, kCFNumberFloat64Type, &fDefaultImageDuration)) {
        CFPreferencesSetAppValue(CFSTR("defaultImageDuration"), duration, kApp);
        CFRelease(duration);
    }
    WriteBoolean(CFSTR("defaultWorkDirectory"), fDefaultWorkDirectory);
    // With no folder the old entry is left alone. The URL's string is borrowed from the URL, so
    // only the URL is released, after the value has been set.
    if (fHasWorkDirectory) {
        if (CFURLRef url = CFURLCreateFromFSRef(nullptr, &fWorkDirectory)) {
            CFPreferencesSetAppValue(CFSTR("workDirectoryPath"), CFURLGetString(url), kApp);
            CFRelease(url);
        }
    }
    WriteInteger(CFSTR("workFileWidth"), fWorkFileWidth);
    WriteInteger(CFSTR("workFileHeight"), fWorkFileHeight);
    WriteBoolean(CFSTR("workFileAutoSizing"), fWorkFileAutoSizing);
    WriteBoolean(CFSTR("quickTimeExporter"), fQuickTimeExporter);
    UInt8 bounds[8];
    endian::WriteBE16(bounds, UInt16(fMainWindowBounds.top));
    endian::WriteBE16(bounds + 2, UInt16(fMainWindowBounds.left));
    endian::WriteBE16(bounds + 4, UInt16(fMainWindowBounds.bottom));
    endian::WriteBE16(bounds + 6, UInt16(fMainWindowBounds.right));
    if (CFDataRef data = CFDataCreate(nullptr, bounds, sizeof bounds)) {
        CFPreferencesSetAppValue(CFSTR("mainWindowBounds"), data, kApp);
        CFRelease(data);
    }
    WriteBoolean(CFSTR("mainWindowState"), fMainWindowState);
    WriteInteger(CFSTR("storyBoardScale"), fStoryBoardScale);
    WriteInteger(CFSTR("exportFileType"), SInt32(fExportFileType));
    WriteInteger(CFSTR("otherExportFileType"), SInt32(fOtherExportFileType));
    WriteBoolean(CFSTR("exportAsDefault"), fExportAsDefault);
    WriteBoolean(CFSTR("exportAsAuto"), fExportAsAuto);
    WriteBoolean(CFSTR("guidanceState"), fGuidanceState);
    // The values are flushed before the observers hear of the change; an observer's work therefore
    // cannot delay the stored copy.
    CFPreferencesAppSynchronize(kApp);
    if (fNotificationCenter)
        fNotificationCenter->PostNotification(kCNLNotificationChangePreferences);
}
