/*
 * Turns an ASF file into movie tracks without copying the media: the samples it adds point at byte
 * ranges in the file itself. ImportASF opens one data handler and has ListObjects walk the file
 * twice, once for sound and once for pictures, each walk yielding a list of SampleRef entries and
 * the stream's format. AddVideo and AddSound then make a track through NewASFTrack and turn those
 * entries into sample references. One of the two streams may be missing, but a failure while
 * building tracks removes those already added.
 */
#include "standins/asf/ASFMovieImport.h"

#include "clipwright/asf/ASFStreamDemux.h"
#include "clipwright/G726/GetAudioAU.h"

#include "quicktime/DataHandler.h"
#include "quicktime/DataRef.h"
#include "quicktime/MovieImport.h"
#include "toolbox/MacErrors.h"
#include "toolbox/MacMemory.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace asfstandin {

namespace {

struct SampleRef {
    SInt64 offset;
    UInt32 size;
    UInt32 time;  // presentation time (ms) for video, sound samples for audio
    bool key;
};

// Closes the data handler on every way out of ImportASF, including early returns, and does nothing
// if the open never succeeded.
struct HandlerOwner {
    DataHandler dh = nullptr;
    ~HandlerOwner() {
        if (dh)
            CloseComponent(dh);
    }
};

// Needs at least four bytes, which callers check beforehand. The bytes 10 27 00 00 (hex) give
// 10000.
UInt32 LE32(const std::vector<UInt8>& b) {
    return UInt32(b[0]) | UInt32(b[1]) << 8 | UInt32(b[2]) << 16 | UInt32(b[3]) << 24;
}

// Cuts one stream into its media objects. Audio samples get their decoded length in `time`.
OSErr ListObjects(DataHandler dh, ASFMediaType type, std::vector<SampleRef>* out,
                  ASF_Audio_Media_Type_Data* audio, ASF_Video_Media_Type_Data* video) {
    ASFStreamDemux demux(type, kASFStreamAny);
    if (OSErr err = demux.Open(dh, 65536))
        return err;
    if (audio && demux.GetASFAudioMediaType()) {
        const auto* a = demux.GetASFAudioMediaType();
        *audio = ASF_Audio_Media_Type_Data{a->formatTag, a->channels, a->samplesPerSecond,
                                           a->averageBytesPerSecond, a->blockAlign,
                                           a->bitsPerSample, 0, {}};
    }
    if (video && demux.GetASFVideoMediaType()) {
        *video = *demux.GetASFVideoMediaType();
        video->codecSpecificData.clear();
    }
    std::vector<UInt8> bytes;
    // Only this format needs the object's bytes in memory, because its length in samples is read
    // from the frame headers. For other audio the length follows from the byte count.
    const bool mpegAudio = type == kASFMediaAudio && audio && audio->formatTag == 0x50;
    for (;;) {
        long long offset = 0;
        // The position is taken before GetDataPayloadBytes consumes the object, so that the sample
        // reference points at its first byte.
        demux.GetCurrentOffset(&offset);
        // Past the stream's last payload the walk is over, whatever other stream's payload
        // it met on its way to the end.
        const ASF_Payload_Data* payload = demux.CurrentPayload();
        if (!payload)
            break;
        // The first four replicated bytes hold the object's size and the next four its
        // presentation time. A nonzero offset would mean the walk stands in the middle of an
        // object, where no sample can start.
        if (payload->replicatedData.size() < 8 || payload->offsetIntoMediaObject != 0)
            return noMovieFound;
        const UInt32 size = LE32(payload->replicatedData);
        std::vector<UInt8> pts(payload->replicatedData.begin() + 4, payload->replicatedData.begin() + 8);
        // The high bit of the stream number byte marks a key frame.
        const bool key = payload->streamNumber & 0x80;
        // The limit of 64 MiB bounds the buffer allocated below and keeps the size within an int.
        if (size == 0 || size > (1u << 26))
            return noMovieFound;
        int got = 0;
        OSErr err;
        if (mpegAudio) {
            bytes.resize(size);
            err = demux.GetDataPayloadBytes(bytes.data(), int(size), &got);
        } else {
            err = demux.GetDataPayloadBytes(nullptr, int(size), &got);
        }
        if (UInt32(got) < size)
            break;  // a file cut short ends with its last whole object
        SampleRef r{offset, size, LE32(pts), key};
        if (type == kASFMediaAudio) {
            if (mpegAudio) {
                UInt32 samples = 0;
                // A header takes four bytes, so a shorter tail is ignored. An unrecognised frame
                // ends the count, since without a length there is no next position. Three frames
                // of 1152 samples give 3456.
                for (UInt32 at = 0; at + 4 <= size;) {
                    int codec = 0, rate = 0, perFrame = 0;
                    int n = GetAudioAU::MPEGAudioFrameLength(bytes.data() + at, &codec, &rate, &perFrame);
                    if (n <= 0)
                        break;
                    samples += UInt32(perFrame);
                    at += UInt32(n);
                }
                r.time = samples;
            } else {
                // Derives the bits per sample of one channel from the data rate. At 8000 Hz, mono
                // and 4000 bytes per second this is 4000 * 8 / 8000 / 1 = 4, so a 200-byte object
                // lasts 200 * 8 / 4 / 1 = 400 samples.
                const UInt32 bits = audio->samplesPerSecond
                                        ? audio->averageBytesPerSecond * 8 / audio->samplesPerSecond /
                                              std::max<UInt32>(audio->channels, 1)
                                        : 0;
                // Either zero would make the next line divide by zero. A format that was never
                // found leaves the rate at 0 and ends here as well.
                if (bits == 0 || audio->channels == 0)
                    return noMovieFound;
                r.time = size * 8 / bits / audio->channels;
            }
        }
        out->push_back(r);
        // Checked after the push because the object itself arrived whole; the error only ends the
        // walk.
        if (err)
            break;
    }
    // An empty list counts as an error, so AddVideo can rely on having at least one sample.
    return out->empty() ? OSErr(noMovieFound) : OSErr(noErr);
}

// A track over the file with two identical data references.
OSErr NewASFTrack(const std::string& path, Movie movie, OSType type, TimeScale scale, Fixed width,
                  Fixed height, short volume, Track* track, Media* media) {
    *track = vardo::qt::movieimport::NewFileTrack(movie, path, type, scale, width, height, volume);
    if (!*track)
        return GetMoviesError() ? GetMoviesError() : OSErr(memFullErr);
    *media = GetTrackMedia(*track);
    std::vector<UInt8> ref;
    OSType refType = 0;
    vardo::qt::dataref::FileDataRef(path, &ref, &refType);
    Handle h = NewHandle(Size(ref.size()));
    if (!h)
        return memFullErr;
    std::memcpy(*h, ref.data(), ref.size());
    short index = 0;
    OSErr err = AddMediaDataRef(*media, &index, h, refType);
    DisposeHandle(h);
    return err;
}

OSErr AddSound(const std::string& path, Movie movie, const ASF_Audio_Media_Type_Data& a,
               const std::vector<SampleRef>& samples, TimeValue atTime) {
    Track track = nullptr;
    Media media = nullptr;
    // The media's time scale is the sample rate, so each entry's count of samples serves directly
    // as its duration.
    if (OSErr err = NewASFTrack(path, movie, 'aASF', TimeScale(a.samplesPerSecond), 0, 0, 0x100,
                                &track, &media))
        return err;
    SoundDescription sd{};
    sd.descSize = sizeof sd;
    sd.dataFormat = 'aASF';
    sd.dataRefIndex = 1;
    sd.numChannels = SInt16(a.channels);
    sd.sampleSize = 16;
    // The rate is 16.16 fixed point: 8000 becomes 0x1F400000.
    sd.sampleRate = UnsignedFixed(a.samplesPerSecond) << 16;
    Handle desc = NewHandle(sizeof sd);
    if (!desc)
        return memFullErr;
    std::memcpy(*desc, &sd, sizeof sd);
    BeginMediaEdits(media);
    OSErr err = noErr;
    for (const SampleRef& s : samples) {
        // An object in which no MPEG frame was recognised has length 0 and takes no place on the
        // time line.
        if (s.time == 0)
            continue;
        if ((err = AddMediaSampleReference64(media, s.offset, s.size, TimeValue(s.time),
                                             reinterpret_cast<SampleDescriptionHandle>(desc), 1, 0, nullptr)))
            break;
    }
    EndMediaEdits(media);
    DisposeHandle(desc);
    if (!err)
        err = InsertMediaIntoTrack(track, atTime, 0, GetMediaDuration(media), 0x10000);
    return err;
}

OSErr AddVideo(const std::string& path, Movie movie, const ASF_Video_Media_Type_Data& v,
               const std::vector<SampleRef>& samples, TimeValue atTime) {
    // The encoded size comes first and the bitmap header's is the fallback. Header heights can be
    // negative for top-down pictures, hence the absolute value. The limit of 8192 also keeps the
    // shift to Fixed below within range.
    const UInt32 width = v.encodedImageWidth ? v.encodedImageWidth : UInt32(std::abs(v.biWidth));
    const UInt32 height = v.encodedImageHeight ? v.encodedImageHeight : UInt32(std::abs(v.biHeight));
    if (width == 0 || height == 0 || width > 8192 || height > 8192)
        return noMovieFound;
    Track track = nullptr;
    Media media = nullptr;
    if (OSErr err = NewASFTrack(path, movie, 'vASF', 1000, Fixed(width << 16), Fixed(height << 16),
                                0, &track, &media))
        return err;
    Handle desc = vardo::qt::movieimport::NewImageDescription('vASF', width, height, 0, "ASF MPEG4 video");
    if (!desc)
        return memFullErr;
    const OSType vendor = 'VRDO';
    const SInt32 quality = 512;
    std::memcpy(*desc + vardo::qt::imagedesc::kVendor, &vendor, 4);
    std::memcpy(*desc + vardo::qt::imagedesc::kTemporalQuality, &quality, 4);
    std::memcpy(*desc + vardo::qt::imagedesc::kSpatialQuality, &quality, 4);
    BeginMediaEdits(media);
    OSErr err = noErr;
    const UInt32 first = samples.front().time;
    UInt32 last = 1;
    for (size_t i = 0; i < samples.size() && !err; ++i) {
        const SampleRef& s = samples[i];
        // A picture lasts until the next one starts. Times 0, 40 and 90 give 40, 50 and 50, as the
        // last picture repeats the previous duration. The same happens when the next time isn't
        // later, and a lone picture lasts 1 ms.
        UInt32 duration = i + 1 < samples.size() && samples[i + 1].time > s.time
                              ? samples[i + 1].time - s.time
                              : last;
        last = duration;
        (void)first;
        // Pictures that aren't key frames are marked, so that decoding after a seek starts from an
        // earlier sync sample.
        err = AddMediaSampleReference64(media, s.offset, s.size, TimeValue(duration),
                                        reinterpret_cast<SampleDescriptionHandle>(desc), 1,
                                        s.key ? 0 : mediaSampleNotSync, nullptr);
    }
    EndMediaEdits(media);
    DisposeHandle(desc);
    // Only now is the finished media placed in the track, whole and at normal rate (0x10000 is
    // 1.0).
    if (!err)
        err = InsertMediaIntoTrack(track, atTime, 0, GetMediaDuration(media), 0x10000);
    return err;
}

} // namespace

OSErr ImportASF(const std::string& path, Movie movie, TimeValue atTime, TimeValue* added) {
    if (added)
        *added = 0;
    HandlerOwner h;
    {
        std::vector<UInt8> ref;
        OSType refType = 0;
        vardo::qt::dataref::FileDataRef(path, &ref, &refType);
        Handle r = NewHandle(Size(ref.size()));
        if (!r)
            return memFullErr;
        std::memcpy(*r, ref.data(), ref.size());
        Component c = GetDataHandler(r, refType, 0);
        OSErr err = c ? OpenAComponent(c, &h.dh) : GetMoviesError();
        if (!err)
            err = OSErr(DataHSetDataRef(h.dh, r));
        DisposeHandle(r);
        if (err)
            return err;
    }
    ASF_Audio_Media_Type_Data audio{};
    ASF_Video_Media_Type_Data video{};
    std::vector<SampleRef> sound, pictures;
    OSErr soundErr = ListObjects(h.dh, kASFMediaAudio, &sound, &audio, nullptr);
    OSErr videoErr = ListObjects(h.dh, kASFMediaVideo, &pictures, nullptr, &video);
    // One readable stream is enough to go on. If both fail, the sound walk's error is the one
    // reported, with -1 and end of file turned into noMovieFound.
    if (soundErr && videoErr)
        return soundErr == -1 || soundErr == eofErr ? OSErr(noMovieFound) : soundErr;
    const long before = GetMovieTrackCount(movie);
    // A movie of its own counts in the file's milliseconds, so that a frame instant rounded
    // to the movie's units lands in the frame the file presents then.
    if (before == 0 && GetMovieDuration(movie) == 0)
        SetMovieTimeScale(movie, 1000);
    OSErr err = noErr;
    if (!videoErr)
        err = AddVideo(path, movie, video, pictures, atTime);
    if (!err && !soundErr)
        err = AddSound(path, movie, audio, sound, atTime);
    if (err) {
        // Removes new tracks from the highest index down until the old count is back, leaving
        // earlier tracks alone. With two before and four now, track 4 goes first, then track 3.
        while (GetMovieTrackCount(movie) > before)
            DisposeMovieTrack(GetMovieIndTrack(movie, GetMovieTrackCount(movie)));
        return err;
    }
    if (added)
        *added = GetMovieDuration(movie);
    return noErr;
}

} // namespace asfstandin
