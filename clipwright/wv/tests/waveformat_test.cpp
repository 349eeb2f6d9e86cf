#include "clipwright/wv/WaveFormat.h"
#include "clipwright/wv/WaveFormatEx.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

WAVEFORMATEXTENSIBLE Record(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t blockAlign, uint16_t bits)
{
    WAVEFORMATEXTENSIBLE r;
    std::memset(&r, 0, sizeof r);
    r.Format.wFormatTag = tag;
    r.Format.nChannels = channels;
    r.Format.nSamplesPerSec = rate;
    r.Format.nBlockAlign = blockAlign;
    r.Format.wBitsPerSample = bits;
    return r;
}

TEST(WaveFormat, FromWaveFormatExRecords)
{
    struct Row {
        uint16_t tag, channels;
        uint32_t rate;
        uint16_t align, bits, samplesWord;
        int ok;
        WaveFormatTag type;
        int samplesPerBlock;
    } rows[] = {
        {0x45, 1, 8000, 2000, 4, 0, 1, 0, 4000},   // G.726 block of 4000 codes
        {0x45, 2, 8000, 2000, 2, 0, 1, 0, 4000},
        {1, 1, 22050, 2, 16, 0, 1, WAVE_INT16, 0},  // PCM: block size left to the framer
        {3, 2, 48000, 8, 32, 0, 1, WAVE_REAL01, 0},
        {0x11, 1, 8000, 256, 4, 505, 1, 0, 505},
        {0x45, 0, 8000, 2000, 4, 0, 0, 0, 0},       // no channels: refused, no division
        {0x45, 1, 8000, 2000, 0, 0, 0, 0, 0},       // no bits: refused
        {1, 7, 8000, 14, 16, 0, 0, WAVE_INT16, 0},  // channel count out of range: refused
        {0x55, 1, 8000, 1, 0, 0, 0, 0, 1},          // unknown tag: refused
    };
    for (const Row& r : rows) {
        WAVEFORMATEXTENSIBLE rec = Record(r.tag, r.channels, r.rate, r.align, r.bits);
        rec.wSamples = r.samplesWord;
        WaveFormat f;
        EXPECT_EQ(f.SetFormat(&rec), r.ok) << r.tag << "/" << r.channels << "/" << r.bits;
        if (r.ok) {
            EXPECT_EQ(f.m_SampleType, r.type);
            EXPECT_EQ(f.m_SamplesPerBlock, r.samplesPerBlock);
            EXPECT_EQ(f.GetChannelCount(), r.channels);
            EXPECT_EQ(f.m_SamplesPerSec, int(r.rate));
        }
    }
}

TEST(WaveFormat, ExtensibleTakesItsMaskAndFloatSubFormat)
{
    WAVEFORMATEXTENSIBLE rec = Record(0xFFFE, 6, 48000, 24, 32);
    rec.dwChannelMask = 0x3F;
    rec.SubFormat1 = 3;
    WaveFormat f;
    EXPECT_EQ(f.SetFormat(&rec), 1);
    EXPECT_EQ(f.m_SampleType, WAVE_REAL01);
    EXPECT_EQ(f.GetChannelCount(), 6);
}

TEST(WaveFormat, SizesAndNames)
{
    WaveFormat f;
    f.SetFormat(44100, WAVE_INT16, 1024, 2, 0, 0, 0);
    EXPECT_EQ(f.GetMemorySize(), 4096);
    EXPECT_EQ(f.GetBits(), 16);
    char buf[256];
    f.PrintInfo(buf, sizeof buf);
    EXPECT_EQ(std::string(buf), "\tFormatTag      =WAVE_INT16\n\tChannels       =2\n\tSamplesPerSec  =44100\n"
                                "\tSamplesPerBlock=1024\n\tBIG_ENDIAN\n");
    EXPECT_STREQ(TagName(0x1234), "WAVE_UNKNOWN");
    EXPECT_EQ(DefaultTag(24), WAVE_INT24P);
    EXPECT_EQ(DefaultTag(12), 0u);
    EXPECT_EQ(GetRange(WAVE_REAL24), 23);
    EXPECT_EQ(GetMBits(WAVE_INT24P), 24);
}

TEST(Channels, MasksAndCounts)
{
    Channels c;
    EXPECT_EQ(c.Set(2, 2, 1, 0, 0), 1);
    EXPECT_EQ(c.GetMask(), 0x3Bu);
    EXPECT_EQ(c.GetChannelCount(), 5);
    Channels m;
    EXPECT_EQ(m.SetChannelMask(0x3B), 5);
    EXPECT_EQ(Channels(1, 0, 0, 0, 0).GetMask(), 0x4u);
    EXPECT_EQ(Channels(3, 1, 0, 0, 0).GetMask(), 0x37u);
    Channels bad;
    EXPECT_EQ(bad.Set(4, 0, 0, 0, 0), 0);  // refused, no assertion
    EXPECT_EQ(bad.Set(1, 3, 0, 0, 0), 0);
    EXPECT_EQ(bad.GetChannelCount(), 0);
}

TEST(WaveFormatEx, RecordsForFormats)
{
    WaveFormatEx six;
    six.SetFormat(48000, 24, Channels(3, 2, 1, 0, 0));
    EXPECT_EQ(six.Format.wFormatTag, 0xFFFE);
    EXPECT_EQ(six.Format.cbSize, 22);
    EXPECT_EQ(six.Format.nBlockAlign, 18);
    EXPECT_EQ(six.SubFormat1, 1u);  // PCM sub-format
    EXPECT_EQ(six.wSamples, 24);
    EXPECT_EQ(six.GetChannelMask(), 0x3Fu);
    EXPECT_EQ(six.GetWaveFormatSize(), 40);

    WaveFormatEx stereoFloat;
    stereoFloat.SetFormat(44100, 32, Channels(2, 0, 0, 0, 0));
    EXPECT_EQ(stereoFloat.Format.wFormatTag, 3);
    EXPECT_EQ(stereoFloat.Format.nBlockAlign, 8);
    EXPECT_EQ(stereoFloat.Format.nAvgBytesPerSec, 44100u * 8);

    WaveFormat f(8000, WAVE_UINT08, Channels(1, 0, 0, 0, 0));
    WaveFormatEx pcm;
    pcm.SetFormat(&f);
    EXPECT_EQ(pcm.Format.wFormatTag, 1);
    EXPECT_EQ(pcm.Format.wBitsPerSample, 8);
    EXPECT_EQ(pcm.GetChannelMask(), 0x4u);
    EXPECT_EQ(pcm.GetWaveFormatSize(), 16);
}

} // namespace
