// What stands where this layer reads a file without being one (a FIFO, a device, a folder) is
// refused at once: a preferences domain reads empty and is never saved over, a bundle has no
// information or strings from it. Each kind runs in a child, bounded, so a reader that waits
// or reads without end fails the test instead of hanging it.
#include "corefoundation/tests/support/CFTestUtil.h"
#include "testing/support/Watchdog.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>

namespace {

CFBundleRef BundleAt(const std::string& path) {
    CFHolder<CFStringRef> p(CFStringCreateWithCString(nullptr, path.c_str(), kCFStringEncodingUTF8));
    CFHolder<CFURLRef> url(CFURLCreateWithFileSystemPath(nullptr, p, kCFURLPOSIXPathStyle, true));
    return CFBundleCreate(nullptr, url);
}

TEST(CFReaders, WhatIsNotARegularFileIsRefusedAtOnce) {
    using vardo::test::NotAFile;
    TempDir dir;
    setenv("XDG_CONFIG_HOME", (dir.path() + "/user").c_str(), 1);
    setenv("VARDO_SYSTEM_PREFERENCES_DIR", (dir.path() + "/system").c_str(), 1);
    std::filesystem::create_directories(dir.path() + "/user/vardo");
    for (NotAFile kind : vardo::test::kNotFiles) {
        SCOPED_TRACE(vardo::test::NameOf(kind));
        const std::string tag = std::to_string(int(kind));
        const std::string domain = "com.vardo.Readers" + tag;
        const std::string domainFile = dir.path() + "/user/vardo/" + domain + ".plist";
        ASSERT_TRUE(vardo::test::MakeNotAFile(kind, domainFile));
        const std::string bundle = dir.path() + "/Readers" + tag + ".app";
        std::filesystem::create_directories(bundle + "/Resources/en.lproj");
        ASSERT_TRUE(vardo::test::MakeNotAFile(kind, bundle + "/Info.plist"));
        ASSERT_TRUE(vardo::test::MakeNotAFile(kind, bundle + "/Resources/en.lproj/Localizable.strings"));

        const int status = vardo::test::RunBounded([&] {
            int wrong = 0;
            vardo::CFPreferencesResetForTesting();
            CFHolder<CFStringRef> app(CFStringCreateWithCString(nullptr, domain.c_str(), kCFStringEncodingUTF8));
            if (CFPropertyListRef v = CFPreferencesCopyAppValue(CFSTR("key"), app)) {
                CFRelease(v);
                std::fprintf(stderr, "the domain read a value\n");
                ++wrong;
            }
            CFPreferencesSetAppValue(CFSTR("key"), kCFBooleanTrue, app);
            if (CFPreferencesAppSynchronize(app)) {
                std::fprintf(stderr, "the domain was saved over what stood there\n");
                ++wrong;
            }
            CFBundleRef b = BundleAt(bundle);
            if (b && CFBundleGetIdentifier(b)) {
                std::fprintf(stderr, "the bundle read an identifier\n");
                ++wrong;
            }
            CFHolder<CFStringRef> text(b ? CFBundleCopyLocalizedString(b, CFSTR("Key"), nullptr, nullptr) : nullptr);
            if (b && !(text.get() && CFEqual(text, CFSTR("Key")))) {
                std::fprintf(stderr, "the bundle's strings gave another text\n");
                ++wrong;
            }
            return wrong;
        });
        EXPECT_EQ(status, 0) << (status < 0 ? "a reader waited" : "readers answered wrongly (see above)");
        struct stat st {};
        ASSERT_EQ(lstat(domainFile.c_str(), &st), 0) << "what stood at the domain's name is kept";
        EXPECT_FALSE(S_ISREG(st.st_mode));
    }
}

} // namespace
