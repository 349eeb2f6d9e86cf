// ASF clips made by ffmpeg at run time in a private temporary folder, commands run without a
// shell, and data handlers on files.
#pragma once

#include "quicktime/DataHandler.h"
#include "testing/support/TestSupport.h"

#include <ostream>
#include <string>
#include <vector>

namespace asftest {

// Runs argv[0] found on PATH; answers its standard output, the exit status in *status.
std::string Run(const std::vector<std::string>& argv, int* status = nullptr);

// The shared temporary folder, and the names of the entries left in it.
class TempDir : public vardo::test::TempFolder {
public:
    TempDir() : vardo::test::TempFolder("asftest") {}
    std::vector<std::string> Entries() const;
};

struct Clip {
    const char* name;
    const char* codec;    // ffmpeg audio encoder
    int bitrate;          // bit/s
    int rate;             // Hz
    int channels;
};
inline void PrintTo(const Clip& c, std::ostream* os) { *os << c.name; }

// The clips the tests use: G.726 at 16, 24, 32, 40 kbit/s and Layer II.
const std::vector<Clip>& Clips();

// An ASF file with MPEG-4 video (320x240, 15 fps) and the clip's sound; empty on failure.
std::string MakeASF(const TempDir& dir, const Clip& clip, double seconds = 2.0);

// A data handler opened on a file (the caller closes the component).
DataHandler OpenFileHandler(const std::string& path);

std::vector<unsigned char> ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::vector<unsigned char>& bytes);

} // namespace asftest
