// The libraries behind the foreign formats and the sound output are loaded only when first
// needed: by the first DV file or DV / MPEG-4 picture (the foreign-media module), by the first
// playback with sound (SDL). Each case runs in a fresh process of its own, since a library once
// loaded stays for the process's life.
#include "testing/support/FileSpecs.h"
#include "testing/support/TestSupport.h"
#include "quickdraw/QDOffscreen.h"
#include "quicktime/MovieCompositor.h"
#include "quicktime/MovieExport.h"
#include "quicktime/MovieFile.h"
#include "quicktime/MovieImport.h"
#include "quicktime/Movies.h"
#include "quicktime/Playback.h"
#include "toolbox/MacErrors.h"
#include "toolbox/MacMemory.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

// Which of the heavy libraries this process has mapped, as "libavcodec libSDL2 ...".
std::string Loaded() {
    std::ifstream maps("/proc/self/maps");
    std::string line, found;
    for (const char* name : {"libavformat", "libavcodec", "libswscale", "libSDL2"}) {
        maps.clear();
        maps.seekg(0);
        while (std::getline(maps, line))
            if (line.find(std::string("/") + name) != std::string::npos) {
                found += found.empty() ? name : std::string(" ") + name;
                break;
            }
    }
    return found;
}

// The death-test child reports through its exit status and stderr.
void Expect(bool ok, const std::string& what, int* failures) {
    if (!ok) {
        std::fprintf(stderr, "FAILED: %s\n", what.c_str());
        ++*failures;
    }
}

// The child ends without its destructors: it takes its own fixture folder away first.
[[noreturn]] void Finish(int failures, const std::string& folder) {
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    std::_Exit(failures);
}

Movie Import(const std::string& path, OSErr* err) {
    Movie movie = nullptr;
    *err = vardo::qt::movieimport::ImportFileAsMovie(path.c_str(), 0, &movie);
    return movie;
}

OSErr DrawFirstFrame(Movie movie) {
    Rect box{0, 0, 120, 160};
    GWorldPtr world = nullptr;
    if (OSErr err = NewGWorld(&world, 32, &box, nullptr, nullptr, 0))
        return err;
    const OSErr err = vardo::qt::compositor::DrawFrame(movie, 0, **GetGWorldPixMap(world), nullptr);
    DisposeGWorld(world);
    return err;
}

FSSpec Spec(const std::string& path) { return vardo::test::SpecOf(path); }

// A camera clip imported, drawn and its sound exported, then a DV file, then playback with
// sound: what each step leaves loaded. Answers the count of failed checks.
int FirstUses(const std::string& avi, const std::string& dv, const std::string& wave) {
    int failures = 0;
    EnterMovies();
    Expect(Loaded().empty(), "loaded at start: " + Loaded(), &failures);
    OSErr err = noErr;
    Movie movie = Import(avi, &err);
    Expect(err == noErr && movie, "AVI import " + std::to_string(err), &failures);
    Expect(movie && DrawFirstFrame(movie) == noErr, "AVI frame", &failures);
    FSSpec out = Spec(wave);
    Expect(movie && ConvertMovieToFile(movie, nullptr, &out, 'WAVE', 'TVOD', 0, nullptr, 0, nullptr) == noErr,
           "WAVE export", &failures);
    Expect(Loaded().empty(), "loaded by an AVI import and a WAVE export: " + Loaded(), &failures);
    // A DV file: its reading and its pictures bring FFmpeg, not the sound output.
    Movie dvMovie = Import(dv, &err);
    Expect(err == noErr && dvMovie, "DV import " + std::to_string(err), &failures);
    Expect(dvMovie && DrawFirstFrame(dvMovie) == noErr, "DV frame", &failures);
    Expect(Loaded() == "libavformat libavcodec libswscale", "after a DV picture: " + Loaded(), &failures);
    // Playing a movie with sound opens the device (SDL's dummy driver).
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    vardo::qt::playback::UseDeviceOutput();
    if (movie) {
        SetMovieRate(movie, 0x10000);
        Expect(vardo::qt::playback::OutputOpen(), "sound output opened", &failures);
        SetMovieRate(movie, 0);
    }
    Expect(Loaded() == "libavformat libavcodec libswscale libSDL2", "after playing: " + Loaded(), &failures);
    return failures;
}

// A junk DV file, a DV file and an MPEG-4 file's picture with the module looked for in
// `folders`; found or not, a DV file fails as junk does and a picture fails to decode.
int WithModuleFolders(const std::string& folders, bool found, const std::string& junkDV, const std::string& dv,
                      const std::string& mp4) {
    int failures = 0;
    setenv("VARDO_MODULE_FOLDERS", folders.c_str(), 1);
    EnterMovies();
    OSErr junkErr = noErr, err = noErr;
    Movie junkMovie = Import(junkDV, &junkErr);
    Expect(junkErr != noErr && !junkMovie, "junk refused", &failures);
    Movie movie = Import(dv, &err);
    if (found)
        Expect(err == noErr && movie && DrawFirstFrame(movie) == noErr, "DV drawn", &failures);
    else
        Expect(err == junkErr && !movie, "DV refused as junk is: " + std::to_string(err), &failures);
    short ref = 0, id = 0;
    Movie mpeg4 = nullptr;
    Expect(OpenMovieFileAtPath(mp4.c_str(), &ref, fsRdPerm) == noErr &&
               NewMovieFromFile(&mpeg4, ref, &id, nullptr, newMovieActive, nullptr) == noErr,
           "MPEG-4 file opened", &failures);
    CloseMovieFile(ref);
    Expect(mpeg4 && (DrawFirstFrame(mpeg4) == noErr) == found, "MPEG-4 picture", &failures);
    Expect(Loaded() == (found ? "libavformat libavcodec libswscale" : ""), "loaded: " + Loaded(), &failures);
    return failures;
}

class ForeignMediaLoading : public ::testing::Test {
protected:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process for each child
        ASSERT_TRUE(vardo::test::MakeCameraClip(dir.Path("clip.avi")));
        ASSERT_TRUE(vardo::test::MakeWithFfmpeg({"-f", "lavfi", "-i", "testsrc=size=720x576:rate=25", "-t",
                                                 "0.2", "-c:v", "dvvideo", "-pix_fmt", "yuv420p", "-f", "dv"},
                                                dir.Path("clip.dv")));
        ASSERT_TRUE(vardo::test::MakeWithFfmpeg({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=15", "-t",
                                                 "0.4", "-c:v", "mpeg4"},
                                                dir.Path("clip.mp4")));
    }
    vardo::test::TempFolder dir;
};

TEST_F(ForeignMediaLoading, EachLibraryComesWithItsFirstUse) {
    EXPECT_EXIT(Finish(FirstUses(dir.Path("clip.avi"), dir.Path("clip.dv"), dir.Path("sound.wav")), dir.path()),
                ::testing::ExitedWithCode(0), "");
}

// Without the module a DV file is refused as a file that is no DV movie, and a DV or MPEG-4
// picture fails to decode without a crash; the module is found in a folder of
// VARDO_MODULE_FOLDERS after those it is not in.
TEST_F(ForeignMediaLoading, WithoutTheModuleForeignFilesFailAsUnreadable) {
    const std::string emptyFolder = dir.Path("none"), moduleFolder = dir.Path("modules");
    std::filesystem::create_directories(emptyFolder);
    std::filesystem::create_directories(moduleFolder);
    std::filesystem::copy_file(std::string(VARDO_BINARY_DIR) + "/modules/ForeignMedia.so", moduleFolder + "/ForeignMedia.so");
    std::vector<UInt8> junk(20000, 0x55);
    junk[0] = 0x1F;
    junk[1] = 0x07;
    junk[2] = 0x00;
    ASSERT_TRUE(vardo::test::WriteFile(dir.Path("junk.dv"), junk));

    struct Case {
        std::string folders;
        bool found;
        const char* message;  // on stderr
    };
    const Case cases[] = {{emptyFolder, false, "foreign media: ForeignMedia.so not found"},
                          {emptyFolder + "::" + moduleFolder, true, ""}};
    for (const Case& c : cases) {
        EXPECT_EXIT(Finish(WithModuleFolders(c.folders, c.found, dir.Path("junk.dv"), dir.Path("clip.dv"),
                                             dir.Path("clip.mp4")),
                           dir.path()),
                    ::testing::ExitedWithCode(0), c.message)
            << c.folders;
    }
}

} // namespace
