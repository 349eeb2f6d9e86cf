// The SDK's Resource Manager: the platform's, with the bundle's map found by identifier
// (a bundle made known to the process) or, failing that, beside the SDK's own shared object.
#pragma once

#include "VKSDK_Source/VKResources.h"

class VKBundleResourceManager final : public VKResourceManager {
public:
    SInt16 CurResFile() override;
    void UseResFile(SInt16 refNum) override;
    SInt16 OpenBundleResourceMap(const char* bundleIdentifier) override;
    void CloseResFile(SInt16 refNum) override;
    Handle Get1Resource(ResType type, SInt16 id) override;
    OSErr ResError() override;

private:
    OSErr fError = noErr;
};

// The folder holding the SDK's own shared object (the bundle folder); false when unknown.
bool NSDKU_ThisCodeFolder(std::string* folder);
