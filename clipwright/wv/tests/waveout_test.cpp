#include "clipwright/wv/AudioRawHandleOut.h"
#include "clipwright/wv/WaveIn.h"
#include "clipwright/wv/WaveOut.h"
#include "toolbox/MacMemory.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

namespace {

std::vector<unsigned char> Out(WaveFormatTag type, bool littleEndian, auto* samples, int count,
                               WaveFormatTag frameType = WAVE_REAL01)
{
    WaveOut out;
    WaveFormat f(48000, type, Channels(1, 0, 0, 0, 0));
    f.m_LittleEndian = littleEndian;
    out.Open(&f);
    std::vector<unsigned char> buf(64);
    out.AttachBuffer(buf.data(), int(buf.size()));
    WaveFormat frame(48000, frameType, Channels(1, 0, 0, 0, 0));
    out.StartFrame(&frame);
    int bytes = count * int(sizeof(*samples));
    EXPECT_EQ(out.write(samples, bytes), bytes);
    buf.resize(size_t(out.DetachBuffer()));
    return buf;
}

using Bytes = std::vector<unsigned char>;

TEST(WaveOut, FloatToSixteenBitRoundsHalfAwayFromZeroAndSaturates)
{
    // Full scale ±1.0 in, 16-bit big-endian out.
    float in[] = {1.0f, -1.0f, 0.5f, 2.0f, -3.0f, 0.0f};
    EXPECT_EQ(Out(WAVE_INT16, false, in, 6),
              (Bytes{0x7F, 0xFF, 0x80, 0x00, 0x40, 0x00, 0x7F, 0xFF, 0x80, 0x00, 0x00, 0x00}));
    // Full scale ±32768 in: the halves go away from zero, on both sides.
    float r16[] = {-0.5f, -0.7f, -1.5f, 0.5f, 1.49f, -2.5f};
    EXPECT_EQ(Out(WAVE_INT16, true, r16, 6, WAVE_REAL16),
              (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0x01, 0x00, 0x01, 0x00, 0xFD, 0xFF}));
    // Around the ends of the range, beyond it and not a number, enough values for the vector
    // loop; 0.49999997 goes to 1 as the float sum 0.49999997 + 0.5 does.
    float edges[] = {32766.5f, 32766.4f, 32767.0f, -32767.5f, -32767.9f, -32768.0f, 1e9f, -1e9f,
                     INFINITY, -INFINITY, NAN, 0.49999997f, -0.49999997f, -0.0f, 1.5f, -2.5f};
    const int16_t expected[] = {32767, 32766, 32767, -32768, -32768, -32768, 32767, -32768,
                                32767, -32768, -32768, 1, -1, 0, 2, -3};
    Bytes le;
    for (int16_t v : expected)
        le.insert(le.end(), {(unsigned char)(uint16_t(v) & 0xFF), (unsigned char)(uint16_t(v) >> 8)});
    EXPECT_EQ(Out(WAVE_INT16, true, edges, 16, WAVE_REAL16), le);
    // The same through the general path (8-bit and 24-bit targets).
    float r8[] = {-0.5f, 127.0f, -128.6f, 0.49f};
    EXPECT_EQ(Out(WAVE_UINT08, false, r8, 4, WAVE_REAL16 - 0x0800), (Bytes{127, 255, 0, 128}));
    float r24[] = {-0.5f, 1.0f};
    EXPECT_EQ(Out(WAVE_INT24P, false, r24, 2, WAVE_REAL24), (Bytes{0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x01}));
}

// The 16-bit conversion of the decoders over a sweep of floats: every 65521st bit pattern (each
// exponent, infinities, not-a-number) and every half step of the range with both neighbours,
// through both scales and both byte orders. Its output stays byte for byte what it was when
// these digests (FNV-1a of the whole output) were taken.
TEST(WaveOut, FloatToSixteenBitOutputIsUnchangedOverASweep)
{
    std::vector<float> sweep;
    for (uint64_t bits = 0; bits <= 0xFFFFFFFFu; bits += 65521)
        sweep.push_back(std::bit_cast<float>(uint32_t(bits)));
    for (int i = -33000; i <= 33000; ++i) {
        const float half = float(i) + 0.5f;
        sweep.insert(sweep.end(), {std::nextafter(half, -INFINITY), half, std::nextafter(half, INFINITY)});
    }
    struct Case {
        WaveFormatTag frame;
        bool littleEndian;
        uint64_t digest;
    } cases[] = {
        {WAVE_REAL16, true, 0xB6A8C414793A5459u},
        {WAVE_REAL16, false, 0x09445F2C0B766C11u},
        {WAVE_REAL01, true, 0xB6A8C414793A5459u},
        {WAVE_REAL01, false, 0x09445F2C0B766C11u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "frame " << c.frame << (c.littleEndian ? " little" : " big") << "-endian");
        std::vector<float> in = sweep;
        if (c.frame == WAVE_REAL01)
            for (float& f : in)
                f /= 32768.0f;  // exact: a power of two
        WaveOut out;
        WaveFormat f(48000, WAVE_INT16, Channels(1, 0, 0, 0, 0));
        f.m_LittleEndian = c.littleEndian;
        out.Open(&f);
        std::vector<unsigned char> buf(in.size() * 2);
        out.AttachBuffer(buf.data(), int(buf.size()));
        WaveFormat frame(48000, c.frame, Channels(1, 0, 0, 0, 0));
        out.StartFrame(&frame);
        const int bytes = int(in.size() * sizeof(float));
        ASSERT_EQ(out.write(in.data(), bytes), bytes);
        ASSERT_EQ(out.DetachBuffer(), int(buf.size()));
        uint64_t digest = 0xCBF29CE484222325u;
        for (unsigned char b : buf)
            digest = (digest ^ b) * 0x100000001B3u;
        EXPECT_EQ(digest, c.digest) << std::hex << digest;
    }
}

TEST(WaveOut, IntegerConversionTable)
{
    short s[] = {-32768, 32767, 0, 0x1234};
    EXPECT_EQ(Out(WAVE_UINT08, false, s, 4), (Bytes{0, 255, 128, 0x92}));
    EXPECT_EQ(Out(WAVE_INT16, true, s, 2), (Bytes{0x00, 0x80, 0xFF, 0x7F}));  // little-endian
    EXPECT_EQ(Out(WAVE_INT16, false, s, 2), (Bytes{0x80, 0x00, 0x7F, 0xFF}));  // big-endian
    EXPECT_EQ(Out(WAVE_INT24, false, s + 3, 1), (Bytes{0x00, 0x12, 0x34, 0x00}));
    EXPECT_EQ(Out(WAVE_INT24P, true, s + 3, 1), (Bytes{0x00, 0x34, 0x12}));

    unsigned char u[] = {0, 255, 128};
    EXPECT_EQ(Out(WAVE_INT16, false, u, 3), (Bytes{0x80, 0x00, 0x7F, 0x00, 0x00, 0x00}));
    EXPECT_EQ(Out(WAVE_UINT08, false, u, 3), (Bytes{0, 255, 128}));

    int i[] = {0x7FFFFF, -0x800000, 0x123480, -129};
    EXPECT_EQ(Out(WAVE_INT16, false, i, 4), (Bytes{0x7F, 0xFF, 0x80, 0x00, 0x12, 0x35, 0xFF, 0xFF}));
    EXPECT_EQ(Out(WAVE_UINT08, false, i, 3), (Bytes{255, 0, 0x92}));

    WaveOut f;  // integer to float scales by the output's range
    WaveFormat ff(8000, WAVE_REAL16, Channels(1, 0, 0, 0, 0));
    ff.m_LittleEndian = 1;
    f.Open(&ff);
    float got[2];
    f.AttachBuffer(reinterpret_cast<unsigned char*>(got), 8);
    f.StartFrame(&ff);
    short two[] = {-32768, 16384};
    f.write(two, 4);
    EXPECT_FLOAT_EQ(got[0], -32768.0f);
    EXPECT_FLOAT_EQ(got[1], 16384.0f);
}

TEST(WaveOut, ShortBufferKeepsWhatFitsAndAnswersMinusOne)
{
    WaveOut out;
    WaveFormat f(8000, WAVE_INT16, Channels(1, 0, 0, 0, 0));
    out.Open(&f);
    unsigned char buf[3];
    out.AttachBuffer(buf, 3);
    out.StartFrame(&f);
    short s[] = {1, 2};
    EXPECT_EQ(out.write(s, 4), -1);
    EXPECT_EQ(out.DetachBuffer(), 3);
    EXPECT_EQ(out.Open(nullptr), 0);
    EXPECT_STREQ(out.ErrorText(), "WaveOut::Open() : Illegal WaveFormat");
}

TEST(WaveIn, ReadsAndConvertsInputSamples)
{
    unsigned char raw[] = {0x00, 0x80, 0xFF, 0x7F, 0x34, 0x12};  // little-endian 16-bit
    WaveIn in;
    in.SetFormat(8000, WAVE_INT16, Channels(1, 0, 0, 0, 0));
    in.m_LittleEndian = 1;
    in.Open();
    in.AttachBuffer(raw, 6);
    unsigned char u[3];
    EXPECT_EQ(in.read(u, 3), 3);
    EXPECT_EQ(u[0], 0);
    EXPECT_EQ(u[1], 255);
    EXPECT_EQ(u[2], 0x92);
    in.AttachBuffer(raw, 6);
    WaveFormat frame(8000, WAVE_REAL01, Channels(1, 0, 0, 0, 0));
    in.StartFrame(&frame);
    float f[4];
    EXPECT_EQ(in.read(f, 16), 12);  // short read: end of data
    EXPECT_FLOAT_EQ(f[0], -1.0f);
    EXPECT_FLOAT_EQ(f[2], 0x1234 / 32768.0f);

    unsigned char packed[] = {0x12, 0x34, 0x80};  // big-endian 3-byte samples
    WaveIn p;
    p.SetFormat(8000, WAVE_INT24P, Channels(1, 0, 0, 0, 0));
    p.Open();
    p.AttachBuffer(packed, 3);
    short s;
    EXPECT_EQ(p.read(&s, 2), 2);
    EXPECT_EQ(s, 0x1234 + 1);  // (x + 128) >> 8
}

TEST(AudioRawHandleOut, GathersBigEndianFramesUpToItsCapacity)
{
    AudioRawHandleOut out(22050, 1);
    WaveFormat dec(22050, WAVE_REAL16, Channels(2, 0, 0, 0, 0));
    dec.m_SamplesPerBlock = 1152;
    ASSERT_EQ(out.Open(&dec), 1);
    EXPECT_EQ(out.CapacitySamples(), 132300);  // six seconds of mono, three of stereo
    std::vector<float> frame(1152 * 2, 256.0f);
    int frames = 0;
    for (;;) {
        out.StartFrame(&dec);
        int r = out.write(frame.data(), int(frame.size() * sizeof(float)));
        out.EndFrame();
        if (r < 0)
            break;
        frames += 1152;
    }
    EXPECT_EQ(out.Frames(), 132300 / 2);  // the last frame counted only as far as it fitted
    Handle h;
    int offset, size;
    EXPECT_EQ(out.GetSample(&h, &offset, &size), 0);
    EXPECT_EQ(size, 132300 * 2);
    EXPECT_EQ((unsigned char)(*h)[0], 0x01);  // 256 big-endian
    EXPECT_EQ((unsigned char)(*h)[1], 0x00);

    // Nothing decoded: the gathered frames stay.
    out.ClearSample();
    out.StartFrame(nullptr);
    out.EndFrame();
    EXPECT_EQ(out.Frames(), 0);
}

TEST(AudioRawHandleOut, FailedAllocationAnswersZero)
{
    SetMemoryLimitForTesting(1000);
    AudioRawHandleOut out(48000, 2);
    WaveFormat dec(48000, WAVE_REAL16, Channels(2, 0, 0, 0, 0));
    EXPECT_EQ(out.Open(&dec), 0);
    SetMemoryLimitForTesting(0);
}

} // namespace
