// Core Graphics as the system uses it on offscreen pixels: bitmap contexts (over a port's
// pixels or a caller's buffer), images wrapping 32-bit pixels without copying, translations
// and rotations of the context, and drawing an image into a rectangle. Contexts have their
// origin at the bottom left with y up; quarter turns without scaling map pixels exactly, other
// transforms filter bilinearly.
//
// Pixel formats: 8 bits per component, 32 bits per pixel, alpha first or last, premultiplied
// or straight or skipped, in big-endian (default) or little-endian 32-bit order. Bitmap
// contexts draw into A,R,G,B bytes (alpha first, big-endian order), premultiplied or skipped.
#pragma once

#include "quickdraw/QDOffscreen.h"
#include "toolbox/MacTypes.h"

typedef double CGFloat;
struct CGPoint {
    CGFloat x, y;
};
struct CGSize {
    CGFloat width, height;
};
struct CGRect {
    CGPoint origin;
    CGSize size;
};
inline CGRect CGRectMake(CGFloat x, CGFloat y, CGFloat w, CGFloat h) {
    return CGRect{{x, y}, {w, h}};
}

typedef UInt32 CGBitmapInfo;
enum : CGBitmapInfo {
    kCGImageAlphaNone = 0,
    kCGImageAlphaPremultipliedLast = 1,
    kCGImageAlphaPremultipliedFirst = 2,
    kCGImageAlphaLast = 3,
    kCGImageAlphaFirst = 4,
    kCGImageAlphaNoneSkipLast = 5,
    kCGImageAlphaNoneSkipFirst = 6,
    kCGBitmapAlphaInfoMask = 0x1F,
    kCGBitmapByteOrderDefault = 0,
    kCGBitmapByteOrder32Little = 2 << 12,
    kCGBitmapByteOrder32Big = 4 << 12,
    kCGBitmapByteOrderMask = 0x7000,
};
typedef SInt32 CGColorRenderingIntent;
enum : CGColorRenderingIntent { kCGRenderingIntentDefault = 0 };
typedef UInt32 CGDirectDisplayID;

struct CGContext;
struct CGImage;
struct CGColorSpace;
struct CGDataProvider;
typedef CGContext* CGContextRef;
typedef CGImage* CGImageRef;
typedef CGColorSpace* CGColorSpaceRef;
typedef CGDataProvider* CGDataProviderRef;
typedef void (*CGDataProviderReleaseDataCallback)(void* info, const void* data, size_t size);

CGColorSpaceRef CGColorSpaceCreateDeviceRGB();
void CGColorSpaceRelease(CGColorSpaceRef space);

// The provider refers to the caller's bytes; the callback runs when the last user lets go.
CGDataProviderRef CGDataProviderCreateWithData(void* info, const void* data, size_t size,
                                               CGDataProviderReleaseDataCallback release);
void CGDataProviderRelease(CGDataProviderRef provider);

CGImageRef CGImageCreate(size_t width, size_t height, size_t bitsPerComponent, size_t bitsPerPixel,
                         size_t bytesPerRow, CGColorSpaceRef space, CGBitmapInfo info,
                         CGDataProviderRef provider, const CGFloat* decode, bool shouldInterpolate,
                         CGColorRenderingIntent intent);
CGImageRef CGImageRetain(CGImageRef image);
void CGImageRelease(CGImageRef image);
size_t CGImageGetWidth(CGImageRef image);
size_t CGImageGetHeight(CGImageRef image);

// data null: the context owns zeroed pixels. Answers null for formats it cannot draw into.
CGContextRef CGBitmapContextCreate(void* data, size_t width, size_t height,
                                   size_t bitsPerComponent, size_t bytesPerRow,
                                   CGColorSpaceRef space, CGBitmapInfo info);
void* CGBitmapContextGetData(CGContextRef context);
size_t CGBitmapContextGetWidth(CGContextRef context);
size_t CGBitmapContextGetHeight(CGContextRef context);
size_t CGBitmapContextGetBytesPerRow(CGContextRef context);
CGBitmapInfo CGBitmapContextGetBitmapInfo(CGContextRef context);
CGContextRef CGContextRetain(CGContextRef context);
void CGContextRelease(CGContextRef context);

void CGContextTranslateCTM(CGContextRef context, CGFloat tx, CGFloat ty);
void CGContextRotateCTM(CGContextRef context, CGFloat radians);
void CGContextScaleCTM(CGContextRef context, CGFloat sx, CGFloat sy);
void CGContextDrawImage(CGContextRef context, CGRect rect, CGImageRef image);
void CGContextFlush(CGContextRef context);

// A context over the port's pixels, ended (and released) before the port goes.
OSStatus QDBeginCGContext(CGrafPtr port, CGContextRef* context);
OSStatus QDEndCGContext(CGrafPtr port, CGContextRef* context);

CGDirectDisplayID CGMainDisplayID();
size_t CGDisplayBitsPerPixel(CGDirectDisplayID display);
size_t CGDisplayBitsPerSample(CGDirectDisplayID display);

namespace vardo::qd::cgimage {
// An image owning a copy of A,R,G,B pixels (straight alpha when hasAlpha, else skipped).
CGImageRef FromARGB(const UInt8* argb, long rowBytes, int width, int height, bool hasAlpha);
} // namespace vardo::qd::cgimage
