// Children bounded in time and what a reader meets from outside: a body run in a forked child
// under a watchdog, the things that stand where a file is read without being one, and a
// child's lines read from its pipe with a buffer of the reader's own.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace vardo::test {

// Runs body in a forked child (it sees the test's state as it was) and answers its exit
// status (128 + signal when killed), or -1 when it had not ended after `limit`: it is then
// killed, so a call that would wait for ever fails the test instead of hanging it.
int RunBounded(const std::function<int()>& body, std::chrono::seconds limit = std::chrono::seconds(60));

// What may stand where a program reads a file without being one: a FIFO (an open or a read
// of it waits for a writer), a device (a link to /dev/zero: a read never ends) and a folder.
enum class NotAFile { kFifo, kDevice, kFolder };
inline constexpr NotAFile kNotFiles[] = {NotAFile::kFifo, NotAFile::kDevice, NotAFile::kFolder};
const char* NameOf(NotAFile kind);
// Makes one at path (nothing may be there yet); false when it cannot.
bool MakeNotAFile(NotAFile kind, const std::string& path);
// A device by its own name, "/dev/null", then one of each kind made in `folder` named as
// "<kind name><suffix>"; empty when one cannot be made.
std::vector<std::string> MakeNotFiles(const std::string& folder, const std::string& suffix);

// The lines a child writes to a pipe, read from its descriptor with a buffer of its own: a
// poll never waits for a line that an earlier read already took in.
class LineReader {
public:
    explicit LineReader(int fd) : fFd(fd) {}
    // The next whole line without its newline; false when the pipe ended or none came within
    // `patience`.
    bool Next(std::string* line, std::chrono::milliseconds patience);
    // Whether anything more came within `patience` (a line in the buffer counts).
    bool Pending(std::chrono::milliseconds patience);

private:
    int fFd;
    std::string fBuffer;
};

} // namespace vardo::test
