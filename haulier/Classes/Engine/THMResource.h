// A movie's THM thumbnail travels with the movie as resource 'THMF' 128 of its resource fork.
#pragma once

#include "files/Resources.h"

#include <string>

inline constexpr ResType kTHMResourceType = 'THMF';
inline constexpr SInt16 kTHMResourceID = 128;

// Makes the file at resFile current for its life and restores the previous current file,
// also when the scope is left by an exception.
class StCurResFile {
public:
    explicit StCurResFile(SInt16 refNum) : fSaved(CurResFile()) {
        if (refNum != -1)
            UseResFile(refNum);
    }
    ~StCurResFile() { UseResFile(fSaved); }
    StCurResFile(const StCurResFile&) = delete;
    StCurResFile& operator=(const StCurResFile&) = delete;

private:
    SInt16 fSaved;
};

// The FSSpec of the existing file at the POSIX path; fnfErr when there is none.
OSErr uni2FSRef(const std::string& path, FSSpec* spec);
// In the open resource file, replaces resource (type, ID) with the handle's bytes and writes it.
OSErr ResourceAddFileID(SInt16 refNum, Handle h, ResType type, SInt16 id, Boolean detach);
// Stores the handle's bytes as 'THMF' 128 of the file at path; the handle stays the caller's.
OSErr AddTHMResource(Handle thm, const std::string& path);
