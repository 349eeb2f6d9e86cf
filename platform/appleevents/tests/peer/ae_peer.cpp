// The other process of the Apple-event tests. Owns the signature given first, records every
// event it gets on standard output ("event CLAS ID from-self=0|1 param=..."), and answers as
// told by the second argument:
//   ok            handlers answer 0
//   errn N        handlers answer N
//   sleep         handlers (but the 'oapp' one) never answer (the process waits to be killed)
//   die           the process ends inside the handler (but the 'oapp' one)
//   none          no handler is installed
#include "appleevents/AppleEvents.h"
#include "corefoundation/CFRunLoop.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {
std::string gMode;

std::string Code(OSType c) {
    return {char(c >> 24), char(c >> 16), char(c >> 8), char(c)};
}
int gErr = 0;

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
        if (AEGetParamPtr(e, keyDirectObject, typeSInt32, nullptr, &n, 4, nullptr) == noErr)
            param += ":" + std::to_string(n);
    }
    std::printf("event %s %s from-self=%d param=%s\n", Code(cls).c_str(), Code(id).c_str(),
        int(vardo::AEEventIsFromThisProcess(e)), param.c_str());
    std::fflush(stdout);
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
    if (argc < 3 || std::strlen(argv[1]) != 4)
        return 2;
    OSType sig = (OSType(UInt8(argv[1][0])) << 24) | (OSType(UInt8(argv[1][1])) << 16) |
        (OSType(UInt8(argv[1][2])) << 8) | OSType(UInt8(argv[1][3]));
    gMode = argv[2];
    int rest = 3;
    if (gMode == "errn" && argc > 3) {
        gErr = std::atoi(argv[3]);
        rest = 4;
    }
    if (gMode != "none") {
        for (AEEventID id : {kAEOpenApplication, kAEOpenDocuments, kAEQuitApplication, kAEPrintDocuments})
            AEInstallEventHandler(kCoreEventClass, id, Handler, 0, false);
        AEInstallEventHandler('Vrdo', 'IFin', Handler, 0, false);
    }
    // File arguments after the mode become the first event's documents.
    std::vector<char*> args{argv[0]};
    for (int i = rest; i < argc; ++i)
        args.push_back(argv[i]);
    if (vardo::AEStartApplication(sig, int(args.size()), args.data()) != noErr)
        return 1;
    std::printf("ready\n");
    std::fflush(stdout);
    CFRunLoopRun();
    return 0;
}
