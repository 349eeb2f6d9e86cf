// Normalising a camera ASF clip's sound loads no video decoder; its first picture does (the
// layer's foreign-media module). In a fresh process, since a library once loaded stays.
#include "testing/support/FileSpecs.h"
#include "testing/support/asf/AsfFixtures.h"
#include "testing/support/asf/AsfFixtures.h"

#include "quickdraw/QDOffscreen.h"
#include "quicktime/MovieCompositor.h"
#include "quicktime/MovieExport.h"
#include "quicktime/MovieFileSpec.h"
#include "quicktime/MovieImport.h"
#include "toolbox/MacErrors.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

using namespace asftest;

namespace {

// Looks through the process's memory map on Linux. The slash in front ties the match to the start
// of a path component, so the name matches with any version suffix but not in the middle of
// another library's name.
bool Mapped(const char* library) {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find(std::string("/") + library) != std::string::npos)
            return true;
    return false;
}

// Answers the count of failed checks, each told on stderr.
int SoundThenPicture(const std::string& asf, const std::string& wav) {
    int failures = 0;
    // Counts a failure and carries on, so that one run reports later failures as well.
    auto expect = [&failures](bool ok, const char* what) {
        if (!ok) {
            std::fprintf(stderr, "FAILED: %s\n", what);
            ++failures;
        }
    };
    EnterMovies();
    Movie movie = nullptr;
    expect(vardo::qt::movieimport::ImportFileAsMovie(asf.c_str(), 0, &movie) == noErr && movie, "import");
    // The later steps all need the movie, so this is the one failure that ends the run early.
    if (!movie)
        return failures;
    ComponentDescription want{MovieExportType, 'm2AS', 'VRDO', 0, 0};
    Component c = FindNextComponent(nullptr, &want);
    ComponentInstance converter = c ? OpenComponent(c) : nullptr;
    FSSpec spec = vardo::test::SpecOf(wav);
    expect(converter && ConvertMovieToFile(movie, nullptr, &spec, 'WAVE', 'TVOD', -1, nullptr, 0x80000000,
                                           converter) == noErr,
           "sound written");
    if (converter)
        CloseComponent(converter);
    // Has to come before DrawFrame, which brings these libraries into the process.
    expect(!Mapped("libavcodec") && !Mapped("libswscale"), "the video decoder loaded by the sound");

    Rect box{};
    GetMovieBox(movie, &box);
    GWorldPtr world = nullptr;
    expect(NewGWorld(&world, 32, &box, nullptr, nullptr, 0) == noErr, "drawing world");
    expect(world && vardo::qt::compositor::DrawFrame(movie, 0, **GetGWorldPixMap(world), nullptr) == noErr,
           "first picture drawn");
    if (world)
        DisposeGWorld(world);
    // Also proves that Mapped recognises the libraries under these names; without it, a misspelt
    // name would let the check after the sound pass unnoticed.
    expect(Mapped("libavcodec") && Mapped("libswscale"), "the video decoder loaded by the picture");
    DisposeMovie(movie);
    return failures;
}

// The child ends without its destructors: it takes its fixture folder away first.
[[noreturn]] void Finish(int failures, const std::string& folder) {
    // The overload with an error code does not throw, so a folder that cannot be removed does not
    // change the exit status.
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    // The count of failures is the exit status, which the test expects to be 0.
    std::_Exit(failures);
}

TEST(ASFVideoLoading, TheSoundAloneLoadsNoVideoDecoder) {
    // This style runs the test program again for the child instead of only forking, so libraries
    // loaded by earlier tests are not mapped there. The child goes through the lines below itself
    // and makes its own folder and clip.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TempDir dir;
    const std::string asf = MakeASF(dir, Clips().back(), 1.0);
    EXPECT_EXIT(Finish(SoundThenPicture(asf, dir.Path("out.wav")), dir.path()), ::testing::ExitedWithCode(0), "");
}

} // namespace
