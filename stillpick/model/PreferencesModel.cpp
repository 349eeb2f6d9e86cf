#include "stillpick/model/PreferencesModel.h"

#include "library/Foundation/NotificationCenter.h"
#include "library/Foundation/PreferenceValues.h"
#include "library/Foundation/TempDirectory.h"
#include "corefoundation/CFData.h"
#include "corefoundation/CFNumber.h"
#include "corefoundation/CFPreferences.h"
#include "corefoundation/CFString.h"
#include "corefoundation/CFURLFSRef.h"
#include "toolbox/Endian.h"

namespace {

const CFStringRef kApp = kCFPreferencesCurrentApplication;

} // namespace

PreferencesModel::PreferencesModel()
    : fLoaded(false), fDefaultWorkDirectory(true), fWorkDirectoryValid(false), fWorkDirectory(),
      fMainWindowBounds{0, 0, 0, 0}, fMainWindowState(false), fThumbnailSize(1), fGuidanceState(true),
      fNotificationCenter(&gNotificationCenter), fTempDirectory(&gTempDirectory) {}

PreferencesModel::~PreferencesModel() {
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

    fWorkDirectoryValid = false;
    if (CFPropertyListRef text = CFPreferencesCopyAppValue(CFSTR("workDirectoryPath"), kApp)) {
        CFURLRef url = CFGetTypeID(text) == CFStringGetTypeID()
                           ? CFURLCreateWithString(nullptr, static_cast<CFStringRef>(text), nullptr)
                           : nullptr;
        if (url) {
            fWorkDirectoryValid = CFURLGetFSRef(url, &fWorkDirectory);
            CFRelease(url);
        }
        CFRelease(text);
    }
    if (!fWorkDirectoryValid)
        fDefaultWorkDirectory = true;

    fMainWindowBounds = Rect{0, 0, 0, 0};
    if (CFPropertyListRef bounds = CFPreferencesCopyAppValue(CFSTR("mainWindowBounds"), kApp)) {
        if (CFGetTypeID(bounds) == CFDataGetTypeID() && CFDataGetLength(static_cast<CFDataRef>(bounds)) >= 8) {
            const UInt8* p = CFDataGetBytePtr(static_cast<CFDataRef>(bounds));
            fMainWindowBounds = Rect{SInt16(endian::ReadBE16(p)), SInt16(endian::ReadBE16(p + 2)),
                SInt16(endian::ReadBE16(p + 4)), SInt16(endian::ReadBE16(p + 6))};
        }
        CFRelease(bounds);
    }

    fMainWindowState = vardo::ReadBooleanPreference(CFSTR("mainWindowState"), false);

    Boolean valid = false;
    CFIndex size = CFPreferencesGetAppIntegerValue(CFSTR("thumbnailSize"), kApp, &valid);
    fThumbnailSize = !valid ? 1 : SInt32(size > 3 ? 3 : (size < 0 ? 0 : size));

    fGuidanceState = vardo::ReadBooleanPreference(CFSTR("guidanceState"), true);
}

void PreferencesModel::SaveToPreferencesFile() {
    vardo::WriteBooleanPreference(CFSTR("defaultWorkDirectory"), fDefaultWorkDirectory);
    if (fWorkDirectoryValid) {
        if (CFURLRef url = CFURLCreateFromFSRef(nullptr, &fWorkDirectory)) {
            CFPreferencesSetAppValue(CFSTR("workDirectoryPath"), CFURLGetString(url), kApp);
            CFRelease(url);
        }
    }
    UInt8 rect[8];
    endian::WriteBE16(rect, UInt16(fMainWindowBounds.top));
    endian::WriteBE16(rect + 2, UInt16(fMainWindowBounds.left));
    endian::WriteBE16(rect + 4, UInt16(fMainWindowBounds.bottom));
    endian::WriteBE16(rect + 6, UInt16(fMainWindowBounds.right));
    if (CFDataRef data = CFDataCreate(nullptr, rect, sizeof rect)) {
        CFPreferencesSetAppValue(CFSTR("mainWindowBounds"), data, kApp);
        CFRelease(data);
    }
    vardo::WriteBooleanPreference(CFSTR("mainWindowState"), fMainWindowState);
    if (CFNumberRef size = CFNumberCreate(nullptr, kCFNumberSInt32Type, &fThumbnailSize)) {
        CFPreferencesSetAppValue(CFSTR("thumbnailSize"), size, kApp);
        CFRelease(size);
    }
    vardo::WriteBooleanPreference(CFSTR("guidanceState"), fGuidanceState);
    CFPreferencesAppSynchronize(kApp);
    if (fNotificationCenter)
        fNotificationCenter->PostNotification(kSPQNotificationChangePreferences);
}
