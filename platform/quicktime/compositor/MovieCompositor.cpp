#include "quicktime/MovieCompositor.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>

#include "quicktime/Components.h"
#include "quicktime/Effects.h"
#include "quicktime/ImageDecompression.h"
#include "quicktime/TextMedia.h"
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
    // What a text track's picture was drawn from: the same sample at the same place of its
    // scroll in the same mode draws the same picture.
    struct Drawn {
        const MediaRecord* media = nullptr;
        SInt64 key = -1;
        UInt16 description = 0;
        double fraction = -1;
        long mode = -1;
        UInt64 keyColor = 0;
        int width = 0, height = 0;
        bool operator==(const Drawn&) const = default;
    } drawn;
    // Text: the rectangle of the picture holding every pixel with coverage (empty: none). A
    // caption box is mostly transparent; only this part is blended each frame.
    Rect ink{0, 0, 0, 0};
};

// Off in tests that compare the cut caption with the whole one.
std::atomic<bool> gCutTextToInk{true};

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
    // Never destroyed: movies disposed by static objects at exit are still forgotten here.
    static States& s = *new States;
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
    TimeValue mediaTime;
    SInt64 Key() const { return run->offset + SInt64(inRun) * run->size; }
    // Where the media time lies in its sample, 0..1.
    double Fraction() const {
        const TimeValue start = run->start + TimeValue(inRun) * run->duration;
        return run->duration > 0 ? double(mediaTime - start) / run->duration : 0;
    }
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
    if (t.media->type == VideoMediaType || t.media->type == TextMediaType)
        return true;
    return t.media->IsVisual() && ExternalDecompressor(CodecOf(*t.media, 1), nullptr) != nullptr;
}

// The sample a track shows at a movie time, if any.
bool ItemOf(TrackRecord* t, size_t index, TimeValue time, DrawItem* out) {
    TimeValue mt = TrackTimeToMediaTime(time, t);
    if (mt < 0)
        return false;
    long r = t->media->samples.RunAtTime(mt);
    if (r < 0)
        return false;
    const qtmodel::SampleRun& run = t->media->samples.runs[size_t(r)];
    if (run.duration <= 0)
        return false;
    *out = DrawItem{t, index, &run, UInt32((mt - run.start) / run.duration), mt};
    return true;
}

bool IsEffectItem(const DrawItem& item) {
    return item.track->media->type == VideoMediaType &&
           effects::IsEffectType(CodecOf(*item.track->media, item.run->description));
}

// The sources an effect track's input map names: 'in' atoms whose ID is an 'ssrc' reference
// index, with 'ty' 'vide' (or no type) and 'dtst' the source's name. The map is outside input:
// the atom-container calls check it whole before any read.
struct EffectSource {
    TrackRecord* track;
    OSType name;
};
std::vector<EffectSource> EffectSources(const TrackRecord* t) {
    std::vector<EffectSource> out;
    const MediaRecord& media = *t->media;
    if (!media.hasInputMap || media.inputMap.size() < 12 || media.inputMap.size() > (1u << 20))
        return out;
    Handle map = NewHandle(Size(media.inputMap.size()));
    if (!map)
        return out;
    std::memcpy(*map, media.inputMap.data(), media.inputMap.size());
    for (QTAtomType inType : {QTAtomType(kTrackModifierInput), QTAtomType('in  ')}) {
        const short count = QTCountChildrenOfType(map, kParentAtomIsContainer, inType);
        for (short i = 1; i <= count; ++i) {
            QTAtomID id = 0;
            QTAtom in = QTFindChildByIndex(map, kParentAtomIsContainer, inType, i, &id);
            if (!in)
                continue;
            auto read4 = [&](QTAtomType type, UInt32 fallback) {
                for (QTAtomType tt : {type, QTAtomType(type == kTrackModifierType ? 'ty  ' : type)}) {
                    QTAtom a = QTFindChildByID(map, in, tt, 1, nullptr);
                    long size = 0;
                    Ptr p = nullptr;
                    if (a && QTGetAtomDataPtr(map, a, &size, &p) == noErr && size >= 4) {
                        const UInt8* b = reinterpret_cast<const UInt8*>(p);
                        return UInt32(b[0]) << 24 | UInt32(b[1]) << 16 | UInt32(b[2]) << 8 | b[3];
                    }
                }
                return fallback;
            };
            if (read4(kTrackModifierType, 'vide') != 'vide')
                continue;
            OSType name = read4(kEffectDataSourceType, out.empty() ? kSourceOneName : kSourceTwoName);
            for (const auto& ref : t->references) {
                if (ref.type != kTrackReferenceModifier || id < 1 || size_t(id) > ref.ids.size())
                    continue;
                long refID = ref.ids[size_t(id - 1)];
                for (const auto& other : t->movie->tracks)
                    if (refID && other->id == refID && other.get() != t)
                        out.push_back(EffectSource{other.get(), name});
            }
        }
    }
    DisposeHandle(map);
    return out;
}

std::vector<DrawItem> ItemsAt(MovieRecord* movie, TimeValue time) {
    std::vector<DrawItem> items;
    for (size_t i = 0; i < movie->tracks.size(); ++i) {
        TrackRecord* t = movie->tracks[i].get();
        if (!IsDrawable(*t))
            continue;
        DrawItem item{};
        if (ItemOf(t, i, time, &item))
            items.push_back(item);
    }
    // A track that an enabled effect with material now takes as a source is drawn only
    // through that effect.
    std::vector<const TrackRecord*> hidden;
    for (const DrawItem& item : items)
        if (IsEffectItem(item))
            for (const EffectSource& s : EffectSources(item.track))
                hidden.push_back(s.track);
    if (!hidden.empty())
        items.erase(std::remove_if(items.begin(), items.end(),
                                   [&](const DrawItem& i) {
                                       return std::find(hidden.begin(), hidden.end(), i.track) !=
                                              hidden.end();
                                   }),
                    items.end());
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

// A picture as a pixel map (32-bit, bounds from the origin).
PixMap MapOf(imagedecode::Picture& pic) {
    return PixMap{reinterpret_cast<Ptr>(pic.pixels.data()), SInt32(pic.width * 4),
                  Rect{0, 0, SInt16(pic.height), SInt16(pic.width)}, 32, k32ARGBPixelFormat};
}

// An effect track's picture at a time: its sources' pictures at that time, each scaled to the
// effect track's size, through the effect of its sample.
OSErr RenderEffect(MovieState& state, const DrawItem& item, TimeValue time, TrackCache* cache) {
    TrackRecord* t = item.track;
    const UInt8* bytes = nullptr;
    if (OSErr err = ReadSample(t->media.get(), *item.run, item.inRun, &bytes))
        return err;
    // Decoding the sources reuses the sample buffer.
    std::vector<UInt8> params(bytes, bytes + item.run->size);
    int w = int(std::clamp(Fix2Long(t->width), 0L, 8192L));
    int h = int(std::clamp(Fix2Long(t->height), 0L, 8192L));
    struct Input {
        bool present = false;
        imagedecode::Picture scaled;
        imagedecode::Picture* picture = nullptr;
    };
    Input inputs[2];
    for (const EffectSource& source : EffectSources(t)) {
        Input& in = inputs[source.name == kSourceTwoName ? 1 : 0];
        DrawItem si{};
        if (in.present || !source.track->enabled || !source.track->media ||
            source.track->media->type != VideoMediaType || !ItemOf(source.track, 0, time, &si) ||
            IsEffectItem(si))
            continue;
        TrackCache& sc = state.cache[source.track];
        if (DecodeSample(source.track->media.get(), si, &sc) != noErr)
            continue;
        imagedecode::Picture& pic = sc.picture;
        if (w == 0 || h == 0) {
            w = pic.width;
            h = pic.height;
        }
        in.present = true;
        if (pic.width == w && pic.height == h) {
            in.picture = &pic;
            continue;
        }
        in.scaled.width = w;
        in.scaled.height = h;
        in.scaled.pixels.assign(size_t(w) * size_t(h) * 4, 0);
        qd::Placement place;
        place.toPort = qd::Scale(double(w) / pic.width, double(h) / pic.height);
        place.mode = qd::kCopyMode;
        qd::Source src{pic.pixels.data(), long(pic.width) * 4, pic.width, pic.height, false};
        if (qd::Draw(MapOf(in.scaled), src, place) != noErr) {
            in.present = false;
            continue;
        }
        in.picture = &in.scaled;
    }
    cache->media = nullptr;  // an effect's picture is not a decoded sample
    cache->drawn = TrackCache::Drawn{};
    cache->picture.width = w;
    cache->picture.height = h;
    cache->picture.hasAlpha = false;
    if (w <= 0 || h <= 0)
        return noErr;
    cache->picture.pixels.resize(size_t(w) * size_t(h) * 4);
    PixMap a{}, b{};
    effects::Inputs in;
    if (inputs[0].present) {
        a = MapOf(*inputs[0].picture);
        in.a = &a;
    }
    if (inputs[1].present) {
        b = MapOf(*inputs[1].picture);
        in.b = &b;
    }
    in.fraction = item.Fraction();
    in.frameSeed = UInt32(item.mediaTime);
    return effects::Render(params.data(), params.size(), in, MapOf(cache->picture));
}

// A text track's picture at a time: the sample drawn at the track's size over transparency.
OSErr RenderText(const DrawItem& item, TrackCache* cache) {
    TrackRecord* t = item.track;
    MediaRecord* media = t->media.get();
    const qtmodel::SampleRun& run = *item.run;
    if (run.description < 1 || run.description > media->descriptions.size())
        return badImageDescription;
    const UInt8* bytes = nullptr;
    if (OSErr err = ReadSample(media, run, item.inRun, &bytes))
        return err;
    const std::vector<UInt8>& desc = media->descriptions[run.description - 1];
    textmedia::Sample sample;
    if (OSErr err = textmedia::ParseSample(desc.data(), desc.size(), bytes, run.size, &sample))
        return err;
    cache->media = nullptr;
    const bool scrolls = sample.displayFlags & (dfScrollIn | dfScrollOut);
    TrackCache::Drawn drawn{media, item.Key(), run.description, scrolls ? item.Fraction() : 0,
                            media->graphicsMode,
                            UInt64(media->opColor.red) << 32 | UInt64(media->opColor.green) << 16 |
                                media->opColor.blue,
                            int(std::clamp(Fix2Long(t->width), 0L, 8192L)),
                            int(std::clamp(Fix2Long(t->height), 0L, 8192L))};
    imagedecode::Picture& pic = cache->picture;
    if (drawn == cache->drawn && pic.width == drawn.width && pic.height == drawn.height)
        return noErr;
    cache->drawn = TrackCache::Drawn{};
    pic.width = drawn.width;
    pic.height = drawn.height;
    pic.hasAlpha = true;
    if (pic.width <= 0 || pic.height <= 0)
        return noErr;
    pic.pixels.assign(size_t(pic.width) * size_t(pic.height) * 4, 0);
    textmedia::DrawSample(sample, item.Fraction(), MapOf(pic), nullptr);
    // A key colour keys the drawn text too; then coverage blends like any alpha.
    if (media->graphicsMode == qd::kTransparentMode) {
        const UInt8 kr = UInt8(media->opColor.red >> 8), kg = UInt8(media->opColor.green >> 8),
                    kb = UInt8(media->opColor.blue >> 8);
        for (size_t i = 0; i < pic.pixels.size(); i += 4)
            if (pic.pixels[i + 1] == kr && pic.pixels[i + 2] == kg && pic.pixels[i + 3] == kb)
                pic.pixels[i] = 0;
    }
    // Kept premultiplied: a caption that stays is blended again each frame without a copy.
    int left = pic.width, right = 0, top = pic.height, bottom = 0;
    for (int y = 0; y < pic.height; ++y) {
        UInt8* row = &pic.pixels[size_t(y) * size_t(pic.width) * 4];
        int first = -1, last = -1;
        for (int x = 0; x < pic.width; ++x) {
            UInt8* px = row + size_t(x) * 4;
            const unsigned a = px[0];
            if (a == 0)
                continue;
            if (first < 0)
                first = x;
            last = x;
            if (a == 0xFF)
                continue;
            px[1] = UInt8((px[1] * a + 127) / 255);
            px[2] = UInt8((px[2] * a + 127) / 255);
            px[3] = UInt8((px[3] * a + 127) / 255);
        }
        if (first < 0)
            continue;
        left = std::min(left, first);
        right = std::max(right, last + 1);
        top = std::min(top, y);
        bottom = y + 1;
    }
    cache->ink = left < right ? Rect{SInt16(top), SInt16(left), SInt16(bottom), SInt16(right)} : Rect{0, 0, 0, 0};
    cache->drawn = drawn;
    return noErr;
}

// Narrows a text picture to its ink and a margin of transparent pixels, wider than any filter
// reaches, so the blend gives the bytes of the whole picture: outside the margin it adds
// nothing. False when there is no ink.
bool CutToInk(const Rect& ink, qd::Source* src, qd::Placement* place) {
    if (ink.right <= ink.left || ink.bottom <= ink.top)
        return false;
    qd::Affine inverse;
    if (!gCutTextToInk.load(std::memory_order_relaxed) || !qd::Invert(place->toPort, &inverse))
        return true;
    // Source pixels one destination pixel spans: the filter's reach in the source.
    const double span = std::max(std::hypot(inverse.a, inverse.b), std::hypot(inverse.c, inverse.d));
    if (!(span <= 8))
        return true;
    const int margin = 2 + int(std::ceil(span));
    const int left = std::max(0, ink.left - margin), top = std::max(0, ink.top - margin);
    const int right = std::min(src->width, ink.right + margin), bottom = std::min(src->height, ink.bottom + margin);
    src->argb += long(top) * src->rowBytes + long(left) * 4;
    src->width = right - left;
    src->height = bottom - top;
    place->toPort = qd::Then(qd::Translate(left, top), place->toPort);
    return true;
}

OSErr DrawItems(MovieRecord* movie, MovieState& state, const std::vector<DrawItem>& items,
                TimeValue time, const PixMap& dst, const std::vector<Rect>* portClip) {
    OSErr first = noErr;
    for (const DrawItem& item : items) {
        TrackCache& cache = state.cache[item.track];
        const bool text = item.track->media->type == TextMediaType;
        OSErr err = text                 ? RenderText(item, &cache)
                    : IsEffectItem(item) ? RenderEffect(state, item, time, &cache)
                                         : DecodeSample(item.track->media.get(), item, &cache);
        if (err == noErr && cache.picture.width > 0 && cache.picture.height > 0) {
            const imagedecode::Picture& pic = cache.picture;
            qd::Source src{pic.pixels.data(), long(pic.width) * 4, pic.width, pic.height,
                                  pic.hasAlpha, text};
            qd::Placement place = PlacementOf(movie, item.track, pic, portClip, movie->playHints);
            // Text is glyph coverage: the opaque modes and the key (already applied) blend it.
            if (text && place.mode != qd::kStraightAlphaMode)
                place.mode = qd::kCompositionMode;
            if (text && !CutToInk(cache.ink, &src, &place))
                continue;  // no glyph: nothing shows
            err = qd::Draw(dst, src, place);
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
    OSErr err = DrawItems(movie, state, items, time, state.port->pixMap, clipped ? &clip : nullptr);
    // A window showing the port shows the new frame.
    if (const Rect n = NaturalBounds(movie); n.right > n.left)
        qd::PortDrawn(state.port, qd::MapRect(MovieAffine(movie), n.left, n.top, n.right, n.bottom));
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
    return DrawItems(movie, state, ItemsAt(movie, time), time, destination,
                     portClip ? &clip : nullptr);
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

void SetPort(Movie movie, CGrafPtr port, GDHandle device) {
    std::lock_guard guard(TheStates().lock);
    MovieState& state = StateOf(movie);
    if (state.port != port)
        state.drawn = false;
    state.port = port;
    state.device = device;
}

void PortOf(Movie movie, CGrafPtr* port, GDHandle* device) {
    std::lock_guard guard(TheStates().lock);
    MovieState& state = StateOf(movie);
    if (port)
        *port = state.port;
    if (device)
        *device = state.device;
}

Rect NaturalBoundsOf(Movie movie) { return NaturalBounds(movie); }

Rect BoxOf(Movie movie) {
    Rect n = NaturalBounds(movie);
    return n.right > n.left ? qd::MapRect(MovieAffine(movie), n.left, n.top, n.right, n.bottom)
                            : Rect{0, 0, 0, 0};
}

std::vector<Rect> RegionRects(const std::vector<UInt8>& bytes) { return ClipOf(bytes); }

std::vector<Movie> MoviesWithPorts() {
    std::vector<Movie> all;
    std::lock_guard guard(TheStates().lock);
    for (auto& [m, s] : TheStates().movies)
        if (s.port && qtmodel::Live(m))
            all.push_back(const_cast<Movie>(m));
    return all;
}

OSErr DrawIfChanged(Movie movie) {
    std::lock_guard guard(TheStates().lock);
    MovieState& state = StateOf(movie);
    if (!state.port)
        return noErr;
    // A movie at its end shows its last frame (a played movie stops there).
    TimeValue at = movie->time;
    if (TimeValue end = GetMovieDuration(movie); end > 0 && at == end)
        at = end - 1;
    std::vector<DrawItem> items = ItemsAt(movie, at);
    bool changed = !state.drawn || std::memcmp(&state.lastMatrix, &movie->matrix, sizeof movie->matrix) != 0 ||
                   items.size() != state.lastSamples.size();
    for (size_t i = 0; !changed && i < items.size(); ++i)
        changed = state.lastSamples[i].first != items[i].track ||
                  state.lastSamples[i].second != items[i].Key();
    // A new time counts as a change when it was set (a stopped movie's time moves no other
    // way) or when an effect's picture moves along its sample; a playing movie moving on within
    // the samples it shows keeps its picture, so it is not drawn and shown again.
    if (!changed && state.lastTime != at)
        changed = movie->rate == 0 || std::any_of(items.begin(), items.end(), IsEffectItem);
    return changed ? DrawInto(movie, state, at) : noErr;
}

OSErr DrawNow(Movie movie) {
    std::lock_guard guard(TheStates().lock);
    MovieState& state = StateOf(movie);
    return state.port ? DrawInto(movie, state, movie->time) : noErr;
}

unsigned long DecodeCount() { return gDecodes.load(); }

void CutTextToInkForTesting(bool on) { gCutTextToInk = on; }
bool WholeSampleAt(Movie movie, TimeValue time, WholeSample* out) {
    out->codec = 0;
    out->bytes.clear();
    if (!qtmodel::Live(movie))
        return false;
    std::lock_guard guard(TheStates().lock);
    MovieState& state = StateOf(movie);
    std::vector<Rect> portClip;
    if (!state.port || PortClipOf(state.port, &portClip) || movie->hasClip)
        return false;
    const std::vector<DrawItem> items = ItemsAt(movie, time);
    if (items.size() != 1 || items[0].track->media->type != VideoMediaType || IsEffectItem(items[0]))
        return false;
    const DrawItem& item = items[0];
    const TrackRecord* t = item.track;
    MediaRecord* media = t->media.get();
    const qtmodel::SampleRun& run = *item.run;
    // Keying and alpha modes change the pixels; the copies put them down as they are.
    if (t->hasClip || (media->graphicsMode != qd::kCopyMode && media->graphicsMode != qd::kDitherCopyMode) ||
        run.description < 1 || run.description > media->descriptions.size())
        return false;
    const std::vector<UInt8>& descBytes = media->descriptions[run.description - 1];
    ImageDescription desc{};
    std::memcpy(&desc, descBytes.data(), std::min(descBytes.size(), sizeof desc));
    // The JPEG family decodes opaque, whatever the bytes say.
    if (desc.cType != kJPEGCodecType && desc.cType != kOpenDMLJPEGCodecType && desc.cType != kMotionJPEGACodecType)
        return false;
    const UInt8* bytes = nullptr;
    if (ReadSample(media, run, item.inRun, &bytes) != noErr)
        return false;
    imagedecode::Size2 size;
    if (imagedecode::PictureSize(desc.cType, bytes, run.size, &desc, &size) != noErr)
        return false;
    // Picture pixels to port pixels: a whole-pixel shift only, covering the box exactly.
    const PixMap& port = state.port->pixMap;
    const Affine toPort = qd::Then(qd::Scale(Fix2X(t->width) / size.width, Fix2X(t->height) / size.height),
                                   qd::Then(TrackAffine(t), MovieAffine(movie)));
    const auto near = [](double v, double w) { return std::fabs(v - w) < 1e-9; };
    if (!near(toPort.a, 1) || !near(toPort.d, 1) || !near(toPort.b, 0) || !near(toPort.c, 0) ||
        !near(toPort.tx, std::round(toPort.tx)) || !near(toPort.ty, std::round(toPort.ty)))
        return false;
    const Rect box = port.bounds;
    if (std::lround(toPort.tx) != box.left || std::lround(toPort.ty) != box.top ||
        size.width != box.right - box.left || size.height != box.bottom - box.top || port.pixelSize != 32)
        return false;
    // The track's own rectangle must take in the whole picture, or it cuts it.
    const Rect area = qd::MapRect(qd::Then(TrackAffine(t), MovieAffine(movie)), 0, 0, Fix2X(t->width),
                                  Fix2X(t->height));
    if (area.left > box.left || area.top > box.top || area.right < box.right || area.bottom < box.bottom)
        return false;
    try {
        out->bytes.assign(bytes, bytes + run.size);
    } catch (const std::bad_alloc&) {
        out->bytes.clear();
        return false;
    }
    out->codec = desc.cType;
    out->description = desc;
    return true;
}

} // namespace vardo::qt::compositor

