// Cineloom: the movie editor.
#include "CineloomStartup.h"

int main(int argc, char** argv) { return CineloomMain(argc, argv); }
