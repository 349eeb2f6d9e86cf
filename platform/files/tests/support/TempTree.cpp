/*
 * Resolves names against the scratch folder through Path, then makes FSRefs or does file work on
 * the result.
 */
#include "files/tests/support/TempTree.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>

namespace vardo::testing {

FSRef TempTree::Ref(const std::string& rel) const {
    FSRef ref{};
    std::string p = rel.empty() ? path() : Path(rel);
    // Fails unless the item already exists, so create it first.
    if (FSPathMakeRef(reinterpret_cast<const UInt8*>(p.c_str()), &ref, nullptr) != noErr)
        throw std::runtime_error("no such path " + p);
    return ref;
}

void TempTree::WriteFile(const std::string& rel, const std::string& bytes) const {
    vardo::test::WriteFile(Path(rel), bytes);
}

std::string TempTree::ReadFile(const std::string& rel) const { return vardo::test::ReadFile(Path(rel)); }

bool TempTree::Exists(const std::string& rel) const {
    struct stat st;
    // lstat does not follow links, so a dangling symbolic link still exists here.
    return lstat(Path(rel).c_str(), &st) == 0;
}

std::u16string U(const std::string& ascii) {
    // One UTF-16 unit per byte, hence ASCII only: a two-byte UTF-8 character would become two
    // units.
    return std::u16string(ascii.begin(), ascii.end());
}

} // namespace vardo::testing
