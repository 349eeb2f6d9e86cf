// Nudger's entry: the two handlers, the installer's one question, then the end.
#include "nudger/Nudger.h"

#include "hitoolbox/EventLoop.h"

#include <cstdio>

int main(int argc, char** argv) {
    // Both handlers go in before AEStartApplication, so an event arriving at startup finds them.
    OSErr err = AEInstallEventHandler(kCoreEventClass, kAEOpenApplication,
        NewAEEventHandlerUPP(AEOpenAppForLWCallback), 0, false);
    if (err == noErr)
        err = AEInstallEventHandler(kCoreEventClass, kAEOpenDocuments,
            NewAEEventHandlerUPP(AEOpenDocForLWCallback), 0, false);
    if (err != noErr)
        return err;
    if (vardo::AEStartApplication(0, argc, argv) != noErr) {
        std::fprintf(stderr, "Nudger: no session bus\n");
        return 1;
    }
    // Blocks until a handler calls QuitApplicationEventLoop; the exit status is 0 for 451 and 100
    // alike, as the answer travels in the event.
    RunApplicationEventLoop();
    return 0;
}
