// TIFF pictures, either byte order, opened as one-frame movies.
#include "quicktime/MovieImport.h"

#include "quicktime/DataRef.h"

#include "toolbox/Endian.h"

#include <cstring>

using namespace vardo::qt;

namespace vardo::qt::movieimport {

namespace {

bool TIFFSize(dataref::DataStore& s, SInt64 length, UInt32* w, UInt32* h) {
    UInt8 head[8];
    if (s.Read(0, head, 8)) return false;
    bool le = head[0] == 'I';
    auto r16 = [&](const UInt8* p) { return le ? endian::ReadLE16(p) : endian::ReadBE16(p); };
    auto r32 = [&](const UInt8* p) { return le ? endian::ReadLE32(p) : endian::ReadBE32(p); };
    SInt64 ifd = r32(head + 4);
    UInt8 c[2];
    if (ifd + 2 > length || s.Read(ifd, c, 2)) return false;
    UInt16 count = r16(c);
    *w = *h = 0;
    for (UInt16 i = 0; i < count; ++i) {
        UInt8 e[12];
        if (s.Read(ifd + 2 + SInt64(i) * 12, e, 12)) return false;
        UInt16 tag = r16(e), type = r16(e + 2);
        UInt32 value = type == 3 ? r16(e + 8) : r32(e + 8);
        if (tag == 256) *w = value;
        if (tag == 257) *h = value;
    }
    return *w && *h;
}

bool IsTIFF(const UInt8* h, size_t n) {
    return (n >= 3 && std::memcmp(h, "II*", 3) == 0) || (n >= 4 && std::memcmp(h, "MM\0*", 4) == 0);
}

OSErr ImportTIFF(const std::string& path, Movie movie) {
    return ImportStill(path, movie, 'tiff', TIFFSize);
}

const ImporterComponent kComponents[] = {
    {'TIFF', 'vide', false, "TIFF"},
    {'TIF ', 'vide', true, "TIFF"},
    {'TIFF', 'vide', true, "TIFF"},
};

// The descriptor has internal linkage: component shared objects carry their own copy of
// the layer, and one exported object in both would be defined twice.
const Importer kImporter{"TIFF", ".tif", true, IsTIFF, ImportTIFF, kComponents};
} // namespace

const Importer& TIFFImporter() { return kImporter; }

} // namespace vardo::qt::movieimport
