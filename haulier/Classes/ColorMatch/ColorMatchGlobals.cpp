/*
 * Defines the shared colour-matching state, with matching off until it is set.
 */
#include "haulier/Classes/ColorMatch/ColorMatchGlobals.h"

std::atomic<bool> gbColorMatching{false};
Ref<NSString> gAdobeRGBICCProfilePath;
Ref<NSString> gSRGBICCProfilePath;
Ref<NSImage> gMatchedImage;
