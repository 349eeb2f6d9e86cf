#include "corefoundation/CFBinaryPList.h"

#include "corefoundation/CFStringInternal.h"
#include "corefoundation/CFArray.h"
#include "corefoundation/CFDate.h"
#include "corefoundation/CFDictionary.h"
#include "corefoundation/CFNumber.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace cfbplist {

namespace {

constexpr size_t kHeader = 8;
constexpr size_t kTrailer = 32;

UInt64 ReadBE(const UInt8* p, size_t n) {
    UInt64 v = 0;
    for (size_t i = 0; i < n; ++i)
        v = v << 8 | p[i];
    return v;
}

void PutBE(std::string* out, UInt64 v, size_t n) {
    for (size_t i = n; i-- > 0;)
        out->push_back(char(UInt8(v >> (8 * i))));
}

class Reader {
public:
    Reader(const UInt8* bytes, size_t length, CFOptionFlags mutability)
        : fBytes(bytes), fLength(length), fMutability(mutability) {}

    CFTypeRef Top(const char** problem) {
        if (fLength < kHeader + kTrailer || !IsBinary(fBytes, fLength))
            return Fail(problem, "Not a binary property list");
        const UInt8* t = fBytes + fLength - kTrailer;
        fOffsetSize = t[6];
        fRefSize = t[7];
        fCount = ReadBE(t + 8, 8);
        const UInt64 top = ReadBE(t + 16, 8);
        fTable = ReadBE(t + 24, 8);
        fEnd = fLength - kTrailer;
        if (fOffsetSize < 1 || fOffsetSize > 8 || fRefSize < 1 || fRefSize > 8 || fCount == 0 ||
            top >= fCount || fTable < kHeader || fTable > fEnd || fCount > (fEnd - fTable) / fOffsetSize)
            return Fail(problem, "Malformed binary property list");
        // Objects may be shared; a budget bounds what a file of shared containers expands to.
        fBudget = fCount * 64 + 1024;
        CFTypeRef result = Object(top, 0);
        return result ? result : Fail(problem, "Malformed binary property list");
    }

private:
    static CFTypeRef Fail(const char** problem, const char* text) {
        *problem = text;
        return nullptr;
    }

    // Start of object `ref`, checked to lie among the objects.
    bool Offset(UInt64 ref, size_t* at) {
        if (ref >= fCount)
            return false;
        const UInt64 o = ReadBE(fBytes + fTable + ref * fOffsetSize, fOffsetSize);
        if (o < kHeader || o >= fTable)
            return false;
        *at = size_t(o);
        return true;
    }

    bool Has(size_t at, UInt64 n) const { return at <= fTable && n <= fTable - at; }

    // The count of a data, string or container marker; *at moves past it.
    bool Count(UInt8 marker, size_t* at, UInt64* count) {
        const UInt8 low = marker & 0x0F;
        if (low != 0x0F) {
            *count = low;
            return true;
        }
        if (!Has(*at, 1) || (fBytes[*at] & 0xF0) != 0x10)
            return false;
        const size_t width = size_t(1) << (fBytes[*at] & 0x0F);
        if (width > 8 || !Has(*at + 1, width))
            return false;
        *count = ReadBE(fBytes + *at + 1, width);
        *at += 1 + width;
        return true;
    }

    CFTypeRef Object(UInt64 ref, int depth) {
        size_t at = 0;
        if (depth > kMaxDepth || fBudget == 0 || !Offset(ref, &at))
            return nullptr;
        --fBudget;
        const UInt8 marker = fBytes[at++];
        switch (marker >> 4) {
        case 0x0:
            if (marker == 0x08) return kCFBooleanFalse;
            if (marker == 0x09) return kCFBooleanTrue;
            return nullptr;
        case 0x1: {
            const size_t width = size_t(1) << (marker & 0x0F);
            if (width > 16 || !Has(at, width))
                return nullptr;
            SInt64 v = 0;
            if (width == 16) {
                // Only what 64 bits hold: the high half is the sign of the low one.
                const UInt64 high = ReadBE(fBytes + at, 8), low = ReadBE(fBytes + at + 8, 8);
                if (high != 0 && high != ~UInt64(0))
                    return nullptr;
                v = SInt64(low);
            } else {
                v = SInt64(ReadBE(fBytes + at, width));  // unsigned below 8 bytes, signed at 8
            }
            if (v >= INT32_MIN && v <= INT32_MAX) {
                SInt32 small = SInt32(v);
                return CFNumberCreate(nullptr, kCFNumberSInt32Type, &small);
            }
            return CFNumberCreate(nullptr, kCFNumberSInt64Type, &v);
        }
        case 0x2:
        case 0x3: {
            const size_t width = size_t(1) << (marker & 0x0F);
            if ((width != 4 && width != 8) || !Has(at, width) || (marker >> 4 == 0x3 && width != 8))
                return nullptr;
            double d = 0;
            if (width == 4) {
                const UInt32 raw = UInt32(ReadBE(fBytes + at, 4));
                float f;
                std::memcpy(&f, &raw, 4);
                d = f;
            } else {
                const UInt64 raw = ReadBE(fBytes + at, 8);
                std::memcpy(&d, &raw, 8);
            }
            if (marker >> 4 == 0x3)
                return CFDateCreate(nullptr, d);
            return CFNumberCreate(nullptr, kCFNumberFloat64Type, &d);
        }
        case 0x4: {
            UInt64 n = 0;
            if (!Count(marker, &at, &n) || !Has(at, n))
                return nullptr;
            if (fMutability == kCFPropertyListMutableContainersAndLeaves) {
                CFMutableDataRef d = CFDataCreateMutable(nullptr, 0);
                CFDataAppendBytes(d, fBytes + at, CFIndex(n));
                return d;
            }
            return CFDataCreate(nullptr, fBytes + at, CFIndex(n));
        }
        case 0x5:
        case 0x6: {
            UInt64 n = 0;
            const bool wide = marker >> 4 == 0x6;
            if (!Count(marker, &at, &n) || n > fTable || !Has(at, wide ? 2 * n : n))
                return nullptr;
            std::u16string chars(size_t(n), u'\0');
            for (size_t i = 0; i < n; ++i)
                chars[i] = wide ? char16_t(ReadBE(fBytes + at + 2 * i, 2)) : char16_t(fBytes[at + i]);
            if (fMutability == kCFPropertyListMutableContainersAndLeaves)
                return new __CFString(std::move(chars), true);
            return CFStringCreateFromUTF16(std::move(chars));
        }
        case 0xA: {
            UInt64 n = 0;
            if (!Count(marker, &at, &n) || n > fCount || !Has(at, n * fRefSize))
                return nullptr;
            CFMutableArrayRef a = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
            for (UInt64 i = 0; i < n; ++i) {
                CFTypeRef v = Object(ReadBE(fBytes + at + i * fRefSize, fRefSize), depth + 1);
                if (!v) {
                    CFRelease(a);
                    return nullptr;
                }
                CFArrayAppendValue(a, v);
                CFRelease(v);
            }
            if (fMutability == kCFPropertyListImmutable) {
                CFArrayRef copy = CFArrayCreateCopy(nullptr, a);
                CFRelease(a);
                return copy;
            }
            return a;
        }
        case 0xD: {
            UInt64 n = 0;
            if (!Count(marker, &at, &n) || n > fCount || !Has(at, 2 * n * fRefSize))
                return nullptr;
            CFMutableDictionaryRef d =
                CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
            for (UInt64 i = 0; i < n; ++i) {
                CFTypeRef k = Key(ReadBE(fBytes + at + i * fRefSize, fRefSize));
                CFTypeRef v = k ? Object(ReadBE(fBytes + at + (n + i) * fRefSize, fRefSize), depth + 1) : nullptr;
                if (!v) {
                    if (k)
                        CFRelease(k);
                    CFRelease(d);
                    return nullptr;
                }
                CFDictionarySetValue(d, k, v);
                CFRelease(k);
                CFRelease(v);
            }
            if (fMutability == kCFPropertyListImmutable) {
                CFDictionaryRef copy = CFDictionaryCreateCopy(nullptr, d);
                CFRelease(d);
                return copy;
            }
            return d;
        }
        default:
            return nullptr;  // UIDs, sets and reserved markers are no property-list values here
        }
    }

    // A dictionary key: a string without U+0000.
    CFTypeRef Key(UInt64 ref) {
        size_t at = 0;
        if (!Offset(ref, &at) || (fBytes[at] >> 4 != 0x5 && fBytes[at] >> 4 != 0x6))
            return nullptr;
        CFTypeRef k = Object(ref, 0);
        if (k && CFStringChars(static_cast<CFStringRef>(k)).find(u'\0') != std::u16string::npos) {
            CFRelease(k);
            return nullptr;
        }
        if (k && fMutability == kCFPropertyListMutableContainersAndLeaves) {
            CFStringRef fixed = CFStringCreateFromUTF16(CFStringChars(static_cast<CFStringRef>(k)));
            CFRelease(k);
            return fixed;
        }
        return k;
    }

    const UInt8* fBytes;
    size_t fLength;
    CFOptionFlags fMutability;
    size_t fOffsetSize = 0, fRefSize = 0;
    UInt64 fCount = 0, fTable = 0, fEnd = 0, fBudget = 0;
};

class Writer {
public:
    bool Build(CFTypeRef obj, int depth, UInt64* ref) {
        if (!obj || depth > kMaxDepth)
            return false;
        *ref = fObjects.size();
        fObjects.emplace_back();
        const CFTypeID type = CFGetTypeID(obj);
        std::string body;
        if (type == CFStringGetTypeID()) {
            const std::u16string& chars = CFStringChars(static_cast<CFStringRef>(obj));
            const bool ascii = std::all_of(chars.begin(), chars.end(), [](char16_t c) { return c < 0x80; });
            Marker(&body, ascii ? 0x50 : 0x60, chars.size());
            for (char16_t c : chars)
                PutBE(&body, c, ascii ? 1 : 2);
        } else if (type == CFBooleanGetTypeID()) {
            body.push_back(CFBooleanGetValue(static_cast<CFBooleanRef>(obj)) ? char(0x09) : char(0x08));
        } else if (type == CFNumberGetTypeID()) {
            auto n = static_cast<CFNumberRef>(obj);
            if (CFNumberIsFloatType(n)) {
                double d = 0;
                CFNumberGetValue(n, kCFNumberFloat64Type, &d);
                UInt64 raw;
                std::memcpy(&raw, &d, 8);
                body.push_back(char(0x23));
                PutBE(&body, raw, 8);
            } else {
                SInt64 v = 0;
                CFNumberGetValue(n, kCFNumberSInt64Type, &v);
                Integer(&body, v);
            }
        } else if (type == CFDataGetTypeID()) {
            auto d = static_cast<CFDataRef>(obj);
            Marker(&body, 0x40, size_t(CFDataGetLength(d)));
            body.append(reinterpret_cast<const char*>(CFDataGetBytePtr(d)), size_t(CFDataGetLength(d)));
        } else if (type == CFDateGetTypeID()) {
            const double t = CFDateGetAbsoluteTime(static_cast<CFDateRef>(obj));
            UInt64 raw;
            std::memcpy(&raw, &t, 8);
            body.push_back(char(0x33));
            PutBE(&body, raw, 8);
        } else if (type == CFArrayGetTypeID()) {
            auto a = static_cast<CFArrayRef>(obj);
            std::vector<UInt64> refs;
            for (CFIndex i = 0; i < CFArrayGetCount(a); ++i) {
                UInt64 r = 0;
                if (!Build(CFArrayGetValueAtIndex(a, i), depth + 1, &r))
                    return false;
                refs.push_back(r);
            }
            fObjects[*ref] = {0xA0, refs, {}};
            return true;
        } else if (type == CFDictionaryGetTypeID()) {
            auto d = static_cast<CFDictionaryRef>(obj);
            const CFIndex n = CFDictionaryGetCount(d);
            std::vector<const void*> keys(static_cast<size_t>(n)), values(static_cast<size_t>(n));
            CFDictionaryGetKeysAndValues(d, keys.data(), values.data());
            std::vector<size_t> order(static_cast<size_t>(n));
            for (size_t i = 0; i < order.size(); ++i) {
                order[i] = i;
                if (CFGetTypeID(keys[i]) != CFStringGetTypeID())
                    return false;
            }
            // Sorted keys keep stored files stable from one write to the next.
            std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
                return CFStringChars(static_cast<CFStringRef>(keys[a])) < CFStringChars(static_cast<CFStringRef>(keys[b]));
            });
            std::vector<UInt64> keyRefs, valueRefs;
            for (size_t i : order) {
                UInt64 k = 0, v = 0;
                if (!Build(keys[i], depth + 1, &k) || !Build(values[i], depth + 1, &v))
                    return false;
                keyRefs.push_back(k);
                valueRefs.push_back(v);
            }
            keyRefs.insert(keyRefs.end(), valueRefs.begin(), valueRefs.end());
            fObjects[*ref] = {0xD0, keyRefs, {}};
            return true;
        } else {
            return false;
        }
        fObjects[*ref].body = std::move(body);
        return true;
    }

    void Finish(std::string* out) {
        const UInt64 count = fObjects.size();
        const size_t refSize = count < 0x100 ? 1 : count < 0x10000 ? 2 : 4;
        out->assign("bplist00");
        std::vector<UInt64> offsets;
        for (Object& o : fObjects) {
            offsets.push_back(out->size());
            if (o.container) {
                const size_t n = o.container == 0xD0 ? o.refs.size() / 2 : o.refs.size();
                Marker(out, o.container, n);
                for (UInt64 r : o.refs)
                    PutBE(out, r, refSize);
            } else {
                out->append(o.body);
            }
        }
        const UInt64 table = out->size();
        const size_t offsetSize = table < 0x100 ? 1 : table < 0x10000 ? 2 : table < 0x100000000ull ? 4 : 8;
        for (UInt64 o : offsets)
            PutBE(out, o, offsetSize);
        out->append(6, '\0');
        out->push_back(char(offsetSize));
        out->push_back(char(refSize));
        PutBE(out, count, 8);
        PutBE(out, 0, 8);  // the top object comes first
        PutBE(out, table, 8);
    }

private:
    struct Object {
        UInt8 container = 0;  // 0xA0 or 0xD0; 0 for a leaf
        std::vector<UInt64> refs;
        std::string body;
    };

    static void Integer(std::string* out, SInt64 v) {
        if (v >= 0 && v < 0x100) {
            out->push_back(char(0x10));
            PutBE(out, UInt64(v), 1);
        } else if (v >= 0 && v < 0x10000) {
            out->push_back(char(0x11));
            PutBE(out, UInt64(v), 2);
        } else if (v >= 0 && v < 0x100000000ll) {
            out->push_back(char(0x12));
            PutBE(out, UInt64(v), 4);
        } else {
            out->push_back(char(0x13));
            PutBE(out, UInt64(v), 8);
        }
    }

    static void Marker(std::string* out, UInt8 kind, size_t count) {
        if (count < 0x0F) {
            out->push_back(char(kind | UInt8(count)));
            return;
        }
        out->push_back(char(kind | 0x0F));
        Integer(out, SInt64(count));
    }

    std::vector<Object> fObjects;
};

bool XMLCannotHold(const std::u16string& chars) {
    for (size_t i = 0; i < chars.size(); ++i) {
        const char16_t c = chars[i];
        if ((c < 0x20 && c != 0x09 && c != 0x0A && c != 0x0D) || c == 0xFFFE || c == 0xFFFF)
            return true;
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 >= chars.size() || chars[i + 1] < 0xDC00 || chars[i + 1] > 0xDFFF)
                return true;
            ++i;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return true;
        }
    }
    return false;
}

bool NeedsBinaryAt(CFTypeRef obj, int depth) {
    if (!obj || depth > kMaxDepth)
        return false;
    const CFTypeID type = CFGetTypeID(obj);
    if (type == CFStringGetTypeID())
        return XMLCannotHold(CFStringChars(static_cast<CFStringRef>(obj)));
    if (type == CFDateGetTypeID()) {
        // libplist keeps dates as whole seconds in 32 bits from 2001.
        const double t = std::floor(CFDateGetAbsoluteTime(static_cast<CFDateRef>(obj)));
        return !(t >= double(INT32_MIN) && t <= double(INT32_MAX));
    }
    if (type == CFArrayGetTypeID()) {
        auto a = static_cast<CFArrayRef>(obj);
        for (CFIndex i = 0; i < CFArrayGetCount(a); ++i)
            if (NeedsBinaryAt(CFArrayGetValueAtIndex(a, i), depth + 1))
                return true;
        return false;
    }
    if (type == CFDictionaryGetTypeID()) {
        auto d = static_cast<CFDictionaryRef>(obj);
        const CFIndex n = CFDictionaryGetCount(d);
        std::vector<const void*> keys(static_cast<size_t>(n)), values(static_cast<size_t>(n));
        CFDictionaryGetKeysAndValues(d, keys.data(), values.data());
        for (CFIndex i = 0; i < n; ++i)
            if (NeedsBinaryAt(keys[size_t(i)], depth + 1) || NeedsBinaryAt(values[size_t(i)], depth + 1))
                return true;
    }
    return false;
}

} // namespace

bool IsBinary(const UInt8* bytes, size_t length) {
    return length >= kHeader && std::memcmp(bytes, "bplist0", 7) == 0;
}

CFTypeRef Read(const UInt8* bytes, size_t length, CFOptionFlags mutability, const char** problem) {
    *problem = nullptr;
    Reader reader(bytes, length, mutability);
    return reader.Top(problem);
}

bool Write(CFTypeRef plist, std::string* out) {
    Writer writer;
    UInt64 top = 0;
    if (!writer.Build(plist, 0, &top))
        return false;
    writer.Finish(out);
    return true;
}

bool NeedsBinary(CFTypeRef plist) { return NeedsBinaryAt(plist, 0); }

} // namespace cfbplist
