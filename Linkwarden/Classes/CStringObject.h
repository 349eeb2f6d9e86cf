// Texts passed between the system's strings, C strings and standard strings: a value class that
// owns its own copy of the text (or none), and a path class that splits paths on disk.
#pragma once

#include "corefoundation/CoreFoundation.h"

#include <cstddef>
#include <string>

class CStringObject {
public:
    CStringObject();
    CStringObject(const CStringObject& other);
    CStringObject(const char* text);
    CStringObject(const std::string& text);
    CStringObject(CFStringRef text);
    virtual ~CStringObject();

    CFIndex GetLength() const;
    bool IsEmpty() const;
    bool Clear();
    bool Equal(const CStringObject* other) const;
    bool ToUpper();
    bool ToLower();
    bool Append(const CStringObject* other);
    bool Append(const char* text);
    bool Append(const std::string& text);
    bool Append(CFStringRef text);

    CFStringRef GetString() const { return fString; }
    operator CFStringRef() const { return fString; }
    // The text as UTF-8, valid while the object lives unchanged; "" without a text.
    operator const char*() const;
    std::string UTF8() const;

    CStringObject& operator=(const CStringObject& other);
    CStringObject& operator=(const char* text);
    CStringObject& operator=(const std::string& text);
    CStringObject& operator=(CFStringRef text);
    CStringObject& operator+=(const CStringObject& other);
    CStringObject& operator+=(const std::string& text);
    CStringObject& operator+=(const char* text);
    bool operator<(const CStringObject& other) const;
    bool operator>(const CStringObject& other) const;
    bool operator==(const CStringObject& other) const { return Equal(&other); }
    bool operator!=(const CStringObject& other) const { return !Equal(&other); }

private:
    void Replace(CFStringRef text);  // takes ownership of text (may be null)
    bool AppendCF(CFStringRef text);
    bool Recase(bool upper);

    CFStringRef fString = nullptr;
    mutable std::string fUTF8;
};

// Paths: each extractor answers true on success; it fails on an empty text or a null out
// argument. The character-buffer forms copy the answer with its zero into `buffer`, which holds
// `size` bytes: an answer that does not fit fails and leaves the buffer alone.
class CPathObject : public CStringObject {
public:
    using CStringObject::CStringObject;
    using CStringObject::operator=;
    using CStringObject::operator+=;

    // The last component; fails for an existing folder.
    bool ExtractFile(CStringObject* out) const;
    bool ExtractFile(char* buffer, size_t size) const;
    bool ExtractFile(std::string* out) const;
    bool ExtractFile(CFStringRef* out) const;
    // "." and the extension; fails for an existing folder.
    bool ExtractExt(CStringObject* out) const;
    bool ExtractExt(char* buffer, size_t size) const;
    bool ExtractExt(std::string* out) const;
    bool ExtractExt(CFStringRef* out) const;
    // An existing folder itself, an existing file's folder; fails when nothing is there.
    bool ExtractDir(CStringObject* out) const;
    bool ExtractDir(char* buffer, size_t size) const;
    bool ExtractDir(std::string* out) const;
    bool ExtractDir(CFStringRef* out) const;

private:
    enum Part { kFile, kExt, kDir };
    bool Extract(Part part, std::string* out) const;
};
