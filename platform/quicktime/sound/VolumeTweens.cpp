// Volume modifiers: tween tracks that a sound media's input map names, turned into gains.
#include "quicktime/sound/SoundMix.h"

#include "quicktime/AtomContainer.h"
#include "quicktime/Effects.h"
#include "quicktime/movies/MovieModel.h"
#include "toolbox/Endian.h"
#include "toolbox/MacErrors.h"
#include "toolbox/MacMemory.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

using namespace vardo::qt;

namespace vardo::qt::soundmix {
namespace {

// One tween sample as it shows in movie time, in seconds: visible over [from, to), its value
// running linearly from v0 at s0 to v1 at s1.
struct Piece {
    // The span from..to is clipped to the edit, while s0..s1 keeps the sample's full extent, so a
    // trimmed sample still has the right value at each moment. A sample over 2 to 6 s going from 0
    // to 1, shown from 3 s on, starts at 0.25.
    double from, to, s0, s1, v0, v1;
};

UInt32 BE32(const UInt8* p) { return endian::ReadBE32(p); }

// The container is a whole handle; every read goes through the checked atom calls.
class Container {
public:
    // The bytes are copied into the handle. A size outside 12 bytes to 1 MiB, or a failed
    // allocation, leaves the handle null, so callers test get() first.
    Container(const UInt8* bytes, size_t size) {
        if (size >= 12 && size <= (1u << 20) && (h_ = NewHandle(Size(size))))
            std::memcpy(*h_, bytes, size);
    }
    ~Container() {
        if (h_)
            DisposeHandle(h_);
    }
    // The handle has one owner; a copy would dispose it a second time.
    Container(const Container&) = delete;
    Container& operator=(const Container&) = delete;
    QTAtomContainer get() const { return h_; }
    // On success *data points into the handle itself, so it is good only while this Container
    // lives. Atom 0, the answer of a search that found nothing, gives false.
    bool Data(QTAtom atom, long* size, const UInt8** data) const {
        Ptr p = nullptr;
        if (!h_ || !atom || QTGetAtomDataPtr(h_, atom, size, &p) != noErr)
            return false;
        *data = reinterpret_cast<const UInt8*>(p);
        return true;
    }
    // A 4-byte child's value, or the fallback.
    UInt32 Child4(QTAtom parent, QTAtomType type, UInt32 fallback) const {
        // Only the child with ID 1 is looked at. One shorter than 4 bytes counts as absent; bytes
        // past the fourth are ignored.
        long size = 0;
        const UInt8* d = nullptr;
        if (!Data(QTFindChildByID(h_, parent, type, 1, nullptr), &size, &d) || size < 4)
            return fallback;
        return BE32(d);
    }

private:
    Handle h_ = nullptr;
};

// Start and end gains of a tween entry (1.0 = full volume); false when it cannot be read.
bool EntryValues(const Container& c, QTAtomID entry, double* v0, double* v1) {
    if (!c.get())
        return false;
    QTAtom twen = QTFindChildByID(c.get(), kParentAtomIsContainer, kTweenEntry, entry, nullptr);
    if (!twen)
        return false;
    // An entry without a type atom is read as a pair of 16-bit values.
    const UInt32 type = c.Child4(twen, kTweenType, kTweenTypeShort);
    long size = 0;
    const UInt8* d = nullptr;
    if (!c.Data(QTFindChildByID(c.get(), twen, kTweenData, 1, nullptr), &size, &d))
        return false;
    // Signed big-endian 8.8: the bytes 01 00 00 80 give 1.0 to 0.5.
    if (type == UInt32(kTweenTypeShort) && size >= 4) {
        *v0 = SInt16(UInt16(d[0] << 8 | d[1])) / 256.0;
        *v1 = SInt16(UInt16(d[2] << 8 | d[3])) / 256.0;
        return true;
    }
    // Signed 16.16: 0x00018000 gives 1.5.
    if (type == UInt32(kTweenTypeFixed) && size >= 8) {
        *v0 = SInt32(BE32(d)) / 65536.0;
        *v1 = SInt32(BE32(d + 4)) / 65536.0;
        return true;
    }
    // Another type, or too little data for the type, leaves v0 and v1 untouched.
    return false;
}

std::vector<Piece> PiecesOf(TrackRecord* tween, QTAtomID entry) {
    std::vector<Piece> out;
    MediaRecord* media = tween->media.get();
    // Both time scales become divisors below, so neither may be zero.
    if (!media || media->timeScale <= 0 || !tween->movie || tween->movie->timeScale <= 0)
        return out;
    const double S = tween->movie->timeScale, M = media->timeScale;
    TimeValue at = 0;
    for (const qtmodel::Edit& e : tween->edits) {
        const TimeValue segStart = at;
        // Advanced before the skip below, because an empty edit still delays what follows: 600
        // units of it at time scale 600 put the next edit at second 1.
        at += e.duration;
        if (e.mediaTime < 0 || e.duration <= 0)
            continue;
        // The rate is 16.16, and 0 is taken as normal speed. At 2.0 one second of media fills half
        // a second of the movie.
        const double rate = e.rate ? e.rate / 65536.0 : 1.0;
        const double visibleFrom = segStart / S, visibleTo = at / S;
        // The samples the edit shows: media time m plays at movie seconds
        // visibleFrom + (m - mediaTime) / M / rate.
        auto toMovie = [&](double m) { return visibleFrom + (m - e.mediaTime) / M / rate; };
        for (const qtmodel::SampleRun& run : media->samples.runs) {
            // A sample without duration would make s1 equal s0, and Apply divides by their
            // difference.
            if (run.duration <= 0 || run.size == 0 || run.size > (1u << 20))
                continue;
            for (UInt32 i = 0; i < run.count; ++i) {
                const double m0 = run.start + double(i) * run.duration, m1 = m0 + run.duration;
                const double s0 = toMovie(m0), s1 = toMovie(m1);
                const double from = std::max(s0, visibleFrom), to = std::min(s1, visibleTo);
                // Tested before the read, so samples the edit does not show cost no I/O.
                if (from >= to)
                    continue;
                std::vector<UInt8> bytes(run.size);
                // A sample that cannot be read or parsed becomes a gap, which Apply plays at full
                // volume.
                if (qtmodel::ReadSampleBytes(media, run, i, 1, bytes.data()) != noErr)
                    continue;
                Container c(bytes.data(), bytes.size());
                double v0 = 1, v1 = 1;
                if (!EntryValues(c, entry, &v0, &v1))
                    continue;
                out.push_back(Piece{from, to, s0, s1, v0, v1});
            }
        }
    }
    // Apply walks the pieces with a cursor that only moves forward, so they must be in time order.
    std::sort(out.begin(), out.end(), [](const Piece& a, const Piece& b) { return a.from < b.from; });
    return out;
}

class Tweens : public GainEnvelope {
public:
    Tweens(const Request& request, TimeScale scale, GainEnvelope* next)
        : start_(double(request.start) / scale), rate_(request.format.rate), next_(next) {}
    // Keyed by the sound track, not the tween track. Each inner vector is one modifier, and the
    // gains of several modifiers multiply.
    std::map<Track, std::vector<std::vector<Piece>>> modifiers;

    void Apply(Track track, SInt64 firstFrame, float* samples, size_t frames,
               UInt16 channels) override {
        auto it = modifiers.find(track);
        if (it != modifiers.end())
            for (const std::vector<Piece>& pieces : it->second) {
                // The cursor starts over in each call, so no state passes from block to block;
                // within a block time only grows.
                size_t p = 0;
                for (size_t f = 0; f < frames; ++f) {
                    // Movie time in seconds: a start of 600 at time scale 600 and frame 22050 at
                    // 44100 Hz give 1.5.
                    const double t = start_ + double(firstFrame + SInt64(f)) / rate_;
                    while (p < pieces.size() && pieces[p].to <= t)
                        ++p;
                    // Outside its material a modifier counts as full volume.
                    if (p >= pieces.size() || t < pieces[p].from)
                        continue;
                    const Piece& q = pieces[p];
                    // With s0 = 2, s1 = 6 and values 0 to 1, t = 3 gives 0.25.
                    const double g = q.v0 + (q.v1 - q.v0) * (t - q.s0) / (q.s1 - q.s0);
                    for (UInt16 c = 0; c < channels; ++c)
                        samples[f * channels + c] *= float(g);
                }
            }
        // Reached for tracks without modifiers too, so the request's own envelope sees each block,
        // after the tween gains.
        if (next_)
            next_->Apply(track, firstFrame, samples, frames, channels);
    }

private:
    double start_;
    double rate_;
    // Not owned: the request's envelope must outlive this object.
    GainEnvelope* next_;
};

} // namespace

// The result keeps a raw pointer to request.envelope. When it is null nothing wraps that envelope,
// and the caller has to use it directly.
std::unique_ptr<GainEnvelope> VolumeModifiers(Movie movie, const Request& request) {
    if (!qtmodel::Live(movie) || movie->timeScale <= 0 || request.format.rate == 0)
        return nullptr;
    auto tweens = std::make_unique<Tweens>(request, movie->timeScale, request.envelope);
    for (const auto& t : movie->tracks) {
        MediaRecord* media = t->media.get();
        if (!media || !media->IsAudible() || !media->hasInputMap)
            continue;
        Container map(media->inputMap.data(), media->inputMap.size());
        if (!map.get())
            continue;
        // Entries are looked up under both type codes; the modifier type below likewise falls back
        // to a second code.
        for (QTAtomType inType : {QTAtomType(kTrackModifierInput), QTAtomType('in  ')}) {
            const short count = QTCountChildrenOfType(map.get(), kParentAtomIsContainer, inType);
            for (short i = 1; i <= count; ++i) {
                // Receives the atom's ID, which selects the track reference; the loop position i
                // does not.
                QTAtomID index = 0;
                QTAtom in = QTFindChildByIndex(map.get(), kParentAtomIsContainer, inType, i, &index);
                UInt32 type = map.Child4(in, kTrackModifierType, 0);
                if (type == 0)
                    type = map.Child4(in, 'ty  ', 0);
                if (!in || type != UInt32(kTrackModifierTypeVolume))
                    continue;
                const QTAtomID entry = QTAtomID(map.Child4(in, kInputMapSubInputID, 1));
                for (const auto& ref : t->references) {
                    // The ID counts from 1, so ID 1 picks ids[0]; one beyond the list is skipped.
                    if (ref.type != kTrackReferenceModifier || index < 1 ||
                        size_t(index) > ref.ids.size())
                        continue;
                    for (const auto& other : movie->tracks)
                        if (ref.ids[size_t(index - 1)] && other->id == ref.ids[size_t(index - 1)] &&
                            other->media && other->media->type == TweenMediaType)
                            tweens->modifiers[t.get()].push_back(PiecesOf(other.get(), entry));
                }
            }
        }
    }
    // A modifier whose piece list came out empty still counts here; it simply leaves the sound
    // unchanged.
    if (tweens->modifiers.empty())
        return nullptr;
    return tweens;
}

} // namespace vardo::qt::soundmix
