// The string object and the encoding converters. Private to platform/corefoundation.
#pragma once

#include "corefoundation/CFInternal.h"
#include "corefoundation/CFString.h"

#include <string>

struct __CFString : CFRuntimeBase {
    __CFString() : CFRuntimeBase(kCFTypeIDString) {}
    explicit __CFString(std::u16string chars, bool isMutable = false)
        : CFRuntimeBase(kCFTypeIDString), fChars(std::move(chars)), fMutable(isMutable) {}
    bool Equal(const CFRuntimeBase* other) const override {
        return fChars == static_cast<const __CFString*>(other)->fChars;
    }
    CFHashCode Hash() const override { return std::hash<std::u16string>()(fChars); }
    std::string Describe() const override;

    std::u16string fChars;
    bool fMutable = false;
};

inline __CFString* CFStringImpl(CFTypeRef s) { return CFCast<__CFString>(s, kCFTypeIDString); }
inline const std::u16string& CFStringChars(CFStringRef s) {
    static const std::u16string empty;
    auto* impl = CFStringImpl(s);
    return impl ? impl->fChars : empty;
}
CFStringRef CFStringCreateFromUTF16(std::u16string chars);

namespace cfenc {
// Bytes to UTF-16; false on bytes that are not valid in the encoding.
bool Decode(const UInt8* bytes, size_t numBytes, CFStringEncoding encoding, std::u16string& out);
// UTF-16 to bytes: see CFStringGetBytes. buffer may be null to measure.
size_t Encode(const char16_t* chars, size_t numChars, CFStringEncoding encoding, UInt8 lossByte,
    bool external, UInt8* buffer, size_t maxBufLen, size_t* usedBufLen);
bool Available(CFStringEncoding encoding);
// Lenient: valid UTF-8 is taken as such, anything else as Mac Roman. For C strings whose
// encoding the caller does not state (%s, file-system names).
std::u16string FromUTF8OrMacRoman(const char* bytes, size_t n);
std::string ToUTF8(const std::u16string& chars);
// File-system paths are bytes that need not be UTF-8: a byte outside valid UTF-8 becomes the
// lone surrogate U+DC00 + byte (U+DC80..U+DCFF), as Python's surrogateescape does, and turns
// back into that byte, so a path read as a string names the same file again.
std::u16string FromFileSystemBytes(const char* bytes, size_t n);
std::string ToFileSystemBytes(const std::u16string& chars);
} // namespace cfenc
