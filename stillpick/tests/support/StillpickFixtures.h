// Fixtures of the frame extraction tests: a temporary folder, commands run from an argument
// vector, and clips made by ffmpeg at run time.
#pragma once

#include "files/Files.h"

#include <cstdint>
#include <string>
#include <vector>

namespace sptest {

class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    const std::string& path() const { return fPath; }
    std::string file(const std::string& name) const { return fPath + "/" + name; }
    FSRef ref() const;

private:
    std::string fPath;
};

// Runs the program (argv[0] looked up on PATH) without a shell; its standard output comes
// back and *status receives its exit status.
std::string Run(const std::vector<std::string>& argv, int* status = nullptr);
bool HaveFfmpeg();

std::vector<uint8_t> ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);

// A motion-JPEG AVI of `frames` frames at `fps` (testsrc, 4:2:2 like a camera's), with a
// sine sound track when `sound`. With `app2Tables` each frame's Huffman tables stand under
// APP2 and its APP0 says "AVI1", as a camera writes them.
std::string MakeMJpegAvi(const TempFolder& dir, const std::string& name, int frames, int fps,
                         int width, int height, bool app2Tables, bool sound = false);
// A still JPEG of the given size whose top-left 8x8 block is red and the rest blue.
std::string MakeMarkedStill(const TempFolder& dir, const std::string& name, int width, int height);
// Decodes a JPEG file to packed RGB24 with ffmpeg.
std::vector<uint8_t> DecodeRGB(const std::string& path, int* width, int* height);
// The frame bytes of every '00dc' chunk of an AVI, in file order.
std::vector<std::vector<uint8_t>> AviVideoChunks(const std::string& path);

FSRef RefOf(const std::string& path);

} // namespace sptest
