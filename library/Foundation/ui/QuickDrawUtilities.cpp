#include "Foundation/ui/QuickDrawUtilities.h"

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
