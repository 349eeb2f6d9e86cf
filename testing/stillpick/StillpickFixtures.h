// Fixtures of the frame extraction tests: clips and stills made by ffmpeg at run time, over
// the shared test support.
#pragma once

#include "files/Files.h"
#include "testing/support/FileSpecs.h"
#include "testing/support/TestSupport.h"

#include <cstdint>
#include <string>
#include <vector>

namespace sptest {

// The shared temporary folder, with the FSRef the program's calls take.
class TempFolder : public vardo::test::TempFolder {
public:
    TempFolder() : vardo::test::TempFolder("vardo-stillpick") {}
    FSRef ref() const;
};

using vardo::test::ReadBytes;
using vardo::test::RunCommand;
using vardo::test::ToolInstalled;
using vardo::test::WriteFile;

// A motion-JPEG AVI of `frames` frames at `fps` (testsrc, 4:2:2 like a camera's), with a
// sine sound track when `sound`. With `app2Tables` each frame's Huffman tables stand under
// APP2 and its APP0 says "AVI1", as a camera writes them.
std::string MakeMJpegAvi(const TempFolder& dir, const std::string& name, int frames, int fps,
                         int width, int height, bool app2Tables, bool sound = false);
// An ASF clip as the camera's importer reads it: MPEG-4 video of testsrc (`frames` frames at
// `fps`) and a sine sound track encoded by `audioCodec` (adpcm_g726 at 8 kHz, or mp2 at 48 kHz).
std::string MakeAsf(const TempFolder& dir, const std::string& name, int frames, int fps, int width,
                    int height, const std::string& audioCodec);
// A still JPEG of the given size whose top-left 8x8 block is red and the rest blue.
std::string MakeMarkedStill(const TempFolder& dir, const std::string& name, int width, int height);
// Decodes a JPEG file to packed RGB24 with ffmpeg.
std::vector<uint8_t> DecodeRGB(const std::string& path, int* width, int* height);
// The frame bytes of every '00dc' chunk of an AVI, in file order.
std::vector<std::vector<uint8_t>> AviVideoChunks(const std::string& path);

using vardo::test::RefOf;

} // namespace sptest
