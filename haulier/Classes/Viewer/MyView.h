// The full-screen viewer's view: the display ring's records shown one after another as the
// transfer fills them and the drawing thread prepares them, each turned upright by its rotation
// and fitted into the screen.
#pragma once

#include "appkit/AppKit.h"
#include "appkit/NSDrawing.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

// What the view reads of the display ring and the state it shares with the drawing and
// transfer threads. The program binds it to the engine's ring; tests fill their own.
class MyViewRing {
public:
    virtual ~MyViewRing() = default;
    // Records are indexed modulo the ring: a count of more files than records never reads past it.
    virtual UInt16 format(SInt32 index) = 0;
    virtual UInt32 rotation(SInt32 index) = 0;
    virtual bool noPreview(SInt32 index) = 0;
    // Version 1's hand-over: 1 when the record waits to be drawn.
    virtual UInt8 ready(SInt32 index) = 0;
    virtual void clearReady(SInt32 index) = 0;
    // The record's preview bytes as an image (nil when none or undecodable); the bytes are
    // released and cleared in the record.
    virtual Ref<NSImage> takeImageData(SInt32 index) = 0;
    // Version 2's decoded image of a still; released and cleared in the record.
    virtual Ref<NSImage> takeImage(SInt32 index) = 0;
    // Version 1's written file; released and cleared in the record.
    virtual std::string takeImagePath(SInt32 index) = 0;

    // The newest record ready for display.
    virtual SInt32 pathCount() = 0;
    virtual std::mutex& pathCountLock() = 0;
    virtual std::mutex& viewLock() = 0;
    virtual bool version2() = 0;
    virtual bool colorMatching() = 0;
    // A copy of the colour-matched picture of the current record (nil when matching failed).
    virtual Ref<NSImage> matchedImage() = 0;
    // The display size of a version-1 still.
    virtual NSSize imageSize() = 0;
};

// Set by the drawing thread when a record is ready; cleared by the view when it takes one.
extern std::atomic<SInt32> g_bImageNeedUpdate;
// Set when the viewer window is shown: the next display starts at the newest record.
extern std::atomic<UInt8> gFirstImageFlg;

// Where an image of w x h turned by `degrees` is drawn in a view of W x H, in the turned
// coordinates, and at what scale.
struct MyViewPlacement {
    double scale;
    NSRect rect;
};
MyViewPlacement PlaceViewerImage(double W, double H, double w, double h, UInt32 degrees);

class MyView : public NSView {
public:
    MyView* initWithFrame(NSRect frame);
    void changeValue();
    void drawRect(NSRect rect) override;
    void setRing(MyViewRing* ring) { fRing = ring; }
    SInt32 viewCount() const { return mViewCount; }
    const char* className() const override { return "MyView"; }

private:
    void DrawCurrent(bool checked);
    // A movie's or raw file's preview, its bytes released in the record.
    Ref<NSImage> TakePreview(SInt32 at, UInt16 format);

    Ref<NSImage> mImage;
    NSRect mScreenRect{};
    NSSize mViewSize{};
    SInt32 mViewCount = 0;
    UInt32 mRotateAngle = 0;
    MyViewRing* fRing = nullptr;
};
