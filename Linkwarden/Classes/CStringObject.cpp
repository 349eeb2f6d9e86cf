/*
 * Holds one CoreFoundation string with value semantics, and splits paths on disk into file name,
 * extension or folder. An object has either no text (null) or one reference it owns; after
 * construction that reference changes only through Replace, which releases the old string.
 * Appending and recasing therefore build a mutable copy and swap it in, so a reference retained
 * elsewhere keeps its old contents. The path extractors share Extract, which works on a
 * std::string, and small helpers turn its answer into the form the caller asked for.
 */
#include "Linkwarden/Classes/CStringObject.h"

#include <cstring>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// The caller owns the result. It is null for a null pointer and also when the bytes are not valid
// UTF-8, so bad input ends up as an object without a text.
CFStringRef FromUTF8(const char* text) {
    return text ? CFStringCreateWithCString(nullptr, text, kCFStringEncodingUTF8) : nullptr;
}

CFStringRef Copy(CFStringRef text) { return text ? CFStringCreateCopy(nullptr, text) : nullptr; }

std::string ToUTF8(CFStringRef s) {
    if (!s)
        return {};
    CFIndex length = CFStringGetLength(s);
    // The maximum is a worst case and leaves out the closing zero, hence the extra byte; the
    // surplus is cut off again after the conversion.
    CFIndex room = CFStringGetMaximumSizeForEncoding(length, kCFStringEncodingUTF8) + 1;
    std::string out(size_t(room), '\0');
    if (!CFStringGetCString(s, out.data(), room, kCFStringEncodingUTF8))
        return {};
    out.resize(std::strlen(out.c_str()));
    return out;
}

// A missing text compares as an empty one, so a null string equals "" and sorts before any
// non-empty text. With no options given the comparison is case-sensitive.
CFComparisonResult Compare(CFStringRef a, CFStringRef b) {
    CFStringRef empty = CFSTR("");
    return CFStringCompare(a ? a : empty, b ? b : empty, 0);
}

} // namespace

CStringObject::CStringObject() = default;
CStringObject::CStringObject(const CStringObject& other) : fString(Copy(other.fString)) {}
CStringObject::CStringObject(const char* text) : fString(FromUTF8(text)) {}
CStringObject::CStringObject(const std::string& text) : fString(FromUTF8(text.c_str())) {}
CStringObject::CStringObject(CFStringRef text) : fString(Copy(text)) {}

CStringObject::~CStringObject() {
    if (fString)
        CFRelease(fString);
}

// The old string is released before the new one is stored, so callers must finish reading the old
// text, and hold their own reference to the new one, before they call this.
void CStringObject::Replace(CFStringRef text) {
    if (fString)
        CFRelease(fString);
    fString = text;
}

CFIndex CStringObject::GetLength() const { return fString ? CFStringGetLength(fString) : 0; }
bool CStringObject::IsEmpty() const { return GetLength() == 0; }

bool CStringObject::Clear() {
    if (IsEmpty())
        return false;
    // Leaves an empty string rather than null, because AppendCF refuses an object without a text;
    // after Clear, appending still works.
    Replace(CFStringCreateCopy(nullptr, CFSTR("")));
    return true;
}

bool CStringObject::Equal(const CStringObject* other) const {
    if (!other)
        return false;
    return Compare(fString, other->fString) == kCFCompareEqualTo;
}

bool CStringObject::Recase(bool upper) {
    if (IsEmpty())
        return false;
    // A maximum length of 0 means no limit; fString itself may be immutable and cannot be changed
    // in place.
    CFMutableStringRef m = CFStringCreateMutableCopy(nullptr, 0, fString);
    if (!m)
        return false;
    if (upper)
        CFStringUppercase(m, nullptr);
    else
        CFStringLowercase(m, nullptr);
    Replace(m);
    return true;
}

bool CStringObject::ToUpper() { return Recase(true); }
bool CStringObject::ToLower() { return Recase(false); }

bool CStringObject::AppendCF(CFStringRef text) {
    // An object that has no text at all is not started by an append: it must first be assigned
    // one, even an empty one.
    if (!text || !fString)
        return false;
    CFMutableStringRef m = CFStringCreateMutableCopy(nullptr, 0, fString);
    if (!m)
        return false;
    CFStringAppend(m, text);
    // Comes after the append because text may be this object's own string, as in appending an
    // object to itself: "ab" becomes "abab" before the old "ab" is released.
    Replace(m);
    return true;
}

bool CStringObject::Append(const CStringObject* other) { return other && AppendCF(other->fString); }

bool CStringObject::Append(const char* text) {
    // Bytes that are not UTF-8 give null here, which AppendCF turns into a plain false with the
    // old text kept.
    CFStringRef s = FromUTF8(text);
    bool ok = AppendCF(s);
    if (s)
        CFRelease(s);
    return ok;
}

bool CStringObject::Append(const std::string& text) { return Append(text.c_str()); }
bool CStringObject::Append(CFStringRef text) { return AppendCF(text); }

CStringObject::operator const char*() const {
    // The bytes are kept in the object so that the returned pointer outlives this call; the
    // pointer taken from a temporary dies with the temporary.
    fUTF8 = ToUTF8(fString);
    return fUTF8.c_str();
}

std::string CStringObject::UTF8() const { return ToUTF8(fString); }

CStringObject& CStringObject::operator=(const CStringObject& other) {
    if (this != &other)
        Replace(Copy(other.fString));
    return *this;
}

CStringObject& CStringObject::operator=(const char* text) {
    // The new string is made before Replace drops the old one. A null pointer leaves the object
    // without a text.
    Replace(FromUTF8(text));
    return *this;
}

CStringObject& CStringObject::operator=(const std::string& text) { return *this = text.c_str(); }

CStringObject& CStringObject::operator=(CFStringRef text) {
    if (text != fString)
        Replace(Copy(text));
    return *this;
}

CStringObject& CStringObject::operator+=(const CStringObject& other) {
    Append(&other);
    return *this;
}

CStringObject& CStringObject::operator+=(const std::string& text) {
    Append(text);
    return *this;
}

CStringObject& CStringObject::operator+=(const char* text) {
    Append(text);
    return *this;
}

bool CStringObject::operator<(const CStringObject& other) const {
    return Compare(fString, other.fString) == kCFCompareLessThan;
}

bool CStringObject::operator>(const CStringObject& other) const {
    return Compare(fString, other.fString) == kCFCompareGreaterThan;
}

// ---- paths ---------------------------------------------------------------------------------

bool CPathObject::Extract(Part part, std::string* out) const {
    if (IsEmpty() || !out)
        return false;
    fs::path path(UTF8());
    std::error_code ec;
    // With the error code a path that does not exist answers false instead of throwing, so the
    // name and extension of a file not yet created can still be extracted.
    bool folder = fs::is_directory(path, ec);
    switch (part) {
    case kFile:
        if (folder)
            return false;
        *out = path.filename().string();
        return true;
    case kExt: {
        if (folder)
            return false;
        // Only the last extension counts: "a.tar.gz" gives ".gz". "README" and ".profile" have
        // none and give a lone ".".
        std::string ext = path.extension().string();
        *out = ext.empty() ? "." : ext;
        return true;
    }
    case kDir:
        if (folder) {
            *out = path.string();
            return true;
        }
        // Without this test a missing path would get its parent as an answer; the folder is given
        // only for something that is there.
        if (!fs::exists(path, ec))
            return false;
        *out = path.parent_path().string();
        return true;
    }
    return false;
}

namespace {

bool ToObject(bool ok, const std::string& text, CStringObject* out) {
    if (ok)
        *out = text;
    return ok;
}

bool ToBuffer(bool ok, const std::string& text, char* buffer, size_t size) {
    // The closing zero needs room too: "a.txt" fits a buffer of 6 bytes but not one of 5.
    if (!ok || text.size() + 1 > size)
        return false;
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return true;
}

bool ToCF(bool ok, const std::string& text, CFStringRef* out) {
    if (ok)
        *out = CFStringCreateWithCString(nullptr, text.c_str(), kCFStringEncodingUTF8);
    // When ok is false, *out is neither written nor read. On success the caller owns the string
    // and must release it; a null from the conversion counts as failure.
    return ok && *out;
}

} // namespace

// Makes the four output forms of one extractor. The null test comes first, so Extract does not run
// without a destination. The helpers take s by reference, so they see what Extract wrote whichever
// argument is evaluated first.
#define VARDO_PATH_FORMS(Name, Which)                                                                 \
    bool CPathObject::Name(CStringObject* out) const {                                               \
        std::string s;                                                                               \
        return out && ToObject(Extract(Which, &s), s, out);                                          \
    }                                                                                                \
    bool CPathObject::Name(char* buffer, size_t size) const {                                        \
        std::string s;                                                                               \
        return buffer && ToBuffer(Extract(Which, &s), s, buffer, size);                              \
    }                                                                                                \
    bool CPathObject::Name(std::string* out) const { return out && Extract(Which, out); }            \
    bool CPathObject::Name(CFStringRef* out) const {                                                 \
        std::string s;                                                                               \
        return out && ToCF(Extract(Which, &s), s, out);                                              \
    }

VARDO_PATH_FORMS(ExtractFile, kFile)
VARDO_PATH_FORMS(ExtractExt, kExt)
VARDO_PATH_FORMS(ExtractDir, kDir)
