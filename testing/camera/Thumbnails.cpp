/*
 * Gets a small preview and the pixel size out of JPEG data. JpegThumbnail first tries the
 * thumbnail embedded in the Exif block, which ExifThumbnail reaches through the segments and two
 * TIFF directories; without one it decodes the picture, shrinks it and compresses it again.
 * JpegHeaders collects the segments ahead of the picture data from a file. The functions share no
 * state, and failure shows as empty bytes or false.
 */
#include "testing/camera/SimCamera.h"

#include <turbojpeg.h>

#include <algorithm>

namespace simcam {

namespace {

constexpr int kThumbWidth = 160;
constexpr int kThumbHeight = 120;

uint16_t Get16(const uint8_t* p, bool little) { return little ? uint16_t(p[0] | p[1] << 8) : uint16_t(p[0] << 8 | p[1]); }

uint32_t Get32(const uint8_t* p, bool little) {
    return little ? uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24
                  : uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// The TIFF block of the first APP1 "Exif" segment, empty when there is none.
std::span<const uint8_t> ExifTiff(std::span<const uint8_t> jpeg) {
    if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8)
        return {};
    size_t pos = 2;
    while (pos + 4 <= jpeg.size() && jpeg[pos] == 0xFF) {
        uint8_t marker = jpeg[pos + 1];
        if (marker == 0xDA || marker == 0xD9)
            break;
        // The length is big-endian and counts its own two bytes but not the marker: FF E0 00 10 at
        // position 2 has a 14-byte body, and the next segment starts at 2 + 2 + 16 = 20.
        size_t length = size_t(jpeg[pos + 2]) << 8 | jpeg[pos + 3];
        if (length < 2 || pos + 2 + length > jpeg.size())
            break;
        std::span<const uint8_t> body = jpeg.subspan(pos + 4, length - 2);
        static const uint8_t kExif[6] = {'E', 'x', 'i', 'f', 0, 0};
        if (marker == 0xE1 && body.size() > 6 && std::equal(kExif, kExif + 6, body.begin()))
            return body.subspan(6);
        pos += 2 + length;
    }
    return {};
}

// Past this many bytes of segments the headers are taken to have no end.
constexpr uint64_t kMaxJpegHeaders = 1 << 20;

} // namespace

Bytes JpegHeaders(const FileReader& file) {
    Bytes headers = file.Read(0, 2);
    if (headers.size() < 2 || headers[0] != 0xFF || headers[1] != 0xD8)
        return {};
    while (headers.size() < kMaxJpegHeaders) {
        // Segments are appended without gaps, so the size of headers is also the file offset of
        // the next one. A cut or malformed segment ends the loop, and the whole segments before it
        // are still returned.
        Bytes head = file.Read(headers.size(), 4);
        if (head.size() < 4 || head[0] != 0xFF || head[1] == 0xD9)
            break;
        size_t length = size_t(head[2]) << 8 | head[3];
        if (length < 2 || headers.size() + 2 + length > kMaxJpegHeaders)
            break;
        Bytes body = file.Read(headers.size() + 4, length - 2);
        if (body.size() < length - 2)
            break;
        headers.insert(headers.end(), head.begin(), head.end());
        headers.insert(headers.end(), body.begin(), body.end());
        // The start-of-scan header itself is kept; the compressed data behind it has no segment
        // lengths to follow.
        if (head[1] == 0xDA)
            break;
    }
    return headers;
}

Bytes ExifThumbnail(std::span<const uint8_t> jpeg) {
    std::span<const uint8_t> tiff = ExifTiff(jpeg);
    if (tiff.size() < 8)
        return {};
    bool little;
    if (tiff[0] == 'I' && tiff[1] == 'I')
        little = true;
    else if (tiff[0] == 'M' && tiff[1] == 'M')
        little = false;
    else
        return {};
    // IFD0, then the offset of IFD1 after its entries.
    uint64_t ifd0 = Get32(&tiff[4], little);
    if (ifd0 + 2 > tiff.size())
        return {};
    uint64_t count0 = Get16(&tiff[ifd0], little);
    // Entries take 12 bytes each: with IFD0 at 8 and 10 entries the link to IFD1 is at 8 + 2 + 120
    // = 130. The 64-bit sums keep large 32-bit offsets from wrapping past the bounds checks.
    uint64_t next = ifd0 + 2 + 12 * count0;
    if (next + 4 > tiff.size())
        return {};
    uint64_t ifd1 = Get32(&tiff[next], little);
    if (ifd1 == 0 || ifd1 + 2 > tiff.size())
        return {};
    uint64_t count1 = Get16(&tiff[ifd1], little);
    uint64_t offset = 0, length = 0;
    for (uint64_t i = 0; i < count1; ++i) {
        uint64_t e = ifd1 + 2 + 12 * i;
        if (e + 12 > tiff.size())
            return {};
        uint16_t tag = Get16(&tiff[e], little);
        uint16_t type = Get16(&tiff[e + 2], little);
        // A SHORT fills only the first two bytes of the value field, so reading four would give a
        // wrong number in big-endian data.
        uint32_t value = type == 3 ? Get16(&tiff[e + 8], little) : Get32(&tiff[e + 8], little);
        if (tag == 0x0201)
            offset = value;
        else if (tag == 0x0202)
            length = value;
    }
    // A missing length tag leaves 0 and fails here; a missing offset points at the byte-order
    // letters, which are not FF D8. The range test must come before the two byte reads.
    if (length < 4 || offset + length > tiff.size() || tiff[offset] != 0xFF || tiff[offset + 1] != 0xD8)
        return {};
    return Bytes(tiff.begin() + offset, tiff.begin() + offset + length);
}

bool JpegSize(std::span<const uint8_t> jpeg, uint32_t* width, uint32_t* height) {
    *width = *height = 0;
    if (jpeg.empty())
        return false;
    tjhandle tj = tjInitDecompress();
    if (!tj)
        return false;
    int w = 0, h = 0, sub = 0, colorspace = 0;
    bool ok = tjDecompressHeader3(tj, jpeg.data(), (unsigned long)jpeg.size(), &w, &h, &sub, &colorspace) == 0;
    tjDestroy(tj);
    if (ok) {
        *width = uint32_t(w);
        *height = uint32_t(h);
    }
    return ok;
}

Bytes JpegThumbnail(std::span<const uint8_t> jpeg) {
    Bytes exif = ExifThumbnail(jpeg);
    if (!exif.empty())
        return exif;
    uint32_t w = 0, h = 0;
    if (!JpegSize(jpeg, &w, &h) || w == 0 || h == 0)
        return {};
    // Decode at the largest libjpeg scale that fits, then shrink the rest with nearest pixels.
    int count = 0;
    tjscalingfactor* factors = tjGetScalingFactors(&count);
    int dw = int(w), dh = int(h);
    for (int i = 0; i < count; ++i) {
        int sw = TJSCALED(int(w), factors[i]);
        int sh = TJSCALED(int(h), factors[i]);
        // Narrows down to the smallest decoded size that still covers 160x120, or the picture's
        // own side where that is shorter. 5120x3840 ends at 1/8, which is 640x480; the remaining
        // factor is then 0.25.
        if (sw <= dw && sh <= dh && sw >= std::min(int(w), kThumbWidth) && sh >= std::min(int(h), kThumbHeight)) {
            dw = sw;
            dh = sh;
        }
    }
    tjhandle dec = tjInitDecompress();
    if (!dec)
        return {};
    std::vector<uint8_t> pixels(size_t(dw) * size_t(dh) * 3);
    bool ok = tjDecompress2(dec, jpeg.data(), (unsigned long)jpeg.size(), pixels.data(), dw, 0, dh, TJPF_RGB, 0) == 0;
    tjDestroy(dec);
    if (!ok)
        return {};
    // The cap of 1.0 keeps small pictures from being enlarged, and the floor of one pixel below
    // keeps very long, narrow ones from losing a side.
    double scale = std::min({1.0, double(kThumbWidth) / dw, double(kThumbHeight) / dh});
    int tw = std::max(1, int(dw * scale)), th = std::max(1, int(dh * scale));
    std::vector<uint8_t> thumb(size_t(tw) * size_t(th) * 3);
    for (int y = 0; y < th; ++y) {
        int sy = std::min(dh - 1, int(y / scale));
        for (int x = 0; x < tw; ++x) {
            int sx = std::min(dw - 1, int(x / scale));
            std::copy_n(&pixels[(size_t(sy) * dw + sx) * 3], 3, &thumb[(size_t(y) * tw + x) * 3]);
        }
    }
    tjhandle enc = tjInitCompress();
    if (!enc)
        return {};
    // Starting from null makes tjCompress2 allocate the buffer, so it has to be copied into result
    // before tjFree releases it.
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    ok = tjCompress2(enc, thumb.data(), tw, 0, th, TJPF_RGB, &out, &outSize, TJSAMP_420, 80, 0) == 0;
    Bytes result;
    if (ok)
        result.assign(out, out + outSize);
    tjFree(out);
    tjDestroy(enc);
    return result;
}

} // namespace simcam
