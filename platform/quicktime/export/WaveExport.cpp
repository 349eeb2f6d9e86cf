/*
 * Exports a movie's sound as a PCM WAVE file. WaveDispatch routes calls to the handlers, and
 * WaveToFile settles the output format, counts the frames and hands a Request and a Writer to
 * WriteWave. That writes the header first and then lets the sound mixer push blocks of float
 * samples into WriteBlock, which converts, writes and reports them. The header needs the data size
 * up front, so the frame count must be known before mixing. A sample description, if the client
 * wants one, has to be set before the export.
 */
#include "quicktime/WaveExport.h"
#include "files/FileBridge.h"

#include "files/WorkFile.h"
#include "quicktime/MovieExport.h"
#include "quicktime/movies/MovieModel.h"
#include "quicktime/sound/SoundMix.h"
#include "toolbox/Endian.h"
#include "toolbox/MacMemory.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>
#include <vector>

using namespace vardo::qt;

namespace vardo::qt::waveexport {

namespace {

// The fields from format on have meaning once haveDescription is true. Without a description
// WaveToFile uses the movie's natural format at 16 bits.
struct WaveExporter {
    MovieProgressUPP proc = nullptr;
    long refcon = 0;
    bool haveDescription = false;
    OSType format = 0;
    UInt32 rate = 0;
    UInt16 channels = 0;
    UInt16 bits = 0;
};
typedef WaveExporter* WaveStorage;

// Takes the mix block by block: converts, writes, reports the share written.
struct Writer {
    WaveStorage self;
    Movie movie;
    int fd;
    UInt16 bits;
    UInt16 channels;
    SInt64 total;  // frames
    SInt64 written = 0;
    std::vector<UInt8> block;
    SInt64 reportedPercent = 0;
};

// The mixer's sink; refcon is the Writer set in WriteWave. Samples are interleaved by channel:
// 1024 stereo frames are 2048 samples, or 4096 bytes at 16 bits. An error from writing or a
// nonzero answer from the client is returned to the mixer.
OSErr WriteBlock(const float* samples, size_t frames, void* refcon) {
    auto& w = *static_cast<Writer*>(refcon);
    const size_t count = frames * w.channels;
    // The vector belongs to the Writer, so its memory is reused from block to block.
    w.block.resize(count * (w.bits / 8));
    if (w.bits == 8)
        soundmix::ToUnsigned8(samples, count, w.block.data());
    else
        soundmix::ToSigned16LE(samples, count, w.block.data());
    if (OSErr err = vardo::files::WriteFully(w.fd, w.block.data(), w.block.size())) return err;
    w.written += SInt64(frames);
    if (!w.self->proc || w.total <= 0) return noErr;
    // A client's bar moves at most once per whole percent, however small the blocks are.
    const SInt64 percent = w.written * 100 / w.total;
    if (percent <= w.reportedPercent) return noErr;
    w.reportedPercent = percent;
    // The share is a 16.16 number: half the frames give 32768, all of them 65536.
    return w.self->proc(w.movie, movieProgressUpdatePercent, progressOpExportMovie,
                        Fixed(double(w.written) / double(w.total) * 65536.0), w.self->refcon);
}

OSErr WriteWave(const std::string& path, soundmix::Request& request, Writer& writer) {
    // Widened before multiplying, so a long movie cannot wrap the size and slip past the limit
    // below.
    const UInt64 dataBytes = UInt64(writer.total) * writer.channels * (writer.bits / 8);
    // The RIFF size field holds the data size plus 36 in 32 bits, so 4294967259 bytes of data is
    // the most that fits. For 44100 Hz, 16-bit stereo, at 176400 bytes a second, that is about 6
    // hours 45 minutes.
    if (dataBytes > 0xFFFFFFFFull - 36) return fsDataTooBigErr;
    // Written beside the output and put in its place when whole: an existing file survives a
    // cancel, a failure or a killed process.
    vardo::files::WorkFile work;
    if (OSErr err = work.Create(path)) return err;
    writer.fd = work.descriptor();
    UInt8 header[kWaveHeaderSize];
    // The header is not revisited after the mix, so its size field rests on the frame count
    // computed in advance.
    MakeWaveHeader(request.format.rate, request.format.channels, writer.bits, UInt32(dataBytes),
                   header);
    OSErr err = vardo::files::WriteFully(writer.fd, header, sizeof header);
    request.sink = &WriteBlock;
    request.refcon = &writer;
    if (!err) err = soundmix::MixMovieSound(writer.movie, request);
    if (!err) err = work.Commit();
    return err;
}

ComponentResult WaveOpen(WaveStorage, ComponentInstance self) {
    auto* storage = new (std::nothrow) WaveExporter;
    if (!storage) return memFullErr;
    SetComponentInstanceStorage(self, reinterpret_cast<Handle>(storage));
    return noErr;
}

ComponentResult WaveClose(WaveStorage self, ComponentInstance) {
    delete self;
    return noErr;
}

ComponentResult WaveVersion(WaveStorage) { return 0x00010000; }

ComponentResult WaveSetProgressProc(WaveStorage self, MovieProgressUPP proc, long refcon) {
    self->proc = proc;
    self->refcon = refcon;
    return noErr;
}

// Only PCM the file can hold: 8-bit becomes unsigned, 16-bit little-endian, 1 or 2 channels.
ComponentResult WaveSetSampleDescription(WaveStorage self, SampleDescriptionHandle desc,
                                         OSType mediaType) {
    if (mediaType != SoundMediaType) return noErr;
    // The handle must hold a full SoundDescription before the copy below reads that many bytes.
    if (!desc || !*desc || GetHandleSize(desc) < Size(sizeof(SoundDescription))) return paramErr;
    SoundDescription sd;
    std::memcpy(&sd, *desc, sizeof sd);
    // The rate is 16.16 fixed point and the fraction is dropped: 0xAC440000 becomes 44100. A rate
    // below 1 Hz becomes 0 and is refused.
    const UInt32 rate = sd.sampleRate >> 16;
    // These types differ in byte order or sign, but that does not carry into the file: the mixer
    // delivers floats, and WriteBlock picks the WAVE layout from the bit depth alone.
    const bool pcm = sd.dataFormat == 'raw ' || sd.dataFormat == 'sowt' ||
                     sd.dataFormat == 'twos' || sd.dataFormat == 'NONE';
    if (!pcm || (sd.sampleSize != 8 && sd.sampleSize != 16) || sd.numChannels < 1 ||
        sd.numChannels > 2 || rate == 0)
        return paramErr;
    self->haveDescription = true;
    self->format = sd.dataFormat;
    self->rate = rate;
    self->channels = UInt16(sd.numChannels);
    self->bits = UInt16(sd.sampleSize);
    return noErr;
}

ComponentResult WaveToFile(WaveStorage self, const FSSpec* file, Movie movie, Track onlyThisTrack,
                           TimeValue start, TimeValue duration) {
    if (!file || !qtmodel::Live(movie) || start < 0 || duration < 0 ||
        start + SInt64(duration) > GetMovieDuration(movie))
        return paramErr;
    if (onlyThisTrack) return paramErr;  // the whole sound is mixed; one track is not offered
    std::string path;
    if (OSErr err = vardo::files::PathOfSpec(file, &path)) return err;
    soundmix::Request request;
    request.start = start;
    request.duration = duration;
    UInt16 bits = 16;
    if (self->haveDescription) {
        request.format = soundmix::Format{self->rate, self->channels};
        bits = self->bits;
    } else {
        request.format = soundmix::NaturalFormat(movie);
    }
    // A client that answers the open message with a stop gets no file, and still its close.
    OSErr err = noErr;
    if (self->proc)
        err = self->proc(movie, movieProgressOpen, progressOpExportMovie, 0, self->refcon);
    // The descriptor stays -1 until WriteWave has created the work file. The frame count depends
    // on the range and format, so the request must be filled in before this line.
    Writer writer{self, movie, -1, bits, request.format.channels,
                  soundmix::MixFrameCount(movie, request), 0, {}, 0};
    if (!err) err = WriteWave(path, request, writer);
    if (self->proc)
        self->proc(movie, movieProgressClose, progressOpExportMovie, 0x10000, self->refcon);
    return err;
}

ComponentResult WaveGetFileNameExtension(WaveStorage, OSType* extension) {
    if (!extension) return paramErr;
    *extension = 'wav ';
    return noErr;
}

// Lists the supported selectors for both the can-do answer and the routing in WaveDispatch. A null
// result makes a call return badComponentSelector.
ComponentFunctionUPP Routine(SInt16 selector) {
    switch (selector) {
    case kComponentOpenSelect: return ComponentFunction<&WaveOpen>();
    case kComponentCloseSelect: return ComponentFunction<&WaveClose>();
    case kComponentVersionSelect: return ComponentFunction<&WaveVersion>();
    case kMovieExportToFileSelect: return ComponentFunction<&WaveToFile>();
    case kMovieExportSetProgressProcSelect: return ComponentFunction<&WaveSetProgressProc>();
    case kMovieExportSetSampleDescriptionSelect: return ComponentFunction<&WaveSetSampleDescription>();
    case kMovieExportGetFileNameExtensionSelect: return ComponentFunction<&WaveGetFileNameExtension>();
    default: return nullptr;
    }
}

ComponentResult WaveDispatch(ComponentParameters* params, Handle storage) {
    if (params->what == kComponentCanDoSelect)
        return params->paramSize >= sizeof(intptr_t) &&
               (Routine(SInt16(params->params[0])) != nullptr ||
                SInt16(params->params[0]) == kComponentCanDoSelect);
    ComponentFunctionUPP routine = Routine(params->what);
    if (!routine) return badComponentSelector;
    return CallComponentFunctionWithStorage(storage, params, routine);
}

} // namespace

// Repeated calls register nothing further, as the flag is shared by them all.
void RegisterWaveExporter() {
    static std::once_flag once;
    std::call_once(once, [] {
        ComponentDescription d{MovieExportType, kWaveExporterSubType, kWaveExporterManufacturer, 0, 0};
        VardoRegisterComponent(d, &WaveDispatch, "WAVE", "Writes a movie's sound as a WAVE file");
    });
}

// Fills in the 44 bytes that precede the samples, with numbers in little-endian order. The caller
// must keep dataBytes at or below 0xFFFFFFFF - 36, as WriteWave does, or the RIFF size wraps.
void MakeWaveHeader(UInt32 rate, UInt16 channels, UInt16 bits, UInt32 dataBytes,
                    UInt8 h[kWaveHeaderSize]) {
    // Bytes in one frame over all channels. 16-bit stereo gives 4, and at 44100 Hz the byte rate
    // written below is 176400.
    const UInt16 blockAlign = UInt16(channels * (bits / 8));
    std::memcpy(h, "RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36, plus the samples.
    endian::WriteLE32(h + 4, 36 + dataBytes);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    // The format chunk is 16 bytes long, and format tag 1 stands for plain PCM.
    endian::WriteLE32(h + 16, 16);
    endian::WriteLE16(h + 20, 1);
    endian::WriteLE16(h + 22, channels);
    endian::WriteLE32(h + 24, rate);
    endian::WriteLE32(h + 28, rate * blockAlign);
    endian::WriteLE16(h + 32, blockAlign);
    endian::WriteLE16(h + 34, bits);
    std::memcpy(h + 36, "data", 4);
    endian::WriteLE32(h + 40, dataBytes);
}

} // namespace vardo::qt::waveexport
