#include "haulier/Classes/HaulierGlobals.h"

std::atomic<uint8_t> gRecMode{0};
Ref<NSString> gSDKVersion;
