#include "testing/lumbra/LumbraStandIn.h"

#include "appleevents/AEDataModel.h"
#include "appleevents/AppleEvents.h"
#include "corefoundation/CFNumber.h"
#include "corefoundation/CFPreferences.h"
#include "corefoundation/CFString.h"

#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <thread>

extern char** environ;

namespace vardo::test {

using namespace std::chrono_literals;

LumbraStandIn::LumbraStandIn(std::string program, std::string record)
    : fProgram(std::move(program)), fRecord(std::move(record)) {}

LumbraStandIn::~LumbraStandIn() {
    if (fPid > 0) {
        kill(fPid, SIGTERM);
        waitpid(fPid, nullptr, 0);
    }
}

bool LumbraStandIn::Start(std::string* why) {
    CFStringRef value = CFStringCreateWithCString(nullptr, fRecord.c_str(), kCFStringEncodingUTF8);
    CFPreferencesSetAppValue(CFSTR("RecordFile"), value, CFSTR("com.vardo.Lumbra"));
    // Recorded only: nothing is opened on the test's desktop.
    CFPreferencesSetAppValue(CFSTR("OpenWithViewer"), kCFBooleanFalse, CFSTR("com.vardo.Lumbra"));
    CFPreferencesAppSynchronize(CFSTR("com.vardo.Lumbra"));
    CFRelease(value);
    std::vector<char> program(fProgram.begin(), fProgram.end());
    program.push_back('\0');
    char* argv[] = {program.data(), nullptr};
    if (posix_spawn(&fPid, program.data(), nullptr, nullptr, argv, environ) != 0) {
        fPid = -1;
        *why = "cannot start " + fProgram;
        return false;
    }
    // Until the stand-in owns its name on the bus a send answers -600.
    OSType lumb = 'Lumb';
    AEAddressDesc target{};
    AECreateDesc(typeApplSignature, &lumb, sizeof lumb, &target);
    AppleEvent probe{};
    AECreateAppleEvent(kCoreEventClass, kAEOpenDocuments, &target, kAutoGenerateReturnID, kAnyTransactionID, &probe);
    OSErr err = procNotFound;
    for (int i = 0; i < 1000 && err == procNotFound; ++i) {
        err = AESend(&probe, nullptr, kAENoReply, kAENormalPriority, kAEDefaultTimeout, nullptr, nullptr);
        if (err == procNotFound)
            std::this_thread::sleep_for(10ms);
    }
    AEDisposeDesc(&probe);
    AEDisposeDesc(&target);
    if (err != noErr) {
        *why = "the stand-in never took an event: " + std::to_string(err);
        return false;
    }
    if (WaitForLines(1).size() != 1) {
        *why = "the stand-in's record does not hold the first event alone";
        return false;
    }
    return true;
}

std::vector<std::string> LumbraStandIn::Lines() const {
    std::vector<std::string> out;
    std::ifstream in(fRecord);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

std::vector<std::string> LumbraStandIn::WaitForLines(size_t count) const {
    for (int i = 0; i < 1000 && Lines().size() < count; ++i)
        std::this_thread::sleep_for(10ms);
    return Lines();
}

} // namespace vardo::test
