// The classic resource-fork layout: a 16-byte header, resource data (each a big-endian
// length and its bytes) and a map with the type list, the reference lists and the names.
#pragma once

#include "toolbox/MacTypes.h"

#include <string>
#include <vector>

namespace vardo::files {

// The classic layout reaches its data through 24-bit offsets and its map through 16-bit ones:
// a resource fork or file is never much beyond 16 MiB, and one larger is not read.
inline constexpr size_t kMaxResourceForkBytes = size_t(32) << 20;

struct ResourceRecord {
    ResType type = 0;
    SInt16 id = 0;
    bool hasName = false;
    std::string name;  // at most 255 bytes
    UInt8 attributes = 0;
    std::string data;
};

struct ResourceMapData {
    UInt16 attributes = 0;
    std::vector<ResourceRecord> resources;  // grouped by type in first-seen order when written
};

// Every offset and length is checked against the bytes given: mapReadErr when damaged.
OSErr ParseResourceFork(const std::string& bytes, ResourceMapData* map);
std::string FormatResourceFork(const ResourceMapData& map);
// As above; -1310 (and nothing) when the resources pass what the layout can address: data
// offsets past 16 MiB, a map past 64 KiB, more than 65536 types or resources of a type.
OSErr FormatResourceFork(const ResourceMapData& map, std::string* out);

} // namespace vardo::files
