// WAVE files: uncompressed integer (8 to 32 bits) and float sample data in a RIFF 'WAVE'
// form, extensible ones included.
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
    WaveSound sound;
    bool haveFormat = false;
    while (at + 8 <= length) {
        UInt8 h[8];
        if (store->Read(at, h, 8)) break;
        UInt32 id = endian::ReadBE32(h), size = endian::ReadLE32(h + 4);
        if (id == 'fmt ' && size >= 16) {
            UInt8 f[40] = {};
            const UInt32 n = std::min<UInt32>(size, 40);
            if (store->Read(at + 8, f, n)) break;
            if (OSErr err = WaveSoundOf(f, n, &sound)) return err;
            haveFormat = true;
        } else if (id == 'data' && haveFormat) {
            // Integer PCM of 8 to 32 bits and float PCM of 32 or 64, which the sound mixer
            // decodes; a compressed WAVE is no movie the layer can play.
            const UInt16 bits = sound.bits;
            const bool pcm = sound.format == 'raw ' || sound.format == 'sowt' ||
                             (sound.format == (OSType('ms') << 16 | 1) && (bits == 24 || bits == 32)) ||
                             (sound.format == (OSType('ms') << 16 | 3) && (bits == 32 || bits == 64));
            if (!pcm || sound.channels == 0 || sound.blockAlign != sound.channels * (bits / 8))
                return invalidMedia;
            SInt64 size64 = std::min<SInt64>(size, length - at - 8);
            return AddFileSoundTrack(path, movie, sound.format, sound.channels, bits, sound.rate,
                                     at + 8, size64, sound.mask);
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
