// Drawing in views: colours, fonts, the affine transform, rectangle fills, and the events that
// tracking rectangles send their owners. Drawing goes to the current drawing of the calling
// thread: the view's paint while drawRect: runs, the view between lockFocus and unlockFocus on
// the main thread; with none (any other thread) every drawing call does nothing.
#pragma once

#include "appkit/AppKit.h"

#include <QColor>
#include <QFont>
#include <QTransform>

class QPainter;

class NSColor : public NSObject {
public:
    // Components 0..1 (clamped).
    static Ref<NSColor> colorWithDeviceRed(double red, double green, double blue, double alpha);
    static Ref<NSColor> blackColor();
    static Ref<NSColor> controlTextColor();
    static Ref<NSColor> disabledControlTextColor();
    // Fill and stroke colour of the current drawing.
    void set();
    QColor qcolor() const { return fColor; }
    const char* className() const override { return "NSColor"; }

private:
    static Ref<NSColor> Make(const QColor& c);
    QColor fColor = Qt::black;
};

class NSFont : public NSObject {
public:
    // nil when no installed face has that family name.
    static Ref<NSFont> fontWithName(const std::string& name, double size);
    static Ref<NSFont> systemFontOfSize(double size);
    Ref<NSString> fontName() const;
    double pointSize() const { return fFont.pointSizeF(); }
    QFont qfont() const { return fFont; }
    const char* className() const override { return "NSFont"; }

private:
    QFont fFont;
};

class NSAffineTransform : public NSObject {
public:
    static Ref<NSAffineTransform> transform();
    // Turns the coordinates counter-clockwise (y upwards) about the origin, before what the
    // transform already does.
    void rotateByDegrees(double degrees);
    void translateXBy(double x, double y);
    // Applies the transform to the current drawing's coordinates.
    void concat();
    NSPoint transformPoint(NSPoint p) const;
    QTransform qtransform() const { return fTransform; }
    const char* className() const override { return "NSAffineTransform"; }

private:
    QTransform fTransform;
};

// Fills the rectangle with the current colour, replacing what was there.
void NSRectFill(NSRect rect);

inline constexpr int NSMouseEntered = 8;
inline constexpr int NSMouseExited = 9;

// What a tracking rectangle's owner receives.
class NSEvent : public NSObject {
public:
    int type() const { return fType; }
    void* userData() const { return fUserData; }
    NSTrackingRectTag trackingNumber() const { return fTag; }
    // Where the pointer was, in the view's coordinates (y upwards).
    NSPoint locationInView() const { return fWhere; }
    static Ref<NSEvent> TrackingEvent(int type, NSTrackingRectTag tag, void* userData, NSPoint where);
    const char* className() const override { return "NSEvent"; }

private:
    int fType = 0;
    void* fUserData = nullptr;
    NSTrackingRectTag fTag = 0;
    NSPoint fWhere;
};

// The owner of tracking rectangles: a class answers these, or registers the actions
// "mouseEntered:" and "mouseExited:".
class NSTrackingOwner {
public:
    virtual ~NSTrackingOwner() = default;
    virtual void mouseEntered(NSEvent*) {}
    virtual void mouseExited(NSEvent*) {}
};

namespace vardo::ak {

// Makes painter the calling thread's current drawing while it lives (y upwards already set up
// by the caller); a null painter is a drawing that goes nowhere.
class DrawingScope {
public:
    explicit DrawingScope(QPainter* painter);
    ~DrawingScope();
    DrawingScope(const DrawingScope&) = delete;
    DrawingScope& operator=(const DrawingScope&) = delete;
};
// The painter of the current drawing, or null.
QPainter* CurrentPainter();
// Sets painter up so that (0, 0) is the bottom-left of a height-high area and y goes upwards.
void FlipUpwards(QPainter& painter, double height);

} // namespace vardo::ak
