// Provisor's entry: the folders from its own path, the two handlers, one event, then the end.
#include "Provisor/Provisor.h"

#include "hitoolbox/EventLoop.h"

#include <cstdio>

int main(int argc, char** argv) {
    TakeFoldersFromProgramPath(argc > 0 ? argv[0] : nullptr);
    OSErr err = AEInstallEventHandler(kCoreEventClass, kAEOpenApplication,
        NewAEEventHandlerUPP(AEOpenAppForLWCallback), 0, false);
    if (err == noErr)
        err = AEInstallEventHandler(kCoreEventClass, kAEOpenDocuments,
            NewAEEventHandlerUPP(AEOpenDocForLWCallback), 0, false);
    if (err != noErr)
        return err;
    if (vardo::AEStartApplication(0, argc, argv) != noErr) {
        std::fprintf(stderr, "Provisor: no session bus\n");
        return 1;
    }
    RunApplicationEventLoop();
    return gExitStatus;
}
