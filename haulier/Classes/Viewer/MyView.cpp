#include "haulier/Classes/Viewer/MyView.h"

#include "appkit/NSLog.h"

#include <algorithm>
#include <exception>

std::atomic<SInt32> g_bImageNeedUpdate{0};
std::atomic<UInt8> gFirstImageFlg{0};

namespace {

constexpr UInt16 kFormatAVI = 0x300A;
constexpr UInt16 kFormatRaw = 0xB101;

} // namespace

MyViewPlacement PlaceViewerImage(double W, double H, double w, double h, UInt32 degrees) {
    const bool quarter = degrees == 90 || degrees == 270;
    double s = 1;
    // The unturned sizes are compared even for a quarter turn, so a turned picture that fits
    // unturned is drawn at its own size and may overhang.
    if (!(w <= W && h <= H))
        s = quarter ? H / w : std::min(W / w, H / h);
    const double dw = w * s, dh = h * s;
    switch (degrees) {
    case 90:
        return {s, NSMakeRect(H / 2 - dw / 2, -W / 2 - dh / 2, dw, dh)};
    case 180:
        return {s, NSMakeRect(-W / 2 - dw / 2, -H / 2 - dh / 2, dw, dh)};
    case 270:
        return {s, NSMakeRect(-H / 2 - dw / 2, W / 2 - dh / 2, dw, dh)};
    default:
        return {s, NSMakeRect(W / 2 - dw / 2, H / 2 - dh / 2, dw, dh)};
    }
}

MyView* MyView::initWithFrame(NSRect frame) {
    // The view stands before the screen is asked for: making it starts the window layer.
    NSView::initWithFrame(frame);
    mScreenRect = NSScreen::mainScreen()->frame();
    setFrameSize(mScreenRect.size);
    return this;
}

void MyView::changeValue() {
    mScreenRect = NSScreen::mainScreen()->frame();
    Ref<NSWindow> window = this->window();
    mViewSize = window ? window->contentView()->frame().size : frame().size;
    setFrameSize(mViewSize);
}

void MyView::DrawCurrent(bool checked) {
    if (!mImage)
        return;
    const NSSize size = mImage->size();
    if (checked) {
        mImage->setCacheDepthMatchesImageDepth(YES);
        if (mScreenRect.size.width <= 0 || mScreenRect.size.height <= 0 || size.width <= 0 || size.height <= 0)
            return;
    }
    const MyViewPlacement place = PlaceViewerImage(mViewSize.width, mViewSize.height, size.width, size.height,
                                                   mRotateAngle);
    Ref<NSAffineTransform> turn = NSAffineTransform::transform();
    turn->rotateByDegrees(double(mRotateAngle));
    turn->concat();
    mImage->drawInRect(place.rect, NSZeroRect, NSCompositeSourceOver, 1.0);
    // The turn is this picture's alone: a view that has fallen behind draws the next one in
    // the view's own coordinates.
    Ref<NSAffineTransform> back = NSAffineTransform::transform();
    back->rotateByDegrees(-double(mRotateAngle));
    back->concat();
}

Ref<NSImage> MyView::TakePreview(SInt32 at, UInt16 format) {
    // The record's preview bytes go either way; with matching on the matched picture is shown.
    Ref<NSImage> made = fRing->takeImageData(at);
    Ref<NSImage> shown = fRing->colorMatching() ? fRing->matchedImage() : made;
    if (format == kFormatAVI)
        shown->setSize(NSSize{160, 120});
    return shown;
}

void MyView::drawRect(NSRect rect) {
    try {
        if (gFirstImageFlg.exchange(0)) {
            mImage = nullptr;
            if (fRing)
                mViewCount = fRing->pathCount();
        }
        NSColor::blackColor()->set();
        NSRectFill(rect);
        if (!fRing)
            return;
        MyViewRing& ring = *fRing;
        if (!ring.version2()) {
            // Version 1: the record at the newest index, once, handed over by its ready byte.
            const SInt32 at = ring.pathCount();
            if (ring.ready(at) != 1)
                return;
            ring.clearReady(at);
            mImage = nullptr;
            const UInt16 format = ring.format(at);
            if (format == kFormatAVI || format == kFormatRaw) {
                mImage = TakePreview(at, format);
            } else if (!ring.noPreview(at)) {
                const std::string path = ring.takeImagePath(at);
                if (ring.colorMatching()) {
                    mImage = ring.matchedImage();
                } else if (!path.empty()) {
                    mImage = New<NSImage>();
                    mImage->initByReferencingFile(path);
                }
                mImage->setSize(ring.imageSize());
            }
            mRotateAngle = ring.rotation(at);
            DrawCurrent(false);
            return;
        }
        // Version 2: the record at the view's own position and, when it has fallen behind,
        // every further one up to the newest.
        while (true) {
            if (mViewCount > ring.pathCount())
                g_bImageNeedUpdate = 0;
            std::unique_lock<std::mutex> countLock(ring.pathCountLock(), std::defer_lock);
            std::unique_lock<std::mutex> imageLock(ring.viewLock(), std::defer_lock);
            if (g_bImageNeedUpdate) {
                g_bImageNeedUpdate = 0;
                countLock.lock();
                mImage = nullptr;
                const SInt32 at = mViewCount;
                const UInt16 format = ring.format(at);
                if (format == kFormatAVI || format == kFormatRaw) {
                    mImage = TakePreview(at, format);
                } else if (ring.noPreview(at)) {
                    ++mViewCount;
                } else {
                    imageLock.lock();
                    Ref<NSImage> still = ring.takeImage(at);
                    if (still)
                        mImage = ring.colorMatching() ? ring.matchedImage() : still;
                    else
                        ++mViewCount;
                }
                mRotateAngle = ring.rotation(at);
            }
            if (!mImage)
                return;
            DrawCurrent(true);
            if (imageLock.owns_lock())
                imageLock.unlock();
            if (countLock.owns_lock())
                countLock.unlock();
            if (mViewCount <= ring.pathCount()) {
                ++mViewCount;
                if (mViewCount < ring.pathCount() && !g_bImageNeedUpdate)
                    g_bImageNeedUpdate = 1;
            }
            if (mViewCount >= ring.pathCount())
                return;
        }
    } catch (const std::exception& e) {
        NSLog("Haulier: the viewer could not draw: %s", e.what());
    } catch (...) {
        NSLog("Haulier: the viewer could not draw");
    }
}
