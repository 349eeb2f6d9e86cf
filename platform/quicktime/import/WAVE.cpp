// WAVE files: uncompressed 8- and 16-bit sample data in a RIFF 'WAVE' form.
#include "quicktime/MovieImport.h"

#include "quicktime/movies/MovieModel.h"

#include "toolbox/Endian.h"
#include "toolbox/MacErrors.h"
#include "toolbox/MacMemory.h"

#include <algorithm>
#include <cstring>

using namespace vardo::qt;

namespace vardo::qt::movieimport {

OSErr ImportWAVE(const std::string& path, Movie movie) {
    auto store = dataref::DataStore::ForFile(path);
    SInt64 length = store->Length(), at = 12;
    UInt16 tag = 0, channels = 0, bits = 0;
    UInt32 rate = 0;
    bool haveFormat = false;
    while (at + 8 <= length) {
        UInt8 h[8];
        if (store->Read(at, h, 8)) break;
        UInt32 id = endian::ReadBE32(h), size = endian::ReadLE32(h + 4);
        if (id == 'fmt ' && size >= 16) {
            UInt8 f[40] = {};
            if (store->Read(at + 8, f, std::min<UInt32>(size, 40))) break;
            tag = endian::ReadLE16(f);
            channels = endian::ReadLE16(f + 2);
            rate = endian::ReadLE32(f + 4);
            bits = endian::ReadLE16(f + 14);
            if (tag == 0xFFFE && size >= 40) tag = endian::ReadLE16(f + 24);  // extensible
            haveFormat = true;
        } else if (id == 'data' && haveFormat) {
            if (tag != 1 || (bits != 8 && bits != 16)) return invalidMedia;
            SInt64 size64 = std::min<SInt64>(size, length - at - 8);
            return AddFileSoundTrack(path, movie, bits == 8 ? 'raw ' : 'sowt', channels, bits, rate,
                                     at + 8, size64);
        }
        at += 8 + SInt64(size) + (size & 1);
    }
    return noMovieFound;
}

namespace {

bool IsWAVE(const UInt8* h, size_t n) {
    return n >= 12 && std::memcmp(h, "RIFF", 4) == 0 && std::memcmp(h + 8, "WAVE", 4) == 0;
}

const ImporterComponent kComponents[] = {
    {'WAVE', 'soun', false, "WAVE"},
    {'WAV ', 'soun', true, "WAVE"},
};

// The descriptor has internal linkage: component shared objects carry their own copy of
// the layer, and one exported object in both would be defined twice.
const Importer kImporter{"WAVE", ".wav", false, IsWAVE, ImportWAVE, kComponents};
} // namespace

const Importer& WAVEImporter() { return kImporter; }

} // namespace vardo::qt::movieimport
