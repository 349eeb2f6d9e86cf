#include "clipwright/wv/AudioRawHandleOut.h"
#include "clipwright/G726/G726Dec.h"
#include "clipwright/G726/GetAudioAU.h"
#include "clipwright/wv/WaveFormatEx.h"
#include "clipwright/G726/tests/support/AudioFixtures.h"
#include "testing/clipwright/G726Model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>

using namespace audiotest;

namespace {

// Two fixtures: a speech-like mix, and a steady tone followed by loud bursts that switch on and
// off (tone detection, transitions and reconstructed values beyond 14 bits).
struct Source {
    const char* name;
    const char* lavfi;
};
const Source kSources[] = {
    {"mix", "aevalsrc=0.45*sin(2*PI*440*t)+0.3*sin(2*PI*1234*t)*sin(2*PI*3*t)+0.15*(random(0)-0.5):s=8000:d=2.3"},
    {"bursts", "aevalsrc=if(lt(t\\,1)\\,0.3*sin(2*PI*1000*t)\\,0.97*sin(2*PI*300*t)*sgn(sin(2*PI*2*t))):s=8000:d=2"},
};

// Our output scaling: the 14-bit reconstructed signal times 4, saturated to 16 bits.
short PartScale(int sr) { return sr > 8191 ? 32767 : sr < -8192 ? -32768 : short(sr * 4); }
// The independent decoder's: times 4, clipped to +-65535 and cut to the low 16 bits, so values
// beyond 14 bits wrap around.
short LibraryScale(int sr) { return short(uint16_t(std::clamp(sr * 4, -65535, 65535))); }

std::vector<unsigned char> G726Config(int channels, int bits, int blockAlign, bool littleEndianRecord)
{
    WAVEFORMATEX w{};
    w.wFormatTag = 0x45;
    w.nChannels = uint16_t(channels);
    w.nSamplesPerSec = 8000;
    w.nAvgBytesPerSec = uint32_t(1000 * bits * channels);
    w.nBlockAlign = uint16_t(blockAlign);
    w.wBitsPerSample = uint16_t(bits);
    if (littleEndianRecord != (std::endian::native == std::endian::little))
        SwapWaveFormatExFields(&w, nullptr);
    std::vector<unsigned char> c(18);
    std::memcpy(c.data(), &w, 18);
    return c;
}

// Codes of a little-endian packed stream (first code in the lowest bits) repacked most
// significant bit first.
std::vector<unsigned char> RepackToMsbFirst(const std::vector<unsigned char>& le, int bits)
{
    std::vector<unsigned char> out(le.size());
    size_t total = le.size() * 8 / size_t(bits);
    for (size_t k = 0; k < total; ++k) {
        unsigned code = 0;
        for (int b = 0; b < bits; ++b) {
            size_t bit = k * size_t(bits) + size_t(b);
            code |= unsigned((le[bit >> 3] >> (bit & 7)) & 1) << b;
        }
        for (int b = 0; b < bits; ++b) {
            size_t bit = k * size_t(bits) + size_t(b);
            if ((code >> (bits - 1 - b)) & 1)
                out[bit >> 3] |= (unsigned char)(0x80 >> (bit & 7));
        }
    }
    return out;
}

std::vector<int> CodesMsbFirst(const std::vector<unsigned char>& stream, int bits, size_t count)
{
    std::vector<int> codes(count);
    for (size_t k = 0; k < count; ++k)
        for (int b = 0; b < bits; ++b) {
            size_t bit = k * size_t(bits) + size_t(b);
            codes[k] = (codes[k] << 1) | ((stream[bit >> 3] >> (7 - (bit & 7))) & 1);
        }
    return codes;
}

class G726AgainstFfmpeg : public ::testing::TestWithParam<int> {};

// Against ffmpeg for both packings it writes: most significant bit first ("adpcm_g726") decodes
// directly; the little-endian packing ("adpcm_g726le") carries the same codes, which decode
// identically once taken in stream order.
//
// ffmpeg does not follow the Recommendation bit for bit, so equality is pinned down through a
// second model decoder with two switchable roundings: with ffmpeg's roundings and output scaling
// it must reproduce ffmpeg sample for sample, and with the Recommendation's roundings and our
// scaling it must reproduce our decoder sample for sample. Everything else (tables, predictor,
// speed control, tone and transition detection) is therefore common to both decoders, and the
// only differences are the scale-factor mix rounding, the 40 kbit/s coefficient leak and what
// happens to reconstructed values beyond 14 bits.
TEST_P(G726AgainstFfmpeg, DiffersOnlyWhereTheRecommendationDoes)
{
    const int bits = GetParam();
    TempDir dir;
    for (const char* packing : {"g726", "g726le"}) {
        for (const Source& source : kSources) {
            const std::string tag = std::string(packing) + " " + source.name;
            const std::string coded = dir.Path(std::string("a.") + packing);
            const std::string ref = dir.Path(std::string("ref_") + packing + ".raw");
            ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", source.lavfi, "-c:a", std::string("adpcm_") + packing,
                                "-code_size", std::to_string(bits), "-f", packing, coded}));
            ASSERT_TRUE(Ffmpeg({"-f", packing, "-code_size", std::to_string(bits), "-sample_rate", "8000", "-i",
                                coded, "-f", "s16le", ref}));
            std::vector<unsigned char> stream = ReadBytes(coded);
            if (std::string(packing) == "g726le")
                stream = RepackToMsbFirst(stream, bits);
            const std::vector<short> expected = ReadS16LE(ref);
            ASSERT_GT(expected.size(), 15000u) << tag;

            G726DecWrapper dec;
            const int blockAlign = 2000 * bits / 8;
            ASSERT_EQ(dec.Open(G726Config(1, bits, blockAlign, false).data(), 18, nullptr), 1);
            Decoded got = DecodeStream(dec, G726Config(1, bits, blockAlign, false), stream, 1500);
            ASSERT_EQ(got.failed, 0);
            // ffmpeg decodes the trailing partial code only when it completes a sample.
            ASSERT_GE(got.samples.size(), expected.size()) << tag;

            const std::vector<int> codes = CodesMsbFirst(stream, bits, expected.size());
            G726Model recommendation(bits, G726Variant{});
            G726Model library(bits, G726Variant{.mixFloorsWholeSum = true, .leak40AsOtherRates = true});
            size_t beyond14Bits = 0, firstDifference = expected.size();
            double signal = 0, noise = 0;
            for (size_t i = 0; i < expected.size(); ++i) {
                const int sr = recommendation.Decode(codes[i]);
                const int libSr = library.Decode(codes[i]);
                ASSERT_EQ(expected[i], LibraryScale(libSr)) << tag << ": ffmpeg left the model at sample " << i;
                ASSERT_EQ(got.samples[i], PartScale(sr)) << tag << ": sample " << i;
                beyond14Bits += sr > 8191 || sr < -8192;
                const double d = double(got.samples[i]) - expected[i];
                if (d != 0 && firstDifference == expected.size())
                    firstDifference = i;
                signal += double(expected[i]) * expected[i];
                noise += d * d;
            }
            if (std::string(source.name) == "bursts") {
                EXPECT_GT(beyond14Bits, 0u) << tag << ": the output scaling went untested";
            }
            std::printf("%d bits %s: first difference from ffmpeg at %zu, SNR %.1f dB\n", bits, tag.c_str(),
                        firstDifference, 10 * std::log10(signal / std::max(noise, 1e-9)));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, G726AgainstFfmpeg, ::testing::Values(2, 3, 4, 5),
                         [](const auto& info) { return std::to_string(info.param * 8) + "kbps"; });

TEST(G726, ArbitraryCodesFollowTheRecommendationAtEveryRate)
{
    // Code sequences no encoder makes from sound reach what the fixtures above may not: random
    // codes, and long runs of the largest level of either sign between stretches of the smallest,
    // which drive the coefficients to their limits and the predictor's products beyond 15 bits.
    // They decode in runs of uneven length, so the state also has to carry from run to run.
    std::mt19937 random(726);
    for (int bits = 2; bits <= 5; ++bits) {
        const int largest = (1 << (bits - 1)) - 1;
        struct Kind {
            const char* name;
            std::function<short(size_t)> code;
        } kinds[] = {
            {"random", [&](size_t) { return short(random() % (1u << bits)); }},
            {"extremes",
             [&](size_t i) {
                 switch (i / 2500 % 4) {
                 case 0: return short(largest);
                 case 1: return short(largest + 1);  // the largest negative level
                 case 2: return short(i & 1 ? 0 : (1 << bits) - 1);
                 default: return short(random() % (1u << bits));
                 }
             }},
        };
        for (const Kind& kind : kinds) {
            std::vector<short> codes(60000);
            for (size_t i = 0; i < codes.size(); ++i)
                codes[i] = kind.code(i);
            std::vector<short> samples(codes.size());
            g726itu decoder(kLawLinear, 1);
            for (size_t at = 0, run = 1; at < codes.size(); at += run, run = run * 7 % 997 + 1) {
                run = std::min(run, codes.size() - at);
                decoder.Decode(codes.data() + at, samples.data() + at, int(run), short(bits));
            }
            G726Model model(bits, G726Variant{});
            for (size_t i = 0; i < codes.size(); ++i)
                ASSERT_EQ(samples[i], PartScale(model.Decode(codes[i])))
                    << bits << " bits, " << kind.name << " codes: sample " << i;
        }
    }
}

TEST(G726, StereoDecodesWholePairsWithOwnStatePerChannel)
{
    // Two different code sequences interleaved into one 3-bit stereo stream: each channel must
    // decode as it does alone, and a trailing left code without its right partner is left out.
    const int bits = 3;
    const size_t pairs = 4002;  // 6 x pairs + 3 bits leave one bit of padding in the last byte
    std::vector<short> left(pairs), right(pairs);
    for (size_t i = 0; i < pairs; ++i) {
        left[i] = short((i * 5 + i / 7) % 8);
        right[i] = short((i * 3 + i / 11 + 1) % 8);
    }
    std::vector<unsigned char> stream;
    unsigned acc = 0;
    int accBits = 0;
    auto put = [&](unsigned code) {
        acc = (acc << bits) | code;
        accBits += bits;
        while (accBits >= 8) {
            stream.push_back((unsigned char)(acc >> (accBits - 8)));
            accBits -= 8;
        }
    };
    for (size_t i = 0; i < pairs; ++i) {
        put(unsigned(left[i]));
        put(unsigned(right[i]));
    }
    put(5);  // unpaired left code
    ASSERT_EQ(accBits, 7);
    stream.push_back((unsigned char)(acc << 1));

    auto alone = [&](std::vector<short> codes) {
        g726itu s(kLawLinear, 1);
        s.Decode(codes.data(), codes.data(), int(codes.size()), bits);
        return codes;
    };
    std::vector<short> l = alone(left), r = alone(right);

    G726DecWrapper dec;
    auto cfg = G726Config(2, bits, 750, true);  // a little-endian record opens the same
    ASSERT_EQ(dec.Open(cfg.data(), 18, nullptr), 1);
    Decoded got = DecodeStream(dec, cfg, stream, 777);
    ASSERT_EQ(got.samples.size(), 2 * pairs);
    for (size_t i = 0; i < pairs; ++i) {
        ASSERT_EQ(got.samples[2 * i], l[i]) << i;
        ASSERT_EQ(got.samples[2 * i + 1], r[i]) << i;
    }
}

TEST(G726, CodesAreTakenMostSignificantBitFirst)
{
    // Decoding the byte 0x1F as a 4-bit stream equals decoding codes 1 then 15.
    auto decodeCodes = [](std::vector<short> codes) {
        g726itu s(kLawLinear, 1);
        std::vector<short> out(codes.size());
        s.Decode(codes.data(), out.data(), int(codes.size()), 4);
        return out;
    };
    G726DecWrapper dec;
    auto cfg = G726Config(1, 4, 1, false);
    ASSERT_EQ(dec.Open(cfg.data(), 18, nullptr), 1);
    Decoded got = DecodeStream(dec, cfg, std::vector<unsigned char>{0x1F, 0x1F, 0x1F, 0x1F});
    std::vector<short> expect = decodeCodes({1, 15, 1, 15, 1, 15, 1, 15});
    EXPECT_EQ(got.samples, expect);
}

TEST(G726, OutputSaturatesAtSixteenBits)
{
    // The largest code again and again drives the reconstructed signal past 14 bits.
    g726itu s(kLawLinear, 1);
    std::vector<short> codes(400, 15);  // 5-bit: 15 is the largest positive level
    s.Decode(codes.data(), codes.data(), 400, 5);
    EXPECT_EQ(*std::max_element(codes.begin(), codes.end()), 32767);
    g726itu n(kLawLinear, 1);
    std::vector<short> neg(400, 16);
    n.Decode(neg.data(), neg.data(), 400, 5);
    EXPECT_EQ(*std::min_element(neg.begin(), neg.end()), -32768);
}

TEST(G726, RefusesFormatsItCannotDecode)
{
    struct Row {
        int channels, bits, blockAlign;
    } rows[] = {{0, 4, 2000}, {1, 0, 2000}, {1, 4, 0}, {3, 4, 2000}, {1, 6, 2000}, {1, 1, 2000}};
    for (const Row& r : rows) {
        G726DecWrapper dec;
        auto cfg = G726Config(r.channels, r.bits, r.blockAlign, false);
        EXPECT_EQ(dec.Open(cfg.data(), 18, nullptr), 0) << r.channels << "/" << r.bits << "/" << r.blockAlign;
        GetAudioAU framer(65536);
        if (r.blockAlign != 0) {
            EXPECT_EQ(framer.Open(cfg.data(), 18, nullptr), 0);
        }
    }
    auto wrongTag = G726Config(1, 4, 2000, false);
    wrongTag[0] = 0x46;
    G726DecWrapper dec;
    EXPECT_EQ(dec.Open(wrongTag.data(), 18, nullptr), 0);
    EXPECT_EQ(dec.Open(wrongTag.data(), 17, nullptr), 0);

    G726DecWrapper none;
    none.DropDecoder();
    EXPECT_EQ(none.GetFrame(), -1);
    EXPECT_EQ(none.GetVoiceSelect(), -1);
}

} // namespace
