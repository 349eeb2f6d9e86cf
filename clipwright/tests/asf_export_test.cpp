// Camera ASF clips (opened by the importer stand-in) exported through the component: their
// G.726 and Layer II sound is decoded by the component's own readers into the AVI's PCM,
// against ffmpeg's decode of the same files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "testing/clipwright/G726Model.h"
#include "clipwright/src/NormalizedMovie.h"
#include "clipwright/tests/support/TestSupport.h"
#include "quicktime/MovieExport.h"
#include "quicktime/MovieImport.h"
#include "toolbox/MacErrors.h"
#include "toolbox/MacMemory.h"
#include "testing/support/FileSpecs.h"

using namespace clipwright;
using namespace clipwright::test;

namespace {

struct Clip {
    const char* name;
    const char* codec;
    int bitrate, rate, channels;
};

const Clip kClips[] = {
    {"g726_16", "adpcm_g726", 16000, 8000, 1}, {"g726_24", "adpcm_g726", 24000, 8000, 1},
    {"g726_32", "adpcm_g726", 32000, 8000, 1}, {"g726_40", "adpcm_g726", 40000, 8000, 1},
    {"mp2", "mp2", 128000, 48000, 2},
};

void PrintTo(const Clip& c, std::ostream* os) { *os << c.name; }

std::vector<short> S16(const std::string& bytes) {
    std::vector<short> v(bytes.size() / 2);
    std::memcpy(v.data(), bytes.data(), v.size() * 2);
    return v;
}

class ASFExport : public ::testing::TestWithParam<Clip> {
protected:
    void SetUp() override {
        temp = dir.Path("tmp");
        std::filesystem::create_directories(temp);
        ::setenv("TMPDIR", temp.c_str(), 1);
        exporter = OpenDefaultComponent('spit', 'MJAV');
        ASSERT_NE(exporter, nullptr);
    }
    void TearDown() override {
        if (exporter)
            CloseComponent(exporter);
        ::unsetenv("TMPDIR");
    }
    std::string MakeASF(const Clip& c, double seconds) {
        std::string out = dir.Path(std::string(c.name) + ".asf");
        std::string log;
        EXPECT_TRUE(vardo::test::MakeWithFfmpeg(
            {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=15", "-f", "lavfi", "-i",
             "sine=frequency=440:beep_factor=4:sample_rate=" + std::to_string(c.rate), "-t", std::to_string(seconds),
             "-c:v", "mpeg4", "-q:v", "2", "-c:a", c.codec, "-b:a", std::to_string(c.bitrate), "-ac",
             std::to_string(c.channels)},
            out, &log))
            << log;
        return out;
    }
    OSErr Export(Movie movie, const std::string& out, const Clip& c, UInt32 quality = 0) {
        QTAtomContainer s = MakeSettings(320, 240, 15 << 16, 22050, 16, short(c.channels));
        if (quality) {
            // The spatial quality of the 'vide' settings, a big-endian word 10 bytes into 'sptl'.
            QTAtom vide = QTFindChildByIndex(s, kParentAtomIsContainer, 'vide', 1, nullptr);
            QTAtom sptl = QTFindChildByIndex(s, vide, 'sptl', 1, nullptr);
            UInt8 bytes[14] = {};
            EXPECT_EQ(QTCopyAtomDataToPtr(s, sptl, false, sizeof bytes, bytes, nullptr), noErr);
            for (int i = 0; i < 4; ++i)
                bytes[10 + i] = UInt8(quality >> (24 - 8 * i));
            EXPECT_EQ(QTSetAtomData(s, sptl, sizeof bytes, bytes), noErr);
        }
        EXPECT_EQ(MovieExportSetSettingsFromAtomContainer(exporter, s), noErr);
        QTDisposeAtomContainer(s);
        FSSpec spec = vardo::test::SpecOf(out);
        return ConvertMovieToFile(movie, nullptr, &spec, 'VfW ', 'TVOD', 0, nullptr, 0, exporter);
    }
    bool TempFolderEmpty() const {
        for (const auto& e : std::filesystem::recursive_directory_iterator(temp))
            if (e.is_regular_file()) {
                ADD_FAILURE() << "left behind: " << e.path() << " " << e.file_size();
                return false;
            }
        return true;
    }
    // The PCM of the normalised copy's sound track, interleaved host-order samples.
    static std::vector<short> NormalisedSound(Movie movie, Track* made = nullptr) {
        OpenDMLExportGlobalsRecord globals{};
        CNormalizedMovie normalized(movie, &globals);
        EXPECT_EQ(normalized.error(), noErr);
        Movie copy = normalized.GetMovie();
        EXPECT_NE(copy, movie);
        EXPECT_FALSE(CNormalizedMovie::hasMPEG4ASFAudio(copy));
        Track t = GetMovieIndTrackType(copy, 1, SoundMediaType, movieTrackMediaType);
        std::vector<short> pcm;
        if (!t)
            return pcm;
        if (made)
            *made = t;
        // Played through the track's edits, as the exporters read it.
        const TimeScale movieScale = GetMovieTimeScale(copy);
        Media m = GetTrackMedia(t);
        const TimeScale scale = GetMediaTimeScale(m);
        const TimeValue begin = TrackTimeToMediaTime(0, t);
        const TimeValue end = begin + TimeValue(double(GetTrackDuration(t)) * scale / movieScale + 0.5);
        Handle h = NewHandle(0);
        for (TimeValue at = begin; at < end;) {
            long size = 0, count = 0;
            TimeValue sampleTime = 0, duration = 0;
            if (GetMediaSample(m, h, 0, &size, at, &sampleTime, &duration, nullptr, nullptr,
                               std::min<long>(4096, end - at), &count, nullptr) || count <= 0)
                break;
            const size_t frames = size_t(count), skip = size_t(at - sampleTime);
            const size_t channels = size_t(size) / 2 / frames;
            const UInt8* p = reinterpret_cast<UInt8*>(*h);
            for (size_t i = skip * channels; i < frames * channels; ++i)
                pcm.push_back(short(p[2 * i] << 8 | p[2 * i + 1]));  // 'twos' is big-endian
            at = sampleTime + TimeValue(frames);
        }
        DisposeHandle(h);
        return pcm;
    }
    // Compares decoded sound with ffmpeg's decode of the ASF from `skip` samples on, at the
    // stream's own rate.
    static void ExpectSoundMatches(const std::vector<short>& ours, const std::string& asf,
                                   const Clip& c, size_t skip) {
        std::vector<short> theirs;
        const bool g726 = std::string(c.codec) != "mp2";
        if (g726) {
            // The Recommendation's arithmetic, by the independent model, over the stream's codes
            // as ffmpeg copies them out of the file.
            const std::string stream =
                RunCommand({"ffmpeg", "-nostdin", "-v", "error", "-i", asf, "-map", "0:a", "-c", "copy", "-f", "data", "-"}).out;
            const int bits = c.bitrate / c.rate;
            audiotest::G726Model model(bits, audiotest::G726Variant{});
            UInt32 acc = 0;
            int have = 0;
            for (unsigned char byte : stream) {
                acc = (acc << 8) | byte;
                have += 8;
                while (have >= bits) {
                    const int sr = model.Decode(int(acc >> (have - bits)) & ((1 << bits) - 1));
                    have -= bits;
                    theirs.push_back(sr > 8191 ? 32767 : sr < -8192 ? -32768 : short(sr * 4));
                }
            }
        } else {
            theirs = S16(RunCommand({"ffmpeg", "-nostdin", "-v", "error", "-i", asf, "-map", "0:a", "-f", "s16le", "-"}).out);
        }
        ASSERT_GT(theirs.size(), skip * size_t(c.channels));
        theirs.erase(theirs.begin(), theirs.begin() + long(skip) * c.channels);
        ASSERT_GT(ours.size(), 0u);
        const size_t n = std::min(ours.size(), theirs.size());
        EXPECT_LE(std::max(ours.size(), theirs.size()) - n, size_t(1152 * c.channels));
        double signal = 0, noise = 0;
        int maxErr = 0;
        for (size_t i = 0; i < n; ++i) {
            const int d = ours[i] - theirs[i];
            signal += double(theirs[i]) * theirs[i];
            noise += double(d) * d;
            maxErr = std::max(maxErr, std::abs(d));
        }
        const double snr = 10 * std::log10(signal / std::max(noise, 1e-9));
        std::printf("%s: %zu samples (ffmpeg %zu), SNR %.1f dB, max error %d\n", c.name,
                    ours.size(), theirs.size(), snr, maxErr);
        if (g726)
            EXPECT_EQ(maxErr, 0) << "G.726 by the Recommendation's arithmetic";
        else
            EXPECT_LE(maxErr, 1) << "Layer II against ffmpeg";
    }

    TempDir dir;
    std::string temp;
    ComponentInstance exporter = nullptr;
};

TEST_P(ASFExport, SoundDecodesIntoTheAVIAndNothingTemporaryStays) {
    const Clip& c = GetParam();
    std::string asf = MakeASF(c, 2);
    Movie movie = nullptr;
    ASSERT_EQ(vardo::qt::movieimport::ImportFileAsMovie(asf.c_str(), 0, &movie), noErr);
    ASSERT_TRUE(CNormalizedMovie::hasMPEG4ASFAudio(movie));
    ExpectSoundMatches(NormalisedSound(movie), asf, c, 0);
    EXPECT_TRUE(TempFolderEmpty());
    std::string avi = dir.Path("out.avi");
    ASSERT_EQ(Export(movie, avi, c), noErr);
    EXPECT_TRUE(TempFolderEmpty());
    EXPECT_TRUE(std::filesystem::is_empty(temp)) << "not even the temporary-items folder stays";
    // The AVI holds the movie's whole duration of sound in the settings' format.
    const std::string probe = RunCommand({"ffprobe", "-v", "error", "-select_streams", "a", "-show_entries",
                                          "stream=sample_rate,channels,codec_name", "-of", "csv=p=0", avi})
                                  .out;
    EXPECT_EQ(probe, "pcm_s16le,22050," + std::to_string(c.channels) + "\n");
    // The source keeps its own ASF sound track.
    EXPECT_TRUE(CNormalizedMovie::hasMPEG4ASFAudio(movie));
    DisposeMovie(movie);
}

INSTANTIATE_TEST_SUITE_P(Clips, ASFExport, ::testing::ValuesIn(kClips),
                         [](const auto& info) { return std::string(info.param.name); });

class ASFExportEdits : public ASFExport {};

TEST_F(ASFExportEdits, TrimmedTrackKeepsItsEdit) {
    const Clip& c = kClips[2];
    std::string asf = MakeASF(c, 3);
    Movie movie = nullptr;
    ASSERT_EQ(vardo::qt::movieimport::ImportFileAsMovie(asf.c_str(), 0, &movie), noErr);
    // Cut the first second: every track's edit now starts one second into its media.
    ASSERT_EQ(DeleteMovieSegment(movie, 0, GetMovieTimeScale(movie)), noErr);
    ExpectSoundMatches(NormalisedSound(movie), asf, c, size_t(c.rate));
    EXPECT_TRUE(TempFolderEmpty());
    DisposeMovie(movie);
}

// The luma plane of every frame of a file as ffmpeg decodes it, on the full range: the ASF's
// MPEG-4 frames are 4:2:0 of limited range, the AVI's motion-JPEG frames 4:2:2 of full range.
std::vector<std::vector<double>> Luma(const std::string& path, size_t pixels, bool limited) {
    const std::string yuv = RunCommand({"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-map", "0:v",
                                        "-fps_mode", "passthrough", "-f", "rawvideo", "-"})
                                .out;
    const size_t frameBytes = limited ? pixels * 3 / 2 : pixels * 2;
    std::vector<std::vector<double>> frames;
    for (size_t at = 0; at + frameBytes <= yuv.size(); at += frameBytes) {
        std::vector<double> y(pixels);
        for (size_t i = 0; i < pixels; ++i) {
            const double v = static_cast<unsigned char>(yuv[at + i]);
            y[i] = limited ? (v - 16) * 255.0 / 219.0 : v;
        }
        frames.push_back(std::move(y));
    }
    return frames;
}

double PSNR(const std::vector<double>& a, const std::vector<double>& b) {
    double noise = 0;
    for (size_t i = 0; i < a.size(); ++i)
        noise += (a[i] - b[i]) * (a[i] - b[i]);
    noise /= double(a.size());
    return noise == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / noise);
}

// The 'vASF' pictures are drawn through the importer stand-in's decompressor into the AVI's
// motion-JPEG frames: each frame matches ffmpeg's decode of the ASF frame presented at that
// time, the last whose presentation time (whole milliseconds in the file) is at or before it.
TEST_F(ASFExportEdits, PicturesMatchFFmpegsDecode) {
    const Clip& c = kClips[2];
    std::string asf = MakeASF(c, 2);
    Movie movie = nullptr;
    ASSERT_EQ(vardo::qt::movieimport::ImportFileAsMovie(asf.c_str(), 0, &movie), noErr);
    std::string avi = dir.Path("pictures.avi");
    ASSERT_EQ(Export(movie, avi, c, 0x3FF), noErr);
    DisposeMovie(movie);
    ASSERT_EQ(vardo::test::FfprobeValue(asf, "v:0", "stream=pix_fmt"), "yuv420p");
    ASSERT_EQ(vardo::test::FfprobeValue(avi, "v:0", "stream=pix_fmt"), "yuvj422p");
    const auto ours = Luma(avi, 320 * 240, false);
    const auto theirs = Luma(asf, 320 * 240, true);
    ASSERT_GE(theirs.size(), 28u);
    // As many frames as the clip has (a movie in the file's milliseconds exported whole).
    ASSERT_GE(ours.size(), theirs.size() - 1);
    ASSERT_LE(ours.size(), theirs.size() + 1);
    std::vector<long> pts;
    for (const std::string& line : vardo::test::FfprobeLines(asf, "packet=pts", "v:0"))
        pts.push_back(std::stol(line));
    ASSERT_EQ(pts.size(), theirs.size());
    double worst = 99;
    for (size_t i = 0; i < ours.size(); ++i) {
        size_t k = 0;
        while (k + 1 < pts.size() && (pts[k + 1] - pts[0]) * 15 <= long(i) * 1000)
            ++k;
        worst = std::min(worst, PSNR(ours[i], theirs[k]));
    }
    std::printf("%zu frames, lowest PSNR %.1f dB\n", ours.size(), worst);
    EXPECT_GT(worst, 40.0);
}

TEST_F(ASFExportEdits, FileDamagedAfterOpeningFailsWithoutLeftovers) {
    const Clip& c = kClips[4];
    std::string asf = MakeASF(c, 1);
    Movie movie = nullptr;
    ASSERT_EQ(vardo::qt::movieimport::ImportFileAsMovie(asf.c_str(), 0, &movie), noErr);
    // The file is cut down to its header in place.
    ASSERT_EQ(::truncate(asf.c_str(), 600), 0);
    std::string avi = dir.Path("bad.avi");
    EXPECT_NE(Export(movie, avi, c), noErr);
    EXPECT_TRUE(TempFolderEmpty());
    EXPECT_FALSE(std::filesystem::exists(avi) && std::filesystem::file_size(avi) > 0);
    DisposeMovie(movie);
}

// Reads a whole file; writes bytes back in place (the movie keeps referring to the file).
std::vector<unsigned char> Bytes(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    std::vector<unsigned char> b;
    if (!f)
        return b;
    unsigned char chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0)
        b.insert(b.end(), chunk, chunk + n);
    std::fclose(f);
    return b;
}
void Patch(const std::string& path, size_t at, const std::vector<unsigned char>& bytes) {
    int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), off_t(at)), ssize_t(bytes.size()));
    ::close(fd);
}

// A G.726 stream whose header declares blocks of no bytes is refused, not divided by.
TEST_F(ASFExportEdits, BlockAlignOfZeroIsRefused) {
    const Clip& c = kClips[2];
    std::string asf = MakeASF(c, 1);
    const auto b = Bytes(asf);
    // The stream's WAVEFORMATEX: tag 0x0045, 1 channel, 8000 Hz, bytes per second, block align.
    const unsigned char wfx[] = {0x45, 0x00, 0x01, 0x00, 0x40, 0x1F, 0x00, 0x00};
    auto at = std::search(b.begin(), b.end(), std::begin(wfx), std::end(wfx));
    ASSERT_NE(at, b.end());
    Movie movie = nullptr;
    ASSERT_EQ(vardo::qt::movieimport::ImportFileAsMovie(asf.c_str(), 0, &movie), noErr);
    Patch(asf, size_t(at - b.begin()) + 12, {0, 0});
    {
        OpenDMLExportGlobalsRecord globals{};
        CNormalizedMovie normalized(movie, &globals);
        EXPECT_NE(normalized.error(), noErr);
    }
    EXPECT_TRUE(TempFolderEmpty());
    std::string avi = dir.Path("zero.avi");
    EXPECT_NE(Export(movie, avi, c), noErr);
    EXPECT_TRUE(TempFolderEmpty());
    EXPECT_FALSE(std::filesystem::exists(avi) && std::filesystem::file_size(avi) > 0);
    DisposeMovie(movie);
}

// Layer II frames whose headers are damaged: the framer finds no frame where one must start,
// the rest of that sample is dropped and the next decodes afresh; every sample still lasts
// its declared length (silence where nothing was decoded).
TEST_F(ASFExportEdits, StuckFramerDropsTheRestOfItsSampleAndGoesOn) {
    const Clip& c = kClips[4];
    std::string asf = MakeASF(c, 2);
    Movie movie = nullptr;
    ASSERT_EQ(vardo::qt::movieimport::ImportFileAsMovie(asf.c_str(), 0, &movie), noErr);
    const std::vector<short> clean = NormalisedSound(movie);
    ASSERT_GT(clean.size(), 0u);
    // Frame headers (MPEG-1 Layer II without CRC, 128 kbit/s, 48 kHz) after the ASF header.
    const auto b = Bytes(asf);
    std::vector<size_t> headers;
    for (size_t i = 1024; i + 3 < b.size(); ++i)
        if (b[i] == 0xFF && b[i + 1] == 0xFD && (b[i + 2] & 0xFC) == 0x84)
            headers.push_back(i);
    ASSERT_GT(headers.size(), 20u);
    for (size_t k : {size_t(5), size_t(6), size_t(15)})
        Patch(asf, headers[k], {0x12, 0x34, 0x56, 0x78});
    const long before = CNormalizedMovie::droppedSampleCount();
    const std::vector<short> damaged = NormalisedSound(movie);
    EXPECT_GT(CNormalizedMovie::droppedSampleCount(), before);
    EXPECT_EQ(damaged.size(), clean.size());
    // The damage stays local: most of the sound decodes as before.
    size_t same = 0;
    for (size_t i = 0; i < std::min(damaged.size(), clean.size()); ++i)
        same += damaged[i] == clean[i];
    EXPECT_GT(same, clean.size() / 2);
    EXPECT_TRUE(TempFolderEmpty());
    DisposeMovie(movie);
}

} // namespace
