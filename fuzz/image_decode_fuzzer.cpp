// Arbitrary bytes decoded as a picture of one codec, chosen by the first byte: the stored
// size is read, pictures the layer refuses stay refused, and small ones are decoded into an
// offscreen world of exactly their size.
#include "quicktime/ImageDecompression.h"
#include "quickdraw/QDOffscreen.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const OSType codecs[] = {'jpeg', kOpenDMLJPEGCodecType, 'mjpa', kPNGCodecType,
                                    kTIFFCodecType};
    if (size < 1)
        return 0;
    OSType codec = codecs[data[0] % (sizeof codecs / sizeof codecs[0])];
    ++data;
    --size;
    vardo::qt::imagedecode::Size2 stored, picture;
    OSErr storedErr = vardo::qt::imagedecode::StoredSize(codec, data, size, nullptr, &stored);
    OSErr err = vardo::qt::imagedecode::PictureSize(codec, data, size, nullptr, &picture);
    if (err != noErr)
        return 0;
    // A size the decoder accepts is the size the header stores.
    if (storedErr != noErr || stored.width != picture.width || stored.height != picture.height)
        __builtin_trap();
    if (picture.width <= 0 || picture.height <= 0 || picture.width > 512 ||
        picture.height > 512)
        return 0;
    Rect bounds = {0, 0, short(picture.height), short(picture.width)};
    GWorldPtr world = nullptr;
    if (NewGWorld(&world, 32, &bounds, nullptr, nullptr, 0) != noErr || !world)
        return 0;
    PixMapHandle pm = GetGWorldPixMap(world);
    LockPixels(pm);
    bool hasAlpha = false;
    vardo::qt::imagedecode::DecodeInto(codec, data, size, nullptr, reinterpret_cast<UInt8*>(GetPixBaseAddr(pm)),
                            GetPixRowBytes(pm), picture.width, picture.height, &hasAlpha);
    UnlockPixels(pm);
    DisposeGWorld(world);
    return 0;
}
