// Feeds arbitrary bytes to the motion-JPEG AVI reader as a file: header walk, idx1, movi
// scan, OpenDML super and standard indexes, then the acceptance checks and the text of
// the index dump. The reader notes short reads on stderr: run with -close_fd_mask=2.
#include "cineloom/engine/AVIFileUtility.h"
#include "cineloom/engine/MjpegBlock.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    static std::string path = [] {
        char pattern[] = "/tmp/avi-fuzz-XXXXXX";
        int fd = ::mkstemp(pattern);
        ::close(fd);
        return std::string(pattern);
    }();
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    MjpegBlock piece(path);
    if (piece.parseAVIFile() == 0) {
        piece.checkAVIFile(false);
        for (auto const& block : piece.fIndexArrays) {
            long length = 0;
            AVIFileUtility::DumpAVIIndexEntry(block.videoEntries, block.audioEntries, nullptr, &length);
        }
    }
    return 0;
}
