// A drawing context over an offscreen of its own, turned by quarter or half turns, through
// which a movie's picture is drawn into a thumbnail.
#pragma once

#include "quickdraw/QDCGContext.h"
#include "quickdraw/QDOffscreen.h"

class QDQuartzContext {
public:
    QDQuartzContext() = default;
    ~QDQuartzContext();
    QDQuartzContext(const QDQuartzContext&) = delete;
    QDQuartzContext& operator=(const QDQuartzContext&) = delete;

    // Throws StillpickException with "QDQuartzContext::CreateContext()".
    void CreateContext(const Rect* rect, long degrees);
    // -90 and +90 turn the picture into the context's sides; 180 keeps it inside as well.
    void RotateContext(long degrees);
    void DrawPixMapImage(PixMapHandle src, PixMapHandle dst, const Rect* srcRect,
                         const Rect* dstRect);

private:
    void Dispose();
    GWorldPtr fGWorld = nullptr;
    PixMapHandle fPixMap = nullptr;
    CGContextRef fContext = nullptr;
    long fWidth = 0;
    long fHeight = 0;
    Rect fRect = {0, 0, 0, 0};
};
