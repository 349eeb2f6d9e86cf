// Dumps a motion-JPEG AVI file's headers and index (and optionally its data) beside it.
#include "cineloom/engine/AVIFileUtility.h"
#include "cineloom/engine/MjpegBlock.h"

#include <cstdio>
#include <cstring>

namespace {

int usage() {
    std::fprintf(stderr, "usage: avidump [-v] [-a|-w] file.avi\n"
                         "  writes file.avi_header.txt; -v also _video.dat, -a _audio.dat, -w _audio.wav\n");
    return 2;
}

} // namespace

// Exit status is 2 for a bad command line, 1 when the file cannot be opened or a dump fails, and 0
// otherwise.
int main(int argc, char** argv) {
    bool video = false, audio = false, wave = false;
    char const* file = nullptr;
    for (int i = 1; i < argc; ++i) {
        // Option order is free: -w sets audio too, so "-a -w" equals "-w". An unknown option, a
        // lone "-" or a second file name ends in usage; a file named "-x.avi" must be given as
        // "./-x.avi".
        if (std::strcmp(argv[i], "-v") == 0)
            video = true;
        else if (std::strcmp(argv[i], "-a") == 0)
            audio = true;
        else if (std::strcmp(argv[i], "-w") == 0)
            audio = wave = true;
        else if (argv[i][0] == '-' || file)
            return usage();
        else
            file = argv[i];
    }
    if (!file)
        return usage();
    MjpegBlock piece(file);
    if (piece.LastError() != 0) {
        std::fprintf(stderr, "avidump: cannot open %s (code = %d)\n", file, int(piece.LastError()));
        return 1;
    }
    AVIFileUtility utility;
    SInt32 err = utility.DumpAVIHeader(&piece);
    // Data is dumped only after the header dump succeeded; err then holds the later result, so one
    // check covers both.
    if (err == 0 && (video || audio))
        err = utility.DumpMoviData(&piece, video, audio, wave);
    if (err != 0) {
        std::fprintf(stderr, "avidump: %s: dump failed (code = %d)\n", file, int(err));
        return 1;
    }
    return 0;
}
