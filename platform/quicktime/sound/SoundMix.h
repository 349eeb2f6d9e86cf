// A movie's whole sound as one stream: every enabled sound track read through its edit list,
// decoded from PCM, converted to the asked channel count, resampled to the asked rate and
// mixed with the track's and the movie's volume.
#pragma once

#include "quicktime/Movies.h"

#include <cstddef>
#include <memory>
#include <vector>

namespace vardo::qt::soundmix {

// How PCM samples of a sound description are laid out: integer or float, byte order, width.
struct PcmLayout {
    OSType format = 0;
    int bits = 0;
    int channels = 0;
    bool isFloat = false;
    bool littleEndian = false;
    bool unsigned8 = false;
    UInt32 mask = 0;  // speaker of each channel, in bit order; 0 for the usual order
    UInt32 FrameBytes() const { return UInt32(bits / 8 * channels); }
};
// Whether a sound format code names uncompressed PCM.
bool IsPcmFormat(OSType format);
// The layout of a stored sound description (host-order fixed part, then what follows it as
// movie files store it: a version 1 description's frame layout, a 'wave' extension whose
// 'enda' says little-endian, the layer's 'cmsk' channel mask). False when it is no PCM the
// mixer decodes or its fields contradict each other.
bool PcmLayoutOf(const std::vector<UInt8>& description, PcmLayout* layout);

struct Format {
    UInt32 rate = 0;      // frames per second
    UInt16 channels = 0;  // 1 or 2
};

// Time-varying gain of a track on top of its volume (volume fades of tween tracks). The mixer
// calls it on each block of a track's converted sound before adding it to the mix.
class GainEnvelope {
public:
    virtual ~GainEnvelope() = default;
    // samples: interleaved frames at the output format; firstFrame counts from the mix start.
    virtual void Apply(Track track, SInt64 firstFrame, float* samples, size_t frames,
                       UInt16 channels) = 0;
};

// Receives the mix block by block, in order: interleaved float frames, full scale +-1 (not
// clipped). A non-zero answer stops the mixing and becomes its result.
typedef OSErr (*BlockSink)(const float* samples, size_t frames, void* refcon);

struct Request {
    TimeValue start = 0;     // movie time
    TimeValue duration = 0;  // movie time
    Format format;
    GainEnvelope* envelope = nullptr;
    BlockSink sink = nullptr;
    void* refcon = nullptr;
};

// True when the movie has an enabled track with sound media.
bool HasEnabledSound(Movie movie);
// The richest format among the enabled sound tracks (highest rate, at most two channels);
// 44100 Hz stereo when there is none.
Format NaturalFormat(Movie movie);
// Number of frames the mix of a request holds.
SInt64 MixFrameCount(Movie movie, const Request& request);
// Mixes [start, start + duration) and hands it to the sink in blocks of at most a few
// seconds, so memory does not grow with the movie's length. Integer PCM of 8 to 32 bits and
// float PCM of either byte order are decoded; compressed sound mixes as silence, and PCM
// whose layout cannot be made out fails the mix (-2008).
OSErr MixMovieSound(Movie movie, const Request& request);

// A mix taken piece by piece, in order: [start, start + duration) of the movie as
// MixMovieSound mixes it, each edit of each track streamed from one piece to the next (its
// read position and its resampler kept), so that a player mixing a little ahead at a time
// neither starts the resamplers again nor loses their state at the pieces' edges.
class MixStream {
public:
    // The request's sink is not used: each piece names its own.
    MixStream(Movie movie, const Request& request);
    ~MixStream();
    MixStream(const MixStream&) = delete;
    MixStream& operator=(const MixStream&) = delete;
    // invalidMovie or paramErr for a request MixMovieSound refuses; after a failed piece, its
    // failure.
    OSErr Status() const;
    // Frames of the whole mix, and frames handed out so far.
    SInt64 Total() const;
    SInt64 Position() const;
    // False once the movie's sound tracks, their media, volumes or edits, or the movie's
    // volume are no longer those the stream was made from: a new stream must be made.
    bool Matches(Movie movie) const;
    // Mixes the next `frames` (at most what is left) and hands them to the sink in one block.
    OSErr Next(size_t frames, BlockSink sink, void* refcon);

private:
    struct State;
    std::unique_ptr<State> fState;
};

// The movie's volume modifiers as an envelope in front of the request's own (which it then
// calls): each 'in' entry of type 3 in a sound media's input map names, through the sound
// track's 'ssrc' reference of that index, a 'twen' track whose tween entry ('subi', default 1)
// holds a 16-bit 8.8 value (or a Fixed one) running linearly over its sample. While the tween
// track has material the value multiplies the track's sound; outside it counts as 1.0.
// Null when the movie has none. MixMovieSound applies them itself.
std::unique_ptr<GainEnvelope> VolumeModifiers(Movie movie, const Request& request);

// Conversion of mixed frames to the file's sample form, clipped and rounded.
void ToUnsigned8(const float* in, size_t count, UInt8* out);
void ToSigned16LE(const float* in, size_t count, UInt8* out);

} // namespace vardo::qt::soundmix
