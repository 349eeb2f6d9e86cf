// JPEG pictures opened as one-frame movies.
#include "quicktime/MovieImport.h"

#include "quicktime/DataRef.h"

#include "toolbox/Endian.h"

#include <cstring>

using namespace vardo::qt;

namespace vardo::qt::movieimport {

namespace {

bool JPEGSize(dataref::DataStore& s, SInt64 length, UInt32* w, UInt32* h) {
    SInt64 at = 2;
    while (at + 4 <= length) {
        UInt8 m[4];
        if (s.Read(at, m, 4) || m[0] != 0xFF) return false;
        UInt8 marker = m[1];
        if (marker == 0xFF) {
            ++at;
            continue;
        }
        UInt16 len = endian::ReadBE16(m + 2);
        bool sof = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (sof) {
            UInt8 f[5];
            if (s.Read(at + 4, f, 5)) return false;
            *h = endian::ReadBE16(f + 1);
            *w = endian::ReadBE16(f + 3);
            return true;
        }
        if (marker == 0xD9 || marker == 0xDA || len < 2) return false;
        at += 2 + len;
    }
    return false;
}

bool IsJPEG(const UInt8* h, size_t n) { return n >= 3 && h[0] == 0xFF && h[1] == 0xD8 && h[2] == 0xFF; }

OSErr ImportJPEG(const std::string& path, Movie movie) {
    return ImportStill(path, movie, 'jpeg', JPEGSize);
}

const ImporterComponent kComponents[] = {
    {'JPEG', 'vide', false, "JPEG"},
    {'JPG ', 'vide', true, "JPEG"},
    {'JPEG', 'vide', true, "JPEG"},
};

// The descriptor has internal linkage: component shared objects carry their own copy of
// the layer, and one exported object in both would be defined twice.
const Importer kImporter{"JPEG", ".jpg", true, IsJPEG, ImportJPEG, kComponents};
} // namespace

const Importer& JPEGImporter() { return kImporter; }

} // namespace vardo::qt::movieimport
