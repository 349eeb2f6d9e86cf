// PNG pictures opened as one-frame movies.
#include "quicktime/MovieImport.h"

#include "quicktime/DataRef.h"

#include "toolbox/Endian.h"

#include <cstring>

using namespace vardo::qt;

namespace vardo::qt::movieimport {

namespace {

// The size sits in the IHDR chunk that must come first.
bool PNGSize(dataref::DataStore& s, SInt64, UInt32* w, UInt32* h) {
    UInt8 b[24];
    if (s.Read(0, b, 24) || std::memcmp(b + 12, "IHDR", 4) != 0) return false;
    *w = endian::ReadBE32(b + 16);
    *h = endian::ReadBE32(b + 20);
    return true;
}

bool IsPNG(const UInt8* h, size_t n) { return n >= 8 && std::memcmp(h, "\x89PNG\r\n\x1a\n", 8) == 0; }

OSErr ImportPNG(const std::string& path, Movie movie) {
    return ImportStill(path, movie, 'png ', PNGSize);
}

const ImporterComponent kComponents[] = {
    {'PNGf', 'vide', false, "PNG"},
    {'PNG ', 'vide', true, "PNG"},
};

// The descriptor has internal linkage: component shared objects carry their own copy of
// the layer, and one exported object in both would be defined twice.
const Importer kImporter{"PNG", ".png", true, IsPNG, ImportPNG, kComponents};
} // namespace

const Importer& PNGImporter() { return kImporter; }

} // namespace vardo::qt::movieimport
