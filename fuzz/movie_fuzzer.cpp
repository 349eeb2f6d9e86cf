// Arbitrary bytes as a movie file: the 'moov' atom is parsed straight from the input and
// again through the file path (atom walk, then the importers for anything else), and the
// movie is queried track by track — durations, samples and their references, interesting
// times — without drawing, then disposed.
#include "quicktime/MovieFile.h"
#include "quicktime/moviefile/MovieFileFormat.h"
#include "fuzz/fuzz_file.h"
#include "fuzz/movie_walk.h"


extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool entered = EnterMovies() == noErr;
    if (!entered)
        return 0;
    std::string path = WriteFuzzFile(data, size, ".mov");
    if (path.empty())
        return 0;
    Movie parsed = nullptr;
    if (vardo::qt::moviefile::ParseMovieAtom(data, size, path, &parsed) == noErr && parsed) {
        fuzzwalk::WalkMovie(parsed);
        DisposeMovie(parsed);
    }
    short refNum = 0;
    if (OpenMovieFileAtPath(path.c_str(), &refNum, fsRdPerm) == noErr) {
        Movie movie = nullptr;
        short resId = 0;
        if (NewMovieFromFile(&movie, refNum, &resId, nullptr, 0, nullptr) == noErr && movie) {
            fuzzwalk::WalkMovie(movie);
            DisposeMovie(movie);
        }
        CloseMovieFile(refNum);
    }
    return 0;
}
