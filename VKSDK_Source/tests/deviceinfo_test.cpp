// The per-model device-info file path: the folder named by the bundle's strings, and a model
// name from the camera that never leads out of it.
#include "VKDeviceInfoFile.h"
#include "VKResources.h"

#include "corefoundation/CFBundle.h"
#include "corefoundation/CFURL.h"
#include "toolbox/MacErrors.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(DeviceInfoFile, NamedAfterTheModelInsideItsFolder) {
    NSDKU_SetResourceManager(nullptr);
    const char* dir = PTARMIGAN_BUNDLE_DIR;
    CFURLRef url = CFURLCreateFromFileSystemRepresentation(nullptr, reinterpret_cast<const UInt8*>(dir),
                                                           CFIndex(std::strlen(dir)), true);
    ASSERT_NE(CFBundleCreate(nullptr, url), nullptr);
    CFRelease(url);

    struct {
        const char* model;
        OSErr err;
        const char* path;
    } cases[] = {
        {"Vardo Model 7", noErr, "/sdk/DeviceInfo/Model 7"},
        {"VARDO model 8", noErr, "/sdk/DeviceInfo/model 8"},
        {"Other Maker X", noErr, "/sdk/DeviceInfo/Other Maker X"},
        {"Vardo ../../../etc/passwd", noErr, "/sdk/DeviceInfo/passwd"},
        {"..", fnfErr, ""},
        {"Vardo ", fnfErr, ""},
        {"a/", fnfErr, ""},
    };
    for (const auto& c : cases) {
        std::string path = "stale";
        EXPECT_EQ(GetDeviceInfoFile(c.model, "/sdk", &path), c.err) << c.model;
        EXPECT_EQ(path, c.path) << c.model;
    }
    std::string path;
    EXPECT_EQ(GetDeviceInfoFile(nullptr, "/sdk", &path), paramErr);
}

} // namespace
