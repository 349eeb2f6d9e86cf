// The shared private scratch folder, with helpers to make FSRefs and names quickly.
#pragma once

#include "files/Files.h"
#include "files/Sidecar.h"
#include "testing/support/TestSupport.h"

#include <string>

namespace vardo::testing {

class TempTree : public vardo::test::TempFolder {
public:
    TempTree() : TempFolder("vardo-files-test") {}
    FSRef Ref(const std::string& rel = "") const;
    void WriteFile(const std::string& rel, const std::string& bytes) const;
    std::string ReadFile(const std::string& rel) const;
    bool Exists(const std::string& rel) const;
};

std::u16string U(const std::string& ascii);

// For its lifetime Finder information goes to sidecars, as on a file system without user
// attributes.
class SidecarRoad {
public:
    SidecarRoad() { vardo::files::SetFinderInfoAttributesRefusedForTesting(true); }
    ~SidecarRoad() { vardo::files::SetFinderInfoAttributesRefusedForTesting(false); }
    SidecarRoad(const SidecarRoad&) = delete;
    SidecarRoad& operator=(const SidecarRoad&) = delete;
};

} // namespace vardo::testing

namespace vardo::testing {
inline const UniChar* UC(const std::u16string& s) { return reinterpret_cast<const UniChar*>(s.data()); }
} // namespace vardo::testing
