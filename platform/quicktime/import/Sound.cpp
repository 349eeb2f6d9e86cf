// WAVE and AIFF files: one 'soun' track whose one run of samples refers to the file's
// sample data; the media time scale is the sample rate.
#include "quicktime/MovieImport.h"

#include "quicktime/movies/MovieModel.h"

#include "toolbox/Endian.h"
#include "toolbox/MacErrors.h"
#include "toolbox/MacMemory.h"

using namespace vardo::qt;

namespace vardo::qt::movieimport {

OSErr AddFileSoundTrack(const std::string& path, Movie movie, OSType format, UInt16 channels,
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

} // namespace vardo::qt::movieimport
