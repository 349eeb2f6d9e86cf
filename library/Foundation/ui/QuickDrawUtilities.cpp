/*
 * Guards that save QuickDraw state in the constructor and put it back in the destructor, and
 * drawing classes built on them. Most of the code works on whatever port is current, so a guard
 * has to end while the port it changed is current again. QDPicture and its captioned form draw or
 * record PICT resources, and QDTextBox places a line of theme text. QDQuartzContext is used in the
 * order CreateContext, RotateContext, DrawPixMapImage, and carries pixels from a pixel map through
 * its own world to a destination.
 */
#include "library/Foundation/ui/QuickDrawUtilities.h"

#include "library/Foundation/FoundationException.h"
#include "library/Foundation/ProgramTraits.h"
#include "hitoolbox/Controls.h"
#include "toolbox/MacMemory.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// A copy of the text, or with localize its localised copy from the main bundle; null when the
// text cannot be read. The caller releases it.
CFStringRef CaptionText(CFStringRef text, bool localize) {
    if (!text)
        return nullptr;
    if (!localize)
        return CFStringCreateCopy(nullptr, text);
    CFIndex size = CFStringGetMaximumSizeForEncoding(CFStringGetLength(text), kCFStringEncodingUTF8) + 1;
    // The buffer has the worst-case size, for instance 10 bytes for "Cut". It is cut back to the 3
    // bytes in use below, because the trailing zeros would otherwise count as part of the key and
    // the lookup would miss.
    std::string key(static_cast<size_t>(size), '\0');
    if (!CFStringGetCString(text, key.data(), size, kCFStringEncodingUTF8))
        return nullptr;
    key.resize(std::char_traits<char>::length(key.c_str()));
    return CFStringCreateWithCString(nullptr, LocalizedText(key).c_str(), kCFStringEncodingUTF8);
}

} // namespace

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
    // The top-left corner of the port's bounds is its origin, so these two values are enough for
    // the destructor's SetOrigin.
    fSavedH = bounds.left;
    fSavedV = bounds.top;
    fSaveClip = NewRgn();
    if (fSaveClip == nullptr) {
        std::fputs("Assertion failed: fSaveClip != NULL (Foundation/QuickDrawUtilities)\n", stderr);
        std::abort();
    }
    GetClip(fSaveClip);
    if (view) {
        // Expects the view in coordinates where the port's corner is (0, 0). A view at left 20,
        // top 10, 100 wide and 50 high, with h and v 0, gives the origin (-20, -10); the view's
        // corner then reads (0, 0) and the clip is top 0, left 0, bottom 50, right 100.
        SetOrigin(static_cast<short>(h - view->left), static_cast<short>(v - view->top));
        const Rect clip{v, h, static_cast<short>(v + (view->bottom - view->top)),
                        static_cast<short>(h + (view->right - view->left))};
        ClipRect(&clip);
    } else {
        SetOrigin(h, v);
        // The bounds are read again because SetOrigin has moved them to start at (h, v); the
        // earlier values would clip the wrong area.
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
    // The earlier port becomes current before a world is disposed, so the current port is not the
    // one going away.
    SetGWorld(fSavedPort, fSavedDevice);
    if (fOffscreen)
        DisposeGWorld(fOffscreen);
}

void QDBufferedWindow::UpdateOnScreen(const Rect* rect) {
    if (!fOffscreen || !fPixelsLocked || !rect)
        return;
    // CopyBits tints what it copies with the current port's fore and back colours; black on white
    // leaves the pixels as they are.
    QDSetColor blackOnWhite(nullptr, nullptr);
    const RGBColor black{0, 0, 0}, white{0xFFFF, 0xFFFF, 0xFFFF};
    blackOnWhite.SetForeColor(&black);
    blackOnWhite.SetBackColor(&white);
    CopyBits(GetPortBitMapForCopyBits(fOffscreen), GetPortBitMapForCopyBits(GetWindowPort(fWindow)), rect, rect,
             srcCopy, nullptr);
}

// Both colours are saved even when one argument is null, so a later SetForeColor or SetBackColor
// is undone as well.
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

// May be called before the scope ends; the destructor then sets the same saved colours once more.
// It acts on the current port, which must be the one the guard was made in.
void QDSetColor::RestoreColor() {
    RGBForeColor(&fSavedFore);
    RGBBackColor(&fSavedBack);
}

QDPicture::QDPicture(short pictureID) {
    fPicture = GetPicture(pictureID);
    if (fPicture) {
        // Objects for the same picture ID share one resource handle. Putting back the saved state,
        // rather than simply unlocking, keeps the picture locked for an outer object when an inner
        // one ends.
        fPictureState = HGetState(reinterpret_cast<Handle>(fPicture));
        HLock(reinterpret_cast<Handle>(fPicture));
        const Rect frame = (*fPicture)->picFrame;
        fWidth = static_cast<SInt16>(frame.right - frame.left);
        fHeight = static_cast<SInt16>(frame.bottom - frame.top);
    }
}

QDPicture::~QDPicture() {
    if (fPicture)
        HSetState(reinterpret_cast<Handle>(fPicture), fPictureState);
}

Rect QDPicture::GetFrame() const {
    Rect frame{0, 0, 0, 0};
    if (fPicture)
        QDGetPictureBounds(fPicture, &frame);
    return frame;
}

void QDPicture::Draw(short h, short v, const Rect* clip) {
    if (!fPicture)
        return;
    Rect frame = GetFrame();
    // Moves the frame by the distance between its own corner and the target. A frame with left 10,
    // top 10, right 42, bottom 42 drawn at (100, 50) moves by (90, 40) and ends at right 132,
    // bottom 82.
    OffsetRect(&frame, static_cast<short>(h - frame.left), static_cast<short>(v - frame.top));
    Rect meet;
    if (clip && !SectRect(&frame, clip, &meet))
        return;
    DrawPicture(fPicture, &frame);
}

PicHandle QDPictureWithText::MakePicture(CFStringRef text, ThemeFontID font, bool localize) {
    CFStringRef caption = CaptionText(text, localize);
    const Rect frame = GetFrame();
    OpenCPicParams params{};
    params.srcRect = frame;
    params.hRes = 0x00480000;
    params.vRes = 0x00480000;
    params.version = -2;
    // From here to ClosePicture, drawing in the current port is recorded instead of shown, so a
    // usable port must be current.
    PicHandle picture = OpenCPicture(&params);
    if (!picture) {
        if (caption)
            CFRelease(caption);
        return nullptr;
    }
    Draw(frame.left, frame.top, nullptr);
    Point size{0, 0};
    SInt16 baseline = 0;
    Str255 pascal;
    if (caption && GetThemeTextDimensions(caption, font, kThemeStateActive, false, &size, &baseline) == noErr &&
        CFStringGetPascalString(caption, pascal, sizeof pascal, CFStringGetSystemEncoding())) {
        // The caption as it reads in the system encoding, its pen at
        // frame.left + (frame width - width) / 2 and its baseline at frame.bottom + baseline:
        // a centred box reaching from the ascent above that baseline to the frame's bottom.
        CFStringRef shown = CFStringCreateWithPascalString(nullptr, pascal, CFStringGetSystemEncoding());
        if (shown) {
            // The baseline is a negative offset from the text's bottom. With a height of 16, a
            // baseline of -4 and a frame bottom of 40, the ascent is 12 and the box runs from 24
            // to 40.
            const short ascent = static_cast<short>(size.v + baseline);
            const Rect box{static_cast<short>(frame.bottom + baseline - ascent), frame.left, frame.bottom, frame.right};
            DrawThemeTextBox(shown, font, kThemeStateActive, false, &box, teCenter, nullptr);
            CFRelease(shown);
        }
    }
    // Reached with or without a caption, since a picture left open would go on recording later
    // drawing.
    ClosePicture();
    if (caption)
        CFRelease(caption);
    return picture;
}

void QDTextBox::DrawText(CFStringRef text, ThemeFontID font, ThemeDrawState state, short justification,
                         bool localize) {
    CFStringRef shown = CaptionText(text, localize);
    if (!shown)
        return;
    Point size{0, 0};
    SInt16 baseline = 0;
    if (GetThemeTextDimensions(shown, font, state, false, &size, &baseline) == noErr) {
        const int textHeight = size.v - baseline;
        // A box 31 high with text 20 high leaves 11 and moves the text down by 6. A box 15 high
        // leaves -5 and moves it up by 3, so it overhangs by 3 above and 2 below. The sign is
        // treated apart because integer division drops the fraction toward zero.
        const int space = (fBox.bottom - fBox.top) - textHeight;
        // Half the spare height, halves rounded away from zero.
        const int offset = space >= 0 ? (space + 1) / 2 : -((-space + 1) / 2);
        const short top = static_cast<short>(fBox.top + offset);
        const Rect box{top, fBox.left, static_cast<short>(top + textHeight), fBox.right};
        DrawThemeTextBox(shown, font, state, false, &box, justification, nullptr);
    }
    CFRelease(shown);
}

QDSetPortAndThemeBrush::QDSetPortAndThemeBrush(WindowRef window, ThemeBrush brush)
    : fPort(GetWindowPort(window), nullptr) {
    // The member fPort has already made the window's port current, so this reads that port's
    // state. On failure the port stays switched but no brush is set, and the null state tells the
    // destructor to restore nothing.
    if (GetThemeDrawingState(&fSavedState) != noErr) {
        fSavedState = nullptr;
        return;
    }
    NormalizeThemeDrawingState();
    SetThemeWindowBackground(window, brush, false);
}

QDSetPortAndThemeBrush::~QDSetPortAndThemeBrush() {
    // This runs before fPort's own destructor, so the state returns to the window's port and then
    // the earlier port comes back. Passing true also disposes the saved state.
    if (fSavedState)
        SetThemeDrawingState(fSavedState, true);
}

QDQuartzContext::~QDQuartzContext() { Release(); }

void QDQuartzContext::Release() {
    // The context draws into the world and must end first. The pixel map belongs to the world, so
    // its handle is merely cleared.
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
        // EraseRect paints in the current port, so the new world has to be current here. The guard
        // restores the caller's port before the throw below.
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

// For example, 90 gives about -1.571 and -90 about 1.571.
double DegreeToRadian(double degrees) { return -(degrees * 3.14159265358979323846 / 180.0); }

void QDQuartzContext::RotateContext(long degrees) {
    if (!fContext)
        return;
    // The turn is about the origin and would swing the picture out of view. With a 40 by 30
    // picture in a context 30 wide and 40 high, -90 sends (x, y) to (30 - y, x) and 90 sends it to
    // (y, 40 - x), both inside. Other angles get no shift, and repeated calls add up until
    // CreateContext starts anew.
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
    // The checks above make both differences positive, so the casts and h - 1 cannot wrap.
    const size_t w = static_cast<size_t>(r.right - r.left), h = static_cast<size_t>(r.bottom - r.top);
    const size_t rowBytes = static_cast<size_t>(map.rowBytes);
    if (rowBytes < w * 4)
        return;
    const UInt8* first = reinterpret_cast<const UInt8*>(map.baseAddr) +
                         static_cast<size_t>(r.top - map.bounds.top) * rowBytes +
                         static_cast<size_t>(r.left - map.bounds.left) * 4;
    // The last row counts just the pixels used, so the range does not run past the map. With 64
    // row bytes and bounds from (0, 0), a 10 by 5 rectangle at left 2, top 3 starts at byte 200
    // and spans 4 * 64 + 40 = 296.
    const size_t size = (h - 1) * rowBytes + w * 4;
    CGColorSpaceRef space = CGColorSpaceCreateDeviceRGB();
    // The provider refers to the source pixels without copying them, so they must stay in place
    // until the image has been drawn.
    CGDataProviderRef provider = CGDataProviderCreateWithData(nullptr, first, size, nullptr);
    CGImageRef image = CGImageCreate(w, h, 8, 32, rowBytes, space, kCGImageAlphaNoneSkipFirst, provider, nullptr,
                                     false, kCGRenderingIntentDefault);
    if (image) {
        CGContextDrawImage(fContext, CGRectMake(0, 0, static_cast<CGFloat>(w), static_cast<CGFloat>(h)), image);
        // Pending Core Graphics drawing has to reach the world before CopyBits reads it.
        CGContextFlush(fContext);
        LockPixels(destination);
        QDSetColor blackOnWhite(nullptr, nullptr);
        const RGBColor black{0, 0, 0}, white{0xFFFF, 0xFFFF, 0xFFFF};
        blackOnWhite.SetForeColor(&black);
        blackOnWhite.SetBackColor(&white);
        // Copies the whole world, not just the drawn part, and scales it when the destination
        // rectangle has another size.
        CopyBits(GetPortBitMapForCopyBits(fGWorld), *destination, &fBounds, destinationRect, srcCopy, nullptr);
        CGImageRelease(image);
    }
    CGDataProviderRelease(provider);
    CGColorSpaceRelease(space);
}
