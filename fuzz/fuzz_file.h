// The fuzz input as a file on disk, for readers that take a path: one file per extension,
// rewritten for every input, in a folder made once per run and removed when the run ends.
#pragma once

#include "testing/support/TestSupport.h"

#include <cstdint>
#include <string>

inline std::string WriteFuzzFile(const uint8_t* data, size_t size, const char* extension) {
    static const vardo::test::TempFolder dir("vardo-fuzz");
    if (dir.path().empty())
        return std::string();
    std::string path = dir.Path(std::string("input") + extension);
    return vardo::test::WriteFile(path, data, size) ? path : std::string();
}
