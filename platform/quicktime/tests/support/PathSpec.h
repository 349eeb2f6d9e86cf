// The file system specification of a path, as the tests hand files to the movie layer.
#pragma once

#include "files/Files.h"

#include <cstring>
#include <string>

namespace qttest {

inline FSSpec SpecOf(const std::string& path) {
    Str255 name;
    name[0] = UInt8(path.size());
    std::memcpy(name + 1, path.data(), path.size());
    FSSpec spec{};
    FSMakeFSSpec(0, 0, name, &spec);
    return spec;
}

} // namespace qttest
