/*
 * Builds the alert's sentence on pictures left out of an import: one picture has a wording without
 * a number, and every other count goes through a printf format.
 */
#include "haulier/app/HLNotOffered.h"

#include "haulier/Classes/Viewer/ViewerWindows.h"

#include "toolbox/PrintfFormat.h"

#include <algorithm>
#include <climits>
#include <cstdio>

std::string HLNotOfferedText(UInt64 notOffered) {
    if (notOffered == 1) {
        std::string one = HLLocalized("ImportFullOneNotOffered");
        return one.empty() || one == "ImportFullOneNotOffered"
                   ? "The camera asked for more pictures than one import takes, so 1 picture was not offered for import."
                   : one;
    }
    // A strings file never decides how the number is read.
    const std::string format = vardo::SamePrintfShape(
        HLLocalized("ImportFullNotOffered"),
        "The camera asked for more pictures than one import takes, so %d pictures were not offered for import.");
    char text[512];
    // %d reads an int, so a larger count shows as INT_MAX; a translation past 511 bytes is cut
    // off.
    std::snprintf(text, sizeof text, format.c_str(), int(std::min<UInt64>(notOffered, INT_MAX)));
    return text;
}
