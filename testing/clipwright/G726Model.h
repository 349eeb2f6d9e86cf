// A second, independently written G.726 decoder for the tests, in signed arithmetic rather than
// the decoder's fixed-width block formats. Two of its roundings can be switched so that the same
// model reproduces both the Recommendation and the independent decoder the tests compare with;
// that pins down exactly where the two differ.
#pragma once

#include <cstdint>

namespace audiotest {

struct G726Variant {
    // Scale-factor mix: false takes floor(yl / 64) and adds the product truncated toward zero
    // (the Recommendation); true floors the whole sum (yl + (yu - floor(yl / 64)) * al) / 64.
    bool mixFloorsWholeSum = false;
    // 40 kbit/s sixth-order coefficient leak: false 2^-9 (the Recommendation), true 2^-8 as at
    // the other rates.
    bool leak40AsOtherRates = false;
};

class G726Model {
public:
    G726Model(int codeBits, G726Variant variant);
    // Decodes one code; returns the reconstructed signal sr (16-bit two's complement, normally
    // within the 14-bit range).
    int Decode(int code);

private:
    struct Float {
        int sign = 0, exp = 0, mant = 32;
    };
    static Float ToFloat(int sign, int magnitude);
    static int Multiply(int coefficient, Float f);

    int m_Bits;
    G726Variant m_Variant;
    int m_Yl = 34816, m_Yu = 544, m_Dms = 0, m_Dml = 0, m_Ap = 0, m_Td = 0;
    int m_A[2] = {0, 0}, m_B[6] = {0, 0, 0, 0, 0, 0}, m_Pk[2] = {0, 0};
    Float m_Dq[6], m_Sr[2];
};

} // namespace audiotest
