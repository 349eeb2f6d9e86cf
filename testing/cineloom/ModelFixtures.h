// Items, movies and preferences made at run time for the engine's tests.
#pragma once

#include "cineloom/engine/model/CineloomModel.h"

#include "cineloom/engine/model/PreferencesModel.h"

#include "library/Foundation/TempDirectory.h"
#include "files/Files.h"

#include "testing/support/FileSpecs.h"
#include "testing/support/TestSupport.h"

#include <filesystem>
#include <string>
#include <vector>

namespace modeltest {

// A movie in memory with one enabled picture track of width x height: `samples` samples of
// `perSample` units at media time scale `scale`, media type and data format as given.
Track AddPictureTrack(Movie movie, long width, long height, long samples, TimeValue perSample,
                      TimeScale scale, OSType mediaType = 'vide', OSType format = 'jpeg');
// A sound track: `seconds` of 16-bit PCM at `rate`, media type and format as given.
Track AddSoundTrack(Movie movie, double seconds, long rate, OSType mediaType = 'soun',
                    OSType format = 'sowt', short channels = 1);
// A new empty active movie at time scale 600.
Movie NewTestMovie();

// An item of a clip of that many seconds with a movie of w x h, play range the whole clip.
StoryBoardItem* MakeClip(double seconds, long width = 320, long height = 240,
                         MVMMovieType type = kMVMMovieTypeMovie);
AudioLaneItem* MakeSound(double seconds);

// Installs preferences with the defaults (and sets gPreferencesModel) for a test's life.
class Preferences {
public:
    Preferences();
    ~Preferences();
    PreferencesModel model;
};

// Folders, commands and media of the shared test support.
using vardo::test::RunCommand;
using vardo::test::TempFolder;
using vardo::test::RefOf;
using vardo::test::SpecOf;

// Gives an AVI file ffmpeg wrote a camera's stream headers: the frame period in microseconds as
// the video rate (ffmpeg writes 1/fps) and no sound handler (ffmpeg writes 1). The sizes stay,
// so the file stays whole. False when the file cannot be read or written.
bool GiveCameraStreamHeaders(const std::string& path);

// Empties and removes the editor's temporary folder with the work files a test left in it.
inline void RemoveEditorTempFolder() {
    FSRef folder = gTempDirectory.GetTempDir();
    UInt8 path[1024];
    FSRefMakePath(&folder, path, sizeof path);
    gTempDirectory.DeleteTempFile();
    for (const auto& e : std::filesystem::directory_iterator(reinterpret_cast<char*>(path)))
        std::filesystem::remove_all(e.path());
    gTempDirectory.DeleteTempDir();
}

} // namespace modeltest
