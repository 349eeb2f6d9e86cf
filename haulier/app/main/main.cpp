// Haulier: the import program the camera hub starts for one camera.
#include "haulier/app/Haulier.h"

#include <signal.h>

int main(int argc, char** argv) {
    // A launcher's blocked signals are inherited through exec: a hub that takes its own signals
    // by blocking them would leave this program deaf to the end of the session (TERM) and to an
    // interrupt, which end it as the hub's finish event does.
    sigset_t ending;
    sigemptyset(&ending);
    sigaddset(&ending, SIGTERM);
    sigaddset(&ending, SIGINT);
    sigprocmask(SIG_UNBLOCK, &ending, nullptr);
    HLRegisterClasses();
    return NSApplicationMain(argc, argv);
}
