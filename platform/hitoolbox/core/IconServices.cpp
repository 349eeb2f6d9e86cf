/*
 * Decodes 'icns' files into ARGB icons of one fixed size, keeps them by creator and type, and
 * draws or hit-tests them. Registration reads and decodes before taking the lock, then publishes
 * the icon in two shared tables: the live set, against which a caller's handle is checked before
 * it is dereferenced, and the registry, which owns one reference to each icon it lists. Drawing
 * and hit testing work on a copy of the pixels made under the lock.
 */
#include "hitoolbox/Icons.h"

#include "files/FileBridge.h"
#include "quickdraw/PNGPixels.h"
#include "quickdraw/PixelDraw.h"
#include "toolbox/Endian.h"
#include "toolbox/IconRunLength.h"
#include "toolbox/MacErrors.h"


#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <utility>

struct OpaqueIconRef {
    // This first reference becomes the registry's own on registration; the caller's is added to
    // it.
    int references = 1;
    std::vector<UInt8> argb;  // kIconSize x kIconSize, straight alpha
};

namespace {

using vardo::hit::kIconSize;

constexpr size_t kMaxFile = 16u << 20;
// Limits a decoded PNG to 1024 x 1024 x 4 bytes, 4 MiB; it is tested before the pixel buffer is
// allocated.
constexpr int kMaxSide = 1024;

// Guards both tables below and the reference counts. It is not recursive, so code holding it must
// not call a function that locks it again.
std::mutex gLock;
std::set<IconRef>& Live() {
    // Never freed, so the set stays usable while static objects are destroyed at exit.
    static auto* live = new std::set<IconRef>;
    return *live;
}
std::map<std::pair<OSType, OSType>, IconRef>& Registry() {
    static auto* registry = new std::map<std::pair<OSType, OSType>, IconRef>;
    return *registry;
}

// Drops one reference; the caller holds the lock.
void ReleaseLocked(IconRef icon) {
    if (--icon->references == 0) {
        Live().erase(icon);
        delete icon;
    }
}

UInt32 BE32(const UInt8* p) { return endian::ReadBE32(p); }

// Takes a four-character literal plus its terminator and packs it big-endian, as BE32 reads it
// from the file: "is32" becomes 0x69733332.
constexpr OSType Tag(const char (&s)[5]) {
    return OSType(UInt8(s[0])) << 24 | OSType(UInt8(s[1])) << 16 | OSType(UInt8(s[2])) << 8 | UInt8(s[3]);
}

// One member of the family. The data points into the caller's bytes, so an Element must not
// outlive them.
struct Element {
    OSType type;
    const UInt8* data;
    size_t size;
};

struct Image {
    int side = 0;
    std::vector<UInt8> argb;
};

// The run-length (or plain) colour members and their 8-bit masks.
struct Planar {
    OSType colour;
    OSType mask;
    int side;
};
constexpr Planar kPlanar[] = {
    {Tag("is32"), Tag("s8mk"), 16},
    {Tag("il32"), Tag("l8mk"), 32},
    {Tag("ih32"), Tag("h8mk"), 48},
    {Tag("it32"), Tag("t8mk"), 128},
};
// Members holding a PNG (or another compressed form, which is passed over).
constexpr OSType kCompressed[] = {Tag("icp4"), Tag("icp5"), Tag("icp6"), Tag("ic07"), Tag("ic08"), Tag("ic09"),
                                  Tag("ic10"), Tag("ic11"), Tag("ic12"), Tag("ic13"), Tag("ic14")};

const Element* Find(const std::vector<Element>& elements, OSType type) {
    for (const Element& e : elements)
        if (e.type == type)
            return &e;
    return nullptr;
}

bool DecodePlanar(const std::vector<Element>& elements, const Element& colour, const Planar& kind, Image* out) {
    const size_t count = size_t(kind.side) * size_t(kind.side);
    std::vector<UInt8> planes(3 * count);
    const UInt8* p = colour.data;
    const UInt8* end = colour.data + colour.size;
    // The four leading zero bytes must go before the length test below, which would otherwise miss
    // plain data by four.
    if (kind.colour == Tag("it32") && colour.size >= 4 && BE32(p) == 0)
        p += 4;
    // Exactly four bytes per pixel means plain data, 4096 bytes for a side of 32; other lengths
    // are taken as run-length data.
    if (size_t(end - p) == 4 * count) {
        // Uncompressed A, R, G, B; the alpha comes from the mask when there is one.
        for (size_t i = 0; i < count; ++i)
            for (int c = 0; c < 3; ++c)
                planes[c * count + i] = p[4 * i + 1 + c];
    } else {
        // Red, green and blue are unpacked in turn, each into its own plane of count bytes.
        for (int c = 0; c < 3; ++c)
            if (!vardo::UnpackIconChannel(p, end, planes.data() + c * count, count))
                return false;
    }
    // A missing mask means an opaque image, but one of the wrong length rejects the member, and
    // the caller moves on to its next candidate.
    const Element* mask = Find(elements, kind.mask);
    if (mask && mask->size != count)
        return false;
    out->side = kind.side;
    out->argb.resize(4 * count);
    for (size_t i = 0; i < count; ++i) {
        out->argb[4 * i] = mask ? mask->data[i] : 0xFF;
        out->argb[4 * i + 1] = planes[i];
        out->argb[4 * i + 2] = planes[count + i];
        out->argb[4 * i + 3] = planes[2 * count + i];
    }
    return true;
}

bool DecodeCompressed(const Element& e, Image* out) {
    static const UInt8 kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (e.size < 8 || std::memcmp(e.data, kSignature, 8) != 0)
        return false;
    int w = 0, h = 0;
    // The buffer below is sized from these numbers, so they are checked first.
    if (vardo::qd::PNGSize(e.data, e.size, &w, &h) != noErr || w != h || w <= 0 || w > kMaxSide)
        return false;
    out->side = w;
    out->argb.assign(size_t(w) * size_t(h) * 4, 0);
    bool alpha = false;
    return vardo::qd::DecodePNG(e.data, e.size, out->argb.data(), long(w) * 4, w, h, &alpha) == noErr;
}

// Any square image brought to kIconSize: averaged (alpha-weighted) when larger, repeated when
// smaller.
std::vector<UInt8> ToIconSize(const Image& image) {
    const int s = image.side;
    if (s == kIconSize)
        return image.argb;
    std::vector<UInt8> out(size_t(kIconSize) * kIconSize * 4);
    for (int y = 0; y < kIconSize; ++y)
        for (int x = 0; x < kIconSize; ++x) {
            // Each output pixel covers source columns x0 up to x1. With a kIconSize of 32, a side
            // of 48 gives pixel 1 columns 1 and 2; a side of 16 gives pixels 0 and 1 the same
            // column 0. The max keeps at least one column, so n is never zero.
            int x0 = x * s / kIconSize, x1 = std::max(x0 + 1, (x + 1) * s / kIconSize);
            int y0 = y * s / kIconSize, y1 = std::max(y0 + 1, (y + 1) * s / kIconSize);
            unsigned long a = 0, r = 0, g = 0, b = 0, n = 0;
            for (int sy = y0; sy < y1; ++sy)
                for (int sx = x0; sx < x1; ++sx) {
                    const UInt8* p = image.argb.data() + (size_t(sy) * size_t(s) + size_t(sx)) * 4;
                    a += p[0];
                    // Weighting by alpha keeps the colour of transparent pixels out of the
                    // average: opaque red beside fully transparent white gives alpha 127 and still
                    // pure red.
                    r += p[0] * p[1];
                    g += p[0] * p[2];
                    b += p[0] * p[3];
                    ++n;
                }
            UInt8* q = out.data() + (size_t(y) * kIconSize + size_t(x)) * 4;
            q[0] = UInt8(a / n);
            // A fully transparent block has no weight to divide by and becomes black.
            q[1] = a ? UInt8(r / a) : 0;
            q[2] = a ? UInt8(g / a) : 0;
            q[3] = a ? UInt8(b / a) : 0;
        }
    return out;
}

// How well a member's size serves: the 32-pixel one first, then larger ones smallest first,
// then smaller ones largest first.
int Rank(int side) {
    if (side == kIconSize)
        return 0;
    // Larger sides rank as themselves and smaller ones near 100000, above any side up to kMaxSide.
    // With a kIconSize of 32, 48 ranks 48, 128 ranks 128 and 16 ranks 99984.
    return side > kIconSize ? side : 100000 - side;
}

OSErr ReadWholeFile(const FSRef* file, std::vector<UInt8>* bytes) {
    std::string path;
    OSErr err = vardo::files::PathOfRef(file, &path);
    if (err != noErr)
        return err;
    // Opened without waiting: a FIFO or a device in an icon file's place is no icon file.
    err = vardo::files::ReadRegularFile(path, kMaxFile, bytes);
    // These two failures get the same code that registration returns for bytes it cannot decode.
    return err == notAFileErr || err == fsDataTooBigErr ? paramErr : err;
}

} // namespace

namespace vardo::hit {

// Lists the members, ranks those that may hold an image and takes the first that decodes. The
// output is written only on success.
bool DecodeIconFamily(const UInt8* bytes, size_t size, std::vector<UInt8>* argb) {
    if (!bytes || size < 8 || std::memcmp(bytes, "icns", 4) != 0)
        return false;
    // Bytes beyond the declared length are ignored, and a declared length beyond the buffer is cut
    // to what is there.
    const size_t total = std::min<size_t>(BE32(bytes + 4), size);
    std::vector<Element> elements;
    for (size_t pos = 8; pos + 8 <= total;) {
        const size_t length = BE32(bytes + pos + 4);
        // The length counts the member's own 8-byte header. A smaller one would wrap length - 8
        // below, and zero would never advance pos. One bad length fails the whole family.
        if (length < 8 || length > total - pos)
            return false;
        elements.push_back(Element{BE32(bytes + pos), bytes + pos + 8, length - 8});
        pos += length;
    }
    struct Candidate {
        int rank;
        const Element* element;
        const Planar* planar;
    };
    std::vector<Candidate> candidates;
    // Candidates keep pointers into elements, so that vector must be complete by now; a later
    // push_back could move its storage.
    for (const Element& e : elements) {
        for (const Planar& k : kPlanar)
            if (e.type == k.colour)
                candidates.push_back({Rank(k.side), &e, &k});
        for (OSType t : kCompressed)
            if (e.type == t) {
                int w = 0, h = 0;
                // Ranked by the size in the PNG itself, not by the one its tag suggests.
                if (vardo::qd::PNGSize(e.data, e.size, &w, &h) == noErr && w == h && w > 0 && w <= kMaxSide)
                    candidates.push_back({Rank(w), &e, nullptr});
            }
    }
    // Stable, so members of equal rank are tried in the order they were added.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.rank < b.rank; });
    for (const Candidate& c : candidates) {
        Image image;
        bool ok = c.planar ? DecodePlanar(elements, *c.element, *c.planar, &image) : DecodeCompressed(*c.element, &image);
        if (ok) {
            *argb = ToIconSize(image);
            return true;
        }
    }
    return false;
}

// Copies the pixels under the lock, so the caller can go on using them after the icon is released.
bool IconImage(IconRef icon, IconTransformType transform, std::vector<UInt8>* argb) {
    std::lock_guard<std::mutex> g(gLock);
    if (!icon || !Live().count(icon))
        return false;
    *argb = icon->argb;
    // Halves the colours, 200 to 100, and leaves alpha alone so the shape stays the same.
    if (transform == kTransformSelected)
        for (size_t i = 0; i < argb->size(); i += 4)
            for (int c = 1; c < 4; ++c)
                (*argb)[i + size_t(c)] = UInt8((*argb)[i + size_t(c)] / 2);
    return true;
}

int LiveIconCount() {
    std::lock_guard<std::mutex> g(gLock);
    return int(Live().size());
}

} // namespace vardo::hit

OSErr RegisterIconRefFromFSRef(OSType creator, OSType iconType, const FSRef* iconFile, IconRef* theIconRef) {
    if (!iconFile || !theIconRef)
        return paramErr;
    std::vector<UInt8> bytes;
    // Done without the lock, so slow file reading does not hold up other icon calls.
    OSErr err = ReadWholeFile(iconFile, &bytes);
    if (err != noErr)
        return err;
    auto* icon = new OpaqueIconRef;
    if (!vardo::hit::DecodeIconFamily(bytes.data(), bytes.size(), &icon->argb)) {
        delete icon;
        return paramErr;
    }
    std::lock_guard<std::mutex> g(gLock);
    Live().insert(icon);
    auto& slot = Registry()[{creator, iconType}];
    // A new key starts with a null slot. A replaced icon loses only the registry's reference and
    // lives on while others hold it.
    if (slot)
        ReleaseLocked(slot);
    slot = icon;
    ++icon->references;  // the caller's
    *theIconRef = icon;
    return noErr;
}

OSErr UnregisterIconRef(OSType creator, OSType iconType) {
    std::lock_guard<std::mutex> g(gLock);
    auto it = Registry().find({creator, iconType});
    if (it == Registry().end())
        return fnfErr;
    // Handles that callers acquired earlier stay valid; only the registry's reference goes.
    ReleaseLocked(it->second);
    Registry().erase(it);
    return noErr;
}

OSErr GetIconRef(SInt16, OSType creator, OSType iconType, IconRef* theIconRef) {
    if (!theIconRef)
        return paramErr;
    std::lock_guard<std::mutex> g(gLock);
    auto it = Registry().find({creator, iconType});
    if (it == Registry().end()) {
        *theIconRef = nullptr;
        return fnfErr;
    }
    // Counted under the same lock as the lookup, so the icon cannot be deleted in between. The
    // caller gives it back with ReleaseIconRef.
    ++it->second->references;
    *theIconRef = it->second;
    return noErr;
}

OSErr AcquireIconRef(IconRef icon) {
    std::lock_guard<std::mutex> g(gLock);
    if (!icon || !Live().count(icon))
        return paramErr;
    ++icon->references;
    return noErr;
}

OSErr ReleaseIconRef(IconRef icon) {
    std::lock_guard<std::mutex> g(gLock);
    if (!icon || !Live().count(icon))
        return paramErr;
    ReleaseLocked(icon);
    return noErr;
}

OSErr PlotIconRef(const Rect* theRect, IconAlignmentType, IconTransformType transform, IconServicesUsageFlags,
                  IconRef icon) {
    CGrafPtr port = nullptr;
    GetGWorld(&port, nullptr);
    std::vector<UInt8> argb;
    if (!theRect || !port || !vardo::hit::IconImage(icon, transform, &argb))
        return paramErr;
    // The largest square that fits, centred below: in a rectangle 100 wide and 40 high the side is
    // 40, starting 30 from the left.
    const int side = std::min(theRect->right - theRect->left, theRect->bottom - theRect->top);
    if (side <= 0)
        return noErr;
    const int left = theRect->left + (theRect->right - theRect->left - side) / 2;
    const int top = theRect->top + (theRect->bottom - theRect->top - side) / 2;
    namespace qd = vardo::qd;
    qd::Placement p;
    // Scaling comes first; the other way round, the offset would be scaled too.
    p.toPort = qd::Then(qd::Scale(double(side) / kIconSize, double(side) / kIconSize), qd::Translate(left, top));
    p.clipped = qd::PortClip(port, &p.clip);
    p.mode = qd::kStraightAlphaMode;
    p.highQuality = side < kIconSize;  // enlarged icons keep their pixels
    qd::Source src{argb.data(), long(kIconSize) * 4, kIconSize, kIconSize, true};
    return qd::Draw(port->pixMap, src, p);
}

Boolean PtInIconRef(const Point* pt, const Rect* theRect, IconAlignmentType, IconServicesUsageFlags,
                    IconRef icon) {
    std::vector<UInt8> argb;
    if (!pt || !theRect || !vardo::hit::IconImage(icon, kTransformNone, &argb))
        return false;
    const int side = std::min(theRect->right - theRect->left, theRect->bottom - theRect->top);
    if (side <= 0)
        return false;
    const int left = theRect->left + (theRect->right - theRect->left - side) / 2;
    const int top = theRect->top + (theRect->bottom - theRect->top - side) / 2;
    const int dx = pt->h - left, dy = pt->v - top;
    if (dx < 0 || dy < 0 || dx >= side || dy >= side)
        return false;
    // The icon pixel the plotted square draws at this point.
    const int x = dx * kIconSize / side, y = dy * kIconSize / side;
    // Any alpha above zero counts as a hit, however faint.
    return argb[size_t(y * kIconSize + x) * 4] != 0;
}
