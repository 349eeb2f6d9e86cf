#include "haulier/Classes/ColorMatch/MyDocument.h"

#include "haulier/Classes/ColorMatch/ColorSyncUtils.h"
#include "haulier/Classes/ColorMatch/ColorMatchGlobals.h"
#include "haulier/Classes/ColorMatch/Utils.h"

#include "appkit/NSLog.h"
#include "corefoundation/CFURL.h"

namespace {

// The profile locations are file URL strings; the profile is opened from their path.
std::string ProfilePathSetting(const Ref<NSString>& url) {
    if (!url)
        return {};
    std::string path = Utils::pathOfFileURLText(url->CF());
    return path.size() < sizeof(CMPathLocation::path) ? path : std::string();
}

} // namespace

MyDocument::~MyDocument() { ReleaseImageObjects(false); }

void MyDocument::ReleaseImageObjects(bool keepBuffers) {
    if (mImageColorWorldRef) {
        CWDisposeColorWorld(mImageColorWorldRef);
        mImageColorWorldRef = nullptr;
    }
    mImageNSImage = nullptr;
    mConcatProfileSet = nullptr;
    mGraphicsImporterImage = nullptr;
    if (keepBuffers)
        return;
    if (mImageSourceGWorld) {
        DisposeGWorld(mImageSourceGWorld);
        mImageSourceGWorld = nullptr;
    }
    if (mImageDestGWorld) {
        DisposeGWorld(mImageDestGWorld);
        mImageDestGWorld = nullptr;
    }
}

bool MyDocument::BuffersFor(const Rect& bounds) {
    if (mImageSourceGWorld && mImageDestGWorld) {
        Rect held{};
        GetPortBounds(mImageSourceGWorld, &held);
        if (held.top == bounds.top && held.left == bounds.left && held.bottom == bounds.bottom &&
            held.right == bounds.right) {
            // The previous picture's pair: erased again, as a new pair would be made.
            Utils::EraseGWorld(mImageSourceGWorld, bounds);
            return true;
        }
    }
    ReleaseImageObjects(false);
    return Utils::AllocateGWorld(bounds, &mImageSourceGWorld) == noErr &&
           Utils::AllocateGWorld(bounds, &mImageDestGWorld) == noErr;
}

Ref<NSString> MyDocument::windowNibName() { return NSString::stringWithUTF8String("MyDocument"); }

BOOL MyDocument::readFromFile(const std::string& path, NSObject*, UInt16, UInt16 colorSpace) {
    // The document is reused for every picture: what the previous one made goes now, but for
    // its pair of buffers, which a picture of the same size takes over (camera pictures mostly
    // are), sparing a fresh quarter-gigabyte of pages per picture.
    ReleaseImageObjects(true);

    auto importer = New<GraphicsImporterImage>();
    if (!importer->initGraphicsImporterImage(path))
        return NO;
    mGraphicsImporterImage = importer;

    CMProfileRef embedded = nullptr;
    importer->imageEmbeddedProfile(&embedded);

    BOOL made = NO;
    Rect bounds{};
    if (importer->imageMacRect(&bounds) == noErr && importer->setBoundsRect(bounds) == noErr) {
        const long w = bounds.right - bounds.left, h = bounds.bottom - bounds.top;
        // Camera data is outside input: a picture too large to buffer gives no image.
        const bool fits = w > 0 && h > 0 && w * h <= kMaxMatchedPixels;
        if (fits && BuffersFor(bounds)) {
            mConcatProfileSet = New<ConcatProfileSet>();
            CMProfileRef source = nullptr;
            OSType mode = kModeOther;
            if (colorSpace == kColorSpaceAdobeRGB) {
                ColorSyncUtils::openProfileFromNSStringPath(ProfilePathSetting(gAdobeRGBICCProfilePath), &source);
            } else if (colorSpace == kColorSpaceEmbedded) {
                source = embedded;
                embedded = nullptr;
                mode = kModeEmbedded;
            } else {
                ColorSyncUtils::openProfileFromNSStringPath(ProfilePathSetting(gSRGBICCProfilePath), &source);
            }
            // Without the chosen profile the picture is shown as the sRGB picture it most likely
            // is, never through the display profile alone.
            if (source)
                mConcatProfileSet->setSrcModeAndProfile(mode, source);
            else
                mConcatProfileSet->setSrcModeAndProfile(cmSRGBData, nullptr);
            if (source)
                CMCloseProfile(source);
            if (importer->drawImageToGWorld(mImageSourceGWorld) == noErr) {
                colorMatchImage();
                made = YES;
            }
        }
    }
    if (embedded)
        CMCloseProfile(embedded);
    if (!made)
        ReleaseImageObjects(false);
    return made;
}

void MyDocument::colorMatchImage() {
    OSStatus err = colorMatchImageUsingColorSync();
    if (err != noErr) {
        // The person sees the picture unmatched rather than a blank one.
        NSLog("Haulier: colour matching failed (%d); the preview shows the picture unmatched", int(err));
        mImageNSImage = Utils::gworldToNSImage(mImageSourceGWorld);
        return;
    }
    mImageNSImage = Utils::gworldToNSImage(mImageDestGWorld);
}

OSStatus MyDocument::colorMatchImageUsingColorSync() {
    if (mImageColorWorldRef) {
        CWDisposeColorWorld(mImageColorWorldRef);
        mImageColorWorldRef = nullptr;
    }
    if (!mConcatProfileSet)
        return -1;
    OSStatus err = mConcatProfileSet->buildColorWorld(&mImageColorWorldRef);
    if (err == noErr)
        err = ColorSyncUtils::colorMatchSrcOffscreenToDestOffscreen(mImageSourceGWorld, mImageDestGWorld,
                                                                    mImageColorWorldRef);
    return err;
}
