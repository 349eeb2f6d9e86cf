// The per-model device-info resource file: named after the camera's model, in the folder that
// the bundle's 'STR#' 21001 item 3 names, beside the SDK's own location.
#pragma once

#include "VKSDK.h"

#include <string>

// The model name comes from the camera, so it passes the safe-file-name rule: the file always
// lies inside the device-info folder. -43 when no such name can be made, -50 without a name.
OSErr GetDeviceInfoFile(const char* modelName, const std::string& sdkFolder, std::string* path);
