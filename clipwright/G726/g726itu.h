// One channel of the ITU-T G.726 ADPCM decoder. The block functions and fixed-point formats are
// those of the Recommendation's decoder block diagram.
#pragma once

#include <cstdint>

typedef int32_t TC12;  // two's complement
typedef int32_t TC16;
typedef int32_t SM10;  // sign-magnitude (SM10 .. SM19)
typedef int32_t SM13;
typedef int32_t SM15;
typedef int32_t SM16;
typedef int32_t FL11;  // sign, 4-bit exponent, 6-bit mantissa

enum LawMode { kLawMu = 0, kLawA = 1, kLawLinear = 2 };

class g726itu {
public:
    g726itu(LawMode law, int stride);
    void Reset() { m_Reset = true; }
    // Decodes count codes at positions 0, stride, 2 x stride... into samples at the same
    // positions (the arrays may be the same). codeBits 2..5 select 16..40 kbit/s.
    void Decode(const short* codes, short* samples, int count, short codeBits);

private:
    void ResetState();
    template <int Bits>
    void DecodeRun(const short* codes, short* samples, int count);
    struct Registers;
    template <int Bits>
    short DecodeOne(Registers& state, int code);

    // The predictor's eight taps side by side, so that its products are formed in one loop:
    // coefficients b1 .. b6, a1, a2 (TC16) and the history values they multiply, dq(k-1) ..
    // dq(k-6), sr(k-1), sr(k-2) (FL11).
    enum { kTaps = 8, kZeroTaps = 6 };
    int32_t m_Coef[kTaps];
    FL11 m_Hist[kTaps];
    int32_t m_YU;
    int32_t m_YL;
    int32_t m_DMS;
    int32_t m_DML;
    int32_t m_AP;
    int32_t m_PK[2];
    int32_t m_TD;
    bool m_Reset = true;
    LawMode m_Law;
    int m_Stride;
};
