// Helpers every folder's tests share: temporary folders, whole files, commands run without a
// shell, and media made at test time with ffmpeg and read back with ffprobe.
#pragma once

#include <cstddef>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vardo::test {

// A fresh private folder (mode 0700) under the system's temporary folder, removed with all its
// contents when the object goes; folders a test made unreadable are opened up first.
class TempFolder {
public:
    explicit TempFolder(std::string_view prefix = "vardo-test");
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& path() const { return fPath; }
    std::string Path(std::string_view leaf) const { return fPath + "/" + std::string(leaf); }

private:
    std::string fPath;
};

// A whole file as bytes; empty when it cannot be read.
std::string ReadFile(const std::string& path);
std::vector<std::uint8_t> ReadBytes(const std::string& path);
// Replaces a file's contents, making its folders as needed; false when it cannot be written.
bool WriteFile(const std::string& path, std::string_view bytes);
bool WriteFile(const std::string& path, const void* data, std::size_t size);
bool WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes);
bool FileExists(const std::string& path);

struct CommandResult {
    int status = -1;  // exit status; 128 + signal when killed; 127 when it could not start
    std::string out;  // standard output
    std::string err;  // standard error
    bool ok() const { return status == 0; }
};
// Runs a program found on PATH with exactly these arguments (argv[0] names it); no shell sees
// them. Standard input is /dev/null.
CommandResult RunCommand(const std::vector<std::string>& argv);
// The same, in a process group of its own, bounded: when the program has not ended after `limit`
// the whole group is killed, and what it wrote so far is returned with a note at the end of
// `err` (status 128 + SIGKILL), so a hang is told with the program's own words.
CommandResult RunCommand(const std::vector<std::string>& argv, std::chrono::seconds limit);
// The script that runs a command on an X server of its own: {OnXvfb(), "-s", "SERVER ARGS",
// COMMAND...}. Runs side by side never share a display.
std::string OnXvfb();
// Whether a program of that name is on PATH.
bool ToolInstalled(const std::string& name);

// One ffprobe entry of a stream ("v:0", "a:0"; empty for the format), e.g.
// FfprobeValue(path, "v:0", "stream=nb_read_frames", true); empty when ffprobe fails.
std::string FfprobeValue(const std::string& path, const std::string& stream, const std::string& entry,
                         bool countFrames = false);
// ffprobe's csv lines (no header) of -show_entries `entries`, optionally of one stream.
std::vector<std::string> FfprobeLines(const std::string& path, const std::string& entries,
                                      const std::string& stream = "");

// Runs `ffmpeg -nostdin -v error -y <args> <out>`. Media made from generated sources only
// ("-f lavfi -i ...") are kept in the build's fixture store once made: a later call with the same
// arguments, in any test program of the build, copies the kept file (the store is the
// VARDO_FIXTURE_STORE environment variable when set, an empty one turning it off). False, with
// ffmpeg's messages in *log, on failure.
bool MakeWithFfmpeg(const std::vector<std::string>& args, const std::string& out, std::string* log = nullptr);

// A camera-like clip: motion-JPEG video of ffmpeg's test pattern and, when sampleRate is not 0,
// a 440 Hz sine as 16-bit PCM, in an AVI file (the container follows the file's extension).
struct CameraClip {
    std::string pattern = "testsrc";  // the lavfi source: testsrc, testsrc2...
    std::string pixelFormat;          // e.g. yuvj422p as cameras write; empty: the encoder's choice
    int width = 160;
    int height = 120;
    int fps = 15;
    double seconds = 1;
    int quality = 5;        // -q:v
    int sampleRate = 8000;  // 0: no sound
    int channels = 1;
};
// Writes the clip; false (with ffmpeg's messages in *log) on failure.
bool MakeCameraClip(const std::string& path, const CameraClip& clip = {}, std::string* log = nullptr);
// One frame of ffmpeg's test pattern, in the format the extension names (.png, .jpg, .tif).
bool MakeTestPicture(const std::string& path, int width, int height, std::string* log = nullptr);

// Probes of what another local user can do. RunInUserNamespace runs body in a child process
// inside a new user and mount namespace that maps every user ID of this one (so the body, root
// there, may act as any user) and has a private, empty /tmp and /dev/shm. Answers body's result
// (the child's exit status; 128 + signal when killed), or -1 with *why filled when this machine
// cannot make such a namespace (namespaces refused, or no right to map more than one user).
int RunInUserNamespace(const std::function<int()>& body, std::string* why);
// Within such a body: runs `as` in a child process acting as user and group `id`; answers its
// exit status (128 + signal when killed).
int RunAsUser(unsigned id, const std::function<int()>& as);

// A session bus of the test's own (a dbus-daemon it starts), this process's session bus
// (DBUS_SESSION_BUS_ADDRESS) while the object lasts, so the programs started meanwhile belong
// to its session; End ends the session, as the object's end does, and the address before comes
// back with the object's end.
class OwnSessionBus {
public:
    OwnSessionBus();
    ~OwnSessionBus();
    OwnSessionBus(const OwnSessionBus&) = delete;
    OwnSessionBus& operator=(const OwnSessionBus&) = delete;
    // False when the daemon did not start (why in error()).
    bool started() const { return fPid > 0; }
    const std::string& error() const { return fError; }
    // The daemon is sent `signal` (it ends, or is killed, with its session); once only.
    void End(int signal);

private:
    int fPid = 0;
    std::string fError;
    bool fEnded = false;
    bool fHadAddress = false;
    std::string fOldAddress;
};

} // namespace vardo::test
