// The other process of the Apple-event tests. Owns the signature given first, records every
// event it gets on standard output ("event CLAS ID from-self=0|1 param=..."), and answers as
// told by the second argument:
//   ok            handlers answer 0
//   errn N        handlers answer N
//   sleep         handlers (but the 'oapp' one) never answer (the process waits to be killed)
//   die           the process ends inside the handler (but the 'oapp' one)
//   none          no handler is installed
//   front         as ok, and the program says it is the active one
//   signals       as ok, first saying what it was started with: "signals term-blocked=0|1
//                 usr1-ignored=0|1"
// A 'core'/'setd' event's 'data' naming a file adds " data=PATH". Started from a bundle (no arguments), it takes the signature and mode from AE_PEER_SIGNATURE
// and AE_PEER_MODE. With AE_PEER_RECORD set, every line also goes to that file. Activation
// requests print "activated".
#include "appleevents/AppleEvents.h"
#include "appleevents/Processes.h"
#include "files/Files.h"
#include "corefoundation/CFRunLoop.h"

#include <fcntl.h>
#include <signal.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

namespace {
std::string gMode;

std::string Code(OSType c) {
    return {char(c >> 24), char(c >> 16), char(c >> 8), char(c)};
}
int gErr = 0;

void Say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    if (const char* record = std::getenv("AE_PEER_RECORD"); record && *record) {
        int fd = open(record, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0) {
            std::string l = line + "\n";
            ssize_t w = write(fd, l.data(), l.size());
            (void)w;
            close(fd);
        }
    }
}

void Activated() { Say("activated"); }

OSErr Handler(const AppleEvent* e, AppleEvent* reply, long) {
    OSType cls = 0, id = 0;
    AEGetAttributePtr(e, keyEventClassAttr, typeType, nullptr, &cls, 4, nullptr);
    AEGetAttributePtr(e, keyEventIDAttr, typeType, nullptr, &id, 4, nullptr);
    SInt32 n = 0;
    Size size = 0;
    DescType type = 0;
    std::string param = "none";
    if (AESizeOfParam(e, keyDirectObject, &type, &size) == noErr) {
        param = Code(type) + ":" + std::to_string(size);
        // Four-byte signatures (an 'obit' names the program that ended) show as text.
        OSType signature = 0;
        if (size == 4 && (type == typeAppParameters || type == typeApplSignature) &&
            AEGetParamPtr(e, keyDirectObject, type, nullptr, &signature, 4, nullptr) == noErr)
            param += ":" + Code(signature);
        if (AEGetParamPtr(e, keyDirectObject, typeSInt32, nullptr, &n, 4, nullptr) == noErr)
            param += ":" + std::to_string(n);
    }
    // A set-data event's new value, when it names a file, shows as that file's path.
    FSRef ref;
    UInt8 path[4096] = {};
    if (AEGetParamPtr(e, 'data', typeFSRef, nullptr, &ref, sizeof ref, nullptr) == noErr &&
        FSRefMakePath(&ref, path, sizeof path) == noErr)
        param += " data=" + std::string(reinterpret_cast<char*>(path));
    // A file list shows each item's path; one that names no file shows as "missing:" with the
    // path and the error its coercion answers.
    AEDescList files{};
    if (type == typeAEList && AEGetParamDesc(e, keyDirectObject, typeAEList, &files) == noErr) {
        long count = 0;
        AECountItems(&files, &count);
        std::string listed;
        for (long i = 1; i <= count; ++i) {
            std::string item;
            const OSErr err = AEGetNthPtr(&files, i, typeFSRef, nullptr, nullptr, &ref, sizeof ref, nullptr);
            if (err == noErr && FSRefMakePath(&ref, path, sizeof path) == noErr) {
                item = reinterpret_cast<char*>(path);
            } else {
                char raw[4096] = {};
                Size got = 0;
                AEGetNthPtr(&files, i, typeFilePath, nullptr, nullptr, raw, sizeof raw - 1, &got);
                item = "missing:" + std::string(raw, size_t(std::min<Size>(got, sizeof raw - 1))) + "(" +
                       std::to_string(err) + ")";
            }
            listed += (listed.empty() ? "" : ",") + item;
        }
        param += " files=" + listed;
        AEDisposeDesc(&files);
    }
    Say("event " + Code(cls) + " " + Code(id) + " from-self=" + std::to_string(int(vardo::AEEventIsFromThisProcess(e))) +
        " param=" + param);
    // The first event ('oapp') is answered normally, so the test meets the behaviour asked.
    if (gMode == "sleep" && id != kAEOpenApplication)
        pause();
    if (gMode == "die" && id != kAEOpenApplication)
        _exit(0);
    if (cls == kCoreEventClass && id == kAEQuitApplication)
        CFRunLoopStop(CFRunLoopGetMain());
    return OSErr(gErr);
}
} // namespace

int main(int argc, char** argv) {
    std::vector<char*> given(argv, argv + argc);
    const char* envSig = std::getenv("AE_PEER_SIGNATURE");
    const char* envMode = std::getenv("AE_PEER_MODE");
    if (argc == 1 && envSig && envMode) {
        given.push_back(const_cast<char*>(envSig));
        given.push_back(const_cast<char*>(envMode));
        argc = 3;
        argv = given.data();
    }
    if (argc < 3 || std::strlen(argv[1]) != 4)
        return 2;
    OSType sig = (OSType(UInt8(argv[1][0])) << 24) | (OSType(UInt8(argv[1][1])) << 16) |
        (OSType(UInt8(argv[1][2])) << 8) | OSType(UInt8(argv[1][3]));
    gMode = argv[2];
    if (gMode == "signals") {
        sigset_t blocked;
        sigprocmask(SIG_BLOCK, nullptr, &blocked);
        struct sigaction usr1 {};
        sigaction(SIGUSR1, nullptr, &usr1);
        Say(std::string("signals term-blocked=") + (sigismember(&blocked, SIGTERM) == 1 ? "1" : "0") +
            " usr1-ignored=" + (usr1.sa_handler == SIG_IGN ? "1" : "0"));
    }
    vardo::SetActivationHook(Activated);
    int rest = 3;
    if (gMode == "errn" && argc > 3) {
        gErr = std::atoi(argv[3]);
        rest = 4;
    }
    if (gMode != "none") {  // "front" installs them too
        for (AEEventID id : std::initializer_list<AEEventID>{kAEOpenApplication, kAEOpenDocuments,
                 kAEQuitApplication, kAEPrintDocuments, kAEApplicationDied})
            AEInstallEventHandler(kCoreEventClass, id, Handler, 0, false);
        AEInstallEventHandler('Vrdo', 'IFin', Handler, 0, false);
        AEInstallEventHandler('core', 'setd', Handler, 0, false);
        AEInstallEventHandler('GLYM', kAEOpenDocuments, Handler, 0, false);
    }
    // File arguments after the mode become the first event's documents.
    std::vector<char*> args{argv[0]};
    for (int i = rest; i < argc; ++i)
        args.push_back(argv[i]);
    if (vardo::AEStartApplication(sig, int(args.size()), args.data()) != noErr)
        return 1;
    if (gMode == "front")
        vardo::SetApplicationActive(true);
    Say("ready");
    CFRunLoopRun();
    return 0;
}
