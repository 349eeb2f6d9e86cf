#include "corefoundation/CFStringInternal.h"
#include "corefoundation/CFArray.h"
#include "corefoundation/CFData.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

std::string __CFString::Describe() const { return cfenc::ToUTF8(fChars); }

CFStringRef CFStringCreateFromUTF16(std::u16string chars) { return new __CFString(std::move(chars)); }

std::string CFStringToUTF8(CFStringRef s) { return cfenc::ToUTF8(CFStringChars(s)); }

CFStringRef CFStringCreateFromUTF8(const std::string& utf8) {
    return new __CFString(cfenc::FromUTF8OrMacRoman(utf8.data(), utf8.size()));
}

CFStringRef __CFStringMakeConstantString(const char* utf8) {
    static std::mutex mutex;
    static auto* table = new std::unordered_map<std::string, __CFString*>();
    std::lock_guard<std::mutex> lock(mutex);
    auto& slot = (*table)[utf8 ? utf8 : ""];
    if (!slot) {
        slot = new __CFString(cfenc::FromUTF8OrMacRoman(utf8 ? utf8 : "", utf8 ? std::strlen(utf8) : 0));
        slot->fImmortal = true;
    }
    return slot;
}

CFTypeID CFStringGetTypeID() { return kCFTypeIDString; }
CFStringEncoding CFStringGetSystemEncoding() { return kCFStringEncodingMacRoman; }
Boolean CFStringIsEncodingAvailable(CFStringEncoding encoding) { return cfenc::Available(encoding); }

CFStringRef CFStringCreateWithBytes(CFAllocatorRef, const UInt8* bytes, CFIndex numBytes, CFStringEncoding encoding,
    Boolean) {
    if (numBytes < 0)
        return nullptr;
    std::u16string chars;
    if (!cfenc::Decode(bytes, size_t(numBytes), encoding, chars))
        return nullptr;
    return CFStringCreateFromUTF16(std::move(chars));
}

CFStringRef CFStringCreateWithCString(CFAllocatorRef alloc, const char* cStr, CFStringEncoding encoding) {
    if (!cStr)
        return nullptr;
    return CFStringCreateWithBytes(alloc, reinterpret_cast<const UInt8*>(cStr), CFIndex(std::strlen(cStr)), encoding, false);
}

CFStringRef CFStringCreateWithCharacters(CFAllocatorRef, const UniChar* chars, CFIndex numChars) {
    if (numChars < 0 || (numChars > 0 && !chars))
        return nullptr;
    return CFStringCreateFromUTF16(std::u16string(reinterpret_cast<const char16_t*>(chars), size_t(numChars)));
}

CFStringRef CFStringCreateWithPascalString(CFAllocatorRef alloc, ConstStr255Param pStr, CFStringEncoding encoding) {
    if (!pStr)
        return nullptr;
    return CFStringCreateWithBytes(alloc, pStr + 1, pStr[0], encoding, false);
}

CFStringRef CFStringCreateCopy(CFAllocatorRef, CFStringRef s) {
    auto* impl = CFStringImpl(s);
    if (!impl)
        return nullptr;
    if (!impl->fMutable)
        return static_cast<CFStringRef>(CFRetain(s));
    return CFStringCreateFromUTF16(impl->fChars);
}

static bool RangeValid(CFStringRef s, CFRange r) {
    CFIndex len = CFStringGetLength(s);
    return r.location >= 0 && r.length >= 0 && r.location <= len && r.length <= len - r.location;
}

CFStringRef CFStringCreateWithSubstring(CFAllocatorRef, CFStringRef s, CFRange range) {
    if (!CFStringImpl(s) || !RangeValid(s, range))
        return nullptr;
    return CFStringCreateFromUTF16(CFStringChars(s).substr(size_t(range.location), size_t(range.length)));
}

CFStringRef CFStringCreateFromExternalRepresentation(CFAllocatorRef alloc, CFDataRef data, CFStringEncoding encoding) {
    if (!data)
        return nullptr;
    return CFStringCreateWithBytes(alloc, CFDataGetBytePtr(data), CFDataGetLength(data), encoding, true);
}

CFDataRef CFStringCreateExternalRepresentation(CFAllocatorRef alloc, CFStringRef s, CFStringEncoding encoding,
    UInt8 lossByte) {
    if (!CFStringImpl(s) || !cfenc::Available(encoding))
        return nullptr;
    const auto& chars = CFStringChars(s);
    size_t used = 0;
    size_t done = cfenc::Encode(chars.data(), chars.size(), encoding, lossByte, true, nullptr, 0, &used);
    if (done != chars.size())
        return nullptr;
    std::vector<UInt8> bytes(used);
    cfenc::Encode(chars.data(), chars.size(), encoding, lossByte, true, bytes.data(), used, &used);
    return CFDataCreate(alloc, bytes.data(), CFIndex(used));
}

CFIndex CFStringGetLength(CFStringRef s) { return CFIndex(CFStringChars(s).size()); }

UniChar CFStringGetCharacterAtIndex(CFStringRef s, CFIndex idx) {
    const auto& c = CFStringChars(s);
    return (idx >= 0 && size_t(idx) < c.size()) ? c[size_t(idx)] : 0;
}

void CFStringGetCharacters(CFStringRef s, CFRange range, UniChar* buffer) {
    if (!buffer || !RangeValid(s, range))
        return;
    std::memcpy(buffer, CFStringChars(s).data() + range.location, size_t(range.length) * sizeof(UniChar));
}

const UniChar* CFStringGetCharactersPtr(CFStringRef s) {
    auto* impl = CFStringImpl(s);
    return impl ? reinterpret_cast<const UniChar*>(impl->fChars.c_str()) : nullptr;
}

CFIndex CFStringGetBytes(CFStringRef s, CFRange range, CFStringEncoding encoding, UInt8 lossByte,
    Boolean isExternalRepresentation, UInt8* buffer, CFIndex maxBufLen, CFIndex* usedBufLen) {
    if (usedBufLen)
        *usedBufLen = 0;
    if (!CFStringImpl(s) || !RangeValid(s, range) || !cfenc::Available(encoding))
        return 0;
    size_t used = 0;
    size_t done = cfenc::Encode(CFStringChars(s).data() + range.location, size_t(range.length), encoding, lossByte,
        isExternalRepresentation, buffer, buffer ? size_t(std::max<CFIndex>(maxBufLen, 0)) : 0, &used);
    if (usedBufLen)
        *usedBufLen = CFIndex(used);
    return CFIndex(done);
}

CFIndex CFStringGetMaximumSizeForEncoding(CFIndex length, CFStringEncoding encoding) {
    if (encoding == kCFStringEncodingUTF8)
        return length * 3;
    if (encoding == kCFStringEncodingUTF16 || encoding == kCFStringEncodingUTF16BE || encoding == kCFStringEncodingUTF16LE)
        return length * 2;
    return length;
}

Boolean CFStringGetCString(CFStringRef s, char* buffer, CFIndex bufferSize, CFStringEncoding encoding) {
    if (!buffer || bufferSize <= 0 || !CFStringImpl(s))
        return false;
    const auto& chars = CFStringChars(s);
    size_t used = 0;
    size_t done = cfenc::Encode(chars.data(), chars.size(), encoding, 0, false, reinterpret_cast<UInt8*>(buffer),
        size_t(bufferSize - 1), &used);
    buffer[used] = 0;
    if (done != chars.size()) {
        buffer[0] = 0;
        return false;
    }
    return true;
}

const char* CFStringGetCStringPtr(CFStringRef, CFStringEncoding) { return nullptr; }

Boolean CFStringGetPascalString(CFStringRef s, StringPtr buffer, CFIndex bufferSize, CFStringEncoding encoding) {
    if (!buffer || bufferSize <= 0 || !CFStringImpl(s))
        return false;
    const auto& chars = CFStringChars(s);
    size_t room = size_t(std::min<CFIndex>(bufferSize - 1, 255));
    size_t used = 0;
    size_t done = cfenc::Encode(chars.data(), chars.size(), encoding, 0, false, buffer + 1, room, &used);
    if (done != chars.size()) {
        buffer[0] = 0;
        return false;
    }
    buffer[0] = UInt8(used);
    return true;
}

bool vardo::CFStringGetPascalStringCut(CFStringRef s, StringPtr buffer, CFIndex bufferSize, CFStringEncoding encoding) {
    if (!buffer || bufferSize <= 0 || !cfenc::Available(encoding))
        return false;
    const auto& chars = CFStringChars(s);
    size_t room = size_t(std::min<CFIndex>(bufferSize - 1, 255));
    size_t used = 0;
    cfenc::Encode(chars.data(), chars.size(), encoding, '?', false, buffer + 1, room, &used);
    buffer[0] = UInt8(used);
    return true;
}

// Case folding for the comparisons: Unicode's simple folding for Latin, Greek and Cyrillic
// letters is enough for the texts the programs compare (names, keys, extensions).
static char16_t Fold(char16_t c) {
    if (c < 0x80)
        return (c >= 'A' && c <= 'Z') ? char16_t(c + 32) : c;
    if ((c >= 0xC0 && c <= 0xDE && c != 0xD7) || (c >= 0x391 && c <= 0x3AB) || (c >= 0x410 && c <= 0x42F))
        return char16_t(c + 32);
    if (c >= 0x400 && c <= 0x40F)
        return char16_t(c + 80);
    if (c >= 0x100 && c <= 0x17F && !(c & 1) && c != 0x130 && c != 0x138)
        return char16_t(c + 1);
    return c;
}

static char16_t Upper(char16_t c) {
    if (c >= 'a' && c <= 'z')
        return char16_t(c - 32);
    if ((c >= 0xE0 && c <= 0xFE && c != 0xF7) || (c >= 0x3B1 && c <= 0x3CB && c != 0x3C2) || (c >= 0x430 && c <= 0x44F))
        return char16_t(c - 32);
    if (c >= 0x450 && c <= 0x45F)
        return char16_t(c - 80);
    if (c >= 0x101 && c <= 0x17F && (c & 1) && c != 0x131 && c != 0x149)
        return char16_t(c - 1);
    return c;
}

static int CompareUnits(const char16_t* a, size_t na, const char16_t* b, size_t nb, CFStringCompareFlags options) {
    bool fold = options & kCFCompareCaseInsensitive;
    bool numeric = options & kCFCompareNumerically;
    size_t i = 0, j = 0;
    while (i < na && j < nb) {
        if (numeric && a[i] >= '0' && a[i] <= '9' && b[j] >= '0' && b[j] <= '9') {
            size_t si = i, sj = j;
            while (si < na && a[si] == '0') ++si;
            while (sj < nb && b[sj] == '0') ++sj;
            size_t ei = si, ej = sj;
            while (ei < na && a[ei] >= '0' && a[ei] <= '9') ++ei;
            while (ej < nb && b[ej] >= '0' && b[ej] <= '9') ++ej;
            if (ei - si != ej - sj)
                return ei - si < ej - sj ? -1 : 1;
            for (size_t k = 0; k < ei - si; ++k)
                if (a[si + k] != b[sj + k])
                    return a[si + k] < b[sj + k] ? -1 : 1;
            i = ei;
            j = ej;
            continue;
        }
        char16_t x = fold ? Fold(a[i]) : a[i];
        char16_t y = fold ? Fold(b[j]) : b[j];
        if (x != y)
            return x < y ? -1 : 1;
        ++i;
        ++j;
    }
    if (i < na)
        return 1;
    if (j < nb)
        return -1;
    return 0;
}

CFComparisonResult CFStringCompareWithOptions(CFStringRef a, CFStringRef b, CFRange range, CFStringCompareFlags options) {
    if (!RangeValid(a, range))
        return kCFCompareLessThan;
    const auto& ca = CFStringChars(a);
    const auto& cb = CFStringChars(b);
    return CompareUnits(ca.data() + range.location, size_t(range.length), cb.data(), cb.size(), options);
}

CFComparisonResult CFStringCompare(CFStringRef a, CFStringRef b, CFStringCompareFlags options) {
    return CFStringCompareWithOptions(a, b, CFRangeMake(0, CFStringGetLength(a)), options);
}

Boolean CFStringFindWithOptions(CFStringRef s, CFStringRef find, CFRange range, CFStringCompareFlags options,
    CFRange* result) {
    const auto& hay = CFStringChars(s);
    const auto& needle = CFStringChars(find);
    if (!RangeValid(s, range) || needle.empty() || size_t(range.length) < needle.size())
        return false;
    size_t first = size_t(range.location);
    size_t last = size_t(range.location + range.length) - needle.size();
    bool backwards = options & kCFCompareBackwards;
    bool anchored = options & kCFCompareAnchored;
    CFStringCompareFlags cmp = options & kCFCompareCaseInsensitive;
    auto matchAt = [&](size_t pos) { return CompareUnits(hay.data() + pos, needle.size(), needle.data(), needle.size(), cmp) == 0; };
    if (anchored) {
        size_t pos = backwards ? last : first;
        if (!matchAt(pos))
            return false;
        if (result)
            *result = CFRangeMake(CFIndex(pos), CFIndex(needle.size()));
        return true;
    }
    for (size_t k = 0; k <= last - first; ++k) {
        size_t pos = backwards ? last - k : first + k;
        if (matchAt(pos)) {
            if (result)
                *result = CFRangeMake(CFIndex(pos), CFIndex(needle.size()));
            return true;
        }
    }
    return false;
}

CFRange CFStringFind(CFStringRef s, CFStringRef find, CFStringCompareFlags options) {
    CFRange r{kCFNotFound, 0};
    if (!CFStringFindWithOptions(s, find, CFRangeMake(0, CFStringGetLength(s)), options, &r))
        return CFRange{kCFNotFound, 0};
    return r;
}

Boolean CFStringHasPrefix(CFStringRef s, CFStringRef prefix) {
    return CFStringGetLength(prefix) == 0 ||
           CFStringFindWithOptions(s, prefix, CFRangeMake(0, CFStringGetLength(s)), kCFCompareAnchored, nullptr);
}

Boolean CFStringHasSuffix(CFStringRef s, CFStringRef suffix) {
    return CFStringGetLength(suffix) == 0 ||
           CFStringFindWithOptions(s, suffix, CFRangeMake(0, CFStringGetLength(s)), kCFCompareAnchored | kCFCompareBackwards, nullptr);
}

SInt32 CFStringGetIntValue(CFStringRef s) {
    std::string t = CFStringToUTF8(s);
    long long v = std::strtoll(t.c_str(), nullptr, 10);
    return SInt32(std::clamp<long long>(v, INT32_MIN, INT32_MAX));
}

double CFStringGetDoubleValue(CFStringRef s) { return std::strtod(CFStringToUTF8(s).c_str(), nullptr); }

CFArrayRef CFStringCreateArrayBySeparatingStrings(CFAllocatorRef, CFStringRef s, CFStringRef separator) {
    if (!CFStringImpl(s) || CFStringGetLength(separator) == 0)
        return nullptr;
    CFMutableArrayRef array = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    const auto& chars = CFStringChars(s);
    const auto& sep = CFStringChars(separator);
    size_t start = 0;
    for (;;) {
        size_t pos = chars.find(sep, start);
        CFStringRef piece = CFStringCreateFromUTF16(chars.substr(start, pos == std::u16string::npos ? std::u16string::npos : pos - start));
        CFArrayAppendValue(array, piece);
        CFRelease(piece);
        if (pos == std::u16string::npos)
            break;
        start = pos + sep.size();
    }
    return array;
}

CFStringRef CFStringCreateByCombiningStrings(CFAllocatorRef, CFArrayRef array, CFStringRef separator) {
    std::u16string out;
    CFIndex n = CFArrayGetCount(array);
    for (CFIndex i = 0; i < n; ++i) {
        if (i)
            out += CFStringChars(separator);
        out += CFStringChars(static_cast<CFStringRef>(CFArrayGetValueAtIndex(array, i)));
    }
    return CFStringCreateFromUTF16(std::move(out));
}

CFMutableStringRef CFStringCreateMutable(CFAllocatorRef, CFIndex) { return new __CFString(std::u16string(), true); }

CFMutableStringRef CFStringCreateMutableCopy(CFAllocatorRef, CFIndex, CFStringRef s) {
    return new __CFString(CFStringChars(s), true);
}

static __CFString* Mutable(CFMutableStringRef s) {
    auto* impl = CFStringImpl(s);
    return (impl && impl->fMutable) ? impl : nullptr;
}

void CFStringAppend(CFMutableStringRef s, CFStringRef appended) {
    if (auto* m = Mutable(s)) {
        std::u16string copy = CFStringChars(appended); // appending a string to itself
        m->fChars += copy;
    }
}

void CFStringAppendCharacters(CFMutableStringRef s, const UniChar* chars, CFIndex n) {
    if (auto* m = Mutable(s); m && chars && n > 0)
        m->fChars.append(reinterpret_cast<const char16_t*>(chars), size_t(n));
}

void CFStringAppendCString(CFMutableStringRef s, const char* cStr, CFStringEncoding encoding) {
    if (auto* m = Mutable(s); m && cStr) {
        std::u16string chars;
        if (cfenc::Decode(reinterpret_cast<const UInt8*>(cStr), std::strlen(cStr), encoding, chars))
            m->fChars += chars;
    }
}

void CFStringAppendPascalString(CFMutableStringRef s, ConstStr255Param pStr, CFStringEncoding encoding) {
    if (auto* m = Mutable(s); m && pStr) {
        std::u16string chars;
        if (cfenc::Decode(pStr + 1, pStr[0], encoding, chars))
            m->fChars += chars;
    }
}

void CFStringAppendFormat(CFMutableStringRef s, CFDictionaryRef options, CFStringRef format, ...) {
    va_list args;
    va_start(args, format);
    CFStringRef text = CFStringCreateWithFormatAndArguments(nullptr, options, format, args);
    va_end(args);
    if (text) {
        CFStringAppend(s, text);
        CFRelease(text);
    }
}

void CFStringInsert(CFMutableStringRef s, CFIndex idx, CFStringRef inserted) {
    auto* m = Mutable(s);
    if (m && idx >= 0 && size_t(idx) <= m->fChars.size()) {
        std::u16string copy = CFStringChars(inserted);
        m->fChars.insert(size_t(idx), copy);
    }
}

void CFStringDelete(CFMutableStringRef s, CFRange range) {
    if (auto* m = Mutable(s); m && RangeValid(s, range))
        m->fChars.erase(size_t(range.location), size_t(range.length));
}

void CFStringReplace(CFMutableStringRef s, CFRange range, CFStringRef replacement) {
    if (auto* m = Mutable(s); m && RangeValid(s, range)) {
        std::u16string copy = CFStringChars(replacement);
        m->fChars.replace(size_t(range.location), size_t(range.length), copy);
    }
}

void CFStringReplaceAll(CFMutableStringRef s, CFStringRef replacement) {
    if (auto* m = Mutable(s)) {
        std::u16string copy = CFStringChars(replacement);
        m->fChars = copy;
    }
}

CFIndex CFStringFindAndReplace(CFMutableStringRef s, CFStringRef find, CFStringRef replacement, CFRange range,
    CFStringCompareFlags options) {
    auto* m = Mutable(s);
    if (!m || !RangeValid(s, range) || CFStringGetLength(find) == 0)
        return 0;
    std::u16string rep = CFStringChars(replacement);
    CFIndex count = 0;
    CFIndex pos = range.location;
    CFIndex end = range.location + range.length;
    CFRange found;
    while (pos < end && CFStringFindWithOptions(s, find, CFRangeMake(pos, end - pos), options & kCFCompareCaseInsensitive, &found)) {
        m->fChars.replace(size_t(found.location), size_t(found.length), rep);
        end += CFIndex(rep.size()) - found.length;
        pos = found.location + CFIndex(rep.size());
        ++count;
    }
    return count;
}

void CFStringUppercase(CFMutableStringRef s, const void*) {
    if (auto* m = Mutable(s))
        for (auto& c : m->fChars)
            c = Upper(c);
}

void CFStringLowercase(CFMutableStringRef s, const void*) {
    if (auto* m = Mutable(s))
        for (auto& c : m->fChars)
            c = Fold(c);
}

void CFStringTrimWhitespace(CFMutableStringRef s) {
    auto* m = Mutable(s);
    if (!m)
        return;
    auto isSpace = [](char16_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == 0xA0 || c == 0x3000; };
    size_t b = 0, e = m->fChars.size();
    while (b < e && isSpace(m->fChars[b])) ++b;
    while (e > b && isSpace(m->fChars[e - 1])) --e;
    m->fChars = m->fChars.substr(b, e - b);
}
