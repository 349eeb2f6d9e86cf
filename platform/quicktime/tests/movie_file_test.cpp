// Importers and movie files, checked against ffmpeg-made sources and ffprobe's reading of
// what we write.
#include "testing/support/FileSpecs.h"
#include "testing/support/TestSupport.h"
#include "testing/support/Watchdog.h"
#include "files/Files.h"
#include "quicktime/DataRef.h"
#include "quicktime/ForeignMedia.h"
#include "quicktime/GraphicsImport.h"
#include "quicktime/MovieFile.h"
#include "quicktime/MovieFileSpec.h"
#include "quicktime/MovieImport.h"
#include "quicktime/Movies.h"

#include "toolbox/FixMath.h"
#include "toolbox/MacErrors.h"
#include "toolbox/MacMemory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A program and its arguments, given as one text of words without quoting.
std::vector<std::string> Words(const std::string& program, const std::string& words) {
    std::vector<std::string> argv{program};
    std::istringstream in(words);
    // Splits at white space only, so no argument in the text may contain a space. Callers append
    // file paths afterwards as whole elements, which lets a folder name hold one.
    for (std::string w; in >> w;) argv.push_back(w);
    return argv;
}

// Reads one number a line and drops empty and N/A lines, so the size of the result tells how many
// values ffprobe really gave. atof stops at the first character it cannot use, so a trailing comma
// does no harm, while a line of other text would count as 0.
std::vector<double> Numbers(const std::string& text) {
    std::vector<double> v;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        if (!line.empty() && line != "N/A") v.push_back(std::atof(line.c_str()));
    return v;
}

// Gives each test a folder of its own. The helpers take bare file names and place them in that
// folder, so the same name means the same file to FFmpeg, Open and Probe.
class MovieFiles : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(fTemp.path().empty());
        fDir = fTemp.path();
    }
    std::string Path(const char* name) const { return fDir + "/" + name; }
    // Judges success by whether the output file can be opened, not by the exit status. -nostdin
    // keeps ffmpeg from reading the test's input and -y keeps it from asking before it overwrites.
    // A failed assertion here leaves this helper only; the test that called it goes on.
    void FFmpeg(const std::string& args, const char* out) {
        std::vector<std::string> argv = Words("ffmpeg", "-nostdin -v error -y " + args);
        argv.push_back(Path(out));
        vardo::test::RunCommand(argv);
        std::ifstream f(Path(out));
        ASSERT_TRUE(f.good()) << "ffmpeg could not make " << out;
    }
    // Failures are recorded but do not stop the test, so callers assert that the result is not
    // null. The movie stays usable after its file reference is closed: the tests read samples from
    // it later. The caller disposes of it.
    Movie Open(const char* name) {
        short ref = 0;
        EXPECT_EQ(OpenMovieFileAtPath(Path(name).c_str(), &ref, fsRdPerm), noErr);
        Movie m = nullptr;
        short id = 0;
        EXPECT_EQ(NewMovieFromFile(&m, ref, &id, nullptr, newMovieActive, nullptr), noErr);
        EXPECT_EQ(GetMoviesError(), noErr);
        CloseMovieFile(ref);
        return m;
    }
    // csv=p=0 drops the section names, so each line of the answer holds bare values that Numbers
    // can read or a test can compare as text.
    std::string Probe(const char* name, const std::string& what) {
        std::vector<std::string> argv = Words("ffprobe", "-v error " + what + " -of csv=p=0");
        argv.push_back(Path(name));
        return vardo::test::RunCommand(argv).out;
    }
    // Answers the data format of a sample description, which follows its 4-byte size field. For a
    // description shorter than 8 bytes the answer is 0, which matches no format a test expects.
    static OSType Format(Media media, long index = 1) {
        Handle d = NewHandle(0);
        GetMediaSampleDescription(media, index, d);
        OSType f = 0;
        if (GetHandleSize(d) >= 8) std::memcpy(&f, *d + 4, 4);
        DisposeHandle(d);
        return f;
    }
    vardo::test::TempFolder fTemp;
    std::string fDir;
};

// Must agree with the -frames:v 12 in the command below.
constexpr int kFrames = 12;

TEST_F(MovieFiles, MotionJPEGAVIMatchesFFprobePacketTimes) {
    // The twelfth frame starts at 11 * 1001 / 30000 = 0.367 seconds, inside the limit of 0.4, so
    // the time limit cuts off none of the twelve.
    FFmpeg("-f lavfi -i testsrc=size=64x48:rate=30000/1001 -f lavfi -i sine=sample_rate=22050 "
           "-frames:v 12 -t 0.4 -c:v mjpeg -c:a pcm_s16le -ac 2", "clip.avi");
    Movie movie = Open("clip.avi");
    ASSERT_NE(movie, nullptr);
    EXPECT_EQ(GetMovieTimeScale(movie), 600);
    Track video = GetMovieIndTrackType(movie, 1, VideoMediaType, movieTrackMediaType);
    Track sound = GetMovieIndTrackType(movie, 1, SoundMediaType, movieTrackMediaType);
    ASSERT_NE(video, nullptr);
    ASSERT_NE(sound, nullptr);
    Media vm = GetTrackMedia(video);
    EXPECT_EQ(Format(vm), OSType('dmb1'));
    // With 30000 units a second each frame lasts exactly 1001 units, so the media's duration is 12
    // * 1001 = 12012 without rounding. The movie's own scale of 600 cannot express these times
    // exactly, which is why the comparison further down rounds.
    EXPECT_EQ(GetMediaTimeScale(vm), 30000);
    EXPECT_EQ(GetMediaSampleCount(vm), kFrames);
    EXPECT_EQ(GetMediaDuration(vm), kFrames * 1001);
    Fixed w, h;
    GetTrackDimensions(video, &w, &h);
    EXPECT_EQ(w, 64 << 16);
    EXPECT_EQ(h, 48 << 16);
    Media sm = GetTrackMedia(sound);
    EXPECT_EQ(Format(sm), OSType('sowt'));
    EXPECT_EQ(GetMediaTimeScale(sm), 22050);

    std::vector<double> pts = Numbers(Probe("clip.avi", "-select_streams v -show_entries packet=pts_time"));
    ASSERT_EQ(pts.size(), size_t(kFrames));
    const OSType types[] = {'vide', 'vASF'};
    // Each Motion JPEG picture is a key frame, so a search for samples and one for sync samples
    // must find the same times.
    for (short flags : {short(nextTimeMediaSample), short(nextTimeSyncSample)}) {
        SCOPED_TRACE(flags);
        TimeValue t = 0;
        // nextTimeEdgeOK lets the first search answer the frame that starts at time 0 itself. The
        // searches in the loop leave it out; with it they would find the time they start from
        // again and never move on. A negative time ends the loop.
        GetMovieNextInterestingTime(movie, flags | nextTimeEdgeOK, 2, types, 0, 0x10000, &t, nullptr);
        std::vector<TimeValue> found;
        while (t >= 0) {
            found.push_back(t);
            GetMovieNextInterestingTime(movie, flags, 2, types, t, 0x10000, &t, nullptr);
            ASSERT_EQ(GetMoviesError(), noErr);
        }
        ASSERT_EQ(found.size(), pts.size());
        // A frame shows from the first movie time at or after its start, hence the rounding up:
        // frame 1 starts at 0.033367 s, which is 20.02 units, and is found at 21. The small amount
        // taken off keeps a product that should be whole from being pushed to the next unit by
        // floating-point error.
        for (size_t i = 0; i < pts.size(); ++i)
            EXPECT_EQ(found[i], TimeValue(std::ceil(pts[i] * 600 - 1e-6))) << i;
    }
    // The second frame shows from movie time 21; its media time lands inside it.
    TimeValue sampleTime = -1;
    Handle data = NewHandle(0);
    long size = 0;
    // Movie time 21 is 21 / 600 * 30000 = 1050 in media time. The second frame covers 1001 to
    // 2001, so the time reported back is the start of the sample, 1001, and not the time asked
    // for.
    ASSERT_EQ(GetMediaSample(vm, data, 0, &size, 1050, &sampleTime, nullptr, nullptr, nullptr, 1, nullptr, nullptr), noErr);
    EXPECT_EQ(sampleTime, 1001);
    ASSERT_GT(size, 4);
    // FF D8 is the marker that opens a JPEG stream, so the sample begins at the picture itself and
    // not at the AVI chunk header before it.
    EXPECT_EQ(UInt8((*data)[0]), 0xFF);
    EXPECT_EQ(UInt8((*data)[1]), 0xD8);
    DisposeHandle(data);
    DisposeMovie(movie);
}

// The properties of a track that must survive being written and read back. They are gathered into
// plain values so that two movies can be compared without touching either.
struct TrackShape {
    long id;
    OSType type;
    long samples;
    TimeValue duration, offset, mediaDuration;
    long edits;
    bool enabled;
    short layer;
};

// Tracks are numbered from 1 and listed in movie order, so a file that reordered its tracks would
// show up as a difference.
std::vector<TrackShape> Shape(Movie m) {
    std::vector<TrackShape> out;
    for (long i = 1; i <= GetMovieTrackCount(m); ++i) {
        Track t = GetMovieIndTrack(m, i);
        Media md = GetTrackMedia(t);
        OSType type = 0;
        GetMediaHandlerDescription(md, &type, nullptr, nullptr);
        out.push_back({GetTrackID(t), type, GetMediaSampleCount(md), GetTrackDuration(t),
                       GetTrackOffset(t), GetMediaDuration(md), GetTrackEditCount(t),
                       bool(GetTrackEnabled(t)), GetTrackLayer(t)});
    }
    return out;
}

// The track counts are asserted first, because the loop indexes both lists by the length of the
// first. SCOPED_TRACE puts the zero-based track index into each failure message.
void ExpectSameShape(Movie a, Movie b) {
    auto x = Shape(a), y = Shape(b);
    ASSERT_EQ(x.size(), y.size());
    for (size_t i = 0; i < x.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(x[i].id, y[i].id);
        EXPECT_EQ(x[i].type, y[i].type);
        EXPECT_EQ(x[i].samples, y[i].samples);
        EXPECT_EQ(x[i].duration, y[i].duration);
        EXPECT_EQ(x[i].offset, y[i].offset);
        EXPECT_EQ(x[i].mediaDuration, y[i].mediaDuration);
        EXPECT_EQ(x[i].edits, y[i].edits);
        EXPECT_EQ(x[i].enabled, y[i].enabled);
        EXPECT_EQ(x[i].layer, y[i].layer);
    }
    EXPECT_EQ(GetMovieDuration(a), GetMovieDuration(b));
    EXPECT_EQ(GetMovieTimeScale(a), GetMovieTimeScale(b));
}

// RecordProgress reports through these globals and not through its refcon. Both pointers must be
// set to living vectors before a movie with this procedure does any work.
std::vector<OSErr>* gProgressLog;
std::vector<Fixed>* gProgressFractions;
// The percentage from which updates are answered with a stop; a negative value never stops.
short gStopAt = -1;
// Logs the message first and decides afterwards, so the update that stops the work is in both
// lists. The percentage is turned into a Fixed: for a gStopAt of 1 the limit is 65536 / 100 = 655,
// and the first update at or above it is refused. Open and close messages are never refused.
OSErr RecordProgress(Movie, short message, short operation, Fixed fraction, long refcon) {
    gProgressLog->push_back(message);
    if (message == movieProgressUpdatePercent) gProgressFractions->push_back(fraction);
    if (gStopAt >= 0 && message == movieProgressUpdatePercent && fraction >= gStopAt * 0x10000 / 100)
        return progressProcAborted;
    return noErr;
}

TEST_F(MovieFiles, ReferenceAndFlattenedMoviesReopenAndFFprobeAgrees) {
    FFmpeg("-f lavfi -i testsrc=size=64x48:rate=15 -f lavfi -i sine=sample_rate=11025 "
           "-frames:v 12 -t 0.8 -c:v mjpeg -c:a pcm_s16le", "src.avi");
    Movie source = Open("src.avi");
    ASSERT_NE(source, nullptr);

    // A reference movie: an edited copy whose samples stay in the AVI file.
    short ref = 0;
    Movie edited = nullptr;
    ASSERT_EQ(CreateMovieFileAtPath(Path("ref.mov").c_str(), 'TVOD', -1,
                                    createMovieFileDeleteCurFile | createMovieFileDontCreateResFile |
                                        newMovieActive, &ref, &edited), noErr);
    ASSERT_EQ(InsertMovieSegment(source, edited, 0, GetMovieDuration(source), 0), noErr);
    Track v = GetMovieIndTrack(edited, 1);
    // Cutting 100 units out of the middle, shifting the sound by 60 and moving the picture to
    // layer -2 give the edit count, offset and layer values other than their defaults.
    // ExpectSameShape can then tell whether they were really stored.
    ASSERT_EQ(DeleteTrackSegment(v, 200, 100), noErr);
    SetTrackOffset(GetMovieIndTrack(edited, 2), 60);
    SetTrackLayer(v, -2);
    short resId = 0;
    // The file was created without a resource file, so the movie goes into the data fork and the
    // ID that comes back is the constant standing for that place.
    ASSERT_EQ(AddMovieResource(edited, ref, &resId, nullptr), noErr);
    EXPECT_EQ(resId, movieInDataForkResID);
    ASSERT_EQ(CloseMovieFile(ref), noErr);
    std::ifstream sizeCheck(Path("ref.mov"), std::ios::ate | std::ios::binary);
    EXPECT_LT(long(sizeCheck.tellg()), 8000) << "a reference movie copies no samples";

    Movie reopened = Open("ref.mov");
    ASSERT_NE(reopened, nullptr);
    // The edited movie is still in memory and serves as the reference for both the saved file and
    // the flattened one.
    ExpectSameShape(edited, reopened);
    // Samples read back through the reference are the AVI's bytes.
    Handle a = NewHandle(0), b = NewHandle(0);
    // The same media time is read from both movies, so both calls must find the same sample.
    // Handle a is kept for the comparison with the flattened file further down.
    ASSERT_EQ(GetMediaSample(GetTrackMedia(v), a, 0, nullptr, 3, nullptr, nullptr, nullptr, nullptr, 1, nullptr, nullptr), noErr);
    ASSERT_EQ(GetMediaSample(GetTrackMedia(GetMovieIndTrack(reopened, 1)), b, 0, nullptr, 3, nullptr, nullptr, nullptr, nullptr, 1, nullptr, nullptr), noErr);
    ASSERT_EQ(GetHandleSize(a), GetHandleSize(b));
    EXPECT_EQ(std::memcmp(*a, *b, size_t(GetHandleSize(a))), 0);

    // Flattened: every sample copied, progress reported, and the same shape again.
    std::vector<OSErr> log;
    std::vector<Fixed> fractions;
    gProgressLog = &log;
    gProgressFractions = &fractions;
    gStopAt = -1;
    SetMovieProgressProc(edited, RecordProgress, 7);
    // The result is a movie of its own beside the edited one, to be disposed of separately. The
    // file is opened afresh below, so that what is compared comes from the disk.
    Movie flat = FlattenMovieToPath(edited, flattenAddMovieToDataFork, Path("flat.mov").c_str(),
                                    'TVOD', -1, createMovieFileDeleteCurFile, nullptr, nullptr);
    ASSERT_NE(flat, nullptr);
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log.front(), movieProgressOpen);
    EXPECT_EQ(log.back(), movieProgressClose);
    EXPECT_EQ(fractions.back(), 0x10000);
    // A fraction may repeat but never go back.
    for (size_t i = 1; i < fractions.size(); ++i) EXPECT_GE(fractions[i], fractions[i - 1]);
    Movie flatReopened = Open("flat.mov");
    ASSERT_NE(flatReopened, nullptr);
    ExpectSameShape(edited, flatReopened);
    Handle c = NewHandle(0);
    ASSERT_EQ(GetMediaSample(GetTrackMedia(GetMovieIndTrack(flatReopened, 1)), c, 0, nullptr, 3, nullptr, nullptr, nullptr, nullptr, 1, nullptr, nullptr), noErr);
    ASSERT_EQ(GetHandleSize(c), GetHandleSize(a));
    EXPECT_EQ(std::memcmp(*a, *c, size_t(GetHandleSize(a))), 0);
    DisposeHandle(a);
    DisposeHandle(b);
    DisposeHandle(c);

    for (const char* name : {"ref.mov", "flat.mov"}) {
        SCOPED_TRACE(name);
        std::string types = Probe(name, "-show_entries stream=codec_type");
        // The exact text also fixes the order of the streams and rules out an additional one.
        EXPECT_EQ(types, "video\naudio\n");
        std::vector<double> frames = Numbers(Probe(name, "-select_streams v -show_entries stream=nb_frames"));
        ASSERT_EQ(frames.size(), 1u);
        // ffprobe takes nb_frames from the sample table, so it is compared with the sample count
        // of the media. The cut made above shortened the track's edits and took no sample out of
        // the media.
        EXPECT_EQ(long(frames[0]), GetMediaSampleCount(GetTrackMedia(GetMovieIndTrack(edited, 1))));
        std::vector<double> duration = Numbers(Probe(name, "-show_entries format=duration"));
        ASSERT_EQ(duration.size(), 1u);
        // Movie time runs at 600 units a second, so the tolerance of 0.01 seconds allows for 6
        // units.
        EXPECT_NEAR(duration[0], GetMovieDuration(edited) / 600.0, 0.01);
    }
    // ffprobe decodes the flattened movie's pictures: every kept frame is a packet.
    std::vector<double> packets = Numbers(Probe("flat.mov", "-count_packets -select_streams v -show_entries stream=nb_read_packets"));
    ASSERT_EQ(packets.size(), 1u);
    // ffprobe follows the edit list and may leave out packets that the cut hides, so no exact
    // number is asked for.
    EXPECT_GE(long(packets[0]), 1);

    // A stop from the progress procedure ends flattening with its code and no file.
    log.clear();
    fractions.clear();
    // The limit becomes 655 of 65536, which stops flattening at the first update that reaches one
    // percent.
    gStopAt = 1;
    // The null result says only that flattening failed; the reason has to be fetched with
    // GetMoviesError.
    EXPECT_EQ(FlattenMovieToPath(edited, 0, Path("stopped.mov").c_str(), 'TVOD', -1,
                                 createMovieFileDeleteCurFile, nullptr, nullptr), nullptr);
    EXPECT_EQ(GetMoviesError(), progressProcAborted);
    EXPECT_EQ(log.back(), movieProgressClose);
    EXPECT_FALSE(std::ifstream(Path("stopped.mov")).good());

    DisposeMovie(flatReopened);
    DisposeMovie(flat);
    DisposeMovie(reopened);
    DisposeMovie(edited);
    DisposeMovie(source);
}

TEST_F(MovieFiles, SoundFilesImportAsOneSoundTrack) {
    // One source per sample layout. bits is the width of a single channel's sample, from which the
    // byte counts below are worked out.
    struct Case {
        const char* name;
        const char* args;
        OSType format;
        int channels, bits, rate;
    } cases[] = {
        {"tone.wav", "-f lavfi -i sine=sample_rate=22050 -t 1 -ac 2 -c:a pcm_s16le", 'sowt', 2, 16, 22050},
        {"tone8.wav", "-f lavfi -i sine=sample_rate=11025 -t 1 -c:a pcm_u8", 'raw ', 1, 8, 11025},
        {"tone.aiff", "-f lavfi -i sine=sample_rate=44100 -t 1 -c:a pcm_s16be", 'twos', 1, 16, 44100},
        // Wider and float WAVE files are extensible ones; they keep their WAVE format code.
        {"tone24.wav", "-f lavfi -i sine=sample_rate=48000 -t 1 -ac 2 -c:a pcm_s24le", 'ms\0\1', 2, 24, 48000},
        {"tone32.wav", "-f lavfi -i sine=sample_rate=8000 -t 1 -c:a pcm_s32le", 'ms\0\1', 1, 32, 8000},
        {"float.wav", "-f lavfi -i sine=sample_rate=22050 -t 1 -c:a pcm_f32le", 'ms\0\3', 1, 32, 22050},
        {"double.wav", "-f lavfi -i sine=sample_rate=22050 -t 1 -c:a pcm_f64le", 'ms\0\3', 1, 64, 22050},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FFmpeg(c.args, c.name);
        Boolean asMovie = false;
        EXPECT_EQ(CanQuickTimeOpenFileAtPath(Path(c.name).c_str(), nullptr, &asMovie, nullptr, 0), noErr);
        EXPECT_TRUE(asMovie);
        Movie m = Open(c.name);
        ASSERT_NE(m, nullptr);
        ASSERT_EQ(GetMovieTrackCount(m), 1);
        Track t = GetMovieIndTrack(m, 1);
        Media md = GetTrackMedia(t);
        EXPECT_EQ(GetTrackVolume(t), 0x100);
        EXPECT_EQ(GetMediaTimeScale(md), c.rate);
        // In uncompressed sound one sample is one frame across all channels, and the media's time
        // scale is the sampling rate. One second therefore holds as many samples as the rate,
        // whether mono or stereo.
        EXPECT_EQ(GetMediaSampleCount(md), c.rate);
        EXPECT_EQ(GetMovieDuration(m), 600);
        Handle d = NewHandle(0);
        GetMediaSampleDescription(md, 1, d);
        ASSERT_GE(GetHandleSize(d), Size(sizeof(SoundDescription)));  // a channel mask may follow
        SoundDescription sd;
        std::memcpy(&sd, *d, sizeof sd);
        // In the 'ms' formats the last two bytes are the WAVE format code: 1 for integer PCM and 3
        // for floating point.
        EXPECT_EQ(sd.dataFormat, c.format);
        EXPECT_EQ(sd.numChannels, c.channels);
        EXPECT_EQ(sd.sampleSize, c.bits);
        // The rate is an unsigned 16.16 number with the whole part in the upper half. 48000 would
        // not fit there if the field were signed.
        EXPECT_EQ(sd.sampleRate >> 16, UInt32(c.rate));
        // The samples refer into the file: the bytes at the reported offset are the file's.
        SInt64 offset = 0;
        long size = 0, count = 0;
        ASSERT_EQ(GetMediaSampleReference64(md, &offset, &size, 100, nullptr, nullptr, nullptr, nullptr, 10, &count, nullptr), noErr);
        EXPECT_EQ(count, 10);
        // For tone24.wav this is 10 * 2 * 24 / 8 = 60 bytes: ten frames of two channels with three
        // bytes each.
        EXPECT_EQ(size, 10 * c.channels * c.bits / 8);
        Handle bytes = NewHandle(0);
        // Reads the same ten samples from media time 100 that the reference call described, so
        // both routes must arrive at the same bytes of the file.
        ASSERT_EQ(GetMediaSample(md, bytes, 0, nullptr, 100, nullptr, nullptr, nullptr, nullptr, 10, nullptr, nullptr), noErr);
        std::ifstream f(Path(c.name), std::ios::binary);
        f.seekg(offset);
        std::vector<char> fileBytes(static_cast<size_t>(size));
        f.read(fileBytes.data(), size);
        EXPECT_EQ(std::memcmp(fileBytes.data(), *bytes, size_t(size)), 0);
        DisposeHandle(bytes);
        DisposeHandle(d);
        DisposeMovie(m);
    }
}

TEST_F(MovieFiles, StillsOpenAsOneFrameMovies) {
    struct Case {
        const char* name;
        OSType codec;
    } cases[] = {{"still.jpg", 'jpeg'}, {"still.png", 'png '}, {"still.tiff", 'tiff'}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Odd sizes show up any rounding to even numbers or to whole blocks in the track's
        // dimensions. ffmpeg chooses the picture format from the extension of the name.
        FFmpeg("-f lavfi -i testsrc=size=33x17 -frames:v 1", c.name);
        // Both flags start at the opposite of what is expected, so the call has to write each of
        // them to pass.
        Boolean asMovie = true, asGraphics = false;
        CanQuickTimeOpenFileAtPath(Path(c.name).c_str(), &asGraphics, &asMovie, nullptr, 0);
        EXPECT_FALSE(asMovie);
        EXPECT_TRUE(asGraphics);
        // asMovie is false at this point, so only the flag that admits stills can have turned it
        // true. Open needs no such flag to make a movie of the same file.
        CanQuickTimeOpenFileAtPath(Path(c.name).c_str(), nullptr, &asMovie, nullptr, kQTAllowOpeningStillImagesAsMovies);
        EXPECT_TRUE(asMovie);
        Movie m = Open(c.name);
        ASSERT_NE(m, nullptr);
        ASSERT_EQ(GetMovieTrackCount(m), 1);
        Track t = GetMovieIndTrack(m, 1);
        Fixed w, h;
        GetTrackDimensions(t, &w, &h);
        EXPECT_EQ(w, 33 << 16);
        EXPECT_EQ(h, 17 << 16);
        EXPECT_EQ(GetMediaSampleCount(GetTrackMedia(t)), 1);
        EXPECT_EQ(Format(GetTrackMedia(t)), c.codec);
        // The single picture lasts 60 of 600 units, a tenth of a second.
        EXPECT_EQ(GetMovieDuration(m), 60);
        DisposeMovie(m);
    }
}

TEST_F(MovieFiles, FilesWithoutAMovieAreRefused) {
    // The unnamed stream is closed at the end of the statement, so the text is on disk before the
    // file is opened.
    std::ofstream(Path("notes.txt")) << "plain text, no movie here";
    short ref = 0;
    // Opening succeeds for any ordinary file; whether it holds a movie is decided only by
    // NewMovieFromFile.
    ASSERT_EQ(OpenMovieFileAtPath(Path("notes.txt").c_str(), &ref, fsRdPerm), noErr);
    Movie m = nullptr;
    EXPECT_EQ(NewMovieFromFile(&m, ref, nullptr, nullptr, 0, nullptr), noMovieFound);
    EXPECT_EQ(GetMoviesError(), noMovieFound);
    EXPECT_EQ(m, nullptr);
    CloseMovieFile(ref);
    EXPECT_EQ(OpenMovieFileAtPath(Path("missing.mov").c_str(), &ref, fsRdPerm), fnfErr);
    // A truncated AVI header opens nothing and reads nothing beyond the file.
    std::ofstream(Path("short.avi"), std::ios::binary).write("RIFF\xff\xff\xff\x7f" "AVI LIST\xff\xff\x00\x00hdrl", 24);
    ASSERT_EQ(OpenMovieFileAtPath(Path("short.avi").c_str(), &ref, fsRdPerm), noErr);
    // The RIFF chunk claims 0x7FFFFFFF bytes and its list 0xFFFF, while the file has 24. Any error
    // will do here, since the point is that the claimed sizes are not believed.
    EXPECT_NE(NewMovieFromFile(&m, ref, nullptr, nullptr, 0, nullptr), noErr);
    CloseMovieFile(ref);
}

// A name from outside (a command line, an open-documents event) may be a FIFO, a device or a
// folder: opening it, sniffing it, importing it, reading it through a data reference and
// reading it as a still answer at once that it is not a file, instead of waiting for ever
// for a writer or reading without end. Run in a child, bounded, so a wait fails the test
// instead of hanging it.
TEST_F(MovieFiles, WhatIsNotAFileIsRefusedWithoutWaiting) {
    using vardo::test::NotAFile;
    for (NotAFile kind : vardo::test::kNotFiles) {
        SCOPED_TRACE(vardo::test::NameOf(kind));
        // Each kind gets paths of its own, because what the previous kind left in the folder is
        // still there.
        const std::string tag = std::to_string(int(kind));
        const std::string clip = Path(("pipe" + tag + ".avi").c_str()), still = Path(("pipe" + tag + ".jpg").c_str());
        ASSERT_TRUE(vardo::test::MakeNotAFile(kind, clip));
        ASSERT_TRUE(vardo::test::MakeNotAFile(kind, still));
        const FSSpec stillSpec = vardo::test::SpecOf(still);
        // The value returned by the function becomes the status checked below: 0 when all answers
        // were right, a positive count of wrong ones, or a negative number when the time ran out.
        const int status = vardo::test::RunBounded([&] {
            int wrong = 0;
            // An expectation that failed in the child would not be counted by the test framework
            // in the parent. Wrong answers are therefore printed to stderr and counted, and the
            // count travels back as the status.
            auto expect = [&wrong](const char* what, OSErr err, OSErr want) {
                if (err != want) {
                    std::fprintf(stderr, "%s answered %d\n", what, int(err));
                    ++wrong;
                }
            };
            short ref = 0;
            expect("OpenMovieFileAtPath for reading", OpenMovieFileAtPath(clip.c_str(), &ref, fsRdPerm), notAFileErr);
            expect("OpenMovieFileAtPath for writing", OpenMovieFileAtPath(clip.c_str(), &ref, fsRdWrPerm), notAFileErr);
            Boolean graphics = true, movie = true;
            // The question itself succeeds even for something that is not a file; the refusal is
            // in the flags it fills in and not in the error.
            expect("CanQuickTimeOpenFileAtPath", CanQuickTimeOpenFileAtPath(clip.c_str(), &graphics, &movie, nullptr, 0),
                   noErr);
            Movie m = nullptr;
            expect("ImportFileAsMovie", vardo::qt::movieimport::ImportFileAsMovie(clip.c_str(), 0, &m), notAFileErr);
            char byte = 0;
            expect("a data reference's read", vardo::qt::dataref::DataStore::ForFile(clip)->Read(0, &byte, 1),
                   notAFileErr);
            // The raw DV reader opens its file itself, after the importer has looked at it.
            VardoDVStream dv{};
            expect("the DV reader's open", vardo::qt::foreign::DVReader().Open(clip, &dv), notAFileErr);
            GraphicsImportComponent importer = nullptr;
            expect("GetGraphicsImporterForFile", GetGraphicsImporterForFile(&stillSpec, &importer), notAFileErr);
            // Found by its name, the still is read at its first use.
            if (GetGraphicsImporterForFileWithFlags(&stillSpec, &importer, kDontUseValidateToFindGraphicsImporter) ==
                noErr) {
                Rect bounds;
                expect("GraphicsImportGetNaturalBounds", OSErr(GraphicsImportGetNaturalBounds(importer, &bounds)),
                       notAFileErr);
                CloseComponent(importer);
            }
            // graphics started as true, so it must have been cleared, and no movie may have been
            // made. Either fault adds one to the count, so correct error codes alone are not
            // enough.
            return wrong + (graphics ? 1 : 0) + (m ? 1 : 0);
        });
        EXPECT_EQ(status, 0) << (status < 0 ? "a reader waited" : "readers answered wrongly (see above)");
    }
}

TEST_F(MovieFiles, SavingOverAFileWhoseMovieIsStillOpenWritesTheNewFile) {
    // Writes work.mov with a single 64-byte sample made of the fill value and returns the movie
    // still open. The fill value is how a later read tells which of the two files it came from.
    auto save = [&](UInt8 fill) {
        short ref = 0;
        Movie m = nullptr;
        EXPECT_EQ(CreateMovieFileAtPath(Path("work.mov").c_str(), 'TVOD', -1,
                                        long(createMovieFileDeleteCurFile) | newMovieActive, &ref, &m), noErr);
        Track t = NewMovieTrack(m, 16 << 16, 16 << 16, 0);
        Media md = NewTrackMedia(t, VideoMediaType, 600, nullptr, 0);
        // 86 bytes is the size of an ImageDescription without extensions.
        Handle data = NewHandle(64), desc = NewHandleClear(86);
        std::memset(*data, fill, 64);
        BeginMediaEdits(md);
        EXPECT_EQ(AddMediaSample(md, data, 0, 64, 60, desc, 1, 0, nullptr), noErr);
        EndMediaEdits(md);
        // Adding samples fills only the media; this edit places them on the track's time line.
        // Without it the track would have no duration.
        InsertMediaIntoTrack(t, 0, 0, 60, 0x10000);
        EXPECT_EQ(AddMovieResource(m, ref, nullptr, nullptr), noErr);
        CloseMovieFile(ref);
        DisposeHandle(data);
        DisposeHandle(desc);
        return m;
    };
    Movie first = save(0x11);
    Movie opened = Open("work.mov");  // keeps the first file's store in use
    // Replaces the file under the same name while two movies still refer to the earlier one.
    Movie second = save(0x22);
    Movie again = Open("work.mov");
    ASSERT_NE(again, nullptr);
    Handle bytes = NewHandle(0);
    ASSERT_EQ(GetMediaSample(GetTrackMedia(GetMovieIndTrack(again, 1)), bytes, 0, nullptr, 0, nullptr, nullptr, nullptr, nullptr, 1, nullptr, nullptr), noErr);
    ASSERT_EQ(GetHandleSize(bytes), 64);
    // 0x11 here would mean that the path had led back to the store of the first file, which is
    // still in use.
    EXPECT_EQ(UInt8((*bytes)[0]), 0x22);
    EXPECT_EQ(Probe("work.mov", "-show_entries stream=codec_type"), "video\n");
    DisposeHandle(bytes);
    // Disposed of only now, so that the earlier movies were alive through the second save and the
    // read after it.
    for (Movie m : {first, opened, second, again}) DisposeMovie(m);
}

// Edit and time tables of a file are read only when they make sense; a still-standing edit
// (rate 0) shows its first picture throughout.
TEST_F(MovieFiles, DamagedEditAndTimeTablesAreRefusedOrReadSafely) {
    short ref = 0;
    Movie movie = nullptr;
    ASSERT_EQ(CreateMovieFileAtPath(Path("good.mov").c_str(), 'TVOD', -1,
                                    long(createMovieFileDeleteCurFile) | newMovieActive, &ref, &movie), noErr);
    Track t = NewMovieTrack(movie, 16 << 16, 16 << 16, 0);
    Media md = NewTrackMedia(t, VideoMediaType, 600, nullptr, 0);
    Handle data = NewHandleClear(8), desc = NewHandleClear(86);
    BeginMediaEdits(md);
    // Three samples of equal duration share one entry in the time table, so changing that single
    // entry affects the whole media.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(AddMediaSample(md, data, 0, 8, 60, desc, 1, 0, nullptr), noErr);
    EndMediaEdits(md);
    // Covers all 180 units with one edit, so the offsets in the cases below can address the first
    // entry of the edit list.
    ASSERT_EQ(InsertMediaIntoTrack(t, 0, 0, 180, 0x10000), noErr);
    ASSERT_EQ(AddMovieResource(movie, ref, nullptr, nullptr), noErr);
    CloseMovieFile(ref);
    DisposeMovie(movie);
    DisposeHandle(data);
    DisposeHandle(desc);
    std::ifstream in(Path("good.mov"), std::ios::binary);
    // The additional parentheses around the first iterator keep this from being parsed as the
    // declaration of a function.
    const std::string good((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

    // Each case overwrites one 32-bit field in a good file. After an atom's type come 4 bytes of
    // version and flags and 4 of entry count, so the first entry starts at 8. For "elst" 8 is the
    // duration, 12 the media time and 16 the rate; for "stts" 8 is the sample count and 12 the
    // duration.
    struct Case {
        const char* name;
        const char* atom;
        size_t field;  // bytes after the atom's type
        UInt32 value;
        OSErr expect;
    } cases[] = {
        {"edit of negative length", "elst", 8, 0x80000000u, badEditList},
        {"edit before the media", "elst", 12, UInt32(-5), badEditList},
        {"sample of negative duration", "stts", 12, 0x80000001u, invalidSampleTable},
        {"still-standing edit", "elst", 16, 0, noErr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes = good;
        // The first match is the atom itself: there is only one track, and the sample data is all
        // zeros and cannot contain these letters.
        size_t at = bytes.find(c.atom);
        ASSERT_NE(at, std::string::npos);
        // Movie files store numbers big-endian. The media time -5 becomes FF FF FF FB; -1 would
        // not do for this case, because it marks an empty edit and is allowed.
        const unsigned char be[4] = {UInt8(c.value >> 24), UInt8(c.value >> 16), UInt8(c.value >> 8), UInt8(c.value)};
        // Replaces four bytes by four, so atom sizes and sample offsets elsewhere in the file stay
        // right.
        bytes.replace(at + 4 + c.field, 4, reinterpret_cast<const char*>(be), 4);
        std::ofstream(Path("bad.mov"), std::ios::binary) << bytes;
        ASSERT_EQ(OpenMovieFileAtPath(Path("bad.mov").c_str(), &ref, fsRdPerm), noErr);
        Movie m = nullptr;
        EXPECT_EQ(NewMovieFromFile(&m, ref, nullptr, nullptr, 0, nullptr), c.expect);
        CloseMovieFile(ref);
        if (c.expect != noErr) {
            EXPECT_EQ(m, nullptr);
            continue;
        }
        ASSERT_NE(m, nullptr);
        Track track = GetMovieIndTrack(m, 1);
        // -2 is neither of the answers expected below, so a call that wrote nothing would be
        // noticed.
        TimeValue next = -2;
        // At rate 0 media time stands still, so the only sample boundary on the track is at its
        // start. The second search, without nextTimeEdgeOK, must find nothing more and answer -1.
        GetTrackNextInterestingTime(track, nextTimeMediaSample | nextTimeEdgeOK, 0, 0x10000, &next, nullptr);
        EXPECT_EQ(next, 0);
        GetTrackNextInterestingTime(track, nextTimeMediaSample, 0, 0x10000, &next, nullptr);
        EXPECT_EQ(next, -1);
        // At the normal rate track time 150 would map to media time 150, in the third sample; here
        // it stays at the first.
        EXPECT_EQ(TrackTimeToMediaTime(150, track), 0);
        DisposeMovie(m);
    }
    // The refused files leave a sticky error behind, which would otherwise carry over into later
    // tests.
    ClearMoviesStickyError();
}

// A flatten that the progress procedure stops before anything was written leaves a file of
// that name as it was.
TEST_F(MovieFiles, FlattenStoppedAtOpenKeepsAnExistingFile) {
    std::ofstream(Path("keep.mov")) << "older contents";
    Movie movie = NewMovie(newMovieActive);
    // A lambda passed as a plain function pointer cannot capture anything, so the list has to be
    // static. It is cleared because it would keep its contents if the test ran again in the same
    // process.
    static std::vector<short> messages;
    messages.clear();
    SetMovieProgressProc(movie, [](Movie, short message, short, Fixed, long) -> OSErr {
        messages.push_back(message);
        return message == movieProgressOpen ? OSErr(-2019) : OSErr(noErr);
    }, 0);
    // createMovieFileDeleteCurFile allows the old file to be replaced, so its contents survive
    // only if the procedure is asked before the file is touched.
    EXPECT_EQ(FlattenMovieToPath(movie, flattenAddMovieToDataFork, Path("keep.mov").c_str(), 'TVOD', -1,
                                 createMovieFileDeleteCurFile, nullptr, nullptr), nullptr);
    EXPECT_EQ(GetMoviesError(), -2019);
    // A refused open is still followed by a close, with no update between them.
    EXPECT_EQ(messages, (std::vector<short>{movieProgressOpen, movieProgressClose}));
    std::ifstream in(Path("keep.mov"));
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "older contents");
    DisposeMovie(movie);
    ClearMoviesStickyError();
}

} // namespace

// Through an FSSpec, a stopped flatten takes away the file it made and the sidecar that holds
// the file's type, so that its folder can be deleted.
TEST_F(MovieFiles, FlattenBySpecStoppedLeavesNothingInItsFolder) {
    // A folder of its own, so that finding it empty at the end says something about the flatten
    // alone.
    const std::string folder = Path("folder");
    std::filesystem::create_directories(folder);
    // An FSRef can be made only for something that exists, so an empty file stands at the
    // destination before the flatten.
    std::ofstream(folder + "/stopped.mov") << "";
    FSRef ref;
    ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>((folder + "/stopped.mov").c_str()), &ref,
                            nullptr),
              noErr);
    FSSpec spec{};
    ASSERT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoNone, nullptr, nullptr, &spec, nullptr), noErr);
    Movie movie = NewMovie(newMovieActive);
    SetMovieProgressProc(movie, [](Movie, short message, short, Fixed, long) -> OSErr {
        // Open is let through and the first percent update is refused, so the stop comes later
        // than in the test above, once flattening has begun.
        return message == movieProgressUpdatePercent ? OSErr(-2019) : OSErr(noErr);
    }, 0);
    EXPECT_EQ(FlattenMovie(movie, flattenAddMovieToDataFork, &spec, 'TVOD', -1,
                           createMovieFileDeleteCurFile, nullptr, nullptr),
              nullptr);
    EXPECT_EQ(GetMoviesError(), -2019);
    // Covers the empty file made beforehand as well, since it had the same name as the
    // destination.
    EXPECT_TRUE(std::filesystem::is_empty(folder));
    DisposeMovie(movie);
    ClearMoviesStickyError();
}

// A clip region is stored with big-endian words, as every reader of movie files expects,
// and comes back in host order.
TEST_F(MovieFiles, ClipRegionsAreStoredBigEndian) {
    short ref = 0;
    Movie movie = nullptr;
    ASSERT_EQ(CreateMovieFileAtPath(Path("clip.mov").c_str(), 'TVOD', -1,
                                    createMovieFileDeleteCurFile | createMovieFileDontCreateResFile |
                                        newMovieActive, &ref, &movie), noErr);
    Track track = NewMovieTrack(movie, Long2Fix(64), Long2Fix(48), 0);
    ASSERT_NE(track, nullptr);
    const UInt16 region[5] = {10, 1, 2, 30, 40}; // size, then top, left, bottom, right
    Handle h = nullptr;
    // The region starts out in host order, five words in 10 bytes. The handle is disposed of right
    // after it has been given to the track, so it remains the caller's to free.
    ASSERT_EQ(PtrToHand(region, &h, sizeof region), noErr);
    SetTrackClipRgnData(track, h);
    DisposeHandle(h);
    ASSERT_EQ(AddMovieResource(movie, ref, nullptr, nullptr), noErr);
    ASSERT_EQ(CloseMovieFile(ref), noErr);

    std::ifstream in(Path("clip.mov"), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t at = bytes.find("crgn");
    ASSERT_NE(at, std::string::npos);
    // The stored words have their high byte first: the size 10 is 00 0A, where a little-endian
    // host holds 0A 00 in memory.
    const unsigned char expected[10] = {0, 10, 0, 1, 0, 2, 0, 30, 0, 40};
    // Makes sure that ten bytes follow the atom's type before they are compared.
    ASSERT_GE(bytes.size(), at + 4 + sizeof expected);
    EXPECT_EQ(std::memcmp(bytes.data() + at + 4, expected, sizeof expected), 0);

    Movie reopened = Open("clip.mov");
    ASSERT_NE(reopened, nullptr);
    // The handle returned belongs to the caller, who disposes of it below. Its bytes are compared
    // with the array in host order, so a reader that forgot to swap them back would fail here.
    Handle back = GetTrackClipRgnData(GetMovieIndTrack(reopened, 1));
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(GetHandleSize(back), Size(sizeof region));
    EXPECT_EQ(std::memcmp(*back, region, sizeof region), 0);
    DisposeHandle(back);
    DisposeMovie(reopened);
    DisposeMovie(movie);
}

// Failures say what happened: a file opened while memory runs out answers -108, and a movie
// file written while the process has no descriptor left answers -42, not a damaged file.
TEST_F(MovieFiles, OutOfMemoryAndOutOfDescriptorsAreToldAsSuch) {
    FFmpeg("-f lavfi -i sine=sample_rate=22050 -t 1 -c:a pcm_s16le", "tone.wav");
    FFmpeg("-f lavfi -i testsrc=size=64x48:rate=10 -t 1 -c:v mjpeg", "clip.avi");
    for (const char* name : {"tone.wav", "clip.avi"}) {
        SCOPED_TRACE(name);
        short ref = 0;
        // The file is opened before memory is limited, so the shortage strikes while the movie is
        // being made and not while the file is being opened.
        ASSERT_EQ(OpenMovieFileAtPath(Path(name).c_str(), &ref, fsRdPerm), noErr);
        Movie m = nullptr;
        short id = 0;
        SetMemoryLimitForTesting(16);
        const OSErr err = NewMovieFromFile(&m, ref, &id, nullptr, newMovieActive, nullptr);
        // Raised again straight after the call, before the results are checked, since everything
        // that follows needs memory too.
        SetMemoryLimitForTesting(Size(1) << 40);
        CloseMovieFile(ref);
        EXPECT_EQ(err, memFullErr);
        EXPECT_EQ(m, nullptr);
        if (m) DisposeMovie(m);
    }

    short ref = 0;
    Movie movie = nullptr;
    ASSERT_EQ(CreateMovieFileAtPath(Path("new.mov").c_str(), 'TVOD', smSystemScript,
                                    createMovieFileDeleteCurFile, &ref, &movie),
              noErr);
    Track t = NewMovieTrack(movie, 0, 0, 0x100);
    Media media = NewTrackMedia(t, SoundMediaType, 22050, nullptr, 0);
    ASSERT_NE(media, nullptr);
    // Every descriptor the process may have is taken while the first sample is added.
    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    struct rlimit low = saved;
    // A low soft limit makes the loop below end after a few dozen descriptors. The hard limit
    // stays as it was, so the soft one can be raised again without privileges.
    low.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> taken;
    // dup answers a new descriptor until the limit is reached and then -1. The list is kept so
    // that exactly these can be closed afterwards.
    for (int fd = ::dup(0); fd >= 0; fd = ::dup(0)) taken.push_back(fd);
    Handle data = NewHandleClear(400);
    Handle desc = NewHandleClear(sizeof(SoundDescription));
    // 400 bytes for 200 samples are two bytes a sample. The result is only stored here and checked
    // once descriptors are free again.
    const OSErr err = AddMediaSample(media, data, 0, 400, 200, reinterpret_cast<SampleDescriptionHandle>(desc),
                                     200, 0, nullptr);
    // And a sound file opened then is one that cannot be read, not one without a movie.
    Movie imported = nullptr;
    const OSErr importErr = vardo::qt::movieimport::ImportFileAsMovie(Path("tone.wav").c_str(), 0, &imported);
    // Descriptors and limit are restored before the first expectation, so that reporting a
    // failure, disposing of the movie and the tests that follow can open files.
    for (int fd : taken) ::close(fd);
    setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_EQ(err, tmfoErr);
    EXPECT_EQ(importErr, tmfoErr);
    if (imported) DisposeMovie(imported);
    DisposeHandle(data);
    DisposeHandle(desc);
    CloseMovieFile(ref);
    DisposeMovie(movie);
}
