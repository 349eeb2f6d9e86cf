// ConvertMovieToFile through a fake export component, and the importers' registrations.
#include "testing/support/FileSpecs.h"
#include "testing/support/TestSupport.h"
#include "files/FileBridge.h"
#include "quicktime/MovieExport.h"

#include "toolbox/MacErrors.h"
#include "toolbox/MacMemory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace {

// The fake exporter reports progress in quarters and writes one byte per update.
struct FakeExporter {
    MovieProgressUPP proc = nullptr;
    long refcon = 0;
    std::vector<short> selectorsSeen;
    TimeValue duration = -1;
    bool folderInstead = false;  // the output's name becomes a folder, and the export fails
} gFake;

ComponentResult SetProgress(Handle, MovieProgressUPP proc, long refcon) {
    gFake.proc = proc;
    gFake.refcon = refcon;
    return noErr;
}

ComponentResult ToFile(Handle, const FSSpec* file, Movie movie, Track, TimeValue start, TimeValue duration) {
    gFake.duration = duration;
    std::string path;
    if (OSErr err = vardo::files::PathOfSpec(file, &path)) return err;
    if (gFake.folderInstead) {
        std::filesystem::remove(path);
        std::filesystem::create_directory(path);
        return ioErr;
    }
    // Writes in place into an existing file, as a plain file writer would; a new one is made.
    std::ofstream out(path, std::ios::binary | std::ios::in | std::ios::out);
    if (!out.is_open())
        out.open(path, std::ios::binary);
    OSErr result = noErr;
    if (gFake.proc) result = gFake.proc(movie, movieProgressOpen, progressOpExportMovie, 0, gFake.refcon);
    for (int q = 0; q <= 4 && result == noErr; ++q) {
        out << 'x';
        result = gFake.proc ? gFake.proc(movie, movieProgressUpdatePercent, progressOpExportMovie,
                                         q * 0x4000, gFake.refcon)
                            : noErr;
    }
    if (gFake.proc) {
        OSErr closeResult = gFake.proc(movie, movieProgressClose, progressOpExportMovie, 0x10000, gFake.refcon);
        if (result == noErr) result = closeResult;
    }
    return result;
}

ComponentResult FakeDispatch(ComponentParameters* params, Handle storage) {
    gFake.selectorsSeen.push_back(params->what);
    switch (params->what) {
    case kComponentOpenSelect:
    case kComponentCloseSelect: return noErr;
    case kMovieExportSetProgressProcSelect:
        return CallComponentFunctionWithStorage(storage, params, ComponentFunction<&SetProgress>());
    case kMovieExportToFileSelect:
        return CallComponentFunctionWithStorage(storage, params, ComponentFunction<&ToFile>());
    default: return badComponentSelector;
    }
}

struct Call {
    short message;
    Fixed fraction;
    long refcon;
};
std::vector<Call> gCalls;
Fixed gStopAt = -1;
int gInnerCalls = 0;

OSErr Progress(Movie movie, short message, short operation, Fixed fraction, long refcon) {
    gCalls.push_back({message, fraction, refcon});
    // Callbacks re-enter the toolbox; the conversion's own result must still win.
    GetMovieDuration(nullptr);
    ++gInnerCalls;
    if (message == movieProgressUpdatePercent && gStopAt >= 0 && fraction >= gStopAt)
        return progressProcAborted;
    return noErr;
}

class MovieExport : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(fTemp.path().empty());
        fDir = fTemp.path();
        static Component registered = nullptr;
        if (!registered) {
            ComponentDescription d{MovieExportType, 'TEST', 'VRDO', 0, 0};
            registered = VardoRegisterComponent(d, FakeDispatch, "Fake", "Fake exporter");
        }
        ASSERT_NE(registered, nullptr);
        gFake = FakeExporter{};
        gCalls.clear();
        gStopAt = -1;
    }
    FSSpec Spec(const char* name) {
        std::string p = fDir + "/" + name;
        OSErr err = noErr;
        FSSpec spec = vardo::test::SpecOf(p, &err);
        EXPECT_TRUE(err == noErr || err == fnfErr) << err;
        return spec;
    }
    vardo::test::TempFolder fTemp{"vardo-test"};
    std::string fDir;
};

TEST_F(MovieExport, ConvertHandsOnTheProgressProcAndReturnsTheExportersAnswer) {
    Movie movie = NewMovie(newMovieActive);
    Track t = NewMovieTrack(movie, 0, 0, 0);
    NewTrackMedia(t, VideoMediaType, 600, nullptr, 0);
    InsertEmptyTrackSegment(t, 0, 1234);
    SetMovieProgressProc(movie, Progress, 42);
    FSSpec out = Spec("out.avi");
    OSErr err = ConvertMovieToFile(movie, nullptr, &out, 'VfW ', 'TVOD', 0, nullptr, 0, nullptr);
    EXPECT_EQ(err, cantFindHandler) << "no exporter of that file type";

    ComponentInstance exporter = OpenDefaultComponent(MovieExportType, 'TEST');
    ASSERT_NE(exporter, nullptr);
    err = ConvertMovieToFile(movie, nullptr, &out, 'VfW ', 'TVOD', 0, nullptr,
                             createMovieFileDeleteCurFile, exporter);
    EXPECT_EQ(err, noErr);
    EXPECT_EQ(GetMoviesError(), noErr);
    EXPECT_EQ(gFake.duration, 1234);
    std::vector<short> expectMessages = {0, 1, 1, 1, 1, 1, 2};
    ASSERT_EQ(gCalls.size(), expectMessages.size());
    for (size_t i = 0; i < gCalls.size(); ++i) {
        EXPECT_EQ(gCalls[i].message, expectMessages[i]) << i;
        EXPECT_EQ(gCalls[i].refcon, 42);
    }
    EXPECT_EQ(gCalls[5].fraction, 0x10000);
    std::ifstream written(fDir + "/out.avi", std::ios::ate);
    EXPECT_EQ(long(written.tellg()), 5);

    // A stop at one half: the stop code is the result and the last error, close still sent;
    // the existing file is not emptied before the exporter runs (this one writes in place).
    gCalls.clear();
    gStopAt = 0x8000;
    err = ConvertMovieToFile(movie, nullptr, &out, 'VfW ', 'TVOD', 0, nullptr, 0, exporter);
    EXPECT_EQ(err, progressProcAborted);
    EXPECT_EQ(GetMoviesError(), progressProcAborted);
    std::vector<short> stopped = {0, 1, 1, 1, 2};
    ASSERT_EQ(gCalls.size(), stopped.size());
    for (size_t i = 0; i < gCalls.size(); ++i) EXPECT_EQ(gCalls[i].message, stopped[i]) << i;
    std::ifstream again(fDir + "/out.avi", std::ios::ate);
    EXPECT_EQ(long(again.tellg()), 5);

    // Without a progress procedure the exporter is not given one.
    gFake = FakeExporter{};
    SetMovieProgressProc(movie, nullptr, 0);
    EXPECT_EQ(ConvertMovieToFile(movie, nullptr, &out, 'VfW ', 'TVOD', 0, nullptr, 0, exporter), noErr);
    for (short s : gFake.selectorsSeen) EXPECT_NE(s, kMovieExportSetProgressProcSelect);
    CloseComponent(exporter);
    DisposeMovie(movie);
}

// An export into a new name makes nothing there before the exporter has finished: what the
// name holds after a failure (here a folder someone made meanwhile) is left alone, and a
// finished file gets the type and creator asked for.
TEST_F(MovieExport, ConvertMakesNoOutputUpFrontAndRemovesNothingItDidNotMake) {
    Movie movie = NewMovie(newMovieActive);
    Track t = NewMovieTrack(movie, 0, 0, 0);
    NewTrackMedia(t, VideoMediaType, 600, nullptr, 0);
    InsertEmptyTrackSegment(t, 0, 600);
    ComponentInstance exporter = OpenDefaultComponent(MovieExportType, 'TEST');
    ASSERT_NE(exporter, nullptr);
    gFake.folderInstead = true;
    FSSpec out = Spec("late.avi");
    EXPECT_EQ(ConvertMovieToFile(movie, nullptr, &out, 'VfW ', 'TVOD', 0, nullptr, 0, exporter), ioErr);
    EXPECT_TRUE(std::filesystem::is_directory(fDir + "/late.avi"));
    EXPECT_FALSE(std::filesystem::exists(fDir + "/._late.avi"));

    gFake.folderInstead = false;
    FSSpec fresh = Spec("fresh.avi");
    ASSERT_EQ(ConvertMovieToFile(movie, nullptr, &fresh, 'VfW ', 'TVOD', 0, nullptr, 0, exporter), noErr);
    FInfo info{};
    ASSERT_EQ(FSpGetFInfo(&fresh, &info), noErr);
    EXPECT_EQ(info.fdType, OSType('VfW '));
    EXPECT_EQ(info.fdCreator, OSType('TVOD'));
    CloseComponent(exporter);
    DisposeMovie(movie);
}

TEST_F(MovieExport, SoundImportersAreListedByTypeAndByExtension) {
    struct Case {
        UInt32 flags;
        std::set<OSType> expect;
    } cases[] = {
        {canMovieImportFiles, {'WAVE', 'AIFF', 'AIFC', 'WAV ', 'AIF '}},
        {canMovieImportFiles | movieImportSubTypeIsFileExtension, {'WAV ', 'AIF ', 'AIFF', 'AIFC'}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flags);
        std::set<OSType> found;
        ComponentDescription look{MovieImportType, 0, 'soun', c.flags, c.flags};
        for (Component comp = FindNextComponent(nullptr, &look); comp; comp = FindNextComponent(comp, &look)) {
            ComponentDescription info{};
            GetComponentInfo(comp, &info, nullptr, nullptr, nullptr);
            found.insert(info.componentSubType);
        }
        for (OSType t : c.expect) EXPECT_TRUE(found.count(t)) << FourCCString(t);
        if (c.flags & movieImportSubTypeIsFileExtension) {
            EXPECT_FALSE(found.count('WAVE'));
        }
    }
}

TEST_F(MovieExport, MovieImportFileAddsTheFileToAMovie) {
    std::string wav = fDir + "/tone.wav";
    vardo::test::RunCommand({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=sample_rate=8000",
                             "-t", "0.5", "-c:a", "pcm_s16le", wav});
    ComponentInstance importer = OpenDefaultComponent(MovieImportType, 'WAVE');
    ASSERT_NE(importer, nullptr);
    Movie movie = NewMovie(newMovieActive);
    FSSpec spec = Spec("tone.wav");
    Track used = nullptr;
    TimeValue added = 0;
    long outFlags = -1;
    EXPECT_EQ(MovieImportFile(importer, &spec, movie, nullptr, &used, 0, &added, 0, &outFlags), noErr);
    EXPECT_EQ(GetMoviesError(), noErr);
    ASSERT_NE(used, nullptr);
    EXPECT_EQ(added, 300);
    EXPECT_EQ(GetMediaSampleCount(GetTrackMedia(used)), 4000);
    EXPECT_EQ(GetMovieDuration(movie), 300);
    CloseComponent(importer);
    DisposeMovie(movie);
}

} // namespace
