/*
 * Ties a QuickTime graphics importer to the lifetime of an object and reads an image's profile,
 * size and pixels through it. The initializer has to succeed first, because the other methods pass
 * the component on unchecked. To draw a picture, MyDocument asks for the natural bounds, sets them
 * and then draws into a buffer of that size.
 */
#include "haulier/Classes/ColorMatch/GraphicsImporterImage.h"

#include "haulier/Classes/ColorMatch/ColorSyncUtils.h"

#include "toolbox/MacMemory.h"

GraphicsImporterImage* GraphicsImporterImage::initGraphicsImporterImage(const std::string& path) {
    mImageFilePath = path;
    // A null return only signals failure; the object still exists, and its destructor copes with a
    // component that was never opened.
    if (ColorSyncUtils::graphicsImporterForImageFileFromPath(path, &mGraphicsImporterComponent) != noErr ||
        !mGraphicsImporterComponent)
        return nullptr;
    return this;
}

GraphicsImporterImage::~GraphicsImporterImage() {
    if (mGraphicsImporterComponent)
        CloseComponent(mGraphicsImporterComponent);
}

OSStatus GraphicsImporterImage::imageEmbeddedProfile(CMProfileRef* profile) {
    if (!profile)
        return -1;
    *profile = nullptr;
    Handle bytes = nullptr;
    OSStatus err = GraphicsImportGetColorSyncProfile(mGraphicsImporterComponent, &bytes);
    // An importer that reports noErr but no handle means no profile: the answer is noErr with an
    // empty slot.
    if (err != noErr || !bytes)
        return err;
    CMProfileLocation location{};
    location.locType = cmHandleBasedProfile;
    location.u.handleLoc.h = bytes;
    err = CMOpenProfile(profile, &location);
    DisposeHandle(bytes);
    return err;
}

OSErr GraphicsImporterImage::imageMacRect(Rect* bounds) {
    return OSErr(GraphicsImportGetNaturalBounds(mGraphicsImporterComponent, bounds));
}

OSErr GraphicsImporterImage::setBoundsRect(const Rect& bounds) {
    return OSErr(GraphicsImportSetBoundsRect(mGraphicsImporterComponent, &bounds));
}

OSErr GraphicsImporterImage::drawImageToGWorld(GWorldPtr gworld) {
    CGrafPtr savedPort = nullptr;
    GDHandle savedDevice = nullptr;
    GetGWorld(&savedPort, &savedDevice);
    OSErr err = -1;
    if (gworld) {
        err = OSErr(GraphicsImportSetGWorld(mGraphicsImporterComponent, gworld, nullptr));
        if (err == noErr)
            err = OSErr(GraphicsImportDraw(mGraphicsImporterComponent));
    }
    // The caller's port and device come back on every path, failed draws included.
    SetGWorld(savedPort, savedDevice);
    return err;
}
