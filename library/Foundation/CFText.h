// UTF-8 text to and from CFStrings, for the programs' engines and windows alike.
#pragma once

#include "corefoundation/CFString.h"

#include <string>

// A new CFString of UTF-8 text (the caller releases it).
CFStringRef CreateCFString(const std::string& text);
// The UTF-8 text of a CFString; empty for none.
std::string StdString(CFStringRef text);
