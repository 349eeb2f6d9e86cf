// The run-length form of one channel of an icon family's colour members ('is32', 'il32',
// 'ih32', 'it32'), read from outside files: every run is checked against the bytes that
// remain and the room left in the channel.
#pragma once

#include "toolbox/MacTypes.h"

#include <cstddef>
#include <vector>

namespace vardo {

// Fills `count` bytes of `out` from the bytes between p and end, moving p past what it used:
// a code below 0x80 copies that many plus one bytes, a code from 0x80 repeats the next byte
// (code - 125) times. False when the bytes end first or a run would overfill the channel.
bool UnpackIconChannel(const UInt8*& p, const UInt8* end, UInt8* out, size_t count);

// The writing side: repeats of three or more as one code, other bytes as literals.
void PackIconChannel(const UInt8* in, size_t count, std::vector<UInt8>* out);

} // namespace vardo
