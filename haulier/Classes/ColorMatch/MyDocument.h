// The colour-matched preview: a picture file read through a graphics importer into a 32-bit
// buffer, matched from its own colour space to the display's profile into a second buffer, and
// handed out as an RGBA image. One document is made for a transfer and reused for every
// picture; each read gives back what the previous one made.
#pragma once

#include "haulier/Classes/ColorMatch/ConcatProfileSet.h"
#include "haulier/Classes/ColorMatch/GraphicsImporterImage.h"

#include "appkit/AppKit.h"
#include "appkit/NSPrint.h"
#include "quickdraw/QDOffscreen.h"

#include <string>

// Colour-space codes of a picture (read from its properties when it is transferred).
enum : UInt16 {
    kColorSpaceAdobeRGB = 2,
    kColorSpaceEmbedded = 0xFF,
};

// Larger pictures are refused (no image) rather than buffered: camera data is outside input.
inline constexpr long kMaxMatchedPixels = 64L * 1024 * 1024;

class MyDocument : public NSDocument {
public:
    ~MyDocument() override;

    // YES when a matched image was made from the file at path; data and format are not used.
    BOOL readFromFile(const std::string& path, NSObject* data, UInt16 format, UInt16 colorSpace);
    // The matched image of the last read (owned by the document); nil when it made none.
    NSImage* nsimage() { return mImageNSImage.get(); }
    void colorMatchImage();
    OSStatus colorMatchImageUsingColorSync();

    Ref<NSString> windowNibName() override;
    Ref<NSObject> dataRepresentationOfType(const std::string& type) override { return nullptr; }
    BOOL loadDataRepresentation(NSObject* data, const std::string& type) override { return YES; }
    const char* className() const override { return "MyDocument"; }

private:
    // Gives back what the last picture made; keepBuffers keeps the pair of buffers.
    void ReleaseImageObjects(bool keepBuffers);
    // The pair of buffers for a picture of these bounds, erased.
    bool BuffersFor(const Rect& bounds);

    CMWorldRef mImageColorWorldRef = nullptr;
    GWorldPtr mImageSourceGWorld = nullptr;
    GWorldPtr mImageDestGWorld = nullptr;
    Ref<NSImage> mImageNSImage;
    Ref<ConcatProfileSet> mConcatProfileSet;
    Ref<GraphicsImporterImage> mGraphicsImporterImage;
};
