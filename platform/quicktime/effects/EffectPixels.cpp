// The effects as functions of pixel maps (32-bit A,R,G,B, equal sizes), and the reading of
// their parameters from effect containers.
#include "quicktime/Effects.h"

#include "toolbox/Endian.h"
#include "toolbox/MacErrors.h"
#include "toolbox/MacMemory.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace vardo::qt::effects {
namespace {

int Width(const PixMap& m) { return m.bounds.right - m.bounds.left; }
int Height(const PixMap& m) { return m.bounds.bottom - m.bounds.top; }
UInt8* Row(const PixMap& m, int y) { return reinterpret_cast<UInt8*>(m.baseAddr) + long(y) * m.rowBytes; }
UInt8 Clamp8(double v) { return UInt8(v <= 0 ? 0 : v >= 255 ? 255 : std::lround(v)); }
UInt8 Clamp8i(int v) { return UInt8(v < 0 ? 0 : v > 255 ? 255 : v); }

// A per-channel table applied to R, G and B; alpha becomes opaque.
void ApplyTables(const PixMap& src, const PixMap& dst, const UInt8* r, const UInt8* g,
                 const UInt8* b) {
    const int w = std::min(Width(src), Width(dst)), h = std::min(Height(src), Height(dst));
    for (int y = 0; y < h; ++y) {
        const UInt8* s = Row(src, y);
        UInt8* d = Row(dst, y);
        for (int x = 0; x < w; ++x, s += 4, d += 4) {
            d[0] = 0xFF;
            d[1] = r[s[1]];
            d[2] = g[s[2]];
            d[3] = b[s[3]];
        }
    }
}

void Copy(const PixMap& src, const PixMap& dst) {
    const int w = std::min(Width(src), Width(dst)), h = std::min(Height(src), Height(dst));
    if (src.baseAddr == dst.baseAddr && src.rowBytes == dst.rowBytes)
        return;
    for (int y = 0; y < h; ++y)
        std::memmove(Row(dst, y), Row(src, y), size_t(w) * 4);
}

// SplitMix64: small, fast and the same everywhere.
struct Random {
    UInt64 state;
    UInt64 Next() {
        UInt64 z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    int Below(int n) { return n <= 0 ? 0 : int(Next() % UInt64(n)); }
    double Unit() { return double(Next() >> 11) / double(1ull << 53); }
};

void Blend(UInt8* d, UInt8 r, UInt8 g, UInt8 b, unsigned a) {  // a of 256
    d[1] = UInt8((d[1] * (256 - a) + r * a + 128) >> 8);
    d[2] = UInt8((d[2] * (256 - a) + g * a + 128) >> 8);
    d[3] = UInt8((d[3] * (256 - a) + b * a + 128) >> 8);
}

void Dot(const PixMap& m, int cx, int cy, int radius, UInt8 r, UInt8 g, UInt8 b, unsigned a) {
    const int w = Width(m), h = Height(m);
    for (int y = std::max(0, cy - radius); y <= std::min(h - 1, cy + radius); ++y)
        for (int x = std::max(0, cx - radius); x <= std::min(w - 1, cx + radius); ++x)
            if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius)
                Blend(Row(m, y) + x * 4, r, g, b, a);
}

// Buffers kept by each thread for the filters that read their neighbours, so a frame
// allocates nothing once the first has run. Slot 0 holds a whole picture, slot 1 a few rows.
UInt8* Scratch(int slot, size_t bytes) {
    thread_local std::vector<UInt8> buffers[2];
    std::vector<UInt8>& b = buffers[slot];
    if (b.size() < bytes)
        b.resize(bytes);
    return b.data();
}

// The first w x h pixels of a map, copied into slot 0 rows of w pixels.
UInt8* Snapshot(const PixMap& m, int w, int h) {
    UInt8* copy = Scratch(0, size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
        std::memcpy(copy + size_t(y) * w * 4, Row(m, y), size_t(w) * 4);
    return copy;
}

// Whether writing rows of one map in order can change a row of the other yet to be read:
// false for the same map and for maps apart.
bool Overlaps(const PixMap& a, const PixMap& b, int w, int h) {
    if (a.baseAddr == b.baseAddr && a.rowBytes == b.rowBytes)
        return false;
    auto span = [&](const PixMap& m) {
        auto first = reinterpret_cast<uintptr_t>(Row(m, 0)),
             last = reinterpret_cast<uintptr_t>(Row(m, h - 1));
        return std::pair{std::min(first, last), std::max(first, last) + size_t(w) * 4};
    };
    auto [a0, a1] = span(a);
    auto [b0, b1] = span(b);
    return a0 < b1 && b0 < a1;
}

// The 3 x 3 emboss: -1 at upper left, above and left, +1 at right, below and lower right,
// the sum over 3 plus mid grey, rounded down, each byte alike (alpha is set after); edges
// repeat their pixels. Three source rows are kept, each with its end pixels repeated once
// on either side, so every pixel of a row takes the same path. floor(sum / 3 + 128.5) is
// (2 sum + 771) / 6, clipped to 0..255 it is n * 10923 >> 16 with n = 2 sum + 771 held to
// 0..1535 (exact for every such n).
void Emboss3(const PixMap& src, const PixMap& dst, int w, int h) {
    PixMap from = src;
    if (Overlaps(src, dst, w, h)) {
        from.baseAddr = reinterpret_cast<Ptr>(Snapshot(src, w, h));
        from.rowBytes = SInt32(w * 4);
    }
    const size_t span = size_t(w + 2) * 4;
    UInt8* rows = Scratch(1, span * 3);
    auto slot = [&](int y) { return rows + size_t(y % 3) * span; };
    auto load = [&](int y) {
        UInt8* p = slot(y);
        std::memcpy(p + 4, Row(from, y), size_t(w) * 4);
        std::memcpy(p, p + 4, 4);
        std::memcpy(p + size_t(w + 1) * 4, p + size_t(w) * 4, 4);
    };
    load(0);
    for (int y = 0; y < h; ++y) {
        // The row below is read before this row is written over it.
        if (y + 1 < h)
            load(y + 1);
        const UInt8* up = slot(std::max(0, y - 1));
        const UInt8* mid = slot(y);
        const UInt8* dn = slot(std::min(h - 1, y + 1));
        UInt8* d = Row(dst, y);
        for (int i = 0; i < w * 4; ++i) {
            int sum = -up[i] - up[i + 4] - mid[i] + mid[i + 8] + dn[i + 4] + dn[i + 8];
            int n = std::clamp(2 * sum + 771, 0, 1535);
            d[i] = UInt8((n * 10923) >> 16);
        }
        for (int x = 0; x < w; ++x)
            d[x * 4] = 0xFF;
    }
}

#if defined(__SSE2__)
// The vector operations the fading uses, for one register width: P is the intrinsics'
// prefix, S their name for a whole register, ATTR what the operations are built for. The
// 256-bit forms work within each 128-bit half, so one body (FadeLanes) serves both widths.
#define VARDO_FADE_LANES(NAME, V, P, S, PIXELS, ATTR)                                              \
    struct NAME {                                                                                  \
        using Vector = V;                                                                          \
        static constexpr int kPixels = PIXELS;                                                     \
        ATTR static V Load(const UInt8* p) {                                                       \
            return P##_loadu_##S(reinterpret_cast<const V*>(p));                                   \
        }                                                                                          \
        ATTR static void Store(UInt8* p, V v) { P##_storeu_##S(reinterpret_cast<V*>(p), v); }      \
        /* a, b, c, d in the four 16-bit words of each 64 bits */                                  \
        ATTR static V Words(short a, short b, short c, short d) {                                  \
            return P##_set1_epi64x(SInt64(UInt64(UInt16(a)) | UInt64(UInt16(b)) << 16 |            \
                                          UInt64(UInt16(c)) << 32 | UInt64(UInt16(d)) << 48));     \
        }                                                                                          \
        ATTR static V Longs(int v) { return P##_set1_epi32(v); }                                   \
        ATTR static V Zero() { return P##_setzero_##S(); }                                         \
        ATTR static V UnpackLo8(V a, V b) { return P##_unpacklo_epi8(a, b); }                      \
        ATTR static V UnpackHi8(V a, V b) { return P##_unpackhi_epi8(a, b); }                      \
        ATTR static V UnpackLo16(V a, V b) { return P##_unpacklo_epi16(a, b); }                    \
        ATTR static V UnpackLo32(V a, V b) { return P##_unpacklo_epi32(a, b); }                    \
        ATTR static V UnpackHi32(V a, V b) { return P##_unpackhi_epi32(a, b); }                    \
        ATTR static V MulAdd16(V a, V b) { return P##_madd_epi16(a, b); }                          \
        template <int M> ATTR static V Shuffle32(V a, V b) {                                       \
            return P##_castps_##S(P##_shuffle_ps(P##_cast##S##_ps(a), P##_cast##S##_ps(b), M));    \
        }                                                                                          \
        ATTR static V Add32(V a, V b) { return P##_add_epi32(a, b); }                              \
        ATTR static V Add16(V a, V b) { return P##_add_epi16(a, b); }                              \
        ATTR static V And(V a, V b) { return P##_and_##S(a, b); }                                  \
        ATTR static V ShiftRight32(V a, int n) { return P##_srli_epi32(a, n); }                    \
        ATTR static V ShiftRightSigned32(V a, int n) { return P##_srai_epi32(a, n); }              \
        ATTR static V ShiftRight16(V a, int n) { return P##_srli_epi16(a, n); }                    \
        ATTR static V Pack32(V a, V b) { return P##_packs_epi32(a, b); }                           \
        ATTR static V Pack16(V a, V b) { return P##_packus_epi16(a, b); }                          \
        ATTR static V MulHigh16(V a, V b) { return P##_mulhi_epu16(a, b); }                        \
        ATTR static V MulLow16(V a, V b) { return P##_mullo_epi16(a, b); }                         \
        ATTR static V Min16(V a, V b) { return P##_min_epi16(a, b); }                              \
    };

VARDO_FADE_LANES(Lanes128, __m128i, _mm, si128, 4, )
// The 256-bit forms are built with GCC only: clang checks a vector's ABI where the template is
// written, not where it is inlined into the AVX2 function, and refuses it.
#if !defined(__clang__)
#define VARDO_FADE_WIDE 1
VARDO_FADE_LANES(Lanes256, __m256i, _mm256, si256, 8, __attribute__((target("avx2"))))
#endif
#undef VARDO_FADE_LANES

// Every use of the 256-bit forms ends up inside FadeLanes256, built for AVX2, so their
// vectors never cross a call between code built with and without it.
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

template <typename L> struct FadeConstants {
    typename L::Vector percent, red, top, kept, added, round;
};

// Two pixels (in each 128-bit half) as A, R, G, B words, their luminance in all four words.
// (Vectors pass by reference: this is inlined into code built for the wider registers.)
template <typename L>
__attribute__((always_inline)) inline void
FadeBlend(const typename L::Vector& p, const typename L::Vector& lum, const FadeConstants<L>& c,
          typename L::Vector& out) {
    auto toward = L::Min16(L::Add16(L::MulHigh16(lum, c.percent), L::And(lum, c.red)), c.top);
    auto v = L::Add16(L::MulLow16(p, c.kept), L::MulLow16(toward, c.added));
    out = L::ShiftRight16(L::Add16(v, c.round), 8);
}

// The whole vectors of a span; answers the pixels done.
template <typename L>
__attribute__((always_inline)) inline int FadeLanes(const UInt8* s, UInt8* d, int n, unsigned a) {
    using V = typename L::Vector;
    const short k = short(256 - a), t = short(a);
    const V zero = L::Zero(), weights = L::Words(0, 19595, -27066, 7471), half = L::Longs(32768),
            byte = L::Longs(255);
    const FadeConstants<L> c{L::Words(0, 3277, short(62260), short(52429)),
                             L::Words(0, -1, 0, 0),
                             L::Words(255, 255, 255, 255),
                             L::Words(256, k, k, k),
                             L::Words(0, t, t, t),
                             L::Words(128, 128, 128, 128)};
    int x = 0;
    for (; x + L::kPixels <= n; x += L::kPixels) {
        V v = L::Load(s + size_t(x) * 4);
        V lo = L::UnpackLo8(v, zero), hi = L::UnpackHi8(v, zero);
        // 19595 r and 7471 b - 27066 g of each pixel, then their sums, one pixel a lane.
        V ml = L::MulAdd16(lo, weights), mh = L::MulAdd16(hi, weights);
        V sum = L::Add32(L::template Shuffle32<0x88>(ml, mh), L::template Shuffle32<0xDD>(ml, mh));
        V g = L::And(L::ShiftRight32(v, 16), byte);
        V lum = L::Add32(L::ShiftRightSigned32(L::Add32(sum, half), 16), g);
        lum = L::Pack32(lum, lum);
        lum = L::UnpackLo16(lum, lum); // each pixel's twice
        V first, second;
        FadeBlend<L>(lo, L::UnpackLo32(lum, lum), c, first);
        FadeBlend<L>(hi, L::UnpackHi32(lum, lum), c, second);
        L::Store(d + size_t(x) * 4, L::Pack16(first, second));
    }
    return x;
}

#if defined(VARDO_FADE_WIDE)
__attribute__((target("avx2"))) int FadeLanes256(const UInt8* s, UInt8* d, int n, unsigned a) {
    return FadeLanes<Lanes256>(s, d, n, a);
}
#endif

int FadeLanes128(const UInt8* s, UInt8* d, int n, unsigned a) {
    return FadeLanes<Lanes128>(s, d, n, a);
}

#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif

// The fading of film noise over n pixels, from s to d (which may be s): each colour moves by
// a of 256 toward its luminance's warm grey (105, 95 and 80 percent of it, red at most 255),
// rounded; alpha is kept. Whole vectors of pixels in 16-bit lanes where the machine has them,
// with the same results: the luminance (BT.601 in 16.16) as
// g + (19595 r - 27066 g + 7471 b + 32768) >> 16, the percentages as high halves of 16-bit
// products (lum + lum * 3277 >> 16, lum * 62260 >> 16, lum * 52429 >> 16, each exact for
// every luminance), and each blend within 16 bits (at most 255 * 256 + 128).
void Fade(const UInt8* s, UInt8* d, int n, unsigned a) {
    const unsigned keep = 256 - a;
    int x = 0;
#if defined(__SSE2__)
#if defined(VARDO_FADE_WIDE)
    static const bool wide = __builtin_cpu_supports("avx2");
    x = wide ? FadeLanes256(s, d, n, a) : FadeLanes128(s, d, n, a);
#else
    x = FadeLanes128(s, d, n, a);
#endif
#endif
    for (; x < n; ++x) {
        const UInt8* p = s + size_t(x) * 4;
        UInt8* q = d + size_t(x) * 4;
        const unsigned r = p[1], g = p[2], b = p[3];
        const unsigned lum = (19595u * r + 38470u * g + 7471u * b + 32768u) >> 16;
        q[0] = p[0];
        q[1] = UInt8((r * keep + std::min(255u, lum * 105 / 100) * a + 128) >> 8);
        q[2] = UInt8((g * keep + lum * 95 / 100 * a + 128) >> 8);
        q[3] = UInt8((b * keep + lum * 80 / 100 * a + 128) >> 8);
    }
}

// ---- parameters

struct Params {
    QTAtomContainer c = nullptr;
    double fraction = 0;
    ~Params() {
        if (c)
            DisposeHandle(c);
    }
    QTAtom Find(OSType type) const {
        return QTFindChildByID(c, kParentAtomIsContainer, QTAtomType(type), 1, nullptr);
    }
    bool Data(QTAtom atom, long* size, const UInt8** data) const {
        Ptr p = nullptr;
        if (!atom || QTGetAtomDataPtr(c, atom, size, &p) != noErr)
            return false;
        *data = reinterpret_cast<const UInt8*>(p);
        return true;
    }
    static SInt32 BE32(const UInt8* p) {
        return SInt32(endian::ReadBE32(p));
    }
    long Long(OSType type, long fallback) const {
        long size = 0;
        const UInt8* d = nullptr;
        if (!Data(Find(type), &size, &d) || size < 4)
            return fallback;
        return BE32(d);
    }
    RGBColor Color(OSType type, RGBColor fallback) const {
        long size = 0;
        const UInt8* d = nullptr;
        if (!Data(Find(type), &size, &d) || size < 6)
            return fallback;
        return RGBColor{UInt16(d[0] << 8 | d[1]), UInt16(d[2] << 8 | d[3]), UInt16(d[4] << 8 | d[5])};
    }
    // A Fixed value, plain or as a tween at the fraction.
    double Tweened(OSType type, double fallback) const {
        QTAtom atom = Find(type);
        if (!atom)
            return fallback;
        long size = 0;
        const UInt8* d = nullptr;
        if (QTCountChildrenOfType(c, atom, 0) == 0)
            return Data(atom, &size, &d) && size >= 4 ? BE32(d) / 65536.0 : fallback;
        QTAtom data = QTFindChildByID(c, atom, kTweenData, 1, nullptr);
        if (!Data(data, &size, &d) || size < 8)
            return fallback;
        double start = BE32(d) / 65536.0, end = BE32(d + 4) / 65536.0;
        return start + (end - start) * fraction;
    }
};

OSErr Open(const UInt8* bytes, size_t size, double fraction, Params* p) {
    if (!bytes || size < 12 || size > (1u << 24))
        return paramErr;
    Handle h = NewHandle(Size(size));
    if (!h)
        return memFullErr;
    std::memcpy(*h, bytes, size);
    p->c = h;
    p->fraction = std::clamp(fraction, 0.0, 1.0);
    if (QTCountChildrenOfType(h, kParentAtomIsContainer, 0) <= 0)
        return paramErr;
    return noErr;
}

} // namespace

// ---- filters

void BrightnessContrast(const PixMap& src, const PixMap& dst, int brightness, int contrast) {
    brightness = std::clamp(brightness, -100, 100);
    contrast = std::clamp(contrast, -100, 100);
    if (brightness == 0 && contrast == 0) {
        Copy(src, dst);
        return;
    }
    // Contrast scales about mid grey by 2^(c/50) (a quarter to four times); brightness adds
    // up to a full range.
    std::array<UInt8, 256> lut;
    const double k = std::pow(2.0, contrast / 50.0);
    for (int i = 0; i < 256; ++i)
        lut[size_t(i)] = Clamp8((i - 128) * k + 128 + brightness * 2.55);
    ApplyTables(src, dst, lut.data(), lut.data(), lut.data());
}

void ColorBalance(const PixMap& src, const PixMap& dst, int red, int green, int blue) {
    std::array<UInt8, 256> r, g, b;
    for (int i = 0; i < 256; ++i) {
        r[size_t(i)] = Clamp8(i * std::clamp(red, 0, 200) / 100.0);
        g[size_t(i)] = Clamp8(i * std::clamp(green, 0, 200) / 100.0);
        b[size_t(i)] = Clamp8(i * std::clamp(blue, 0, 200) / 100.0);
    }
    ApplyTables(src, dst, r.data(), g.data(), b.data());
}

void ColorTint(const PixMap& src, const PixMap& dst, int kind, RGBColor fore, RGBColor back,
               int brightness, int contrast, double amount) {
    amount = std::clamp(amount, 0.0, 1.0);
    const double k = std::pow(2.0, std::clamp(contrast, -128, 128) / 64.0);
    // Per luminance: the tone of the kind, stretched between back and fore.
    std::array<std::array<UInt8, 3>, 256> tone;
    const double fr = fore.red / 257.0, fg = fore.green / 257.0, fb = fore.blue / 257.0;
    const double br = back.red / 257.0, bg = back.green / 257.0, bb = back.blue / 257.0;
    for (int i = 0; i < 256; ++i) {
        double y = std::clamp((i - 128) * k + 128 + std::clamp(brightness, -255, 255), 0.0, 255.0);
        double r = y, g = y, b = y;
        if (kind == 3) {
            r = std::min(255.0, y * 1.07);
            g = std::min(255.0, y * 0.74);
            b = std::min(255.0, y * 0.43);
        }
        tone[size_t(i)] = {Clamp8(br + r / 255.0 * (fr - br)), Clamp8(bg + g / 255.0 * (fg - bg)),
                           Clamp8(bb + b / 255.0 * (fb - bb))};
    }
    const unsigned a = unsigned(std::lround(amount * 256));
    const int w = std::min(Width(src), Width(dst)), h = std::min(Height(src), Height(dst));
    for (int y = 0; y < h; ++y) {
        const UInt8* s = Row(src, y);
        UInt8* d = Row(dst, y);
        for (int x = 0; x < w; ++x, s += 4, d += 4) {
            // BT.601 luminance in 16.16.
            unsigned lum = (19595u * s[1] + 38470u * s[2] + 7471u * s[3] + 32768u) >> 16;
            const auto& t = tone[lum];
            d[0] = 0xFF;
            d[1] = UInt8((s[1] * (256 - a) + t[0] * a + 128) >> 8);
            d[2] = UInt8((s[2] * (256 - a) + t[1] * a + 128) >> 8);
            d[3] = UInt8((s[3] * (256 - a) + t[2] * a + 128) >> 8);
        }
    }
}

void Emboss(const PixMap& src, const PixMap& dst, int kernelSize) {
    int k = std::clamp(kernelSize, 3, 15) | 1;
    const int r = k / 2;
    const int w = std::min(Width(src), Width(dst)), h = std::min(Height(src), Height(dst));
    if (w <= 0 || h <= 0)
        return;
    if (k == 3) {
        Emboss3(src, dst, w, h);
        return;
    }
    // The source may be the destination: work from a copy.
    const UInt8* in = Snapshot(src, w, h);
    auto at = [&](int x, int y, int c) {
        x = std::clamp(x, 0, w - 1);
        y = std::clamp(y, 0, h - 1);
        return int(in[(size_t(y) * w + x) * 4 + c]);
    };
    // Kernel: -1 above the anti-diagonal (upper left), +1 below it, 0 on it; the sum over
    // the kernel divided by k, plus mid grey, each channel alike. Edges repeat their pixels.
    for (int y = 0; y < h; ++y) {
        UInt8* d = Row(dst, y);
        for (int x = 0; x < w; ++x, d += 4) {
            d[0] = 0xFF;
            for (int c = 1; c <= 3; ++c) {
                int sum = 0;
                for (int j = -r; j <= r; ++j)
                    for (int i = -r; i <= r; ++i) {
                        int s = (i + r) + (j + r) - (k - 1);
                        if (s < 0)
                            sum -= at(x + i, y + j, c);
                        else if (s > 0)
                            sum += at(x + i, y + j, c);
                    }
                d[c] = Clamp8i(int(std::floor(double(sum) / k + 128.5)));
            }
        }
    }
}

void FilmNoiseOver(const PixMap& src, const PixMap& dst, const FilmNoise& n, UInt32 seed) {
    const int w = Width(dst), h = Height(dst);
    const int cw = std::min(Width(src), w), ch = std::min(Height(src), h);
    // Fading: colour drifts toward a faded sepia grey by 'fade' percent. It is done as the
    // picture is copied, unless the maps overlap otherwise than wholly (the spans compared
    // are the destination's, the larger).
    if (n.fade > 0 && cw > 0 && ch > 0 && !Overlaps(src, dst, w, h)) {
        const unsigned a = unsigned(std::clamp(n.fade, 0, 100) * 256 / 100);
        for (int y = 0; y < h; ++y) {
            UInt8* d = Row(dst, y);
            const int copied = y < ch ? cw : 0;
            if (copied)
                Fade(Row(src, y), d, copied, a);
            Fade(d + size_t(copied) * 4, d + size_t(copied) * 4, w - copied, a);
        }
    } else {
        Copy(src, dst);
        if (w <= 0 || h <= 0)
            return;
        if (n.fade > 0) {
            const unsigned a = unsigned(std::clamp(n.fade, 0, 100) * 256 / 100);
            for (int y = 0; y < h; ++y)
                Fade(Row(dst, y), Row(dst, y), w, a);
        }
    }
    if (w <= 0 || h <= 0)
        return;
    const double scale = std::max(w, h) / 320.0;
    // Scratches stay in place for 'sdur' frames: their generator is seeded by the stretch.
    Random scratches{UInt64(seed / UInt32(std::max(1, n.scratchDuration))) * 0x51ED27ull + 7};
    const int scratchCount = std::clamp(n.scratchDensity, 0, 25) / 5 + (n.scratchDensity > 0);
    for (int i = 0; i < scratchCount; ++i) {
        int x0 = scratches.Below(w);
        int width = std::max(1, int(std::clamp(n.scratchWidth, 1, 20) * scale / 3));
        for (int y = 0; y < h; ++y) {
            int wobble = int(std::lround(std::sin((y + x0) / 37.0) * 1.5));
            for (int x = x0 + wobble; x < x0 + wobble + width; ++x)
                if (x >= 0 && x < w)
                    Blend(Row(dst, y) + x * 4, 0xE0, 0xE0, 0xD8, 150);
        }
    }
    Random rnd{UInt64(seed) * 0x9E3779B1ull + 0x1234567ull};
    // Dust: dark specks ('dden' per mille of the frame's area in tens of pixels, 'dsiz').
    const int dust = int(std::clamp(n.dustDensity, 0, 50) * scale * scale);
    for (int i = 0; i < dust; ++i) {
        int radius = 1 + rnd.Below(std::max(1, int(std::clamp(n.dustSize, 0, 25) * scale / 6)));
        Dot(dst, rnd.Below(w), rnd.Below(h), radius, 0x14, 0x12, 0x10, 220);
    }
    // Hairs: thin dark curves of 'hlen' length.
    const int hairs = std::clamp(n.hairDensity, 0, 50) / 5 + (n.hairDensity > 0);
    for (int i = 0; i < hairs; ++i) {
        double x = rnd.Below(w), y = rnd.Below(h);
        double angle = rnd.Unit() * 6.283185307;
        double bend = (rnd.Unit() - 0.5) * 0.2;
        int length = int((10 + std::clamp(n.hairLength, 0, 50) * 2) * scale);
        for (int s = 0; s < length; ++s) {
            int px = int(x), py = int(y);
            if (px >= 0 && px < w && py >= 0 && py < h)
                Blend(Row(dst, py) + px * 4, 0x18, 0x16, 0x14, 200);
            x += std::cos(angle);
            y += std::sin(angle);
            angle += bend;
        }
    }
}

// ---- transitions

void Dissolve(const PixMap& a, const PixMap& b, const PixMap& dst, double progress) {
    const unsigned wb = unsigned(std::lround(std::clamp(progress, 0.0, 1.0) * 256));
    const unsigned wa = 256 - wb;
    const int w = Width(dst), h = Height(dst);
    for (int y = 0; y < h; ++y) {
        const UInt8* pa = Row(a, y);
        const UInt8* pb = Row(b, y);
        UInt8* d = Row(dst, y);
        for (int i = 0; i < w * 4; ++i)
            d[i] = UInt8((pa[i] * wa + pb[i] * wb + 128) >> 8);
        for (int x = 0; x < w; ++x)
            d[x * 4] = 0xFF;
    }
}

OSErr WipeBetween(const PixMap& a, const PixMap& b, const PixMap& dst, const Wipe& wipe,
                  double progress) {
    const bool right = wipe.type == 'smpt' && wipe.code == 1;
    const bool down = wipe.type == 'smpt' && wipe.code == 2;
    const bool clock = wipe.type == 'smp3' && wipe.code == 201;
    const bool spiral = wipe.type == 'smp4' && wipe.code == 310;
    if (!right && !down && !clock && !spiral)
        return noCodecErr;
    const int w = Width(dst), h = Height(dst);
    if (w <= 0 || h <= 0)
        return noErr;
    const int hr = std::clamp(wipe.horizontal, 1, 64), vr = std::clamp(wipe.vertical, 1, 64);
    // The stored wipes (one repeat, no border, hard edge) as whole spans of rows or columns:
    // B where the pixel's place is below the progress, as the general path decides it.
    if ((right || down) && hr == 1 && vr == 1 && wipe.borderWidth <= 0 && wipe.soft <= 0) {
        const double q = std::clamp(progress, 0.0, 1.0);
        const int edge = std::clamp(int(std::ceil(q * (right ? w : h))), 0, right ? w : h);
        for (int y = 0; y < h; ++y) {
            UInt8* d = Row(dst, y);
            if (down) {
                std::memcpy(d, Row(y < edge ? b : a, y), size_t(w) * 4);
            } else {
                std::memcpy(d, Row(b, y), size_t(edge) * 4);
                std::memcpy(d + size_t(edge) * 4, Row(a, y) + size_t(edge) * 4, size_t(w - edge) * 4);
            }
            for (int x = 0; x < w; ++x)
                d[x * 4] = 0xFF;
        }
        return noErr;
    }
    const double cellW = double(w) / hr, cellH = double(h) / vr;
    // Each pixel's switch point v in [0, 1): it shows B once the progress passes v. The
    // border and the soft edge are bands of the switch point just ahead of the progress,
    // measured in the wipe's direction; the progress is stretched so 1 still shows all of B.
    const double span = right ? cellW : down ? cellH : std::max(cellW, cellH);
    const double border = std::max(0.0, wipe.borderWidth) / span;
    const double soft = std::clamp(wipe.soft, 0.0, 1.0) * 0.25;
    const double q = std::clamp(progress, 0.0, 1.0) * (1 + border + soft);
    const int grid = 8;  // spiral cells per repeat, each way
    std::vector<int> spiralOrder;
    if (spiral) {
        spiralOrder.assign(size_t(grid * grid), 0);
        int top = 0, left = 0, bottom = grid - 1, rightEdge = grid - 1, n = 0;
        while (top <= bottom && left <= rightEdge) {
            for (int x = left; x <= rightEdge; ++x) spiralOrder[size_t(top * grid + x)] = n++;
            for (int y = top + 1; y <= bottom; ++y) spiralOrder[size_t(y * grid + rightEdge)] = n++;
            if (top < bottom)
                for (int x = rightEdge - 1; x >= left; --x) spiralOrder[size_t(bottom * grid + x)] = n++;
            if (left < rightEdge)
                for (int y = bottom - 1; y > top; --y) spiralOrder[size_t(y * grid + left)] = n++;
            ++top; ++left; --bottom; --rightEdge;
        }
    }
    const UInt8 br = UInt8(wipe.border.red >> 8), bg = UInt8(wipe.border.green >> 8),
                bb = UInt8(wipe.border.blue >> 8);
    for (int y = 0; y < h; ++y) {
        const UInt8* pa = Row(a, y);
        const UInt8* pb = Row(b, y);
        UInt8* d = Row(dst, y);
        const double ly = std::fmod(y + 0.5, cellH) / cellH;
        for (int x = 0; x < w; ++x) {
            const double lx = std::fmod(x + 0.5, cellW) / cellW;
            double v;
            if (right) {
                v = std::floor(lx * cellW) / cellW;
            } else if (down) {
                v = std::floor(ly * cellH) / cellH;
            } else if (clock) {
                double ang = std::atan2(lx - 0.5, 0.5 - ly);  // 0 at 12 o'clock, clockwise
                if (ang < 0) ang += 6.283185307179586;
                v = ang / 6.283185307179586;
            } else {
                int cx = std::min(grid - 1, int(lx * grid)), cy = std::min(grid - 1, int(ly * grid));
                v = spiralOrder[size_t(cy * grid + cx)] / double(grid * grid);
            }
            double ahead = q - v;  // > 0: B's side
            const UInt8* sa = pa + x * 4;
            const UInt8* sb = pb + x * 4;
            UInt8* o = d + x * 4;
            o[0] = 0xFF;
            if (ahead > border + soft || (ahead > border && soft == 0)) {
                o[1] = sb[1]; o[2] = sb[2]; o[3] = sb[3];
            } else if (ahead > border) {
                unsigned t = unsigned(std::lround((ahead - border) / soft * 256));
                o[1] = sa[1]; o[2] = sa[2]; o[3] = sa[3];
                if (border > 0) { o[1] = br; o[2] = bg; o[3] = bb; }
                o[1] = UInt8((o[1] * (256 - t) + sb[1] * t + 128) >> 8);
                o[2] = UInt8((o[2] * (256 - t) + sb[2] * t + 128) >> 8);
                o[3] = UInt8((o[3] * (256 - t) + sb[3] * t + 128) >> 8);
            } else if (ahead > 0 && border > 0) {
                o[1] = br; o[2] = bg; o[3] = bb;
            } else {
                o[1] = sa[1]; o[2] = sa[2]; o[3] = sa[3];
            }
        }
    }
    return noErr;
}

void Push(const PixMap& a, const PixMap& b, const PixMap& dst, long from, double progress) {
    const int w = Width(dst), h = Height(dst);
    const int shift = int(std::lround(std::clamp(progress, 0.0, 1.0) * w));
    for (int y = 0; y < h; ++y) {
        const UInt8* pa = Row(a, y);
        const UInt8* pb = Row(b, y);
        UInt8* d = Row(dst, y);
        if (from == 4) {
            // B enters from the left, A leaves to the right.
            std::memcpy(d, pb + size_t(w - shift) * 4, size_t(shift) * 4);
            std::memcpy(d + size_t(shift) * 4, pa, size_t(w - shift) * 4);
        } else {
            // B enters from the right, A leaves to the left.
            std::memcpy(d, pa + size_t(shift) * 4, size_t(w - shift) * 4);
            std::memcpy(d + size_t(w - shift) * 4, pb, size_t(shift) * 4);
        }
        for (int x = 0; x < w; ++x)
            d[x * 4] = 0xFF;
    }
}

void Zoom(const PixMap& a, const PixMap& b, const PixMap& dst, double cx, double cy,
          double progress) {
    const int w = Width(dst), h = Height(dst);
    const double p = std::clamp(progress, 0.0, 1.0);
    const double px = (std::clamp(cx, -1.0, 1.0) + 1) / 2 * w, py = (std::clamp(cy, -1.0, 1.0) + 1) / 2 * h;
    // B at scale p with the zoom point fixed.
    const double left = px * (1 - p), top = py * (1 - p), right = left + w * p, bottom = top + h * p;
    for (int y = 0; y < h; ++y) {
        UInt8* d = Row(dst, y);
        const UInt8* pa = Row(a, y);
        const bool rowIn = p > 0 && y + 0.5 >= top && y + 0.5 < bottom;
        const int sy = rowIn ? std::clamp(int((y + 0.5 - top) / p), 0, h - 1) : 0;
        const UInt8* pb = Row(b, sy);
        for (int x = 0; x < w; ++x) {
            const UInt8* s = pa + x * 4;
            if (rowIn && x + 0.5 >= left && x + 0.5 < right)
                s = pb + std::clamp(int((x + 0.5 - left) / p), 0, w - 1) * 4;
            d[x * 4] = 0xFF;
            d[x * 4 + 1] = s[1];
            d[x * 4 + 2] = s[2];
            d[x * 4 + 3] = s[3];
        }
    }
}

void Explode(const PixMap& a, const PixMap& b, const PixMap& dst, double cx, double cy,
             double progress) {
    const int w = Width(dst), h = Height(dst);
    const double p = std::clamp(progress / 0.7, 0.0, 1.0);
    // B underneath.
    for (int y = 0; y < h; ++y) {
        std::memcpy(Row(dst, y), Row(b, y), size_t(w) * 4);
        for (int x = 0; x < w; ++x)
            Row(dst, y)[x * 4] = 0xFF;
    }
    if (p >= 1)
        return;
    const double ox = (std::clamp(cx, -1.0, 1.0) + 1) / 2 * w, oy = (std::clamp(cy, -1.0, 1.0) + 1) / 2 * h;
    const int tiles = 8;
    const double tw = double(w) / tiles, th = double(h) / tiles;
    const double s = 1 - p;  // tiles shrink as they fly
    const double reach = 1.5 * std::max(w, h);
    for (int j = 0; j < tiles; ++j)
        for (int i = 0; i < tiles; ++i) {
            const double tcx = (i + 0.5) * tw, tcy = (j + 0.5) * th;
            double dx = tcx - ox, dy = tcy - oy, len = std::hypot(dx, dy);
            if (len < 1e-6) { dx = 0; dy = -1; len = 1; }
            const double ncx = tcx + dx / len * reach * p, ncy = tcy + dy / len * reach * p;
            const double hw = tw * s / 2, hh = th * s / 2;
            const int x0 = std::max(0, int(std::ceil(ncx - hw - 0.5))), x1 = std::min(w, int(std::ceil(ncx + hw - 0.5)));
            const int y0 = std::max(0, int(std::ceil(ncy - hh - 0.5))), y1 = std::min(h, int(std::ceil(ncy + hh - 0.5)));
            for (int y = y0; y < y1; ++y) {
                int sy = std::clamp(int(tcy + (y + 0.5 - ncy) / s), 0, h - 1);
                const UInt8* pa = Row(a, sy);
                UInt8* d = Row(dst, y);
                for (int x = x0; x < x1; ++x) {
                    int sx = std::clamp(int(tcx + (x + 0.5 - ncx) / s), 0, w - 1);
                    std::memcpy(d + x * 4 + 1, pa + sx * 4 + 1, 3);
                }
            }
        }
}

// ---- containers

double Progress(const UInt8* container, size_t size, double fraction) {
    Params p;
    if (Open(container, size, fraction, &p) != noErr)
        return std::clamp(fraction, 0.0, 1.0);
    return std::clamp(p.Tweened(kParameterTweenAtom, p.fraction), 0.0, 1.0);
}

OSErr Render(const UInt8* container, size_t size, const Inputs& in, const PixMap& dst) {
    Params p;
    if (OSErr err = Open(container, size, in.fraction, &p))
        return err;
    const OSType what = OSType(p.Long(kParameterWhatName, 0));
    if (!IsEffectType(what))
        return what == 0 ? paramErr : noCodecErr;
    const int w = Width(dst), h = Height(dst);
    if (w <= 0 || h <= 0 || !dst.baseAddr || dst.pixelSize != 32)
        return paramErr;
    // Missing sources are black.
    std::vector<UInt8> black;
    PixMap blackMap{};
    auto source = [&](const PixMap* m) -> const PixMap& {
        if (m && m->baseAddr && Width(*m) >= w && Height(*m) >= h)
            return *m;
        if (black.empty()) {
            black.assign(size_t(w) * h * 4, 0);
            for (size_t i = 0; i < black.size(); i += 4)
                black[i] = 0xFF;
            blackMap = PixMap{reinterpret_cast<Ptr>(black.data()), SInt32(w * 4),
                              Rect{0, 0, SInt16(h), SInt16(w)}, 32, k32ARGBPixelFormat};
        }
        return blackMap;
    };
    const PixMap& a = source(in.a);
    const double progress = std::clamp(p.Tweened(kParameterTweenAtom, p.fraction), 0.0, 1.0);
    switch (what) {
    case 'brco':
        BrightnessContrast(a, dst, int(p.Long('bryt', 0)), int(p.Long('cntr', 0)));
        return noErr;
    case 'rgbb':
        ColorBalance(a, dst, int(p.Long('rmul', 100)), int(p.Long('gmul', 100)),
                     int(p.Long('bmul', 100)));
        return noErr;
    case 'tint':
        ColorTint(a, dst, int(p.Long('tint', 1)), p.Color('fore', RGBColor{0xFFFF, 0xFFFF, 0xFFFF}),
                  p.Color('back', RGBColor{0, 0, 0}), int(p.Long('brig', 0)),
                  int(p.Long('cont', 0)), p.Tweened('amnt', 1.0));
        return noErr;
    case 'embs':
        Emboss(a, dst, int(p.Long('ksiz', 3)));
        return noErr;
    case 'fmns': {
        FilmNoise n;
        n.hairDensity = int(p.Long('hden', 0));
        n.hairLength = int(p.Long('hlen', 0));
        n.scratchDensity = int(p.Long('sden', 0));
        n.scratchDuration = std::max(1, int(p.Long('sdur', 1)));
        n.scratchWidth = std::max(1, int(p.Long('swid', 1)));
        n.dustDensity = int(p.Long('dden', 0));
        n.dustSize = int(p.Long('dsiz', 0));
        n.fade = int(p.Long('fade', 0));
        // The sample's bytes and the frame time seed the randomness.
        UInt32 hash = 2166136261u;
        for (size_t i = 0; i < size; ++i)
            hash = (hash ^ container[i]) * 16777619u;
        FilmNoiseOver(a, dst, n, hash ^ in.frameSeed);
        return noErr;
    }
    default:
        break;
    }
    const PixMap& b = source(in.b);
    switch (what) {
    case 'dslv':
        Dissolve(a, b, dst, progress);
        return noErr;
    case 'smpt':
    case 'smp3':
    case 'smp4': {
        Wipe wipe;
        wipe.type = what;
        wipe.code = p.Long('wpID', what == 'smpt' ? 1 : what == 'smp3' ? 201 : 310);
        wipe.horizontal = int(p.Long('hori', 1));
        wipe.vertical = int(p.Long('vert', 1));
        wipe.borderWidth = p.Long('widt', 0) / 65536.0;
        wipe.border = p.Color('bclr', RGBColor{0, 0, 0});
        wipe.soft = double(p.Long('soft', 0));
        return WipeBetween(a, b, dst, wipe, progress);
    }
    case 'push':
        Push(a, b, dst, p.Long('from', 2), progress);
        return noErr;
    case 'zoom':
        Zoom(a, b, dst, p.Tweened('xcnt', 0), p.Tweened('ycnt', 0), progress);
        return noErr;
    case 'xplo':
        Explode(a, b, dst, p.Tweened('xcnt', 0), p.Tweened('ycnt', 0), progress);
        return noErr;
    default:
        return noCodecErr;
    }
}

} // namespace vardo::qt::effects
