// WAVE and AIFF files: one 'soun' track whose one run of samples refers to the file's
// sample data; the media time scale is the sample rate.
#include "quicktime/MovieImport.h"

#include "quicktime/movies/MovieModel.h"

#include "toolbox/Endian.h"
#include "toolbox/MacErrors.h"
#include "toolbox/MacMemory.h"

#include <cmath>
#include <cstring>

using namespace vardo::qt;

namespace vardo::qt::movieimport {

namespace {

OSErr AddSoundTrack(const std::string& path, Movie movie, OSType format, UInt16 channels,
                    UInt16 bits, UInt32 rate, SInt64 dataOffset, SInt64 dataSize) {
    if (channels == 0 || bits == 0 || rate == 0 || rate > 0xFFFF * 4) return invalidMedia;
    UInt32 frameBytes = UInt32(channels) * ((bits + 7) / 8);
    SInt64 frames = dataSize / frameBytes;
    if (frames <= 0 || frames > 0x7FFFFFFF) return invalidMedia;
    Media media = nullptr;
    Handle desc = nullptr;
    if (OSErr err = NewFileSoundMedia(path, movie, format, channels, bits, rate, &media, &desc)) return err;
    OSErr err = AddMediaSampleReference64(media, dataOffset, static_cast<unsigned long>(frames) * frameBytes, 1,
                                          desc, long(frames), 0, nullptr);
    DisposeHandle(desc);
    if (err) return err;
    return InsertMediaIntoTrack(GetMediaTrack(media), 0, 0, GetMediaDuration(media), 0x10000);
}

// The 80-bit IEEE extended sample rate of an AIFF 'COMM' chunk.
double Extended(const UInt8* p) {
    int exponent = ((p[0] & 0x7F) << 8) | p[1];
    UInt64 mantissa = endian::ReadBE64(p + 2);
    if (exponent == 0 && mantissa == 0) return 0;
    double v = std::ldexp(double(mantissa), exponent - 16383 - 63);
    return (p[0] & 0x80) ? -v : v;
}

} // namespace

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
            return AddSoundTrack(path, movie, bits == 8 ? 'raw ' : 'sowt', channels, bits, rate,
                                 at + 8, size64);
        }
        at += 8 + SInt64(size) + (size & 1);
    }
    return noMovieFound;
}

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
            UInt8 c[22] = {};
            if (store->Read(at + 8, c, std::min<UInt32>(size, 22))) break;
            channels = endian::ReadBE16(c);
            bits = endian::ReadBE16(c + 6);
            double r = Extended(c + 8);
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
            SInt64 start = at + 16 + offset;
            SInt64 dataSize = std::min<SInt64>(SInt64(size) - 8 - offset, length - start);
            if (bits == 8 && format == 'twos') format = 'twos';
            return AddSoundTrack(path, movie, format, channels, bits, rate, start, dataSize);
        }
        at += 8 + SInt64(size) + (size & 1);
    }
    return noMovieFound;
}

} // namespace vardo::qt::movieimport
