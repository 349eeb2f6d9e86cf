/*
 * Wraps Core Foundation data and arrays as objects that own one reference to the wrapped value and
 * release it in dealloc. Values come in by copying bytes or strings, by reading a file, or by
 * retaining an existing CF object after a check of its type. The readers accept a nil object or a
 * missing value and answer with null or zero.
 */
#include "appkit/NSData.h"

#include "corefoundation/CFString.h"
#include "files/FileBridge.h"

#include <cstring>

namespace {
// Limit passed to the file reader, 1073741824 bytes.
constexpr size_t kMaxWholeFile = size_t(1) << 30;
}

Ref<NSData> NSData::dataWithBytes(const void* bytes, NSUInteger length) {
    // Null bytes are accepted with a length of 0, which makes an empty object.
    if (!bytes && length)
        return nullptr;
    auto r = New<NSData>();
    r->fData = CFDataCreate(nullptr, static_cast<const UInt8*>(bytes), CFIndex(length));
    return r;
}

Ref<NSData> NSData::dataWithContentsOfFile(const std::string& path) {
    std::string bytes;
    if (vardo::files::ReadRegularFile(path, kMaxWholeFile, &bytes) != noErr)
        return nullptr;
    return dataWithBytes(bytes.data(), bytes.size());
}

Ref<NSData> NSData::withCF(CFDataRef d) {
    if (!d || CFGetTypeID(d) != CFDataGetTypeID())
        return nullptr;
    auto r = New<NSData>();
    r->fData = static_cast<CFDataRef>(CFRetain(d));
    return r;
}

const void* NSData::bytes() const { return isNil() || !fData ? nullptr : CFDataGetBytePtr(fData); }

NSUInteger NSData::length() const { return isNil() || !fData ? 0 : NSUInteger(CFDataGetLength(fData)); }

BOOL NSData::isEqualToData(const NSData* other) const {
    if (!other || other->length() != length())
        return NO;
    // Lengths are already equal here. Empty data skips memcmp, since bytes() may be null then.
    return length() == 0 || std::memcmp(bytes(), other->bytes(), length()) == 0 ? YES : NO;
}

void NSData::dealloc() {
    if (fData)
        CFRelease(fData);
    NSObject::dealloc();
}

Ref<NSArray> NSArray::withCF(CFArrayRef a) {
    if (!a || CFGetTypeID(a) != CFArrayGetTypeID())
        return nullptr;
    auto r = New<NSArray>();
    r->fArray = static_cast<CFArrayRef>(CFRetain(a));
    return r;
}

Ref<NSArray> NSArray::arrayWithStrings(const std::vector<std::string>& strings) {
    CFMutableArrayRef a = CFArrayCreateMutable(nullptr, CFIndex(strings.size()), &kCFTypeArrayCallBacks);
    // A string that cannot be made into a CFString, such as invalid UTF-8, is skipped, so the
    // array can be shorter than the vector and later indexes move down.
    for (const std::string& s : strings)
        if (CFStringRef cf = CFStringCreateWithCString(nullptr, s.c_str(), kCFStringEncodingUTF8)) {
            CFArrayAppendValue(a, cf);
            // The array's callbacks retained the string, so the reference from its creation has to
            // go.
            CFRelease(cf);
        }
    auto r = New<NSArray>();
    r->fArray = a;
    return r;
}

NSUInteger NSArray::count() const { return isNil() || !fArray ? 0 : NSUInteger(CFArrayGetCount(fArray)); }

Ref<NSObject> NSArray::objectAtIndex(NSUInteger index) const {
    // A nil object or a missing array is caught here as well, because its count is 0.
    if (index >= count())
        return nullptr;
    return NSObjectFromCF(static_cast<CFTypeRef>(CFArrayGetValueAtIndex(fArray, CFIndex(index))));
}

void NSArray::dealloc() {
    if (fArray)
        CFRelease(fArray);
    NSObject::dealloc();
}
