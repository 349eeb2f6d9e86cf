// Haulier: the import program the camera hub starts for one camera.
#include "Haulier.h"

int main(int argc, char** argv) {
    HLRegisterClasses();
    return NSApplicationMain(argc, argv);
}
