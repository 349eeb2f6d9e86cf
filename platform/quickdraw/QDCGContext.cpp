/*
 * Draws 32-bit images into memory bitmaps through a transform, with reference-counted objects in
 * the style of Core Graphics. An image takes its pixels from a retained provider or from its own
 * vector. Drawing turns them into straight A,R,G,B rows, joins the image's rectangle, the
 * context's matrix and a final flip into one affine map, and hands that to the pixel drawing
 * layer. A context writes either to memory it allocated or to a caller's or port's pixels, which
 * must outlive it. The counts are atomic, but matrix and pixels have no lock.
 */
#include "quickdraw/QDCGContext.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "quickdraw/PixelDraw.h"
#include "toolbox/MacErrors.h"

namespace qd = vardo::qd;

using qd::Affine;

// Carries nothing but its count: image and context creation ignore the colour space argument, so
// null will do there.
struct CGColorSpace {
    std::atomic<int> refs{1};
};

// Borrows the bytes at data; the release callback may be null, and then nobody is told when the
// last reference goes.
struct CGDataProvider {
    std::atomic<int> refs{1};
    void* info;
    const UInt8* data;
    size_t size;
    CGDataProviderReleaseDataCallback release;
};

// Pixels come from owned when it is filled, else from provider, on which the image holds one
// reference.
struct CGImage {
    std::atomic<int> refs{1};
    size_t width, height, bytesPerRow;
    CGBitmapInfo info;
    CGDataProviderRef provider;
    std::vector<UInt8> owned;  // pixels of images made by the layer itself
};

struct CGContext {
    std::atomic<int> refs{1};
    UInt8* data;
    size_t width, height, bytesPerRow;
    CGBitmapInfo info;
    // Decides whether the last release frees data; it is false for a port's or caller's pixels.
    bool ownsData;
    Affine ctm;  // user space to device space (y up)
};

namespace {

// An unspecified byte order counts as big-endian, so pixels lie in memory as A,R,G,B or X,R,G,B.
bool AlphaFirstBig(CGBitmapInfo info) {
    CGBitmapInfo order = info & kCGBitmapByteOrderMask;
    CGBitmapInfo alpha = info & kCGBitmapAlphaInfoMask;
    return (order == kCGBitmapByteOrderDefault || order == kCGBitmapByteOrder32Big) &&
           (alpha == kCGImageAlphaFirst || alpha == kCGImageAlphaNoneSkipFirst ||
            alpha == kCGImageAlphaPremultipliedFirst);
}

const UInt8* ImagePixels(CGImageRef image) {
    if (!image->owned.empty())
        return image->owned.data();
    return image->provider ? image->provider->data : nullptr;
}

// The image as straight A,R,G,B rows: the image's own bytes when they already are, a
// converted copy in 'scratch' otherwise.
qd::Source Normalised(CGImageRef image, std::vector<UInt8>& scratch) {
    const UInt8* px = ImagePixels(image);
    const CGBitmapInfo alpha = image->info & kCGBitmapAlphaInfoMask;
    const bool little = (image->info & kCGBitmapByteOrderMask) == kCGBitmapByteOrder32Little;
    const bool hasAlpha = alpha != kCGImageAlphaNoneSkipFirst && alpha != kCGImageAlphaNoneSkipLast &&
                          alpha != kCGImageAlphaNone;
    const bool premultiplied =
        alpha == kCGImageAlphaPremultipliedFirst || alpha == kCGImageAlphaPremultipliedLast;
    const int w = int(image->width), h = int(image->height);
    // qd::Draw refuses row lengths that are not a multiple of 4, so such images go through the
    // copy below even when their byte order already fits.
    if (AlphaFirstBig(image->info) && !premultiplied && (image->bytesPerRow & 3) == 0)
        return qd::Source{px, long(image->bytesPerRow), w, h, hasAlpha};

    // Byte positions of A, R, G, B within a pixel.
    const bool first = alpha == kCGImageAlphaFirst || alpha == kCGImageAlphaNoneSkipFirst ||
                       alpha == kCGImageAlphaPremultipliedFirst;
    int pos[4] = {0, 1, 2, 3};  // alpha first, big-endian
    if (!first)
        pos[0] = 3, pos[1] = 0, pos[2] = 1, pos[3] = 2;
    // Little-endian order reverses the four bytes. Alpha last gives positions 3,0,1,2 for A,R,G,B,
    // which become 0,3,2,1: the bytes lie as A,B,G,R.
    if (little)
        for (int& p : pos)
            p = 3 - p;
    scratch.resize(size_t(w) * size_t(h) * 4);
    for (int y = 0; y < h; ++y) {
        const UInt8* in = px + size_t(y) * image->bytesPerRow;
        UInt8* o = scratch.data() + size_t(y) * size_t(w) * 4;
        for (int x = 0; x < w; ++x, in += 4, o += 4) {
            unsigned a = hasAlpha ? in[pos[0]] : 0xFF;
            o[0] = UInt8(a);
            for (int c = 1; c < 4; ++c) {
                unsigned v = in[pos[c]];
                // Divides alpha back out with rounding, since drawing multiplies by it again: a =
                // 128, v = 64 gives (16320 + 64) / 128 = 128. The clamp catches colours larger
                // than their alpha; alpha 0 must be skipped to avoid dividing by zero.
                if (premultiplied && a != 0 && a != 255)
                    v = std::min(255u, (v * 255 + a / 2) / a);
                o[c] = UInt8(v);
            }
        }
    }
    return qd::Source{scratch.data(), long(w) * 4, w, h, hasAlpha};
}

// True for 0, 1 and -1 within a tiny tolerance, the matrix entries of unscaled quarter turns and
// mirrorings.
bool Unit(double v) { return std::fabs(v) < 1e-9 || std::fabs(std::fabs(v) - 1) < 1e-9; }

} // namespace

CGColorSpaceRef CGColorSpaceCreateDeviceRGB() { return new CGColorSpace; }
void CGColorSpaceRelease(CGColorSpaceRef s) {
    if (s && --s->refs == 0)
        delete s;
}

CGDataProviderRef CGDataProviderCreateWithData(void* info, const void* data, size_t size,
                                               CGDataProviderReleaseDataCallback release) {
    if (!data)
        return nullptr;
    return new CGDataProvider{{1}, info, static_cast<const UInt8*>(data), size, release};
}

void CGDataProviderRelease(CGDataProviderRef p) {
    if (!p || --p->refs != 0)
        return;
    // Runs before the provider is deleted, as its fields are the callback's arguments.
    if (p->release)
        p->release(p->info, p->data, p->size);
    delete p;
}

CGImageRef CGImageCreate(size_t width, size_t height, size_t bitsPerComponent, size_t bitsPerPixel,
                         size_t bytesPerRow, CGColorSpaceRef, CGBitmapInfo info,
                         CGDataProviderRef provider, const CGFloat*, bool, CGColorRenderingIntent) {
    // The last row needs no padding: 2 x 3 pixels with 12-byte rows need 12 * 2 + 8 = 32 bytes,
    // not 36.
    if (!provider || width == 0 || height == 0 || bitsPerComponent != 8 || bitsPerPixel != 32 ||
        bytesPerRow < width * 4 || (info & kCGBitmapAlphaInfoMask) == kCGImageAlphaNone ||
        provider->size < bytesPerRow * (height - 1) + width * 4)
        return nullptr;
    // The image's own reference, so the caller may release the provider right after this call.
    ++provider->refs;
    auto* image = new CGImage;
    image->width = width;
    image->height = height;
    image->bytesPerRow = bytesPerRow;
    image->info = info;
    image->provider = provider;
    return image;
}

CGImageRef CGImageRetain(CGImageRef image) {
    if (image)
        ++image->refs;
    return image;
}

void CGImageRelease(CGImageRef image) {
    if (!image || --image->refs != 0)
        return;
    // Images from FromARGB have no provider; the release accepts null.
    CGDataProviderRelease(image->provider);
    delete image;
}

size_t CGImageGetWidth(CGImageRef image) { return image ? image->width : 0; }
size_t CGImageGetHeight(CGImageRef image) { return image ? image->height : 0; }

CGContextRef CGBitmapContextCreate(void* data, size_t width, size_t height, size_t bitsPerComponent,
                                   size_t bytesPerRow, CGColorSpaceRef, CGBitmapInfo info) {
    CGBitmapInfo alpha = info & kCGBitmapAlphaInfoMask;
    // Straight alpha is refused because blending leaves premultiplied colours in the destination.
    // The side limit keeps the bounds within the 16-bit Rect used for drawing.
    if (width == 0 || height == 0 || width > 32767 || height > 32767 || bitsPerComponent != 8 ||
        !AlphaFirstBig(info) || alpha == kCGImageAlphaFirst)
        return nullptr;
    if (bytesPerRow == 0 && !data)
        bytesPerRow = width * 4;
    if (bytesPerRow < width * 4 || (bytesPerRow & 3))
        return nullptr;
    auto* c = new CGContext;
    c->ownsData = data == nullptr;
    // Zeroed memory makes a new context's pixels transparent black.
    c->data = static_cast<UInt8*>(data ? data : std::calloc(height, bytesPerRow));
    if (!c->data) {
        delete c;
        return nullptr;
    }
    c->width = width;
    c->height = height;
    c->bytesPerRow = bytesPerRow;
    c->info = info;
    return c;
}

void* CGBitmapContextGetData(CGContextRef c) { return c ? c->data : nullptr; }
size_t CGBitmapContextGetWidth(CGContextRef c) { return c ? c->width : 0; }
size_t CGBitmapContextGetHeight(CGContextRef c) { return c ? c->height : 0; }
size_t CGBitmapContextGetBytesPerRow(CGContextRef c) { return c ? c->bytesPerRow : 0; }
CGBitmapInfo CGBitmapContextGetBitmapInfo(CGContextRef c) { return c ? c->info : 0; }

CGContextRef CGContextRetain(CGContextRef c) {
    if (c)
        ++c->refs;
    return c;
}

void CGContextRelease(CGContextRef c) {
    if (!c || --c->refs != 0)
        return;
    if (c->ownsData)
        std::free(c->data);
    delete c;
}

// The new step goes before the existing matrix, so it acts in current user space: after a scale by
// 2, a translation by 10 moves the drawing 20 device pixels.
void CGContextTranslateCTM(CGContextRef c, CGFloat tx, CGFloat ty) {
    if (c)
        c->ctm = qd::Then(qd::Translate(tx, ty), c->ctm);
}

void CGContextRotateCTM(CGContextRef c, CGFloat radians) {
    if (!c)
        return;
    // Quarter turns come out exact, so pixels map one to one.
    auto snap = [](double v) { return std::fabs(v - std::round(v)) < 1e-12 ? std::round(v) : v; };
    // In floating point the cosine of a quarter turn is about 6e-17, not 0; snapping it lets the
    // Unit test in CGContextDrawImage succeed.
    double cs = snap(std::cos(radians)), sn = snap(std::sin(radians));
    c->ctm = qd::Then(Affine{cs, sn, -sn, cs, 0, 0}, c->ctm);
}

void CGContextScaleCTM(CGContextRef c, CGFloat sx, CGFloat sy) {
    if (c)
        c->ctm = qd::Then(qd::Scale(sx, sy), c->ctm);
}

// Negative rectangle sizes pass the check and mirror the image; zero sizes draw nothing.
void CGContextDrawImage(CGContextRef c, CGRect rect, CGImageRef image) {
    if (!c || !image || !ImagePixels(image) || rect.size.width == 0 || rect.size.height == 0)
        return;
    // Must outlive the qd::Draw call, as src may point into it.
    std::vector<UInt8> scratch;
    qd::Source src = Normalised(image, scratch);
    // Image rows run top down; user space runs bottom up, and so does the device.
    Affine toUser{rect.size.width / src.width, 0, 0, -rect.size.height / src.height,
                  rect.origin.x, rect.origin.y + rect.size.height};
    // Device y runs up but map rows run down. In a context 100 high, an image 20 high at y = 10
    // has its top edge at user y 30, which becomes row 70, and its bottom edge becomes row 90.
    Affine toRows{1, 0, 0, -1, 0, double(c->height)};
    qd::Placement p;
    p.toPort = qd::Then(qd::Then(toUser, c->ctm), toRows);
    p.mode = src.hasAlpha ? qd::kStraightAlphaMode : qd::kCopyMode;
    // Only the scale and turn entries are tested, so an unscaled image at a fractional position
    // still uses nearest sampling.
    p.highQuality = !(Unit(p.toPort.a) && Unit(p.toPort.b) && Unit(p.toPort.c) && Unit(p.toPort.d));
    PixMap pm{reinterpret_cast<Ptr>(c->data), SInt32(c->bytesPerRow),
              Rect{0, 0, SInt16(c->height), SInt16(c->width)}, 32, k32ARGBPixelFormat};
    // The result is dropped: a failed draw leaves the pixels as they were and the caller is not
    // told.
    qd::Draw(pm, src, p);
}

void CGContextFlush(CGContextRef) {}

// User space starts at the bottom left of the port's pixel map, whatever its bounds: with
// bounds.left = 20, x = 0 falls on port x 20. On failure after the null check, *context is null,
// which QDEndCGContext accepts.
OSStatus QDBeginCGContext(CGrafPtr port, CGContextRef* context) {
    if (!port || !context)
        return paramErr;
    *context = nullptr;
    PixMap& pm = port->pixMap;
    if (pm.pixelSize != 32)
        return paramErr;
    CGContextRef c = CGBitmapContextCreate(pm.baseAddr, size_t(pm.bounds.right - pm.bounds.left),
                                           size_t(pm.bounds.bottom - pm.bounds.top), 8,
                                           size_t(pm.rowBytes), nullptr,
                                           kCGImageAlphaPremultipliedFirst);
    if (!c)
        return memFullErr;
    *context = c;
    return noErr;
}

OSStatus QDEndCGContext(CGrafPtr, CGContextRef* context) {
    if (!context)
        return paramErr;
    // Drops one reference only; a context retained elsewhere lives on and still points at the
    // port's pixels.
    CGContextRelease(*context);
    *context = nullptr;
    return noErr;
}

CGDirectDisplayID CGMainDisplayID() { return 1; }
size_t CGDisplayBitsPerPixel(CGDirectDisplayID) { return 32; }
size_t CGDisplayBitsPerSample(CGDirectDisplayID) { return 8; }

namespace vardo::qd::cgimage {
// Rows are packed to width * 4 bytes, dropping padding, so together with the alpha-first layout
// Normalised can use them without another copy.
CGImageRef FromARGB(const UInt8* argb, long rowBytes, int width, int height, bool hasAlpha) {
    if (!argb || width <= 0 || height <= 0)
        return nullptr;
    auto* image = new CGImage;
    image->width = size_t(width);
    image->height = size_t(height);
    image->bytesPerRow = size_t(width) * 4;
    image->info = hasAlpha ? kCGImageAlphaFirst : kCGImageAlphaNoneSkipFirst;
    image->provider = nullptr;
    image->owned.resize(size_t(width) * size_t(height) * 4);
    for (int y = 0; y < height; ++y)
        std::memcpy(image->owned.data() + size_t(y) * image->bytesPerRow, argb + long(y) * rowBytes,
                    image->bytesPerRow);
    return image;
}
} // namespace vardo::qd::cgimage
