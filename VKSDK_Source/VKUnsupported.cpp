/*
 * Makes each listed entry point answer kVKErrNotSupported, whatever its arguments.
 */
#include "VKSDK_Source/VKErrors.h"

#define VK_UNSUPPORTED(name) \
    VK_EXPORT vkResult name(...) { return kVKErrNotSupported; }
#include "VKSDK_Source/VKUnsupported.def"
#undef VK_UNSUPPORTED
