// Pixel maps and offscreen graphics worlds as plain pixel buffers in the byte layout the
// rest of the system reads and writes: 32 bits per pixel are A, R, G, B in memory on every
// host, 24 bits are R, G, B. Pixels never move, so locking always succeeds.
#pragma once

#include "toolbox/MacTypes.h"

struct PixMap {
    Ptr baseAddr;
    SInt32 rowBytes;  // bytes per row, no flag bits; may exceed width x bytes per pixel
    Rect bounds;
    SInt16 pixelSize;  // 32, 24 or 1
    OSType pixelFormat;  // k32ARGBPixelFormat, k24RGBPixelFormat or k1MonochromePixelFormat
};
typedef PixMap* PixMapPtr;
typedef PixMapPtr* PixMapHandle;

enum : OSType {
    k32ARGBPixelFormat = 0x00000020,
    k24RGBPixelFormat = 0x00000018,
    k1MonochromePixelFormat = 0x00000001,
};

struct GrafPortRecord;
typedef GrafPortRecord* CGrafPtr;
typedef CGrafPtr GWorldPtr;
typedef CGrafPtr GrafPtr;
struct GDevice;
typedef GDevice** GDHandle;
typedef void* CTabHandle;
typedef unsigned long GWorldFlags;

// A port's pixels, its colours and its pen. The pixel map's bounds are the port rectangle in
// local coordinates: SetOrigin moves them, so every drawing call honours the origin.
struct GrafPortRecord {
    PixMap pixMap;
    PixMapPtr pixMapMaster;  // the master pointer that GetGWorldPixMap's handle names
    RGBColor foreColor;
    RGBColor backColor;
    Ptr storage;  // owned pixels
    Point penLoc{0, 0};
    Point penSize{1, 1};  // v is the height, h the width
    UInt8 penPattern[8]{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    // Text state (QuickDrawText.h): family 0 is the application font, size 0 means 12.
    SInt16 txFont = 0;
    SInt16 txSize = 0;
    SInt16 txFace = 0;
};

// depth 0 means 32; 1, 24 and 32 bits are built, others answer paramErr. The pixels start
// zero (white at 1 bit); the port has black fore and white back colours.
OSErr NewGWorld(GWorldPtr* offscreen, short depth, const Rect* bounds, CTabHandle table,
                GDHandle device, GWorldFlags flags);
void DisposeGWorld(GWorldPtr offscreen);
PixMapHandle GetGWorldPixMap(GWorldPtr offscreen);
PixMapHandle GetPortPixMap(CGrafPtr port);
Boolean LockPixels(PixMapHandle pm);
void UnlockPixels(PixMapHandle pm);
Ptr GetPixBaseAddr(PixMapHandle pm);
long GetPixRowBytes(PixMapHandle pm);
Rect* GetPortBounds(CGrafPtr port, Rect* bounds);
// Current port and device, per thread.
void GetGWorld(CGrafPtr* port, GDHandle* device);
void SetGWorld(CGrafPtr port, GDHandle device);
// The same current port (a window's or an offscreen world's); SetPort keeps the device.
void GetPort(GrafPtr* port);
void SetPort(GrafPtr port);
// The port's text font as TextFont left it (0, the application font, until then).
short GetPortTextFont(CGrafPtr port);

namespace vardo::qd {
// Layers above that keep ports (the movie compositor) register to hear of a port's disposal
// before its pixels go, so that nothing draws into it afterwards. Registering twice is once.
using PortDisposalHook = void (*)(CGrafPtr port);
void AddPortDisposalHook(PortDisposalHook hook);
// Drawing outside a window's update pass (a movie playing, its controller's bar) tells of the
// pixels it changed, in the port's local coordinates, so that the window showing the port
// shows them; the window layer installs the one hook. Any thread may draw into its own ports.
using PortDrawnHook = void (*)(CGrafPtr port, const Rect& area);
void SetPortDrawnHook(PortDrawnHook hook);
void PortDrawn(CGrafPtr port, const Rect& area);
} // namespace vardo::qd
