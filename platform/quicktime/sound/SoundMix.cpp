/*
 * Mixes the enabled sound tracks of a movie into interleaved float frames of one or two channels
 * at a requested rate. A MixStream turns each track edit that overlaps the requested span into a
 * Segment, and each call of Next sums the segments' shares of the following block and hands the
 * sum to a sink. A segment that runs out of frames reads more media, decodes the PCM, converts its
 * channels and, where the rates differ, resamples it. Segments only move forward, so blocks come
 * out in order and a jump needs a new stream. The rest recognises PCM layouts, suggests an output
 * format and turns floats into integer samples.
 */
#include "quicktime/sound/SoundMix.h"

#include "quicktime/movies/MovieModel.h"
#include "toolbox/Endian.h"
#include "toolbox/MacErrors.h"

#include <soxr.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

using namespace vardo::qt;

namespace vardo::qt::soundmix {

namespace {

using qtmodel::SampleRun;

// The shape, the segments, the natural format and HasEnabledSound share this test, so they agree
// on which tracks sound; enabling or disabling a track therefore changes the shape.
bool IsSoundTrack(const TrackRecord* t) {
    return t->enabled && t->media && t->media->type == SoundMediaType;
}

// Indexes count from 1, as sample runs store them. The bytes are copied out rather than cast,
// since a byte vector promises no alignment for the struct.
bool Description(const MediaRecord* media, long index, SoundDescription* sd) {
    if (index < 1 || size_t(index) > media->descriptions.size()) return false;
    const auto& bytes = media->descriptions[size_t(index) - 1];
    if (bytes.size() < sizeof(SoundDescription)) return false;
    std::memcpy(sd, bytes.data(), sizeof *sd);
    return true;
}

using PcmForm = PcmLayout;

// The letters fill the upper half and the WAVE tag the lower: tag 1 gives 0x6D730001.
constexpr OSType kWaveFormat(UInt16 tag) { return OSType('ms') << 16 | tag; }

// Needs a form that PcmLayoutOf accepted: the width is then 1 to 8 whole bytes, and 'in' must hold
// frames x channels x width bytes.
void Decode(const PcmForm& form, const UInt8* in, size_t frames, float* out) {
    const size_t n = frames * size_t(form.channels);
    const size_t width = size_t(form.bits / 8);
    for (size_t i = 0; i < n; ++i, in += width) {
        UInt64 raw = 0;
        // Gathers the sample most significant byte first. Little-endian bytes 34 12 are taken from
        // the end, giving 0x1234.
        for (size_t k = 0; k < width; ++k)
            raw = raw << 8 | (form.littleEndian ? in[width - 1 - k] : in[k]);
        if (form.isFloat) {
            if (width == 4) {
                float v;
                const UInt32 r32 = UInt32(raw);
                std::memcpy(&v, &r32, 4);
                // A NaN or an infinity becomes silence, because one such value would spread
                // through the resampler and the sum.
                out[i] = std::isfinite(v) ? v : 0.0f;
            } else {
                double v;
                std::memcpy(&v, &raw, 8);
                out[i] = std::isfinite(v) ? float(v) : 0.0f;
            }
        } else if (form.unsigned8) {
            // The midpoint 128 is silence: 0 gives -1 and 255 gives 127/128.
            out[i] = float(int(raw) - 128) * (1.0f / 128);
        } else {
            // Sign-extended from the sample's width, scaled so full scale is +-1.
            const int shift = 64 - form.bits;
            // For 16 bits the shift is 48: 0x8000 moves to the top and comes back as -32768, which
            // scales to exactly -1, while 0x7FFF stays just below 1.
            const SInt64 v = SInt64(raw << shift) >> shift;
            out[i] = float(double(v) / double(SInt64(1) << (form.bits - 1)));
        }
    }
}

// Speaker bits of a WAVE channel mask, and the mask a channel count has when none is given.
enum : UInt32 {
    kFL = 0x1, kFR = 0x2, kFC = 0x4, kLFE = 0x8, kBL = 0x10, kBR = 0x20, kFLC = 0x40, kFRC = 0x80,
    kBC = 0x100, kSL = 0x200, kSR = 0x400,
};
// Each mask has as many bits as its channel count; the default serves 8, the most PcmLayoutOf
// accepts.
UInt32 UsualMask(int channels) {
    switch (channels) {
    case 1: return kFC;
    case 2: return kFL | kFR;
    case 3: return kFL | kFR | kFC;
    case 4: return kFL | kFR | kBL | kBR;
    case 5: return kFL | kFR | kFC | kBL | kBR;
    case 6: return kFL | kFR | kFC | kLFE | kSL | kSR;
    case 7: return kFL | kFR | kFC | kLFE | kBC | kSL | kSR;
    default: return kFL | kFR | kFC | kLFE | kBL | kBR | kSL | kSR;
    }
}

// Left and right weights of each channel for a fold into stereo: the usual coefficients
// (centre and surrounds at -3 dB, the low-frequency channel left out).
void StereoWeights(int channels, UInt32 mask, float* left, float* right) {
    // A mask with fewer bits than channels would leave the last channels without a speaker, so the
    // usual mask replaces it.
    if (!mask || std::popcount(mask) < channels) mask = UsualMask(channels);
    constexpr float k3dB = 0.70710678f;
    int c = 0;
    // Channels are stored in rising order of their speaker bits, so the nth set bit belongs to
    // channel n. With the usual six-channel mask, channel 2 is the centre (0.707 to both sides)
    // and channel 3 the low frequencies (0). Bits beyond the channel count are ignored.
    for (UInt32 bit = 1; bit && c < channels; bit <<= 1) {
        if (!(mask & bit)) continue;
        float l = 0, r = 0;
        switch (bit) {
        case kFL: l = 1; break;
        case kFR: r = 1; break;
        case kFC: case kBC: l = r = k3dB; break;
        case kBL: case kSL: case kFLC: l = k3dB; break;
        case kBR: case kSR: case kFRC: r = k3dB; break;
        default: break;  // low frequencies and the rest
        }
        left[c] = l;
        right[c] = r;
        ++c;
    }
}

// Folds or spreads channels: mono goes to every output channel, more than two channels fold
// into stereo with the usual coefficients (and that stereo into mono as its mean), stereo to
// mono is the mean.
void ConvertChannels(const std::vector<float>& in, int from, int to, UInt32 mask, std::vector<float>* out) {
    // 'to' is 1 or 2, which the MixStream constructor enforces, and 'from' is at most 8, the size
    // of the weight tables below.
    const size_t frames = in.size() / size_t(from);
    out->resize(frames * size_t(to));
    float left[8] = {}, right[8] = {};
    if (from > 2) StereoWeights(from, mask, left, right);
    for (size_t f = 0; f < frames; ++f) {
        const float* s = &in[f * size_t(from)];
        float* d = &(*out)[f * size_t(to)];
        if (from == to && from <= 2) {
            std::copy(s, s + from, d);
        } else if (from == 1) {
            std::fill(d, d + to, s[0]);
        } else if (from == 2) {
            // Equal counts were copied above, so two input channels get here only for mono output.
            d[0] = (s[0] + s[1]) / 2;
        } else {
            float l = 0, r = 0;
            for (int c = 0; c < from; ++c) {
                // The weights are not normalised: full-scale six-channel input can reach 1 + 0.707
                // + 0.707 = 2.41 on one side. Floats carry that, and the integer converters at the
                // end clamp it.
                l += left[c] * s[c];
                r += right[c] * s[c];
            }
            if (to == 1) {
                d[0] = (l + r) / 2;
            } else {
                d[0] = l;
                d[1] = r;
            }
        }
    }
}

// Reads 'count' media frames from media time 'from' of a PCM sound media (one frame per
// sample, so its time scale is its sample rate) as floats at 'channels'. Media time without
// samples is silence.
struct Scratch {
    // Working buffers kept between blocks to save allocations. Bytes, decoded and converted are
    // the steps of one read; input receives its result and output what the resampler makes.
    std::vector<UInt8> bytes;
    std::vector<float> decoded, converted, input, output;
};

OSErr ReadMediaFrames(MediaRecord* media, TimeValue from, TimeValue count, int channels,
                      Scratch& scratch, std::vector<float>* out) {
    // Starting from silence lets the loop below simply step over whatever it cannot fill.
    out->assign(size_t(count) * size_t(channels), 0.0f);
    const TimeValue end = from + count;
    TimeValue m = from;
    while (m < end) {
        const long r = media->samples.RunAtTime(m);
        // No run covers this time. The gap is crossed one media unit at a time, which leaves
        // silence there.
        if (r < 0) {
            ++m;
            continue;
        }
        const SampleRun& run = media->samples.runs[size_t(r)];
        SoundDescription sd{};
        const bool described = Description(media, run.description, &sd);
        PcmForm form{};
        // Demanding one frame per sample and a duration of 1 makes media time minus the run's
        // start a sample index, which the reading below relies on.
        const bool decodable = described &&
                               PcmLayoutOf(media->descriptions[size_t(run.description) - 1], &form) &&
                               form.FrameBytes() == run.size && run.duration == 1;
        // PCM whose layout cannot be made out would mix as silence under a successful export:
        // the mix fails instead.
        if (!decodable && described && IsPcmFormat(sd.dataFormat)) return invalidMedia;
        // Skips to the end of the run: one starting at 1000 with 10 samples of 1024 units
        // continues at 11240. Taking at least m + 1 keeps the loop moving, and a result past 'end'
        // just finishes it.
        if (!decodable) {
            // Compressed sound the layer cannot decode mixes as silence; the export goes on.
            m = std::max<TimeValue>(m + 1, TimeValue(run.start + SInt64(run.count) * std::max<SInt64>(run.duration, 1)));
            continue;
        }
        const UInt32 first = UInt32(m - run.start);
        // Stops at the end of the run or of the window, whichever is nearer. For a run of 1000
        // frames from time 0 and a window of 900 to 1200, first is 900 and n is 100; the next pass
        // starts at 1000.
        const UInt32 n = UInt32(std::min<SInt64>(SInt64(run.count) - first, SInt64(end - m)));
        scratch.bytes.resize(size_t(n) * run.size);
        if (OSErr err = qtmodel::ReadSampleBytes(media, run, first, n, scratch.bytes.data()))
            return err;
        scratch.decoded.resize(size_t(n) * size_t(form.channels));
        Decode(form, scratch.bytes.data(), n, scratch.decoded.data());
        ConvertChannels(scratch.decoded, form.channels, channels, form.mask, &scratch.converted);
        std::copy(scratch.converted.begin(), scratch.converted.end(),
                  out->begin() + (m - from) * channels);
        m += TimeValue(n);
    }
    return noErr;
}

// Media frames read per refill, and also the room for each read when the resampler is emptied.
constexpr size_t kBlockFrames = 1 << 15;

// One edit of one track, streamed: media frames read in blocks, resampled through a soxr
// stream that lives as long as the edit, delivered in output order. The edit yields exactly
// its rounded output span (cut, or padded with silence), so consecutive edits meet without a
// gap or an overlap.
struct Segment {
    TrackRecord* track = nullptr;
    MediaRecord* media = nullptr;
    float gain = 1;
    TimeValue next = 0, end = 0;  // media time still to read
    // Half-open range counted from the start of the stream's output, not from the start of the
    // movie.
    SInt64 o0 = 0, o1 = 0;        // output frames
    // Output frames accounted for so far, padding included; at o1 - o0 the edit is finished.
    SInt64 produced = 0;
    soxr_t soxr = nullptr;
    bool flushed = false;
    std::vector<float> pending;
    size_t pendingAt = 0;  // frames of 'pending' already delivered

    Segment() = default;
    // The segment owns its soxr handle, and a copy would delete it twice.
    Segment(const Segment&) = delete;
    Segment& operator=(const Segment&) = delete;
    ~Segment() { Release(); }
    // Runs once the edit is finished, so a long stream does not hold a resampler for every past
    // edit, and again from the destructor, where the null handle makes it harmless. The swap gives
    // the buffer's memory back, which clear() would not.
    void Release() {
        if (soxr) soxr_delete(soxr);
        soxr = nullptr;
        flushed = true;
        std::vector<float>().swap(pending);
    }
};

void Append(std::vector<float>* to, const std::vector<float>& from, size_t frames, int channels) {
    to->insert(to->end(), from.begin(), from.begin() + long(frames * size_t(channels)));
}

// Refills the segment's pending frames; *more is false when the segment has nothing left.
OSErr Refill(Segment& s, const Format& out, Scratch& scratch, bool* more) {
    // Called only when every pending frame has been delivered, so nothing is lost here. It may
    // return with 'more' true and nothing pending, as when the resampler keeps its first input;
    // the caller then asks again.
    s.pending.clear();
    s.pendingAt = 0;
    *more = true;
    const bool resample = UInt32(s.media->timeScale) != out.rate;
    if (s.next < s.end) {
        const TimeValue n = TimeValue(std::min<SInt64>(kBlockFrames, s.end - s.next));
        if (OSErr err = ReadMediaFrames(s.media, s.next, n, out.channels, scratch, &scratch.input))
            return err;
        s.next += n;
        // At equal rates the block passes through unchanged, and the swap leaves the old buffer
        // for the next read.
        if (!resample) {
            s.pending.swap(scratch.input);
            return noErr;
        }
        // Made at the first block and kept for the whole edit: the filter's history has to run
        // across blocks, or each join would be audible.
        if (!s.soxr) {
            const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
            const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
            soxr_error_t e = nullptr;
            s.soxr = soxr_create(double(s.media->timeScale), double(out.rate), out.channels, &e,
                                 &io, &quality, nullptr);
            if (e || !s.soxr) return internalComponentErr;
        }
        const double ratio = double(out.rate) / double(s.media->timeScale);
        // Expected output plus slack for frames held back earlier: 32768 frames from 44100 to
        // 48000 give 35665 + 1024 = 36689.
        const size_t room = size_t(double(n) * ratio) + 1024;
        scratch.output.resize(room * out.channels);
        const float* in = scratch.input.data();
        size_t left = size_t(n);
        // One call may take only part of the input, so this repeats until the block is used up.
        while (left > 0) {
            size_t used = 0, made = 0;
            if (soxr_process(s.soxr, in, left, &used, scratch.output.data(), room, &made))
                return internalComponentErr;
            Append(&s.pending, scratch.output, made, out.channels);
            in += used * out.channels;
            left -= used;
            // Without progress on either side the loop would never end.
            if (used == 0 && made == 0) break;
        }
        return noErr;
    }
    // Null input tells soxr that the media has ended, which releases the tail still inside its
    // filter. A read that fills the whole buffer may have left more, so only a shorter one ends
    // the loop.
    if (resample && s.soxr && !s.flushed) {
        scratch.output.resize(kBlockFrames * out.channels);
        size_t made = 0;
        do {
            if (soxr_process(s.soxr, nullptr, 0, nullptr, scratch.output.data(), kBlockFrames, &made))
                return internalComponentErr;
            Append(&s.pending, scratch.output, made, out.channels);
        } while (made == kBlockFrames);
        s.flushed = true;
        if (!s.pending.empty()) return noErr;
    }
    *more = false;
    return noErr;
}

// Adds the segment's share of mix frames [w0, w0 + frames).
OSErr AddSegment(Segment& s, const Request& request, SInt64 w0, size_t frames, Scratch& scratch,
                 std::vector<float>* piece, float* mix) {
    const Format& out = request.format;
    // The overlap of edit and block in output frames. An edit of [1000, 3000) and a block of [0,
    // 2048) give 1000 to 2048, so 1048 frames are wanted and land 1000 frames into the mix.
    const SInt64 from = std::max(s.o0, w0), to = std::min<SInt64>(s.o1, w0 + SInt64(frames));
    if (from >= to) return noErr;
    const size_t want = size_t(to - from);
    // Zeroed first, so an edit whose media runs out early ends in silence.
    piece->assign(want * out.channels, 0.0f);
    size_t got = 0;
    bool more = true;
    while (got < want && more) {
        const size_t available = s.pending.size() / out.channels - s.pendingAt;
        if (available == 0) {
            if (OSErr err = Refill(s, out, scratch, &more)) return err;
            continue;
        }
        const size_t take = std::min(available, want - got);
        std::copy_n(s.pending.begin() + long(s.pendingAt * out.channels), take * out.channels,
                    piece->begin() + long(got * out.channels));
        s.pendingAt += take;
        got += take;
    }
    // Counts the frames wanted, not those found, so a padded edit still reaches its end.
    s.produced += SInt64(want);
    // The envelope works on the track's own frames, before the fixed gain and before other tracks
    // are added; 'from' tells it their place in the output.
    if (request.envelope)
        request.envelope->Apply(s.track, from, piece->data(), want, out.channels);
    float* dst = mix + (from - w0) * out.channels;
    for (size_t i = 0; i < piece->size(); ++i) dst[i] += (*piece)[i] * s.gain;
    if (s.produced >= s.o1 - s.o0) s.Release();
    return noErr;
}

// Edits that touch share a boundary time and thus the same rounded frame. At scale 600 and 44100
// Hz, times 0, 1 and 2 become frames 0, 74 and 147: the edits get 74 and 73 frames and no gap.
SInt64 ToFrames(SInt64 movieTime, UInt32 rate, TimeScale scale) {
    return SInt64(std::llround(double(movieTime) * rate / scale));
}

} // namespace

// Judges by the format code alone. PcmLayoutOf may still refuse the details, and ReadMediaFrames
// fails the mix in that case instead of leaving silence.
bool IsPcmFormat(OSType format) {
    switch (format) {
    case 'raw ': case 'twos': case 'sowt': case 'NONE': case 'in24': case 'in32': case 'fl32':
    case 'fl64': case kWaveFormat(1): case kWaveFormat(3):
        return true;
    default:
        return false;
    }
}

// On false the form may be partly filled in and must not be used.
bool PcmLayoutOf(const std::vector<UInt8>& bytes, PcmLayout* form) {
    if (bytes.size() < sizeof(SoundDescription)) return false;
    SoundDescription sd;
    std::memcpy(&sd, bytes.data(), sizeof sd);
    *form = PcmLayout{};
    form->format = sd.dataFormat;
    form->bits = sd.sampleSize;
    form->channels = sd.numChannels;
    if (form->channels < 1 || form->channels > 8) return false;
    size_t extensions = sizeof(SoundDescription);
    if (sd.version == 1) {
        // Samples per packet, bytes per packet, per frame and per sample follow the fixed
        // part, whose sample size says 16 whatever the width: the frame tells the width.
        if (bytes.size() < extensions + 16) return false;
        // Bytes per frame is the third of the four 32-bit fields. With 6 bytes and 2 channels each
        // sample has 3 bytes, so 24 bits.
        const UInt32 perFrame = endian::ReadBE32(bytes.data() + extensions + 8);
        if (perFrame == 0 || perFrame % UInt32(form->channels) != 0 || perFrame / UInt32(form->channels) > 8)
            return false;
        form->bits = int(perFrame / UInt32(form->channels) * 8);
        extensions += 16;
    } else if (sd.version != 0) {
        return false;
    }
    // Then atoms: the layer's own 'cmsk' channel mask, or a 'wave' extension whose 'enda'
    // says whether wider samples are little-endian.
    bool enda = false;
    // This atom starts with its type where others have a size, so it has to be recognised before
    // the walk below would read the type as a length.
    const bool ownMask =
        bytes.size() >= extensions + 8 && endian::ReadBE32(bytes.data() + extensions) == 'cmsk';
    if (ownMask) form->mask = endian::ReadBE32(bytes.data() + extensions + 4);  // no size word
    for (size_t at = extensions; !ownMask && at + 8 <= bytes.size();) {
        const UInt32 size = endian::ReadBE32(bytes.data() + at);
        const OSType type = endian::ReadBE32(bytes.data() + at + 4);
        // A size below 8 would stall the walk and one beyond the end would leave the buffer.
        if (size < 8 || size > bytes.size() - at) break;
        if (type == 'enda' && size >= 10) enda = endian::ReadBE16(bytes.data() + at + 8) != 0;
        if (type == 'wave') {
            // Only the 8-byte header is skipped, so the same loop goes on through the atoms
            // inside.
            at += 8;  // into the extension's own atoms
            continue;
        }
        at += size;
    }
    const int b = form->bits;
    bool known = false;
    // Code and width must agree: 'in24' at 16 bits is refused. The widths accepted here are whole
    // bytes, and floats are 32 or 64 bits, as Decode expects.
    switch (sd.dataFormat) {
    case 'raw ': known = b == 8; form->unsigned8 = true; break;
    case 'twos': case 'NONE': known = b == 8 || b == 16 || b == 24 || b == 32; break;
    case 'sowt': known = b == 8 || b == 16 || b == 24 || b == 32; form->littleEndian = true; break;
    case 'in24': known = b == 24; form->littleEndian = enda; break;
    case 'in32': known = b == 32; form->littleEndian = enda; break;
    case 'fl32': known = b == 32; form->isFloat = true; form->littleEndian = enda; break;
    case 'fl64': known = b == 64; form->isFloat = true; form->littleEndian = enda; break;
    case kWaveFormat(1):  // WAVE integer PCM: 8 bits unsigned, wider signed little-endian
        known = b == 8 || b == 16 || b == 24 || b == 32;
        form->littleEndian = true;
        form->unsigned8 = b == 8;
        break;
    case kWaveFormat(3):  // WAVE float PCM
        known = b == 32 || b == 64;
        form->littleEndian = form->isFloat = true;
        break;
    default: break;
    }
    return known;
}

// Asks only for an enabled track, not for one that can be decoded; a movie with nothing but
// compressed sound also answers true.
bool HasEnabledSound(Movie movie) {
    if (!qtmodel::Live(movie)) return false;
    for (const auto& t : movie->tracks)
        if (IsSoundTrack(t.get())) return true;
    return false;
}

// Takes the highest media time scale as the rate and the largest channel count, held to 1 or 2,
// from each track's first description. A 22050 mono and a 44100 stereo track give 44100 and 2.
Format NaturalFormat(Movie movie) {
    Format f;
    if (qtmodel::Live(movie)) {
        for (const auto& t : movie->tracks) {
            if (!IsSoundTrack(t.get())) continue;
            SoundDescription sd{};
            if (!Description(t->media.get(), 1, &sd)) continue;
            f.rate = std::max<UInt32>(f.rate, UInt32(t->media->timeScale));
            f.channels = UInt16(std::clamp<int>(std::max<int>(f.channels, sd.numChannels), 1, 2));
        }
    }
    if (f.rate == 0) f = Format{44100, 2};
    return f;
}

// Rounds as the segments' bounds do, so the last edit can end exactly on the stream's last frame.
SInt64 MixFrameCount(Movie movie, const Request& request) {
    if (!qtmodel::Live(movie) || movie->timeScale <= 0) return 0;
    return ToFrames(request.duration, request.format.rate, movie->timeScale);
}

namespace {

// What a mix stream was made from, per sound track: the track, its media, its volume and its
// edits (a hash of them).
struct StreamShape {
    // The pointers serve only as identities to compare; nothing is read through them.
    const TrackRecord* track;
    const MediaRecord* media;
    short volume;
    UInt64 edits;
    bool operator==(const StreamShape&) const = default;
};

std::vector<StreamShape> ShapeOf(Movie movie) {
    std::vector<StreamShape> shape;
    for (const auto& t : movie->tracks) {
        if (!IsSoundTrack(t.get())) continue;
        UInt64 h = 1469598103934665603ull;  // FNV-1a over the edits' fields
        auto mixIn = [&h](SInt64 v) {
            // Feeds each field as eight bytes, lowest first, so neighbouring fields cannot run
            // into each other.
            for (int i = 0; i < 8; ++i, v >>= 8) h = (h ^ UInt64(v & 0xFF)) * 1099511628211ull;
        };
        for (const qtmodel::Edit& e : t->edits) {
            mixIn(e.duration);
            mixIn(e.mediaTime);
            mixIn(e.rate);
        }
        shape.push_back({t.get(), t->media.get(), t->volume, h});
    }
    return shape;
}

} // namespace

struct MixStream::State {
    Movie movie = nullptr;
    Request request;
    // Owns the envelope that the request's pointer refers to once the constructor has set it, so
    // both live as long as the stream.
    std::unique_ptr<GainEnvelope> modifiers;
    std::vector<std::unique_ptr<Segment>> segments;
    std::vector<StreamShape> shape;
    short movieVolume = 0;
    Scratch scratch;
    std::vector<float> mix, piece;
    SInt64 total = 0, position = 0;
    // Set by the constructor or by the first segment that fails; from then on Next returns it
    // without mixing.
    OSErr status = noErr;
};

// A constructor cannot return an error, so callers look at Status() or get the same code from
// Next. The early returns leave the total at 0.
MixStream::MixStream(Movie movie, const Request& request) : fState(std::make_unique<State>()) {
    State& st = *fState;
    st.movie = movie;
    st.request = request;
    if (!qtmodel::Live(movie)) {
        st.status = invalidMovie;
        return;
    }
    const Format& out = request.format;
    const TimeScale S = movie->timeScale;
    if (out.rate == 0 || out.channels < 1 || out.channels > 2 || S <= 0 || request.start < 0 ||
        request.duration < 0) {
        st.status = paramErr;
        return;
    }
    st.total = MixFrameCount(movie, request);
    st.shape = ShapeOf(movie);
    st.movieVolume = movie->volume;
    const TimeValue end = request.start + request.duration;
    // A volume of 256 is full gain. A track and a movie both at 128 give 0.5 x 0.5 = 0.25.
    const double movieGain = movie->volume / 256.0;
    for (const auto& t : movie->tracks) {
        if (!IsSoundTrack(t.get())) continue;
        MediaRecord* media = t->media.get();
        // Edits lie end to end in movie time, so each one starts where the durations before it
        // end.
        TimeValue at = 0;
        for (const qtmodel::Edit& e : t->edits) {
            const TimeValue segStart = at;
            at += e.duration;
            const TimeValue a = std::max(segStart, request.start), b = std::min(at, end);
            // A negative media time marks an edit without media. It adds no segment, but its
            // duration was already counted, so later edits keep their place.
            if (e.mediaTime < 0 || e.duration <= 0 || a >= b) continue;
            auto seg = std::make_unique<Segment>();
            seg->track = t.get();
            seg->media = media;
            seg->gain = float(t->volume / 256.0 * movieGain);
            // Moves into the media as far as the request starts inside the edit. Beginning 300
            // units late at scale 600 is half a second, or 22050 frames of 44100 Hz media.
            seg->next = e.mediaTime + qtmodel::ScaleTime(a - segStart, S, media->timeScale);
            seg->end = e.mediaTime + qtmodel::ScaleTime(b - segStart, S, media->timeScale);
            seg->o0 = std::min(ToFrames(a - request.start, out.rate, S), st.total);
            seg->o1 = std::min(ToFrames(b - request.start, out.rate, S), st.total);
            // An edit too short to reach a whole output frame is dropped.
            if (seg->end > seg->next && seg->o1 > seg->o0) st.segments.push_back(std::move(seg));
        }
    }
    // Tween tracks that modify the tracks' volume go in front of the caller's envelope.
    st.modifiers = VolumeModifiers(movie, request);
    // Changes only the stream's own copy of the request; the caller's stays as it was.
    if (st.modifiers)
        st.request.envelope = st.modifiers.get();
}

// Defined here because the unique_ptr needs the complete State to delete it.
MixStream::~MixStream() = default;

OSErr MixStream::Status() const { return fState->status; }
SInt64 MixStream::Total() const { return fState->total; }
SInt64 MixStream::Position() const { return fState->position; }

// Playback's Feed asks this before each chunk and builds a new stream from its current position on
// false. The movie is checked for being live before its volume or tracks are read.
bool MixStream::Matches(Movie movie) const {
    const State& st = *fState;
    if (movie != st.movie || !qtmodel::Live(movie) || movie->volume != st.movieVolume) return false;
    return ShapeOf(movie) == st.shape;
}

OSErr MixStream::Next(size_t frames, BlockSink sink, void* refcon) {
    State& st = *fState;
    if (st.status) return st.status;
    if (!sink) return paramErr;
    // The last block is cut to what is left. At the end this returns noErr without calling the
    // sink, so a caller must count the frames it was given.
    frames = size_t(std::min<SInt64>(SInt64(frames), st.total - st.position));
    if (frames == 0) return noErr;
    const UInt16 channels = st.request.format.channels;
    // The buffers keep their room from one piece to the next.
    st.mix.assign(frames * channels, 0.0f);
    // Segments mixed before a failure have already moved on and cannot go back, which is why the
    // error is kept.
    for (auto& seg : st.segments)
        if (OSErr err = AddSegment(*seg, st.request, st.position, frames, st.scratch, &st.piece, st.mix.data())) {
            st.status = err;
            return err;
        }
    // Moves on before the sink runs: an error from the sink is returned but not stored, and these
    // frames are not offered again.
    st.position += SInt64(frames);
    return sink(st.mix.data(), frames, refcon);
}

OSErr MixMovieSound(Movie movie, const Request& request) {
    if (!request.sink) return qtmodel::Live(movie) ? paramErr : invalidMovie;
    MixStream stream(movie, request);
    if (OSErr err = stream.Status()) return err;
    constexpr size_t kMixFrames = 1 << 16;
    // Each successful call advances by at least one frame, so the loop ends at the total.
    while (stream.Position() < stream.Total())
        if (OSErr err = stream.Next(kMixFrames, request.sink, request.refcon)) return err;
    return noErr;
}

void ToUnsigned8(const float* in, size_t count, UInt8* out) {
    // Silence becomes 128 and -1 becomes 0; +1 would be 256 and is clamped to 255.
    for (size_t i = 0; i < count; ++i)
        out[i] = UInt8(std::clamp(std::lrint(in[i] * 128.0f) + 128, 0L, 255L));
}

// Needs 2 x count bytes of room. 0.5 becomes 16384, stored as 00 40, and +1 is clamped from 32768
// to 32767.
void ToSigned16LE(const float* in, size_t count, UInt8* out) {
    for (size_t i = 0; i < count; ++i) {
        const long v = std::clamp(std::lrint(in[i] * 32768.0f), -32768L, 32767L);
        endian::WriteLE16(out + 2 * i, UInt16(SInt16(v)));
    }
}

} // namespace vardo::qt::soundmix
