// The exporter catalogue and the settings summaries, with export components the tests
// register and settings containers assembled from the published layout.
#include "cineloom/engine/export/MVModelCompExporter.h"
#include "cineloom/engine/model/StoryBoardItemTemp.h"
#include "testing/cineloom/FakeExporters.h"
#include "testing/cineloom/ModelFixtures.h"
#include "testing/cineloom/ExportTestSupport.h"

#include "library/Foundation/FoundationException.h"
#include "library/Foundation/TempDirectory.h"
#include "quicktime/MovieExport.h"
#include "toolbox/Endian.h"
#include "toolbox/FixMath.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

using namespace modeltest;
using namespace exportsupport;

namespace {

// Fixture for the exporter catalogue. Components are registered for the whole process and then
// found by the exporter's Init, so a test registers what it needs first and calls Init afterwards,
// or calls it again after adding more.
class Catalogue : public ::testing::Test {
protected:
    void SetUp() override {
        work = dir.Path("work");
        std::filesystem::create_directories(work);
        // Points the editor's temporary files at a folder belonging to this test, before the model
        // is set up.
        gTempDirectory.SetPrfTempDir(RefOf(work));
        model.Init();
    }
    void TearDown() override {
        // The fakes are members of the fixture, so they leave the component registry before the
        // fixture is destroyed. The loop covers all three, including ones a test did not register.
        for (FakeExporter* f : {&asf, &ps, &moov})
            UnregisterFake(f);
        // Set by the single test that registers the movie exporter, and null in the others.
        if (movieRow)
            UnregisterComponent(movieRow);
        model.Init();
        RemoveEditorTempFolder();
    }
    // The maker's MPEG exporters, as the tests' components.
    void RegisterMakers() {
        asf.description = {MovieExportType, 'm4AS', 'VRDO', 0, 0};
        asf.extension = 'asf ';
        asf.creator = 'Cnlm';
        // These settings hold no width or height, which lets the tests see the work size filled
        // in. The 16 bits given with G726 are there to be overridden: the format reads back as 4
        // bits.
        asf.settings = SettingsBuilder()
                           .VideoLong('FRat', UInt32(Long2Fix(15)))
                           .VideoLong('DRat', 384000)
                           .Video('KpAR', "\0", 1)
                           .SoundLong('ssct', 'G726')
                           .SoundShort('ssss', 16)
                           .Make();
        // The second argument gives this component a settings dialog, which HasUserInterface
        // reports. The MPEG-2 one is registered without it.
        RegisterFake(&asf, true);
        // No creator is given here, so the catalogue has to answer 0 for this component's creator
        // type.
        ps.description = {MovieExportType, 'm2PS', 'VRDO', 0, 0};
        ps.extension = 'mpg ';
        ps.settings = SettingsBuilder()
                          .VideoLong('FRat', UInt32(FixRatio(2997, 100)))
                          .VideoLong('BRat', 6000000)
                          .SoundLong('ssct', 'AC3 ')
                          .SoundLong('AbRt', 256000)
                          .Make();
        RegisterFake(&ps);
    }
    // Adds a clip whose original rate, format and sound are set by hand, since the automatic
    // settings are worked out from those values. It also gets temp data, as the model tests' plain
    // clip has none set here.
    StoryBoardItem* AddClip(double seconds, Fixed rate, OSType format = 'dmb1',
                            int sampleSize = 16, int sampleRate = 22050, int channels = 1,
                            MVMMovieType type = kMVMMovieTypeMovie, long width = 640,
                            long height = 480) {
        StoryBoardItem* item = MakeClip(seconds, width, height, type);
        item->GetMovie()->SetOriginalFrameRate(rate);
        item->GetMovie()->SetOriginalFormat(format);
        item->GetAudio()->SetOriginalSampleSize(sampleSize);
        item->GetAudio()->SetOriginalSampleRate(sampleRate);
        item->GetAudio()->SetOriginalChannels(channels);
        auto* temp = new StoryBoardItemTemp;
        temp->Init(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        item->SetTempData(temp);
        model.InsertStoryBoardItem(item, -1);
        return item;
    }

    Preferences prefs;
    TempFolder dir;
    std::string work;
    CineloomModel model;
    FakeExporter asf, ps, moov;
    Component movieRow = nullptr;
};

// Keys for looking up rows by type, subtype and manufacturer. The last two fields, flags and mask,
// are 0.
const ComponentDescription kMJAV{MovieExportType, 'MJAV', 'VRDO', 0, 0};
const ComponentDescription kASF{MovieExportType, 'm4AS', 'VRDO', 0, 0};
const ComponentDescription kPS{MovieExportType, 'm2PS', 'VRDO', 0, 0};
const ComponentDescription kVfW{MovieExportType, 'VfW ', 'appl', 0, 0};
const ComponentDescription kMooV{MovieExportType, 'MooV', 'appl', 0, 0};

} // namespace

// Runs one container through one of four readers and compares the fields one by one. An atom that
// is absent or too short must leave the start value, which is 0 for the numbers and true for
// keeping the aspect ratio.
TEST(ExportFormat, ReadersTakeThePublishedAtomsAndKeepStartValuesForWhatIsMissing) {
    struct Case {
        const char* name;
        std::function<void(SettingsBuilder&)> build;
        int reader;  // 0 standard, 1 motion-JPEG AVI, 2 MPEG-4 ASF, 3 MPEG-2 PS
        MVModelAtomExportFormat want;
    };
    // Builds an expected format from positional arguments in the order video codec, size, frame
    // rate, video rate, aspect flag, then sound format, sample rate, bits, channels and sound
    // rate.
    auto fmt = [](OSType codec, SInt32 w, SInt32 h, Fixed rate, SInt32 vrate, UInt8 keep,
                  OSType sound, SInt32 hz, SInt32 bits, SInt32 ch, SInt32 srate) {
        MVModelAtomExportFormat f;
        f.videoCodec = codec;
        f.width = w;
        f.height = h;
        f.frameRate = rate;
        f.videoDataRate = vrate;
        f.keepAspectRatio = keep;
        f.soundFormat = sound;
        f.sampleRate = hz;
        f.sampleSize = bits;
        f.channels = ch;
        f.soundDataRate = srate;
        return f;
    };
    // The first four bytes are read big-endian: 0x0001E848 is 125000. The format holds bits per
    // second, so the expected video data rate is 125000 x 8 = 1000000.
    const UInt8 drat[16] = {0, 1, 0xE8, 0x48};  // 125000 bytes per second
    const Case cases[] = {
        {"video only: no sound, aspect kept",
         [](SettingsBuilder& b) { b.Spatial('jpeg').VideoLong('wdth', UInt32(Long2Fix(640))); },
         0, fmt('jpeg', 640, 0, 0, 0, true, 0, 0, 0, 0, 0)},
        {"every standard atom",
         [&](SettingsBuilder& b) {
             // Widths, heights and sample rates are stored as 16.16 fixed point, so 640 is written
             // as 640 x 65536 and read back as a plain 640.
             b.Spatial('jpeg')
                 .VideoLong('wdth', UInt32(Long2Fix(640)))
                 .VideoLong('hegt', UInt32(Long2Fix(480)))
                 .Temporal(Long2Fix(30))
                 .Video('drat', drat, 16)
                 .SoundLong('ssct', 'sowt')
                 .SoundLong('ssrt', 22050u << 16)
                 .SoundShort('ssss', 16)
                 .SoundShort('sscc', 1);
         },
         0, fmt('jpeg', 640, 480, Long2Fix(30), 1000000, true, 'sowt', 22050, 16, 1, 0)},
        {"44100 Hz has the top bit set and reads unsigned",
         [](SettingsBuilder& b) { b.SoundLong('ssrt', 44100u << 16).SoundShort('sscc', 2); }, 0,
         fmt(0, 0, 0, 0, 0, true, 0, 44100, 0, 2, 0)},
        {"short atoms read as missing",
         [](SettingsBuilder& b) {
             // The atoms hold 2, 6 and 1 bytes, each less than its reader needs, so none of them
             // may be read in part.
             b.Video('wdth', "\x02\x80", 2).Video('tprl', "\0\0\0\0\0\x1e", 6).Sound('ssss', "\x10", 1);
         },
         0, fmt(0, 0, 0, 0, 0, true, 0, 0, 0, 0, 0)},
        {"motion-JPEG AVI is dmb1 whatever sptl says",
         [](SettingsBuilder& b) { b.Spatial('jpeg').Temporal(Long2Fix(15)); }, 1,
         fmt('dmb1', 0, 0, Long2Fix(15), 0, true, 0, 0, 0, 0, 0)},
        {"MPEG-4 ASF: G726 is 4 bits, its own rate atoms",
         [](SettingsBuilder& b) {
             // G726 fixes the sample size at 4 bits, so the 16 in 'ssss' must not come through.
             // The zero byte in 'KpAR' turns off the aspect flag, which otherwise starts as true.
             b.VideoLong('FRat', UInt32(Long2Fix(15)))
                 .VideoLong('DRat', 384000)
                 .Video('KpAR', "\0", 1)
                 .SoundLong('ssct', 'G726')
                 .SoundShort('ssss', 16);
         },
         2, fmt('MP4S', 0, 0, Long2Fix(15), 384000, false, 'G726', 0, 4, 0, 0)},
        {"MPEG-4 ASF without sound says NONE",
         [](SettingsBuilder& b) { b.VideoLong('DRat', 64000); }, 2,
         fmt('MP4S', 0, 0, 0, 64000, true, 'NONE', 0, 0, 0, 0)},
        {"MPEG-2 PS: AC-3 data rate",
         [](SettingsBuilder& b) {
             // 'AbRt' gives the sound data rate when the sound is AC-3. The case after this one
             // has the same atom with 'sowt' and must read 0.
             b.VideoLong('BRat', 6000000).SoundLong('ssct', 'AC3 ').SoundLong('AbRt', 256000);
         },
         3, fmt('m2VS', 0, 0, 0, 6000000, true, 'AC3 ', 0, 0, 0, 256000)},
        {"MPEG-2 PS: AbRt only for AC-3",
         [](SettingsBuilder& b) { b.SoundLong('ssct', 'sowt').SoundLong('AbRt', 256000); }, 3,
         fmt('m2VS', 0, 0, 0, 0, true, 'sowt', 0, 0, 0, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SettingsBuilder b;
        c.build(b);
        QTAtomExportFormat reader;
        reader.SetFormat(b.container);
        MVModelAtomExportFormat got;
        // The number in the case picks the reader, and 3 falls to the default branch.
        switch (c.reader) {
        case 0: got = reader.GetExportFormat(); break;
        case 1: got = reader.GetClipwrightFormat(); break;
        case 2: got = reader.GetVardoMPEG4ASFFormat(); break;
        default: got = reader.GetVardoMPEG2PSFormat(); break;
        }
        EXPECT_EQ(got.videoCodec, c.want.videoCodec);
        EXPECT_EQ(got.width, c.want.width);
        EXPECT_EQ(got.height, c.want.height);
        EXPECT_EQ(got.frameRate, c.want.frameRate);
        EXPECT_EQ(got.videoDataRate, c.want.videoDataRate);
        EXPECT_EQ(got.keepAspectRatio, c.want.keepAspectRatio);
        EXPECT_EQ(got.soundFormat, c.want.soundFormat);
        EXPECT_EQ(got.sampleRate, c.want.sampleRate);
        EXPECT_EQ(got.sampleSize, c.want.sampleSize);
        EXPECT_EQ(got.channels, c.want.channels);
        EXPECT_EQ(got.soundDataRate, c.want.soundDataRate);
    }
    // Nothing held: every reader gives the start values, motion JPEG included.
    QTAtomExportFormat empty;
    // The fixed values 'dmb1' and 'NONE' are given just when a container is held. With none, even
    // the readers that have them return 0.
    EXPECT_EQ(empty.GetClipwrightFormat().videoCodec, 0u);
    EXPECT_EQ(empty.GetVardoMPEG4ASFFormat().soundFormat, 0u);
    EXPECT_EQ(empty.GetFormat(), nullptr);
}

// Covers both ways of writing a size: 'wdth' exists with 320 and is overwritten, while 'hegt' is
// absent and has to be inserted.
TEST(ExportFormat, SizeWrittenInPlaceOrInsertedAndAtomDataBounded) {
    QTAtomExportFormat format;
    MVModelAtomExportFormat f;
    f.width = 1024;
    f.height = 768;
    SettingsBuilder withWidth;
    withWidth.VideoLong('wdth', UInt32(Long2Fix(320)));
    QTAtomContainer settings = withWidth.Make();
    format.SetExportFormat(f, &settings);
    QTAtomExportFormat reader;
    reader.SetFormat(settings);
    EXPECT_EQ(reader.GetExportFormat().width, 1024);
    EXPECT_EQ(reader.GetExportFormat().height, 768);
    // Still one 'wdth' after the write; a second atom of that type would mean the new width had
    // been added beside the old one.
    EXPECT_EQ(QTCountChildrenOfType(settings,
                                    QTFindChildByID(settings, 0, 'vide', 1, nullptr), 'wdth'),
              1);

    // A container without 'vide' is left alone.
    SettingsBuilder soundOnly;
    // With no 'vide' atom there is no place for a size, and the call must not create one.
    soundOnly.SoundLong('ssct', 'sowt');
    QTAtomContainer other = soundOnly.Make();
    format.SetExportFormat(f, &other);
    EXPECT_EQ(QTFindChildByID(other, 0, 'vide', 1, nullptr), 0);

    // At most `size` bytes, never past the atom, the rest zero.
    UInt8 out[8];
    // Filled with 0xAA so that the zeros checked below must have been written by the call.
    std::memset(out, 0xAA, sizeof out);
    QTAtom video = QTFindChildByID(settings, 0, 'vide', 1, nullptr);
    // Asks for 8 bytes of a 4-byte atom: the first four hold 1024 in fixed point, 0x04000000, and
    // the other four are cleared.
    EXPECT_EQ(format.GetAtomParamData(settings, video, 'wdth', 1, nullptr, 8, out), noErr);
    EXPECT_EQ(endian::ReadBE32(out), UInt32(Long2Fix(1024)));
    EXPECT_EQ(endian::ReadBE32(out + 4), 0u);
    // A missing atom and a null container both give paramErr.
    EXPECT_EQ(format.GetAtomParamData(settings, video, 'what', 1, nullptr, 4, out), paramErr);
    EXPECT_EQ(format.GetAtomParamData(nullptr, video, 'wdth', 1, nullptr, 4, out), paramErr);
    // Containers obtained from Make belong to the test and are disposed here.
    QTDisposeAtomContainer(settings);
    QTDisposeAtomContainer(other);
}

TEST_F(Catalogue, RowsOfTheComponentsFoundAndTheLookupsFailures) {
    MVModelCompExporter exporter(&model);
    std::string where;
    // Before Init there are no rows to search, and the lookup fails with 1004 from
    // GetComponentNumber. After Init an absent component fails differently, with 1001 from
    // GetFormat.
    EXPECT_EQ(CodeOf([&] { exporter.GetFormat(kMJAV); }, &where), 1004);
    EXPECT_EQ(where, "GetComponentNumber");

    // Only the motion-JPEG AVI component: the movie exporter's own name is not the row's.
    exporter.Init();
    EXPECT_TRUE(exporter.CheckComponent(kMJAV));
    EXPECT_FALSE(exporter.CheckComponent(kVfW));
    EXPECT_FALSE(exporter.CheckComponent(kMooV));
    EXPECT_EQ(CodeOf([&] { exporter.GetFormat(kVfW); }, &where), 1001);
    EXPECT_EQ(where, "GetFormat");
    EXPECT_EQ(exporter.GetVersion(kMJAV), 0x00010004);
    EXPECT_EQ(exporter.GetFileNameExtension(kMJAV), OSType('avi '));
    // For an absent component the creator type is 0, not a failure, unlike GetFormat just above.
    EXPECT_EQ(exporter.GetCreatorType(kVfW), 0u);
    // Starts at 1 because row 0 is the motion-JPEG AVI component, the one found so far. The other
    // rows exist but hold no settings.
    for (short row = 1; row < kExportComponentCount; ++row)
        EXPECT_EQ(exporter.GetRow(row)->settings, nullptr) << row;

    // With the movie exporter under the row's name and the maker's MPEG exporters.
    movieRow = RegisterMovieExporterForCatalogue();
    RegisterMakers();
    // Init is run again on the same exporter so that it finds the components registered since the
    // first time.
    exporter.Init();
    // Row numbers are fixed places, not the order of discovery. The movie exporter was registered
    // first and is still row 3, and the numbers keep their gaps for components that are not there.
    EXPECT_EQ(exporter.GetComponentNumber(kMooV), 3);
    EXPECT_EQ(exporter.GetComponentNumber(kASF), 1);
    EXPECT_EQ(exporter.GetComponentNumber(kPS), 6);
    EXPECT_FALSE(exporter.CheckComponent(kVfW));
    EXPECT_TRUE(exporter.HasUserInterface(kASF));
    EXPECT_FALSE(exporter.HasUserInterface(kPS));
    EXPECT_EQ(exporter.GetCreatorType(kASF), OSType('Cnlm'));
    EXPECT_EQ(exporter.GetCreatorType(kPS), 0u);  // the component says nothing
    EXPECT_EQ(exporter.GetFileNameExtension(kPS), OSType('mpg '));

    MVModelAtomExportFormat f = exporter.GetFormat(kASF);
    EXPECT_EQ(f.videoCodec, OSType('MP4S'));
    EXPECT_EQ(f.sampleSize, 4);
    EXPECT_EQ(f.fileNameExtension, OSType('asf '));
    // A size the component leaves open is the work size.
    EXPECT_EQ(f.width, 320);
    // The component's settings hold no size, so this and the width come from the 320 x 240 work
    // size.
    EXPECT_EQ(f.height, 240);
    EXPECT_EQ(exporter.GetFormat(kPS).soundDataRate, 256000);
    EXPECT_EQ(exporter.GetFormat(kMooV).componentVersion, 0x00010000);
}

// Moving clips vote on the frame rate: the commoner one wins and a tie goes to the higher, so two
// at 30 and two at 15 give 30. A rate of 59.94 comes down to 30 at the sizes tested.
TEST_F(Catalogue, AutomaticMotionJPEGSettingsFollowTheStoryboard) {
    const Fixed r30 = Long2Fix(30), r15 = Long2Fix(15), r5994 = FixRatio(5994, 100);
    struct Case {
        const char* name;
        std::vector<Fixed> clipRates;
        int stills;
        long workW, workH;
        bool xga;
        Fixed rate;
        long w, h;
    };
    const Case cases[] = {
        {"two 30 and two 15 go to the higher", {r30, r30, r15, r15}, 0, 320, 240, false, r30,
         320, 240},
        {"one 30 and two 15 give 15", {r30, r15, r15}, 0, 320, 240, false, r15, 320, 240},
        {"stills keep the start values at the work size", {}, 2, 640, 480, false, r15, 640, 480},
        {"59.94 at 640 x 480 gives 30", {r5994, r5994}, 0, 640, 480, false, r30, 640, 480},
        {"59.94 at automatic 1024 x 768 gives 30", {r5994}, 0, 640, 480, true, r30, 1024, 768},
        {"352 x 288 is taken as 320 x 240", {r15}, 0, 352, 288, false, r15, 320, 240},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model.Init();
        prefs.model.fWorkFileWidth = SInt32(c.workW);
        prefs.model.fWorkFileHeight = SInt32(c.workH);
        for (Fixed rate : c.clipRates)
            AddClip(1, rate, 'dmb1', 16, 22050, 1, kMVMMovieTypeMovie, c.xga ? 1024 : 640,
                    c.xga ? 768 : 480);
        // The stills claim 30 frames per second and 44100 Hz stereo. The expected 15 and 22050 Hz
        // mono show that these claims are not counted.
        for (int i = 0; i < c.stills; ++i)
            AddClip(1, Long2Fix(30), 'jpeg', 16, 44100, 2, kMVMMovieTypeStill);
        long autoW = 0, autoH = 0;
        model.CheckAutoPreviewSize(&autoW, &autoH);
        // Checks the case's premise before the exporter is involved: the 1024 x 768 clip has put
        // the model into the automatic XGA size, and the smaller clips have not.
        ASSERT_EQ(model.IsAutoPreviewXGASize(), c.xga);
        MVModelCompExporter exporter(&model);
        exporter.Init();
        // With automatic saving on, GetFormat returns settings worked out from the storyboard
        // instead of the stored ones, so the mode is set before asking.
        exporter.SetAutoSave(true);
        MVModelAtomExportFormat f = exporter.GetFormat(kMJAV);
        EXPECT_EQ(f.frameRate, c.rate);
        EXPECT_EQ(f.width, c.w);
        EXPECT_EQ(f.height, c.h);
        EXPECT_EQ(f.soundFormat, OSType('sowt'));
        EXPECT_EQ(f.sampleRate, 22050);
        EXPECT_EQ(f.sampleSize, 16);
        EXPECT_EQ(f.channels, 1);
    }
}

// Clips vote on the sound as a whole, not on rate, bits and channels separately. Two clips at 8
// bits and 11024 Hz outvote one at 16 bits and 44100 Hz.
TEST_F(Catalogue, SoundBucketsAndTheTieToTheFirst) {
    AddClip(1, Long2Fix(15), 'dmb1', 16, 44100, 2);
    AddClip(1, Long2Fix(15), 'dmb1', 8, 11024, 1);
    AddClip(1, Long2Fix(15), 'dmb1', 8, 11024, 1);
    MVModelCompExporter exporter(&model);
    exporter.Init();
    MVModelAtomExportFormat f;
    exporter.ChkMJPEGAVIAutoData(&f);
    EXPECT_EQ(f.soundFormat, OSType('raw '));
    EXPECT_EQ(f.sampleSize, 8);
    EXPECT_EQ(f.sampleRate, 11024);
    // Now there are two clips of either kind, and the tie goes to 44100 Hz stereo.
    AddClip(1, Long2Fix(15), 'dmb1', 16, 44100, 2);
    // f still holds the previous answer, so the call has to overwrite the sound fields instead of
    // relying on start values.
    exporter.ChkMJPEGAVIAutoData(&f);
    EXPECT_EQ(f.soundFormat, OSType('sowt'));
    EXPECT_EQ(f.sampleRate, 44100);
    EXPECT_EQ(f.channels, 2);
}

TEST_F(Catalogue, FrameRatesReadBackAndPlayTimeLimits) {
    MVModelCompExporter exporter(&model);
    exporter.Init();
    // 14.985 is half of 29.97, and 59.94 is twice it. The check works on these exact rates as well
    // as on the rounded 15 and 60.
    const Fixed r14985 = FixRatio(14985, 1000);
    struct Case {
        const char* name;
        OSType firstFormat;
        Fixed firstRate;
        Fixed asked;
        Fixed want;
    };
    const Case cases[] = {
        {"no item: 14.985 reads as 15", 0, 0, r14985, Long2Fix(15)},
        {"a motion-JPEG first item at 14.985 keeps it", 'dmb1', r14985, r14985, r14985},
        {"and turns 15 into 14.985", 'dmb1', r14985, Long2Fix(15), r14985},
        {"another codec first: 15", 'jpeg', r14985, r14985, Long2Fix(15)},
        {"60 reads as 59.94", 'dmb1', r14985, Long2Fix(60), FixRatio(5994, 100)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model.Init();
        // A format of 0 stands for an empty storyboard, so no clip is added.
        if (c.firstFormat)
            AddClip(1, c.firstRate, c.firstFormat);
        MVModelAtomExportFormat f;
        f.frameRate = c.asked;
        // The check corrects the rate inside f and returns 0 even when it changed something; a
        // nonzero result would mean refusal. Asked for 15 with a motion-JPEG first clip at 14.985,
        // it writes 14.985.
        EXPECT_EQ(exporter.ChkMJPEGAVIFrameRate(&f), 0);
        EXPECT_EQ(f.frameRate, c.want);
    }

    model.Init();
    StoryBoardItem* item = AddClip(1, Long2Fix(30));
    // Setting the end time is enough to reach the limit without long media. 10859 seconds pass and
    // 10860, which is 181 minutes, are refused by both the MPEG-4 and the MPEG-2 check.
    item->GetPlayTime()->SetPlayEndTime(10859);
    MVModelAtomExportFormat f;
    EXPECT_EQ(exporter.ChkMPEG4ASFPlayTime(&f), 0);
    item->GetPlayTime()->SetPlayEndTime(10860);
    EXPECT_EQ(exporter.ChkMPEG4ASFPlayTime(&f), 1032);
    EXPECT_EQ(exporter.ChkMPEG2PSPlayTime(&f), 1032);
    // A width of 49 is refused although the height of 100 is fine. The same height with a width of
    // 5000 passes, so the refusal here is for being too small.
    f.width = 49;
    f.height = 100;
    EXPECT_EQ(exporter.ChkImageHVSize(&f), 1043);
    f.width = 5000;
    EXPECT_EQ(exporter.ChkImageHVSize(&f), 0);
}

TEST_F(Catalogue, SelfContainedSaveRefusesForeignSourcesBeforeTouchingAnything) {
    MVModelCompExporter exporter(&model);
    exporter.Init();
    AddClip(1, Long2Fix(30), 'vASF');
    AddClip(1, Long2Fix(30), 'm2VS');
    // AddClip sets the original format but not the codec type, so the codec type is set here to
    // match.
    model.GetStoryBoardItem(0)->GetMovie()->SetCodecType('vASF');
    model.GetStoryBoardItem(1)->GetMovie()->SetCodecType('m2VS');
    FSRef folder = RefOf(dir.path());
    CFStringRef name = Str("saved.mov");
    std::string where;
    // The same storyboard fails either way, with the last argument changing the code from 1034 to
    // 1039.
    EXPECT_EQ(CodeOf([&] { exporter.SaveRef(&folder, name, true); }, &where), 1034);
    EXPECT_EQ(where, "SaveRef");
    EXPECT_EQ(CodeOf([&] { exporter.SaveRef(&folder, name, false); }), 1039);
    // Both saves must fail before a file is created under the final name.
    EXPECT_FALSE(std::filesystem::exists(dir.Path("saved.mov")));
    CFRelease(name);
}

// DoOptionDialog returns true when the user cancels and false when the dialog is accepted, so the
// expectations read the opposite of a success flag.
TEST_F(Catalogue, OptionDialogKeepsWhatTheUserChoseOnly) {
    RegisterMakers();
    AddClip(1, Long2Fix(30));
    MVModelCompExporter exporter(&model);
    exporter.Init();
    const Fixed before = exporter.GetFormat(kASF).frameRate;
    // What the fake dialog hands back when accepted: 30 frames per second, against the 15 the
    // component was registered with.
    asf.dialogSettings = SettingsBuilder().VideoLong('FRat', UInt32(Long2Fix(30))).Make();

    asf.dialogCancels = true;
    EXPECT_TRUE(exporter.DoOptionDialog(kASF));
    EXPECT_EQ(exporter.GetFormat(kASF).frameRate, before);

    asf.dialogCancels = false;
    EXPECT_FALSE(exporter.DoOptionDialog(kASF));
    EXPECT_EQ(exporter.GetFormat(kASF).frameRate, Long2Fix(30));

    // Default-save mode: the dialog runs over the component's own settings and nothing of
    // it is kept, nor are the current settings applied.
    ReplaceContainer(&asf.dialogSettings,
                     SettingsBuilder().VideoLong('FRat', UInt32(Long2Fix(10))).Make());
    // Counts how often settings were given to the component. An unchanged count shows that the
    // current settings were not applied in default-save mode.
    const int applied = asf.settingsApplied;
    exporter.SetDefaultSave(true);
    EXPECT_FALSE(exporter.DoOptionDialog(kASF));
    EXPECT_EQ(asf.settingsApplied, applied);
    exporter.SetDefaultSave(false);
    // Still the 30 accepted earlier, not the 10 from the dialog run in default-save mode.
    EXPECT_EQ(exporter.GetFormat(kASF).frameRate, Long2Fix(30));

    std::string where;
    EXPECT_EQ(CodeOf([&] { exporter.DoOptionDialog(kVfW); }, &where), 1007);
    EXPECT_EQ(where, "DoOptionDialog");
}

namespace {
// Progress callback that cancels on the first percentage update. Other messages, such as opening
// and closing, get noErr, so the cancel arrives while work is under way.
OSErr StopAtOnce(Movie, short message, short, Fixed, long) {
    return message == movieProgressUpdatePercent ? OSErr(kUserCanceledCode) : noErr;
}
} // namespace

TEST_F(Catalogue, AStoppedPreviewCountsAsCancelled) {
    RegisterMakers();
    AddClip(1, Long2Fix(30));
    struct Stopping : MVModelCompExporter {
        using MVModelCompExporter::MVModelCompExporter;
        // The callback is replaced after the base Init has run, so that nothing the base sets
        // there can overwrite it.
        void Init() override {
            MVModelCompExporter::Init();
            fProgressUPP = StopAtOnce;
        }
    } exporter(&model);
    exporter.Init();
    asf.dialogSettings = SettingsBuilder().VideoLong('FRat', UInt32(Long2Fix(30))).Make();
    EXPECT_TRUE(exporter.DoOptionDialog(kASF));
    // The preview comes before the dialog. Stopping it ends the whole call with the same true
    // result as a cancelled dialog, and the settings stay at 15.
    EXPECT_EQ(asf.settingsSeenByDialog, nullptr) << "the dialog never ran";
    EXPECT_EQ(exporter.GetFormat(kASF).frameRate, Long2Fix(15));
}

TEST_F(Catalogue, ExportAppliesOneOfThreeSettings) {
    RegisterMakers();
    AddClip(1, Long2Fix(30));
    FSRef folder = RefOf(dir.path());
    CFStringRef name = Str("out.asf");
    // Reads back what the fake component now holds, which is what the export applied to it. It
    // returns the whole format, since the width is checked along with the rate.
    auto appliedRate = [&] {
        QTAtomExportFormat r;
        r.SetFormat(asf.settings);
        return r.GetVardoMPEG4ASFFormat();
    };
    struct Case {
        const char* name;
        bool autoSave, defaultSave;
        SInt32 width;
        Fixed rate;
    };
    // Width tells the two apart as well as rate. The current settings get the 320 work width
    // written in, while the defaults go through as they were reported, with no width atom, and
    // read 0.
    const Case cases[] = {
        {"current settings with the work size written in", false, false, 320, Long2Fix(30)},
        {"the default settings as reported at start", false, true, 0, Long2Fix(15)},
    };
    MVModelCompExporter exporter(&model);
    exporter.Init();
    // The current settings differ from the defaults once the dialog rewrote them.
    asf.dialogSettings = SettingsBuilder().VideoLong('FRat', UInt32(Long2Fix(30))).Make();
    // Accepting the dialog raises the current rate to 30 while the defaults stay at 15; without
    // this step both cases would expect the same rate.
    exporter.DoOptionDialog(kASF);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        exporter.SetAutoSave(c.autoSave);
        exporter.SetDefaultSave(c.defaultSave);
        EXPECT_EQ(CodeOf([&] { exporter.Export(&folder, name, 'ASF_', 'Cnlm', kASF, true); }), 0);
        MVModelAtomExportFormat f = appliedRate();
        EXPECT_EQ(f.width, c.width);
        EXPECT_EQ(f.frameRate, c.rate);
        EXPECT_TRUE(std::filesystem::exists(dir.Path("out.asf")));
    }
    // Automatic settings go through the motion-JPEG AVI settings call, worked out from the
    // storyboard (one 30 fps clip); the component here holds that component's atoms.
    ComponentDescription real = kMJAV;
    ComponentInstance clipwright = OpenComponent(FindNextComponent(nullptr, &real));
    ASSERT_NE(clipwright, nullptr);
    QTAtomContainer clipwrightSettings = nullptr;
    ASSERT_EQ(MovieExportGetSettingsAsAtomContainer(clipwright, &clipwrightSettings), noErr);
    // The container from the settings call belongs to the caller, so it outlives the closed
    // component and can be handed to the fake.
    CloseComponent(clipwright);
    ReplaceContainer(&asf.settings, clipwrightSettings);
    exporter.SetDefaultSave(false);
    exporter.SetAutoSave(true);
    EXPECT_EQ(CodeOf([&] { exporter.Export(&folder, name, 'ASF_', 'Cnlm', kASF, true); }), 0);
    QTAtomExportFormat applied;
    applied.SetFormat(asf.settings);
    // The rate comes from the one 30 fps clip, while the width is the 320 work size and not the
    // clip's own 640.
    EXPECT_EQ(applied.GetClipwrightFormat().frameRate, Long2Fix(30));
    EXPECT_EQ(applied.GetClipwrightFormat().width, 320);
    EXPECT_EQ(applied.GetClipwrightFormat().sampleRate, 22050);

    // Over the play-time limit nothing is exported.
    exporter.SetAutoSave(false);
    model.GetStoryBoardItem(0)->GetPlayTime()->SetPlayEndTime(10860);
    // The count is taken before the refused export, because earlier exports in this test have
    // already raised it.
    const int exports = asf.exports;
    std::string where;
    EXPECT_EQ(CodeOf([&] { exporter.Export(&folder, name, 'ASF_', 'Cnlm', kASF, true); },
                     &where),
              1032);
    EXPECT_EQ(where, "Export");
    EXPECT_EQ(asf.exports, exports);
    CFRelease(name);
}

// The motion-JPEG AVI row found at version 1.0.3: its format reads that version, and an export
// chosen in the catalogue goes once through the component as a whole, not by smart rendering.
TEST_F(Catalogue, AnOlderMotionJPEGComponentTakesTheOrdinaryExport) {
    AddClip(1, Long2Fix(30));
    // The installed component lends its settings to the fake, so the older one differs from it in
    // version and not in the atoms it reports.
    ComponentDescription real = kMJAV;
    Component installed = FindNextComponent(nullptr, &real);
    ASSERT_NE(installed, nullptr);
    ComponentInstance clipwright = OpenComponent(installed);
    QTAtomContainer settings = nullptr;
    ASSERT_EQ(MovieExportGetSettingsAsAtomContainer(clipwright, &settings), noErr);
    CloseComponent(clipwright);
    // Only the older one is there (this test's process alone).
    ASSERT_EQ(UnregisterComponent(installed), noErr);
    // A local object, so it has to be unregistered before the test returns. After RegisterFake
    // there are just EXPECTs, which do not leave the function early, and the last line is reached.
    FakeExporter older;
    older.description = kMJAV;
    // 1.0.3 in the component's version form, one step below the 0x00010004 of the installed
    // component.
    older.version = 0x00010003;
    older.extension = 'avi ';
    older.settings = settings;
    RegisterFake(&older);

    MVModelCompExporter exporter(&model);
    exporter.Init();
    EXPECT_EQ(exporter.GetVersion(kMJAV), 0x00010003);
    const MVModelAtomExportFormat f = exporter.GetFormat(kMJAV);
    EXPECT_EQ(f.componentVersion, 0x00010003);
    EXPECT_EQ(f.videoCodec, OSType('dmb1')) << "smart rendering would be possible by the codec";
    exporter.SetAutoSave(false);
    exporter.SetDefaultSave(false);
    FSRef folder = RefOf(dir.path());
    CFStringRef name = Str("older.avi");
    EXPECT_EQ(CodeOf([&] { exporter.Export(&folder, name, 'VfW ', 'Cnlm', kMJAV, false); }), 0);
    CFRelease(name);
    // Exactly one export by the component, covering the whole movie, not one for each piece.
    EXPECT_EQ(older.exports, 1);
    // The text is what the fake component writes, so the finished file came from it and not from
    // another route.
    EXPECT_EQ(vardo::test::ReadFile(dir.Path("older.avi")), "exported");
    UnregisterFake(&older);
}
