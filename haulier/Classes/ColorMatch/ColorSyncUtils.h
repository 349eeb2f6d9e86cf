// Profile and matching helpers of the colour-matched preview. Each answers an OSStatus, -1 for
// a missing argument.
#pragma once

#include "colorsync/ColorSync.h"
#include "quickdraw/QDOffscreen.h"
#include "quicktime/GraphicsImport.h"

#include <string>

class ColorSyncUtils {
public:
    // An opened file-based profile from a POSIX path; the slot is emptied first.
    static OSStatus openProfileFromNSStringPath(const std::string& path, CMProfileRef* theProfile);
    // The first profile embedded in the image file, opened; without a path 0 and the slot as it
    // was, without a profile the slot empty.
    static OSStatus embeddedProfileForImageFileFromPath(const std::string* path, CMProfileRef* profileReference);
    static OSStatus graphicsImporterForImageFileFromPath(const std::string& path, GraphicsImportComponent* importer);
    static OSStatus profileByUse(OSType use, CMProfileRef* profileRefPtr);
    static OSStatus profileBySpace(OSType space, CMProfileRef* profileRefPtr);
    static OSStatus colorMatchSrcOffscreenToDestOffscreen(GWorldPtr src, GWorldPtr dest, CMWorldRef world);
    // The pixel map as a colour bitmap: RGB16 for depth 16, ARGB32 for depth 32, paramErr for
    // any other depth (the space left unset).
    static OSStatus PixMapToCMBitMap(PixMapHandle pixMap, CMBitmap* bm);
};
