// Pictures: a frame and the image behind it. After the 10-byte Picture header comes a
// four-character tag: 'ARGB' then width and height (32-bit each) and rows of width x 4
// bytes, or 'PNGf' then the PNG bytes.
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
constexpr OSType kPixelsTag = 'ARGB', kPNGTag = 'PNGf';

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

// The picture's image, decoded.
bool PictureImage(PicHandle pic, Image* out) {
    if (!pic || !*pic)
        return false;
    size_t size = size_t(GetHandleSize(reinterpret_cast<Handle>(pic)));
    if (size < kHead + 4)
        return false;
    const UInt8* p = reinterpret_cast<const UInt8*>(*pic) + kHead;
    OSType tag;
    std::memcpy(&tag, p, 4);
    if (tag == kPNGTag)
        return DecodePNGImage(p + 4, size - kHead - 4, out);
    if (tag != kPixelsTag || size < kHead + 12)
        return false;
    SInt32 w, h;
    std::memcpy(&w, p + 4, 4);
    std::memcpy(&h, p + 8, 4);
    if (w <= 0 || h <= 0 || size_t(w) * size_t(h) * 4 > size - kHead - 12)
        return false;
    out->width = w;
    out->height = h;
    out->hasAlpha = false;
    out->pixels.assign(p + 12, p + 12 + size_t(w) * size_t(h) * 4);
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
    Image image;
    if (!port || !dst || dst->right <= dst->left || dst->bottom <= dst->top ||
        !PictureImage(picture, &image)) {
        qd::SetQDError(paramErr);
        return;
    }
    qd::Placement p;
    p.toPort = qd::Then(
        qd::Scale(double(dst->right - dst->left) / image.width,
                         double(dst->bottom - dst->top) / image.height),
        qd::Translate(dst->left, dst->top));
    p.clipped = qd::PortClip(port, &p.clip);
    p.mode = image.hasAlpha ? qd::kStraightAlphaMode : qd::kCopyMode;
    p.highQuality = false;
    qd::Source src{image.pixels.data(), long(image.width) * 4, image.width, image.height,
                          image.hasAlpha};
    qd::SetQDError(qd::Draw(port->pixMap, src, p));
}

void KillPicture(PicHandle picture) { DisposeHandle(reinterpret_cast<Handle>(picture)); }

Rect* QDGetPictureBounds(PicHandle picture, Rect* bounds) {
    if (bounds)
        *bounds = picture && *picture ? (*picture)->picFrame : Rect{0, 0, 0, 0};
    return bounds;
}
