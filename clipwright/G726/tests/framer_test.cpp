#include "clipwright/wv/AudioDec.h"
#include "clipwright/wv/AudioRawHandleOut.h"
#include "clipwright/G726/GetAudioAU.h"
#include "clipwright/G726/Getopt2.h"
#include "clipwright/wv/WaveFormatEx.h"
#include "clipwright/G726/tests/support/AudioFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

using namespace audiotest;

namespace {

std::vector<unsigned char> Wfx(uint16_t tag, int channels, int rate, int blockAlign, int bits, int samplesWord = 0)
{
    std::vector<unsigned char> c(20, 0);
    WAVEFORMATEX w{};
    w.wFormatTag = tag;
    w.nChannels = uint16_t(channels);
    w.nSamplesPerSec = uint32_t(rate);
    w.nBlockAlign = uint16_t(blockAlign);
    w.wBitsPerSample = uint16_t(bits);
    w.cbSize = 2;
    std::memcpy(c.data(), &w, 18);
    uint16_t s = uint16_t(samplesWord);
    std::memcpy(c.data() + 18, &s, 2);
    return c;
}

std::vector<unsigned char> AsWaveFormat(const WaveFormat& f)
{
    std::vector<unsigned char> c(sizeof f);
    std::memcpy(c.data(), &f, sizeof f);
    return c;
}

TEST(GetAudioAU, UnitLengthsOfEveryCodec)
{
    struct Row {
        std::vector<unsigned char> config;
        const char* options;
        int codec, unitBytes;
    };
    WaveFormat pcm(22050, WAVE_INT16, Channels(1, 0, 0, 0, 0));
    std::vector<unsigned char> mpeg48 = {0xFF, 0xFD, 0x84, 0x00, 0, 0, 0};   // Layer II 128k 48 kHz
    std::vector<unsigned char> mpeg44 = {0xFF, 0xFD, 0x80, 0x00, 0, 0, 0};   // Layer II 128k 44.1 kHz
    std::vector<unsigned char> mpeg44p = {0xFF, 0xFD, 0x82, 0x00, 0, 0, 0};  // the same, padded
    std::vector<unsigned char> layer1 = {0xFF, 0xFF, 0x84, 0x00, 0, 0, 0};   // Layer I 256k 48 kHz
    std::vector<unsigned char> lsf = {0xFF, 0xF5, 0x84, 0x00, 0, 0, 0};      // Layer II 64k 24 kHz
    std::vector<unsigned char> adts = {0xFF, 0xF9, 0x50, 0x80, 0x2E, 0x7F, 0xFC};  // 44.1 kHz, 371 bytes
    std::vector<unsigned char> ac3 = {0x0B, 0x77, 0, 0, 0x43, 0, 0};         // 44.1 kHz, 40 kbit/s, odd code
    std::vector<unsigned char> g726le = Wfx(0x45, 1, 8000, 2000, 4);
    std::vector<unsigned char> g726be = g726le;
    SwapWaveFormatExFields(reinterpret_cast<WAVEFORMATEX*>(g726be.data()), nullptr);
    Row rows[] = {
        {AsWaveFormat(pcm), nullptr, kCodecPCM, 11024},  // 5512 samples
        {g726le, nullptr, kCodecG726, 1000},            // 2000 codes
        {g726be, nullptr, kCodecG726, 1000},            // the other byte order
        {Wfx(0x45, 2, 8000, 2000, 2), "-w 1024", kCodecG726, 512},
        {Wfx(0x11, 1, 8000, 256, 4, 505), nullptr, kCodecIMAADPCM, 256},
        {Wfx(0x11, 2, 8000, 2048, 4, 505), "-p A", kCodecIMAADPCM, 4000 / 64 * 64 * 34 / 64 * 2},
        {mpeg48, nullptr, kCodecMPEGLayer2, 384},
        {mpeg44, nullptr, kCodecMPEGLayer2, 417},
        {mpeg44p, nullptr, kCodecMPEGLayer2, 418},
        {layer1, nullptr, kCodecMPEGLayer1, 256},  // 32-bit slots
        {lsf, nullptr, kCodecMPEGLayer2, 384},
        {adts, nullptr, kCodecAAC, 371},
        {ac3, nullptr, kCodecAC3, 2 * 88},
    };
    for (const Row& r : rows) {
        GetAudioAU au(65536);
        ASSERT_EQ(au.Open(r.config.data(), int(r.config.size()), r.options), 1) << std::hex << r.codec;
        std::vector<unsigned char> data(size_t(r.unitBytes) * 2 + 10, 0);
        if (r.config.size() == 7)  // framed codecs: two frames back to back
            for (size_t k = 0; k < 2; ++k)
                std::memcpy(data.data() + k * size_t(r.unitBytes), r.config.data(), 7);
        au.Copy(data.data(), int(data.size()));
        EXPECT_EQ(au.GetAU(), r.unitBytes) << std::hex << r.codec;
        EXPECT_EQ(au.GetCodecID(), r.codec);
        EXPECT_EQ(au.GetAU(), r.unitBytes) << "second unit";
    }
}

TEST(GetAudioAU, RefusesWhatItCannotFrame)
{
    struct Row {
        std::vector<unsigned char> config;
        const char* options;
        const char* what;
    } rows[] = {
        {Wfx(0x45, 0, 8000, 2000, 4), nullptr, "G.726 without channels"},
        {Wfx(0x45, 1, 8000, 2000, 0), nullptr, "G.726 without bits"},
        {Wfx(0x45, 1, 8000, 2000, 7), nullptr, "G.726 with 7-bit codes"},
        {Wfx(0x11, 1, 8000, 256, 4, 504), nullptr, "IMA block of 504"},
        {Wfx(0x11, 1, 8000, 256, 4, 505), "-x 1", "IMA unknown option"},
        {Wfx(0x11, 1, 8000, 256, 4, 505), "-p A -w 100", "IMA packets not a multiple of 64"},
        {{0xFF, 0xF9, 0x84, 0, 0, 0, 0}, nullptr, "layer 00"},
        {{0xFF, 0xFD, 0xF4, 0, 0, 0, 0}, nullptr, "bit-rate index 15"},
        {{0xFF, 0xFD, 0x04, 0, 0, 0, 0}, nullptr, "free format"},
        {{0xFF, 0xFD, 0x8C, 0, 0, 0, 0}, nullptr, "sampling code 3"},
        {{0x0B, 0x77, 0, 0, 0xC3, 0, 0}, nullptr, "AC-3 rate code 3"},
        {{1, 2, 3}, nullptr, "too short"},
    };
    for (const Row& r : rows) {
        GetAudioAU au(65536);
        EXPECT_EQ(au.Open(r.config.data(), int(r.config.size()), r.options), 0) << r.what;
    }
    // A framed stream whose next header is broken: -1, and the buffer is left as it is.
    GetAudioAU au(1000);
    std::vector<unsigned char> h = {0xFF, 0xFD, 0x84, 0x00, 0, 0, 0};
    ASSERT_EQ(au.Open(h.data(), 7, nullptr), 1);
    std::vector<unsigned char> junk(600, 0x55);
    EXPECT_EQ(au.Copy(junk.data(), 600), 600);
    EXPECT_EQ(au.Copy(junk.data(), 600), 400);  // full
    EXPECT_EQ(au.Copy(junk.data(), 600), 0);
    EXPECT_EQ(au.GetAU(), -1);
}

// Units come out whole and in order while the stream arrives in pieces that straddle them,
// the buffer filling to its capacity: every byte of every unit as it went in, and each copy
// taking as much as the free room allows.
TEST(GetAudioAU, UnitsSurviveTheBufferRefillingAroundThem)
{
    const int unit = 384;  // Layer II 128k 48 kHz
    std::vector<unsigned char> stream;
    for (int k = 0; k < 40; ++k)
        for (int i = 0; i < unit; ++i)
            stream.push_back(i < 4 ? std::vector<unsigned char>{0xFF, 0xFD, 0x84, 0x00}[size_t(i)]
                                   : (unsigned char)(k * 31 + i));
    for (int piece : {1, 250, 383, 385, 1000}) {
        GetAudioAU au(1000);
        ASSERT_EQ(au.Open(stream.data(), 7, nullptr), 1);
        int next = 0;
        for (size_t pos = 0; pos < stream.size();) {
            int offer = int(std::min<size_t>(size_t(piece), stream.size() - pos));
            int room = 1000 - au.Buffered();
            int took = au.Copy(stream.data() + pos, offer);
            ASSERT_EQ(took, std::min(offer, room)) << piece;
            pos += size_t(took);
            for (int n; (n = au.GetAU()) > 0; ++next) {
                ASSERT_EQ(n, unit);
                ASSERT_EQ(std::memcmp(au.GetBuffer(), stream.data() + size_t(next) * unit, unit), 0)
                    << "unit " << next << " piece " << piece;
            }
        }
        EXPECT_EQ(next, 40) << piece;
    }
}

TEST(GetAudioAU, LastShortUnitOfABlockCodecStillDecodes)
{
    // PCM at 8000 Hz with samples per block 0: blocks of 2000 samples; 4500 samples in.
    WaveFormat f(8000, WAVE_INT16, Channels(1, 0, 0, 0, 0));
    f.m_LittleEndian = 1;
    std::vector<unsigned char> cfg = AsWaveFormat(f);
    std::vector<unsigned char> pcm(9000);
    for (size_t i = 0; i < 4500; ++i) {
        pcm[2 * i] = (unsigned char)(i & 0xFF);
        pcm[2 * i + 1] = (unsigned char)((i >> 8) & 0x7F);
    }
    AudioDecOwner<AudioDec> dec;
    ASSERT_EQ(dec.Open(cfg.data(), int(cfg.size()), nullptr), 1);
    EXPECT_EQ(dec.GetWaveFormat()->m_SamplesPerBlock, 2000);
    Decoded got = DecodeStream(dec, cfg, pcm, 1234);
    EXPECT_EQ(got.frames, 3);  // 2000 + 2000 + the last 500
    ASSERT_EQ(got.samples.size(), 4500u);
    for (size_t i = 0; i < 4500; ++i)
        ASSERT_EQ(got.samples[i], short(i & 0x7FFF)) << i;
    EXPECT_EQ(got.failed, 0);

    AudioDecOwner<AudioDec> none;
    none.DropDecoder();
    EXPECT_EQ(none.GetFrame(), -1);
}

TEST(Getopt2, ParsesOptionsAgainstTheSpecification)
{
    Getopt2 g("-f 8000 -c 1 -x -b4", "f:c:b:w:z");
    EXPECT_EQ(int(g), 'f');
    EXPECT_STREQ(g.Argument(), "8000");
    EXPECT_EQ(int(g), 'c');
    EXPECT_STREQ(g.Argument(), "1");
    EXPECT_EQ(int(g), '-');  // x is not in the specification
    EXPECT_EQ(int(g), 'b');
    EXPECT_STREQ(g.Argument(), "4");
    EXPECT_EQ(int(g), -1);

    Getopt2 flags("-zz -w 16", "w:z");
    EXPECT_EQ(int(flags), 'z');
    EXPECT_EQ(int(flags), 'z');  // letters after one '-' come back one by one
    EXPECT_EQ(int(flags), 'w');
    EXPECT_STREQ(flags.Argument(), "16");
    EXPECT_EQ(int(flags), -1);

    Getopt2 colon("-:", "f:");
    EXPECT_EQ(int(colon), '-');
    Getopt2 none(nullptr, "f:");
    EXPECT_EQ(int(none), -1);
}

} // namespace
