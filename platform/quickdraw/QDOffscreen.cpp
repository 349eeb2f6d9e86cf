/*
 * Creates and frees offscreen pixel worlds and keeps the current port and device that drawing code
 * reads back through GetGWorld. That current pair is per thread, while the hooks are shared by the
 * whole process. NewGWorld pairs a port record with a zeroed buffer that the record owns, and
 * DisposeGWorld releases both after the disposal hooks have run. Drawing code reports changed
 * pixels through PortDrawn, which passes them to the one installed hook.
 */
#include "quickdraw/QDOffscreen.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "quickdraw/QuickDraw.h"
#include "toolbox/MacErrors.h"

namespace qd = vardo::qd;

namespace {
thread_local CGrafPtr tCurrentPort = nullptr;
thread_local GDHandle tCurrentDevice = nullptr;
constexpr long kRowAlign = 32;  // keeps rows aligned for the SIMD paths of the codecs

struct Hooks {
    std::mutex lock;
    std::vector<vardo::qd::PortDisposalHook> list;
};
Hooks& TheHooks() {
    // Built on the first call, so a hook can be registered during another unit's static
    // initialisation.
    static Hooks h;
    return h;
}
} // namespace

void vardo::qd::AddPortDisposalHook(PortDisposalHook hook) {
    Hooks& h = TheHooks();
    std::lock_guard guard(h.lock);
    if (hook && std::find(h.list.begin(), h.list.end(), hook) == h.list.end())
        h.list.push_back(hook);
}

namespace {
std::atomic<qd::PortDrawnHook> gPortDrawn{nullptr};
} // namespace

void vardo::qd::SetPortDrawnHook(PortDrawnHook hook) { gPortDrawn = hook; }

void vardo::qd::PortDrawn(CGrafPtr port, const Rect& area) {
    // The hook is loaded once into a local, so a concurrent SetPortDrawnHook cannot turn it null
    // between the test and the call.
    if (PortDrawnHook hook = gPortDrawn.load(); hook && port && area.right > area.left && area.bottom > area.top)
        hook(port, area);
}

OSErr NewGWorld(GWorldPtr* offscreen, short depth, const Rect* bounds, CTabHandle, GDHandle,
                GWorldFlags) {
    if (!offscreen)
        return paramErr;
    *offscreen = nullptr;
    if (!bounds || bounds->right <= bounds->left || bounds->bottom <= bounds->top)
        return paramErr;
    if (depth == 0)
        depth = 32;
    if (depth != 32 && depth != 24 && depth != 1)
        return paramErr;
    long width = long(bounds->right) - bounds->left;
    long height = long(bounds->bottom) - bounds->top;
    long rowBits = width * depth;
    // Bits round up to whole bytes, then to a multiple of kRowAlign: 11 pixels at 24 bits are 264
    // bits, 33 bytes, so a 64-byte row. This also makes the total size a multiple of the
    // alignment, as aligned_alloc requires.
    long rowBytes = ((rowBits + 7) / 8 + kRowAlign - 1) / kRowAlign * kRowAlign;
    auto* port = new (std::nothrow) GrafPortRecord{};
    Ptr pixels = static_cast<Ptr>(std::aligned_alloc(kRowAlign, size_t(rowBytes * height)));
    // Either allocation may have failed alone; delete and free both accept null, so one branch
    // cleans up each case.
    if (!port || !pixels) {
        delete port;
        std::free(pixels);
        return memFullErr;
    }
    std::memset(pixels, 0, size_t(rowBytes * height));
    port->storage = pixels;
    const OSType format = depth == 32   ? k32ARGBPixelFormat
                          : depth == 24 ? k24RGBPixelFormat
                                        : k1MonochromePixelFormat;
    // Cleared pixels are white in a 1-bit world (a set bit is black), as QuickDraw draws them.
    port->pixMap = PixMap{pixels, SInt32(rowBytes), *bounds, depth, format};
    port->pixMapMaster = &port->pixMap;
    port->foreColor = RGBColor{0, 0, 0};
    port->backColor = RGBColor{0xFFFF, 0xFFFF, 0xFFFF};
    *offscreen = port;
    return noErr;
}

void DisposeGWorld(GWorldPtr offscreen) {
    if (!offscreen)
        return;
    // The current port is thread-local, so this resets it for the calling thread alone.
    if (tCurrentPort == offscreen)
        tCurrentPort = nullptr;
    // A later world at the same address must not inherit this one's clip, nor receive the
    // drawing of a movie that was left pointing at this one.
    qd::ForgetPort(offscreen);
    std::vector<qd::PortDisposalHook> hooks;
    {
        // The list is copied under the lock and called outside it, so a hook may itself call
        // AddPortDisposalHook without deadlocking on the mutex.
        std::lock_guard guard(TheHooks().lock);
        hooks = TheHooks().list;
    }
    for (auto hook : hooks)
        hook(offscreen);
    // The hooks have returned by now, so they still saw live pixels.
    std::free(offscreen->storage);
    delete offscreen;
}

PixMapHandle GetGWorldPixMap(GWorldPtr offscreen) {
    // The handle points into the port record itself, so it dies with the world.
    return offscreen ? &offscreen->pixMapMaster : nullptr;
}
PixMapHandle GetPortPixMap(CGrafPtr port) { return GetGWorldPixMap(port); }
Boolean LockPixels(PixMapHandle pm) { return pm != nullptr; }
void UnlockPixels(PixMapHandle) {}
Ptr GetPixBaseAddr(PixMapHandle pm) { return pm && *pm ? (*pm)->baseAddr : nullptr; }
long GetPixRowBytes(PixMapHandle pm) { return pm && *pm ? (*pm)->rowBytes : 0; }

Rect* GetPortBounds(CGrafPtr port, Rect* bounds) {
    if (port && bounds)
        *bounds = port->pixMap.bounds;
    return bounds;
}

void GetGWorld(CGrafPtr* port, GDHandle* device) {
    if (port)
        *port = tCurrentPort;
    if (device)
        *device = tCurrentDevice;
}

void SetGWorld(CGrafPtr port, GDHandle device) {
    tCurrentPort = port;
    tCurrentDevice = device;
}

void GetPort(GrafPtr* port) {
    if (port)
        *port = tCurrentPort;
}

void SetPort(GrafPtr port) { tCurrentPort = port; }

short GetPortTextFont(CGrafPtr port) { return port ? port->txFont : 0; }
