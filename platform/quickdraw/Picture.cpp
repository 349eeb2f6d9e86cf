// Pictures: a frame and the image behind it. After the 10-byte Picture header comes a
// four-character tag: 'ARGB' then width and height (32-bit each) and rows of width x 4
// bytes (opaque); 'ARGa', the same with straight alpha and two bytes more before the rows,
// which puts them on an 8-byte boundary so they are drawn where they lie; or 'PNGf' then
// the PNG bytes. Recorded pictures keep their pixels as they are ('ARGa'): they are drawn,
// never stored in a file, and a compression would be undone at every drawing.
#include <cstring>
#include <new>
#include <vector>

#include "quickdraw/PNGPixels.h"
#include "quickdraw/PixelDraw.h"
#include "quickdraw/QuickDraw.h"
#include "toolbox/MacErrors.h"
#include "toolbox/MacMemory.h"

namespace qd = vardo::qd;

namespace {

constexpr size_t kHead = sizeof(Picture);
constexpr OSType kPixelsTag = 'ARGB', kAlphaPixelsTag = 'ARGa', kPNGTag = 'PNGf';
constexpr size_t kAlphaRows = kHead + 4 + 8 + 2;

PicHandle NewPicture(const Rect& frame, OSType tag, size_t payload) {
    Handle h = NewHandleClear(Size(kHead + 4 + payload));
    if (!h)
        return nullptr;
    auto pic = reinterpret_cast<PicHandle>(h);
    (*pic)->picSize = SInt16(std::min<size_t>(kHead + 4 + payload, 0x7FFF));
    (*pic)->picFrame = frame;
    std::memcpy(*h + kHead, &tag, 4);
    return pic;
}

struct Image {
    std::vector<UInt8> pixels;  // A, R, G, B rows, straight alpha
    int width = 0;
    int height = 0;
    bool hasAlpha = false;
};

// Pictures larger than this are refused before any pixels are allocated.
constexpr int kMaxSide = 32767;
constexpr long long kMaxPixels = 1LL << 27;

bool PNGSizeWithin(const UInt8* png, size_t size, int* w, int* h) {
    return qd::PNGSize(png, size, w, h) == noErr && *w > 0 && *h > 0 && *w <= kMaxSide &&
           *h <= kMaxSide && (long long)*w * *h <= kMaxPixels;
}

bool DecodePNGImage(const UInt8* png, size_t size, Image* out) {
    if (!PNGSizeWithin(png, size, &out->width, &out->height))
        return false;
    try {
        out->pixels.resize(size_t(out->width) * size_t(out->height) * 4);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return qd::DecodePNG(png, size, out->pixels.data(), long(out->width) * 4, out->width,
                         out->height, &out->hasAlpha) == noErr;
}

// The picture's image: its own rows where it keeps them with alpha, else decoded or copied
// into `decoded`.
bool PictureImage(PicHandle pic, Image* decoded, qd::Source* out) {
    if (!pic || !*pic)
        return false;
    size_t size = size_t(GetHandleSize(reinterpret_cast<Handle>(pic)));
    if (size < kHead + 4)
        return false;
    const UInt8* p = reinterpret_cast<const UInt8*>(*pic) + kHead;
    OSType tag;
    std::memcpy(&tag, p, 4);
    if (tag == kPNGTag) {
        if (!DecodePNGImage(p + 4, size - kHead - 4, decoded))
            return false;
    } else {
        const size_t rows = tag == kAlphaPixelsTag ? kAlphaRows : kHead + 12;
        if ((tag != kPixelsTag && tag != kAlphaPixelsTag) || size < rows)
            return false;
        SInt32 w, h;
        std::memcpy(&w, p + 4, 4);
        std::memcpy(&h, p + 8, 4);
        if (w <= 0 || h <= 0 || size_t(w) * size_t(h) * 4 > size - rows)
            return false;
        const UInt8* pixels = reinterpret_cast<const UInt8*>(*pic) + rows;
        if (tag == kAlphaPixelsTag) {
            *out = qd::Source{pixels, long(w) * 4, w, h, true};
            return true;
        }
        decoded->width = w;
        decoded->height = h;
        decoded->hasAlpha = false;
        decoded->pixels.assign(pixels, pixels + size_t(w) * size_t(h) * 4);
    }
    *out = qd::Source{decoded->pixels.data(), long(decoded->width) * 4, decoded->width, decoded->height,
                      decoded->hasAlpha};
    return true;
}

} // namespace

PicHandle VardoNewPictureFromPixels(const UInt8* argb, long rowBytes, short width, short height) {
    if (!argb || width <= 0 || height <= 0 || rowBytes < long(width) * 4)
        return nullptr;
    size_t row = size_t(width) * 4;
    PicHandle pic = NewPicture(Rect{0, 0, height, width}, kPixelsTag, 8 + row * size_t(height));
    if (!pic)
        return nullptr;
    UInt8* p = reinterpret_cast<UInt8*>(*pic) + kHead + 4;
    SInt32 w = width, h = height;
    std::memcpy(p, &w, 4);
    std::memcpy(p + 4, &h, 4);
    for (int y = 0; y < height; ++y)
        std::memcpy(p + 8 + size_t(y) * row, argb + long(y) * rowBytes, row);
    return pic;
}

PicHandle vardo::qd::NewPictureWithAlpha(const UInt8* argb, long rowBytes, int width, int height) {
    if (!argb || width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide ||
        rowBytes < long(width) * 4)
        return nullptr;
    const size_t row = size_t(width) * 4;
    PicHandle pic = NewPicture(Rect{0, 0, SInt16(height), SInt16(width)}, kAlphaPixelsTag,
                               kAlphaRows - kHead - 4 + row * size_t(height));
    if (!pic)
        return nullptr;
    UInt8* p = reinterpret_cast<UInt8*>(*pic) + kHead + 4;
    const SInt32 w = width, h = height;
    std::memcpy(p, &w, 4);
    std::memcpy(p + 4, &h, 4);
    UInt8* rows = reinterpret_cast<UInt8*>(*pic) + kAlphaRows;
    for (int y = 0; y < height; ++y)
        std::memcpy(rows + size_t(y) * row, argb + long(y) * rowBytes, row);
    return pic;
}

PicHandle VardoNewPictureFromPNG(const UInt8* png, size_t size) {
    int w = 0, h = 0;
    if (!png || !PNGSizeWithin(png, size, &w, &h))
        return nullptr;
    PicHandle pic = NewPicture(Rect{0, 0, SInt16(h), SInt16(w)}, kPNGTag, size);
    if (pic)
        std::memcpy(reinterpret_cast<UInt8*>(*pic) + kHead + 4, png, size);
    return pic;
}

void DrawPicture(PicHandle picture, const Rect* dst) {
    CGrafPtr port = nullptr;
    GetGWorld(&port, nullptr);
    Image decoded;
    qd::Source src;
    if (!port || !dst || dst->right <= dst->left || dst->bottom <= dst->top ||
        !PictureImage(picture, &decoded, &src)) {
        qd::SetQDError(paramErr);
        return;
    }
    qd::Placement p;
    p.toPort = qd::Then(
        qd::Scale(double(dst->right - dst->left) / src.width,
                         double(dst->bottom - dst->top) / src.height),
        qd::Translate(dst->left, dst->top));
    p.clipped = qd::PortClip(port, &p.clip);
    p.mode = src.hasAlpha ? qd::kStraightAlphaMode : qd::kCopyMode;
    p.highQuality = false;
    qd::SetQDError(qd::Draw(port->pixMap, src, p));
}

void KillPicture(PicHandle picture) { DisposeHandle(reinterpret_cast<Handle>(picture)); }

Rect* QDGetPictureBounds(PicHandle picture, Rect* bounds) {
    if (bounds)
        *bounds = picture && *picture ? (*picture)->picFrame : Rect{0, 0, 0, 0};
    return bounds;
}
