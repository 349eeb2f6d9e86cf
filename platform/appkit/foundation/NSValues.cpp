/*
 * Wraps Core Foundation strings, numbers and dictionaries as NSObject types and converts values in
 * both directions. A wrapper owns one reference to its CF value, from a Create call or from the
 * retain in withCF, and gives it back in dealloc before the base deletes the object. Dictionaries
 * store plain CF values: CFFromNSObject unwraps what goes in, and NSObjectFromCF wraps what comes
 * out. Reads on a nil object, or on one without a CF value, answer zero, NO, empty or null.
 */
#include "appkit/NSValues.h"

#include "appkit/NSLog.h"
#include "appkit/NSCalendarDate.h"
#include "appkit/NSData.h"
#include "corefoundation/CFNumber.h"

#include <cstdarg>
#include <vector>

namespace {
CFStringRef MakeCF(const std::string& s) {
    return CFStringCreateWithCString(nullptr, s.c_str(), kCFStringEncodingUTF8);
}
} // namespace

Ref<NSString> NSString::stringWithUTF8String(const char* s) {
    if (!s)
        return nullptr;
    auto r = New<NSString>();
    r->fString = MakeCF(s);
    // Bytes that are not valid UTF-8 make no CF string; the caller then gets null and not a
    // wrapper around nothing.
    return r->fString ? r : nullptr;
}

Ref<NSString> NSString::stringWithFormat(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = vardo::ak::FormatV(format, args);
    va_end(args);
    return stringWithString(text);
}

// Adds a reference of its own, so the caller still has to release one it got from a Create or Copy
// function.
Ref<NSString> NSString::withCF(CFStringRef s) {
    if (!s)
        return nullptr;
    auto r = New<NSString>();
    r->fString = static_cast<CFStringRef>(CFRetain(s));
    return r;
}

std::string NSString::UTF8String() const {
    if (isNil() || !fString)
        return {};
    // Room for the worst case plus the terminator: a UTF-16 unit needs at most three UTF-8 bytes,
    // so 5 units need up to 15 and one more. Should CF answer -1 for a size it cannot express, the
    // sum is 0 and the minimum of 1 below keeps the buffer usable.
    CFIndex max = CFStringGetMaximumSizeForEncoding(CFStringGetLength(fString), kCFStringEncodingUTF8) + 1;
    std::vector<char> buffer(size_t(std::max<CFIndex>(max, 1)));
    if (!CFStringGetCString(fString, buffer.data(), CFIndex(buffer.size()), kCFStringEncodingUTF8))
        return {};
    // Built from a C string, so the result ends at the first NUL the text contains.
    return buffer.data();
}

// Counts UTF-16 units, not bytes or visible characters: an emoji outside the basic plane counts as
// 2.
NSUInteger NSString::length() const { return isNil() || !fString ? 0 : NSUInteger(CFStringGetLength(fString)); }

// Nil equals nothing here, not even another nil.
BOOL NSString::isEqualToString(const NSString* other) const {
    if (isNil() || !other || other->isNil() || !fString || !other->fString)
        return NO;
    return CFStringCompare(fString, other->fString, 0) == kCFCompareEqualTo ? YES : NO;
}

void NSString::dealloc() {
    if (fString)
        CFRelease(fString);
    NSObject::dealloc();
}

// Uses the CF boolean constants, not the numbers 1 and 0, so the value keeps its boolean type when
// stored through CF.
Ref<NSNumber> NSNumber::numberWithBool(BOOL value) { return withCF(value ? kCFBooleanTrue : kCFBooleanFalse); }

Ref<NSNumber> NSNumber::numberWithInt(int value) {
    auto r = New<NSNumber>();
    r->fValue = CFNumberCreate(nullptr, kCFNumberIntType, &value);
    return r;
}

Ref<NSNumber> NSNumber::numberWithDouble(double value) {
    auto r = New<NSNumber>();
    r->fValue = CFNumberCreate(nullptr, kCFNumberDoubleType, &value);
    return r;
}

Ref<NSNumber> NSNumber::numberWithLongLong(long long value) {
    auto r = New<NSNumber>();
    r->fValue = CFNumberCreate(nullptr, kCFNumberSInt64Type, &value);
    return r;
}

// Values above the signed maximum read as negative through the other getters: 18446744073709551615
// is stored as -1, and doubleValue then answers -1.
Ref<NSNumber> NSNumber::numberWithUnsignedLongLong(unsigned long long value) {
    // Stored as the same 64 bits; unsignedLongLongValue gives them back.
    long long bits = static_cast<long long>(value);
    return numberWithLongLong(bits);
}

// Accepts CF numbers and booleans and answers null for other types, which the getters rely on when
// they treat whatever is not a boolean as a number.
Ref<NSNumber> NSNumber::withCF(CFTypeRef v) {
    if (!v || (CFGetTypeID(v) != CFNumberGetTypeID() && CFGetTypeID(v) != CFBooleanGetTypeID()))
        return nullptr;
    auto r = New<NSNumber>();
    r->fValue = CFRetain(v);
    return r;
}

double NSNumber::doubleValue() const {
    if (isNil() || !fValue)
        return 0;
    // A CF boolean is a type of its own that CFNumberGetValue must not be given, so it is answered
    // first, here and in the other getters.
    if (CFGetTypeID(fValue) == CFBooleanGetTypeID())
        return CFBooleanGetValue(static_cast<CFBooleanRef>(fValue)) ? 1 : 0;
    double d = 0;
    CFNumberGetValue(static_cast<CFNumberRef>(fValue), kCFNumberDoubleType, &d);
    return d;
}

int NSNumber::intValue() const {
    if (isNil() || !fValue)
        return 0;
    if (CFGetTypeID(fValue) == CFBooleanGetTypeID())
        return CFBooleanGetValue(static_cast<CFBooleanRef>(fValue)) ? 1 : 0;
    int i = 0;
    CFNumberGetValue(static_cast<CFNumberRef>(fValue), kCFNumberIntType, &i);
    return i;
}

long long NSNumber::longLongValue() const {
    if (isNil() || !fValue)
        return 0;
    if (CFGetTypeID(fValue) == CFBooleanGetTypeID())
        return CFBooleanGetValue(static_cast<CFBooleanRef>(fValue)) ? 1 : 0;
    long long v = 0;
    CFNumberGetValue(static_cast<CFNumberRef>(fValue), kCFNumberSInt64Type, &v);
    return v;
}

unsigned long long NSNumber::unsignedLongLongValue() const { return static_cast<unsigned long long>(longLongValue()); }

// Goes through the double so that fractions count: 0.5 is YES.
BOOL NSNumber::boolValue() const { return doubleValue() != 0 ? YES : NO; }

void NSNumber::dealloc() {
    if (fValue)
        CFRelease(fValue);
    NSObject::dealloc();
}

// Shares the dictionary without copying it, so later changes to a mutable one show through the
// wrapper.
Ref<NSDictionary> NSDictionary::withCF(CFDictionaryRef d) {
    if (!d)
        return nullptr;
    auto r = New<NSDictionary>();
    r->fDict = static_cast<CFDictionaryRef>(CFRetain(d));
    return r;
}

Ref<NSDictionary> NSDictionary::dictionary() {
    auto r = New<NSDictionary>();
    r->fDict = CFDictionaryCreate(nullptr, nullptr, nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                  &kCFTypeDictionaryValueCallBacks);
    return r;
}

NSUInteger NSDictionary::count() const { return isNil() || !fDict ? 0 : NSUInteger(CFDictionaryGetCount(fDict)); }

// A missing key gives null, and so does a value of a type NSObjectFromCF does not know. Two reads
// of the same key give two separate wrappers, so compare their contents and not their addresses.
Ref<NSObject> NSDictionary::objectForKey(const std::string& key) const {
    if (isNil() || !fDict)
        return nullptr;
    CFStringRef k = MakeCF(key);
    CFTypeRef v = k ? CFDictionaryGetValue(fDict, k) : nullptr;
    // The key served only for the lookup. The value belongs to the dictionary and is not released
    // here; the wrapper takes its own reference.
    if (k)
        CFRelease(k);
    return NSObjectFromCF(v);
}

void NSDictionary::dealloc() {
    if (fDict)
        CFRelease(fDict);
    NSObject::dealloc();
}

Ref<NSMutableDictionary> NSMutableDictionary::dictionary() {
    auto r = New<NSMutableDictionary>();
    r->fDict = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    return r;
}

// The copy is shallow: the new dictionary has its own entries but shares the values. A null
// source, or one without a CF dictionary, gives an empty dictionary.
Ref<NSMutableDictionary> NSMutableDictionary::dictionaryWithDictionary(const NSDictionary* d) {
    auto r = New<NSMutableDictionary>();
    r->fDict = d && d->CF() ? CFDictionaryCreateMutableCopy(nullptr, 0, d->CF())
                            : CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                        &kCFTypeDictionaryValueCallBacks);
    return r;
}

// A nil value, or an object with no CF counterpart, changes nothing, so an earlier value for the
// key stays. The dictionary retains what it stores, and v is borrowed and needs no release.
void NSMutableDictionary::setObject(NSObject* value, const std::string& key) {
    CFTypeRef v = CFFromNSObject(value);
    if (isNil() || !fDict || !v)
        return;
    CFStringRef k = MakeCF(key);
    if (!k)
        return;
    // The cast is valid only because both factories above create fDict as a mutable dictionary.
    CFDictionarySetValue(const_cast<CFMutableDictionaryRef>(fDict), k, v);
    CFRelease(k);
}

void NSMutableDictionary::removeObjectForKey(const std::string& key) {
    if (isNil() || !fDict)
        return;
    CFStringRef k = MakeCF(key);
    if (!k)
        return;
    CFDictionaryRemoveValue(const_cast<CFMutableDictionaryRef>(fDict), k);
    CFRelease(k);
}

// The argument stays the caller's, as the wrapper retains its own reference. Null and CF types not
// listed here give null.
Ref<NSObject> NSObjectFromCF(CFTypeRef v) {
    if (!v)
        return nullptr;
    CFTypeID t = CFGetTypeID(v);
    if (t == CFStringGetTypeID())
        return NSString::withCF(static_cast<CFStringRef>(v));
    if (t == CFNumberGetTypeID() || t == CFBooleanGetTypeID())
        return NSNumber::withCF(v);
    if (t == CFDictionaryGetTypeID())
        return NSDictionary::withCF(static_cast<CFDictionaryRef>(v));
    if (t == CFDateGetTypeID())
        return NSDate::withCF(static_cast<CFDateRef>(v));
    if (t == CFDataGetTypeID())
        return NSData::withCF(static_cast<CFDataRef>(v));
    if (t == CFArrayGetTypeID())
        return NSArray::withCF(static_cast<CFArrayRef>(v));
    return nullptr;
}

// Returns a borrowed pointer that lasts only as long as the object keeps its value; a caller that
// needs it longer must retain it.
CFTypeRef CFFromNSObject(const NSObject* o) {
    if (!o || o->isNil())
        return nullptr;
    if (auto* s = dynamic_cast<const NSString*>(o))
        return s->CF();
    if (auto* n = dynamic_cast<const NSNumber*>(o))
        return n->CF();
    if (auto* d = dynamic_cast<const NSDictionary*>(o))
        return d->CF();
    if (auto* d = dynamic_cast<const NSDate*>(o))
        return d->CF();
    if (auto* d = dynamic_cast<const NSData*>(o))
        return d->CF();
    if (auto* a = dynamic_cast<const NSArray*>(o))
        return a->CF();
    return nullptr;
}
