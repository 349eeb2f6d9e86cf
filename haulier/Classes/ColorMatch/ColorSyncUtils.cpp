/*
 * Wraps the ColorSync and QuickTime calls that the matched preview needs: opening profiles from a
 * file, an image or a system default, and matching one offscreen buffer into another. Image files
 * go from path to FSSpec to graphics importer, and an embedded profile is read through a
 * short-lived GraphicsImporterImage. Functions that open something hand it to the caller to close.
 * Matching needs a colour world built beforehand, for instance by ConcatProfileSet.
 */
#include "haulier/Classes/ColorMatch/ColorSyncUtils.h"

#include "haulier/Classes/ColorMatch/GraphicsImporterImage.h"
#include "haulier/Classes/ColorMatch/Utils.h"

#include <cstring>

OSStatus ColorSyncUtils::openProfileFromNSStringPath(const std::string& path, CMProfileRef* theProfile) {
    if (!theProfile)
        return -1;
    // The slot must come in null or holding a reference the caller gives up; a stray value would
    // be closed as a profile. It is emptied before the path is checked, so a refused path still
    // leaves it null.
    if (*theProfile) {
        CMCloseProfile(*theProfile);
        *theProfile = nullptr;
    }
    CMProfileLocation location{};
    location.locType = cmPathBasedProfile;
    // The limit leaves room for the terminator that the copy of size() + 1 bytes brings along.
    if (path.empty() || path.size() >= sizeof location.u.pathLoc.path)
        return -1;
    std::memcpy(location.u.pathLoc.path, path.c_str(), path.size() + 1);
    return CMOpenProfile(theProfile, &location);
}

OSStatus ColorSyncUtils::graphicsImporterForImageFileFromPath(const std::string& path,
                                                              GraphicsImportComponent* importer) {
    if (!importer)
        return -1;
    FSSpec spec{};
    OSStatus err = Utils::pathnameToFSSpec(&path, &spec);
    // A path that can't be resolved, or that names a folder, fails in pathnameToFSSpec and never
    // reaches QuickTime.
    if (err == noErr)
        err = GetGraphicsImporterForFile(&spec, importer);
    return err;
}

OSStatus ColorSyncUtils::embeddedProfileForImageFileFromPath(const std::string* path,
                                                             CMProfileRef* profileReference) {
    if (!profileReference)
        return -1;
    if (!path)
        return noErr;
    auto image = New<GraphicsImporterImage>();
    if (!image->initGraphicsImporterImage(*path))
        return noGraphicsImporterErr;
    return image->imageEmbeddedProfile(profileReference);
}

OSStatus ColorSyncUtils::profileByUse(OSType use, CMProfileRef* profileRefPtr) {
    return profileRefPtr ? CMGetDefaultProfileByUse(use, profileRefPtr) : -1;
}

OSStatus ColorSyncUtils::profileBySpace(OSType space, CMProfileRef* profileRefPtr) {
    return profileRefPtr ? CMGetDefaultProfileBySpace(space, profileRefPtr) : -1;
}

OSStatus ColorSyncUtils::PixMapToCMBitMap(PixMapHandle pixMap, CMBitmap* bm) {
    if (!pixMap || !*pixMap || !bm)
        return -1;
    const PixMap& pm = **pixMap;
    bm->image = pm.baseAddr;
    bm->width = pm.bounds.right - pm.bounds.left;
    bm->height = pm.bounds.bottom - pm.bounds.top;
    bm->rowBytes = pm.rowBytes;
    bm->pixelSize = pm.pixelSize;
    // Both buffers made by AllocateGWorld are 32 bits deep and so take the ARGB32 branch.
    if (pm.pixelSize == 16)
        bm->space = cmRGB16Space;
    else if (pm.pixelSize == 32)
        bm->space = cmARGB32Space;
    else
        return paramErr;
    return noErr;
}

OSStatus ColorSyncUtils::colorMatchSrcOffscreenToDestOffscreen(GWorldPtr src, GWorldPtr dest, CMWorldRef world) {
    if (!src || !dest)
        return -1;
    PixMapHandle srcPixels = GetGWorldPixMap(src);
    PixMapHandle destPixels = GetGWorldPixMap(dest);
    // Both pixel maps stay locked from before their base addresses are read until the match is
    // done; unlocked pixels could move or be purged under the bitmaps.
    if (!LockPixels(srcPixels))
        return -1;
    if (!LockPixels(destPixels)) {
        UnlockPixels(srcPixels);
        return -1;
    }
    // Stays -1 when there is no colour world, and still passes through the unlocking below.
    OSStatus err = -1;
    if (world) {
        CMBitmap srcBitmap{};
        CMBitmap destBitmap{};
        err = PixMapToCMBitMap(srcPixels, &srcBitmap);
        if (err == noErr)
            err = PixMapToCMBitMap(destPixels, &destBitmap);
        if (err == noErr)
            err = CWMatchBitmap(world, &srcBitmap, nullptr, nullptr, &destBitmap);
    }
    UnlockPixels(destPixels);
    UnlockPixels(srcPixels);
    return err;
}
