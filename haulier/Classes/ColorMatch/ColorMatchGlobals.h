// The photo library's colour-management settings as the import program keeps them, and the
// matched picture the viewer draws.
#pragma once

#include "appkit/AppKit.h"

#include <atomic>
#include <cstdint>

// True only when matching is switched on and both profile files exist.
extern std::atomic<bool> gbColorMatching;
// File URL strings of the Adobe RGB and sRGB profiles.
extern Ref<NSString> gAdobeRGBICCProfilePath;
extern Ref<NSString> gSRGBICCProfilePath;
// The colour-matched picture of the record being shown; set by the drawing thread before it
// raises the viewer's update flag, copied by the view.
extern Ref<NSImage> gMatchedImage;
