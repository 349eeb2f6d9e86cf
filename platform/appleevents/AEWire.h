// Descriptors in the form they travel between processes (events on the bus, launch files).
#pragma once

#include "appleevents/AEDataModel.h"

#include <cstddef>
#include <vector>

namespace vardo {
// A new descriptor read from bytes another process sent; false (and a null descriptor) for
// anything malformed: every read is bounded by the bytes given.
bool AEDescFromWire(const UInt8* data, size_t size, AEDesc* result);
std::vector<UInt8> AEDescToWire(const AEDesc* desc);
} // namespace vardo
