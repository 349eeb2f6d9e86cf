#include "library/Foundation/PreferenceValues.h"

#include "corefoundation/CFData.h"
#include "corefoundation/CFNumber.h"
#include "corefoundation/CFPreferences.h"
#include "corefoundation/CFURLFSRef.h"
#include "toolbox/Endian.h"

namespace vardo {

bool ReadBooleanPreference(CFStringRef key, bool missing) {
    Boolean valid = false;
    Boolean value = CFPreferencesGetAppBooleanValue(key, kCFPreferencesCurrentApplication, &valid);
    return valid ? bool(value) : missing;
}

SInt32 ReadIntegerPreference(CFStringRef key, SInt32 missing) {
    Boolean valid = false;
    CFIndex value = CFPreferencesGetAppIntegerValue(key, kCFPreferencesCurrentApplication, &valid);
    return valid ? SInt32(value) : missing;
}

void WriteBooleanPreference(CFStringRef key, bool value) {
    CFPreferencesSetAppValue(key, value ? kCFBooleanTrue : kCFBooleanFalse, kCFPreferencesCurrentApplication);
}

void WriteIntegerPreference(CFStringRef key, SInt32 value) {
    CFNumberRef number = CFNumberCreate(nullptr, kCFNumberSInt32Type, &value);
    CFPreferencesSetAppValue(key, number, kCFPreferencesCurrentApplication);
    if (number)
        CFRelease(number);
}

bool ReadFolderPreference(CFStringRef key, FSRef* folder) {
    bool found = false;
    if (CFPropertyListRef text = CFPreferencesCopyAppValue(key, kCFPreferencesCurrentApplication)) {
        CFURLRef url = CFGetTypeID(text) == CFStringGetTypeID()
                           ? CFURLCreateWithString(nullptr, static_cast<CFStringRef>(text), nullptr)
                           : nullptr;
        if (url) {
            FSRef ref;
            if (CFURLGetFSRef(url, &ref)) {
                *folder = ref;
                found = true;
            }
            CFRelease(url);
        }
        CFRelease(text);
    }
    return found;
}

void WriteFolderPreference(CFStringRef key, const FSRef& folder) {
    if (CFURLRef url = CFURLCreateFromFSRef(nullptr, &folder)) {
        CFPreferencesSetAppValue(key, CFURLGetString(url), kCFPreferencesCurrentApplication);
        CFRelease(url);
    }
}

Rect ReadRectPreference(CFStringRef key) {
    Rect rect{0, 0, 0, 0};
    if (CFPropertyListRef value = CFPreferencesCopyAppValue(key, kCFPreferencesCurrentApplication)) {
        auto data = static_cast<CFDataRef>(value);
        if (CFGetTypeID(value) == CFDataGetTypeID() && CFDataGetLength(data) >= 8) {
            const UInt8* p = CFDataGetBytePtr(data);
            rect = Rect{SInt16(endian::ReadBE16(p)), SInt16(endian::ReadBE16(p + 2)), SInt16(endian::ReadBE16(p + 4)),
                        SInt16(endian::ReadBE16(p + 6))};
        }
        CFRelease(value);
    }
    return rect;
}

void WriteRectPreference(CFStringRef key, const Rect& rect) {
    UInt8 bytes[8];
    endian::WriteBE16(bytes, UInt16(rect.top));
    endian::WriteBE16(bytes + 2, UInt16(rect.left));
    endian::WriteBE16(bytes + 4, UInt16(rect.bottom));
    endian::WriteBE16(bytes + 6, UInt16(rect.right));
    if (CFDataRef data = CFDataCreate(nullptr, bytes, sizeof bytes)) {
        CFPreferencesSetAppValue(key, data, kCFPreferencesCurrentApplication);
        CFRelease(data);
    }
}

} // namespace vardo
