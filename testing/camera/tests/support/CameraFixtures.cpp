/*
 * Builds the simulated camera's test cards and pictures, and runs or starts programs for the
 * tests. MakeCard has the pictures, movie and sound memo made with ffmpeg on its first call, keeps
 * that card in a folder shared by the whole test program, and copies it for each caller. The EXIF
 * thumbnail is put together byte by byte in either byte order, with offsets that depend on the
 * exact entry counts. Failures while making media are thrown as exceptions, while Spawn reports
 * its own as -1.
 */
#include "testing/camera/tests/support/CameraFixtures.h"

#include "testing/camera/SimCamera.h"

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <spawn.h>
#include <stdexcept>
#include <unistd.h>

extern char** environ;

namespace fs = std::filesystem;

namespace simcamtest {

// The folder and variables are handed to the env program, so the test program's own stay
// untouched. Order matters: env takes its options first, then the NAME=value entries, then the
// command.
RunResult Run(const std::vector<std::string>& argv, const std::string& cwd,
              const std::map<std::string, std::string>& env) {
    std::vector<std::string> full = {"env", "-C", cwd};
    for (const auto& [k, v] : env)
        full.push_back(k + "=" + v);
    full.insert(full.end(), argv.begin(), argv.end());
    return vardo::test::RunCommand(full);
}

// Returns as soon as the process is started and does not wait for it, so ending and reaping it is
// up to the caller. Standard error stays that of the test program. argv needs at least the
// program's name, which is looked up in PATH.
int Spawn(const std::vector<std::string>& argv, const std::string& outPath) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? int(pid) : -1;
}

Bytes MakeJpeg(const std::string& dir, int width, int height) {
    std::string path = dir + "/made-" + std::to_string(width) + "x" + std::to_string(height) + ".jpg";
    std::string log;
    if (!vardo::test::MakeTestPicture(path, width, height, &log))
        throw std::runtime_error("ffmpeg: " + log);
    Bytes bytes = ReadAll(path);
    // The file is only a way to get the bytes; removing it keeps the card's root free of anything
    // but DCIM.
    fs::remove(path);
    return bytes;
}

namespace {

void Put16(Bytes& b, uint16_t v, bool big) {
    if (big) {
        b.push_back(uint8_t(v >> 8));
        b.push_back(uint8_t(v));
    } else {
        b.push_back(uint8_t(v));
        b.push_back(uint8_t(v >> 8));
    }
}

void Put32(Bytes& b, uint32_t v, bool big) {
    if (big) {
        Put16(b, uint16_t(v >> 16), true);
        Put16(b, uint16_t(v), true);
    } else {
        Put16(b, uint16_t(v), false);
        Put16(b, uint16_t(v >> 16), false);
    }
}

// Writes one 12-byte directory entry. A SHORT fills the first two bytes of the value field in both
// byte orders: 6 in big-endian is 00 06 00 00, whereas Put32 would give 00 00 00 06.
void Entry(Bytes& b, uint16_t tag, uint16_t type, uint32_t count, uint32_t value, bool big) {
    Put16(b, tag, big);
    Put16(b, type, big);
    Put32(b, count, big);
    if (type == 3) {  // SHORT, left-justified in the value field
        Put16(b, uint16_t(value), big);
        Put16(b, 0, big);
    } else {
        Put32(b, value, big);
    }
}

} // namespace

Bytes WithExifThumbnail(const Bytes& jpeg, const Bytes& thumb, bool big) {
    // TIFF: header, IFD0 with one entry (Orientation), IFD1 with the thumbnail's place.
    Bytes tiff;
    tiff.push_back(big ? 'M' : 'I');
    tiff.push_back(big ? 'M' : 'I');
    Put16(tiff, 42, big);
    Put32(tiff, 8, big);
    Put16(tiff, 1, big);                  // IFD0 at 8: 2 + 12 + 4 = 18 bytes
    Entry(tiff, 0x0112, 3, 1, 1, big);    // Orientation
    Put32(tiff, 26, big);                 // IFD1 at 26: 2 + 3 * 12 + 4 = 42 bytes
    Put16(tiff, 3, big);
    Entry(tiff, 0x0103, 3, 1, 6, big);    // Compression: JPEG
    // The thumbnail follows IFD1 directly: 26 + 42 = 68, counted from the start of the TIFF
    // header. Another entry in either IFD moves this offset by 12.
    Entry(tiff, 0x0201, 4, 1, 68, big);   // JPEGInterchangeFormat
    Entry(tiff, 0x0202, 4, 1, uint32_t(thumb.size()), big);
    Put32(tiff, 0, big);
    tiff.insert(tiff.end(), thumb.begin(), thumb.end());
    Bytes app1 = {0xFF, 0xE1};
    // JPEG segment lengths are big-endian whatever the TIFF part uses. The length counts itself
    // (2), the Exif mark (6) and the TIFF bytes, but not the marker FF E1. It has 16 bits, so
    // thumb may have at most 65535 - 8 - 68 = 65459 bytes.
    Put16(app1, uint16_t(2 + 6 + tiff.size()), true);
    for (char c : {'E', 'x', 'i', 'f', '\0', '\0'})
        app1.push_back(uint8_t(c));
    app1.insert(app1.end(), tiff.begin(), tiff.end());
    // The segment goes right after the two-byte start marker, so jpeg must hold at least those two
    // bytes.
    Bytes out(jpeg.begin(), jpeg.begin() + 2);
    out.insert(out.end(), app1.begin(), app1.end());
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

namespace {

void MakeCardWithFfmpeg(const std::string& root) {
    std::string folder = root + "/DCIM/100VARDO";
    fs::create_directories(folder);
    WriteAll(folder + "/IMG_0001.JPG", MakeJpeg(root, 640, 480));
    WriteAll(folder + "/IMG_0002.JPG", WithExifThumbnail(MakeJpeg(root, 320, 240), MakeJpeg(root, 80, 60)));
    std::string log;
    if (!vardo::test::MakeCameraClip(folder + "/MOV_0003.AVI", {}, &log))
        throw std::runtime_error("ffmpeg: " + log);
    Bytes thm = MakeJpeg(root, 160, 120);
    WriteAll(folder + "/MOV_0003.THM", thm);
    if (!simcam::AddMovieThumbnailChunk(folder + "/MOV_0003.AVI", thm))
        throw std::runtime_error("no thumbnail chunk in the movie");
    RunResult r = vardo::test::RunCommand(
        {"ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "sine=d=0.5", folder + "/IMG_0001.WAV"});
    if (!r.ok())
        throw std::runtime_error("ffmpeg: " + r.err);
}

} // namespace

// A dozen ffmpeg runs make a card; a test program makes its first one so and copies it after.
void MakeCard(const std::string& root) {
    static std::mutex mutex;
    static TempDir made;
    // Held through the copy as well, so a second thread neither starts making the card again nor
    // copies a half-made one.
    std::lock_guard<std::mutex> lock(mutex);
    std::string original = made / "card";
    // The sound memo is made last: with it the card is whole.
    if (!fs::exists(original + "/DCIM/100VARDO/IMG_0001.WAV"))
        MakeCardWithFfmpeg(original);
    fs::create_directories(root);
    // On a root that already has a card, files of the same name are put back to their first state;
    // other files there stay.
    fs::copy(original, root, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}

} // namespace simcamtest
