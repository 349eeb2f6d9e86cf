// PtarmiganBundle loaded into a program of its own: every entry point of the list is exported,
// the bundle finds its resources beside itself, and it holds no copy of Core Foundation, the
// Image Capture client or the event-loop core: those come from the loading program (one run
// loop and one host connection per process).
#include "VKSDK_Source/VKSDK.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <dlfcn.h>
#include <set>
#include <string>

namespace {

const char* const kUnsupported[] = {
#define VK_UNSUPPORTED(name) #name,
#include "VKSDK_Source/VKUnsupported.def"
#undef VK_UNSUPPORTED
};

TEST(PtarmiganBundle, ExportsEveryNameOfTheList) {
    void* bundle = dlopen(PTARMIGAN_BUNDLE_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(bundle, nullptr) << dlerror();
    for (const char* name : kUnsupported) {
        auto fn = reinterpret_cast<vkResult (*)(void*, UInt32)>(dlsym(bundle, name));
        ASSERT_NE(fn, nullptr) << name;
        EXPECT_EQ(fn(nullptr, 0), 0x0C000007u) << name;
    }
    for (const char* name : {"VKStartSDK", "VKFinishSDK", "VKGetSDKVersion"})
        EXPECT_NE(dlsym(bundle, name), nullptr) << name;
    dlclose(bundle);
}

// Loaded as a shared object, the SDK finds its resources beside itself with nothing made
// known beforehand.
TEST(PtarmiganBundle, FindsItsOwnResources) {
    void* bundle = dlopen(PTARMIGAN_BUNDLE_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(bundle, nullptr) << dlerror();
    auto version = reinterpret_cast<vkResult (*)(vkVersionInfo*)>(dlsym(bundle, "VKGetSDKVersion"));
    ASSERT_NE(version, nullptr);
    vkVersionInfo v = {};
    EXPECT_EQ(version(&v), 0u);
    EXPECT_EQ(v.size, 40);
    EXPECT_STREQ(v.text, "1.0.0.0");
    dlclose(bundle);
}

std::set<std::string> DynamicSymbols(const char* which) {
    std::set<std::string> out;
    std::string command = std::string("nm -D --format=posix ") + which + " '" + PTARMIGAN_BUNDLE_PATH + "'";
    FILE* p = popen(command.c_str(), "r");
    if (!p)
        return out;
    char line[1024];
    while (std::fgets(line, sizeof line, p)) {
        std::string s(line);
        out.insert(s.substr(0, s.find(' ')));
    }
    pclose(p);
    return out;
}

TEST(PtarmiganBundle, TakesTheRunLoopAndImageCaptureFromTheLoadingProgram) {
    std::set<std::string> defined = DynamicSymbols("--defined-only");
    std::set<std::string> undefined = DynamicSymbols("--undefined-only");
    ASSERT_FALSE(defined.empty());
    for (const std::string& name : defined) {
        EXPECT_NE(name.rfind("CFRunLoop", 0), 0u) << name;
        EXPECT_NE(name.rfind("ICA", 0), 0u) << name;
    }
    size_t fromProgram = 0;
    for (const std::string& name : undefined)
        fromProgram += name.rfind("CF", 0) == 0 || name.rfind("ICA", 0) == 0;
    EXPECT_GT(fromProgram, 0u);
}

} // namespace
