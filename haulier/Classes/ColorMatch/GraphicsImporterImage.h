// A graphics importer opened on one image file, with its own copy of the path.
#pragma once

#include "appkit/NSObject.h"
#include "colorsync/ColorSync.h"
#include "quicktime/GraphicsImport.h"

#include <string>

class GraphicsImporterImage : public NSObject {
public:
    // nil when no importer takes the file.
    GraphicsImporterImage* initGraphicsImporterImage(const std::string& path);
    ~GraphicsImporterImage() override;

    // The first profile embedded in the image, opened (the caller closes it); the slot stays
    // empty when there is none.
    OSStatus imageEmbeddedProfile(CMProfileRef* profile);
    OSErr imageMacRect(Rect* bounds);
    OSErr setBoundsRect(const Rect& bounds);
    OSErr drawImageToGWorld(GWorldPtr gworld);

    const char* className() const override { return "GraphicsImporterImage"; }

private:
    GraphicsImportComponent mGraphicsImporterComponent = nullptr;
    std::string mImageFilePath;
};
