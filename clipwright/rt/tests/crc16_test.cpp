#include "clipwright/rt/CRC16.h"

#include <gtest/gtest.h>

namespace {

// Independent reference: the textbook bit-serial CRC, one data bit at a time.
unsigned short BitSerial(unsigned short crc, unsigned short poly, const unsigned char* d, int bits)
{
    for (int i = 0; i < bits; ++i) {
        int bit = (d[i >> 3] >> (7 - (i & 7))) & 1;
        int top = (crc >> 15) & 1;
        crc = (unsigned short)(crc << 1);
        if (top ^ bit)
            crc ^= poly;
    }
    return crc;
}

TEST(CRC16, TableMatchesBitSerialForWholeAndPartialBytes)
{
    unsigned char data[40];
    for (int i = 0; i < 40; ++i)
        data[i] = (unsigned char)(i * 73 + 19);
    for (unsigned short poly : {(unsigned short)0x8005, (unsigned short)0x1021}) {
        for (int bits : {0, 1, 7, 8, 12, 16, 83, 320}) {
            CRC16 crc(poly);
            crc.Set(0xFFFF);
            EXPECT_EQ(crc.Calc(data, bits), BitSerial(0xFFFF, poly, data, bits))
                << std::hex << poly << " " << std::dec << bits;
        }
    }
}

TEST(CRC16, TwelveBitTailEqualsFeedingBitByBit)
{
    const unsigned char d[] = {0xA5, 0xF0};
    CRC16 whole;
    whole.Set(0xFFFF);
    whole.Calc(d, 12);
    CRC16 single;
    single.Set(0xFFFF);
    for (int i = 0; i < 12; ++i)
        single.Calc(unsigned((d[i >> 3] >> (7 - (i & 7))) & 1), 1);
    EXPECT_EQ(whole.Get(), single.Get());
    EXPECT_EQ(whole.Get(), BitSerial(0xFFFF, 0x8005, d, 12));
    CRC16 value;
    value.Set(0xFFFF);
    EXPECT_EQ(value.Calc(0xA5Fu, 12), whole.Get());
}

TEST(CRC16, KnownCheckValue)
{
    // CRC-16/BUYPASS (poly 0x8005, init 0, no reflection) of "123456789" is 0xFEE8.
    const unsigned char s[] = "123456789";
    CRC16 crc;
    crc.Set(0);
    EXPECT_EQ(crc.Calc(s, 72), 0xFEE8);
    CRC16 zeros;
    zeros.Set(0x1234);
    const unsigned char z[2] = {0, 0};
    EXPECT_EQ(zeros.Calc0(13), BitSerial(0x1234, 0x8005, z, 13));
}

} // namespace
