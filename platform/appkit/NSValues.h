// Foundation values as the Core Foundation objects they are: each class holds its CF object
// (retained) and answers it through CF(). Only what the programs call is here.
#pragma once

#include "appkit/NSObject.h"
#include "corefoundation/CFDictionary.h"
#include "corefoundation/CFString.h"

#include <string>

class NSString : public NSObject {
public:
    static Ref<NSString> stringWithUTF8String(const char* s);
    static Ref<NSString> stringWithString(const std::string& s) { return stringWithUTF8String(s.c_str()); }
    // printf-style.
    static Ref<NSString> stringWithFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));
    // Retains s.
    static Ref<NSString> withCF(CFStringRef s);
    std::string UTF8String() const;
    NSUInteger length() const;
    BOOL isEqualToString(const NSString* other) const;
    CFStringRef CF() const { return fString; }
    void dealloc() override;
    const char* className() const override { return "NSString"; }

private:
    CFStringRef fString = nullptr;
};

class NSNumber : public NSObject {
public:
    static Ref<NSNumber> numberWithBool(BOOL value);
    static Ref<NSNumber> numberWithInt(int value);
    static Ref<NSNumber> numberWithDouble(double value);
    static Ref<NSNumber> numberWithLongLong(long long value);
    // Sizes past the signed range (free bytes of a volume) are kept as 64-bit values and read
    // back whole by unsignedLongLongValue.
    static Ref<NSNumber> numberWithUnsignedLongLong(unsigned long long value);
    static Ref<NSNumber> withCF(CFTypeRef numberOrBoolean);
    BOOL boolValue() const;
    int intValue() const;
    double doubleValue() const;
    long long longLongValue() const;
    unsigned long long unsignedLongLongValue() const;
    CFTypeRef CF() const { return fValue; }
    void dealloc() override;
    const char* className() const override { return "NSNumber"; }

private:
    CFTypeRef fValue = nullptr;
};

class NSDictionary : public NSObject {
public:
    static Ref<NSDictionary> withCF(CFDictionaryRef d);
    static Ref<NSDictionary> dictionary();
    NSUInteger count() const;
    // NSString, NSNumber or NSDictionary as the value's type is; nil when absent or other.
    Ref<NSObject> objectForKey(const std::string& key) const;
    CFDictionaryRef CF() const { return fDict; }
    void dealloc() override;
    const char* className() const override { return "NSDictionary"; }

protected:
    CFDictionaryRef fDict = nullptr;
};

class NSMutableDictionary : public NSDictionary {
public:
    static Ref<NSMutableDictionary> dictionary();
    static Ref<NSMutableDictionary> dictionaryWithDictionary(const NSDictionary* d);
    // Takes NSString, NSNumber and NSDictionary values; others are ignored.
    void setObject(NSObject* value, const std::string& key);
    void removeObjectForKey(const std::string& key);
    const char* className() const override { return "NSMutableDictionary"; }
};

// A value object for a property-list value (nil for other types). Dates, data and arrays come
// as NSDate, NSData and NSArray (NSCalendarDate.h, NSData.h).
Ref<NSObject> NSObjectFromCF(CFTypeRef value);
// The property-list value of a value object (not retained; NULL for others).
CFTypeRef CFFromNSObject(const NSObject* object);
