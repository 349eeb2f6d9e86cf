// The contrast ratio of two colours by their relative luminance (sRGB), as readability rules
// state it: 1 for the same colour, 21 for black on white.
#pragma once

#include <algorithm>
#include <cmath>

namespace vardo::test {

inline double RelativeLuminance(int r, int g, int b) {
    auto channel = [](int v) {
        const double s = v / 255.0;
        return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b);
}

inline double ContrastRatio(int r1, int g1, int b1, int r2, int g2, int b2) {
    const double a = RelativeLuminance(r1, g1, b1), b = RelativeLuminance(r2, g2, b2);
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

} // namespace vardo::test
