#include "clipwright/G726/Layer2Tables.h"

#include <cmath>

namespace layer2 {

// ISO/IEC 11172-3 Table 3-B.4, classes of quantisation: number of steps, bits per code word and
// grouping (three samples in one code word for 3, 5 and 9 steps).
const QuantClass kClasses[17] = {
    {3, 5, true}, {5, 7, true}, {7, 3, false}, {9, 10, true}, {15, 4, false}, {31, 5, false},
    {63, 6, false}, {127, 7, false}, {255, 8, false}, {511, 9, false}, {1023, 10, false},
    {2047, 11, false}, {4095, 12, false}, {8191, 13, false}, {16383, 14, false},
    {32767, 15, false}, {65535, 16, false},
};

namespace {
// Classes by number of steps, for writing the allocation tables in the standard's terms.
enum : int8_t { N = -1, L3 = 0, L5, L7, L9, L15, L31, L63, L127, L255, L511, L1023, L2047, L4095, L8191,
                L16383, L32767, L65535 };
#define ROW_A {N, L3, L7, L15, L31, L63, L127, L255, L511, L1023, L2047, L4095, L8191, L16383, L32767, L65535}
#define ROW_B {N, L3, L5, L7, L9, L15, L31, L63, L127, L255, L511, L1023, L2047, L4095, L8191, L65535}
#define ROW_C {N, L3, L5, L7, L9, L15, L31, L65535}
#define ROW_D {N, L3, L5, L65535}
#define ROW_E {N, L3, L5, L9, L15, L31, L63, L127, L255, L511, L1023, L2047, L4095, L8191, L16383, L32767}
#define ROW_F {N, L3, L5, L9, L15, L31, L63, L127}
#define ROW_G {N, L3, L5, L7, L9, L15, L31, L63, L127, L255, L511, L1023, L2047, L4095, L8191, L16383}
#define ROW_H {N, L3, L5, L9}
} // namespace

// Table 3-B.2a: 48 kHz at 56 kbit/s per channel and above; 32 and 44.1 kHz at 56 to 80.
const AllocTable kTable27 = {
    27,
    {4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 2, 2, 2, 2},
    {ROW_A, ROW_A, ROW_A, ROW_B, ROW_B, ROW_B, ROW_B, ROW_B, ROW_B, ROW_B, ROW_B, ROW_C, ROW_C, ROW_C,
     ROW_C, ROW_C, ROW_C, ROW_C, ROW_C, ROW_C, ROW_C, ROW_C, ROW_C, ROW_D, ROW_D, ROW_D, ROW_D},
};
// Table 3-B.2b: 32 and 44.1 kHz at 96 kbit/s per channel and above.
const AllocTable kTable30 = {
    30,
    {4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 2, 2, 2, 2, 2, 2, 2},
    {ROW_A, ROW_A, ROW_A, ROW_B, ROW_B, ROW_B, ROW_B, ROW_B, ROW_B, ROW_B, ROW_B, ROW_C, ROW_C, ROW_C,
     ROW_C, ROW_C, ROW_C, ROW_C, ROW_C, ROW_C, ROW_C, ROW_C, ROW_C, ROW_D, ROW_D, ROW_D, ROW_D, ROW_D,
     ROW_D, ROW_D},
};
// Table 3-B.2c: 44.1 and 48 kHz at 32 to 48 kbit/s per channel.
const AllocTable kTable8 = {
    8,
    {4, 4, 3, 3, 3, 3, 3, 3},
    {ROW_E, ROW_E, ROW_F, ROW_F, ROW_F, ROW_F, ROW_F, ROW_F},
};
// Table 3-B.2d: 32 kHz at 32 to 48 kbit/s per channel.
const AllocTable kTable12 = {
    12,
    {4, 4, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3},
    {ROW_E, ROW_E, ROW_F, ROW_F, ROW_F, ROW_F, ROW_F, ROW_F, ROW_F, ROW_F, ROW_F, ROW_F},
};
// ISO/IEC 13818-3 Table B.1: the lower sampling frequencies.
const AllocTable kTableLSF = {
    30,
    {4, 4, 4, 4, 3, 3, 3, 3, 3, 3, 3, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2},
    {ROW_G, ROW_G, ROW_G, ROW_G, ROW_F, ROW_F, ROW_F, ROW_F, ROW_F, ROW_F, ROW_F, ROW_H, ROW_H, ROW_H,
     ROW_H, ROW_H, ROW_H, ROW_H, ROW_H, ROW_H, ROW_H, ROW_H, ROW_H, ROW_H, ROW_H, ROW_H, ROW_H, ROW_H,
     ROW_H, ROW_H},
};

namespace {
// Table 3-B.3, D[0..256] in units of 2^-16 (the standard's nine-decimal values are these exactly).
// The rest follows from the window's symmetry: D[512 - i] = -D[i], except at multiples of 64,
// where D[512 - i] = D[i].
const int32_t kHalfWindow[257] = {
    0, -1, -1, -1, -1, -1, -1, -2, -2, -2, -2, -3, -3, -4, -4, -5,
    -5, -6, -7, -7, -8, -9, -10, -11, -13, -14, -16, -17, -19, -21, -24, -26,
    -29, -31, -35, -38, -41, -45, -49, -53, -58, -63, -68, -73, -79, -85, -91, -97,
    -104, -111, -117, -125, -132, -139, -147, -154, -161, -169, -176, -183, -190, -196, -202, -208,
    213, 218, 222, 225, 227, 228, 228, 227, 224, 221, 215, 208, 200, 189, 177, 163,
    146, 127, 106, 83, 57, 29, -2, -36, -72, -111, -153, -197, -244, -294, -347, -401,
    -459, -519, -581, -645, -711, -779, -848, -919, -991, -1064, -1137, -1210, -1283, -1356, -1428, -1498,
    -1567, -1634, -1698, -1759, -1817, -1870, -1919, -1962, -2001, -2032, -2057, -2075, -2085, -2087, -2080, -2063,
    2037, 2000, 1952, 1893, 1822, 1739, 1644, 1535, 1414, 1280, 1131, 970, 794, 605, 402, 185,
    -45, -288, -545, -814, -1095, -1388, -1692, -2006, -2330, -2663, -3004, -3351, -3705, -4063, -4425, -4788,
    -5153, -5517, -5879, -6237, -6589, -6935, -7271, -7597, -7910, -8209, -8491, -8755, -8998, -9219, -9416, -9585,
    -9727, -9838, -9916, -9959, -9966, -9935, -9863, -9750, -9592, -9389, -9139, -8840, -8492, -8092, -7640, -7134,
    6574, 5959, 5288, 4561, 3776, 2935, 2037, 1082, 70, -998, -2122, -3300, -4533, -5818, -7154, -8540,
    -9975, -11455, -12980, -14548, -16155, -17799, -19478, -21189, -22929, -24694, -26482, -28289, -30112, -31947, -33791, -35640,
    -37489, -39336, -41176, -43006, -44821, -46617, -48390, -50137, -51853, -53534, -55178, -56778, -58333, -59838, -61289, -62684,
    -64019, -65290, -66494, -67629, -68692, -69679, -70590, -71420, -72169, -72835, -73415, -73908, -74313, -74630, -74856, -74992,
    75038,
};

struct Tables {
    float window[512];
    // Requantisation (Table 3-B.4 with the scale factors of Table 3-B.1, 2^(1 - i/3)): the
    // constants C and D fold into (2 code - (steps - 1)) / steps, so (code - offset) times
    // 2 / steps times the scale factor times 32768.
    FactorTable factor;
    Tables()
    {
        for (int i = 0; i <= 256; ++i)
            window[i] = float(kHalfWindow[i] / 65536.0);
        for (int i = 257; i < 512; ++i)
            window[i] = (i % 64 == 0) ? window[512 - i] : -window[512 - i];
        for (int c = 0; c < 17; ++c) {
            for (int s = 0; s < 63; ++s)
                factor[c][s] = float(2.0 / kClasses[c].levels * std::pow(2.0, 1.0 - s / 3.0) * 32768.0);
            factor[c][63] = 0.0f;  // index 63 is not a scale factor
        }
    }
};
const Tables& T()
{
    static const Tables t;
    return t;
}
} // namespace

const float* Window() { return T().window; }

const FactorTable& Factors() { return T().factor; }

} // namespace layer2
