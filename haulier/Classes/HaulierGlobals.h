// Globals of the import application that several of its parts share. Flags written by one
// thread and read by another without a lock are atomics with relaxed order: the same bytes and
// the same behaviour, without a data race.
#pragma once

#include "appkit/NSValues.h"

#include <atomic>
#include <cstdint>

// Set while the camera is in its shooting mode (camera events).
extern std::atomic<uint8_t> gRecMode;
// CFBundleShortVersionString of the SDK bundle, for the about box.
extern Ref<NSString> gSDKVersion;
