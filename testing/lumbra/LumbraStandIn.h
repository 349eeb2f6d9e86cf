// The photo-library stand-in (standins/lumbra) run by a test as a real second process: its
// record file set in its preferences, started, and waited for until it takes events. Stopped
// by SIGTERM when the object ends. Needs a session bus (the tests' bus launcher).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace vardo::test {

class LumbraStandIn {
public:
    // `program` is the stand-in's executable; its events are appended to `record`.
    LumbraStandIn(std::string program, std::string record);
    ~LumbraStandIn();
    LumbraStandIn(const LumbraStandIn&) = delete;
    LumbraStandIn& operator=(const LumbraStandIn&) = delete;

    // Starts it and sends an empty open-documents event until one is taken (bounded); that
    // event is then the record's first line. False, with the reason, when it never answers.
    bool Start(std::string* why);
    // The record's lines now, and after waiting (bounded) until there are at least `count`.
    std::vector<std::string> Lines() const;
    std::vector<std::string> WaitForLines(size_t count) const;

private:
    std::string fProgram;
    std::string fRecord;
    pid_t fPid = -1;
};

} // namespace vardo::test
