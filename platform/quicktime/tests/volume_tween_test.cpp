// Volume fades made of tween tracks, as the movie editor builds them, heard through the WAVE
// exporter and compared sample by sample with ffmpeg's linear afade on the same sound.
#include "testing/support/FileSpecs.h"
#include "testing/support/MissingTool.h"
#include "testing/support/TestSupport.h"
#include "quicktime/Effects.h"
#include "quicktime/MovieExport.h"
#include "quicktime/MovieFile.h"
#include "quicktime/WaveExport.h"

#include "toolbox/MacErrors.h"
#include "toolbox/MacMemory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Fades a sound with tween tracks, exports the movie as WAVE and measures the largest sample
// difference from ffmpeg's version of the same fade. The fixture makes a six second tone and opens
// it as a movie, AddFade attaches a tween to its sound track, and Export and Ffmpeg render the two
// sides. Both results pass through Samples, so they are compared as plain 16-bit values at the
// same rate.
constexpr UInt32 kRate = 22050;

// Swaps unconditionally, which gives big-endian bytes on a little-endian host: 1 is stored as 00
// 00 00 01.
UInt32 BE32(UInt32 v) { return __builtin_bswap32(v); }

// Returns nullptr if the file does not open, and also if no movie can be made from it, since m
// then stays null. The file is closed either way, and the caller disposes of the movie.
Movie OpenMovie(const std::string& path) {
    short ref = 0;
    if (OpenMovieFileAtPath(path.c_str(), &ref, 1))
        return nullptr;
    Movie m = nullptr;
    NewMovieFromFile(&m, ref, nullptr, nullptr, newMovieActive, nullptr);
    CloseMovieFile(ref);
    return m;
}

// A fade track over [start, start + length) of movie time: one tween sample from `from` to
// `to` (8.8 volumes), referenced by the sound media's input map as a volume modifier.
Track AddFade(Movie movie, Track sound, TimeValue start, TimeValue length, SInt16 from, SInt16 to) {
    const TimeScale scale = GetMovieTimeScale(movie);
    Track fade = NewMovieTrack(movie, 0, 0, 0);
    // The media takes the movie's time scale, so length serves unchanged as the sample's duration
    // and as the media span inserted below.
    Media media = NewTrackMedia(fade, TweenMediaType, scale, nullptr, 0);
    QTAtomContainer sample = nullptr;
    EXPECT_EQ(QTNewAtomContainer(&sample), noErr);
    QTAtom entry = 0;
    EXPECT_EQ(QTInsertChild(sample, kParentAtomIsContainer, kTweenEntry, 1, 0, 0, nullptr, &entry), noErr);
    UInt32 type = BE32(kTweenTypeShort);
    // Start value first, then end value, both big-endian: a fade from 0x0000 to 0x0100 is stored
    // as 00 00 01 00, silence to full volume.
    UInt16 values[2] = {__builtin_bswap16(UInt16(from)), __builtin_bswap16(UInt16(to))};
    EXPECT_EQ(QTInsertChild(sample, entry, kTweenType, 1, 0, 4, &type, nullptr), noErr);
    EXPECT_EQ(QTInsertChild(sample, entry, kTweenData, 1, 0, 4, values, nullptr), noErr);
    // A bare 16-byte sample description, whose first field is its own size.
    Handle desc = NewHandleClear(16);
    SInt32 sixteen = 16;
    std::memcpy(*desc, &sixteen, 4);
    // Samples can be added only between BeginMediaEdits and EndMediaEdits. The track shows nothing
    // of them until InsertMediaIntoTrack places them at start, at rate 1.0 (0x10000).
    EXPECT_EQ(BeginMediaEdits(media), noErr);
    EXPECT_EQ(AddMediaSample(media, sample, 0, GetHandleSize(sample), length, desc, 1, 0, nullptr), noErr);
    EXPECT_EQ(EndMediaEdits(media), noErr);
    EXPECT_EQ(InsertMediaIntoTrack(fade, start, 0, length, 0x10000), noErr);
    DisposeHandle(desc);
    QTDisposeAtomContainer(sample);

    long index = 0;
    // The index returned here becomes the ID of the input map entry below; that number ties the
    // entry to this fade track. A second fade gets another index and so an entry of its own.
    EXPECT_EQ(AddTrackReference(sound, fade, kTrackReferenceModifier, &index), noErr);
    Media soundMedia = GetTrackMedia(sound);
    // An existing map is extended, not replaced, so that a second AddFade keeps the entry of the
    // first.
    Handle map = nullptr;
    // A media without a map answers an empty handle.
    if (GetMediaInputMap(soundMedia, &map) != noErr || !map || GetHandleSize(map) == 0) {
        if (map)
            DisposeHandle(map);
        EXPECT_EQ(QTNewAtomContainer(&map), noErr);
    }
    QTAtom in = 0;
    EXPECT_EQ(QTInsertChild(map, kParentAtomIsContainer, kTrackModifierInput, index, 0, 0, nullptr, &in), noErr);
    // Sub-input 1 is the ID given to the tween entry atom in the sample above.
    UInt32 volume = BE32(kTrackModifierTypeVolume), sub = BE32(1);
    EXPECT_EQ(QTInsertChild(map, in, kTrackModifierType, 1, 0, 4, &volume, nullptr), noErr);
    EXPECT_EQ(QTInsertChild(map, in, kInputMapSubInputID, 1, 0, 4, &sub, nullptr), noErr);
    EXPECT_EQ(SetMediaInputMap(soundMedia, map), noErr);
    DisposeHandle(map);
    return fade;
}

// Joins little-endian byte pairs and then reinterprets the sign: 00 80 becomes 0x8000, which is
// -32768. An odd last byte is dropped.
std::vector<SInt16> Samples(const std::string& wav) {
    std::vector<UInt8> bytes = vardo::test::ReadBytes(wav);
    std::vector<SInt16> out;
    // The data chunk follows the 44-byte header of the files written here and by ffmpeg
    // with -bitexact (no extra chunks).
    for (size_t i = 44; i + 1 < bytes.size(); i += 2)
        out.push_back(SInt16(UInt16(bytes[i] | bytes[i + 1] << 8)));
    return out;
}

// movie starts as nullptr and is tested in TearDown, so a SetUp that stops early still cleans up
// properly.
class VolumeTweens : public ::testing::Test {
protected:
    void SetUp() override {
        if (!vardo::test::ToolInstalled("ffmpeg"))
            VARDO_MISSING_TOOL() << "ffmpeg is not installed";
        dir = temp.path();
        auto r = vardo::test::RunCommand({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                          "sine=frequency=440:sample_rate=22050:duration=6",
                                          "-ac", "1", "-c:a", "pcm_s16le", "-bitexact", dir + "/in.wav"});
        ASSERT_TRUE(r.ok()) << r.err;
        movie = OpenMovie(dir + "/in.wav");
        ASSERT_NE(movie, nullptr);
        // A zero Handle as default data reference sends the samples of new media to memory. The
        // fades need this, because the movie came from a WAVE file opened for reading.
        Handle ref = NewHandleClear(sizeof(Handle));
        ASSERT_EQ(SetMovieDefaultDataRef(movie, ref, HandleDataHandlerSubType), noErr);
        DisposeHandle(ref);
        sound = GetMovieIndTrackType(movie, 1, SoundMediaType, movieTrackMediaType);
        ASSERT_NE(sound, nullptr);
    }
    void TearDown() override {
        if (movie)
            DisposeMovie(movie);
    }
    std::vector<SInt16> Export() {
        vardo::qt::waveexport::RegisterWaveExporter();
        ComponentInstance exporter = OpenDefaultComponent(MovieExportType, 'WAVE');
        EXPECT_NE(exporter, nullptr);
        Handle desc = NewHandleClear(sizeof(SoundDescription));
        SoundDescription sd{};
        sd.descSize = sizeof sd;
        sd.dataFormat = 'sowt';
        sd.numChannels = 1;
        sd.sampleSize = 16;
        // The rate is unsigned 16.16 fixed point, so 22050 becomes 0x56220000.
        sd.sampleRate = UnsignedFixed(kRate) << 16;
        std::memcpy(*desc, &sd, sizeof sd);
        EXPECT_EQ(MovieExportSetSampleDescription(exporter, desc, SoundMediaType), noErr);
        const std::string path = dir + "/out.wav";
        FSSpec spec = vardo::test::SpecOf(path);
        // Passing the exporter instance makes the conversion use the format set on it above.
        EXPECT_EQ(ConvertMovieToFile(movie, nullptr, &spec, 'WAVE', 'TVOD', 0, nullptr, 0, exporter), noErr);
        CloseComponent(exporter);
        DisposeHandle(desc);
        return Samples(path);
    }
    std::vector<SInt16> Ffmpeg(const std::string& filter) {
        // Filters the same in.wav the movie was opened from, so both sides start from identical
        // samples.
        auto r = vardo::test::RunCommand({"ffmpeg", "-v", "error", "-y", "-i", dir + "/in.wav", "-af",
                                          filter, "-c:a", "pcm_s16le", "-bitexact", dir + "/ref.wav"});
        EXPECT_TRUE(r.ok()) << r.err;
        return Samples(dir + "/ref.wav");
    }
    vardo::test::TempFolder temp;
    std::string dir;
    Movie movie = nullptr;
    Track sound = nullptr;
};

// Both fades are linear ramps over 2 s; the tolerance is 3 of 32768 (a ramp step of 1/44100
// of the sine's 1/8 amplitude, plus rounding on both sides).
TEST_F(VolumeTweens, FadeInAndOutMatchLinearAfade) {
    const TimeScale scale = GetMovieTimeScale(movie);
    const TimeValue duration = GetTrackDuration(sound);
    AddFade(movie, sound, 0, 2 * scale, 0x0000, 0x0100);
    // With six seconds of sound this fade covers seconds 4 to 6, the same as st=4:d=2 in the
    // filter.
    AddFade(movie, sound, duration - 2 * scale, 2 * scale, 0x0100, 0x0000);
    std::vector<SInt16> ours = Export();
    std::vector<SInt16> theirs =
        Ffmpeg("afade=t=in:st=0:d=2:curve=tri,afade=t=out:st=4:d=2:curve=tri");
    ASSERT_EQ(ours.size(), size_t(6 * kRate));
    ASSERT_EQ(theirs.size(), ours.size());
    int worst = 0;
    for (size_t i = 0; i < ours.size(); ++i)
        worst = std::max(worst, std::abs(int(ours[i]) - int(theirs[i])));
    EXPECT_LE(worst, 3);
    // The middle, outside both tweens' material, is the sound at full volume.
    std::vector<SInt16> plain = Samples(dir + "/in.wav");
    // Stays ten samples clear of both fades and checks every 97th sample. Here equality is exact,
    // since a volume of 1.0 must not alter anything.
    for (size_t i = 2 * kRate + 10; i < 4 * kRate - 10; i += 97)
        ASSERT_EQ(ours[i], plain[i]) << i;
}

TEST_F(VolumeTweens, FadesSurviveASaveAndReopen) {
    const TimeScale scale = GetMovieTimeScale(movie);
    AddFade(movie, sound, 0, 2 * scale, 0x0000, 0x0100);
    AddFade(movie, sound, GetTrackDuration(sound) - scale, scale, 0x0100, 0x0000);
    std::vector<SInt16> before = Export();
    const std::string path = dir + "/faded.mov";
    Movie flat = FlattenMovieToPath(movie, flattenAddMovieToDataFork, path.c_str(), 'TVOD', -1,
                                    createMovieFileDeleteCurFile, nullptr, nullptr);
    ASSERT_NE(flat, nullptr);
    // Both the flattened movie and the original go away before the reopen, so the second export
    // can draw only on what the file holds.
    DisposeMovie(flat);
    DisposeMovie(movie);
    movie = OpenMovie(path);
    ASSERT_NE(movie, nullptr);
    // Index 2 exists only if both tween tracks were saved.
    EXPECT_EQ(GetMovieIndTrackType(movie, 2, TweenMediaType, movieTrackMediaType) != nullptr, true);
    // No tolerance here: the same exporter must give the same samples from the saved fades.
    EXPECT_EQ(Export(), before);
}

TEST_F(VolumeTweens, TweenMultipliesTheTrackVolume) {
    // Volumes are 8.8 fixed point. One second into the fade the tween stands at 0.5, so the sound
    // should be at 0.5 x 0.5 = 0.25.
    SetTrackVolume(sound, 0x80);  // half
    AddFade(movie, sound, 0, 2 * GetMovieTimeScale(movie), 0x0000, 0x0100);
    std::vector<SInt16> ours = Export();
    std::vector<SInt16> theirs = Ffmpeg("volume=0.5,afade=t=in:st=0:d=2:curve=tri");
    ASSERT_EQ(theirs.size(), ours.size());
    int worst = 0;
    for (size_t i = 0; i < ours.size(); ++i)
        worst = std::max(worst, std::abs(int(ours[i]) - int(theirs[i])));
    EXPECT_LE(worst, 3);
    // Tween tracks are never heard or drawn themselves.
    EXPECT_EQ(GetMovieIndTrackType(movie, 2, SoundMediaType, movieTrackMediaType), nullptr);
}

} // namespace
