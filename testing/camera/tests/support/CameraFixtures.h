// What the camera tests make at run time: temporary folders, cards in the DCF layout (pictures,
// movies with their THM, sound memos made by ffmpeg), and commands run without a shell.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace simcamtest {

using Bytes = std::vector<uint8_t>;

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return fPath; }
    std::string operator/(const std::string& name) const { return fPath + "/" + name; }

private:
    std::string fPath;
};

struct RunResult {
    int status = -1;  // exit status, or -1 when the program could not run or was killed
    std::string out;
    std::string err;
};
// Runs argv (no shell) in cwd with extra environment entries, its output collected.
RunResult Run(const std::vector<std::string>& argv, const std::string& cwd = ".",
              const std::map<std::string, std::string>& env = {});

// Starts argv (no shell) with its standard output into outPath; the process ID, or -1.
int Spawn(const std::vector<std::string>& argv, const std::string& outPath);

Bytes ReadAll(const std::string& path);
void WriteAll(const std::string& path, const Bytes& bytes);

// A JPEG of the given size made by ffmpeg.
Bytes MakeJpeg(const std::string& dir, int width, int height);
// The JPEG with an APP1 Exif segment whose IFD1 carries thumb as its thumbnail.
Bytes WithExifThumbnail(const Bytes& jpeg, const Bytes& thumb, bool bigEndian = false);

// root/DCIM/100VARDO with IMG_0001.JPG (640x480, no EXIF), IMG_0002.JPG (with an EXIF
// thumbnail), MOV_0003.AVI with MOV_0003.THM, IMG_0001.WAV (a sound memo).
void MakeCard(const std::string& root);

} // namespace simcamtest
