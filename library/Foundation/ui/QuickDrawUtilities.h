// Scope guards for drawing with QuickDraw: each saves one piece of graphics state when made and
// puts it back when it ends, so a view's drawing leaves the port as it found it. They live on
// the stack and end in the reverse order of their making.
#pragma once

#include "hitoolbox/MacWindows.h"
#include "quickdraw/QDOffscreen.h"
#include "quickdraw/QuickDraw.h"

// Makes a port and device current for the scope.
class QDSetCurrentPort {
public:
    QDSetCurrentPort(CGrafPtr port, GDHandle device);
    ~QDSetCurrentPort();
    QDSetCurrentPort(const QDSetCurrentPort&) = delete;
    QDSetCurrentPort& operator=(const QDSetCurrentPort&) = delete;

private:
    CGrafPtr fSavedPort = nullptr;
    GDHandle fSavedDevice = nullptr;
    CGrafPtr fPort;
    GDHandle fDevice;
};

// Moves the current port's origin so that the view's top-left corner is at (h, v) and clips
// to the view there; without a view the origin becomes (h, v) and the clip the whole port.
class QDViewCoordinator {
public:
    QDViewCoordinator(const Rect* view, short h, short v);
    ~QDViewCoordinator();
    QDViewCoordinator(const QDViewCoordinator&) = delete;
    QDViewCoordinator& operator=(const QDViewCoordinator&) = delete;

private:
    SInt16 fSavedH = 0;
    SInt16 fSavedV = 0;
    RgnHandle fSaveClip = nullptr;
};

// Draws into a window for the scope. The place for an off-screen buffer is kept, but drawing
// goes straight into the window's port, itself a buffer that the platform shows.
class QDBufferedWindow {
public:
    explicit QDBufferedWindow(WindowRef window);
    ~QDBufferedWindow();
    QDBufferedWindow(const QDBufferedWindow&) = delete;
    QDBufferedWindow& operator=(const QDBufferedWindow&) = delete;

    void UpdateOnScreen(const Rect* rect);

private:
    CGrafPtr fSavedPort = nullptr;
    GDHandle fSavedDevice = nullptr;
    WindowRef fWindow;
    GWorldPtr fOffscreen = nullptr;
    Boolean fPixelsLocked = false;
};

// Sets the fore and back colours (each when given) and restores both.
class QDSetColor {
public:
    QDSetColor(const RGBColor* fore, const RGBColor* back);
    ~QDSetColor();
    QDSetColor(const QDSetColor&) = delete;
    QDSetColor& operator=(const QDSetColor&) = delete;

    void SetForeColor(const RGBColor* color);
    void SetBackColor(const RGBColor* color);
    void RestoreColor();

private:
    RGBColor fSavedFore{};
    RGBColor fSavedBack{};
};

// A 'PICT' resource drawn at a point. The picture stays loaded with its resource file.
class QDPicture {
public:
    explicit QDPicture(short pictureID);
    ~QDPicture();
    QDPicture(const QDPicture&) = delete;
    QDPicture& operator=(const QDPicture&) = delete;

    // Draws the picture with its top-left corner at (h, v); with a clip rectangle, only when
    // the moved frame meets it (the rectangle decides, it does not cut).
    void Draw(short h, short v, const Rect* clip);
    // The picture frame, or (0, 0, 0, 0) without a picture.
    Rect GetFrame() const;

protected:
    PicHandle fPicture = nullptr;
    SInt8 fPictureState = 0;
    SInt16 fWidth = 0;
    SInt16 fHeight = 0;
};

// A tool-bar picture: the base picture with a caption centred below its content.
class QDPictureWithText : public QDPicture {
public:
    explicit QDPictureWithText(short pictureID) : QDPicture(pictureID) {}
    // A new picture (the caller owns it) of the base picture's frame, the caption's descent
    // ending on its bottom edge. A caption that cannot be measured or written in at most 255
    // bytes of the system encoding is left out.
    PicHandle MakePicture(CFStringRef text, ThemeFontID font, bool localize);
};

// One line of theme text centred vertically in a box.
class QDTextBox {
public:
    explicit QDTextBox(const Rect* box) : fBox(*box) {}
    void DrawText(CFStringRef text, ThemeFontID font, ThemeDrawState state, short justification, bool localize);

private:
    Rect fBox;
};

// Makes the window's port current with a normal theme drawing state and the window's
// background brush; both come back when the scope ends.
class QDSetPortAndThemeBrush {
public:
    QDSetPortAndThemeBrush(WindowRef window, ThemeBrush brush);
    ~QDSetPortAndThemeBrush();
    QDSetPortAndThemeBrush(const QDSetPortAndThemeBrush&) = delete;
    QDSetPortAndThemeBrush& operator=(const QDSetPortAndThemeBrush&) = delete;

private:
    QDSetCurrentPort fPort;
    ThemeDrawingState fSavedState = nullptr;
};

#include "quickdraw/QDCGContext.h"

// A Core Graphics context over an off-screen world of its own, used to turn and convert pixel
// maps: draw a 32-bit pixel map into the context, then copy the context's world out.
class QDQuartzContext {
public:
    QDQuartzContext() = default;
    ~QDQuartzContext();
    QDQuartzContext(const QDQuartzContext&) = delete;
    QDQuartzContext& operator=(const QDQuartzContext&) = delete;

    // A new world of the rectangle's size (white) with its context; a failure is thrown as
    // the program's exception. Any previous world and context are released first.
    void CreateContext(const Rect* rect, long angle);
    // Quarter turns keep the picture inside the context: -90 and +90 translate first.
    void RotateContext(long degrees);
    // Draws the source rectangle of a 32-bit pixel map into the context and copies the
    // context's world into the destination rectangle. A source rectangle outside the pixel map,
    // or another depth, draws nothing.
    void DrawPixMapImage(PixMapHandle source, PixMapHandle destination, const Rect* sourceRect,
                         const Rect* destinationRect);

    CGContextRef GetContext() const { return fContext; }
    GWorldPtr GetWorld() const { return fGWorld; }
    long GetWidth() const { return fWidth; }
    long GetHeight() const { return fHeight; }

private:
    void Release();

    GWorldPtr fGWorld = nullptr;
    PixMapHandle fPixMap = nullptr;
    CGContextRef fContext = nullptr;
    SInt32 fWidth = 0;
    SInt32 fHeight = 0;
    Rect fBounds{};
};

// The angle negated, so that a positive angle turns clockwise in the y-up context.
double DegreeToRadian(double degrees);
