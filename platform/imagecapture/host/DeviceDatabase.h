// The device database: one property list file per camera model in a folder, each a
// dictionary whose "modelName" names its model.
#pragma once

#include "corefoundation/CFDictionary.h"

#include <string>

namespace vardo::imagecapture {

// The dictionary of `model` among the *.plist files of `folder`; nullptr when none is (or the
// folder cannot be read). Entries that are not regular files, or larger than any such list,
// are passed over at once with a line on stderr; the others are read whole before they are
// parsed.
CFDictionaryRef CopyModelDictionary(const std::string& folder, const std::string& model);

} // namespace vardo::imagecapture
