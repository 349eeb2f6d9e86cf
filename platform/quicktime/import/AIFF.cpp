// AIFF and AIFF-C files: uncompressed big- or little-endian sample data in an IFF form.
#include "quicktime/MovieImport.h"

#include "quicktime/movies/MovieModel.h"

#include "toolbox/Endian.h"
#include "toolbox/MacErrors.h"
#include "toolbox/MacMemory.h"

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace vardo::qt;

namespace vardo::qt::movieimport {

namespace {

// The 80-bit IEEE extended sample rate of an AIFF 'COMM' chunk.
double Extended(const UInt8* p) {
    // The low 15 bits of the first two bytes are the exponent, biased by 16383, and the mantissa
    // carries its integer bit, hence the further 63. For 44100 the exponent is 0x400E (16398) and
    // the mantissa 0xAC44 shifted up 48 bits; 16398 - 16383 - 63 is -48, which brings back 0xAC44.
    int exponent = ((p[0] & 0x7F) << 8) | p[1];
    UInt64 mantissa = endian::ReadBE64(p + 2);
    if (exponent == 0 && mantissa == 0) return 0;
    double v = std::ldexp(double(mantissa), exponent - 16383 - 63);
    return (p[0] & 0x80) ? -v : v;
}

bool IsAIFF(const UInt8* h, size_t n) {
    return n >= 12 && std::memcmp(h, "FORM", 4) == 0 &&
           (std::memcmp(h + 8, "AIFF", 4) == 0 || std::memcmp(h + 8, "AIFC", 4) == 0);
}

// Rows with true are matched as name extensions, padded with spaces to four characters, the others
// as Finder types; so 'AIFF' and 'AIFC' each stand twice.
const ImporterComponent kComponents[] = {
    {'AIFF', 'soun', false, "AIFF"}, {'AIFC', 'soun', false, "AIFF-C"},
    {'AIF ', 'soun', true, "AIFF"},  {'AIFF', 'soun', true, "AIFF"},
    {'AIFC', 'soun', true, "AIFF-C"},
};

} // namespace

OSErr ImportAIFF(const std::string& path, Movie movie) {
    auto store = dataref::DataStore::ForFile(path);
    SInt64 length = store->Length(), at = 12;
    UInt8 form[12];
    if (store->Read(0, form, 12)) return noMovieFound;
    bool aifc = endian::ReadBE32(form + 8) == 'AIFC';
    UInt16 channels = 0, bits = 0;
    UInt32 rate = 0;
    OSType format = 'twos';
    bool haveCommon = false;
    while (at + 8 <= length) {
        UInt8 h[8];
        if (store->Read(at, h, 8)) break;
        UInt32 id = endian::ReadBE32(h), size = endian::ReadBE32(h + 4);
        if (id == 'COMM' && size >= 18) {
            // The zero fill covers an 18-byte chunk, which ends before the compression code.
            UInt8 c[22] = {};
            if (store->Read(at + 8, c, std::min<UInt32>(size, 22))) break;
            channels = endian::ReadBE16(c);
            bits = endian::ReadBE16(c + 6);
            double r = Extended(c + 8);
            // Checked before the conversion below, since an infinite or huge rate would not fit a
            // UInt32; the upper bound is 262140.
            if (!(r >= 1 && r <= 0xFFFF * 4)) return invalidMedia;
            rate = UInt32(std::lround(r));
            if (aifc && size >= 22) {
                OSType compression = endian::ReadBE32(c + 18);
                if (compression == 'sowt') format = 'sowt';
                else if (compression != 'NONE' && compression != 'twos') return invalidMedia;
            }
            haveCommon = true;
        } else if (id == 'SSND' && haveCommon && size >= 8) {
            UInt8 s[4];
            if (store->Read(at + 8, s, 4)) break;
            SInt64 offset = endian::ReadBE32(s);
            // Eight bytes of chunk header and eight of offset and block size come before the
            // samples.
            SInt64 start = at + 16 + offset;
            // A cut file gives what it still holds: with size 1008, offset 0 and start 54, a file
            // of 554 bytes yields 500 bytes, not 1000.
            SInt64 dataSize = std::min<SInt64>(SInt64(size) - 8 - offset, length - start);
            if (bits == 8 && format == 'twos') format = 'twos';
            return AddFileSoundTrack(path, movie, format, channels, bits, rate, start, dataSize);
        }
        // Chunks are padded to even length, so a size of 5 advances 14 bytes. The sum is 64-bit so
        // that a large size cannot wrap.
        at += 8 + SInt64(size) + (size & 1);
    }
    return noMovieFound;
}

// The descriptor has internal linkage: component shared objects carry their own copy of
// the layer, and one exported object in both would be defined twice.
namespace {
const Importer kImporter{"AIFF", ".aif", false, IsAIFF, ImportAIFF, kComponents};
} // namespace

const Importer& AIFFImporter() { return kImporter; }

} // namespace vardo::qt::movieimport
