// The bundle's own resource map ('vers' 1, 'STR#' 21000 and 21001), opened nestably.
// The Resource Manager is reached through VKResourceManager so that the SDK stands on the
// platform's Resource Manager and tests can give it a map of their own.
#pragma once

#include "VKSDK_Source/VKSDK.h"

#include <string>

class VKResourceManager {
public:
    virtual ~VKResourceManager() = default;
    virtual SInt16 CurResFile() = 0;
    virtual void UseResFile(SInt16 refNum) = 0;
    // Opens the resource map of the bundle with this identifier; -1 and ResError() on failure.
    virtual SInt16 OpenBundleResourceMap(const char* bundleIdentifier) = 0;
    virtual void CloseResFile(SInt16 refNum) = 0;
    // A copy of the resource's bytes in a new handle owned by the caller, or nullptr.
    virtual Handle Get1Resource(ResType type, SInt16 id) = 0;
    virtual OSErr ResError() = 0;
};

// Installs the Resource Manager the SDK uses (nullptr: the built-in one, the platform's
// Resource Manager over the bundle's compiled .rsrc, VKBundleResources.h).
void NSDKU_SetResourceManager(VKResourceManager* manager);

inline constexpr const char* kVKSDKBundleIdentifier = "PtarmiganBundle";

OSErr OpenVKSDKRes();
void CloseVKSDKRes();
// A resource of the current map (open it first), as a new handle owned by the caller.
Handle NSDKU_Get1Resource(ResType type, SInt16 id);

// Item `index` (from 1) of a 'STR#' resource of the bundle map, as a C text; false when the
// resource or the item is missing or malformed.
bool NSDKU_GetIndString(SInt16 id, UInt16 index, std::string* out);
