// Stillpick: the frame extraction program.
#include "stillpick/app/StillpickStartup.h"

int main(int argc, char** argv) { return StillpickMain(argc, argv); }
