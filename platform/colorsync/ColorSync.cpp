// Profiles, colour worlds and bitmap matching over LittleCMS 2.
#include "colorsync/ColorSync.h"
#include "files/FileBridge.h"

#include "toolbox/Endian.h"
#include "toolbox/MacErrors.h"
#include "toolbox/MacMemory.h"

#include <lcms2.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

// A counted reference to one LittleCMS profile. It starts at one for whoever created it, and the
// handle is closed by the CMCloseProfile call that takes the count to zero.
struct OpaqueCMProfileRef {
    std::atomic<int> references{1};
    cmsHPROFILE profile = nullptr;
};

struct OpaqueCMWorldRef {
    std::vector<CMProfileRef> profiles;  // the world's own references
    cmsHTRANSFORM transform = nullptr;   // A,R,G,B 8-bit in and out, alpha copied
};

namespace {

// Zero or less means one thread per core; atomic because matching may read it on one thread while
// another sets it.
std::atomic<int> gMatchThreads{0};

// Takes ownership of the handle. A null handle passes through as a null reference, so callers can
// wrap a failed open directly and test only the result.
CMProfileRef Wrap(cmsHPROFILE h) {
    if (!h)
        return nullptr;
    auto* p = new OpaqueCMProfileRef;
    p->profile = h;
    return p;
}

CMProfileRef NewSRGB() { return Wrap(cmsCreate_sRGBProfile()); }

constexpr size_t kLargestProfile = 64u << 20;

UInt32 BigEndian32(const UInt8* p) { return endian::ReadBE32(p); }

// Profile bytes whose header and tag table lie within them: the module reads tags only when a
// transform asks for them, so a cut profile would open and fail later, or read past its end.
cmsHPROFILE FromBytes(const UInt8* bytes, size_t size) {
    // 132 bytes are the 128-byte header plus the four-byte tag count. The size test must come
    // first, since the reads at 36 and 128 rely on it.
    if (!bytes || size < 132 || size > kLargestProfile || BigEndian32(bytes + 36) != 'acsp')
        return nullptr;
    const UInt32 declared = BigEndian32(bytes);
    const UInt32 tags = BigEndian32(bytes + 128);
    // The lower bound on the declared size keeps the subtraction from wrapping. Each tag entry
    // takes 12 bytes, so a profile declaring 156 bytes can hold at most (156 - 132) / 12 = 2
    // entries.
    if (declared < 132 || declared > size || tags > (declared - 132) / 12)
        return nullptr;
    for (UInt32 i = 0; i < tags; ++i) {
        const UInt8* entry = bytes + 132 + 12 * size_t(i);
        // Widened to 64 bits so that the sum of two large 32-bit values cannot wrap round and pass
        // the check below.
        const UInt64 offset = BigEndian32(entry + 4), length = BigEndian32(entry + 8);
        if (offset + length > declared)
            return nullptr;
    }
    // Only the declared length is handed over, so trailing bytes are ignored. LittleCMS copies the
    // block when opening for reading, which lets FromPath drop its vector and a caller release its
    // handle or pointer afterwards.
    return cmsOpenProfileFromMem(bytes, cmsUInt32Number(declared));
}

// The profile at a path, or none.
cmsHPROFILE FromPath(const char* path) {
    // Never a FIFO or a device in a profile's place: its read would wait or never end.
    std::vector<UInt8> bytes;
    if (!path || !*path || vardo::files::ReadRegularFile(path, kLargestProfile, &bytes) != noErr)
        return nullptr;
    return FromBytes(bytes.data(), bytes.size());
}

CMProfileRef FromFile(const std::string& path) { return Wrap(FromPath(path.c_str())); }

// Row conversions of the 16-bit form: 5-5-5 in a big-endian pixel.
void Unpack16(const UInt8* in, UInt8* out, long width) {
    for (long x = 0; x < width; ++x, in += 2, out += 4) {
        const unsigned v = unsigned(in[0]) << 8 | in[1];
        const unsigned r = (v >> 10) & 31, g = (v >> 5) & 31, b = v & 31;
        out[0] = 0xFF;
        // Repeating the top bits in the low ones spreads five bits over the full range: 31 becomes
        // 255 and 16 becomes 128 | 4 = 132. The pixel's top bit is ignored.
        out[1] = UInt8(r << 3 | r >> 2);
        out[2] = UInt8(g << 3 | g >> 2);
        out[3] = UInt8(b << 3 | b >> 2);
    }
}
void Pack16(const UInt8* in, UInt8* out, long width) {
    // Rounds to the nearest of 32 levels and undoes the widening in Unpack16: 132 gives (4092 +
    // 127) / 255 = 16, and 255 gives 31. Alpha is dropped and the pixel's top bit is left zero.
    auto five = [](UInt8 v) { return (unsigned(v) * 31 + 127) / 255; };
    for (long x = 0; x < width; ++x, in += 4, out += 2) {
        const unsigned v = five(in[1]) << 10 | five(in[2]) << 5 | five(in[3]);
        out[0] = UInt8(v >> 8);
        out[1] = UInt8(v);
    }
}

// Assumes the space is already known to be one of the two supported ones, as anything but ARGB
// counts as two bytes a pixel. Limiting the width to 16 MiB a row before multiplying keeps the
// product small; a negative or short rowBytes fails the last test.
bool Valid(const CMBitmap& b) {
    if (!b.image || b.width <= 0 || b.height <= 0)
        return false;
    const long bytes = b.space == cmARGB32Space ? 4 : 2;
    return b.width <= (1L << 24) / bytes && b.rowBytes >= b.width * bytes;
}

// Matches rows [first, last) of one bitmap into the other.
void MatchRows(cmsHTRANSFORM t, const CMBitmap& in, const CMBitmap& out, long first, long last) {
    const bool direct = in.space == cmARGB32Space && out.space == cmARGB32Space;
    if (direct) {
        cmsDoTransformLineStride(t, in.image + first * in.rowBytes, out.image + first * out.rowBytes,
                                 cmsUInt32Number(in.width), cmsUInt32Number(last - first),
                                 cmsUInt32Number(in.rowBytes), cmsUInt32Number(out.rowBytes), 0, 0);
        return;
    }
    // One-row scratch buffers in ARGB, local to the call so that bands running at the same time
    // share nothing they write to.
    std::vector<UInt8> a(size_t(in.width) * 4), b(size_t(in.width) * 4);
    for (long y = first; y < last; ++y) {
        const UInt8* src = reinterpret_cast<const UInt8*>(in.image + y * in.rowBytes);
        UInt8* dst = reinterpret_cast<UInt8*>(out.image + y * out.rowBytes);
        const UInt8* from = src;
        if (in.space == cmRGB16Space) {
            Unpack16(src, a.data(), in.width);
            from = a.data();
        }
        // An ARGB destination is written straight from the transform; a 16-bit one goes through
        // the scratch row first. A 16-bit bitmap matched in place is therefore fully unpacked
        // before its row is overwritten.
        UInt8* to = out.space == cmARGB32Space ? dst : b.data();
        cmsDoTransform(t, from, to, cmsUInt32Number(in.width));
        if (out.space == cmRGB16Space)
            Pack16(b.data(), dst, in.width);
    }
}

} // namespace

CMError CMOpenProfile(CMProfileRef* profile, const CMProfileLocation* location) {
    if (!profile || !location)
        return paramErr;
    *profile = nullptr;
    cmsHPROFILE h = nullptr;
    switch (location->locType) {
    case cmPathBasedProfile: {
        const char* path = location->u.pathLoc.path;
        // The path must end within its fixed array, otherwise reading it as a C string would run
        // past the field.
        if (!memchr(path, 0, sizeof location->u.pathLoc.path))
            return paramErr;
        h = FromPath(path);
        break;
    }
    case cmHandleBasedProfile: {
        Handle bytes = location->u.handleLoc.h;
        if (!bytes || !*bytes)
            return paramErr;
        h = FromBytes(reinterpret_cast<const UInt8*>(*bytes), size_t(GetHandleSize(bytes)));
        break;
    }
    case cmPtrBasedProfile:
        if (!location->u.ptrLoc.p)
            return paramErr;
        h = FromBytes(reinterpret_cast<const UInt8*>(location->u.ptrLoc.p), location->u.ptrLoc.size);
        break;
    default:
        return paramErr;
    }
    if (!h)
        return cmProfileError;
    *profile = Wrap(h);
    return noErr;
}

CMError CMCloneProfileRef(CMProfileRef profile) {
    if (!profile)
        return paramErr;
    // Relaxed order is enough here because the caller already holds a reference, so the count
    // cannot reach zero meanwhile.
    profile->references.fetch_add(1, std::memory_order_relaxed);
    return noErr;
}

CMError CMCloseProfile(CMProfileRef profile) {
    if (!profile)
        return paramErr;
    // Acquire-release order makes every other holder's earlier use of the profile visible before
    // the last one destroys it.
    if (profile->references.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        cmsCloseProfile(profile->profile);
        delete profile;
    }
    return noErr;
}

CMError CMGetDefaultProfileBySpace(OSType dataColorSpace, CMProfileRef* profile) {
    if (!profile)
        return paramErr;
    *profile = nullptr;
    if (dataColorSpace != cmSRGBData && dataColorSpace != cmRGBData)
        return cmProfileNotFound;
    *profile = NewSRGB();
    return *profile ? CMError(noErr) : CMError(cmMethodError);
}

CMError CMGetDefaultProfileByUse(OSType use, CMProfileRef* profile) {
    if (!profile)
        return paramErr;
    *profile = nullptr;
    // Output and proof uses fall through with a null result and get sRGB below, as does a display
    // whose profile path is empty or cannot be opened.
    if (use == cmDisplayUse)
        *profile = FromFile(vardo::colorsync::DisplayProfilePath());
    else if (use != cmOutputUse && use != cmProofUse)
        return cmProfileNotFound;
    if (!*profile)
        *profile = NewSRGB();
    return *profile ? CMError(noErr) : CMError(cmMethodError);
}

CMError NCWConcatColorWorld(CMWorldRef* world, NCMConcatProfileSet* set, void*, void*) {
    if (!world)
        return paramErr;
    *world = nullptr;
    if (!set || set->profileCount == 0 || set->profileCount > 255)
        return paramErr;
    std::vector<cmsHPROFILE> handles;
    std::vector<cmsUInt32Number> intents;
    std::vector<cmsBool> compensation;
    std::vector<cmsFloat64Number> adaptation;
    for (UInt32 i = 0; i < set->profileCount; ++i) {
        const NCMConcatProfileSpec& spec = set->profileSpecs[i];
        if (!spec.profile || spec.renderingIntent > 3)
            return paramErr;
        // The handles are borrowed at this stage, so the early returns in this loop have nothing
        // to release.
        handles.push_back(spec.profile->profile);
        intents.push_back(spec.renderingIntent);
        compensation.push_back(false);
        adaptation.push_back(1.0);
    }
    // The alpha byte rides along; no one-pixel cache, so bands of one bitmap can run at once.
    cmsHTRANSFORM t = cmsCreateExtendedTransform(
        nullptr, cmsUInt32Number(handles.size()), handles.data(), compensation.data(), intents.data(),
        adaptation.data(), nullptr, 0, TYPE_ARGB_8, TYPE_ARGB_8, cmsFLAGS_COPY_ALPHA | cmsFLAGS_NOCACHE);
    if (!t)
        return cmCantConcatenateError;
    auto* w = new OpaqueCMWorldRef;
    w->transform = t;
    for (UInt32 i = 0; i < set->profileCount; ++i) {
        // The world takes a reference for each entry, so the caller may close its own at once. A
        // profile listed twice is counted twice, and CWDisposeColorWorld gives back the same
        // number.
        CMCloneProfileRef(set->profileSpecs[i].profile);
        w->profiles.push_back(set->profileSpecs[i].profile);
    }
    *world = w;
    return noErr;
}

void CWDisposeColorWorld(CMWorldRef world) {
    if (!world)
        return;
    cmsDeleteTransform(world->transform);
    for (CMProfileRef p : world->profiles)
        CMCloseProfile(p);
    delete world;
}

CMError CWMatchBitmap(CMWorldRef world, CMBitmap* bitmap, void*, void*, CMBitmap* matched) {
    if (!world || !bitmap)
        return paramErr;
    const CMBitmap& in = *bitmap;
    // Without a destination the bitmap is matched in place.
    const CMBitmap& out = matched ? *matched : *bitmap;
    for (const CMBitmap* b : {&in, &out})
        if (b->space != cmARGB32Space && b->space != cmRGB16Space)
            return cmUnsupportedDataType;
    if (!Valid(in) || !Valid(out) || out.width != in.width || out.height != in.height)
        return paramErr;
    // Bands of whole rows, one per core, for pictures worth it.
    int threads = gMatchThreads.load();
    if (threads <= 0)
        threads = int(std::max(1u, std::thread::hardware_concurrency()));
    // Below 131072 pixels a single thread is used, even when a thread count has been set.
    if (in.width * in.height < 128 * 1024)
        threads = 1;
    // No more threads than rows, which also keeps the band height at one or more.
    threads = int(std::min<long>(threads, in.height));
    // Rounded up so the bands cover every row: 10 rows on 4 threads give bands of 3, 3, 3 and 1.
    const long band = (in.height + threads - 1) / threads;
    std::vector<std::thread> workers;
    for (int i = 1; i < threads; ++i) {
        const long first = i * band, last = std::min(in.height, first + band);
        // Rounding up can use up the rows early. With 9 rows on 8 threads a band is 2 rows, so the
        // sixth would start at row 10 and is skipped.
        if (first >= last)
            continue;
        try {
            workers.emplace_back(MatchRows, world->transform, std::cref(in), std::cref(out), first, last);
        } catch (...) {  // no thread to be had: this one does the band
            MatchRows(world->transform, in, out, first, last);
        }
    }
    // The calling thread does the first band itself, which is why the loop above starts at one.
    MatchRows(world->transform, in, out, 0, std::min(in.height, band));
    // The workers hold references to the bitmaps and use the world's transform, so all must finish
    // before returning.
    for (std::thread& t : workers)
        t.join();
    return noErr;
}

void vardo::colorsync::SetMatchThreadsForTesting(int threads) { gMatchThreads = threads; }
