// Property lists through libplist: our objects are converted to and from its node trees.
#include "corefoundation/CFBinaryPList.h"
#include "corefoundation/CFStringInternal.h"
#include "corefoundation/CFArray.h"
#include "corefoundation/CFDate.h"
#include "corefoundation/CFDictionary.h"
#include "corefoundation/CFNumber.h"
#include "corefoundation/CFPropertyList.h"

#include <plist/plist.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

namespace {

// Deeper nesting than any real property list; bounds the recursion on hostile input.
constexpr int kMaxDepth = cfbplist::kMaxDepth;

// Owns one libplist tree for a scope, so that every early return frees it. Do not copy a holder:
// both copies would free the same tree.
struct PlistHolder {
    plist_t node = nullptr;
    ~PlistHolder() {
        if (node)
            plist_free(node);
    }
};

// Converts a libplist node and everything below it into new objects, which the caller releases.
// The root enters at depth 0 and each container level adds one. NULL means the node is missing,
// too deep, of an unhandled type or holds undecodable text. One such value anywhere makes the
// whole conversion fail, so a caller never gets a list with entries silently left out.
CFTypeRef FromNode(plist_t node, CFOptionFlags mutability, int depth) {
    if (!node || depth > kMaxDepth)
        return nullptr;
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        uint8_t v = 0;
        plist_get_bool_val(node, &v);
        return v ? kCFBooleanTrue : kCFBooleanFalse;
    }
    case PLIST_UINT: {
        uint64_t u = 0;
        plist_get_uint_val(node, &u);
        // The 64 bits are taken as signed, so a node holding 2^64-1 becomes -1. The smallest
        // fitting type is then chosen: 5 is stored as a 32-bit number, while 3000000000 exceeds
        // INT32_MAX and is stored as a 64-bit one.
        long long v = (long long)u;
        if (v >= INT32_MIN && v <= INT32_MAX) {
            SInt32 small = SInt32(v);
            return CFNumberCreate(nullptr, kCFNumberSInt32Type, &small);
        }
        SInt64 big = v;
        return CFNumberCreate(nullptr, kCFNumberSInt64Type, &big);
    }
    case PLIST_REAL: {
        double d = 0;
        plist_get_real_val(node, &d);
        return CFNumberCreate(nullptr, kCFNumberFloat64Type, &d);
    }
    case PLIST_STRING: {
        uint64_t len = 0;
        // The pointer leads into the node's own storage and is not freed here. The characters are
        // decoded into a separate UTF-16 string, so the result outlives the tree.
        const char* p = plist_get_string_ptr(node, &len);
        std::u16string chars;
        if (!p || !cfenc::Decode(reinterpret_cast<const UInt8*>(p), size_t(len), kCFStringEncodingUTF8, chars))
            return nullptr;
        // Only the containers-and-leaves option makes strings and data mutable. With mutable
        // containers alone, which the preferences reader asks for, the leaves stay immutable.
        if (mutability == kCFPropertyListMutableContainersAndLeaves)
            return new __CFString(std::move(chars), true);
        return CFStringCreateFromUTF16(std::move(chars));
    }
    case PLIST_DATA: {
        uint64_t len = 0;
        const char* p = plist_get_data_ptr(node, &len);
        if (mutability == kCFPropertyListMutableContainersAndLeaves) {
            CFMutableDataRef d = CFDataCreateMutable(nullptr, 0);
            CFDataAppendBytes(d, reinterpret_cast<const UInt8*>(p), CFIndex(len));
            return d;
        }
        return CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(p), CFIndex(len));
    }
    case PLIST_DATE: {
        int32_t sec = 0, usec = 0;
        plist_get_date_val(node, &sec, &usec);
        // Seconds and microseconds are joined into one time: 10 s and 250000 us give 10.25.
        return CFDateCreate(nullptr, double(sec) + double(usec) / 1e6);
    }
    case PLIST_ARRAY: {
        CFMutableArrayRef a = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
        uint32_t n = plist_array_get_size(node);
        for (uint32_t i = 0; i < n; ++i) {
            // The same mutability goes down to every level, so the children of an immutable array
            // are already immutable when the array itself is copied below.
            CFTypeRef v = FromNode(plist_array_get_item(node, i), mutability, depth + 1);
            if (!v) {
                CFRelease(a);
                return nullptr;
            }
            CFArrayAppendValue(a, v);
            // The array's callbacks keep a reference of their own, so the one FromNode returned is
            // given up here.
            CFRelease(v);
        }
        // The array has to be mutable while it is filled. An immutable result is therefore a copy
        // made at the end, and the working array is released.
        if (mutability == kCFPropertyListImmutable) {
            CFArrayRef copy = CFArrayCreateCopy(nullptr, a);
            CFRelease(a);
            return copy;
        }
        return a;
    }
    case PLIST_DICT: {
        CFMutableDictionaryRef d =
            CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(node, &it);
        bool ok = true;
        while (it) {
            // libplist allocates the key for each step and leaves freeing it to the caller, while
            // the value still belongs to the tree and must not be freed.
            char* key = nullptr;
            plist_t value = nullptr;
            plist_dict_next_item(node, it, &key, &value);
            // A missing value marks the end of the iteration, not an error, so ok stays true and
            // an empty dictionary comes out as an empty dictionary.
            if (!value) {
                std::free(key);
                break;
            }
            // The value is converted before the key is checked, so a good value beside an
            // undecodable key has to be released on the failure path.
            CFTypeRef v = FromNode(value, mutability, depth + 1);
            std::u16string keyChars;
            bool keyOK = key && cfenc::Decode(reinterpret_cast<const UInt8*>(key), std::strlen(key),
                                           kCFStringEncodingUTF8, keyChars);
            std::free(key);
            if (!v || !keyOK) {
                if (v)
                    CFRelease(v);
                ok = false;
                break;
            }
            CFStringRef k = CFStringCreateFromUTF16(std::move(keyChars));
            CFDictionarySetValue(d, k, v);
            CFRelease(k);
            CFRelease(v);
        }
        // The iterator is a separate allocation, freed here whether the loop reached the end or
        // stopped at a bad entry.
        std::free(it);
        if (!ok) {
            CFRelease(d);
            return nullptr;
        }
        if (mutability == kCFPropertyListImmutable) {
            CFDictionaryRef copy = CFDictionaryCreateCopy(nullptr, d);
            CFRelease(d);
            return copy;
        }
        return d;
    }
    default:
        return nullptr;
    }
}

// The reverse of FromNode: builds a tree that the caller must free or hang into another one. NULL
// is returned for a missing object, a type that property lists do not have, a dictionary key that
// is not a string, or nesting beyond the limit. The limit also ends the recursion for a container
// that holds itself.
plist_t ToNode(CFTypeRef obj, int depth) {
    if (!obj || depth > kMaxDepth)
        return nullptr;
    CFTypeID type = CFGetTypeID(obj);
    if (type == CFStringGetTypeID())
        return plist_new_string(CFStringToUTF8(static_cast<CFStringRef>(obj)).c_str());
    if (type == CFBooleanGetTypeID())
        return plist_new_bool(CFBooleanGetValue(static_cast<CFBooleanRef>(obj)));
    if (type == CFNumberGetTypeID()) {
        auto n = static_cast<CFNumberRef>(obj);
        // Floating-point numbers stay reals even when whole, so 1.0 does not come back as an
        // integer. The difference is visible to callers: CFPreferencesGetAppIntegerValue accepts
        // integer types and refuses floating-point ones.
        if (CFNumberIsFloatType(n)) {
            double d = 0;
            CFNumberGetValue(n, kCFNumberFloat64Type, &d);
            return plist_new_real(d);
        }
        SInt64 v = 0;
        CFNumberGetValue(n, kCFNumberSInt64Type, &v);
        return plist_new_uint(uint64_t(v));
    }
    if (type == CFDataGetTypeID()) {
        auto d = static_cast<CFDataRef>(obj);
        return plist_new_data(reinterpret_cast<const char*>(CFDataGetBytePtr(d)), uint64_t(CFDataGetLength(d)));
    }
    if (type == CFDateGetTypeID()) {
        double t = CFDateGetAbsoluteTime(static_cast<CFDateRef>(obj));
        // Rounding down, not toward zero, keeps the microseconds from being negative before the
        // epoch: -1.25 becomes -2 s and 750000 us, which FromNode adds up to -1.25 again.
        double sec = std::floor(t);
        return plist_new_date(int32_t(sec), int32_t(std::lround((t - sec) * 1e6)));
    }
    if (type == CFArrayGetTypeID()) {
        auto a = static_cast<CFArrayRef>(obj);
        plist_t node = plist_new_array();
        for (CFIndex i = 0; i < CFArrayGetCount(a); ++i) {
            plist_t item = ToNode(CFArrayGetValueAtIndex(a, i), depth + 1);
            if (!item) {
                // Appended items belong to the array node, so freeing it frees the items converted
                // so far as well.
                plist_free(node);
                return nullptr;
            }
            plist_array_append_item(node, item);
        }
        return node;
    }
    if (type == CFDictionaryGetTypeID()) {
        auto d = static_cast<CFDictionaryRef>(obj);
        CFIndex n = CFDictionaryGetCount(d);
        std::vector<const void*> keys(static_cast<size_t>(n)), values(static_cast<size_t>(n));
        CFDictionaryGetKeysAndValues(d, keys.data(), values.data());
        std::vector<std::pair<std::string, const void*>> entries;
        for (CFIndex i = 0; i < n; ++i) {
            // All keys are checked before the dictionary node is made, so this return has nothing
            // to free.
            if (CFGetTypeID(keys[size_t(i)]) != CFStringGetTypeID())
                return nullptr;
            entries.emplace_back(CFStringToUTF8(static_cast<CFStringRef>(keys[size_t(i)])), values[size_t(i)]);
        }
        // Sorted keys keep stored files stable from one write to the next.
        std::sort(entries.begin(), entries.end(), [](auto& a, auto& b) { return a.first < b.first; });
        plist_t node = plist_new_dict();
        for (auto& [key, value] : entries) {
            plist_t item = ToNode(value, depth + 1);
            if (!item) {
                plist_free(node);
                return nullptr;
            }
            plist_dict_set_item(node, key.c_str(), item);
        }
        return node;
    }
    return nullptr;
}

// Whether the elements of an XML document nest no deeper than the limit, read without building
// anything: libplist builds (and frees) its tree by recursion, so a hostile nesting must be
// refused before it sees the bytes. Comments, CDATA, processing instructions and declarations
// do not nest; a document this scan cannot follow is left to the parser to refuse.
bool XmlNestingWithin(const char* p, size_t n, int limit) {
    std::string_view doc(p, n);
    int depth = 0;
    size_t i = 0;
    // Moves i just past the given end mark, or to the end of the document when the mark is
    // missing, which ends the outer loop. Tags written inside a comment or CDATA section are
    // jumped over this way and not counted.
    auto skipPast = [&](std::string_view end) {
        size_t at = doc.find(end, i);
        i = at == std::string_view::npos ? n : at + end.size();
    };
    while ((i = doc.find('<', i)) != std::string_view::npos) {
        std::string_view rest = doc.substr(i);
        if (rest.starts_with("<!--")) {
            skipPast("-->");
        } else if (rest.starts_with("<![CDATA[")) {
            skipPast("]]>");
        } else if (rest.starts_with("<?")) {
            skipPast("?>");
        } else if (rest.starts_with("<!")) {
            skipPast(">");
        } else {
            // A tag: '>' inside a quoted attribute value does not end it.
            bool closing = rest.size() > 1 && rest[1] == '/';
            // Holds the quote character that opened the current attribute value, or 0 outside one.
            // In <a b="x>y"> the first '>' is passed over and the second ends the tag; a single
            // quote inside double quotes is ordinary text.
            char quote = 0;
            size_t j = i + 1;
            for (; j < n; ++j) {
                char c = doc[j];
                if (quote) {
                    if (c == quote)
                        quote = 0;
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == '>') {
                    break;
                }
            }
            // The tag never ends, so nothing can follow it; the parser is left to judge the
            // document.
            if (j >= n)
                return true;
            // j stands on the '>', so a slash just before it marks an element such as <array/>,
            // which opens and closes at once and leaves the depth alone. With a limit of 2,
            // <plist><array><dict/> passes at depth 2, but <plist><array><dict> reaches 3 and is
            // refused.
            bool empty = doc[j - 1] == '/';
            if (closing)
                --depth;
            else if (!empty && ++depth > limit)
                return false;
            i = j + 1;
        }
    }
    return true;
}

// Tests whether a value consists only of property-list types with string keys, without converting
// anything. CFPreferencesSetValue relies on this to turn away values before they become pending
// changes. Empty containers are valid, NULL is not, and the depth limit stops the walk in a
// container that holds itself.
bool Valid(CFTypeRef obj, int depth) {
    if (!obj || depth > kMaxDepth)
        return false;
    CFTypeID type = CFGetTypeID(obj);
    if (type == CFStringGetTypeID() || type == CFBooleanGetTypeID() || type == CFNumberGetTypeID() ||
        type == CFDataGetTypeID() || type == CFDateGetTypeID())
        return true;
    if (type == CFArrayGetTypeID()) {
        auto a = static_cast<CFArrayRef>(obj);
        for (CFIndex i = 0; i < CFArrayGetCount(a); ++i)
            if (!Valid(CFArrayGetValueAtIndex(a, i), depth + 1))
                return false;
        return true;
    }
    if (type == CFDictionaryGetTypeID()) {
        auto d = static_cast<CFDictionaryRef>(obj);
        CFIndex n = CFDictionaryGetCount(d);
        std::vector<const void*> keys(static_cast<size_t>(n)), values(static_cast<size_t>(n));
        CFDictionaryGetKeysAndValues(d, keys.data(), values.data());
        for (CFIndex i = 0; i < n; ++i)
            if (CFGetTypeID(keys[size_t(i)]) != CFStringGetTypeID() || !Valid(values[size_t(i)], depth + 1))
                return false;
        return true;
    }
    return false;
}

// The reader behind both public parse functions. It tells binary from XML by the bytes themselves,
// so callers need not know the form. The caller owns the result; *format is written only on
// success and may be NULL, while problem must point to a variable.
CFTypeRef Parse(CFDataRef data, CFOptionFlags mutability, CFPropertyListFormat* format, const char** problem) {
    *problem = nullptr;
    CFIndex len = CFDataGetLength(data);
    const char* bytes = reinterpret_cast<const char*>(CFDataGetBytePtr(data));
    // The upper bound comes from plist_from_xml, which takes a 32-bit length; a longer document
    // would be cut short by the cast below.
    if (!bytes || len <= 0 || len > CFIndex(UINT32_MAX)) {
        *problem = "Empty or oversized property list data";
        return nullptr;
    }
    if (cfbplist::IsBinary(reinterpret_cast<const UInt8*>(bytes), size_t(len))) {
        CFTypeRef result = cfbplist::Read(reinterpret_cast<const UInt8*>(bytes), size_t(len), mutability, problem);
        if (result && format)
            *format = kCFPropertyListBinaryFormat_v1_0;
        return result;
    }
    // The plist element and the key-value pairs around every level come on top of the values.
    if (!XmlNestingWithin(bytes, size_t(len), kMaxDepth + 2)) {
        *problem = "XML property list nests too deeply";
        return nullptr;
    }
    PlistHolder root;
    // libplist's XML reader wants to see the whole document; it reads within the length.
    plist_from_xml(bytes, uint32_t(len), &root.node);
    if (!root.node) {
        *problem = "Malformed XML property list";
        return nullptr;
    }
    CFTypeRef result = FromNode(root.node, mutability, 0);
    if (!result) {
        *problem = "Property list holds a value that cannot be represented";
        return nullptr;
    }
    if (format)
        *format = kCFPropertyListXMLFormat_v1_0;
    return result;
}

} // namespace

CFPropertyListRef CFPropertyListCreateFromXMLData(CFAllocatorRef, CFDataRef xmlData, CFOptionFlags mutabilityOption,
    CFStringRef* errorString) {
    if (errorString)
        *errorString = nullptr;
    const char* problem = nullptr;
    CFTypeRef result = Parse(xmlData, mutabilityOption, nullptr, &problem);
    // The message is made only on failure and only when asked for, and the caller has to release
    // it. On success *errorString stays NULL.
    if (!result && errorString)
        *errorString = CFStringCreateFromUTF8(problem ? problem : "Property list could not be read");
    return result;
}

CFPropertyListRef CFPropertyListCreateWithData(CFAllocatorRef, CFDataRef data, CFOptionFlags options,
    CFPropertyListFormat* format, CFErrorRef* error) {
    if (error)
        *error = nullptr;
    const char* problem = nullptr;
    return Parse(data, options, format, &problem);
}

CFDataRef CFPropertyListCreateData(CFAllocatorRef, CFPropertyListRef propertyList, CFPropertyListFormat format,
    CFOptionFlags, CFErrorRef* error) {
    if (error)
        *error = nullptr;
    if (format != kCFPropertyListXMLFormat_v1_0 && format != kCFPropertyListBinaryFormat_v1_0)
        return nullptr;
    // XML that a parser would refuse, or that would hold another value, is never written:
    // such a list is written whole in the binary form, which every reader here takes too.
    if (format == kCFPropertyListBinaryFormat_v1_0 || cfbplist::NeedsBinary(propertyList)) {
        std::string bytes;
        if (!cfbplist::Write(propertyList, &bytes))
            return nullptr;
        return CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(bytes.data()), CFIndex(bytes.size()));
    }
    // The holder frees the tree on each of the returns below, including the one taken when
    // libplist produces no text.
    PlistHolder root;
    root.node = ToNode(propertyList, 0);
    if (!root.node)
        return nullptr;
    char* out = nullptr;
    uint32_t len = 0;
    plist_to_xml(root.node, &out, &len);
    if (!out)
        return nullptr;
    CFDataRef data = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(out), CFIndex(len));
    // The text buffer belongs to libplist and goes back through its own function, after
    // CFDataCreate has copied the bytes.
    plist_to_xml_free(out);
    return data;
}

// Despite the name, the bytes can be in the binary form when the list needs it. The preferences
// file is written through here, and reading it back works because Parse detects the form.
CFDataRef CFPropertyListCreateXMLData(CFAllocatorRef alloc, CFPropertyListRef propertyList) {
    return CFPropertyListCreateData(alloc, propertyList, kCFPropertyListXMLFormat_v1_0, 0, nullptr);
}

// Both supported formats share one rule, so the format only has to be a known one; any other makes
// every list invalid.
Boolean CFPropertyListIsValid(CFPropertyListRef plist, CFPropertyListFormat format) {
    if (format != kCFPropertyListXMLFormat_v1_0 && format != kCFPropertyListBinaryFormat_v1_0)
        return false;
    return Valid(plist, 0);
}

// Writes the list out and reads it back, so the copy shares no container with the source and takes
// its mutability from the argument alone. NULL comes back when the list cannot be written or read
// again; the reason is not passed on.
CFPropertyListRef CFPropertyListCreateDeepCopy(CFAllocatorRef, CFPropertyListRef propertyList, CFOptionFlags mutability) {
    // Through the binary form, which keeps every string and date whole.
    std::string bytes;
    if (!cfbplist::Write(propertyList, &bytes))
        return nullptr;
    const char* problem = nullptr;
    return cfbplist::Read(reinterpret_cast<const UInt8*>(bytes.data()), bytes.size(), mutability, &problem);
}
