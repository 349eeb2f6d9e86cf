// The pictures a camera's request for an import names past what one import takes (the list of
// one request, the queue of pictures waiting) are not offered for import: the program says how
// many.
#pragma once

#include "toolbox/MacTypes.h"

#include <string>

// The alert's text for that many pictures not offered.
std::string HLNotOfferedText(UInt64 notOffered);
