// The desktop's picture. A desktop portal on the session bus takes it through its wallpaper
// interface (the portal's desktop decides how it is placed); without one, the desktop's own
// background settings take the picture and the placement.
#pragma once

#include "toolbox/MacTypes.h"

#include <string>

namespace vardo::session {

enum class DesktopPlacement {
    Crop,      // the picture fills the screen, cut where it overflows
    Centered,  // the picture at its size in the middle of the screen
};

// noErr once the portal or the settings took the picture; fnfErr when the path names no
// regular file; procNotFound when neither road is there or both refused.
OSErr SetDesktopPicture(const std::string& path, DesktopPlacement placement);

// The file: URI of an absolute path, each byte outside the unreserved set and "/" escaped.
std::string FileURIOfPath(const std::string& path);

} // namespace vardo::session
