/*
 * Checks the model's verdict on pictures, movies and sounds offered as sources: 0 accepts, another
 * number tells why not. Sources are made during the run, as files by ffmpeg and exiftool, as TIFF
 * bytes written by hand, or as movies built in memory with chosen track and codec types, so those
 * command line tools must be installed. The fixture's Image helper passes one file to
 * IsImageAvailable in both of its reference forms, while movies go straight to the movie and codec
 * checks. Init looks for the MPEG-2 importer, so it has to run again after a component is
 * registered or removed.
 */
#include "testing/cineloom/ModelFixtures.h"

#include "cineloom/engine/model/CineloomModel.h"
#include "cineloom/engine/model/MVModelUtility.h"
#include "cineloom/engine/model/Rasterly.h"

#include "quicktime/MovieImport.h"
#include "toolbox/Endian.h"
#include "testing/support/Watchdog.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

using namespace modeltest;

namespace {

// A minimal uncompressed grey TIFF of 64 x 64 whose bytes 8 to 11 are the camera's RAW mark.
void WriteRawLikeTIFF(const std::string& path, bool bigEndian) {
    std::vector<UInt8> b;
    auto u16 = [&](UInt16 v) {
        if (bigEndian) { b.push_back(UInt8(v >> 8)); b.push_back(UInt8(v)); }
        else { b.push_back(UInt8(v)); b.push_back(UInt8(v >> 8)); }
    };
    // Built from two u16 calls in the file's order, so the halves and the bytes within them both
    // follow the chosen byte order.
    auto u32 = [&](UInt32 v) {
        if (bigEndian) { u16(UInt16(v >> 16)); u16(UInt16(v)); }
        else { u16(UInt16(v)); u16(UInt16(v >> 16)); }
    };
    b.push_back(bigEndian ? 'M' : 'I');
    b.push_back(bigEndian ? 'M' : 'I');
    u16(42);
    // The directory starts at 12 instead of directly after the 8 byte header, which leaves bytes 8
    // to 11 free for the mark.
    u32(12);
    for (UInt8 m : {0xBA, 0xB0, 0xAC, 0xBB})
        b.push_back(m);
    // The pixels follow the directory: 12 + 2 + 9 x 12 + 4 is offset 126. The entry count must
    // match the entry calls below, or both the directory and this offset are wrong.
    const UInt32 entries = 9, data = 12 + 2 + entries * 12 + 4;
    u16(UInt16(entries));
    auto entry = [&](UInt16 tag, UInt16 type, UInt32 value) {
        u16(tag);
        u16(type);
        u32(1);
        // A 16-bit value sits at the front of the 4 byte field in either byte order, so it is
        // written first and padded after. Writing it as one 32-bit number would put it at the
        // wrong end in a big-endian file.
        if (type == 3) { u16(UInt16(value)); u16(0); }
        else u32(value);
    };
    entry(256, 3, 64);
    entry(257, 3, 64);
    entry(258, 3, 8);
    entry(259, 3, 1);
    entry(262, 3, 1);
    entry(273, 4, data);
    entry(277, 3, 1);
    entry(278, 3, 64);
    entry(279, 4, 64 * 64);
    // A zero offset says that no further directory follows.
    u32(0);
    // The header and directory fill exactly 126 bytes by now, so the resize adds just the 64 x 64
    // grey pixels.
    b.resize(data + 64 * 64, 0x80);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

// Opens and closes but does no importing, which is enough where only the presence of the component
// is tested.
ComponentResult FakeImporter(ComponentParameters* p, Handle) {
    return p->what == kComponentOpenSelect || p->what == kComponentCloseSelect ? 0 : badComponentSelector;
}

class SourceChecks : public ::testing::Test {
protected:
    void SetUp() override { model.Init(); }
    short Image(const std::string& file, long* w = nullptr, long* h = nullptr) {
        FSSpec spec = SpecOf(file);
        FSRef ref = RefOf(file);
        long ww = 0, hh = 0;
        unsigned long angle = 99;
        short code = model.IsImageAvailable(&spec, &ww, &hh, &ref, &angle);
        if (w) *w = ww;
        if (h) *h = hh;
        return code;
    }
    Preferences prefs;
    CineloomModel model;
    TempFolder dir;
};

} // namespace

TEST_F(SourceChecks, ImagesBySizeAndKind) {
    struct Case {
        int w, h;
        short code;
    } cases[] = {{5000, 5000, 0}, {5001, 10, 1013}, {50, 50, 0}, {49, 500, 1035}};
    for (const Case& c : cases) {
        std::string size = std::to_string(c.w) + "x" + std::to_string(c.h);
        std::string file = dir.Path(size + ".png");
        // Cropped from an even size in RGB: the colour source rounds odd sizes.
        std::string source = "color=c=gray:s=" + std::to_string(c.w + 1) + "x" +
                             std::to_string(c.h + 1) + ",format=rgb24,crop=" + std::to_string(c.w) +
                             ":" + std::to_string(c.h) + ":0:0";
        ASSERT_TRUE(RunCommand({"ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i", source,
                                "-frames:v", "1", file}).ok());
        long w = 0, h = 0;
        EXPECT_EQ(Image(file, &w, &h), c.code) << size;
        if (c.code == 0) {
            EXPECT_EQ(w, c.w);
        }
    }
    std::string big = dir.Path("raw-mm.tif"), little = dir.Path("raw-ii.tif");
    WriteRawLikeTIFF(big, true);
    WriteRawLikeTIFF(little, false);
    EXPECT_EQ(Image(big), 1033);
    long w = 0, h = 0;
    EXPECT_EQ(Image(little, &w, &h), 0) << "the mark counts only in big-endian TIFF";
    EXPECT_EQ(w, 64);
    std::string text = dir.Path("not-an-image.png");
    std::ofstream(text) << "hello";
    // The contents decide, not the .png ending.
    EXPECT_EQ(Image(text), 1011);
    // This file was made by the 50 x 50 case in the loop above, so that case must stay in the
    // list.
    FSSpec spec = SpecOf(dir.Path("50x50.png"));
    EXPECT_TRUE(model.IsStillImageFile(&spec));
}

TEST_F(SourceChecks, MoviesAndSound) {
    Movie shortPictures = NewTestMovie();
    // Four frames of 60 units at 600 units a second last 0.4 seconds, which is too short; the
    // movies with ten frames last a full second.
    AddPictureTrack(shortPictures, 320, 240, 4, 60, 600);
    EXPECT_EQ(model.IsMovieAvailable(shortPictures), 1015);
    Movie noPictures = NewTestMovie();
    AddSoundTrack(noPictures, 2.0, 8000);
    EXPECT_EQ(model.IsMovieAvailable(noPictures), 1009);
    Movie avc = NewTestMovie();
    AddPictureTrack(avc, 320, 240, 10, 60, 600, 'vide', 'zzzz');
    AddPictureTrack(avc, 320, 240, 10, 60, 600, 'vide', 'avc1');
    // The first track alone would give 1017, as the next movie shows, but an avc1 track anywhere
    // in this movie makes the answer 1040.
    EXPECT_EQ(model.IsCodecAvailable(avc), 1040);
    Movie unknown = NewTestMovie();
    AddPictureTrack(unknown, 320, 240, 10, 60, 600, 'vide', 'zzzz');
    EXPECT_EQ(model.IsCodecAvailable(unknown), 1017);
    Movie vr = NewTestMovie();
    // The codec is an ordinary jpeg, so the refusal comes from the media type of the track.
    AddPictureTrack(vr, 320, 240, 10, 60, 600, 'qtvr', 'jpeg');
    EXPECT_EQ(model.IsCodecAvailable(vr), 1016);
    Movie fine = NewTestMovie();
    AddPictureTrack(fine, 320, 240, 10, 60, 600);
    EXPECT_EQ(model.IsMovieAvailable(fine), 0);
    EXPECT_FALSE(model.IsExportMovie(fine));
    Movie withText = NewTestMovie();
    AddPictureTrack(withText, 320, 240, 10, 60, 600);
    // One text track beside the pictures is enough to make the movie count as one to export.
    AddPictureTrack(withText, 320, 24, 1, 600, 600, 'text', 'text');
    EXPECT_TRUE(model.IsExportMovie(withText));
    for (Movie m : {shortPictures, noPictures, avc, unknown, vr, fine, withText})
        DisposeMovie(m);

    std::string wav = dir.Path("short.wav");
    ASSERT_TRUE(RunCommand({"ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i",
                            "sine=f=440:d=0.4", wav}).ok());
    FSSpec spec = SpecOf(wav);
    EXPECT_EQ(model.IsAudioAvailable(&spec), 1015);
    std::string longer = dir.Path("long.wav");
    ASSERT_TRUE(RunCommand({"ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i",
                            "sine=f=440:d=1", longer}).ok());
    spec = SpecOf(longer);
    EXPECT_EQ(model.IsAudioAvailable(&spec), 0);
}

TEST_F(SourceChecks, MPEGWithAndWithoutTheImporter) {
    struct Case {
        OSType type;
        short without, with;
    } cases[] = {{'MPEG', 1014, 1037}, {'m1v ', 1014, 1037}, {'m2v ', 1014, 1038}, {'m2s ', 1014, 1038}};
    ComponentDescription d = {'eat ', 'm2PS', 'm2VS', 0, 0};
    for (const Case& c : cases) {
        Movie m = NewTestMovie();
        AddPictureTrack(m, 320, 240, 10, 60, 600, c.type, 'mpeg');
        // Run while no importer is registered, so that the first answer is the one without it; the
        // second Init below picks up the new component.
        model.Init();
        EXPECT_EQ(model.IsCodecAvailable(m), c.without);
        Component fake = VardoRegisterComponent(d, &FakeImporter, "fake MPEG-2 importer", "");
        model.Init();
        EXPECT_TRUE(model.HasMPEG2PSImporter());
        EXPECT_EQ(model.IsCodecAvailable(m), c.with);
        // Removed in each round, or the next type would start with the importer already present.
        UnregisterComponent(fake);
        DisposeMovie(m);
    }
}

TEST_F(SourceChecks, AdjustMovieDurationMatchesThePictures) {
    std::string avi = dir.Path("clip.avi");
    ASSERT_TRUE(RunCommand({"ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i",
                            "testsrc=d=1:s=160x120:r=10", "-f", "lavfi", "-i", "sine=d=2",
                            "-c:v", "mjpeg", "-c:a", "pcm_s16le", avi}).ok());
    // The stream durations as ffprobe reads them: the pictures' from the stream header, the
    // sound's from its last packet.
    double video = std::stod(RunCommand({"ffprobe", "-v", "error", "-select_streams", "v:0",
                                            "-show_entries", "stream=duration", "-of", "csv=p=0", avi}).out);
    std::string packets = RunCommand({"ffprobe", "-v", "error", "-select_streams", "a:0",
                                         "-show_entries", "packet=pts_time,duration_time", "-of",
                                         "csv=p=0", avi}).out;
    // The search starts two characters from the end to step over the final newline, so it finds
    // the one before the last line. With a single line nothing is found, and npos + 1 wraps to 0,
    // which takes the whole text.
    std::string lastLine = packets.substr(packets.rfind('\n', packets.size() - 2) + 1);
    // The start of the last packet plus its length is where the sound ends; stod stops at the
    // comma, so the first call reads the start alone.
    double audio = std::stod(lastLine) + std::stod(lastLine.substr(lastLine.find(',') + 1));
    // Without a clear gap between the two lengths, the checks below could pass even if nothing had
    // been shortened.
    ASSERT_GT(audio, video + 0.5);
    Movie movie = nullptr;
    ASSERT_EQ(vardo::qt::movieimport::ImportFileAsMovie(avi.c_str(), 0, &movie), noErr);
    // As imported, the movie runs as long as its longer track, the sound of about 2 seconds; the
    // adjustment cuts it to the pictures' length of about 1 second.
    EXPECT_NEAR(MVModelUtility::GetMovieDurationSec(movie), audio, 0.05);
    EXPECT_EQ(model.AdjustMovieDuration(movie), 0);
    EXPECT_NEAR(MVModelUtility::GetMovieDurationSec(movie), video, 0.01);
    EXPECT_TRUE(model.IsExportSound(movie) == false);
    DisposeMovie(movie);
}

TEST_F(SourceChecks, JPEGAngleThroughTheImagingLibrary) {
    // The angle is read through the library's global entry pointers, so they must be loaded before
    // the image check.
    ASSERT_EQ(InitializeRasterly(), 0);
    std::string file = dir.Path("turned.jpg");
    ASSERT_TRUE(RunCommand({"ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i",
                            "color=c=red:s=80x60", "-frames:v", "1", file}).ok());
    ASSERT_TRUE(RunCommand({"exiftool", "-q", "-overwrite_original", "-n", "-Orientation=8", file}).ok());
    FSSpec spec = SpecOf(file);
    FSRef ref = RefOf(file);
    long w, h;
    unsigned long angle = 0;
    EXPECT_EQ(model.IsImageAvailable(&spec, &w, &h, &ref, &angle), 0);
    EXPECT_EQ(angle, 270u);
    EXPECT_EQ(w, 80) << "the stored size, not turned";
}

// A FIFO, a device or a folder named like a picture is answered at once as not a file (which
// the program tells in those words), not waited on nor read without end, nor taken for a
// picture of an unknown format.
TEST_F(SourceChecks, AStillThatIsNotAFileIsToldSoAtOnce) {
    for (vardo::test::NotAFile kind : vardo::test::kNotFiles) {
        // The kind's number gives each file its own name in the shared folder; a single digit is
        // enough while the kinds stay below ten.
        const std::string file = dir.Path(std::string("still") + char('0' + int(kind)) + ".jpg");
        ASSERT_TRUE(vardo::test::MakeNotAFile(kind, file));
        // The check runs under a time limit, since opening a FIFO could block for good. A negative
        // status means it did not finish, 0 the expected answer and 1 a different one.
        const int status = vardo::test::RunBounded([&] { return Image(file) == notAFileErr ? 0 : 1; });
        EXPECT_EQ(status, 0) << vardo::test::NameOf(kind) << (status < 0 ? ": the check waited" : ": another answer");
    }
}
