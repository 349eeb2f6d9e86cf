// The device host lists a camera's objects up to a bound, and tells its clients how many it
// left out: the program says how many pictures of its camera were not offered for import.
#pragma once

#include "imagecapture/ImageCapture.h"

#include <functional>
#include <string>

// The alert's text for that many pictures not offered.
std::string HLNotOfferedText(UInt64 notOffered);

// From now on, each time the host tells of objects of the camera it did not list, show(text) is
// called on the main thread with the text for all told of so far. Once per program (the
// registration lasts its life); a later call changes the camera and what is shown.
OSErr HLWatchNotOffered(ICAObject camera, std::function<void(const std::string&)> show);
