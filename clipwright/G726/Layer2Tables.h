// Tables of MPEG audio Layer II decoding (ISO/IEC 11172-3, ISO/IEC 13818-3).
#pragma once

#include <cstdint>

namespace layer2 {

// One allocation table: sub-band limit, bits of the allocation field per sub-band, and per
// sub-band and allocation value the quantisation class (index into kClasses, -1 = not allocated).
struct AllocTable {
    int sblimit;
    uint8_t nbal[32];
    int8_t cls[32][16];
};

struct QuantClass {
    int levels;
    int bits;      // bits of one code, or of the grouped code of three samples
    bool grouped;
};

extern const QuantClass kClasses[17];
extern const AllocTable kTable27;  // 11172-3 Table 3-B.2a
extern const AllocTable kTable30;  // 11172-3 Table 3-B.2b
extern const AllocTable kTable8;   // 11172-3 Table 3-B.2c
extern const AllocTable kTable12;  // 11172-3 Table 3-B.2d
extern const AllocTable kTableLSF; // 13818-3 Table B.1

// Requantisation factors, [class c][scale-factor index i]: (code - offset) times this gives the
// sample at full scale ±32768.
using FactorTable = float[17][64];
const FactorTable& Factors();

// 11172-3 Table 3-B.3, synthesis window D[0..511].
const float* Window();

} // namespace layer2
