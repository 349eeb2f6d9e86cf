// Cineloom: the movie editor.
#include "cineloom/ui/app/CineloomStartup.h"

int main(int argc, char** argv) { return CineloomMain(argc, argv); }
