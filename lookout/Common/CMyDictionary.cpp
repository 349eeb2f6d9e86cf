#include "lookout/Common/CMyDictionary.h"

#include "corefoundation/CFPropertyList.h"

CMyDictionary::CMyDictionary(CFDictionaryRef dictionary) : fDictionary(dictionary) {
    if (fDictionary)
        CFRetain(fDictionary);
}

CMyDictionary::~CMyDictionary() {
    if (fDictionary)
        CFRelease(fDictionary);
}

bool CMyDictionary::GetValue(CFStringRef key, CFTypeRef* out) const {
    const void* value = nullptr;
    bool present = IsValid() && CFDictionaryGetValueIfPresent(GetDictionaryRef(), key, &value);
    if (out)
        *out = present ? value : nullptr;
    return present;
}

bool CMyDictionary::GetNumber(CFStringRef key, CFNumberRef* out) const {
    CFTypeRef value = nullptr;
    bool ok = GetValue(key, &value) && (!value || CFGetTypeID(value) == CFNumberGetTypeID());
    if (out)
        *out = ok ? static_cast<CFNumberRef>(value) : nullptr;
    return ok;
}

bool CMyDictionary::GetString(CFStringRef key, CFStringRef* out) const {
    CFTypeRef value = nullptr;
    bool ok = GetValue(key, &value) && (!value || CFGetTypeID(value) == CFStringGetTypeID());
    if (out)
        *out = ok ? static_cast<CFStringRef>(value) : nullptr;
    return ok;
}

// Integer numbers of the kinds the wrappers accept; other kinds (floats, 8-, 16- and 64-bit
// integers) answer false.
static bool AcceptedIntegerType(CFNumberRef number) {
    switch (CFNumberGetType(number)) {
    case kCFNumberSInt32Type:
    case kCFNumberIntType:
    case kCFNumberLongType:
    case kCFNumberCFIndexType:
        return true;
    default:
        return false;
    }
}

bool CMyDictionary::GetSInt32Value(CFStringRef key, SInt32* out) const {
    CFNumberRef number = nullptr;
    if (!out || !GetNumber(key, &number) || !number || !AcceptedIntegerType(number))
        return false;
    // Converted to the out-parameter's own type, so a long never writes past it.
    return CFNumberGetValue(number, kCFNumberSInt32Type, out);
}

bool CMyDictionary::GetLongValue(CFStringRef key, long* out) const {
    CFNumberRef number = nullptr;
    if (!out || !GetNumber(key, &number) || !number || !AcceptedIntegerType(number))
        return false;
    return CFNumberGetValue(number, kCFNumberLongType, out);
}

CMyMutableDictionary::CMyMutableDictionary()
    : fMutableDictionary(CFDictionaryCreateMutable(nullptr, 0, &kCFCopyStringDictionaryKeyCallBacks,
          &kCFTypeDictionaryValueCallBacks)) {}

CMyMutableDictionary::CMyMutableDictionary(CFMutableDictionaryRef dictionary) : fMutableDictionary(dictionary) {
    if (fMutableDictionary)
        CFRetain(fMutableDictionary);
}

CMyMutableDictionary::~CMyMutableDictionary() {
    if (fMutableDictionary)
        CFRelease(fMutableDictionary);
}

void CMyMutableDictionary::AddValue(CFStringRef key, CFTypeRef value) {
    if (fMutableDictionary)
        CFDictionaryAddValue(fMutableDictionary, key, value);
}

void CMyMutableDictionary::AddNumber(CFStringRef key, CFNumberType type, const void* value) {
    CFNumberRef number = CFNumberCreate(nullptr, type, value);
    if (!number)
        return;
    AddValue(key, number);
    CFRelease(number);
}

void CMyMutableDictionary::AddSInt32(CFStringRef key, SInt32 value) { AddNumber(key, kCFNumberSInt32Type, &value); }
void CMyMutableDictionary::AddLong(CFStringRef key, long value) { AddNumber(key, kCFNumberLongType, &value); }

CMyDictionaryFromXMLData::CMyDictionaryFromXMLData(CFDataRef data) {
    if (!data)
        return;
    CFStringRef error = nullptr;
    CFPropertyListRef plist = CFPropertyListCreateFromXMLData(nullptr, data, kCFPropertyListImmutable, &error);
    if (error) {
        CFShow(error);
        CFRelease(error);
    }
    if (plist && CFGetTypeID(plist) == CFDictionaryGetTypeID() &&
        CFPropertyListIsValid(plist, kCFPropertyListBinaryFormat_v1_0)) {
        fDictionary = static_cast<CFDictionaryRef>(plist);
    } else if (plist) {
        CFRelease(plist);
    }
}
