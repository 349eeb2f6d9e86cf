// The object model behind the opaque references. Private to platform/corefoundation.
#pragma once

#include "corefoundation/CFBase.h"
#include "corefoundation/CFRuntime.h"

#include <atomic>
#include <string>

// Internal UTF-8 access used across the layer.
std::string CFStringToUTF8(CFStringRef s);
CFStringRef CFStringCreateFromUTF8(const std::string& utf8);
