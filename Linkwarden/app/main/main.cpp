// Linkwarden: the wireless pairing wizard that Haulier starts for the connected camera.
#include "Linkwarden/app/Linkwarden.h"

int main(int argc, char** argv) {
    LWDRegisterClasses();
    return NSApplicationMain(argc, argv);
}
