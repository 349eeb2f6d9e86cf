/*
 * Draws a 32-bit picture, turned by a quarter or half turn, into an offscreen of its own and
 * copies the result to a destination pixmap. CreateContext comes first, then RotateContext once,
 * and after that DrawPixMapImage may be called repeatedly, since the turn stays in the context's
 * transform. CreateContext starts by releasing what an earlier call made, so a new size or turn
 * means going through both calls again.
 */
#include "thumbnail/QDQuartzContext.h"

#include "Foundation/StillpickException.h"
#include "quickdraw/QuickDraw.h"

#include <cmath>

QDQuartzContext::~QDQuartzContext() { Dispose(); }

// The drawing context goes before the offscreen it draws into. The pixmap handle belongs to the
// offscreen, so it is forgotten and not released by itself.
void QDQuartzContext::Dispose() {
    if (fContext)
        QDEndCGContext(fGWorld, &fContext);
    fContext = nullptr;
    if (fGWorld)
        DisposeGWorld(fGWorld);
    fGWorld = nullptr;
    fPixMap = nullptr;
}

void QDQuartzContext::CreateContext(const Rect* rect, long) {
    static const char kLocation[] = "QDQuartzContext::CreateContext()";
    Dispose();
    if (OSErr err = NewGWorld(&fGWorld, 0, rect, nullptr, nullptr, 0))
        throw StillpickException(err, kLocation);
    fPixMap = GetGWorldPixMap(fGWorld);
    LockPixels(fPixMap);
    CGrafPtr port;
    GDHandle device;
    // EraseRect works on the current port, so the caller's port is saved here and put back after
    // the erase.
    GetGWorld(&port, &device);
    SetGWorld(fGWorld, nullptr);
    EraseRect(rect);
    SetGWorld(port, device);
    if (OSStatus err = QDBeginCGContext(fGWorld, &fContext))
        throw StillpickException(long(err), kLocation);
    fRect = *rect;
    fWidth = rect->right - rect->left;
    fHeight = rect->bottom - rect->top;
}

// The shift is set before the turn, so points are turned first and then moved back into view. With
// a context of 80 by 60 and +90, a picture of 60 by 80 has its corner (60, 80) turned to (80, -60)
// and shifted by 60 to (80, 0). A second call would add to the first turn.
void QDQuartzContext::RotateContext(long degrees) {
    if (!fContext)
        return;
    // The context's y axis points up, so a turn of the picture by +90 (clockwise on screen)
    // is a rotation of the context by -90.
    if (degrees == -90)
        CGContextTranslateCTM(fContext, double(fWidth), 0);
    else if (degrees == 90)
        CGContextTranslateCTM(fContext, 0, double(fHeight));
    else if (degrees == 180)
        CGContextTranslateCTM(fContext, double(fWidth), double(fHeight));
    CGContextRotateCTM(fContext, -double(degrees) * M_PI / 180.0);
}

void QDQuartzContext::DrawPixMapImage(PixMapHandle src, PixMapHandle dst, const Rect* srcRect,
                                      const Rect* dstRect) {
    if (!fContext || !src || !dst)
        return;
    long width = srcRect->right - srcRect->left, height = srcRect->bottom - srcRect->top;
    long rowBytes = GetPixRowBytes(src);
    // The provider reads the source's pixels in place without a copy, so they must stay where they
    // are until the drawing is flushed.
    CGDataProviderRef provider = CGDataProviderCreateWithData(nullptr, GetPixBaseAddr(src),
                                                              size_t(height * rowBytes), nullptr);
    CGColorSpaceRef space = CGColorSpaceCreateDeviceRGB();
    CGImageRef image = CGImageCreate(size_t(width), size_t(height), 8, 32, size_t(rowBytes), space,
                                     kCGImageAlphaNoneSkipFirst, provider, nullptr, false,
                                     kCGRenderingIntentDefault);
    CGContextDrawImage(fContext, CGRectMake(0, 0, double(width), double(height)), image);
    // The drawing has to reach the offscreen's pixels before CopyBits reads them below.
    CGContextFlush(fContext);
    CGImageRelease(image);
    CGColorSpaceRelease(space);
    CGDataProviderRelease(provider);
    const RGBColor black = {0, 0, 0}, white = {0xFFFF, 0xFFFF, 0xFFFF};
    CGrafPtr port;
    GDHandle device;
    GetGWorld(&port, &device);
    SetGWorld(fGWorld, nullptr);
    RGBForeColor(&black);
    RGBBackColor(&white);
    SetGWorld(port, device);
    CopyBits(*fPixMap, *dst,
             &fRect, dstRect, srcCopy, nullptr);
}
