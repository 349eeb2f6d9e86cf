// Stillpick: the frame extraction program.
#include "StillpickStartup.h"

int main(int argc, char** argv) { return StillpickMain(argc, argv); }
