/*
 * Helpers around the matched preview's buffers and file names: they make and erase 32-bit
 * offscreen worlds, copy one out as an RGBA image, and translate paths and file URLs for the older
 * file calls. A buffer is erased before each picture, then drawn or matched into, and finally
 * copied by gworldToNSImage, so the image doesn't depend on the buffer afterwards.
 */
#include "haulier/Classes/ColorMatch/Utils.h"

#include "corefoundation/CFURL.h"
#include "quickdraw/QuickDraw.h"

#include <bit>
#include <cstdint>
#include <cstring>

namespace {
// Purgeable pixels in temporary memory.
constexpr GWorldFlags kPreviewGWorldFlags = 5;
} // namespace

OSStatus Utils::AllocateGWorld(const Rect& bounds, GWorldPtr* theGWorldPtr) {
    if (!theGWorldPtr)
        return -1;
    *theGWorldPtr = nullptr;
    OSStatus err = NewGWorld(theGWorldPtr, 32, &bounds, nullptr, nullptr, kPreviewGWorldFlags);
    // Success without a world counts as out of memory, so callers can rely on a non-null pointer
    // after noErr.
    if (err == noErr && !*theGWorldPtr)
        err = memFullErr;
    if (err != noErr)
        return err;
    EraseGWorld(*theGWorldPtr, bounds);
    return noErr;
}

void Utils::EraseGWorld(GWorldPtr gworld, const Rect& bounds) {
    CGrafPtr savedPort = nullptr;
    GDHandle savedDevice = nullptr;
    GetGWorld(&savedPort, &savedDevice);
    // EraseRect works on the current port, so the buffer has to be made current first and the
    // caller's port restored afterwards.
    SetGWorld(gworld, nullptr);
    EraseRect(&bounds);
    SetGWorld(savedPort, savedDevice);
}

Ref<NSImage> Utils::gworldToNSImage(GWorldPtr gworld) {
    if (!gworld)
        return nullptr;
    PixMapHandle pixels = GetGWorldPixMap(gworld);
    // The pixels are purgeable: locking fails if they are gone and otherwise holds them in place
    // for the copy.
    if (!LockPixels(pixels))
        return nullptr;
    Rect bounds{};
    GetPortBounds(gworld, &bounds);
    const long width = bounds.right - bounds.left, height = bounds.bottom - bounds.top;
    Ref<NSImage> image;
    auto rep = New<NSBitmapImageRep>();
    const auto* src = reinterpret_cast<const uint8_t*>(GetPixBaseAddr(pixels));
    if (src && width > 0 && height > 0 &&
        rep->initWithBitmapDataPlanes(nullptr, width, height, 8, 4, YES, NO, NSDeviceRGBColorSpace, width * 4, 32)) {
        const long srcRowBytes = GetPixRowBytes(pixels);
        uint8_t* dst = rep->bitmapData();
        // A,R,G,B becomes R,G,B,A: one byte rotation of each pixel word.
        for (long y = 0; y < height; ++y) {
            // Source rows are stepped by the pixel map's own row bytes, which may include padding;
            // destination rows are packed at width * 4.
            const uint8_t* s = src + y * srcRowBytes;
            uint8_t* d = dst + y * width * 4;
            for (long x = 0; x < width; ++x) {
                uint32_t word;
                std::memcpy(&word, s + x * 4, 4);
                // On a little-endian machine the bytes FF 10 20 30 load as 0x302010FF; rotating
                // right by 8 gives 0xFF302010, stored as 10 20 30 FF. A big-endian load needs the
                // opposite rotation for the same bytes.
                word = std::endian::native == std::endian::little ? std::rotr(word, 8) : std::rotl(word, 8);
                std::memcpy(d + x * 4, &word, 4);
            }
        }
        image = New<NSImage>();
        if (image->initWithSize(NSSize{double(width), double(height)}))
            image->addRepresentation(rep.get());
        else
            image = nullptr;
    }
    UnlockPixels(pixels);
    return image;
}

OSStatus Utils::pathnameToFSSpec(const std::string* path, FSSpec* fsSpec) {
    if (!path || !fsSpec)
        return paramErr;
    FSRef ref{};
    Boolean isDirectory = false;
    // The file must already exist, since an FSRef can't be made for a missing one.
    OSStatus err = FSPathMakeRef(reinterpret_cast<const UInt8*>(path->c_str()), &ref, &isDirectory);
    if (err != noErr)
        return err;
    // A folder has no picture to import.
    if (isDirectory)
        return notAFileErr;
    return FSGetCatalogInfo(&ref, kFSCatInfoNone, nullptr, nullptr, fsSpec, nullptr);
}

std::string Utils::pathOfFileURLText(CFStringRef url) {
    if (!url)
        return {};
    CFURLRef parsed = CFURLCreateWithString(nullptr, url, nullptr);
    if (!parsed)
        return {};
    UInt8 path[4096] = {};
    const bool ok = CFURLGetFileSystemRepresentation(parsed, true, path, sizeof path);
    CFRelease(parsed);
    return ok ? std::string(reinterpret_cast<char*>(path)) : std::string();
}
