#include "library/Foundation/PreferenceValues.h"

#include "corefoundation/CFNumber.h"
#include "corefoundation/CFPreferences.h"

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

} // namespace vardo
