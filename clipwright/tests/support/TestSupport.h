// Shared helpers of the export component's tests: synthetic pictures, decoding through
// libjpeg-turbo and ffmpeg, PSNR (the shared test support does files and commands).
#pragma once

#include <string>
#include <vector>

#include "clipwright/src/OpenDMLExportSettings.h"
#include "quickdraw/QDOffscreen.h"
#include "testing/support/TestSupport.h"

namespace clipwright::test {

// A picture with gradients and a checkerboard (32-bit A,R,G,B or 24-bit R,G,B).
GWorldPtr MakePicture(short depth, short width, short height);
// PSNR in dB of an RGB24 picture against the pixel map.
double PSNR(GWorldPtr world, const std::vector<UInt8>& rgb);
// Decodes a JPEG stream with libjpeg-turbo into RGB24; empty on failure.
std::vector<UInt8> DecodeWithTurbo(const void* data, size_t size, int* width, int* height);
// Decodes a JPEG file with ffmpeg into RGB24; empty on failure.
std::vector<UInt8> DecodeWithFFmpeg(const std::string& path, int width, int height);
using TempDir = vardo::test::TempFolder;
using vardo::test::CommandResult;
using vardo::test::MakeTestPicture;
using vardo::test::ReadBytes;
using vardo::test::RunCommand;
using vardo::test::WriteFile;

// Settings for a size, rate and sound; the table marker of the frames optionally.
QTAtomContainer MakeSettings(long width, long height, Fixed rate, UInt32 sampleRate, short bits,
                             short channels, UInt16 tableMarker = kDHTMarkerAPP2);

} // namespace clipwright::test
