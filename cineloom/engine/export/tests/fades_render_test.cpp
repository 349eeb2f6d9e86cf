// Volume fades as tween tracks, the movie's clip, the AVI component's settings for a
// rendering run, and rendering a movie through the component.
#include "cineloom/engine/export/tests/ExportFixtures.h"

#include "quicktime/Effects.h"
#include "quicktime/MovieExport.h"
#include "quicktime/MovieFileSpec.h"
#include "quicktime/WaveExport.h"
#include "testing/support/MissingTool.h"

#include <cmath>
#include <cstring>
#include <fstream>

using namespace exporttest;

namespace {

// QuickTime atoms hold big-endian numbers. The first byte is widened before the shift so that a
// value of 0x80 or more does not overflow a signed int. Bytes 00 1E 00 00 give 0x001E0000, which
// is 30 in 16.16.
UInt32 BE32(const UInt8* p) {
    return UInt32(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
}
// The AVI records and WAVE samples are little-endian, unlike the atoms that wrap them.
UInt32 LE32(const UInt8* p) {
    return UInt32(p[3]) << 24 | p[2] << 16 | p[1] << 8 | p[0];
}
UInt16 LE16(const UInt8* p) {
    return UInt16(p[1] << 8 | p[0]);
}

// Follows the path one level at a time, taking the atom with ID 1 at each. A missing step gives an
// empty vector, so a caller that indexes the result must know the path exists. The bytes are
// copied while the container is locked, because the data pointer is good only for that time.
std::vector<UInt8> Leaf(QTAtomContainer c, std::initializer_list<OSType> path) {
    QTAtom atom = kParentAtomIsContainer;
    for (OSType type : path) {
        atom = QTFindChildByID(c, atom, type, 1, nullptr);
        if (!atom)
            return {};
    }
    long size = 0;
    Ptr data = nullptr;
    QTLockContainer(c);
    QTGetAtomDataPtr(c, atom, &size, &data);
    std::vector<UInt8> out(reinterpret_cast<UInt8*>(data), reinterpret_cast<UInt8*>(data) + size);
    QTUnlockContainer(c);
    return out;
}

// A stand-in export component whose settings are a container the test writes.
QTAtomContainer gSettings = nullptr;
// Lets a test show that a refused container was never written back to the component.
int gSetCalls = 0;

// Hands out a copy, so the exporter's edits reach gSettings only if it sends the container back
// through SetSettings.
ComponentResult GetSettings(Handle, QTAtomContainer* out) {
    return QTCopyAtom(gSettings, kParentAtomIsContainer, out);
}
// The old container is disposed of before the new one is copied, so the argument must never be
// gSettings itself. The caller keeps its own container.
ComponentResult SetSettings(Handle, QTAtomContainer in) {
    ++gSetCalls;
    QTDisposeAtomContainer(gSettings);
    return QTCopyAtom(in, kParentAtomIsContainer, &gSettings);
}
// Only opening, closing and the two settings calls are answered. Anything else gets
// badComponentSelector, so a new call made by the exporter shows up as an error here.
ComponentResult Dispatch(ComponentParameters* params, Handle storage) {
    switch (params->what) {
    case kComponentOpenSelect:
    case kComponentCloseSelect:
        return noErr;
    case kMovieExportGetSettingsAsAtomContainerSelect:
        return CallComponentFunctionWithStorage(storage, params, ComponentFunction<&GetSettings>());
    case kMovieExportSetSettingsFromAtomContainerSelect:
        return CallComponentFunctionWithStorage(storage, params, ComponentFunction<&SetSettings>());
    default:
        return badComponentSelector;
    }
}

// The static registers the component once per process, while each call opens a new instance that
// the caller closes. The settings live in globals, so all instances share them.
ComponentInstance OpenStandIn() {
    static Component registered = VardoRegisterComponent({MovieExportType, 'tSTN', 'VRDO', 0, 0},
                                                         &Dispatch, "settings stand-in", nullptr);
    return OpenComponent(registered);
}

// The component's container as the AVI component keeps it, or without its 'ODML' part.
QTAtomContainer MakeSettings(bool withAviRecords) {
    QTAtomContainer c = nullptr;
    QTNewAtomContainer(&c);
    QTAtom vide = 0;
    QTInsertChild(c, kParentAtomIsContainer, 'vide', 1, 0, 0, nullptr, &vide);
    // Filled with 0xAB despite its name, so that bytes the exporter leaves alone can be told from
    // bytes it sets, even to zero. Its 56 bytes cover the largest record, and the smaller ones
    // take a shorter piece from the front.
    UInt8 zero[56];
    std::memset(zero, 0xAB, sizeof zero);
    QTInsertChild(c, vide, 'wdth', 1, 0, 4, zero, nullptr);
    QTInsertChild(c, vide, 'hegt', 1, 0, 4, zero, nullptr);
    QTInsertChild(c, vide, 'tprl', 1, 0, 12, zero, nullptr);
    if (withAviRecords) {
        QTAtom odml = 0;
        QTInsertChild(c, kParentAtomIsContainer, 'ODML', 1, 0, 0, nullptr, &odml);
        QTInsertChild(c, odml, 'AVIH', 1, 0, 56, zero, nullptr);
        QTInsertChild(c, odml, 'VStH', 1, 0, 56, zero, nullptr);
        QTInsertChild(c, odml, 'VStF', 1, 0, 40, zero, nullptr);
    }
    return c;
}

// A second of silence as a sound track whose samples go to the movie's own storage.
void AddOwnSound(Movie movie) {
    Track t = NewMovieTrack(movie, 0, 0, 0x100);
    Media m = NewTrackMedia(t, SoundMediaType, 8000, nullptr, 0);
    Handle desc = NewHandleClear(sizeof(SoundDescription));
    auto* sd = reinterpret_cast<SoundDescription*>(*desc);
    sd->descSize = sizeof(SoundDescription);
    sd->dataFormat = 'sowt';
    sd->numChannels = 1;
    sd->sampleSize = 16;
    // The rate is unsigned 16.16: 8000 shifted by 16 is 524288000.
    sd->sampleRate = UnsignedFixed(8000u << 16);
    // 8000 mono samples of two bytes each are 16000 bytes, one second at the media's scale of
    // 8000. The vector starts out zeroed, which is silence in signed PCM.
    std::vector<UInt8> pcm(16000);
    BeginMediaEdits(m);
    AddMediaSample2(m, pcm.data(), pcm.size(), 1, 0, desc, 8000, 0, nullptr);
    EndMediaEdits(m);
    DisposeHandle(desc);
    // Samples added to the media are not heard until the media is placed in the track. 0x10000 is
    // a rate of 1.0 in 16.16, so the second keeps its length.
    InsertMediaIntoTrack(t, 0, 0, GetMediaDuration(m), 0x10000);
}

} // namespace

class FadesRender : public ExportTest {
protected:
    void TearDown() override {
        if (edited)
            DisposeMovie(edited);
        ExportTest::TearDown();
    }
    // Owned by the fixture, so it is disposed of even when an ASSERT ends the test early. A test
    // that disposes of it itself must set it back to null.
    Movie edited = nullptr;
};

// Fades follow the picture's span if a video track is given, otherwise the sound's. At 600 units a
// second the video runs from 600 to 6000, so a 1.5 s fade-out starts at 6000 - 900 = 5100. Without
// video the sound ends at 4800, and a 1 s fade-out starts at 4200.
TEST_F(FadesRender, FadeTracksAndTheirInputMap) {
    struct Case {
        double in, out;
        bool withVideo;
        long inStart, inLength, outStart, outLength; // -1: no track
    } cases[] = {
        {0.0, 0.0, true, -1, -1, -1, -1},
        {2.0, 0.0, true, 600, 1200, -1, -1},
        {0.0, 1.5, true, -1, -1, 5100, 900},
        {1.0, 1.0, false, 1200, 600, 4200, 600},
    };
    for (const Case& c : cases) {
        edited = NewEditedMovie();
        // Video from 1 s to 10 s; sound from 2 s to 8 s.
        Track video = AddPictureTrack(edited, 320, 240, 90, 60, 600);
        SetTrackOffset(video, 600);
        Track audio = AddSoundTrack(edited, 6.0, 8000);
        SetTrackOffset(audio, 1200);
        const double fades[2] = {c.in, c.out};
        // Both start as a non-null dummy, so a null afterwards proves that the call wrote it for a
        // fade of length 0.
        Track in = reinterpret_cast<Track>(1), out = reinterpret_cast<Track>(1);
        ASSERT_EQ(exporter->DoFadeInFadeOut(c.withVideo ? video : nullptr, audio, fades, &in, &out),
                  noErr);
        EXPECT_EQ(in != nullptr, c.inStart >= 0);
        EXPECT_EQ(out != nullptr, c.outStart >= 0);
        long index = 0;
        for (auto [t, start, length] :
             {std::tuple{in, c.inStart, c.inLength}, std::tuple{out, c.outStart, c.outLength}}) {
            if (!t)
                continue;
            // Counts the tracks really made. References start at 1 with the fade-in first, so a
            // fade-out on its own gets index 1.
            ++index;
            EXPECT_EQ(MediaTypeOf(t), TweenMediaType);
            EXPECT_EQ(GetTrackOffset(t), start);
            // A track's duration includes the empty stretch before its offset, so it equals the
            // end of the fade and not its length.
            EXPECT_EQ(GetTrackDuration(t), start + length);
            EXPECT_EQ(GetTrackReference(audio, kTrackReferenceModifier, index), t);
            // The sample: one 16-bit tween from silence to full or back.
            Handle sample = NewHandle(0);
            long size = 0;
            GetMediaSample(GetTrackMedia(t), sample, 0, &size, 0, nullptr, nullptr, nullptr,
                           nullptr, 1, nullptr, nullptr);
            const std::vector<UInt8> data = Leaf(sample, {'twen', 'data'});
            ASSERT_EQ(data.size(), 4u);
            const bool isIn = t == in;
            // The sample holds two 16-bit volumes in 8.8 form, from and to. 00 00 01 00 therefore
            // goes from 0 to 256, which is 1.0, and the fade-out has the same pair reversed.
            EXPECT_EQ(data,
                      isIn ? (std::vector<UInt8>{0, 0, 1, 0}) : (std::vector<UInt8>{1, 0, 0, 0}));
            EXPECT_EQ(BE32(Leaf(sample, {'twen', 'twnt'}).data()), 1u);
            DisposeHandle(sample);
        }
        Handle map = nullptr;
        GetMediaInputMap(GetTrackMedia(audio), &map);
        const short entries =
            map ? QTCountChildrenOfType(map, kParentAtomIsContainer, kTrackModifierInput) : 0;
        // The sound's input map needs one entry for each fade track. With no fades there may be no
        // map at all, which counts as 0.
        EXPECT_EQ(entries, index);
        if (map && entries) {
            QTAtom first =
                QTFindChildByIndex(map, kParentAtomIsContainer, kTrackModifierInput, 1, nullptr);
            long size = 0;
            Ptr p = nullptr;
            QTLockContainer(map);
            QTGetAtomDataPtr(map, QTFindChildByID(map, first, kTrackModifierType, 1, nullptr),
                             &size, &p);
            EXPECT_EQ(BE32(reinterpret_cast<UInt8*>(p)), 3u);
            QTGetAtomDataPtr(map, QTFindChildByID(map, first, 'subi', 1, nullptr), &size, &p);
            EXPECT_EQ(BE32(reinterpret_cast<UInt8*>(p)), 1u);
            QTUnlockContainer(map);
        }
        if (map)
            DisposeHandle(map);
        DisposeMovie(edited);
        // Set to null so that TearDown does not dispose of this movie a second time.
        edited = nullptr;
    }
}

TEST_F(FadesRender, FadedSoundMatchesAnIndependentLinearFade) {
    if (!vardo::test::ToolInstalled("ffmpeg"))
        VARDO_MISSING_TOOL() << "ffmpeg missing";
    // A 6 s tone at 8 kHz, made and faded by ffmpeg; the same tone faded by tween tracks.
    const std::string tone = dir.Path("tone.wav"), faded = dir.Path("faded.wav");
    ASSERT_EQ(RunCommand({"ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                          "sine=frequency=440:sample_rate=8000:duration=6", "-c:a", "pcm_s16le",
                          "-ac", "1", tone})
                  .status,
              0);
    // The fades cover 0 to 2 s and 4 to 6 s, and the tri curve is linear. The bitexact and
    // metadata options keep ffmpeg from adding a tag chunk, which would move the samples away from
    // byte 44.
    ASSERT_EQ(RunCommand({"ffmpeg", "-v", "error", "-i", tone, "-af",
                          "afade=t=in:d=2:curve=tri,afade=t=out:st=4:d=2:curve=tri", "-c:a",
                          "pcm_s16le", "-fflags", "+bitexact", "-map_metadata", "-1", faded})
                  .status,
              0);
    FSSpec toneSpec = SpecOf(tone);
    short ref = -1;
    ASSERT_EQ(OpenMovieFile(&toneSpec, &ref, fsRdPerm), noErr);
    Movie movie = nullptr;
    short id = 0;
    ASSERT_EQ(NewMovieFromFile(&movie, ref, &id, nullptr, newMovieActive, nullptr), noErr);
    CloseMovieFile(ref);
    Track audio =
        GetMovieIndTrackType(movie, 1, AudioMediaCharacteristic, movieTrackCharacteristic);
    ASSERT_NE(audio, nullptr);
    // The movie comes from a sound file opened for reading only. The tween samples need a place
    // that can be written, so new media is directed to memory.
    Handle storage = NewHandleClear(4);
    SetMovieDefaultDataRef(movie, storage, HandleDataHandlerSubType);
    DisposeHandle(storage);
    const double fades[2] = {2.0, 2.0};
    // With no video track the fades follow the sound's own 6 s. Null is passed for both results,
    // as the tracks themselves are not needed here.
    ASSERT_EQ(exporter->DoFadeInFadeOut(nullptr, audio, fades, nullptr, nullptr), noErr);
    const std::string ours = dir.Path("ours.wav");
    FSSpec oursSpec = SpecOf(ours);
    vardo::qt::waveexport::RegisterWaveExporter();
    ComponentInstance wave =
        OpenDefaultComponent(MovieExportType, vardo::qt::waveexport::kWaveExporterSubType);
    ASSERT_NE(wave, nullptr);
    ASSERT_EQ(ConvertMovieToFile(movie, nullptr, &oursSpec, 'WAVE', 'TVOD', smSystemScript, nullptr,
                                 long(createMovieFileDeleteCurFile), wave),
              noErr);
    CloseComponent(wave);
    DisposeMovie(movie);
    const auto a = vardo::test::ReadBytes(ours), b = vardo::test::ReadBytes(faded);
    // Both canonical WAVE files, samples from byte 44 on. The tone's peak is 1/8 of full
    // scale (4096); the two linear gains may differ by one step of the 8.8 volume (1/256),
    // that is 16 at the peak, plus rounding: 20. Without the fades the difference is ~4000.
    ASSERT_GT(a.size(), 44u + 2 * 47000);
    // The 44 header bytes are 22 two-byte units, so they are taken off after halving. The shorter
    // file sets the limit, which keeps both reads in range.
    const size_t n = std::min(a.size(), b.size()) / 2 - 22;
    int worst = 0;
    for (size_t i = 0; i < n; ++i) {
        // The cast restores the sign: bytes F0 FF read as 0xFFF0 become -16. The difference is
        // taken in int, where two 16-bit values cannot overflow.
        const int x = SInt16(LE16(&a[44 + 2 * i])), y = SInt16(LE16(&b[44 + 2 * i]));
        worst = std::max(worst, std::abs(x - y));
    }
    EXPECT_LE(worst, 20);
}

TEST_F(FadesRender, ClipToTheCanvas) {
    edited = NewEditedMovie();
    ASSERT_EQ(exporter->ClipMovie(edited, 640, 480), noErr);
    // The caller gets its own region and disposes of it at the end.
    RgnHandle clip = GetMovieClipRgn(edited);
    ASSERT_NE(clip, nullptr);
    Rect r;
    GetRegionBounds(clip, &r);
    EXPECT_EQ(r.top, 0);
    EXPECT_EQ(r.left, 0);
    EXPECT_EQ(r.bottom, 480);
    EXPECT_EQ(r.right, 640);
    DisposeRgn(clip);
}

TEST_F(FadesRender, ExporterSettingsSnapTheRateAndWriteTheAviRecords) {
    ComponentInstance component = OpenStandIn();
    exporter->SetCanvasSize(320, 240);
    // Pairs a requested rate with what must be written. 25 becomes 30, 8 becomes 10 and 60 becomes
    // 59.94, while 15, 14.985 and 12.5 stay as they are.
    struct Case {
        Fixed asked;
        Fixed written;
        // The frame time is cut to whole microseconds, not rounded: 1000000 / 15 is 66666.67 and
        // gives 66666. Rate divided by scale is the frame rate, so 60000 / 1001 is 59.94 and 125 /
        // 10 is 12.5.
        UInt32 microseconds, scale, rate;
    } cases[] = {
        {Long2Fix(25), Long2Fix(30), 33333, 1, 30},  // whole rates as exact fractions
        {Long2Fix(15), Long2Fix(15), 66666, 1, 15},
        {Long2Fix(60), FixRatio(5994, 100), 16683, 1001, 60000},
        {Long2Fix(8), Long2Fix(10), 100000, 100000, 1000000},
        {FixRatio(14985, 1000), FixRatio(14985, 1000), 66733, 1001, 15000},
        {FixRatio(125, 10), FixRatio(125, 10), 80000, 10, 125},
    };
    for (const Case& c : cases) {
        gSettings = MakeSettings(true);
        ASSERT_EQ(exporter->SetExporterSettings(component, c.asked), noErr);
        // The frame rate sits at byte 4 of the 12-byte record, as a big-endian 16.16 number.
        EXPECT_EQ(BE32(Leaf(gSettings, {'vide', 'tprl'}).data() + 4), UInt32(c.written));
        EXPECT_EQ(BE32(Leaf(gSettings, {'vide', 'wdth'}).data()), UInt32(Long2Fix(320)));
        EXPECT_EQ(BE32(Leaf(gSettings, {'vide', 'hegt'}).data()), UInt32(Long2Fix(240)));
        const auto avih = Leaf(gSettings, {'ODML', 'AVIH'});
        const auto vsth = Leaf(gSettings, {'ODML', 'VStH'});
        const auto vstf = Leaf(gSettings, {'ODML', 'VStF'});
        EXPECT_EQ(LE32(&avih[0]), c.microseconds);
        EXPECT_EQ(LE32(&avih[32]), 320u);
        EXPECT_EQ(LE32(&avih[36]), 240u);
        EXPECT_EQ(avih[4], 0xAB); // other bytes kept
        EXPECT_EQ(LE32(&vsth[20]), c.scale);
        EXPECT_EQ(LE32(&vsth[24]), c.rate);
        // A rectangle of 16-bit edges starts at byte 48. The 0 here must have been written, since
        // the record began as 0xAB; bytes 52 and 54 hold the right and bottom edges.
        EXPECT_EQ(LE16(&vsth[48]), 0);
        EXPECT_EQ(LE16(&vsth[52]), 320);
        EXPECT_EQ(LE16(&vsth[54]), 240);
        EXPECT_EQ(LE32(&vstf[4]), 320u);
        EXPECT_EQ(LE32(&vstf[8]), 240u);
        QTDisposeAtomContainer(gSettings);
    }
    // The export's own rate wins over the asked one.
    gSettings = MakeSettings(true);
    exporter->SetExportFrameRate(Long2Fix(15));
    ASSERT_EQ(exporter->SetExporterSettings(component, Long2Fix(30)), noErr);
    EXPECT_EQ(BE32(Leaf(gSettings, {'vide', 'tprl'}).data() + 4), UInt32(Long2Fix(15)));
    QTDisposeAtomContainer(gSettings);
    // Another component's container: refused, and the component is not touched.
    gSettings = MakeSettings(false);
    // Reset because the successful calls above have already counted.
    gSetCalls = 0;
    EXPECT_EQ(exporter->SetExporterSettings(component, Long2Fix(30)), -2101);
    EXPECT_EQ(gSetCalls, 0);
    // The refusal is returned and also kept as the exporter's sticky error.
    EXPECT_EQ(exporter->GetStickyError(), -2101);
    QTDisposeAtomContainer(gSettings);
    gSettings = nullptr;
    CloseComponent(component);
}

TEST_F(FadesRender, RenderedMovieIsAnAviWithoutSound) {
    if (!vardo::test::ToolInstalled("ffprobe"))
        VARDO_MISSING_TOOL() << "ffprobe missing";
    StoryBoardItem* item = Add(MakeFileClip(dir.Path("clip.mov"), 2, 320, 240, {40, 160, 220}));
    ASSERT_EQ(exporter->GetWorkMovie(&edited, nullptr), noErr);
    Track video = nullptr;
    ASSERT_EQ(exporter->TrimStoryBoardMovie(item, nullptr, edited, &video, nullptr), noErr);
    // The input gets a sound track on purpose, so that its absence from the rendered movie comes
    // from the rendering and not from a silent source.
    AddOwnSound(edited);
    Movie rendered = nullptr;
    FSSpec file{};
    ASSERT_EQ(exporter->RenderMovie(edited, Long2Fix(10), exporter->GetProgress(), nullptr,
                                    &rendered, &file),
              noErr);
    ASSERT_NE(rendered, nullptr);
    EXPECT_EQ(GetMovieIndTrackType(rendered, 1, AudioMediaCharacteristic, movieTrackCharacteristic),
              nullptr);
    Track picture =
        GetMovieIndTrackType(rendered, 1, VisualMediaCharacteristic, movieTrackCharacteristic);
    ASSERT_NE(picture, nullptr);
    // Half the time scale is half a second, well inside the two-second clip.
    auto frame = Compose(rendered, GetMovieTimeScale(rendered) / 2, 320, 240);
    // The picture has been through lossy JPEG coding, so the centre pixel is compared with a
    // tolerance of 12 and not exactly.
    EXPECT_TRUE(Near(frame->Get(160, 120), {40, 160, 220}, 12)) << frame->Get(160, 120);
    DisposeMovie(rendered);
    FSRef ref;
    // ffprobe needs a path, so the FSSpec returned by the rendering is turned into an FSRef and
    // then into a path.
    ASSERT_EQ(FSpMakeFSRef(&file, &ref), noErr);
    UInt8 path[1024];
    FSRefMakePath(&ref, path, sizeof path);
    const std::string avi = reinterpret_cast<char*>(path);
    EXPECT_EQ(vardo::test::FfprobeValue(avi, "v:0", "stream=codec_name"), "mjpeg");
    EXPECT_EQ(vardo::test::FfprobeValue(avi, "v:0", "stream=width"), "320");
    EXPECT_EQ(vardo::test::FfprobeValue(avi, "v:0", "stream=r_frame_rate"), "10/1");
}
