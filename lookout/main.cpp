// Lookout's entry: the application object, its two handlers, then the event loop until 'quit'.
#include "lookout/CMyApplication.h"

#include "lookout/Common/MyLog.h"
#include "corefoundation/CFNotificationCenter.h"
#include "hitoolbox/EventLoop.h"

#include <cstdio>

int main(int argc, char** argv) {
    auto* application = new CMyApplication;
    OSErr err = application->InstallHandlers();
    if (err != noErr)
        return err; // as the handlers could not be installed, nothing else ran
    if (vardo::AEStartApplication(0, argc, argv) != noErr) {
        std::fprintf(stderr, "Lookout: no session bus\n");
        delete application;
        return 1;
    }
    // Skyhook heeds a Disconnect only from the owner of this name.
    if (!vardo::CFNotificationClaimSenderName("com.vardo.Lookout"))
        MyLog(CFSTR("ERROR: the session bus name com.vardo.Lookout is taken"));
    RunApplicationEventLoop();
    delete application;
    return 0;
}
