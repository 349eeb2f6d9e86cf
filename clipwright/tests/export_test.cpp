// The whole road: movies the layer opens (camera-like motion-JPEG AVI clips with PCM sound,
// stills) exported through ConvertMovieToFile and the component, read back with ffprobe and
// ffmpeg as independent oracles.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <csignal>
#include <iostream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "clipwright/src/OpenDMLExportComponent.h"
#include "files/Sidecar.h"
#include "clipwright/tests/support/TestSupport.h"
#include "quicktime/MovieCompositor.h"
#include "quicktime/MovieExport.h"
#include "quicktime/MovieFile.h"
#include "toolbox/FixMath.h"
#include "toolbox/MacErrors.h"
#include "toolbox/MacMemory.h"
#include "testing/support/FileSpecs.h"
#include "testing/support/MissingTool.h"
#include "testing/support/OwnMounts.h"

using namespace clipwright;
using namespace clipwright::test;

namespace {

inline constexpr OSErr kCancel = -2019;

struct ProgressLog {
    std::vector<short> messages;
    std::vector<double> values;
    double cancelAbove = 2;  // answer kCancel to the first update above this value
};

OSErr Record(Movie, short message, short operation, Fixed percent, long refcon) {
    auto* log = reinterpret_cast<ProgressLog*>(refcon);
    EXPECT_EQ(operation, 12);
    log->messages.push_back(message);
    log->values.push_back(Fix2X(percent));
    return message == movieProgressUpdatePercent && Fix2X(percent) > log->cancelAbove ? kCancel : noErr;
}

Movie OpenMovieAt(const std::string& path) {
    short ref = 0;
    if (OpenMovieFileAtPath(path.c_str(), &ref, 1))
        return nullptr;
    Movie m = nullptr;
    short id = 0;
    NewMovieFromFile(&m, ref, &id, nullptr, newMovieActive, nullptr);
    CloseMovieFile(ref);
    return m;
}

std::map<std::string, std::string> Probe(const std::string& path, const char* stream) {
    std::istringstream in(
        RunCommand({"ffprobe", "-v", "error", "-select_streams", stream, "-show_entries",
                    "stream=codec_name,width,height,r_frame_rate,nb_frames,sample_rate,channels", "-of",
                    "default=nw=1", path})
            .out);
    std::map<std::string, std::string> fields;
    std::string line;
    while (std::getline(in, line)) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos)
            fields[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return fields;
}

// The first video and the first sound stream's fields, read in one ffprobe run.
struct Streams {
    std::map<std::string, std::string> video, audio;
};
Streams ProbeBoth(const std::string& path) {
    std::istringstream in(RunCommand({"ffprobe", "-v", "error", "-show_entries",
                                      "stream=codec_type,codec_name,width,height,r_frame_rate,nb_frames,sample_rate,"
                                      "channels",
                                      "-of", "default", path})
                              .out);
    Streams streams;
    std::map<std::string, std::string> fields;
    bool seenVideo = false, seenAudio = false;
    for (std::string line; std::getline(in, line);) {
        if (line == "[STREAM]") {
            fields.clear();
        } else if (line == "[/STREAM]") {
            if (fields["codec_type"] == "video" && !seenVideo)
                streams.video = fields, seenVideo = true;
            else if (fields["codec_type"] == "audio" && !seenAudio)
                streams.audio = fields, seenAudio = true;
        } else if (const size_t eq = line.find('='); eq != std::string::npos) {
            fields[line.substr(0, eq)] = line.substr(eq + 1);
        }
    }
    return streams;
}

class ClipwrightExport : public ::testing::Test {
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

    // A camera-like clip: motion-JPEG video and 16-bit PCM sound, or a still.
    std::string MakeClip(const std::string& leaf, const std::string& video, bool sound,
                         double seconds = 2) {
        const std::string path = dir.Path(leaf);
        std::vector<std::string> args{"-f", "lavfi", "-i", video};
        if (sound)
            args.insert(args.end(), {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=22050", "-ac", "1",
                                     "-c:a", "pcm_s16le"});
        std::ostringstream length;
        length << seconds;
        args.insert(args.end(), {"-t", length.str(), "-c:v", "mjpeg", "-q:v", "3"});
        std::string log;
        EXPECT_TRUE(vardo::test::MakeWithFfmpeg(args, path, &log)) << log;
        return path;
    }

    void UseSettings(long width, long height, Fixed rate, UInt32 sampleRate, short bits,
                     short channels, bool keepAspect = false) {
        QTAtomContainer c = MakeSettings(width, height, rate, sampleRate, bits, channels);
        if (keepAspect) {
            QTAtom vide = QTFindChildByID(c, kParentAtomIsContainer, 'vide', 1, nullptr);
            const UInt8 one = 1;
            ASSERT_EQ(QTInsertChild(c, vide, 'KpAR', 1, 0, 1, const_cast<UInt8*>(&one), nullptr), noErr);
        }
        ASSERT_EQ(MovieExportSetSettingsFromAtomContainer(exporter, c), noErr);
        QTDisposeAtomContainer(c);
    }

public:
    OSErr ExportFrom(Movie movie, const std::string& out) { return Export(movie, out); }

protected:
    OSErr Export(Movie movie, const std::string& out, ProgressLog* log = nullptr) {
        if (log)
            MovieExportSetProgressProc(exporter, &Record, reinterpret_cast<long>(log));
        FSSpec spec = vardo::test::SpecOf(out);
        return ConvertMovieToFile(movie, nullptr, &spec, 'VfW ', 'TVOD', 0, nullptr, 0, exporter);
    }

    bool TempFolderEmpty() const {
        for (const auto& e : std::filesystem::recursive_directory_iterator(temp))
            if (e.is_regular_file())
                return false;
        return true;
    }

    static long ExpectedFrames(Movie movie, double fps) {
        return std::lround(double(GetMovieDuration(movie)) / GetMovieTimeScale(movie) * fps);
    }

    TempDir dir;
    std::string temp;
    ComponentInstance exporter = nullptr;
};

TEST_F(ClipwrightExport, CameraClipTakesTheSettingsSizeRateFrameCountAndSound) {
    const std::string clip = MakeClip("clip.avi", "testsrc=size=320x240:rate=15", true);
    Movie movie = OpenMovieAt(clip);
    ASSERT_NE(movie, nullptr);
    struct Case {
        long width, height;
        Fixed rate;
        double fps;
        UInt32 sampleRate;
        short bits, channels;
        const char* codec;
    } cases[] = {
        {640, 480, 30 << 16, 30, 22050, 16, 1, "pcm_s16le"},
        {320, 240, 15 << 16, 15, 44100, 16, 2, "pcm_s16le"},
        {160, 120, 10 << 16, 10, 11024, 8, 1, "pcm_u8"},
    };
    SetMovieTimeValue(movie, 7);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        UseSettings(c.width, c.height, c.rate, c.sampleRate, c.bits, c.channels);
        const std::string out = dir.Path("out.avi");
        ASSERT_EQ(Export(movie, out), noErr);
        Streams probed = ProbeBoth(out);
        auto& video = probed.video;
        EXPECT_EQ(video["codec_name"], "mjpeg");
        EXPECT_EQ(video["width"], std::to_string(c.width));
        EXPECT_EQ(video["height"], std::to_string(c.height));
        // The stream header keeps the rate as microseconds per frame (33333 / 1000000).
        const std::string rate = video["r_frame_rate"];
        const size_t slash = rate.find('/');
        ASSERT_NE(slash, std::string::npos) << rate;
        EXPECT_NEAR(std::stod(rate.substr(0, slash)) / std::stod(rate.substr(slash + 1)), c.fps, 1e-3);
        EXPECT_EQ(video["nb_frames"], std::to_string(ExpectedFrames(movie, c.fps)));
        auto& audio = probed.audio;
        EXPECT_EQ(audio["codec_name"], c.codec);
        EXPECT_EQ(audio["sample_rate"], std::to_string(c.sampleRate));
        EXPECT_EQ(audio["channels"], std::to_string(c.channels));
        // The tone survives: the decoded sound is far from silence.
        const CommandResult detect = RunCommand(
            {"ffmpeg", "-nostdin", "-v", "info", "-i", out, "-map", "0:a", "-af", "volumedetect", "-f", "null", "-"});
        const size_t at = detect.err.find("max_volume");
        const std::string level =
            at == std::string::npos ? std::string() : detect.err.substr(at, detect.err.find('\n', at) - at);
        EXPECT_NE(level.find("max_volume: -"), std::string::npos) << level;
        EXPECT_EQ(level.find("-91"), std::string::npos) << level;
    }
    EXPECT_TRUE(TempFolderEmpty());
    EXPECT_EQ(GetMovieTime(movie, nullptr), 7);  // the client's movie keeps its time
    DisposeMovie(movie);
}

TEST_F(ClipwrightExport, SeveralSoundTracksAreMixedIntoTheOneStream) {
    const std::string clip = MakeClip("m.avi", "testsrc=size=160x120:rate=15", true);
    const std::string dc = dir.Path("dc.wav");
    // A second track: a constant quarter of full scale at another rate.
    ASSERT_TRUE(vardo::test::MakeWithFfmpeg({"-f", "lavfi", "-i", "aevalsrc=0.25:s=11025", "-t", "2", "-c:a", "pcm_s16le"}, dc));
    Movie movie = OpenMovieAt(clip);
    Movie second = OpenMovieAt(dc);
    ASSERT_TRUE(movie && second);
    ASSERT_EQ(InsertMovieSegment(second, movie, 0, GetMovieDuration(second) * GetMovieTimeScale(movie) /
                                                       GetMovieTimeScale(second) - 1, 0), noErr);
    DisposeMovie(second);
    UseSettings(160, 120, 15 << 16, 22050, 16, 1);
    const std::string out = dir.Path("mixed.avi");
    ASSERT_EQ(Export(movie, out), noErr);
    RunCommand({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", out, "-map", "0:a", "-f", "s16le", dir.Path("m.raw")});
    const std::vector<UInt8> pcm = ReadBytes(dir.Path("m.raw"));
    ASSERT_GT(pcm.size(), 22050u * 2);
    // The tone averages out over the first second; the constant track stays.
    double sum = 0, peak = 0;
    for (size_t i = 0; i < 22050; ++i) {
        const double v = SInt16(UInt16(pcm[2 * i] | pcm[2 * i + 1] << 8));
        sum += v;
        peak = std::max(peak, std::fabs(v - 8192));
    }
    EXPECT_NEAR(sum / 22050, 8192, 200);
    EXPECT_GT(peak, 2000);  // and the tone is there on top of it
    DisposeMovie(movie);
}

// Sound of the shapes ffmpeg writes into AVI (extensible PCM for more than two channels, 24-
// and 32-bit integers, 32-bit float) exports; six channels fold into stereo with the centre
// and surrounds at -3 dB and no low frequencies; a format the layer cannot decode is silence.
TEST_F(ClipwrightExport, CommonSoundFormatsExportAndManyChannelsFoldIntoStereo) {
    struct Case {
        const char* what;
        const char* source;  // aevalsrc channels
        const char* layout;
        const char* codec;
        double left, right;
    } cases[] = {
        {"5.1 extensible", "0.1|0.2|0.3|0.4|0.05|0.15", "5.1", "pcm_s16le",
         0.1 + 0.70710678 * (0.3 + 0.05), 0.2 + 0.70710678 * (0.3 + 0.15)},
        {"24-bit", "0.25|-0.25", "stereo", "pcm_s24le", 0.25, -0.25},
        {"32-bit float", "0.25|-0.25", "stereo", "pcm_f32le", 0.25, -0.25},
        {"32-bit mono", "0.25", "mono", "pcm_s32le", 0.25, 0.25},
        {"not decoded", "0.25", "mono", "adpcm_ima_wav", 0, 0},
    };
    UseSettings(160, 120, 15 << 16, 22050, 16, 2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string clip = dir.Path("snd.avi");
        std::string made;
        ASSERT_TRUE(vardo::test::MakeWithFfmpeg({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=15", "-f", "lavfi", "-i",
                                                 std::string("aevalsrc=") + c.source + ":s=22050:c=" + c.layout, "-t",
                                                 "1", "-c:v", "mjpeg", "-c:a", c.codec},
                                                clip, &made))
            << made;
        Movie movie = OpenMovieAt(clip);
        ASSERT_NE(movie, nullptr);
        const std::string out = dir.Path("snd-out.avi");
        ASSERT_EQ(Export(movie, out), noErr);
        EXPECT_EQ(Probe(out, "a:0")["channels"], "2");
        RunCommand({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", out, "-map", "0:a", "-f", "s16le", dir.Path("s.raw")});
        const std::vector<UInt8> pcm = ReadBytes(dir.Path("s.raw"));
        ASSERT_GE(pcm.size(), 4u * 20000);
        double sum[2] = {0, 0};
        const size_t from = 2000, to = 20000;  // away from the resampler's edges
        for (size_t i = from; i < to; ++i)
            for (int ch = 0; ch < 2; ++ch)
                sum[ch] += SInt16(UInt16(pcm[4 * i + 2 * ch] | pcm[4 * i + 2 * ch + 1] << 8)) / 32768.0;
        EXPECT_NEAR(sum[0] / double(to - from), c.left, 0.01);
        EXPECT_NEAR(sum[1] / double(to - from), c.right, 0.01);
        DisposeMovie(movie);
    }
}

// Output frame k shows the source frame that starts at or before k / rate, worked out from
// exact times: the source's frames carry their number as brightness, read back with ffmpeg.
TEST_F(ClipwrightExport, FramesAreChosenAtExactTimes) {
    struct Case {
        const char* source;  // ffmpeg rate
        double sourceRate;
        Fixed rate;
        double outRate;
    } cases[] = {
        {"30000/1001", 30000.0 / 1001, kRate14_985, 15000.0 / 1001},
        {"30000/1001", 30000.0 / 1001, FixRatio(2997, 100), 29.97},
        {"30", 30, kRate15, 15},
        {"25", 25, kRate30, 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.source) + " -> " + std::to_string(c.outRate));
        const std::string clip = dir.Path("numbered.avi");
        std::string made;
        ASSERT_TRUE(vardo::test::MakeWithFfmpeg({"-f", "lavfi", "-i", std::string("color=black:size=64x48:rate=") + c.source,
                                                 "-vf", "geq=lum='20+N*7':cb=128:cr=128", "-frames:v", "30", "-c:v",
                                                 "mjpeg", "-q:v", "2"},
                                                clip, &made))
            << made;
        Movie movie = OpenMovieAt(clip);
        ASSERT_NE(movie, nullptr);
        UseSettings(160, 120, c.rate, 22050, 16, 1);
        const std::string out = dir.Path("numbered-out.avi");
        ASSERT_EQ(Export(movie, out), noErr);
        // Mean brightness of each decoded frame, at the output size for both files.
        auto means = [&](const std::string& avi) {
            RunCommand({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", avi, "-vf", "scale=160:120", "-f",
                        "rawvideo", "-pix_fmt", "gray", dir.Path("g.raw")});
            const std::vector<UInt8> gray = ReadBytes(dir.Path("g.raw"));
            std::vector<double> m;
            const size_t frameBytes = 160 * 120;
            for (size_t k = 0; (k + 1) * frameBytes <= gray.size(); ++k) {
                double sum = 0;
                for (size_t i = 0; i < frameBytes; ++i)
                    sum += gray[k * frameBytes + i];
                m.push_back(sum / frameBytes);
            }
            return m;
        };
        const std::vector<double> source = means(clip), output = means(out);
        ASSERT_EQ(source.size(), 30u);
        ASSERT_GE(output.size(), 10u);
        for (size_t k = 0; k < output.size(); ++k) {
            size_t shown = 0;
            for (size_t j = 1; j < source.size(); ++j)
                if (std::fabs(output[k] - source[j]) < std::fabs(output[k] - source[shown]))
                    shown = j;
            const size_t expected = std::min<size_t>(29, size_t(std::floor(double(k) / c.outRate * c.sourceRate + 1e-9)));
            EXPECT_EQ(shown, expected) << "output frame " << k;
        }
        DisposeMovie(movie);
    }
}

// The sound passes' temporary files live in the temporary folder whatever its depth: a
// folder path of 300 bytes once failed every export with sound (-37).
TEST_F(ClipwrightExport, DeepTemporaryFolderTakesTheSoundFiles) {
    std::string deep = temp;
    while (deep.size() < 300)
        deep += "/" + std::string(40, 'd');
    std::filesystem::create_directories(deep);
    ::setenv("TMPDIR", deep.c_str(), 1);
    const std::string clip = MakeClip("deep.avi", "testsrc=size=160x120:rate=15", true, 1);
    Movie movie = OpenMovieAt(clip);
    ASSERT_NE(movie, nullptr);
    UseSettings(160, 120, 15 << 16, 22050, 16, 1);
    const std::string out = dir.Path("deep-out.avi");
    EXPECT_EQ(Export(movie, out), noErr);
    EXPECT_EQ(Probe(out, "a:0")["codec_name"], "pcm_s16le");
    EXPECT_TRUE(TempFolderEmpty());
    DisposeMovie(movie);
}

TEST_F(ClipwrightExport, StillGetsASilentSoundStream) {
    const std::string png = dir.Path("still.png");
    ASSERT_TRUE(MakeTestPicture(png, 320, 240));
    Movie movie = OpenMovieAt(png);
    ASSERT_NE(movie, nullptr);
    ASSERT_GT(GetMovieDuration(movie), 0);
    UseSettings(320, 240, 15 << 16, 22050, 16, 1);
    const std::string out = dir.Path("still.avi");
    ASSERT_EQ(Export(movie, out), noErr);
    Streams probed = ProbeBoth(out);
    EXPECT_EQ(probed.video["nb_frames"], std::to_string(ExpectedFrames(movie, 15)));
    EXPECT_EQ(probed.audio["codec_name"], "pcm_s16le");
    const std::vector<UInt8> pcm = [&] {
        RunCommand({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", out, "-map", "0:a", "-f", "s16le", dir.Path("a.raw")});
        return ReadBytes(dir.Path("a.raw"));
    }();
    ASSERT_FALSE(pcm.empty());
    for (UInt8 b : pcm)
        ASSERT_EQ(b, 0);
    DisposeMovie(movie);
}

// Rows of the decoded export that are bright (the white picture) in the middle column.
std::vector<bool> BrightRows(const std::string& avi, const std::string& dir, int width, int height) {
    RunCommand({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", avi, "-frames:v", "1", "-f", "rawvideo", "-pix_fmt",
                "rgb24", dir + "/f.rgb"});
    const std::vector<UInt8> rgb = ReadBytes(dir + "/f.rgb");
    std::vector<bool> rows;
    if (rgb.size() != size_t(width) * height * 3)
        return rows;
    for (int y = 0; y < height; ++y)
        rows.push_back(rgb[(size_t(y) * width + width / 2) * 3] > 128);
    return rows;
}

TEST_F(ClipwrightExport, LetterboxingPutsThePictureBetweenEqualMargins) {
    const std::string wide = MakeClip("wide.avi", "color=white:size=640x360:rate=15", false, 1);
    const std::string four3 = MakeClip("four3.avi", "color=white:size=320x240:rate=15", false, 1);
    struct Case {
        const char* clip;
        long width, height;
        bool keep;
        int firstBright, lastBright;  // rows
    } cases[] = {
        {"wide.avi", 320, 240, true, 30, 209},    // 16:9 into 4:3: h = 180, m = 30
        {"wide.avi", 320, 240, false, 0, 239},    // stretched
        {"four3.avi", 240, 320, true, 70, 249},   // portrait: h = 180, m = 70
        {"four3.avi", 240, 320, false, 0, 319},   // portrait, stretched
        {"four3.avi", 640, 480, true, 0, 479},    // same shape: no margins
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.clip) + " " + std::to_string(c.width) + (c.keep ? " keep" : ""));
        Movie movie = OpenMovieAt(dir.Path(c.clip));
        ASSERT_NE(movie, nullptr);
        UseSettings(c.width, c.height, 15 << 16, 22050, 16, 1, c.keep);
        const std::string out = dir.Path("box.avi");
        ASSERT_EQ(Export(movie, out), noErr);
        const std::vector<bool> rows = BrightRows(out, dir.path(), int(c.width), int(c.height));
        ASSERT_EQ(rows.size(), size_t(c.height));
        // JPEG blurs a row at each edge; probe two rows inside and outside.
        for (int y = 0; y < int(c.height); ++y) {
            if (y < c.firstBright - 1 || y > c.lastBright + 1) {
                EXPECT_FALSE(rows[size_t(y)]) << y;
            } else if (y > c.firstBright + 1 && y < c.lastBright - 1) {
                EXPECT_TRUE(rows[size_t(y)]) << y;
            }
        }
        DisposeMovie(movie);
    }
}

TEST_F(ClipwrightExport, ProgressFoldsSoundPassesAndFrameLoopIntoOneBar) {
    const std::string withSound = MakeClip("s.avi", "testsrc=size=160x120:rate=15", true);
    const std::string silent = MakeClip("n.avi", "testsrc=size=160x120:rate=15", false);
    struct Case {
        const std::string* clip;
        double base;  // where the frame loop starts
    } cases[] = {{&silent, 0.0}, {&withSound, 0.2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.base);
        Movie movie = OpenMovieAt(*c.clip);
        ASSERT_NE(movie, nullptr);
        UseSettings(160, 120, 15 << 16, 22050, 16, 1);
        ProgressLog log;
        ASSERT_EQ(Export(movie, dir.Path("p.avi"), &log), noErr);
        ASSERT_GE(log.messages.size(), 3u);
        EXPECT_EQ(log.messages.front(), movieProgressOpen);
        EXPECT_EQ(log.values.front(), 0.0);
        EXPECT_EQ(log.messages.back(), movieProgressClose);
        EXPECT_EQ(log.values.back(), 1.0);
        const long n = ExpectedFrames(movie, 15);
        std::vector<double> frameLoop;
        double previous = 0;
        for (size_t i = 1; i + 1 < log.messages.size(); ++i) {
            ASSERT_EQ(log.messages[i], movieProgressUpdatePercent);
            EXPECT_GE(log.values[i], previous - 1e-4);
            previous = log.values[i];
            if (log.values[i] >= c.base + 1e-9) {
                frameLoop.push_back(log.values[i]);
            } else {
                EXPECT_LE(log.values[i], 0.19 + 1e-4);  // inner passes: a tenth of what is left, twice
            }
        }
        // The frame loop reports base + (1 - base) x k / n for the frames past each hundredth.
        ASSERT_FALSE(frameLoop.empty());
        EXPECT_NEAR(frameLoop.front(), c.base + (1 - c.base) * 1.0 / n, 1e-4);
        EXPECT_NEAR(frameLoop.back(), c.base + (1 - c.base) * double(n - 1) / n, 1e-4);
        for (double v : frameLoop) {
            const double k = (v - c.base) / (1 - c.base) * n;
            EXPECT_NEAR(k, std::round(k), 1e-2);
        }
        if (c.base > 0) {
            EXPECT_GT(log.values.size(), frameLoop.size() + 2);  // the sound passes reported too
        }
        DisposeMovie(movie);
    }
}

TEST_F(ClipwrightExport, CancelAnswersTheClientsValueAndLeavesNothingBehind) {
    const std::string clip = MakeClip("c.avi", "testsrc=size=160x120:rate=15", true);
    Movie movie = OpenMovieAt(clip);
    ASSERT_NE(movie, nullptr);
    UseSettings(160, 120, 15 << 16, 22050, 16, 1);
    for (double cancelAbove : {0.0, 0.5}) {  // inside the sound passes; inside the frame loop
        SCOPED_TRACE(cancelAbove);
        ProgressLog log;
        log.cancelAbove = cancelAbove;
        const std::string out = dir.Path("cancel.avi");
        EXPECT_EQ(Export(movie, out, &log), kCancel);
        EXPECT_FALSE(std::filesystem::exists(out));
        EXPECT_TRUE(TempFolderEmpty());
        EXPECT_EQ(log.messages.back(), movieProgressClose);
    }
    DisposeMovie(movie);
}

// Names of the entries of a folder, hidden ones included.
std::vector<std::string> Entries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Pauses the export (in a child process) once the frame loop is half done, after telling the
// parent through a pipe.
int gPauseSignal = -1;
OSErr PauseHalfWay(Movie, short message, short, Fixed percent, long) {
    if (message == movieProgressUpdatePercent && Fix2X(percent) > 0.5) {
        const char c = 'p';
        [[maybe_unused]] ssize_t n = ::write(gPauseSignal, &c, 1);
        for (;;)
            ::pause();
    }
    return noErr;
}

TEST_F(ClipwrightExport, ExistingOutputSurvivesCancelFailureAndKill) {
    const std::string clip = MakeClip("k.avi", "testsrc=size=320x240:rate=30", true);
    Movie movie = OpenMovieAt(clip);
    ASSERT_NE(movie, nullptr);
    UseSettings(320, 240, 30 << 16, 22050, 16, 1);
    std::vector<UInt8> old(100000);
    for (size_t i = 0; i < old.size(); ++i)
        old[i] = UInt8(i * 7);
    const std::string out = dir.Path("old.avi");
    const std::vector<std::string> before = [&] {
        WriteFile(out, old.data(), old.size());
        return Entries(dir.path());
    }();

    // Cancelled in the sound passes and in the frame loop.
    for (double cancelAbove : {0.0, 0.5}) {
        SCOPED_TRACE(cancelAbove);
        ProgressLog log;
        log.cancelAbove = cancelAbove;
        EXPECT_EQ(Export(movie, out, &log), kCancel);
        EXPECT_EQ(ReadBytes(out), old);
        EXPECT_EQ(Entries(dir.path()), before);  // no work file stays
        EXPECT_TRUE(TempFolderEmpty());
    }
    MovieExportSetProgressProc(exporter, nullptr, 0);

    // Killed half-way: the old file is whole, and an export into a new name leaves nothing
    // under that name (no empty file, no typed sidecar); the next export removes what the
    // dead ones left.
    const auto killHalfWay = [&](const std::string& into) {
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            gPauseSignal = fds[1];
            MovieExportSetProgressProc(exporter, &PauseHalfWay, 0);
            Export(movie, into);
            ::_exit(0);
        }
        char c = 0;
        ASSERT_EQ(::read(fds[0], &c, 1), 1);
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        ::close(fds[0]);
        ::close(fds[1]);
    };
    killHalfWay(out);
    EXPECT_EQ(ReadBytes(out), old);
    killHalfWay(dir.Path("new.avi"));
    EXPECT_FALSE(std::filesystem::exists(dir.Path("new.avi")));
    EXPECT_FALSE(std::filesystem::exists(dir.Path("._new.avi")));
    EXPECT_NE(Entries(dir.path()), before) << "the killed export left its work file";
    EXPECT_FALSE(TempFolderEmpty()) << "and its sound files";
    const std::string other = dir.Path("other.avi");
    ASSERT_EQ(Export(movie, other), noErr);
    std::vector<std::string> expected = before;
    expected.push_back("other.avi");
    if (!vardo::files::FolderKeepsFinderInfoInAttributes(dir.path()))
        expected.push_back("._other.avi");  // its Finder type and creator, else in an attribute
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Entries(dir.path()), expected);
    EXPECT_TRUE(TempFolderEmpty());

    // A finished export takes the old file's place.
    ASSERT_EQ(Export(movie, out), noErr);
    EXPECT_EQ(Probe(out, "v:0")["codec_name"], "mjpeg");
    EXPECT_EQ(Entries(dir.path()), expected);
    DisposeMovie(movie);
}

// An export into `folder` over an old file, in a child process (optionally under a file size
// limit) that fails: the old file stays byte for byte, with no work file beside it.
void ExpectFailedExportKeepsTheOldFile(ClipwrightExport& test, Movie movie, const std::string& folder,
                                       bool sizeLimit) {
    const std::vector<UInt8> old(300000, 0x5A);
    const std::string out = folder + "/old.avi";
    WriteFile(out, old.data(), old.size());
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (sizeLimit) {
            ::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{1000000, 1000000};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        const OSErr err = test.ExportFrom(movie, out);
        ::_exit(err == noErr ? 0 : err == fsDataTooBigErr ? 2 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1) << "the export failed";
    EXPECT_EQ(ReadBytes(out), old);
    EXPECT_EQ(Entries(folder), std::vector<std::string>{"old.avi"});
}

// A full disk: a 2 MiB file system that the export outgrows. The test runs again in mounts of
// its own, the small file system on the folder named by kFullDiskFolder, without capabilities
// (as any user may run it); that run exports into the folder.
constexpr const char* kFullDiskFolder = "CLIPWRIGHT_FULL_DISK_FOLDER";

TEST_F(ClipwrightExport, FullDiskKeepsTheOldFile) {
    if (const char* full = std::getenv(kFullDiskFolder)) {
        const std::string clip = MakeClip("big.avi", "testsrc=size=640x480:rate=30", false, 6);
        Movie movie = OpenMovieAt(clip);
        ASSERT_NE(movie, nullptr);
        UseSettings(640, 480, 30 << 16, 22050, 16, 1);
        ExpectFailedExportKeepsTheOldFile(*this, movie, full, false);
        DisposeMovie(movie);
        return;
    }
    const std::string folder = dir.Path("full");
    std::filesystem::create_directories(folder);
    if (const std::string why = vardo::test::NoMountsOfItsOwn(folder); !why.empty())
        VARDO_MISSING_TOOL() << why;
    std::string script = "mount -t tmpfs -o size=2m tmpfs \"$1\" && export " + std::string(kFullDiskFolder) +
                         "=\"$1\" && exec";
    for (const std::string& word : vardo::test::WithoutCapabilities())
        script += " " + word;
    script += " \"$0\" --gtest_filter=ClipwrightExport.FullDiskKeepsTheOldFile";
    const CommandResult run = RunCommand(
        vardo::test::InOwnMounts(script, {std::filesystem::read_symlink("/proc/self/exe").string(), folder}),
        std::chrono::seconds(240));
    ASSERT_TRUE(run.ok()) << run.out << run.err;
    EXPECT_NE(run.out.find("[  PASSED  ] 1 test."), std::string::npos) << "the run in its own mounts did not pass:\n"
                                                                        << run.out;
}

// The same without a mount: the process's file size limit cuts the export short.
TEST_F(ClipwrightExport, FileSizeLimitKeepsTheOldFile) {
    const std::string folder = dir.Path("limited");
    std::filesystem::create_directories(folder);
    const std::string clip = MakeClip("big.avi", "testsrc=size=640x480:rate=30", false, 6);
    Movie movie = OpenMovieAt(clip);
    ASSERT_NE(movie, nullptr);
    UseSettings(640, 480, 30 << 16, 22050, 16, 1);
    ExpectFailedExportKeepsTheOldFile(*this, movie, folder, true);
    DisposeMovie(movie);
}

TEST_F(ClipwrightExport, ArgumentChecks) {
    const std::string clip = MakeClip("a.avi", "testsrc=size=160x120:rate=15", false, 1);
    Movie movie = OpenMovieAt(clip);
    ASSERT_NE(movie, nullptr);
    UseSettings(160, 120, 15 << 16, 22050, 16, 1);
    const TimeValue d = GetMovieDuration(movie);
    const std::string out = dir.Path("args.avi");
    FSSpec spec = vardo::test::SpecOf(out);
    struct Case {
        TimeValue start, duration;
        bool oneTrack;
        OSErr result;
    } cases[] = {{0, d, false, noErr},       {0, d + 1, false, paramErr}, {1, d, false, paramErr},
                 {-1, 1, false, paramErr},   {0, 0, false, paramErr},     {0, d, true, paramErr},
                 {d / 2, d / 2, false, noErr}};
    for (const Case& c : cases) {
        Track only = c.oneTrack ? GetMovieIndTrack(movie, 1) : nullptr;
        EXPECT_EQ(MovieExportToFile(exporter, &spec, movie, only, c.start, c.duration), c.result)
            << c.start << " " << c.duration;
    }
    EXPECT_EQ(MovieExportToFile(exporter, nullptr, movie, nullptr, 0, d), paramErr);
    // An output that cannot be written is reported and left as it was.
    WriteFile(out, "mine", 4);
    std::filesystem::permissions(out, std::filesystem::perms::owner_read);
    if (::access(out.c_str(), W_OK) != 0) {  // not when running with rights over every file
        EXPECT_NE(MovieExportToFile(exporter, &spec, movie, nullptr, 0, d), noErr);
        EXPECT_EQ(ReadBytes(out).size(), 4u);
    }
    std::filesystem::permissions(out, std::filesystem::perms::owner_all);
    EXPECT_EQ(MovieExportToFile(exporter, &spec, nullptr, nullptr, 0, d), paramErr);
    DisposeMovie(movie);
}

} // namespace

// The frames are compressed on as many threads as there are cores; the file is the same byte
// for byte whatever their number (the 'IDIT' date aside, which tells the second of the
// export), also for a clip whose camera dropped a frame (an empty chunk the movie skips over),
// at a rate that repeats pictures, across a stretch where the movie shows nothing (the picture
// before stays) and over a sample that does not decode (the picture before stays). Samples
// that land whole on the frame are decoded by the workers, not by the movie. A cancel in the
// frame loop leaves nothing behind whatever the number of threads.
TEST_F(ClipwrightExport, TheFileIsTheSameOnEveryNumberOfThreads) {
    const std::string steady = MakeClip("steady.avi", "testsrc=size=320x240:rate=15", true);
    // The tenth frame's header turned progressive: the header reads, the scan then fails.
    const std::string damaged = dir.Path("damaged.avi");
    {
        std::vector<uint8_t> bytes = ReadBytes(steady);
        const uint8_t sof[] = {0xFF, 0xC0, 0x00, 0x11};
        auto at = bytes.begin();
        for (int n = 0; n < 10 && at != bytes.end(); ++n)
            at = std::search(n ? at + 1 : at, bytes.end(), std::begin(sof), std::end(sof));
        ASSERT_NE(at, bytes.end());
        at[1] = 0xC2;
        WriteFile(damaged, bytes.data(), bytes.size());
    }
    const std::string dropped = dir.Path("dropped.avi");
    std::string log;
    ASSERT_TRUE(vardo::test::MakeWithFfmpeg(
        {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=15", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=22050",
         "-ac", "1", "-c:a", "pcm_s16le", "-t", "2", "-vf", "select='not(eq(n\\,7))'", "-fps_mode", "passthrough",
         "-c:v", "mjpeg", "-q:v", "3"},
        dropped, &log))
        << log;
    struct Case {
        const std::string* clip;
        long width, height;
        Fixed rate;
        bool gap;  // nothing shown over the second third of a second
        bool workersDecode;
    } cases[] = {{&steady, 320, 240, 15 << 16, false, true},   {&dropped, 320, 240, 15 << 16, false, true},
                 {&dropped, 640, 480, 30 << 16, false, false}, {&steady, 320, 240, 30 << 16, true, true},
                 {&damaged, 320, 240, 15 << 16, false, true}};
    auto withoutDate = [](std::vector<uint8_t> file) {
        if (file.size() > 346)
            std::fill(file.begin() + 320, file.begin() + 346, uint8_t(0));
        return file;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(*c.clip + " " + std::to_string(c.width));
        Movie movie = OpenMovieAt(*c.clip);
        ASSERT_NE(movie, nullptr);
        if (c.gap) {
            Track video = GetMovieIndTrackType(movie, 1, VideoMediaType, movieTrackMediaType);
            const TimeScale scale = GetMovieTimeScale(movie);
            ASSERT_EQ(InsertEmptyTrackSegment(video, scale / 3, scale / 3), noErr);
        }
        UseSettings(c.width, c.height, c.rate, 22050, 16, 1);
        std::vector<uint8_t> one;
        for (const char* threads : {"1", "2", "5", "8"}) {
            ::setenv("CLIPWRIGHT_THREADS", threads, 1);
            const std::string out = dir.Path(std::string("t") + threads + ".avi");
            const unsigned long decoded = vardo::qt::compositor::DecodeCount();
            ASSERT_EQ(Export(movie, out), noErr) << threads;
            const unsigned long movieDecodes = vardo::qt::compositor::DecodeCount() - decoded;
            if (c.workersDecode && one.size())
                EXPECT_LT(movieDecodes, 10u) << threads;
            else
                EXPECT_GE(movieDecodes, 25u) << threads;
            std::vector<uint8_t> bytes = withoutDate(ReadBytes(out));
            if (one.empty())
                one = bytes;
            else
                EXPECT_TRUE(bytes == one) << threads << " threads: " << bytes.size() << " bytes against " << one.size();
        }
        DisposeMovie(movie);
    }
    Movie movie = OpenMovieAt(dropped);
    ASSERT_NE(movie, nullptr);
    for (const char* threads : {"1", "3", "8"}) {
        ::setenv("CLIPWRIGHT_THREADS", threads, 1);
        ProgressLog log;
        log.cancelAbove = 0.5;
        const std::string out = dir.Path("cancel.avi");
        EXPECT_EQ(Export(movie, out, &log), kCancel) << threads;
        EXPECT_FALSE(std::filesystem::exists(out)) << threads;
        EXPECT_TRUE(TempFolderEmpty());
    }
    ::unsetenv("CLIPWRIGHT_THREADS");
    DisposeMovie(movie);
}

// Sources of shapes a camera never writes, made by ffmpeg, exported at 320 x 240, 15 fps,
// 22050 Hz mono and read back: ffmpeg decodes the file without a complaint, its frame count
// follows the movie's duration and the sound stream is there, silent or not. The destination
// is the source itself in the last row: the export reads the old file while it writes the
// new one beside it, and only then takes its place.
TEST_F(ClipwrightExport, OutsideClipsExportToWholeFiles) {
    auto make = [&](const std::string& leaf, const std::string& video, std::vector<std::string> tail) {
        std::vector<std::string> args{"-f", "lavfi", "-i", video};
        args.insert(args.end(), tail.begin(), tail.end());
        std::string log;
        EXPECT_TRUE(vardo::test::MakeWithFfmpeg(args, dir.Path(leaf), &log)) << log;
        return dir.Path(leaf);
    };
    auto sine = [](int rate, std::vector<std::string> rest) {
        std::vector<std::string> args{"-f", "lavfi", "-i", "sine=sample_rate=" + std::to_string(rate)};
        args.insert(args.end(), rest.begin(), rest.end());
        return args;
    };
    struct Row {
        std::string what, source, out;
    } rows[] = {
        {"641x479", make("odd.avi", "testsrc=size=641x479:rate=15", sine(8000, {"-frames:v", "3", "-c:v", "mjpeg", "-c:a", "pcm_s16le"})), "a.avi"},
        {"2x2", make("tiny.avi", "testsrc=size=2x2:rate=15", sine(8000, {"-t", "0.5", "-c:v", "mjpeg", "-c:a", "pcm_s16le"})), "b.avi"},
        {"one frame", make("one.avi", "testsrc=size=64x48:rate=15", sine(8000, {"-frames:v", "1", "-c:v", "mjpeg", "-c:a", "pcm_s16le"})), "c.avi"},
        {"stereo 48 kHz", make("st48.avi", "testsrc=size=64x48:rate=30", sine(48000, {"-t", "0.5", "-c:v", "mjpeg", "-c:a", "pcm_s16le", "-ac", "2"})), "d.avi"},
        {"8-bit 44.1 kHz", make("u8.avi", "testsrc=size=64x48:rate=30", sine(44100, {"-t", "0.5", "-c:v", "mjpeg", "-c:a", "pcm_u8"})), "e.avi"},
        {"dropped frames", make("vfr.avi", "testsrc=size=64x48:rate=30,select='not(mod(n\\,3))'", sine(8000, {"-t", "1", "-c:v", "mjpeg", "-c:a", "pcm_s16le", "-fps_mode", "vfr"})), "f.avi"},
        {"no sound", make("silent.avi", "testsrc=size=64x48:rate=15", {"-t", "0.5", "-c:v", "mjpeg"}), "g.avi"},
        {"into its own source", make("self.avi", "testsrc=size=64x48:rate=15", sine(8000, {"-t", "0.5", "-c:v", "mjpeg", "-c:a", "pcm_s16le"})), "self.avi"},
    };
    UseSettings(320, 240, 15 << 16, 22050, 16, 1);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Movie movie = OpenMovieAt(r.source);
        ASSERT_NE(movie, nullptr);
        const long frames = ExpectedFrames(movie, 15);
        const std::string out = dir.Path(r.out);
        ASSERT_EQ(Export(movie, out), noErr);
        DisposeMovie(movie);
        const CommandResult decoded = RunCommand({"ffmpeg", "-nostdin", "-v", "error", "-i", out, "-f", "null", "-"});
        EXPECT_TRUE(decoded.ok() && decoded.err.empty()) << decoded.err;
        Streams probed = ProbeBoth(out);
        EXPECT_EQ(probed.video["width"] + "x" + probed.video["height"], "320x240");
        EXPECT_EQ(probed.video["nb_frames"], std::to_string(frames));
        EXPECT_EQ(probed.audio["sample_rate"], "22050");
        EXPECT_TRUE(TempFolderEmpty());
    }
}

// Cameras store motion-JPEG frames without Huffman tables, counting on the standard ones. A
// clip coded with the standard tables and its copy whose table segments are turned into
// comments (same sizes, so the index holds) export to the same pictures.
TEST_F(ClipwrightExport, FramesWithoutHuffmanTablesDecodeWithTheStandardOnes) {
    const std::string withTables = dir.Path("dht.avi");
    std::string made;
    ASSERT_TRUE(vardo::test::MakeWithFfmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=15", "-f", "lavfi", "-i",
                                             "sine=sample_rate=8000", "-t", "0.5", "-c:v", "mjpeg", "-huffman", "default",
                                             "-c:a", "pcm_s16le"},
                                            withTables, &made))
        << made;
    std::vector<UInt8> bytes = ReadBytes(withTables);
    int tables = 0;
    // 0xFF 0xC4 stands only in the frames' headers: coded data escapes every 0xFF.
    for (size_t i = 0; i + 1 < bytes.size(); ++i)
        if (bytes[i] == 0xFF && bytes[i + 1] == 0xC4)
            bytes[i + 1] = 0xFE, ++tables;
    ASSERT_EQ(tables, 8);
    const std::string without = dir.Path("nodht.avi");
    WriteFile(without, bytes.data(), bytes.size());
    UseSettings(320, 240, 15 << 16, 22050, 16, 1);
    std::vector<std::string> pictures[2];
    int i = 0;
    for (const std::string& source : {withTables, without}) {
        SCOPED_TRACE(source);
        Movie movie = OpenMovieAt(source);
        ASSERT_NE(movie, nullptr);
        const std::string out = dir.Path("out" + std::to_string(i) + ".avi");
        ASSERT_EQ(Export(movie, out), noErr);
        DisposeMovie(movie);
        const CommandResult sums =
            RunCommand({"ffmpeg", "-nostdin", "-v", "error", "-i", out, "-map", "0:v", "-f", "framemd5", "-"});
        std::istringstream lines(sums.out);
        for (std::string line; std::getline(lines, line);)
            if (!line.empty() && line[0] != '#')
                pictures[i].push_back(line);
        ++i;
    }
    ASSERT_EQ(pictures[0].size(), 8u);
    EXPECT_NE(pictures[0].front(), pictures[0].back()) << "the pattern moves: the pictures were decoded";
    EXPECT_EQ(pictures[1], pictures[0]);
}

// Two processes exporting into one name at once: each answers 0 and the name ends holding one
// of the two whole files, with no work file beside it.
TEST_F(ClipwrightExport, TwoProcessesExportingIntoOneNameLeaveAWholeFile) {
    const std::string clip = MakeClip("two.avi", "testsrc=size=320x240:rate=15", true, 1);
    Movie movie = OpenMovieAt(clip);
    ASSERT_NE(movie, nullptr);
    UseSettings(320, 240, 15 << 16, 22050, 16, 1);
    const long frames = ExpectedFrames(movie, 15);
    const std::string out = dir.Path("shared.avi");
    pid_t children[2];
    for (pid_t& child : children) {
        child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0)
            ::_exit(ExportFrom(movie, out) == noErr ? 0 : 1);
    }
    for (pid_t child : children) {
        int status = -1;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    DisposeMovie(movie);
    const CommandResult decoded = RunCommand({"ffmpeg", "-nostdin", "-v", "error", "-i", out, "-f", "null", "-"});
    EXPECT_TRUE(decoded.ok() && decoded.err.empty()) << decoded.err;
    EXPECT_EQ(Probe(out, "v:0")["nb_frames"], std::to_string(frames));
    std::vector<std::string> expected{"shared.avi", "tmp", "two.avi"};
    if (!vardo::files::FolderKeepsFinderInfoInAttributes(dir.path()))
        expected.insert(expected.begin(), "._shared.avi");
    EXPECT_EQ(Entries(dir.path()), expected);
    EXPECT_TRUE(TempFolderEmpty());
}
