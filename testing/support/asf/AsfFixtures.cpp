/*
 * Makes the ASF clips by running ffmpeg and opens them through data handlers, with plain byte
 * reads and writes beside them. A Clip from Clips() gives MakeASF its encoder settings, and the
 * path it returns can go on to OpenFileHandler or ReadFile.
 */
#include "testing/support/asf/AsfFixtures.h"
#include "testing/support/asf/AsfFixtures.h"

#include "quicktime/DataRef.h"
#include "toolbox/MacMemory.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

extern char** environ;

namespace asftest {

std::string Run(const std::vector<std::string>& argv, int* status) {
    vardo::test::CommandResult r = vardo::test::RunCommand(argv);
    if (status)
        *status = r.status;
    return r.out;
}

std::vector<std::string> TempDir::Entries() const {
    std::vector<std::string> names;
    std::error_code ec;
    // With the error code, a folder that cannot be opened gives an empty list instead of an
    // exception.
    for (const auto& e : std::filesystem::directory_iterator(path(), ec))
        names.push_back(e.path().filename().string());
    return names;
}

const std::vector<Clip>& Clips() {
    // For G.726 the bit rate over the sample rate gives the bits per sample: 16000 / 8000 = 2, up
    // to 40000 / 8000 = 5.
    static const std::vector<Clip> clips = {
        {"g726_16", "adpcm_g726", 16000, 8000, 1}, {"g726_24", "adpcm_g726", 24000, 8000, 1},
        {"g726_32", "adpcm_g726", 32000, 8000, 1}, {"g726_40", "adpcm_g726", 40000, 8000, 1},
        {"mp2", "mp2", 128000, 48000, 2},
    };
    return clips;
}

std::string MakeASF(const TempDir& dir, const Clip& clip, double seconds) {
    std::string out = dir.Path(std::string(clip.name) + ".asf");
    std::string length = std::to_string(seconds);
    // Both lavfi sources run without end, so -t, placed after the inputs, is what ends the file.
    // The name comes from the clip alone: the same clip made twice in one folder has the same
    // path, whatever its length.
    const bool made = vardo::test::MakeWithFfmpeg(
        {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=15", "-f", "lavfi", "-i",
         "sine=frequency=440:beep_factor=4:sample_rate=" + std::to_string(clip.rate), "-t", length, "-c:v", "mpeg4",
         "-q:v", "2", "-c:a", clip.codec, "-b:a", std::to_string(clip.bitrate), "-ar", std::to_string(clip.rate), "-ac",
         std::to_string(clip.channels)},
        out);
    return made ? out : std::string();
}

// The reference's bytes go into a handle because the component calls take one; it is disposed of
// here whether or not a handler opened. The result stays null when no component is found.
DataHandler OpenFileHandler(const std::string& path) {
    std::vector<UInt8> ref;
    OSType type = 0;
    vardo::qt::dataref::FileDataRef(path, &ref, &type);
    Handle h = NewHandle(Size(ref.size()));
    std::memcpy(*h, ref.data(), ref.size());
    DataHandler dh = nullptr;
    Component c = GetDataHandler(h, type, 0);
    if (c && OpenAComponent(c, &dh) == noErr)
        DataHSetDataRef(dh, h);
    DisposeHandle(h);
    return dh;
}

std::vector<unsigned char> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened gives an empty vector, just as an empty file does.
    return {std::istreambuf_iterator<char>(in), {}};
}

void WriteFile(const std::string& path, const std::vector<unsigned char>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

} // namespace asftest
