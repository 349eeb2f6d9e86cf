#include "Foundation/ui/QuickDrawUtilities.h"

#include "Foundation/FoundationException.h"

#include <cstdio>
#include <cstdlib>

QDSetCurrentPort::QDSetCurrentPort(CGrafPtr port, GDHandle device) : fPort(port), fDevice(device) {
    GetGWorld(&fSavedPort, &fSavedDevice);
    SetGWorld(port, device);
}

QDSetCurrentPort::~QDSetCurrentPort() { SetGWorld(fSavedPort, fSavedDevice); }

QDViewCoordinator::QDViewCoordinator(const Rect* view, short h, short v) {
    CGrafPtr port = nullptr;
    GDHandle device = nullptr;
    GetGWorld(&port, &device);
    Rect bounds{};
    GetPortBounds(port, &bounds);
    fSavedH = bounds.left;
    fSavedV = bounds.top;
    fSaveClip = NewRgn();
    if (fSaveClip == nullptr) {
        std::fputs("Assertion failed: fSaveClip != NULL (Foundation/QuickDrawUtilities)\n", stderr);
        std::abort();
    }
    GetClip(fSaveClip);
    if (view) {
        SetOrigin(static_cast<short>(h - view->left), static_cast<short>(v - view->top));
        const Rect clip{v, h, static_cast<short>(v + (view->bottom - view->top)),
                        static_cast<short>(h + (view->right - view->left))};
        ClipRect(&clip);
    } else {
        SetOrigin(h, v);
        GetPortBounds(port, &bounds);
        ClipRect(&bounds);
    }
}

QDViewCoordinator::~QDViewCoordinator() {
    SetOrigin(fSavedH, fSavedV);
    SetClip(fSaveClip);
    DisposeRgn(fSaveClip);
}

QDBufferedWindow::QDBufferedWindow(WindowRef window) : fWindow(window) {
    GetGWorld(&fSavedPort, &fSavedDevice);
    SetGWorld(GetWindowPort(window), nullptr);
}

QDBufferedWindow::~QDBufferedWindow() {
    SetGWorld(fSavedPort, fSavedDevice);
    if (fOffscreen)
        DisposeGWorld(fOffscreen);
}

void QDBufferedWindow::UpdateOnScreen(const Rect* rect) {
    if (!fOffscreen || !fPixelsLocked || !rect)
        return;
    QDSetColor blackOnWhite(nullptr, nullptr);
    const RGBColor black{0, 0, 0}, white{0xFFFF, 0xFFFF, 0xFFFF};
    blackOnWhite.SetForeColor(&black);
    blackOnWhite.SetBackColor(&white);
    CopyBits(GetPortBitMapForCopyBits(fOffscreen), GetPortBitMapForCopyBits(GetWindowPort(fWindow)), rect, rect,
             srcCopy, nullptr);
}

QDSetColor::QDSetColor(const RGBColor* fore, const RGBColor* back) {
    GetForeColor(&fSavedFore);
    GetBackColor(&fSavedBack);
    SetForeColor(fore);
    SetBackColor(back);
}

QDSetColor::~QDSetColor() { RestoreColor(); }

void QDSetColor::SetForeColor(const RGBColor* color) {
    if (color)
        RGBForeColor(color);
}

void QDSetColor::SetBackColor(const RGBColor* color) {
    if (color)
        RGBBackColor(color);
}

void QDSetColor::RestoreColor() {
    RGBForeColor(&fSavedFore);
    RGBBackColor(&fSavedBack);
}

QDQuartzContext::~QDQuartzContext() { Release(); }

void QDQuartzContext::Release() {
    if (fContext)
        QDEndCGContext(fGWorld, &fContext);
    fContext = nullptr;
    if (fGWorld)
        DisposeGWorld(fGWorld);
    fGWorld = nullptr;
    fPixMap = nullptr;
    fWidth = fHeight = 0;
}

void QDQuartzContext::CreateContext(const Rect* rect, long) {
    Release();
    fBounds = *rect;
    OSStatus err = NewGWorld(&fGWorld, 0, &fBounds, nullptr, nullptr, 0);
    if (err == noErr) {
        QDSetCurrentPort world(fGWorld, nullptr);
        fPixMap = GetGWorldPixMap(fGWorld);
        LockPixels(fPixMap);
        EraseRect(&fBounds);
        err = QDBeginCGContext(fGWorld, &fContext);
        if (err == noErr) {
            fWidth = fBounds.right - fBounds.left;
            fHeight = fBounds.bottom - fBounds.top;
        }
    }
    if (err != noErr)
        throw FoundationException(err, "QDQuartzContext::CreateContext()");
}

double DegreeToRadian(double degrees) { return -(degrees * 3.14159265358979323846 / 180.0); }

void QDQuartzContext::RotateContext(long degrees) {
    if (!fContext)
        return;
    if (degrees == -90)
        CGContextTranslateCTM(fContext, fWidth, 0);
    else if (degrees == 90)
        CGContextTranslateCTM(fContext, 0, fHeight);
    CGContextRotateCTM(fContext, DegreeToRadian(static_cast<double>(degrees)));
}

void QDQuartzContext::DrawPixMapImage(PixMapHandle source, PixMapHandle destination, const Rect* sourceRect,
                                      const Rect* destinationRect) {
    if (!fContext || !source || !*source || !destination || !*destination || !sourceRect || !destinationRect)
        return;
    const PixMap& map = **source;
    const Rect& r = *sourceRect;
    // Only what lies inside the pixel map is read, with its own row bytes.
    if (map.pixelSize != 32 || !map.baseAddr || r.left < map.bounds.left || r.top < map.bounds.top ||
        r.right > map.bounds.right || r.bottom > map.bounds.bottom || r.right <= r.left || r.bottom <= r.top)
        return;
    const size_t w = static_cast<size_t>(r.right - r.left), h = static_cast<size_t>(r.bottom - r.top);
    const size_t rowBytes = static_cast<size_t>(map.rowBytes);
    if (rowBytes < w * 4)
        return;
    const UInt8* first = reinterpret_cast<const UInt8*>(map.baseAddr) +
                         static_cast<size_t>(r.top - map.bounds.top) * rowBytes +
                         static_cast<size_t>(r.left - map.bounds.left) * 4;
    const size_t size = (h - 1) * rowBytes + w * 4;
    CGColorSpaceRef space = CGColorSpaceCreateDeviceRGB();
    CGDataProviderRef provider = CGDataProviderCreateWithData(nullptr, first, size, nullptr);
    CGImageRef image = CGImageCreate(w, h, 8, 32, rowBytes, space, kCGImageAlphaNoneSkipFirst, provider, nullptr,
                                     false, kCGRenderingIntentDefault);
    if (image) {
        CGContextDrawImage(fContext, CGRectMake(0, 0, static_cast<CGFloat>(w), static_cast<CGFloat>(h)), image);
        CGContextFlush(fContext);
        LockPixels(destination);
        QDSetColor blackOnWhite(nullptr, nullptr);
        const RGBColor black{0, 0, 0}, white{0xFFFF, 0xFFFF, 0xFFFF};
        blackOnWhite.SetForeColor(&black);
        blackOnWhite.SetBackColor(&white);
        CopyBits(GetPortBitMapForCopyBits(fGWorld), *destination, &fBounds, destinationRect, srcCopy, nullptr);
        CGImageRelease(image);
    }
    CGDataProviderRelease(provider);
    CGColorSpaceRelease(space);
}
