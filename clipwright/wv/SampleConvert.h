// Conversion of one sample between the framework's sample types. Integer samples are carried
// centred (unsigned 8-bit minus 128) with their range (7, 15 or 23); float samples with the range
// of their format. Narrowing adds half a step and saturates; float to integer rounds half away
// from zero and saturates.
#pragma once

#include "clipwright/wv/WaveFormat.h"

#include <cstdint>
#include <cstring>

namespace wv {

struct Sample {
    bool isFloat;
    int range;
    int32_t i;
    double f;
};

inline int32_t Clamp(int64_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : int32_t(v)); }

inline int64_t RoundHalfAway(double p)
{
    if (!(p > -1e15 && p < 1e15))  // out of every range, or not a number: saturate later
        return p > 0 ? int64_t(1e15) : (p < 0 ? -int64_t(1e15) : 0);
    return p >= 0 ? int64_t(p + 0.5) : -int64_t(-p + 0.5);
}

inline double Pow2(int e)
{
    double r = 1.0;
    for (; e > 0; --e) r *= 2.0;
    for (; e < 0; ++e) r *= 0.5;
    return r;
}

// Integer target of range 7 (as unsigned 8-bit), 15 or 23.
inline int32_t ToInteger(const Sample& s, int target)
{
    if (s.isFloat) {
        int64_t v = RoundHalfAway(s.f * Pow2(target - s.range));
        if (target == 7)
            return Clamp(v + 128, 0, 255);
        int32_t lim = int32_t(1) << target;
        return Clamp(v, -lim, lim - 1);
    }
    int shift = target - s.range;
    if (shift >= 0) {
        int32_t v = int32_t(uint32_t(s.i) << shift);
        return target == 7 ? v + 128 : v;
    }
    if (target == 7)  // (x + 0x8080) >> 8 from 16 bits, (x + 0x808000) >> 16 from 24
        return Clamp((int64_t(s.i) + (int64_t(0x80) << -shift) + (int64_t(1) << (-shift - 1))) >> -shift, 0, 255);
    int32_t lim = int32_t(1) << target;
    return Clamp((int64_t(s.i) + (int64_t(1) << (-shift - 1))) >> -shift, -lim, lim - 1);
}

inline float ToFloat(const Sample& s, int target)
{
    if (s.isFloat)
        return float(s.f * Pow2(target - s.range));
    return float(double(s.i) * Pow2(target - s.range));
}

// Stores an integer value of the given container in the byte order the flag asks for.
inline void StoreInt(unsigned char* p, int32_t v, int bytes, bool littleEndian)
{
    uint32_t u = uint32_t(v);
    for (int k = 0; k < bytes; ++k) {
        int shift = littleEndian ? 8 * k : 8 * (bytes - 1 - k);
        p[k] = (unsigned char)(u >> shift);
    }
}

inline int32_t LoadInt(const unsigned char* p, int bytes, bool littleEndian)
{
    uint32_t u = 0;
    for (int k = 0; k < bytes; ++k) {
        int shift = littleEndian ? 8 * k : 8 * (bytes - 1 - k);
        u |= uint32_t(p[k]) << shift;
    }
    // Sign-extend from the container.
    int unused = 32 - 8 * bytes;
    return unused ? int32_t(u << unused) >> unused : int32_t(u);
}

inline void StoreFloat(unsigned char* p, float f, bool littleEndian)
{
    uint32_t u;
    std::memcpy(&u, &f, 4);
    StoreInt(p, int32_t(u), 4, littleEndian);
}

inline float LoadFloat(const unsigned char* p, bool littleEndian)
{
    uint32_t u = uint32_t(LoadInt(p, 4, littleEndian));
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}

// Writes one sample in the given output type; false for a type the framework does not know.
inline bool StoreSample(unsigned char* p, const Sample& s, WaveFormatTag type, bool littleEndian)
{
    switch (type) {
    case WAVE_UINT08: p[0] = (unsigned char)ToInteger(s, 7); return true;
    case WAVE_INT16: StoreInt(p, ToInteger(s, 15), 2, littleEndian); return true;
    case WAVE_INT24: StoreInt(p, ToInteger(s, 23), 4, littleEndian); return true;
    case WAVE_INT24P: StoreInt(p, ToInteger(s, 23), 3, littleEndian); return true;
    case WAVE_REAL01: case WAVE_REAL16: case WAVE_REAL24:
        StoreFloat(p, ToFloat(s, GetRange(type)), littleEndian);
        return true;
    default: return false;
    }
}

inline bool LoadSample(const unsigned char* p, Sample& s, WaveFormatTag type, bool littleEndian)
{
    s.isFloat = false;
    switch (type) {
    case WAVE_UINT08: s.range = 7; s.i = int32_t(p[0]) - 128; return true;
    case WAVE_INT16: s.range = 15; s.i = LoadInt(p, 2, littleEndian); return true;
    case WAVE_INT24: s.range = 23; s.i = LoadInt(p, 4, littleEndian); return true;
    case WAVE_INT24P: s.range = 23; s.i = LoadInt(p, 3, littleEndian); return true;
    case WAVE_REAL01: case WAVE_REAL16: case WAVE_REAL24:
        s.isFloat = true;
        s.range = GetRange(type);
        s.f = LoadFloat(p, littleEndian);
        return true;
    default: return false;
    }
}

} // namespace wv
