// Bytes and ordered lists as the Core Foundation objects they are (CFData, CFArray).
#pragma once

#include "appkit/NSValues.h"
#include "corefoundation/CFArray.h"
#include "corefoundation/CFData.h"

#include <string>
#include <vector>

class NSData : public NSObject {
public:
    static Ref<NSData> dataWithBytes(const void* bytes, NSUInteger length);
    // nil when the file cannot be read or is larger than the layer reads whole (1 GiB).
    static Ref<NSData> dataWithContentsOfFile(const std::string& path);
    // Retains d.
    static Ref<NSData> withCF(CFDataRef d);
    const void* bytes() const;
    NSUInteger length() const;
    BOOL isEqualToData(const NSData* other) const;
    CFDataRef CF() const { return fData; }
    void dealloc() override;
    const char* className() const override { return "NSData"; }

private:
    CFDataRef fData = nullptr;
};

// An immutable list of value objects (NSString, NSNumber, NSDictionary, NSDate, NSData, NSArray).
class NSArray : public NSObject {
public:
    static Ref<NSArray> withCF(CFArrayRef a);
    static Ref<NSArray> arrayWithStrings(const std::vector<std::string>& strings);
    NSUInteger count() const;
    // nil past the end.
    Ref<NSObject> objectAtIndex(NSUInteger index) const;
    CFArrayRef CF() const { return fArray; }
    void dealloc() override;
    const char* className() const override { return "NSArray"; }

private:
    CFArrayRef fArray = nullptr;
};
