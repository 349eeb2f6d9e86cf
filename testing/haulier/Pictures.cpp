#include "testing/haulier/Pictures.h"

#include "testing/support/TestSupport.h"

#include <cstdlib>

namespace hltest {

std::vector<uint8_t> DecodedPixels(const std::string& path, int* width, int* height) {
    *width = std::atoi(vardo::test::FfprobeValue(path, "v:0", "stream=width").c_str());
    *height = std::atoi(vardo::test::FfprobeValue(path, "v:0", "stream=height").c_str());
    vardo::test::CommandResult r = vardo::test::RunCommand(
        {"ffmpeg", "-nostdin", "-v", "error", "-noautorotate", "-i", path, "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
    if (!r.ok() || *width <= 0 || *height <= 0 || r.out.size() != size_t(*width) * size_t(*height) * 3)
        return {};
    return std::vector<uint8_t>(r.out.begin(), r.out.end());
}

} // namespace hltest
