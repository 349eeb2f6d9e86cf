// File thumbnails: the camera's own thumbnail of the object or, for a JPEG without one, the
// whole image, scaled into 128 x 128 and handed over as RGB rows.
#include "CPTPIPHandler.h"

#include "Common/MyLog.h"

#include <turbojpeg.h>

#include <cstring>

OSErr CPTPIPHandler::ThumbnailSource(const PrivateInfo& info, std::vector<UInt8>* source)
{
    if (info.thumbnailSize != 0) {
        try {
            source->resize(info.thumbnailSize);
        } catch (const std::bad_alloc&) {
            return -108;
        }
        UInt32 got = 0;
        OSErr err = GetThumb(info.objectHandle, source->data(), info.thumbnailSize, &got);
        source->resize(got);
        return err;
    }
    const std::string& name = info.fileName;
    if (name.size() < 3 || name.compare(name.size() - 3, 3, "JPG") != 0)
        return 1;  // nothing to draw from
    try {
        source->resize(info.fileSize);
    } catch (const std::bad_alloc&) {
        return -108;
    }
    UInt32 got = 0;
    OSErr err = ReadWholeObject(info, 0, info.fileSize, source->data(), &got);
    source->resize(got);
    return err;
}

OSErr CPTPIPHandler::GetImageThumbnail(const PrivateInfo& info, UInt8* buffer, UInt32* length)
{
    if (!buffer || !length || *length < kICDFileThumbnailSize)
        return -50;
    std::vector<UInt8> source;
    OSErr err = ThumbnailSource(info, &source);
    if (err == 1)
        return 0;
    if (err != 0)
        return err;
    tjhandle tj = tjInitDecompress();
    if (!tj)
        return -108;
    int w = 0, h = 0, sub = 0, space = 0;
    if (tjDecompressHeader3(tj, source.data(), source.size(), &w, &h, &sub, &space) != 0 || w <= 0 || h <= 0) {
        tjDestroy(tj);
        *length = 0;
        return -50;
    }
    std::vector<UInt8> rgb(size_t(w) * size_t(h) * 3);
    int rc = tjDecompress2(tj, source.data(), source.size(), rgb.data(), w, 0, h, TJPF_RGB, 0);
    tjDestroy(tj);
    if (rc != 0) {
        *length = 0;
        return -50;
    }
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
    UInt8* out = buffer + 12;
    for (UInt32 y = 0; y < th; ++y) {
        size_t sy = size_t(y) * size_t(h) / th;
        for (UInt32 x = 0; x < tw; ++x) {
            size_t sx = size_t(x) * size_t(w) / tw;
            memcpy(out + (size_t(y) * tw + x) * 3, rgb.data() + (sy * size_t(w) + sx) * 3, 3);
        }
    }
    *length = kICDFileThumbnailSize;
    return 0;
}
