// What the camera tests make at run time, over the shared test support: cards in the DCF layout
// (pictures, movies with their THM, sound memos), JPEGs with an EXIF thumbnail, commands run in
// a folder with extra environment, and a program left running.
#pragma once

#include "testing/support/TestSupport.h"

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace simcamtest {

using Bytes = std::vector<uint8_t>;
using RunResult = vardo::test::CommandResult;

class TempDir : public vardo::test::TempFolder {
public:
    TempDir() : TempFolder("simcam") {}
    std::string operator/(const std::string& name) const { return Path(name); }
};

// Runs argv (no shell) in cwd with extra environment entries.
RunResult Run(const std::vector<std::string>& argv, const std::string& cwd = ".",
              const std::map<std::string, std::string>& env = {});
// Starts argv (no shell) with its standard output into outPath; the process ID, or -1.
int Spawn(const std::vector<std::string>& argv, const std::string& outPath);

inline Bytes ReadAll(const std::string& path) { return vardo::test::ReadBytes(path); }
inline void WriteAll(const std::string& path, const Bytes& bytes) { vardo::test::WriteFile(path, bytes); }

// A JPEG of the given size made by ffmpeg.
Bytes MakeJpeg(const std::string& dir, int width, int height);
// The JPEG with an APP1 Exif segment whose IFD1 carries thumb as its thumbnail.
Bytes WithExifThumbnail(const Bytes& jpeg, const Bytes& thumb, bool bigEndian = false);

// One line to the simulated camera module's control socket (VARDO_SIMCAM_CONTROL).
inline void SendControl(const std::string& socketPath, const std::string& line) {
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socketPath.c_str(), sizeof addr.sun_path - 1);
    sendto(fd, line.data(), line.size(), 0, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    close(fd);
}

// root/DCIM/100VARDO with IMG_0001.JPG (640x480, no EXIF), IMG_0002.JPG (with an EXIF
// thumbnail), MOV_0003.AVI with MOV_0003.THM (its bytes also in the movie's chunk 'THUM'),
// IMG_0001.WAV (a sound memo).
void MakeCard(const std::string& root);

} // namespace simcamtest
