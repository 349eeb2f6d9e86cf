#include "clipwright/rt/CRC16.h"

#include <array>
#include <cstddef>

namespace {
constexpr std::array<uint16_t, 256> MakeTable(uint16_t poly)
{
    std::array<uint16_t, 256> t{};
    for (unsigned b = 0; b < 256; ++b) {
        uint16_t v = uint16_t(b << 8);
        for (int i = 0; i < 8; ++i)
            v = (v & 0x8000) ? uint16_t((v << 1) ^ poly) : uint16_t(v << 1);
        t[b] = v;
    }
    return t;
}
// The MPEG audio polynomial's table is fixed at compile time: 0x0000, 0x8005, 0x800F, 0x000A...
constexpr std::array<uint16_t, 256> kTable8005 = MakeTable(0x8005);
static_assert(kTable8005[1] == 0x8005 && kTable8005[2] == 0x800F && kTable8005[3] == 0x000A);
} // namespace

CRC16::CRC16(unsigned short polynomial) : m_Poly(polynomial)
{
    if (polynomial == 0x8005) {
        m_Table = kTable8005.data();
    } else {
        auto t = MakeTable(polynomial);
        m_Owned = new uint16_t[256];
        for (int i = 0; i < 256; ++i)
            m_Owned[i] = t[std::size_t(i)];
        m_Table = m_Owned;
    }
}

CRC16::~CRC16() { delete[] m_Owned; }

unsigned short CRC16::Calc(const unsigned char* data, int bits)
{
    int whole = bits >> 3;
    for (int i = 0; i < whole; ++i)
        m_Value = (unsigned short)((m_Value << 8) ^ m_Table[((m_Value >> 8) ^ data[i]) & 0xFF]);
    int rest = bits & 7;
    for (int i = 0; i < rest; ++i)
        FeedBit((data[whole] >> (7 - i)) & 1);
    return m_Value;
}

unsigned short CRC16::Calc(unsigned int value, int bits)
{
    for (int i = bits - 1; i >= 0; --i)
        FeedBit((value >> i) & 1);
    return m_Value;
}

unsigned short CRC16::Calc0(int bits)
{
    for (int i = 0; i < bits; ++i)
        FeedBit(0);
    return m_Value;
}
