// The WAVE exporter through ConvertMovieToFile: header, formats, mixing of tracks with
// their volumes and rates, progress and cancel; ffprobe reads the files independently.
#include "testing/support/FileSpecs.h"
#include "testing/support/TestSupport.h"
#include "quicktime/MovieExport.h"
#include "quicktime/MovieFile.h"
#include "quicktime/WaveExport.h"

#include "toolbox/Endian.h"
#include "toolbox/MacErrors.h"
#include "toolbox/MacMemory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace {

// Runs the WAVE exporter over movies made from generated sound files and checks the bytes,
// progress calls and errors that come back. The fixture lays two constant sounds over each other,
// so an expected sample is simple arithmetic. Export sets up an exporter and converts whatever the
// movie member holds, so a test that needs another source disposes of that movie and puts its own
// there first. Output is read back whole by ReadAll, which gives an empty vector if the file
// cannot be opened.
std::vector<UInt8> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<UInt8>(std::istreambuf_iterator<char>(in), {});
}

// A mono 16-bit WAVE file of a constant value.
void WriteConstantWave(const std::string& path, UInt32 rate, UInt32 frames, SInt16 value) {
    std::vector<UInt8> bytes(vardo::qt::waveexport::kWaveHeaderSize + frames * 2);
    vardo::qt::waveexport::MakeWaveHeader(rate, 1, 16, frames * 2, bytes.data());
    for (UInt32 i = 0; i < frames; ++i)
        endian::WriteLE16(&bytes[vardo::qt::waveexport::kWaveHeaderSize + 2 * i], UInt16(value));
    // The stream is a temporary, closed at the end of this statement, so the file is complete when
    // a caller opens it as a movie.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<char*>(bytes.data()), long(bytes.size()));
}

// Gives nullptr when the file cannot be opened or holds no usable movie. The file reference is
// closed here; the movie belongs to the caller.
Movie OpenMovie(const std::string& path) {
    short ref = 0;
    if (OpenMovieFileAtPath(path.c_str(), &ref, 1)) return nullptr;
    Movie m = nullptr;
    short id = 0;
    NewMovieFromFile(&m, ref, &id, nullptr, newMovieActive, nullptr);
    CloseMovieFile(ref);
    return m;
}

// What a progress procedure saw, and when it should ask to stop. The two vectors run in parallel:
// percents[i] came with messages[i].
struct Progress {
    std::vector<short> messages;
    std::vector<Fixed> percents;
    // How many percent updates to let pass before cancelling: 0 stops at the first, 2 at the
    // third, and a negative value never stops.
    int cancelAtUpdate = -1;
    bool cancelAtOpen = false;
};

// refcon carries the address of the test's Progress, which must therefore outlive the export.
OSErr RecordProgress(Movie, short message, short op, Fixed percent, long refcon) {
    auto* p = reinterpret_cast<Progress*>(refcon);
    EXPECT_EQ(op, progressOpExportMovie);
    p->messages.push_back(message);
    p->percents.push_back(percent);
    if (message == movieProgressOpen && p->cancelAtOpen)
        return userCanceledErr;
    // The decrement runs only on updates and only while the count is not negative. From 0 it falls
    // to -1 and cancels; after that the first test fails, so cancelling happens once.
    if (message == movieProgressUpdatePercent && p->cancelAtUpdate >= 0 &&
        --p->cancelAtUpdate < 0)
        return userCanceledErr;
    return noErr;
}

// SIGKILL cannot be caught, so no cleanup code of the exporter gets to run. Use it only in a
// forked child.
OSErr KillAtFirstUpdate(Movie, short message, short, Fixed, long) {
    if (message == movieProgressUpdatePercent)
        ::raise(SIGKILL);
    return noErr;
}

class WaveExport : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(temp.path().empty());
        dir = temp.path();
        // Track A: 22050 Hz, 0.25 full scale, full volume. Track B: 11025 Hz, 0.5, half volume.
        WriteConstantWave(dir + "/a.wav", 22050, 22050 * 2, 8192);
        WriteConstantWave(dir + "/b.wav", 11025, 11025 * 2, 16384);
        movie = OpenMovie(dir + "/a.wav");
        ASSERT_NE(movie, nullptr);
        Movie b = OpenMovie(dir + "/b.wav");
        ASSERT_NE(b, nullptr);
        // Inserted at time 0, so both sounds play together for their two seconds instead of one
        // after the other. The track count below confirms that b's sound got a track of its own.
        ASSERT_EQ(InsertMovieSegment(b, movie, 0, GetMovieDuration(b), 0), noErr);
        DisposeMovie(b);
        ASSERT_EQ(GetMovieTrackCount(movie), 2);
        // 0x80 is half volume in 8.8 fixed point; track 2 is the one that came from b.wav.
        SetTrackVolume(GetMovieIndTrack(movie, 2), 0x80);
    }
    void TearDown() override {
        if (movie) DisposeMovie(movie);
    }
    FSSpec Spec(const std::string& leaf) { return vardo::test::SpecOf(dir + "/" + leaf); }
    // Returns the first error from setting the format or converting, and releases the exporter and
    // description on both paths. A refused format is also a test failure here, while a conversion
    // error is left for the caller to judge.
    OSErr Export(const std::string& leaf, OSType format, UInt32 rate, short bits, short channels) {
        vardo::qt::waveexport::RegisterWaveExporter();
        ComponentInstance exporter = OpenDefaultComponent(MovieExportType, 'WAVE');
        EXPECT_NE(exporter, nullptr);
        if (!exporter) return cantFindHandler;
        Handle desc = NewHandleClear(sizeof(SoundDescription));
        SoundDescription sd{};
        sd.descSize = sizeof sd;
        sd.dataFormat = format;
        sd.numChannels = channels;
        sd.sampleSize = bits;
        // Unsigned 16.16 fixed point: 44100 << 16 sets the top bit, which a signed Fixed would
        // read as negative.
        sd.sampleRate = UnsignedFixed(rate) << 16;
        std::memcpy(*desc, &sd, sizeof sd);
        OSErr err = OSErr(MovieExportSetSampleDescription(exporter, desc, SoundMediaType));
        EXPECT_EQ(err, noErr);
        FSSpec out = Spec(leaf);
        if (!err) err = ConvertMovieToFile(movie, nullptr, &out, 'WAVE', 'TVOD', 0, nullptr, 0, exporter);
        CloseComponent(exporter);
        DisposeHandle(desc);
        return err;
    }
    vardo::test::TempFolder temp;
    std::string dir;
    Movie movie = nullptr;
};

TEST_F(WaveExport, MixesTracksWithVolumesAndRatesInEachFormat) {
    // Covers the movie's own rate, a higher rate in stereo, and a lower rate in unsigned 8-bit
    // samples.
    struct Case {
        OSType format;
        UInt32 rate;
        short bits, channels;
        const char* codec;
    } cases[] = {
        {'sowt', 22050, 16, 1, "pcm_s16le"},
        {'sowt', 44100, 16, 2, "pcm_s16le"},
        {'raw ', 11024, 8, 1, "pcm_u8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        const std::string path = dir + "/out.wav";
        ASSERT_EQ(Export("out.wav", c.format, c.rate, c.bits, c.channels), noErr);
        const std::vector<UInt8> bytes = ReadAll(path);
        ASSERT_GE(bytes.size(), 44u);
        // In the 44-byte header the size of the data chunk is the last field, at offset 40.
        const UInt32 dataBytes = endian::ReadLE32(&bytes[40]);
        EXPECT_EQ(bytes.size(), 44u + dataBytes);
        // Bytes per frame: 16-bit stereo gives 16 / 8 * 2 = 4.
        const UInt32 block = UInt32(c.bits / 8 * c.channels);
        EXPECT_EQ(dataBytes / block, 2 * c.rate);  // two seconds
        const std::string probe =
            vardo::test::RunCommand({"ffprobe", "-v", "error", "-show_entries", "stream=codec_name,sample_rate,channels",
                                     "-of", "csv=p=0", path})
                .out;
        EXPECT_EQ(probe, std::string(c.codec) + "," + std::to_string(c.rate) + "," +
                             std::to_string(c.channels) + "\n");
        // 0.25 at full volume + 0.5 at half volume: 0.5 full scale, away from the filter's edges.
        for (UInt32 frame : {c.rate / 2, c.rate, c.rate * 3 / 2}) {
            for (short ch = 0; ch < c.channels; ++ch) {
                const size_t at = 44 + size_t(frame) * block + size_t(ch) * (c.bits / 8);
                // 8192 + 16384 / 2 = 16384. In unsigned 8-bit, silence is 128, so half of full
                // scale is 128 + 64 = 192.
                if (c.bits == 16)
                    EXPECT_NEAR(SInt16(endian::ReadLE16(&bytes[at])), 16384, 8) << frame;
                else
                    EXPECT_NEAR(int(bytes[at]), 192, 1) << frame;
            }
        }
    }
}

TEST_F(WaveExport, MovieVolumeAndDisabledTracksCount) {
    SetMovieVolume(movie, 0x80);
    // If the disabled track still counted, it would add 8192 / 2 = 4096 and double the expected
    // value.
    SetTrackEnabled(GetMovieIndTrack(movie, 1), false);
    ASSERT_EQ(Export("v.wav", 'sowt', 22050, 16, 1), noErr);
    const std::vector<UInt8> bytes = ReadAll(dir + "/v.wav");
    // Makes sure that the sample one second in, read below, exists.
    ASSERT_GT(bytes.size(), 44u + 22050 * 2);
    // Only track B: 0.5 x half track volume x half movie volume.
    EXPECT_NEAR(SInt16(endian::ReadLE16(&bytes[44 + 22050 * 2])), 4096, 8);
}

TEST_F(WaveExport, EditsPlaceTheSoundWhereTheyStartAndGapsStaySilent) {
    DisposeMovie(movie);
    movie = OpenMovie(dir + "/a.wav");
    ASSERT_NE(movie, nullptr);
    const TimeScale S = GetMovieTimeScale(movie);
    // Half a second of nothing in front, and the second second cut out.
    ASSERT_EQ(DeleteMovieSegment(movie, S, S / 2), noErr);
    // Comes after the deletion because it shifts everything later by half a second; done first,
    // the deletion would hit other sound.
    ASSERT_EQ(InsertEmptyMovieSegment(movie, 0, S / 2), noErr);
    ASSERT_EQ(Export("e.wav", 'sowt', 22050, 16, 1), noErr);
    const std::vector<UInt8> bytes = ReadAll(dir + "/e.wav");
    ASSERT_EQ(bytes.size(), 44u + 2u * 22050 * 2);  // 0.5 + 1 + 0.5 seconds
    auto sample = [&](size_t frame) { return SInt16(endian::ReadLE16(&bytes[44 + 2 * frame])); };
    // Half a second is 11025 frames, so 11024 is the last silent frame and 11025 the first with
    // sound.
    EXPECT_EQ(sample(0), 0);
    EXPECT_EQ(sample(11024), 0);
    // Exact, because a single track at full volume and at its own rate needs neither mixing nor
    // rate conversion.
    EXPECT_EQ(sample(11025), 8192);
    EXPECT_EQ(sample(44099), 8192);
}

TEST_F(WaveExport, ProgressRunsOpenUpdatesCloseAndCancelLeavesNoFile) {
    Progress p;
    SetMovieProgressProc(movie, &RecordProgress, reinterpret_cast<long>(&p));
    ASSERT_EQ(Export("p.wav", 'sowt', 22050, 16, 1), noErr);
    ASSERT_GE(p.messages.size(), 3u);
    EXPECT_EQ(p.messages.front(), movieProgressOpen);
    EXPECT_EQ(p.messages.back(), movieProgressClose);
    Fixed last = 0;
    // Leaves out the first and last messages, which were checked above as open and close;
    // everything between must be an update whose percentage does not fall.
    for (size_t i = 1; i + 1 < p.messages.size(); ++i) {
        EXPECT_EQ(p.messages[i], movieProgressUpdatePercent);
        EXPECT_GE(p.percents[i], last);
        last = p.percents[i];
    }
    // 0x10000 is 1.0 in fixed point, so the final update reports completion.
    EXPECT_EQ(last, 0x10000);

    Progress cancel;
    cancel.cancelAtUpdate = 0;
    SetMovieProgressProc(movie, &RecordProgress, reinterpret_cast<long>(&cancel));
    EXPECT_EQ(Export("c.wav", 'sowt', 22050, 16, 1), userCanceledErr);
    EXPECT_FALSE(std::filesystem::exists(dir + "/c.wav"));
    // Even a cancelled export sends the close message, so a progress window can be taken down.
    EXPECT_EQ(cancel.messages.back(), movieProgressClose);

    // A stop answered to the open message ends the export before any sound is written.
    Progress atOpen;
    atOpen.cancelAtOpen = true;
    SetMovieProgressProc(movie, &RecordProgress, reinterpret_cast<long>(&atOpen));
    EXPECT_EQ(Export("o.wav", 'sowt', 22050, 16, 1), userCanceledErr);
    EXPECT_FALSE(std::filesystem::exists(dir + "/o.wav"));
    EXPECT_EQ(atOpen.messages, (std::vector<short>{movieProgressOpen, movieProgressClose}));

    // Killed half-way into a new name: nothing appears under it, neither data nor sidecar.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Replaces the recording procedure in the child only; the parent's movie is a separate
        // copy after the fork.
        SetMovieProgressProc(movie, &KillAtFirstUpdate, 0);
        Export("k.wav", 'sowt', 22050, 16, 1);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // If no update ever came, the child would leave through _exit(0) and this check would fail, so
    // the absent files below cannot pass by accident.
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_FALSE(std::filesystem::exists(dir + "/k.wav"));
    EXPECT_FALSE(std::filesystem::exists(dir + "/._k.wav"));
}

// Over sixteen minutes of sound take more than a hundred mixing blocks; the bar still moves at
// most once per whole percent and ends at 1.0.
TEST_F(WaveExport, LongSoundReportsAtMostOncePerPercent) {
    DisposeMovie(movie);
    // 8000 frames a second for 1000 seconds, about 16 MB of samples.
    WriteConstantWave(dir + "/long.wav", 8000, 8000 * 1000, 1000);
    movie = OpenMovie(dir + "/long.wav");
    ASSERT_NE(movie, nullptr);
    Progress p;
    SetMovieProgressProc(movie, &RecordProgress, reinterpret_cast<long>(&p));
    ASSERT_EQ(Export("long-out.wav", 'sowt', 8000, 16, 1), noErr);
    std::vector<Fixed> updates;
    for (size_t i = 0; i < p.messages.size(); ++i)
        if (p.messages[i] == movieProgressUpdatePercent)
            updates.push_back(p.percents[i]);
    ASSERT_FALSE(updates.empty());
    EXPECT_LE(updates.size(), 100u);
    // Compares whole percentages, which must rise strictly: 0x8000 gives 50, and two updates at
    // 50.2% and 50.9% would both give 50 and fail.
    for (size_t i = 1; i < updates.size(); ++i)
        EXPECT_GT(SInt64(updates[i]) * 100 / 0x10000, SInt64(updates[i - 1]) * 100 / 0x10000);
    EXPECT_EQ(updates.back(), 0x10000);
}

// Every PCM form that movie, WAVE and AIFF files bring in exports its sound: ffmpeg's 8- to
// 32-bit integers and 32- and 64-bit floats of either byte order (in movie files with version
// 1 descriptions, in WAVE files extensible), each written as 16-bit WAVE equal to ffmpeg's own
// decode of the source to the rounding. PCM whose layout cannot be made out fails the export.
TEST_F(WaveExport, EveryImportedPcmFormExportsItsSound) {
    struct Case {
        const char* codec;
        const char* file;
    } cases[] = {
        {"pcm_s16be", "s16be.mov"}, {"pcm_s16le", "s16le.mov"}, {"pcm_s24be", "s24be.mov"},
        {"pcm_s24le", "s24le.mov"}, {"pcm_s32be", "s32be.mov"}, {"pcm_s32le", "s32le.mov"},
        {"pcm_f32be", "f32be.mov"}, {"pcm_f32le", "f32le.mov"}, {"pcm_f64be", "f64be.mov"},
        {"pcm_s8", "s8.mov"},       {"pcm_u8", "u8.mov"},       {"pcm_s24le", "s24.wav"},
        {"pcm_s32le", "s32.wav"},   {"pcm_f32le", "f32.wav"},   {"pcm_f64le", "f64.wav"},
        {"pcm_s24be", "s24.aiff"},  {"pcm_s32be", "s32.aiff"},
    };
    DisposeMovie(movie);
    // Cleared because an assertion below may end the test before another movie is opened, and
    // TearDown would then dispose of the old one twice.
    movie = nullptr;
    // The sources, then ffmpeg's decode of each in one run (an input and an output per source).
    std::vector<std::string> decode{"ffmpeg", "-nostdin", "-v", "error", "-y"};
    for (const Case& c : cases) {
        std::string log;
        ASSERT_TRUE(vardo::test::MakeWithFfmpeg({"-f", "lavfi", "-i", "sine=f=440:r=48000:d=0.5", "-c:a", c.codec},
                                                dir + "/" + c.file, &log))
            << c.file << ": " << log;
        // Adds the inputs in the order of the cases, so that input i is cases[i] when the outputs
        // are mapped below.
        decode.insert(decode.end(), {"-i", dir + "/" + c.file});
    }
    for (size_t i = 0; i < std::size(cases); ++i)
        decode.insert(decode.end(), {"-map", std::to_string(i) + ":a", "-f", "s16le", "-c:a", "pcm_s16le",
                                     dir + "/" + cases[i].file + ".s16"});
    const vardo::test::CommandResult decoded = vardo::test::RunCommand(decode);
    ASSERT_TRUE(decoded.ok()) << decoded.err;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string source = dir + "/" + c.file;
        const std::string theirs = vardo::test::ReadFile(source + ".s16");
        ASSERT_EQ(theirs.size(), 48000u);  // half a second of mono 16-bit
        movie = OpenMovie(source);
        ASSERT_NE(movie, nullptr);
        // Same rate and channel count as the sources, so the two outputs line up sample by sample.
        ASSERT_EQ(Export("out.wav", 'sowt', 48000, 16, 1), noErr);
        const std::vector<UInt8> ours = ReadAll(dir + "/out.wav");
        ASSERT_EQ(ours.size(), 44u + theirs.size());
        int worst = 0, peak = 0;
        for (size_t i = 0; i < theirs.size(); i += 2) {
            const int a = SInt16(endian::ReadLE16(&ours[44 + i]));
            const int b = SInt16(endian::ReadLE16(reinterpret_cast<const UInt8*>(theirs.data()) + i));
            worst = std::max(worst, std::abs(a - b));
            peak = std::max(peak, std::abs(a));
        }
        EXPECT_LE(worst, 2);
        // The tone peaks near 32768 / 8 = 4096. Without this check, two silent outputs would agree
        // perfectly.
        EXPECT_GT(peak, 3000);  // the tone, not silence
        DisposeMovie(movie);
        movie = nullptr;
    }
    // A version 1 description that states no frame size: the export fails, it is not silent.
    std::vector<UInt8> bytes = ReadAll(dir + "/s24be.mov");
    const std::string text(bytes.begin(), bytes.end());
    // The format code follows a four-byte size, so the sample description starts at in24 - 4. Its
    // first 36 bytes are the version 0 part; the version 1 fields come next, with bytes per frame
    // third, at offset 8.
    const size_t in24 = text.find("in24");
    ASSERT_NE(in24, std::string::npos);
    endian::WriteBE32(&bytes[in24 - 4 + 36 + 8], 0);  // bytes per frame
    std::ofstream(dir + "/bad.mov", std::ios::binary).write(reinterpret_cast<char*>(bytes.data()), long(bytes.size()));
    movie = OpenMovie(dir + "/bad.mov");
    // The damaged file still opens as a movie; the error is expected only when its sound is
    // exported.
    ASSERT_NE(movie, nullptr);
    EXPECT_NE(Export("out.wav", 'sowt', 48000, 16, 1), noErr);
}

TEST_F(WaveExport, RefusesDescriptionsTheFileCannotHold) {
    vardo::qt::waveexport::RegisterWaveExporter();
    ComponentInstance exporter = OpenDefaultComponent(MovieExportType, 'WAVE');
    ASSERT_NE(exporter, nullptr);
    // The cases are, in turn, a compressed format, 24-bit samples, three channels and a rate of
    // zero. Each departs in one field from 16-bit mono 'sowt' at 22050, which Export uses
    // successfully.
    struct Case {
        OSType format;
        short bits, channels;
        UInt32 rate;
    } cases[] = {{'ima4', 16, 1, 22050}, {'sowt', 24, 1, 22050}, {'sowt', 16, 3, 22050},
                 {'sowt', 16, 1, 0}};
    for (const Case& c : cases) {
        Handle desc = NewHandleClear(sizeof(SoundDescription));
        SoundDescription sd{};
        sd.dataFormat = c.format;
        sd.sampleSize = c.bits;
        sd.numChannels = c.channels;
        sd.sampleRate = c.rate << 16;
        std::memcpy(*desc, &sd, sizeof sd);
        // One exporter instance takes all the cases in turn, so a refusal must leave it able to
        // answer the next call.
        EXPECT_EQ(MovieExportSetSampleDescription(exporter, desc, SoundMediaType), paramErr);
        DisposeHandle(desc);
    }
    CloseComponent(exporter);
}

} // namespace
