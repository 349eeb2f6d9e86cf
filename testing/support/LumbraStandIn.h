// The photo-library stand-in (standins/lumbra) as a second process, for the tests of the
// programs that hand it the files they write: its record file set in its preferences (under the
// test's XDG_CONFIG_HOME), started, and waited for until it answers on the session bus.
// Header only: the tests that use it link the Apple-event and Core Foundation layers already.
#pragma once

#include "appleevents/AEDataModel.h"
#include "appleevents/AppleEvents.h"
#include "corefoundation/CFNumber.h"
#include "corefoundation/CFPreferences.h"
#include "corefoundation/CFString.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace vardo::test {

// The lines of a text file; none when it cannot be read.
inline std::vector<std::string> ReadLines(const std::string& path) {
    std::vector<std::string> out;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// Starts the stand-in `program`, recording every event it receives as a line of `record`
// (without opening anything in a viewer). Until it owns its name on the bus a send answers -600;
// the empty open-documents event that first gets through stands as the record's first line.
// Answers its process ID, or -1 when it could not be started or did not answer in about ten
// seconds (a started one is stopped again).
inline pid_t StartLumbraStandIn(const char* program, const std::string& record) {
    CFStringRef value = CFStringCreateWithCString(nullptr, record.c_str(), kCFStringEncodingUTF8);
    CFPreferencesSetAppValue(CFSTR("RecordFile"), value, CFSTR("com.vardo.Lumbra"));
    CFPreferencesSetAppValue(CFSTR("OpenWithViewer"), kCFBooleanFalse, CFSTR("com.vardo.Lumbra"));
    CFPreferencesAppSynchronize(CFSTR("com.vardo.Lumbra"));
    CFRelease(value);
    std::string name = program;
    char* argv[] = {name.data(), nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, program, nullptr, nullptr, argv, environ) != 0)
        return -1;
    OSType lumb = 'Lumb';
    AEAddressDesc target{};
    AECreateDesc(typeApplSignature, &lumb, sizeof lumb, &target);
    AppleEvent probe{};
    AECreateAppleEvent(kCoreEventClass, kAEOpenDocuments, &target, kAutoGenerateReturnID, kAnyTransactionID, &probe);
    OSErr err = procNotFound;
    for (int i = 0; i < 1000 && err == procNotFound; ++i) {
        err = AESend(&probe, nullptr, kAENoReply, kAENormalPriority, kAEDefaultTimeout, nullptr, nullptr);
        if (err == procNotFound)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    AEDisposeDesc(&probe);
    AEDisposeDesc(&target);
    for (int i = 0; err == noErr && i < 1000 && ReadLines(record).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (err != noErr || ReadLines(record).size() != 1) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        return -1;
    }
    return pid;
}

// Stops a stand-in this test started, by its process ID.
inline void StopLumbraStandIn(pid_t pid) {
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
}

} // namespace vardo::test
