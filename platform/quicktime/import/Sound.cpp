// WAVE and AIFF files: one 'soun' track whose one run of samples refers to the file's
// sample data; the media time scale is the sample rate.
#include "quicktime/MovieImport.h"

#include "quicktime/movies/MovieModel.h"

#include "toolbox/Endian.h"
#include "toolbox/MacErrors.h"
#include "toolbox/MacMemory.h"

#include <cstring>

using namespace vardo::qt;

namespace vardo::qt::movieimport {

OSErr WaveSoundOf(const UInt8* record, size_t size, WaveSound* out) {
    if (size < 16) return invalidMedia;
    const UInt16 tag = endian::ReadLE16(record);
    WaveSound s;
    s.channels = endian::ReadLE16(record + 2);
    s.rate = endian::ReadLE32(record + 4);
    s.blockAlign = endian::ReadLE16(record + 12);
    s.bits = endian::ReadLE16(record + 14);
    if (s.rate == 0 || s.rate > 0xFFFF * 4 || s.blockAlign == 0) return invalidMedia;
    // Extensible PCM (which ffmpeg writes for more than two channels and for samples wider
    // than 16 bits) is told by its subformat; its channel mask says which speaker each
    // channel feeds.
    UInt16 kind = tag;
    if (tag == 0xFFFE && size >= 40) {
        s.mask = endian::ReadLE32(record + 20);
        kind = endian::ReadLE16(record + 24);
    }
    if (s.channels > 0 && (kind == 1 || kind == 3)) s.bits = UInt16(s.blockAlign / s.channels * 8);  // the container
    s.format = OSType('ms') << 16 | kind;
    if (kind == 1 && s.bits == 8) s.format = 'raw ';
    if (kind == 1 && s.bits == 16) s.format = 'sowt';
    *out = s;
    return noErr;
}

void AddChannelMask(Handle desc, UInt32 mask) {
    const Size base = GetHandleSize(desc);
    SetHandleSize(desc, base + 8);
    if (GetHandleSize(desc) == base + 8) {
        auto* p = reinterpret_cast<UInt8*>(*desc);
        endian::WriteBE32(p + base, 'cmsk');
        endian::WriteBE32(p + base + 4, mask);
        SInt32 size = SInt32(base + 8);
        std::memcpy(p, &size, 4);
    }
}

OSErr AddFileSoundTrack(const std::string& path, Movie movie, OSType format, UInt16 channels,
                        UInt16 bits, UInt32 rate, SInt64 dataOffset, SInt64 dataSize, UInt32 channelMask) {
    if (channels == 0 || bits == 0 || rate == 0 || rate > 0xFFFF * 4) return invalidMedia;
    UInt32 frameBytes = UInt32(channels) * ((bits + 7) / 8);
    SInt64 frames = dataSize / frameBytes;
    if (frames <= 0 || frames > 0x7FFFFFFF) return invalidMedia;
    Media media = nullptr;
    Handle desc = nullptr;
    if (OSErr err = NewFileSoundMedia(path, movie, format, channels, bits, rate, &media, &desc)) return err;
    if (channelMask) AddChannelMask(desc, channelMask);
    OSErr err = AddMediaSampleReference64(media, dataOffset, static_cast<unsigned long>(frames) * frameBytes, 1,
                                          desc, long(frames), 0, nullptr);
    DisposeHandle(desc);
    if (err) return err;
    return InsertMediaIntoTrack(GetMediaTrack(media), 0, 0, GetMediaDuration(media), 0x10000);
}

} // namespace vardo::qt::movieimport
