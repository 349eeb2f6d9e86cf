// The login-item lists as autostart folders: order, edits, refusals and what the desktop reads.
#include "Provisor/LoginItemAPI.h"

#include "corefoundation/CFPreferences.h"
#include "testing/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>

using vardo::test::FileExists;
using vardo::test::ReadFile;
using vardo::test::TempFolder;

namespace {

std::string Text(CFStringRef s) {
    if (!s)
        return "<none>";
    char buf[4096] = {};
    CFStringGetCString(s, buf, sizeof buf, kCFStringEncodingUTF8);
    CFRelease(s);
    return buf;
}

// The caller owns the result and must release it.
CFStringRef Str(const char* s) { return CFStringCreateWithCString(nullptr, s, kCFStringEncodingUTF8); }

// GoogleTest builds a new fixture object for each test, so every test gets its own folder and
// starts with empty lists.
class LoginItems : public ::testing::Test {
protected:
    void SetUp() override {
        // Both variables must be set before the first login-item call, or the tests would edit the
        // real autostart folders. The list for any user is expected under the first folder named
        // here, the current user's under XDG_CONFIG_HOME.
        setenv("XDG_CONFIG_DIRS", (fTemp.path() + "/etc/xdg:/usr/share").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (fTemp.path() + "/home").c_str(), 1);
    }
    // Appends one item and hands back the API's own verdict. The path string lives just for the
    // call, so tests can pass literals.
    bool Add(CFStringRef target, const char* path, bool hide = false) {
        CFStringRef p = Str(path);
        Boolean ok = AddLoginItemAtLast(target, p, hide ? kCFBooleanTrue : kCFBooleanFalse);
        CFRelease(p);
        return ok;
    }
    TempFolder fTemp;
};

} // namespace

TEST_F(LoginItems, AddKeepsOrderAndDeleteMovesTheRestUp) {
    EXPECT_EQ(GetLoginItemCnt(kCFPreferencesAnyUser), 0);
    // An empty list comes back as null and not as an empty array, so callers have to test for null
    // before using it.
    EXPECT_EQ(GetLoginItemsArray(kCFPreferencesAnyUser), nullptr);
    ASSERT_TRUE(Add(kCFPreferencesAnyUser, "/opt/a/Lookout.app"));
    ASSERT_TRUE(Add(kCFPreferencesAnyUser, "/opt/b/Two.app", true));
    ASSERT_TRUE(Add(kCFPreferencesAnyUser, "/opt/c/Three.app"));
    EXPECT_EQ(GetLoginItemCnt(kCFPreferencesAnyUser), 3);
    EXPECT_EQ(GetLoginItemCnt(kCFPreferencesCurrentUser), 0); // the other list is untouched
    EXPECT_EQ(Text(GetLoginItemInfoAtIndex(kCFPreferencesAnyUser, kLoginItemInfoPath, 0)), "/opt/a/Lookout.app");
    EXPECT_EQ(Text(GetLoginItemInfoAtIndex(kCFPreferencesAnyUser, kLoginItemInfoAppName, 0)), "Lookout.app");
    EXPECT_EQ(Text(GetLoginItemInfoAtIndex(kCFPreferencesAnyUser, kLoginItemInfoHide, 0)), "No");
    // The flag is read back as text. Index 1 is the item added with hide set, so order and flag
    // are checked together.
    EXPECT_EQ(Text(GetLoginItemInfoAtIndex(kCFPreferencesAnyUser, kLoginItemInfoHide, 1)), "Yes");

    // Deleting index 0 shifts the rest: old 1 (Two.app) becomes 0 and old 2 (Three.app) becomes 1.
    ASSERT_TRUE(DelLoginItemAtIndex(kCFPreferencesAnyUser, 0));
    EXPECT_EQ(GetLoginItemCnt(kCFPreferencesAnyUser), 2);
    EXPECT_EQ(Text(GetLoginItemInfoAtIndex(kCFPreferencesAnyUser, kLoginItemInfoPath, 0)), "/opt/b/Two.app");
    EXPECT_EQ(Text(GetLoginItemInfoAtIndex(kCFPreferencesAnyUser, kLoginItemInfoPath, 1)), "/opt/c/Three.app");
    // Files are numbered by position from 000, so three items reach 002. With two left, a
    // remaining 002 would still be an entry in the folder the desktop reads.
    EXPECT_FALSE(FileExists(fTemp.Path("etc/xdg/autostart/vardo-loginitem-002.desktop")));

    // The current user's list lives in the user's own autostart folder.
    ASSERT_TRUE(Add(kCFPreferencesCurrentUser, "/home/x/Mine.app"));
    EXPECT_TRUE(FileExists(fTemp.Path("home/autostart/vardo-loginitem-000.desktop")));
}

// One good item goes in first. The count staying at 1 then shows that a refused call neither adds
// an item nor damages the list.
TEST_F(LoginItems, RefusalsWriteNothing) {
    ASSERT_TRUE(Add(kCFPreferencesAnyUser, "/opt/a/Lookout.app"));
    CFStringRef other = Str("someone");
    // In turn: a relative path, an empty path, a target that is neither of the two known users,
    // and a null hide flag.
    EXPECT_FALSE(Add(kCFPreferencesAnyUser, "Lookout.app"));
    EXPECT_FALSE(Add(kCFPreferencesAnyUser, ""));
    EXPECT_FALSE(Add(other, "/opt/x.app"));
    EXPECT_FALSE(AddLoginItemAtLast(kCFPreferencesAnyUser, CFSTR("/opt/y.app"), nullptr));
    EXPECT_EQ(GetLoginItemCnt(kCFPreferencesAnyUser), 1);
    struct Read {
        CFStringRef target;
        int kind;
        CFIndex index;
    };
    // With one item, index 1 is just past the end and -1 just before the start. Kinds 0 and 4 are
    // paired with the valid index 0, so they must fail on the kind alone.
    for (const Read& r : {Read{kCFPreferencesAnyUser, 1, 1}, Read{kCFPreferencesAnyUser, 1, -1},
             Read{kCFPreferencesAnyUser, 0, 0}, Read{kCFPreferencesAnyUser, 4, 0}, Read{other, 1, 0}})
        EXPECT_EQ(GetLoginItemInfoAtIndex(r.target, r.kind, r.index), nullptr) << r.kind << " " << r.index;
    // Deletes keep the same bounds as reads: here 0 is the sole valid index.
    EXPECT_FALSE(DelLoginItemAtIndex(kCFPreferencesAnyUser, 1));
    EXPECT_FALSE(DelLoginItemAtIndex(kCFPreferencesAnyUser, -1));
    EXPECT_FALSE(DelLoginItemAtIndex(other, 0));
    EXPECT_EQ(GetLoginItemCnt(kCFPreferencesAnyUser), 1);
    CFRelease(other);
}

TEST_F(LoginItems, EntryRunsTheBundleProgramWithItsPathQuoted) {
    // A bundle whose folder name needs quoting in an Exec line.
    std::string bundle = fTemp.Path("my $app \"x\"%.app");
    // A flat bundle, with Info.plist and the program side by side at its top. The Exec line must
    // join the folder with the name found under CFBundleExecutable.
    ASSERT_TRUE(vardo::test::WriteFile(bundle + "/Info.plist",
        "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleExecutable</key>"
        "<string>Prog</string></dict></plist>"));
    ASSERT_TRUE(vardo::test::WriteFile(bundle + "/Prog", "#!/bin/sh\n"));
    ASSERT_TRUE(Add(kCFPreferencesAnyUser, bundle.c_str()));
    std::string entry = ReadFile(fTemp.Path("etc/xdg/autostart/vardo-loginitem-000.desktop"));
    EXPECT_NE(entry.find("[Desktop Entry]\nType=Application\n"), std::string::npos);
    // Quoted, with ", $ and \ escaped by a backslash (itself escaped as a string value) and % doubled.
    std::string dir = fTemp.path();
    // Each four backslashes in this literal are two in the file, so $ is stored as \\$. Reading
    // the value as a string leaves \$, and the Exec quoting then turns that into a plain $. The
    // single % is stored as %%.
    EXPECT_NE(entry.find("Exec=\"" + dir + "/my \\\\$app \\\\\"x\\\\\"%%.app/Prog\"\n"), std::string::npos) << entry;
    // The validator is optional: where it is not installed, the text checks above have to do.
    if (vardo::test::ToolInstalled("desktop-file-validate")) {
        auto r = vardo::test::RunCommand(
            {"desktop-file-validate", fTemp.Path("etc/xdg/autostart/vardo-loginitem-000.desktop")});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
    }
    // The path read back is the bundle as it was given, without the escapes and without the
    // program name that Exec carries.
    EXPECT_EQ(Text(GetLoginItemInfoAtIndex(kCFPreferencesAnyUser, kLoginItemInfoPath, 0)), bundle);
    EXPECT_FALSE(Add(kCFPreferencesAnyUser, "/opt/new\nline.app"));
}

TEST_F(LoginItems, EntryOfAnApplicationBundleRunsContentsMacOSProgram) {
    // The layout the build gives Lookout.app: Info.plist and the program under Contents.
    std::string bundle = fTemp.Path("Lookout.app");
    ASSERT_TRUE(vardo::test::WriteFile(bundle + "/Contents/Info.plist",
        "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleExecutable</key>"
        "<string>Lookout</string></dict></plist>"));
    ASSERT_TRUE(vardo::test::WriteFile(bundle + "/Contents/MacOS/Lookout", "#!/bin/sh\n"));
    ASSERT_TRUE(Add(kCFPreferencesAnyUser, bundle.c_str()));
    std::string entry = ReadFile(fTemp.Path("etc/xdg/autostart/vardo-loginitem-000.desktop"));
    // With the plist under Contents, the program is looked for in Contents/MacOS and no longer
    // beside the plist.
    EXPECT_NE(entry.find("Exec=\"" + bundle + "/Contents/MacOS/Lookout\"\n"), std::string::npos) << entry;
}

TEST_F(LoginItems, ControlCharactersFromTheBundleOrThePathWriteNoEntry) {
    // A program name with a line break would put a second Exec line into every user's session.
    int n = 0;
    for (const char* program : {"Prog\nExec=evil", "Prog\rX", "Prog\x7f", "Prog\tX"}) {
        SCOPED_TRACE(testing::PrintToString(std::string(program)));
        // A new bundle name per round keeps one round's plist and program out of the next.
        std::string bundle = fTemp.Path("Evil" + std::to_string(n++) + ".app");
        ASSERT_TRUE(vardo::test::WriteFile(bundle + "/Info.plist",
            std::string("<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleExecutable</key>"
                        "<string>") + program + "</string></dict></plist>"));
        // The program really exists under its odd name, so a missing file cannot be the cause of
        // the refusal.
        ASSERT_TRUE(vardo::test::WriteFile(bundle + "/" + program, "#!/bin/sh\n"));
        EXPECT_FALSE(Add(kCFPreferencesAnyUser, bundle.c_str()));
        EXPECT_FALSE(FileExists(fTemp.Path("etc/xdg/autostart/vardo-loginitem-000.desktop")));
    }
    // None of these bundles exists on disk, but neither does /opt/a/Lookout.app, which is accepted
    // above, so the control character must be what is refused. The dot after \x7f also ends the
    // hex escape, where a digit or a letter from a to f would be read into it.
    for (const char* path : {"/opt/tab\tbed.app", "/opt/del\x7f.app", "/opt/cr\r.app"})
        EXPECT_FALSE(Add(kCFPreferencesAnyUser, path)) << testing::PrintToString(std::string(path));
    EXPECT_EQ(GetLoginItemCnt(kCFPreferencesAnyUser), 0);
}

TEST_F(LoginItems, SpacesAtTheEndsOfAValueSurviveTheReader) {
    // Readers trim spaces around '='; escaped as \s they stay part of the name and the path.
    ASSERT_TRUE(Add(kCFPreferencesAnyUser, "/opt/x/  two spaces.app "));
    std::string entry = ReadFile(fTemp.Path("etc/xdg/autostart/vardo-loginitem-000.desktop"));
    // The name is the last path component. Its two leading spaces and the trailing one are
    // escaped, while the space between the words stays as it is.
    EXPECT_NE(entry.find("Name=\\s\\stwo spaces.app\\s\n"), std::string::npos) << entry;
    EXPECT_EQ(Text(GetLoginItemInfoAtIndex(kCFPreferencesAnyUser, kLoginItemInfoPath, 0)), "/opt/x/  two spaces.app ");
    if (vardo::test::ToolInstalled("desktop-file-validate")) {
        auto r = vardo::test::RunCommand(
            {"desktop-file-validate", fTemp.Path("etc/xdg/autostart/vardo-loginitem-000.desktop")});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
    }
}
