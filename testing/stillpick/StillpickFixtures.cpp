/*
 * Makes test clips and stills by running ffmpeg, and takes them apart again for comparison. The
 * makers put the output under the caller's temporary folder, throw std::runtime_error when ffmpeg
 * fails, and return the path. One recursive walk over RIFF chunks finds the video frames, both for
 * copying them out and for rewriting them in place. Rewriting depends on no byte moving, since the
 * AVI's sizes and index are left as ffmpeg wrote them.
 */
#include "testing/stillpick/StillpickFixtures.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace sptest {

FSRef TempFolder::ref() const { return RefOf(path()); }

namespace {

uint32_t LE32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// The place of a chunk's body in the file's bytes, past the 8-byte header.
struct Span {
    size_t offset, size;
};

// '00dc' chunks inside the 'movi' lists, walked by their sizes.
void CollectChunks(const std::vector<uint8_t>& f, size_t begin, size_t end, bool inMovi,
                   std::vector<Span>* spans) {
    size_t p = begin;
    while (p + 8 <= end) {
        uint32_t size = LE32(&f[p + 4]);
        size_t body = p + 8;
        // A chunk that claims more than its parent holds ends the walk at this level; spans found
        // before it are kept.
        if (body + size > end)
            break;
        if (std::memcmp(&f[p], "RIFF", 4) == 0 || std::memcmp(&f[p], "LIST", 4) == 0) {
            bool movi = size >= 4 && std::memcmp(&f[body], "movi", 4) == 0;
            // The body opens with a 4-byte list type, so children start after it. A list shorter
            // than that gives begin > end and the call does nothing. inMovi is handed down, so
            // lists nested in 'movi' count too.
            CollectChunks(f, body + 4, body + size, inMovi || movi, spans);
        } else if (inMovi && std::memcmp(&f[p + 2], "dc", 2) == 0) {
            // Only the last two characters of the ID are compared, so the stream number in front
            // doesn't matter.
            spans->push_back({body, size});
        }
        // RIFF pads odd bodies to an even length without counting the pad: a body at 108 of size 5
        // puts the next header at 114.
        p = body + size + (size & 1);
    }
}

std::vector<Span> VideoSpans(const std::vector<uint8_t>& f) {
    std::vector<Span> spans;
    CollectChunks(f, 0, f.size(), false, &spans);
    return spans;
}

// Turns an encoder's frame into a camera's in place: APP0 "AVI1" and the Huffman tables
// under APP2. Lengths stay, so the file's index stays right.
void CameraLayout(uint8_t* d, size_t n) {
    // Skips the two-byte start-of-image marker, which has no length.
    size_t i = 2;
    while (i + 4 <= n && d[i] == 0xFF) {
        uint8_t marker = d[i + 1];
        size_t len = size_t(d[i + 2]) << 8 | d[i + 3];
        // Entropy-coded data follows the start of scan, so segments can no longer be stepped over
        // by length.
        if (marker == 0xDA)
            break;
        // Length 16 counts its own two bytes, leaving 14: four for "AVI1" and ten zeroed.
        if (marker == 0xE0 && len == 16) {
            std::memcpy(d + i + 4, "AVI1", 4);
            std::memset(d + i + 8, 0, 10);
        } else if (marker == 0xC4) {
            d[i + 1] = 0xE2;
        }
        // The length excludes the marker's two bytes, hence the 2.
        i += 2 + len;
    }
}

} // namespace

std::vector<std::vector<uint8_t>> AviVideoChunks(const std::string& path) {
    auto f = ReadBytes(path);
    std::vector<std::vector<uint8_t>> frames;
    for (const Span& s : VideoSpans(f))
        frames.emplace_back(f.begin() + long(s.offset), f.begin() + long(s.offset + s.size));
    return frames;
}

std::string MakeMJpegAvi(const TempFolder& dir, const std::string& name, int frames, int fps,
                         int width, int height, bool app2Tables, bool sound) {
    std::string path = dir.Path(name);
    std::string size = std::to_string(width) + "x" + std::to_string(height);
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi",
                                     "-i", "testsrc=size=" + size + ":rate=" + std::to_string(fps)};
    if (sound) {
        argv.insert(argv.end(), {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=8000"});
    }
    // The sine source has no end, so -shortest below stops the sound with the video. The default
    // Huffman tables are the standard ones, which a decoder can supply itself once the frame's own
    // are hidden under APP2.
    argv.insert(argv.end(), {"-frames:v", std::to_string(frames), "-c:v", "mjpeg", "-pix_fmt",
                             "yuvj422p", "-huffman", "default", "-q:v", "3"});
    if (sound)
        argv.insert(argv.end(), {"-c:a", "pcm_s16le", "-ac", "1", "-shortest"});
    argv.insert(argv.end(), {"-f", "avi", path});
    if (!RunCommand(argv).ok())
        throw std::runtime_error("ffmpeg failed for " + name);
    if (app2Tables) {
        auto f = ReadBytes(path);
        for (const Span& s : VideoSpans(f))
            CameraLayout(&f[s.offset], s.size);
        WriteFile(path, f);
    }
    return path;
}

std::string MakeAsf(const TempFolder& dir, const std::string& name, int frames, int fps, int width,
                    int height, const std::string& audioCodec) {
    std::string path = dir.Path(name);
    const bool g726 = audioCodec == "adpcm_g726";
    const std::string rate = g726 ? "8000" : "48000";
    std::string size = std::to_string(width) + "x" + std::to_string(height);
    // No -f is given for the output, so ffmpeg picks the container from the extension of name.
    // G.726 at 8000 samples and 32000 bits a second is 4 bits a sample.
    if (!RunCommand({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                     "testsrc=size=" + size + ":rate=" + std::to_string(fps), "-f", "lavfi", "-i",
                     "sine=frequency=440:sample_rate=" + rate, "-frames:v", std::to_string(frames),
                     "-c:v", "mpeg4", "-q:v", "2", "-c:a", audioCodec, "-b:a", g726 ? "32000" : "128000",
                     "-ar", rate, "-ac", "1", "-shortest", path})
             .ok())
        throw std::runtime_error("ffmpeg failed for " + name);
    return path;
}

std::string MakeMarkedStill(const TempFolder& dir, const std::string& name, int width, int height) {
    std::string path = dir.Path(name);
    std::string size = std::to_string(width) + "x" + std::to_string(height);
    if (!RunCommand({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=blue:size=" + size,
                     "-vf", "drawbox=x=0:y=0:w=16:h=16:color=red:t=fill", "-frames:v", "1", "-q:v", "2", path})
             .ok())
        throw std::runtime_error("ffmpeg failed for " + name);
    return path;
}

// Answers width * height * 3 bytes, or an empty vector when probing or decoding fails. The
// dimensions are stored before decoding, so they may be set even when the result is empty.
std::vector<uint8_t> DecodeRGB(const std::string& path, int* width, int* height) {
    std::string dims = vardo::test::FfprobeValue(path, "v:0", "stream=width,height");
    if (std::sscanf(dims.c_str(), "%d\n%d", width, height) != 2)
        return {};
    vardo::test::CommandResult raw = RunCommand({"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-frames:v", "1",
                                                 "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
    if (!raw.ok())
        return {};
    return std::vector<uint8_t>(raw.out.begin(), raw.out.end());
}

} // namespace sptest
