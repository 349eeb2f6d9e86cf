// Test fixtures made at run time with ffmpeg in a private temporary folder, and a harness that
// feeds a byte stream through the access-unit framer into a decoder.
#pragma once

#include "testing/support/TestSupport.h"

#include <string>
#include <vector>

class AudioDecWrapper;

namespace audiotest {

using TempDir = vardo::test::TempFolder;
using vardo::test::ReadBytes;

// Runs ffmpeg quietly with these arguments (no shell); true on success.
bool Ffmpeg(const std::vector<std::string>& arguments);
std::vector<short> ReadS16LE(const std::string& path);

struct Decoded {
    std::vector<short> samples;  // interleaved 16-bit
    int frames = 0;              // GetFrame calls that produced samples
    int failed = 0;              // GetFrame calls that answered negative
    int channels = 0;
};

// Feeds `stream` in pieces of `chunk` bytes through a GetAudioAU opened with `configuration`,
// decodes every access unit with `decoder` (already opened) into 16-bit samples, and flushes.
Decoded DecodeStream(AudioDecWrapper& decoder, const std::vector<unsigned char>& configuration,
                     const std::vector<unsigned char>& stream, int chunk = 4096);

} // namespace audiotest
