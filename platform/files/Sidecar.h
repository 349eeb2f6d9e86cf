// AppleDouble sidecars: a file's Finder information and resource fork live in "._name"
// beside it, in the version 2 AppleDouble layout (big-endian header, entry 9 Finder info,
// entry 2 resource fork) that other tools read and write on foreign file systems.
#pragma once

#include "toolbox/MacTypes.h"

#include <string>

namespace vardo::files {

struct SidecarData {
    bool present = false;
    UInt8 finderInfo[32] = {};
    std::string resourceFork;
};

std::string SidecarPath(const std::string& filePath);
// A missing sidecar is not an error: present stays false. A damaged one gives -39/-50.
OSErr ReadSidecar(const std::string& filePath, SidecarData* data);
// Replaces the sidecar atomically through a work file (so a writer that dies leaves one the next
// sweep of the folder removes).
// Zero Finder info with an empty resource fork removes the sidecar instead.
OSErr WriteSidecar(const std::string& filePath, const SidecarData& data);
// The same where no sidecar was found a moment ago (the file is new, or never had one): there
// is nothing older to keep, so the sidecar is made unnamed and named only when whole, without a
// work file, a sweep of the folder or a rename. One that turns up meanwhile is replaced as
// WriteSidecar replaces it.
OSErr WriteNewSidecar(const std::string& filePath, const SidecarData& data);
// Called for a file just made under a name that was free: a sidecar found there was left by a
// file of that name that is gone, and the new file must not take its resources or Finder flags.
void RemoveStaleSidecar(const std::string& filePath);
// Parses sidecar bytes (exposed for tests against other writers' layouts).
OSErr ParseAppleDouble(const std::string& bytes, SidecarData* data);
std::string FormatAppleDouble(const SidecarData& data);

} // namespace vardo::files
