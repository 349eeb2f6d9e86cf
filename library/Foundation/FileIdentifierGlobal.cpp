// The program's identifier, in an object of its own so that a program defining
// gFileIdentifier itself keeps its definition (the library's is then never linked in).
#include "library/Foundation/FileIdentifier.h"

FileIdentifier gFileIdentifier;
