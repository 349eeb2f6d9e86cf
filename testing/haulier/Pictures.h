// Pictures as ffmpeg decodes them, for tests that check what a turned copy shows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace hltest {

// The picture's pixels as 8-bit RGB rows, with its width and height; empty when ffmpeg cannot
// decode it.
std::vector<uint8_t> DecodedPixels(const std::string& path, int* width, int* height);

} // namespace hltest
