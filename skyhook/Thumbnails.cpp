// File thumbnails: the camera's own thumbnail of the object or, for a JPEG without one, the
// whole image, scaled into 128 x 128 and handed over as RGB rows.
#include "skyhook/CPTPIPHandler.h"

#include "lookout/Common/MyLog.h"

#include <turbojpeg.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// What a camera's word may make the module take for one thumbnail: its own thumbnail, a whole
// JPEG to draw one from, and the pixels that JPEG decodes to.
constexpr UInt32 kMaxThumbnailBytes = 4u << 20;
constexpr UInt32 kMaxDrawnFileBytes = 64u << 20;
constexpr UInt64 kMaxDecodedPixels = 16u << 20;

} // namespace

OSErr CPTPIPHandler::ThumbnailSource(const PrivateInfo& info, std::vector<UInt8>* source)
{
    if (info.thumbnailSize != 0) {
        if (info.thumbnailSize > kMaxThumbnailBytes) {
            MyLog(CFSTR("  ERROR: thumbnail of %u bytes refused"), unsigned(info.thumbnailSize));
            return -50;
        }
        try {
            return GetThumb(info.objectHandle, source, info.thumbnailSize);
        } catch (const std::bad_alloc&) {
            return memFullErr;
        }
    }
    const std::string& name = info.fileName;
    if (name.size() < 3 || name.compare(name.size() - 3, 3, "JPG") != 0)
        return 1;  // nothing to draw from
    if (info.fileSize > kMaxDrawnFileBytes) {
        MyLog(CFSTR("  ERROR: no thumbnail drawn from %u bytes"), unsigned(info.fileSize));
        return -50;
    }
    try {
        UInt16 response = kPTPIPResponseOK;
        OSErr err = FillCache(info, &response);
        if (err != 0)
            return err;
        if (m_cache.size() < info.fileSize) {
            // Fewer bytes than the object info said: no whole picture.
            MyLog(CFSTR("  ERROR: offset+reqSize(%ld) > fileSize(%ld)"), long(info.fileSize), long(m_cache.size()));
            m_cachedHandle.reset();
            std::vector<UInt8>().swap(m_cache);
            return -50;
        }
        source->assign(m_cache.begin(), m_cache.begin() + info.fileSize);
        if (response != kPTPIPResponseOK) {
            std::vector<UInt8>().swap(m_cache);
            return OSErr(response);
        }
        return 0;
    } catch (const std::bad_alloc&) {
        return memFullErr;
    }
}

OSErr CPTPIPHandler::DrawThumbnail(const std::vector<UInt8>& source, UInt32* width, UInt32* height,
    std::vector<UInt8>* pixels)
{
    tjhandle tj = tjInitDecompress();
    if (!tj)
        return memFullErr;
    int w = 0, h = 0, sub = 0, space = 0;
    if (tjDecompressHeader3(tj, source.data(), source.size(), &w, &h, &sub, &space) != 0 || w <= 0 || h <= 0) {
        tjDestroy(tj);
        return -50;
    }
    // The header's dimensions are the file's word: a picture too large to decode whole is
    // decoded at the largest scale that stays within bounds and still fills the box, and one too
    // large even at the smallest scale is refused before anything is allocated.
    if (UInt64(w) * UInt64(h) > kMaxDecodedPixels) {
        int count = 0;
        tjscalingfactor* factors = tjGetScalingFactors(&count);
        int bestW = 0, bestH = 0;
        for (int i = 0; factors && i < count; ++i) {
            if (factors[i].num >= factors[i].denom)
                continue;
            int sw = TJSCALED(w, factors[i]), sh = TJSCALED(h, factors[i]);
            if (UInt64(sw) * UInt64(sh) <= kMaxDecodedPixels && UInt64(sw) * UInt64(sh) > UInt64(bestW) * UInt64(bestH)
                && std::max(sw, sh) >= std::min(std::max(w, h), 128)) {
                bestW = sw;
                bestH = sh;
            }
        }
        if (bestW <= 0 || bestH <= 0) {
            MyLog(CFSTR("  ERROR: a picture of %d x %d is not drawn"), w, h);
            tjDestroy(tj);
            return -50;
        }
        w = bestW;
        h = bestH;
    }
    std::vector<UInt8> rgb;
    try {
        rgb.resize(size_t(w) * size_t(h) * 3);
    } catch (const std::bad_alloc&) {
        tjDestroy(tj);
        return memFullErr;
    }
    int rc = tjDecompress2(tj, source.data(), source.size(), rgb.data(), w, 0, h, TJPF_RGB, 0);
    tjDestroy(tj);
    if (rc != 0)
        return -50;
    // Into a box of 128 x 128, never enlarged, in single precision truncated as the clients expect.
    UInt32 tw, th;
    if (w > h) {
        tw = UInt32(std::min(w, 128));
        th = UInt32(float(tw) / float(w) * float(h));
    } else {
        th = UInt32(std::min(h, 128));
        tw = UInt32(float(th) / float(h) * float(w));
    }
    tw = std::max<UInt32>(tw, 1);
    th = std::max<UInt32>(th, 1);
    pixels->resize(size_t(tw) * th * 3);
    for (UInt32 y = 0; y < th; ++y) {
        size_t sy = size_t(y) * size_t(h) / th;
        for (UInt32 x = 0; x < tw; ++x) {
            size_t sx = size_t(x) * size_t(w) / tw;
            memcpy(pixels->data() + (size_t(y) * tw + x) * 3, rgb.data() + (sy * size_t(w) + sx) * 3, 3);
        }
    }
    *width = tw;
    *height = th;
    return 0;
}

OSErr CPTPIPHandler::GetImageThumbnail(const PrivateInfo& info, UInt8* buffer, UInt32* length)
{
    if (!buffer || !length || *length < kICDFileThumbnailSize)
        return -50;
    std::vector<UInt8> source;
    OSErr err = ThumbnailSource(info, &source);
    if (err == 1) {
        // Nothing to draw from (a movie without a camera thumbnail): an error, as for a sound
        // file, never an empty picture reported as one.
        *length = 0;
        return -50;
    }
    if (err != 0) {
        *length = 0;
        return err;
    }
    UInt32 tw = 0, th = 0;
    std::vector<UInt8> pixels;
    if ((err = DrawThumbnail(source, &tw, &th, &pixels)) != 0) {
        *length = 0;
        return err;
    }
    UInt32 dataSize = tw * th * 3;
    if (*length < dataSize + 12) {
        MyLog(CFSTR("  ERROR: buffer < thumbnail  %ld < %ld  [%ld*%ld]"), long(*length), long(dataSize + 12), long(tw),
            long(th));
        *length = 0;
        return -50;
    }
    auto* t = reinterpret_cast<ICAThumbnail*>(buffer);
    t->width = tw;
    t->height = th;
    t->dataSize = dataSize;
    memcpy(buffer + 12, pixels.data(), dataSize);
    *length = kICDFileThumbnailSize;
    return 0;
}

namespace {

void Put16(std::vector<UInt8>& v, UInt16 x)
{
    v.push_back(UInt8(x));
    v.push_back(UInt8(x >> 8));
}
void Put32(std::vector<UInt8>& v, UInt32 x)
{
    for (int i = 0; i < 4; ++i)
        v.push_back(UInt8(x >> (8 * i)));
}

// A baseline TIFF: little-endian, one uncompressed strip of 8-bit RGB.
std::vector<UInt8> EncodeTiff(UInt32 width, UInt32 height, const std::vector<UInt8>& rgb)
{
    const UInt16 kEntries = 10;
    const UInt32 ifdEnd = 8 + 2 + kEntries * 12 + 4;
    const UInt32 bitsAt = ifdEnd, pixelsAt = ifdEnd + 6;
    std::vector<UInt8> t = {'I', 'I', 42, 0};
    Put32(t, 8);
    Put16(t, kEntries);
    auto entry = [&](UInt16 tag, UInt16 type, UInt32 count, UInt32 value) {
        Put16(t, tag);
        Put16(t, type);
        Put32(t, count);
        Put32(t, value);  // a SHORT sits in the low half, as little-endian puts it
    };
    entry(256, 4, 1, width);                          // ImageWidth
    entry(257, 4, 1, height);                         // ImageLength
    entry(258, 3, 3, bitsAt);                         // BitsPerSample 8, 8, 8
    entry(259, 3, 1, 1);                              // no compression
    entry(262, 3, 1, 2);                              // RGB
    entry(273, 4, 1, pixelsAt);                       // StripOffsets
    entry(277, 3, 1, 3);                              // SamplesPerPixel
    entry(278, 4, 1, height);                         // RowsPerStrip
    entry(279, 4, 1, UInt32(rgb.size()));             // StripByteCounts
    entry(284, 3, 1, 1);                              // chunky
    Put32(t, 0);                                      // no next IFD
    for (int i = 0; i < 3; ++i)
        Put16(t, 8);
    t.insert(t.end(), rgb.begin(), rgb.end());
    return t;
}

} // namespace

OSErr CPTPIPHandler::GetExportedThumbnail(const PrivateInfo& info, OSType type, UInt8* buffer, UInt32* length)
{
    if (!buffer || !length)
        return -50;
    UInt32 room = *length;
    *length = 0;
    std::vector<UInt8> source;
    OSErr err = ThumbnailSource(info, &source);
    if (err == 1)
        return -50;  // nothing to draw from: no data, and an error that says so
    if (err != 0)
        return err;
    // The camera's own JPEG thumbnail goes as it is when it fits.
    if (type == kICAThumbnailJPEG && info.thumbnailSize != 0 && source.size() <= room) {
        memcpy(buffer, source.data(), source.size());
        *length = UInt32(source.size());
        return 0;
    }
    UInt32 tw = 0, th = 0;
    std::vector<UInt8> pixels;
    if ((err = DrawThumbnail(source, &tw, &th, &pixels)) != 0)
        return err;
    std::vector<UInt8> exported;
    if (type == kICAThumbnailTIFF) {
        exported = EncodeTiff(tw, th, pixels);
    } else {
        tjhandle tj = tjInitCompress();
        if (!tj)
            return memFullErr;
        unsigned char* jpeg = nullptr;
        unsigned long size = 0;
        int rc = tjCompress2(tj, pixels.data(), int(tw), 0, int(th), TJPF_RGB, &jpeg, &size, TJSAMP_420, 90, 0);
        if (rc == 0)
            exported.assign(jpeg, jpeg + size);
        tjFree(jpeg);
        tjDestroy(tj);
        if (rc != 0)
            return -50;
    }
    if (exported.size() > room) {
        // Nothing fits: an error, never an empty success.
        MyLog(CFSTR("nBufferSize(%u) < dataSize(%u)"), unsigned(room), unsigned(exported.size()));
        return -50;
    }
    memcpy(buffer, exported.data(), exported.size());
    *length = UInt32(exported.size());
    return 0;
}
