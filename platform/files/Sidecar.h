// A file's Finder information lives in an extended attribute of the file ("user.finderinfo",
// its 32 bytes as the catalog keeps them) where the file system has user attributes; its
// resource fork, and the Finder information where the file system has no attributes, live in an
// AppleDouble sidecar "._name" beside it, in the version 2 layout (big-endian header, entry 9
// Finder info, entry 2 resource fork) that other tools read and write on foreign file systems.
// Readers take the attribute first, then the sidecar. A sidecar that carries a resource fork
// also carries the Finder information, for the other tools.
#pragma once

#include "toolbox/MacTypes.h"

#include <string>

namespace vardo::files {

struct SidecarData {
    bool present = false;
    UInt8 finderInfo[32] = {};
    std::string resourceFork;
    // The resource fork's length in the sidecar, whether or not its bytes were read.
    UInt64 resourceForkSize = 0;
};

// The entries of a sidecar a reader asks for: only those are read from the file.
enum SidecarParts : unsigned {
    kSidecarFinderInfo = 1,
    kSidecarResourceFork = 2,
    kSidecarWhole = kSidecarFinderInfo | kSidecarResourceFork,
};

std::string SidecarPath(const std::string& filePath);
// The name of the attribute that holds a file's Finder information.
inline constexpr const char* kFinderInfoAttribute = "user.finderinfo";
// Whether new files in folder keep their Finder information in the attribute (else a sidecar
// holds it, and a name needs two bytes less to leave room for the sidecar's "._").
bool FolderKeepsFinderInfoInAttributes(const std::string& folder);
// The longest name, in bytes, a new file in folder may have with its Finder information.
size_t LongestNameWithFinderInfo(const std::string& folder);
// Sets the Finder information on an open file (none when all zero): 0, or the errno. ENOTSUP
// when the file system has no user attributes.
int SetFinderInfoAttribute(int fd, const UInt8 finderInfo[32]);
// Gives the open file the Finder information attribute of the file at path, if it has one.
OSErr CopyFinderInfoAttribute(const std::string& path, int fd);
// The same between two open files or folders (a copy of a tree made entry by entry).
OSErr CopyFinderInfoAttribute(int from, int to);
// Makes the attribute calls answer as on a file system without user attributes, for tests of
// the sidecar road.
void SetFinderInfoAttributesRefusedForTesting(bool refused);
// A missing sidecar is not an error: present stays false. A damaged one gives -39/-50. Only
// the header, the entry table and the entries asked for are read; a resource fork larger than
// the Resource Manager can address (kMaxResourceForkBytes) is refused unread (fsDataTooBigErr)
// when asked for. What is to be written back whole must be read whole.
OSErr ReadSidecar(const std::string& filePath, SidecarData* data, unsigned parts = kSidecarWhole);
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
// Whether leaf names a sidecar ("._" and the name of the file it belongs to).
bool IsSidecarName(const std::string& leaf);
// Parses sidecar bytes (exposed for tests against other writers' layouts).
OSErr ParseAppleDouble(const std::string& bytes, SidecarData* data);
std::string FormatAppleDouble(const SidecarData& data);

} // namespace vardo::files
