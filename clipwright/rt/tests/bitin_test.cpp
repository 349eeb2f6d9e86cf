#include "clipwright/rt/rt_BitIn.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// Serves a fixed byte string in pieces of at most `chunk` bytes, then reports the end (0) or an
// error (-1).
class ChunkSource : public rt_BitIn {
public:
    ChunkSource(std::vector<unsigned char> data, int chunk, int endResult = 0)
        : m_data(std::move(data)), m_chunk(chunk), m_end(endResult) {}
    int ReadBuffImpl(unsigned char* dst, int count) override
    {
        int left = int(m_data.size()) - m_pos;
        if (left == 0)
            return m_end;
        int n = std::min({count, left, m_chunk});
        std::memcpy(dst, m_data.data() + m_pos, size_t(n));
        m_pos += n;
        return n;
    }
    std::vector<unsigned char> m_data;
    int m_pos = 0;
    int m_chunk;
    int m_end;
};

class FailingAtEnd : public rt_BitIn {
public:
    int ReadBuffImpl(unsigned char*, int) override { return -1; }
};

TEST(BitIn, ReadsMostSignificantBitFirst)
{
    const unsigned char data[] = {0xAB, 0x7D};
    rt_BitIn in;
    in.AttachBuffer(data, 2);
    EXPECT_EQ(in.getbits(12), 0xAB7);
    EXPECT_EQ(in.getbits(4), 0xD);
    EXPECT_EQ(in.Position(), 16);
}

TEST(BitIn, ReadsAcrossRingWrapWithRefillsOfAnySize)
{
    // A non-power-of-two ring of 7 bytes refilled 3 bytes at a time sees every wrap case.
    std::vector<unsigned char> data(200);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = (unsigned char)(i * 37 + 11);
    for (int ringBytes : {7, 8, 64}) {
        ChunkSource in(data, 3);
        in.Open(ringBytes);
        // Read the stream as alternating 13- and 19-bit fields and compare with a direct reading.
        size_t bit = 0;
        int widths[] = {13, 19, 1, 32, 7};
        for (int k = 0; bit + 32 <= data.size() * 8; ++k) {
            int w = widths[k % 5];
            unsigned long expect = 0;
            for (int i = 0; i < w; ++i, ++bit)
                expect = (expect << 1) | ((data[bit >> 3] >> (7 - (bit & 7))) & 1);
            ASSERT_EQ((unsigned long)in.getbits(w), expect) << "ring " << ringBytes << " bit " << bit;
        }
        EXPECT_FALSE(in.IsEOF());
    }
}

TEST(BitIn, EndOfDataAndRefillError)
{
    const unsigned char one[] = {0x5A};
    FailingAtEnd unit;
    unit.AttachBuffer(one, 1);
    EXPECT_EQ(unit.getbits(16), -1);
    EXPECT_TRUE(unit.IsEOF());
    ASSERT_NE(unit.ErrorText(), nullptr);
    EXPECT_STREQ(unit.ErrorText(), "ReadBuff() Error");

    rt_BitIn plain;  // the base class has no refill source: end without error text
    plain.AttachBuffer(one, 1);
    EXPECT_EQ(plain.showbits(16), -1);
    EXPECT_FALSE(plain.IsEOF());  // showing leaves the flag alone
    unsigned long v = 0;
    EXPECT_EQ(plain.GetBit(&v, 16), 0);
    EXPECT_EQ((long)v, -1);
    EXPECT_TRUE(plain.IsEOF());
    EXPECT_EQ(plain.ErrorText(), nullptr);
    EXPECT_EQ(plain.getbits(8), 0x5A);  // the byte is still there
}

TEST(BitIn, RewindAlignAndDetach)
{
    const unsigned char a[] = {0x12, 0x34};
    const unsigned char b[] = {0x56, 0x78, 0x9A};
    rt_BitIn in;
    in.AttachBuffer(a, 2);
    EXPECT_EQ(in.getbits(16), 0x1234);
    in.AttachBuffer(b, 3);
    EXPECT_EQ(in.Position(), 16);
    EXPECT_EQ(in.rewind(8), 8);  // into the previous lap
    EXPECT_EQ(in.Skip(8), 16);

    in.getbits(3);
    in.AlignR(1);
    EXPECT_EQ(in.Position(), 24);
    in.getbits(3);
    in.AlignR(0);
    EXPECT_EQ(in.Position(), 24);
    EXPECT_EQ(in.GetByte(), 0x78);

    rt_BitIn unit;
    unit.AttachBuffer(b, 3);
    unit.getbits(12);
    EXPECT_EQ(unit.DetachBuffer(), 12);
    EXPECT_EQ(unit.getbits(1), -1);  // nothing attached any more
}

TEST(BitIn, GetBytesFromRingAndStraightFromSource)
{
    std::vector<unsigned char> data(100);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = (unsigned char)i;
    ChunkSource in(data, 64);
    in.Open(16);
    EXPECT_EQ(in.getbits(8), 0);
    unsigned char out[120] = {};
    EXPECT_EQ(in.GetBytes(out, 90), 90);
    for (int i = 0; i < 90; ++i)
        ASSERT_EQ(out[i], i + 1);
    EXPECT_EQ(in.GetBytes(out, 20), 9);  // stops at the end
    EXPECT_EQ(out[8], 99);
    EXPECT_TRUE(in.IsEOF());

    // With a keep-back the last bytes still pass through the ring and can be read again.
    ChunkSource kb(data, 64);
    kb.Open(16);
    kb.SetKeepBack(32);
    EXPECT_EQ(kb.GetBytes(out, 40), 40);
    EXPECT_EQ(out[39], 39);
    kb.rewind(32);
    EXPECT_EQ(kb.getbits(32), 0x24252627);
}

TEST(BitIn, GetBitsIsAllOrNothing)
{
    const unsigned char d[] = {0xF0, 0x0F};
    rt_BitIn in;
    in.AttachBuffer(d, 2);
    const unsigned char widths[] = {4, 8, 8};
    unsigned long vals[3] = {};
    EXPECT_EQ(in.GetBits(vals, widths, 3), 0);
    EXPECT_EQ(in.Position(), 0);
    const unsigned char w2[] = {4, 8, 4};
    EXPECT_EQ(in.GetBits(vals, w2, 3), 1);
    EXPECT_EQ(vals[0], 0xFu);
    EXPECT_EQ(vals[1], 0x00u);
    EXPECT_EQ(vals[2], 0xFu);
}

TEST(BitInBuffer, CachedReadsMatchDirectBits)
{
    std::vector<unsigned char> data(64 + 4);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = (unsigned char)(i * 91 + 5);
    rt_BitInBuffer in;
    in.SetBuffer(data.data());
    size_t bit = 0;
    const int widths[] = {3, 32, 5, 16, 31, 1, 12, 2, 32};
    for (int k = 0; bit + 32 <= 64 * 8; ++k) {
        int w = widths[k % 9];
        unsigned expect = 0;
        for (int i = 0; i < w; ++i, ++bit)
            expect = (expect << 1) | ((data[bit >> 3] >> (7 - (bit & 7))) & 1);
        ASSERT_EQ(in.getbits(w), expect) << bit;
        ASSERT_EQ(in.CurrentBit(), int(bit));
    }
}

} // namespace
