#include "testing/clipwright/G726Model.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <iterator>

namespace audiotest {

namespace {

// Per rate, indexed by the magnitude of the code (ITU-T G.726 tables): log2 of the reconstructed
// level in units of 2^-7, the scale-factor multiplier W in units of 2^-4, and F.
struct Levels {
    int dqln[16], w[16], f[16];
};
const Levels kLevels16 = {{116, 365}, {-22, 439}, {0, 7}};
const Levels kLevels24 = {{-2048, 135, 273, 373}, {-4, 30, 137, 582}, {0, 1, 2, 7}};
const Levels kLevels32 = {{-2048, 4, 135, 213, 273, 323, 373, 425},
                          {-12, 18, 41, 64, 112, 198, 355, 1122},
                          {0, 0, 0, 1, 1, 1, 3, 7}};
const Levels kLevels40 = {{-2048, -66, 28, 104, 169, 224, 274, 318, 358, 395, 429, 459, 488, 514, 539, 566},
                          {14, 14, 24, 39, 40, 41, 58, 100, 141, 179, 219, 280, 358, 440, 529, 696},
                          {0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 2, 3, 4, 5, 6, 6}};

const Levels& LevelsFor(int bits)
{
    return bits == 2 ? kLevels16 : bits == 3 ? kLevels24 : bits == 4 ? kLevels32 : kLevels40;
}

int Wrap16(int v) { return int(int16_t(v)); }

} // namespace

G726Model::G726Model(int codeBits, G726Variant variant) : m_Bits(codeBits), m_Variant(variant) {}

G726Model::Float G726Model::ToFloat(int sign, int magnitude)
{
    Float f;
    f.sign = sign;
    f.exp = int(std::bit_width(unsigned(magnitude)));
    f.mant = magnitude ? (magnitude << 6) >> f.exp : 32;
    return f;
}

int G726Model::Multiply(int coefficient, Float f)
{
    const int quarter = coefficient >> 2;
    const Float c = ToFloat(0, (quarter < 0 ? -quarter : quarter) & 8191);
    const int mant = (c.mant * f.mant + 48) >> 4;
    const int exp = c.exp + f.exp;
    const int magnitude = exp > 19 ? (mant << (exp - 19)) & 32767 : mant >> (19 - exp);
    return ((coefficient < 0) != (f.sign != 0)) ? -magnitude : magnitude;
}

int G726Model::Decode(int code)
{
    const Levels& t = LevelsFor(m_Bits);
    const int half = 1 << (m_Bits - 1);
    const int sign = (code >> (m_Bits - 1)) & 1;
    const int index = sign ? (~code & (half - 1)) : (code & (half - 1));

    int zeros = 0;
    for (int i = 0; i < 6; ++i)
        zeros += Multiply(m_B[i], m_Dq[i]);
    const int se = Wrap16(zeros + Multiply(m_A[0], m_Sr[0]) + Multiply(m_A[1], m_Sr[1])) >> 1;
    const int sez = Wrap16(zeros) >> 1;

    const int al = m_Ap >= 256 ? 64 : m_Ap >> 2;
    const int slow = m_Yl >> 6;
    const int y = m_Variant.mixFloorsWholeSum ? (m_Yl + (m_Yu - slow) * al) >> 6 : slow + (m_Yu - slow) * al / 64;

    const int dql = t.dqln[index] + (y >> 2);
    const int magnitude = dql < 0 ? 0 : ((128 + (dql & 127)) << ((dql >> 7) & 15)) >> 7;
    const int dq = sign ? -magnitude : magnitude;
    const int sr = Wrap16(se + dq);
    const int partial = Wrap16(sez + dq);
    const int pk0 = partial < 0;
    const bool noUpdate = partial == 0;

    const int ylint = m_Yl >> 15, ylfrac = (m_Yl >> 10) & 31;
    const int threshold = ylint > 9 ? 31 << 10 : (32 + ylfrac) << ylint;
    const bool transition = m_Td && magnitude > ((threshold + (threshold >> 1)) >> 1);

    const int a1 = m_A[0], a2 = m_A[1];
    const int pks1 = pk0 ^ m_Pk[0], pks2 = pk0 ^ m_Pk[1];
    const int fa = (pks1 ? 4 : -4) * std::clamp(a1, -8191, 8191);
    const int a2p = std::clamp(a2 + (noUpdate ? 0 : ((pks2 ? -16384 : 16384) + fa) >> 7) - (a2 >> 7), -12288, 12288);
    const int a1Limit = 15360 - a2p;
    const int a1p = std::clamp(a1 + (noUpdate ? 0 : (pks1 ? -192 : 192)) - (a1 >> 8), -a1Limit, a1Limit);
    const int leak = m_Bits == 5 && !m_Variant.leak40AsOtherRates ? 9 : 8;
    const int tone = a2p < -11776;

    const int f = t.f[index];
    const int dms = m_Dms + (((f << 9) - m_Dms) >> 5);
    const int dml = m_Dml + (((f << 11) - m_Dml) >> 7);
    const bool fast = y < 1536 || tone || std::abs(4 * dms - dml) >= (dml >> 3);

    if (transition) {
        std::fill(std::begin(m_A), std::end(m_A), 0);
        std::fill(std::begin(m_B), std::end(m_B), 0);
        m_Td = 0;
        m_Ap = 256;
    } else {
        m_A[0] = a1p;
        m_A[1] = a2p;
        // The coefficients are 16-bit two's complement values: one that climbs to +1 wraps.
        for (int i = 0; i < 6; ++i)
            m_B[i] = Wrap16(m_B[i] + (magnitude == 0 ? 0 : (sign != m_Dq[i].sign ? -128 : 128)) - (m_B[i] >> leak));
        m_Td = tone;
        m_Ap += ((fast ? 512 : 0) - m_Ap) >> 4;
    }
    m_Dms = dms;
    m_Dml = dml;
    m_Yu = std::clamp(y + ((t.w[index] * 32 - y) >> 5), 544, 5120);
    m_Yl += m_Yu + ((-m_Yl) >> 6);
    for (int i = 5; i > 0; --i)
        m_Dq[i] = m_Dq[i - 1];
    m_Dq[0] = ToFloat(sign, magnitude);
    m_Sr[1] = m_Sr[0];
    m_Sr[0] = ToFloat(sr < 0, (sr < 0 ? -sr : sr) & 32767);
    m_Pk[1] = m_Pk[0];
    m_Pk[0] = pk0;
    return sr;
}

} // namespace audiotest
