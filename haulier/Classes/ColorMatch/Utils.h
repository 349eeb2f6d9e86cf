// Off-screen buffers and files for the colour-matched preview.
#pragma once

#include "appkit/AppKit.h"
#include "files/Files.h"
#include "quickdraw/QDOffscreen.h"

#include <string>

class Utils {
public:
    // A 32-bit buffer over the bounds, erased; memFullErr when none is made.
    static OSStatus AllocateGWorld(const Rect& bounds, GWorldPtr* theGWorldPtr);
    // Erases the bounds to the buffer's background colour, the current port kept.
    static void EraseGWorld(GWorldPtr gworld, const Rect& bounds);
    // The buffer's A,R,G,B pixels as an image of R,G,B,A samples; nil on any failure. The
    // caller owns the image.
    static Ref<NSImage> gworldToNSImage(GWorldPtr gworld);
    // The file specification of a file (not a folder) at a POSIX path.
    static OSStatus pathnameToFSSpec(const std::string* path, FSSpec* fsSpec);
    // The path a file URL text of the colour settings names; empty when it names none.
    static std::string pathOfFileURLText(CFStringRef url);
};
