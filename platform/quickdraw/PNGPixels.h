// PNG read into pixels: the drawing layer's pictures carry PNG data, and the still-image
// codecs read PNG files the same way.
#pragma once

#include "toolbox/MacTypes.h"

#include <cstddef>
#include <vector>

namespace vardo::qd {

// The stored size; codecErr when the data is no PNG.
OSErr PNGSize(const UInt8* data, size_t size, int* width, int* height);
// Decodes into rows of A, R, G, B (straight alpha) of exactly width x height pixels;
// hasAlpha tells whether the file has an alpha channel.
OSErr DecodePNG(const UInt8* data, size_t size, UInt8* argb, long rowBytes, int width,
                int height, bool* hasAlpha);
// Rows of A, R, G, B (straight alpha) as a PNG with an alpha channel.
OSErr EncodePNG(const UInt8* argb, long rowBytes, int width, int height, std::vector<UInt8>* out);

} // namespace vardo::qd
