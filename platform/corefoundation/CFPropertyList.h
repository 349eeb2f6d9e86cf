// Property lists: strings, numbers, booleans, dates, data, arrays and dictionaries with string
// keys. XML and binary are read and written. A list that XML 1.0 cannot hold whole (a string
// with a control character other than tab and line ends, U+FFFE, U+FFFF or an unpaired
// surrogate; a date before 1932 or after 2069) is written in the binary form even when XML is
// asked for, so no file is ever written that an XML parser refuses or that reads back as
// another value; every reader here takes both forms. A damaged binary list (a dictionary key
// holding U+0000, containers nested deeper than 256) reads as no list.
#pragma once

#include "corefoundation/CFBase.h"
#include "corefoundation/CFData.h"

typedef CFTypeRef CFPropertyListRef;

typedef CFIndex CFPropertyListFormat;
enum : CFIndex {
    kCFPropertyListOpenStepFormat = 1,
    kCFPropertyListXMLFormat_v1_0 = 100,
    kCFPropertyListBinaryFormat_v1_0 = 200
};

typedef CFOptionFlags CFPropertyListMutabilityOptions;
enum : CFOptionFlags {
    kCFPropertyListImmutable = 0,
    kCFPropertyListMutableContainers = 1,
    kCFPropertyListMutableContainersAndLeaves = 2
};

struct __CFError;
typedef struct __CFError* CFErrorRef;

// Reads XML or binary data; NULL with *errorString (a new string, the caller releases it) when
// the data is not a property list.
CFPropertyListRef CFPropertyListCreateFromXMLData(CFAllocatorRef alloc, CFDataRef xmlData,
    CFOptionFlags mutabilityOption, CFStringRef* errorString);
// As above; *format tells which format was read. The error out-parameter is always set to NULL.
CFPropertyListRef CFPropertyListCreateWithData(CFAllocatorRef alloc, CFDataRef data, CFOptionFlags options,
    CFPropertyListFormat* format, CFErrorRef* error);
CFDataRef CFPropertyListCreateXMLData(CFAllocatorRef alloc, CFPropertyListRef propertyList);
CFDataRef CFPropertyListCreateData(CFAllocatorRef alloc, CFPropertyListRef propertyList,
    CFPropertyListFormat format, CFOptionFlags options, CFErrorRef* error);
// True when every object is of a property-list type and every dictionary key is a string.
Boolean CFPropertyListIsValid(CFPropertyListRef plist, CFPropertyListFormat format);
CFPropertyListRef CFPropertyListCreateDeepCopy(CFAllocatorRef alloc, CFPropertyListRef propertyList,
    CFOptionFlags mutabilityOption);
