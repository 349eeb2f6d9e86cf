// vardo_settype FILE TYPE CREATOR: sets a file's Finder type and creator (kept in its AppleDouble
// sidecar), as the build marks the programs inside application bundles.
#include "files/Files.h"

#include <cstdio>
#include <cstring>

namespace {
bool Code(const char* text, OSType* code) {
    if (std::strlen(text) != 4)
        return false;
    *code = 0;
    for (int i = 0; i < 4; ++i)
        *code = (*code << 8) | UInt8(text[i]);
    return true;
}
} // namespace

int main(int argc, char** argv) {
    OSType type = 0, creator = 0;
    if (argc != 4 || !Code(argv[2], &type) || !Code(argv[3], &creator)) {
        std::fprintf(stderr, "usage: vardo_settype FILE TYPE CREATOR (four characters each)\n");
        return 2;
    }
    FSRef ref;
    FSSpec spec;
    FInfo finder{};
    OSErr err = FSPathMakeRef(reinterpret_cast<const UInt8*>(argv[1]), &ref, nullptr);
    if (err == noErr)
        err = FSGetCatalogInfo(&ref, kFSCatInfoNone, nullptr, nullptr, &spec, nullptr);
    if (err == noErr)
        err = FSpGetFInfo(&spec, &finder);
    if (err == noErr) {
        finder.fdType = type;
        finder.fdCreator = creator;
        err = FSpSetFInfo(&spec, &finder);
    }
    if (err != noErr) {
        std::fprintf(stderr, "%s: cannot set type and creator (%d)\n", argv[1], int(err));
        return 1;
    }
    return 0;
}
