// The movie exporter {'spit','MooV'} through ConvertMovieToFile: its settings container, the
// recompressed pictures and kept sound of a self-contained file (read by ffprobe after the
// source is gone), the progress protocol, and a stop that leaves the destination as it was.
#include "testing/support/FileSpecs.h"
#include "testing/support/TestSupport.h"
#include "quicktime/AtomContainer.h"
#include "quicktime/ImageCompression.h"
#include "quicktime/MovieExport.h"
#include "quicktime/MovieFile.h"
#include "quicktime/MovieFileExport.h"

#include "toolbox/Endian.h"
#include "toolbox/MacErrors.h"
#include "toolbox/MacMemory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

using vardo::test::FfprobeValue;

namespace {

// Returns null both when the file cannot be opened and when no movie could be made from it, so
// callers need one test only. The file reference is closed on either outcome of NewMovieFromFile;
// the caller owns just the movie and must dispose of it.
Movie OpenMovie(const std::string& path) {
    short ref = 0;
    if (OpenMovieFileAtPath(path.c_str(), &ref, 1)) return nullptr;
    Movie m = nullptr;
    short id = 0;
    NewMovieFromFile(&m, ref, &id, nullptr, newMovieActive, nullptr);
    CloseMovieFile(ref);
    return m;
}

FSSpec Spec(const std::string& path) { return vardo::test::SpecOf(path); }

// What Record gathers during one export. The two vectors grow together, so index i in both belongs
// to the same call.
struct Progress {
    std::vector<short> messages;
    std::vector<Fixed> fractions;
    // How many percent updates pass before the stop; a negative count never stops. With 3, the
    // first three updates take it to 2, 1 and 0, and the fourth takes it to -1 and cancels.
    int stopAtUpdate = -1;
};

// The refcon is the address of a Progress carried as a long, so that Progress must outlive the
// export.
OSErr Record(Movie, short message, short op, Fixed fraction, long refcon) {
    auto* p = reinterpret_cast<Progress*>(refcon);
    EXPECT_EQ(op, progressOpExportMovie);
    p->messages.push_back(message);
    p->fractions.push_back(fraction);
    // The message is logged before this test, so the update that cancels is in the log too. The
    // order of the conditions matters: open and close messages never reach the decrement and use
    // up none of the count.
    if (message == movieProgressUpdatePercent && p->stopAtUpdate >= 0 && --p->stopAtUpdate < 0)
        return userCanceledErr;
    return noErr;
}

// A null instance is reported here but still returned, so a test that goes on to use it has to
// assert. The caller closes it with CloseComponent.
ComponentInstance OpenExporter() {
    ComponentInstance ci = OpenDefaultComponent(MovieExportType, 'MooV');
    EXPECT_NE(ci, nullptr);
    return ci;
}

// Each test gets its own folder with a freshly made source.mov. The sizes, rates and durations
// expected of the exported files follow from the clip set up here.
class MovieFileExport : public ::testing::Test {
protected:
    void SetUp() override {
        dir = temp.path();
        vardo::test::CameraClip clip;
        clip.width = 320;
        clip.height = 240;
        // 10 pictures a second for 2 seconds make the 20 frames that the export must still hold.
        clip.fps = 10;
        clip.seconds = 2;
        clip.sampleRate = 22050;
        clip.channels = 2;
        std::string log;
        ASSERT_TRUE(vardo::test::MakeCameraClip(dir + "/source.mov", clip, &log)) << log;
    }
    // Exports source.mov with a 'jpeg' setting at the quality given.
    OSErr Export(const std::string& out, Progress* progress, CodecQ quality = codecNormalQuality) {
        Movie movie = OpenMovie(dir + "/source.mov");
        EXPECT_NE(movie, nullptr);
        // EXPECT_NE only records the failure and goes on, so this return keeps a null movie away
        // from the calls below.
        if (!movie) return invalidMovie;
        if (progress) SetMovieProgressProc(movie, &Record, long(progress));
        ComponentInstance ci = OpenExporter();
        QTAtomContainer settings = nullptr;
        // The exporter's own settings are fetched, changed in two fields and handed back, so
        // whatever is not under test keeps its default.
        EXPECT_EQ(MovieExportGetSettingsAsAtomContainer(ci, &settings), noErr);
        QTAtom vide = QTFindChildByID(settings, kParentAtomIsContainer, 'vide', 1, nullptr);
        QTAtom sptl = QTFindChildByID(settings, vide, 'sptl', 1, nullptr);
        // Of the 14 bytes, 0 to 3 hold the codec type and 10 to 13 the quality, both big-endian.
        // Bytes 4 to 9 go back as they were read.
        UInt8 spatial[14];
        EXPECT_EQ(QTCopyAtomDataToPtr(settings, sptl, false, 14, spatial, nullptr), noErr);
        endian::WriteBE32(spatial, 'jpeg');
        endian::WriteBE32(spatial + 10, quality);
        QTSetAtomData(settings, sptl, 14, spatial);
        EXPECT_EQ(MovieExportSetSettingsFromAtomContainer(ci, settings), noErr);
        // The container goes away before the export starts, so from here on the settings live in
        // the exporter instance alone.
        QTDisposeAtomContainer(settings);
        FSSpec spec = Spec(out);
        // Passing ci last makes the instance configured above do the work; without it the settings
        // would not reach the export.
        OSErr err = ConvertMovieToFile(movie, nullptr, &spec, 'MooV', 'TVOD', 0, nullptr, 0, ci);
        CloseComponent(ci);
        DisposeMovie(movie);
        return err;
    }
    vardo::test::TempFolder temp;
    std::string dir;
};

} // namespace

TEST_F(MovieFileExport, SettingsContainerHoldsSpatialAndFastStart) {
    ComponentInstance ci = OpenExporter();
    ASSERT_NE(ci, nullptr);
    QTAtomContainer settings = nullptr;
    ASSERT_EQ(MovieExportGetSettingsAsAtomContainer(ci, &settings), noErr);
    QTAtom vide = QTFindChildByID(settings, kParentAtomIsContainer, 'vide', 1, nullptr);
    // The parent is tested first because 0 is also kParentAtomIsContainer: a missing 'vide' would
    // otherwise turn this into a search of the top level.
    QTAtom sptl = vide ? QTFindChildByID(settings, vide, 'sptl', 1, nullptr) : 0;
    QTAtom save = QTFindChildByID(settings, kParentAtomIsContainer, 'save', 1, nullptr);
    QTAtom fast = save ? QTFindChildByID(settings, save, 'fast', 1, nullptr) : 0;
    ASSERT_NE(sptl, 0);
    ASSERT_NE(fast, 0);
    long size = 0;
    Ptr data = nullptr;
    // QTGetAtomDataPtr hands out a pointer into the container itself, which stays good only while
    // the container is locked.
    QTLockContainer(settings);
    ASSERT_EQ(QTGetAtomDataPtr(settings, sptl, &size, &data), noErr);
    EXPECT_EQ(size, 14);
    EXPECT_EQ(endian::ReadBE32(reinterpret_cast<UInt8*>(data)), UInt32('jpeg'));
    EXPECT_EQ(endian::ReadBE32(reinterpret_cast<UInt8*>(data) + 10), UInt32(codecNormalQuality));
    ASSERT_EQ(QTGetAtomDataPtr(settings, fast, &size, &data), noErr);
    EXPECT_EQ(size, 1);
    EXPECT_EQ(data[0], 0);
    QTUnlockContainer(settings);

    // A setting of the wrong size is refused and changes nothing.
    UInt8 one = 1;
    // A valid change to 'fast' travels with the bad 'sptl', so an exporter that applied atoms one
    // by one before refusing would be caught with 'fast' at 1.
    ASSERT_EQ(QTSetAtomData(settings, fast, 1, &one), noErr);
    UInt8 shortSpatial[10] = {};
    ASSERT_EQ(QTSetAtomData(settings, sptl, 10, shortSpatial), noErr);
    EXPECT_EQ(MovieExportSetSettingsFromAtomContainer(ci, settings), paramErr);
    QTAtomContainer again = nullptr;
    ASSERT_EQ(MovieExportGetSettingsAsAtomContainer(ci, &again), noErr);
    // 9 is neither the old value nor the refused one, so a copy that wrote nothing cannot pass.
    UInt8 byte = 9;
    QTAtom f2 = QTFindChildByID(again, QTFindChildByID(again, kParentAtomIsContainer, 'save', 1, nullptr), 'fast', 1, nullptr);
    ASSERT_EQ(QTCopyAtomDataToPtr(again, f2, false, 1, &byte, nullptr), noErr);
    EXPECT_EQ(byte, 0);
    QTDisposeAtomContainer(again);
    QTDisposeAtomContainer(settings);
    OSType extension = 0;
    EXPECT_EQ(MovieExportGetFileNameExtension(ci, &extension), noErr);
    EXPECT_EQ(extension, OSType('mov '));
    CloseComponent(ci);
}

TEST_F(MovieFileExport, WritesSelfContainedMovieWithJpegPicturesAndKeptSound) {
    const std::string out = dir + "/out.mov";
    Progress progress;
    ASSERT_EQ(Export(out, &progress), noErr);
    // Self-contained: the source goes before ffprobe decodes every frame.
    std::filesystem::remove(dir + "/source.mov");
    EXPECT_EQ(FfprobeValue(out, "v:0", "stream=codec_name"), "mjpeg");
    EXPECT_EQ(FfprobeValue(out, "v:0", "stream=width"), "320");
    EXPECT_EQ(FfprobeValue(out, "v:0", "stream=height"), "240");
    // ffprobe fills nb_read_frames only by decoding, so 20 means that each picture can really be
    // read.
    EXPECT_EQ(FfprobeValue(out, "v:0", "stream=nb_read_frames", true), "20");
    EXPECT_NEAR(std::atof(FfprobeValue(out, "v:0", "stream=duration").c_str()), 2.0, 0.05);
    const std::string audio = FfprobeValue(out, "a:0", "stream=codec_name");
    EXPECT_TRUE(audio == "pcm_s16le" || audio == "pcm_s16be") << audio;
    EXPECT_EQ(FfprobeValue(out, "a:0", "stream=sample_rate"), "22050");
    EXPECT_EQ(FfprobeValue(out, "a:0", "stream=channels"), "2");
    EXPECT_NEAR(std::atof(FfprobeValue(out, "a:0", "stream=duration").c_str()), 2.0, 0.05);
    EXPECT_NE(FfprobeValue(out, "a:0", "stream=nb_read_frames", true), "");

    // One open first, one close last, updates between rising to 1.0 at most once a percent.
    ASSERT_GE(progress.messages.size(), 3u);
    EXPECT_EQ(progress.messages.front(), movieProgressOpen);
    EXPECT_EQ(progress.messages.back(), movieProgressClose);
    // Starting below zero lets a first update of 0 pass the strict comparison. The loop leaves out
    // the first and last messages, which are open and close.
    Fixed last = -1;
    for (size_t i = 1; i + 1 < progress.messages.size(); ++i) {
        EXPECT_EQ(progress.messages[i], movieProgressUpdatePercent);
        EXPECT_GT(progress.fractions[i], last);
        last = progress.fractions[i];
    }
    // 1.0 as a 16.16 Fixed.
    EXPECT_EQ(last, 0x10000);
}

TEST_F(MovieFileExport, QualityReachesTheCodec) {
    ASSERT_EQ(Export(dir + "/low.mov", nullptr, codecMinQuality), noErr);
    ASSERT_EQ(Export(dir + "/high.mov", nullptr, codecMaxQuality), noErr);
    // Source and codec are the same for both exports, so only the quality setting can account for
    // the difference in size.
    EXPECT_LT(std::filesystem::file_size(dir + "/low.mov"), std::filesystem::file_size(dir + "/high.mov"));
}

TEST_F(MovieFileExport, StopLeavesTheDestinationAsItWas) {
    const std::string out = dir + "/kept.mov";
    ASSERT_TRUE(vardo::test::WriteFile(out, std::string_view("what the user had")));
    Progress progress;
    // The fourth update cancels, when the export is already under way.
    progress.stopAtUpdate = 3;
    EXPECT_EQ(Export(out, &progress), userCanceledErr);
    EXPECT_EQ(vardo::test::ReadFile(out), "what the user had");
    EXPECT_EQ(progress.messages.back(), movieProgressClose);
    EXPECT_EQ(std::count(progress.messages.begin(), progress.messages.end(), movieProgressClose), 1);
    size_t files = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir)) files += e.is_regular_file();
    // The two are source.mov and kept.mov.
    EXPECT_EQ(files, 2u) << "no work file is left beside it";
}
