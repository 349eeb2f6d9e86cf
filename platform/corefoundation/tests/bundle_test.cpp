#include "corefoundation/tests/support/CFTestUtil.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

void WriteInfoPlist(const std::string& dir, const char* identifier, const char* executable) {
    CFHolder<CFMutableDictionaryRef> info(CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
        &kCFTypeDictionaryValueCallBacks));
    CFHolder<CFStringRef> ident(CFStringCreateWithCString(nullptr, identifier, kCFStringEncodingUTF8));
    CFDictionarySetValue(info, kCFBundleIdentifierKey, ident);
    CFDictionarySetValue(info, kCFBundleVersionKey, CFSTR("1.2 (%d)"));
    if (executable) {
        CFHolder<CFStringRef> exe(CFStringCreateWithCString(nullptr, executable, kCFStringEncodingUTF8));
        CFDictionarySetValue(info, kCFBundleExecutableKey, exe);
    }
    CFHolder<CFDataRef> xml(CFPropertyListCreateXMLData(nullptr, info));
    WriteFile(dir + "/Info.plist", std::string(reinterpret_cast<const char*>(CFDataGetBytePtr(xml)), size_t(CFDataGetLength(xml))));
}

CFBundleRef BundleAt(const std::string& path) {
    CFHolder<CFStringRef> p(CFStringCreateWithCString(nullptr, path.c_str(), kCFStringEncodingUTF8));
    CFHolder<CFURLRef> url(CFURLCreateWithFileSystemPath(nullptr, p, kCFURLPOSIXPathStyle, true));
    return CFBundleCreate(nullptr, url);
}

TEST(CFBundle, InfoDictionaryLocalisedStringsAndResources) {
    TempDir dir;
    std::string b = dir.path() + "/Test.app";
    WriteInfoPlist(b, "com.vardo.BundleTest.strings", nullptr);
    WriteFile(b + "/Resources/en.lproj/Localizable.strings",
        "/* alerts */\n\"UninstallAlertMsg\" = \"Remove the agent?\";\n// note\n\"Quote\" = \"say \\\"hi\\\"\\n\";\n");
    WriteFile(b + "/Resources/en.lproj/Broken.strings", "\"a\" = \"unterminated;\n");
    WriteFile(b + "/Resources/fr.lproj/Localizable.strings", "");
    WriteFile(b + "/Resources/help/index.html", "<html/>");

    CFBundleRef bundle = BundleAt(b);
    ASSERT_TRUE(bundle);
    EXPECT_EQ(CFBundleGetBundleWithIdentifier(CFSTR("com.vardo.BundleTest.strings")), bundle);
    EXPECT_TRUE(CFEqual(CFBundleGetValueForInfoDictionaryKey(bundle, kCFBundleVersionKey), CFSTR("1.2 (%d)")));

    struct Case {
        CFStringRef key, value, table;
        const char* expected;
    } cases[] = {
        {CFSTR("UninstallAlertMsg"), nullptr, nullptr, "Remove the agent?"},
        {CFSTR("Quote"), nullptr, nullptr, "say \"hi\"\n"},
        {CFSTR("MissingKey"), nullptr, nullptr, "MissingKey"},
        {CFSTR("MissingKey"), CFSTR("Fallback"), nullptr, "Fallback"},
        {CFSTR("a"), nullptr, CFSTR("Broken"), "a"},
        {CFSTR("UninstallAlertMsg"), nullptr, CFSTR("NoSuchTable"), "UninstallAlertMsg"},
    };
    for (const auto& c : cases) {
        CFHolder<CFStringRef> s(CFBundleCopyLocalizedString(bundle, c.key, c.value, c.table));
        EXPECT_EQ(ToStd(s), c.expected);
    }

    CFHolder<CFArrayRef> locs(CFBundleCopyBundleLocalizations(bundle));
    ASSERT_EQ(CFArrayGetCount(locs), 2);
    EXPECT_TRUE(CFEqual(CFArrayGetValueAtIndex(locs, 0), CFSTR("en")));
    CFHolder<CFURLRef> help(CFBundleCopyResourceURL(bundle, CFSTR("index"), CFSTR("html"), CFSTR("help")));
    EXPECT_TRUE(help.get());
    EXPECT_EQ(CFBundleCopyResourceURL(bundle, CFSTR("absent"), CFSTR("png"), nullptr), nullptr);
}

TEST(CFBundle, ExecutableLoadsAndTheTwoFailuresDiffer) {
    TempDir dir;
    std::string good = dir.path() + "/Plugin.bundle";
    WriteInfoPlist(good, "com.vardo.BundleTest.plugin", "Plugin");
    std::filesystem::copy_file(CF_TEST_PLUGIN, good + "/Plugin");
    std::string broken = dir.path() + "/Broken.bundle";
    WriteInfoPlist(broken, "com.vardo.BundleTest.broken", "Broken");
    WriteFile(broken + "/Broken", "not a shared object");

    CFBundleRef bundle = BundleAt(good);
    ASSERT_TRUE(bundle);
    auto answer = reinterpret_cast<int (*)(int)>(CFBundleGetFunctionPointerForName(bundle, CFSTR("PluginAnswer")));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer(20), 41);
    EXPECT_EQ(CFBundleGetFunctionPointerForName(bundle, CFSTR("NoSuchFunction")), nullptr);

    EXPECT_EQ(BundleAt(dir.path() + "/Missing.bundle"), nullptr); // no bundle
    CFBundleRef bad = BundleAt(broken);
    ASSERT_TRUE(bad);                                              // a bundle ...
    EXPECT_FALSE(CFBundleLoadExecutable(bad));                     // ... whose executable does not load
    EXPECT_EQ(CFBundleGetFunctionPointerForName(bad, CFSTR("PluginAnswer")), nullptr);
}

TEST(CFBundle, MainBundleAndMalformedStrings) {
    TempDir dir;
    WriteInfoPlist(dir.path(), "com.vardo.BundleTest.main", nullptr);
    vardo::SetMainBundlePathForTesting(dir.path().c_str());
    CFHolder<CFStringRef> s(CFCopyLocalizedString(CFSTR("Key"), "comment"));
    EXPECT_EQ(ToStd(s), "Key");
    EXPECT_TRUE(CFEqual(CFBundleGetIdentifier(CFBundleGetMainBundle()), CFSTR("com.vardo.BundleTest.main")));
    vardo::SetMainBundlePathForTesting(nullptr);

    const std::string bad[] = {"\"a\" = ", "\"a\" \"b\";", "/* open", "\"a\" = \"\\u12\";"};
    for (const auto& text : bad)
        EXPECT_EQ(vardo::CFBundleCreateStringsTable(reinterpret_cast<const UInt8*>(text.data()), text.size()), nullptr) << text;
    const UInt8 utf16[] = {0xFF, 0xFE, 'k', 0, '=', 0, '"', 0, 0xE9, 0, '"', 0, ';', 0};
    CFHolder<CFDictionaryRef> table(vardo::CFBundleCreateStringsTable(utf16, sizeof utf16));
    ASSERT_TRUE(table.get());
    EXPECT_EQ(ToStd(static_cast<CFStringRef>(CFDictionaryGetValue(table, CFSTR("k")))), "\xC3\xA9");
}

} // namespace
