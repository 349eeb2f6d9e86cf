#include "quicktime/MovieCompositor.h"
#include "quicktime/Playback.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>

#include "quicktime/Components.h"
#include "quicktime/ImageDecompression.h"
#include "quickdraw/PixelDraw.h"
#include "quicktime/movies/MovieModel.h"
#include "toolbox/FixMath.h"
#include "toolbox/MacErrors.h"
#include "toolbox/MacMemory.h"

using namespace vardo::qt;
namespace qd = vardo::qd;

using qd::Affine;

namespace {

std::atomic<unsigned long> gDecodes{0};

// More bytes than the largest picture the decoders accept could need ('raw ' at 32 bits).
constexpr UInt32 kMaxSampleBytes = UInt32(1) << 29;

struct InstanceCloser {
    void operator()(ComponentInstance instance) const { CloseComponent(instance); }
};
using DecompressorInstance = std::unique_ptr<ComponentInstanceRecord, InstanceCloser>;

// A decompressor from outside the layer with the track's decoding state: which samples of
// which media it was fed.
struct SequenceDecoder {
    DecompressorInstance instance;
    OSType codec = 0;
    bool readsOwnSamples = false;
    const MediaRecord* media = nullptr;
    UInt32 fed = 0;  // the last sample fed, 0 for none
};

// The last decoded sample of a track.
struct TrackCache {
    const MediaRecord* media = nullptr;
    SInt64 offset = -1;
    UInt32 sample = 0;
    UInt16 description = 0;
    imagedecode::Picture picture;
    SequenceDecoder sequence;
};

// What a movie's drawing needs beyond the movie model: its port, what it drew last and each
// track's last decoded sample.
struct MovieState {
    CGrafPtr port = nullptr;
    GDHandle device = nullptr;
    bool drawn = false;
    TimeValue lastTime = 0;
    MatrixRecord lastMatrix{};
    std::vector<std::pair<const TrackRecord*, SInt64>> lastSamples;
    std::unordered_map<const TrackRecord*, TrackCache> cache;
};

struct States {
    std::recursive_mutex lock;
    std::unordered_map<const MovieRecord*, MovieState> movies;
};
States& TheStates() {
    static States s;
    // The drawing and movie layers tell the compositor of disposed ports and movies.
    static const bool hooked = [] {
        qd::AddPortDisposalHook([](CGrafPtr port) { compositor::ForgetPort(port); });
        qtmodel::AddMovieDisposalHook([](Movie movie) { compositor::ForgetMovie(movie); });
        return true;
    }();
    (void)hooked;
    return s;
}

MovieState& StateOf(Movie movie) {
    States& s = TheStates();
    // Movies disposed since are forgotten here; the model owns their lifetime.
    for (auto it = s.movies.begin(); it != s.movies.end();)
        it = qtmodel::Live(it->first) ? std::next(it) : s.movies.erase(it);
    // So are tracks disposed since, with the decompressors they held.
    MovieState& state = s.movies[movie];
    for (auto it = state.cache.begin(); it != state.cache.end();)
        it = qtmodel::Live(it->first) ? std::next(it) : state.cache.erase(it);
    return state;
}

// One track's sample at a movie time.
struct DrawItem {
    TrackRecord* track;
    size_t index;
    const qtmodel::SampleRun* run;
    UInt32 inRun;  // sample index within the run
    SInt64 Key() const { return run->offset + SInt64(inRun) * run->size; }
};

// The registration of a decompressor from outside the layer for a codec, or null.
Component ExternalDecompressor(OSType codec, bool* readsOwnSamples) {
    if (imagedecode::CanDecode(codec))
        return nullptr;
    ComponentDescription want{decompressorComponentType, codec, 0, 0, 0};
    Component c = FindNextComponent(nullptr, &want);
    ComponentDescription found{};
    if (c && readsOwnSamples && GetComponentInfo(c, &found, nullptr, nullptr, nullptr) == noErr)
        *readsOwnSamples = (found.componentFlags & codecReadsOwnSamples) != 0;
    return c;
}

OSType CodecOf(const MediaRecord& media, size_t description) {
    if (description < 1 || description > media.descriptions.size())
        return 0;
    const std::vector<UInt8>& d = media.descriptions[description - 1];
    OSType codec = 0;
    if (d.size() >= 8)
        std::memcpy(&codec, d.data() + 4, 4);
    return codec;
}

// Video media draw; other visual media (the foreign formats' own media types) draw when a
// decompressor from outside the layer takes their pictures.
bool IsDrawable(const TrackRecord& t) {
    if (!t.enabled || !t.media)
        return false;
    if (t.media->type == VideoMediaType)
        return true;
    return t.media->IsVisual() && ExternalDecompressor(CodecOf(*t.media, 1), nullptr) != nullptr;
}

std::vector<DrawItem> ItemsAt(MovieRecord* movie, TimeValue time) {
    std::vector<DrawItem> items;
    for (size_t i = 0; i < movie->tracks.size(); ++i) {
        TrackRecord* t = movie->tracks[i].get();
        if (!IsDrawable(*t))
            continue;
        TimeValue mt = TrackTimeToMediaTime(time, t);
        if (mt < 0)
            continue;
        long r = t->media->samples.RunAtTime(mt);
        if (r < 0)
            continue;
        const qtmodel::SampleRun& run = t->media->samples.runs[size_t(r)];
        if (run.duration <= 0)
            continue;
        items.push_back(DrawItem{t, i, &run, UInt32((mt - run.start) / run.duration)});
    }
    // Back to front: higher layers first; of equal layers the later track lands in front.
    std::stable_sort(items.begin(), items.end(), [](const DrawItem& a, const DrawItem& b) {
        return a.track->layer > b.track->layer;
    });
    return items;
}

Affine MovieAffine(const MovieRecord* m) { return qd::FromMatrix(m->matrix); }
Affine TrackAffine(const TrackRecord* t) { return qd::FromMatrix(t->matrix); }

std::vector<Rect> MapRects(const std::vector<Rect>& rects, const Affine& m) {
    std::vector<Rect> out;
    for (const Rect& r : rects)
        out.push_back(qd::MapRect(m, r.left, r.top, r.right, r.bottom));
    return out;
}

std::vector<Rect> ClipOf(const std::vector<UInt8>& bytes) {
    return qd::RegionRectsFromBytes(bytes.data(), bytes.size());
}

// The track's rectangle cut by its clip, in track coordinates.
std::vector<Rect> TrackArea(const TrackRecord* t) {
    Rect whole{0, 0, SInt16(std::clamp(Fix2Long(t->height), 0L, 32767L)),
               SInt16(std::clamp(Fix2Long(t->width), 0L, 32767L))};
    std::vector<Rect> area{whole};
    if (t->hasClip)
        area = qd::IntersectRects(area, ClipOf(t->clip));
    return area;
}

Rect Bounds(const std::vector<Rect>& rects) {
    Rect b{0, 0, 0, 0};
    for (const Rect& r : rects) {
        if (r.right <= r.left || r.bottom <= r.top)
            continue;
        if (b.right <= b.left)
            b = r;
        else
            UnionRect(&b, &r, &b);
    }
    return b;
}

Rect NaturalBounds(const MovieRecord* movie) {
    std::vector<Rect> all;
    for (const auto& t : movie->tracks) {
        if (!t->enabled || !t->media || !t->media->IsVisual())
            continue;
        for (const Rect& r : MapRects(TrackArea(t.get()), TrackAffine(t.get())))
            all.push_back(r);
    }
    Rect natural = Bounds(all);
    if (movie->hasClip) {
        std::vector<Rect> cut = qd::IntersectRects({natural}, ClipOf(movie->clip));
        natural = Bounds(cut);
    }
    return natural;
}

// Reads one sample's bytes into a buffer kept per thread.
OSErr ReadSample(MediaRecord* media, const qtmodel::SampleRun& run, UInt32 inRun,
                 const UInt8** out) {
    // A size beyond any picture's comes from a damaged sample table: refuse it before
    // allocating. The buffer is left uninitialised; the read fills what it answers for.
    if (run.size == 0 || run.size > kMaxSampleBytes)
        return codecErr;
    thread_local std::unique_ptr<UInt8[]> bytes;
    thread_local size_t capacity = 0;
    if (capacity < run.size) {
        bytes.reset(new (std::nothrow) UInt8[run.size]);
        capacity = bytes ? run.size : 0;
        if (!bytes)
            return memFullErr;
    }
    if (OSErr err = qtmodel::ReadSampleBytes(media, run, inRun, 1, bytes.get()))
        return err;
    *out = bytes.get();
    return noErr;
}

// The sync sample at or before sample n (1 when none is).
UInt32 SyncSampleAtOrBefore(const MediaRecord* media, UInt32 n) {
    const qtmodel::SampleTable& table = media->samples;
    table.RefreshSync();
    if (table.allSync)
        return n;
    long r = table.RunOfSample(n);
    if (r < 0)
        return 1;
    if (!(table.runs[size_t(r)].flags & mediaSampleNotSync))
        return n;
    auto it = std::lower_bound(table.syncRuns.begin(), table.syncRuns.end(), UInt32(r));
    if (it == table.syncRuns.begin())
        return 1;
    const qtmodel::SampleRun& sync = table.runs[*std::prev(it)];
    return sync.firstSample + sync.count - 1;
}

// Decodes sample `wanted` through a decompressor from outside the layer: forward from the
// last sample fed when no sync sample lies between, else from the sync sample before it.
OSErr DecodeSequence(MediaRecord* media, OSType codec, UInt32 wanted, TrackCache* cache) {
    SequenceDecoder& seq = cache->sequence;
    if (!seq.instance || seq.codec != codec) {
        seq = SequenceDecoder{};
        bool reads = false;
        Component c = ExternalDecompressor(codec, &reads);
        ComponentInstance instance = nullptr;
        if (!c || OpenAComponent(c, &instance) != noErr || !instance)
            return noCodecErr;
        seq.instance.reset(instance);
        if (ComponentFunctionImplemented(instance, kImageCodecDecodeFrameSelect) <= 0) {
            seq = SequenceDecoder{};
            return noCodecErr;
        }
        seq.codec = codec;
        seq.readsOwnSamples = reads;
    }
    const UInt32 sync = SyncSampleAtOrBefore(media, wanted);
    UInt32 from = sync;
    bool restart = true;
    if (seq.media == media && seq.fed >= sync && seq.fed < wanted) {
        from = seq.fed + 1;
        restart = false;
    }
    seq.fed = 0;
    seq.media = media;
    for (UInt32 n = from; n <= wanted; ++n) {
        long r = media->samples.RunOfSample(n);
        if (r < 0)
            return invalidSampleNum;
        const qtmodel::SampleRun& run = media->samples.runs[size_t(r)];
        if (run.description < 1 || run.description > media->descriptions.size())
            return badImageDescription;
        const std::vector<UInt8>& descBytes = media->descriptions[run.description - 1];
        ImageDescription desc{};
        std::memcpy(&desc, descBytes.data(), std::min(descBytes.size(), sizeof desc));
        if (desc.cType != codec)
            return noCodecErr;
        if (desc.width <= 0 || desc.height <= 0 ||
            static_cast<long long>(desc.width) * desc.height > (1LL << 27))
            return codecErr;
        const UInt8* data = nullptr;
        if (!seq.readsOwnSamples)
            if (OSErr err = ReadSample(media, run, n - run.firstSample, &data))
                return err;
        const bool last = n == wanted;
        if (last) {
            imagedecode::Picture& pic = cache->picture;
            pic.width = desc.width;
            pic.height = desc.height;
            pic.hasAlpha = false;
            pic.pixels.assign(size_t(desc.width) * size_t(desc.height) * 4, 0);
        }
        // Descriptions with extensions are passed whole.
        const ImageDescription* full = descBytes.size() >= sizeof desc
                                           ? reinterpret_cast<const ImageDescription*>(descBytes.data())
                                           : &desc;
        CodecFrame frame{full,
                                      media,
                                      run.offset + SInt64(n - run.firstSample) * run.size,
                                      run.size,
                                      n,
                                      (restart && n == from ? kCodecFrameRestart : 0u) |
                                          (last ? 0u : kCodecFrameNoPixels),
                                      data,
                                      last ? cache->picture.pixels.data() : nullptr,
                                      long(desc.width) * 4,
                                      desc.width,
                                      desc.height};
        ComponentResult result =
            CallComponentSelector(seq.instance.get(), kImageCodecDecodeFrameSelect, &frame);
        if (result != noErr)
            return OSErr(result);
        seq.fed = n;
    }
    return noErr;
}

OSErr DecodeSample(MediaRecord* media, const DrawItem& item, TrackCache* cache) {
    const qtmodel::SampleRun& run = *item.run;
    if (cache->media == media && cache->offset == item.Key() &&
        cache->description == run.description && cache->sample == run.firstSample + item.inRun)
        return noErr;
    cache->media = nullptr;
    if (run.description < 1 || run.description > media->descriptions.size())
        return badImageDescription;
    const std::vector<UInt8>& descBytes = media->descriptions[run.description - 1];
    ImageDescription desc{};
    std::memcpy(&desc, descBytes.data(), std::min(descBytes.size(), sizeof desc));
    if (imagedecode::CanDecode(desc.cType)) {
        const UInt8* bytes = nullptr;
        if (OSErr err = ReadSample(media, run, item.inRun, &bytes))
            return err;
        if (OSErr err = imagedecode::Decode(desc.cType, bytes, run.size, &desc, &cache->picture))
            return err;
    } else if (OSErr err = DecodeSequence(media, desc.cType, run.firstSample + item.inRun, cache)) {
        return err;
    }
    ++gDecodes;
    cache->media = media;
    cache->offset = item.Key();
    cache->description = run.description;
    cache->sample = run.firstSample + item.inRun;
    return noErr;
}

qd::Placement PlacementOf(const MovieRecord* movie, const TrackRecord* t,
                                 const imagedecode::Picture& pic,
                                 const std::vector<Rect>* portClip, long hints) {
    qd::Placement p;
    const Affine trackToPort = qd::Then(TrackAffine(t), MovieAffine(movie));
    const double tw = Fix2X(t->width), th = Fix2X(t->height);
    p.toPort = qd::Then(qd::Scale(tw / pic.width, th / pic.height), trackToPort);
    std::vector<Rect> clip = MapRects(TrackArea(t), trackToPort);
    if (movie->hasClip)
        clip = qd::IntersectRects(clip, MapRects(ClipOf(movie->clip), MovieAffine(movie)));
    if (portClip)
        clip = qd::IntersectRects(clip, *portClip);
    p.clipped = true;
    p.clip = std::move(clip);
    p.mode = t->media->graphicsMode;
    p.key = t->media->opColor;
    // Pictures are drawn at high quality unless a play hint asks for speed; the hints are
    // never saved, so high quality is the default.
    (void)hints;
    p.highQuality = true;
    return p;
}

OSErr DrawItems(MovieRecord* movie, MovieState& state, const std::vector<DrawItem>& items,
                const PixMap& dst, const std::vector<Rect>* portClip) {
    OSErr first = noErr;
    for (const DrawItem& item : items) {
        TrackCache& cache = state.cache[item.track];
        OSErr err = DecodeSample(item.track->media.get(), item, &cache);
        if (err == noErr) {
            const imagedecode::Picture& pic = cache.picture;
            qd::Source src{pic.pixels.data(), long(pic.width) * 4, pic.width, pic.height,
                                  pic.hasAlpha};
            err = qd::Draw(dst, src,
                                  PlacementOf(movie, item.track, pic, portClip, movie->playHints));
        }
        if (err != noErr && first == noErr)
            first = err;
    }
    return first;
}

bool PortClipOf(CGrafPtr port, std::vector<Rect>* clip) { return qd::PortClip(port, clip); }

OSErr DrawInto(Movie movie, MovieState& state, TimeValue time) {
    std::vector<DrawItem> items = ItemsAt(movie, time);
    std::vector<Rect> clip;
    bool clipped = PortClipOf(state.port, &clip);
    OSErr err = DrawItems(movie, state, items, state.port->pixMap, clipped ? &clip : nullptr);
    state.drawn = true;
    state.lastTime = time;
    state.lastMatrix = movie->matrix;
    state.lastSamples.clear();
    for (const DrawItem& i : items)
        state.lastSamples.emplace_back(i.track, i.Key());
    return err;
}

} // namespace

namespace vardo::qt::compositor {

OSErr DrawFrame(Movie movie, TimeValue time, const PixMap& destination, const Rect* portClip) {
    if (!qtmodel::Live(movie))
        return invalidMovie;
    std::lock_guard guard(TheStates().lock);
    MovieState& state = StateOf(movie);
    std::vector<Rect> clip;
    if (portClip)
        clip.push_back(*portClip);
    return DrawItems(movie, state, ItemsAt(movie, time), destination, portClip ? &clip : nullptr);
}

void ForgetMovie(Movie movie) {
    std::lock_guard guard(TheStates().lock);
    TheStates().movies.erase(movie);
}

void ForgetPort(CGrafPtr port) {
    std::lock_guard guard(TheStates().lock);
    for (auto& [movie, state] : TheStates().movies)
        if (state.port == port) {
            state.port = nullptr;
            state.device = nullptr;
            state.drawn = false;
        }
}

unsigned long DecodeCount() { return gDecodes.load(); }

} // namespace vardo::qt::compositor

void SetMovieGWorld(Movie movie, CGrafPtr port, GDHandle device) {
    if (!qtmodel::Live(movie)) {
        qtmodel::SetError(invalidMovie);
        return;
    }
    std::lock_guard guard(TheStates().lock);
    MovieState& state = StateOf(movie);
    if (!port)
        GetGWorld(&port, &device);
    if (state.port != port)
        state.drawn = false;
    state.port = port;
    state.device = device;
    qtmodel::SetError(noErr);
}

void GetMovieGWorld(Movie movie, CGrafPtr* port, GDHandle* device) {
    if (!qtmodel::Live(movie)) {
        qtmodel::SetError(invalidMovie);
        return;
    }
    std::lock_guard guard(TheStates().lock);
    MovieState& state = StateOf(movie);
    if (port)
        *port = state.port;
    if (device)
        *device = state.device;
    qtmodel::SetError(noErr);
}

void GetMovieNaturalBoundsRect(Movie movie, Rect* natural) {
    if (!qtmodel::Live(movie) || !natural) {
        qtmodel::SetError(qtmodel::Live(movie) ? paramErr : invalidMovie);
        return;
    }
    *natural = NaturalBounds(movie);
    qtmodel::SetError(noErr);
}

void GetMovieBox(Movie movie, Rect* box) {
    if (!qtmodel::Live(movie) || !box) {
        qtmodel::SetError(qtmodel::Live(movie) ? paramErr : invalidMovie);
        return;
    }
    Rect n = NaturalBounds(movie);
    *box = n.right > n.left ? qd::MapRect(MovieAffine(movie), n.left, n.top, n.right,
                                                 n.bottom)
                            : Rect{0, 0, 0, 0};
    qtmodel::SetError(noErr);
}

void SetMovieBox(Movie movie, const Rect* box) {
    if (!qtmodel::Live(movie) || !box) {
        qtmodel::SetError(qtmodel::Live(movie) ? paramErr : invalidMovie);
        return;
    }
    Rect n = NaturalBounds(movie);
    MatrixRecord m;
    if (n.right <= n.left || n.bottom <= n.top || !RectMatrix(&m, &n, box)) {
        SetIdentityMatrix(&m);
        TranslateMatrix(&m, Long2Fix(box->left), Long2Fix(box->top));
    }
    movie->matrix = m;
    qtmodel::SetError(noErr);
}

namespace {
RgnHandle RegionFromBytes(const std::vector<UInt8>& bytes) {
    RgnHandle rgn = NewRgn();
    if (rgn)
        qd::SetRegionRects(rgn, ClipOf(bytes));
    return rgn;
}
std::vector<UInt8> BytesOf(RgnHandle rgn) {
    const UInt8* p = reinterpret_cast<const UInt8*>(*rgn);
    return std::vector<UInt8>(p, p + GetHandleSize(reinterpret_cast<Handle>(rgn)));
}
} // namespace

void SetMovieClipRgn(Movie movie, RgnHandle clip) {
    if (!qtmodel::Live(movie)) {
        qtmodel::SetError(invalidMovie);
        return;
    }
    movie->hasClip = clip && *clip;
    movie->clip = movie->hasClip ? BytesOf(clip) : std::vector<UInt8>{};
    qtmodel::SetError(noErr);
}

RgnHandle GetMovieClipRgn(Movie movie) {
    if (!qtmodel::Live(movie)) {
        qtmodel::SetError(invalidMovie);
        return nullptr;
    }
    qtmodel::SetError(noErr);
    return movie->hasClip ? RegionFromBytes(movie->clip) : nullptr;
}

void SetTrackClipRgn(Track track, RgnHandle clip) {
    if (!qtmodel::Live(track)) {
        qtmodel::SetError(invalidTrack);
        return;
    }
    SetTrackClipRgnData(track, clip && *clip ? reinterpret_cast<Handle>(clip) : nullptr);
}

RgnHandle GetTrackClipRgn(Track track) {
    if (!qtmodel::Live(track)) {
        qtmodel::SetError(invalidTrack);
        return nullptr;
    }
    qtmodel::SetError(noErr);
    return track->hasClip ? RegionFromBytes(track->clip) : nullptr;
}

void MoviesTask(Movie movie, long) {
    if (!movie) {
        vardo::qt::playback::AdvanceAll();
        vardo::qt::playback::AnnounceNextTask();
        // Every movie: draw each one that has a port.
        std::vector<const MovieRecord*> all;
        {
            std::lock_guard guard(TheStates().lock);
            for (auto& [m, s] : TheStates().movies)
                if (s.port && qtmodel::Live(m))
                    all.push_back(m);
        }
        for (const MovieRecord* m : all)
            MoviesTask(const_cast<Movie>(m), 0);
        qtmodel::SetError(noErr);
        return;
    }
    if (!qtmodel::Live(movie)) {
        qtmodel::SetError(invalidMovie);
        return;
    }
    // A playing movie's time moves on first; the next pass is due at its next frame.
    vardo::qt::playback::Advance(movie);
    vardo::qt::playback::AnnounceNextTask();
    std::lock_guard guard(TheStates().lock);
    MovieState& state = StateOf(movie);
    if (!state.port) {
        qtmodel::SetError(noErr);
        return;
    }
    // A movie at its end shows its last frame (a played movie stops there).
    TimeValue at = movie->time;
    if (TimeValue end = GetMovieDuration(movie); end > 0 && at == end)
        at = end - 1;
    std::vector<DrawItem> items = ItemsAt(movie, at);
    bool changed = !state.drawn || state.lastTime != at ||
                   std::memcmp(&state.lastMatrix, &movie->matrix, sizeof movie->matrix) != 0 ||
                   items.size() != state.lastSamples.size();
    for (size_t i = 0; !changed && i < items.size(); ++i)
        changed = state.lastSamples[i].first != items[i].track ||
                  state.lastSamples[i].second != items[i].Key();
    OSErr err = changed ? DrawInto(movie, state, at) : noErr;
    qtmodel::SetError(err);
}

OSErr UpdateMovie(Movie movie) {
    if (!qtmodel::Live(movie)) {
        qtmodel::SetError(invalidMovie);
        return invalidMovie;
    }
    std::lock_guard guard(TheStates().lock);
    MovieState& state = StateOf(movie);
    OSErr err = state.port ? DrawInto(movie, state, movie->time) : noErr;
    qtmodel::SetError(err);
    return err;
}

PicHandle GetMoviePict(Movie movie, TimeValue time) {
    if (!qtmodel::Live(movie)) {
        qtmodel::SetError(invalidMovie);
        return nullptr;
    }
    Rect box;
    GetMovieBox(movie, &box);
    if (box.right <= box.left || box.bottom <= box.top) {
        qtmodel::SetError(paramErr);
        return nullptr;
    }
    GWorldPtr world = nullptr;
    if (OSErr err = NewGWorld(&world, 32, &box, nullptr, nullptr, 0)) {
        qtmodel::SetError(err);
        return nullptr;
    }
    PixMap& pm = *GetGWorldPixMap(world)[0];
    Rect whole{0, 0, SInt16(box.bottom - box.top), SInt16(box.right - box.left)};
    qd::FillPixels(pm, whole, RGBColor{0, 0, 0});
    OSErr err = compositor::DrawFrame(movie, time, pm, nullptr);
    PicHandle pic = VardoNewPictureFromPixels(reinterpret_cast<const UInt8*>(pm.baseAddr),
                                              pm.rowBytes, whole.right, whole.bottom);
    DisposeGWorld(world);
    qtmodel::SetError(pic ? err : memFullErr);
    return pic;
}

PicHandle GetMoviePosterPict(Movie movie) {
    if (!qtmodel::Live(movie)) {
        qtmodel::SetError(invalidMovie);
        return nullptr;
    }
    return GetMoviePict(movie, movie->posterTime);
}
