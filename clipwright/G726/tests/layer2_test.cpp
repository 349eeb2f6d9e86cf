#include "clipwright/G726/GetAudioAU.h"
#include "clipwright/G726/Layer2dec.h"
#include "clipwright/G726/tests/support/AudioFixtures.h"

#include <gtest/gtest.h>

#include <sstream>

#include <cmath>
#include <algorithm>
#include <cstdio>

using namespace audiotest;

namespace {

struct Stream {
    int rate;
    int channels;
    int kbps;
    const char* mode;  // extra encoder options
};

std::string Describe(const Stream& s)
{
    return std::to_string(s.rate) + "Hz_" + std::to_string(s.channels) + "ch_" + std::to_string(s.kbps) + "k" +
           (s.mode[0] ? "_js" : "");
}

class Layer2AgainstFfmpeg : public ::testing::TestWithParam<Stream> {};

TEST_P(Layer2AgainstFfmpeg, MatchesReferenceDecode)
{
    const Stream s = GetParam();
    TempDir dir;
    const std::string mp2 = dir.Path("a.mp2"), ref = dir.Path("ref.raw");
    const std::string src = "aevalsrc=0.5*sin(2*PI*440*t)+0.25*sin(2*PI*3150*t)*sin(2*PI*2*t)|"
                            "0.4*sin(2*PI*660*t)+0.2*(random(1)-0.5):s=" + std::to_string(s.rate) + ":d=1.5";
    std::vector<std::string> encode{"-f", "lavfi", "-i", src, "-ac", std::to_string(s.channels), "-c:a", "mp2",
                                    "-b:a", std::to_string(s.kbps) + "k"};
    std::istringstream options(s.mode);
    for (std::string option; options >> option;)
        encode.push_back(option);
    encode.insert(encode.end(), {"-f", "mp2", mp2});
    ASSERT_TRUE(Ffmpeg(encode));
    ASSERT_TRUE(Ffmpeg({"-c:a", "mp2float", "-i", mp2, "-f", "s16le", ref}));
    std::vector<unsigned char> stream = ReadBytes(mp2);
    std::vector<short> expected = ReadS16LE(ref);
    ASSERT_GE(stream.size(), 4u);

    Layer2decWrapper dec;
    ASSERT_EQ(dec.Open(stream.data(), 4, nullptr), 1);
    Decoded got = DecodeStream(dec, std::vector<unsigned char>(stream.begin(), stream.begin() + 7), stream, 1000);

    // Frame count and length: every frame of the file decodes to 1152 samples per channel.
    int codec = 0, frames = 0;
    for (size_t pos = 0; pos + 4 <= stream.size(); ++frames) {
        int len = GetAudioAU::MPEGAudioFrameLength(stream.data() + pos, &codec, nullptr, nullptr);
        ASSERT_GT(len, 0);
        pos += size_t(len);
    }
    EXPECT_EQ(got.failed, 1);  // only the empty unit of the final flush
    EXPECT_EQ(got.frames, frames);
    ASSERT_EQ(got.samples.size(), size_t(frames) * 1152 * size_t(s.channels));
    ASSERT_EQ(got.samples.size(), expected.size());

    double signal = 0, noise = 0;
    int maxErr = 0;
    for (size_t i = 0; i < expected.size(); ++i) {
        int d = got.samples[i] - expected[i];
        signal += double(expected[i]) * expected[i];
        noise += double(d) * d;
        maxErr = std::max(maxErr, std::abs(d));
    }
    const double snr = noise > 0 ? 10 * std::log10(signal / noise) : 200;
    std::printf("%s: SNR %.1f dB, max error %d\n", Describe(s).c_str(), snr, maxErr);
    EXPECT_LE(maxErr, 1);
    EXPECT_GT(snr, 90.0);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, Layer2AgainstFfmpeg,
    ::testing::Values(Stream{48000, 2, 192, ""}, Stream{48000, 1, 64, ""}, Stream{44100, 2, 256, ""},
                      Stream{44100, 1, 96, ""}, Stream{32000, 2, 128, ""}, Stream{32000, 1, 32, ""},
                      Stream{48000, 1, 32, ""}, Stream{24000, 2, 64, ""}, Stream{22050, 1, 32, ""},
                      Stream{16000, 2, 48, ""}),
    [](const auto& info) { return Describe(info.param); });

// Independent bit-serial CRC-16 (polynomial 0x8005) over `bits` bits starting at `data`.
unsigned short Crc(unsigned short crc, const unsigned char* data, int bits)
{
    for (int i = 0; i < bits; ++i) {
        int bit = (data[i >> 3] >> (7 - (i & 7))) & 1;
        int top = (crc >> 15) & 1;
        crc = (unsigned short)(crc << 1);
        if (top ^ bit)
            crc ^= 0x8005;
    }
    return crc;
}

// Rewrites an unprotected 48 kHz stereo 192 kbit/s stream (table with 27 sub-bands, 4, 3 and 2
// allocation bits) as a protected one: protection bit cleared, a CRC over the header's last 16
// bits, the allocations and the selection bits inserted after the header, and the frame's last
// two bytes given up for it so that every frame keeps its length.
std::vector<unsigned char> Protect(const std::vector<unsigned char>& in)
{
    static const int nbal[27] = {4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 2, 2, 2, 2};
    std::vector<unsigned char> out;
    size_t pos = 0;
    while (pos + 4 <= in.size()) {
        int len = GetAudioAU::MPEGAudioFrameLength(in.data() + pos, nullptr, nullptr, nullptr);
        if (len <= 0 || pos + size_t(len) > in.size())
            break;
        const unsigned char* f = in.data() + pos;
        // Count the protected bits: allocations (two channels) and 2 selection bits per
        // allocated sub-band and channel.
        int bit = 32, alloc[2][27];
        auto get = [&](int n) {
            int v = 0;
            for (int i = 0; i < n; ++i, ++bit)
                v = (v << 1) | ((f[bit >> 3] >> (7 - (bit & 7))) & 1);
            return v;
        };
        for (int sb = 0; sb < 27; ++sb)
            for (int ch = 0; ch < 2; ++ch)
                alloc[ch][sb] = get(nbal[sb]);
        int protectedBits = bit - 32;
        for (int sb = 0; sb < 27; ++sb)
            for (int ch = 0; ch < 2; ++ch)
                if (alloc[ch][sb])
                    protectedBits += 2;
        unsigned char head[4] = {f[0], (unsigned char)(f[1] & ~1), f[2], f[3]};
        unsigned short crc = Crc(0xFFFF, head + 2, 16);
        crc = Crc(crc, f + 4, protectedBits);
        out.insert(out.end(), head, head + 4);
        out.push_back((unsigned char)(crc >> 8));
        out.push_back((unsigned char)crc);
        out.insert(out.end(), f + 4, f + len - 2);
        pos += size_t(len);
    }
    return out;
}

TEST(Layer2, ProtectedFramesDecodeAndADamagedCrcDropsOnlyItsFrame)
{
    TempDir dir;
    const std::string mp2 = dir.Path("a.mp2");
    ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "aevalsrc=0.5*sin(2*PI*440*t)|0.3*sin(2*PI*880*t):s=48000:d=0.5",
                        "-c:a", "mp2", "-b:a", "192k", "-f", "mp2", mp2}));
    std::vector<unsigned char> prot = Protect(ReadBytes(mp2));
    ASSERT_GT(prot.size(), 576u * 10);
    const int frames = int(prot.size() / 576);
    ASSERT_EQ(prot.size() % 576, 0u);

    auto decode = [&](const std::vector<unsigned char>& s) {
        Layer2decWrapper dec;
        EXPECT_EQ(dec.Open(s.data(), 4, nullptr), 1);
        return DecodeStream(dec, std::vector<unsigned char>(s.begin(), s.begin() + 7), s, 1000);
    };
    Decoded good = decode(prot);
    EXPECT_EQ(good.frames, frames);
    EXPECT_EQ(good.failed, 1);  // only the empty unit of the final flush

    std::vector<unsigned char> damaged = prot;
    damaged[5 * 576 + 5] ^= 0x10;  // the CRC of the sixth frame
    Decoded bad = decode(damaged);
    EXPECT_EQ(bad.frames, frames - 1);
    EXPECT_EQ(bad.failed, 2);
    ASSERT_EQ(bad.samples.size(), good.samples.size() - 1152 * 2);
    // The frames before the damaged one are untouched; the one after it decodes too.
    for (size_t i = 0; i < 5 * 1152 * 2; ++i)
        ASSERT_EQ(bad.samples[i], good.samples[i]) << i;
}

TEST(Layer2, JointStereoBoundBeyondTheTableAtLowRate)
{
    // 48 kHz stereo at 64 kbit/s uses the table with 8 sub-bands. Marked joint stereo with mode
    // extension 3 (bound 16), every frame keeps all its sub-bands independent: ffmpeg's decode of
    // the marked stream and ours agree, and equal our decode of the plain stereo stream.
    TempDir dir;
    const std::string mp2 = dir.Path("a.mp2"), js = dir.Path("js.mp2"), ref = dir.Path("ref.raw");
    ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "aevalsrc=0.5*sin(2*PI*440*t)|0.3*sin(2*PI*550*t):s=48000:d=0.6",
                        "-c:a", "mp2", "-b:a", "64k", "-f", "mp2", mp2}));
    std::vector<unsigned char> plain = ReadBytes(mp2), joint = plain;
    int frames = 0;
    for (size_t pos = 0; pos + 4 <= joint.size(); ++frames) {
        int len = GetAudioAU::MPEGAudioFrameLength(joint.data() + pos, nullptr, nullptr, nullptr);
        ASSERT_GT(len, 0);
        ASSERT_EQ(joint[pos + 3] >> 6, 0);  // stereo
        joint[pos + 3] = (unsigned char)((joint[pos + 3] & 0x0F) | 0x70);
        pos += size_t(len);
    }
    {
        FILE* f = std::fopen(js.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(joint.data(), 1, joint.size(), f);
        std::fclose(f);
    }
    ASSERT_TRUE(Ffmpeg({"-c:a", "mp2float", "-i", js, "-f", "s16le", ref}));
    std::vector<short> expected = ReadS16LE(ref);

    auto decode = [](const std::vector<unsigned char>& st) {
        Layer2decWrapper dec;
        EXPECT_EQ(dec.Open(st.data(), 4, nullptr), 1);
        return DecodeStream(dec, std::vector<unsigned char>(st.begin(), st.begin() + 7), st, 1000);
    };
    Decoded got = decode(joint), stereo = decode(plain);
    EXPECT_EQ(got.frames, frames);
    ASSERT_EQ(got.samples.size(), expected.size());
    EXPECT_EQ(got.samples, stereo.samples);
    int maxErr = 0;
    for (size_t i = 0; i < expected.size(); ++i)
        maxErr = std::max(maxErr, std::abs(got.samples[i] - expected[i]));
    EXPECT_LE(maxErr, 1);
}

// Bit writer and reader for rebuilding frames in the test.
struct Bits {
    const unsigned char* in = nullptr;
    int pos = 0;
    std::vector<unsigned char> out;
    int outBits = 0;
    int Get(int n)
    {
        int v = 0;
        for (int i = 0; i < n; ++i, ++pos)
            v = (v << 1) | ((in[pos >> 3] >> (7 - (pos & 7))) & 1);
        return v;
    }
    void Put(int v, int n)
    {
        for (int i = n - 1; i >= 0; --i, ++outBits) {
            if ((outBits & 7) == 0)
                out.push_back(0);
            if ((v >> i) & 1)
                out.back() |= (unsigned char)(0x80 >> (outBits & 7));
        }
    }
};

// Rewrites a 48 kHz stereo 192 kbit/s frame (ISO/IEC 11172-3 Table 3-B.2a) as joint stereo with
// bound 8: from sub-band 8 on one allocation and one set of codes (the left channel's), each
// channel keeping scale factors.
std::vector<unsigned char> MakeJoint(const unsigned char* f, int len)
{
    struct Q {
        int bits;
        bool grouped;
    };
    // Code widths by allocation value for the four kinds of rows of the table.
    static const Q rowA[16] = {{0, 0}, {5, 1}, {3, 0}, {4, 0}, {5, 0}, {6, 0}, {7, 0}, {8, 0},
                               {9, 0}, {10, 0}, {11, 0}, {12, 0}, {13, 0}, {14, 0}, {15, 0}, {16, 0}};
    static const Q rowB[16] = {{0, 0}, {5, 1}, {7, 1}, {3, 0}, {10, 1}, {4, 0}, {5, 0}, {6, 0},
                               {7, 0}, {8, 0}, {9, 0}, {10, 0}, {11, 0}, {12, 0}, {13, 0}, {16, 0}};
    static const Q rowC[8] = {{0, 0}, {5, 1}, {7, 1}, {3, 0}, {10, 1}, {4, 0}, {5, 0}, {16, 0}};
    static const Q rowD[4] = {{0, 0}, {5, 1}, {7, 1}, {16, 0}};
    auto q = [&](int sb, int a) { return sb < 3 ? rowA[a] : sb < 11 ? rowB[a] : sb < 23 ? rowC[a] : rowD[a]; };
    auto nbal = [](int sb) { return sb < 11 ? 4 : sb < 23 ? 3 : 2; };
    const int bound = 8, limit = 27;
    Bits b;
    b.in = f;
    b.pos = 32;
    int alloc[2][27], scfsi[2][27] = {}, scf[2][27][3] = {};
    for (int sb = 0; sb < limit; ++sb)
        for (int ch = 0; ch < 2; ++ch)
            alloc[ch][sb] = b.Get(nbal(sb));
    for (int sb = 0; sb < limit; ++sb)
        for (int ch = 0; ch < 2; ++ch)
            if (alloc[ch][sb])
                scfsi[ch][sb] = b.Get(2);
    for (int sb = 0; sb < limit; ++sb)
        for (int ch = 0; ch < 2; ++ch) {
            if (!alloc[ch][sb])
                continue;
            int* x = scf[ch][sb];
            switch (scfsi[ch][sb]) {
            case 0: x[0] = b.Get(6); x[1] = b.Get(6); x[2] = b.Get(6); break;
            case 1: x[0] = x[1] = b.Get(6); x[2] = b.Get(6); break;
            case 2: x[0] = x[1] = x[2] = b.Get(6); break;
            default: x[0] = b.Get(6); x[1] = x[2] = b.Get(6); break;
            }
        }
    std::vector<int> codes[12][27][2];
    for (int g = 0; g < 12; ++g)
        for (int sb = 0; sb < limit; ++sb)
            for (int ch = 0; ch < 2; ++ch)
                if (alloc[ch][sb]) {
                    Q c = q(sb, alloc[ch][sb]);
                    for (int k = 0; k < (c.grouped ? 1 : 3); ++k)
                        codes[g][sb][ch].push_back(b.Get(c.bits));
                }

    Bits w;
    w.Put(f[0], 8);
    w.Put(f[1], 8);
    w.Put(f[2], 8);
    w.Put((f[3] & 0x0F) | 0x50, 8);  // joint stereo, mode extension 1
    // From the bound on, the right channel takes the left channel's allocation; where it had
    // none of its own it borrows the left channel's scale factors.
    for (int sb = bound; sb < limit; ++sb) {
        if (alloc[0][sb] && !alloc[1][sb]) {
            scfsi[1][sb] = scfsi[0][sb];
            std::copy(scf[0][sb], scf[0][sb] + 3, scf[1][sb]);
        }
        alloc[1][sb] = alloc[0][sb];
    }
    for (int sb = 0; sb < limit; ++sb)
        for (int ch = 0; ch < (sb < bound ? 2 : 1); ++ch)
            w.Put(alloc[ch][sb], nbal(sb));
    for (int sb = 0; sb < limit; ++sb)
        for (int ch = 0; ch < 2; ++ch)
            if (alloc[ch][sb])
                w.Put(scfsi[ch][sb], 2);
    for (int sb = 0; sb < limit; ++sb)
        for (int ch = 0; ch < 2; ++ch) {
            if (!alloc[ch][sb])
                continue;
            int* x = scf[ch][sb];
            switch (scfsi[ch][sb]) {
            case 0: w.Put(x[0], 6); w.Put(x[1], 6); w.Put(x[2], 6); break;
            case 1: w.Put(x[0], 6); w.Put(x[2], 6); break;
            case 2: w.Put(x[0], 6); break;
            default: w.Put(x[0], 6); w.Put(x[1], 6); break;
            }
        }
    for (int g = 0; g < 12; ++g)
        for (int sb = 0; sb < limit; ++sb)
            for (int ch = 0; ch < (sb < bound ? 2 : 1); ++ch)
                for (int v : codes[g][sb][ch])
                    w.Put(v, q(sb, alloc[ch][sb]).bits);
    w.out.resize(size_t(len), 0);
    return w.out;
}

TEST(Layer2, JointStereoSharesCodesFromTheBound)
{
    TempDir dir;
    const std::string mp2 = dir.Path("a.mp2"), js = dir.Path("js.mp2"), ref = dir.Path("ref.raw");
    ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i",
                        "aevalsrc=0.4*sin(2*PI*440*t)+0.2*sin(2*PI*5000*t)|"
                        "0.3*sin(2*PI*550*t)+0.2*sin(2*PI*7000*t):s=48000:d=0.6",
                        "-c:a", "mp2", "-b:a", "192k", "-f", "mp2", mp2}));
    std::vector<unsigned char> plain = ReadBytes(mp2), joint;
    int frames = 0;
    for (size_t pos = 0; pos + 4 <= plain.size(); ++frames) {
        int len = GetAudioAU::MPEGAudioFrameLength(plain.data() + pos, nullptr, nullptr, nullptr);
        ASSERT_GT(len, 0);
        std::vector<unsigned char> f = MakeJoint(plain.data() + pos, len);
        joint.insert(joint.end(), f.begin(), f.end());
        pos += size_t(len);
    }
    {
        FILE* f = std::fopen(js.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(joint.data(), 1, joint.size(), f);
        std::fclose(f);
    }
    ASSERT_TRUE(Ffmpeg({"-c:a", "mp2float", "-i", js, "-f", "s16le", ref}));
    std::vector<short> expected = ReadS16LE(ref);
    Layer2decWrapper dec;
    ASSERT_EQ(dec.Open(joint.data(), 4, nullptr), 1);
    Decoded got = DecodeStream(dec, std::vector<unsigned char>(joint.begin(), joint.begin() + 7), joint, 1000);
    EXPECT_EQ(got.frames, frames);
    ASSERT_EQ(got.samples.size(), expected.size());
    int maxErr = 0;
    size_t differ = 0;
    for (size_t i = 0; i < expected.size(); ++i) {
        maxErr = std::max(maxErr, std::abs(got.samples[i] - expected[i]));
        differ += got.samples[i] != expected[i];
    }
    EXPECT_LE(maxErr, 1);
    std::printf("joint stereo: %zu of %zu samples differ by 1\n", differ, expected.size());
}

TEST(Layer2, AFrameClaimingMoreBitsThanItHoldsReadsZerosBeyondItsEnd)
{
    // A short frame (64 kbit/s) whose allocation claims the largest class in every sub-band reads
    // far beyond its 192 bytes. What it reads there are zeros, whether or not a long frame
    // (384 kbit/s, 1152 bytes) came before: its last 20 steps, beyond the reach of the synthesis
    // window's history, decode the same after the long frame as alone.
    TempDir dir;
    const std::string longMp2 = dir.Path("long.mp2"), shortMp2 = dir.Path("short.mp2");
    const std::string src = "aevalsrc=0.5*sin(2*PI*440*t)|0.3*sin(2*PI*880*t):s=48000:d=0.2";
    ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", src, "-c:a", "mp2", "-b:a", "384k", "-f", "mp2", longMp2}));
    ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", src, "-c:a", "mp2", "-b:a", "64k", "-f", "mp2", shortMp2}));
    const std::vector<unsigned char> longFrames = ReadBytes(longMp2), shortFrames = ReadBytes(shortMp2);
    ASSERT_GE(longFrames.size(), 1152u * 3);
    ASSERT_GE(shortFrames.size(), 192u * 3);
    std::vector<unsigned char> greedy(shortFrames.begin() + 2 * 192, shortFrames.begin() + 3 * 192);
    ASSERT_EQ(greedy[2] & 0x02, 0);  // no padding byte
    for (int i = 4; i <= 10; ++i)
        greedy[size_t(i)] = 0xFF;  // both channels' allocations of the 8 sub-bands, all ones

    std::vector<unsigned char> after(longFrames.begin() + 2 * 1152, longFrames.begin() + 3 * 1152);
    after.insert(after.end(), greedy.begin(), greedy.end());
    auto decode = [](const std::vector<unsigned char>& st) {
        Layer2decWrapper dec;
        EXPECT_EQ(dec.Open(st.data(), 4, nullptr), 1);
        return DecodeStream(dec, std::vector<unsigned char>(st.begin(), st.begin() + 7), st, 1000);
    };
    Decoded alone = decode(greedy), behind = decode(after);
    ASSERT_EQ(alone.frames, 1);
    ASSERT_EQ(behind.frames, 2);
    ASSERT_EQ(alone.samples.size(), 1152u * 2);
    ASSERT_EQ(behind.samples.size(), 2 * 1152u * 2);
    const size_t tail = 20 * 32 * 2;
    const std::vector<short> aloneTail(alone.samples.end() - long(tail), alone.samples.end());
    const std::vector<short> behindTail(behind.samples.end() - long(tail), behind.samples.end());
    EXPECT_NE(aloneTail, std::vector<short>(tail, 0));
    EXPECT_EQ(behindTail, aloneTail);
}

TEST(Layer2, InvalidHeadersAreRefused)
{
    // A valid 48 kHz stereo 128 kbit/s Layer II header, then the same with one field broken.
    const unsigned char ok[4] = {0xFF, 0xFD, 0x84, 0x00};
    struct Row {
        int byte;
        unsigned char value;
        const char* what;
    } rows[] = {
        {0, 0xFE, "no sync"},          {1, 0xDD, "no sync in byte 1"},
        {1, 0xF9, "layer 00"},         {2, 0xF4, "bit-rate index 15"},
        {2, 0x04, "free format"},      {2, 0x8C, "sampling code 3"},
        {1, 0xFF, "Layer I"},          {1, 0xFB, "Layer III"},
    };
    Layer2decWrapper good;
    EXPECT_EQ(good.Open(ok, 4, nullptr), 1);
    EXPECT_EQ(good.GetWaveFormat()->m_SamplesPerSec, 48000);
    EXPECT_EQ(good.GetWaveFormat()->GetChannelCount(), 2);
    EXPECT_EQ(good.GetWaveFormat()->m_SamplesPerBlock, 1152);
    for (const Row& r : rows) {
        unsigned char h[4] = {ok[0], ok[1], ok[2], ok[3]};
        h[r.byte] = r.value;
        Layer2decWrapper dec;
        EXPECT_EQ(dec.Open(h, 4, nullptr), 0) << r.what;
    }
    Layer2decWrapper shortConfig;
    EXPECT_EQ(shortConfig.Open(ok, 3, nullptr), 0);

    // In a stream: a frame whose header is broken answers -1 and an empty output frame.
    frame_params p;
    unsigned char bad[4] = {0xFF, 0xFD, 0xF4, 0x00};
    EXPECT_EQ(p.DecodeHeader(bad), -1);
    EXPECT_EQ(p.DecodeHeader(ok), 32);
    EXPECT_EQ(p.frame_bytes, 384);
}

TEST(Layer2, TableChoiceAndJointStereoBound)
{
    struct Row {
        unsigned char b1, b2, b3;
        int sblimit, bound;  // without joint stereo every decoded sub-band is independent
    } rows[] = {
        {0xFD, 0xA4, 0x00, 27, 27},  // 48 kHz stereo 192 kbit/s: 96 per channel
        {0xFD, 0xC0, 0x00, 30, 30},  // 44.1 kHz stereo 256 kbit/s
        {0xFD, 0x14, 0xC0, 8, 8},    // 48 kHz mono 32 kbit/s
        {0xFD, 0x18, 0xC0, 12, 12},  // 32 kHz mono 32 kbit/s
        {0xFD, 0xA4, 0x60, 27, 12},  // joint stereo, mode extension 2: bound 12
        {0xFD, 0x44, 0x70, 8, 8},    // joint stereo at 64 kbit/s: bound 16 held to the table's 8
        {0xF5, 0x84, 0x00, 30, 30},  // 24 kHz: the lower-rate table
    };
    for (const Row& r : rows) {
        const unsigned char h[4] = {0xFF, r.b1, r.b2, r.b3};
        frame_params2 p;
        ASSERT_EQ(p.DecodeHeader(h), 32);
        p.pick_table();
        EXPECT_EQ(p.sblimit, r.sblimit) << std::hex << int(r.b2) << " " << int(r.b3);
        EXPECT_EQ(p.jsbound, r.bound) << std::hex << int(r.b2) << " " << int(r.b3);
    }
}

} // namespace
