// The file-system specification and reference of a path, as tests hand files to the toolbox's
// file calls and to the movie layer. Header only: its users link the file layer already.
#pragma once

#include "files/Files.h"
#include "toolbox/MacErrors.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace vardo::test {

// The specification of a full path; the file need not exist (FSMakeFSSpec then answers fnfErr).
// The status goes to *result when given. A path longer than a Pascal name holds (255 bytes)
// fails the test and answers an empty specification (bdNamErr) instead of writing past the name.
inline FSSpec SpecOf(const std::string& path, OSErr* result = nullptr) {
    FSSpec spec{};
    Str255 name;
    if (path.size() >= sizeof name) {
        ADD_FAILURE() << "a path of " << path.size() << " bytes does not fit a Pascal name: " << path;
        if (result)
            *result = bdNamErr;
        return spec;
    }
    name[0] = UInt8(path.size());
    std::memcpy(name + 1, path.data(), path.size());
    const OSErr err = FSMakeFSSpec(0, 0, name, &spec);
    if (result)
        *result = err;
    return spec;
}

// The reference of an existing path. Without result a path that has none fails the test;
// with it the caller judges the status. Either way a failure answers a zeroed reference.
inline FSRef RefOf(const std::string& path, OSErr* result = nullptr) {
    FSRef ref{};
    const OSErr err = FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &ref, nullptr);
    if (err != noErr)
        ref = FSRef{};
    if (result)
        *result = err;
    else if (err != noErr)
        ADD_FAILURE() << "no file-system reference (" << err << ") for " << path;
    return ref;
}

} // namespace vardo::test
