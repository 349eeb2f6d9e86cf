// Fixtures for the AVI tests: motion-JPEG AVI files built byte by byte here, and ffprobe's
// packet list as the independent reading (the shared test support does the rest).
#pragma once

#include "files/Files.h"
#include "testing/support/TestSupport.h"

#include <cstdint>
#include <string>
#include <vector>

namespace avitest {

using TempDir = vardo::test::TempFolder;
using vardo::test::FfprobeValue;
using vardo::test::FileExists;
using vardo::test::ReadBytes;
using vardo::test::WriteFile;

// An FSSpec of `name` in an existing folder, made from the folder's ID as a caller of the
// File Manager would; the file need not exist.
FSSpec SpecIn(std::string const& folder, std::string const& name);

// A camera clip: testsrc video as motion-JPEG and a sine as 16-bit PCM.
std::string MakeFfmpegAvi(TempDir const& dir, std::string const& name, double seconds, int fps,
                          int sampleRate = 8000, int channels = 1);

struct Packet {
    int stream = 0;
    int64_t pos = 0;
    int64_t size = 0;
};
std::vector<Packet> FfprobePackets(std::string const& path);

// The same file without its 'idx1' (cut off, RIFF size fixed).
std::vector<uint8_t> StripIdx1(std::vector<uint8_t> const& avi);

// A chunk of a motion-JPEG AVI as it stands in a 'movi' list.
struct Chunk {
    bool video = true;
    std::vector<uint8_t> data;
};

// Rebuilds the chunks as an OpenDML file: 'odml' list, one 'indx' per stream and the
// chunks spread over `riffs` RIFFs ('AVI ' then 'AVIX'), each with its 'ix00' and 'ix01'.
// Headers (56-byte avih, strh, the two strf) are taken as given.
struct AviHeaders {
    std::vector<uint8_t> avih, videoStrh, videoStrf, audioStrh, audioStrf;
};
// A RIFF whose share of chunks holds no video gets no 'ix00', so the audio super index
// can list more standard indexes than the video one.
std::vector<uint8_t> BuildOpenDML(AviHeaders const& headers, std::vector<Chunk> const& chunks, int riffs);

// A hand-built AVI 1.0 file with the writer's header fields chosen by the test.
struct SyntheticAvi {
    uint32_t microSecPerFrame = 66666;
    uint32_t rate = 15, scale = 1;
    uint32_t width = 16, height = 16;
    uint32_t handler = 0x47504A4D; // 'MJPG'
    uint16_t formatTag = 1, channels = 1, bits = 16;
    uint32_t sampleRate = 8000;
    int blockAlign = -1, avgBytes = -1; // -1: consistent values
    int16_t rcRight = 0, rcBottom = 0;
    bool withAudioStream = true;
    bool withIdx1 = true;
    std::vector<Chunk> chunks;
    // Extra 'idx1' entries with foreign codes ('02wb', 'ix00').
    std::vector<uint32_t> foreignIndexCodes;
};
std::vector<uint8_t> BuildAvi(SyntheticAvi const& spec);
// `frames` frames of frameSize bytes, each followed by its audio chunk of audioBytes bytes
// whose 16-bit little-endian samples count up from the file's first sample (or bytes for 8-bit).
SyntheticAvi RampAvi(int frames, uint32_t frameSize, uint32_t audioBytes, uint16_t bits = 16);

} // namespace avitest
