#include "quickdraw/PixelDraw.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <pixman.h>

#include "toolbox/FixMath.h"
#include "toolbox/MacErrors.h"

namespace vardo::qd {
namespace {

constexpr bool kLittle = std::endian::native == std::endian::little;
// Pixman names formats by the bits of a 32-bit word; ours are byte orders.
constexpr pixman_format_code_t kARGBBytes = kLittle ? PIXMAN_b8g8r8a8 : PIXMAN_a8r8g8b8;
constexpr pixman_format_code_t kXRGBBytes = kLittle ? PIXMAN_b8g8r8x8 : PIXMAN_x8r8g8b8;
constexpr pixman_format_code_t kRGBBytes = kLittle ? PIXMAN_b8g8r8 : PIXMAN_r8g8b8;
// Fixed-point scale factors are off by up to half a unit in 65536; over a wide picture and two
// such factors that leaves a few hundredths of a pixel, which must not widen a box by a pixel.
constexpr double kHair = 1.0 / 16;

bool Near(double v, double w) { return std::fabs(v - w) < 1e-9; }

bool AxisAligned(const Affine& m) {
    return (Near(m.b, 0) && Near(m.c, 0)) || (Near(m.a, 0) && Near(m.d, 0));
}

bool IntegerTranslation(const Affine& m) {
    return Near(m.a, 1) && Near(m.d, 1) && Near(m.b, 0) && Near(m.c, 0) &&
           Near(m.tx, std::round(m.tx)) && Near(m.ty, std::round(m.ty));
}

// Pixels of the source ready for pixman: keyed or premultiplied copies when the mode needs
// them, the decoded pixels themselves otherwise.
struct Prepared {
    std::vector<UInt8> scratch;
    const UInt8* pixels;
    long rowBytes;
    pixman_format_code_t format;
    bool blends;
};

Prepared Prepare(const Source& s, const Placement& p) {
    Prepared out{{}, s.argb, s.rowBytes, kXRGBBytes, false};
    const bool alphaMode = p.mode == kStraightAlphaMode || p.mode == kCompositionMode;
    const bool keyed = p.mode == kTransparentMode;
    if (!keyed && !(alphaMode && s.hasAlpha))
        return out;
    if (alphaMode && s.premultiplied) {
        out.format = kARGBBytes;
        out.blends = true;
        return out;
    }
    out.scratch.resize(size_t(s.width) * size_t(s.height) * 4);
    const UInt8 kr = UInt8(p.key.red >> 8), kg = UInt8(p.key.green >> 8),
                kb = UInt8(p.key.blue >> 8);
    for (int y = 0; y < s.height; ++y) {
        const UInt8* in = s.argb + long(y) * s.rowBytes;
        UInt8* o = out.scratch.data() + size_t(y) * size_t(s.width) * 4;
        for (int x = 0; x < s.width; ++x, in += 4, o += 4) {
            if (keyed) {
                bool key = in[1] == kr && in[2] == kg && in[3] == kb;
                o[0] = key ? 0 : 0xFF;
                o[1] = key ? 0 : in[1];
                o[2] = key ? 0 : in[2];
                o[3] = key ? 0 : in[3];
            } else {
                unsigned a = in[0];
                o[0] = UInt8(a);
                o[1] = UInt8((in[1] * a + 127) / 255);
                o[2] = UInt8((in[2] * a + 127) / 255);
                o[3] = UInt8((in[3] * a + 127) / 255);
            }
        }
    }
    out.pixels = out.scratch.data();
    out.rowBytes = long(s.width) * 4;
    out.format = kARGBBytes;
    out.blends = true;
    return out;
}

pixman_transform_t ToPixman(const Affine& inv) {
    pixman_transform_t t;
    t.matrix[0][0] = pixman_double_to_fixed(inv.a);
    t.matrix[0][1] = pixman_double_to_fixed(inv.c);
    t.matrix[0][2] = pixman_double_to_fixed(inv.tx);
    t.matrix[1][0] = pixman_double_to_fixed(inv.b);
    t.matrix[1][1] = pixman_double_to_fixed(inv.d);
    t.matrix[1][2] = pixman_double_to_fixed(inv.ty);
    t.matrix[2][0] = 0;
    t.matrix[2][1] = 0;
    t.matrix[2][2] = pixman_fixed_1;
    return t;
}

} // namespace

Affine FromMatrix(const MatrixRecord& m) {
    return Affine{Fix2X(m.matrix[0][0]), Fix2X(m.matrix[0][1]), Fix2X(m.matrix[1][0]),
                  Fix2X(m.matrix[1][1]), Fix2X(m.matrix[2][0]), Fix2X(m.matrix[2][1])};
}

Affine Scale(double sx, double sy) { return Affine{sx, 0, 0, sy, 0, 0}; }
Affine Translate(double dx, double dy) { return Affine{1, 0, 0, 1, dx, dy}; }

Affine Then(const Affine& f, const Affine& s) {
    // s(f(p)): x'' = s.a*x' + s.c*y' + s.tx with x' = f.a*x + f.c*y + f.tx, y' = f.b*x + ...
    return Affine{s.a * f.a + s.c * f.b,          s.b * f.a + s.d * f.b,
                  s.a * f.c + s.c * f.d,          s.b * f.c + s.d * f.d,
                  s.a * f.tx + s.c * f.ty + s.tx, s.b * f.tx + s.d * f.ty + s.ty};
}

bool Invert(const Affine& m, Affine* inv) {
    double det = m.a * m.d - m.b * m.c;
    if (std::fabs(det) < 1e-12)
        return false;
    Affine r;
    r.a = m.d / det;
    r.b = -m.b / det;
    r.c = -m.c / det;
    r.d = m.a / det;
    r.tx = -(r.a * m.tx + r.c * m.ty);
    r.ty = -(r.b * m.tx + r.d * m.ty);
    *inv = r;
    return true;
}

Rect MapRect(const Affine& m, double l, double t, double r, double b) {
    const double xs[4] = {l, r, r, l}, ys[4] = {t, t, b, b};
    double minX = 1e18, minY = 1e18, maxX = -1e18, maxY = -1e18;
    for (int i = 0; i < 4; ++i) {
        double x = m.a * xs[i] + m.c * ys[i] + m.tx;
        double y = m.b * xs[i] + m.d * ys[i] + m.ty;
        minX = std::min(minX, x);
        maxX = std::max(maxX, x);
        minY = std::min(minY, y);
        maxY = std::max(maxY, y);
    }
    auto lo = [](double v) { return std::clamp(std::floor(v + kHair), -32767.0, 32767.0); };
    auto hi = [](double v) { return std::clamp(std::ceil(v - kHair), -32767.0, 32767.0); };
    return Rect{SInt16(lo(minY)), SInt16(lo(minX)), SInt16(hi(maxY)), SInt16(hi(maxX))};
}

OSErr Draw(const PixMap& dst, const Source& src, const Placement& p) {
    if (!dst.baseAddr || (dst.pixelSize != 32 && dst.pixelSize != 24) || (dst.rowBytes & 3) ||
        !src.argb || src.width <= 0 || src.height <= 0 || (src.rowBytes & 3))
        return paramErr;
    const int dw = dst.bounds.right - dst.bounds.left, dh = dst.bounds.bottom - dst.bounds.top;
    const Affine toPixels = Then(p.toPort, Translate(-dst.bounds.left, -dst.bounds.top));
    Affine inverse;
    if (!Invert(toPixels, &inverse))
        return noErr;  // a picture squashed to nothing draws nothing

    Rect covered = MapRect(toPixels, 0, 0, src.width, src.height);
    pixman_region32_t area;
    pixman_region32_init_rect(&area, 0, 0, unsigned(dw), unsigned(dh));
    pixman_region32_t mapped;
    pixman_region32_init_rect(&mapped, covered.left, covered.top,
                              unsigned(std::max(0, covered.right - covered.left)),
                              unsigned(std::max(0, covered.bottom - covered.top)));
    pixman_region32_intersect(&area, &area, &mapped);
    pixman_region32_fini(&mapped);
    if (p.clipped) {
        std::vector<pixman_box32_t> boxes;
        for (const Rect& r : p.clip)
            if (r.right > r.left && r.bottom > r.top)
                boxes.push_back(pixman_box32_t{r.left - dst.bounds.left, r.top - dst.bounds.top,
                                               r.right - dst.bounds.left,
                                               r.bottom - dst.bounds.top});
        pixman_region32_t clip;
        pixman_region32_init_rects(&clip, boxes.data(), int(boxes.size()));
        pixman_region32_intersect(&area, &area, &clip);
        pixman_region32_fini(&clip);
    }
    if (!pixman_region32_not_empty(&area)) {
        pixman_region32_fini(&area);
        return noErr;
    }

    Prepared prepared = Prepare(src, p);
    const bool aligned = AxisAligned(toPixels);
    // An opaque copy between 32-bit maps treats the four bytes of a pixel alike, so both sides
    // may be named in pixman's own word order, which has its SIMD copy and scaling paths.
    pixman_format_code_t srcFormat = prepared.format;
    pixman_format_code_t dstFormat = dst.pixelSize == 32 ? kARGBBytes : kRGBBytes;
    if (dst.pixelSize == 32 && aligned && !prepared.blends && !src.hasAlpha)
        srcFormat = dstFormat = PIXMAN_a8r8g8b8;
    pixman_image_t* s = pixman_image_create_bits(
        srcFormat, src.width, src.height,
        reinterpret_cast<uint32_t*>(const_cast<UInt8*>(prepared.pixels)), int(prepared.rowBytes));
    pixman_image_t* d = pixman_image_create_bits(dstFormat, dw, dh,
                                                 reinterpret_cast<uint32_t*>(dst.baseAddr),
                                                 int(dst.rowBytes));
    if (!s || !d) {
        if (s)
            pixman_image_unref(s);
        if (d)
            pixman_image_unref(d);
        pixman_region32_fini(&area);
        return memFullErr;
    }
    const bool shifted = IntegerTranslation(toPixels);
    // A whole-pixel shift reads the source at an offset, which keeps the plain copy paths.
    const int sx = shifted ? -int(std::lround(toPixels.tx)) : 0;
    const int sy = shifted ? -int(std::lround(toPixels.ty)) : 0;
    if (!shifted) {
        pixman_transform_t t = ToPixman(inverse);
        pixman_image_set_transform(s, &t);
    }
    // How many source pixels one destination pixel spans along each axis. Source pixels as
    // squares (box reconstruction) under the destination pixel's square (box sampling): each
    // counts by the area it shares with it.
    const double spanX = std::hypot(inverse.a, inverse.b), spanY = std::hypot(inverse.c, inverse.d);
    if (p.boxWhenShrunk && aligned && !shifted && spanX >= 1 && spanY >= 1 && (spanX > 1 || spanY > 1)) {
        int count = 0;
        pixman_fixed_t* box = pixman_filter_create_separable_convolution(
            &count, pixman_double_to_fixed(spanX), pixman_double_to_fixed(spanY), PIXMAN_KERNEL_BOX,
            PIXMAN_KERNEL_BOX, PIXMAN_KERNEL_BOX, PIXMAN_KERNEL_BOX, 4, 4);
        if (!box || !pixman_image_set_filter(s, PIXMAN_FILTER_SEPARABLE_CONVOLUTION, box, count))
            pixman_image_set_filter(s, PIXMAN_FILTER_BILINEAR, nullptr, 0);
        std::free(box);
    } else {
        pixman_image_set_filter(
            s, p.highQuality && !shifted ? PIXMAN_FILTER_BILINEAR : PIXMAN_FILTER_NEAREST,
            nullptr, 0);
    }
    // Edges of an axis-aligned picture are whole pixels: repeat its border pixels inwards so
    // the filter never mixes in what lies outside. Turned pictures fade out at their edges.
    pixman_image_set_repeat(s, aligned ? PIXMAN_REPEAT_PAD : PIXMAN_REPEAT_NONE);
    pixman_image_set_clip_region32(d, &area);
    const pixman_box32_t* ext = pixman_region32_extents(&area);
    pixman_op_t op = prepared.blends || !aligned ? PIXMAN_OP_OVER : PIXMAN_OP_SRC;
    pixman_image_composite32(op, s, nullptr, d, ext->x1 + sx, ext->y1 + sy, 0, 0, ext->x1, ext->y1,
                             ext->x2 - ext->x1, ext->y2 - ext->y1);
    pixman_image_unref(s);
    pixman_image_unref(d);
    pixman_region32_fini(&area);
    return noErr;
}

} // namespace vardo::qd
