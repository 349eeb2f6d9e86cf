#include "clipwright/G726/g726itu.h"

#include <bit>
#include <cstddef>
#include <cstring>

namespace {

// ITU-T G.726 quantiser tables, indexed by the code I (negative codes mirror the positive ones).
// RECONST: log2 of the normalised quantised difference, DQLN, in units of 2^-7.
// FUNCTW: the scale-factor multiplier W(I), in units of 2^-4.
// FUNCTF: the speed-control function F(I).
struct RateTables {
    int16_t dqln[32];
    int16_t wi[32];
    int16_t fi[32];
};

// 16 kbit/s (2-bit codes).
const RateTables k16 = {
    {116, 365, 365, 116},
    {-22, 439, 439, -22},
    {0, 7, 7, 0},
};
// 24 kbit/s (3-bit codes).
const RateTables k24 = {
    {-2048, 135, 273, 373, 373, 273, 135, -2048},
    {-4, 30, 137, 582, 582, 137, 30, -4},
    {0, 1, 2, 7, 7, 2, 1, 0},
};
// 32 kbit/s (4-bit codes).
const RateTables k32 = {
    {-2048, 4, 135, 213, 273, 323, 373, 425, 425, 373, 323, 273, 213, 135, 4, -2048},
    {-12, 18, 41, 64, 112, 198, 355, 1122, 1122, 355, 198, 112, 64, 41, 18, -12},
    {0, 0, 0, 1, 1, 1, 3, 7, 7, 3, 1, 1, 1, 0, 0, 0},
};
// 40 kbit/s (5-bit codes).
const RateTables k40 = {
    {-2048, -66, 28, 104, 169, 224, 274, 318, 358, 395, 429, 459, 488, 514, 539, 566,
     566, 539, 514, 488, 459, 429, 395, 358, 318, 274, 224, 169, 104, 28, -66, -2048},
    {14, 14, 24, 39, 40, 41, 58, 100, 141, 179, 219, 280, 358, 440, 529, 696,
     696, 529, 440, 358, 280, 219, 179, 141, 100, 58, 41, 40, 39, 24, 14, 14},
    {0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 2, 3, 4, 5, 6, 6, 6, 6, 5, 4, 3, 2, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0},
};

template <int Bits>
constexpr const RateTables& TablesFor()
{
    static_assert(Bits >= 2 && Bits <= 5);
    if constexpr (Bits == 2)
        return k16;
    else if constexpr (Bits == 3)
        return k24;
    else if constexpr (Bits == 4)
        return k32;
    else
        return k40;
}

// FLOATA / FLOATB: a 15-bit magnitude with its sign to FL11.
inline FL11 ToFL11(int32_t sign, int32_t mag)
{
    int32_t exp = int32_t(std::bit_width(uint32_t(mag)));
    int32_t mant = mag ? (mag << 6) >> exp : 1 << 5;
    return (sign << 10) + (exp << 6) + mant;
}

// Four of the predictor's taps side by side in a vector register.
typedef int32_t Quad __attribute__((vector_size(16)));
typedef uint32_t QuadU __attribute__((vector_size(16)));
typedef float QuadF __attribute__((vector_size(16)));
typedef int16_t Halves __attribute__((vector_size(16)));

// FMULT of four taps: coefficients An (TC16) times history values SRn (FL11), each product a
// signed value whose sum the caller wraps to 16 bits. Vector registers have no bit count and no
// shift by a per-lane amount; exact float conversions stand in for them. A magnitude below 2^24
// converts to float exactly, so the float's exponent field is its bit length less one and its
// first five mantissa bits are those after the leading one. WAnMANT (8 bits) times the power of
// two 2^(WAnEXP - 19) is exact in float too, so truncating it to an integer is the shift with
// the Recommendation's truncation.
inline Quad FMULT(Quad An, Quad SRn)
{
    Quad quarter = Quad(QuadU(An) << 16) >> 18;  // An >> 2 as a signed 14-bit value
    Quad AnS = quarter >> 31;                    // 0 or -1
    Quad AnMAG = ((quarter ^ AnS) - AnS) & 8191;
    Quad bits = Quad(__builtin_convertvector(AnMAG, QuadF));
    Quad AnEXP = (bits >> 23) - 126;
    AnEXP &= ~(AnEXP >> 31);                     // 0 for a zero magnitude
    Quad AnMANT = ((bits >> 18) & 31) | 32;      // 32 for a zero magnitude
    Quad SRnS = -(SRn >> 10);                    // 0 or -1
    Quad SRnEXP = (SRn >> 6) & 15;
    Quad SRnMANT = SRn & 63;
    Quad WAnS = SRnS ^ AnS;
    Quad WAnEXP = SRnEXP + AnEXP;
    // Both mantissas are below 64: one 16-bit multiplication per lane gives the whole product.
    Quad WAnMANT = (Quad(Halves(SRnMANT) * Halves(AnMANT)) + 48) >> 4;
    QuadF scale = QuadF((WAnEXP + (127 - 19)) << 23);
    Quad WAnMAG = __builtin_convertvector(__builtin_convertvector(WAnMANT, QuadF) * scale, Quad) & 32767;
    return (WAnMAG ^ WAnS) - WAnS;
}

// UPB of four taps: each coefficient Bn (TC16) gains +-2^-7 by the sign agreement of the new
// quantised difference (sign DQS, zero when DQMAG is) with its history value, and leaks by
// 2^-leak.
template <int Leak>
inline Quad UPB(Quad Bn, Quad DQn, int32_t DQS, int32_t DQMAG)
{
    Quad b = Quad(QuadU(Bn) << 16) >> 16;  // as a signed 16-bit value
    Quad Un = -((DQn >> 10) ^ DQS);        // 0 or -1
    Quad UGBn = ((DQMAG == 0 ? 0 : 128) ^ Un) - Un;
    return (b - (b >> Leak) + UGBn) & 65535;
}

} // namespace

// A channel's state while a run of codes decodes, held in registers.
struct g726itu::Registers {
    Quad coefLo, coefHi;  // b1 .. b4 | b5, b6, a1, a2
    Quad histLo, histHi;  // dq(k-1) .. dq(k-4) | dq(k-5), dq(k-6), sr(k-1), sr(k-2)
    int32_t YU, YL, DMS, DML, AP, PK1, PK2, TD;
};

g726itu::g726itu(LawMode law, int stride) : m_Law(law), m_Stride(stride > 0 ? stride : 1) { ResetState(); }

void g726itu::ResetState()
{
    for (int i = 0; i < kTaps; ++i) {
        m_Coef[i] = 0;
        m_Hist[i] = 32;
    }
    m_DMS = m_DML = m_AP = 0;
    m_PK[0] = m_PK[1] = 0;
    m_TD = 0;
    m_YL = 34816;
    m_YU = 544;
}

void g726itu::Decode(const short* codes, short* samples, int count, short codeBits)
{
    if (codeBits < 2 || codeBits > 5)
        return;
    if (m_Reset) {
        ResetState();
        m_Reset = false;
    }
    switch (codeBits) {
    case 2: DecodeRun<2>(codes, samples, count); break;
    case 3: DecodeRun<3>(codes, samples, count); break;
    case 4: DecodeRun<4>(codes, samples, count); break;
    case 5: DecodeRun<5>(codes, samples, count); break;
    }
}

template <int Bits>
void g726itu::DecodeRun(const short* codes, short* samples, int count)
{
    static_assert(sizeof(Quad) == 4 * sizeof m_Coef[0] && sizeof m_Coef == sizeof m_Hist);
    Registers s;
    std::memcpy(&s.coefLo, &m_Coef[0], sizeof s.coefLo);
    std::memcpy(&s.coefHi, &m_Coef[4], sizeof s.coefHi);
    std::memcpy(&s.histLo, &m_Hist[0], sizeof s.histLo);
    std::memcpy(&s.histHi, &m_Hist[4], sizeof s.histHi);
    s.YU = m_YU, s.YL = m_YL, s.DMS = m_DMS, s.DML = m_DML, s.AP = m_AP;
    s.PK1 = m_PK[0], s.PK2 = m_PK[1], s.TD = m_TD;

    const size_t stride = size_t(m_Stride);
    const size_t end = size_t(count > 0 ? count : 0) * stride;
    for (size_t at = 0; at < end; at += stride)
        samples[at] = DecodeOne<Bits>(s, codes[at] & ((1 << Bits) - 1));

    std::memcpy(&m_Coef[0], &s.coefLo, sizeof s.coefLo);
    std::memcpy(&m_Coef[4], &s.coefHi, sizeof s.coefHi);
    std::memcpy(&m_Hist[0], &s.histLo, sizeof s.histLo);
    std::memcpy(&m_Hist[4], &s.histHi, sizeof s.histHi);
    m_YU = s.YU, m_YL = s.YL, m_DMS = s.DMS, m_DML = s.DML, m_AP = s.AP;
    m_PK[0] = s.PK1, m_PK[1] = s.PK2, m_TD = s.TD;
}

template <int Bits>
[[gnu::always_inline]] inline short g726itu::DecodeOne(Registers& s, int I)
{
    const RateTables& t = TablesFor<Bits>();

    // Signal estimate (FMULT, ACCUM).
    Quad productLo = FMULT(s.coefLo, s.histLo), productHi = FMULT(s.coefHi, s.histHi);
    int32_t sezi = (productLo[0] + productLo[1] + productLo[2] + productLo[3] + productHi[0] + productHi[1]) & 65535;
    int32_t sei = (sezi + productHi[2] + productHi[3]) & 65535;
    int32_t SEZ = sezi >> 1;
    int32_t SE = sei >> 1;

    // Scale factor (MIX). The product is formed on the magnitude, so it rounds toward zero, and
    // yl / 64 is floored on its own; flooring the whole sum instead drifts from coders that follow
    // the Recommendation.
    int32_t AL = s.AP >= 256 ? 64 : s.AP >> 2;
    int32_t dif = (s.YU + 16384 - (s.YL >> 6)) & 16383;
    int32_t difs = dif >> 13;
    int32_t difm = difs ? (16384 - dif) & 8191 : dif;
    int32_t prodm = (difm * AL) >> 6;
    int32_t prod = difs ? (16384 - prodm) & 16383 : prodm;
    int32_t Y = ((s.YL >> 6) + prod) & 8191;

    // Quantised difference (RECONST, ADDA, ANTILOG).
    int32_t DQS = I >> (Bits - 1);
    int32_t DQLN = t.dqln[I] & 4095;
    int32_t DQL = (DQLN + (Y >> 2)) & 4095;
    int32_t DS = DQL >> 11;
    int32_t DEX = (DQL >> 7) & 15;
    int32_t DQT = (1 << 7) + (DQL & 127);
    int32_t DQMAG = DS ? 0 : (DQT << 7) >> (14 - DEX);

    // Reconstructed signal and partial signal (ADDB, ADDC).
    int32_t DQI = DQS ? (65536 - DQMAG) & 65535 : DQMAG;
    int32_t SEI = (SE >> 14) ? SE + 32768 : SE;  // 15-bit to 16-bit two's complement
    int32_t SR = (DQI + SEI) & 65535;
    int32_t SEZI = (SEZ >> 14) ? SEZ + 32768 : SEZ;
    int32_t DQSEZ = (DQI + SEZI) & 65535;
    int32_t PK0 = DQSEZ >> 15;
    int32_t SIGPK = DQSEZ == 0;

    FL11 DQ0 = ToFL11(DQS, DQMAG);
    int32_t SRS = SR >> 15;
    FL11 SR0 = ToFL11(SRS, SRS ? (65536 - SR) & 32767 : SR);

    // Quantiser scale factor adaptation (FUNCTW, FILTD, LIMB, FILTE).
    int32_t WI = t.wi[I] & 4095;
    int32_t d = ((WI << 5) + 131072 - Y) & 131071;
    int32_t dsx = (d >> 16) ? (d >> 5) + 4096 : d >> 5;
    int32_t YUT = (Y + dsx) & 8191;
    int32_t YUP = YUT < 544 ? 544 : (YUT > 5120 ? 5120 : YUT);
    d = (YUP + ((1048576 - s.YL) >> 6)) & 16383;
    dsx = (d >> 13) ? d + 507904 : d;
    int32_t YLP = (s.YL + dsx) & 524287;

    // Second-order predictor (UPA2, LIMC).
    int32_t PKS1 = PK0 ^ s.PK1;
    int32_t PKS2 = PK0 ^ s.PK2;
    int32_t A1 = s.coefHi[2], A2 = s.coefHi[3];
    int32_t UGA2A = PKS2 ? 114688 : 16384;
    int32_t A1S = A1 >> 15;
    int32_t FA1 = A1S ? (A1 >= 57345 ? (A1 << 2) & 131071 : 24577 << 2) : (A1 <= 8191 ? A1 << 2 : 8191 << 2);
    int32_t FA = PKS1 ? FA1 : (131072 - FA1) & 131071;
    int32_t UGA2B = (UGA2A + FA) & 131071;
    int32_t UGA2 = SIGPK ? 0 : ((UGA2B >> 16) ? (UGA2B >> 7) + 64512 : UGA2B >> 7);
    int32_t ULA2 = (A2 >> 15) ? (65536 - ((A2 >> 7) + 65024)) & 65535 : (65536 - (A2 >> 7)) & 65535;
    int32_t A2T = (A2 + ((UGA2 + ULA2) & 65535)) & 65535;
    int32_t A2P;
    if (A2T >= 32768)
        A2P = A2T <= 53248 ? 53248 : A2T;
    else
        A2P = A2T >= 12288 ? 12288 : A2T;

    // First-order predictor (UPA1, LIMD).
    int32_t UGA1 = SIGPK ? 0 : (PKS1 ? 65344 : 192);
    int32_t ULA1 = A1S ? (65536 - ((A1 >> 8) + 65280)) & 65535 : (65536 - (A1 >> 8)) & 65535;
    int32_t A1T = (A1 + ((UGA1 + ULA1) & 65535)) & 65535;
    int32_t A1UL = (15360 + 65536 - A2P) & 65535;
    int32_t A1LL = (A2P + 65536 - 15360) & 65535;
    int32_t A1P;
    if (A1T >= 32768)
        A1P = A1T <= A1LL ? A1LL : A1T;
    else
        A1P = A1T >= A1UL ? A1UL : A1T;

    // Sixth-order predictor (XOR, UPB). The coefficients leak by 2^-8, except at 40 kbit/s where
    // the Recommendation lets them leak by only 2^-9.
    constexpr int leak = Bits == 5 ? 9 : 8;
    Quad BPLo = UPB<leak>(s.coefLo, s.histLo, DQS, DQMAG);
    Quad BPHi = UPB<leak>(s.coefHi, s.histHi, DQS, DQMAG);

    // Tone and transition detection (TONE, TRANS, TRIGB).
    int32_t TDP = (A2P >= 32768 && A2P < 53760) ? 1 : 0;
    int32_t YLINT = s.YL >> 15;
    int32_t YLFRAC = (s.YL >> 10) & 31;
    int32_t THR1 = (32 + YLFRAC) << YLINT;
    int32_t THR2 = YLINT > 9 ? 31 << 10 : THR1;
    int32_t DQTHR = (THR2 + (THR2 >> 1)) >> 1;
    int32_t TR = (DQMAG > DQTHR && s.TD == 1) ? 1 : 0;

    // Adaptation speed control (FUNCTF, FILTA, FILTB, SUBTC, FILTC, TRIGA).
    int32_t FI = t.fi[I];
    d = ((FI << 9) + 8192 - s.DMS) & 8191;
    dsx = (d >> 12) ? (d >> 5) + 3840 : d >> 5;
    int32_t DMSP = (dsx + s.DMS) & 4095;
    d = ((FI << 11) + 32768 - s.DML) & 32767;
    dsx = (d >> 14) ? (d >> 7) + 16128 : d >> 7;
    int32_t DMLP = (dsx + s.DML) & 16383;
    d = ((DMSP << 2) + 32768 - DMLP) & 32767;
    int32_t DIFM = (d >> 14) ? (32768 - d) & 16383 : d;
    int32_t DTHR = DMLP >> 3;
    int32_t AX = (Y >= 1536 && DIFM < DTHR && TDP == 0) ? 0 : 1;
    d = ((AX << 9) + 2048 - s.AP) & 2047;
    dsx = (d >> 10) ? (d >> 4) + 896 : d >> 4;
    int32_t APP = (dsx + s.AP) & 1023;

    // Delays.
    if (TR) {
        s.coefLo = Quad{0, 0, 0, 0};
        s.coefHi = Quad{0, 0, 0, 0};
        s.TD = 0;
        s.AP = 256;
    } else {
        s.coefLo = BPLo;
        s.coefHi = Quad{BPHi[0], BPHi[1], A1P, A2P};
        s.TD = TDP;
        s.AP = APP;
    }
    s.histHi = Quad{s.histLo[3], s.histHi[0], SR0, s.histHi[2]};
    s.histLo = Quad{DQ0, s.histLo[0], s.histLo[1], s.histLo[2]};
    s.PK2 = s.PK1;
    s.PK1 = PK0;
    s.YU = YUP;
    s.YL = YLP;
    s.DMS = DMSP;
    s.DML = DMLP;

    // Linear output: the 14-bit reconstructed signal scaled to 16 bits.
    int32_t sr = SR >= 32768 ? SR - 65536 : SR;
    if (sr > 8191)
        return 32767;
    if (sr < -8192)
        return -32768;
    return short(sr * 4);
}
