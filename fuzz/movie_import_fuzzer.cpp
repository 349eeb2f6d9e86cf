// Arbitrary bytes imported as a movie: the file gets the extension of the importer its
// first bytes call for (AVI with OpenDML indexes, WAVE, AIFF/AIFC) and the importer builds a
// movie whose samples refer to it; the samples are then walked and read back.
#include "quicktime/MovieImport.h"

#include "fuzz/fuzz_file.h"
#include "fuzz/movie_walk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool entered = EnterMovies() == noErr;
    if (!entered)
        return 0;
    const vardo::qt::movieimport::Importer* importer = vardo::qt::movieimport::Sniff(data, size);
    if (!importer || importer->still)
        return 0;  // stills are the image decoder's target
    std::string path = WriteFuzzFile(data, size, importer->extension);
    if (path.empty())
        return 0;
    Movie movie = nullptr;
    if (vardo::qt::movieimport::ImportFileAsMovie(path.c_str(), movieImportCreateTrack, &movie) == noErr &&
        movie) {
        fuzzwalk::WalkMovie(movie);
        DisposeMovie(movie);
    }
    return 0;
}
